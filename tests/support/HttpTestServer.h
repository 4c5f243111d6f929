// Loopback HTTP peers for download tests: a small server of ours that serves a
// folder with Last-Modified and Content-Length and misbehaves on request
// (error status, no length, short body, slow trickle), and python's
// http.server over a folder. Both bind 127.0.0.1 on a free port and stop with
// their owner.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scada_test {

// Removes the proxy variables, so loopback requests go straight to the peer.
void ClearProxyVariables();

// How the server answers one path.
struct THttpBehaviour {
  int Status = 0;                        // non-zero: answer with this status and a short body
  bool NoContentLength = false;          // send no Content-Length; the close ends the body
  int64_t SendOnly = -1;                 // send only this many body bytes, then close
  int TrickleBytes = 0;                  // send the body in pieces of this size ...
  int TrickleDelayMs = 0;                // ... with this pause between them
  bool Reset = false;                    // end with a connection reset, not an orderly close
  int HeadStatus = 0;                    // non-zero: a HEAD gets this status (GET as usual)
  bool HeadHangUp = false;               // a HEAD gets no answer: the connection just closes
  std::vector<std::string> ExtraHeaders; // "Name: value" lines
};

struct THttpRequestRecord {
  std::string Method, Path;
  std::vector<std::string> Headers;                  // "Name: value" as received
  std::string Header(const std::string &name) const; // value, "" when absent
};

class THttpTestServer {
public:
  // Serves files below root ("/x/y" -> root + "x/y", the path percent-decoded;
  // behaviours and records keep the path as sent).
  explicit THttpTestServer(const std::string &root);
  ~THttpTestServer();
  THttpTestServer(const THttpTestServer &) = delete;
  THttpTestServer &operator=(const THttpTestServer &) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string &path) const;

  void SetBehaviour(const std::string &path, const THttpBehaviour &behaviour);
  void ClearBehaviours();

  std::vector<THttpRequestRecord> Requests() const;
  int CountRequests(const std::string &method, const std::string &path) const;
  void ClearRequests();

private:
  void AcceptLoop();
  void Serve(int fd);
  void Reap(bool all);

  std::string FRoot;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAcceptThread;
  mutable std::mutex FLock;
  std::map<std::string, THttpBehaviour> FBehaviours;
  std::vector<THttpRequestRecord> FRequests;
  std::vector<std::thread> FConnections;
};

// python3 -m http.server --bind 127.0.0.1 <free port> --directory root, its
// request log kept in a file.
class TPythonHttpServer {
public:
  explicit TPythonHttpServer(const std::string &root);
  // The same over TLS (https) with the given certificate and key files.
  TPythonHttpServer(const std::string &root, const std::string &certFile,
                    const std::string &keyFile);
  ~TPythonHttpServer();
  TPythonHttpServer(const TPythonHttpServer &) = delete;
  TPythonHttpServer &operator=(const TPythonHttpServer &) = delete;

  bool Running() const { return FPid > 0 && FPort > 0; }
  int Port() const { return FPort; }
  std::string Url(const std::string &path) const;
  // The request lines logged so far ("HEAD /x HTTP/1.1" ...).
  std::vector<std::string> RequestLines() const;
  int CountRequests(const std::string &method, const std::string &path) const;

private:
  void Start(const std::string &root, const std::string &certFile, const std::string &keyFile);

  int FPid = 0;
  int FPort = 0;
  bool FTls = false;
  std::string FLogPath;
};

// A free loopback port at the time of the call.
int PickFreePort();

} // namespace scada_test
