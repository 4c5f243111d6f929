// The window base: sections and instance numbers, placement clamping and
// storage, dock zones, centring, tag re-binding, notices from worker threads,
// the MDI switch with the Window menu, opening by class, WindowsProp.ini.
#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "forms/MultiForm.h"
#include "rtl/IniFiles.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace {

// Test window that intercepts WM_STATUS_TEXT in WndProc, keeping the text, the handling thread and
// a count of notices, and passes every other message to TMultiForm::WndProc.
class TTestToolForm : public TMultiForm {
  Q_OBJECT
public:
  using TMultiForm::TMultiForm;
  // The worker test overwrites the sender's buffer before this is read, yet expects the original
  // text here, so the text must already be a copy when WndProc sees LParam.
  std::string LastText;
  std::thread::id HandledIn;
  int Notices = 0;

protected:
  // Returning early means a status notice never reaches TMultiForm::WndProc; only this one message
  // is swallowed.
  void WndProc(TMessage &m) override {
    if (m.Msg == WM_STATUS_TEXT) {
      LastText = reinterpret_cast<const char *>(m.LParam);
      HandledIn = std::this_thread::get_id();
      ++Notices;
      return;
    }
    TMultiForm::WndProc(m);
  }
};

// A second class, so the section test can show that instance numbers are counted per class.
class TOtherToolForm : public TMultiForm {
  Q_OBJECT
public:
  using TMultiForm::TMultiForm;
};

// A component with tag IDs, as the mimic controls are.
class TTestTagComponent : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  // Counted by the rebinder lambda registered in TagsRebindNeedsLParamTwo; Throws makes that
  // lambda throw instead.
  int Rebinds = 0;
  bool Throws = false;
};

// Deletes through TForm*, so the form's full destructor runs at scope end; the placement test
// relies on that destruction writing WindowsProp.ini.
struct TFormDeleter {
  void operator()(TForm *f) const { delete f; }
};
// Forms come from CreateForm<T> and are freed when the unique_ptr leaves scope, in reverse order
// of creation within a test.
template <class T> std::unique_ptr<T, TFormDeleter> Make() {
  return std::unique_ptr<T, TFormDeleter>(CreateForm<T>());
}

} // namespace

// A section is the class name plus the lowest number not held by an open window of that class: a
// gets 1, b gets 2, and other gets 1 because its class has its own count.
TEST(MultiFormSections, LowestFreeInstanceNumberPerClass) {
  auto a = Make<TTestToolForm>();
  auto b = Make<TTestToolForm>();
  auto other = Make<TOtherToolForm>();
  EXPECT_EQ(a->GetSettingsSection(), "TTestToolForm1");
  EXPECT_EQ(b->GetSettingsSection(), "TTestToolForm2");
  EXPECT_EQ(other->GetSettingsSection(), "TOtherToolForm1");
  // Freeing a releases number 1, so c takes it; d then gets 3 because b still holds 2.
  a.reset();
  // The freed number is taken again, so two open windows never share a section.
  auto c = Make<TTestToolForm>();
  EXPECT_EQ(c->GetSettingsSection(), "TTestToolForm1");
  auto d = Make<TTestToolForm>();
  EXPECT_EQ(d->GetSettingsSection(), "TTestToolForm3");
}

TEST(MultiFormPlacement, ClampTable) {
  TMonitorBounds b; // one 1920 x 1080 monitor at 0, 0
  b.MaxWidth = 1920;
  b.MaxHeight = 1080;
  // With c = 20 the expected tops are bounded by -c = -20 and 1080 - 2 * 20 = 1040, and lefts by
  // 16 inside the edges, e.g. 1920 - 16 = 1904.
  const int c = 20;
  struct {
    int top, left;
    bool main, mdi;
    int wantTop, wantLeft;
  } cases[] = {
      {-5, 10, true, false, 0, 10},      // far above with a main form: 0
      {-4, 10, true, false, -4, 10},     // -4 kept, within -c
      {-5, 10, false, false, -5, 10},    // no main form: only the monitor limit
      {-50, 10, false, false, -20, 10},  // raised to the smallest top - c
      {5000, 10, true, false, 1040, 10}, // lowered to the largest height - 2c
      {10, 9000, true, false, 10, 1904}, // far right: largest width - 16
      {10, -100, true, false, 10, -16},  // far left: smallest left - 16
      {-50, 9000, true, true, 0, 9000},  // MDI child: only the -4 rule
  };
  // ClampPlacement adjusts top and left in place, so each case works on copies; the streamed input
  // names the failing row.
  for (const auto &t : cases) {
    int top = t.top, left = t.left;
    ClampPlacement(top, left, t.main, t.mdi, c, b);
    EXPECT_EQ(top, t.wantTop) << t.top << "," << t.left;
    EXPECT_EQ(left, t.wantLeft) << t.top << "," << t.left;
  }
}

