/*
 * Runs loopback HTTP peers for tests. THttpTestServer listens on a kernel-chosen port, and an
 * accept thread starts one thread per connection. Serve reads one request head, records it, looks
 * up the behaviour for its exact path under FLock, and answers from a file below the root as that
 * behaviour bends it. Tests set behaviours and read records from their own thread through the same
 * lock. TPythonHttpServer spawns python3's http.server or a TLS-wrapped script, waits until its
 * port connects, and counts requests from the log file it writes.
 */
#include "HttpTestServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace scada_test {

namespace {

// "%XX" sequences of a request path become their bytes, as a web server reads them.
std::string PercentDecoded(const std::string &path) {
  // For example, "/a%20b" gives "/a b"; a '%' without two hex digits after it stays as it is.
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() &&
        isxdigit(static_cast<unsigned char>(path[i + 1])) &&
        isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

bool SendAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; EINTR is retried, and any other error
    // or a zero count returns false.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// An RFC 1123 date, independent of the locale.
std::string HttpDate(time_t t) {
  // Fixed English names and gmtime_r keep the date free of locale and local time zone, e.g. time 0
  // gives "Thu, 01 Jan 1970 00:00:00 GMT".
  static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
           months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

const char *Reason(int status) {
  // Codes not listed get the generic phrase "Status".
  switch (status) {
  case 200:
    return "OK";
  case 302:
    return "Found";
  case 404:
    return "Not Found";
  case 405:
    return "Method Not Allowed";
  case 501:
    return "Not Implemented";
  case 500:
    return "Internal Server Error";
  default:
    return "Status";
  }
}

bool ConnectsTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

} // namespace

void ClearProxyVariables() {
  // Both spellings of each name are removed, because tools read either one.
  for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY", "ftp_proxy", "FTP_PROXY"})
    unsetenv(name);
}

int PickFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

std::string THttpRequestRecord::Header(const std::string &name) const {
  // The name must run right up to the colon and compare case-insensitively, so "range" matches
  // "Range: bytes=0-" but not "Ranges: x". Leading spaces of the value are skipped, and the first
  // match wins.
  for (const std::string &h : Headers) {
    size_t colon = h.find(':');
    if (colon == name.size() && strncasecmp(h.c_str(), name.c_str(), colon) == 0) {
      size_t v = h.find_first_not_of(' ', colon + 1);
      return v == std::string::npos ? std::string() : h.substr(v);
    }
  }
  return "";
}

// ------------------------------------------------------------ THttpTestServer

THttpTestServer::THttpTestServer(const std::string &root) : FRoot(root) {
  // Serve appends the decoded path without its leading "/", so the root needs a trailing "/".
  if (!FRoot.empty() && FRoot.back() != '/')
    FRoot += '/';
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(FListen, 64) == 0 &&
      getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    FPort = ntohs(a.sin_port);
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

THttpTestServer::~THttpTestServer() {
  // The accept loop sees FStop within one 50 ms poll, so this join returns quickly and no new
  // connection thread can appear afterwards.
  FStop = true;
  if (FAcceptThread.joinable())
    FAcceptThread.join();
  close(FListen);
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The list is taken under the lock and joined outside it, because running Serve threads still
    // need FLock to record their requests.
    connections.swap(FConnections);
  }
  for (std::thread &t : connections)
    t.join();
}

std::string THttpTestServer::Url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

void THttpTestServer::SetBehaviour(const std::string &path, const THttpBehaviour &behaviour) {
  std::lock_guard<std::mutex> lock(FLock);
  // Keyed by the path as sent, without its query; a later call replaces the earlier behaviour.
  FBehaviours[path] = behaviour;
}

void THttpTestServer::ClearBehaviours() {
  std::lock_guard<std::mutex> lock(FLock);
  FBehaviours.clear();
}

std::vector<THttpRequestRecord> THttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(FLock);
  // Returns a copy, so the caller reads it without holding the lock.
  return FRequests;
}

int THttpTestServer::CountRequests(const std::string &method, const std::string &path) const {
  std::lock_guard<std::mutex> lock(FLock);
  int n = 0;
  for (const THttpRequestRecord &r : FRequests)
    if (r.Method == method && r.Path == path)
      ++n;
  return n;
}

void THttpTestServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(FLock);
  FRequests.clear();
}

