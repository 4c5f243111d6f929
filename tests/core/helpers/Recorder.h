// Test-side helpers for argv_recorder: copies of it in a test's own folder
// (so that parallel tests never find each other's processes) under names
// unique to the test process (the announcement semaphores are machine-wide).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef ARGV_RECORDER_PATH
#error "ARGV_RECORDER_PATH comes from tests/core/helpers/CMakeLists.txt"
#endif

namespace scada_test {

inline std::string RecorderPath() {
  return ARGV_RECORDER_PATH;
}

// stem + this process's id + a counter: "rec<pid>n<k>" + ext.
inline std::string UniqueProgramName(const std::string &stem, const std::string &ext = ".bin") {
  static int counter = 0;
  return stem + std::to_string(getpid()) + "n" + std::to_string(++counter) + ext;
}

// Writes the recorder's mode file beside path ("nolock", "ignoreterm").
inline void SetRecorderMode(const std::string &path, const std::string &mode) {
  std::ofstream(path + ".mode") << mode;
}

// Copies the recorder to path (executable) with the given mode.
inline std::string CopyRecorderTo(const std::string &path, const std::string &mode = "") {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(path).parent_path());
  fs::copy_file(RecorderPath(), path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  if (!mode.empty())
    SetRecorderMode(path, mode);
  return path;
}

// The arguments the copy at path recorded; waits up to timeoutMs for them.
inline bool WaitForRecordedArgs(const std::string &path, std::vector<std::string> &args,
                                int timeoutMs = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::ifstream f(path + ".argv");
    if (f) {
      args.clear();
      std::string line;
      while (std::getline(f, line))
        args.push_back(line);
      return true;
    }
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The announcement semaphore of a program file name.
inline std::string AnnouncementName(const std::string &fileName) {
  std::string stem = fileName.substr(0, fileName.rfind('.'));
  return "Global\\Semaphore_" + stem + "_";
}

// Removes the announcement's lock file of a program path once its copies
// have ended (the folder is machine-wide).
struct TAnnouncementCleanup {
  std::string LockFile;
  ~TAnnouncementCleanup() {
    if (!LockFile.empty())
      unlink(LockFile.c_str());
  }
};

} // namespace scada_test
