// A program download is: HEAD for the status, Last-Modified and length; GET
// into a temporary file beside the cache entry when the cached copy is not
// current; the length checked, the file synced. A server that refuses HEAD
// (an error status, or no answer although it took the connection) is asked
// with the GET alone, which then decides on its own headers, before any of
// its body is kept. Before a start the program's
// detached signature is fetched and checked, then a running copy is ended
// (while its executable path still matches the cache entry), the new file is
// renamed over the entry, and the program starts from an argument vector.
#include "net/HWUtilsDownload.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "gui/Forms.h"
#include "inet/Http.h"
#include "net/FactoryParser.h"
#include "rtl/SysUtils.h"
#include "security/Signature.h"
#include "system/NamedSemaphore.h"
#include "system/PlatformOS.h"
#include "system/Process.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>
#include <thread>

bool CheckResTime = true;
std::string ProgramName = "ScadaApp";
const char *const PasswordMask = "******";

namespace {

std::atomic<bool> DownloadRunning{false};

constexpr int BlockSize = 20000; // DownloadFile's progress steps
constexpr int AnnounceRounds = 101;
constexpr int AnnounceSleepMs = 100;
constexpr int EndWaitMs = 5000;

std::string ErrorText(int err) {
  return std::generic_category().message(err);
}

void Report(TDownloadProgress callback, uint8_t code, const std::string &text, int64_t done,
            int64_t total) {
  if (callback)
    callback(code, text, static_cast<int32_t>(done), static_cast<int32_t>(total));
}

// Only the GUI thread processes messages: a download in a worker just waits.
void PumpMessages() {
  if (IsGUIThread())
    ProcessMessages();
}

// The hour-glass while the transfer runs (GUI thread only).
class TWaitCursor {
public:
  TWaitCursor() {
    if (IsGUIThread() && qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      FSet = true;
    }
  }
  ~TWaitCursor() {
    if (FSet)
      QGuiApplication::restoreOverrideCursor();
  }

private:
  bool FSet = false;
};

class TRunningGuard {
public:
  bool Enter() { return FEntered = !DownloadRunning.exchange(true); }
  ~TRunningGuard() {
    if (FEntered)
      DownloadRunning = false;
  }

private:
  bool FEntered = false;
};

// "http://" goes only in front of a link that names no scheme.
std::string WithScheme(const std::string &url) {
  size_t sep = url.find("://");
  if (sep != std::string::npos && sep > 0) {
    bool scheme = isalpha(static_cast<unsigned char>(url[0]));
    for (size_t i = 1; i < sep && scheme; ++i) {
      char c = url[i];
      scheme = isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (scheme)
      return url;
  }
  return "http://" + url;
}

std::string DownloadUserAgent() {
  if (TAppItem *app = FindAppItem(ProgramName)) {
    TServerItem *server = app->Server;
    TFactoryItem *factory = server ? server->Factory : nullptr;
    if (server && factory)
      return factory->name.toStdString() + "." + server->name.toStdString() + "." +
             app->name.toStdString();
  }
  return ProgramName;
}

bool IsPlainFileName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// "%XX" sequences become their bytes; a "%" without two hex digits stays.
std::string PercentDecoded(const std::string &segment) {
  std::string out;
  out.reserve(segment.size());
  for (size_t i = 0; i < segment.size(); ++i) {
    int hi = -1, lo = -1;
    if (segment[i] == '%' && i + 2 < segment.size()) {
      hi = HexDigit(segment[i + 1]);
      lo = HexDigit(segment[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += segment[i];
    }
  }
  return out;
}

std::string LastSegment(const std::string &urlPath) {
  size_t slash = urlPath.rfind('/');
  return slash == std::string::npos ? urlPath : urlPath.substr(slash + 1);
}

std::string ProgramCacheFolder() {
  return GetScadaDataDir() + "ProgramCache/";
}

// The "current" test: the cached copy is later than the server's and of its
// length, both times as DOS date-times in UTC.
bool CachedCopyIsCurrent(int64_t fileTime, int64_t length, const std::string &path,
                         int64_t cachedSize, bool needLength) {
  if (fileTime < 0 || (needLength && length < 0))
    return false;
  int32_t local = GetFileDosTime(path);
  uint32_t server = 0;
  if (local == -1 || !UnixTimeToDosTime(fileTime, server))
    return false;
  if (static_cast<uint32_t>(local) <= server)
    return false;
  return (length < 0 ? 0 : length) == cachedSize;
}

bool CachedCopyIsCurrent(const THttpResponse &head, const std::string &path, int64_t cachedSize,
                         bool needLength) {
  return CachedCopyIsCurrent(head.FileTime, head.ContentLength, path, cachedSize, needLength);
}

// The HEAD gave no status to go by, and not because the server could not be
// reached: the GET decides.
bool HeadRefused(const THttpResponse &head) {
  if (head.Cancelled)
    return false;
  if (head.Completed)
    return head.Status < 200 || head.Status > 399;
  return !head.ConnectFailed;
}

// The "current" test made on a GET's own headers (when the HEAD was refused).
struct TCurrentCheck {
  int64_t CachedSize = 0;
  bool NeedLength = false;
  bool Current = false; // set when the GET stopped at a current copy
};

void CheckOnHeaders(THttpRequest &get, TCurrentCheck *check, const std::string &path) {
  if (!check)
    return;
  get.OnHeaders = [check, path](long, int64_t length, int64_t fileTime) {
    check->Current = CachedCopyIsCurrent(fileTime, length, path, check->CachedSize,
                                         check->NeedLength);
    return !check->Current;
  };
}

THttpRequest MakeRequest(const std::string &url, const std::string &agent, uint32_t openFlags,
                         const std::atomic<bool> *cancel) {
  THttpRequest req;
  req.Url = url;
  req.UserAgent = agent;
  req.NoCache = (openFlags & INTERNET_FLAG_RESYNCHRONIZE) != 0;
  req.CancelFlag = cancel;
  req.Pump = PumpMessages;
  return req;
}

bool StatusOk(long status) {
  return status >= 200 && status <= 399;
}

struct TDownloadJob {
  std::string Url, Agent, LocalPath, FileName;
  uint32_t OpenFlags = 0;
  const std::atomic<bool> *Cancel = nullptr;
  TDownloadProgress Callback = nullptr;
};

// GET into a temporary file; true when complete, of the announced length and
// synced. The temporary file is then ready to be renamed over the entry.
// With check, a current cached copy stops the GET at its headers: the
// result is then true with check->Current set and nothing to commit.
bool FetchToTemp(const TDownloadJob &job, THttpTempFile &temp, TCurrentCheck *check = nullptr) {
  std::string error;
  if (!temp.Create(job.LocalPath, error)) {
    Report(job.Callback, 3, job.LocalPath + " - " + error, 0, 0);
    return false;
  }
  THttpRequest get = MakeRequest(job.Url, job.Agent, job.OpenFlags, job.Cancel);
  get.BlockSize = BlockSize;
  CheckOnHeaders(get, check, job.LocalPath);
  std::string writeError;
  get.OnData = [&](const char *data, size_t size) { return temp.Write(data, size, writeError); };
  get.OnProgress = [&](int64_t done, int64_t total) {
    if (!job.Callback)
      return;
    std::string of = total >= 0 ? Format(" із %d", total) : std::string();
    Report(job.Callback, 2, Format("Завантаження %s [%d%s]", job.FileName, done, of), done,
           total > 0 ? total : 0);
  };
  THttpResponse resp;
  bool ok = HttpPerform(get, resp);
  if (resp.Status != 0)
    WriteLog(
        Format("DownloadFile HTTP_STATUS=%d %s", resp.Status, MaskedHeaderText(resp.HeaderLines)));
  if (check && check->Current) {
    temp.Discard();
    return true;
  }
  if (resp.Cancelled)
    return false;
  if (resp.Aborted) {
    WriteLog("DownloadFile WriteFile error=" + writeError);
    return false;
  }
  if (resp.Status != 0 && !StatusOk(resp.Status)) {
    Report(job.Callback, 3, Format("Завантаження: помилка %d", resp.Status), resp.Status, 0);
    WriteLog("DownloadFile error");
    return false;
  }
  if (!ok) {
    showInetError();
    return false;
  }
  if (resp.ContentLength >= 0 && temp.Written() != resp.ContentLength) {
    WriteLog(Format("DownloadFile length error %d of %d", temp.Written(), resp.ContentLength));
    return false;
  }
  if (!temp.Finish(error)) {
    WriteLog("DownloadFile WriteFile error=" + error);
    return false;
  }
  return true;
}

// The program's detached signature: "<URL path>.sig" on the same server.
bool FetchSignature(const TDownloadJob &job, const THttpUrlParts &parts, std::string &signature,
                    std::string &error) {
  THttpRequest get =
      MakeRequest(HttpJoinUrl(parts, parts.Path + ".sig"), job.Agent, job.OpenFlags, job.Cancel);
  get.OnData = [&](const char *data, size_t size) {
    signature.append(data, size);
    return signature.size() <= SignatureSize;
  };
  THttpResponse resp;
  bool ok = HttpPerform(get, resp);
  if (resp.Status != 0 && !StatusOk(resp.Status)) {
    error = Format("no signature (HTTP status %d)", resp.Status);
    return false;
  }
  if (!ok && !resp.Aborted) {
    error = "no signature (" + resp.ErrorText + ")";
    return false;
  }
  return true; // a wrong length fails the verification with its own text
}

std::string TrustedKeysFolder() {
  return SettingsFolder + "TrustedKeys";
}

// True as soon as the started program holds its semaphore; false when the
// whole wait passed without it.
bool WaitForAnnouncement(const std::string &fileName) {
  std::string semaphore = "Global\\Semaphore_" + ChangeFileExt(fileName, "") + "_";
  for (int round = 0; round < AnnounceRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(AnnounceSleepMs));
    ProcessMessages();
    if (NamedSemaphoreExists(semaphore))
      return true;
  }
  return false;
}

// Verifies the program (the fresh temporary file or the cached entry), ends a
// running copy, puts the new file in place and starts it. False only when the
// new file could not be put in place.
bool StartProgram(const TDownloadJob &job, const THttpUrlParts &parts, THttpTempFile *fresh,
                  const std::string &link, const std::string &userName, const std::string &password,
                  const std::string &mnemo) {
  std::string program = fresh ? fresh->TempPath() : job.LocalPath;
  std::string signature, error;
  if (!FetchSignature(job, parts, signature, error) ||
      !VerifyFileSignature(program, signature, TrustedKeysFolder(), error)) {
    Report(job.Callback, 3, job.LocalPath + " - " + error, 0, 0);
    WriteLog("DownloadFile signature error path=" + job.LocalPath + " - " + error);
    return true; // the unverified file is dropped; the old entry stays
  }
  KillOtherInstances(job.LocalPath, job.Callback);
  if (fresh && !fresh->Commit(error)) {
    Report(job.Callback, 3, job.LocalPath + " - " + error, 0, 0);
    return false;
  }
  if (!ProcMakeUserExecutable(job.LocalPath, error)) {
    Report(job.Callback, 3, job.LocalPath + " - " + error, 0, 0);
    return true;
  }
  Report(job.Callback, 4, Format("Старт %s...", job.FileName), 0, 0);
  TLinkStart start = BuildLinkStart(LinkParameters(link, parts.Port), userName, password, mnemo);
  for (const std::string &dropped : start.DroppedParameters)
    WriteLog("DownloadFile parameter dropped: " + dropped);
  WriteLog(Format("DownloadFile ShellExecute path=%s %s", job.LocalPath, start.LoggedCommandLine));
  if (ProcSpawn(job.LocalPath, start.Args, error) < 0) {
    WriteLog("DownloadFile ShellExecute error=" + error);
    Report(job.Callback, 3, job.LocalPath + " - " + error, 0, 0);
    return true;
  }
  if (!WaitForAnnouncement(job.FileName))
    WriteLog("DownloadFile " + job.FileName + " did not announce itself");
  return true;
}

} // namespace

bool DownloadFile(const std::string &url, std::atomic<bool> &cancel, TDownloadProgress callback,
                  bool run, std::string &localPath, const std::string &userName,
                  const std::string &password, const std::string &mnemo, uint32_t openFlags) {
  TRunningGuard guard;
  if (!guard.Enter()) {
    WriteLog("DownloadFile refused: another download is running, url=" + url);
    return false;
  }
  cancel = false;
  localPath.clear();
  std::string link = WithScheme(url);
  TDownloadJob job;
  job.Url = link;
  job.Agent = DownloadUserAgent();
  job.OpenFlags = openFlags;
  job.Cancel = &cancel;
  job.Callback = callback;

  THttpUrlParts parts;
  bool result = false;
  THttpTempFile temp;
  bool fetched = false;
  {
    TWaitCursor cursor;
    if (!HttpSplitUrl(link, parts)) {
      WriteLog("DownloadFile InternetOpenUrl error");
      return false;
    }
    std::string segment = LastSegment(parts.Path);
    job.LocalPath = ProgramCachePath(parts.Path);
    if (job.LocalPath.empty()) {
      Report(callback, 3, ProgramCacheFolder() + segment + " - " + ErrorText(EINVAL), 0, 0);
      return false;
    }
    localPath = job.LocalPath;
    job.FileName = segment;
    int64_t cachedSize = GetFileSizeByName(job.LocalPath);
    Report(callback, 2, Format("Завантаження %s", job.FileName), 0, 0);
    WriteLog(Format("DownloadFile url=%s path=%s", link, job.LocalPath));

    THttpRequest head = MakeRequest(link, job.Agent, openFlags, &cancel);
    head.HeadOnly = true;
    THttpResponse status;
    HttpPerform(head, status);
    if (HeadRefused(status)) {
      WriteLog(status.Completed ? Format("DownloadFile HEAD refused, HTTP_STATUS=%d", status.Status)
                                : "DownloadFile HEAD refused: " + status.ErrorText);
      TCurrentCheck check;
      check.CachedSize = cachedSize;
      result = FetchToTemp(job, temp, CheckResTime ? &check : nullptr);
      fetched = result && !check.Current;
    } else if (!status.Completed) {
      if (!status.Cancelled)
        WriteLog("DownloadFile InternetOpenUrl error");
    } else if (CheckResTime && CachedCopyIsCurrent(status, job.LocalPath, cachedSize, false)) {
      result = true;
    } else {
      result = fetched = FetchToTemp(job, temp);
    }
  }
  if (result && run) {
    result = StartProgram(job, parts, fetched ? &temp : nullptr, link, userName, password, mnemo);
  } else if (result && fetched) {
    std::string error;
    if (!temp.Commit(error)) {
      Report(callback, 3, job.LocalPath + " - " + error, 0, 0);
      result = false;
    }
  }
  if (!result && cancel && callback)
    Report(callback, 5, "Завантаження перерване", 0, 0);
  return result;
}

bool DownloadAnyFile(const std::string &url, std::string &localPath, const std::string &subFolder,
                     bool keepUrlPath, uint32_t openFlags, const std::atomic<bool> *cancel) {
  std::string link = WithScheme(url);
  localPath = UrlToLocalPath(link, subFolder, keepUrlPath);
  if (localPath.empty()) {
    WriteLog("DownloadAnyFile error");
    return false;
  }
  int64_t localSize = GetFileSizeByName(localPath);
  THttpRequest head = MakeRequest(link, subFolder, openFlags, cancel);
  head.HeadOnly = true;
  THttpResponse status;
  HttpPerform(head, status);
  // Without a status to go by (HEAD refused or not answered) the GET decides.
  TCurrentCheck check;
  check.CachedSize = localSize;
  check.NeedLength = true;
  const bool getDecides = !status.Completed || !StatusOk(status.Status);
  if (!getDecides && CachedCopyIsCurrent(status, localPath, localSize, true))
    return true;

  WriteLog(Format("DownloadAnyFile url=%s path=%s", link, localPath));
  THttpTempFile temp;
  std::string error;
  if (!temp.Create(localPath, error)) {
    WriteLog("DownloadAnyFile " + localPath + " - " + error);
    return false;
  }
  THttpRequest get = MakeRequest(link, subFolder, openFlags, cancel);
  get.OnData = [&](const char *data, size_t size) { return temp.Write(data, size, error); };
  if (getDecides)
    CheckOnHeaders(get, &check, localPath);
  THttpResponse resp;
  bool ok = HttpPerform(get, resp);
  if (resp.Status != 0)
    WriteLog(Format("DownloadAnyFile HTTP_STATUS=%d %s", resp.Status,
                    MaskedHeaderText(resp.HeaderLines)));
  if (check.Current)
    return true; // temp goes with its destructor; the local copy stays
  if (resp.Status != 0 && !StatusOk(resp.Status)) {
    WriteLog("DownloadAnyFile error");
    return false;
  }
  if (!ok || (resp.ContentLength >= 0 && temp.Written() != resp.ContentLength)) {
    WriteLog("DownloadAnyFile error " + (resp.Aborted ? error : resp.ErrorText));
    return false;
  }
  if (!temp.Finish(error) || !temp.Commit(error)) {
    WriteLog("DownloadAnyFile " + localPath + " - " + error);
    return false;
  }
  return true;
}

std::string UrlToLocalPath(const std::string &url, const std::string &subFolder, bool keepUrlPath) {
  THttpUrlParts parts;
  if (!HttpSplitUrl(WithScheme(url), parts))
    return "";
  if (!IsPlainFileName(PercentDecoded(LastSegment(parts.Path))))
    return "";
  // Each segment is decoded ("%20" is a blank, UTF-8 letters come back) and
  // must then still be a plain name: "%2e%2e" or "%2F" do not leave the folder.
  std::vector<std::string> segments;
  for (const std::string &s : SplitString(parts.Path, "/"))
    if (!s.empty())
      segments.push_back(PercentDecoded(s));
  std::string path = GetScadaDataDir() + subFolder;
  if (keepUrlPath) {
    for (const std::string &s : segments) {
      if (!IsPlainFileName(s))
        return "";
      path += "/" + s;
    }
  } else {
    path += (subFolder.empty() ? "" : "/") + segments.back();
  }
  os::ForceDirectories(ExtractFilePath(path));
  return path;
}

std::string ProgramCachePath(const std::string &urlPath) {
  std::string name = LastSegment(urlPath);
  if (!IsPlainFileName(name))
    return "";
  return ProgramCacheFolder() + name;
}

void showInetError() {
  std::string text = HttpLastResponseText();
  if (text.empty())
    text = ErrorText(errno);
  WriteLog(Format("showInetError %s", text));
  ShowInfoBox(text);
}

bool KillOtherInstances(const std::string &path, TDownloadProgress callback) {
  WriteLog(Format("KillOtherInstances(%s)", path));
  uint32_t pid = FindProcess(path);
  if (pid == 0)
    return false;
  std::string program = path.empty() ? os::ProgramFilePath() : path;
  std::string name = ExtractFileName(program);
  TProcHandle process;
  std::string error;
  // The pid may have ended and been reused between the lookup and the open:
  // only the process that still runs the program is signalled.
  if (!process.Open(static_cast<int>(pid), error) || !ProcMatches(static_cast<int>(pid), program))
    return true;
  Report(callback, 0, Format("Закрити процес %s", name), 0, 0);
  if (process.Signal(SIGTERM, error) && process.WaitExit(EndWaitMs)) {
    WriteLog(Format("KillOtherInstances Close PID=%d %s", pid, program));
    return true;
  }
  Report(callback, 1, Format("Вбиваєм процес %s", name), 0, 0);
  WriteLog(Format("KillOtherInstances KILL PID=%d %s", pid, program));
  process.Signal(SIGKILL, error);
  process.WaitExit(EndWaitMs);
  return true;
}

uint32_t FindProcess(const std::string &path) {
  EnableDebugPrivilege(true);
  std::string program = path.empty() ? os::ProgramFilePath() : path;
  int pid = ProcFindOther(program, [](int, const std::string &error) {
    WriteLog("FindProcess OpenProcess fail " + error);
  });
  EnableDebugPrivilege(false);
  return static_cast<uint32_t>(pid);
}

void EnableDebugPrivilege(bool) {}

int64_t GetFileSizeByName(const std::string &path) {
  // The size of a file this process can read: one it may not open counts 0.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return 0;
  struct stat st {};
  int64_t size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  close(fd);
  return size;
}

int32_t GetFileDosTime(const std::string &path) {
  if (!os::FileExists(path))
    return -1;
  os::TFileStamp stamp = os::GetFileStamp(path);
  uint32_t dos = 0;
  int64_t seconds = stamp.MTimeNs / 1000000000;
  if (stamp.MTimeNs < 0 && stamp.MTimeNs % 1000000000 != 0)
    --seconds;
  if (!stamp.Exists || !UnixTimeToDosTime(seconds, dos))
    return -1;
  return static_cast<int32_t>(dos);
}

bool UnixTimeToDosTime(int64_t unixTime, uint32_t &dosTime) {
  using namespace std::chrono;
  sys_seconds t{seconds{unixTime}};
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{t - day};
  int year = static_cast<int>(ymd.year());
  if (year < 1980 || year > 2107)
    return false;
  dosTime = (static_cast<uint32_t>(year - 1980) << 25) |
            (static_cast<uint32_t>(unsigned(ymd.month())) << 21) |
            (static_cast<uint32_t>(unsigned(ymd.day())) << 16) |
            (static_cast<uint32_t>(hms.hours().count()) << 11) |
            (static_cast<uint32_t>(hms.minutes().count()) << 5) |
            static_cast<uint32_t>(hms.seconds().count() / 2);
  return true;
}

std::vector<std::string> LinkParameters(const std::string &url, int port) {
  std::vector<std::string> params;
  // The query ends where a "#fragment" begins, as for the link's path.
  std::string link = url.substr(0, url.find('#'));
  size_t mark = link.find('?');
  if (mark == std::string::npos)
    return params;
  std::string query = link.substr(mark + 1) + "&amp;httpPort=" + std::to_string(port);
  query = StringReplaceAll(query, "&amp;", "\n");
  query = StringReplaceAll(query, "&", "\n");
  for (const std::string &piece : SplitString(query, "\n"))
    if (!piece.empty())
      params.push_back(piece);
  return params;
}

namespace {

bool IsParameterKey(const std::string &key) {
  if (key.empty())
    return false;
  for (char c : key)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_')
      return false;
  return true;
}

} // namespace

TLinkStart BuildLinkStart(const std::vector<std::string> &parameters, const std::string &userName,
                          const std::string &password, const std::string &mnemo) {
  TLinkStart start;
  for (const std::string &param : parameters) {
    size_t eq = param.find('=');
    std::string key = param.substr(0, eq);
    if (!IsParameterKey(key)) {
      start.DroppedParameters.push_back(key);
      continue;
    }
    start.Args.push_back("/" + key);
    start.LoggedCommandLine += " /" + key;
    if (eq != std::string::npos) {
      std::string value = param.substr(eq + 1);
      start.LoggedCommandLine += " " + value;
      if (!value.empty())
        start.Args.push_back(value);
    }
  }
  auto add = [&](const char *key, const std::string &value, const std::string &shown) {
    if (value.empty())
      return;
    start.Args.push_back(key);
    start.Args.push_back(value);
    start.LoggedCommandLine += std::string(" ") + key + " \"" + shown + "\"";
  };
  add("/user", userName, userName);
  add("/pass", password, PasswordMask);
  add("/mnemo", mnemo, mnemo);
  return start;
}

std::string MaskedHeaderText(const std::vector<std::string> &headerLines) {
  static const std::string cookie = "set-cookie:";
  std::string text;
  for (const std::string &line : headerLines) {
    if (!text.empty())
      text += ' ';
    if (line.size() >= cookie.size() && SameText(line.substr(0, cookie.size()), cookie))
      text += line.substr(0, cookie.size()) + " " + PasswordMask;
    else
      text += line;
  }
  return text;
}
