// Launcher figures under an X display: cold start of Torvasso (a fresh home,
// a cached plant list pointing at a loopback portal of this program) until the
// portal's page has been served to it, the resident memory of the launcher
// with its browser processes (the sum over its process tree), and the
// processor time that tree uses over 10 s when both servers of the plant
// refuse (loopback ports nobody listens on).
#include "../tests/shell/ProcessTree.h"
#include "BenchPrint.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Answers every request with a small page; remembers when the first portal
// page went out.
class TPortal {
public:
  // Binds to the loopback address with port zero, so the kernel chooses a free port, and
  // getsockname reads that port back into FPort. The socket is listening before the serving thread
  // starts, so the launcher's first connection waits in the backlog of 16 rather than being
  // refused.
  TPortal() {
    FFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(FFd, 16);
    socklen_t len = sizeof a;
    getsockname(FFd, reinterpret_cast<sockaddr *>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Loop(); });
  }
  // Loop sees FStop within one 100 ms poll timeout; the socket is closed only after the join, so
  // Loop never polls or accepts on a closed descriptor.
  ~TPortal() {
    FStop = true;
    FThread.join();
    close(FFd);
  }
  int Port() const { return FPort; }
  // Written by the serving thread and read by main. ServedAt is stored before PageServed becomes
  // true, and PageServed is a sequentially consistent atomic, so main may read ServedAt once it
  // sees true.
  std::atomic<bool> PageServed{false};
  Clock::time_point ServedAt;

private:
  // Each connection gets one recv of at most 4095 bytes and the same HTTP/1.0 reply with
  // Content-Length, and is then closed. The request is matched only by its opening text.
  void Loop() {
    while (!FStop) {
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      int c = accept(FFd, nullptr, nullptr);
      if (c < 0)
        continue;
      char buf[4096];
      ssize_t n = recv(c, buf, sizeof buf - 1, 0);
      std::string req(buf, n > 0 ? static_cast<size_t>(n) : 0);
      std::string body = "<html><body style='background:#2040c0'>portal</body></html>";
      std::string resp = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body;
      // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE, which would end
      // the whole benchmark.
      send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
      close(c);
      // rfind with position 0 is a prefix test. Every request is answered, but only the first one
      // starting "GET /?Torvasso=2.1" sets ServedAt, so later page loads do not move the
      // cold-start time.
      if (!PageServed && req.rfind("GET /?Torvasso=2.1", 0) == 0) {
        ServedAt = Clock::now();
        PageServed = true;
      }
    }
  }
  int FFd = -1, FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Maps each pid in /proc to its parent. The command name in stat is in parentheses and may hold
