// Image lists: grey conversion, masks, the one drawing routine (grey
// disabled images by SRCERASE/SRCINVERT) and grey copies of lists.
#include "HWUtilsDialogs.h"
#include "ImgListUnit.h"

#include <QImage>
#include <QPainter>
#include <QPicture>
#include <gtest/gtest.h>

namespace {

// A 4x4 picture: red, green, blue and white pixels on the left half, the
// right half transparent (alpha 0) in odd colours.
QImage SamplePicture() {
  QImage img(4, 4, QImage::Format_ARGB32);
  const QRgb left[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      img.setPixel(x, y, x < 2 ? left[y] : qRgba(10 * x, 200, 30 * y, 0));
  return img;
}

// A canvas whose every pixel differs, so that a pixel taken from the wrong
// place shows.
QImage PatternCanvas(int w, int h) {
  QImage c(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      c.setPixel(x, y,
                 qRgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 71) & 0xFF, (x * y * 13) & 0xFF));
  return c;
}

int Gray(QRgb p) {
  // Applies the same GrayLevel the code under test uses, Y = (77 R + 150 G + 29 B) >> 8, so
  // expectations follow the formula rather than fixed numbers.
  return GrayLevel(qRed(p), qGreen(p), qBlue(p));
}

} // namespace

TEST(MakeBitmapGray, LuminanceTable) {
  struct Case {
    QRgb in;
    int grey;
  } cases[] = {
      {qRgb(255, 0, 0), 76},      {qRgb(0, 255, 0), 149}, {qRgb(0, 0, 255), 28},
      {qRgb(255, 255, 255), 255}, {qRgb(0, 0, 0), 0},     {qRgb(100, 150, 200), 140},
  };
  // One pixel per case, in a single row. The weights sum to 256, so white stays 255; for
  // (100,150,200) the sum is 7700 + 22500 + 5800 = 36000, and 36000 >> 8 = 140.
  QImage img(static_cast<int>(std::size(cases)), 1, QImage::Format_ARGB32);
  for (int i = 0; i < img.width(); ++i)
    img.setPixel(i, 0, cases[i].in);
  MakeBitmapGray(img);
  // The greyed image drops its alpha and becomes RGB32.
  EXPECT_EQ(img.format(), QImage::Format_RGB32);
  for (int i = 0; i < img.width(); ++i) {
    const QRgb p = img.pixel(i, 0);
    EXPECT_EQ(qRed(p), cases[i].grey) << i;
    EXPECT_EQ(qGreen(p), cases[i].grey) << i;
    EXPECT_EQ(qBlue(p), cases[i].grey) << i;
  }
}

TEST(TImageList, AlphaBecomesOneBitMask) {
  TImageList list("L", 4, 4);
  QImage pic = SamplePicture();
  // A mask bit of 0 means opaque and 1 means transparent; alpha 128 is the first opaque value, and
  // 127 is still transparent.
  pic.setPixel(0, 0, qRgba(255, 0, 0, 128)); // the threshold counts as opaque
  pic.setPixel(1, 0, qRgba(255, 0, 0, 127));
  // AddAlpha returns the new image's index, which is 0 for the first image.
  EXPECT_EQ(list.AddAlpha(pic), 0);
  const QImage mask = list.Mask(0);
  EXPECT_EQ(mask.format(), QImage::Format_Mono);
  EXPECT_EQ(mask.pixelIndex(0, 0), 0);
  EXPECT_EQ(mask.pixelIndex(1, 0), 1);
  EXPECT_EQ(mask.pixelIndex(1, 1), 0);
  EXPECT_EQ(mask.pixelIndex(2, 1), 1);
  // Opaque colours are kept unchanged in the stored image.
  EXPECT_EQ(list.Image(0).pixel(0, 1), qRgb(0, 255, 0));
}

TEST(TImageList, NewSizeDropsImagesAndOutOfRangeIsEmpty) {
  TImageList list("L", 4, 4);
  list.AddAlpha(SamplePicture());
  // Setting the current size keeps the images, while a different size empties the list.
  list.SetSize(4, 4);
  EXPECT_EQ(list.Count(), 1);
  list.SetSize(8, 8);
  EXPECT_EQ(list.Count(), 0);
  // Indexes past the end or below zero give null images, pixmaps and icons rather than failing.
  EXPECT_TRUE(list.Image(0).isNull());
  EXPECT_TRUE(list.Pixmap(5).isNull());
  EXPECT_TRUE(list.Icon(-1).isNull());
}

