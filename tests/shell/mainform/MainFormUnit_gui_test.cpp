// The runtime main window's own controls: the system tool bar's order and
// sizes, both control-bar kinds and band drags by the grabbers, the exchange
// indicator's colours and hints on a fake tick clock, the clock that never
// re-lays out, the splash settings.
#include "HWUtilsDialogs.h"
#include "TestEnv.h"
#include "base/ScadaLimits.h"
#include "base/ScadaTypes.h"
#include "engine/HWSystemDevice.h"
#include "mainform/ControlBarLayout.h"
#include "mainform/MainFormUnit.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Replaces the tick source for the object's lifetime and clears both sources again in the
// destructor. The first source stays null. Tests move time by adding to Tick.
struct TFakeTick {
  std::atomic<uint64_t> Tick{100000};
  TFakeTick() {
    SetSystemClockSources(nullptr, [this] { return Tick.load(); });
  }
  ~TFakeTick() { SetSystemClockSources(nullptr, nullptr); }
};

// Answers the two ownership questions from plain flags set by each case.
struct TExchangeDouble : IExchangeOwner {
  bool Client = false, Device = false;
  bool HasStationClient() const override { return Client; }
  bool HasExchangeDevice() const override { return Device; }
};

// The bar's controls left to right, named by kind.
std::vector<std::string> ReadOrder(TSystemToolBar *bar) {
  // Items() gives no screen order, so controls are sorted by x. Separators have no object name and
  // show as "|".
  std::vector<QWidget *> items = bar->Items();
  std::stable_sort(items.begin(), items.end(),
                   [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
  std::vector<std::string> out;
  for (QWidget *w : items)
    out.push_back(w->objectName().isEmpty() ? "|" : w->objectName().toStdString());
  return out;
}

QRgb Rgb(TColor c) {
  return ColorToQColor(c).rgb();
}

} // namespace

// The cases differ only in the hint-level buttons; when both are enabled, level 2 comes before
// level 1, left to right.
TEST(SystemToolBar, ControlsLeftToRightWithAndWithoutHintLevels) {
  struct Case {
    bool level1, level2;
    std::vector<std::string> want;
  } cases[] = {
      {false, false,
       {"NewTrendButton", "|", "SettingsButton", "|", "InfoJournalButton", "WarningJournalButton",
        "FailureJournalButton", "|", "MessageJournalButton", "EventJournalButton", "|",
        "SoundToolButton", "|", "ChangeUserButton", "UserLabel", "|", "ErrorLabel"}},
      {true, true,
       {"NewTrendButton", "|", "SettingsButton", "|", "InfoJournalButton", "WarningJournalButton",
        "FailureJournalButton", "|", "MessageJournalButton", "EventJournalButton", "|",
        "SoundToolButton", "|", "HintLevel2Button", "HintLevel1Button", "|", "ChangeUserButton",
        "UserLabel", "|", "ErrorLabel"}},
      {true, false,
       {"NewTrendButton", "|", "SettingsButton", "|", "InfoJournalButton", "WarningJournalButton",
        "FailureJournalButton", "|", "MessageJournalButton", "EventJournalButton", "|",
        "SoundToolButton", "|", "HintLevel1Button", "|", "ChangeUserButton", "UserLabel", "|",
        "ErrorLabel"}},
  };
  for (const Case &k : cases) {
    // These settings are global; both are reset after the loop so other tests start from the
    // default.
    SetHintLevel1Enabled(k.level1);
    SetHintLevel2Enabled(k.level2);
    QWidget host;
    host.resize(900, 40);
    // Created without a parent, so nothing is arranged until setParent below.
    auto *bar = new TSystemToolBar(nullptr);
    bar->resize(800, 32);
    EXPECT_TRUE(bar->Items().empty()); // arranged once it has a parent
    bar->setParent(&host);
    EXPECT_EQ(ReadOrder(bar), k.want) << k.level1 << k.level2;
    // Nothing overlaps: each control starts where the previous one ends.
    std::vector<QWidget *> items = bar->Items();
    for (size_t i = 1; i < items.size(); ++i)
      EXPECT_EQ(items[i]->x(), items[i - 1]->x() + items[i - 1]->width());
    for (QWidget *w : items) {
      if (qobject_cast<QToolButton *>(w))
        EXPECT_EQ(w->size(), QSize(31, 30)) << w->objectName().toStdString();
      else if (w->objectName().isEmpty()) {
        EXPECT_EQ(w->width(), 6);
        EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
      }
    }
    // The error label takes the remaining width and ends 2 px short of the bar's 800 px edge.
    EXPECT_EQ(bar->ErrorLabel()->x() + bar->ErrorLabel()->width(), 800 - 2);
    EXPECT_TRUE(bar->Button(sbSound)->isCheckable());
    // The sound control is named SoundToolButton, so no widget is named SoundButton.
    EXPECT_EQ(host.findChild<QWidget *>("SoundButton"), nullptr);
  }
  SetHintLevel1Enabled(false);
  SetHintLevel2Enabled(false);
}

TEST(SystemToolBar, LabelsAndMessageText) {
  QWidget host;
  auto *bar = new TSystemToolBar(&host);
  bar->resize(600, 32);
  EXPECT_EQ(bar->UserLabel()->text(), "[]");
  EXPECT_EQ(bar->ErrorLabel()->text(), QString::fromUtf8("Страшная ошибка"));
  EXPECT_EQ(bar->ErrorLabel()->palette().color(QPalette::WindowText), QColor(200, 0, 0));
  EXPECT_TRUE(bar->ErrorLabel()->isHidden());
  bar->SetMessageText(QString::fromUtf8("Аварія насоса"));
  bar->SetMessageColor(clYellow);
  bar->ShowMessageText(true);
  EXPECT_EQ(bar->ErrorLabel()->text(), QString::fromUtf8("Аварія насоса"));
  EXPECT_EQ(bar->ErrorLabel()->toolTip(), QString::fromUtf8("Аварія насоса"));
  // clYellow converts to (255, 255, 0).
  EXPECT_EQ(bar->ErrorLabel()->palette().color(QPalette::Window), QColor(255, 255, 0));
  bar->ShowMessageText(false);
  EXPECT_TRUE(bar->ErrorLabel()->text().isEmpty());
  EXPECT_TRUE(bar->ErrorLabel()->toolTip().isEmpty());
  // Hiding the message restores the host's window colour, not the yellow.
  EXPECT_EQ(bar->ErrorLabel()->palette().color(QPalette::Window),
            host.palette().color(QPalette::Window));
  QPoint moved(-1, -1);
  // The handler receives the position local to the label.
  bar->OnUserLabelMouseMove = [&](QPoint p) { moved = p; };
  QMouseEvent move(QEvent::MouseMove, QPointF(3, 4), QPointF(3, 4), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(bar->UserLabel(), &move);
  EXPECT_EQ(moved, QPoint(3, 4));
}

TEST(ControlBar, ToolBarDockLaysOutBeforeAndAfterAResize) {
  QWidget form;
  form.resize(1200, 600);
  // Created by class name through the component factory, like a form loaded from its description.
  auto *dock = qobject_cast<TControlBar *>(CreateScadaComponent("TControlBar", &form));
  ASSERT_NE(dock, nullptr);
  dock->setObjectName("ControlBar");
  dock->setGeometry(0, 0, 1200, 38);
  int previousCalls = 0;
  // Installed before CreateMainFormControls, which takes over OnResize; the count shows the
  // earlier handler is still chained.
  dock->OnResize = [&] { ++previousCalls; };
  TMainFormControls c = CreateMainFormControls(&form, dock, true, nullptr);
  form.show(); // resize handling runs on shown windows
  QApplication::processEvents();
  previousCalls = 0;
  ASSERT_NE(c.ToolBar, nullptr);
  EXPECT_EQ(c.ToolBar->parentWidget(), dock);
  EXPECT_EQ(c.DateTimePanel->parentWidget(), dock);
  EXPECT_EQ(c.DateTimePanel->height(), 32);
  // The clock panel is 38x32, on the same 2 px top margin as the tool bar.
  EXPECT_EQ(c.DateTimePanel->width(), 38);
  ASSERT_NE(dock->CanDragBand, nullptr);
  EXPECT_TRUE(dock->CanDragBand(c.ToolBar));
  EXPECT_FALSE(dock->CanDragBand(c.DateTimePanel));
  // 1200 equals the current width and sends no resize, so only 1600 and 900 call the handler,
  // giving the 2 below.
  for (int width : {1200, 1600, 900}) {
    dock->resize(width, 38);
    EXPECT_EQ(c.ToolBar->pos(), QPoint(11, 2)) << width;
    EXPECT_EQ(c.DateTimePanel->x() + c.DateTimePanel->width(), width);
    EXPECT_EQ(c.DateTimePanel->y(), 2);
    // 11 px before the tool bar and a 13 px gap before the clock; at width 1600 the clock starts
    // at 1562 and the tool bar is 1538 wide.
    EXPECT_EQ(c.ToolBar->width(), c.DateTimePanel->x() - 11 - 13);
    int others = 0;
    for (QWidget *w : c.ToolBar->Items())
      if (w != c.ToolBar->ErrorLabel())
        others += w->width();
    // The error label fills what the other controls leave, less the 2 px right margin.
    EXPECT_EQ(c.ToolBar->ErrorLabel()->width(), c.ToolBar->width() - 2 - others);
  }
  EXPECT_EQ(previousCalls, 2); // the replaced handler still runs after the layout
}

namespace {

// Press on the band's grabber, move in steps by dx, dy, release there.
void DragBand(TControlBar *bar, QWidget *band, int dx, int dy) {
  const QRect g = bar->GrabberRect(band);
  // Without a grabber, the press lands 6 px left of the band and 4 px below its top, the spot a
  // grabber would have used.
  const QPoint from = g.isEmpty() ? band->pos() - QPoint(6, -4) : g.center();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(bar->mapToGlobal(from)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &press);
  QPoint at = from;
  for (int i = 1; i <= 4; ++i) {
    // Four equal steps; for dx 200 the mouse passes x+50, x+100, x+150 and x+200.
    at = from + QPoint(dx, dy) * i / 4;
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(bar->mapToGlobal(at)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &move);
  }
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(bar->mapToGlobal(at)),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &release);
}

// Each name is followed by a space, so three bands read as "A B C ".
std::string BandNames(TControlBar *bar) {
  std::string out;
  for (QWidget *b : bar->Bands())
    out += b->objectName().toStdString() + " ";
  return out;
}

} // namespace

TEST(ControlBar, BandsDragByTheirGrabbersAlongTheRow) {
  QWidget form;
  form.resize(800, 100);
  auto *bar = new TControlBar(&form);
  bar->setGeometry(0, 0, 800, 38);
  // Bands A, B and C are 100, 120 and 80 px wide, all 30 px high.
  for (auto [name, w] : {std::pair{"A", 100}, {"B", 120}, {"C", 80}}) {
    auto *band = new QWidget(bar);
    band->setObjectName(name);
    band->resize(w, 30);
  }
  TMainFormControls none;
  // Re-lays out the bands alone, with no tool bar or clock.
  bar->OnResize = [bar, &none] { LayoutToolBarDock(bar, none); };
  // C refuses a drag, so it gets no grabber.
  bar->CanDragBand = [](QWidget *b) { return b->objectName() != "C"; };
  form.show();
  QApplication::processEvents();
  // Laid out explicitly, since showing the form need not resize the bar.
  LayoutToolBarDock(bar, none);
  ASSERT_EQ(BandNames(bar), "A B C ");
  auto *a = bar->findChild<QWidget *>("A");
  auto *b = bar->findChild<QWidget *>("B");
  auto *c = bar->findChild<QWidget *>("C");
  EXPECT_FALSE(bar->GrabberRect(a).isEmpty());
  EXPECT_TRUE(bar->GrabberRect(c).isEmpty()); // no grabber, no drag

  // The band follows the mouse while dragged.
  const QPoint g = bar->GrabberRect(a).center();
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(g), QPointF(bar->mapToGlobal(g)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &press);
  EXPECT_EQ(bar->DraggedBand(), a);
  QMouseEvent move(QEvent::MouseMove, QPointF(g + QPoint(40, 0)),
                   QPointF(bar->mapToGlobal(g + QPoint(40, 0))), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  // A starts at x 11, so a 40 px move puts it at 51; y stays 2.
  EXPECT_EQ(a->pos(), QPoint(51, 2));
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(g + QPoint(40, 0)),
                 QPointF(bar->mapToGlobal(g + QPoint(40, 0))), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QApplication::sendEvent(bar, &up);
  EXPECT_EQ(bar->DraggedBand(), nullptr);
  // Short of B's middle: the order stands, the layout puts A back.
  EXPECT_EQ(BandNames(bar), "A B C ");
  EXPECT_EQ(a->pos(), QPoint(11, 2));

  struct TCase {
    const char *Band;
    int Dx, Dy;
    const char *Order;
  };
  // The cases run in turn, each from the order the previous one left. After "B A C ", B is at 11,
  // A at 11+120+13=144 and C at 144+100+13=257.
  const TCase cases[] = {
      {"A", 200, 0, "B A C "},   // its left edge past B's middle
      {"A", -200, 0, "A B C "},  // back to the front
      {"A", 600, 0, "B A C "},   // past the last band, which stays last
      {"C", -500, 0, "B A C "},  // a band without a grabber does not move
      {"A", -200, 25, "A B C "}, // below the row: back on the one row
  };
  for (const TCase &t : cases) {
    DragBand(bar, bar->findChild<QWidget *>(t.Band), t.Dx, t.Dy);
    EXPECT_EQ(BandNames(bar), t.Order) << t.Band << " " << t.Dx;
    int left = 11;
    for (QWidget *band : bar->Bands()) {
      EXPECT_EQ(band->pos(), QPoint(left, 2)) << t.Band << " " << t.Dx;
      left += band->width() + 13;
    }
  }
  // A press on a band's body drags nothing.
  QMouseEvent body(QEvent::MouseButtonPress, QPointF(b->x() + 5, 10), QPointF(0, 0),
                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &body);
  EXPECT_EQ(bar->DraggedBand(), nullptr);
}

TEST(ControlBar, SystemToolBarDragStaysBeforeTheClock) {
  QWidget form;
  form.resize(1200, 600);
  auto *dock = new TControlBar(&form);
  dock->setObjectName("ControlBar");
  dock->setGeometry(0, 0, 1200, 38);
  TMainFormControls c = CreateMainFormControls(&form, dock, true, nullptr);
  form.show();
  QApplication::processEvents();
  // The clock has no grabber and cannot be dragged.
  EXPECT_TRUE(dock->GrabberRect(c.DateTimePanel).isEmpty());
  // A drag far past the clock still leaves the tool bar first and the clock last, laid out again.
  DragBand(dock, c.ToolBar, 1500, 0);
  ASSERT_EQ(dock->Bands(), (std::vector<QWidget *>{c.ToolBar, c.DateTimePanel}));
  EXPECT_EQ(c.ToolBar->pos(), QPoint(11, 2));
  EXPECT_EQ(c.ToolBar->width(), c.DateTimePanel->x() - 11 - 13);
  EXPECT_EQ(c.DateTimePanel->x() + c.DateTimePanel->width(), 1200);
}

TEST(ControlBar, PlainPanelTakesTheClockAtItsRightEdgeOnly) {
  QWidget form;
  form.resize(1000, 600);
  auto *panel = new QWidget(&form);
  panel->setObjectName("ControlBar");
  panel->setGeometry(0, 0, 1000, 40);
  TMainFormControls c = CreateMainFormControls(&form, panel, true, nullptr);
  form.show();
  ASSERT_NE(c.ToolBar, nullptr);
  // A plain panel is not a control bar: the tool bar is created but left without a parent and
  // without items.
  EXPECT_EQ(c.ToolBar->parentWidget(), nullptr);
  EXPECT_TRUE(c.ToolBar->Items().empty());
  EXPECT_EQ(c.DateTimePanel->parentWidget(), panel);
  // The clock is 38x34, held 2 px from the panel's top and right edges; at width 1000 it starts at
  // 960.
  EXPECT_EQ(c.DateTimePanel->geometry(), QRect(1000 - 2 - 38, 2, 38, 34));
  panel->resize(1300, 40);
  EXPECT_EQ(c.DateTimePanel->geometry(), QRect(1300 - 2 - 38, 2, 38, 34));
  // Without a control bar nothing is placed.
  TMainFormControls none = CreateMainFormControls(&form, nullptr, true, nullptr);
  EXPECT_EQ(none.ToolBar, nullptr);
  EXPECT_TRUE(none.DateTimePanel->isHidden());
}

TEST(ControlBar, MessageLabelClickEmptiesItAndZeroesItsCounter) {
  QWidget form;
  auto *dock = new TControlBar(&form);
  dock->resize(1000, 38);
  TMainFormControls c = CreateMainFormControls(&form, dock, true, nullptr);
  c.ToolBar->ErrorLabel()->setText("x");
  // The tag serves as the label's message counter; a release on the label clears both.
  c.ToolBar->SetErrorLabelTag(7);
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                 Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(c.ToolBar->ErrorLabel(), &up);
  EXPECT_TRUE(c.ToolBar->ErrorLabel()->text().isEmpty());
  EXPECT_EQ(c.ToolBar->ErrorLabelTag(), 0);
}

TEST(ExchangeIndicator, HueRedOnceAfterTheTimeOutHueAgainGreyWhenDisabled) {
  TFakeTick clock;
  TExchangeDouble owner;
  owner.Client = true;
  TExchangeIndicator ind(nullptr, &owner);
  ind.resize(38, 7);
  ind.SetTimeOut(1000);
  // One pixel inside the fill and the top-left corner of the frame.
  auto fill = [&] { return ind.grab().toImage().pixel(5, 3); };
  auto frame = [&] { return ind.grab().toImage().pixel(0, 0); };
  ind.setEnabled(false);
  // Grey when disabled.
  EXPECT_EQ(fill(), qRgb(0xC8, 0xC2, 0xB9));
  ind.setEnabled(true);
  ind.SetCounter(5);
  // The hue is twice the counter: 5 gives 10, and 6 gives 12 below.
  EXPECT_EQ(fill(), Rgb(HSLToColor(10, 150, 120)));
  EXPECT_EQ(frame(), qRgb(0xA8, 0xA2, 0x99));
  EXPECT_EQ(ind.grab().toImage().pixel(34, 6), qRgb(0xA8, 0xA2, 0x99));
  EXPECT_EQ(ind.toolTip(), QString::fromUtf8("Індикатор обміну з сервером"));
  // The same counter value is not a change. Exactly 1000 ticks after the last change is not a
  // failure; 1001 is.
  clock.Tick += 1000;
  ind.SetCounter(5); // not yet past the time-out
  EXPECT_FALSE(ind.Failed());
  clock.Tick += 1;
  ind.SetCounter(5);
  EXPECT_TRUE(ind.Failed());
  EXPECT_EQ(fill(), qRgb(255, 0, 0));
  EXPECT_EQ(ind.toolTip(), QString::fromUtf8("Помилка обміна з сервером"));
  ind.setToolTip("kept");
  clock.Tick += 5000;
  ind.SetCounter(5); // red once: the hint is not set again
  EXPECT_EQ(ind.toolTip(), "kept");
  ind.setEnabled(false);
  EXPECT_EQ(fill(), qRgb(255, 0, 0)); // red goes before the disabled grey
  ind.setEnabled(true);
  // A new value clears the failure and moves the change time to the current tick.
  ind.SetCounter(6);
  EXPECT_FALSE(ind.Failed());
  EXPECT_EQ(fill(), Rgb(HSLToColor(12, 150, 120)));
  EXPECT_EQ(ind.ChangeTime(), clock.Tick.load());
  // A wrapped counter keeps a valid hue: the low 8 bits of twice the value.
  ind.SetCounter(-1);
  // -1 doubles to -2, whose low 8 bits are 254; 200 doubles to 400, and 400 & 255 is 144.
  EXPECT_EQ(fill(), Rgb(HSLToColor(254, 150, 120)));
  ind.SetCounter(200);
  EXPECT_EQ(fill(), Rgb(HSLToColor(144, 150, 120)));
}

TEST(ExchangeIndicator, FourHintsByWhatTheOwnerHas) {
  struct Case {
    bool client, device;
    const char *normal, *failed;
  } cases[] = {
      {true, false, "Індикатор обміну з сервером", "Помилка обміна з сервером"},
      {false, true, "Індикатор обміну з контролером", "Помилка обміну з контролером"},
      {true, true, "Індикатор обміну з сервером", "Помилка обміна з сервером"},
      {false, false, "", ""},
  };
  // One clock serves every case. Each case builds a new indicator, and 11 ticks pass its 10-tick
  // time-out.
  TFakeTick clock;
  for (const Case &k : cases) {
    TExchangeDouble owner;
    owner.Client = k.client;
    owner.Device = k.device;
    TExchangeIndicator ind(nullptr, &owner);
    ind.SetTimeOut(10);
    ind.SetCounter(1);
    EXPECT_EQ(ind.toolTip(), QString::fromUtf8(k.normal));
    clock.Tick += 11;
    ind.SetCounter(1);
    EXPECT_EQ(ind.toolTip(), QString::fromUtf8(k.failed));
  }
}

// Counts layout requests and moves or resizes on the watched widgets; the filter lets each event
// through.
TEST(DateTimeLabel, ThousandTextsCauseNoLayoutPass) {
  struct TCounter : QObject {
    int Layouts = 0, Geometry = 0;
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::LayoutRequest)
        ++Layouts;
      if (e->type() == QEvent::Resize || e->type() == QEvent::Move)
        ++Geometry;
      return false;
    }
  } counter;
  QWidget form;
  form.resize(1920, 200);
  auto *dock = new TControlBar(&form);
  dock->setGeometry(0, 0, 1920, 38);
  TMainFormControls c = CreateMainFormControls(&form, dock, true, nullptr);
  form.show();
  QApplication::processEvents();
  TDateTimeLabel *clock = c.DateTimePanel->Clock();
  EXPECT_EQ(clock->Text(), "--:-- ");
  // Installed after the form is shown and events are processed, so the start-up layout is not
  // counted.
  for (QObject *o : std::initializer_list<QObject *>{&form, dock, c.ToolBar, c.DateTimePanel,
                                                     clock, c.ToolBar->ErrorLabel()})
    o->installEventFilter(&counter);
  for (int i = 0; i < 1000; ++i) {
    // Texts run as HH:MM from i; i = 75 gives "01:15".
    clock->SetText(QString("%1:%2").arg(i / 60 % 24, 2, 10, QChar('0')).arg(i % 60, 2, 10,
                                                                             QChar('0')));
    // Queued layout requests get a chance to arrive every 100 texts.
    if (i % 100 == 0)
      QApplication::processEvents();
  }
  QApplication::processEvents();
  EXPECT_EQ(counter.Layouts, 0);
  EXPECT_EQ(counter.Geometry, 0);
  // The same filter sees the pass a label's text change asks for.
  auto *probe = new QLabel("a", &form);
  probe->installEventFilter(&counter);
  probe->show();
  QApplication::processEvents();
  // Resets the count after the probe's own show, so only the text change is counted.
  counter.Layouts = 0;
  form.installEventFilter(&counter);
  probe->setText("a much longer text than before");
  QApplication::processEvents();
  EXPECT_GT(counter.Layouts, 0);
}

