// Dock panels on a main window with a status bar, a "ControlBar" and five
// panels: opening geometry and ratios, previews, refusal of other classes,
// the grabber's close button, docking onto a docked window (only a docked
// dock site takes it), drags from grabbers and from a dockable window's free
// client area, layouts saved and loaded, grabber pixels.
#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "forms/AlignLayout.h"
#include "forms/DockPanelsUnit.h"
#include "forms/MultiForm.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

// Panels are built with TMultiForm's meta-object as their client class, so this subclass counts as
// an acceptable client.
class TDockTestForm : public TMultiForm {
  Q_OBJECT
public:
  using TMultiForm::TMultiForm;
};

// A framework window of another class than the panels' client class.
class TOtherBaseForm : public TCustomMultiForm {
  Q_OBJECT
public:
  using TCustomMultiForm::TCustomMultiForm;
};

namespace {

// Test host: a top-level widget under TAlignLayout with a 38-pixel ControlBar at the top, a
// 20-pixel status bar at the bottom, and one dock panel per alignment.
struct TMainWindow {
  std::unique_ptr<QWidget> Window;
  QStatusBar *Status;
  QWidget *ControlBar;
  // Indexed by TAlign value. The one slot not named by the five alignments stays null.
  TDockPanel *Panels[6] = {};

  // The default 1000x800 size, less the two bars, leaves a 742-pixel height for top and bottom
  // panels. That number underlies the expected panel sizes.
  explicit TMainWindow(int w = 1000, int h = 800) : Window(std::make_unique<QWidget>()) {
    Window->resize(w, h);
    TAlignLayout::Install(Window.get());
    ControlBar = new QWidget(Window.get());
    ControlBar->setObjectName("ControlBar");
    ControlBar->resize(w, 38);
    SetWidgetAlign(ControlBar, alTop);
    Status = new QStatusBar(Window.get());
    Status->setGeometry(0, h - 20, w, 20);
    Status->setFixedHeight(20);
    SetWidgetAlign(Status, alBottom);
    for (TAlign a : {alLeft, alTop, alRight, alBottom, alClient})
      Panels[a] = new TDockPanel(Window.get(), a, &TMultiForm::staticMetaObject, 3);
    // Showing the window and processing events lets the layout place the bars and panels before
    // any test reads their geometry.
    Window->show();
    QApplication::processEvents();
  }
  TDockPanel *Panel(TAlign a) { return Panels[a]; }
};

// Every window starts floating at 300x200. The dockable flag decides whether it can be dragged by
// its client area and whether, once docked, it offers itself as a dock site.
std::unique_ptr<TDockTestForm> MakeForm(const char *caption = "Вікно", bool dockable = true) {
  auto f = std::make_unique<TDockTestForm>();
  f->AfterConstruction();
  f->SetDockable(dockable);
  f->setWindowTitle(QString::fromUtf8(caption));
  f->resize(300, 200);
  f->show();
  return f;
}

int PanelSize(TDockPanel *p) {
  // Measures the dimension the panel's splitter changes: height for top and bottom panels, width
  // for the rest, the client panel included.
  return (p->Align() == alTop || p->Align() == alBottom) ? p->height() : p->width();
}

std::string LayoutFile(char letter) {
  // Each panel's layout lives in its own file named by a letter; the tests use L, R and T.
  return SettingsFolder + "WindowsDock." + letter;
}

} // namespace

