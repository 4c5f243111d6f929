// The client station's sound files from a loopback web server: what is
// listed, where the files land (names with blanks and Cyrillic letters too),
// that the items are rewritten by queued calls in the GUI thread, what is
// refused or kept, and a player destroyed while a slow download runs.
#include "../core/support/DataBaserDoubles.h"
#include "../core/tags/TagTestPlant.h"

#include "HWUtilsFiles.h"
#include "HttpTestServer.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "sound/ScadaMedia.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

using namespace tagtest;

// The station client, found by its class name.
class THWClientSocket : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  // The class pointer defaults to this class's own static class, so a bare construction gives an
  // item of the client socket class.
  explicit THWClientSocket(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
};
SCADA_DEFINE_HWITEM_CLASS(THWClientSocket, THWItem)

namespace {

namespace fs = std::filesystem;

// Reads the whole log file again on each call, so a check sees every line written up to that
// moment.
std::string LogText() {
  return scada_test::ReadFileBytes(GetLogFileName());
}
bool LogHas(const std::string &text) {
  return LogText().find(text) != std::string::npos;
}

// Used as a file name to show that blanks and non-ASCII letters survive both the URL and the local
// path.
const std::string Cyrillic = "тривога сирена.wav"; // blanks and Cyrillic letters

class SoundDownload : public testing::Test {
protected:
  void SetUp() override {
    // Proxy variables are cleared first so that the test does not depend on proxy settings in the
    // environment.
    scada_test::ClearProxyVariables();
    Root = scada_test::MakeTempDir("sounds");
    // The three files have sizes 100, 200 and 300 bytes with distinct fill bytes, so a read-back
    // shows which file landed where.
    fs::create_directories(Root + "snd/sub");
    scada_test::WriteFileBytes(Root + "snd/alarm.wav", std::string(100, 'a'));
    scada_test::WriteFileBytes(Root + "snd/sub/dir.wav", std::string(200, 'd'));
    scada_test::WriteFileBytes(Root + "snd/" + Cyrillic, std::string(300, 'c'));
    Server = std::make_unique<scada_test::THttpTestServer>(Root);
    // The database server name points at the loopback host where the test server listens; the HTTP
    // port is set on the system separately below.
    auto *db = new THWDataBaser("History");
    db->ServerName = "127.0.0.1:3050";
    AddSoftwareItem(Plant, db);
    Plant.System->SetHttpPort(Server->Port());
    Media = std::make_unique<TScadaMedia>();
  }
  // Ends the player, and any worker it still runs, before the server and the plant go.
  void TearDown() override { Media.reset(); }
  void AddClient() { AddSoftwareItem(Plant, new THWClientSocket("Client")); }
  // The local path a download is expected to produce: under the data directory's Sound folder,
  // with forward slashes.
  std::string Local(const std::string &path) { return GetScadaDataDir() + "Sound/" + path; }
  // Runs the download and waits for its end signal.
  void Download() {
    QSignalSpy done(Media.get(), &TScadaMedia::SoundFilesDownloaded);
    Media->DownloadSoundFiles();
    ASSERT_TRUE(done.wait(30000));
    EXPECT_FALSE(Media->Downloading());
  }

