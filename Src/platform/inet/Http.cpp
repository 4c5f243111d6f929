/*
 * Wraps libcurl for blocking HTTP(S) downloads that still let the caller pump its own work:
 * HttpPerform drives one easy handle through a multi handle in 10 ms polls and calls req.Pump
 * between them. The header, body and progress callbacks share a TTransfer that records cancel,
 * abort and stop. Only statuses 200–399 reach OnHeaders, OnData and OnProgress, and OnHeaders is
 * told once, before the first body chunk or at the end. THttpTempFile writes a download to a
 * hidden file beside its target; the order is Create, Write, Finish, then Commit, which renames
 * the file into place, while Discard or the destructor removes an uncommitted file.
 */
#include "inet/Http.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The last failure text, per thread; cancelled and stopped transfers leave it unchanged.
thread_local std::string LastResponseText;

// curl_global_init isn't thread-safe, so it runs once per process.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string ErrnoText(int err) {
  char buf[256];
  // Uses the GNU strerror_r, which returns a pointer to the text that isn't always buf.
  return strerror_r(err, buf, sizeof buf);
}

// Cancelled comes from the request's cancel flag, Aborted from OnData refusing data, Stopped from
// OnHeaders declining.
struct TTransfer {
  const THttpRequest *Req;
  THttpResponse *Resp;
  CURL *Easy;
  bool Cancelled = false;
  bool Aborted = false;
  bool Stopped = false;
  bool HeadersTold = false;

  bool CancelSet() const { return Req->CancelFlag && Req->CancelFlag->load(); }
};

