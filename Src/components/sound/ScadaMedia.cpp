/*
 * Queues and plays the alarm sounds of tags, and fetches sound files for a client station.
 * Dispatch may run on any thread: it passes matching tags to QueueTagSound, which replaces that
 * tag's entries under FLock. RequestTimerUpdate posts one queued UpdateTimer, so the 200 ms timer
 * runs only while entries wait. Each Tick starts PlayOne on a fresh thread when nothing is
 * playing, and PlayOne removes its entry by serial when it ends. Separately, DownloadSoundFiles
 * lists sound names on the GUI thread, DownloadAll fetches them on a worker, and queued calls
 * write the local paths back; a run counter lets DownloadEnded ignore the end of a cancelled run.
 */
#include "sound/ScadaMedia.h"

#include "HWCoreSeams.h"
#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "base/ScadaTypes.h"
#include "base/ScadaUtils.h"
#include "engine/HWSystemDevice.h"
#include "net/HWUtilsDownload.h"
#include "sound/SoundPlayback.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>

namespace {
std::string Trimmed(const std::string &s) {
  // A string of blanks only gives "", and "  a \n" gives "a".
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

bool TagSounds(TTag *tag) {
  const double value = tag->Value();
  // Bit tags sound whenever nonzero, and any other non-digital tag never sounds. A digital tag
  // with an associated label sounds only when the label matches the value and names a sound file;
  // otherwise it sounds when nonzero.
  if (tag->DataType() == DtBit)
    return value != 0;
  if (tag->TagType() != Tag_Digital)
    return false;
  if (TAccociateLabel *label = tag->AccociateLabel()) {
    const TLabelEvaluation e = label->Evaluate(value);
    return e.Matched && !e.SoundFile.empty();
  }
  return value != 0;
}

bool UrlSafe(unsigned char c) {
  // Letters, digits and these marks pass unchanged, so '/', '%', '?', '#', ':', blanks and bytes
  // of 128 or more are percent-encoded by SoundUrlPath.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=@").find(static_cast<char>(c)) != std::string::npos;
}

// Tag folders and tags below item, each before its children.
void ListTagSounds(THWItem *item, std::vector<std::pair<THWItem *, std::string>> &out) {
  // Depth first: a folder's own entry precedes those of its children, and null children are
  // skipped with their subtrees.
  for (int i = 0; i < item->GetChildCount(); ++i) {
    THWItem *child = item->GetChild(i);
    if (!child)
      continue;
    std::string name;
    if (auto *dir = dynamic_cast<TTagDir *>(child))
      name = dir->SoundFile();
    else if (auto *tag = dynamic_cast<TTag *>(child))
      name = tag->SoundFile();
    if (!name.empty())
      out.emplace_back(child, name);
    ListTagSounds(child, out);
  }
}

void ListLabels(THWItem *item, std::vector<TAccociateLabel *> &out) {
  for (int i = 0; i < item->GetChildCount(); ++i) {
    THWItem *child = item->GetChild(i);
    if (!child)
      continue;
    if (auto *label = dynamic_cast<TAccociateLabel *>(child))
      out.push_back(label);
    // The recursion also descends into labels and into items of any other kind.
    ListLabels(child, out);
  }
}
} // namespace

TScadaMedia::TScadaMedia(QObject *parent) : QObject(parent) {
  // The interval bounds how soon a waiting entry starts playing once the previous one has ended.
  FTimer.setInterval(200);
  connect(&FTimer, &QTimer::timeout, this, &TScadaMedia::Tick);
  FListener.AddGlobal();
}

TScadaMedia::~TScadaMedia() {
  // Waits for a delivery in progress, so no tag thread queues any more.
  FListener.Reset();
  // The worker touches no item, only this object's cancel flag and queued
  // calls, which Qt drops with the object.
  CancelDownload();
  {
    std::lock_guard<std::mutex> g(FLock);
    // FStop is set under the lock so PlayOne's wait predicate sees it; with the queue empty, no
    // later Tick starts a player.
    FStop = true;
    FQueue.clear();
  }
  // Notifying after the lock is released ends a running pause at once instead of after up to 9999
  // ms.
  FStopWake.notify_all();
  if (FPlayThread.joinable())
    FPlayThread.join();
}

void TScadaMedia::Assign(const TScadaMedia &source) {
  SetEnabled(source.Enabled());
  SetPauseBitweenSounds(source.PauseBitweenSounds());
}

void TScadaMedia::SetEnabled(bool value) {
  FEnabled = value;
  // New notices are kept out by Dispatch's FEnabled check.
  if (!value)
    ClearQueue();
}

void TScadaMedia::SetSoundPlayPriority(int value) {
  // For example, 0 becomes 1 and 15 becomes 10.
  FPriority = std::clamp(value, 1, 10);
}

void TScadaMedia::Dispatch(TMessage &message) {
  // This is handled before the Enabled check, so no entry keeps the address of a destroyed tag,
  // which a later tag could reuse.
  if (message.Msg == WM_TAG_DESTROYED) {
    RemoveTagEntries(reinterpret_cast<const TTag *>(message.WParam));
    return;
  }
  if (message.Msg != WM_TAG_CHANGED || !FEnabled.load())
    return;
  auto *tag = reinterpret_cast<TTag *>(message.WParam);
  if (!tag)
    return;
  Logged("TScadaMedia.QueueTagSound", [&] {
    // A lower number is more urgent, so a player priority of 5 accepts tags of priority 1 to 5.
    if (tag->SoundPlayCount() > 0 && !tag->SoundFile().empty() &&
        SoundPlayPriority() >= tag->SoundPlayPriority())
      QueueTagSound(tag);
  });
}

void TScadaMedia::QueueTagSound(TTag *tag) {
  if (!tag)
    return;
  // The tag is read outside the lock: the lock guards the queue edit only.
  std::vector<std::string> entries;
  // For a tag that does not sound, entries stays empty and the erase below only silences the tag's
  // pending sounds.
  if (TagSounds(tag)) {
    TSoundPlayObject sounds(tag);
    sounds.BuildSoundList();
    const std::string pause = std::to_string(PauseBitweenSounds());
    // Each repetition lists every file and then a pause entry: a count of 2 with files a and b and
    // a pause of 500 gives a, b, "500", a, b, "500".
    for (int i = 0; i < tag->SoundPlayCount(); ++i) {
      for (const std::string &file : sounds.SoundList())
        entries.push_back(file);
      entries.push_back(pause);
    }
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    // Erasing and pushing under one lock means PlayOne never sees a mix of the tag's old and new
    // entries.
    std::erase_if(FQueue, [tag](const TEntry &e) { return e.Tag == tag; });
    for (std::string &text : entries)
      FQueue.push_back({std::move(text), tag, FNextSerial++});
  }
  RequestTimerUpdate();
}

bool TScadaMedia::ReadPauseEntry(const std::string &entry, int &ms) {
  const std::string text = Trimmed(entry);
  long long v = 0;
  const char *end = text.data() + text.size();
  // The whole trimmed text must be a number: "250" reads as 250, while "250ms", "" and "12000"
  // count as files and "-5" is read as 0.
  const auto r = std::from_chars(text.data(), end, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != end || v > 9999)
    return false;
  ms = static_cast<int>(std::max(v, 0LL));
  return true;
}

void TScadaMedia::RemoveTagEntries(const TTag *tag) {
  {
    std::lock_guard<std::mutex> g(FLock);
    std::erase_if(FQueue, [tag](const TEntry &e) { return e.Tag == tag; });
  }
  RequestTimerUpdate();
}

void TScadaMedia::ClearQueue() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FQueue.clear();
  }
  RequestTimerUpdate();
}