// spaces or ')', so parsing starts two characters past the last ')' and reads the state, then the
// ppid. A process that vanished gives an empty line, which is skipped.
std::map<int, int> ParentsOfAll() {
  std::map<int, int> parent;
  DIR *d = opendir("/proc");
  while (dirent *e = d ? readdir(d) : nullptr) {
    int pid = atoi(e->d_name);
    if (pid <= 0)
      continue;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    size_t r = line.rfind(')');
    if (r == std::string::npos)
      continue;
    std::istringstream rest(line.substr(r + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  if (d)
    closedir(d);
  return parent;
}

// Counts a process when its parent chain reaches root before pid 1 or an unknown parent (taken as
// 0). The root itself is included. VmRSS values in kB are summed; for example, three processes of
// 102400 kB give 300.0 MB.
double TreeRssMb(int root) {
  std::map<int, int> parent = ParentsOfAll();
  double kb = 0;
  for (const auto &[pid, pp] : parent) {
    int p = pid;
    while (p > 1 && p != root)
      p = parent.count(p) ? parent[p] : 0;
    if (p != root)
      continue;
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (f >> key)
      if (key == "VmRSS:") {
        double v;
        f >> v;
        kb += v;
        break;
      }
  }
  return kb / 1024.0;
}

// A loopback port nobody listens on (bound, read, released).
int FreePort() {
  // The socket is closed without listen, so connections to the returned port are refused, which is
  // the failing server the second run needs.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // With no display the bench prints why and returns 0, so a headless run skips it instead of
  // failing.
  if (!getenv("DISPLAY")) {
    fprintf(stderr, "bench_launcher: needs an X display (run under xvfb-run -a)\n");
    return 0;
  }
  // TORVASSO_EXE overrides the launcher path; otherwise the launcher is found relative to this
  // binary's own folder.
  std::string exe =
      getenv("TORVASSO_EXE")
          ? getenv("TORVASSO_EXE")
          : (fs::canonical("/proc/self/exe").parent_path() / "../apps/Torvasso/Torvasso").string();
  TPortal portal;
  // A fresh home per pid means no earlier cache or settings can shorten the cold start.
  fs::path home = fs::temp_directory_path() / ("bench_launcher_" + std::to_string(getpid()));
  fs::create_directories(home / ".local/share/Scada/ProgramCache");
  fs::create_directories(home / ".local/share/Scada/Torvasso");
  fs::create_directories(home / "run");
  // The runtime folder is made owner-only (0700), as the XDG base directory rules expect for
  // XDG_RUNTIME_DIR.
  fs::permissions(home / "run", fs::perms::owner_all);
  // Writes a plant P with server S1 on port1 and, only when port2 is nonzero, a second server S2.
  // The ini selects P.S1 with automatic server choice, so both servers can be tried.
  auto configure = [&](int port1, int port2) {
    std::ofstream(home / ".local/share/Scada/ProgramCache/GlobalFactory.php")
        << "ActiveFactory=P\r\nActiveServer=S1\r\nVersion=01.01.2035 00:00:00\r\nP\r\n"
        << "\tcaption=Plant\r\n\tInternetIPfix=0\r\n\t\tS1\r\n\t\t\tip_pc=127.0.0.1\r\n"
        << "\t\t\tport_http=" << port1 << "\r\n"
        << (port2 ? "\t\tS2\r\n\t\t\tip_pc=127.0.0.1\r\n\t\t\tport_http=" +
                        std::to_string(port2) + "\r\n"
                  : std::string());
    std::ofstream(home / ".local/share/Scada/Torvasso/Torvasso.ini")
        << "[Torvasso]\r\nRemoteAddr=1\r\nCurrentServer=P.S1\r\nAutoSelectServer=1\r\n";
  };
  // First run: S1 is the portal of this program.
  configure(portal.Port(), 0);

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", QString::fromStdString(home.string()));
  env.insert("XDG_DATA_HOME", QString::fromStdString((home / ".local/share").string()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString((home / ".config").string()));
  env.insert("XDG_CACHE_HOME", QString::fromStdString((home / ".cache").string()));
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run").string()));
  // Removing the bus address keeps the launcher off the caller's desktop session bus.
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
  env.insert("QTWEBENGINE_CHROMIUM_FLAGS",
             "--disable-gpu --disable-background-networking --disable-component-update");
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The clock starts before p.start, so the cold start includes process creation.
  Clock::time_point start = Clock::now();
  p.start(QString::fromStdString(exe), {});
  if (!p.waitForStarted(10000)) {
    fprintf(stderr, "bench_launcher: cannot start %s\n", exe.c_str());
    return 1;
  }
  // The 5 ms sleep only bounds how long the wait lasts; the figure comes from ServedAt, which the
  // portal thread records itself.
  while (!portal.PageServed && Clock::now() - start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (portal.PageServed) {
    double s = std::chrono::duration<double>(portal.ServedAt - start).count();
    printf("cold_start_to_page_s: %.3f\n", s);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the page settles
    // The tree is measured from the launcher's pid, so its browser child processes are summed in.
    printf("rss_mb: %.1f\n", TreeRssMb(static_cast<int>(p.processId())));
    fflush(stdout);
  } else {
    fprintf(stderr, "bench_launcher: no page request within 60 s\n");
  }
  // A graceful stop is given 10 s before a kill.
  p.terminate();
  if (!p.waitForFinished(10000))
    p.kill();
  p.waitForFinished(3000);

  // Both servers refuse: the launcher tries each, shows why, and waits.
  int port1 = FreePort(), port2 = FreePort();
  // Second run: both ports refuse; the same files are rewritten, and the home keeps the first
  // run's state.
  configure(port1, port2);
  fs::path log = home / ".local/share/Scada/Torvasso/Torvasso.log";
  auto logHasBoth = [&] {
    std::ifstream f(log);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text.find("127.0.0.1:" + std::to_string(port1) + " - ") != std::string::npos &&
           text.find("127.0.0.1:" + std::to_string(port2) + " - ") != std::string::npos;
  };
  QProcess q;
  q.setProcessEnvironment(env);
  q.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  q.start(QString::fromStdString(exe), {});
  bool idleMeasured = false;
  if (q.waitForStarted(10000)) {
    Clock::time_point t0 = Clock::now();
    while (!logHasBoth() && Clock::now() - t0 < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (logHasBoth()) {
      // The one-second pause lets the report of the second failure finish before the idle
      // measurement starts.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      int pid = static_cast<int>(q.processId());
      double cpu0 = scada_test::ProcessTreeCpuSeconds(pid);
      std::this_thread::sleep_for(std::chrono::seconds(10));
      // The CPU time of the whole process tree consumed over 10 s, taken as the difference between
      // two readings.
      bench::Print("no_server_cpu_s_per_10s", scada_test::ProcessTreeCpuSeconds(pid) - cpu0);
      idleMeasured = true;
    } else {
      fprintf(stderr, "bench_launcher: no failure reported within 60 s\n");
    }
    q.terminate();
    if (!q.waitForFinished(10000))
      q.kill();
    q.waitForFinished(3000);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  // Exits with 1 unless both the page figure and the idle figure were produced.
  return portal.PageServed && idleMeasured ? 0 : 1;
}
