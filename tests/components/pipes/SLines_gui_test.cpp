// The pipe lines on a virtual device's word tag: visibility and running by
// value, the prescaler and both directions of the creep, the repaint
// hold-off and the strip-only repaint, dash pixels by phase against the
// side formulas, gap colours, the hit test with clicks and double-clicks
// reaching the widget beneath, the click of a drag on no target, the
// poly-line, the stored points, and the clock list kept for running lines
// only.
#include "support/WritePlant.h"

#include "HWUtilsStreams.h"
#include "ScadaSync.h"
#include "base/TagDrag.h"
#include "pipes/SLines.h"
#include "rtl/Classes.h"
#include "rtl/TypInfo.h"
#include "support/GaugePixels.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace writetest;
using scada_test::CountColour;

namespace {

// White form background: any pixel the lines leave undrawn reads back as this colour in a grab, so
// gap and clear-brush checks compare against it.
constexpr TColor Back = 0x00FFFFFF;

// Fixture: a Plant whose form paints Back, with a TScadaLines child at (10,10) that the form owns
// and deletes. Tests step the animation with Tick and read the pixels with Shot.
struct Pipes {
  Pipes() {
    p.form.setAutoFillBackground(true);
    QPalette pal = p.form.palette();
    pal.setColor(QPalette::Window, ColorToQColor(Back));
    p.form.setPalette(pal);
    lines = new TScadaLines(&p.form);
    lines->move(10, 10);
  }
  // Sends n tick messages straight through Dispatch, so the phase advances a known number of steps
  // with no timer or event loop involved.
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      TMessage m{WM_TAG_TICK, 0, 0, 0};
      lines->Dispatch(m);
    }
  }
  // The lines as drawn over the white form.
  QImage Shot() {
    // Grabs the form over the lines' rectangle rather than the widget alone, so whatever is
    // beneath (the white form or a sibling) shows through the gaps. RGB32 makes the pixels
    // comparable with pixelColor and QImage equality.
    return p.form.grab(lines->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  Plant p;
  TScadaLines *lines;
};

} // namespace

TEST(LinesValue, VisibleAndRunningByValue) {
  struct Case {
    float v;
    int value;
    bool visible, running;
  };
  const Case cases[] = {{0, 0, false, false}, {1, 1, true, true},    {2, 2, true, false},
                        {3, 3, true, false},  {4, 4, true, true},    {5, 5, true, true},
                        {6, 6, true, false},  {14, 14, true, false}, {15, 15, false, false},
                        {2.5f, 2, true, false}, {3.5f, 4, true, true}};
  Pipes s;
  TTag *f = BindTag(s.p.plant, s.p.device, 4, DtFloat, DtFloat, "F");
  s.lines->SetTag(f);
  s.p.Show();
  for (const Case &c : cases) {
    s.p.PutFloat(4, c.v);
    EXPECT_EQ(s.lines->Value(), c.value) << c.v;
    EXPECT_EQ(s.lines->isVisible(), c.visible) << c.v;
    EXPECT_EQ(s.lines->Running(), c.running) << c.v;
    EXPECT_EQ(s.lines->OnClockList(), c.running) << c.v;
  }
  // Equal bounds mean "always".
  s.lines->SetValueRunMin(3);
  s.lines->SetValueRunMax(3);
  s.lines->SetValueStopMin(0);
  s.lines->SetValueStopMax(0);
  for (int v : {0, 2, 3, 9, 100}) {
    s.lines->SetValue(v);
    EXPECT_TRUE(s.lines->Running()) << v;
  }
}

