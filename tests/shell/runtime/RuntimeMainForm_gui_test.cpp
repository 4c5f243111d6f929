// The runtime main window over a virtual-device project: construction and
// its timers, the start to StartupComplete, placement and reopened windows,
// the message label and the clock, alarms from a worker thread, status
// texts, the close question and the session end, the user card, the named
// windows another copy asks for.
#include "DialogAnswer.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "ScadaSync.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "forms/MultiForm.h"
#include "items/HWProjectFile.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "system/PlatformOS.h"
#include "launcher/TaskProgressBar.h"
#include "runtime/RuntimeArgs.h"
#include "runtime/RuntimeMainForm.h"
#include "sound/ScadaMedia.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// Creates a T named name and attaches it under parent. A negative index from AddChild fails the
// expectation, and the name is printed with it. The item is returned either way, cast back to T.
template <class T> T *Add(THWItem *parent, const std::string &name) {
  THWItem *item = new T(name);
  EXPECT_GE(parent->AddChild(item), 0) << name;
  return static_cast<T *>(item);
}

// A window class the tests register under a journal's or any other name.
class TTestJournal : public TMultiForm {
public:
  using TMultiForm::TMultiForm;
};
// Counts every window made by any factory that RegisterTestForm installs. The tests shown never
// reset it; they count per class in gMadeByClass instead.
std::atomic<int> gJournalsMade{0};
// Per-class count of windows made. Tests clear it before the step they measure, then compare the
// counts to see how many journals or named windows that step opened.
std::map<std::string, int> gMadeByClass;

// Registers className with a factory that counts what it made.
void RegisterTestForm(const std::string &className) {
  // className is captured by value, so each registered factory counts under its own name. Each one
  // also gives the window that name as its object name.
  RegisterFormClass(className, [className] {
    ++gJournalsMade;
    ++gMadeByClass[className];
    auto *f = new TTestJournal();
    f->setObjectName(QString::fromStdString(className));
    return f;
  });
}

// A project of one virtual device with two warning tags and one failure tag,
// saved under a name of the test's own (the run lock is per project name)
// and loaded as the current configuration.
struct TPlant {
  // The saved project file: the temp folder plus the test's own name plus ".hrd", so no two tests
  // share a run lock.
  std::string Path;
  TSystemDevice *Sys = nullptr;
  // Builds the project in memory, saves it, then destroys it, so the loaded configuration comes
  // only from the file. With load false the project is saved but not loaded; Sys stays null and
  // the destructor does nothing.
  explicit TPlant(const std::string &name, bool load = true) {
    auto sys = std::make_unique<TSystemDevice>("Система");
    auto *dev = Add<THWVirtualDevice>(sys->GetHardwareRoot(), "Вирт");
    // W1 and W2 raise warnings, E1 a failure, and N1 no alarm, so each alarm level has a tag to
    // write.
    const std::pair<const char *, TTagAlarm> tags[] = {
        {"W1", taWarningAlarm}, {"W2", taWarningAlarm}, {"E1", taErrorAlarm}, {"N1", taNoAlarm}};
    // Each tag gets its own address 16 apart on the virtual device: W1 at 0, W2 at 16, E1 at 32,
    // N1 at 48.
    int address = 0;
    for (const auto &[n, alarm] : tags) {
      auto *t = Add<TTag>(sys->GetTagsRoot(), n);
      t->SetSource(dev);
      t->SetAddres(address);
      address += 16;
      t->SetAlarm(alarm);
    }
    Path = scada_test::MakeTempDir("rt") + name + ".hrd";
    SaveProjectFile(sys.get(), Path);
    // The in-memory system is destroyed and the current root cleared before loading, so nothing
    // still points at the copy that was only used for saving.
    sys.reset();
    SetCurrentSysRoot(nullptr);
    if (load)
      Load();
  }
  void Load() {
    LoadSysRoot(nullptr, Path, true, "", "", 0, true, "", "", false);
    // Stays null if the loaded root is not a TSystemDevice. The tests check this with ASSERT_NE
    // before going on.
    Sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  }
  TTag *Tag(const std::string &name) {
    // Returns null when the found item is missing or is not a TTag.
    return dynamic_cast<TTag *>(Sys->GetTagsRoot()->FindItem(nullptr, name, true));
  }
  void Start() {
    // Waits until the devices have started, so a test can check the effects of the start as soon
    // as this returns.
    Sys->StartAll();
    WaitDevicesStarted(Sys);
  }
  ~TPlant() {
    // No loaded system means nothing to stop or delete.
    if (!Sys)
      return;
    // Devices are stopped and finished, and the global root is cleared, before the system is
    // deleted, so no global is left pointing at freed memory.
    Sys->StopAll();
    Sys->DoneAll();
    SetCurrentSysRoot(nullptr);
    delete Sys;
  }
};