// Top and bottom sizes come from 742/ratio and left and right sizes from the width/ratio, rounded
// half to even. For example 742/3 gives 247, 1000/2.5 gives 400, and 1002/4=250.5 gives 250. The
// result never goes below 20, and a ratio of 1 or less, or NaN, is treated as 3.
TEST(DockPanels, OpeningSizesFromTheRatio) {
  struct Case {
    TAlign align;
    double ratio;
    int w, h, want;
  } cases[] = {
      {alTop, 3, 1000, 800, 247},     // area 742 / 3
      {alTop, 2.5, 1000, 800, 297},   // 296.8
      {alTop, 4, 1000, 796, 184},     // 184.5: halves to even
      {alTop, 4, 1000, 800, 186},     // 185.5
      {alTop, 100, 1000, 800, 20},    // never below 20
      {alTop, 1, 1000, 800, 247},     // a ratio of 1 or less is 3
      {alTop, NAN, 1000, 800, 247},
      {alBottom, 3, 1000, 800, 247},
      {alBottom, 2.5, 1000, 800, 297},
      {alLeft, 3, 1000, 800, 333},
      {alLeft, 2.5, 1000, 800, 400},
      {alLeft, 4, 1002, 800, 250},    // 250.5
      {alRight, 3, 1000, 800, 333},
      {alRight, 0.5, 1000, 800, 333},
  };
  for (const Case &k : cases) {
    TMainWindow m(k.w, k.h);
    TDockPanel *p = m.Panel(k.align);
    p->SetRatio(k.ratio);
    // An empty panel is collapsed to zero before anything is docked.
    EXPECT_EQ(PanelSize(p), 0);
    auto a = MakeForm();
    ASSERT_TRUE(p->DockForm(a.get()));
    EXPECT_TRUE(a->IsDocked());
    EXPECT_EQ(PanelSize(p), k.want) << k.align << " " << k.ratio << " " << k.h;
    EXPECT_TRUE(p->Splitter()->isVisible());
    // The bottom panel must end exactly where the status bar begins, and the top panel must start
    // just below the control bar.
    if (k.align == alBottom) {
      EXPECT_EQ(p->y() + p->height(), m.Status->y());
    }
    if (k.align == alTop) {
      EXPECT_EQ(p->y(), m.ControlBar->height());
    }
    // Five open-collapse cycles keep the size.
    for (int i = 0; i < 5; ++i) {
      // Undocking the only window collapses the panel and hides its splitter. Docking again must
      // reproduce the same opening size, so repeated cycles reveal any drift.
      p->UndockForm(a.get(), QPoint(10, 10));
      EXPECT_EQ(PanelSize(p), 0);
      EXPECT_FALSE(p->Splitter()->isVisible());
      ASSERT_TRUE(p->DockForm(a.get()));
    }
    EXPECT_EQ(PanelSize(p), k.want) << "after cycles " << k.align << " " << k.ratio;
  }
}

TEST(DockPanels, SecondWindowKeepsTheSizeAndTheLastOneCollapses) {
  TMainWindow m;
  TDockPanel *p = m.Panel(alLeft);
  auto a = MakeForm("A"), b = MakeForm("B");
  ASSERT_TRUE(p->DockForm(a.get()));
  // The manual width of 280 is applied through ArrangeAligned before the second window arrives, to
  // show that a second dock keeps the user's size instead of recomputing it from the ratio.
  p->resize(280, p->height());
  ArrangeAligned(m.Window.get());
  ASSERT_TRUE(p->DockForm(b.get()));
  EXPECT_EQ(p->width(), 280);
  EXPECT_EQ(p->DockClientCount(), 2);
  // Hiding with more than one visible window does nothing.
  ShowDockPanel(p, false, nullptr);
  EXPECT_EQ(p->width(), 280);
  // Undocking while another window remains keeps the width; the undocked window becomes top-level
  // at the given point. Only removing the last client collapses the panel to 0.
  p->UndockForm(a.get(), QPoint(50, 50));
  EXPECT_EQ(p->width(), 280);
  EXPECT_FALSE(a->IsDocked());
  EXPECT_TRUE(a->isWindow());
  EXPECT_EQ(a->pos(), QPoint(50, 50));
  p->UndockForm(b.get(), QPoint(60, 60));
  EXPECT_EQ(p->width(), 0);
  EXPECT_EQ(p->DockClientCount(), 0);
}

