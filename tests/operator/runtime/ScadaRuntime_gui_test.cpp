// ScadaRuntime as a program: the demo plant reaches StartupComplete, a
// missing project exits 1, the launcher's argument form keeps the password
// out of /proc, a second copy on the same project exits 2, SIGTERM ends the
// first with 0 and the session-end line. Each test runs the program with a
// data and runtime folder of its own and a project name of its own (the run
// lock is machine-wide). The demo's values and its simulated vacuum pan are
// checked in-process; the README's command is run on the test's X display
// and its mimic window's pan panel seen to change; /mnemo MessagesForm shows
// the message log there.
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "forms/MnemoFormUnit.h"
#include "gui/Forms.h"
#include "items/HWProjectFile.h"
#include "rtl/SysUtils.h"
#include "sim/HWSimulator.h"
#include "system/PlatformOS.h"
#include "system/NamedSemaphore.h"
#include "tags/HWTags.h"
#include "text/SLabel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <csignal>
#include <sys/stat.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

#ifdef SCADA_RUNTIME_EXE

namespace {

// Runs ScadaRuntime as a child process with data and runtime folders of its own, so its settings,
// log and engine lock stay apart from other tests and from the user's. The destructor kills a
// child that is still running, so a failed assertion leaves no process behind.
struct TRuntimeProcess {
  std::string Data, Run;
  QProcess Process;
  explicit TRuntimeProcess(const std::string &hint) {
    Data = scada_test::MakeTempDir(hint + "-data");
    Run = scada_test::MakeTempDir(hint + "-run");
    // The runtime folder is made owner-only, as the XDG base directory rules require of
    // XDG_RUNTIME_DIR.
    chmod(Run.c_str(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // XDG_DATA_HOME places the program's settings folder, and with it the log, under Data;
    // SettingsFolder and Log rely on this.
    env.insert("XDG_DATA_HOME", QString::fromStdString(Data));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(Run));
    // The error-box switch and the offscreen platform keep the child from waiting on a dialog or
    // needing a display. Tests that want real windows switch the platform to xcb afterwards.
    env.insert("SCADA_NO_ERROR_BOX", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    Process.setProcessEnvironment(env);
    // The child's stderr goes to the test's own, so its messages show in the test output.
    Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  ~TRuntimeProcess() {
    if (Process.state() != QProcess::NotRunning) {
      Process.kill();
      Process.waitForFinished(5000);
    }
  }
  void Start(const QStringList &args) {
    Process.start(SCADA_RUNTIME_EXE, args);
    ASSERT_TRUE(Process.waitForStarted(5000));
  }
  // Returns the exit code after a normal exit, -1 after a crash or kill, and -1000 on timeout, so
  // a failed EXPECT_EQ shows which of the three happened.
  int Finish(int ms = 20000) {
    if (!Process.waitForFinished(ms))
      return -1000;
    return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
  }
  std::string SettingsFolder() const { return Data + "Scada/ScadaRuntime/"; }
  std::string Log() const {
    return scada_test::ReadFileBytes(SettingsFolder() + "ScadaRuntime.log");
  }
  // Polls the log every 50 ms for the text. Once the child has ended, one last read decides, since
  // the log can no longer grow, and the wait does not run on to its full timeout.
  bool WaitLog(const std::string &text, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      if (Log().find(text) != std::string::npos)
        return true;
      if (Process.state() == QProcess::NotRunning)
        return Log().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// A copy of the demo plant under a name of the test's own.
std::string DemoCopy(const std::string &dir, const std::string &name) {
  // Copies the demo byte for byte, so each test's run gets a project file name of its own.
  const std::string path = dir + name + ".hrd";
  scada_test::WriteFileBytes(path, scada_test::ReadFileBytes(SCADA_DEMO_HRD));
  return path;
}

// The run lock is machine-wide and named after the project's file name: for example,
// DemoRun_4711.hrd gives "Global\Semaphore_ScadaRuntime_run_DemoRun_4711.hrd". This is why each
// test's project name carries the pid.
std::string RunLockName(const std::string &file) {
  return "Global\\Semaphore_ScadaRuntime_run_" + file;
}

} // namespace

// Three starts that are each expected to exit with 1: no arguments, a project file that does not
// exist, and a /cfg value of ../x.
TEST(ScadaRuntime, NoProjectOrMissingFileExitsOne) {
  {
    TRuntimeProcess p("noarg");
    p.Start({});
    EXPECT_EQ(p.Finish(), 1);
  }
  {
    TRuntimeProcess p("missing");
    p.Start({QString::fromStdString(p.Data + "nothere.hrd")});
    EXPECT_EQ(p.Finish(), 1);
  }
  {
    TRuntimeProcess p("badcfg");
    p.Start({"/cfg", "../x"});
    EXPECT_EQ(p.Finish(), 1);
  }
}

TEST(ScadaRuntime, DemoReachesStartupCompleteSecondCopyExitsTwoSigtermZero) {
  TRuntimeProcess first("demo1");
  const std::string project = DemoCopy(first.Data, "DemoRun_" + std::to_string(getpid()));
  first.Start({QString::fromStdString(project)});
  ASSERT_TRUE(first.WaitLog("StartupComplete", 20000)) << first.Log();
  // The simulator found every folder and tag of the demo's sugar house.
  EXPECT_EQ(first.Log().find("не найден"), std::string::npos) << first.Log();
  // The first copy holds the run lock while it runs, and a second start on the same project is
  // expected to exit with 2.
  EXPECT_TRUE(NamedSemaphoreExists(RunLockName(ExtractFileName(project))));
  {
    TRuntimeProcess second("demo2");
    second.Start({QString::fromStdString(project)});
    EXPECT_EQ(second.Finish(), 2);
  }
  // After SIGTERM the child must exit with 0, write the session-end line to the log and release
  // the run lock.
  kill(static_cast<pid_t>(first.Process.processId()), SIGTERM);
  EXPECT_EQ(first.Finish(), 0);
  EXPECT_NE(first.Log().find("WM_QUERYENDSESSION - завершение сессии Windows"), std::string::npos);
  EXPECT_FALSE(NamedSemaphoreExists(RunLockName(ExtractFileName(project))));
}

// The launcher form names the project with /cfg, looked up in the settings folder as name +
// ".hrd", and passes a user and a password. The password must appear neither in /proc nor in the
// log.
TEST(ScadaRuntime, LauncherArgumentFormHidesThePassword) {
  TRuntimeProcess p("launcher");
  const std::string name = "LinkRun_" + std::to_string(getpid());
  os::ForceDirectories(p.SettingsFolder());
  DemoCopy(p.SettingsFolder(), name);
  p.Start({"/cfg", QString::fromStdString(name), "/user", "oper", "/pass", "Sekret-42",
           "/mnemo", "NoSuch"});
  const std::string lock = RunLockName(name + ".hrd");
  QElapsedTimer t;
  t.start();
  // The wait ends once the run lock exists, or earlier if the child exits, so a crash fails the
  // ASSERT without waiting the full 20 seconds.
  while (!NamedSemaphoreExists(lock) && t.elapsed() < 20000 &&
         p.Process.state() == QProcess::Running)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(NamedSemaphoreExists(lock)) << p.Log();
  // /proc/<pid>/cmdline holds the child's current arguments, separated by NUL bytes. The user name
  // is still expected there; the password must not be.
  const std::string cmdline =
      scada_test::ReadFileBytes("/proc/" + std::to_string(p.Process.processId()) + "/cmdline");
  EXPECT_NE(cmdline.find("oper"), std::string::npos);
  EXPECT_EQ(cmdline.find("Sekret-42"), std::string::npos);
  EXPECT_EQ(p.Log().find("Sekret-42"), std::string::npos);
  kill(static_cast<pid_t>(p.Process.processId()), SIGTERM);
  EXPECT_EQ(p.Finish(), 0);
}

// Loads the demo in this process and checks that it has at least 12 tags, including one named
// "Цикл" whose value changes within 5 seconds of starting.
TEST(ScadaRuntime, DemoValuesMove) {
  const std::string path = DemoCopy(scada_test::MakeTempDir("demoval"),
                                    "DemoValues_" + std::to_string(getpid()));
  LoadSysRoot(nullptr, path, true, "", "", 0, true, "", "", true);
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  ASSERT_NE(sys, nullptr);
  int tags = 0;
  TTag *cycle = nullptr;
  // Recursive walk over the whole tags tree that counts each TTag at any depth and keeps the one
  // named "Цикл".
  std::function<void(THWItem *)> walk = [&](THWItem *item) {
    for (int i = 0; i < item->GetChildCount(); ++i) {
      THWItem *c = item->GetChild(i);
      if (auto *t = dynamic_cast<TTag *>(c)) {
        ++tags;
        if (t->GetName() == "Цикл")
          cycle = t;
      }
      walk(c);
    }
  };
  walk(sys->GetTagsRoot());
  EXPECT_GE(tags, 12);
  ASSERT_NE(cycle, nullptr);
  sys->StartAll();
  WaitDevicesStarted(sys);
  // The value is taken only after the devices have started, so any later change counts as
  // movement.
  const double before = cycle->Value();
  EXPECT_TRUE(WaitProcessingMessages([&] { return cycle->Value() != before; }, 5000));
  // Teardown order: stop, done, clear the current root, then delete. The other in-process tests
  // repeat it.
  sys->StopAll();
  sys->DoneAll();
  SetCurrentSysRoot(nullptr);
  delete sys;
}

namespace {

// The tag at a "\\"-separated path below the tags root.
TTag *TagAt(TSystemDevice *sys, const std::string &path) {
  // Walks the path one segment at a time, taking the first child whose name matches. For
  // "Управление\\ModelTimeScale", the first round takes "Управление" below the tags root, and the
  // second, finding no further separator, takes ModelTimeScale below that.
  THWItem *item = sys->GetTagsRoot();
  size_t start = 0;
  while (item) {
    const size_t end = path.find('\\', start);
    // On the last segment end is npos, and substr with npos takes the rest of the path.
    const std::string name = path.substr(start, end == std::string::npos ? end : end - start);
    THWItem *next = nullptr;
    for (int i = 0; i < item->GetChildCount() && !next; ++i)
      if (item->GetChild(i)->GetName() == name)
        next = item->GetChild(i);
    // A missing segment leaves item null, which ends the loop, and dynamic_cast of null gives
    // null. A found item that is not a TTag also gives null.
    item = next;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return dynamic_cast<TTag *>(item);
}

} // namespace

// The simulator under the software root drives pan ВА3.2. The test waits up to a minute each for
// the vacuum gate above 10, the feed at 1, pressure below 80 and level above 0.05.
TEST(ScadaRuntime, DemoPanIsEvacuatedAndFilled) {
  const std::string path = DemoCopy(scada_test::MakeTempDir("demopan"),
                                    "DemoPan_" + std::to_string(getpid()));
  LoadSysRoot(nullptr, path, true, "", "", 0, true, "", "", true);
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  ASSERT_NE(sys, nullptr);
  TVASimulator *sim = nullptr;
  // If there are several simulators, the last one found is used.
  for (int i = 0; i < sys->GetSoftwareRoot()->GetChildCount(); ++i)
    if (auto *s = dynamic_cast<TVASimulator *>(sys->GetSoftwareRoot()->GetChild(i)))
      sim = s;
  ASSERT_NE(sim, nullptr);
  TTag *pressure = TagAt(sys, "ВА3.2\\Утфельный пар\\Давление");
  TTag *level = TagAt(sys, "ВА3.2\\Утфель\\Уровень");
  TTag *gate = TagAt(sys, "ВА3.2\\Положение\\Затвор разрежения");
  TTag *feed = TagAt(sys, "ВА3.2\\Положение\\Продукт 1");
  TTag *scale = TagAt(sys, "Управление\\ModelTimeScale");
  // One ASSERT covers all five lookups, since TagAt returns null for any path it cannot follow.
  ASSERT_TRUE(pressure && level && gate && feed && scale);
  sys->StartAll();
  WaitDevicesStarted(sys);
  EXPECT_TRUE(sim->Bound()) << sim->StatusStr();
  // The program opens the vacuum gate and the feed valve of pan 1: the
  // pressure falls from the atmosphere's and the pan fills.
  EXPECT_TRUE(WaitProcessingMessages([&] { return gate->Value() > 10; }, 60000));
  EXPECT_TRUE(WaitProcessingMessages([&] { return feed->Value() == 1; }, 60000));
  EXPECT_TRUE(WaitProcessingMessages([&] { return pressure->Value() < 80; }, 60000))
      << pressure->Value();
  EXPECT_TRUE(WaitProcessingMessages([&] { return level->Value() > 0.05; }, 60000))
      << level->Value();
  // The demo's model time scale is expected to be 5, and the product's model time must have
  // advanced past 0.
  EXPECT_EQ(scale->Value(), 5);
  EXPECT_GT(sim->Prod()->Time(), 0);
  sys->StopAll();
  sys->DoneAll();
  SetCurrentSysRoot(nullptr);
  delete sys;
}

TEST(ScadaRuntime, DemoMimicFollowsTheMovingPlant) {
  const std::string dir = scada_test::MakeTempDir("demomimic");
  const std::string path = DemoCopy(dir, "DemoMimic_" + std::to_string(getpid()));
  // The mimic file has the same stem as the demo project: the four characters ".hrd" are replaced
  // by ".ui". The copy is named Demo.ui so that OpenMnemoFormByName finds it by name in dir.
  std::string ui = SCADA_DEMO_HRD;
  ui.replace(ui.size() - 4, 4, ".ui");
  scada_test::WriteFileBytes(dir + "Demo.ui", scada_test::ReadFileBytes(ui));
  LoadSysRoot(nullptr, path, true, "", "", 0, true, "", "", true);
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  ASSERT_NE(sys, nullptr);
  sys->StartAll();
  WaitDevicesStarted(sys);
  {
    // The form is destroyed at the end of this scope, before the devices stop.
    std::unique_ptr<TMnemoForm> form(OpenMnemoFormByName("Demo", dir));
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), "Демо");
    form->show();
    auto *level = form->findChild<TScadaLabel *>("Level");
    ASSERT_NE(level, nullptr);
    ASSERT_NE(level->Tag(), nullptr);
    EXPECT_EQ(level->Tag()->GetName(), "Рівень");
    // The pan panel shows pan ВА3.2 of the simulator.
    const std::pair<const char *, const char *> pan[] = {{"PanLevel", "Уровень"},
                                                         {"PanPressure", "Давление"},
                                                         {"PanVacuumGate", "Затвор разрежения"},
                                                         {"PanSteamGate", "Затвор пара"}};
    for (const auto &[name, tag] : pan) {
      auto *label = form->findChild<TScadaLabel *>(name);
      ASSERT_NE(label, nullptr) << name;
      ASSERT_NE(label->Tag(), nullptr) << name;
      EXPECT_EQ(label->Tag()->GetName(), tag);
      // Each pan label's tag sits two levels below ВА3.2, as in ВА3.2\Утфель\Уровень.
      EXPECT_EQ(label->Tag()->Parent()->Parent()->GetName(), "ВА3.2");
    }
    for (const char *lamp : {"PanFeedLamp", "PanAirLamp", "PanDischargeLamp"})
      EXPECT_NE(form->findChild<QWidget *>(lamp), nullptr) << lamp;
    // The label's shown text, not only the tag value, must change, which exercises the label's
    // binding.
    const std::string before = level->GetValueText();
    EXPECT_TRUE(
        WaitProcessingMessages([&] { return level->GetValueText() != before; }, 5000))
        << before << " " << level->Tag()->Value() << " " << level->GetValueText();
    const QImage shot = form->grab().toImage();
    EXPECT_EQ(shot.size(), form->size());
    // When SCADA_KEEP_SHOT is set, it names a file to keep the picture in.
    if (const char *keep = getenv("SCADA_KEEP_SHOT"))
      shot.save(keep);
  }
  sys->StopAll();
  sys->DoneAll();
  SetCurrentSysRoot(nullptr);
  delete sys;
}

namespace {

// What a helper program prints, empty when it fails.
QByteArray Output(const QString &program, const QStringList &args) {
  // Runs a helper and returns its stdout, or empty after a 10-second timeout, a crash or a nonzero
  // exit. Callers therefore treat a failing helper like one that printed nothing.
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return {};
  return p.readAllStandardOutput();
}

// The pixels of a rectangle of an X window dump (its header is big-endian
// 32-bit fields), empty when the dump is shorter or the rectangle outside it.
QByteArray DumpRect(const QByteArray &xwd, int left, int top, int right, int bottom) {
  // field(i) reads header word i as a big-endian 32-bit value. In the XWD header, word 0 is the
  // header size, words 4 and 5 the width and height, 11 the bits per pixel, 12 the bytes per line
  // and 19 the number of colour entries.
  auto field = [&](int i) {
    const auto *b = reinterpret_cast<const unsigned char *>(xwd.constData()) + 4 * i;
    return static_cast<qint64>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  };
  // 100 bytes is exactly the 25 header words read below; a shorter dump has no usable header.
  if (xwd.size() < 100)
    return {};
  const qint64 width = field(4), height = field(5), bitsPerPixel = field(11),
               bytesPerLine = field(12), colors = field(19);
  // Pixels start after the header and the colour table, which takes 12 bytes per entry.
  const qint64 start = field(0) + 12 * colors;
  // The result is empty unless the rectangle fits the image, pixels are whole bytes and every row
  // lies within the dump.
  if (right > width || bottom > height || bitsPerPixel % 8 != 0 ||
      start + bytesPerLine * height > xwd.size())
    return {};
  QByteArray pixels;
  // Each row is copied from its own offset, which skips any padding at line ends. At 32 bits per
  // pixel, the panel's 430-pixel width gives 1720 bytes per row, over 230 rows.
  for (int y = top; y < bottom; ++y)
    pixels += xwd.mid(start + y * bytesPerLine + left * bitsPerPixel / 8,
                      (right - left) * bitsPerPixel / 8);
  return pixels;
}

} // namespace

// The README's first command, on the test's display: the runtime on the demo
// with /mnemo Demo shows the mimic window, and the pan panel (below y 190)
// changes as the simulated pan is evacuated and filled.
TEST(ScadaRuntime, DemoCommandShowsThePanMoving) {
  // Needs an X display, xdotool to find the window and xwd to dump it. Without a display the test
  // is skipped; without the tools it fails.
  const char *display = getenv("DISPLAY");
  if (!display || !*display)
    GTEST_SKIP() << "no X display";
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  const QString xwd = QStandardPaths::findExecutable("xwd");
  ASSERT_FALSE(xdotool.isEmpty() || xwd.isEmpty()) << "xdotool and xwd are needed";
  TRuntimeProcess p("democmd");
  const std::string path = DemoCopy(p.Data, "DemoCommand_" + std::to_string(getpid()));
  std::string ui = SCADA_DEMO_HRD;
  ui.replace(ui.size() - 4, 4, ".ui");
  scada_test::WriteFileBytes(p.Data + "Demo.ui", scada_test::ReadFileBytes(ui));
  QProcessEnvironment env = p.Process.processEnvironment();
  // The xcb platform replaces the offscreen one, so the mimic window is a real X window.
  env.insert("QT_QPA_PLATFORM", "xcb");
  p.Process.setProcessEnvironment(env);
  p.Start({QString::fromStdString(path), "/mnemo", "Demo"});

  QString window;
  QElapsedTimer t;
  t.start();
  // Polls every 200 ms, for up to 30 seconds or until the child exits, for a visible window of the
  // child's pid titled "Демо".
  while (window.isEmpty() && t.elapsed() < 30000 && p.Process.state() == QProcess::Running) {
    // The program's visible windows; the mimic window is the one titled "Демо".
    const QStringList ids =
        QString::fromUtf8(Output(xdotool, {"search", "--onlyvisible", "--pid",
                                           QString::number(p.Process.processId()), "--name", "."}))
            .split('\n', Qt::SkipEmptyParts);
    for (const QString &id : ids)
      if (QString::fromUtf8(Output(xdotool, {"getwindowname", id})).trimmed() == "Демо")
        window = id;
    if (window.isEmpty())
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(window.isEmpty()) << p.Log();
  // The pan panel: below the demo's own values, the whole width.
  auto panel = [&] { return DumpRect(Output(xwd, {"-silent", "-id", window}), 0, 190, 430, 420); };
  // A one-second wait gives the window time to paint before the first picture.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const QByteArray first = panel();
  ASSERT_FALSE(first.isEmpty()) << "the window dump is not 430 x 420 or more";
  bool changed = false;
  t.restart();
  // Takes a new picture every 500 ms for up to 20 seconds; an empty dump never counts as a change.
  while (!changed && t.elapsed() < 20000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const QByteArray now = panel();
    changed = !now.isEmpty() && now != first;
  }
  EXPECT_TRUE(changed) << p.Log();
  // Keeps a raw dump when SCADA_KEEP_SHOT is set, named by its value with ".xwd" appended.
  if (const char *keep = getenv("SCADA_KEEP_SHOT")) {
    QFile f(QString::fromUtf8(keep) + ".xwd");
    if (f.open(QIODevice::WriteOnly))
      f.write(Output(xwd, {"-silent", "-id", window}));
  }
  kill(static_cast<pid_t>(p.Process.processId()), SIGTERM);
  EXPECT_EQ(p.Finish(), 0);
}

// /mnemo with the name of a registered window class (less its "T") opens
// that window: the framework's message log shows on the test's display.
TEST(ScadaRuntime, MnemoMessagesFormOpensTheMessageLog) {
  // Needs the same display as the demo command test, but only xdotool, because the window is
  // looked for and not dumped.
  const char *display = getenv("DISPLAY");
  if (!display || !*display)
    GTEST_SKIP() << "no X display";
  const QString xdotool = QStandardPaths::findExecutable("xdotool");
  ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is needed";
  TRuntimeProcess p("msgform");
  const std::string path = DemoCopy(p.Data, "DemoMessages_" + std::to_string(getpid()));
  QProcessEnvironment env = p.Process.processEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  p.Process.setProcessEnvironment(env);
  p.Start({QString::fromStdString(path), "/mnemo", "MessagesForm"});
  bool shown = false;
  QElapsedTimer t;
  t.start();
  // Polls the child's visible windows as the demo command test does, here for one with the message
  // log's title.
  while (!shown && t.elapsed() < 30000 && p.Process.state() == QProcess::Running) {
    const QStringList ids =
        QString::fromUtf8(Output(xdotool, {"search", "--onlyvisible", "--pid",
                                           QString::number(p.Process.processId()), "--name", "."}))
            .split('\n', Qt::SkipEmptyParts);
    for (const QString &id : ids)
      if (QString::fromUtf8(Output(xdotool, {"getwindowname", id})).trimmed() ==
          QString::fromUtf8("Повідомлення конфігуратора"))
        shown = true;
    if (!shown)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(shown) << p.Log();
  // The runtime's "not found" line for /mnemo must be absent, so the window was found by its class
  // name.
  EXPECT_EQ(p.Log().find("/mnemo: вікно MessagesForm не знайдено"), std::string::npos) << p.Log();
  kill(static_cast<pid_t>(p.Process.processId()), SIGTERM);
  EXPECT_EQ(p.Finish(), 0);
}

#else
// Without SCADA_RUNTIME_EXE there is no program to run, so the suite reports a skip.
TEST(ScadaRuntime, NotBuilt) {
  GTEST_SKIP() << "ScadaRuntime is not part of this build";
}
#endif
