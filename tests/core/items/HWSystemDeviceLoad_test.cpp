// Loading a configuration: a new one for "*" and for a missing file (with
// the report), a saved file, refused and broken files (no current system
// device, the tree-loading flag clear), the host/port overrides with a bad
// port reported, the main window's notices and the overrides file.
#include "engine/HWSystemDevice.h"

#include "HWUtilsStreams.h"
#include "RecordingHook.h"
#include "TestEnv.h"
#include "gui/Forms.h"
#include "gui/ScadaMessages.h"
#include "items/HWClassRegistry.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "support/DataBaserDoubles.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <zlib.h>
#include <memory>
#include <string>
#include <vector>

namespace sysloadtest {

// Stand-ins for the database and station-client devices: what the loader
// touches is their published server and host texts.
class TStationClient : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString Host READ HostProp WRITE SetHostProp)
public:
  // The class record defaults to this type's own, so constructing by name alone gives an item of
  // class TStationClient.
  explicit TStationClient(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Getter and setter behind the published Host property; the overrides test reads the Host field
  // directly to see what the load stored.
  QString HostProp() const { return Host; }
  void SetHostProp(const QString &v) { Host = v; }
  QString Host;
};
SCADA_DEFINE_HWITEM_CLASS(TStationClient, THWItem)

void RegisterTestClasses() {
  // Puts the three classes into the registry so items of these types can be rebuilt when a saved
  // file is read; the tests that save such items call this before saving.
  RegisterHWClass(&THWUsersDataBaser::StaticClass());
  RegisterHWClass(&THWDataBaser::StaticClass());
  RegisterHWClass(&TStationClient::StaticClass());
}

// Records the configuration notices the main window gets.
class TConfigMainWindow : public TForm {
public:
  // The previous main form is read before this window replaces it, otherwise FPrev would point at
  // this window and the destructor would restore nothing useful.
  TConfigMainWindow() {
    FPrev = MainForm();
    SetMainForm(this);
    AfterConstruction();
  }
  // Restores the previous main form only while this window is still the main one, so a window
  // installed after it is not replaced.
  ~TConfigMainWindow() override {
    if (MainForm() == this)
      SetMainForm(FPrev);
  }
  std::vector<std::string> Seen;

protected:
  // WM_CONFIG_TEXT carries its text as ParamText(WParam) with LParam as the byte count, so a load
  // given "Завод" records "text:Завод"; any other message is ignored.
  void WndProc(TMessage &m) override {
    if (m.Msg == WM_CONFIG_LOADED)
      Seen.push_back("loaded");
    else if (m.Msg == WM_CONFIG_TEXT)
      Seen.push_back("text:" + std::string(ParamText(m.WParam), static_cast<size_t>(m.LParam)));
  }

private:
  TForm *FPrev = nullptr;
};

// A fresh folder, without the trailing separator.
std::string TempDir(const std::string &hint) {
  // The loop drops every trailing slash but keeps a lone "/", so callers can append "/name"
  // without doubling the separator.
  std::string dir = scada_test::MakeTempDir(hint);
  while (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  return dir;
}

// Null when nothing is current or the current root is not a TSystemDevice; the refused-file cases
// rely on this to see that no configuration is left.
TSystemDevice *Current() {
  return dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
}

// Frees the current configuration and puts the separator back at the end.
struct TCurrentGuard {
  // Read when the guard is built at the top of a test, before any load, so the destructor restores
  // the separator from before the test.
  char Separator = GetPathSeparator();
  ~TCurrentGuard() {
    // Frees whatever root is current when the test ends, including after a failed assertion;
    // deleting a null root does nothing.
    delete GetCurrentSysRoot();
    SetPathSeparator(Separator);
  }
};

void LoadFile(const std::string &name, const std::string &station = {},
              const std::string &usersDb = {}, const std::string &ini = {}) {
  // Fixed arguments: no notify window, port 80, runtime mode on and a final false, which lets an
  // installed main window receive the loaded and text notices (the overrides test counts two of
  // them).
  LoadSysRoot(nullptr, name, false, station, usersDb, 80, true, ini, "", false);
}

} // namespace sysloadtest

using namespace sysloadtest;

