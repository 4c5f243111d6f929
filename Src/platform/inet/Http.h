// HTTP requests over libcurl for the download routines. A request runs in the
// calling thread on the multi interface: it waits on the sockets with a short
// time-out and calls the caller's pump in between, so a GUI thread keeps
// handling its events. Proxies come from the usual environment variables;
// redirects are followed over http and https only, a few hops.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// An absolute http or https URL taken apart. Path and query are as they
// appear in the URL (nothing is decoded); Port is the scheme's default when
// the URL names none.
struct THttpUrlParts {
  std::string Scheme, Host, Path, Query;
  int Port = 0;
};
bool HttpSplitUrl(const std::string &url, THttpUrlParts &parts);
// scheme://host:port + path (no query, no fragment).
std::string HttpJoinUrl(const THttpUrlParts &parts, const std::string &path);

struct THttpRequest {
  std::string Url;
  std::string UserAgent;
  bool HeadOnly = false;
  bool NoCache = false; // sends "Cache-Control: no-cache"
  // The transfer stops once *CancelFlag is true: set by the caller's pump or
  // from another thread.
  const std::atomic<bool> *CancelFlag = nullptr;
  // Called between socket waits: the caller processes its pending events.
  std::function<void()> Pump;
  // The body of a response with a status of 200 to 399, as it arrives (other
  // bodies are dropped); false aborts the transfer.
  std::function<bool(const char *data, size_t size)> OnData;
  // Once per response with a status of 200 to 399, when its headers are in
  // and before any of its body reaches OnData (for a response without a body,
  // at its end): the status, the announced length (-1 without) and
  // Last-Modified (-1 without). False ends the transfer there (Stopped).
  std::function<bool(long status, int64_t length, int64_t fileTime)> OnHeaders;
  // After every block of at most BlockSize bytes of the body: bytes so far
  // and the length the response announced (-1 when it gave none).
  std::function<void(int64_t done, int64_t total)> OnProgress;
  size_t BlockSize = 20000;
  // How much one socket read may bring (libcurl's receive buffer).
  size_t ReceiveBufferSize = 256 * 1024;
};

struct THttpResponse {
  bool Completed = false; // the transfer ended without a transport error
  bool Cancelled = false; // ended by the cancel flag
  bool Aborted = false;   // ended because OnData returned false
  bool Stopped = false;   // ended because OnHeaders returned false
  // No connection was made (name lookup, connect or TLS handshake failed):
  // the server never saw the request.
  bool ConnectFailed = false;
  long Status = 0;        // 0 when no status line arrived
  int64_t ContentLength = -1;
  int64_t FileTime = -1;                // Last-Modified as seconds since 1970 (UTC); -1 when absent
  int64_t BodyBytes = 0;                // bytes handed to OnData
  std::vector<std::string> HeaderLines; // the final response's header lines, no line ends
  std::string ErrorText;                // transport error text when not Completed
};

// Runs the request; the result is resp.Completed.
bool HttpPerform(const THttpRequest &req, THttpResponse &resp);

// The error text of this thread's last failed transfer (not counting a
// cancelled one); "" when none failed.
std::string HttpLastResponseText();

// A file written beside its final path and renamed over it when complete, so
// that a failed, short or cancelled download leaves the old copy intact and no
// partial file. The destructor removes a temporary file not renamed.
class THttpTempFile {
public:
  THttpTempFile() = default;
  ~THttpTempFile();
  THttpTempFile(const THttpTempFile &) = delete;
  THttpTempFile &operator=(const THttpTempFile &) = delete;

  // Creates the temporary file in finalPath's folder (created when missing).
  bool Create(const std::string &finalPath, std::string &errorText);
  bool Write(const void *data, size_t size, std::string &errorText);
  // Syncs and closes the temporary file (it keeps its temporary name).
  bool Finish(std::string &errorText);
  // Renames the finished file over the final path.
  bool Commit(std::string &errorText);
  void Discard();
  const std::string &TempPath() const { return FTempPath; }
  int64_t Written() const { return FWritten; }

private:
  std::string FFinalPath, FTempPath;
  int FHandle = -1;
  int64_t FWritten = 0;
  int64_t FSyncedTo = 0;
};