TEST(ImageListDrawHook, ListNotAllocatedDrawsNothing) {
  TImageList list("L", 4, 4);
  // Before the handle is allocated, the hook leaves the canvas untouched for disabled and enabled
  // drawing alike, and also for a null list.
  EXPECT_FALSE(list.HandleAllocated());
  QImage canvas = PatternCanvas(8, 8);
  const QImage before = canvas;
  {
    QPainter p(&canvas);
    ImageListDrawHook(&list, 0, &p, 0, 0, dsNormal, false);
    ImageListDrawHook(&list, 0, &p, 0, 0, dsNormal, true);
    ImageListDrawHook(nullptr, 0, &p, 0, 0, dsNormal, false);
  }
  EXPECT_EQ(canvas, before);
  list.HandleNeeded();
  EXPECT_TRUE(list.HandleAllocated());
  list.AddAlpha(SamplePicture());
  {
    QPainter p(&canvas);
    // Asking for index 1 on a one-image list draws nothing.
    list.Draw(&p, 0, 0, 1, false); // no such image
  }
  EXPECT_EQ(canvas, before);
}

// Opaque pixels come out grey by the formula; transparent pixels keep the
// canvas exactly, whatever it holds.
TEST(ImageListDrawHook, DisabledImageIsGreyOverUnchangedCanvas) {
  TImageList list("L", 4, 4);
  list.AddAlpha(SamplePicture());
  const QImage original = PatternCanvas(10, 10);
  QImage canvas = original;
  {
    QPainter p(&canvas);
    // Draws image 0 disabled with its corner at (3,2), after which every canvas pixel is checked.
    list.Draw(&p, 3, 2, 0, false);
  }
  const QImage img = list.Image(0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      // Maps the canvas position back to image coordinates. Only the left two image columns are
      // opaque, so only those pixels may change.
      const int ix = x - 3, iy = y - 2;
      const bool inside = ix >= 0 && ix < 4 && iy >= 0 && iy < 4;
      if (inside && ix < 2) {
        const int g = Gray(img.pixel(ix, iy));
        EXPECT_EQ(canvas.pixel(x, y), qRgb(g, g, g)) << x << "," << y;
      } else {
        EXPECT_EQ(canvas.pixel(x, y), original.pixel(x, y)) << x << "," << y;
      }
    }
}

// A paint engine without raster operations (a recorded picture) gets the
// same pixels.
TEST(ImageListDrawHook, EnginesWithoutRasterOpsGetTheSamePixels) {
  TImageList list("L", 4, 4);
  list.AddAlpha(SamplePicture());
  QImage direct = PatternCanvas(8, 8);
  {
    QPainter p(&direct);
    list.Draw(&p, 2, 2, 0, false);
  }
  QPicture picture;
  {
    QPainter p(&picture);
    list.Draw(&p, 2, 2, 0, false);
  }
  // The picture is replayed onto a fresh copy of the same pattern, so whole-image equality
  // compares only what the two paint paths drew.
  QImage replayed = PatternCanvas(8, 8);
  {
    QPainter p(&replayed);
    p.drawPicture(0, 0, picture);
  }
  EXPECT_EQ(direct, replayed);
}

TEST(ImageListDrawHook, EnabledDrawingByBackgroundAndStyle) {
  TImageList list("L", 4, 4);
  list.AddAlpha(SamplePicture());
  const QImage original = PatternCanvas(4, 4);
  struct Case {
    TColor bk;
    TDrawingStyle style;
    bool transparentKeepsCanvas;
  } cases[] = {
      {clNone, dsNormal, true},
      {clNone, dsTransparent, true},
      {clYellow, dsTransparent, true},
      {clYellow, dsNormal, false},
  };
  // In every case the opaque pixels keep their colours. A transparent pixel is filled with BkColor
  // only when a colour is set and the style is dsNormal; otherwise it keeps the canvas. clYellow
  // fills with (255,255,0).
  for (const Case &c : cases) {
    list.BkColor = c.bk;
    QImage canvas = original;
    {
      QPainter p(&canvas);
      ImageListDrawHook(&list, 0, &p, 0, 0, c.style, true);
    }
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(canvas.pixel(1, 3), qRgb(255, 255, 255));
    EXPECT_EQ(canvas.pixel(3, 3),
              c.transparentKeepsCanvas ? original.pixel(3, 3) : qRgb(255, 255, 0))
        << c.bk << " " << c.style;
  }
}

TEST(ImageListDrawHook, SelectedBlendsHalfWithBlendColour) {
  TImageList list("L", 4, 4);
  list.AddAlpha(SamplePicture());
  list.BlendColor = clBlue;
  QImage canvas = PatternCanvas(4, 4);
  {
    QPainter p(&canvas);
    // dsSelected moves each opaque pixel half way to BlendColor. Red (255,0,0) and blue (0,0,255)
    // meet at 127.5 per channel, which the expectation shows rounded up to 128.
    ImageListDrawHook(&list, 0, &p, 0, 0, dsSelected, true);
  }
  EXPECT_EQ(canvas.pixel(0, 0), qRgb(128, 0, 128)); // red half way to blue
}

