// The station data client: against our server in this process (the mirror
// of the server's devices, image changes and masked writes), and against a
// scripted peer server that packs the wire format by hand (merged writes,
// the login record, a newer configuration, a change reply for another ID, a
// record of a class the protocol does not carry, the clock offset, the
// server's commands 2 and 3, bad images after a failed poll cycle, devices
// without an image, writes queued over a reload, and the windows closed on
// connect and on close).
#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "HWUtilsText.h"
#include "RecordingHook.h"
#include "ScriptedServer.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "gui/Forms.h"
#include "gui/ScadaMessages.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "net/HWUtilsSockets.h"
#include "station/HWClientSock.h"
#include "station/HWServerSock.h"
#include "support/DeviceTestTree.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <atomic>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern char **environ;

using namespace stationpeer;
using devtest::WaitFor;

namespace {

// A window that keeps the status texts the client hands the windows.
class TStatusForm : public TForm {
public:
  TStatusForm() { AfterConstruction(); }
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> g(FLock);
    return FTexts;
  }

protected:
  void WndProc(TMessage &m) override {
    if (m.Msg == WM_STATUS_TEXT) {
      if (const char *text = ParamText(static_cast<WPARAM>(m.LParam))) {
        std::lock_guard<std::mutex> g(FLock);
        FTexts.push_back(text);
      }
      return;
    }
    TForm::WndProc(m);
  }

private:
  mutable std::mutex FLock;
  std::vector<std::string> FTexts;
};

// Windows of the classes the client closes by name.
namespace stationtest {
class TPassForm : public TForm {
  Q_OBJECT
public:
  TPassForm() { AfterConstruction(); }
};
class TMemoryViewForm : public TForm {
  Q_OBJECT
public:
  TMemoryViewForm() { AfterConstruction(); }
};
} // namespace stationtest

// One word write queued as a tag write queues it.
void PutWord(TWriteBuffer *buffer, int address, uint64_t value, int32_t mask) {
  TMemWriteRecord r;
  r.Kind = wrkWord;
  r.Address = address;
  r.Value = value;
  r.Mask = mask;
  uint8_t b[TMemWriteRecord::Size];
  r.Encode(b);
  buffer->Lock();
  buffer->Put(b);
  buffer->Unlock();
}

// A packed DOS date-time, as a file age.
int32_t DosAge(int y, int mo, int d, int h, int mi, int s) {
  return static_cast<int32_t>((static_cast<uint32_t>(((y - 1980) << 9) | (mo << 5) | d) << 16) |
                              static_cast<uint32_t>((h << 11) | (mi << 5) | (s / 2)));
}

// A scripted server: one device "Dev" (ID 500, 8 words) and a reply to each
// request as the wire format has it. Runs in its own thread.
class TFakeServer : public TScriptedServer {
public:
  struct TWrite {
    int32_t Device;
    uint16_t Kind;
    int32_t Address, Value;
    uint16_t Zero;
    int32_t Mask;
  };
  ~TFakeServer() override { Stop(); }

  // What the script does.
  std::atomic<double> ClockAheadS{0};
  std::atomic<int> Age{100};
  std::atomic<int> NewerAgeAfterPolls{-1}; // the age grows at that poll count
  std::atomic<int> CommandAtPoll{-1};
  std::atomic<int> Command{0};
  std::atomic<bool> WrongChangeID{false};
  std::atomic<bool> ForeignClassInTags{false};
  std::atomic<bool> ImagelessDevice{false}; // "Bare" (ID 501) after "Dev", no image