std::vector<std::string> TScadaMedia::QueueEntries() const {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<std::string> out;
  for (const TEntry &e : FQueue)
    out.push_back(e.Text);
  return out;
}

void TScadaMedia::RequestTimerUpdate() {
  // One pending call is enough: it reads the queue when it runs.
  if (FTimerUpdatePosted.exchange(true))
    return;
  QMetaObject::invokeMethod(
      this, [this] { UpdateTimer(); }, Qt::QueuedConnection);
}

void TScadaMedia::UpdateTimer() {
  // The flag is cleared before the queue is read, so a change after the read posts a new call
  // instead of being lost.
  FTimerUpdatePosted = false;
  bool empty;
  {
    std::lock_guard<std::mutex> g(FLock);
    empty = FQueue.empty();
  }
  // QTimer must be started and stopped from its own thread, which is why callers on other threads
  // go through the queued call.
  if (empty)
    FTimer.stop();
  else if (!FTimer.isActive())
    FTimer.start();
}

void TScadaMedia::Tick() {
  bool waiting;
  {
    std::lock_guard<std::mutex> g(FLock);
    waiting = !FQueue.empty() && !FStop;
  }
  // FPlaying is set here, before the thread exists, so the next tick cannot start a second player.
  // The previous thread has already cleared the flag, so the join returns promptly.
  if (waiting && !FPlaying.load()) {
    if (FPlayThread.joinable())
      FPlayThread.join();
    FPlaying = true;
    FPlayThread = std::thread([this] { PlayOne(); });
  }
  std::string error;
  {
    std::lock_guard<std::mutex> g(FLock);
    // Only the latest error is kept: each failure overwrites FErrorText, and outside the
    // configurator the error stays waiting.
    if (!FErrorWaiting)
      return;
    TCustomMainFormSeam *main = GetCustomMainFormSeam();
    if (!main || !main->IsConfigurator())
      return;
    error = FErrorText;
    FErrorWaiting = false;
  }
  PostHookMessage(error, 3);
}

