// HTTP downloads for the launcher: programs into the program cache (fetched
// only when the server's copy differs, checked against their detached
// signature, started with the link's parameters), other files into folders of
// the data folder, and the routines that find and end other running copies of
// a program. Everything runs in the calling (GUI) thread, which keeps
// processing its events while it waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Open flag: proxies and caches revalidate ("Cache-Control: no-cache").
constexpr uint32_t INTERNET_FLAG_RESYNCHRONIZE = 0x800;

// When true, a cached file newer than the server's copy and of its size is
// not fetched again. The launcher sets it from its own setting.
extern bool CheckResTime;
// The running program's name; chooses the HTTP user agent. "ScadaApp" until
// the item tree's start sets it.
extern std::string ProgramName;

// Progress: code, text, done, total (see DownloadFile). Called in the calling
// thread; it may process messages.
using TDownloadProgress = void (*)(uint8_t code, const std::string &text, int32_t done,
                                   int32_t total);

// Fetches url into the program cache when the server's copy differs; with run,
// ends a running copy of the program and starts the cached program with the
// link's parameters and the credentials, then waits up to ~10 s for its
// announcement semaphore. cancel is cleared at the start; setting it (from an
// event handler while messages are processed) stops the transfer. localPath
// gets the cache path. True when the cached copy is current or the transfer
// completed. A second call while one runs returns false at once. The flag
// may also be set from another thread.
// Codes: 0 "Закрити процес %s", 1 "Вбиваєм процес %s", 2 "Завантаження %s"
// [then with the bytes so far], 3 errors, 4 "Старт %s...", 5 "Завантаження
// перерване".
bool DownloadFile(const std::string &url, std::atomic<bool> &cancel, TDownloadProgress callback,
                  bool run, std::string &localPath, const std::string &userName,
                  const std::string &password, const std::string &mnemo, uint32_t openFlags);

// Fetches url into the data folder (UrlToLocalPath) when the server's copy
// differs; subFolder is also the user agent. True when the local copy is
// current or was written completely. Setting *cancel (from any thread) stops
// the transfer; it may run in any thread (messages are processed only in the
// GUI thread).
bool DownloadAnyFile(const std::string &url, std::string &localPath, const std::string &subFolder,
                     bool keepUrlPath, uint32_t openFlags,
                     const std::atomic<bool> *cancel = nullptr);

// Data folder + subFolder + the URL's path (keepUrlPath) or its file name.
// Each segment is percent-decoded. The file's folder is created. "" when the
// URL gives no plain file name or a segment decodes to "." or ".." or holds a
// slash, a backslash or NUL.
std::string UrlToLocalPath(const std::string &url, const std::string &subFolder, bool keepUrlPath);

// Data folder + "ProgramCache/" + the last segment of the URL path; "" when
// that segment is not a plain file name (empty, ".", "..", "\", NUL).
std::string ProgramCachePath(const std::string &urlPath);

// Shows the last transfer error text in a message box and logs it.
void showInetError();

// Ends another running copy of the program at path ("" for this program):
// SIGTERM first (code 0), SIGKILL when it has not ended within 5 s (code 1).
// True when one was found.
bool KillOtherInstances(const std::string &path, TDownloadProgress callback);
// The pid of another running copy of the program at path ("" for this
// program) of this user and login session; 0 when there is none.
uint32_t FindProcess(const std::string &path);
// Nothing to enable here: processes of the same user are visible as they are.
void EnableDebugPrivilege(bool enable);

// The file's size, 0 when it is no readable file.
int64_t GetFileSizeByName(const std::string &path);
// The file's last-write time in UTC as a packed DOS date-time; -1 for a folder,
// a missing file or a time a DOS date cannot hold.
int32_t GetFileDosTime(const std::string &path);
// Seconds since 1970 (UTC) as a packed DOS date-time (2-second steps); false
// outside 1980-2107.
bool UnixTimeToDosTime(int64_t unixTime, uint32_t &dosTime);

// ------------------------------------------------- pieces of DownloadFile
// The link's parameters: its query (the text after the first "?", up to a
// "#fragment") plus "&amp;httpPort=<port>", split at every "&amp;" and then
// every "&", empty pieces dropped, in the link's order. None without a query
// mark before any fragment.
std::vector<std::string> LinkParameters(const std::string &url, int port);

// The started program's arguments and the command line's text form for the
// log (password masked).
struct TLinkStart {
  std::vector<std::string> Args;
  std::string LoggedCommandLine;
  std::vector<std::string> DroppedParameters; // keys not of [A-Za-z0-9_]+
};
TLinkStart BuildLinkStart(const std::vector<std::string> &parameters, const std::string &userName,
                          const std::string &password, const std::string &mnemo);
// The mask that stands for the password in the log.
extern const char *const PasswordMask; // "******"

// The response header lines as one text for the log, Set-Cookie values masked.
std::string MaskedHeaderText(const std::vector<std::string> &headerLines);