  // What it saw.
  std::atomic<int> Polls{0};
  std::atomic<int> Batches{0};
  std::atomic<int> DevChanges{0}, BareChanges{0}; // requests 3 for 500 and 501
  std::mutex Lock;
  std::vector<TWrite> Writes;
  std::vector<std::string> LoginRecords, LoginPasswords;

private:
  std::string Roots7() {
    TMemoryStream s;
    TTagsRoot tags;
    THWItem *child = ForeignClassInTags.load() ? static_cast<THWItem *>(new THWServerSocket("x"))
                                               : new TTagDir("Dir");
    tags.Children().Add(child);
    SetItemParent(child, &tags);
    tags.SaveToStream(&s);
    TAccocLabRoot labels;
    labels.SaveToStream(&s);
    return s.Bytes();
  }
  static std::string Roots17() {
    TMemoryStream s;
    TManualCtrlRoot a;
    a.SaveToStream(&s);
    TReceptsRoot b;
    b.SaveToStream(&s);
    TTrandsRoot c;
    c.SaveToStream(&s);
    return s.Bytes();
  }
  std::string PollReply() {
    const int n = Polls.fetch_add(1) + 1;
    if (NewerAgeAfterPolls.load() > 0 && n == NewerAgeAfterPolls.load())
      Age.fetch_add(1);
    std::string r = I8(0) + Dbl(Now() + ClockAheadS.load() / 86400.0) + I32(Age.load());
    if (CommandAtPoll.load() > 0 && n == CommandAtPoll.load())
      r += I8(static_cast<uint8_t>(Command.load())) + Str("stop");
    else
      r += I8(0);
    return r;
  }
  bool Answer(TPeer &p, uint8_t code) override {
    switch (code) {
    case 0:
      p.Send(PollReply());
      break;
    case 1: {
      TReader len{p.Recv(4)};
      p.Recv(static_cast<size_t>(len.Get<int32_t>()));
      std::string tree = I32(ImagelessDevice.load() ? 2 : 1) + Str("Dev") + I32(500) +
                         Str("THWVirtualDevice") + I8(1) + DeviceMemory() + I32(0);
      if (ImagelessDevice.load())
        tree += Str("Bare") + I32(501) + Str("THWDevice") + I8(0) + I32(0);
      p.Send(Deflate(tree + Dbl(0.001) + Dbl(1.0) + Dbl(0.04) + Dbl(20) + I32(7) + I32(0)));
      break;
    }
    case 3: {
      TReader id{p.Recv(4)};
      const int32_t asked = id.Get<int32_t>();
      (asked == 501 ? BareChanges : DevChanges).fetch_add(1);
      p.Send(Deflate(I32(WrongChangeID.load() ? asked + 1 : asked) + I8(0) + I32(0) + I32(0) +
                     I32(0) + I32(0)));
      break;
    }
    case 7:
      p.Send(Deflate(Roots7()));
      break;
    case 17:
      p.Send(Deflate(Roots17()));
      break;
    case 19:
      p.Recv(4);
      break;
    case 13:
      p.Recv(4);
      Batches.fetch_add(1);
      break;
    case 9: {
      TReader w{p.Recv(4 + 2 + 4 + 4 + 2 + 4)};
      TWrite x{w.Get<int32_t>(), w.Get<uint16_t>(), w.Get<int32_t>(),
               w.Get<int32_t>(), w.Get<uint16_t>(), w.Get<int32_t>()};
      std::lock_guard<std::mutex> g(Lock);
      Writes.push_back(x);
      break;
    }
    case 15: {
      // The record, the login time and the password came in one flush.
      std::string all;
      while (!p.Quiet(100))
        all += p.Recv(1);
      std::lock_guard<std::mutex> g(Lock);
      LoginRecords.push_back(all);
      break;
    }
    case 24:
    case 34:
      break;
    default:
      return false;
    }
    return true;
  }
};

} // namespace

TEST(StationClient, NamesAndHost) {
  THWClientSocket first;
  THWClientSocket second;
  EXPECT_EQ(first.GetName(), "TCP_Кліент");
  EXPECT_EQ(second.GetName(), "TCP_Кліент_1");
  for (const char *blank : {"", "   "}) {
    first.SetHost(blank);
    EXPECT_EQ(first.GetHost(), "localhost");
  }
  first.SetHost(" 10.0.0.5:4000 ");
  EXPECT_EQ(first.GetHost(), "10.0.0.5:4000");
  // Without a port nothing is connected (not port 65535), and the text says why.
  first.SetHost("127.0.0.1");
  EXPECT_THROW(first.Connect(), ESocketError);
  EXPECT_EQ(first.Status(), -1);
  EXPECT_NE(first.StatusStr().find("порт"), std::string::npos);
  EXPECT_FALSE(first.Connected());
}