// A prescaler of 0 reads back as 1. With 3, seven ticks give 0,0,1,1,1,2,2: the first step comes
// on the third tick, then one step every three ticks.
TEST(LinesAnimation, PrescalerAndBothDirections) {
  Pipes s;
  s.lines->SetValue(1);
  s.lines->SetTimerPrescaller(0);
  EXPECT_EQ(s.lines->TimerPrescaller(), 1);
  s.lines->SetTimerPrescaller(3);
  std::vector<int> phases;
  for (int i = 0; i < 7; ++i) {
    s.Tick();
    phases.push_back(s.lines->Phase());
  }
  EXPECT_EQ(phases, (std::vector<int>{0, 0, 1, 1, 1, 2, 2}));
  // Forward from 23 with prescaler 1: 24, then 0, so the phase runs 0..24. Backward from 0 it goes
  // to 24, then 23.
  s.lines->SetTimerPrescaller(1);
  s.lines->SetPhase(23);
  s.Tick(2);
  EXPECT_EQ(s.lines->Phase(), 0); // 24, then wraps to 0
  s.lines->SetDirectionForward(false);
  s.Tick();
  EXPECT_EQ(s.lines->Phase(), 24);
  s.Tick();
  EXPECT_EQ(s.lines->Phase(), 23);
  // Stopped, the phase stays.
  s.lines->SetValue(3);
  s.Tick(5);
  EXPECT_EQ(s.lines->Phase(), 23);
}

// After the value starts the lines, four ticks cause no paint and the fifth causes one; from then
// on each tick paints once.
TEST(LinesAnimation, HoldOffThenStripOnlyRepaints) {
  Pipes s;
  s.lines->SetLineStyle(TLineStyle(lsTop) | lsLeft | lsRight | lsButtom);
  s.lines->SetLineWidth(3);
  s.p.Show();
  s.lines->SetValue(1);
  QApplication::processEvents();
  const int before = s.lines->PaintCount();
  s.Tick(4);
  EXPECT_EQ(s.lines->PaintCount(), before);
  s.Tick();
  EXPECT_EQ(s.lines->PaintCount(), before + 1);
  // Default size 100x50 with line width 3: the inner rectangle is inset 3 on each side (100-6 by
  // 50-6), so only the four 3-pixel strips are repainted.
  const QRegion strips = QRegion(0, 0, 100, 50).subtracted(QRegion(3, 3, 94, 44));
  EXPECT_EQ(s.lines->LastPaintRegion(), strips);
  s.Tick();
  EXPECT_EQ(s.lines->PaintCount(), before + 2);
}

// With a 24-pixel period, phase 24 draws exactly as phase 0, while phase 1 shifts the dashes and
// so differs.
TEST(LinesPaint, PhaseZeroAndTwentyFourAlikeOneDiffers) {
  Pipes s;
  s.lines->SetValue(5);
  s.lines->SetLineWidth(1);
  s.lines->SetLineStyle(TLineStyle(lsTop) | lsButtom);
  s.p.Show();
  auto shot = [&](int phase) {
    s.lines->SetPhase(phase);
    return s.Shot();
  };
  const QImage p0 = shot(0), p24 = shot(24), p1 = shot(1);
  EXPECT_EQ(p0, p24);
  EXPECT_NE(p0, p1);
  // Dash-dot-dot over a 24-pixel period: 9 + 3 + 3 of pen in every 24.
  int red = 0;
  // Pixels 0..95 of the top row cover four whole periods, each with 15 pen pixels, so 60 red
  // pixels are expected.
  for (int x = 0; x < 96; ++x)
    red += p0.pixelColor(x, 0) == QColor(Qt::red);
  EXPECT_EQ(red, 4 * 15);
  // The pattern repeats every 24 pixels and moves one pixel per phase.
  for (int x = 0; x + 24 < 99; ++x)
    EXPECT_EQ(p0.pixel(x, 0), p0.pixel(x + 24, 0)) << x;
  // Phase 1 draws the top row one pixel to the right of phase 0: pixel x at phase 1 equals pixel
  // x-1 at phase 0.
  for (int x = 1; x < 99; ++x)
    EXPECT_EQ(p1.pixel(x, 0), p0.pixel(x - 1, 0)) << x;
  // The bottom line runs right to left (down to x = 2): its pattern creeps
  // the other way.
  for (int x = 3; x < 98; ++x)
    EXPECT_EQ(p1.pixel(x - 1, 49), p0.pixel(x, 49)) << x;
}