void TScadaMedia::PlayOne() {
  // The guard clears FPlaying on every exit, including the early return, and only after the entry
  // has been erased.
  struct TClearPlaying {
    std::atomic<bool> &Flag;
    ~TClearPlaying() { Flag = false; }
  } clear{FPlaying};
  uint64_t serial;
  std::string text;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FQueue.empty())
      return;
    // The entry stays in the queue while it plays, so QueueEntries still lists it. The serial
    // identifies it for removal.
    serial = FQueue.front().Serial;
    text = Trimmed(FQueue.front().Text);
  }
  Logged("TScadaMedia.Play", [&] {
    int pause = 0;
    if (ReadPauseEntry(text, pause)) {
      std::unique_lock<std::mutex> g(FLock);
      // The wait releases FLock while sleeping and ends early once FStop is set.
      FStopWake.wait_for(g, std::chrono::milliseconds(pause), [this] { return FStop; });
      return;
    }
    std::string reason;
    // A nonzero result counts as a failure, with the reason filled in.
    if (PlaySoundFile(text, reason) == 0)
      return;
    const std::string error = "ScadaMedia: SoundFile=\"" + text + "\" error=" + reason;
    bool first;
    {
      std::lock_guard<std::mutex> g(FLock);
      FErrorWaiting = true;
      FErrorText = error;
      // The set holds each distinct message, so the log receives it once, while Tick still reports
      // every occurrence.
      first = FLoggedErrors.insert(error).second;
    }
    if (first)
      WriteLog(error);
  });
  {
    // Its own entry only: the tag may have queued anew meanwhile.
    std::lock_guard<std::mutex> g(FLock);
    // If QueueTagSound replaced the tag's entries meanwhile, the serial is gone and nothing is
    // removed.
    std::erase_if(FQueue, [serial](const TEntry &e) { return e.Serial == serial; });
  }
  RequestTimerUpdate();
}

// ------------------------------------------------------------ sound download

std::string TScadaMedia::SoundUrlPath(const std::string &soundFile) {
  // Example: "snd\Alarm 1.wav" gives "/snd/Alarm%201.wav". Empty segments from "//" or a leading
  // slash are dropped, and "C:\a.wav" gives "".
  std::string name = soundFile;
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string path;
  bool first = true;
  size_t start = 0;
  // Using <= handles a last segment with no trailing slash; after it, start is size + 1 and the
  // loop ends.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos)
      end = name.size();
    const std::string segment = name.substr(start, end - start);
    start = end + 1;
    if (segment.empty())
      continue;
    if (segment == "." || segment == "..")
      return "";
    // Only the first non-empty segment is tested for a drive.
    if (first && segment.size() == 2 && segment[1] == ':')
      return "";
    first = false;
    path += '/';
    for (unsigned char c : segment) {
      if (UrlSafe(c)) {
        path += static_cast<char>(c);
      } else {
        static const char hex[] = "0123456789ABCDEF";
        path += '%';
        // The high nibble comes first, so the byte 0xC3 becomes "%C3".
        path += hex[c >> 4];
        path += hex[c & 15];
      }
    }
  }
  return path;
}

