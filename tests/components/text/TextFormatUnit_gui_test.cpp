/*
 * Checks the drawn pixels of TTextFormater markup. A small widget measures the markup with
 * DT_CALCRECT and then draws it across its whole rectangle on every paint. Each test grabs the
 * widget and finds bounding boxes of dark, reddish or bluish pixels on either side of a split
 * column. The split is taken from the formatter's run positions (XInLine, XOffset, Rect), which
 * are filled in by the paint. Antialiasing is off, so each pixel is either glyph colour or white
 * background, and the simple thresholds separate them.
 */
#include "text/TextFormatUnit.h"

#include "gui/Graphics.h"

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>
#include <string>

namespace {

// A widget that measures and then draws one caption, as the components do.
class TCaptionWidget : public QWidget {
public:
  TCaptionWidget(const std::string &markup, int width, int height, uint32_t flags,
                 int pointSize = 20)
      : FFlags(flags) {
    Formater.SetFormat(markup);
    resize(width, height);
    // Crisp glyphs: pixel colours are then the text colour or the background.
    QFont f = MakeFont("Arial", pointSize);
    f.setStyleStrategy(QFont::NoAntialias);
    setFont(f);
  }
  TTextFormater Formater;
  QRect Measured;

protected:
  // Measured is reset and refilled on every paint, so tests read it only after Grab. The run
  // positions the tests use come from these two passes.
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setFont(font());
    p.setPen(Qt::black);
    Measured = QRect();
    Formater.Draw(Measured, p, FFlags | DT_CALCRECT);
    QRect r = rect();
    Formater.Draw(r, p, FFlags);
  }

private:
  uint32_t FFlags;
};

QImage Grab(TCaptionWidget &w) {
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The bounding box of the pixels in [x0, x1) x [y0, y1) that match.
struct Ink {
  // The extreme starting values make the first matching pixel set all four edges. When count is 0
  // the box is empty, and Height and Centre2 mean nothing.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
  bool Empty() const { return count == 0; }
  int Height() const { return bottom - top + 1; }
  // Doubling avoids halving: a line centred in a 300-pixel widget has left + right near 300.
  int Centre2() const { return left + right; } // twice the centre
};

template <class Pred> Ink FindInk(const QImage &img, int x0, int x1, int y0, int y1, Pred match) {
  Ink ink;
  // The loops are clamped to the image, so callers may pass bounds outside it.
  for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x)
      if (match(QColor(img.pixel(x, y)))) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
        ++ink.count;
      }
  return ink;
}

bool Dark(const QColor &c) {
  return qGray(c.rgb()) < 128;
}
bool Reddish(const QColor &c) {
  // A pixel counts as reddish only when red leads both other channels by more than 100; gray and
  // black never pass.
  return c.red() - std::max(c.green(), c.blue()) > 100;
}
bool Bluish(const QColor &c) {
  return c.blue() - std::max(c.red(), c.green()) > 100;
}

} // namespace

TEST(TextFormatDrawing, SuperscriptIsHigherAndSmaller) {
  TCaptionWidget w("HHH    <sup>HHH", 300, 60, DT_NOPREFIX);
  QImage img = Grab(w);
  const TDrawItem *sup = w.Formater.Items(1);
  // The superscript ink starts at the run's line position plus its sideways offset.
  const int split = sup->XInLine + sup->XOffset;
  Ink plain = FindInk(img, 0, split, 0, img.height(), Dark);
  Ink raised = FindInk(img, split, img.width(), 0, img.height(), Dark);
  ASSERT_FALSE(plain.Empty());
  ASSERT_FALSE(raised.Empty());
  // Raised means the ink ends higher, is shorter, and its top is no lower than the plain text.
  EXPECT_LT(raised.bottom, plain.bottom);
  EXPECT_LT(raised.Height(), plain.Height());
  EXPECT_LE(raised.top, plain.top);
}

TEST(TextFormatDrawing, CubicMetreShowsASmallThreeAtTheTop) {
  TCaptionWidget w("V<m3>", 200, 60, DT_NOPREFIX);
  QImage img = Grab(w);
  const TDrawItem *three = w.Formater.Items(3);
  ASSERT_EQ(three->Text, "3");
  const int split = three->XInLine;
  Ink letters = FindInk(img, 0, split, 0, img.height(), Dark);
  Ink digit = FindInk(img, split, img.width(), 0, img.height(), Dark);
  ASSERT_FALSE(digit.Empty());
  EXPECT_LT(digit.bottom, letters.bottom);
  EXPECT_LT(digit.Height(), letters.Height());
}