// Destroying a window writes its placement to its section; a new window of the class takes section
// 1 again and reads the values only when first shown.
TEST(MultiFormPlacement, WrittenAtDestructionReadAtFirstShow) {
  TIniFile *ini = GetWindowsPropIni();
  {
    auto f = Make<TOtherToolForm>();
    f->resize(320, 240);
    f->move(40, 50);
  }
  const std::string s = "TOtherToolForm1";
  EXPECT_EQ(ini->ReadInteger(s, "Width", 0), 320);
  EXPECT_EQ(ini->ReadInteger(s, "Height", 0), 240);
  EXPECT_EQ(ini->ReadInteger(s, "Left", 0), 40);
  EXPECT_EQ(ini->ReadString(s, "Visible", "?"), "0");
  EXPECT_EQ(ini->ReadInteger(s, "FormStyle", -1), 0);
  EXPECT_FALSE(ini->ValueExists(s, "Align")); // only while docked

  // Changing the stored size shows that g takes its size from the ini at show time rather than
  // from defaults.
  ini->WriteInteger(s, "Width", 333);
  ini->WriteInteger(s, "Height", 222);
  auto g = Make<TOtherToolForm>();
  EXPECT_FALSE(g->PlacementLoaded());
  g->show();
  EXPECT_TRUE(g->PlacementLoaded());
  EXPECT_EQ(g->width(), 333);
  EXPECT_EQ(g->height(), 222);
}

// The area is cut by fifths: a left strip narrower than 20 gives zone 3, a strip from x = 80 gives
// zone 4, top and bottom strips 10 high give zones 1 and 2, the middle gives 5, and points outside
// give 0.
TEST(MultiFormDocking, ZoneTable) {
  const int w = 100, h = 50; // W5 = 20, H5 = 10
  struct {
    QPoint p;
    int zone;
    QRect rect;
  } cases[] = {
      {{0, 0}, 3, QRect(0, 0, 50, 50)},     {{19, 25}, 3, QRect(0, 0, 50, 50)},
      {{20, 0}, 1, QRect(0, 0, 100, 25)},   {{79, 9}, 1, QRect(0, 0, 100, 25)},
      {{80, 0}, 4, QRect(50, 0, 50, 50)},   {{99, 49}, 4, QRect(50, 0, 50, 50)},
      {{20, 40}, 2, QRect(0, 25, 100, 25)}, {{50, 25}, 5, QRect(20, 10, 60, 30)},
      {{100, 10}, 0, QRect(1, 2, 3, 4)},    {{50, 50}, 0, QRect(1, 2, 3, 4)},
  };
  for (const auto &t : cases) {
    // The rect starts as a marker value, so zone 0 cases can show that DockZoneAt leaves it
    // unchanged.
    QRect r(1, 2, 3, 4);
    EXPECT_EQ(DockZoneAt(w, h, t.p, r), t.zone) << t.p.x() << "," << t.p.y();
    EXPECT_EQ(r, t.rect) << t.p.x() << "," << t.p.y();
  }
}

// The expected offsets fit half the spare room less 16, clamped at zero: (800 - 100) / 2 - 16 =
// 334 and (600 - 100) / 2 - 16 = 234, while (800 - 793) / 2 - 16 is negative and gives 0.
TEST(MultiFormCentring, OffsetsAndNoDriftOverShows) {
  EXPECT_EQ(AlignOffsets(A_BOTH, QSize(100, 100), QSize(800, 600)), QPoint(334, 234));
  EXPECT_EQ(AlignOffsets(A_HORIZONTAL, QSize(793, 100), QSize(800, 600)), QPoint(0, 0));
  EXPECT_EQ(AlignOffsets(A_HORIZONTAL, QSize(700, 100), QSize(800, 600)), QPoint(34, 0));
  EXPECT_EQ(AlignOffsets(A_BOTH, QSize(900, 900), QSize(800, 600)), QPoint(0, 0));
  EXPECT_EQ(AlignOffsets(A_NONE, QSize(1, 1), QSize(800, 600)), QPoint(0, 0));

  // The child is expected at the offsets AlignOffsets gives for this 800 x 600 main form.
  auto main = Make<TOtherToolForm>();
  main->resize(800, 600);
  SetMainForm(main.get());
  auto f = Make<TTestToolForm>();
  f->SetAlignForm(A_BOTH);
  auto *child = new QWidget(f.get());
  child->setGeometry(0, 0, 100, 100);
  // Two shows must put the child at the same spot, so centring may not add the offset again to the
  // previous position.
  for (int pass = 0; pass < 2; ++pass) {
    f->show();
    EXPECT_EQ(child->pos(), QPoint(334, 234)) << "show " << pass;
    f->hide();
  }
  // Clears the main form before main is freed at the end of the test.
  SetMainForm(nullptr);
}

