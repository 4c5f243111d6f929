// The gauge's figures on offscreen grab() images: bar lengths and the front
// line, ranges, the set point, scale ticks and range marks, pies, the needle
// with its triangle pointer and limit arcs, the shaped kinds with their masks
// and outlines, the link mark, the text's alignments, the inverted text and
// the paint counter.
// The error display of a bad-quality tag is drawn in the gauge's tag tests.
#include "gauge/SGauge.h"
#include "support/GaugePixels.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr TColor Fore = 0x00FF00; // lime in BGR
constexpr TColor Back = 0xFFFFFF;
constexpr TColor Front = 0x0000FF; // red
constexpr TColor Range = 0xFF0000; // blue

QColor Q(TColor c) {
  return ColorToQColor(c);
}

std::unique_ptr<TScadaGauge> Bare(TGaugeKind kind, int w, int h) {
  return scada_test::Bare(kind, w, h, Fore, Back);
}

using scada_test::CountColour;
using scada_test::Shot;

TEST(GaugeBar, HorizontalLengthAndFrontLine) {
  auto g = Bare(gkHorizontalBar, 194, 20);
  g->SetFrontLineColor(Front);
  struct Case {
    double v;
    int filled; // pixels from the left, front line included
  };
  for (const Case c : {Case{37.5, 73}, Case{0, 0}, Case{150, 194}, Case{100, 194}}) {
    g->SetValue(c.v);
    const QImage img = Shot(*g);
    const int y = 10;
    if (c.filled > 0) {
      EXPECT_EQ(img.pixelColor(c.filled - 1, y), Q(Front)) << c.v;
      if (c.filled > 1) {
        EXPECT_EQ(img.pixelColor(c.filled - 2, y), Q(Fore)) << c.v;
      }
      EXPECT_EQ(img.pixelColor(0, y), c.filled > 1 ? Q(Fore) : Q(Front)) << c.v;
    }
    if (c.filled < 194) {
      EXPECT_EQ(img.pixelColor(c.filled, y), Q(Back)) << c.v;
    }
    EXPECT_EQ(CountColour(img, Front), c.filled > 0 ? 20 : 0) << c.v;
  }
}

TEST(GaugeBar, WidenedRangeShowsHalf) {
  auto g = Bare(gkHorizontalBar, 100, 10);
  g->SetMinValue(5);
  g->SetMaxValue(5);
  g->SetValue(5.5);
  const QImage img = Shot(*g);
  EXPECT_EQ(img.pixelColor(49, 5), Q(Fore));
  EXPECT_EQ(img.pixelColor(50, 5), Q(Back));
}

TEST(GaugeBar, RangeIsHalfOpenAndItsLineSitsInTheLastColumn) {
  auto g = Bare(gkHorizontalBar, 100, 10);
  auto *l = static_cast<TLimit *>(g->Limits()->Add());
  l->SetLowLimit(80);
  l->SetHighLimit(100);
  l->SetColor(Range);
  l->SetVisible(false);
  g->SetValue(90);
  QImage img = Shot(*g);
  EXPECT_EQ(img.pixelColor(10, 5), Q(Range));
  g->SetValue(100);
  img = Shot(*g);
  EXPECT_EQ(img.pixelColor(10, 5), Q(Fore));
  l->SetVisible(true);
  g->SetValue(10);
  img = Shot(*g);
  EXPECT_EQ(img.pixelColor(99, 5), Q(Range)) << "the range's line";
  EXPECT_EQ(img.pixelColor(98, 5), Q(Back));
}

TEST(GaugeBar, VerticalBarSetPointFreeAndScaleTicks) {
  auto g = Bare(gkVerticalBar, 20, 100);
  g->SetFrontLineColor(Front);
  g->SetValue(30);
  QImage img = Shot(*g);
  EXPECT_EQ(img.pixelColor(10, 99), Q(Fore));
  EXPECT_EQ(img.pixelColor(10, 70), Q(Front)) << "front line at Bottom - L";
  EXPECT_EQ(img.pixelColor(10, 69), Q(Back));

  g->SetFrontLineColor(clNone);
  g->SetShowScale(true);
  g->SetScaleAlign(alLeft);
  g->SetScaleStep(4);
  g->SetScaleLineLen(5);
  QPalette pal = g->palette();
  pal.setColor(QPalette::WindowText, Q(Range));
  g->setPalette(pal);
  img = Shot(*g);
  // step rnd(100 / 4) = 25: ticks at 99, 74, 49, 24, 5 pixels long.
  for (int y : {99, 74, 49, 24}) {
    EXPECT_EQ(img.pixelColor(0, y), Q(Range)) << y;
    EXPECT_EQ(img.pixelColor(4, y), Q(Range)) << y;
    EXPECT_NE(img.pixelColor(5, y), Q(Range)) << y;
  }
  EXPECT_NE(img.pixelColor(0, 60), Q(Range));
}

