// The runtime main window's menu images (copies of the shared list, the
// tool bar's grey disabled look), the system log command with the crash
// report through a recording viewer and a recording xdg-open, and the window
// menu "Вікна" over real MDI children: "Закрити все", the checked entry of
// the active child, an entry's click on a minimised child.
#include "../../core/tags/TagTestPlant.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "forms/MnemoFormUnit.h"
#include "forms/MultiForm.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "runtime/RuntimeMainForm.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace windows_test {

// A runtime tool window by its class name: "Закрити все" closes it too.
class TReplayForm : public TMultiForm {
  Q_OBJECT
public:
  using TMultiForm::TMultiForm;
};

// An MDI child whose end frees another one: the list "Закрити все" walks
// loses a window on the way.
class TPairedForm : public TMultiForm {
  Q_OBJECT
public:
  using TMultiForm::TMultiForm;
  // QPointer::data() gives null once the partner is already gone, and deleting null does nothing.
  // So whichever of the pair is freed first, the other is freed at most once, and the walk over
  // the window list must cope with an entry that disappears during the walk.
  ~TPairedForm() override { delete Partner.data(); }
  QPointer<QWidget> Partner;
};

} // namespace windows_test

namespace {

// The window is shown, activated and waited on until exposed, so that later grabs, popups and
// focus checks work on a real on-screen window. The expectation does not abort the test if
// exposure times out. UpdateMenus then builds the menus and their image lists.
TRuntimeMainForm *ShownMainForm() {
  auto *form = CreateForm<TRuntimeMainForm>();
  form->resize(900, 700);
  form->show();
  form->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(form));
  form->UpdateMenus();
  return form;
}

// The form is marked as asked to close before it is deleted. The last test shows that MDI children
// still open are freed together with it.
void Finish(TCustomMainForm *form) {
  form->SetCloseRequested(true);
  delete form;
}

// The form is shown as a plain window first, then ToggleMDIChild moves it into the MDI area. After
// that its parent widget is a QMdiSubWindow, which SubOf relies on. The caption is read as UTF-8.
template <class T> T *MdiChild(const char *caption) {
  T *f = CreateForm<T>();
  f->setWindowTitle(QString::fromUtf8(caption));
  f->resize(260, 180);
  f->show();
  ToggleMDIChild(f, true);
  return f;
}

// The window entries of "Вікна" (after its six fixed items).
QList<QAction *> Entries(TCustomMainForm *form) {
  // Index 5 is the last fixed item. The tests expect it to be visible only while at least one
  // window entry exists.
  return form->WindowsMenu()->actions().mid(6);
}

// Each entry's data holds the child widget as a QObject*. The function returns null when no entry
// points at w; only some callers check for that before dereferencing.
QAction *EntryOf(TCustomMainForm *form, QWidget *w) {
  for (QAction *a : Entries(form))
    if (a->data().value<QObject *>() == w)
      return a;
  return nullptr;
}

// qobject_cast yields null when w is not inside an MDI sub-window.
QMdiSubWindow *SubOf(QWidget *w) {
  return qobject_cast<QMdiSubWindow *>(w->parentWidget());
}

// A pixel counts as grey when it is less than half opaque, or when all three channels are exactly
// equal. For example, (128,128,128) is grey but (128,129,128) is not.
bool IsGrey(QRgb p) {
  return qAlpha(p) < 128 || (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
}

// Alpha is ignored. Differences of up to 8 between neighbouring channels still count as grey, to
// allow for rounding. For example, (100,110,100) counts as coloured because |100−110| = 10 > 8.
int ColouredPixels(const QImage &image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (std::abs(qRed(p) - qGreen(p)) > 8 || std::abs(qGreen(p) - qBlue(p)) > 8)
        ++n;
    }
  return n;
}

} // namespace

// ------------------------------------------------------------------ images