// The top row has 99 drawn pixels (0..98), because the line stops before the end pixel at x = 99.
// Every drawn pixel is either pen red or brush green.
TEST(LinesPaint, GapsInTheBrushColourOrClear) {
  Pipes s;
  s.lines->SetValue(5);
  s.p.Show();
  s.lines->Brush()->SetColor(0x00FF00);
  QImage img = s.Shot();
  int red = 0, green = 0;
  for (int x = 0; x < 99; ++x) {
    red += img.pixelColor(x, 0) == QColor(Qt::red);
    green += img.pixelColor(x, 0) == QColor(Qt::green);
  }
  EXPECT_EQ(red + green, 99); // the end pixel is left out
  EXPECT_GT(green, 30);
  // With a clear brush, no green is left in the row, and the white pixels number 100 minus the
  // earlier red count. The phase is unchanged, so the pen pixels stay red and the gaps plus the
  // end pixel show the form.
  s.lines->Brush()->SetStyle(bsClear);
  img = s.Shot();
  EXPECT_EQ(CountColour(img.copy(0, 0, 100, 1), 0x00FF00), 0);
  EXPECT_EQ(CountColour(img.copy(0, 0, 100, 1), Back), 100 - red);
}

namespace {

// Widget placed beneath the lines. It counts presses and keeps the last press position in its own
// coordinates, so forwarded clicks can be checked.
class TBelow : public QWidget {
public:
  using QWidget::QWidget;
  int Presses = 0;
  QPoint LastPos;

protected:
  void mousePressEvent(QMouseEvent *e) override {
    ++Presses;
    LastPos = e->position().toPoint();
  }
};

} // namespace

// Hit cases on the default 100x50 widget, as the table shows: the top and left strips take width+1
// pixels (y 0..3 and x 0..2), the right and bottom strips take width (x 98..99 and y 48..49).
// Width 0 still takes one row. The top strip also takes x = 100.
TEST(LinesHitTest, StripsTakeTheMouseTheRestGoesBeneath) {
  struct Case {
    TLineStyle style;
    int lineWidth;
    QPoint at;
    bool hit;
  };
  const Case cases[] = {
      {lsTop, 3, {50, 0}, true},     {lsTop, 3, {50, 3}, true},      {lsTop, 3, {50, 4}, false},
      {lsTop, 3, {100, 2}, true},    {lsTop, 0, {50, 0}, true},      {lsTop, 0, {50, 1}, false},
      {lsRight, 2, {98, 25}, true},  {lsRight, 2, {97, 25}, false},  {lsButtom, 2, {5, 48}, true},
      {lsButtom, 2, {5, 47}, false}, {lsLeft, 2, {2, 25}, true},     {lsLeft, 2, {3, 25}, false},
  };
  for (const Case &c : cases) {
    TScadaLines l;
    l.SetLineStyle(c.style);
    l.SetLineWidth(c.lineWidth);
    EXPECT_EQ(l.HintHitTest(c.at), c.hit) << int(c.style) << " w " << c.lineWidth << " at "
                                          << c.at.x() << "," << c.at.y();
  }
  // In poly-line mode the strips still decide.
  TScadaLines poly;
  poly.SetPolyLines(true);
  EXPECT_TRUE(poly.HintHitTest({10, 0}));
  EXPECT_FALSE(poly.HintHitTest({10, 20}));

  // A click inside the frame reaches the widget below, translated by the lines' (10,10) offset:
  // (50,25) arrives as (60,35). A click on the top strip is kept, so the press count stays 1.
  Pipes s;
  auto *below = new TBelow(&s.p.form);
  below->setGeometry(0, 0, 150, 100);
  s.lines->raise();
  s.lines->SetValue(5);
  s.p.Show();
  QTest::mouseClick(s.lines, Qt::LeftButton, {}, QPoint(50, 25));
  EXPECT_EQ(below->Presses, 1);
  EXPECT_EQ(below->LastPos, QPoint(60, 35));
  QTest::mouseClick(s.lines, Qt::LeftButton, {}, QPoint(50, 0));
  EXPECT_EQ(below->Presses, 1);
}