long CurrentStatus(CURL *easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Hands the response's headers to OnHeaders once; false when it declined.
bool TellHeaders(TTransfer *t, long status) {
  // No handler counts as acceptance.
  if (t->HeadersTold || !t->Req->OnHeaders)
    return true;
  t->HeadersTold = true;
  curl_off_t length = -1, fileTime = -1;
  curl_easy_getinfo(t->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_getinfo(t->Easy, CURLINFO_FILETIME_T, &fileTime);
  // Length and file time are -1 when unknown.
  if (t->Req->OnHeaders(status, length, fileTime))
    return true;
  t->Stopped = true;
  return false;
}

bool IsConnectFailure(CURLcode code, CURL *easy) {
  switch (code) {
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_CERTPROBLEM:
    return true;
  // A timeout counts as a connect failure only when no connection was ever made (connect time 0).
  case CURLE_OPERATION_TIMEDOUT: {
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    return connected == 0;
  }
  default:
    return false;
  }
}

// Line endings are stripped and blank lines dropped.
size_t OnHeader(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<TTransfer *>(user);
  size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  // A redirect or an interim reply starts a new header block: only the final
  // response's headers are kept.
  if (line.compare(0, 5, "HTTP/") == 0)
    t->Resp->HeaderLines.clear();
  if (!line.empty())
    t->Resp->HeaderLines.push_back(std::move(line));
  return n;
}

size_t OnBody(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<TTransfer *>(user);
  size_t n = size * count;
  // Returning less than n makes libcurl end the transfer with a write error; the flags record why.
  if (t->CancelSet()) {
    t->Cancelled = true;
    return 0;
  }
  long status = CurrentStatus(t->Easy);
  // An error page is taken whole and dropped, so the transfer runs to its end and the status stays
  // readable.
  if (status < 200 || status > 399)
    return n; // an error page is not the file
  if (!TellHeaders(t, status))
    return 0;
  curl_off_t total = -1;
  curl_easy_getinfo(t->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
  // The whole chunk goes to the sink at once; progress follows every block
  // of it.
  if (t->Req->OnData && !t->Req->OnData(data, n)) {
    t->Aborted = true;
    return 0;
  }
  // E.g. BlockSize 4096 and a 10000-byte chunk: BodyBytes rises by 4096, 4096 and 1808, with
  // OnProgress after each step. A cancel between steps ends the transfer though OnData already
  // took the whole chunk; BlockSize 0 makes a single step.
  size_t block = t->Req->BlockSize ? t->Req->BlockSize : n;
  for (size_t at = 0; at < n; at += block) {
    t->Resp->BodyBytes += static_cast<int64_t>(std::min(block, n - at));
    if (t->Req->OnProgress)
      t->Req->OnProgress(t->Resp->BodyBytes, total);
    if (t->CancelSet()) {
      t->Cancelled = true;
      return 0;
    }
  }
  return n;
}

// Lets a cancel take effect even while no data arrives.
int OnXferInfo(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto *t = static_cast<TTransfer *>(user);
  if (t->CancelSet()) {
    t->Cancelled = true;
    return 1;
  }
  return 0;
}

std::string GetPart(CURLU *u, CURLUPart part, unsigned flags = 0) {
  char *text = nullptr;
  std::string result;
  if (curl_url_get(u, part, &text, flags) == CURLUE_OK && text)
    result = text;
  curl_free(text);
  return result;
}

} // namespace

// Fails unless the scheme is http or https and a host is present; CURLU_DEFAULT_PORT fills in the
// scheme's port when the URL names none.
bool HttpSplitUrl(const std::string &url, THttpUrlParts &parts) {
  GlobalInit();
  CURLU *u = curl_url();
  if (!u)
    return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  if (ok) {
    parts.Scheme = GetPart(u, CURLUPART_SCHEME);
    parts.Host = GetPart(u, CURLUPART_HOST);
    parts.Path = GetPart(u, CURLUPART_PATH);
    parts.Query = GetPart(u, CURLUPART_QUERY);
    parts.Port = atoi(GetPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    ok = (parts.Scheme == "http" || parts.Scheme == "https") && !parts.Host.empty();
  }
  curl_url_cleanup(u);
  return ok;
}

std::string HttpJoinUrl(const THttpUrlParts &parts, const std::string &path) {
  return parts.Scheme + "://" + parts.Host + ":" + std::to_string(parts.Port) + path;
}

bool HttpPerform(const THttpRequest &req, THttpResponse &resp) {
  GlobalInit();
  // Reset so that no field of an earlier call survives.
  resp = THttpResponse();
  CURL *easy = curl_easy_init();
  CURLM *multi = curl_multi_init();
  if (!easy || !multi) {
    if (easy)
      curl_easy_cleanup(easy);
    if (multi)
      curl_multi_cleanup(multi);
    resp.ErrorText = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    LastResponseText = resp.ErrorText;
    return false;
  }
  TTransfer t{&req, &resp, easy};
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_slist *headers = nullptr;
  if (req.NoCache)
    headers = curl_slist_append(headers, "Cache-Control: no-cache");

  curl_easy_setopt(easy, CURLOPT_URL, req.Url.c_str());
  if (!req.UserAgent.empty())
    curl_easy_setopt(easy, CURLOPT_USERAGENT, req.UserAgent.c_str());
  // Keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOBODY, req.HeadOnly ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_FILETIME, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
  // The trust store the OpenSSL variables name, as for the system's other
  // TLS clients (libcurl's built-in bundle path would ignore them).
  if (const char *file = getenv("SSL_CERT_FILE"); file && *file)
    curl_easy_setopt(easy, CURLOPT_CAINFO, file);
  if (const char *dir = getenv("SSL_CERT_DIR"); dir && *dir)
    curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
  // A server that stops sending for a minute ends the transfer.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
  // Caps the chunk size libcurl hands to OnBody.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(req.ReceiveBufferSize));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  if (headers)
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnXferInfo);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);

  CURLcode result = CURLE_OK;
  bool done = false;
  curl_multi_add_handle(multi, easy);
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      resp.ErrorText = curl_multi_strerror(mc);
      break;
    }
    // Draining the info queue reports the transfer's result once it is done.
    while (CURLMsg *msg = curl_multi_info_read(multi, &running)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done || t.Cancelled || t.Aborted || t.Stopped)
      break;
    // Waits at most 10 ms, so Pump and the cancel check run at least that often.
    curl_multi_poll(multi, nullptr, 0, 10, nullptr);
    if (req.Pump)
      req.Pump();
    if (t.CancelSet()) {
      t.Cancelled = true;
      break;
    }
  }

  resp.Status = CurrentStatus(easy);
  // A response without a body gets its headers told at its end.
  if (done && result == CURLE_OK && !req.HeadOnly && resp.Status >= 200 && resp.Status <= 399 &&
      !t.Cancelled && !t.Aborted)
    TellHeaders(&t, resp.Status);
  curl_off_t length = -1, fileTime = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  curl_easy_getinfo(easy, CURLINFO_FILETIME_T, &fileTime);
  resp.ContentLength = length;
  resp.FileTime = fileTime;
  resp.Cancelled = t.Cancelled;
  resp.Aborted = t.Aborted;
  resp.Stopped = t.Stopped;
  resp.Completed = done && result == CURLE_OK && !t.Cancelled && !t.Aborted && !t.Stopped;
  resp.ConnectFailed = done && IsConnectFailure(result, easy);
  // A cancel or a stop reads as an abort by callback; a finished transfer uses libcurl's detailed
  // error text when there is one; a loop that broke on a multi error keeps that error's text.
  if (!resp.Completed && resp.ErrorText.empty()) {
    if (t.Cancelled || t.Stopped)
      resp.ErrorText = curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK);
    else if (done)
      resp.ErrorText = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
    else
      resp.ErrorText = curl_easy_strerror(CURLE_WRITE_ERROR);
  }
  if (!resp.Completed && !t.Cancelled && !t.Stopped)
    LastResponseText = resp.ErrorText;

  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return resp.Completed;
}