TEST(MainFormMenuImages, SharedIconsCopiedOnceOthersByRule) {
  tagtest::TTagPlant plant;
  TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
  form->UpdateMenus();
  TImageList *shared = GetCfgImageList24();
  // The list must hold more than 60 images so that index 30 and the index-2 image of the events
  // command both exist.
  ASSERT_GT(shared->Count(), 60);
  ASSERT_NE(form->MenuImages(), nullptr);
  // The menus took their copies; asking again adds nothing.
  const int built = form->MenuImages()->Count();
  // Shared index 2 already has a copy made for "Журнал подій". Asking for it returns that copy's
  // index and leaves the count unchanged.
  const int events = form->MenuImageIndex(2);
  EXPECT_EQ(form->MenuImages()->Count(), built);
  EXPECT_EQ(form->FindCommand(QString::fromUtf8("Журнал подій"))->property("MenuImageIndex"),
            events);
  // An index no command uses: one copy, the same index the second time, the
  // shared image's pixels.
  const int fresh = form->MenuImageIndex(30);
  // Shared index 30 is unused, so its copy is appended at the end and its index equals the count
  // before the call.
  EXPECT_EQ(fresh, built);
  EXPECT_EQ(form->MenuImageIndex(30), fresh);
  EXPECT_EQ(form->MenuImages()->Count(), built + 1);
  EXPECT_EQ(form->MenuImages()->Image(fresh), shared->Image(30));
  EXPECT_EQ(form->MenuImages()->Mask(fresh), shared->Mask(30));
  const struct {
    int Index, Want;
  } outside[] = {{-1, -1}, {-1000, -1}, {shared->Count(), -1}, {999, -1}, {1000, 0}, {1003, 3}};
  for (const auto &c : outside)
    EXPECT_EQ(form->MenuImageIndex(c.Index), c.Want) << c.Index;
  // None of the out-of-range calls added a copy.
  EXPECT_EQ(form->MenuImages()->Count(), built + 1);
  Finish(form);
}

TEST(MainFormMenuImages, DisabledToolButtonShowsTheGreyCopy) {
  tagtest::TTagPlant plant;
  TRuntimeMainForm *form = ShownMainForm();
  form->ControlBar()->setEnabled(true);
  QToolButton *button = form->SystemToolBar()->Button(sbInfoJournal);
  ASSERT_NE(button, nullptr);
  QAction *command = form->FindCommand(QString::fromUtf8("Інформаційні повідомлення"));
  ASSERT_EQ(button->defaultAction(), command);
  ASSERT_NE(form->DisabledMenuImages(), nullptr);
  // The grey list runs parallel to the normal list, index by index, so the same MenuImageIndex
  // works for both.
  EXPECT_EQ(form->DisabledMenuImages()->Count(), form->MenuImages()->Count());
  const int at = command->property("MenuImageIndex").toInt();
  ASSERT_GE(at, 0);
  const QImage normal = form->MenuImages()->ArgbImage(at);
  const QImage grey = form->DisabledMenuImages()->ArgbImage(at);
  // Without colour in the source icon, the grey checks below would pass trivially.
  ASSERT_GT(ColouredPixels(normal), 0) << "the journal's icon has colour";
  for (int y = 0; y < grey.height(); ++y)
    for (int x = 0; x < grey.width(); ++x) {
      const QRgb n = normal.pixel(x, y), g = grey.pixel(x, y);
      ASSERT_EQ(qAlpha(g), qAlpha(n)) << x << "," << y;
      ASSERT_TRUE(IsGrey(g)) << x << "," << y;
      // Pixels that are half transparent or more only need to be grey. Opaque ones must carry
      // exactly the GrayLevel of the source colour in the red channel.
      if (qAlpha(n) >= 128)
        ASSERT_EQ(qRed(g), GrayLevel(qRed(n), qGreen(n), qBlue(n))) << x << "," << y;
    }
  const QSize size(24, 24);
  // The icon's Disabled mode must give the prepared grey copy pixel for pixel, rather than a
  // disabled look generated by the style.
  EXPECT_EQ(
      button->icon().pixmap(size, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32),
      grey);
  // On screen: the enabled button shows colour, the disabled one none.
  QTest::qWait(50);
  EXPECT_GT(ColouredPixels(button->grab().toImage()), 0);
  command->setEnabled(false);
  ASSERT_FALSE(button->isEnabled());
  QTest::qWait(50);
  EXPECT_EQ(ColouredPixels(button->grab().toImage()), 0);
  // A toggled image keeps the grey look too.
  QAction *sound = form->FindCommand(QString::fromUtf8("Звуковий супровід подій"));
  sound->setEnabled(false);
  // Toggling the checked state while disabled may switch the image. The two lists must stay equal
  // in length both before and after UpdateMenus rebuilds them.
  sound->setChecked(!sound->isChecked());
  const int soundAt = sound->property("MenuImageIndex").toInt();
  EXPECT_EQ(form->DisabledMenuImages()->Count(), form->MenuImages()->Count());
  form->UpdateMenus();
  EXPECT_EQ(form->DisabledMenuImages()->Count(), form->MenuImages()->Count());
  EXPECT_EQ(
      sound->icon().pixmap(size, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32),
      form->DisabledMenuImages()->ArgbImage(soundAt));
  // The whole menu draws through the framework's style.
  EXPECT_EQ(form->MainMenu()->style(), GUIOwnerDrawStyle());
  EXPECT_EQ(form->WindowsMenu()->style(), GUIOwnerDrawStyle());
  EXPECT_EQ(form->SystemMenu()->style(), GUIOwnerDrawStyle());
  Finish(form);
}