namespace {

// Records the types of the presses and double-clicks that arrive, in order, so the test can tell a
// forwarded double-click from a plain press.
class TDoubleBelow : public QWidget {
public:
  using QWidget::QWidget;
  std::vector<QEvent::Type> Events;

protected:
  void mousePressEvent(QMouseEvent *e) override { Events.push_back(e->type()); }
  void mouseDoubleClickEvent(QMouseEvent *e) override { Events.push_back(e->type()); }
};

} // namespace

// The value 5 is put into the plant tag before binding, which makes the lines visible and running.
// With width 3, (50,1) lies on the top strip and far is 30 pixels along it.
TEST(LinesMouse, NoClicksOfTheirOwnADragOnNoTargetIsOneClick) {
  Pipes s;
  auto *below = new TDoubleBelow(&s.p.form);
  below->setGeometry(0, 0, 150, 100);
  s.lines->raise();
  s.p.Put(1, 5);
  s.lines->SetTag(s.p.tag);
  s.lines->SetLineWidth(3);
  int clicks = 0, doubles = 0;
  s.lines->OnClick = [&] { ++clicks; };
  s.lines->OnDblClick = [&] { ++doubles; };
  s.p.Show();
  ASSERT_TRUE(s.lines->isVisible());
  const QPoint strip(50, 1), inside(50, 25), far(50 + 30, 1);

  // A click and a double-click on a strip: neither event fires.
  QTest::mouseClick(s.lines, Qt::LeftButton, {}, strip);
  QTest::mouseDClick(s.lines, Qt::LeftButton, {}, strip);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(doubles, 0);
  EXPECT_TRUE(below->Events.empty());

  // Away from the strips the double-click reaches the widget beneath whole.
  QTest::mouseDClick(s.lines, Qt::LeftButton, {}, inside);
  // Asserted first so that back() below is only read from a non-empty list.
  ASSERT_FALSE(below->Events.empty());
  EXPECT_EQ(below->Events.back(), QEvent::MouseButtonDblClick);
  EXPECT_EQ(doubles, 0);

  // In automatic drag mode the tag drag that ends on no target is a click;
  // a drop is none, and so is a press released before the drag distance.
  Qt::DropAction result = Qt::IgnoreAction;
  int drags = 0;
  const TTagDragRunner old = SetTagDragRunner([&](QDrag *) {
    ++drags;
    return result;
  });
  s.lines->SetDragMode(dmAutomatic);
  auto pressMoveRelease = [&](QPoint to) {
    QTest::mousePress(s.lines, Qt::LeftButton, {}, strip);
    QTest::mouseMove(s.lines, to);
    QTest::mouseRelease(s.lines, Qt::LeftButton, {}, to);
  };
  // A drag whose result is IgnoreAction counts as one click.
  pressMoveRelease(far);
  EXPECT_EQ(drags, 1);
  EXPECT_EQ(clicks, 1);
  // A drag that ends in CopyAction counts as no click.
  result = Qt::CopyAction;
  pressMoveRelease(far);
  EXPECT_EQ(drags, 2);
  EXPECT_EQ(clicks, 1);
  // A one-pixel move starts no drag and gives no click.
  pressMoveRelease(strip + QPoint(1, 0));
  EXPECT_EQ(drags, 2);
  EXPECT_EQ(clicks, 1);
  // The second press of a double-click arms the drag as a first one does.
  result = Qt::IgnoreAction;
  QTest::mouseClick(s.lines, Qt::LeftButton, {}, strip);
  QTest::mousePress(s.lines, Qt::LeftButton, {}, strip);
  // A double-click built by hand and sent while the button is still down, before the move. The
  // drag that follows must run and count as a click just as it does after a single press.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(strip), s.lines->mapToGlobal(QPointF(strip)),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(s.lines, &dbl);
  QTest::mouseMove(s.lines, far);
  QTest::mouseRelease(s.lines, Qt::LeftButton, {}, far);
  EXPECT_EQ(drags, 3);
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(doubles, 0);
  SetTagDragRunner(old);
}

