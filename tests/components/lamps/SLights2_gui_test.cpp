// The signal lamp: the value reduction, the outline of every shape in pixels
// and for the mouse, the range choice with hiding, blinking and the alarm
// event, the error display on a bad tag of a virtual device, and mouse
// events outside the outline reaching the widget beneath.
#include "../core/tags/TagTestPlant.h"

#include "lamps/SLights2.h"
#include "support/GaugePixels.h"

#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace tagtest;
using scada_test::ColourBox;
using scada_test::CountColour;

namespace {

constexpr TColor Back = 0x204060;
constexpr TColor Fill = 0x00C000;

// A lamp on a plain parent of colour Back; the picture is the parent's.
struct Stage {
  Stage(int w = 40, int h = 20) {
    parent.SetCreating(false);
    parent.resize(w + 20, h + 20);
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, ColorToQColor(Back));
    parent.setPalette(pal);
    lamp = new TScadaLight2(&parent);
    lamp->setGeometry(0, 0, w, h);
    lamp->SetDefColor(Fill);
    lamp->SetPenColor(Fill);
    lamp->SetDesigning(false);
  }
  QImage ParentShot() { return parent.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  TForm parent;
  TScadaLight2 *lamp;
};

TLightColor *AddRange(TScadaLight2 &lamp, float lo, float hi, TColor c, int flash = 0) {
  auto *item = static_cast<TLightColor *>(lamp.Limits()->Add());
  item->SetLowLimit(lo);
  item->SetHighLimit(hi);
  item->SetColor(c);
  item->SetFlash(flash);
  return item;
}

} // namespace

TEST(LampValue, ReductionByValueType) {
  struct Case {
    double v;
    TDataTypes type;
    int32_t mask;
    std::optional<int32_t> expected;
  };
  const Case cases[] = {
      {2.5, DtSmallInt, -1, 2},
      {3.5, DtSmallInt, -1, 4},
      {-1, DtWord, -1, 65535},
      {-1, DtByte, -1, 65535},
      {70000, DtSmallInt, -1, 4464},
      {0x12345, DtWord, 0xFF, 0x45},
      {-5, DtLongInt, -1, -5},
      {4294967295.0, DtDWord, -1, -1},
      {0x1F0F0, DtDWord, 0xF0F0, 0xF0F0},
      {4294967297.0, DtFloat, 0, 1}, // no mask, low 32 bits
      {7, DtBit, -1, std::nullopt},
      {7, DtString, -1, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ReduceLampValue(c.v, c.type, c.mask), c.expected) << c.v << " type " << c.type;
}

TEST(LampOutline, Geometry) {
  struct Case {
    TShapeType shape;
    int pen, w, h;
    QRect rect;
  };
  const Case cases[] = {
      {stCircle, 1, 40, 20, QRect(10, 0, 20, 20)},
      {stRectangle, 1, 40, 20, QRect(0, 0, 40, 20)},
      {stRectangle, 0, 40, 20, QRect(0, 0, 40, 20)},
      {stRectangle, 4, 40, 20, QRect(2, 2, 37, 17)},
      {stSquare, 1, 20, 40, QRect(0, 10, 20, 20)},
      {stRoundSquare, 3, 30, 20, QRect(1 + 5, 1, 18, 18)},
      {stEllipse, 1, 40, 20, QRect(0, 0, 40, 20)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(LampOutline(c.shape, c.pen, c.w, c.h).Rect(), c.rect) << c.shape << " pen " << c.pen;
}

TEST(LampPaint, EveryShapeFillsItsOutline) {
  for (TShapeType shape : {stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle}) {
    Stage s;
    s.lamp->SetShape(shape);
    const QImage img = s.ParentShot().copy(0, 0, 40, 20);
    const QRect outline = LampOutline(shape, 1, 40, 20).Rect();
    EXPECT_EQ(ColourBox(img, Fill), outline) << shape;
    const bool round = shape == stEllipse || shape == stCircle || shape == stRoundRect ||
                       shape == stRoundSquare;
    // Round kinds leave the far corner of their box to the parent.
    EXPECT_EQ(img.pixelColor(outline.bottomRight()) == ColorToQColor(Back), round) << shape;
    EXPECT_EQ(img.pixelColor(outline.center()), ColorToQColor(Fill)) << shape;
  }
}

TEST(LampRefresher, RangesDefaultsAndAlarm) {
  Stage s;
  s.parent.show();
  AddRange(*s.lamp, 0, 5, 0x0000FF);
  AddRange(*s.lamp, 3, 10, 0xFF0000);
  int alarms = 0;
  s.lamp->OnAlarm = [&](QObject *sender) {
    EXPECT_EQ(sender, s.lamp);
    ++alarms;
  };
  struct Case {
    int value;
    TColor brush;
    int alarms;
  };
  const Case cases[] = {{4, 0x0000FF, 0}, {6, 0xFF0000, 1}, {6, 0xFF0000, 2},
                        {7, 0xFF0000, 2}, {20, Fill, 2}};
  for (const Case &c : cases) {
    s.lamp->SetValue(c.value);
    EXPECT_EQ(s.lamp->BrushColor(), c.brush) << c.value;
    EXPECT_EQ(alarms, c.alarms) << c.value;
  }
  // No range matches: DefFLash -1 hides at run time, shows DefColor in design.
  s.lamp->SetDefFLash(-1);
  s.lamp->SetBrushColor(0x123456);
  s.lamp->SetDesigning(true);
  s.lamp->Refresher();
  EXPECT_FALSE(s.lamp->isHidden());
  EXPECT_EQ(s.lamp->BrushColor(), Fill);
  s.lamp->SetDesigning(false);
  s.lamp->Refresher();
  EXPECT_TRUE(s.lamp->isHidden());
  s.lamp->SetDefFLash(0);
  s.lamp->Refresher();
  EXPECT_FALSE(s.lamp->isHidden());
}

TEST(LampRefresher, BlinkRepaintsOnlyOnPhaseChanges) {
  Stage s;
  s.parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.parent));
  AddRange(*s.lamp, 0, 10, 0x0000FF, 2);
  s.lamp->SetValue(1);
  EXPECT_TRUE(s.lamp->Blinking());
  std::string seen;
  int paints = 0;
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    const int before = s.lamp->PaintCount();
    s.lamp->Perform(WM_TAG_TICK, 0, 0);
    QApplication::processEvents();
    paints += s.lamp->PaintCount() != before;
    seen += s.lamp->BrushColor() == 0x0000FF ? '#' : '.';
  }
  // Flash 2 (binary 10): the first tick after loading changes nothing.
  EXPECT_EQ(seen, ".#.#.#.#.#");
  EXPECT_EQ(paints, 9);
}