TEST(LoadSysRoot, NewConfigurationForStarAndMissingFiles) {
  TCurrentGuard guard;
  const std::string dir = TempDir("loadnew");
  struct TCase {
    std::string Name;
    bool Reported;
  } cases[] = {{"*", false}, {dir + "/x.hrd", true}, {dir + "/Нова конфігурація.hrd", false}};
  for (const TCase &c : cases) {
    scada_test::TRecordingHook hook;
    QObject window;
    // A QPointer becomes null once its object is destroyed, so it shows whether the load freed the
    // previous configuration; with no previous configuration it is null from the start.
    QPointer<QObject> previous = Current();
    // The window becomes the device's notify window; the final true keeps the main window out of
    // it, as in the saved-file test's second load.
    LoadSysRoot(&window, c.Name, false, "", "", 80, true, "", "", true);
    EXPECT_TRUE(previous.isNull()) << c.Name; // the old configuration is freed
    TSystemDevice *sys = Current();
    ASSERT_NE(sys, nullptr) << c.Name;
    EXPECT_EQ(sys->GetName(), "Система");
    EXPECT_EQ(sys->GetChildCount(), 7);
    // The true after the port turns runtime mode on; the saved-file test passes false there and
    // expects it off.
    EXPECT_TRUE(sys->RuntimeMode());
    EXPECT_EQ(sys->NotifyWindow(), &window);
    const auto lines = hook.Lines();
    if (c.Reported) {
      ASSERT_EQ(lines.size(), 1u) << c.Name;
      // The report is the file name, a carriage return and the system's text for ENOENT; the new
      // configuration still keeps the missing file's name.
      EXPECT_EQ(lines[0].Text, c.Name + "\r" + std::strerror(ENOENT));
      EXPECT_EQ(lines[0].Number, 3);
      EXPECT_TRUE(lines[0].AlsoLog);
      EXPECT_EQ(sys->FileName(), c.Name);
    } else {
      EXPECT_TRUE(lines.empty()) << c.Name;
    }
    // The QObject window dies at the end of each pass while the device lives on until the next
    // load or the guard, so the device must stop pointing at it first.
    sys->SetNotifyWindow(nullptr);
  }
}

// A small file whose record inflates beyond the limit: a real system device
// record followed by zeros, deflated. It is reported as a file that cannot
// be read, and an empty configuration takes its place.
TEST(LoadSysRoot, AFileThatInflatesTooFarIsReportedAsUnreadable) {
  TCurrentGuard guard;
  const std::string path = TempDir("loadbomb") + "/bomb.hrd";
  {
    TSystemDevice sys("Plant");
    TMemoryStream record;
    sys.SaveToStream(&record);
    // Zero-initialising the z_stream leaves zalloc, zfree and opaque null, which deflateInit takes
    // as a request for zlib's default allocator.
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
    std::string out;
    std::vector<unsigned char> buffer(1 << 20);
    // Deflate is called again while it fills the whole 1 MiB buffer, since a full buffer may mean
    // more output is pending; a pass that leaves room has taken all the input.
    auto feed = [&](const std::string &in, int flush) {
      z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
      z.avail_in = static_cast<uInt>(in.size());
      do {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        deflate(&z, flush);
        out.append(reinterpret_cast<char *>(buffer.data()), buffer.size() - z.avail_out);
      } while (z.avail_out == 0);
    };
    // The record goes first so the inflated data opens with a valid system device record, and only
    // the zeros behind it push it over the limit.
    feed(record.Bytes(), Z_NO_FLUSH);
    const std::string zeros(1 << 20, '\0');
    // One 1 MiB block per step while n has not passed the limit, so the zeros always exceed
    // MaxProjectRecordBytes: with a 3 MiB limit, n takes 0, 1, 2 and 3 MiB and 4 MiB are written.
    for (int64_t n = 0; n <= MaxProjectRecordBytes; n += zeros.size())
      feed(zeros, Z_NO_FLUSH);
    // Z_FINISH with no further input writes the end of the deflate stream.
    feed("", Z_FINISH);
    deflateEnd(&z);
    // Runs of zeros deflate to very little, so the file stays under 2 MiB while its content
    // inflates past the limit.
    ASSERT_LT(out.size(), 2u << 20); // small on disk
    scada_test::WriteFileBytes(path, out);
  }
  scada_test::TRecordingHook hook;
  LoadSysRoot(nullptr, path, false, "", "", 80, false, "", "", true);
  TSystemDevice *sys = Current();
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->GetName(), "Система");
  EXPECT_EQ(sys->FileName(), path);
  const auto lines = hook.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind from position 0 can only match at the start, so this checks that the text begins with
  // the path and a carriage return.
  EXPECT_EQ(lines[0].Text.rfind(path + "\r", 0), 0u) << lines[0].Text;
  EXPECT_NE(lines[0].Text.find("inflates to more than"), std::string::npos) << lines[0].Text;
  EXPECT_EQ(lines[0].Number, 3);
  EXPECT_TRUE(lines[0].AlsoLog);
}