// LParam 0 and 1 must rebind nothing; with 2, every component of the registered class is visited,
// the nested one and the direct child alike, and a throwing one does not stop the others.
TEST(MultiFormMessages, TagsRebindNeedsLParamTwo) {
  RegisterTagRebinder("TTestTagComponent", [](QObject *o) {
    auto *c = static_cast<TTestTagComponent *>(o);
    if (c->Throws)
      throw std::runtime_error("no tag");
    ++c->Rebinds;
  });
  auto f = Make<TTestToolForm>();
  auto *panel = new QWidget(f.get());
  auto *bad = new TTestTagComponent(panel);
  bad->Throws = true;
  auto *deep = new TTestTagComponent(panel);
  auto *top = new TTestTagComponent(f.get());
  f->Perform(WM_TAGS_REBIND, 0, 0);
  f->Perform(WM_TAGS_REBIND, 0, 1);
  EXPECT_EQ(deep->Rebinds + top->Rebinds, 0);
  f->Perform(WM_TAGS_REBIND, 0, 2);
  EXPECT_EQ(deep->Rebinds, 1); // after a failing sibling
  EXPECT_EQ(top->Rebinds, 1);
  // Unregistering keeps the lambda from being called for components in later tests.
  UnregisterTagRebinder("TTestTagComponent");
}

// Dispatch is called from a worker thread, but the handler must run in the test's GUI thread and
// still see the original text.
TEST(MultiFormMessages, NoticeFromWorkerHandledInGuiThreadWithItsText) {
  auto f = Make<TTestToolForm>();
  std::thread worker([&] {
    std::string text = "Зв'язок втрачено";
    TMessage m;
    m.Msg = WM_STATUS_TEXT;
    m.LParam = reinterpret_cast<LPARAM>(text.c_str());
    f->Dispatch(m);
    // Overwriting right after Dispatch returns, before the GUI thread has handled the notice,
    // shows whether the text was taken at once.
    text.assign(text.size(), 'x'); // the sender's buffer changes at once
  });
  // Joining first makes sure Dispatch has returned before events are pumped.
  worker.join();
  // Events are processed until exactly one notice has been handled or the timeout passes.
  EXPECT_TRUE(WaitProcessingMessages([&] { return f->Notices == 1; }, 5000));
  EXPECT_EQ(f->LastText, "Зв'язок втрачено");
  EXPECT_EQ(f->HandledIn, std::this_thread::get_id());
}

namespace {
class TTestMainWindow : public QMainWindow, public IMultiFormMainWindow {
public:
  TTestMainWindow() {
    Area = new QMdiArea(this);
    setCentralWidget(Area);
    Menu = new QMenu(this);
    for (int i = 0; i < 5; ++i)
      Menu->addAction(QString::number(i));
    // The separator is hidden while the menu holds no window entries.
    Menu->addSeparator()->setVisible(false);
    resize(900, 700);
  }
  QWidget *MainWidget() override { return this; }
  QMdiArea *MDIClient() override { return Area; }
  QMenu *WindowMenu() override { return Menu; }
  QMdiArea *Area;
  QMenu *Menu;
};
} // namespace