// -------------------------------------------------------------- system log

namespace {

// A program that appends its arguments, one line per run, to a file.
std::string RecordingProgram(const std::string &dir, const std::string &name,
                             const std::string &record) {
  const std::string path = dir + name;
  // The script appends its arguments as one line per run to the record file; the record path is
  // single-quoted inside the script. chmod makes the script executable, so it can start from PATH.
  scada_test::WriteFileBytes(path, "#!/bin/sh\necho \"$@\" >> '" + record + "'\n");
  chmod(path.c_str(), 0755);
  return path;
}

QWidget *ShownMessagesForm() {
  // Only a visible top-level form of class TMessagesForm counts. The function returns null when
  // there is none.
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && FormClassName(w) == "TMessagesForm")
      return w;
  return nullptr;
}

std::string SortedLines(const std::string &text) {
  // SkipEmptyParts drops the empty tail after the final newline, and sorting makes the comparison
  // independent of order. For example, "b\na\n" becomes "a\nb".
  QStringList lines = QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
  lines.sort();
  return lines.join('\n').toStdString();
}

} // namespace

TEST(MainFormSystemLog, CrashReportThroughViewerOrOpenerThenTheLog) {
  tagtest::TTagPlant plant;
  const std::string bin = scada_test::MakeTempDir("bin");
  const std::string opened = bin + "opened", viewed = bin + "viewed";
  RecordingProgram(bin, "xdg-open", opened);
  const std::string viewer = RecordingProgram(bin, "crash-viewer", viewed);
  scada_test::WriteFileBytes(bin + "not-executable", "#!/bin/sh\n");
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Putting the temporary directory first makes the recording xdg-open win over any real one, and
  // lets "crash-viewer" resolve by bare name.
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  const std::string log = GetLogFileName();
  ASSERT_FALSE(log.empty());
  // The report is expected in the log's folder, named after the program file plus
  // ".bugreport.txt".
  const std::string report =
      ExtractFilePath(log) + ExtractFileName(GetProgramFileName()) + ".bugreport.txt";
  TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
  form->UpdateMenus();
  QAction *command = form->FindCommand(QString::fromUtf8("Системний лог"));
  ASSERT_NE(command, nullptr);
  // When a usable viewer is set and a report exists, the viewer gets the report and xdg-open gets
  // only the log. When the viewer is empty, missing, not executable or looks like an option,
  // xdg-open gets both files. When there is no report, only the log is opened.
  const struct {
    const char *Name;
    std::string Viewer; // the setting
    bool Report;        // a crash report lies beside the log
    std::string Viewed, Opened;
  } cases[] = {
      {"viewer and report", viewer, true, report, log},
      {"viewer by name on PATH", "crash-viewer", true, report, log},
      {"no report", viewer, false, "", log},
      {"no viewer set", "", true, "", report + "\n" + log},
      {"viewer missing", bin + "gone", true, "", report + "\n" + log},
      {"viewer not executable", bin + "not-executable", true, "", report + "\n" + log},
      {"viewer named as an option", "-x", true, "", report + "\n" + log},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // The records and the report are cleared so each case starts from empty files.
    QFile::remove(QString::fromStdString(opened));
    QFile::remove(QString::fromStdString(viewed));
    QFile::remove(QString::fromStdString(report));
    if (c.Report)
      scada_test::WriteFileBytes(report, "crash\n");
    GetWindowsPropIni()->WriteString("Настройки", "CrashReportViewer", c.Viewer);
    command->trigger();
    // Every echo ends with a newline, so one expected line of n bytes needs n+1 bytes. For two
    // lines, report + "\n" + log plus 1 covers both newlines.
    const size_t want = c.Opened.size() + 1;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return scada_test::ReadFileBytes(opened).size() >= want; }, 5000));
    if (!c.Viewed.empty())
      EXPECT_TRUE(
          QTest::qWaitFor([&] { return !scada_test::ReadFileBytes(viewed).empty(); }, 5000));
    QTest::qWait(150); // a program started by mistake would come after them
    // The openers run side by side: their lines come in any order.
    EXPECT_EQ(SortedLines(scada_test::ReadFileBytes(opened)), SortedLines(c.Opened));
    // The viewer is expected to run at most once, so its record is compared with a single line, or
    // with nothing.
    EXPECT_EQ(SortedLines(scada_test::ReadFileBytes(viewed)), c.Viewed);
  }
  // Ctrl held: the message log window, nothing opened.
  QFile::remove(QString::fromStdString(opened));
  QFile::remove(QString::fromStdString(viewed));
  ASSERT_EQ(ShownMessagesForm(), nullptr);
  QTest::keyPress(form, Qt::Key_Control, Qt::ControlModifier);
  ASSERT_TRUE(QApplication::keyboardModifiers() & Qt::ControlModifier);
  command->trigger();
  QTest::keyRelease(form, Qt::Key_Control);
  QPointer<QWidget> messages = ShownMessagesForm();
  ASSERT_FALSE(messages.isNull());
  QTest::qWait(150);
  EXPECT_EQ(scada_test::ReadFileBytes(opened), "");
  EXPECT_EQ(scada_test::ReadFileBytes(viewed), "");
  // The Ctrl path still writes "показать системный лог" into the log file.
  EXPECT_NE(scada_test::ReadFileBytes(log).find("показать системный лог"), std::string::npos);
  delete messages.data();
  // The setting, the report and PATH are restored so later tests see the original environment.
  GetWindowsPropIni()->DeleteKey("Настройки", "CrashReportViewer");
  QFile::remove(QString::fromStdString(report));
  Finish(form);
  setenv("PATH", oldPath.c_str(), 1);
}