// A fresh settings file for each test.
void ClearSettings() {
  // Every section of the shared window-settings file is erased, so nothing one test wrote leaks
  // into the next.
  TIniFile *ini = GetWindowsPropIni();
  TStringList sections;
  ini->ReadSections(sections);
  for (int i = 0; i < sections.Count(); ++i)
    ini->EraseSection(sections[i]);
}

// Owns one runtime main window for a test. The constructor clears the settings first, so the
// window is built against an empty settings file, and it makes the window the main form. The
// destructor undoes both.
struct TMainWindow {
  TRuntimeMainForm *Form;
  explicit TMainWindow() {
    ClearSettings();
    Form = CreateForm<TRuntimeMainForm>();
    SetMainForm(Form);
  }
  ~TMainWindow() {
    // Marks the close as requested before deletion. CancelKeepsRunningSettingsWritten sets it
    // false to get the close question instead.
    Form->SetCloseRequested(true);
    // Only resets the main form if it is still this window; a test may have installed another one.
    if (MainForm() == Form)
      SetMainForm(nullptr);
    delete Form;
  }
  TRuntimeMainForm *operator->() const { return Form; }
};

} // namespace

// ------------------------------------------------------------ pure pieces

TEST(RuntimeMainFormPieces, LabelCounterFlashesOrVanishes) {
  struct Case {
    int start;
    // Each pair is the counter after one tick and whether the label is shown after it.
    std::vector<std::pair<int, bool>> steps; // counter after the tick, shown
  } cases[] = {
      {8, {{7, true}, {6, false}, {5, true}, {4, false}, {3, true}, {2, false}, {1, true},
           {1, true}, {1, true}}},
      {-10, {{-9, true}, {-8, true}, {-7, true}, {-6, true}, {-5, true}, {-4, true}, {-3, true},
             {-2, true}, {-1, true}, {0, false}, {0, false}}},
      {0, {{0, false}}},
  };
  // Each case ticks from its start value. From 8 the counter falls by one per tick and the label
  // alternates, shown on odd values; it then holds at 1, shown. From -10 it rises, shown on every
  // tick, until 0 hides it. From 0 it stays at 0, hidden.
  for (const Case &c : cases) {
    int tag = c.start;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      bool shown = false;
      tag = StepAlarmCounter(tag, shown);
      EXPECT_EQ(tag, c.steps[i].first) << c.start << " tick " << i;
      EXPECT_EQ(shown, c.steps[i].second) << c.start << " tick " << i;
    }
  }
}

