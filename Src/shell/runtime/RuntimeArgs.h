// ScadaRuntime's command line: the project file, the LoadSysRoot overrides,
// the window and the login to open after the start, and the other
// "/key value" pairs kept for plant code. The password is taken out of the
// argument memory as it is read.
#pragma once

#include <map>
#include <string>

struct TRuntimeArgs {
  std::string ProjectFile; // as given, or resolved from /cfg
  std::string Cfg;
  std::string Mnemo, User, Password;
  std::string Host, UsersDataBase, Ini;
  int HttpPort = 80;
  std::map<std::string, std::string> Others; // lower-case key without "/"
  std::string Error; // not empty: exit status 1 with this text
};

// "/" followed by [A-Za-z0-9_]+.
bool IsRuntimeSwitch(const char *arg);
// Parses argv; with wipePassword the /pass value is overwritten in place.
TRuntimeArgs ParseRuntimeArgs(int argc, char **argv, bool wipePassword);
// The project of /cfg: a plain name (no folder part, no ".."), ".hrd" added
// without an extension, looked up in programDir, then settingsDir; "" and
// error set when refused, the first existing path (or the settings one)
// otherwise.
std::string ResolveCfgName(const std::string &name, const std::string &programDir,
                           const std::string &settingsDir, std::string &error);
// Overwrites a string's bytes before it is cleared.
void WipeString(std::string &s);

// The switches of this run that the runtime did not take itself.
const std::map<std::string, std::string> &RuntimeSwitches();
void SetRuntimeSwitches(const std::map<std::string, std::string> &switches);