TEST(LoadSysRoot, SavedFileBecomesTheCurrentConfiguration) {
  TCurrentGuard guard;
  const std::string dir = TempDir("loadsaved");
  const std::string path = dir + "/plant.hrd";
  {
    TSystemDevice sys("Plant");
    // Renamed so the round trip is checked below the root, not just on the root's own name.
    sys.GetTagsRoot()->SetName("Tags");
    // Saved inside a block so the local device is gone before the load; the guard frees only the
    // loaded one.
    SaveProjectFile(&sys, path);
  }
  TConfigMainWindow main;
  // Port 8080 and the text "Завод" come back as HttpPort and the second notice; the false after
  // the port leaves runtime mode off.
  LoadSysRoot(nullptr, path, false, "", "", 8080, false, "", "Завод", false);
  TSystemDevice *sys = Current();
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys->GetName(), "Plant");
  EXPECT_EQ(sys->GetTagsRoot()->GetName(), "Tags");
  EXPECT_EQ(sys->FileName(), path);
  EXPECT_NE(sys->FileAge(), -1);
  EXPECT_EQ(sys->HttpPort(), 8080);
  EXPECT_FALSE(sys->RuntimeMode());
  // The tree-loading flag is expected clear once a load has finished.
  EXPECT_FALSE(TreeLoading());
  EXPECT_EQ(main.Seen, (std::vector<std::string>{"loaded", "text:Завод"}));

  main.Seen.clear();
  // Loading again replaces the current configuration once more; the guard frees the last one.
  LoadSysRoot(nullptr, path, false, "", "", 80, false, "", "x", true); // no main window
  EXPECT_TRUE(main.Seen.empty());
}

TEST(LoadSysRoot, RefusedAndBrokenFilesLeaveNoConfiguration) {
  TCurrentGuard guard;
  const std::string dir = TempDir("loadbad");
  // A root record of another class.
  const std::string other = dir + "/other.hrd";
  {
    // A plain THWItem as the file's root, where the loader wants a system device.
    THWItem root("NotASystem");
    SaveProjectFile(&root, other);
  }
  // A system device record cut after its own part: the first child's class
  // is missing, so the load fails with the tree-loading flag set inside.
  const std::string cut = dir + "/cut.hrd";
  {
    TSystemDevice sys;
    TMemoryStream full;
    sys.SaveToStream(&full);
    TMemoryStream hardware;
    sys.GetHardwareRoot()->SaveToStream(&hardware);
    // The hardware root's own serialised bytes are looked for inside the full record; cutting at
    // their start keeps the system device's own data and drops its children.
    const size_t at = full.Bytes().find(hardware.Bytes());
    ASSERT_NE(at, std::string::npos);
    scada_test::WriteFileBytes(cut, full.Bytes().substr(0, at));
  }
  const std::string corrupt = dir + "/corrupt.hrd";
  // Seven arbitrary bytes that do not make a readable project file.
  scada_test::WriteFileBytes(corrupt, std::string("\x78\x9C\x01\x02\x03\x04\x05", 7));

  struct TCase {
    std::string Path;
    bool Reported;
  } cases[] = {{other, true}, {cut, false}, {corrupt, false}};
  for (const TCase &c : cases) {
    // A fresh new configuration before each case, so a null Current() afterwards shows the failed
    // load freed it rather than that nothing was ever loaded.
    LoadSysRoot(nullptr, "*", false, "", "", 80, false, "", "", true);
    ASSERT_NE(Current(), nullptr);
    scada_test::TRecordingHook hook;
    LoadFile(c.Path);
    EXPECT_EQ(Current(), nullptr) << c.Path;
    EXPECT_FALSE(TreeLoading()) << c.Path;
    // Only the wrong-class file produces a report, naming THWItem and also logged; the cut and
    // corrupt files are expected to fail without a message.
    EXPECT_EQ(hook.Count(), c.Reported ? 1u : 0u) << c.Path;
    if (c.Reported) {
      EXPECT_NE(hook.Lines()[0].Text.find("THWItem"), std::string::npos);
      EXPECT_TRUE(hook.Lines()[0].AlsoLog);
    }
  }
  // No built-in configuration in this program: nothing current, nothing said.
  LoadSysRoot(nullptr, "*", false, "", "", 80, false, "", "", true);
  scada_test::TRecordingHook hook;
  LoadFile("");
  EXPECT_EQ(Current(), nullptr);
  EXPECT_EQ(hook.Count(), 0u);
}

