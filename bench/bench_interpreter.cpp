// The program interpreter against python3 on the same 10,000,000-iteration
// arithmetic loop, run side by side in one run (alternating, best of three
// each): a function item's RunOnce of the loop, and python3 started with an
// argument vector that times its own loop and writes the seconds to a file.
// Prints "name: value" lines: interpreter_s, python3_s and
// interpreter_vs_python_time_ratio (interpreter time over python3 time); then
// calls_small_callee_s and calls_40kb_callee_s, the time of 20,000 calls of a
// function item whose text is 21 bytes or 40 KB long (the cost of a call
// should not grow with the callee's text).
#include "BenchPrint.h"
#include "CoreUnits.h"
#include "HWUtilsFiles.h"
#include "program/HWProgram.h"
#include "system/Process.h"

#include <QApplication>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Print;

using Clock = std::chrono::steady_clock;

double InterpreterSeconds() {
  THWUnit unit("Bench");
  unit.SetMaxUpdatePeriod(1000000);
  unit.SetText({"let @x = 0;", "for @i = 1 to 10000000 do @x = @x + @i * 2; end_for;"});
  const auto start = Clock::now();
  unit.RunOnce();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!unit.ErrorMessage().empty())
    std::fprintf(stderr, "interpreter error: %s\n", unit.ErrorMessage().c_str());
  double x = 0;
  unit.FindLocal("@x", x);
  if (x != 100000010000000.0)
    std::fprintf(stderr, "interpreter result differs\n");
  return seconds;
}

// 20,000 calls from a program of a function item with one statement and
// padding bytes of comment after it.
double CallSeconds(size_t padding) {
  THWProgram program("BenchCaller");
  THWItem *item = new THWUnit("BenchCallee");
  program.AddChild(item);
  auto *callee = static_cast<THWUnit *>(item);
  callee->SetBasicSymbol("BenchTwice");
  callee->SetArgumentList("@v");
  std::vector<std::string> text{"@result = @v * 2;"};
  if (padding > 0)
    text.push_back("/*" + std::string(padding, 'x') + "*/");
  callee->SetText(text);
  program.SetMaxUpdatePeriod(1000000);
  program.SetText({"for @i = 1 to 20000 do @r = BenchTwice(@i + 0); end_for;"});
  const auto start = Clock::now();
  program.RunOnce();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!program.ErrorMessage().empty() || !callee->ErrorMessage().empty())
    std::fprintf(stderr, "call error: %s%s\n", program.ErrorMessage().c_str(),
                 callee->ErrorMessage().c_str());
  return seconds;
}

// python3 times its own loop; -1 when it cannot be run.
double PythonSeconds(const std::string &folder, int round) {
  const std::string out = folder + "/py" + std::to_string(round) + ".txt";
  const std::string program = "import sys, time, os\n"
                              "t = time.perf_counter()\n"
                              "x = 0.0\n"
                              "for i in range(1, 10000001): x = x + i * 2\n"
                              "t = time.perf_counter() - t\n"
                              "open(sys.argv[1] + '.tmp', 'w').write(repr(t))\n"
                              "os.replace(sys.argv[1] + '.tmp', sys.argv[1])\n";
  std::string error;
  const int pid = ProcSpawn("/usr/bin/python3", {"-c", program, out}, error);
  if (pid <= 0) {
    std::fprintf(stderr, "python3: %s\n", error.c_str());
    return -1;
  }
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    std::ifstream in(out);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      double v = -1;
      std::from_chars(text.data(), text.data() + text.size(), v);
      return v;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

} // namespace

int main(int argc, char **argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartCoreUnits();
  StartBasicUnit();

  char folderTemplate[] = "/tmp/bench_interpreter_XXXXXX";
  const char *folder = mkdtemp(folderTemplate);
  std::vector<double> ours, theirs;
  for (int round = 0; round < 3; ++round) {
    ours.push_back(InterpreterSeconds());
    const double py = folder ? PythonSeconds(folder, round) : -1;
    if (py > 0)
      theirs.push_back(py);
  }
  const double interpreter = *std::min_element(ours.begin(), ours.end());
  Print("interpreter_s", interpreter, 3);
  if (!theirs.empty()) {
    const double python = *std::min_element(theirs.begin(), theirs.end());
    Print("python3_s", python, 3);
    Print("interpreter_vs_python_time_ratio", interpreter / python, 3);
  }
  std::vector<double> small, large;
  for (int round = 0; round < 3; ++round) {
    small.push_back(CallSeconds(0));
    large.push_back(CallSeconds(40 * 1024));
  }
  Print("calls_small_callee_s", *std::min_element(small.begin(), small.end()), 4);
  Print("calls_40kb_callee_s", *std::min_element(large.begin(), large.end()), 4);
  if (folder)
    for (int round = 0; round < 3; ++round)
      std::remove((std::string(folder) + "/py" + std::to_string(round) + ".txt").c_str());
  if (folder)
    rmdir(folder);
  StopCoreUnits();
  return 0;
}
