// Failover with the real Qt WebEngine browser (X display needed) on a plant
// with two loopback servers and automatic server choice on: loads that end
// without a page of their own (a program link, a link that becomes a
// download, Esc, F5 and the refresh timer during a slow load) keep the first
// server, and so does an HTTP error page the server wrote; a refused
// connection or the engine's page for an empty error answer moves to the
// second.
#include "HttpTestServer.h"
#include "TestEnv.h"
#include "WebEngineEnv.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherMainForm.h"
#include "rtl/IniFiles.h"
#include "system/PlatformOS.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace scada_test;

namespace {

const bool gEngineEnvironment = PrepareWebEngineEnvironment(true);

// A portal of ours for what python's server cannot do: a page that never
// finishes (the headers and the start of the page at once, then a blank
// every 100 ms until the browser lets go), or an HTTP error status with a
// body of our choice. Other paths get an empty 404.
class TLoopbackPortal {
public:
  // status 0: the slow page; else that status with body as contentType.
  explicit TLoopbackPortal(int status = 0, std::string body = {},
                           std::string contentType = "text/html")
      : FStatus(status), FBody(std::move(body)), FContentType(std::move(contentType)) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(FListen, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(FListen, 16) != 0 ||
        getsockname(FListen, reinterpret_cast<sockaddr *>(&a), &len) != 0)
      return;
    FPort = ntohs(a.sin_port);
    FAccept = std::thread([this] { AcceptLoop(); });
  }
  ~TLoopbackPortal() {
    FStop = true;
    if (FAccept.joinable())
      FAccept.join();
    for (std::thread &t : FConnections)
      t.join();
    close(FListen);
  }
  int Port() const { return FPort; }
  int CountRequests(const std::string &prefix) const {
    std::lock_guard<std::mutex> lock(FLock);
    int n = 0;
    for (const std::string &l : FLines)
      n += l.rfind(prefix, 0) == 0;
    return n;
  }

private:
  void AcceptLoop() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      int fd = accept(FListen, nullptr, nullptr);
      if (fd >= 0)
        FConnections.emplace_back([this, fd] { Serve(fd); });
    }
  }
  static bool Send(int fd, const std::string &bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void Serve(int fd) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !FStop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0)
        continue;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0)
        break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string line = request.substr(0, request.find("\r\n"));
    if (!line.empty()) {
      std::lock_guard<std::mutex> lock(FLock);
      FLines.push_back(line);
    }
    if (line.rfind("GET /?", 0) == 0 && FStatus == 0) {
      bool ok = Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
                         "<html><body>slow");
      for (int i = 0; ok && !FStop && i < 600; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ok = Send(fd, " ");
      }
    } else if (line.rfind("GET /?", 0) == 0) {
      Send(fd, "HTTP/1.1 " + std::to_string(FStatus) + " Error\r\nContent-Type: " + FContentType +
                   "\r\nConnection: close\r\nContent-Length: " + std::to_string(FBody.size()) +
                   "\r\n\r\n" + FBody);
    } else if (!line.empty()) {
      Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    close(fd);
  }

  const int FStatus;
  const std::string FBody, FContentType;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAccept;
  std::vector<std::thread> FConnections; // the accept thread's own
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

