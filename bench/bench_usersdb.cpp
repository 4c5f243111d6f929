// The users database device on the embedded engine: loading 1,000 users in
// 10 categories (3 application entries each, 20 groups) with hashed
// passwords, filling the login tree from them, and the one-time conversion
// of the same database with clear passwords.
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "db/FBClient.h"
#include "db/HWUsersDB.h"
#include "db/HWUsersDBSchema.h"
#include "db/SQLStatement.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "net/HWUtilsDownload.h"
#include "security/PasswordHash.h"

#include <QApplication>
#include <QTreeWidget>
#include <filesystem>
#include <memory>
#include <string>

using namespace bench;

namespace {

// Ten category rows, a thousand users and twenty groups; the ids used below follow from these
// counts.
constexpr int kCategories = 10, kUsers = 1000, kGroups = 20;

bool MakeDb(const std::string &path, bool clear) {
  std::string error;
  ISC_STATUS code = 0;
  // The database is created as SYSDBA with an empty password. The creation script then runs on a
  // connection opened with a parameter block built for the same user.
  if (!TSQLStatement::CreateDatabase(UsersCreateDatabaseText(path, "SYSDBA", ""), "", error,
                                     code)) {
    std::fprintf(stderr, "create: %s\n", error.c_str());
    return false;
  }
  std::string dpb;
  BuildParameterBlock("SYSDBA", "", 0, dpb);
  TSQLStatement s(kUsersCreationScript, dpb, path);
  s.ExecSQL();
  s.Commit();
  // One hash serves every user of the hashed database, while the clear database stores "pw-<u>-12"
  // for each user.
  const std::string hash = clear ? std::string() : HashPassword("bench-pw-12");
  const char *ins = "insert into USERS (NAME, PWD, CAT_ID, RIGHTS) values (?, ?, ?, ?)";
  // Categories are USERS rows with CAT_ID 0 and rights "0", inserted before any user.
  for (int c = 0; c < kCategories; ++c) {
    s.SetSQL(ins);
    s.SetParams({TSQLParam::Str("cat" + std::to_string(c)), TSQLParam::Str(""), TSQLParam::Int(0),
                 TSQLParam::Str("0")});
    s.ExecSQL();
  }
  for (int u = 0; u < kUsers; ++u) {
    s.SetSQL(ins);
    s.SetParams({TSQLParam::Str("user" + std::to_string(u)),
                 TSQLParam::Str(clear ? "pw-" + std::to_string(u) + "-12" : hash),
                 TSQLParam::Int(1 + u % kCategories), TSQLParam::Str("2")});
    s.ExecSQL();
    for (const char *app : {"*", "bench", "other"}) {
      s.SetSQL("insert into SCADA_APP (NAME, USER_ID, RIGHTS) values (?, ?, '4')");
      // User u is referred to as kCategories + 1 + u, the id after the ten category rows, so user
      // 0 is 11. Each user gets the three application entries.
      s.SetParams({TSQLParam::Str(app), TSQLParam::Int(kCategories + 1 + u)});
      s.ExecSQL();
    }
  }
  // The groups carry GROUP_ID 0 and USER_ID 0. Each user then joins group 1 + u % kGroups, so user
  // 25 joins group 6.
  for (int g = 0; g < kGroups; ++g) {
    s.SetSQL("insert into GROUPS (NAME, GROUP_ID, USER_ID) values (?, 0, 0)");
    s.SetParams({TSQLParam::Str("group" + std::to_string(g))});
    s.ExecSQL();
  }
  for (int u = 0; u < kUsers; ++u) {
    s.SetSQL("insert into GROUPS (NAME, GROUP_ID, USER_ID) values (?, ?, ?)");
    s.SetParams({TSQLParam::Str("user" + std::to_string(u)), TSQLParam::Int(1 + u % kGroups),
                 TSQLParam::Int(kCategories + 1 + u)});
    s.ExecSQL();
  }
  // All inserts are committed once at the end; a failed commit is reported and fails the build.
  if (!s.Commit()) {
    std::fprintf(stderr, "fill: %s\n", s.CheckError().c_str());
    return false;
  }
  return true;
}

THWUsersDataBaser *AddDevice(TSystemDevice &sys, const std::string &path) {
  auto *dev = new THWUsersDataBaser("Users");
  THWItem *item = dev;
  sys.GetSoftwareRoot()->AddChild(item);
  dev->SetServerName("");
  dev->SetDatabaseName(path);
  dev->SetUserName("SYSDBA");
  return dev;
}

} // namespace

int main(int argc, char **argv) {
  std::string home = PrivateFirebirdHome();
  QApplication app(argc, argv);
  StartDevicesUnits();
  ProgramName = "bench";
  int rc = 0;
  const std::string hashed = home + "hashed.fdb", clear = home + "clear.fdb";
  // The conditions short-circuit: the hashed database is built only if the client library loads,
  // and the clear one only if that build succeeded.
  if (!LoadClientLibrary() || !MakeDb(hashed, false) || !MakeDb(clear, true)) {
    rc = 1;
  } else {
    {
      TSystemDevice sys("Система");
      SetCurrentSysRoot(&sys);
      THWUsersDataBaser *dev = AddDevice(sys, hashed);
      std::vector<double> load, fill;
      QTreeWidget view;
      // Five rounds of load, then fill, on the same device and view; the medians are printed.
      for (int r = 0; r < 5; ++r) {
        auto t0 = Clock::now();
        dev->LoadUsers();
        load.push_back(Millis(Clock::now() - t0));
        t0 = Clock::now();
        dev->FillUsersTree(&view, true);
        fill.push_back(Millis(Clock::now() - t0));
      }
      Print("load_users_1000_ms", Median(load), 1);
      Print("fill_login_tree_1000_ms", Median(fill), 1);
      SetCurrentSysRoot(nullptr);
    }
    {
      TSystemDevice sys("Система");
      SetCurrentSysRoot(&sys);
      THWUsersDataBaser *dev = AddDevice(sys, clear);
      const auto t0 = Clock::now();
      // Only this single first load of the clear database is timed, since it is the load that
      // converts.
      dev->LoadUsers();
      Print("legacy_convert_1000_s", Seconds(Clock::now() - t0), 2);
      SetCurrentSysRoot(nullptr);
    }
  }
  StopDevicesUnits();
  return rc;
}