void THttpTestServer::AcceptLoop() {
  while (!FStop) {
    pollfd p{FListen, POLLIN, 0};
    // The 50 ms timeout lets the loop check FStop; a timeout or poll error just loops again.
    if (poll(&p, 1, 50) <= 0)
      continue;
    int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    std::lock_guard<std::mutex> lock(FLock);
    // Each connection thread is kept until the destructor joins it.
    FConnections.emplace_back([this, fd] { Serve(fd); });
  }
}

void THttpTestServer::Serve(int fd) {
  timeval tv{5, 0};
  // A 5 s receive timeout keeps a silent client from holding the thread; a head that ends, times
  // out or fails before its blank line is dropped unrecorded.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string head;
  char buf[4096];
  // Reading stops at the blank line that ends the head, or once 64 KiB have arrived.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      close(fd);
      return;
    }
    head.append(buf, static_cast<size_t>(n));
  }
  THttpRequestRecord rec;
  // Bytes after the blank line, such as a request body, are ignored.
  std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
  std::string line, target;
  std::getline(lines, line);
  std::istringstream first(line);
  first >> rec.Method >> target;
  // For example, "/f.bin?x=1" gives Path "/f.bin".
  rec.Path = target.substr(0, target.find('?'));
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    rec.Headers.push_back(line);
  }
  THttpBehaviour how;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The request is recorded before it is answered, even when it will get 404.
    FRequests.push_back(rec);
    auto it = FBehaviours.find(rec.Path);
    if (it != FBehaviours.end())
      how = it->second;
  }
  std::string extra;
  for (const std::string &h : how.ExtraHeaders)
    extra += h + "\r\n";
  // SO_LINGER with a zero timeout makes close send a reset; otherwise shutdown(SHUT_WR) ends the
  // stream in order.
  auto finish = [fd, reset = how.Reset] {
    if (reset) {
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      shutdown(fd, SHUT_WR);
    }
    close(fd);
  };

  if (rec.Method == "HEAD" && how.HeadHangUp) {
    finish();
    return;
  }
  const std::string decoded = PercentDecoded(rec.Path);
  // For example, root "/srv/" and "/a%20b" give "/srv/a b".
  std::string file = FRoot + decoded.substr(decoded.empty() ? 0 : 1);
  struct stat st;
  // Status 0 means the file is served; HeadStatus overrides it for HEAD alone.
  int status = rec.Method == "HEAD" && how.HeadStatus != 0 ? how.HeadStatus : how.Status;
  // A path holding "..", or one that does not name a regular file, gets 404 when no status is set.
  if (status == 0 && (decoded.find("..") != std::string::npos || stat(file.c_str(), &st) != 0 ||
                      !S_ISREG(st.st_mode)))
    status = 404;
  if (status != 0 && status != 200) {
    std::string body = "error " + std::to_string(status) + "\n";
    std::string reply =
        "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n" + extra + "\r\n";
    // A HEAD still gets Content-Length with the body's length, but no body.
    if (rec.Method != "HEAD")
      reply += body;
    SendAll(fd, reply.data(), reply.size());
    finish();
    return;
  }
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                      "Last-Modified: " +
                      HttpDate(st.st_mtime) + "\r\n";
  // Without Content-Length, only the close marks where the body ends.
  if (!how.NoContentLength)
    reply += "Content-Length: " + std::to_string(st.st_size) + "\r\n";
  reply += "Connection: close\r\n" + extra + "\r\n";
  if (!SendAll(fd, reply.data(), reply.size()) || rec.Method == "HEAD") {
    finish();
    return;
  }
  int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // SendOnly cuts the body below the announced length: 100 on a 1000-byte file sends 100 bytes and
  // then closes, while Content-Length still says 1000.
  int64_t total = how.SendOnly >= 0 ? std::min<int64_t>(how.SendOnly, st.st_size) : st.st_size;
  int64_t sent = 0;
  if (how.TrickleBytes > 0) {
    std::vector<char> piece(static_cast<size_t>(how.TrickleBytes));
    while (sent < total && !FStop) {
      // Each piece is read at offset sent and followed by the pause; FStop lets the destructor end
      // a slow transfer early.
      ssize_t n = pread(in, piece.data(), std::min<int64_t>(how.TrickleBytes, total - sent), sent);
      if (n <= 0 || !SendAll(fd, piece.data(), static_cast<size_t>(n)))
        break;
      sent += n;
      std::this_thread::sleep_for(std::chrono::milliseconds(how.TrickleDelayMs));
    }
  } else {
    off_t offset = 0;
    while (sent < total && !FStop) {
      // sendfile advances offset itself and copies inside the kernel.
      ssize_t n = sendfile(fd, in, &offset, static_cast<size_t>(total - sent));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      sent += n;
    }
  }
  close(in);
  finish();
}

