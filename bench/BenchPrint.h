// What the benchmark programs share: their figures as "name: value" lines,
// with "." whatever the locale the application object installed, spans of
// the steady clock, the median of runs, the reference transfer by curl, and
// a private home folder.
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

inline double Millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double Median(std::vector<double> v) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `curl -s -o out url`; the milliseconds it took, or a negative value when
// curl cannot be run or fails.
inline double CurlOnce(const std::string &url, const std::string &out) {
  std::vector<const char *> argv = {"curl", "-s", "-o", out.c_str(), url.c_str(), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char **>(argv.data()), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = Millis(Clock::now() - start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

// Points HOME and the XDG folders at a fresh temporary folder, so that a run
// never touches the user's settings or caches; its path with a trailing "/",
// empty when it cannot be made.
inline std::string PrivateHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "scada-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    return {};
  std::string root = tmpl + "/";
  for (const char *var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    std::filesystem::create_directories(root + var);
    setenv(var, (root + var).c_str(), 1);
  }
  return root;
}

// PrivateHome with the embedded database engine's lock and temporary
// folders inside it, and offscreen windows unless a platform is chosen.
inline std::string PrivateFirebirdHome() {
  std::string home = PrivateHome();
  std::filesystem::create_directories(home + "lock");
  setenv("FIREBIRD_LOCK", (home + "lock").c_str(), 1);
  setenv("FIREBIRD_TMP", home.c_str(), 1);
  const char *platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || !*platform)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return home;
}

inline void Print(const std::string &name, double value, int decimals = 3) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string line = name + ": " + std::string(buf, r.ptr) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

} // namespace bench
