// The station data exchange against a server station in a child process on
// loopback: the change reply for 1,000 changed words of a 4,096-word image
// (request 3 until the peer's image holds them), the client's snapshot of
// 10,000 tags in 100 directories, and the server's CPU with 50 raw
// connections asking for 10 devices every 500 ms and polling every 5 s
// (and with the same connections idle).
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "HWUtilsStreams.h"
#include "bench_tag_plant.h"
#include "engine/HWDevMemory.h"
#include "station/HWClientSock.h"
#include "station/HWServerSock.h"

#include "../tests/devices/station/StationPeer.h"

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace stationpeer;

namespace {

constexpr int kWords = 4096;

void ResizeImage(TMemory *m) {
  m->SetBlockSize(256);
  m->GetBlock(0)->SetAddresEnd(255);
  for (int b = 1; b < kWords / 256; ++b) {
    TMemBlock *block = m->AddBlock();
    block->SetAddresBegin(b * 256);
    block->SetAddresEnd(b * 256 + 255);
  }
}

int RunServer(int port) {
  TSystemDevice sys("Plant");
  bench_plant::TPlantParts parts = bench_plant::AddDevicesAndLabels(sys, 10, 100);
  ResizeImage(parts.Devices[0]->Memory());
  bench_plant::AddTags(sys, parts, 10000, 100);
  auto *server = new THWServerSocket;
  bench_plant::AddOrFail(sys.GetSoftwareRoot(), server);
  server->SetPort(port);
  server->SetIP_Addres("127.0.0.1");
  server->SetMaxClientCount(100);
  server->initAll();
  server->SetActive(true);
  server->SetStartDelay(0);
  return QApplication::exec();
}

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  std::istringstream in(line.substr(line.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14)
      utime = std::stod(field);
    if (i == 15)
      stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A station peer past "!", the first poll and the hello; the IDs of the
// devices and the first device's image.
struct TStation {
  TPeer Peer;
  std::vector<int32_t> IDs;
  std::unique_ptr<TMemory> Image;
  bool Open(int port) {
    if (!Peer.Connect(port, 500))
      return false;
    Peer.Send("!" + I8(0));
    Peer.Recv(14, 20000);
    Peer.Send(I8(1) + Str("bench"));
    TMemoryStream s(Peer.RecvZlib(20000));
    const int32_t count = ReadInteger(&s);
    for (int32_t i = 0; i < count; ++i) {
      ReadString(&s);
      IDs.push_back(ReadInteger(&s));
      ReadString(&s);
      if (ReadBoolean(&s)) {
        TMemory *m = nullptr;
        TMemory::CreateFromStream(&s, m);
        if (!Image)
          Image.reset(m);
        else
          delete m;
      }
      ReadInteger(&s);
    }
    return !IDs.empty();
  }
  void Changes(int32_t id, TMemory *into) {
    Peer.Send(I8(3) + I32(id));
    TMemoryStream s(Peer.RecvZlib(20000));
    ReadInteger(&s);
    if (ReadByte(&s) && into)
      into->ReceiveChanges(&s);
  }
};

double ChangeReplyMs(int port) {
  TStation st;
  if (!st.Open(port))
    return -1;
  const int32_t id = st.IDs[0];
  st.Changes(id, st.Image.get());
  std::vector<double> runs;
  for (int run = 1; run <= 21; ++run) {
    std::string batch = I8(19) + I32(id);
    for (int i = 0; i < 1000; ++i)
      batch += I8(9) + I32(id) + I16(2) + I32(i * 4) + I32(run) + I16(0) + I32(0xFFFF);
    batch += I8(13) + I32(id);
    st.Peer.Send(batch);
    // The poll answers once the batch was applied (one request per pass).
    st.Peer.Send(I8(0));
    st.Peer.Recv(14, 20000);
    const auto t0 = bench::Clock::now();
    st.Changes(id, st.Image.get());
    const double ms = bench::Millis(bench::Clock::now() - t0);
    if (st.Image->GetWord(3996) != run)
      return -1;
    runs.push_back(ms);
  }
  return bench::Median(runs);
}

double SnapshotSeconds(int port) {
  TSystemDevice sys("Client");
  auto *client = new THWClientSocket;
  bench_plant::AddOrFail(sys.GetSoftwareRoot(), client);
  client->SetHost("127.0.0.1:" + std::to_string(port));
  client->SetMinUpdatePeriod(100);
  client->initAll();
  const auto t0 = bench::Clock::now();
  client->SetActive(true);
  while (client->ReconnectCount() == 0 && bench::Seconds(bench::Clock::now() - t0) < 60) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double s = bench::Seconds(bench::Clock::now() - t0);
  const bool ok = client->ReconnectCount() > 0 && sys.GetTagsRoot() &&
                  sys.GetTagsRoot()->GetChildCount() == 100;
  client->StopAll();
  client->KillThread();
  return ok ? s : -1;
}

void ServerCpu(int port, pid_t server, double &busy, double &idle) {
  const double seconds = std::getenv("BENCH_STATION_SECONDS")
                             ? std::atof(std::getenv("BENCH_STATION_SECONDS"))
                             : 30.0;
  std::vector<std::unique_ptr<TStation>> peers;
  // The server accepts a few stations a second, so opening fifty takes long
  // enough on a busy machine for the first ones to go idle: the open ones
  // poll every 5 s meanwhile, as live clients do.
  auto pollAll = [&] {
    for (auto &st : peers) {
      st->Peer.Send(I8(0));
      st->Peer.Recv(14, 20000);
    }
  };
  auto lastPoll = bench::Clock::now();
  for (int i = 0; i < 50; ++i) {
    auto st = std::make_unique<TStation>();
    if (!st->Open(port)) {
      busy = idle = -1;
      return;
    }
    peers.push_back(std::move(st));
    if (bench::Seconds(bench::Clock::now() - lastPoll) >= 5) {
      pollAll();
      lastPoll = bench::Clock::now();
    }
  }
  // A poll from each renews its idle time before the quiet stretch.
  pollAll();
  // Idle: connected and quiet.
  double c0 = ProcessCpuSeconds(server);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  idle = (ProcessCpuSeconds(server) - c0) / 5.0;
  c0 = ProcessCpuSeconds(server);
  const auto start = bench::Clock::now();
  int tick = 0;
  while (bench::Seconds(bench::Clock::now() - start) < seconds) {
    for (auto &st : peers) {
      for (size_t d = 0; d < 10 && d < st->IDs.size(); ++d)
        st->Changes(st->IDs[d], nullptr);
      if (tick % 10 == 0) {
        st->Peer.Send(I8(0));
        st->Peer.Recv(14, 20000);
      }
    }
    ++tick;
    std::this_thread::sleep_until(start + std::chrono::milliseconds(500 * tick));
  }
  busy = (ProcessCpuSeconds(server) - c0) / bench::Seconds(bench::Clock::now() - start);
}

} // namespace

int main(int argc, char **argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 3 && std::string(argv[1]) == "--server") {
    QApplication app(argc, argv);
    StartDevicesUnits();
    return RunServer(std::atoi(argv[2]));
  }
  bench::PrivateHome();
  QApplication app(argc, argv);
  StartDevicesUnits();
  const int port = FreePort();
  const std::string portText = std::to_string(port);
  char *args[] = {argv[0], const_cast<char *>("--server"), const_cast<char *>(portText.c_str()),
                  nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, args, environ) != 0)
    return 1;
  // A peer's read that fails (no reply in time, the server closed) raises:
  // the figure is -1 and the cause is told instead of the run aborting.
  auto guarded = [](const char *what, auto run) {
    try {
      return run();
    } catch (const std::exception &e) {
      std::fprintf(stderr, "%s: %s\n", what, e.what());
      return -1.0;
    }
  };
  bench::Print("change_reply_ms_median", guarded("change_reply", [&] { return ChangeReplyMs(port); }));
  bench::Print("snapshot_10k_tags_s", guarded("snapshot", [&] { return SnapshotSeconds(port); }));
  double busy = -1, idle = -1;
  guarded("server_cpu", [&] {
    ServerCpu(port, child, busy, idle);
    return 0.0;
  });
  bench::Print("server_cpu_50_clients", busy);
  bench::Print("server_idle_cpu_50_clients", idle);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  StopDevicesUnits();
  return 0;
}
