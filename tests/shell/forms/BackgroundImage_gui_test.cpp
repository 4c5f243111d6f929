// The background picture of a framework window, checked on the window's
// pixels: grid tiles and dots, strips around the picture, stretching and
// scale, PNG and bitmap transparency, colour changes, the change notices.
#include "forms/BackgroundImageUnit.h"
#include "forms/MultiForm.h"
#include "TestEnv.h"

#include <QApplication>
#include <QMetaProperty>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Framework window that counts the WM_BACKGROUND_CHANGED messages reaching its WndProc, so a test
// can see which background-image setters notify the window and how often.
class TPictureForm : public TMultiForm {
  Q_OBJECT
public:
  using TMultiForm::TMultiForm;
  // Incremented once per WM_BACKGROUND_CHANGED. The setters test expects exactly 2 after two
  // SetPicture calls, so nothing before those calls adds to it.
  int Notices = 0;

protected:
  void WndProc(TMessage &m) override {
    // Counting before forwarding leaves the message's normal handling unchanged; only the tally is
    // added.
    if (m.Msg == WM_BACKGROUND_CHANGED)
      ++Notices;
    TMultiForm::WndProc(m);
  }
};

// Colour the tests expect wherever neither the picture nor a grid dot is painted and the palette
// was left as it is.
const QRgb kFace = qRgb(0xF0, 0xF0, 0xF0);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kRed = qRgb(255, 0, 0);

// Opaque RGB32 image of one colour, used as picture content and as a simple source of known
// pixels.
QImage Solid(int w, int h, QRgb c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

// AfterConstruction runs before sizing. The default 200x100 size is the client rectangle that
// GetDrawRect is compared with in the full-size picture test.
std::unique_ptr<TPictureForm> MakeForm(int w = 200, int h = 100) {
  auto f = std::make_unique<TPictureForm>();
  f->AfterConstruction();
  f->resize(w, h);
  return f;
}

QImage Shot(QWidget *w) {
  // Rendering through grab() and converting to RGB32 gives opaque pixels, so pixel() values can be
  // compared directly with qRgb constants, whose alpha is 0xFF.
  return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TScadaPicture Pic(const QImage &img) {
  TScadaPicture p;
  p.SetImage(img);
  return p;
}

// Builds a separate TMargins and hands its address to SetMargins. The setters test shows that this
// path notifies even when the values equal the current ones.
void SetMargins(TBackgroundImage *b, int l, int t, int r, int bottom) {
  TMargins m;
  m.SetLeft(l);
  m.SetTop(t);
  m.SetRight(r);
  m.SetBottom(bottom);
  b->SetMargins(&m);
}

// Changes only the Window palette role. The tests then expect the background, grid tile and
// transparent areas to pick up the new colour.
void SetWindowColor(QWidget *w, QColor c) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, c);
  w->setPalette(pal);
}

} // namespace

TEST(BackgroundImage, MulDivRoundsHalvesAwayFromZero) {
  // Each case is a*b/c rounded with halves away from zero. 3/2=1.5 gives 2, -1.5 gives -2, 5/2=2.5
  // gives 3, 10*1500/1000 is exactly 15, 28/4... 7*2/4=3.5 gives 4, and a zero divisor yields -1.
  struct Case {
    int a, b, c, want;
  } cases[] = {{3, 1, 2, 2}, {-3, 1, 2, -2}, {5, 1, 2, 3}, {10, 1500, 1000, 15}, {7, 2, 4, 4},
               {1, 1, 0, -1}};
  for (const Case &k : cases)
    EXPECT_EQ(MulDiv(k.a, k.b, k.c), k.want) << k.a << "*" << k.b << "/" << k.c;
}

// With margins of 10 the picture starts at client (10,10). With a grid of 8, the client points 16
// and 24 fall on picture pixels 6 and 14, which is where the built PNG bitmap must carry its dots.
TEST(BackgroundImage, PngGridDotsLineUpWithTheMargins) {
  auto f = MakeForm();
  TBackgroundImage *b = f->BackgroundImage();
  SetMargins(b, 10, 10, 0, 0);
  b->SetAlwaysShowGrid(true);
  b->SetPicture(Pic(Solid(40, 40, qRgb(255, 255, 255))), pkPng);
  // The drawn graphic is in picture coordinates, so its dots are offset by the margin rather than
  // lying at multiples of the grid.
  const QImage &g = b->GetDrawGraphic();
  EXPECT_EQ(g.pixel(6, 6), kBlack);
  EXPECT_NE(g.pixel(5, 6), kBlack);
  EXPECT_EQ(g.pixel(14, 6), kBlack);
  QImage shot = Shot(f.get());
  // The picture's dots and the strips' tile share the client grid.
  EXPECT_EQ(shot.pixel(16, 16), kBlack);
  EXPECT_EQ(shot.pixel(8, 8), kBlack);
  EXPECT_EQ(shot.pixel(64, 8), kBlack);
  EXPECT_EQ(shot.pixel(17, 16), qRgb(255, 255, 255));
}

