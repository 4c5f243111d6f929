// What every benchmark program shares: its figures as "name: value" lines,
// with "." whatever the locale the application object installed, and the
// seconds of a steady-clock span.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

inline void Print(const std::string &name, double value, int decimals = 3) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string line = name + ": " + std::string(buf, r.ptr) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

} // namespace bench