// Going into MDI mode must give fsMDIChild, turn docking off, add one subwindow and a menu entry
// at index 6 with the title, and show the separator; the entry follows later title changes.
TEST(MultiFormModes, MdiChildAndBackRestoresStayOnTopAndMenuEntry) {
  TTestMainWindow mw;
  mw.show();
  SetMultiFormMainWindow(&mw);
  auto f = Make<TTestToolForm>();
  f->setWindowTitle("Тренд");
  f->SetFormStyle(fsStayOnTop);
  f->SetDockable(true);
  f->show();
  ToggleMDIChild(f.get(), true);
  EXPECT_EQ(f->FormStyle(), fsMDIChild);
  EXPECT_FALSE(f->Dockable());
  EXPECT_EQ(mw.Area->subWindowList().size(), 1);
  ASSERT_EQ(mw.Menu->actions().size(), 7);
  EXPECT_EQ(mw.Menu->actions()[6]->text(), "Тренд");
  EXPECT_TRUE(mw.Menu->actions()[5]->isVisible());
  f->setWindowTitle("Тренд 2");
  EXPECT_EQ(mw.Menu->actions()[6]->text(), "Тренд 2");

  // Coming back must restore docking and make the form a top-level window again.
  ToggleMDIChild(f.get(), false);
  EXPECT_EQ(f->FormStyle(), fsStayOnTop);
  EXPECT_TRUE(f->Dockable());
  EXPECT_TRUE(f->isWindow());
  // Leaving MDI mode gives stay-on-top even for a window that was normal.
  f->SetFormStyle(fsNormal);
  ToggleMDIChild(f.get(), true);
  ToggleMDIChild(f.get(), false);
  EXPECT_EQ(f->FormStyle(), fsStayOnTop);

  // Removing the last entry brings the menu back to six actions and hides the separator again.
  f->RemoveFromWindowMenu();
  EXPECT_EQ(mw.Menu->actions().size(), 6);
  EXPECT_FALSE(mw.Menu->actions()[5]->isVisible());
  // Cleared before mw is destroyed at the end of the test.
  SetMultiFormMainWindow(nullptr);
}

// With a main form set, the system menu gets a separator and then three commands, each action
// carrying its command number in data().
TEST(MultiFormModes, MenuCommandsForToolWindows) {
  auto main = Make<TOtherToolForm>();
  SetMainForm(main.get());
  auto f = Make<TTestToolForm>();
  f->SetFormStyle(fsNormal); // whatever an earlier window of the class stored
  f->SetDockable(false);
  QMenu menu;
  f->BuildSystemMenu(&menu);
  std::vector<int> cmds;
  for (QAction *a : menu.actions())
    cmds.push_back(a->isSeparator() ? 0 : a->data().toInt());
  // The column break first, then stay on top, docking, MDI child.
  EXPECT_EQ(cmds, (std::vector<int>{0, SC_STAY_ON_TOP, SC_DOCKABLE, SC_MDI_CHILD}));
  // SC_STAY_ON_TOP toggles between fsNormal and fsStayOnTop on each call.
  f->SysCommand(SC_STAY_ON_TOP);
  EXPECT_EQ(f->FormStyle(), fsStayOnTop);
  f->SysCommand(SC_STAY_ON_TOP);
  EXPECT_EQ(f->FormStyle(), fsNormal);
  f->SysCommand(SC_DOCKABLE);
  EXPECT_TRUE(f->Dockable());
  SetMainForm(nullptr);
}

TEST(MultiFormModes, DockableSwitchSetsTheDockSiteAndTheDragKind) {
  struct TCase {
    TFormStyle Style;
    bool Set;
    bool DockSite;
    TCustomMultiForm::TDragKind Kind;
    bool Dockable;
  };
  const TCase cases[] = {
      {fsNormal, true, true, TCustomMultiForm::dkDock, true},
      {fsStayOnTop, true, true, TCustomMultiForm::dkDock, true},
      {fsMDIChild, true, false, TCustomMultiForm::dkDrag, false}, // may not dock: stays off
      {fsNormal, false, false, TCustomMultiForm::dkDrag, false},
  };
  // Each case first resets to fsNormal and not dockable, so state left by an earlier window of the
  // class cannot decide the result.
  for (const TCase &c : cases) {
    auto f = Make<TTestToolForm>();
    f->SetFormStyle(fsNormal);
    f->SetDockable(false);
    f->SetFormStyle(c.Style);
    f->SetDockable(c.Set);
    // Style and flag are folded into one number only to identify the failing case.
    SCOPED_TRACE(int(c.Style) * 10 + c.Set);
    EXPECT_EQ(f->DockSite(), c.DockSite);
    EXPECT_EQ(f->DragKind(), c.Kind);
    EXPECT_EQ(f->Dockable(), c.Dockable);
    if (c.DockSite) {
      EXPECT_EQ(f->DragMode(), TCustomMultiForm::dmAutomatic);
    }
  }
  // Off keeps the automatic drag mode: only the kind goes back to plain.
  auto f = Make<TTestToolForm>();
  f->SetFormStyle(fsNormal);
  f->SetDockable(true);
  f->SetDockable(false);
  EXPECT_EQ(f->DragMode(), TCustomMultiForm::dmAutomatic);
  EXPECT_EQ(f->DragKind(), TCustomMultiForm::dkDrag);
  // Reading asks the window anew: a window that may no longer dock reads off
  // though it is still a dock site.
  f->SetDockable(true);
  // An MDI child stays a dock site, but Dockable reads false while it may not dock.
  f->SetFormStyle(fsMDIChild);
  EXPECT_TRUE(f->DockSite());
  EXPECT_FALSE(f->Dockable());
  f->SetFormStyle(fsNormal);
  EXPECT_TRUE(f->Dockable());
  // A shown application-modal window also reads as not dockable, and it reads as dockable again
  // once hidden.
  f->setWindowModality(Qt::ApplicationModal);
  f->show();
  EXPECT_FALSE(f->Dockable());
  f->hide();
  EXPECT_TRUE(f->Dockable());
}

