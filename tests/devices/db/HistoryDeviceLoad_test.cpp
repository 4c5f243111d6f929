// The system device's use of the real database devices: the host/port
// overrides a configuration gets when it is loaded, and the database URL
// taken from the first history database under the software root.
#include "RecordingHook.h"
#include "TestEnv.h"

#include "db/HWDataBase.h"
#include "db/HWUsersDB.h"
#include "engine/HWSystemDevice.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TSystemDevice *Current() {
  return dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
}

// Frees the configuration a test loaded.
struct TCurrentGuard {
  ~TCurrentGuard() { delete GetCurrentSysRoot(); }
};

template <class T> T *AddTo(THWItem *parent, const std::string &name) {
  THWItem *item = new T(name);
  EXPECT_GE(parent->AddChild(item), 0);
  return static_cast<T *>(item);
}

TEST(HistoryDeviceLoad, ServerOverridesOfBothDatabases) {
  TCurrentGuard guard;
  const std::string path = scada_test::MakeTempDir("histload") + "plant.hrd";
  {
    TSystemDevice sys;
    AddTo<THWUsersDataBaser>(sys.GetSoftwareRoot(), "Users")->SetServerName("old:1");
    AddTo<THWDataBaser>(sys.GetSoftwareRoot(), "History")->SetServerName("hist:3060");
    SaveProjectFile(&sys, path);
  }
  struct TCase {
    std::string Station, UsersDb, Users, History;
    size_t Reports;
  } cases[] = {
      {"10.0.0.5:4000", "10.0.0.6:3051", "10.0.0.6:3051", "10.0.0.5:3051", 0},
      {"10.0.0.5:4000", "", "old:1", "10.0.0.5:3050", 0},
      {"10.0.0.5", "10.0.0.6:3051;10.0.0.7:3052", "10.0.0.6:3051;10.0.0.7:3052", "10.0.0.5:3051",
       0},
      // A port that is no number: reported, the default kept, loading goes on.
      {"10.0.0.5:4000", "10.0.0.6:abc", "10.0.0.6:abc", "10.0.0.5:3050", 1},
      {"10.0.0.5:x", "", "old:1", "10.0.0.5:3050", 1},
      // No station host: the history database keeps its own server.
      {"", "10.0.0.6:3051", "10.0.0.6:3051", "hist:3060", 0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Station + " " + c.UsersDb);
    scada_test::TRecordingHook hook;
    LoadSysRoot(nullptr, path, false, c.Station, c.UsersDb, 80, true, "", "", true);
    TSystemDevice *sys = Current();
    ASSERT_NE(sys, nullptr);
    THWItem *software = sys->GetSoftwareRoot();
    ASSERT_EQ(software->GetChildCount(), 2);
    auto *users = dynamic_cast<THWUsersDataBaser *>(software->GetChild(0));
    auto *history = dynamic_cast<THWDataBaser *>(software->GetChild(1));
    ASSERT_TRUE(users && history);
    EXPECT_EQ(users->ServerName(), c.Users);
    EXPECT_EQ(history->ServerName(), c.History);
    EXPECT_EQ(hook.Count(), c.Reports);
  }
}

TEST(HistoryDeviceLoad, DataBaseURLFromTheFirstHistoryDatabase) {
  TSystemDevice sys;
  EXPECT_EQ(sys.GetDataBaseURL(), "http://localhost");
  sys.SetHttpPort(8080);
  // Only a direct child of the software root counts.
  AddTo<THWDataBaser>(sys.GetHardwareRoot(), "Elsewhere")->SetServerName("other:3050");
  EXPECT_EQ(sys.GetDataBaseURL(), "http://localhost");
  auto *db = AddTo<THWDataBaser>(sys.GetSoftwareRoot(), "History");
  AddTo<THWDataBaser>(sys.GetSoftwareRoot(), "Second")->SetServerName("second:3050");
  struct {
    const char *Server;
    int Port;
    const char *URL;
  } cases[] = {{"histhost:3050", 8080, "http://histhost:8080"},
               {"barehost", 80, "http://barehost:80"},
               {"localhost", 8081, "http://localhost:8081"}};
  for (auto &c : cases) {
    db->SetServerName(c.Server);
    sys.SetHttpPort(c.Port);
    EXPECT_EQ(sys.GetDataBaseURL(), c.URL) << c.Server;
  }
  // Gone, it leaves the next one first.
  delete db;
  EXPECT_EQ(sys.GetDataBaseURL(), "http://second:8081");
}

} // namespace