TEST(TImageList, IconDisabledPixmapIsGreyWithMaskAsAlpha) {
  TImageList list("L", 4, 4);
  list.AddAlpha(SamplePicture());
  // The normal pixmap keeps the colours, and the disabled one is grey by the formula: 76, 149, 28
  // and 255 for the four left-column colours. In both pixmaps the mask becomes alpha 0.
  const QIcon icon = list.Icon(0);
  const QImage normal =
      icon.pixmap(QSize(4, 4), QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage disabled =
      icon.pixmap(QSize(4, 4), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(normal.pixel(0, 2), qRgb(0, 0, 255));
  EXPECT_EQ(disabled.pixel(0, 0), qRgb(76, 76, 76));
  EXPECT_EQ(disabled.pixel(1, 1), qRgb(149, 149, 149));
  EXPECT_EQ(disabled.pixel(0, 2), qRgb(28, 28, 28));
  EXPECT_EQ(disabled.pixel(0, 3), qRgb(255, 255, 255));
  EXPECT_EQ(qAlpha(disabled.pixel(3, 0)), 0);
  EXPECT_EQ(qAlpha(normal.pixel(2, 3)), 0);
}

TEST(CopyImageListAsGray, CopiesSettingsAndGreysEveryImage) {
  TImageList source("S", 4, 4);
  source.Masked = true;
  source.DrawingStyle = dsTransparent;
  source.ShareImages = true;
  source.AddAlpha(SamplePicture());
  // The second image is the picture mirrored left to right, so the two images differ and a copy
  // made in the wrong order would show.
  source.AddAlpha(SamplePicture().mirrored(true, false));
  TImageList target("T", 16, 16, 4);
  // The target starts with another size and one image, and the copy must replace both.
  target.AddAlpha(QImage(16, 16, QImage::Format_ARGB32));
  CopyImageListAsGray(&source, &target);
  EXPECT_EQ(target.Count(), 2);
  EXPECT_EQ(target.Width(), 4);
  EXPECT_EQ(target.Height(), 4);
  EXPECT_TRUE(target.Masked);
  EXPECT_EQ(target.DrawingStyle, dsTransparent);
  EXPECT_TRUE(target.ShareImages);
  // The target keeps its own name, while size, Masked, DrawingStyle and ShareImages come from the
  // source.
  EXPECT_EQ(target.Name(), "T");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(target.Mask(i), source.Mask(i));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int g = Gray(source.Image(i).pixel(x, y));
        EXPECT_EQ(target.Image(i).pixel(x, y), qRgb(g, g, g));
      }
  }
  // Missing lists: nothing happens.
  CopyImageListAsGray(nullptr, &target);
  CopyImageListAsGray(&source, nullptr);
  EXPECT_EQ(target.Count(), 2);
}

// -------------------------------------------------------------------- strips

TEST(AddImageStrip, CutsSquareImagesLeftToRight) {
  struct Case {
    int w, h;
    int count, imageWidth;
  } cases[] = {
      {1024, 16, 64, 16}, {384, 24, 16, 24}, {50, 16, 3, 16}, {10, 16, 0, 0}, {16, 0, 0, 0}};
  // Squares of the strip's height are cut from the left. 1024x16 gives 64 images, 50x16 gives 3
  // with two columns left over, a strip narrower than its height gives none, and a null picture of
  // height 0 gives none.
  for (const Case &c : cases) {
    TImageList list("L", 1, 1);
    QImage pic;
    if (c.h > 0) {
      // Red holds the low byte of x and green its high byte, so a pixel's colour tells which strip
      // column it came from.
      pic = QImage(c.w, c.h, QImage::Format_ARGB32);
      for (int x = 0; x < c.w; ++x)
        for (int y = 0; y < c.h; ++y)
          pic.setPixel(x, y, qRgb(x & 0xFF, x >> 8, 7));
    }
    AddImageStrip(&list, pic, false, clNone);
    EXPECT_EQ(list.Count(), c.count) << c.w << "x" << c.h;
    if (c.count) {
      // The list takes its image size from the strip's height.
      EXPECT_EQ(list.Width(), c.imageWidth);
      EXPECT_EQ(list.Height(), c.h);
      // Image k starts at column k * width.
      EXPECT_EQ(list.Image(c.count - 1).pixel(0, 0), qRgb(((c.count - 1) * c.imageWidth) & 0xFF,
                                                          ((c.count - 1) * c.imageWidth) >> 8, 7));
    }
  }
}