// The default points with the poly-line on give the top edge, a diagonal through the middle, and
// the bottom edge. (10,25) is off all three and must stay white.
TEST(LinesPaint, ZPolyLineAndTenStoredPoints) {
  Pipes s;
  s.lines->SetValue(5);
  s.lines->SetPolyLines(true);
  s.lines->Pen()->SetStyle(psSolid);
  s.p.Show();
  QImage img = s.Shot();
  // Top edge, the diagonal, the bottom edge.
  EXPECT_EQ(img.pixelColor(50, 0), QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(50, 49), QColor(Qt::red));
  EXPECT_TRUE(img.pixelColor(50, 24) == QColor(Qt::red) || img.pixelColor(50, 25) == QColor(Qt::red));
  EXPECT_EQ(img.pixelColor(10, 25), ColorToQColor(Back));

  // Ten points alternating between y = 5 and y = 40 are written with WriteProperties and read into
  // a new widget. The point count and the poly-line flag must survive.
  TScadaLines stored;
  stored.PointCollection()->Clear();
  for (int i = 0; i < 10; ++i) {
    TPoints *pt = stored.PointCollection()->Add();
    pt->SetX(i * 10);
    pt->SetY(i % 2 ? 40 : 5);
  }
  stored.SetPolyLines(true);
  TMemoryStream m;
  WriteProperties(&m, &stored);
  auto *copy = new TScadaLines(&s.p.form);
  TMemoryStream in(m.Bytes());
  ReadProperties(&in, copy);
  ASSERT_EQ(copy->PointsCount(), 10);
  EXPECT_TRUE(copy->PolyLines());
  copy->move(0, 0);
  copy->Pen()->SetStyle(psSolid);
  // The test expects red pixels where the points were stored, so the TColor 0x0000FF reads as red.
  copy->Pen()->SetColor(0x0000FF);
  copy->SetValue(5);
  copy->raise();
  // The copy sits at (0,0) above s.lines, so grabbing the form's 100x50 corner shows the copy's
  // polyline.
  img = s.p.form.grab(QRect(0, 0, 100, 50)).toImage().convertToFormat(QImage::Format_RGB32);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(img.pixelColor(i * 10, i % 2 ? 40 : 5), QColor(Qt::red)) << i;
}

// Defaults: 100x50, four points, not on the clock list, dash-dot-dot pen. SetPen does not carry
// the width 5 across, so the width stays 1, while SetWidth on the pen itself does keep 3.
TEST(LinesProperties, DefaultsAndThePenWidth) {
  TScadaLines l;
  EXPECT_EQ(l.size(), QSize(100, 50));
  EXPECT_EQ(l.PointsCount(), 4);
  EXPECT_FALSE(l.OnClockList());
  EXPECT_EQ(l.Pen()->Style(), psDashDotDot);
  TLinesPen wide;
  wide.SetWidth(5);
  l.SetPen(wide);
  EXPECT_EQ(l.Pen()->Width(), 1);
  // A width read into the pen stays.
  l.Pen()->SetWidth(3);
  EXPECT_EQ(l.Pen()->Width(), 3);
  // Collects the streamed properties that differ from their defaults. PointsCount, TagID and Value
  // must not be among them.
  std::set<std::string> stored;
  for (const TPropInfo &p : GetPropList(&l)->Props)
    if (p.IsStreamed(&l) && !p.IsDefault(&l))
      stored.insert(p.Name);
  EXPECT_EQ(stored.count("PointsCount"), 0u);
  EXPECT_EQ(stored.count("TagID"), 0u);
  EXPECT_EQ(stored.count("Value"), 0u);
  // ReadLegacyProperty accepts DoubleBuffered and returns false for a name it does not know.
  EXPECT_TRUE(l.ReadLegacyProperty("DoubleBuffered", true));
  EXPECT_FALSE(l.ReadLegacyProperty("Other", true));
}