// The expected colours are exact integers; for example red 200 on a 240 grey bar gives
// 236,220,220. Any change in how the blend rounds shows up here.
TEST(RuntimeMainFormPieces, BackgroundBlendInIntegers) {
  struct Case {
    TColor color, bar, want;
  } cases[] = {
      {RGBToColor(200, 0, 0), RGBToColor(240, 240, 240), RGBToColor(236, 220, 220)},
      {RGBToColor(0, 0x80, 0xC0), RGBToColor(255, 255, 255), RGBToColor(234, 244, 249)},
      {RGBToColor(255, 255, 255), RGBToColor(0, 0, 0), RGBToColor(21, 21, 21)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(BlendAlarmBackground(c.color, c.bar), c.want) << std::hex << c.color;
}

TEST(RuntimeMainFormPieces, ClockColonBlinksWithTheSecond) {
  // A TDateTime counts days, so the time of day is added as seconds over 86400. Day 46000 is an
  // arbitrary date.
  const TDateTime base = 46000.0 + (10 * 3600 + 5 * 60) / 86400.0; // 10:05:00
  // The colon shows on even seconds and is a space on odd ones; the text is always five characters
  // plus a trailing space.
  EXPECT_EQ(ClockText(base), "10:05 ");
  EXPECT_EQ(ClockText(base + 1 / 86400.0), "10 05 ");
  EXPECT_EQ(ClockText(base + 2 / 86400.0), "10:05 ");
  // Half a second rounds to the even neighbour: 0.5 s -> 0, 1.5 s -> 2.
  EXPECT_EQ(ClockText(base + 0.5 / 86400.0), "10:05 ");
  EXPECT_EQ(ClockText(base + 1.5 / 86400.0), "10:05 ");
}

TEST(RuntimeMainFormPieces, ClockHintWithOffset) {
  // A zero offset gives the plain hint. Any other offset, given both in seconds and in days, adds
  // a signed hh:mm:ss line: -90 gives "- 00:01:30" and 3661 gives "+ 01:01:01".
  EXPECT_EQ(ClockHint(0, 0), "Системний час");
  EXPECT_EQ(ClockHint(-90, -90 / 86400.0),
            "Системний час сервера \r\rЗсув часу сервер-клієнт: \r- 00:01:30");
  EXPECT_EQ(ClockHint(3661, 3661 / 86400.0),
            "Системний час сервера \r\rЗсув часу сервер-клієнт: \r+ 01:01:01");
}

TEST(RuntimeMainFormPieces, StatusTextFlag) {
  struct Case {
    std::string raw, want;
  } cases[] = {
      {"\x01Зв'язок", "Зв'язок"},
      {"\x02", ""},
      {std::string("\xC2\x80") + "немає прав", "Помилка доступу до серверу srv\rнемає прав"},
      {std::string("\xC3\xBF") + "x", "Помилка доступу до серверу srv\rx"},
  };
  // The leading flag bytes are removed. The \x01 case keeps the rest of the text, and a lone \x02
  // leaves an empty text. The two two-byte prefixes turn the text into an access error naming the
  // server "srv", with the remaining text after a \r.
  for (const Case &c : cases)
    EXPECT_EQ(StatusText(c.raw, "srv"), c.want) << c.raw;
}

TEST(RuntimeArgs, SwitchesValuesAndPasswordWipe) {
  std::string a0 = "ScadaRuntime", a1 = "/home/u/p.hrd", a2 = "/MNEMO", a3 = "Схема",
              a4 = "/user", a5 = "oper", a6 = "/pass", a7 = "secret", a8 = "/Extra", a9 = "/host",
              a10 = "h1";
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(),
                  a6.data(), a7.data(), a8.data(), a9.data(), a10.data()};
  // A switch starts with '/', and its value is the next argument. Switches the parser does not
  // know go into Others with a lowercased name; "/Extra" becomes "extra".
  TRuntimeArgs r = ParseRuntimeArgs(11, argv, true);
  EXPECT_EQ(r.ProjectFile, "/home/u/p.hrd");
  EXPECT_EQ(r.Mnemo, "Схема");
  EXPECT_EQ(r.User, "oper");
  EXPECT_EQ(r.Password, "secret");
  EXPECT_EQ(r.Host, "h1");
  EXPECT_EQ(r.Others.count("extra"), 1u);
  EXPECT_EQ(r.Others["extra"], ""); // its next argument is a switch
  // argv[7] points into a7's buffer, so the wipe shows through a7 as six NULs, one for each
  // character of "secret".
  EXPECT_EQ(std::string(argv[7]), ""); // wiped in place
  EXPECT_EQ(a7, std::string(6, '\0'));
  // A path is not a switch, "/cfg" is, and a lone "/" is not.
  EXPECT_FALSE(IsRuntimeSwitch("/home/u/p.hrd"));
  EXPECT_TRUE(IsRuntimeSwitch("/cfg"));
  EXPECT_FALSE(IsRuntimeSwitch("/"));
}

TEST(RuntimeArgs, CfgNameRefusesPathsAndAddsExtension) {
  const std::string prog = scada_test::MakeTempDir("prog");
  const std::string settings = scada_test::MakeTempDir("set");
  scada_test::WriteFileBytes(prog + "A.hrd", "x");
  std::string error;
  // "A" with no extension resolves to A.hrd in the program folder, where the test wrote that file.
  // "B.cfg", present in neither folder, resolves into the settings folder.
  EXPECT_EQ(ResolveCfgName("A", prog, settings, error), prog + "A.hrd");
  EXPECT_EQ(ResolveCfgName("B.cfg", prog, settings, error), settings + "B.cfg");
  EXPECT_TRUE(error.empty());
  // Parent steps, folder separators, and the empty name all return "" and set an error.
  for (const char *bad : {"../A", "x/A", "..", ""}) {
    error.clear();
    EXPECT_EQ(ResolveCfgName(bad, prog, settings, error), "") << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  // The same refusal reached through the parser: "/ini" with "../o.ini" leaves Error non-empty.
  std::string b0 = "x", b1 = "/ini", b2 = "../o.ini";
  char *argv[] = {b0.data(), b1.data(), b2.data()};
  EXPECT_FALSE(ParseRuntimeArgs(3, argv, false).Error.empty());
}

// ------------------------------------------------------------- the window

TEST(RuntimeMainForm, ConstructionHiddenTimersAndLogLines) {
  // UpdateInterval is global and shared by every test, so it is saved here and restored after each
  // window.
  const int saved = GUIClass->UpdateInterval;
  GUIClass->UpdateInterval = 300;
  {
    TMainWindow w;
    EXPECT_FALSE(w->isVisible());
    // Timer1 runs from construction; Timer2, the user-card wait, starts only on a mouse move. The
    // start-up timer fires once.
    EXPECT_EQ(w->Timer1()->interval(), 300);
    EXPECT_TRUE(w->Timer1()->isActive());
    EXPECT_EQ(w->Timer2()->interval(), 300);
    EXPECT_FALSE(w->Timer2()->isActive());
    EXPECT_EQ(w->StartupTimer()->interval(), 300);
    EXPECT_TRUE(w->StartupTimer()->isSingleShot());
    ASSERT_NE(w->SystemToolBar(), nullptr); // it has a control bar
    EXPECT_EQ(w->ControlBar()->objectName(), "ControlBar");
    for (const char *m : {"SystemMenu", "TechMenu", "TrandsMenu", "ViewMenu", "HlpMenu"})
      EXPECT_NE(w->FindMenu(QString(m).toLower()), nullptr) << m;
    EXPECT_EQ(w->SystemMenu(), w->FindMenu("SystemMenu"));
    EXPECT_EQ(GetCustomMainForm(), w.Form);
    EXPECT_EQ(GetCustomMainFormSeam(), static_cast<TCustomMainFormSeam *>(w.Form));
    EXPECT_EQ(MultiFormMainWindow(), static_cast<IMultiFormMainWindow *>(w.Form));
  }
  GUIClass->UpdateInterval = saved;
  // The log is read only after the window is gone. It must hold the start line with the program
  // path.
  const std::string log = scada_test::ReadFileBytes(GetLogFileName());
  EXPECT_NE(log.find("Запуск " + os::ProgramFilePath()), std::string::npos);
  // Under 500 the user-card wait follows UpdateInterval, above it stays 500.
  GUIClass->UpdateInterval = 2000;
  {
    TMainWindow w;
    EXPECT_EQ(w->Timer2()->interval(), 500);
  }
  GUIClass->UpdateInterval = saved;
}

// With a plain form as the main form, the runtime-form lookups give null and false.
TEST(RuntimeMainForm, GateIsNilUnderAnotherMainForm) {
  auto *other = CreateForm<TForm>();
  SetMainForm(other);
  EXPECT_EQ(GetCustomMainForm(), nullptr);
  EXPECT_FALSE(IsCustomMainForm());
  SetMainForm(nullptr);
  delete other;
}

// With the settings just cleared, the first start loads placement and maximises the window.
TEST(RuntimeMainForm, FirstStartMaximisedAndStartupCompleteOnce) {
  TMainWindow w;
  TPlant plant("FirstStart");
  ASSERT_NE(plant.Sys, nullptr);
  int complete = 0;
  w->OnStartupComplete = [&] { ++complete; };
  plant.Start();
  // The start-up step is a single shot asked for 300 ms after WM_START_DONE.
  EXPECT_TRUE(w->StartupTimer()->isActive());
  EXPECT_EQ(w->StartupTimer()->interval(), 300);
  EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(w->PlacementLoaded());
  // Startup completion is awaited for up to five seconds. The 50 ms that follow give a second call
  // the chance to come, so the count of exactly one is checked with that time allowed.
  ASSERT_TRUE(WaitProcessingMessages([&] { return complete > 0; }, 5000));
  SleepProcessingMessages(50);
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(w->StartupCompleteCount(), 1);
  // Once start-up is complete, every main-menu action, the control bar, and the exchange indicator
  // are enabled.
  for (QAction *a : w->MainMenu()->actions())
    EXPECT_TRUE(a->isEnabled());
  EXPECT_TRUE(w->ControlBar()->isEnabled());
  EXPECT_TRUE(w->ExchangeIndicator()->isEnabled());
}

// The window is destroyed while its 300 ms start-up timer is still pending.
TEST(RuntimeMainForm, ClosedWithinTheStartupWaitRunsNothing) {
  TPlant plant("ClosedEarly");
  int complete = 0;
  {
    TMainWindow w;
    w->OnStartupComplete = [&] { ++complete; };
    plant.Start();
    EXPECT_TRUE(w->StartupTimer()->isActive());
  }
  // 400 ms is longer than the start-up wait, so a timer that outlived its window would have fired
  // by now and raised complete.
  SleepProcessingMessages(400);
  EXPECT_EQ(complete, 0);
}

TEST(RuntimeMainForm, PlacementLoadsOnceThenOnlyPanelSizes) {
  TMainWindow w;
  TIniFile *ini = GetWindowsPropIni();
  const std::string section = w->GetSettingsSection();
  // WindowState 0 and a fractional panel width are written before the first load, so the window
  // comes up not maximised.
  ini->WriteInteger(section, "WindowState", 0);
  ini->WriteFloat(section, "LeftDockPanelW", 5.5);
  w->LoadPlacement(section);
  EXPECT_FALSE(w->windowState() & Qt::WindowMaximized);
  w->SetPlacementLoaded();
  // Once the placement counts as loaded, a maximised state written later is ignored by the next
  // load.
  ini->WriteInteger(section, "WindowState", 2);
  w->LoadPlacement(section);
  EXPECT_FALSE(w->windowState() & Qt::WindowMaximized); // not read again
  // Saving always writes the panel sizes and StayOnDesktop, even for values that were never in the
  // file.
  w->SavePlacement(section);
  EXPECT_TRUE(ini->ValueExists(section, "LeftDockPanelW"));
  EXPECT_TRUE(ini->ValueExists(section, "BottomDockPanelH"));
  EXPECT_TRUE(ini->ValueExists(section, "StayOnDesktop"));
}

TEST(RuntimeMainForm, RestoreWindowsReopensJournalsAndResetsVisible) {
  RegisterTestForm("TWarnForm");
  RegisterTestForm("TErrorForm");
  gMadeByClass.clear();
  TMainWindow w;
  TIniFile *ini = GetWindowsPropIni();
  // Sections are named after the class plus "1". Four of them are marked visible and the info
  // window hidden.
  ini->WriteBool("TWarnForm1", "Visible", true);
  ini->WriteBool("TPropertyForm1", "Visible", true);
  ini->WriteBool("TMessagesForm1", "Visible", true);
  ini->WriteBool("TAlarmForm1", "Visible", true);
  ini->WriteBool("TInfoForm1", "Visible", false);
  w->RestoreWindows();
  // Each journal opens exactly once. TWarnForm1 opens the warning journal directly.
  EXPECT_EQ(gMadeByClass["TWarnForm"], 1);
  EXPECT_EQ(gMadeByClass["TErrorForm"], 1); // TAlarmForm opens the failure journal
  // Visible is reset to false for the windows that were handled, while TPropertyForm1 keeps true.
  EXPECT_FALSE(ini->ReadBool("TWarnForm1", "Visible", true));
  EXPECT_TRUE(ini->ReadBool("TPropertyForm1", "Visible", false));
  EXPECT_FALSE(ini->ReadBool("TMessagesForm1", "Visible", true));
  EXPECT_FALSE(ini->ReadBool("TAlarmForm1", "Visible", true));
  // Runs backwards because each deletion removes a form from the list and shifts the indices after
  // it.
  for (int i = FormCount() - 1; i >= 0; --i)
    if (dynamic_cast<TTestJournal *>(Forms(i)))
      delete Forms(i);
}

TEST(RuntimeMainForm, OpenFormByNameOnlyRegisteredClasses) {
  RegisterTestForm("TTestMnemo");
  TMainWindow w;
  // The name is given without its leading T, yet it opens the class registered as TTestMnemo, and
  // the window is shown.
  TForm *f = w->OpenFormByName("TestMnemo");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->isVisible());
  // An unregistered name opens nothing and returns null.
  EXPECT_EQ(w->OpenFormByName("NoSuchWindow"), nullptr);
  delete f;
}

TEST(RuntimeMainForm, ToolBarAlarmColoursAndCounter) {
  TMainWindow w;
  w->resize(1000, 600);
  w->show();
  TSystemToolBar *bar = w->SystemToolBar();
  QLabel *label = bar->ErrorLabel();
  // The label shows the first line of the alarm padded with a space on each side; the tooltip
  // keeps the full text. A false last argument gives the flashing counter 8, the same counter
  // StepAlarmCounter steps from 8.
  w->ShowToolBarAlarm("Насос\rдругий рядок", true, 200, false);
  EXPECT_EQ(label->text(), QString::fromUtf8(" Насос "));
  EXPECT_EQ(label->toolTip(), QString::fromUtf8("Насос\rдругий рядок"));
  EXPECT_EQ(bar->ErrorLabelTag(), 8);
  // The label sits 5 px to the right of the user label.
  EXPECT_EQ(label->x(), bar->UserLabel()->x() + bar->UserLabel()->width() + 5);
  const QImage img = label->grab().toImage();
  const TColor face = ColorToRGB(clBtnFace);
  const TColor want = BlendAlarmBackground(200, face);
  // The pixel at (1,1) must be colour 200 blended over the button face, the same value the blend
  // helper computes.
  EXPECT_EQ(img.pixelColor(1, 1), ColorToQColor(want));
  w->ShowToolBarAlarm("temp", true, 0xC08000, true);
  // A true last argument gives -10: shown on each of nine ticks, then hidden.
  EXPECT_EQ(bar->ErrorLabelTag(), -10);
  // Nine ticks take the counter from -10 to -1 with the text still there. The tenth tick reaches 0
  // and empties it.
  for (int i = 0; i < 9; ++i)
    w->Perform(WM_TAG_TICK, 1, 0);
  EXPECT_FALSE(label->text().isEmpty());
  w->Perform(WM_TAG_TICK, 1, 0);
  EXPECT_TRUE(label->text().isEmpty());
  EXPECT_EQ(bar->ErrorLabelTag(), 0);
}

TEST(RuntimeMainForm, StatusTextAccessErrorAndEmpty) {
  TMainWindow w;
  const std::string raw = std::string("\xC2\x80") + "немає доступу";
  // The lParam carries the raw status text with its flag prefix.
  w->Perform(WM_STATUS_TEXT, 0, reinterpret_cast<LPARAM>(raw.c_str()));
  QLabel *label = w->SystemToolBar()->ErrorLabel();
  // No server name is known here, so the name slot stays empty and leaves a double space.
  EXPECT_EQ(label->text(), QString::fromUtf8(" Помилка доступу до серверу  "));
  EXPECT_EQ(label->toolTip(), QString::fromUtf8("Помилка доступу до серверу \rнемає доступу"));
  // A null lParam clears the label and leaves the progress bar with no state.
  w->Perform(WM_STATUS_TEXT, 0, 0);
  EXPECT_TRUE(label->text().isEmpty());
  EXPECT_EQ(w->TaskProgress()->State(), TBS_None);
}

TEST(RuntimeMainForm, AlarmsFromAWorkerShareOneMoment) {
  RegisterTestForm("TWarnForm");
  RegisterTestForm("TErrorForm");
  gMadeByClass.clear();
  TMainWindow w;
  TIniFile *ini = GetWindowsPropIni();
  // Showing both warnings and failures is switched on, and LoadSettings reads the switches before
  // the project starts.
  ini->WriteBool("Настройки", "Отображать taWarning", true);
  ini->WriteBool("Настройки", "Отображать taErrorAlarm", true);
  w->LoadSettings();
  TPlant plant("Alarms");
  ASSERT_NE(plant.Sys, nullptr);
  plant.Start();
  // The start opened both journals once and hid them (their automatic display).
  EXPECT_EQ(gMadeByClass["TWarnForm"], 1);
  EXPECT_EQ(gMadeByClass["TErrorForm"], 1);
  gMadeByClass.clear();
  // The GUI thread keeps processing while the worker writes: a write may
  // marshal into it.
  std::atomic<bool> done{false};
  // The three alarm tags are written from another thread while the GUI thread keeps processing.
  std::thread worker([&] {
    plant.Tag("W1")->SetValue(1);
    plant.Tag("W2")->SetValue(1);
    plant.Tag("E1")->SetValue(1);
    done = true;
  });
  ASSERT_TRUE(WaitProcessingMessages([&] { return done.load(); }, 5000));
  worker.join();
  ASSERT_TRUE(WaitProcessingMessages([&] { return gMadeByClass["TWarnForm"] > 0; }, 3000));
  SleepProcessingMessages(100);
  // The three writes bring the warning journal up once and no failure journal, and the next alarm
  // moment is set more than 10 s ahead.
  EXPECT_EQ(gMadeByClass["TWarnForm"], 1);
  EXPECT_EQ(gMadeByClass["TErrorForm"], 0);
  EXPECT_GT(TCustomMainForm::NextAlarmMoment(), GetTickMs() + 10000);
  // The label shows an alarm tag's name (the one the device's pass brought
  // last), flashing with the clock; a warning back at 0 empties it.
  QLabel *label = w->SystemToolBar()->ErrorLabel();
  EXPECT_TRUE(label->toolTip().startsWith(QString::fromUtf8("Теги")))
      << label->toolTip().toStdString();
  EXPECT_EQ(gMadeByClass["TErrorForm"], 0);
  done = false;
  // Setting W1 back to 0 from another thread must empty the label's tooltip and reset its counter
  // to 0.
  std::thread back([&] {
    plant.Tag("W1")->SetValue(0);
    done = true;
  });
  ASSERT_TRUE(WaitProcessingMessages([&] { return done.load(); }, 5000));
  back.join();
  ASSERT_TRUE(WaitProcessingMessages([&] { return label->toolTip().isEmpty(); }, 3000));
  EXPECT_EQ(w->SystemToolBar()->ErrorLabelTag(), 0);
  // Deletes the test journals from the end, as the deletions shift the form list.
  for (int i = FormCount() - 1; i >= 0; --i)
    if (dynamic_cast<TTestJournal *>(Forms(i)))
      delete Forms(i);
}

TEST(RuntimeMainForm, ClockAndIndicatorOnTicks) {
  TMainWindow w;
  TPlant plant("Clock");
  ASSERT_NE(plant.Sys, nullptr);
  plant.Start();
  // The tick with wParam 4 updates the clock. With no server offset the hint is the plain one.
  w->Perform(WM_TAG_TICK, 4, 0);
  const QString text = w->DateTimeLabel()->Text();
  EXPECT_EQ(text.size(), 6);
  // Index 2 is the colon or the space, depending on which second the tick fell on.
  EXPECT_TRUE(text[2] == ':' || text[2] == ' ');
  EXPECT_EQ(w->DateTimeLabel()->toolTip(), QString::fromUtf8("Системний час"));
  // After the stop, the clock shows dashes and the exchange indicator is disabled.
  w->Perform(WM_STOP_DONE, 0, 0);
  EXPECT_EQ(w->DateTimeLabel()->Text(), "--:-- ");
  EXPECT_FALSE(w->ExchangeIndicator()->isEnabled());
}

// The window creates its alarm sound player and installs it: the two sound
// settings are the player's; an installed player is kept.
TEST(RuntimeMainForm, ItsOwnSoundPlayerHoldsTheSoundSettings) {
  {
    TMainWindow w;
    TScadaMedia *player = w->SoundPlayer();
    ASSERT_NE(player, nullptr);
    w->SoundCommand(true);
    EXPECT_TRUE(player->Enabled());
    EXPECT_TRUE(MainFormSound()->Enabled());
    w->SoundCommand(false);
    EXPECT_FALSE(player->Enabled());
    // Setting the priority through either side is seen on the other. 20 is stored as 10.
    MainFormSound()->SetSoundPlayPriority(3);
    EXPECT_EQ(player->SoundPlayPriority(), 3);
    MainFormSound()->SetSoundPlayPriority(20);
    EXPECT_EQ(player->SoundPlayPriority(), 10);
    player->SetSoundPlayPriority(4);
    EXPECT_EQ(MainFormSound()->SoundPlayPriority(), 4);
  }
  // Gone with its window: the settings fall back to the plain pair.
  MainFormSound()->SetSoundPlayPriority(10);
  EXPECT_EQ(MainFormSound()->SoundPlayPriority(), 10);

  TScadaMedia other;
  // An installed sound interface that forwards to its own player, other.
  struct TOther : IMainFormSound {
    explicit TOther(TScadaMedia &m) : M(m) {}
    bool Enabled() const override { return M.Enabled(); }
    void SetEnabled(bool on) override { M.SetEnabled(on); }
    int SoundPlayPriority() const override { return M.SoundPlayPriority(); }
    void SetSoundPlayPriority(int p) override { M.SetSoundPlayPriority(p); }
    void DownloadSoundFiles() override {}
    TScadaMedia &M;
  } installed(other);
  SetMainFormSound(&installed);
  {
    TMainWindow w;
    // With a player installed, the window makes none of its own and sends sound commands to the
    // installed one.
    EXPECT_EQ(w->SoundPlayer(), nullptr);
    w->SoundCommand(true);
    EXPECT_TRUE(other.Enabled());
  }
  // The installed interface outlives the window. It is removed at the end so later tests get the
  // window's own player.
  EXPECT_EQ(MainFormSound(), &installed);
  SetMainFormSound(nullptr);
}

TEST(RuntimeMainForm, CancelKeepsRunningSettingsWritten) {
  TMainWindow w;
  w->show();
  TIniFile *ini = GetWindowsPropIni();
  // The ScadaMedia key is deleted first, so finding it again proves the close wrote the settings
  // even though it was cancelled.
  ini->DeleteKey("Настройки", "ScadaMedia");
  w->SetCloseRequested(false);
  // Answers the close question with the cancel button; close() then returns false and the window
  // stays visible.
  scada_test::TDialogAnswer cancel(scada_test::ClickButton("Відміна"));
  EXPECT_FALSE(w->close());
  EXPECT_TRUE(cancel.Answered());
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(ini->ValueExists("Настройки", "ScadaMedia"));
  EXPECT_TRUE(ini->ValueExists("Настройки", "HelpLevel1"));
}

TEST(RuntimeMainForm, SessionEndClosesWithoutQuestionAndLeavesTheLists) {
  // The QPointer turns null once the form is deleted, which is how the test sees the close happen.
  QPointer<TRuntimeMainForm> form = CreateForm<TRuntimeMainForm>();
  SetMainForm(form);
  form->show();
  const int notices = NotifyListenerCount(), clocks = ClockListenerCount();
  // The close deletes the form, so a finished session end shows up as a null pointer.
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->QueryEndSession();
  SleepProcessingMessages(50);
  EXPECT_TRUE(form.isNull());
  // The form has left both the notification list and the clock list, one entry each.
  EXPECT_EQ(NotifyListenerCount(), notices - 1);
  EXPECT_EQ(ClockListenerCount(), clocks - 1);
  const std::string log = scada_test::ReadFileBytes(GetLogFileName());
  EXPECT_NE(log.find("WM_QUERYENDSESSION - завершение сессии Windows"), std::string::npos);
  EXPECT_NE(log.find("закрыть приложение"), std::string::npos);
}

TEST(RuntimeMainForm, UserCardOpensOnceAfterARest) {
  TMainWindow w;
  w->resize(1000, 600);
  w->show();
  int shown = 0, closed = 0;
  bool open = false;
  // The hooks replace the real user card with counters, so the test sees each show and close.
  OperatorHooks().ShowUserCard = [&](QWidget *) {
    ++shown;
    open = true;
  };
  OperatorHooks().CloseUserCard = [&] {
    ++closed;
    open = false;
  };
  OperatorHooks().UserCardOpen = [&] { return open; };
  QLabel *user = w->SystemToolBar()->UserLabel();
  const QPoint inside = user->rect().center();
  QCursor::setPos(user->mapToGlobal(inside));
  // A move over the label starts Timer2, the wait before the card opens.
  w->UserLabelMouseMove(user, inside);
  EXPECT_TRUE(w->Timer2()->isActive());
  if (QCursor::pos() == user->mapToGlobal(inside)) { // the platform moves the cursor
    ASSERT_TRUE(WaitProcessingMessages([&] { return shown == 1; }, 3000));
    // Waits a whole Timer2 interval and more, to make sure the card is not shown a second time.
    SleepProcessingMessages(w->Timer2()->interval() + 100);
    EXPECT_EQ(shown, 1);
    // With the cursor off the label, the next move closes the card.
    QCursor::setPos(user->mapToGlobal(QPoint(-50, -50)));
    w->UserLabelMouseMove(user, inside);
    ASSERT_TRUE(WaitProcessingMessages([&] { return closed == 1; }, 3000));
  }
  w->Perform(WM_USER_CHANGED, 0, 0);
  // The hooks are reset to their defaults, so later tests are not left with these lambdas.
  OperatorHooks() = TOperatorHooks{};
}

TEST(RuntimeMainForm, NamedWindowOverTheLocalSocket) {
  RegisterTestForm("TSocketWindow");
  gMadeByClass.clear();
  TMainWindow w;
  TCopyDataServer server(w.Form);
  ASSERT_TRUE(server.Listening());
  std::atomic<int> sent{0};
  // Each request that is sent adds 1. The final 10 marks the end of the thread, so the wait
  // finishes even if sending fails.
  std::thread peer([&] {
    sent += SendOpenFormRequest(server.SocketPath(), "SocketWindow") ? 1 : 0;
    sent += SendOpenFormRequest(server.SocketPath(), "Unknown") ? 1 : 0;
    sent += 10;
  });
  ASSERT_TRUE(WaitProcessingMessages([&] { return sent.load() >= 10; }, 8000));
  peer.join();
  SleepProcessingMessages(50);
  // 12 means both requests were sent.
  EXPECT_EQ(sent.load(), 12);
  EXPECT_EQ(gMadeByClass["TSocketWindow"], 1);
  // Only the known name made a window; the unknown name counted under no class.
  EXPECT_EQ(gMadeByClass.size(), 1u);
  for (int i = FormCount() - 1; i >= 0; --i)
    if (dynamic_cast<TTestJournal *>(Forms(i)))
      delete Forms(i);
}

TEST(RuntimeMainForm, MovingTheMainWindowTakesTheFreeWindowsAlong) {
  TMainWindow w;
  // Placement counts as loaded, so loading cannot maximise the window over the fixed geometry set
  // next.
  w->SetPlacementLoaded();
  w->setWindowState(Qt::WindowNoState);
  w->setGeometry(100, 100, 600, 400);
  w->show();
  auto *other = CreateForm<TForm>();
  other->setGeometry(300, 300, 200, 150);
  other->show();
  auto *hidden = CreateForm<TForm>();
  hidden->setGeometry(50, 50, 100, 100);
  SleepProcessingMessages(20);
  const QPoint before = other->pos();
  w->move(w->pos() + QPoint(10, 20));
  SleepProcessingMessages(20);
  // A visible free window moves by the same step as the main window; a hidden one stays where it
  // was.
  EXPECT_EQ(other->pos(), before + QPoint(10, 20));
  EXPECT_EQ(hidden->geometry().topLeft(), QPoint(50, 50));
  // A move that would take it past the desktop's left edge leaves it.
  other->move(MonitorBounds().MinLeft + 2, 300);
  const QPoint atEdge = other->pos();
  w->move(w->pos() + QPoint(-10, 0));
  SleepProcessingMessages(20);
  EXPECT_EQ(other->pos(), atEdge);
  delete other;
  delete hidden;
}

// The window as it stands after the start, with an alarm text in the label;
// kept as a picture when SCADA_SCREENSHOT_DIR names a folder.
TEST(RuntimeMainForm, ScreenshotAfterTheStart) {
  TMainWindow w;
  TPlant plant("Screenshot");
  plant.Start();
  // The test waits for start-up to complete before it changes the window, so placement loading
  // cannot undo the size set next.
  ASSERT_TRUE(WaitProcessingMessages([&] { return w->StartupCompleteCount() == 1; }, 5000));
  w->setWindowState(Qt::WindowNoState);
  w->resize(1000, 500);
  w->show();
  // Shows a flashing alarm. A tick may land on a hidden phase, so one more tick is sent when the
  // label is empty.
  w->ShowToolBarAlarm("Аварія насоса Н1", true, 200, false);
  w->Perform(WM_TAG_TICK, 4, 0);
  SleepProcessingMessages(50);
  if (w->SystemToolBar()->ErrorLabel()->text().isEmpty()) // a clock tick came between
    w->Perform(WM_TAG_TICK, 4, 0);
  EXPECT_FALSE(w->SystemToolBar()->ErrorLabel()->text().isEmpty());
  const QImage img = w->grab().toImage();
  if (const char *dir = getenv("SCADA_SCREENSHOT_DIR"))
    img.save(QString::fromUtf8(dir) + "/runtime-mainwindow.png");
  // Everything of the control bar lies inside the window.
  const QRect inside = w->rect();
  // Checks every visible child of the control bar against the window's rectangle, in the window's
  // own coordinates.
  for (QWidget *c : w->ControlBar()->findChildren<QWidget *>()) {
    if (c->isVisible()) {
      EXPECT_TRUE(inside.contains(QRect(c->mapTo(w.Form, QPoint(0, 0)), c->size())))
          << c->objectName().toStdString();
    }
  }
  EXPECT_TRUE(w->SystemToolBar()->isVisible());
  EXPECT_TRUE(w->DateTimePanel()->isVisible());
}
