// The station's web interface on loopback: the parsing and reply helpers,
// then init.xml, status.xml and write.xml over one keep-alive connection
// from a raw peer, curl and python3's http.client, with every reply checked
// by xmllint: changes of the last 5 s only, bad quality, escaped keys, byte
// lengths of Cyrillic text, paths that get no reply, a body that comes late
// and oversized input.
#include "HttpPeer.h"
#include "HWUtilsFiles.h"
#include "LoopbackServer.h"
#include "TestEnv.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "station/HWServerSock.h"
#include "station/StationHttp.h"
#include "support/DeviceTestTree.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

using namespace stationpeer;
using namespace httppeer;
using devtest::WaitFor;

namespace {

// Builds a station with one good-quality virtual device and three word tags A, B and C at
// addresses 0 to 2, then starts a loopback server. Members are initialised before this body runs,
// so Clock already holds its start value when the clock lambda is installed.
struct THttpPlant {
  THttpPlant() {
    Sys = std::make_unique<TSystemDevice>("Plant");
    SetCurrentSysRoot(Sys.get());
    // The system clock reads Clock, so tests move time only through Advance. Clock is atomic so
    // that other threads can read it while the test writes it.
    SetSystemClockSources([this] { return Clock.load(); }, nullptr);
    THWItem *item = new THWVirtualDevice("Virt");
    Sys->GetHardwareRoot()->AddChild(item);
    Virt = static_cast<THWVirtualDevice *>(item);
    {
      TMemoryUpdate u(*Virt->Memory());
      Virt->Memory()->SetQuality(ScadaEnums::Q_GOOD);
    }
    for (int i = 0; i < 3; ++i) {
      item = new TTag(std::string(1, static_cast<char>('A' + i)));
      Sys->GetTagsRoot()->AddChild(item);
      auto *tag = static_cast<TTag *>(item);
      tag->SetDataTypeSrc(DtWord);
      tag->SetDataType(DtWord);
      tag->SetSource(Virt);
      tag->SetAddres(i);
      Tags[i] = tag;
    }
    // Every test connects to Port afterwards, so this call must leave the listening port there.
    Server = StartLoopbackServer(*Sys, 3000, Port);
  }
  // The server is stopped and its thread killed before the clock lambda, which captures this, is
  // removed and before Sys is destroyed. Reversing the order would leave the server running
  // against a dead plant.
  ~THttpPlant() {
    Server->Stop();
    Server->KillThread();
    SetSystemClockSources(nullptr, nullptr);
    Sys.reset();
    SetCurrentSysRoot(nullptr);
  }
  // Clock counts days, so seconds are divided by 86400. For example, Advance(6) adds about
  // 0.0000694.
  void Advance(double seconds) { Clock.store(Clock.load() + seconds / 86400.0); }
  // A device value for tag i, stamped now.
  void Change(int i, uint16_t value) {
    {
      TMemoryUpdate u(*Virt->Memory());
      Virt->Memory()->SetWord(i, value);
    }
    // Decoding right after the write gives the tag the new value and the current Clock as its
    // change time. The status tests depend on that change time.
    Tags[i]->DecodeFromDevice(Virt, i);
  }
  // Content-Length must equal the byte count of the body. Cyrillic names take two bytes per letter
  // in UTF-8, so a character count would not match.
  TReply Ask(TPeer &p, const std::string &path, const std::string &body) {
    p.Send(Request("POST", path, body));
    TReply r = ReadReply(p);
    EXPECT_TRUE(XmlParses(r.Body)) << r.Body;
    EXPECT_EQ(r.ContentLength, r.Body.size());
    return r;
  }
  std::unique_ptr<TSystemDevice> Sys;
  THWVirtualDevice *Virt = nullptr;
  std::array<TTag *, 3> Tags{};
  THWServerSocket *Server = nullptr;
  int Port = 0;
  std::atomic<double> Clock{46000.5};
};

// Runs command in a thread while this (GUI) thread keeps serving the
// server's marshalled calls.
std::string RunCommandLooped(const std::string &command);

std::string RunCommand(const std::string &command) {
  return RunCommandLooped(command);
}

// Reads the command's stdout in 4096-byte chunks until end of file. It returns an empty string if
// popen fails, and stderr is not captured.
std::string RunCommandHere(const std::string &command) {
  std::string out;
  FILE *f = popen(command.c_str(), "r");
  if (!f)
    return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
    out.append(buffer, n);
  pclose(f);
  return out;
}

// out is written only by the runner thread and read only after join. If WaitFor gives up after its
// 20000 limit, join still blocks until the command ends.
std::string RunCommandLooped(const std::string &command) {
  std::string out;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    out = RunCommandHere(command);
    done.store(true);
  });
  WaitFor([&] { return done.load(); }, 20000);
  runner.join();
  return out;
}

} // namespace