TEST(GaugePie, QuarterZeroAndFull) {
  auto g = Bare(gkPie, 100, 100);
  g->SetPointerColor(Fore);
  g->SetValue(25);
  QImage img = Shot(*g);
  EXPECT_EQ(img.pixelColor(25, 25), Q(Fore)) << "upper-left quarter";
  EXPECT_EQ(img.pixelColor(75, 25), Q(Back));
  EXPECT_EQ(img.pixelColor(25, 75), Q(Back));
  EXPECT_EQ(img.pixelColor(75, 75), Q(Back));
  EXPECT_EQ(img.pixelColor(48, 3), Q(Fore)) << "reaches (50, 0)";
  EXPECT_EQ(img.pixelColor(3, 48), Q(Fore)) << "reaches (0, 50)";

  g->SetValue(0);
  img = Shot(*g);
  // Only the radius line from the centre to the left (AngleOffset 0).
  EXPECT_EQ(img.pixelColor(25, 50), Q(Fore));
  EXPECT_EQ(img.pixelColor(25, 25), Q(Back));
  EXPECT_LT(CountColour(img, Fore), 80);

  g->SetValue(100);
  img = Shot(*g);
  for (QPoint p : {QPoint(25, 25), QPoint(75, 25), QPoint(25, 75), QPoint(75, 75)})
    EXPECT_EQ(img.pixelColor(p), Q(Fore)) << p.x() << "," << p.y();
  EXPECT_NE(img.pixelColor(1, 1), Q(Fore)) << "a disc, not the square";
}

TEST(GaugePie, SymmetricHalfShowsTwoOppositeQuarters) {
  auto g = Bare(gkPieSymmetric, 100, 100);
  g->SetPointerColor(Fore);
  g->SetValue(50);
  const QImage img = Shot(*g);
  EXPECT_EQ(img.pixelColor(15, 50), Q(Fore));
  EXPECT_EQ(img.pixelColor(85, 50), Q(Fore));
  EXPECT_EQ(img.pixelColor(50, 15), Q(Back));
  EXPECT_EQ(img.pixelColor(50, 85), Q(Back));
}

TEST(GaugeNeedle, PointsLeftUpAndRight) {
  auto g = Bare(gkNeedle, 101, 51);
  g->SetBackColor(Back);
  g->SetForeColor(Front);
  auto up = [&](const QImage &img) {
    return img.pixelColor(50, 25) == Q(Front) || img.pixelColor(49, 25) == Q(Front);
  };
  g->SetValue(0);
  QImage img = Shot(*g);
  EXPECT_FALSE(up(img));
  EXPECT_EQ(img.pixelColor(25, 50), Q(Front));
  g->SetValue(50);
  img = Shot(*g);
  EXPECT_TRUE(up(img));
  g->SetValue(100);
  img = Shot(*g);
  EXPECT_FALSE(up(img));
  EXPECT_EQ(img.pixelColor(75, 50), Q(Front));
  EXPECT_EQ(img.pixelColor(50, 10), Q(Back)) << "inside the dial";
}

// Triangle pointer on a 101 x 51 dial (cw 50, ScaleLineLen 5, PenWidth 12):
// base (44, 50) .. (56, 50), tip at rnd((1 - cos a) * 42) + 7,
// rnd((1 - sin a) * 43) + 7; the inside in PointerColor, the outline in
// ForeColor.
TEST(GaugeNeedle, TrianglePointerIsFilledAndOutlined) {
  struct Case {
    double v;
    QPoint inside, tip;
  };
  const Case cases[] = {
      {25, {39, 40}, {19, 20}},
      {50, {50, 40}, {49, 7}},
      {75, {59, 40}, {79, 20}},
  };
  for (const Case &c : cases) {
    auto g = Bare(gkNeedle, 101, 51);
    g->SetForeColor(Front);
    g->SetPointerColor(Range);
    g->SetPenWidth(12);
    g->SetValue(c.v);
    g->SetPointerStyle(psTriangle);
    QImage img = Shot(*g);
    EXPECT_EQ(img.pixelColor(c.inside), Q(Range)) << c.v;
    EXPECT_EQ(img.pixelColor(c.tip), Q(Front)) << c.v << ": the outline reaches the tip";
    EXPECT_EQ(img.pixelColor(50, 50), Q(Front)) << c.v << ": the base edge";
    EXPECT_GT(CountColour(img, Range), 100) << c.v;
    g->SetPointerStyle(psLine);
    img = Shot(*g);
    EXPECT_EQ(CountColour(img, Range), 0) << c.v << ": a line pointer is not filled";
  }
}

