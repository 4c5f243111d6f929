// The user settings dialog over a WindowsProp.ini of the test's own
// settings folder: every default from an empty section, OK writing the 18
// keys, Cancel writing nothing, the threshold's inverted track bar, the
// clamped window counts, the colour dialog, F1's help page through a
// recording xdg-open, and the sound settings applied through their seams.
#include "support/ModalScript.h"

#include "HWUtilsFiles.h"
#include "dialogs/SetupUnit.h"
#include "buttons/SpeedButton.h"
#include "entry/HexEdits.h"
#include "gui/Forms.h"
#include "mainform/MainFormUnit.h"
#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "runtime/RuntimeMainForm.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using optest::TModalScript;

namespace {

// Stands in for the main form's sound seam and only remembers what the dialog sets. Priority
// starts at 10, the dialog's default threshold, so a write of any other value shows up directly.
struct PlayerDouble : IMainFormSound {
  bool Enabled() const override { return On; }
  void SetEnabled(bool on) override { On = on; }
  int SoundPlayPriority() const override { return Priority; }
  void SetSoundPlayPriority(int p) override { Priority = p; }
  // Left empty because no test here looks at downloads.
  void DownloadSoundFiles() override {}
  bool On = false;
  int Priority = 10;
};

// Gives each test an empty setup section in the shared WindowsProp.ini and installs the double as
// the sound seam, then undoes both on destruction. KeyCount therefore sees only what the dialog
// under test wrote, and no keys carry over into the next test.
struct SetupStage {
  SetupStage() {
    Ini()->EraseSection(SetupSection);
    SetMainFormSound(&Player);
  }
  ~SetupStage() {
    SetMainFormSound(nullptr);
    Ini()->EraseSection(SetupSection);
  }
  // Every read and write goes through the one ini object GetWindowsPropIni returns, the same one
  // the dialog is checked against.
  static TIniFile *Ini() { return GetWindowsPropIni(); }
  // Counts the key names in the section: 0 means the dialog wrote nothing, 18 that OK wrote its
  // full set.
  static int KeyCount() {
    TStringList keys;
    Ini()->ReadSection(SetupSection, keys);
    return keys.Count();
  }
  PlayerDouble Player;
};

} // namespace

// With an empty section every control shows its default, and OK still writes all 18 keys,
// including keys with no visible control.
TEST(SetupDialog, DefaultsAndOkWritesEveryKey) {
  SetupStage s;
  TSetup d;
  EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Опції SCADA-системи"));
  EXPECT_EQ(d.size(), QSize(325, 331));
  EXPECT_EQ(d.TrandTimesCombobox->count(), 13);
  EXPECT_EQ(d.TrandTimesCombobox->currentIndex(), 6);
  EXPECT_EQ(d.TrandTimesCombobox->itemText(6), QString::fromUtf8("4 г"));
  EXPECT_EQ(d.PanelBackColor(), 0);
  EXPECT_EQ(d.PanelPanelColor(), clBtnFace);
  EXPECT_TRUE(d.TrandOnTopCheckBox->isChecked());
  EXPECT_FALSE(d.TrandFromArcCheckBox->isChecked());
  EXPECT_TRUE(d.UseDragDropCheckBox->isChecked());
  EXPECT_TRUE(d.JournalsFromLastDate->isChecked());
  EXPECT_EQ(d.MaxWndAlarm->text(), "1");
  // Track bar 0 stands for threshold 10, because the bar shows 10 minus the stored threshold.
  EXPECT_EQ(d.ScadaMediaTrackBar->value(), 0) << "threshold 10";
  d.show();
  // The keys are read back straight after the click, so OK must have written them before the click
  // returns.
  QTest::mouseClick(d.OkButton, Qt::LeftButton);
  EXPECT_EQ(SetupStage::KeyCount(), 18);
  TIniFile *ini = SetupStage::Ini();
  EXPECT_EQ(ini->ReadString(SetupSection, "Цвет панелей графика", ""), "-2147483633");
  EXPECT_EQ(ini->ReadString(SetupSection, "Цвет графика", ""), "0");
  EXPECT_EQ(ini->ReadString(SetupSection, "Ширина графика", ""), "6");
  EXPECT_EQ(ini->ReadString(SetupSection, "Настройки", ""), "1");
  EXPECT_EQ(ini->ReadString(SetupSection, "Закрывать окно ESC", ""), "0") << "hidden, still kept";
  EXPECT_EQ(ini->ReadString(SetupSection, "Порог звуковых сообщений", ""), "10");
  // Priority 10 matches both the double's start value and the written threshold.
  EXPECT_EQ(s.Player.Priority, 10);
}

