// Deployment settings of the database devices: passwords, tools and the
// administrators of a new users database. They live in "Deployment.ini" in
// the data folder, readable by this user alone; nothing is built in.
#pragma once

#include "db/HWUsersDBSchema.h"

#include <string>
#include <vector>

struct TDeploymentSettings {
  bool Loaded = false; // the file was there and private
  // [THWDataBaser]
  std::string HistoryPassword, SweepProgram;
  // [THWUsersDataBaser]
  std::string UsersDatabaseName, UsersPassword, BackupTool, BackupFolder;
  // [UsersSeed1], [UsersSeed2], ...: the entries whose PWD is a password hash
  std::vector<TUsersSeedAdmin> Admins;
};

// Reads fileName (default: Deployment.ini in GetScadaDataDir()). A file that is
// not a regular file of this user with no group or other access is not read
// (one log line). A seed entry without a valid password hash is skipped with
// a log line. No value read here ever reaches a log line.
TDeploymentSettings ReadDeploymentSettings(const std::string &fileName = std::string());