  TTagPlant Plant;
  std::string Root;
  std::unique_ptr<scada_test::THttpTestServer> Server;
  std::unique_ptr<TScadaMedia> Media;
};

// Shows the path rules by example. Backslashes become slashes and a leading one is added, so
// "snd//a b.wav" gives "/snd/a%20b.wav". Bytes such as '#', '?' and '%' are percent-encoded, and a
// lone colon is encoded too. A ".." or "." segment, a drive path, an empty name or separators
// alone give "", which means refused.
TEST(SoundUrlPath, EncodesTheNameAndRefusesWaysOut) {
  struct {
    std::string Name, Path;
  } cases[] = {
      {"snd\\alarm.wav", "/snd/alarm.wav"},
      {"\\snd\\alarm.wav", "/snd/alarm.wav"},
      {"snd//a b.wav", "/snd/a%20b.wav"},
      {"\xD0\x96.wav", "/%D0%96.wav"},
      {"a#b?c%d.wav", "/a%23b%3Fc%25d.wav"},
      {"snd\\..\\x.wav", ""},
      {"./x.wav", ""},
      {"C:\\Sounds\\x.wav", ""},
      {"c:x.wav", "/c%3Ax.wav"},
      {"", ""},
      {"\\\\", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TScadaMedia::SoundUrlPath(c.Name), c.Path) << c.Name;
}

// The test thread is the GUI thread, so queued item changes can only apply while it runs an event
// loop.
TEST_F(SoundDownload, AClientFetchesTheSoundsOfTagsFoldersAndLabelEntries) {
  AddClient();
  auto *dir = new TTagDir("Pumps");
  THWItem *folder = dir;
  // A negative index from AddChild is treated as failure.
  ASSERT_GE(Plant.System->GetTagsRoot()->AddChild(folder), 0);
  dir->SetSoundFile("snd\\sub\\dir.wav");
  TTag *tag = Plant.AddTag("Alarm", folder);
  tag->SetSoundFile("snd\\alarm.wav");
  TTag *shared = Plant.AddTag("Alarm2");
  shared->SetSoundFile("snd\\alarm.wav");
  TTag *missing = Plant.AddTag("Missing");
  missing->SetSoundFile("snd\\missing.wav");
  TTag *outside = Plant.AddTag("Outside");
  outside->SetSoundFile("snd\\..\\..\\x.wav");
  auto *label = new TAccociateLabel("States");
  THWItem *labelItem = label;
  ASSERT_GE(Plant.System->GetAccocLabRoot()->AddChild(labelItem), 0);
  // This first entry has no sound and must stay empty after the download.
  label->AccociateList()->AddItem();
  label->AccociateList()->AddItem()->SetSoundFile("snd\\" + Cyrillic);

  QSignalSpy done(Media.get(), &TScadaMedia::SoundFilesDownloaded);
  Media->DownloadSoundFiles();
  // The worker only downloads: until the GUI thread runs its queued calls,
  // no item has changed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls for up to 20 seconds until the server logs the GET for the label entry's file, without
  // running the event loop.
  while (Server->CountRequests("GET", "/snd/%D1%82%D1%80%D0%B8%D0%B2%D0%BE%D0%B3%D0%B0%20"
                                      "%D1%81%D0%B8%D1%80%D0%B5%D0%BD%D0%B0.wav") == 0 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The extra pause gives the worker time to finish. The items must still hold their old names,
  // because no queued call has run yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tag->SoundFile(), "snd\\alarm.wav");
  EXPECT_EQ(dir->SoundFile(), "snd\\sub\\dir.wav");
  // wait() spins the event loop, and that is where the worker's queued rewrites apply.
  ASSERT_TRUE(done.wait(30000));
  EXPECT_FALSE(Media->Downloading());

  EXPECT_EQ(tag->SoundFile(), Local("snd/alarm.wav"));
  EXPECT_EQ(shared->SoundFile(), Local("snd/alarm.wav"));
  EXPECT_EQ(dir->SoundFile(), Local("snd/sub/dir.wav"));
  EXPECT_EQ(label->AccociateList()->Item(1)->SoundFile(), Local("snd/" + Cyrillic));
  EXPECT_TRUE(label->AccociateList()->Item(0)->SoundFile().empty());
  // Evaluate reads the label's table used by tag threads, so the new name has to reach that table
  // as well.
  EXPECT_EQ(label->Evaluate(1.5).SoundFile, Local("snd/" + Cyrillic)); // the tag threads' table
  EXPECT_EQ(scada_test::ReadFileBytes(Local("snd/alarm.wav")), std::string(100, 'a'));
  EXPECT_EQ(scada_test::ReadFileBytes(Local("snd/sub/dir.wav")), std::string(200, 'd'));
  EXPECT_EQ(scada_test::ReadFileBytes(Local("snd/" + Cyrillic)), std::string(300, 'c'));
  // One transfer for the file two tags share.
  EXPECT_EQ(Server->CountRequests("GET", "/snd/alarm.wav"), 1);

  // A missing file keeps its name; a way out of the folder is refused and logged.
  EXPECT_EQ(missing->SoundFile(), "snd\\missing.wav");
  EXPECT_EQ(outside->SoundFile(), "snd\\..\\..\\x.wav");
  EXPECT_TRUE(LogHas("TScadaMedia.DownloadSoundFiles: refused SoundFile=\"snd\\..\\..\\x.wav\""));
  // No request may carry "..", so the refused name never reached the server.
  for (const auto &r : Server->Requests())
    EXPECT_EQ(r.Path.find(".."), std::string::npos) << r.Path;
  EXPECT_FALSE(fs::exists(GetScadaDataDir() + "x.wav"));
}

// The worker's results are applied later in the GUI thread, so tags can change or disappear in
// between.
TEST_F(SoundDownload, AnItemDeletedOrRenamedMeanwhileIsLeftAlone) {
  AddClient();
  TTag *gone = Plant.AddTag("Gone");
  gone->SetSoundFile("snd\\alarm.wav");
  TTag *renamed = Plant.AddTag("Renamed");
  renamed->SetSoundFile("snd\\sub\\dir.wav");
  QSignalSpy done(Media.get(), &TScadaMedia::SoundFilesDownloaded);
  Media->DownloadSoundFiles();
  // The queued call must not touch this deleted tag.
  delete gone; // before the GUI thread applies anything
  // The tag's name no longer matches the name that was downloaded, so its new name must stay.
  renamed->SetSoundFile("other.wav");
  ASSERT_TRUE(done.wait(30000));
  EXPECT_EQ(renamed->SoundFile(), "other.wav");
}

// There is no client item here, so DownloadSoundFiles returns without starting a worker.
TEST_F(SoundDownload, OnlyAClientStationDownloads) {
  TTag *tag = Plant.AddTag("Alarm");
  tag->SetSoundFile("snd\\alarm.wav");
  Media->DownloadSoundFiles();
  EXPECT_FALSE(Media->Downloading());
  // Flushes anything that may have been queued, so the checks below see the final state.
  QCoreApplication::processEvents();
  EXPECT_TRUE(Server->Requests().empty());
  EXPECT_EQ(tag->SoundFile(), "snd\\alarm.wav");
}

TEST_F(SoundDownload, DestroyingThePlayerDuringASlowDownloadEndsCleanly) {
  AddClient();
  scada_test::WriteFileBytes(Root + "snd/slow.wav", std::string(100000, 's'));
  scada_test::THttpBehaviour slow;
  slow.TrickleBytes = 100;
  // At 100 bytes per 50 ms, the 100000-byte file needs 1000 chunks, which is 50 seconds, so the
  // transfer is surely running when the player is destroyed.
  slow.TrickleDelayMs = 50; // far longer than the test waits
  Server->SetBehaviour("/snd/slow.wav", slow);
  TTag *tag = Plant.AddTag("Slow");
  tag->SetSoundFile("snd\\slow.wav");
  TTag *after = Plant.AddTag("After");
  after->SetSoundFile("snd\\alarm.wav");
  Media->DownloadSoundFiles();
  ASSERT_TRUE(Media->Downloading());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Server->CountRequests("GET", "/snd/slow.wav") == 0 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Exactly one GET for the slow file proves the transfer has started.
  ASSERT_EQ(Server->CountRequests("GET", "/snd/slow.wav"), 1);
  Media.reset(); // cancels the transfer and waits for the worker
  QCoreApplication::processEvents();
  EXPECT_EQ(tag->SoundFile(), "snd\\slow.wav");
  EXPECT_EQ(after->SoundFile(), "snd\\alarm.wav");
  // The test expects that the file after the slow one is never fetched once the transfer is
  // cancelled.
  EXPECT_EQ(Server->CountRequests("GET", "/snd/alarm.wav"), 0);
  EXPECT_FALSE(fs::exists(Local("snd/slow.wav"))); // nothing half-written is committed
}

// Cancelling right after the start must leave the player idle and able to start again.
TEST_F(SoundDownload, ACancelledDownloadCanBeStartedAgain) {
  AddClient();
  TTag *tag = Plant.AddTag("Alarm");
  tag->SetSoundFile("snd\\alarm.wav");
  Media->DownloadSoundFiles();
  Media->CancelDownload();
  EXPECT_FALSE(Media->Downloading());
  Download();
  EXPECT_EQ(tag->SoundFile(), Local("snd/alarm.wav"));
}

} // namespace

#include "ScadaMediaDownload_net_test.moc"