// With no margins, picture pixel (0,0) is a grid point, so it is black while the grid is baked in.
// Switching the grid off keeps the baked bitmap; only a change such as stretching rebuilds it
// without dots.
TEST(BackgroundImage, AlwaysShowGridKeepsTheBuiltPngBitmap) {
  auto f = MakeForm();
  TBackgroundImage *b = f->BackgroundImage();
  b->SetAlwaysShowGrid(true);
  b->SetPicture(Pic(Solid(40, 40, qRgb(255, 255, 255))), pkPng);
  EXPECT_EQ(b->GetDrawGraphic().pixel(0, 0), kBlack);
  b->SetAlwaysShowGrid(false);
  EXPECT_EQ(b->GetDrawGraphic().pixel(0, 0), kBlack);
  b->SetStretch(true); // a change that drops it
  EXPECT_NE(b->GetDrawGraphic().pixel(0, 0), kBlack);
}

// A design grid of 3 would put dots at 0, 3, 6 and 9. The 12x12 scan proves that no dots are drawn
// at all, not merely spaced differently.
TEST(BackgroundImage, GridOfThreeOrLessShowsNone) {
  auto f = MakeForm();
  TBackgroundImage *b = f->BackgroundImage();
  b->SetDesignGrid(3);
  b->SetAlwaysShowGrid(true);
  b->SetVisible(false);
  QImage shot = Shot(f.get());
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(shot.pixel(x, y), kFace) << x << "," << y;
}

// With Visible off, the red full-size picture is not drawn. Dots appear at multiples of 8 up to
// (192,96), the face colour lies between them, and the window erases its background itself
// (autoFillBackground).
TEST(BackgroundImage, VisibleOffFillsTheWholeClientEvenOverAPicture) {
  auto f = MakeForm();
  TBackgroundImage *b = f->BackgroundImage();
  b->SetPicture(Pic(Solid(200, 100, kRed)), pkBitmap);
  b->SetAlwaysShowGrid(true);
  b->SetVisible(false);
  QImage shot = Shot(f.get());
  EXPECT_EQ(shot.pixel(0, 0), kBlack);
  EXPECT_EQ(shot.pixel(1, 1), kFace);
  EXPECT_EQ(shot.pixel(192, 96), kBlack);
  EXPECT_TRUE(f->autoFillBackground());
}

// A visible background without a picture draws no grid even when AlwaysShowGrid is set: both a dot
// position and the origin keep the face colour.
TEST(BackgroundImage, VisibleWithoutPicturePaintsNoGrid) {
  auto f = MakeForm();
  f->BackgroundImage()->SetAlwaysShowGrid(true);
  QImage shot = Shot(f.get());
  EXPECT_EQ(shot.pixel(0, 0), kFace);
  EXPECT_EQ(shot.pixel(8, 8), kFace);
}

TEST(BackgroundImage, TransparentPngShowsTheWindowColourThroughWhite) {
  auto f = MakeForm();
  SetWindowColor(f.get(), QColor(0, 0, 255));
  QImage png(100, 50, QImage::Format_ARGB32);
  png.fill(Qt::white);
  QPainter(&png).fillRect(50, 0, 50, 50, QColor(255, 0, 0));
  // A half-transparent black pixel goes over white first: grey, not the key.
  png.setPixel(70, 20, qRgba(0, 0, 0, 128));
  TBackgroundImage *b = f->BackgroundImage();
  b->SetTransparent(true);
  b->SetPicture(Pic(png), pkPng);
  QImage shot = Shot(f.get());
  // The white left half becomes the window's blue and the red half stays. The semi-transparent
  // pixel must come out near 127 with equal red and blue, so it was neither keyed out nor blended
  // with blue.
  EXPECT_EQ(shot.pixel(10, 10), qRgb(0, 0, 255));
  EXPECT_EQ(shot.pixel(60, 10), kRed);
  QRgb grey = shot.pixel(70, 20);
  EXPECT_NEAR(qRed(grey), 127, 2);
  EXPECT_EQ(qRed(grey), qBlue(grey));
}

