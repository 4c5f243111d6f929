/*
 * Builds a private Firebird root in a temporary folder and runs a server from it on a loopback
 * port. Start links the system's plugins, messages and libraries, and copies the character-set
 * files. It writes firebird.conf with the chosen port and security database, then pipes a script
 * into isql to create that database with a random SYSDBA password, and calls Launch. Launch forks
 * the server with FIREBIRD, FIREBIRD_LOCK and FIREBIRD_TMP pointing into the root, and polls until
 * the port accepts. FPid is the state every lifecycle method shares: positive while a server runs,
 * -1 once it has been reaped.
 */
#include "FirebirdServer.h"

#include "TestEnv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace scada_test {

namespace {

const char *const kFirebirdLib = "/usr/lib/x86_64-linux-gnu/firebird/3.0";

// Binding port 0 lets the kernel pick an unused port, which getsockname reads back; the socket is
// closed at once, and 0 is returned when any step fails.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return 0;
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

// A successful connect means something listens on the port; the probe connection is closed
// straight away.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Each of the 12 random bytes picks one character by taking it modulo the alphabet's length
// (sizeof minus the terminating zero).
std::string RandomPassword() {
  unsigned char bytes[12] = {};
  FILE *f = fopen("/dev/urandom", "rb");
  if (f) {
    size_t n = fread(bytes, 1, sizeof bytes, f);
    (void)n;
    fclose(f);
  }
  static const char digits[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string pw;
  for (unsigned char b : bytes)
    pw.push_back(digits[b % (sizeof digits - 1)]);
  return pw;
}

// The environment of a process that works on the server's root.
std::vector<std::string> ServerEnv(const std::string &root) {
  // Inherited FIREBIRD* and ISC_* variables are dropped so the system's settings never reach the
  // test server. The root is joined without a separator, so it must end in "/": "/tmp/x/" gives
  // FIREBIRD_LOCK=/tmp/x/lock.
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("FIREBIRD", 0) == 0 || v.rfind("ISC_", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back("FIREBIRD=" + root);
  env.push_back("FIREBIRD_LOCK=" + root + "lock");
  env.push_back("FIREBIRD_TMP=" + root + "tmp");
  return env;
}

// Spawns argv with the given environment; stdin from a pipe fed with input
// (when not null), stdout and stderr into logFile.
pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &logFile, const std::string *input) {
  int pipefd[2] = {-1, -1};
  // The pipe is made only when there is input; otherwise stdin comes from /dev/null.
  if (input && pipe(pipefd) != 0)
    return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (input) {
    posix_spawn_file_actions_adddup2(&fa, pipefd[0], 0);
    // The child must not keep the write end, or it would never see end of file on stdin.
    posix_spawn_file_actions_addclose(&fa, pipefd[1]);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // This runs after the open of fd 1, so stderr goes to the same log file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char *> a, e;
  for (const std::string &s : argv)
    a.push_back(const_cast<char *>(s.c_str()));
  a.push_back(nullptr);
  for (const std::string &s : env)
    e.push_back(const_cast<char *>(s.c_str()));
  e.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be an absolute path.
  int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  if (input) {
    // The parent drops its read end, writes the whole input while continuing after short writes,
    // and then closes the write end, which gives the child end of file.
    close(pipefd[0]);
    if (rc == 0) {
      const char *p = input->data();
      size_t left = input->size();
      while (left > 0) {
        ssize_t n = write(pipefd[1], p, left);
        if (n <= 0)
          break;
        p += n;
        left -= static_cast<size_t>(n);
      }
    }
    close(pipefd[1]);
  }
  return rc == 0 ? pid : -1;
}

// Starts the server; it is killed when this process ends, also by a crash, so
// no server outlives its test.
pid_t SpawnServer(const std::vector<std::string> &env, const std::string &logFile) {
  std::vector<char *> e;
  for (const std::string &s : env)
    e.push_back(const_cast<char *>(s.c_str()));
  e.push_back(nullptr);
  char path[] = "/usr/sbin/firebird";
  char *argv[] = {path, nullptr};
  // O_CLOEXEC on the parent's copies; the dup2 copies to fds 0, 1 and 2 lose that flag, so only
  // they survive exec.
  int out = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
      _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(path, argv, e.data());
    _exit(127);
  }
  close(out);
  close(in);
  return pid;
}

} // namespace

TFirebirdServer::TFirebirdServer() {
  // A server that was forked but never came up is killed and reaped here, so Ok() reads false.
  if (!Start() && FPid > 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
}

TFirebirdServer::~TFirebirdServer() {
  if (FPid <= 0)
    return;
  // SIGTERM asks for an orderly stop; the process is polled 500 times at 10 ms, about five
  // seconds, before SIGKILL.
  kill(FPid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
      FPid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
  FPid = -1;
}

std::string TFirebirdServer::ConnectionString(const std::string &path) const {
  return "127.0.0.1/" + std::to_string(FPort) + ":" + path;
}

bool TFirebirdServer::Start() {
  namespace fs = std::filesystem;
  FRoot = MakeTempDir("fbserver");
  std::error_code ec;
  fs::create_directories(FRoot + "lock", ec);
  fs::create_directories(FRoot + "tmp", ec);
  for (const char *item : {"plugins", "firebird.msg", "plugins.conf", "lib"}) {
    // Links keep the root small and reuse the system's plugins, messages and libraries as they
    // are.
    fs::create_symlink(std::string(kFirebirdLib) + "/" + item, FRoot + item, ec);
    if (ec) {
      FError = "cannot link " + std::string(item) + ": " + ec.message();
      return false;
    }
  }
  // The character sets: the engine refuses a linked module here, so the
  // folder holds copies.
  fs::create_directories(FRoot + "intl", ec);
  for (const char *item : {"fbintl.conf", "libfbintl.so"}) {
    fs::copy_file(std::string(kFirebirdLib) + "/intl/" + item, FRoot + "intl/" + item, ec);
    if (ec) {
      FError = "cannot copy intl/" + std::string(item) + ": " + ec.message();
      return false;
    }
  }
  // The port is chosen before firebird.conf is written, because the file carries it.
  FPort = FreeLoopbackPort();
  FPassword = RandomPassword();
  const std::string security = FRoot + "security3.fdb";
  // IpcName holds this process's id and the port, so each test server gets a name of its own.
  WriteFileBytes(FRoot + "firebird.conf",
                 "RemoteServicePort = " + std::to_string(FPort) +
                     "\nRemoteBindAddress = 127.0.0.1\nRemoteAuxPort = 0\nServerMode = Super\n"
                     "SecurityDatabase = " +
                     security + "\nUdfAccess = None\nIpcName = scada_test_" +
                     std::to_string(getpid()) + "_" + std::to_string(FPort) + "\n");
  WriteFileBytes(FRoot + "databases.conf", "");
  const std::vector<std::string> env = ServerEnv(FRoot);
  const std::string log = FRoot + "server.log";

  // The security database, created by the embedded engine on this root.
  const std::string script = "create database '" + security + "';\ncreate user SYSDBA password '" +
                             FPassword + "' using plugin Srp;\ncommit;\n";
  pid_t isql = Spawn({"/usr/bin/isql-fb", "-q", "-user", "SYSDBA"}, env, log, &script);
  int status = 0;
  // Success needs exit status 0 and the database file on disk; in any other case the log's content
  // becomes the error.
  if (isql <= 0 || waitpid(isql, &status, 0) != isql || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0 || !fs::exists(security)) {
    FError = "security database not created: " + ReadFileBytes(log);
    return false;
  }
  return Launch();
}

void TFirebirdServer::Kill() {
  if (FPid <= 0)
    return;
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
  FPid = -1;
}

bool TFirebirdServer::Restart() {
  // Launch reuses FRoot, FPort and the existing security database, so Password() stays valid.
  Kill();
  return Launch();
}

bool TFirebirdServer::Launch() {
  int status = 0;
  const std::vector<std::string> env = ServerEnv(FRoot);
  const std::string log = FRoot + "server.log";
  FPid = SpawnServer(env, log);
  if (FPid <= 0) {
    FError = "server not started";
    return false;
  }
  // Up when its port accepts; gone when the process ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Accepts(FPort))
      return true;
    // A reap with WNOHANG means the server exited before listening; its log becomes the error.
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      FError = "server ended: " + ReadFileBytes(log);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After 20 seconds FPid is still set; the constructor's failure branch then kills the process.
  FError = "server did not listen on port " + std::to_string(FPort);
  return false;
}

} // namespace scada_test
