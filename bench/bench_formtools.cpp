// The form-level routines and the alarm sound player: copying a template row
// of 20 tag-bound controls with their rebinding, queueing a tag's sound from
// a worker thread while a sound plays, the player's idle CPU, and a client
// station's first download of 100 small sound files from a loopback server.
#include "../tests/support/WavFile.h"
#include "BenchPrint.h"
#include "ComponentsUnits.h"
#include "HWUtilsFiles.h"
#include "engine/HWSystemDevice.h"
#include "forms/ScadaFormCopy.h"
#include "gauge/SGauge.h"
#include "gui/Forms.h"
#include "items/HWRoots.h"
#include "lamps/SLights2.h"
#include "sound/ScadaMedia.h"
#include "sound/SoundPlayback.h"
#include "tags/HWTags.h"
#include "text/SLabel.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <thread>

// The loopback server that the download tests use.
#include "../tests/support/HttpTestServer.cpp"

// Stand-ins by class name: the station client that makes this a client
// station, and the database device whose server gives the address.
class THWClientSocket : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit THWClientSocket(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
};
SCADA_DEFINE_HWITEM_CLASS(THWClientSocket, THWItem)

class THWDataBaser : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString ServerName MEMBER ServerName)
public:
  explicit THWDataBaser(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  QString ServerName = "127.0.0.1:3050";
};
SCADA_DEFINE_HWITEM_CLASS(THWDataBaser, THWItem)

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  bench::PrivateHome();
  QApplication app(argc, argv);
  StartComponentsUnits();
  {
    auto system = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(system.get());
    SetPathSeparator('.');
    // Folders Pump0..Pump40 with 20 tags each; the template row is bound to Pump0.
    constexpr int kPumps = 41, kTags = 20;
    for (int p = 0; p < kPumps; ++p) {
      THWItem *folder = new THWItem("Pump" + std::to_string(p));
      system->GetTagsRoot()->AddChild(folder);
      for (int t = 0; t < kTags; ++t) {
        THWItem *tag = new TTag("T" + std::to_string(t));
        folder->AddChild(tag);
      }
    }
    TForm source, target;
    source.SetCreating(false);
    target.SetCreating(false);
    for (int i = 0; i < kTags; ++i) {
      QWidget *c;
      const std::string tag = "Pump0.T" + std::to_string(i);
      if (i % 3 == 0) {
        auto *l = new TScadaLabel(&source);
        l->SetTagName(tag);
        c = l;
      } else if (i % 3 == 1) {
        auto *g = new TScadaGauge(&source);
        g->SetTagName(tag);
        g->SetTagNameMax("Pump0.T0");
        c = g;
      } else {
        auto *l = new TScadaLight2(&source);
        l->SetTagName(tag);
        c = l;
      }
      c->setObjectName(QString("C%1").arg(i));
      c->setGeometry(i * 30, 0, 28, 20);
      AddOwnedComponent(&source, c);
    }
    std::vector<double> runs;
    for (int p = 1; p < kPumps; ++p) {
      const auto start = bench::Clock::now();
      CloneFormControls(&source, &target, "Pump0", "Pump" + std::to_string(p), true, 0, p * 22, p);
      runs.push_back(bench::Millis(bench::Clock::now() - start));
    }
    bench::Print("clone_row_20_controls_ms", bench::Median(runs));
    ClearCopiedComponents();

    // Queueing while a long sound plays.
    QTemporaryDir dir;
    const std::string wav = QDir(dir.path()).filePath("a.wav").toStdString();
    scada_test::WriteSilentWav(wav, 3000);
    auto playback = std::make_shared<TRecordingSoundPlayback>();
    SetSoundPlayback(playback);
    {
      TScadaMedia media;
      media.SetEnabled(true);
      THWItem *item = new TTag("Alarm");
      system->GetTagsRoot()->AddChild(item);
      auto *alarm = static_cast<TTag *>(item);
      alarm->SetDataType(DtBit);
      alarm->SetSoundFile(wav);
      alarm->SetSoundPlayCount(2);
      alarm->SetHistoryValue(Q_GOOD, 1, 0);
      WaitProcessingMessages([&] { return playback->Busy(); }, 2000);
      std::vector<double> queueRuns;
      std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
          const auto start = bench::Clock::now();
          media.QueueTagSound(alarm);
          queueRuns.push_back(bench::Millis(bench::Clock::now() - start) * 1000.0);
        }
      });
      worker.join();
      bench::Print("queue_tag_sound_us_median", bench::Median(queueRuns));
      alarm->SetHistoryValue(Q_GOOD, 0, 0);
      WaitProcessingMessages([&] { return !media.Playing() && !media.TimerActive(); }, 5000);
      // Idle: no entry waits, no timer, no thread.
      const double before = CpuSeconds();
      const auto idleStart = bench::Clock::now();
      {
        // The event loop blocks until something is due: a running timer or
        // a thread of the player would show here.
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
      }
      const double idle = (CpuSeconds() - before) / bench::Seconds(bench::Clock::now() - idleStart);
      bench::Print("sound_player_idle_cpu_percent", idle * 100.0, 4);
      alarm->SetSoundFile("");
    }
    SetSoundPlayback(nullptr);

    // 100 sound files of 2 KB, each fetched into an empty Sound folder.
    {
      namespace fs = std::filesystem;
      scada_test::ClearProxyVariables();
      QTemporaryDir www;
      const std::string root = www.path().toStdString() + "/";
      fs::create_directories(root + "snd");
      constexpr int kFiles = 100;
      std::vector<TTag *> tags;
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "s" + std::to_string(i) + ".wav";
        std::ofstream(root + "snd/" + name, std::ios::binary) << std::string(2048, 'w');
        THWItem *item = new TTag("Sound" + std::to_string(i));
        system->GetTagsRoot()->AddChild(item);
        tags.push_back(static_cast<TTag *>(item));
      }
      scada_test::THttpTestServer server(root);
      THWItem *db = new THWDataBaser("History");
      THWItem *client = new THWClientSocket("Client");
      system->GetSoftwareRoot()->AddChild(db);
      system->GetSoftwareRoot()->AddChild(client);
      system->SetHttpPort(server.Port());
      TScadaMedia media;
      std::vector<double> downloadRuns;
      for (int run = 0; run < 5; ++run) {
        for (int i = 0; i < kFiles; ++i)
          tags[i]->SetSoundFile("snd\\s" + std::to_string(i) + ".wav");
        fs::remove_all(GetScadaDataDir() + "Sound");
        QEventLoop loop;
        QObject::connect(&media, &TScadaMedia::SoundFilesDownloaded, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        const auto start = bench::Clock::now();
        media.DownloadSoundFiles();
        loop.exec();
        downloadRuns.push_back(bench::Seconds(bench::Clock::now() - start));
        if (tags.back()->SoundFile() == "snd\\s99.wav")
          fprintf(stderr, "sound download failed\n");
      }
      bench::Print("sound_download_100_files_s", bench::Median(downloadRuns));
    }
    SetPathSeparator('\\');
    SetCurrentSysRoot(nullptr);
  }
  StopComponentsUnits();
  return 0;
}

#include "bench_formtools.moc"
