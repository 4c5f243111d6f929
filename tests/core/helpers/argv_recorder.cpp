// A stand-in for a started plant program. It writes its arguments, one per
// line, to "<own path>.argv", then announces itself by holding the semaphore
// "Global\Semaphore_<own name without extension>_" until it is ended. A file
// "<own path>.mode" beside it changes that with words: "nolock" (never takes
// the semaphore), "ignoreterm" (ignores SIGTERM). It ends by itself after 60 s
// so that nothing outlives a failed test for long.
#include "system/NamedSemaphore.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string OwnPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ReadText(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

} // namespace

int main(int argc, char **argv) {
  std::string self = OwnPath();
  std::string mode = ReadText(self + ".mode");
  if (mode.find("ignoreterm") != std::string::npos)
    signal(SIGTERM, SIG_IGN);

  std::string text;
  for (int i = 1; i < argc; ++i)
    text += std::string(argv[i]) + "\n";
  std::string temp = self + ".argv.tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  rename(temp.c_str(), (self + ".argv").c_str());

  std::unique_ptr<TNamedSemaphore> announce;
  if (mode.find("nolock") == std::string::npos) {
    std::string name = self.substr(self.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));
    announce = std::make_unique<TNamedSemaphore>("Global\\Semaphore_" + name + "_");
  }
  for (int i = 0; i < 600; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