// The server station in a host process of its own (one system device per
// process); ended when the test ends.
class THostProcess {
public:
  explicit THostProcess(int port) {
    const std::string portText = std::to_string(port);
    char *args[] = {const_cast<char *>(STATION_HOST_PATH), const_cast<char *>(portText.c_str()),
                    nullptr};
    if (posix_spawn(&FPid, STATION_HOST_PATH, nullptr, nullptr, args, environ) != 0)
      FPid = -1;
  }
  ~THostProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      int status = 0;
      waitpid(FPid, &status, 0);
    }
  }
  bool Running() const { return FPid > 0; }

private:
  pid_t FPid = -1;
};

// The image of a device as the host's server sends it to a raw peer.
uint16_t HostWord(TPeer &peer, TMemory &image, int32_t id, int index) {
  peer.Send(I8(3) + I32(id));
  TMemoryStream s(peer.RecvZlib());
  ReadInteger(&s);
  if (ReadByte(&s))
    image.ReceiveChanges(&s);
  return image.GetWord(index);
}

TEST(StationClient, MirrorsTheServerStationAndWritesThrough) {
  const int port = FreePort();
  THostProcess host(port);
  ASSERT_TRUE(host.Running());
  TPeer peer;
  ASSERT_TRUE(peer.Connect(port, 250));
  peer.Send("!" + I8(0));
  peer.Recv(14, 10000);

  TClientPlant client(port);
  // The client station's configuration is this process's: its tags decode.
  THWItem *const previousRoot = GetCurrentSysRoot();
  SetCurrentSysRoot(client.Sys.get());
  // A user logged in at the client station is announced with the snapshot.
  auto user = std::make_unique<TUserObject>("oper");
  user->SetFIO("Оператор");
  client.Sys->SetCurrentUser(user.get(), false);
  SetStationLoginPassword("oper", "typed-secret");
  client.Run();
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 10000));
  // Folders flattened: both devices at the top, by name and class.
  THWItem *root = client.Client->MirrorRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetChildCount(), 2);
  const char *names[] = {"Virt", "Driver"}, *classes[] = {"THWVirtualDevice", "THWDevice"};
  for (int i = 0; i < 2; ++i) {
    TClientDevice *m = client.Mirror(i);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetName(), names[i]);
    EXPECT_EQ(m->ServerClassName(), classes[i]);
    ASSERT_NE(m->Memory(), nullptr);
  }
  // The server's tags, bound to the mirrored device.
  ASSERT_NE(client.Sys->GetTagsRoot(), nullptr);
  ASSERT_EQ(client.Sys->GetTagsRoot()->GetChildCount(), 1);
  THWItem *dir = client.Sys->GetTagsRoot()->GetChild(0);
  EXPECT_EQ(dir->GetName(), "Dir");
  ASSERT_EQ(dir->GetChildCount(), 1);
  EXPECT_EQ(dir->GetChild(0)->GetName(), "Level");

  // The peer sees the announced user in the status text.
  ASSERT_TRUE(WaitFor([&] {
    TPeer q;
    if (!q.Connect(port))
      return false;
    q.Send("??");
    TReader first{q.Recv(4 + 14)};
    return first.String() == "UsersCount=1\r\n";
  }));

  // A server image change reaches the client image.
  const int32_t virtID = client.Mirror(0)->GetID();
  TMemory image(TMemTypeSet(), ScadaEnums::memWord, 8, 32);
  peer.Send(I8(19) + I32(virtID) + I8(9) + I32(virtID) + I16(2) + I32(4) + I32(0xBEEF) + I16(0) +
            I32(0xFFFF) + I8(13) + I32(virtID));
  EXPECT_TRUE(WaitFor([&] { return client.Mirror(0)->Memory()->GetWord(4) == 0xBEEF; }));
  // ... and the client station's tag bound to it.
  auto *level = dynamic_cast<TTag *>(dir->GetChild(0));
  ASSERT_NE(level, nullptr);
  peer.Send(I8(19) + I32(virtID) + I8(9) + I32(virtID) + I16(2) + I32(0) + I32(1234) + I16(0) +
            I32(0xFFFF) + I8(13) + I32(virtID));
  EXPECT_TRUE(WaitFor([&] { return level->Value() == 1234; }));
  // A client write lands masked in the server's virtual image.
  peer.Send(I8(19) + I32(virtID) + I8(9) + I32(virtID) + I16(2) + I32(5) + I32(0x1200) + I16(0) +
            I32(0xFFFF) + I8(13) + I32(virtID));
  ASSERT_TRUE(WaitFor([&] { return client.Mirror(0)->Memory()->GetWord(5) == 0x1200; }));
  client.Mirror(0)->Memory()->PostWord(5, 0x00CD, 0x00FF);
  EXPECT_TRUE(WaitFor([&] { return HostWord(peer, image, virtID, 5) == 0x12CD; }));
  ClearStationLoginPassword();
  client.Sys->SetCurrentUser(nullptr, false);
  SetCurrentSysRoot(previousRoot);
}

