// The polygon shape: the default triangle, odd-even fill and hit test (the
// star's centre), the error fill, the link mark switch, what repaints, and
// mouse events outside the polygon reaching the widget beneath.
#include "../core/tags/TagTestPlant.h"

#include "shapes/SShapes.h"
#include "support/GaugePixels.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using namespace tagtest;
using scada_test::ColourBox;
using scada_test::CountColour;

namespace {

constexpr TColor Back = 0x204060;
constexpr TColor Fill = 0x00C000;

// Covers the whole form beneath the shape, counting the presses and releases that fall through it.
class TCatcher : public QWidget {
public:
  using QWidget::QWidget;
  int Presses = 0, Releases = 0;

protected:
  void mousePressEvent(QMouseEvent *) override { ++Presses; }
  void mouseReleaseEvent(QMouseEvent *) override { ++Releases; }
};

// A 120x120 form with the catcher created before the shape, so the shape sits above it. Fill is
// both the fill and the pen colour, and tag references are off, so no link mark is drawn.
struct Stage {
  Stage() {
    form.resize(120, 120);
    form.setAutoFillBackground(true);
    QPalette pal = form.palette();
    pal.setColor(QPalette::Window, ColorToQColor(Back));
    form.setPalette(pal);
    below = new TCatcher(&form);
    below->setGeometry(0, 0, 120, 120);
    shape = new TScadaShape(&form);
    shape->SetDefColor(Fill);
    shape->SetPenColor(Fill);
    shape->SetTagReferences(false);
  }
  void Show() {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  QImage Shot() {
    return form.grab(shape->geometry()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  // Builds an unowned point collection and hands it to SetPointCollection, which replaces the
  // shape's points.
  void Points(const std::vector<QPoint> &pts) {
    TPointCollection copy(nullptr);
    for (const QPoint &p : pts) {
      TPoints *item = copy.Add();
      item->SetX(p.x());
      item->SetY(p.y());
    }
    shape->SetPointCollection(copy);
  }
  // True when the shape took the click at the point.
  bool TakesClick(const QPoint &at) {
    const int p0 = below->Presses, r0 = below->Releases;
    QTest::mouseClick(shape, Qt::LeftButton, {}, at);
    EXPECT_EQ(below->Presses - p0, below->Releases - r0);
    return below->Presses == p0;
  }
  QWidget form;
  TCatcher *below;
  TScadaShape *shape;
};

} // namespace

// A new shape has the downward triangle (0,0),(16,0),(8,16), its collection owned by the shape.
TEST(Shape, NewShapeIsTheDownTriangle) {
  TScadaShape s;
  ASSERT_EQ(s.PointCollection()->Count(), 3);
  const QPolygon expected{QList<QPoint>{{0, 0}, {16, 0}, {8, 16}}};
  EXPECT_EQ(s.PointCollection()->Polygon(), expected);
  EXPECT_TRUE(s.CustomShape());
  EXPECT_TRUE(s.TagReferences());
  EXPECT_EQ(s.PointCollection()->GetOwner(), &s);
  EXPECT_FALSE(s.isVisible()); // not on a form yet: no window of its own
}

// On a 16x16 shape, (8,4) is inside the triangle and both bottom corners fall through. In design
// mode the whole rectangle takes clicks, and so it does once the custom shape is off.
TEST(Shape, TriangleTakesOnlyItsInside) {
  Stage st;
  st.shape->setGeometry(10, 10, 16, 16);
  st.Show();
  EXPECT_TRUE(st.TakesClick({8, 4}));
  EXPECT_FALSE(st.TakesClick({1, 14}));  // bottom-left corner
  EXPECT_FALSE(st.TakesClick({14, 14})); // bottom-right corner
  st.shape->SetDesigning(true);
  EXPECT_TRUE(st.TakesClick({1, 14}));
  st.shape->SetDesigning(false);
  // The lamp's rectangle once the custom outline is off.
  st.shape->SetCustomShape(false);
  EXPECT_TRUE(st.TakesClick({1, 14}));
}

// Joining every second corner makes the edges cross, so odd-even fill leaves the pentagon at the
// centre open. Clicks there fall through, while a point in a tip is taken.
TEST(Shape, StarLeavesItsCentreOpen) {
  Stage st;
  st.shape->setGeometry(0, 0, 100, 100);
  // A five-pointed star through its outer corners, every second one in turn.
  st.Points({{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}});
  st.Show();
  const QImage img = st.Shot();
  EXPECT_EQ(img.pixelColor(50, 50), ColorToQColor(Back));
  EXPECT_EQ(img.pixelColor(50, 10), ColorToQColor(Fill));
  EXPECT_FALSE(st.TakesClick({50, 50}));
  EXPECT_TRUE(st.TakesClick({50, 10}));
}

// No points, one point, and a two-point line enclose no area. Up to 32 Fill pixels are allowed for
// a pen along the (0,0)-(30,30) diagonal, and none of the three points takes a click.
TEST(Shape, EmptyAndDegeneratePolygons) {
  struct Case {
    std::vector<QPoint> points;
  };
  const Case cases[] = {{{}}, {{{5, 5}}}, {{{0, 0}, {30, 30}}}};
  for (const Case &c : cases) {
    Stage st;
    st.shape->setGeometry(0, 0, 40, 40);
    st.Points(c.points);
    st.Show();
    const QImage img = st.Shot();
    // Nothing filled: at most the outline pen of a line.
    EXPECT_LE(CountColour(img, Fill), 32) << c.points.size();
    for (const QPoint &at : {QPoint(5, 5), QPoint(15, 15), QPoint(30, 10)})
      EXPECT_FALSE(st.TakesClick(at)) << c.points.size() << " at " << at.x() << "," << at.y();
  }
}

// A word tag on register 0 of a little-endian image device. The triangle is stretched to
// (0,0),(40,0),(20,40).
TEST(Shape, ErrorFillAndMarks) {
  TTagPlant plant;
  TForm form;
  form.SetCreating(false);
  auto *device = plant.AddDevice<TImageDevice>("V");
  TMemory *mem = device->UseMemory(memWord, BO_LittleEndian, 4);
  MakeGood(*mem);
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord, "A");
  auto *shape = new TScadaShape(&form);
  shape->setGeometry(0, 0, 40, 40);
  shape->SetDefColor(Fill);
  shape->SetPenColor(Fill);
  shape->SetTagReferences(false);
  shape->PointCollection()->GetItem(1)->SetX(40);
  shape->PointCollection()->GetItem(2)->SetX(20);
  shape->PointCollection()->GetItem(2)->SetY(40);
  auto shot = [&] { return shape->grab().toImage().convertToFormat(QImage::Format_RGB32); };
  // Unbound: the link mark only with TagReferences.
  EXPECT_EQ(CountColour(shot(), clRed) + CountColour(shot(), clMaroon), 0);
  shape->SetTagReferences(true);
  EXPECT_GT(CountColour(shot(), clRed) + CountColour(shot(), clMaroon), 0);
  shape->SetTag(tag);

  // With bad quality and seFillRectangle, a pixel inside the triangle turns fuchsia, a corner
  // outside does not, and no red is drawn.
  shape->SetShowError(seFillRectangle);
  mem->SetQuality(Q_BAD);
  PutBytes(*mem, 0, {3, 0});
  { TMemoryUpdate u(*mem); }
  ASSERT_TRUE(shape->ErrorState());
  QImage img = shot();
  EXPECT_EQ(img.pixelColor(20, 10), ColorToQColor(clFuchsia)); // the triangle in ErrorColor
  EXPECT_NE(img.pixelColor(2, 38), ColorToQColor(clFuchsia));
  EXPECT_EQ(CountColour(img, clRed), 0);

  // The cross kind keeps the range colour and draws the cross.
  QTest::mouseDClick(shape, Qt::LeftButton, {}, QPoint(20, 10));
  // With the cross kind, the value 9 arrives good and only then turns bad. The inside keeps Fill,
  // and more than 20 red pixels of cross appear.
  shape->SetShowError(seCrossLines);
  mem->SetQuality(Q_GOOD);
  PutBytes(*mem, 0, {9, 0});
  { TMemoryUpdate u(*mem); }
  mem->SetQuality(Q_BAD);
  { TMemoryUpdate u(*mem); }
  ASSERT_TRUE(shape->ErrorState());
  img = shot();
  EXPECT_EQ(img.pixelColor(20, 5), ColorToQColor(Fill));
  EXPECT_GT(CountColour(img, clRed), 20);
  delete shape;
}

// Changing X through the item does not repaint, but Assign repaints once at once, without
// processing events. Replacing the whole collection also repaints once, and the new triangle fills
// the full 40x40.
TEST(Shape, WhatRepaints) {
  Stage st;
  st.shape->setGeometry(0, 0, 40, 40);
  st.Show();
  QApplication::processEvents();
  int before = st.shape->PaintCount();
  st.shape->PointCollection()->GetItem(1)->SetX(30);
  QApplication::processEvents();
  EXPECT_EQ(st.shape->PaintCount(), before);
  TPoints other;
  other.SetX(35);
  other.SetY(1);
  st.shape->PointCollection()->GetItem(1)->Assign(other);
  EXPECT_EQ(st.shape->PaintCount(), before + 1);
  EXPECT_EQ(st.shape->PointCollection()->GetItem(1)->X(), 35);
  before = st.shape->PaintCount();
  st.Points({{0, 0}, {40, 0}, {20, 40}});
  EXPECT_EQ(st.shape->PaintCount(), before + 1);
  EXPECT_EQ(ColourBox(st.Shot(), Fill), QRect(0, 0, 40, 40));
}