TEST(DockPanels, PreviewsOfEmptyPanelsForEveryAlignment) {
  TMainWindow m;
  // PW 1000, PH 800 (the whole client height), ratio 3: [266.7] and [333.3].
  struct Case {
    TAlign align;
    int l, t, r, b;
  } cases[] = {
      {alTop, 0, 0, 1000, 267},
      {alBottom, 0, -267, 1000, 0},
      {alRight, -333, 0, 0, -1},
      {alLeft, 0, 0, 333, -1},
      {alClient, 0, 0, 333, -1},
  };
  for (const Case &k : cases) {
    TDockPanel *p = m.Panel(k.align);
    const QRect r = p->DockPreviewRect();
    const int b = k.b < 0 ? p->height() : k.b;
    EXPECT_EQ(r.left(), k.l) << k.align;
    EXPECT_EQ(r.top(), k.t) << k.align;
    EXPECT_EQ(r.right(), k.r) << k.align;
    EXPECT_EQ(r.bottom(), b) << k.align;
  }
  TDockPanel *left = m.Panel(alLeft);
  // The influence rectangle is the panel's global rectangle grown by 20 pixels on every side. This
  // lets a collapsed, zero-width panel still catch a drop near it.
  EXPECT_EQ(left->InfluenceRect(),
            QRect(left->mapToGlobal(QPoint(0, 0)), left->size()).adjusted(-20, -20, 20, 20));
}

// A framework window whose class is not the panels' client class is refused by both the acceptance
// check and DockForm, and the panel stays collapsed.
TEST(DockPanels, WindowsOfAnotherClassAreRefused) {
  TMainWindow m;
  TOtherBaseForm other;
  other.AfterConstruction();
  EXPECT_FALSE(m.Panel(alLeft)->AcceptsClient(&other));
  EXPECT_FALSE(m.Panel(alLeft)->DockForm(&other));
  EXPECT_EQ(m.Panel(alLeft)->width(), 0);
  EXPECT_FALSE(other.IsDocked());
}

TEST(DockPanels, CloseButtonOfAHideWindowUndocksItAndCollapsesThePanel) {
  TMainWindow m;
  TDockPanel *p = m.Panel(alRight);
  auto a = MakeForm();
  ASSERT_TRUE(p->DockForm(a.get()));
  QApplication::processEvents();
  TDockZoneFrame *zone = p->ZoneOf(a.get());
  ASSERT_NE(zone, nullptr);
  // The synthetic press goes to the centre of the grabber's close-button rectangle. The press
  // alone, with no release, must undock and hide the window, collapse the panel and hide the
  // splitter.
  const QPointF at = QRectF(zone->CloseButtonRect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, zone->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &press);
  QApplication::processEvents();
  EXPECT_FALSE(a->IsDocked());
  EXPECT_TRUE(a->isHidden());
  EXPECT_EQ(p->width(), 0);
  EXPECT_FALSE(p->Splitter()->isVisible());
}

TEST(DockPanels, DockingOntoADockedWindowGoesToTheZonesSide) {
  TMainWindow m;
  TDockPanel *p = m.Panel(alLeft);
  auto a = MakeForm("A"), b = MakeForm("B"), c = MakeForm("C");
  ASSERT_TRUE(p->DockForm(a.get()));
  QApplication::processEvents();
  // A fifth of the width at y 0 is assumed to fall in the target's top zone; the right-zone drop
  // uses the right edge at half height.
  const int w5 = a->width() / 5;
  // (W5, 0) lies in the top zone.
  ASSERT_TRUE(a->DockClientOnto(b.get(), QPoint(w5, 0)));
  // A top-zone drop places the new window before its target in the panel's client order.
  EXPECT_EQ(p->DockClients(), (std::vector<TCustomMultiForm *>{b.get(), a.get()}));
  // The right zone puts the window beside the whole content.
  QApplication::processEvents();
  ASSERT_TRUE(a->DockClientOnto(c.get(), QPoint(a->width() - 1, a->height() / 2)));
  EXPECT_EQ(p->DockClients(), (std::vector<TCustomMultiForm *>{b.get(), a.get(), c.get()}));
  // Only the panel's direct child splitter is the outermost split. Its horizontal orientation
  // shows that C went beside everything, not just beside A.
  auto *root = p->findChild<QSplitter *>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->orientation(), Qt::Horizontal);
  // An undocked window is refused as a target.
  auto d = MakeForm("D");
  EXPECT_FALSE(d->DockClientOnto(c.get(), QPoint(1, 1)));
}

