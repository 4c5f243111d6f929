// The users database: its creation statement and script, the seed of a new
// database, the statements its readers use, and the captions of the rights.
#pragma once

#include <string>
#include <vector>

class TSQLStatement;

std::string UsersCreateDatabaseText(const std::string &connectionString, const std::string &user,
                                    const std::string &password);

// Generators, tables and the five triggers, in one transaction.
extern const char *const kUsersCreationScript;

// One administrator of a new database (a deployment setting).
struct TUsersSeedAdmin {
  std::string NAME, FIO, HELLO_TEXT, PHOTO;
  std::string PWD; // a password hash
};

// The category, the administrators with their "*" entries, the group
// "Администраторы" with their memberships and the two shifts, in the
// statement's open transaction (not committed). The trigger-given IDs are read
// back; ids receives the administrators' IDs in order. False on the first
// failed insert (its texts in error).
bool WriteUsersSeed(TSQLStatement &statement, const std::vector<TUsersSeedAdmin> &admins,
                    std::vector<int> &ids, std::string &error);

inline constexpr const char *kUsersCategoryName = "Кестрин-Автоматик";
inline constexpr const char *kUsersAdminGroupName = "Администраторы";

extern const char *const kSelectUsersSQL;
extern const char *const kSelectAppsSQL;
extern const char *const kSelectGroupsSQL;
extern const char *const kSelectPeriodsSQL;

// A rights bit and its caption, as the administration windows list them.
struct TRightCaption {
  int Mask;
  const char *Caption;
  bool UserBit; // false: a bit of an application entry
};
const std::vector<TRightCaption> &RightCaptions();