// Fifty stopped lines add no clock listener. One running line adds exactly one; the value 2 stops
// it and removes the listener again.
TEST(LinesClock, OnlyRunningLinesTakeTicks) {
  const int before = ClockListenerCount();
  {
    TForm form;
    form.SetCreating(false);
    for (int i = 0; i < 50; ++i)
      new TScadaLines(&form);
    EXPECT_EQ(ClockListenerCount(), before);
    auto *run = new TScadaLines(&form);
    run->SetValue(1);
    EXPECT_EQ(ClockListenerCount(), before + 1);
    run->SetValue(2);
    EXPECT_EQ(ClockListenerCount(), before);
    // Running again at 5. Leaving the block destroys the form with its lines, and the count must
    // return to the starting value.
    run->SetValue(5);
  }
  EXPECT_EQ(ClockListenerCount(), before);
}

TEST(LinesPaint, ScreenshotRunningAndStill) {
  TForm form;
  form.SetCreating(false);
  form.resize(250, 140);
  form.setAutoFillBackground(true);
  const TLineStyle all = TLineStyle(lsTop) | lsRight | lsButtom | lsLeft;
  struct Look {
    QRect r;
    TLineStyle style;
    int width;
    TPenStyle pen;
    bool poly;
  };
  // Four sample looks: a dash-dot-dot frame of width 3, top and bottom dashes, a dotted frame, and
  // a solid poly-line. The image is only saved, and its content is not checked.
  const Look looks[] = {{{5, 5, 110, 60}, all, 3, psDashDotDot, false},
                        {{125, 5, 110, 60}, TLineStyle(lsTop) | lsButtom, 2, psDash, false},
                        {{5, 75, 110, 60}, all, 1, psDot, false},
                        {{125, 75, 110, 60}, all, 1, psSolid, true}};
  for (const Look &look : looks) {
    auto *l = new TScadaLines(&form);
    l->setGeometry(look.r);
    l->SetLineStyle(look.style);
    l->SetLineWidth(look.width);
    l->Pen()->SetStyle(look.pen);
    l->Pen()->SetColor(0x008000);
    l->Brush()->SetColor(0x00FFFF);
    l->SetPolyLines(look.poly);
    l->SetValue(5);
    l->SetPhase(7);
  }
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_TRUE(form.grab().save("/tmp/w22-lines.png"));
}

namespace {

// The lines drawn pixel by pixel from the four side formulas over a plain
// background: each line starts its pattern at its start point and leaves
// out its end pixel; a gap pixel takes the brush colour or stays.
QImage ReferenceStrips(TLineStyle style, int w, QSize size, int phase, TPenStyle pen, bool gaps,
                       QRgb penColour, QRgb gapColour, QRgb back) {
  // The reference is drawn on a plain background, so the widget's own output can be compared with
  // it whole.
  QImage img(size, QImage::Format_RGB32);
  img.fill(back);
  const std::vector<int> pattern = LinesDashPattern(pen);
  // on(d) walks alternating pen and gap lengths, starting with pen; an empty pattern is solid. d
  // is first reduced into one 24-pixel period. For a pattern {6, 3}, d = 7 passes the 6, leaves 1
  // in the gap, and reads as gap.
  auto on = [&](int d) {
    if (pattern.empty())
      return true;
    d %= 24;
    for (size_t k = 0;; k = (k + 1) % pattern.size()) {
      if (d < pattern[k])
        return k % 2 == 0;
      d -= pattern[k];
    }
  };
  // Lines can start before the image edge, so pixels outside the image are skipped rather than
  // written.
  auto put = [&](int x, int y, int d) {
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height())
      return;
    if (on(d))
      img.setPixel(x, y, penColour);
    else if (gaps)
      img.setPixel(x, y, gapColour);
  };
  // A clear pen or a zero width draws nothing at all.
  if (pen == psClear || w <= 0)
    return img;
  // s = phase-24 puts each start point 24-phase pixels before its edge; at phase 7, s = -17, so
  // the top row's pixel 0 sits 17 into the pattern. Top runs right to x < W-w, right runs down to
  // y < H-w, bottom runs right to left from W-s down to x > w, and left runs bottom to top from
  // H-s down to y > w.
  const int b = w, s = phase - 24, W = size.width(), H = size.height();
  if (style.testFlag(lsTop))
    for (int j = 0; j < w; ++j)
      for (int x = s; x < W - b; ++x)
        put(x, j, x - s);
  if (style.testFlag(lsRight))
    for (int j = 1; j <= w; ++j)
      for (int y = s; y < H - b; ++y)
        put(W - j, y, y - s);
  if (style.testFlag(lsButtom))
    for (int j = 1; j <= w; ++j)
      for (int x = W - s; x > b; --x)
        put(x, H - j, W - s - x);
  if (style.testFlag(lsLeft))
    for (int j = 0; j < w; ++j)
      for (int y = H - s; y > b; --y)
        put(j, y, H - s - y);
  return img;
}

} // namespace

