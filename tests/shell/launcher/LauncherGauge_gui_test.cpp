// The launcher's progress gauge: the mimic gauge with the status-bar
// settings, its bar widths, its caption 2 px from the left and centred, and
// texts made safe for it shown exactly.
#include "launcher/LauncherGauge.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

QColor Q(TColor c) {
  return ColorToQColor(c);
}

// Grabs what the gauge draws and converts it to RGB32, so each pixelColor read compares plain
// opaque RGB values against the expected colours.
QImage Shot(TScadaGauge &g) {
  return g.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(GaugeProgressBar, LauncherSettingsTextAndBarWidths) {
  std::unique_ptr<TLauncherGauge> g(CreateProgressGauge(nullptr));
  EXPECT_EQ(g->Kind(), gkHorizontalBar);
  EXPECT_EQ(g->BorderWidth(), 0);
  EXPECT_EQ(g->ErrorColor(), clNone);
  EXPECT_EQ(g->TextFormat(), "text");
  g->resize(200, 20);
  const QColor fore = Q(0xFDC49D), front = Q(0xD8B080), face = Q(clBtnFace);
  g->SetTextFormat("");
  for (double v : {0.0, 50.0, 100.0}) {
    g->SetValue(v);
    const QImage img = Shot(*g);
    // The filled width in pixels: 200 × 50 / 100 = 100 at v = 50, and 0 and 200 at the two ends.
    const int L = static_cast<int>(200 * v / 100);
    if (L > 0) {
      // The bar's last filled column has its own front colour and the one before it the fill
      // colour. At v = 50 that is column 99 front, column 98 fore, and column 100 the face.
      EXPECT_EQ(img.pixelColor(L - 1, 10), front) << v;
      EXPECT_EQ(img.pixelColor(L - 2, 10), fore) << v;
    }
    if (L < 200) {
      EXPECT_EQ(img.pixelColor(L, 10), face) << v;
    }
    EXPECT_EQ(img.pixelColor(1, 1), L > 1 ? fore : face) << "no link mark, no border";
  }
  g->SetValue(0);
  g->SetTextFormat("text");
  const QImage img = Shot(*g);
  // With the value at 0 and no border, only the caption differs from the face, so this finds the
  // text's bounding box.
  int minX = 1000, minY = 1000, maxY = -1;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y) != face) {
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
  ASSERT_LE(minX, 10) << "text drawn";
  EXPECT_GE(minX, 2) << "2 px from the left";
  // The 20 px widget spans rows 0 to 19, so a centred caption has minY + maxY near 19.
  EXPECT_LE(std::abs((minY + maxY) - 19), 6) << "centred vertically";
}

TEST(GaugeProgressBar, SafeTextShowsLiterally) {
  std::unique_ptr<TLauncherGauge> g(CreateProgressGauge(nullptr));
  g->SetValue(37);
  // The escaped text must come back from the formatter's items exactly as typed, with its percent
  // signs and angle brackets kept literal.
  g->SetTextFormat(PlainTextToFormat("50% of <b> %2F"));
  const TTextFormater &f = g->Formater();
  std::string shown;
  for (int i = 0; i < f.Count(); ++i)
    shown += f.Items(i)->Text;
  EXPECT_EQ(shown, "50% of <b> %2F");
  EXPECT_EQ(g->Text(), g->TextFormat());
}

} // namespace
