// The gauge's figures on offscreen grab() images: bar lengths and the front
// line, ranges, the set point and scale, pies, the needle, the shaped kinds
// and their masks, the link mark, the inverted text and the paint counter.
// The error display of a bad-quality tag is drawn in the gauge's tag tests.
#include "SGauge.h"
#include "support/GaugePixels.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The expected pixels below use these four colours, so every region of a figure can be told apart
// by exact colour comparison.
constexpr TColor Fore = 0x00FF00; // lime in BGR
constexpr TColor Back = 0xFFFFFF;
constexpr TColor Front = 0x0000FF; // red
constexpr TColor Range = 0xFF0000; // blue

// Converts through the same ColorToQColor the gauge paints with, so expectations compare equal to
// grab() pixels.
QColor Q(TColor c) {
  return ColorToQColor(c);
}

// A bare figure: opaque, no text, no border, no link mark.
std::unique_ptr<TScadaGauge> Bare(TGaugeKind kind, int w, int h) {
  auto g = std::make_unique<TScadaGauge>();
  g->SetTransparent(false);
  g->SetShowText(false);
  g->SetBorderWidth(0);
  // With clNone the unbound link mark is not drawn; GaugeMarks sets a colour to make it appear.
  g->SetErrorColor(clNone);
  g->SetKind(kind);
  g->SetForeColor(Fore);
  g->SetBackColor(Back);
  g->SetBounds(0, 0, w, h);
  return g;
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
  // With the default 0..100 range, 37.5% of 194 is 72.75, expected as 73 columns; 150 is clamped
  // to the full 194 like 100, and 0 fills nothing.
  for (const Case c : {Case{37.5, 73}, Case{0, 0}, Case{150, 194}, Case{100, 194}}) {
    g->SetValue(c.v);
    const QImage img = Shot(*g);
    const int y = 10;
    if (c.filled > 0) {
      EXPECT_EQ(img.pixelColor(c.filled - 1, y), Q(Front)) << c.v;
      if (c.filled > 1) {
        EXPECT_EQ(img.pixelColor(c.filled - 2, y), Q(Fore)) << c.v;
      }
      // A one-column fill would be only the front line, so column 0 would then be Front.
      EXPECT_EQ(img.pixelColor(0, y), c.filled > 1 ? Q(Fore) : Q(Front)) << c.v;
    }
    if (c.filled < 194) {
      EXPECT_EQ(img.pixelColor(c.filled, y), Q(Back)) << c.v;
    }
    // The front line is a single full-height column, so a 20-pixel-high bar has exactly 20 Front
    // pixels whenever anything is filled.
    EXPECT_EQ(CountColour(img, Front), c.filled > 0 ? 20 : 0) << c.v;
  }
}

// An empty range (min equals max) is widened so that 5.5 lands at half: columns 0..49 filled, 50
// empty.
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
  // An invisible range only recolours the bar inside it and draws no line of its own.
  l->SetVisible(false);
  g->SetValue(90);
  QImage img = Shot(*g);
  EXPECT_EQ(img.pixelColor(10, 5), Q(Range));
  // 100 is the range's high limit and falls outside it, so the bar keeps the fore colour.
  g->SetValue(100);
  img = Shot(*g);
  EXPECT_EQ(img.pixelColor(10, 5), Q(Fore));
  l->SetVisible(true);
  g->SetValue(10);
  img = Shot(*g);
  EXPECT_EQ(img.pixelColor(99, 5), Q(Range)) << "the range's line";
  // Value 10 fills columns 0..9; column 98 lies between the bar and the range line.
  EXPECT_EQ(img.pixelColor(98, 5), Q(Back));
}

TEST(GaugeBar, VerticalBarSetPointFreeAndScaleTicks) {
  auto g = Bare(gkVerticalBar, 20, 100);
  g->SetFrontLineColor(Front);
  g->SetValue(30);
  QImage img = Shot(*g);
  EXPECT_EQ(img.pixelColor(10, 99), Q(Fore));
  // The bar grows from row 99 upward; value 30 of 100 rows puts the front line at row 100 - 30 =
  // 70.
  EXPECT_EQ(img.pixelColor(10, 70), Q(Front)) << "front line at Bottom - L";
  EXPECT_EQ(img.pixelColor(10, 69), Q(Back));

  // The front line is switched off so the only Range pixels are the scale ticks, drawn in the
  // palette's WindowText colour.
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
  // Row 60 lies between the ticks at 74 and 49.
  EXPECT_NE(img.pixelColor(0, 60), Q(Range));
}

TEST(GaugePie, QuarterZeroAndFull) {
  auto g = Bare(gkPie, 100, 100);
  g->SetPointerColor(Fore);
  g->SetValue(25);
  QImage img = Shot(*g);
  // Value 25 sweeps a quarter from the left radius (AngleOffset 0) up to the top radius.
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
  // A bare radius is about 50 pixels, well under the 80 a filled sector would exceed.
  EXPECT_LT(CountColour(img, Fore), 80);

  g->SetValue(100);
  img = Shot(*g);
  for (QPoint p : {QPoint(25, 25), QPoint(75, 25), QPoint(25, 75), QPoint(75, 75)})
    EXPECT_EQ(img.pixelColor(p), Q(Fore)) << p.x() << "," << p.y();
  // At 100 the whole disc is filled, but the corner lies outside the circle.
  EXPECT_NE(img.pixelColor(1, 1), Q(Fore)) << "a disc, not the square";
}

TEST(GaugePie, SymmetricHalfShowsTwoOppositeQuarters) {
  auto g = Bare(gkPieSymmetric, 100, 100);
  g->SetPointerColor(Fore);
  g->SetValue(50);
  const QImage img = Shot(*g);
  // Half the value shows as two quarters around the horizontal axis: left and right filled, top
  // and bottom empty.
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
    // Either of the two middle columns is accepted, since a 101-wide dial centres the needle
    // between them.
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
  // At 100 the needle lies along the right radius, so a point above the centre stays background.
  EXPECT_EQ(img.pixelColor(50, 10), Q(Back)) << "inside the dial";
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
    // Both round-rect kinds cut the bottom corners; only the rect variant keeps the square top
    // corner, and neither draws an outline at BorderWidth 0.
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
  // Only the RGB bits are compared; the alpha byte of grab() pixels is masked off.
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
  // Paints are queued, so processEvents runs them before each count is read; base + 1 also relies
  // on the initial value not being 42.
  const int base = g.PaintCount();
  g.SetValue(42);
  g.SetValue(42);
  QApplication::processEvents();
  EXPECT_EQ(g.PaintCount(), base + 1);
  // Setting the current colour again must not queue a paint, while a new colour queues exactly
  // one.
  g.SetForeColor(g.ForeColor());
  QApplication::processEvents();
  EXPECT_EQ(g.PaintCount(), base + 1);
  g.SetForeColor(clRed);
  QApplication::processEvents();
  EXPECT_EQ(g.PaintCount(), base + 2);
}

} // namespace