class LauncherFailoverWebEngine : public ::testing::Test {
protected:
  void SetUp() override {
    if (!getenv("DISPLAY"))
      GTEST_SKIP() << "needs an X display (xvfb-run)";
    ClearProxyVariables();
    Site1 = MakeTempDir("site1");
    WriteFileBytes(Site1 + "index.html", "<html><body style='background:#2040c0'>"
                                         "<a id='app' href='FAKEAPP.EXE?cfg=1'>app</a> "
                                         "<a id='file' href='data.bin'>file</a></body></html>");
    WriteFileBytes(Site1 + "data.bin", std::string(4096, 'd'));
    Site2 = MakeTempDir("site2");
    WriteFileBytes(Site2 + "index.html", "<html><body>second</body></html>");
    S2 = std::make_unique<TPythonHttpServer>(Site2);
    ASSERT_TRUE(S2->Running());
  }
  void TearDown() override { Close(); }
  void Close() {
    delete Main;
    Main = nullptr;
    delete IPListForm;
    IPListForm = nullptr;
    CurrentServerItem = nullptr;
  }
  // The plant P: S1 on port1, S2 on the second portal; S1 is current.
  void Open(int port1) {
    OpenLauncherIni();
    std::remove(LauncherIni->FileName().c_str());
    LauncherIni->WriteString(LauncherSection, "CurrentServer", "P.S1");
    LauncherIni->WriteInteger(LauncherSection, "RemoteAddr", 1);
    LauncherIni->WriteInteger(LauncherSection, "AutoSelectServer", 1);
    std::string cache = GlobalFactoryCachePath();
    os::ForceDirectories(ExtractFilePath(cache));
    WriteFileBytes(cache,
                   "ActiveFactory=P\r\nActiveServer=S1\r\nVersion=01.01.2031 00:00:00\r\n"
                   "P\r\n\tcaption=Plant\r\n\tInternetIPfix=0\r\n"
                   "\t\tS1\r\n\t\t\tcaption=One\r\n\t\t\tip_pc=127.0.0.1\r\n\t\t\tport_http=" +
                       std::to_string(port1) +
                       "\r\n\t\tS2\r\n\t\t\tcaption=Two\r\n\t\t\tip_pc=127.0.0.1\r\n"
                       "\t\t\tport_http=" +
                       std::to_string(S2->Port()) + "\r\n");
    IPListForm = CreateForm<TIPListForm>();
    Main = CreateForm<TMainForm>();
    Main->resize(900, 600);
    Main->show();
  }
  bool SecondServerAsked() const {
    for (const std::string &l : S2->RequestLines())
      if (l.rfind("GET /", 0) == 0)
        return true;
    return false;
  }
  // Still on the first server: the plant's current server, the page's
  // address, and not a request at the second.
  void ExpectFirstServer(int port1) {
    SleepProcessingMessages(1500); // a failover would have begun by now
    ASSERT_NE(CurrentServerItem, nullptr);
    EXPECT_EQ(CurrentServerItem->name, "S1");
    EXPECT_EQ(Main->Browser()->LocationURL().rfind("http://127.0.0.1:" + std::to_string(port1), 0),
              0u)
        << Main->Browser()->LocationURL();
    EXPECT_FALSE(SecondServerAsked());
  }
  QWebEngineView *View() { return qobject_cast<QWebEngineView *>(Main->Browser()->Widget()); }
  void PressEsc() {
    QWidget *target = View()->focusProxy() ? View()->focusProxy() : View();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &esc);
  }

  std::string Site1, Site2;
  std::unique_ptr<TPythonHttpServer> S2;
  TMainForm *Main = nullptr;
};

} // namespace

TEST_F(LauncherFailoverWebEngine, ProgramLinkAndDownloadLinkStayOnFirstServer) {
  TPythonHttpServer s1(Site1);
  ASSERT_TRUE(s1.Running());
  Open(s1.Port());
  ASSERT_TRUE(WaitProcessingMessages(
      [&] {
        return s1.CountRequests("GET", "/?Torvasso=2.1&RemoteAddr=0") == 1 &&
               !Main->Browser()->Busy();
      },
      40000));
  SleepProcessingMessages(300);
  Main->Timer2.stop(); // the plant-list check is not what this is about

  // The launcher takes the program link; the browser's navigation is refused.
  View()->page()->runJavaScript("document.getElementById('app').click()");
  ASSERT_TRUE(WaitProcessingMessages([&] { return Main->LinkInProgress(); }, 10000));
  ASSERT_TRUE(WaitProcessingMessages([&] { return !Main->LinkInProgress(); }, 30000));
  EXPECT_EQ(s1.CountRequests("HEAD", "/FAKEAPP.EXE?cfg=1"), 1);
  ExpectFirstServer(s1.Port());

  // A file the engine takes as a download.
  View()->page()->runJavaScript("document.getElementById('file').click()");
  ASSERT_TRUE(WaitProcessingMessages(
      [&] {
        for (const std::string &l : s1.RequestLines())
          if (l.rfind("GET /data.bin", 0) == 0)
            return true;
        return false;
      },
      10000));
  ExpectFirstServer(s1.Port());
  EXPECT_FALSE(Main->ErrorPage());
}