TEST(LampTags, ErrorFreezeFillAndDoubleClick) {
  TTagPlant plant;
  TForm form;
  form.SetCreating(false);
  auto *device = plant.AddDevice<TImageDevice>("V");
  TMemory *mem = device->UseMemory(memWord, BO_LittleEndian, 4);
  MakeGood(*mem);
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord, "A");
  auto put = [&](uint16_t v) {
    PutBytes(*mem, 0, {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
    TMemoryUpdate u(*mem);
  };
  auto quality = [&](TTagQualities q) {
    mem->SetQuality(q);
    TMemoryUpdate u(*mem);
  };
  auto lamp = std::make_unique<TScadaLight2>(&form);
  lamp->resize(40, 20);
  AddRange(*lamp, 0, 5, 0x0000FF);
  AddRange(*lamp, 5, 10, 0xFF0000);
  lamp->SetShowError(seFillRectangle);
  lamp->SetTag(tag);
  put(2);
  EXPECT_EQ(lamp->Value(), 2);
  EXPECT_EQ(lamp->BrushColor(), 0x0000FF);

  quality(Q_BAD);
  put(7); // frozen: the colour stays the error fill
  EXPECT_TRUE(lamp->ErrorState());
  EXPECT_EQ(lamp->BrushColor(), clFuchsia);
  const QImage img = lamp->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(CountColour(img, clFuchsia), 600);
  EXPECT_EQ(CountColour(img, clRed), 0); // the fill kind draws no cross

  QTest::mouseDClick(lamp.get(), Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_FALSE(lamp->ErrorState());
  EXPECT_EQ(lamp->BrushColor(), 0x0000FF); // the saved colour is back

  // The cross kind keeps the range colour and draws the cross.
  lamp->SetShowError(seCrossLines);
  quality(Q_GOOD);
  put(3);
  quality(Q_BAD);
  EXPECT_TRUE(lamp->ErrorState());
  const QImage crossed = lamp->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(CountColour(crossed, clRed), 20);
  quality(Q_GOOD);
  put(4);
  EXPECT_FALSE(lamp->ErrorState());
  EXPECT_EQ(lamp->BrushColor(), 0x0000FF);
  lamp.reset(); // destruction while the tag lives on
  put(1);
}

namespace {

// Counts the presses and releases that reach it.
class TCatcher : public QWidget {
public:
  using QWidget::QWidget;
  int Presses = 0, Releases = 0;
  QPoint LastPos;

protected:
  void mousePressEvent(QMouseEvent *e) override {
    ++Presses;
    LastPos = e->position().toPoint();
  }
  void mouseReleaseEvent(QMouseEvent *) override { ++Releases; }
};

} // namespace

TEST(LampMouse, OutsideTheCircleReachesTheSiblingBeneath) {
  QWidget form;
  form.resize(100, 60);
  auto *below = new TCatcher(&form);
  below->setGeometry(0, 0, 100, 60);
  auto *lamp = new TScadaLight2(&form);
  lamp->setGeometry(10, 10, 40, 20);
  lamp->SetShape(stCircle);
  int clicks = 0;
  lamp->OnClick = [&] { ++clicks; };
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  struct Case {
    QPoint at; // in the lamp
    bool design;
    bool lampTakes;
  };
  const Case cases[] = {
      {{2, 2}, false, false},  {{37, 18}, false, false}, {{20, 10}, false, true},
      {{11, 10}, false, true}, {{2, 2}, true, true},
  };
  for (const Case &c : cases) {
    lamp->SetDesigning(c.design);
    const int p0 = below->Presses, r0 = below->Releases, c0 = clicks;
    QTest::mouseClick(lamp, Qt::LeftButton, {}, c.at);
    EXPECT_EQ(below->Presses - p0, c.lampTakes ? 0 : 1) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(below->Releases - r0, c.lampTakes ? 0 : 1) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(clicks - c0, c.lampTakes ? 1 : 0) << c.at.x() << "," << c.at.y();
    if (!c.lampTakes) {
      EXPECT_EQ(below->LastPos, c.at + QPoint(10, 10));
    }
  }
}