TEST(TextFormatDrawing, EachLineIsAlignedOnItsOwnWidth) {
  const int width = 300;
  for (uint32_t align : {DT_LEFT, DT_CENTER, DT_RIGHT}) {
    TCaptionWidget w("WWWWWWWW\rWW", width, 90, DT_NOPREFIX | align);
    QImage img = Grab(w);
    // Both lines have the same height, so row h separates the first line's ink from the second's.
    const int h = w.Formater.Items(1)->Rect.height();
    Ink first = FindInk(img, 0, width, 0, h, Dark);
    Ink second = FindInk(img, 0, width, h, 2 * h, Dark);
    ASSERT_FALSE(first.Empty());
    ASSERT_FALSE(second.Empty());
    // The first line has 8 W's and the second 2, so its ink is more than twice as wide; each line
    // is aligned by its own width.
    EXPECT_GT(first.right - first.left, 2 * (second.right - second.left)) << align;
    if (align == DT_CENTER) {
      EXPECT_NEAR(first.Centre2(), width, 4);
      EXPECT_NEAR(second.Centre2(), width, 4);
    } else if (align == DT_RIGHT) {
      EXPECT_NEAR(first.right, second.right, 2);
      EXPECT_GT(first.right, width - 6);
    } else {
      EXPECT_NEAR(first.left, second.left, 2);
      EXPECT_LT(first.left, 4);
    }
  }
}

TEST(TextFormatDrawing, AnEmptyLineIsHalfALineHigh) {
  TCaptionWidget two("W\rW", 100, 120, DT_NOPREFIX);
  TCaptionWidget three("W\r\rW", 100, 120, DT_NOPREFIX);
  QImage img2 = Grab(two);
  QImage img3 = Grab(three);
  const int h = two.Formater.Items(1)->Rect.height();
  ASSERT_GT(h, 10);
  // The empty line is half a line high (integer h / 2), and the measured height grows by exactly
  // that.
  EXPECT_EQ(three.Formater.Items(1)->Rect.height(), h / 2);
  EXPECT_EQ(three.Measured.height(), two.Measured.height() + h / 2);
  Ink last2 = FindInk(img2, 0, 100, h, 120, Dark);
  Ink last3 = FindInk(img3, 0, 100, h, 120, Dark);
  ASSERT_FALSE(last2.Empty());
  ASSERT_FALSE(last3.Empty());
  EXPECT_EQ(last3.top - last2.top, h / 2);
}

TEST(TextFormatDrawing, FontColourIsBgrAndTheClosingTagRestoresIt) {
  // The colour is read as BGR, so #0000FF is red, not blue. After </font> the text is black again.
  TCaptionWidget w("<font color=#0000FF>HHHH</font>HHHH", 300, 60, DT_NOPREFIX);
  QImage img = Grab(w);
  const int split = w.Formater.Items(2)->XInLine;
  ASSERT_GT(split, 0);
  EXPECT_GT(FindInk(img, 0, split, 0, 60, Reddish).count, 50);
  EXPECT_EQ(FindInk(img, 0, 300, 0, 60, Bluish).count, 0);
  EXPECT_EQ(FindInk(img, split, 300, 0, 60, Reddish).count, 0);
  EXPECT_GT(FindInk(img, split, 300, 0, 60, Dark).count, 50);
}

TEST(TextFormatDrawing, MeasuringThenDrawingUseTheSameRuns) {
  // The caption ends 2 points larger than it starts; the drawing pass must
  // still start in the font that the measuring pass started with.
  TCaptionWidget w("Level <b>%.1f</b> <dim> x", 300, 40, DT_NOPREFIX, 10);
  const std::string dim = "m";
  w.Formater.SetValue(&dim, TVariant(12.34), DtDouble);
  TCaptionWidget alone("Level ", 300, 40, DT_NOPREFIX, 10);
  QImage img = Grab(w);
  QImage ref = Grab(alone);
  const int split = w.Formater.Items(1)->XInLine;
  ASSERT_GT(split, 0);
  // The first split columns must match a caption holding only "Level ", so the start font is the
  // same in both passes.
  EXPECT_EQ(img.copy(0, 0, split, 40), ref.copy(0, 0, split, 40));
  Ink all = FindInk(img, 0, img.width(), 0, img.height(), Dark);
  // No ink may pass the measured right edge by more than one pixel.
  EXPECT_LE(all.right, w.Measured.right() + 1);
}
