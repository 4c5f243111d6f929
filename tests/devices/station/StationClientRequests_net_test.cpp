// The station data client's requests against a scripted server that packs
// the wire format by hand: the connection list (67) and the chat form of a
// poll reply (command 100) read by the client and handed to the windows as
// parsed copies, with the exchange staying in step; the one-shot requests
// ("$", "(", 30 and 32); and StressTest closing on every hundredth pass.
#include "HWUtilsStreams.h"
#include "ScriptedServer.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "gui/Forms.h"
#include "gui/ScadaMessages.h"
#include "items/HWRoots.h"
#include "station/HWClientSock.h"
#include "support/DeviceTestTree.h"
#include "tags/HWTagDirs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace stationpeer;
using devtest::WaitFor;

namespace {

// A scripted server with one device "Dev" (ID 500, 8 words); it answers
// each request as the wire format has it and keeps the codes it saw.
class TScriptServer : public TScriptedServer {
public:
  TScriptServer() { Start(); }
  ~TScriptServer() override { Stop(); }
  int Count(uint8_t code) {
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<int>(std::count(FCodes.begin(), FCodes.end(), code));
  }

  std::atomic<int> Polls{0};
  std::atomic<bool> ChatAtNextPoll{false};

private:
  static std::string Roots(std::initializer_list<THWItem *> roots) {
    TMemoryStream s;
    for (THWItem *r : roots) {
      r->SaveToStream(&s);
      delete r;
    }
    return s.Bytes();
  }
  std::string PollReply() {
    Polls.fetch_add(1);
    std::string r = I8(0) + Dbl(Now()) + I32(100);
    if (ChatAtNextPoll.exchange(false))
      // The chat form: a string the client drops, then the sender and text.
      return r + I8(100) + Str("drop") + I32(7) + Str("\xEF\xF0\xE8\xE2\xB3\xF2"); // "привіт"
    return r + I8(0);
  }
  bool Answer(TPeer &p, uint8_t c) override {
    {
      std::lock_guard<std::mutex> g(FLock);
      FCodes.push_back(c);
    }
    switch (c) {
    case 0:
      p.Send(PollReply());
      break;
    case 1: {
      TReader len{p.Recv(4)};
      p.Recv(static_cast<size_t>(len.Get<int32_t>()));
      const std::string tree = I32(1) + Str("Dev") + I32(500) + Str("THWVirtualDevice") + I8(1) +
                               DeviceMemory() + I32(0);
      p.Send(Deflate(tree + Dbl(0.001) + Dbl(1.0) + Dbl(0.04) + Dbl(20) + I32(7) + I32(0)));
      break;
    }
    case 3: {
      TReader id{p.Recv(4)};
      p.Send(Deflate(I32(id.Get<int32_t>()) + I8(0) + I32(0) + I32(0) + I32(0) + I32(0)));
      break;
    }
    case 7:
      p.Send(Deflate(Roots({new TTagsRoot, new TAccocLabRoot})));
      break;
    case 17:
      p.Send(Deflate(Roots({new TManualCtrlRoot, new TReceptsRoot, new TTrandsRoot})));
      break;
    case 67:
      // Three stations, one without a user.
      p.Send(I8(3) + I32(11) + Str("ivan") + Str("10.0.0.1") + I32(12) + Str("") + Str("10.0.0.2") +
             I32(13) + Str("petro") + Str("10.0.0.3"));
      break;
    case 13:
    case 19:
      p.Recv(4);
      break;
    case 9:
      p.Recv(4 + 2 + 4 + 4 + 2 + 4);
      break;
    case 5:
    case 24:
    case 30:
    case 32:
    case 34:
    case 36:
    case 40:
      break;
    default:
      return false;
    }
    return true;
  }
  std::mutex FLock;
  std::vector<uint8_t> FCodes;
};

// The client, reconnecting after 100 ms, started at once.
struct TRunningClient : TClientPlant {
  explicit TRunningClient(int port) : TClientPlant(port) {
    Client->SetReconnectDelay(100);
    Run();
  }
};

struct TEntry {
  int32_t ID;
  std::string User, Address;
  bool operator==(const TEntry &o) const {
    return ID == o.ID && User == o.User && Address == o.Address;
  }
};

// A window that reads what the client hands the chat windows: the
// connection list (every form) and the chat form (the main window).
class TChatForm : public TForm {
public:
  explicit TChatForm(bool main) {
    if (main) {
      FPrevMain = MainForm();
      SetMainForm(this);
    }
    AfterConstruction();
  }
  ~TChatForm() override {
    if (MainForm() == this)
      SetMainForm(FPrevMain);
  }
  std::vector<std::vector<TEntry>> Lists() const {
    std::lock_guard<std::mutex> g(FLock);
    return FLists;
  }
  std::vector<std::pair<int32_t, std::string>> Messages() const {
    std::lock_guard<std::mutex> g(FLock);
    return FMessages;
  }

protected:
  void WndProc(TMessage &m) override {
    auto *s = reinterpret_cast<TStream *>(m.LParam);
    if (m.Msg == WM_CHAT_USERS && s) {
      std::vector<TEntry> list;
      const int n = ReadByte(s);
      for (int i = 0; i < n; ++i) {
        TEntry e;
        e.ID = ReadInteger(s);
        e.User = ReadString(s);
        e.Address = ReadString(s);
        list.push_back(e);
      }
      std::lock_guard<std::mutex> g(FLock);
      FLists.push_back(list);
      m.Result = 1;
      return;
    }
    if (m.Msg == WM_CHAT_MESSAGE && s) {
      const int32_t sender = ReadInteger(s);
      const std::string text = ReadString(s);
      std::lock_guard<std::mutex> g(FLock);
      FMessages.emplace_back(sender, text);
      m.Result = 1;
      return;
    }
    TForm::WndProc(m);
  }

private:
  TForm *FPrevMain = nullptr;
  mutable std::mutex FLock;
  std::vector<std::vector<TEntry>> FLists;
  std::vector<std::pair<int32_t, std::string>> FMessages;
};

} // namespace