// Both stored forms read as clBtnFace, and OK writes either back as "-2147483633". Each loop round
// gets a fresh stage, so the second form is not read over the first round's write.
TEST(SetupDialog, SystemColoursReadInBothForms) {
  for (const char *stored : {"-2147483633", "-16777201"}) {
    SetupStage s;
    SetupStage::Ini()->WriteString(SetupSection, "Цвет графика", stored);
    TSetup d;
    EXPECT_EQ(d.PanelBackColor(), clBtnFace) << stored;
    d.show();
    QTest::mouseClick(d.OkButton, Qt::LeftButton);
    EXPECT_EQ(SetupStage::Ini()->ReadString(SetupSection, "Цвет графика", ""), "-2147483633");
  }
}

// Cancel must write no key and leave the sound seam alone, even after three controls changed.
// Player.On is set first so that a stray apply would flip it to false.
TEST(SetupDialog, CancelChangesNothing) {
  SetupStage s;
  s.Player.On = true;
  TSetup d;
  d.show();
  d.ScadaMediaCheckBox->setChecked(false);
  d.ScadaMediaTrackBar->setValue(5);
  d.TrandOnTopCheckBox->setChecked(false);
  QTest::mouseClick(d.CancelButton, Qt::LeftButton);
  EXPECT_EQ(SetupStage::KeyCount(), 0);
  EXPECT_TRUE(s.Player.On);
  EXPECT_EQ(s.Player.Priority, 10);
}

// Round trip through the inverted bar: stored 3 shows 7, 10 shows 0 and 1 shows 9. OK writes the
// same number back and hands it to the seam as the priority.
TEST(SetupDialog, TheThresholdShowsInverted) {
  for (int stored : {3, 10, 1}) {
    SetupStage s;
    SetupStage::Ini()->WriteInteger(SetupSection, "Порог звуковых сообщений", stored);
    TSetup d;
    EXPECT_EQ(d.ScadaMediaTrackBar->value(), 10 - stored);
    d.show();
    QTest::mouseClick(d.OkButton, Qt::LeftButton);
    EXPECT_EQ(SetupStage::Ini()->ReadInteger(SetupSection, "Порог звуковых сообщений", 0), stored);
    EXPECT_EQ(s.Player.Priority, stored);
  }
}

// On editingFinished the count is clamped to 1..9, with empty counted as below range: 0 becomes 1,
// 12 becomes 9, 5 stays 5 and "" becomes 1.
TEST(SetupDialog, WindowCountsAreClampedWhenLeft) {
  SetupStage s;
  TSetup d;
  struct Case {
    const char *typed, *shown;
  } const cases[] = {{"0", "1"}, {"12", "9"}, {"5", "5"}, {"", "1"}};
  for (const Case &c : cases) {
    d.MaxWndCtrl->setText(c.typed);
    // setText alone fires no editingFinished, so the signal is emitted by hand to run the clamp.
    emit d.MaxWndCtrl->editingFinished();
    EXPECT_EQ(d.MaxWndCtrl->text(), c.shown) << c.typed;
  }
  // MaxWndEvent gets 12 with no editingFinished, so the 9 expected under "Журнал событий" shows
  // that OK clamps on its own.
  d.MaxWndEvent->setText("12");
  d.show();
  QTest::mouseClick(d.OkButton, Qt::LeftButton);
  EXPECT_EQ(SetupStage::Ini()->ReadInteger(SetupSection, "Журнал событий", 0), 9);
}

TEST(SetupDialog, AColourComesFromTheColourDialog) {
  SetupStage s;
  TSetup d;
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  // TModalScript handles the next modal window, here the colour dialog that the PanelBack click
  // opens, and counts the handlers it played. This handler picks RGB 1,2,3 and accepts.
  TModalScript script({[](QWidget *w) {
    auto *dialog = qobject_cast<QColorDialog *>(w);
    ASSERT_NE(dialog, nullptr);
    dialog->setCurrentColor(QColor(1, 2, 3));
    dialog->accept();
  }});
  // PanelBack sits on page 0, which must be current for the click to reach it.
  d.Pages->setCurrentIndex(0);
  QTest::mouseClick(d.PanelBack, Qt::LeftButton);
  EXPECT_EQ(script.Played(), 1u);
  EXPECT_EQ(d.PanelBackColor(), RGBToColor(1, 2, 3));
  QTest::mouseClick(d.OkButton, Qt::LeftButton);
  // The colour is stored as one integer with red in the lowest byte: 1 + 2*256 + 3*65536 =
  // 0x030201.
  EXPECT_EQ(SetupStage::Ini()->ReadInteger(SetupSection, "Цвет графика", -1), 0x030201);
}