// Limit arcs of a 101 x 51 dial with LimitPenWidth 4: the arc box is
// (3, 3, 98, 99), so the arcs run about 47 pixels from (50, 51), inside the
// dial's outline; 45 degrees from the left end is 25 %, from the right 75 %.
TEST(GaugeNeedle, LimitArcsInTheirColours) {
  constexpr TColor Green = 0x008000;
  struct Arc {
    float low, high;
    TColor colour;
    bool visible, enabled;
  };
  struct Case {
    const char *name;
    std::vector<Arc> arcs;
    std::vector<std::pair<QPoint, TColor>> expect;
  };
  const QPoint upperLeft(17, 17), top(50, 3), upperRight(83, 17), nearLeft(4, 42);
  const Case cases[] = {
      {"lower half",
       {{0, 50, Range, true, true}},
       {{upperLeft, Range}, {upperRight, Back}, {nearLeft, Range}}},
      {"two ranges",
       {{0, 50, Range, true, true}, {50, 100, Green, true, true}},
       {{upperLeft, Range}, {upperRight, Green}}},
      {"middle only", {{25, 75, Range, true, true}}, {{top, Range}, {nearLeft, Back}}},
      {"an invisible range draws no arc", {{50, 100, Green, false, true}}, {{upperRight, Back}}},
      {"a disabled range still draws", {{0, 50, Range, true, false}}, {{upperLeft, Range}}},
  };
  for (const Case &c : cases) {
    auto g = Bare(gkNeedle, 101, 51);
    g->SetForeColor(Front);
    g->SetLimitPenWidth(4);
    for (const Arc &a : c.arcs) {
      auto *l = static_cast<TLimit *>(g->Limits()->Add());
      l->SetLowLimit(a.low);
      l->SetHighLimit(a.high);
      l->SetColor(a.colour);
      l->SetVisible(a.visible);
      l->SetEnabled(a.enabled);
    }
    g->SetValue(0);
    const QImage img = Shot(*g);
    for (const auto &[p, colour] : c.expect)
      EXPECT_EQ(img.pixelColor(p), Q(colour)) << c.name << " at " << p.x() << "," << p.y();
  }
}