// Every pen and brush at each phase 0..24, on several sizes, including a 6-pixel-wide widget with
// width 7. Gaps are filled only with a solid brush and a patterned pen, and the first mismatch
// stops the test.
TEST(LinesPaint, EveryPhaseMatchesTheSideFormulas) {
  Pipes s;
  s.lines->SetValue(5);
  s.p.Show();
  const TLineStyle all = TLineStyle(lsTop) | lsRight | lsButtom | lsLeft;
  struct Look {
    QSize size;
    int width;
    TLineStyle style;
  };
  const Look looks[] = {{{100, 50}, 3, all},
                        {{37, 23}, 1, all},
                        {{60, 9}, 2, TLineStyle(lsButtom) | lsLeft},
                        {{6, 40}, 7, all}};
  for (const Look &look : looks)
    for (TPenStyle pen : {psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear})
      for (TBrushStyle brush : {bsSolid, bsClear}) {
        s.lines->resize(look.size);
        s.lines->SetLineWidth(look.width);
        s.lines->SetLineStyle(look.style);
        s.lines->Pen()->SetStyle(pen);
        s.lines->Pen()->SetColor(0x0000FF);
        s.lines->Brush()->SetStyle(brush);
        s.lines->Brush()->SetColor(0x00FF00);
        const bool gaps = brush == bsSolid && !LinesDashPattern(pen).empty();
        for (int phase = 0; phase <= 24; ++phase) {
          s.lines->SetPhase(phase);
          const QImage want =
              ReferenceStrips(look.style, look.width, look.size, phase, pen, gaps, qRgb(255, 0, 0),
                              qRgb(0, 255, 0), qRgb(255, 255, 255));
          ASSERT_EQ(s.Shot(), want)
              << look.size.width() << "x" << look.size.height() << " w " << look.width << " pen "
              << int(pen) << " brush " << int(brush) << " phase " << phase;
        }
      }
}

// A blue widget lies beneath, and the clear brush lets it show through the gaps.
TEST(LinesPaint, StripRepaintsLeaveTheWindowAsAFullPaintDrawsIt) {
  // What the window shows after ticks that repaint only the strips equals
  // a fresh full paint at the same phase, a widget beneath included.
  Pipes s;
  auto *below = new QWidget(&s.p.form);
  below->setGeometry(30, 20, 60, 30);
  below->setAutoFillBackground(true);
  QPalette pal = below->palette();
  pal.setColor(QPalette::Window, QColor(0, 0, 255));
  below->setPalette(pal);
  s.lines->raise();
  s.lines->SetLineStyle(TLineStyle(lsTop) | lsRight | lsButtom | lsLeft);
  s.lines->SetLineWidth(3);
  s.lines->Brush()->SetStyle(bsClear);
  s.lines->SetValue(5);
  s.p.Show();
  QApplication::processEvents();
  // Five ticks pass the hold-off, after which each tick must paint exactly once.
  s.Tick(5);
  for (int i = 0; i < 30; ++i) {
    const int paints = s.lines->PaintCount();
    s.Tick();
    ASSERT_EQ(s.lines->PaintCount(), paints + 1);
    // The window's actual screen content at the lines' rectangle is compared with a fresh full
    // grab, so strip-only repaints must leave nothing stale behind.
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(s.p.form.winId(), 10, 10, 100, 50)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown, s.Shot()) << "phase " << s.lines->Phase();
  }
}