// The method word is not checked: ET and OST parse. Flags come from a path of exactly two
// segments, and the query is ignored. A one-segment path, a three-segment path or a line without a
// version sets no flag.
TEST(StationHttpParts, RequestLinesBodiesAndEscapes) {
  using namespace stationhttp;
  struct {
    const char *Line;
    bool Init, Status, Write;
    const char *Segment;
  } lines[] = {
      {"ET /page/init.xml HTTP/1.1\r\n", true, false, false, "page"},
      {"OST /p/status.xml?x=1 HTTP/1.1\r\n", false, true, false, "p"},
      {"ET /p/write.xml HTTP/1.1\r\n", false, false, true, "p"},
      {"ET /status.xml HTTP/1.1\r\n", false, false, false, ""},
      {"ET /a/b/status.xml HTTP/1.1\r\n", false, false, false, "a"},
      {"ET /p/init.xml\r\n", false, false, false, ""},
  };
  for (const auto &l : lines) {
    TRequestHead h;
    ASSERT_TRUE(ParseHead({l.Line, "Content-Length: 5\r\n"}, h));
    EXPECT_EQ(h.Init, l.Init) << l.Line;
    EXPECT_EQ(h.Status, l.Status) << l.Line;
    EXPECT_EQ(h.Write, l.Write) << l.Line;
    EXPECT_EQ(h.Segment, l.Segment) << l.Line;
    EXPECT_EQ(h.ContentLength, 5u);
  }
  TRequestHead h;
  // A Content-Length of 2000000 is refused even with a lowercase header name, and so is a negative
  // one.
  EXPECT_FALSE(ParseHead({"ET /p/init.xml HTTP/1.1\r\n", "content-length: 2000000\r\n"}, h));
  EXPECT_FALSE(ParseHead({"ET /p/init.xml HTTP/1.1\r\n", "Content-Length: -1\r\n"}, h));
  // Pairs split at ';' and at CRLF. The pair c, which has no '=', is dropped, while =x is kept
  // with an empty key. A byte that is not valid text becomes '?', which leaves four pairs.
  const auto items = ParseBody("a=1;b=2;c;d=1=2;=x\r\ne=\xFF");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (std::pair<std::string, std::string>{"a", "1"}));
  EXPECT_EQ(items[2], (std::pair<std::string, std::string>{"", "x"}));
  EXPECT_EQ(items[3], (std::pair<std::string, std::string>{"e", "?"}));
  // &, <, > and " are escaped; the control byte 0x01 is dropped but the tab is kept.
  EXPECT_EQ(XmlText("a&b<c>\"d\x01\te"), "a&amp;b&lt;c&gt;&quot;d\te");
  std::string user, password;
  // The scheme name is matched in any case. The credentials are split at the first colon only, so
  // the password may itself contain colons.
  EXPECT_TRUE(DecodeBasic("bAsIc dXNlcjpwdzpwYXJ0", user, password));
  EXPECT_EQ(user, "user");
  EXPECT_EQ(password, "pw:part");
  EXPECT_FALSE(DecodeBasic("Bearer dXNlcjpwdw==", user, password));
  EXPECT_FALSE(DecodeBasic("Basic !!!", user, password));
  // false marks the tag bad, which gives bad="1". The body length is 40 + 20 + 33 + 14 = 107
  // bytes: the XML declaration, the response line, the tag line and the closing line, each with
  // its CRLF.
  const std::string reply = BuildReply(2, {{"k", false, "1,5"}});
  EXPECT_EQ(reply,
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nAccept-Ranges: bytes\r\n"
            "Content-Length: 107\r\nConnection: keep-alive\r\nContent-Type: application/xml\r\n"
            "\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<response cnt=\"2\">\r\n"
            "<tag name=\"k\" bad=\"1\">1,5</tag>\r\n</response> \r\n");
}