TEST(StationClientRequests, ConnectionListReachesTheWindowsParsed) {
  TScriptServer server;
  TChatForm form(false);
  TRunningClient client(server.Port);
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 8000));
  client.Client->SetPendingRequest("C");
  ASSERT_TRUE(WaitFor([&] { return !form.Lists().empty(); }));
  const std::vector<TEntry> want = {
      {11, "ivan", "10.0.0.1"}, {12, "", "10.0.0.2"}, {13, "petro", "10.0.0.3"}};
  EXPECT_EQ(form.Lists().front(), want);
  EXPECT_EQ(server.Count(67), 1);
  // The reply left nothing in the socket: the polls after it are read in
  // step and the connection stays.
  const int polls = server.Polls.load();
  EXPECT_TRUE(WaitFor([&] { return server.Polls.load() >= polls + 2; }, 8000));
  EXPECT_EQ(server.Connections.load(), 1);
  EXPECT_EQ(client.Client->ReconnectCount(), 1);
}

TEST(StationClientRequests, ChatFormOfAPollReachesTheMainWindow) {
  TScriptServer server;
  TChatForm main(true);
  TRunningClient client(server.Port);
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 8000));
  server.ChatAtNextPoll.store(true);
  ASSERT_TRUE(WaitFor([&] { return !main.Messages().empty(); }, 8000));
  EXPECT_EQ(main.Messages().front(), std::make_pair(int32_t{7}, std::string("привіт")));
  // Not a server command: no status text, and the exchange goes on in step.
  EXPECT_EQ(client.Client->LastStatusText(), "");
  const int polls = server.Polls.load();
  EXPECT_TRUE(WaitFor([&] { return server.Polls.load() >= polls + 2; }, 8000));
  EXPECT_EQ(server.Connections.load(), 1);
  EXPECT_EQ(main.Messages().size(), 1u);
}

TEST(StationClientRequests, OneShotRequestsGoOutOnce) {
  TScriptServer server;
  TRunningClient client(server.Port);
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 8000));
  client.Client->SetPendingRequest("$");
  ASSERT_TRUE(WaitFor([&] { return server.Count('$') == 1; }));
  client.Client->SetPendingRequest("(");
  ASSERT_TRUE(WaitFor([&] { return server.Count('(') == 1; }));
  // Anything else is no pending request.
  client.Client->SetPendingRequest("X");
  EXPECT_EQ(client.Client->PendingRequest(), 0);
  client.Client->SetForceDisconnectAllUsers(true);
  client.Client->SetForceRestartConfig(true);
  ASSERT_TRUE(WaitFor([&] { return server.Count(30) == 1 && server.Count(32) == 1; }));
  EXPECT_FALSE(client.Client->ForceDisconnectAllUsers());
  EXPECT_FALSE(client.Client->ForceRestartConfig());
  // A few passes later each went out once.
  const int polls = server.Polls.load();
  ASSERT_TRUE(WaitFor([&] { return server.Polls.load() >= polls + 1; }, 8000));
  EXPECT_EQ(server.Count('$'), 1);
  EXPECT_EQ(server.Count('('), 1);
  EXPECT_EQ(server.Count(30), 1);
  EXPECT_EQ(server.Count(32), 1);
  EXPECT_EQ(server.Connections.load(), 1);
}

TEST(StationClientRequests, StressTestClosesOnEveryHundredthPass) {
  TScriptServer server;
  TRunningClient client(server.Port);
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() == 1; }, 8000));
  // Off: passes go by the 25th of a hundred on one connection.
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReceiveCount() > 130; }, 15000));
  EXPECT_EQ(server.Connections.load(), 1);
  client.Client->SetStressTest(true);
  ASSERT_TRUE(WaitFor([&] { return client.Client->ReconnectCount() >= 3; }, 20000));
  EXPECT_GE(server.Connections.load(), 3);
  // Each close came with a leave.
  EXPECT_GE(server.Count(34), 2);
}