TEST(LoadSysRoot, ServerOverridesOfTheDatabasesAndTheStationClient) {
  // Registered before saving so the three software items can be read back.
  RegisterTestClasses();
  TCurrentGuard guard;
  const std::string dir = TempDir("loadhosts");
  const std::string path = dir + "/plant.hrd";
  {
    TSystemDevice sys;
    THWItem *items[] = {new THWUsersDataBaser("Users"), new THWDataBaser("History"),
                        new TStationClient("Client")};
    // Only the users database gets a preset server, so the cases without a users-db override show
    // the saved value kept.
    static_cast<THWUsersDataBaser *>(items[0])->ServerName = "old:1";
    for (THWItem *item : items)
      sys.GetSoftwareRoot()->AddChild(item);
    SaveProjectFile(&sys, path);
  }
  struct TCase {
    std::string Station, UsersDb, Users, History, Host;
    size_t Reports;
  } cases[] = {
      {"10.0.0.5:4000", "10.0.0.6:3051", "10.0.0.6:3051", "10.0.0.5:3051", "10.0.0.5:4000", 0},
      {"10.0.0.5:4000", "", "old:1", "10.0.0.5:3050", "10.0.0.5:4000", 0},
      {"10.0.0.5", "10.0.0.6:3051;10.0.0.7:3052", "10.0.0.6:3051;10.0.0.7:3052", "10.0.0.5:3051",
       "10.0.0.5", 0},
      // A port that is no number: reported, the default kept, loading goes on.
      {"10.0.0.5:4000", "10.0.0.6:abc", "10.0.0.6:abc", "10.0.0.5:3050", "10.0.0.5:4000", 1},
      // The station host's bad port is only reported.
      {"10.0.0.5:x", "", "old:1", "10.0.0.5:3050", "10.0.0.5:x", 1},
  };
  for (const TCase &c : cases) {
    scada_test::TRecordingHook hook;
    // A new main window per pass, so Seen starts empty and the two notices checked below come from
    // this load only.
    TConfigMainWindow main;
    LoadFile(path, c.Station, c.UsersDb);
    TSystemDevice *sys = Current();
    ASSERT_NE(sys, nullptr);
    THWItem *software = sys->GetSoftwareRoot();
    // The three items come back in the order they were added, which the casts below depend on.
    ASSERT_EQ(software->GetChildCount(), 3);
    EXPECT_EQ(static_cast<THWUsersDataBaser *>(software->GetChild(0))->ServerName.toStdString(),
              c.Users)
        << c.Station << " " << c.UsersDb;
    EXPECT_EQ(static_cast<THWDataBaser *>(software->GetChild(1))->ServerName.toStdString(),
              c.History)
        << c.Station << " " << c.UsersDb;
    EXPECT_EQ(static_cast<TStationClient *>(software->GetChild(2))->Host.toStdString(), c.Host);
    EXPECT_EQ(hook.Count(), c.Reports) << c.Station << " " << c.UsersDb;
    // Every report, when there is one, carries number 3 and AlsoLog, like the load errors in the
    // other tests.
    for (const auto &line : hook.Lines()) {
      EXPECT_EQ(line.Number, 3);
      EXPECT_TRUE(line.AlsoLog);
    }
    EXPECT_EQ(main.Seen.size(), 2u); // the load went on to the end
  }
}

TEST(LoadSysRoot, OverridesFileBesideTheProject) {
  RegisterTestClasses();
  TCurrentGuard guard;
  const std::string dir = TempDir("loadini");
  const std::string path = dir + "/plant.hrd";
  {
    TSystemDevice sys;
    THWItem *db = new THWDataBaser("History");
    sys.GetSoftwareRoot()->AddChild(db);
    SaveProjectFile(&sys, path);
  }
  // The section name ends with the item's name History, and its key is the ServerName property.
  scada_test::WriteFileBytes(dir + "/over.ini",
                             "[Програмна конфігурація\\History]\nServerName=db:1\n");
  scada_test::TRecordingHook hook;
  // over.ini is passed without a folder; reading back db:1 shows it was found beside the project.
  LoadFile(path, "", "", "over.ini");
  ASSERT_NE(Current(), nullptr);
  auto *db = static_cast<THWDataBaser *>(Current()->GetSoftwareRoot()->GetChild(0));
  EXPECT_EQ(db->ServerName.toStdString(), "db:1");
  EXPECT_EQ(hook.Count(), 0u);

  // Called directly after the load, a relative name still resolves against the loaded project's
  // folder; a missing file is reported with its full path and AlsoLog clear, unlike the load
  // errors.
  ApplyIniOverrides("missing.ini");
  ASSERT_EQ(hook.Count(), 1u);
  EXPECT_EQ(hook.Lines()[0].Text, "не найдено " + dir + "/missing.ini");
  EXPECT_FALSE(hook.Lines()[0].AlsoLog);
  ApplyIniOverrides(""); // nothing
  EXPECT_EQ(hook.Count(), 1u);
}

#include "HWSystemDeviceLoad_test.moc"
