/*
 * Gives each test process its own temporary root, points HOME and the XDG variables into it, and
 * offers helpers for numbered scratch folders, whole-file reads and writes, and killing leftover
 * program copies. PrepareEnvironment sets the root that TestRoot and MakeTempDir build on, so it
 * has to run before either is used.
 */
#include "TestEnv.h"

#include "system/Process.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace scada_test {

static std::string g_root;
static int g_counter = 0;

const std::string &TestRoot() { return g_root; }

void PrepareEnvironment(const char *label) {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, which is why the
  // template is a mutable string.
  std::string tmpl = (fs::temp_directory_path() / "scada-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data()))
    throw std::runtime_error("mkdtemp failed");
  g_root = tmpl + "/";
  const char *dirs[][2] = {{"HOME", "home"},
                           {"XDG_DATA_HOME", "home/.local/share"},
                           {"XDG_CONFIG_HOME", "home/.config"},
                           {"XDG_CACHE_HOME", "home/.cache"},
                           {"XDG_STATE_HOME", "home/.local/state"},
                           {"XDG_RUNTIME_DIR", "runtime"}};
  for (auto &d : dirs) {
    fs::path p = fs::path(g_root) / d[1];
    fs::create_directories(p);
    setenv(d[0], p.c_str(), 1);
  }
  // XDG_RUNTIME_DIR is expected to be accessible only to its owner, so its mode is replaced
  // outright rather than kept from create_directories.
  fs::permissions(fs::path(g_root) / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
  setenv("XDG_CONFIG_DIRS", "/etc/xdg", 1);
  // Widgets need a platform even in unit tests (fonts, image lists); none of
  // them opens a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  (void)label;
}

std::string MakeTempDir(const std::string &hint) {
  // The counter keeps names unique within the process: the hint "db" gives t/db-1, then t/db-2.
  fs::path p = fs::path(g_root) / "t" / (hint + "-" + std::to_string(++g_counter));
  fs::create_directories(p);
  return p.string() + "/";
}

std::string ReadFileBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  // A missing or unreadable file gives an empty string, which looks the same as an empty file.
  if (!f)
    return {};
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void EndProgramCopies(const std::string &path) {
  // Repeats until ProcFindOther returns 0; a copy that cannot be opened ends the loop instead of
  // being found again forever, and signal errors are ignored.
  for (int pid; (pid = ProcFindOther(path)) != 0;) {
    TProcHandle p;
    std::string error;
    if (!p.Open(pid, error))
      break;
    p.Signal(SIGKILL, error);
    p.WaitExit(5000);
  }
}

std::string SourceDir() { return SCADA_TEST_SOURCE_DIR_VALUE; }
std::string BinaryDir() { return SCADA_TEST_BINARY_DIR_VALUE; }

} // namespace scada_test