// Scale ticks and the longer range marks ((ScaleLineLen * 3) div 2) of the
// bars, the pie and the dial, in the font colour. The range (HighLimit 40 or
// 25, Visible off, so no range line or arc) is marked at its position.
TEST(GaugeScale, TicksAndRangeMarks) {
  struct Case {
    const char *name;
    TGaugeKind kind;
    int w, h;
    TAlign align;
    int steps, len;
    float high; // the range's HighLimit, 0: no range
    bool enabled;
    std::vector<QPoint> on, off;
  };
  // clang-format off
  const Case cases[] = {
      // step rnd(100 / 4) = 25; the mark at rnd(101 * 0.4) - 1 = 39, 9 long.
      {"bar top", gkHorizontalBar, 101, 20, alTop, 4, 6, 40, true,
       {{0, 0}, {25, 5}, {50, 3}, {75, 0}, {100, 5}, {39, 0}, {39, 8}},
       {{25, 6}, {12, 0}, {39, 9}}},
      {"bar bottom", gkHorizontalBar, 101, 20, alBottom, 4, 6, 40, true,
       {{0, 19}, {25, 14}, {100, 19}, {39, 10}, {39, 18}},
       {{25, 13}, {12, 19}, {39, 9}}},
      {"bar top, disabled range unmarked", gkHorizontalBar, 101, 20, alTop, 4, 6, 40, false,
       {{25, 5}},
       {{39, 0}, {39, 8}}},
      // step rnd(101 / 4) = 25 from y = 100 up while y > 0; the mark at
      // y = 100 - rnd(101 * 0.4) = 60.
      {"bar right", gkVerticalBar, 20, 101, alRight, 4, 6, 40, true,
       {{14, 100}, {19, 75}, {14, 25}, {11, 60}, {19, 60}},
       {{13, 100}, {19, 12}, {19, 0}, {10, 60}}},
      {"bar left", gkVerticalBar, 20, 101, alLeft, 4, 6, 40, true,
       {{0, 100}, {5, 50}, {0, 60}, {8, 60}},
       {{6, 50}, {9, 60}}},
      // Ticks at 0, 90, 180, 270 and 360 degrees from the left, pointing in.
      {"pie", gkPie, 100, 100, alBottom, 4, 8, 0, true,
       {{0, 50}, {7, 50}, {50, 0}, {50, 7}, {99, 50}, {93, 50}, {50, 99}, {50, 93}},
       {{50, 8}, {92, 50}, {50, 92}}},
      // The dial: 0, 90 and 180 degrees; the mark at 25 % from (15, 15),
      // 9 long along the diagonal.
      {"needle", gkNeedle, 101, 51, alBottom, 2, 6, 25, true,
       {{0, 50}, {5, 50}, {50, 0}, {50, 5}, {100, 50}, {95, 50}, {18, 18}, {20, 20}},
       {{50, 6}, {21, 21}, {25, 0}}},
  };
  // clang-format on
  for (const Case &c : cases) {
    auto g = Bare(c.kind, c.w, c.h);
    g->SetForeColor(Front);
    g->SetPointerColor(Fore);
    QPalette pal = g->palette();
    pal.setColor(QPalette::WindowText, Q(Range));
    g->setPalette(pal);
    g->SetShowScale(true);
    g->SetScaleAlign(c.align);
    g->SetScaleStep(c.steps);
    g->SetScaleLineLen(c.len);
    if (c.high > 0) {
      auto *l = static_cast<TLimit *>(g->Limits()->Add());
      l->SetLowLimit(0);
      l->SetHighLimit(c.high);
      l->SetVisible(false);
      l->SetEnabled(c.enabled);
    }
    g->SetValue(c.kind == gkNeedle ? 50 : 0);
    const QImage img = Shot(*g);
    for (QPoint p : c.on)
      EXPECT_EQ(img.pixelColor(p), Q(Range)) << c.name << " at " << p.x() << "," << p.y();
    for (QPoint p : c.off)
      EXPECT_NE(img.pixelColor(p), Q(Range)) << c.name << " at " << p.x() << "," << p.y();
  }
}

TEST(GaugeScale, PieTicksFollowTheOffsetAndSweep) {
  // AngleOffset 90 and MaxAngle 180 with two steps: ticks at the top, the
  // right and the bottom, none at the left.
  auto g = Bare(gkPie, 100, 100);
  g->SetPointerColor(Fore);
  QPalette pal = g->palette();
  pal.setColor(QPalette::WindowText, Q(Range));
  g->setPalette(pal);
  g->SetShowScale(true);
  g->SetScaleStep(2);
  g->SetScaleLineLen(8);
  g->SetAngleOffset(90);
  g->SetMaxAngle(180);
  g->SetValue(0);
  const QImage img = Shot(*g);
  for (QPoint p : {QPoint(50, 3), QPoint(96, 50), QPoint(50, 96)})
    EXPECT_EQ(img.pixelColor(p), Q(Range)) << p.x() << "," << p.y();
  EXPECT_NE(img.pixelColor(3, 50), Q(Range));
}