// The red block fills only the top-left quarter, so the bottom-left pixel is green, and green is
// the colour that turns transparent. (40,30) shows it before and after the flag.
TEST(BackgroundImage, TransparentBitmapDropsItsBottomLeftColour) {
  auto f = MakeForm();
  QImage bmp = Solid(60, 40, qRgb(0, 255, 0));
  QPainter(&bmp).fillRect(0, 0, 30, 20, QColor(255, 0, 0));
  TBackgroundImage *b = f->BackgroundImage();
  b->SetPicture(Pic(bmp), pkBitmap);
  EXPECT_EQ(Shot(f.get()).pixel(40, 30), qRgb(0, 255, 0));
  b->SetTransparent(true);
  QImage shot = Shot(f.get());
  EXPECT_EQ(shot.pixel(40, 30), kFace);
  EXPECT_EQ(shot.pixel(10, 10), kRed);
  // JPEG pictures ignore the flag.
  b->SetPicture(Pic(bmp), pkJpeg);
  EXPECT_EQ(Shot(f.get()).pixel(40, 30), qRgb(0, 255, 0));
}

// A picture exactly the client's size gives a draw rectangle equal to rect() and turns off
// autoFillBackground. The corners and centre prove full coverage, so skipping the erase leaves no
// gaps.
TEST(BackgroundImage, PictureOfTheClientsSizeCoversItAndSkipsErasing) {
  auto f = MakeForm();
  TBackgroundImage *b = f->BackgroundImage();
  b->SetPicture(Pic(Solid(200, 100, qRgb(0, 0, 200))), pkBitmap);
  EXPECT_EQ(b->GetDrawRect(), f->rect());
  EXPECT_FALSE(f->autoFillBackground());
  QImage shot = Shot(f.get());
  for (QPoint p : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 99), QPoint(199, 99), QPoint(100, 50)})
    EXPECT_EQ(shot.pixel(p), qRgb(0, 0, 200)) << p.x() << "," << p.y();
}

// The 50x30 picture at margins (10,20) covers x 10..59 and y 20..49. Every pixel just outside it
// shows the window's green, and grid dots appear only in the strips: (16,24) falls on the grid yet
// stays red, because a bitmap gets no baked dots.
TEST(BackgroundImage, StripsAroundThePictureWithMargins) {
  struct Case {
    QPoint at;
    QRgb want;
  };
  auto f = MakeForm();
  SetWindowColor(f.get(), QColor(0, 128, 0));
  TBackgroundImage *b = f->BackgroundImage();
  SetMargins(b, 10, 20, 0, 0);
  b->SetAlwaysShowGrid(true);
  b->SetPicture(Pic(Solid(50, 30, kRed)), pkBitmap);
  EXPECT_EQ(b->GetDrawRect(), QRect(10, 20, 50, 30));
  const QRgb green = qRgb(0, 128, 0);
  const Case cases[] = {
      {{10, 20}, kRed},   {{59, 49}, kRed},    {{9, 20}, green},    {{60, 20}, green},
      {{10, 50}, green},  {{10, 19}, green},   {{16, 16}, kBlack},  {{16, 56}, kBlack},
      {{0, 48}, kBlack},  {{64, 24}, kBlack},  {{16, 24}, kRed},    {{199, 99}, green},
  };
  QImage shot = Shot(f.get());
  for (const Case &k : cases)
    EXPECT_EQ(shot.pixel(k.at), k.want) << k.at.x() << "," << k.at.y();
}

TEST(BackgroundImage, ScaleMovesAndSizesThePicture) {
  // The window stays 200x100 with all four margins 10 and a 50x30 picture. Unstretched, both the
  // offset and the size are scaled; at 1.5 that gives (15,15) and 75x45.
  struct Case {
    bool stretch;
    int M, D;
    QRect want;
  } cases[] = {
      // Stretch scales only the left and top edge.
      {true, 2000, 1000, QRect(20, 20, 170, 70)},
      {true, 1000, 1000, QRect(10, 10, 180, 80)},
      {false, 2000, 1000, QRect(20, 20, 100, 60)},
      {false, 1500, 1000, QRect(15, 15, 75, 45)},
      {false, 1000, 1000, QRect(10, 10, 50, 30)},
  };
  for (const Case &k : cases) {
    auto f = MakeForm();
    TBackgroundImage *b = f->BackgroundImage();
    SetMargins(b, 10, 10, 10, 10);
    b->SetPicture(Pic(Solid(50, 30, kRed)), pkBitmap);
    b->SetStretch(k.stretch);
    // ChangeScale(M, D) scales by M/D, so 2000/1000 doubles and 1500/1000 is one and a half.
    f->ChangeScale(k.M, k.D);
    EXPECT_EQ(b->GetDrawRect(), k.want) << k.stretch << " " << k.M;
    QImage shot = Shot(f.get());
    const QRect r = k.want;
    EXPECT_EQ(shot.pixel(r.topLeft()), kRed);
    EXPECT_EQ(shot.pixel(r.bottomRight()), kRed);
    // The pixels just outside the expected rectangle must be the face colour. Because no grid is
    // shown, this pins the exact edges.
    EXPECT_EQ(shot.pixel(r.left() - 1, r.top()), kFace);
    EXPECT_EQ(shot.pixel(r.right() + 1, r.bottom()), kFace);
  }
}