// A shell script named xdg-open, in a temporary folder put first on PATH, records its arguments,
// so the help page F1 asks for can be checked without a browser.
TEST(SetupDialog, F1OpensTheHelpPage) {
  QTemporaryDir bin;
  const QString record = bin.filePath("args");
  QFile script(bin.filePath("xdg-open"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The arguments go to a .tmp file that mv then renames, so the file the wait polls for only
  // appears once its content is complete.
  script.write(("#!/bin/sh\necho \"$@\" > '" + record + ".tmp' && mv '" + record + ".tmp' '" +
                record + "'\n")
                   .toUtf8());
  script.close();
  // Without the owner execute bit the PATH lookup would pass over the script.
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.path().toStdString() + ":" + oldPath).c_str(), 1);
  {
    SetupStage s;
    TSetup d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTest::keyClick(&d, Qt::Key_F1);
    // The launch does not block the dialog, so the test polls for the record for up to 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(record); }, 5000));
  }
  setenv("PATH", oldPath.c_str(), 1);
  QFile got(record);
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(got.readAll()).trimmed(),
            QString::fromStdString(ProgramFolder + "Help/setup.htm"));
}

// OK pushes the sound choice to whatever the main form offers: first a plain checkable tool button
// named soundBUTTON, then a designed speed button, then the runtime main window's system tool bar.
TEST(SetupDialog, OkAppliesTheSoundSettings) {
  SetupStage s;
  TForm main;
  SetMainForm(&main);
  auto *button = new QToolButton(&main);
  button->setObjectName("soundBUTTON");
  button->setCheckable(true);
  {
    TSetup d(&main);
    d.show();
    d.ScadaMediaCheckBox->setChecked(true);
    // Bar 6 means threshold 10 - 6 = 4, the priority expected below.
    d.ScadaMediaTrackBar->setValue(6);
    QTest::mouseClick(d.OkButton, Qt::LeftButton);
    // While the dialog lives, the main form can reach it through MainFormSetup.
    EXPECT_EQ(MainFormSetup(), &d);
  }
  EXPECT_EQ(MainFormSetup(), nullptr) << "the reference goes with the dialog";
  EXPECT_TRUE(button->isChecked());
  EXPECT_TRUE(s.Player.On);
  EXPECT_EQ(s.Player.Priority, 4);
  // A designed speed button of that name goes down instead.
  delete button;
  // This name differs from the tool button's only in case, and both are expected to be found.
  auto *speed = new TScadaSpeedButton(&main);
  speed->setObjectName("SoundButton");
  speed->SetGroupIndex(1); // a toggle, as a sound switch is designed
  speed->SetAllowAllUp(true);
  {
    TSetup d(&main);
    d.show();
    d.ScadaMediaCheckBox->setChecked(true);
    QTest::mouseClick(d.OkButton, Qt::LeftButton);
  }
  EXPECT_TRUE(speed->Down());
  SetMainForm(nullptr);

  // Under the runtime main window OK gives its sound command, which the
  // system tool bar's sound button follows.
  TRuntimeMainForm *runtime = CreateForm<TRuntimeMainForm>();
  SetMainForm(runtime);
  TSystemToolBar *bar = runtime->findChild<TSystemToolBar *>();
  ASSERT_NE(bar, nullptr);
  QToolButton *sound = bar->Button(sbSound);
  // Both on and off are run, so the second round shows that the button and the seam follow a
  // switch-off as well as a switch-on.
  for (bool on : {true, false}) {
    TSetup d(runtime);
    d.show();
    d.ScadaMediaCheckBox->setChecked(on);
    QTest::mouseClick(d.OkButton, Qt::LeftButton);
    EXPECT_EQ(sound->isChecked(), on);
    EXPECT_EQ(s.Player.On, on);
  }
  runtime->SetCloseRequested(true);
  SetMainForm(nullptr);
  delete runtime;
}

// Makes no assertions: it saves a picture of each of the three pages under /tmp for looking at.
TEST(SetupDialog, Pictures) {
  SetupStage s;
  TSetup d;
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  for (int page = 0; page < 3; ++page) {
    d.Pages->setCurrentIndex(page);
    // The short wait lets the new page paint before it is grabbed.
    QTest::qWait(10);
    d.grab().save(QString("/tmp/x27-setup-%1.png").arg(page));
  }
}