void TScadaMedia::DownloadSoundFiles() {
  // The thread stays joinable until DownloadEnded or CancelDownload joins it, so a finished run
  // whose end call has not yet run still blocks a new one.
  if (FDownloadThread.joinable()) {
    WriteLog("TScadaMedia.DownloadSoundFiles: a download is running");
    return;
  }
  if (!FindClientSocket())
    return;
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  if (!sys)
    return;
  std::string base = sys->GetDataBaseURL();
  // Every path begins with '/', so a trailing '/' on the base would give a doubled slash.
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  std::vector<TSoundJob> jobs;
  auto add = [&](TSoundJob::TKind kind, int32_t id, int index, const std::string &name) {
    const std::string path = SoundUrlPath(name);
    // A refused name is logged and gets no job, so that item keeps its configured name.
    if (path.empty()) {
      WriteLog("TScadaMedia.DownloadSoundFiles: refused SoundFile=\"" + name + "\"");
      return;
    }
    jobs.push_back({kind, id, index, name, base + path});
  };
  std::vector<std::pair<THWItem *, std::string>> items;
  if (THWItem *tags = sys->GetTagsRoot())
    ListTagSounds(tags, items);
  for (const auto &[item, name] : items)
    add(dynamic_cast<TTagDir *>(item) ? TSoundJob::Dir : TSoundJob::Tag, item->GetID(), 0, name);
  std::vector<TAccociateLabel *> labels;
  if (THWItem *root = sys->GetAccocLabRoot())
    ListLabels(root, labels);
  for (TAccociateLabel *label : labels) {
    TAccocLabelList *list = label->AccociateList();
    for (int i = 0; list && i < list->Count(); ++i)
      if (!list->Item(i)->SoundFile().empty())
        add(TSoundJob::LabelEntry, label->GetID(), i, list->Item(i)->SoundFile());
  }
  FDownloadCancel = false;
  // The new run number is what this run's DownloadEnded must match.
  const uint64_t run = ++FDownloadRun;
  FDownloadThread = std::thread(
      [this, run, jobs = std::move(jobs)]() mutable { DownloadAll(run, std::move(jobs)); });
}

void TScadaMedia::DownloadAll(uint64_t run, std::vector<TSoundJob> jobs) {
  // One transfer per address: items that share a file share its result.
  std::map<std::string, std::pair<bool, std::string>> done;
  try {
    for (TSoundJob &job : jobs) {
      if (FDownloadCancel.load())
        break;
      auto it = done.find(job.Url);
      if (it == done.end()) {
        std::string local;
        const bool ok = DownloadAnyFile(job.Url, local, "Sound", true, INTERNET_FLAG_RESYNCHRONIZE,
                                        &FDownloadCancel);
        it = done.emplace(job.Url, std::make_pair(ok, local)).first;
      }
      if (!it->second.first || FDownloadCancel.load())
        continue; // a failure is skipped: the item keeps its name
      // The job and path are copied into the call, since the loop variable and the map die with
      // the worker.
      QMetaObject::invokeMethod(
          this, [this, job, local = it->second.second] { ApplyDownloaded(job, local); },
          Qt::QueuedConnection);
    }
  } catch (const std::exception &e) {
    WriteLog(std::string("TScadaMedia.DownloadSoundFiles: ") + e.what());
  } catch (...) {
    WriteLog("TScadaMedia.DownloadSoundFiles: unknown error");
  }
  // This end call is posted even after an exception or a cancel, so a finished run is always
  // joined.
  QMetaObject::invokeMethod(
      this, [this, run] { DownloadEnded(run); }, Qt::QueuedConnection);
}

void TScadaMedia::ApplyDownloaded(const TSoundJob &job, const std::string &localPath) {
  THWItem *sys = GetCurrentSysRoot();
  THWItem *item = sys ? sys->FindByID(job.ID) : nullptr;
  // Lookup is by ID because the item may have been deleted or replaced during the download.
  if (!item)
    return; // deleted meanwhile
  Logged("TScadaMedia.DownloadSoundFiles", [&] {
    switch (job.Kind) {
    case TSoundJob::Dir:
      // The path is written only if SoundFile still equals the listed name, so an edit made during
      // the download is kept.
      if (auto *dir = dynamic_cast<TTagDir *>(item); dir && dir->SoundFile() == job.Name)
        dir->SetSoundFile(localPath);
      break;
    case TSoundJob::Tag:
      if (auto *tag = dynamic_cast<TTag *>(item); tag && tag->SoundFile() == job.Name)
        tag->SetSoundFile(localPath);
      break;
    case TSoundJob::LabelEntry:
      if (auto *label = dynamic_cast<TAccociateLabel *>(item)) {
        TAccocLabelList *list = label->AccociateList();
        // The index is checked because the label's list may have shrunk since it was listed.
        if (list && job.Index < list->Count() && list->Item(job.Index)->SoundFile() == job.Name)
          list->Item(job.Index)->SetSoundFile(localPath);
      }
      break;
    }
  });
}

void TScadaMedia::DownloadEnded(uint64_t run) {
  // CancelDownload increments FDownloadRun, so the end call of a cancelled run, or of any older
  // run, does not match.
  if (run != FDownloadRun)
    return; // cancelled: that thread was joined already
  // The worker posts this call last, so the join returns promptly.
  if (FDownloadThread.joinable())
    FDownloadThread.join();
  emit SoundFilesDownloaded();
}

void TScadaMedia::CancelDownload() {
  FDownloadCancel = true;
  if (FDownloadThread.joinable())
    FDownloadThread.join();
  // Incremented after the join, so the cancelled run's queued DownloadEnded is ignored.
  ++FDownloadRun;
}