TEST(DockPanels, SavedLayoutIsRestoredByANewWindow) {
  auto a = MakeForm("A"), b = MakeForm("B");
  {
    TMainWindow m;
    TDockPanel *p = m.Panel(alRight);
    ASSERT_TRUE(p->DockForm(a.get()));
    ASSERT_TRUE(p->DockForm(b.get()));
    p->SaveLayout();
    p->UndockForm(a.get(), QPoint(0, 0));
    p->UndockForm(b.get(), QPoint(0, 0));
  }
  const std::string saved = scada_test::ReadFileBytes(LayoutFile('R'));
  // The file must mention A's object name. This is what a later load uses to find the existing
  // window again.
  EXPECT_NE(saved.find(a->objectName().toStdString()), std::string::npos) << saved;
  TMainWindow m2;
  TDockPanel *p2 = m2.Panel(alRight);
  // Loading into a fresh main window docks the still-existing A and B in their saved order and
  // opens the panel.
  p2->LoadLayout();
  EXPECT_EQ(p2->DockClients(), (std::vector<TCustomMultiForm *>{a.get(), b.get()}));
  EXPECT_GT(p2->width(), 0);
  // A truncated file changes nothing.
  scada_test::WriteFileBytes(LayoutFile('R'), saved.substr(0, saved.size() - 8));
  p2->LoadLayout();
  EXPECT_EQ(p2->DockClients(), (std::vector<TCustomMultiForm *>{a.get(), b.get()}));
  scada_test::WriteFileBytes(LayoutFile('R'), "SCADA dock layout 1\n0\tQ\t1\t\n");
  p2->LoadLayout();
  EXPECT_EQ(p2->DockClientCount(), 2);
}

// Removing L and writing a 4-byte R before the main window is built makes its construction write
// the built-in layouts. The left one names MessagesForm, the right one lists HWConfigForm before
// PropertyForm, and the top one is only the header line.
TEST(DockPanels, MissingOrTinyFilesGetTheBuiltInLayouts) {
  std::filesystem::remove(LayoutFile('L'));
  scada_test::WriteFileBytes(LayoutFile('R'), "abcd");
  TMainWindow m;
  EXPECT_NE(scada_test::ReadFileBytes(LayoutFile('L')).find("MessagesForm"), std::string::npos);
  const std::string right = scada_test::ReadFileBytes(LayoutFile('R'));
  EXPECT_LT(right.find("HWConfigForm"), right.find("PropertyForm"));
  EXPECT_EQ(scada_test::ReadFileBytes(LayoutFile('T')), "SCADA dock layout 1\n");
}

// With the built-in left layout, loading creates a TMessagesForm from its registered class name.
// The panel opens to 1000/3, which rounds to 333.
TEST(DockPanels, LayoutCreatesARegisteredClassByNameAndSkipsUnknownNames) {
  std::filesystem::remove(LayoutFile('L'));
  TMainWindow m;
  TDockPanel *p = m.Panel(alLeft);
  p->LoadLayout();
  ASSERT_EQ(p->DockClientCount(), 1);
  TCustomMultiForm *made = p->DockClients()[0];
  EXPECT_STREQ(made->metaObject()->className(), "TMessagesForm");
  EXPECT_EQ(made->objectName(), "MessagesForm");
  EXPECT_EQ(p->width(), 333);
  // The right layout names windows that do not exist and are not registered.
  TDockPanel *r = m.Panel(alRight);
  r->LoadLayout();
  EXPECT_EQ(r->DockClientCount(), 0);
  EXPECT_EQ(r->width(), 0);
  // The created window is not held by any smart pointer in the test, so it is deleted by hand.
  delete made;
}