// The text's place for each TextAlign (2 pixels from that edge), the
// offsets, and the dial's lower third: the ink of the same text moves by
// exactly the difference of the computed top-left corners.
TEST(GaugeText, AlignmentsAndOffsets) {
  constexpr int W = 120, H = 40;
  constexpr TColor Ink = Range;
  const std::string text = "Wg";
  QFont font("DejaVu Sans");
  font.setPixelSize(14);
  // The text's box as the formatter measures it on the gauge's font.
  int tw = 0, th = 0;
  {
    TTextFormater f;
    f.SetFormat(text);
    QImage sheet(W, H, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&sheet);
    p.setFont(font);
    QRect m(0, 0, W, H);
    f.Draw(m, p, DT_NOPREFIX | DT_CALCRECT | DT_EXPANDTABS);
    tw = m.width();
    th = m.height();
  }
  ASSERT_GT(tw, 0);
  ASSERT_LT(tw, W - 4);
  ASSERT_LT(th, H - 4);
  const int cx = (W - tw + 1) / 2, cy = (H - th + 1) / 2;
  struct Case {
    const char *name;
    TGaugeKind kind;
    TAlign align;
    int dx, dy;
    QPoint origin;
  };
  const Case cases[] = {
      {"centred", gkText, alClient, 0, 0, {cx, cy}},
      {"alNone centres too", gkText, alNone, 0, 0, {cx, cy}},
      {"top", gkText, alTop, 0, 0, {cx, 2}},
      {"bottom", gkText, alBottom, 0, 0, {cx, H - th - 2}},
      {"left", gkText, alLeft, 0, 0, {2, cy}},
      {"right", gkText, alRight, 0, 0, {W - tw - 2, cy}},
      {"offsets", gkText, alClient, 7, -4, {cx + 7, cy - 4}},
      {"offsets on the left", gkText, alLeft, -1, 3, {1, cy + 3}},
      {"dial: two thirds down", gkNeedle, alClient, 0, 0, {cx, ((H - th + 1) * 2) / 3}},
      {"dial, top", gkNeedle, alTop, 0, 0, {cx, 2}},
  };
  QPoint bearing;
  QSize ink;
  for (const Case &c : cases) {
    // Fore and back alike: the dial's figure vanishes, the text stays.
    auto g = scada_test::Bare(c.kind, W, H, Back, Back);
    g->setFont(font);
    QPalette pal = g->palette();
    pal.setColor(QPalette::WindowText, Q(Ink));
    g->setPalette(pal);
    g->SetShowText(true);
    g->SetTextFormat(text);
    g->SetTextAlign(c.align);
    g->SetTextXOffset(c.dx);
    g->SetTextYOffset(c.dy);
    const QRect box = scada_test::ColourBox(Shot(*g), Back, true);
    ASSERT_FALSE(box.isEmpty()) << c.name;
    if (&c == &cases[0]) {
      bearing = box.topLeft() - c.origin;
      ink = box.size();
      EXPECT_GE(bearing.x(), 0);
      EXPECT_GE(bearing.y(), 0);
      EXPECT_LE(box.right(), c.origin.x() + tw) << "the ink lies in the measured box";
      EXPECT_LE(box.bottom(), c.origin.y() + th);
      continue;
    }
    EXPECT_EQ(box.topLeft() - c.origin, bearing) << c.name;
    EXPECT_EQ(box.size(), ink) << c.name;
  }
}

TEST(GaugeText, InvertedTextIgnoresTheAlignmentButTakesTheOffsets) {
  auto shot = [](TAlign align, int dx) {
    auto g = Bare(gkHorizontalBar, 80, 24);
    g->SetShowText(true);
    g->SetTextFormat("W");
    g->SetTextCopyMode(mcSrcInvert);
    g->SetTextAlign(align);
    g->SetTextXOffset(dx);
    g->SetValue(0);
    return Shot(*g);
  };
  const QImage centred = shot(alClient, 0);
  EXPECT_EQ(shot(alLeft, 0), centred);
  EXPECT_EQ(shot(alBottom, 0), centred);
  EXPECT_NE(shot(alClient, 5), centred);
  EXPECT_EQ(shot(alClient, 5), shot(alRight, 5));
}

// Kinds 6 to 8 with BorderWidth 4 on 60 x 100: the bar fills R (4, 4, 56,
// 96); the outline in BorderColor fills the band between R and the window
// region (no rectangle border): an ellipse, a rounded rectangle, or a
// straight top with rounded lower corners.
TEST(GaugeShaped, OutlinesWithABorder) {
  struct Case {
    TGaugeKind kind;
    std::vector<QPoint> outline, notOutline;
  };
  const std::vector<QPoint> sides = {{1, 50}, {57, 50}, {30, 1}, {30, 97}};
  const Case cases[] = {
      {gkVerticalEllipse, sides, {{1, 1}, {58, 98}, {4, 4}, {30, 50}}},
      {gkVerticalRoundRect, sides, {{0, 0}, {59, 99}, {30, 50}}},
      {gkVerticalRectRoundRect, sides, {{59, 99}, {0, 99}, {30, 50}}},
  };
  for (const Case &c : cases) {
    auto g = Bare(c.kind, 60, 100);
    g->SetBorderColor(Front);
    g->SetBorderWidth(4);
    g->SetValue(100);
    const QImage img = Shot(*g);
    EXPECT_EQ(img.pixelColor(30, 50), Q(Fore)) << c.kind << ": the bar";
    EXPECT_EQ(img.pixelColor(4, 50), Q(Fore)) << c.kind << ": the bar starts at R";
    for (QPoint p : c.outline) {
      EXPECT_EQ(img.pixelColor(p), Q(Front)) << c.kind << " at " << p.x() << "," << p.y();
      EXPECT_TRUE(g->mask().contains(p)) << c.kind << ": shown in the region";
    }
    for (QPoint p : c.notOutline)
      EXPECT_NE(img.pixelColor(p), Q(Front)) << c.kind << " at " << p.x() << "," << p.y();
  }
  // The square top of kind 8 reaches the corners; kind 7 rounds them.
  auto top = [](TGaugeKind k) {
    auto g = Bare(k, 60, 100);
    g->SetBorderColor(Front);
    g->SetBorderWidth(4);
    return Shot(*g).pixelColor(1, 1);
  };
  EXPECT_EQ(top(gkVerticalRectRoundRect), Q(Front));
  EXPECT_NE(top(gkVerticalRoundRect), Q(Front));
}