TEST(StationClient, MergedWritesOnTheWire) {
  TFakeServer fake;
  fake.Start();
  TClientPlant client(fake.Port);
  client.Run();
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 8000));
  TClientDevice *dev = client.Mirror(0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->GetID(), 500);
  TWriteBuffer *buffer = dev->Memory()->WriteBuffer();
  buffer->Lock(); // the whole set goes in before the worker drains
  PutWord(buffer, 1, 0x0012, 0x00FF);
  PutWord(buffer, 1, 0x3400, 0xFF00);
  PutWord(buffer, 2, 5, -1);
  PutWord(buffer, 2, 6, -1);
  for (int i = 0; i < 60; ++i)
    PutWord(buffer, 10 + i, static_cast<uint64_t>(i), -1);
  buffer->Unlock();
  ASSERT_TRUE(WaitFor([&] { return fake.Batches.load() >= 2; }));
  std::lock_guard<std::mutex> g(fake.Lock);
  ASSERT_EQ(fake.Writes.size(), 62u);
  EXPECT_EQ(fake.Writes[0].Address, 1);
  EXPECT_EQ(fake.Writes[0].Value, 0x3412);
  EXPECT_EQ(fake.Writes[0].Mask, 0xFFFF);
  EXPECT_EQ(fake.Writes[1].Address, 2);
  EXPECT_EQ(fake.Writes[1].Value, 6);
  EXPECT_EQ(fake.Writes[0].Zero, 0);
  EXPECT_EQ(fake.Writes[0].Device, 500);
  EXPECT_EQ(fake.Batches.load(), 2); // 2 + 48, then 12
}