TEST(AddImageStrip, TransparentColourGivenOrBottomLeft) {
  // No alpha: the bottom-left pixel is the transparent colour.
  QImage pic(4, 2, QImage::Format_RGB32);
  // The picture has no alpha channel, so transparency must come from a colour.
  pic.fill(qRgb(255, 0, 255));
  pic.setPixel(1, 0, qRgb(0, 128, 0));
  pic.setPixel(0, 1, qRgb(0, 0, 128)); // bottom left
  pic.setPixel(3, 1, qRgb(0, 0, 128));
  TImageList own("L");
  // The bottom-left pixel, (0,0,128), sets the transparent colour. That gives mask 1 at (0,1) of
  // image 0 and at (1,1) of image 1, which is strip column 3.
  AddImageStrip(&own, pic, false, clNone);
  ASSERT_EQ(own.Count(), 2);
  EXPECT_EQ(own.Mask(0).pixelIndex(0, 1), 1);
  EXPECT_EQ(own.Mask(0).pixelIndex(0, 0), 0);
  EXPECT_EQ(own.Mask(1).pixelIndex(1, 1), 1);
  // A given colour wins over the picture's own.
  TImageList given("L");
  // With magenta given, the magenta pixels become transparent and the bottom-left pixel is opaque
  // again.
  AddImageStrip(&given, pic, false, RGBToColor(255, 0, 255));
  EXPECT_EQ(given.Mask(0).pixelIndex(0, 0), 1);
  EXPECT_EQ(given.Mask(0).pixelIndex(1, 0), 0);
  EXPECT_EQ(given.Mask(0).pixelIndex(0, 1), 0);
  // Grey keeps the mask and greys the colours.
  TImageList grey("L");
  AddImageStrip(&grey, pic, true, RGBToColor(255, 0, 255));
  EXPECT_EQ(grey.Mask(0), given.Mask(0));
  EXPECT_EQ(grey.Image(0).pixel(1, 0), qRgb(75, 75, 75)); // (150 * 128) >> 8
}

TEST(SharedImageLists, BuiltFromTheStripResources) {
  // Each getter builds its list once and returns the same object on later calls.
  TImageList *l16 = GetCfgImageList();
  TImageList *l24 = GetCfgImageList24();
  TImageList *d24 = GetCfgDisabledImageList24();
  EXPECT_EQ(GetCfgImageList(), l16);
  EXPECT_EQ(l16->Name(), "CFGImageList");
  EXPECT_EQ(l16->Count(), 192);
  EXPECT_EQ(l16->Width(), 16);
  EXPECT_EQ(l16->AllocBy(), 64);
  EXPECT_EQ(l24->Name(), "CFGImageList24");
  EXPECT_EQ(l24->Count(), 96);
  EXPECT_EQ(l24->Height(), 24);
  EXPECT_EQ(l24->AllocBy(), 96);
  for (TImageList *l : {l16, l24}) {
    EXPECT_TRUE(l->Masked);
    EXPECT_EQ(l->DrawingStyle, dsTransparent);
    EXPECT_TRUE(l->ShareImages);
  }
  EXPECT_EQ(d24->Name(), "CFGDisabledImageList24");
  EXPECT_EQ(d24->AllocBy(), 4);
  ASSERT_EQ(d24->Count(), 96);
  const QImage c = l24->Image(37), g = d24->Image(37);
  const QImage mask = l24->Mask(37);
  int opaque = 0;
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      opaque += mask.pixelIndex(x, y) == 0;
      // In every pixel of image 37, the disabled list holds the grey of the matching colour pixel.
      EXPECT_EQ(qRed(g.pixel(x, y)), Gray(c.pixel(x, y)));
    }
  EXPECT_GT(opaque, 24);       // an icon is drawn
  EXPECT_LT(opaque, 24 * 24); // with transparent parts
}

TEST(LoadImageStrip, MissingResourceAddsNothing) {
  TImageList list("L", 16, 16);
  // An unknown resource name adds nothing and does not fail.
  LoadImageStrip(&list, "NO_SUCH_STRIP", false);
  EXPECT_EQ(list.Count(), 0);
  // Loaded grey, the strip adds 64 images whose pixels have equal channels.
  LoadImageStrip(&list, "HWCFGBMP2", true);
  EXPECT_EQ(list.Count(), 64);
  const QRgb p = list.Image(10).pixel(8, 3);
  EXPECT_EQ(qRed(p), qGreen(p));
  EXPECT_EQ(qGreen(p), qBlue(p));
}