// ------------------------------------------------------------- window menu

TEST(MainFormWindowsMenu, CloseAllFreesEveryChildAndTheToolWindows) {
  tagtest::TTagPlant plant;
  TRuntimeMainForm *form = ShownMainForm();
  QPointer<TMnemoForm> mimic1 = MdiChild<TMnemoForm>("Мнемосхема 1");
  QPointer<TMnemoForm> mimic2 = MdiChild<TMnemoForm>("Мнемосхема 2");
  QPointer<windows_test::TPairedForm> paired = MdiChild<windows_test::TPairedForm>("Пара");
  QPointer<TMultiForm> partner = MdiChild<TMultiForm>("Партнер");
  // The link is set after both forms exist, so the pair is freed together whichever is freed
  // first.
  paired->Partner = partner.data();
  // The tool window is top level, not an MDI child; the guard turns null when it is deleted.
  auto *tool = CreateForm<windows_test::TReplayForm>();
  QPointer<TForm> toolGuard(tool);
  tool->show();
  ASSERT_EQ(form->MDIClient()->subWindowList().size(), 4);
  ASSERT_EQ(Entries(form).size(), 4);
  // This fixed item shows only while window entries exist.
  EXPECT_TRUE(form->WindowsMenu()->actions()[5]->isVisible());

  form->FindCommand(QString::fromUtf8("Закрити все"))->trigger();
  EXPECT_TRUE(mimic1.isNull());
  EXPECT_TRUE(mimic2.isNull());
  EXPECT_TRUE(paired.isNull());
  EXPECT_TRUE(partner.isNull());
  EXPECT_TRUE(form->MDIClient()->subWindowList().isEmpty());
  EXPECT_TRUE(Entries(form).isEmpty());
  EXPECT_FALSE(form->WindowsMenu()->actions()[5]->isVisible());
  // The tool window is freed later, through the event loop, so the test polls. The MDI children
  // above are gone at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return toolGuard.isNull(); }, 5000));
  // Nothing left: a second run does nothing.
  form->FindCommand(QString::fromUtf8("Закрити все"))->trigger();
  EXPECT_TRUE(form->MDIClient()->subWindowList().isEmpty());
  Finish(form);
}

TEST(MainFormWindowsMenu, ActivationChecksOnlyTheActiveChildsEntry) {
  tagtest::TTagPlant plant;
  TRuntimeMainForm *form = ShownMainForm();
  std::vector<QPointer<TMultiForm>> children;
  for (const char *caption : {"Перше", "Друге", "Третє"})
    children.emplace_back(MdiChild<TMnemoForm>(caption));
  ASSERT_EQ(Entries(form).size(), 3);
  // The order 1, 0, 2, 1 returns to a child that was already active, and after each step exactly
  // one entry may be checked.
  for (size_t i : {1u, 0u, 2u, 1u}) {
    SCOPED_TRACE(i);
    form->MDIClient()->setActiveSubWindow(SubOf(children[i]));
    ASSERT_EQ(form->MDIClient()->activeSubWindow(), SubOf(children[i]));
    for (size_t j = 0; j < children.size(); ++j)
      EXPECT_EQ(EntryOf(form, children[j])->isChecked(), i == j) << j;
  }
  // The entry follows a new caption.
  children[2]->setWindowTitle("Третє (нове)");
  // The entry text follows the child's title without another UpdateMenus call.
  EXPECT_EQ(EntryOf(form, children[2])->text(), "Третє (нове)");
  for (auto &c : children)
    delete c.data();
  // Deleting a child removes its entry.
  EXPECT_TRUE(Entries(form).isEmpty());
  Finish(form);
}