TEST(StationClient, ClockOffsetNewerAgeAndCommands) {
  ResetStationClockSet();
  std::atomic<int> clockSets{0};
  SetStationClockSetter([&](TDateTime) {
    clockSets.fetch_add(1);
    return true;
  });
  std::atomic<int> ended{0};
  std::atomic<bool> loggedOutFirst{false};
  TFakeServer fake;
  fake.ClockAheadS.store(10);
  fake.Age.store(DosAge(2026, 12, 16, 10, 20, 30));
  fake.NewerAgeAfterPolls.store(2);
  fake.Start();
  TStatusForm form;
  {
    TClientPlant client(fake.Port);
    client.Client->SetSynchronizeTimeFromServer(true);
    client.Client->SetReconnectDelay(100);
    client.Run();
    ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 8000));
    EXPECT_EQ(client.Sys->ClientServerTimeOffsetSeconds(), 10);
    // A newer age: the character-1 notice, then a reload after the delay.
    ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 2; }, 8000));
    EXPECT_EQ(client.Client->ConfigAge(), DosAge(2026, 12, 16, 10, 20, 32));
    // The windows were told why, kind 1 first.
    EXPECT_TRUE(WaitFor([&] {
      for (const std::string &t : form.Texts())
        if (t == "\x01Увага!\rНа сервері 127.0.0.1:" + std::to_string(fake.Port) +
                     " у 10:20:32 була змінена конфігурація системи.\r\rВиконується "
                     "оновлення конфігурації...")
          return true;
      return false;
    }));
    EXPECT_EQ(fake.Connections.load(), 2);
    // 127.0.0.1 is no plant network address: the clock is never set.
    EXPECT_EQ(clockSets.load(), 0);
    // Command 3: the process-end routine after the logout.
    SetStationProcessEnd([&](int command) {
      loggedOutFirst.store(client.Sys->GetCurrentUser() == nullptr);
      ended.store(command);
    });
    fake.Command.store(3);
    fake.CommandAtPoll.store(fake.Polls.load() + 1);
    EXPECT_TRUE(WaitFor([&] { return ended.load() == 3; }, 8000));
    EXPECT_TRUE(loggedOutFirst.load());
    EXPECT_EQ(client.Client->LastStatusText(), "\x03stop");
    fake.Command.store(2);
    fake.CommandAtPoll.store(fake.Polls.load() + 1);
    EXPECT_TRUE(WaitFor([&] { return ended.load() == 2; }, 8000));
  }
  SetStationProcessEnd(nullptr);
  SetStationClockSetter(nullptr);
  ResetStationClockSet();
}

TEST(StationClient, OutOfStepReplyReconnectsAndForeignRecordLeavesEmptyRoots) {
  TFakeServer fake;
  fake.ForeignClassInTags.store(true);
  fake.Start();
  TClientPlant client(fake.Port);
  client.Client->SetReconnectDelay(100);
  client.Run();
  // The tags reply carries a class the protocol does not: empty roots.
  ASSERT_TRUE(WaitFor([&] { return fake.Connections.load() >= 1 && client.Client->ErrorCount() +
                                                                         client.Client->ReconnectCount() > 0; },
                      8000));
  ASSERT_TRUE(WaitFor([&] {
    THWItem *tags = client.Sys->GetTagsRoot();
    return tags && tags->GetChildCount() == 0 && client.Sys->GetManualCtrlRoot() &&
           client.Sys->GetTrandsRoot();
  }));
  fake.ForeignClassInTags.store(false);
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() >= 1; }, 8000));
  // A tags reply of known classes arrives whole.
  ASSERT_NE(client.Sys->GetTagsRoot(), nullptr);
  ASSERT_EQ(client.Sys->GetTagsRoot()->GetChildCount(), 1);
  EXPECT_EQ(client.Sys->GetTagsRoot()->GetChild(0)->GetName(), "Dir");
  const int before = fake.Connections.load();
  fake.WrongChangeID.store(true);
  EXPECT_TRUE(WaitFor([&] { return fake.Connections.load() > before; }, 8000));
}

TEST(StationClient, LoginRecordCarriesOnlyTheMaskedPassword) {
  TFakeServer fake;
  fake.Start();
  TClientPlant client(fake.Port);
  auto user = std::make_unique<TUserObject>("oper");
  user->SetPWD("stored-secret");
  client.Sys->SetCurrentUser(user.get(), false);
  SetStationLoginPassword("oper", "typed-secret");
  client.Run();
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(fake.Lock);
    return !fake.LoginRecords.empty();
  }));
  std::string record;
  {
    std::lock_guard<std::mutex> g(fake.Lock);
    record = fake.LoginRecords[0];
  }
  // The typed password only in the field after the login time; the stored
  // one never.
  const std::string tail = Str("typed-secret");
  const size_t at = record.find(tail);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(record.find("typed-secret"), at + 4);
  EXPECT_EQ(record.find("typed-secret", at + 5), std::string::npos);
  EXPECT_EQ(record.find("stored-secret"), std::string::npos);
  // Another user gets no password.
  EXPECT_EQ(StationLoginPassword("other"), "");
  ClearStationLoginPassword();
  EXPECT_EQ(StationLoginPassword("oper"), "");
  client.Sys->SetCurrentUser(nullptr, false);
}

