// Download costs: DownloadFile (no start) of a 50 MB file from a loopback
// server against `curl -o` of the same file from the same server, in
// alternating runs; the unchanged-file check (HEAD only); and parsing a
// 10,000-line plant list. Prints "name: value" lines. Runs in a private
// temporary data folder.
#include "BenchPrint.h"
#include "CoreUnits.h"
#include "net/FactoryParser.h"
#include "net/HWUtilsDownload.h"

// The loopback server that the download tests use.
#include "../tests/support/HttpTestServer.cpp"

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <utime.h>
#include <vector>

namespace {

using bench::CurlOnce;
using bench::Median;
using bench::Millis;

using bench::Print;
using bench::Seconds;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
double DownloadOnce(const std::string &url, std::string &path) {
  std::atomic<bool> cancel{false};
  auto start = Clock::now();
  bool ok = DownloadFile(url, cancel, nullptr, false, path, "", "", "", 0);
  double ms = Millis(Clock::now() - start);
  return ok ? ms : -1;
}

// Plants of servers of applications, each with its properties, as the
// launcher's list holds them.
TStringList PlantList(int lines) {
  TStringList list;
  list.Add("ActiveFactory=Plant0");
  list.Add("ActiveServer=Server0_0");
  list.Add("Version=01.06.2024 12:00:00");
  auto add = [&](int level, const std::string &text) {
    list.Add(std::string(static_cast<size_t>(level), '\t') + text);
  };
  for (int p = 0; list.Count() < lines; ++p) {
    add(0, "Plant" + std::to_string(p));
    add(1, "caption=Plant number " + std::to_string(p));
    add(1, "InternetIPfix=" + std::to_string(p % 7));
    add(1, "website=plant" + std::to_string(p) + ".example");
    for (int s = 0; s < 4 && list.Count() < lines; ++s) {
      add(2, "Server" + std::to_string(p) + "_" + std::to_string(s));
      for (const char *kv : {"caption=Server", "ip_plc=10.0.0.1", "ip_pc=10.0.0.2", "port_db=3050",
                             "port_http=8080", "website=10.0.0.2"})
        add(3, kv);
      for (int a = 0; a < 5 && list.Count() < lines; ++a) {
        add(4, "App" + std::to_string(a));
        for (const char *kv :
             {"caption=Application", "url=/Common/App", "icon=mnemo", "srv=10.0.0.2", "port=8080",
              "href=/Common/App?mnemo=Main", "hrefparams=mnemo=Main"})
          add(5, kv);
      }
    }
  }
  while (list.Count() > lines)
    list.Delete(list.Count() - 1);
  return list;
}

} // namespace

int main(int argc, char **argv) {
  const std::string root = bench::PrivateHome();
  if (root.empty())
    return 1;
  scada_test::ClearProxyVariables();
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  int rc = 0;
  {
    QApplication app(argc, argv);
    StartCoreUnits();

    std::string www = root + "www/";
    fs::create_directories(www);
    {
      std::ofstream big(www + "big.bin", std::ios::binary);
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
      for (int i = 0; i < 50; ++i)
        big.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    utimbuf old{1577836800, 1577836800};
    utime((www + "big.bin").c_str(), &old);
    {
      scada_test::THttpTestServer server(www);
      std::string url = server.Url("/big.bin"), path;

      // Throughput: ours and curl's alternate, after one warm-up of each.
      CheckResTime = false;
      std::string curlOut = root + "curl.bin";
      DownloadOnce(url, path);
      bool haveCurl = CurlOnce(url, curlOut) >= 0;
      std::vector<double> ours, theirs;
      for (int round = 0; round < 7; ++round) {
        double a = DownloadOnce(url, path);
        double b = haveCurl ? CurlOnce(url, curlOut) : -1;
        if (a > 0)
          ours.push_back(a);
        if (b > 0)
          theirs.push_back(b);
      }
      if (haveCurl && !ours.empty() && !theirs.empty()) {
        Print("download_vs_curl_throughput_ratio", Median(theirs) / Median(ours));
      } else {
        std::fprintf(stderr, "curl could not run: no throughput ratio\n");
        rc = 1;
      }

      // The unchanged-file check: the cached copy is current, only a HEAD travels.
      CheckResTime = true;
      std::vector<double> checks;
      for (int i = 0; i < 200; ++i)
        checks.push_back(DownloadOnce(url, path));
      Print("unchanged_check_ms_median", Median(checks));
    }

    TStringList lines = PlantList(10000);
    std::vector<double> parses;
    for (int i = 0; i < 15; ++i) {
      int index = 0;
      auto start = Clock::now();
      ParseFactoryList(nullptr, nullptr, lines, true, index);
      parses.push_back(Millis(Clock::now() - start));
    }
    Print("plant_list_10000_lines_ms", Median(parses));
    StopCoreUnits();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