TEST(MainFormWindowsMenu, ClickedEntryRestoresAndFocusesAMinimisedChild) {
  tagtest::TTagPlant plant;
  TRuntimeMainForm *form = ShownMainForm();
  QPointer<TMnemoForm> first = MdiChild<TMnemoForm>("Котельня");
  QPointer<TMnemoForm> second = MdiChild<TMnemoForm>("Насосна");
  // The first child is minimised, then the second is made active, so the clicked entry belongs to
  // a minimised, inactive child.
  SubOf(first)->showMinimized();
  form->MDIClient()->setActiveSubWindow(SubOf(second));
  ASSERT_TRUE(SubOf(first)->isMinimized());
  ASSERT_TRUE(EntryOf(form, second)->isChecked());
  // Through the open menu, as the operator does it.
  QMenu *menu = form->WindowsMenu();
  menu->popup(form->mapToGlobal(QPoint(20, 20)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000));
  // The pause lets the menu lay out its items before actionGeometry is read.
  QTest::qWait(50);
  QAction *entry = EntryOf(form, first);
  ASSERT_NE(entry, nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 2000));
  EXPECT_FALSE(SubOf(first)->isMinimized());
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(form->MDIClient()->activeSubWindow(), SubOf(first));
  // Focus arrives through events, so the test polls until the child or one of its widgets holds
  // it.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        QWidget *focus = QApplication::focusWidget();
        return focus && (focus == first || first->isAncestorOf(focus));
      },
      2000));
  EXPECT_TRUE(EntryOf(form, first)->isChecked());
  EXPECT_FALSE(EntryOf(form, second)->isChecked());
  // A second click on the checked entry keeps it checked.
  EntryOf(form, first)->trigger();
  EXPECT_TRUE(EntryOf(form, first)->isChecked());
  delete first.data();
  delete second.data();
  Finish(form);
}

TEST(MainFormWindowsMenu, StoredMdiStyleEntersTheAreaWithAnEntry) {
  tagtest::TTagPlant plant;
  TRuntimeMainForm *form = ShownMainForm();
  std::string section;
  {
    // A throwaway form gives the settings section that every TMnemoForm reads.
    TMnemoForm *f = CreateForm<TMnemoForm>();
    section = f->GetSettingsSection();
    delete f;
  }
  GetWindowsPropIni()->WriteInteger(section, "FormStyle", fsMDIChild);
  QPointer<TMnemoForm> f = CreateForm<TMnemoForm>();
  ASSERT_EQ(f->GetSettingsSection(), section);
  ASSERT_EQ(f->FormStyle(), fsMDIChild);
  f->setWindowTitle("Збережена");
  f->show();
  ToggleMDIChild(f, true);
  EXPECT_NE(SubOf(f), nullptr);
  EXPECT_EQ(form->MDIClient()->subWindowList().size(), 1);
  ASSERT_NE(EntryOf(form, f), nullptr);
  EXPECT_EQ(EntryOf(form, f)->text(), "Збережена");
  delete f.data();
  // The key is removed so later forms of this class are not created as MDI children.
  GetWindowsPropIni()->DeleteKey(section, "FormStyle");
  Finish(form);
}

TEST(MainFormWindowsMenu, MainWindowGoesWithChildrenStillOpen) {
  tagtest::TTagPlant plant;
  TRuntimeMainForm *form = ShownMainForm();
  QPointer<TMnemoForm> first = MdiChild<TMnemoForm>("Котельня");
  QPointer<TMnemoForm> second = MdiChild<TMnemoForm>("Насосна");
  form->MDIClient()->setActiveSubWindow(SubOf(first));
  ASSERT_TRUE(EntryOf(form, first)->isChecked());
  // Children still open go with the main window, their entries with them.
  Finish(form);
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second.isNull());
}

#include "MainFormWindows_gui_test.moc"