// ---------------------------------------------------------- TPythonHttpServer

// http.server's handler behind a TLS socket; arguments: port, folder,
// certificate, key.
const char *const TlsServerScript = R"(import functools, http.server, ssl, sys
port, root, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
httpd = http.server.ThreadingHTTPServer(('127.0.0.1', port), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
httpd.serve_forever()
)";

TPythonHttpServer::TPythonHttpServer(const std::string &root) {
  // Plain HTTP: empty certificate and key.
  Start(root, "", "");
}

TPythonHttpServer::TPythonHttpServer(const std::string &root, const std::string &certFile,
                                     const std::string &keyFile) {
  FTls = true;
  Start(root, certFile, keyFile);
}

void TPythonHttpServer::Start(const std::string &root, const std::string &certFile,
                              const std::string &keyFile) {
  // The log goes in the folder above root, named by pid and a picked port so two servers never
  // share one; e.g. "/tmp/www" gives "/tmp/www/../python-http-<pid>-<port>.log".
  FLogPath = root + (root.empty() || root.back() == '/' ? "" : "/") + "../python-http-" +
             std::to_string(getpid()) + "-" + std::to_string(PickFreePort()) + ".log";
  // Up to three attempts, each on a new port, because the port may be taken between PickFreePort
  // and python's bind.
  for (int attempt = 0; attempt < 3 && FPid == 0; ++attempt) {
    int port = PickFreePort();
    std::string portText = std::to_string(port);
    std::vector<const char *> argv = {"python3",        "-u",        "-m",          "http.server",
                                      "--bind",         "127.0.0.1", "--directory", root.c_str(),
                                      portText.c_str(), nullptr};
    if (FTls)
      argv = {"python3",       "-u",         "-c",           TlsServerScript, portText.c_str(),
              root.c_str(),    certFile.c_str(), keyFile.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, FLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // posix_spawnp searches PATH for python3, and the child inherits this environment.
    int rc =
        posix_spawnp(&pid, "python3", &actions, nullptr, const_cast<char **>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn ends all attempts, leaving Running() false.
    if (rc != 0)
      return;
    // Up to 200 polls at 50 ms, about ten seconds, for the port to accept.
    for (int i = 0; i < 200; ++i) {
      if (ConnectsTo(port)) {
        FPid = pid;
        FPort = port;
        break;
      }
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid)
        break; // the port was taken in the meantime: try another
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (FPid == 0) {
      // A server that never accepted is killed and reaped before the next attempt.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

TPythonHttpServer::~TPythonHttpServer() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    // waitpid blocks until the server has ended, so no child is left behind.
    waitpid(FPid, nullptr, 0);
  }
}

std::string TPythonHttpServer::Url(const std::string &path) const {
  return std::string(FTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort) + path;
}

std::vector<std::string> TPythonHttpServer::RequestLines() const {
  std::vector<std::string> result;
  std::ifstream f(FLogPath);
  std::string line;
  while (std::getline(f, line)) {
    // http.server logs each request as a line holding the request line in double quotes; the text
    // between the first two quotes is kept, and lines without two quotes are skipped.
    size_t a = line.find('"');
    size_t b = a == std::string::npos ? a : line.find('"', a + 1);
    if (b != std::string::npos)
      result.push_back(line.substr(a + 1, b - a - 1));
  }
  return result;
}

int TPythonHttpServer::CountRequests(const std::string &method, const std::string &path) const {
  int n = 0;
  // The trailing space stops "/a" from matching "/a.bin"; any query stays part of the path here,
  // unlike in THttpTestServer.
  std::string wanted = method + " " + path + " ";
  for (const std::string &line : RequestLines())
    if (line.compare(0, wanted.size(), wanted) == 0)
      ++n;
  return n;
}

} // namespace scada_test