TEST(DockPanels, GrabberFillFollowsTheFocus) {
  TMainWindow m;
  TDockPanel *p = m.Panel(alLeft);
  auto a = MakeForm("A");
  ASSERT_TRUE(p->DockForm(a.get()));
  QApplication::processEvents();
  TDockZoneFrame *zone = p->ZoneOf(a.get());
  ASSERT_NE(zone, nullptr);
  // Samples the middle of the grabber's second row, where the fill colour shows.
  auto fillAt = [&] { return zone->grab().toImage().pixel(zone->width() / 2, 1); };
  EXPECT_FALSE(a->Focused());
  // An unfocused window's grabber uses the inactive-caption system colour, converted through the
  // same helpers the code under test uses.
  EXPECT_EQ(fillAt(), ColorToQColor(ColorToRGB(clInactiveCaption)).rgb());
  // Activating the main window and granting StrongFocus are both needed for setFocus to take. Only
  // then does the grabber switch to the fixed focused colour.
  m.Window->activateWindow();
  a->setFocusPolicy(Qt::StrongFocus);
  a->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(a->Focused());
  EXPECT_EQ(fillAt(), qRgb(0x91, 0xC9, 0xF7));
}

// A top panel puts its grabber on the left. Caption pixels are counted in the strip below its
// first kGrabberSize rows. They must be numerous, stop 4 pixels short of the bottom, span more
// than 60 pixels vertically, and never make the strip's edge column differ from the next one.
TEST(DockPanels, CaptionReadsUpwardsInsideTheLeftStrip) {
  TMainWindow m;
  TDockPanel *p = m.Panel(alTop);
  auto a = MakeForm("Журнал повідомлень оператора");
  ASSERT_TRUE(p->DockForm(a.get()));
  QApplication::processEvents();
  TDockZoneFrame *zone = p->ZoneOf(a.get());
  ASSERT_TRUE(zone->GrabberOnLeft());
  const QImage shot = zone->grab().toImage();
  const QRgb fill = ColorToQColor(ColorToRGB(clInactiveCaption)).rgb();
  int inside = 0, outside = 0, minY = shot.height(), maxY = 0;
  for (int y = kGrabberSize + 1; y < shot.height(); ++y)
    for (int x = 0; x < kGrabberSize; ++x)
      if (shot.pixel(x, y) != fill) {
        ++inside;
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
  for (int y = 0; y < shot.height(); ++y)
    if (shot.pixel(kGrabberSize, y) != shot.pixel(kGrabberSize + 1, y))
      ++outside;
  EXPECT_GT(inside, 20);
  EXPECT_LE(maxY, shot.height() - 4);
  EXPECT_GT(maxY - minY, 60); // runs along the strip, not across it
  EXPECT_EQ(outside, 0);
}

namespace {

// Press on the grabber of the window's zone, move in steps, release at the
// global point (the frame keeps the mouse, as a real press would).
void DragGrabber(TDockPanel *panel, TCustomMultiForm *form, QPoint to) {
  // The press lands 6 pixels inside the grabber's top-left corner. Four moves then go in quarter
  // steps with the left button held, and every event goes to the zone, because it keeps the mouse
  // after the press.
  TDockZoneFrame *zone = panel->ZoneOf(form);
  ASSERT_NE(zone, nullptr);
  const QRect g = zone->GrabberRect();
  const QPointF at(g.left() + 6, g.top() + 6);
  const QPoint from = zone->mapToGlobal(at.toPoint());
  QMouseEvent press(QEvent::MouseButtonPress, at, QPointF(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(zone, &press);
  for (int i = 1; i <= 4; ++i) {
    // At i=4 the step equals to-from exactly, so the last move lands on the release point.
    const QPoint p = from + (to - from) * i / 4;
    QMouseEvent move(QEvent::MouseMove, QPointF(zone->mapFromGlobal(p)), QPointF(p),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &move);
  }
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(zone->mapFromGlobal(to)), QPointF(to),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(zone, &release);
  QApplication::processEvents();
}

} // namespace

// Five pixels left of the collapsed right panel lies inside its 20-pixel influence margin. The
// drag moves A there, collapses the left panel and opens the right one to 333.
TEST(DockPanels, GrabberDragsToAnotherPanelOntoADockedWindowAndOutToFloat) {
  TMainWindow m;
  TDockPanel *left = m.Panel(alLeft), *right = m.Panel(alRight);
  auto a = MakeForm("A"), b = MakeForm("B");
  ASSERT_TRUE(left->DockForm(a.get()));
  QApplication::processEvents();
  // Into the collapsed right panel's influence rectangle.
  DragGrabber(left, a.get(), right->mapToGlobal(QPoint(-5, 100)));
  EXPECT_EQ(HostDockPanel(a.get()), right);
  EXPECT_EQ(left->width(), 0);
  EXPECT_EQ(right->width(), 333);
  // Onto the docked window at (W5, 0): the top zone.
  ASSERT_TRUE(left->DockForm(b.get()));
  QApplication::processEvents();
  const QPoint top = a->mapToGlobal(QPoint(a->width() / 5, 0));
  DragGrabber(left, b.get(), top);
  EXPECT_EQ(right->DockClients(), (std::vector<TCustomMultiForm *>{b.get(), a.get()}));
  EXPECT_EQ(left->width(), 0);
  // Out of every site: the window floats at the drop point.
  const QPoint away = m.Window->mapToGlobal(QPoint(1400, 1200));
  DragGrabber(right, b.get(), away);
  EXPECT_FALSE(b->IsDocked());
  EXPECT_TRUE(b->isWindow());
  EXPECT_EQ(b->pos(), away);
  EXPECT_EQ(right->DockClients(), (std::vector<TCustomMultiForm *>{a.get()}));
}

TEST(DockPanels, PreviewShowsWhereTheDropWouldGo) {
  TMainWindow m;
  TDockPanel *left = m.Panel(alLeft), *top = m.Panel(alTop);
  auto a = MakeForm("A");
  ASSERT_TRUE(left->DockForm(a.get()));
  QApplication::processEvents();
  // Drives the drag API directly without mouse events. Move over the top panel must report that
  // panel's preview in global coordinates, and End docks there at 742/3, which is 247.
  TDockDrag::Begin(a.get(), QPoint(0, 0));
  const QPoint over = top->mapToGlobal(QPoint(500, 5));
  TDockDrag::Move(over);
  const QRect want = top->DockPreviewRect();
  EXPECT_EQ(TDockDrag::PreviewRect(), QRect(top->mapToGlobal(want.topLeft()), want.size()));
  TDockDrag::End(over);
  EXPECT_EQ(HostDockPanel(a.get()), top);
  EXPECT_EQ(top->height(), 247);
}

namespace {

// Press in the window's free client area, move in steps, release at the
// global point.
void DragClientArea(QWidget *w, QPoint to) {
  // The press is at the window's centre, a point the test assumes no child control covers.
  const QPointF at(w->width() / 2, w->height() / 2);
  const QPoint from = w->mapToGlobal(at.toPoint());
  QMouseEvent press(QEvent::MouseButtonPress, at, QPointF(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  for (int i = 1; i <= 4; ++i) {
    const QPoint p = from + (to - from) * i / 4;
    QMouseEvent move(QEvent::MouseMove, QPointF(w->mapFromGlobal(p)), QPointF(p), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
  }
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(w->mapFromGlobal(to)), QPointF(to),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
  QApplication::processEvents();
}

} // namespace

// Dock-site checks: Site is docked and dockable, Plain is docked but not dockable, and Free is
// dockable but floating. GetSiteInfo fills the influence rectangle with the target's global
// rectangle in every case, but offers only Site with a framework client.
TEST(DockPanels, OnlyADockedDockSiteTakesFrameworkWindows) {
  TMainWindow m;
  TDockPanel *p = m.Panel(alLeft);
  auto site = MakeForm("Site"), plain = MakeForm("Plain", false), floating = MakeForm("Free");
  auto client = MakeForm("Client");
  QWidget notAForm;
  ASSERT_TRUE(p->DockForm(site.get()));
  ASSERT_TRUE(p->DockForm(plain.get()));
  QApplication::processEvents();
  struct TCase {
    TCustomMultiForm *Target;
    const QObject *Client;
    bool Offered;
  };
  const TCase cases[] = {
      {site.get(), client.get(), true},
      {site.get(), &notAForm, false},       // only framework windows
      {plain.get(), client.get(), false},   // docked, but no dock site
      {floating.get(), client.get(), false} // a dock site, but not docked
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Target->windowTitle().toStdString());
    QRect influence;
    EXPECT_EQ(c.Target->GetSiteInfo(c.Client, influence), c.Offered);
    EXPECT_EQ(influence, QRect(c.Target->mapToGlobal(QPoint(0, 0)), c.Target->size()));
  }
  // Dock-over: the zone under the point gives the dock rectangle.
  QRect r;
  // The top-zone point yields the upper half of the site, in global coordinates, as the dock
  // rectangle. Refusals return false and leave the rectangle null.
  EXPECT_TRUE(site->DockOver(client.get(), QPoint(site->width() / 5, 0), r));
  EXPECT_EQ(r, QRect(site->mapToGlobal(QPoint(0, 0)), QSize(site->width(), site->height() / 2)));
  r = QRect();
  EXPECT_FALSE(site->DockOver(&notAForm, QPoint(1, 1), r));
  EXPECT_FALSE(floating->DockOver(client.get(), QPoint(1, 1), r));
  EXPECT_TRUE(r.isNull());
}

TEST(DockPanels, FreeClientAreaDragOfADockableWindow) {
  TMainWindow m;
  TDockPanel *left = m.Panel(alLeft);
  auto site = MakeForm("Site"), plain = MakeForm("Plain", false);
  ASSERT_TRUE(left->DockForm(site.get()));
  QApplication::processEvents();
  // Onto the docked dock site's bottom zone: below the whole content.
  auto a = MakeForm("A");
  a->move(600, 300);
  QApplication::processEvents();
  // Two pixels above the site's bottom edge is its bottom zone. A lands after the site, and the
  // root splitter turns vertical.
  DragClientArea(a.get(), site->mapToGlobal(QPoint(site->width() / 2, site->height() - 2)));
  EXPECT_EQ(left->DockClients(), (std::vector<TCustomMultiForm *>{site.get(), a.get()}));
  auto *root = left->findChild<QSplitter *>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->orientation(), Qt::Vertical);
  // A docked window that is no dock site leaves the drop to its panel, which
  // puts the window after the last one.
  ASSERT_TRUE(left->DockForm(plain.get(), 1));
  QApplication::processEvents();
  ASSERT_EQ(left->DockClients().front(), plain.get());
  auto b = MakeForm("B");
  b->move(600, 300);
  QApplication::processEvents();
  // Plain is no dock site, so the drop onto it is handled by the panel, which appends B after
  // every existing client.
  DragClientArea(b.get(), plain->mapToGlobal(QPoint(plain->width() / 2, 1)));
  EXPECT_EQ(left->DockClients(),
            (std::vector<TCustomMultiForm *>{plain.get(), site.get(), a.get(), b.get()}));
  // A window that is not dockable does not drag from its client area.
  auto c = MakeForm("C", false);
  c->move(600, 300);
  QApplication::processEvents();
  // A window that is not dockable ignores the client-area drag. It stays floating and no dock drag
  // is left active.
  DragClientArea(c.get(), left->mapToGlobal(QPoint(10, 10)));
  EXPECT_FALSE(c->IsDocked());
  EXPECT_FALSE(TDockDrag::Active());
}

#include "DockPanels_gui_test.moc"