std::string HttpLastResponseText() {
  return LastResponseText;
}

// ------------------------------------------------------------ THttpTempFile

namespace {

// Creates each missing parent first by recursing on the text before the last slash; an existing
// path that is not a folder fails, and a folder made by someone else meanwhile (EEXIST) counts as
// success.
bool MakeFolders(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  if (folder.empty())
    return true;
  struct stat st;
  if (stat(folder.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode);
  size_t slash = folder.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
    return false;
  return mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

// Syncs the folder so that a rename into it reaches the disk.
void SyncFolder(const std::string &folder) {
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

std::string FolderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

THttpTempFile::~THttpTempFile() {
  Discard();
}

// Drops any earlier temporary first. E.g. "/d/f.bin" gives "/d/.f.bin.part-XXXXXX", and mkostemp
// replaces the Xs with a unique suffix.
bool THttpTempFile::Create(const std::string &finalPath, std::string &errorText) {
  Discard();
  std::string folder = FolderOf(finalPath);
  if (!MakeFolders(folder)) {
    errorText = ErrnoText(errno);
    return false;
  }
  std::string name = finalPath.substr(folder.empty() ? 0 : folder.size() + 1);
  std::string temp = (folder.empty() ? std::string() : folder + "/") + "." + name + ".part-XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    errorText = ErrnoText(errno);
    return false;
  }
  // mkostemp creates the file as 0600; here it becomes 0644, ready to be committed.
  fchmod(fd, 0644);
  FFinalPath = finalPath;
  FTempPath = temp;
  FHandle = fd;
  FWritten = 0;
  return true;
}

bool THttpTempFile::Write(const void *data, size_t size, std::string &errorText) {
  const char *p = static_cast<const char *>(data);
  // Loops over partial writes and retries on EINTR.
  while (size > 0) {
    ssize_t n = write(FHandle, p, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      errorText = ErrnoText(errno);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    FWritten += n;
  }
  // Start the disk writes of every finished 8 MiB at once (without waiting),
  // so that the sync at the end finds little left to do.
  if (FWritten - FSyncedTo >= (8 << 20)) {
    sync_file_range(FHandle, FSyncedTo, FWritten - FSyncedTo, SYNC_FILE_RANGE_WRITE);
    FSyncedTo = FWritten;
  }
  return true;
}

bool THttpTempFile::Finish(std::string &errorText) {
  if (FHandle < 0) {
    errorText = ErrnoText(EBADF);
    return false;
  }
  // errno is kept from fsync before close can change it; a close failure is reported only when
  // fsync succeeded.
  bool ok = fsync(FHandle) == 0;
  int err = errno;
  if (close(FHandle) != 0 && ok) {
    ok = false;
    err = errno;
  }
  FHandle = -1;
  if (!ok)
    errorText = ErrnoText(err);
  return ok;
}

bool THttpTempFile::Commit(std::string &errorText) {
  // Only a finished file (handle closed) whose temporary path is still set can be committed.
  if (FTempPath.empty() || FHandle >= 0) {
    errorText = ErrnoText(EBADF);
    return false;
  }
  if (rename(FTempPath.c_str(), FFinalPath.c_str()) != 0) {
    errorText = ErrnoText(errno);
    return false;
  }
  // Cleared so that Discard doesn't remove the committed file.
  FTempPath.clear();
  SyncFolder(FolderOf(FFinalPath));
  return true;
}

void THttpTempFile::Discard() {
  if (FHandle >= 0)
    close(FHandle);
  FHandle = -1;
  if (!FTempPath.empty())
    unlink(FTempPath.c_str());
  FTempPath.clear();
}