TEST_F(LauncherFailoverWebEngine, StopsDuringASlowLoadStayOnFirstServer) {
  TLoopbackPortal s1;
  ASSERT_NE(s1.Port(), 0);
  Open(s1.Port());
  Main->Timer2.stop();
  const std::string page = "GET /?Torvasso=2.1&RemoteAddr=0 ";
  auto loading = [&](int requests) {
    return WaitProcessingMessages(
        [&] { return s1.CountRequests(page) == requests && Main->Browser()->Busy(); }, 40000);
  };
  ASSERT_TRUE(loading(1));
  SleepProcessingMessages(300);
  PressEsc();
  ASSERT_TRUE(WaitProcessingMessages([&] { return !Main->Browser()->Busy(); }, 10000));
  ExpectFirstServer(s1.Port());

  // F5 twice, the second while the first reload still loads.
  Main->webUpdadeMenuClick();
  ASSERT_TRUE(loading(2));
  Main->webUpdadeMenuClick();
  ASSERT_TRUE(loading(3));
  ExpectFirstServer(s1.Port());
  PressEsc();
  ASSERT_TRUE(WaitProcessingMessages([&] { return !Main->Browser()->Busy(); }, 10000));
  ExpectFirstServer(s1.Port());
}

// The refresh timer finds the page still loading: a server that takes the
// connection and never answers gives way to the next one.
TEST_F(LauncherFailoverWebEngine, RefreshDuringAnUnansweredLoadFailsOver) {
  TLoopbackPortal s1;
  ASSERT_NE(s1.Port(), 0);
  Open(s1.Port());
  Main->Timer2.stop();
  ASSERT_TRUE(WaitProcessingMessages(
      [&] {
        return s1.CountRequests("GET /?Torvasso=2.1&RemoteAddr=0 ") == 1 &&
               Main->Browser()->Busy();
      },
      40000));
  Main->Timer1Timer();
  ASSERT_TRUE(WaitProcessingMessages(
      [&] { return S2->CountRequests("GET", "/?Torvasso=2.1&RemoteAddr=0") >= 1; }, 40000));
  ASSERT_NE(CurrentServerItem, nullptr);
  EXPECT_EQ(CurrentServerItem->name, "S2");
}

TEST_F(LauncherFailoverWebEngine, RefusedFirstServerStillFailsOver) {
  Open(PickFreePort()); // nothing listens there
  ASSERT_TRUE(WaitProcessingMessages(
      [&] { return S2->CountRequests("GET", "/?Torvasso=2.1&RemoteAddr=0") >= 1; }, 40000));
  ASSERT_NE(CurrentServerItem, nullptr);
  EXPECT_EQ(CurrentServerItem->name, "S2");
}

TEST_F(LauncherFailoverWebEngine, HttpErrorIsAnErrorPageOnlyWhenTheEngineShowsItsOwn) {
  // The server's own page, however short, is shown and kept; for an empty
  // body the engine shows its error page, and that moves on.
  struct {
    const char *Body;
    bool FailsOver;
  } cases[] = {{"error 404\n", false}, {"<html><body>Not here</body></html>", false}, {"", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Body);
    TLoopbackPortal s1(404, c.Body);
    Open(s1.Port());
    Main->Timer2.stop();
    ASSERT_TRUE(WaitProcessingMessages(
        [&] { return s1.CountRequests("GET /?Torvasso=2.1&RemoteAddr=0 ") == 1; }, 40000));
    if (c.FailsOver) {
      EXPECT_TRUE(WaitProcessingMessages(
          [&] { return S2->CountRequests("GET", "/?Torvasso=2.1&RemoteAddr=0") >= 1; }, 20000));
    } else {
      ASSERT_TRUE(WaitProcessingMessages([&] { return !Main->Browser()->Busy(); }, 20000));
      ExpectFirstServer(s1.Port());
      EXPECT_FALSE(Main->ErrorPage());
    }
    Close();
  }
}
