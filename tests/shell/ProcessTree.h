// The processor time of a process and all its descendants (the launcher and
// its browser's helper processes), read from /proc.
#pragma once

#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

namespace scada_test {

// Seconds of user and system time of root and every process below it,
// children it has already reaped included.
inline double ProcessTreeCpuSeconds(int root) {
  struct TStat {
    int Parent = 0;
    unsigned long long Ticks = 0;
  };
  std::map<int, TStat> all;
  if (DIR *d = opendir("/proc")) {
    while (dirent *e = readdir(d)) {
      int pid = atoi(e->d_name);
      if (pid <= 0)
        continue;
      std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(f, line);
      size_t r = line.rfind(')');
      if (r == std::string::npos)
        continue;
      // After the command: state ppid pgrp session tty tpgid flags minflt
      // cminflt majflt cmajflt utime stime cutime cstime.
      std::istringstream rest(line.substr(r + 2));
      std::string field;
      TStat s;
      unsigned long long v[4] = {};
      for (int i = 0; i < 15 && rest >> field; ++i) {
        if (i == 1)
          s.Parent = atoi(field.c_str());
        if (i >= 11)
          v[i - 11] = std::stoull(field);
      }
      s.Ticks = v[0] + v[1] + v[2] + v[3];
      all[pid] = s;
    }
    closedir(d);
  }
  unsigned long long ticks = 0;
  for (const auto &[pid, s] : all) {
    int p = pid;
    for (int depth = 0; p > 1 && p != root && depth < 64; ++depth)
      p = all.count(p) ? all[p].Parent : 0;
    if (p == root)
      ticks += s.Ticks;
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace scada_test
