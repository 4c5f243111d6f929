// Program start from a portal link: the launcher's handling of a link to a
// signed 10 MB program on a loopback server, from the click (the deferred
// handler) to the started program holding its start-up lock, with curl's
// transfer time of the same file beside it; and how long after the program
// took its lock the handler returned. Runs the main window with a stub
// browser in a private temporary data folder; argv_recorder (built with the
// tests) stands in for the program.
#include "BenchPrint.h"
#include "HWUtilsFiles.h"
#include "ShellUnits.h"
#include "launcher/IPListForm.h"
#include "launcher/LauncherMainForm.h"
#include "launcher/ProgramStart.h"
#include "net/HWUtilsDownload.h"
#include "rtl/SysUtils.h"
#include "system/NamedSemaphore.h"
#include "system/PlatformOS.h"
#include "system/Process.h"

#include "../tests/core/helpers/TestKeys.h"
#include "../tests/shell/StubBrowser.h"
#include "../tests/support/HttpTestServer.cpp"

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace {

using bench::CurlOnce;
using bench::Median;
using bench::Millis;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void EndCopies(const std::string &path) {
  for (int pid; (pid = ProcFindOther(path)) != 0;) {
    TProcHandle p;
    std::string error;
    if (!p.Open(pid, error))
      break;
    p.Signal(SIGKILL, error);
    p.WaitExit(5000);
  }
}

} // namespace

int main(int argc, char **argv) {
  const std::string root = bench::PrivateHome();
  if (root.empty())
    return 1;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  scada_test::ClearProxyVariables();
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  int rc = 0;
  {
    QApplication app(argc, argv);
    StartShellUnits();
    std::string recorder =
        ExtractFilePath(os::ProgramFilePath()) + "../tests/helpers/argv_recorder";
    if (!fs::exists(recorder)) {
      std::fputs("argv_recorder not built (ninja argv_recorder)\n", stderr);
      return 1;
    }
    std::string name = "BENCH" + std::to_string(getpid()) + ".EXE";
    std::string www = root + "www/";
    fs::create_directories(www);
    fs::copy_file(recorder, www + name);
    {
      std::ofstream pad(www + name, std::ios::binary | std::ios::app);
      std::string block(1 << 20, 'z');
      while (fs::file_size(www + name) < 10u * 1024 * 1024)
        pad.write(block.data(), static_cast<std::streamsize>(block.size())) << std::flush;
    }
    scada_test::TTestKey key = scada_test::MakeEd25519Key();
    fs::create_directories(SettingsFolder + "TrustedKeys");
    scada_test::WritePublicKeyPem(key.get(), SettingsFolder + "TrustedKeys/bench.pem");
    std::ifstream in(www + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(www + name + ".sig", std::ios::binary) << scada_test::SignBytes(key.get(), bytes);
    std::string cache = ProgramCachePath("/" + name);
    std::string lock = "Global\\Semaphore_" + ChangeFileExt(name, "") + "_";

    OpenLauncherIni();
    auto *main = new TMainForm(new TStubBrowser);
    {
      scada_test::THttpTestServer server(www);
      std::string url = server.Url("/" + name) + "?cfg=Line1";
      CheckResTime = false; // every round fetches the whole file
      std::vector<double> starts, detects, curls;
      for (int round = 0; round < 6; ++round) {
        EndCopies(cache);
        while (NamedSemaphoreExists(lock))
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::atomic<bool> stop{false};
        std::atomic<int64_t> heldAt{0};
        // Watches for the program's lock from outside the GUI thread.
        std::thread watch([&] {
          while (!stop) {
            if (heldAt == 0 && NamedSemaphoreExists(lock))
              heldAt = Clock::now().time_since_epoch().count();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
          }
        });
        auto click = Clock::now();
        main->WebBrowserBeforeNavigate2(url, true);
        WaitProcessingMessages([&] { return !main->LinkInProgress(); }, 60000);
        auto back = Clock::now();
        stop = true;
        watch.join();
        if (heldAt == 0)
          continue;
        Clock::time_point held{Clock::duration{heldAt.load()}};
        if (round > 0) { // the first is a warm-up
          starts.push_back(Millis(held - click));
          detects.push_back(Millis(back - held));
          double c = CurlOnce(server.Url("/" + name), root + "curl.bin");
          if (c >= 0)
            curls.push_back(c);
        }
      }
      EndCopies(cache);
      bench::Print("click_to_start_ms_10mb", Median(starts), 1);
      bench::Print("curl_transfer_ms_10mb", Median(curls), 1);
      bench::Print("lock_detect_ms", Median(detects), 1);
      rc = starts.empty() ? 1 : 0;
    }
    delete main;
    unlink(NamedSemaphoreFile(lock).c_str());
    StopShellUnits();
    CloseLauncherIni();
  }
  fs::remove_all(root);
  return rc;
}
