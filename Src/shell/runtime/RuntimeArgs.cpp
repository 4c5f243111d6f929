/*
 * Parses the runtime command line into TRuntimeArgs and checks that the /ini and /cfg names are
 * plain file names. It also keeps, in one shared map set and read through SetRuntimeSwitches and
 * RuntimeSwitches, the switches the runtime leaves to plant code.
 */
#include "runtime/RuntimeArgs.h"

#include "rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sys/stat.h>

namespace {
std::map<std::string, std::string> gSwitches;

bool FileExists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
} // namespace

bool IsRuntimeSwitch(const char *arg) {
  // "/" alone and "/a-b" are not switches; a path such as "/home/p.hrd" has a second "/" and so
  // counts as a plain argument.
  if (!arg || arg[0] != '/' || !arg[1])
    return false;
  for (const char *p = arg + 1; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_')
      return false;
  return true;
}

void WipeString(std::string &s) {
  // The stores go through a volatile pointer so the compiler keeps them before clear.
  volatile char *p = s.data();
  for (size_t i = 0; i < s.size(); ++i)
    p[i] = 0;
  s.clear();
}

TRuntimeArgs ParseRuntimeArgs(int argc, char **argv, bool wipePassword) {
  TRuntimeArgs a;
  std::string cfg;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (!IsRuntimeSwitch(arg)) {
      // Only the first plain argument becomes the project; later ones are ignored.
      if (a.ProjectFile.empty())
        a.ProjectFile = arg;
      continue;
    }
    const std::string key = Lower(arg + 1);
    std::string value;
    // A switch takes the next argument as its value unless that argument is a switch too. "/User
    // op /pass x" gives User "op" and Password "x", while "/a /b" gives both empty values.
    if (i + 1 < argc && !IsRuntimeSwitch(argv[i + 1])) {
      value = argv[i + 1];
      if (key == "pass" && wipePassword)
        std::memset(argv[i + 1], 0, std::strlen(argv[i + 1]));
      ++i;
    }
    if (key == "cfg")
      a.Cfg = value;
    else if (key == "mnemo")
      a.Mnemo = value;
    else if (key == "user")
      a.User = value;
    else if (key == "pass")
      a.Password = value;
    else if (key == "host")
      a.Host = value;
    else if (key == "usersdb")
      a.UsersDataBase = value;
    else if (key == "ini") {
      // A later refused switch overwrites Error, so only the last refusal is reported.
      if (value.find('/') != std::string::npos || value.find("..") != std::string::npos)
        a.Error = "Недопустиме ім'я файлу /ini: " + value;
      else
        a.Ini = value;
    } else if (key == "httpport") {
      try {
        a.HttpPort = StrToInt(value);
      } catch (...) {
        a.Error = "Недопустимий порт /httpPort: " + value;
      }
    } else
      a.Others[key] = value;
  }
  return a;
}

std::string ResolveCfgName(const std::string &name, const std::string &programDir,
                           const std::string &settingsDir, std::string &error) {
  if (name.empty() || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find("..") != std::string::npos) {
    error = "Недопустиме ім'я конфігурації /cfg: " + name;
    return "";
  }
  std::string file = name;
  // "plant" becomes "plant.hrd"; "plant.cfg" keeps its extension.
  if (ExtractFileExt(file).empty())
    file += ".hrd";
  auto join = [](std::string dir, const std::string &f) {
    if (!dir.empty() && dir.back() != '/')
      dir += '/';
    return dir + f;
  };
  const std::string inProgram = join(programDir, file);
  if (FileExists(inProgram))
    return inProgram;
  // The settings path is returned whether it exists or not; an empty directory gives the bare file
  // name.
  return join(settingsDir, file);
}

const std::map<std::string, std::string> &RuntimeSwitches() {
  return gSwitches;
}
void SetRuntimeSwitches(const std::map<std::string, std::string> &switches) {
  gSwitches = switches;
}