TEST(StationClient, AFailedPollCycleMarksEveryMirroredImageBad) {
  auto fake = std::make_unique<TFakeServer>();
  fake->Start();
  TStatusForm form;
  TClientPlant client(fake->Port);
  client.Client->SetReconnectDelay(100);
  client.Run();
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 8000));
  TMemory *image = client.Mirror(0)->Memory();
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->MemQuality(), ScadaEnums::Q_BAD);
  // The server goes: the exchange fails, the connection closes, the next
  // connect is refused.
  fake.reset();
  EXPECT_TRUE(WaitFor([&] { return image->MemQuality() == ScadaEnums::Q_BAD; }, 8000));
  // Marked inside a closed update bracket, so the tags were told.
  EXPECT_EQ(image->UpdateDepth(), 0);
  EXPECT_EQ(client.Client->Status(), -1);
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string &t : form.Texts())
      if (t == "\xFF")
        return true;
    return false;
  }));
}

TEST(StationClient, DevicesWithoutAnImageAreAskedEvery32ndPass) {
  TFakeServer fake;
  fake.ImagelessDevice.store(true);
  fake.Start();
  TClientPlant client(fake.Port);
  client.Run();
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 8000));
  TClientDevice *bare = client.Mirror(1);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->GetName(), "Bare");
  EXPECT_EQ(bare->Memory(), nullptr);
  ASSERT_TRUE(WaitFor([&] { return fake.DevChanges.load() >= 70; }, 20000));
  // The device with an image every pass, the other at passes 1, 33, 65 ...
  const int dev = fake.DevChanges.load();
  const int asked = fake.BareChanges.load();
  EXPECT_GE(asked, 2);
  EXPECT_LE(asked, dev / 32 + 1);
}

TEST(StationClient, WritesQueuedWhenTheTreeIsRebuiltAreReportedNeverSent) {
  scada_test::TRecordingHook hook;
  TFakeServer fake;
  fake.Start();
  TClientPlant client(fake.Port);
  client.Client->SetReconnectDelay(1500);
  client.Run();
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 8000));
  // The server's configuration changes: the client closes, reloads later.
  fake.NewerAgeAfterPolls.store(fake.Polls.load() + 1);
  ASSERT_TRUE(WaitFor([&] { return !client.Client->Connected(); }, 8000));
  ASSERT_EQ(client.Client->ReconnectCount(), 1);
  TWriteBuffer *buffer = client.Mirror(0)->Memory()->WriteBuffer();
  for (int i = 0; i < 3; ++i)
    PutWord(buffer, i, 7, 0xFFFF);
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 2; }, 8000));
  const std::string text = "Dev: 3 записів з черги не передано на сервер, конфігурацію оновлено";
  bool reported = false;
  for (const auto &line : hook.Lines())
    reported = reported || (line.Number == 3 && line.Text == text);
  EXPECT_TRUE(reported);
  EXPECT_NE(scada_test::ReadFileBytes(GetLogFileName()).find(text), std::string::npos);
  // A stale command never reaches the server.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard<std::mutex> g(fake.Lock);
  EXPECT_TRUE(fake.Writes.empty());
}

TEST(StationClient, ConnectClosesToolWindowsAndCloseClosesLoginWindows) {
  TFakeServer fake;
  fake.Start();
  QPointer<TForm> tool = new stationtest::TMemoryViewForm;
  QPointer<TForm> other = new TStatusForm;
  TClientPlant client(fake.Port);
  client.Client->SetReconnectDelay(4000);
  client.Run();
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 8000));
  EXPECT_TRUE(WaitFor([&] { return tool.isNull(); }));
  // A login window goes when the connection closes, long before the next
  // connect would close it with the tool windows.
  QPointer<TForm> login = new stationtest::TPassForm;
  fake.NewerAgeAfterPolls.store(fake.Polls.load() + 1);
  EXPECT_TRUE(WaitFor([&] { return login.isNull(); }, 3000));
  EXPECT_EQ(client.Client->ReconnectCount(), 1);
  EXPECT_FALSE(other.isNull());
  delete other.data();
}

#include "StationClient_net_test.moc"