// ShowFormOfClass returns the open window of that class and number, or builds one with the
// registered factory; the last flag decides whether it is shown, and an unregistered class gives
// null.
TEST(MultiFormClasses, ShowFormOfClassFindsOrCreates) {
  RegisterFormClass("TOtherToolForm", [] { return CreateForm<TOtherToolForm>(); });
  TForm *a = ShowFormOfClass("TOtherToolForm", 1, false);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->isVisible());
  EXPECT_EQ(ShowFormOfClass("TOtherToolForm", 1, true), a);
  EXPECT_TRUE(a->isVisible());
  TForm *b = ShowFormOfClass("TOtherToolForm", 2, true);
  EXPECT_NE(b, a);
  EXPECT_EQ(ShowFormOfClass("TNoSuchForm", 1, true), nullptr);
  // Windows returned by ShowFormOfClass are freed by the caller here.
  delete a;
  delete b;
}

// The built-in resource must list the sections in this order, and EnsureWindowsPropFile must
// replace a missing, empty or four-byte file with it while keeping a five-byte file.
TEST(MultiFormSettings, DefaultWindowsPropWhenMissingOrTiny) {
  QFile res(":/rcdata/WindowsProp");
  ASSERT_TRUE(res.open(QIODevice::ReadOnly));
  const std::string builtIn = res.readAll().toStdString();
  EXPECT_NE(builtIn.find("LeftDockPanelW=3.26683282852173"), std::string::npos);
  const char *order[] = {"[THWConfigForm0]", "[TPropertyForm1]", "[TMessagesForm1]",
                         "[THWMainForm1]", "[PropertyEditor]"};
  // last holds where the previous section was found; each section must start at or after it.
  size_t last = 0;
  for (const char *s : order) {
    size_t at = builtIn.find(s);
    ASSERT_NE(at, std::string::npos) << s;
    EXPECT_GE(at, last) << s;
    last = at;
  }
  std::string dir = scada_test::MakeTempDir("wprop");
  struct {
    const char *content;
    bool replaced;
  } cases[] = {{nullptr, true}, {"", true}, {"abcd", true}, {"abcde", false}};
  for (const auto &t : cases) {
    std::string path = dir + "WindowsProp.ini";
    // Removing the file first makes the nullptr case really start with no file.
    std::remove(path.c_str());
    if (t.content)
      scada_test::WriteFileBytes(path, t.content);
    EnsureWindowsPropFile(path);
    std::string now = scada_test::ReadFileBytes(path);
    if (t.replaced)
      EXPECT_EQ(now, builtIn);
    else
      EXPECT_EQ(now, t.content);
  }
}

#include "MultiForm_gui_test.moc"

// A window freed while one of its controls has the focus: the focus leaves
// the control while the QWidget part tears the children down, after the
// window's own part is gone. The sanitizer build catches a handler that
// still reaches the window then.
TEST(MultiFormFocus, WindowFreedWhileItsControlHasTheFocus) {
  // other stays open throughout, so another window is always there to take the focus.
  auto other = Make<TOtherToolForm>();
  other->show();
  for (int round = 0; round < 3; ++round) {
    auto f = Make<TTestToolForm>();
    auto *edit = new QLineEdit(f.get());
    f->show();
    f->activateWindow();
    edit->setFocus();
    // Focus events are delivered before the window is freed while edit has the focus.
    QApplication::processEvents();
    f.reset();
    QApplication::processEvents();
  }
  // The surviving window still tracks its own focus.
  auto *edit = new QLineEdit(other.get());
  other->activateWindow();
  edit->setFocus();
  QApplication::processEvents();
  // Only checked when the focus really landed on edit, since activation can be refused by the
  // platform.
  if (QApplication::focusWidget() == edit) {
    EXPECT_TRUE(other->Focused());
  }
}