TEST(StationHttp, KeepAliveInitStatusAndChanges) {
  THttpPlant plant;
  plant.Change(0, 11);
  plant.Change(1, 22);
  // A tag on a device whose image is bad.
  THWItem *item = new THWVirtualDevice("Dead");
  plant.Sys->GetHardwareRoot()->AddChild(item);
  auto *dead = static_cast<THWVirtualDevice *>(item);
  {
    TMemoryUpdate u(*dead->Memory());
    dead->Memory()->SetQuality(ScadaEnums::Q_BAD);
  }
  item = new TTag("D");
  plant.Sys->GetTagsRoot()->AddChild(item);
  auto *d = static_cast<TTag *>(item);
  d->SetSource(dead);
  d->SetAddres(0);
  d->DecodeFromDevice(dead, 0);
  TPeer p;
  ASSERT_TRUE(p.Connect(plant.Port));
  // The first request: no tags yet, cnt 1.
  TReply r = plant.Ask(p, "/page/status.xml", "");
  EXPECT_NE(r.Body.find("<response cnt=\"1\">"), std::string::npos);
  EXPECT_EQ(Count(r.Body, "<tag "), 0u);
  EXPECT_NE(r.Head.find("Connection: keep-alive"), std::string::npos);
  // init.xml: every registered tag, changed or not; unknown names never.
  r = plant.Ask(p, "/page/init.xml", "k1=A;a&b=B;Рівень=C;none=Nope;dead=D");
  EXPECT_NE(r.Body.find("<response cnt=\"1\">"), std::string::npos);
  EXPECT_EQ(Count(r.Body, "<tag "), 4u);
  EXPECT_NE(r.Body.find("<tag name=\"k1\">11</tag>"), std::string::npos) << r.Body;
  EXPECT_NE(r.Body.find("<tag name=\"a&amp;b\">22</tag>"), std::string::npos);
  EXPECT_NE(r.Body.find("<tag name=\"Рівень\">"), std::string::npos) << r.Body;
  EXPECT_NE(r.Body.find("<tag name=\"dead\" bad=\"1\">"), std::string::npos) << r.Body;
  // Six seconds on, a change of one source: status reports that tag alone.
  plant.Advance(6);
  plant.Change(2, 33);
  r = plant.Ask(p, "/page/status.xml", "");
  EXPECT_NE(r.Body.find("<response cnt=\"2\">"), std::string::npos);
  EXPECT_EQ(Count(r.Body, "<tag "), 1u) << r.Body;
  EXPECT_NE(r.Body.find("<tag name=\"Рівень\">33</tag>"), std::string::npos) << r.Body;
  // The connection is named after its first path segment and then the peer address.
  ASSERT_TRUE(WaitFor([&] { return plant.Server->Connections().size() == 1; }));
  EXPECT_EQ(plant.Server->Connections()[0]->GetName().rfind("page 127.0.0.1:", 0), 0u);
}

TEST(StationHttp, OnlyTagsChangedInTheLastFiveSecondsAreReported) {
  THttpPlant plant;
  TPeer p;
  ASSERT_TRUE(p.Connect(plant.Port));
  plant.Change(0, 4);
  plant.Ask(p, "/p/init.xml", "a=A;b=B");
  // A's change is now 5.5 s old, just outside the window, while B's change is stamped at the new
  // time.
  plant.Advance(5.5);
  plant.Change(1, 5);
  TReply r = plant.Ask(p, "/p/status.xml", "");
  EXPECT_EQ(Count(r.Body, "<tag "), 1u) << r.Body;
  EXPECT_NE(r.Body.find("<tag name=\"b\">5</tag>"), std::string::npos);
}

TEST(StationHttp, PathsWithoutTwoSegmentsGetNoReplyAndTheConnectionStays) {
  THttpPlant plant;
  TPeer p;
  ASSERT_TRUE(p.Connect(plant.Port));
  // /status.xml has one segment and other.html is not a known page. Quiet(300) checks that nothing
  // comes back, and the final Ask shows the connection is still open.
  p.Send(Request("GET", "/status.xml", ""));
  EXPECT_TRUE(p.Quiet(300));
  p.Send(Request("GET", "/p/other.html", ""));
  EXPECT_TRUE(p.Quiet(300));
  TReply r = plant.Ask(p, "/p/status.xml", "");
  EXPECT_NE(r.Body.find("<response cnt=\"1\">"), std::string::npos);
}

