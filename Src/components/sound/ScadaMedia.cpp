#include "sound/ScadaMedia.h"

#include "HWCoreSeams.h"
#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "base/ScadaUtils.h"
#include "sound/SoundPlayback.h"
#include "tags/HWAccLab.h"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace {
std::string Trimmed(const std::string &s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

bool TagSounds(TTag *tag) {
  const double value = tag->Value();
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
} // namespace

TScadaMedia::TScadaMedia(QObject *parent) : QObject(parent) {
  FTimer.setInterval(200);
  connect(&FTimer, &QTimer::timeout, this, &TScadaMedia::Tick);
  FListener.AddGlobal();
}

TScadaMedia::~TScadaMedia() {
  // Waits for a delivery in progress, so no tag thread queues any more.
  FListener.Reset();
  {
    std::lock_guard<std::mutex> g(FLock);
    FStop = true;
    FQueue.clear();
  }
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
  if (!value)
    ClearQueue();
}

void TScadaMedia::SetSoundPlayPriority(int value) {
  FPriority = std::clamp(value, 1, 10);
}

void TScadaMedia::Dispatch(TMessage &message) {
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
  if (TagSounds(tag)) {
    TSoundPlayObject sounds(tag);
    sounds.BuildSoundList();
    const std::string pause = std::to_string(PauseBitweenSounds());
    for (int i = 0; i < tag->SoundPlayCount(); ++i) {
      for (const std::string &file : sounds.SoundList())
        entries.push_back(file);
      entries.push_back(pause);
    }
  }
  {
    std::lock_guard<std::mutex> g(FLock);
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
  FTimerUpdatePosted = false;
  bool empty;
  {
    std::lock_guard<std::mutex> g(FLock);
    empty = FQueue.empty();
  }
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
  if (waiting && !FPlaying.load()) {
    if (FPlayThread.joinable())
      FPlayThread.join();
    FPlaying = true;
    FPlayThread = std::thread([this] { PlayOne(); });
  }
  std::string error;
  {
    std::lock_guard<std::mutex> g(FLock);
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
    serial = FQueue.front().Serial;
    text = Trimmed(FQueue.front().Text);
  }
  Logged("TScadaMedia.Play", [&] {
    int pause = 0;
    if (ReadPauseEntry(text, pause)) {
      std::unique_lock<std::mutex> g(FLock);
      FStopWake.wait_for(g, std::chrono::milliseconds(pause), [this] { return FStop; });
      return;
    }
    std::string reason;
    if (PlaySoundFile(text, reason) == 0)
      return;
    const std::string error = "ScadaMedia: SoundFile=\"" + text + "\" error=" + reason;
    bool first;
    {
      std::lock_guard<std::mutex> g(FLock);
      FErrorWaiting = true;
      FErrorText = error;
      first = FLoggedErrors.insert(error).second;
    }
    if (first)
      WriteLog(error);
  });
  {
    // Its own entry only: the tag may have queued anew meanwhile.
    std::lock_guard<std::mutex> g(FLock);
    std::erase_if(FQueue, [serial](const TEntry &e) { return e.Serial == serial; });
  }
  RequestTimerUpdate();
}
