/*
 * Reads the deployment INI: the history and users database passwords, the users database name, the
 * sweep and backup tools, the backup folder, and seed administrators from UsersSeed1, UsersSeed2
 * and so on. The file is read only when lstat shows a regular file owned by the effective user
 * with no group or other permission bits. A missing file returns defaults with no log line.
 */
#include "db/HWDeployment.h"

#include "HWUtilsFiles.h"
#include "rtl/IniFiles.h"
#include "security/PasswordHash.h"

#include <sys/stat.h>
#include <unistd.h>

TDeploymentSettings ReadDeploymentSettings(const std::string &fileName) {
  TDeploymentSettings r;
  std::string path = fileName.empty() ? GetScadaDataDir() + "Deployment.ini" : fileName;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0)
    return r;
  // lstat does not follow links, so a symbolic link fails S_ISREG and is refused.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    WriteLog("Deployment settings not read: " + path +
             " must be a regular file of this user without group or other access");
    return r;
  }
  TIniFile ini(path);
  r.Loaded = true;
  r.HistoryPassword = ini.ReadString("THWDataBaser", "Password", "");
  r.SweepProgram = ini.ReadString("THWDataBaser", "SweepProgram", "");
  r.UsersDatabaseName = ini.ReadString("THWUsersDataBaser", "DatabaseName", "");
  r.UsersPassword = ini.ReadString("THWUsersDataBaser", "Password", "");
  r.BackupTool = ini.ReadString("THWUsersDataBaser", "BackupTool", "");
  r.BackupFolder = ini.ReadString("THWUsersDataBaser", "BackupFolder", "");
  // Numbering stops at the first missing section: with UsersSeed1 and UsersSeed3, only the first
  // is read.
  for (int i = 1;; ++i) {
    std::string section = "UsersSeed" + std::to_string(i);
    if (!ini.SectionExists(section))
      break;
    TUsersSeedAdmin a;
    a.NAME = ini.ReadString(section, "NAME", "");
    a.FIO = ini.ReadString(section, "FIO", "");
    a.HELLO_TEXT = ini.ReadString(section, "HELLO_TEXT", "");
    a.PHOTO = ini.ReadString(section, "PHOTO", "");
    a.PWD = ini.ReadString(section, "PWD", "");
    if (a.NAME.empty() || !IsPasswordHash(a.PWD)) {
      WriteLog("Deployment settings: [" + section +
               "] skipped: it needs a NAME and a PWD that is a password hash");
      continue;
    }
    r.Admins.push_back(std::move(a));
  }
  return r;
}