TEST(GaugeShaped, MasksAndOutlines) {
  auto e = Bare(gkVerticalEllipse, 60, 100);
  e->SetBorderColor(Front);
  EXPECT_FALSE(e->mask().isEmpty());
  EXPECT_FALSE(e->mask().contains(QPoint(1, 1)));
  EXPECT_TRUE(e->mask().contains(QPoint(30, 50)));
  EXPECT_GT(CountColour(Shot(*e), Front), 0) << "kind 6 draws its outline with BorderWidth 0";

  for (TGaugeKind k : {gkVerticalRoundRect, gkVerticalRectRoundRect}) {
    auto g = Bare(k, 60, 100);
    g->SetBorderColor(Front);
    EXPECT_FALSE(g->mask().contains(QPoint(0, 99))) << k;
    EXPECT_TRUE(g->mask().contains(QPoint(30, 99))) << k;
    EXPECT_EQ(CountColour(Shot(*g), Front), 0) << k;
    EXPECT_EQ(g->mask().contains(QPoint(0, 0)), k == gkVerticalRectRoundRect) << k;
  }
  e->SetKind(gkVerticalBar);
  EXPECT_TRUE(e->mask().isEmpty()) << "leaving the shaped kinds clears the mask";
}

TEST(GaugeMarks, UnboundLinkMarkAndErrorColourNone) {
  auto g = Bare(gkHorizontalBar, 40, 20);
  EXPECT_NE(Shot(*g).pixelColor(1, 1), QColor(Qt::red));
  g->SetErrorColor(clFuchsia);
  EXPECT_EQ(Shot(*g).pixelColor(1, 1), QColor(Qt::red)) << "the unbound mark";
}

TEST(GaugeText, InvertedTextIsAnXorOverTheFigure) {
  auto g = Bare(gkHorizontalBar, 60, 20);
  g->SetBackColor(0xFFFFFF);
  g->SetShowText(true);
  g->SetTextFormat("W");
  g->SetTextCopyMode(mcSrcInvert);
  g->SetValue(0);
  // Away from the glyph: white XOR the clWindowFrame sheet.
  const QImage img = Shot(*g);
  const QRgb frame = Q(clWindowFrame).rgb();
  EXPECT_EQ(img.pixelColor(1, 1).rgb() & 0xFFFFFF, (0xFFFFFF ^ frame) & 0xFFFFFF);
  int glyph = 0;
  for (int x = 0; x < 60; ++x)
    for (int y = 0; y < 20; ++y)
      glyph += (img.pixelColor(x, y).rgb() & 0xFFFFFF) != ((0xFFFFFF ^ frame) & 0xFFFFFF);
  EXPECT_GT(glyph, 5) << "the glyph shows";
}

TEST(GaugePaint, EqualValuesAndColoursDoNotRepaint) {
  TScadaGauge g;
  g.resize(50, 20);
  g.show();
  QApplication::processEvents();
  const int base = g.PaintCount();
  g.SetValue(42);
  g.SetValue(42);
  QApplication::processEvents();
  EXPECT_EQ(g.PaintCount(), base + 1);
  g.SetForeColor(g.ForeColor());
  QApplication::processEvents();
  EXPECT_EQ(g.PaintCount(), base + 1);
  g.SetForeColor(clRed);
  QApplication::processEvents();
  EXPECT_EQ(g.PaintCount(), base + 2);
}

} // namespace