// The first shot builds the grid tile in the face colour. After the palette change, (1,1) must be
// blue while the dot at (8,8) stays black, which shows the tile was rebuilt and not reused.
TEST(BackgroundImage, ColourChangeRebuildsTheGridTile) {
  auto f = MakeForm();
  TBackgroundImage *b = f->BackgroundImage();
  b->SetAlwaysShowGrid(true);
  b->SetVisible(false);
  EXPECT_EQ(Shot(f.get()).pixel(1, 1), kFace);
  SetWindowColor(f.get(), QColor(0, 0, 255));
  QImage shot = Shot(f.get());
  EXPECT_EQ(shot.pixel(1, 1), qRgb(0, 0, 255));
  EXPECT_EQ(shot.pixel(8, 8), kBlack);
}

// SetPicture notifies on every call, even with the same picture. Setters given their current value
// (Stretch false, grid 8, Visible true) do not. Stretch and Margins()->SetLeft each add one,
// reaching 4. AlwaysShowGrid never notifies. SetMargins notifies even with equal values, reaching
// 5.
TEST(BackgroundImage, SettersNotifyTheWindowAsDeclared) {
  auto f = MakeForm();
  TBackgroundImage *b = f->BackgroundImage();
  TScadaPicture p = Pic(Solid(10, 10, kRed));
  b->SetPicture(p, pkBitmap);
  b->SetPicture(p, pkBitmap); // every set counts
  EXPECT_EQ(f->Notices, 2);
  b->SetStretch(false); // no change, no notice
  b->SetDesignGrid(8);
  b->SetVisible(true);
  EXPECT_EQ(f->Notices, 2);
  b->SetStretch(true);
  b->Margins()->SetLeft(3);
  EXPECT_EQ(f->Notices, 4);
  b->SetAlwaysShowGrid(true); // repaint only
  EXPECT_EQ(f->Notices, 4);
  TMargins same;
  same.SetLeft(3);
  b->SetMargins(&same);
  EXPECT_EQ(f->Notices, 5);
}

TEST(BackgroundImage, PublishedInDeclaredOrderOnTheWindow) {
  const QMetaObject *mo = &TBackgroundImage::staticMetaObject;
  QStringList names;
  // Starting at propertyOffset skips the properties inherited from QObject, so only the ten
  // declared here are compared, in declaration order.
  for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
    names << mo->property(i).name();
  EXPECT_EQ(names.join(","), "DesignGrid,Picture,Visible,Layout,Alignment,Stretch,Transparent,"
                             "Margins,ImageSrcPath,AlwaysShowGrid");
  auto f = MakeForm();
  // The window publishes its background image as a QObject property that returns the same object
  // as the accessor.
  EXPECT_EQ(f->property("BackgroundImage").value<TBackgroundImage *>(), f->BackgroundImage());
}

// Both files carry a .bin suffix, so the kind can only come from the file content. A failed load
// returns false and keeps the kind from the previous successful load.
TEST(BackgroundImage, ReadsPictureFilesByTheirContent) {
  QTemporaryDir dir;
  const QString png = dir.filePath("a.bin"), jpg = dir.filePath("b.bin");
  Solid(8, 8, kRed).save(png, "PNG");
  Solid(8, 8, kRed).save(jpg, "JPEG");
  auto f = MakeForm();
  TBackgroundImage *b = f->BackgroundImage();
  ASSERT_TRUE(b->LoadPictureFromFile(png));
  EXPECT_EQ(b->PictureKind(), pkPng);
  ASSERT_TRUE(b->LoadPictureFromFile(jpg));
  EXPECT_EQ(b->PictureKind(), pkJpeg);
  EXPECT_FALSE(b->LoadPictureFromFile(dir.filePath("missing.png")));
  EXPECT_EQ(b->PictureKind(), pkJpeg);
}

#include "BackgroundImage_gui_test.moc"