TEST(StationHttp, ABodySentLaterIsApplied) {
  THttpPlant plant;
  TPeer p;
  ASSERT_TRUE(p.Connect(plant.Port));
  const std::string body = "late=A";
  const std::string whole = Request("POST", "/p/init.xml", body);
  // Only the head goes first; the body follows 200 ms later. The reply proves the server waits for
  // all Content-Length bytes before answering.
  p.Send(whole.substr(0, whole.size() - body.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  p.Send(body);
  TReply r = ReadReply(p);
  EXPECT_NE(r.Body.find("<tag name=\"late\""), std::string::npos) << r.Body;
}

TEST(StationHttp, OversizedInputClosesWithoutAReply) {
  THttpPlant plant;
  struct {
    std::string Bytes;
  } cases[] = {
      {"GET /p/" + std::string(2000, 'x') + " HTTP/1.1\r\n\r\n"},
      {Request("POST", "/p/init.xml", "", "Content-Length: 99999999\r\n")},
  };
  for (const auto &c : cases) {
    TPeer p;
    ASSERT_TRUE(p.Connect(plant.Port));
    p.Send(c.Bytes);
    EXPECT_TRUE(p.SeesClose());
  }
  std::string many = "GET /p/status.xml HTTP/1.1\r\n";
  for (int i = 0; i < 150; ++i)
    many += "X-H: 1\r\n";
  TPeer p;
  ASSERT_TRUE(p.Connect(plant.Port));
  p.Send(many + "\r\n");
  EXPECT_TRUE(p.SeesClose());
}

TEST(StationHttp, CurlAndPythonClientsOnOneConnection) {
  THttpPlant plant;
  plant.Change(0, 7);
  // The external clients are started only once the port accepts connections.
  ASSERT_TRUE(WaitFor([&] { return IsListening(plant.Port); }, 10000));
  const std::string url = "http://127.0.0.1:" + std::to_string(plant.Port);
  // curl posts x=A to both URLs over one connection. The clock does not move, so A's change is
  // still inside the window and the status reply repeats x=7, giving two matches.
  const std::string out = RunCommand("curl -s --max-time 5 --data 'x=A' " + url + "/web/init.xml " +
                              url + "/web/status.xml");
  EXPECT_EQ(Count(out, "<response cnt=\"1\">"), 1u) << out;
  EXPECT_EQ(Count(out, "<response cnt=\"2\">"), 1u) << out;
  EXPECT_EQ(Count(out, "<tag name=\"x\">7</tag>"), 2u) << out;
  // For each request the script prints the status, the byte count read and the Content-Length
  // header, and the test expects two 200 lines.
  const std::string script =
      "import http.client,sys\n"
      "c=http.client.HTTPConnection('127.0.0.1'," + std::to_string(plant.Port) + ",timeout=5)\n"
      "for path,body in (('/w/init.xml','q=A'),('/w/status.xml','')):\n"
      "  c.request('POST',path,body)\n"
      "  r=c.getresponse(); d=r.read()\n"
      "  sys.stdout.write(str(r.status)+' '+str(len(d))+' '+r.getheader('Content-Length')+'\\n')\n";
  // The quoted EOF stops the shell from expanding anything inside the script.
  const std::string py = RunCommand("python3 -c \"$(cat <<'EOF'\n" + script + "EOF\n)\"");
  EXPECT_EQ(Count(py, "200 "), 2u) << py;
}

// The plant has no users database, so write.xml still answers with cnt 2 but neither the device
// word at address 0 nor tag A changes.
TEST(StationHttp, WithoutAUsersDatabaseWriteXmlWritesNothing) {
  THttpPlant plant;
  TPeer p;
  ASSERT_TRUE(p.Connect(plant.Port));
  plant.Ask(p, "/p/init.xml", "f=A");
  TReply r = plant.Ask(p, "/p/write.xml", "f=9");
  EXPECT_NE(r.Body.find("<response cnt=\"2\">"), std::string::npos);
  EXPECT_EQ(plant.Virt->Memory()->GetWord(0), 0);
  EXPECT_NE(plant.Tags[0]->Value(), 9);
}