TEST(SplashScreen, AssignCopiesTheTitlesOnlyAndTheImageListIsAGuardedReference) {
  TSplashScreen a, b;
  // A new splash is visible and carries a non-empty default title.
  EXPECT_TRUE(a.Visible());
  EXPECT_EQ(a.Title(), TSplashScreen::DefaultTitle());
  EXPECT_FALSE(a.Title().isEmpty());
  a.SetTitle("T");
  a.SetTitleCompany("C");
  a.SetVisible(false);
  QStringList urls{"http://127.0.0.1/a.png"};
  a.SetImageURLs(urls);
  // The URL list was stored as its own copy, so appending to urls afterwards leaves it with one
  // entry.
  urls << "http://127.0.0.1/b.png";
  EXPECT_EQ(a.ImageURLs().size(), 1);
  // Only Title and TitleCompany are copied; b keeps Visible true and an empty URL list.
  b.Assign(&a);
  EXPECT_EQ(b.Title(), "T");
  EXPECT_EQ(b.TitleCompany(), "C");
  EXPECT_TRUE(b.Visible());
  EXPECT_TRUE(b.ImageURLs().isEmpty());
  QObject other;
  // Assigning from an object that is not a splash screen throws EConvertError.
  EXPECT_THROW(b.Assign(&other), EConvertError);
  auto *list = new TScadaImageList();
  b.SetImageList(list);
  EXPECT_EQ(b.ImageList(), list);
  // Deleting the list clears the splash screen's reference to it.
  delete list;
  EXPECT_EQ(b.ImageList(), nullptr);
}
