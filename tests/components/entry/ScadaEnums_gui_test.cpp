// The tick scale and the tag-bound track bar: labels from Min to Max with
// their fallbacks, the 31-label limit, refused steps, placement beside a
// neighbour, tick pixels of a row and a column; the bar's range and
// positions from the tag, writes of the operator's moves with the re-read,
// the owner's switch, held-back echoes and the selection-only mode.
#include "../core/tags/TagTestPlant.h"

#include "base/SyncTimerUnit.h"
#include "entry/ScadaEnums.h"
#include "support/GaugePixels.h"

#include "gui/Forms.h"

#include <QApplication>
#include <QFontInfo>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tagtest;

namespace {

std::vector<std::string> Labels(TEnumScale &scale) {
  scale.BuildLabels();
  std::vector<std::string> out;
  for (int i = 0; i < scale.LabelCount(); ++i)
    out.push_back(scale.Label(i));
  return out;
}

// A scale on a plain parent.
struct ScaleStage {
  ScaleStage() {
    Scale = new TEnumScale(&Parent);
    Parent.resize(300, 300);
  }
  QWidget Parent;
  TEnumScale *Scale;
};

} // namespace

TEST(EnumScaleLabels, PatternsAndFallbacks) {
  using V = std::vector<std::string>;
  struct Case {
    const char *format;
    float min, max, step;
    V labels;
  } const cases[] = {
      {"%g", 0, 100, 5, V{"0", "20", "40", "60", "80", "100"}},
      {"%1.2f", 0, 100, 5, V{"0", "20", "40", "60", "80", "100"}},
      {"", 0, 1, 4, V{"0", "0.25", "0.5", "0.75", "1"}},
      {"%d", 0, 10, 4, V{"0", "2", "5", "8", "10"}}, // rnd of 2.5 and 7.5, halves to even
      {"%s", 0, 10, 2, V{"%s", "%s", "%s"}},
      {"x", 0, 10, 1, V{"x", "x"}},
      {"%1.1f", 0, 1, 10,
       V{"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
  };
  for (const Case &c : cases) {
    ScaleStage s;
    s.Scale->SetTextFormat(c.format);
    s.Scale->SetMin(c.min);
    s.Scale->SetMax(c.max);
    s.Scale->SetEnumStep(c.step);
    EXPECT_EQ(Labels(*s.Scale), c.labels) << c.format << " " << c.min << ".." << c.max;
  }
}

TEST(EnumScaleLabels, StepsAreCheckedAndTheTableHas31Entries) {
  ScaleStage s;
  s.Scale->SetEnumStep(0);
  s.Scale->SetEnumStep(-2);
  EXPECT_EQ(s.Scale->EnumStep(), 4);
  s.Scale->SetEnumStep(50);
  const auto labels = Labels(*s.Scale);
  ASSERT_EQ(labels.size(), 31u);
  EXPECT_EQ(labels.back(), "60");
  EXPECT_EQ(s.Scale->MarkCount(), 31);
  // A picture of it is drawn without reading past the table: 31 ticks in a row.
  constexpr TColor Tick = 0x0000FF;
  s.Scale->SetOrientation(eoBottom);
  s.Scale->SetTransparent(false);
  s.Scale->SetColor(0xFFFFFF);
  s.Scale->SetTicksColor(Tick);
  s.Scale->resize(301, 30);
  const QImage img = s.Scale->grab().toImage().convertToFormat(QImage::Format_RGB32);
  int ticks = 0;
  for (int x = 0; x < img.width(); ++x)
    ticks += img.pixelColor(x, 28) == ColorToQColor(Tick);
  EXPECT_EQ(ticks, 31);
  s.Scale->SetOrientation(eoLeft);
  s.Scale->resize(30, 300);
  s.Scale->grab();
}

TEST(EnumScaleLabels, AScaleCreatedWithoutParentBuildsAtItsFirstPaint) {
  QWidget parent;
  auto *scale = new TEnumScale;
  scale->setParent(&parent);
  scale->grab();
  ASSERT_EQ(scale->LabelCount(), 5);
  EXPECT_EQ(scale->Label(4), "100");
}

TEST(EnumScaleLabels, OnPreformatEnumReplacesTheComputation) {
  ScaleStage s;
  s.Scale->SetEnumStep(2);
  EXPECT_EQ(Labels(*s.Scale).size(), 3u);
  s.Scale->OnPreformatEnum = [](TEnumScale *en) { en->SetLabel(0, "low"); };
  s.Scale->SetMax(50);
  const auto labels = Labels(*s.Scale);
  EXPECT_EQ(labels[0], "low");
  EXPECT_EQ(labels[1], "50") << "the old text stays";
}

TEST(EnumScalePlacement, BesideTheNeighbour) {
  struct Case {
    TEnumScaleOrientation orientation;
    QRect rect;
  } const cases[] = {
      {eoTop, QRect(50, 40 - 100, 30, 100)},
      {eoBottom, QRect(50, 40 + 120, 30, 100)},
      {eoLeft, QRect(50 + 30, 40, 20, 120)},
      {eoRight, QRect(50 - 20, 40, 20, 120)},
  };
  for (const Case &c : cases) {
    ScaleStage s;
    auto *neighbour = new QWidget(&s.Parent);
    neighbour->setGeometry(50, 40, 30, 120);
    s.Scale->SetOrientation(c.orientation);
    s.Scale->SetControl(neighbour);
    EXPECT_EQ(s.Scale->geometry(), c.rect) << c.orientation;
    // Later moves are not followed; a destroyed neighbour becomes none.
    neighbour->move(0, 0);
    EXPECT_EQ(s.Scale->geometry(), c.rect) << c.orientation;
    delete neighbour;
    EXPECT_EQ(s.Scale->Control(), nullptr);
  }
  ScaleStage self;
  self.Scale->SetControl(self.Scale);
  EXPECT_EQ(self.Scale->Control(), nullptr);
}

TEST(EnumScalePaint, TickPixelsOfARowAndAColumn) {
  constexpr TColor Tick = 0x0000FF;
  {
    ScaleStage s;
    s.Scale->SetOrientation(eoBottom);
    s.Scale->SetTransparent(false);
    s.Scale->SetColor(0xFFFFFF);
    s.Scale->SetTicksColor(Tick);
    s.Scale->SetEnumStep(4);
    s.Scale->resize(101, 30);
    const QImage img = s.Scale->grab().toImage().convertToFormat(QImage::Format_RGB32);
    img.save("/tmp/u23-scale-row.png");
    // Ticks at x = rnd(i × 102 / 4): 0, 26 (25.5 to even), 51, 76 (76.5), 102 (outside).
    const int y0 = 29;
    for (int x : {0, 26, 51, 76})
      for (int y = y0; y > y0 - 3; --y)
        EXPECT_EQ(img.pixelColor(x, y), ColorToQColor(Tick)) << x << "," << y;
    EXPECT_NE(img.pixelColor(13, y0), ColorToQColor(Tick));
    EXPECT_NE(img.pixelColor(26, y0 - 3), ColorToQColor(Tick)) << "tick length 3";
  }
  {
    ScaleStage s;
    s.Scale->SetOrientation(eoLeft);
    s.Scale->SetTransparent(false);
    s.Scale->SetColor(0xFFFFFF);
    s.Scale->SetTicksColor(Tick);
    s.Scale->SetEnumStep(2);
    s.Scale->resize(40, 100);
    const QImage img = s.Scale->grab().toImage().convertToFormat(QImage::Format_RGB32);
    img.save("/tmp/u23-scale-column.png");
    const int m = QFontInfo(s.Scale->font()).pixelSize() / 2 + 1;
    // Column rows: 99, then rnd((2 − i − 1) × 100 / 2) = 50, then 0.
    for (int y : {99, 50, 0}) {
      if (y + m >= 100)
        continue;
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(img.pixelColor(x, y + m), ColorToQColor(Tick)) << x << "," << y + m;
      EXPECT_NE(img.pixelColor(3, y + m), ColorToQColor(Tick));
    }
    EXPECT_GT(scada_test::CountColour(img, Tick), 0);
  }
}

namespace {

// A tag over 0..10 in steps of 0.5 on a word device and a bar bound to it.
struct BarStage {
  explicit BarStage(TTrackBarOrientation orientation = trVertical, double low = 0, double high = 10,
                    double step = 0.5) {
    Device = Plant.AddDevice("V");
    Mem = Device->UseMemory(memFloat, BO_LittleEndian, 8);
    MakeGood(*Mem);
    Tag = BindTag(Plant, Device, 1, DtFloat, DtFloat, "Рівень");
    Tag->SetValueLow(low);
    Tag->SetValueHigh(high);
    Tag->SetValueStep(step);
    Tag->SetValue(low == high ? 35 : 7);
    Bar = new TScadaTrackBar(&Window);
    Bar->SetOrientation(orientation);
    Bar->setGeometry(10, 10, orientation == trVertical ? 30 : 200,
                     orientation == trVertical ? 200 : 30);
    Window.SetCreating(false);
    Window.resize(240, 240);
    Window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window));
    Bar->SetTag(Tag);
  }
  float Written() const { return Mem->GetFloat(1); }

  TTagPlant Plant;
  TImageDevice *Device;
  TMemory *Mem;
  TTag *Tag;
  TForm Window; // a form that has been created: notices apply
  TScadaTrackBar *Bar;
};

} // namespace

TEST(TrackBarRange, VerticalFromTheTagAndMovesWrite) {
  BarStage s;
  EXPECT_EQ(s.Bar->maximum(), 20);
  EXPECT_EQ(s.Bar->GetStep(), 0.5);
  EXPECT_EQ(s.Bar->Position(), 6);
  EXPECT_EQ(s.Bar->SelStart(), 6);
  EXPECT_EQ(s.Bar->SelEnd(), 20);
  EXPECT_EQ(s.Bar->SelectedValue(), 7);
  EXPECT_FLOAT_EQ(s.Written(), 7.0f) << "binding writes nothing";
  int changes = 0;
  s.Bar->OnChange = [&](QObject *) { ++changes; };
  s.Bar->SetPosition(4);
  EXPECT_FLOAT_EQ(s.Written(), 8.0f);
  EXPECT_EQ(s.Bar->SelectedValue(), 8);
  EXPECT_TRUE(TSyncTimer::IsScheduled(s.Bar));
  EXPECT_EQ(changes, 1);
  // Keys write too: one step up on a vertical bar is a higher value.
  s.Bar->setFocus();
  QTest::keyClick(s.Bar, Qt::Key_Up);
  EXPECT_EQ(s.Bar->Position(), 3);
  EXPECT_FLOAT_EQ(s.Written(), 8.5f);
  // A notice while the re-read is pending leaves the thumb.
  s.Mem->SetFloat(1, 2.0f);
  s.Tag->DecodeFromDevice(s.Device, 1);
  EXPECT_EQ(s.Bar->Position(), 3);
  TSyncTimer::Cancel(s.Bar);
  s.Tag->SetValue(1);
  EXPECT_EQ(s.Bar->Position(), 18);
  EXPECT_EQ(s.Bar->SelectedValue(), 8.5) << "a notice keeps the selected value";
  QImage shot = s.Window.grab().toImage();
  shot.save("/tmp/u23-trackbar-vertical.png");
}

TEST(TrackBarRange, AnUnboundBarStandsAtItsLowestValueInEitherOrientation) {
  TScadaTrackBar bar;
  EXPECT_EQ(bar.Position(), bar.maximum()) << "the bottom of a vertical bar";
  bar.SetOrientation(trHorizontal);
  EXPECT_EQ(bar.Position(), 0) << "the left end of a horizontal one";
  bar.SetOrientation(trVertical);
  EXPECT_EQ(bar.Position(), bar.maximum());
}

TEST(TrackBarRange, EqualLimitsGiveAHundredSteps) {
  BarStage s(trHorizontal, 5, 5, 0);
  EXPECT_EQ(s.Bar->maximum(), 100);
  EXPECT_EQ(s.Bar->pageStep(), 10);
  EXPECT_EQ(s.Bar->Position(), 30);
  EXPECT_EQ(s.Bar->SelEnd(), 30);
  s.Bar->SetPosition(40);
  EXPECT_FLOAT_EQ(s.Written(), 45.0f);
  EXPECT_EQ(s.Bar->GetValueText(), s.Tag->FormatValueText(45));
  s.Window.grab().toImage().save("/tmp/u23-trackbar-horizontal.png");
}

TEST(TrackBarWrite, WithoutWriteOnChangeTheOwnerWrites) {
  BarStage s;
  s.Bar->WriteOnChange = false;
  s.Bar->SetPosition(0);
  EXPECT_FLOAT_EQ(s.Written(), 7.0f);
  EXPECT_FALSE(TSyncTimer::IsScheduled(s.Bar));
  EXPECT_EQ(s.Bar->SelectedValue(), 10);
  EXPECT_EQ(s.Bar->GetValueText(), s.Tag->FormatValueText(10));
  // Unbound: "?"; the text format of a bound bar reads as the tag's.
  s.Tag->SetValueFormat("%1.1f");
  EXPECT_EQ(s.Bar->TextFormat(), "%1.1f");
  s.Bar->SetTag(nullptr);
  EXPECT_EQ(s.Bar->GetValueText(), "?");
  EXPECT_EQ(s.Bar->SelStart(), 0);
  EXPECT_EQ(s.Bar->SelEnd(), 0);
}

TEST(TrackBarNotices, ShowTagValueOffMovesOnlyTheSelection) {
  BarStage s;
  s.Bar->SetShowTagValue(false);
  s.Tag->SetValue(2);
  EXPECT_EQ(s.Bar->Position(), 6);
  EXPECT_EQ(s.Bar->SelStart(), 6);
  // Designing: notices are ignored, and the Value setter works.
  s.Bar->SetShowTagValue(true);
  s.Bar->SetValue(3);
  EXPECT_FLOAT_EQ(s.Written(), 2.0f) << "the run-time setter does nothing";
  s.Bar->SetDesigning(true);
  s.Tag->SetValue(9);
  EXPECT_EQ(s.Bar->Position(), 6);
  s.Bar->SetValue(3);
  EXPECT_FLOAT_EQ(s.Written(), 3.0f);
  EXPECT_EQ(s.Bar->Position(), 14);
}

TEST(TrackBarBinding, DestroyedWhileBoundThenTheTagChangesAndGoes) {
  BarStage s;
  s.Bar->SetPosition(2);
  delete s.Bar;
  s.Bar = nullptr;
  EXPECT_EQ(s.Tag->ClientCount(), 0);
  s.Tag->SetValue(1);
  s.Plant.Delete(s.Tag);
  QApplication::processEvents();
}

TEST(TrackBarBinding, TheTagGoingUnbinds) {
  BarStage s;
  s.Plant.Delete(s.Tag);
  EXPECT_EQ(s.Bar->Tag(), nullptr);
  EXPECT_EQ(s.Bar->GetValueText(), "?");
}

TEST(TrackBarBinding, EveryBarOnTheGoingTagIsUnbound) {
  // The dying tag hands its notice to one client at a time: each must leave
  // the tag's list, or the ones after it never hear of it.
  BarStage s;
  auto *second = new TScadaTrackBar(&s.Window);
  second->SetTag(s.Tag);
  auto *third = new TScadaTrackBar(&s.Window);
  third->SetTag(s.Tag);
  s.Plant.Delete(s.Tag);
  EXPECT_EQ(s.Bar->Tag(), nullptr);
  EXPECT_EQ(second->Tag(), nullptr);
  EXPECT_EQ(third->Tag(), nullptr);
}

// The pair as the value-entry windows place it: the scale takes the bar's
// height right of it, and its labels are drawn inside the scale.
TEST(EnumScalePaint, BesideATrackBarOnAForm) {
  BarStage s;
  auto *scale = new TEnumScale(&s.Window);
  scale->resize(40, 100);
  scale->SetTextFormat("%g");
  scale->SetEnumStep(5);
  scale->SetMax(10);
  scale->SetSpacingTop(8);
  scale->SetSpacingBottom(8);
  scale->SetTicksColor(0x0000FF);
  scale->SetControl(s.Bar);
  scale->show();
  EXPECT_EQ(scale->geometry(), QRect(40, 10, 40, 200));
  const QImage img = s.Window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  img.scaled(img.size() * 2).save("/tmp/u23-trackbar-scale.png");
  const QImage part = img.copy(scale->geometry());
  const QColor back = part.pixelColor(39, 0);
  int text = 0;
  for (int y = 0; y < part.height(); ++y)
    for (int x = 6; x < part.width(); ++x)
      text += part.pixelColor(x, y) != back && part.pixelColor(x, y) != ColorToQColor(0x0000FF);
  EXPECT_GT(text, 20) << "labels drawn";
  EXPECT_EQ(scada_test::CountColour(part, 0x0000FF), 6 * 3) << "six ticks of three pixels";
}

namespace {

// The box of the pixels where two pictures differ, within `area`.
QRect DiffBox(const QImage &a, const QImage &b, const QRect &area) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y))
        box |= QRect(x, y, 1, 1);
  return box;
}

QImage Shot(QWidget &w) {
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The same, leaving out `skip` (the groove, which fills up to the thumb).
QRect DiffBoxOutside(const QImage &a, const QImage &b, const QRect &area, const QRect &skip) {
  QRect box;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (!skip.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
        box |= QRect(x, y, 1, 1);
  return box;
}

} // namespace

// The thumb takes ThumbLength across the bar and an odd half of it along,
// both ways round; it stays clear of the tick strip, the groove runs through
// its middle, and the mouse finds the thumb where it is drawn.
TEST(TrackBarPaint, TheThumbFollowsThumbLength) {
  struct Case {
    TTrackBarOrientation Orientation;
    int ThumbLength;
    TTickStyle Ticks;
    TTickMark Marks;
  };
  const Case cases[] = {
      {trHorizontal, 12, tsNone, tmBottomRight}, {trHorizontal, 20, tsNone, tmBottomRight},
      {trHorizontal, 28, tsNone, tmBoth},        {trVertical, 12, tsNone, tmBoth},
      {trVertical, 24, tsNone, tmBoth},          {trVertical, 30, tsNone, tmBoth},
      {trHorizontal, 16, tsAuto, tmBottomRight}, {trVertical, 16, tsAuto, tmTopLeft},
      {trHorizontal, 12, tsAuto, tmBoth},        {trHorizontal, 60, tsNone, tmBoth},
  };
  QWidget window;
  window.resize(600, 330);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int horizontals = 0, verticals = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.Orientation == trVertical ? "vertical " : "horizontal ")
                                    << c.ThumbLength << " ticks " << c.Ticks << "/" << c.Marks);
    auto &bar = *new TScadaTrackBar(&window); // kept for the picture of all cases
    const bool vertical = c.Orientation == trVertical;
    bar.SetOrientation(c.Orientation);
    bar.SetTickStyle(c.Ticks);
    bar.SetTickMarks(c.Marks);
    bar.SetThumbLength(c.ThumbLength);
    if (vertical)
      bar.setGeometry(310 + 44 * verticals++, 10, 34, 200);
    else
      bar.setGeometry(10, 10 + 44 * horizontals++, 284, 34);
    bar.show();
    EXPECT_EQ(bar.ThumbLength(), c.ThumbLength);
    const int thickness = 34;
    const int across = std::min(c.ThumbLength, thickness - (c.Ticks == tsNone   ? 0
                                                            : c.Marks == tmBoth ? 10
                                                                                : 5));
    const int along = (std::min(c.ThumbLength, 1000) / 2) | 1;

    // The thumb at one end, then at the other: the near half differs by the thumb alone.
    bar.SetPosition(vertical ? bar.maximum() : bar.minimum());
    const QImage atStart = Shot(bar);
    bar.SetPosition(vertical ? bar.minimum() : bar.maximum());
    const QImage atEnd = Shot(bar);
    QStyleOptionSlider opt;
    opt.initFrom(&bar);
    opt.orientation = bar.orientation();
    opt.minimum = bar.minimum();
    opt.maximum = bar.maximum();
    opt.sliderPosition = bar.sliderPosition();
    opt.upsideDown = vertical ? !bar.invertedAppearance() : bar.invertedAppearance();
    opt.tickPosition = bar.tickPosition();
    const QRect groove =
        bar.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, &bar);
    const QRect nearHalf = vertical ? QRect(0, 100, 34, 100) : QRect(0, 0, 142, 34);
    const QRect drawn = DiffBoxOutside(atStart, atEnd, nearHalf, groove);
    ASSERT_FALSE(drawn.isEmpty());
    // The style draws its frame a pixel inside the thumb's rectangle.
    EXPECT_NEAR(vertical ? drawn.width() : drawn.height(), across, 2) << "across";
    EXPECT_NEAR(vertical ? drawn.height() : drawn.width(), along, 2) << "along";
    const int middle = vertical ? drawn.center().x() : drawn.center().y();

    // What the mouse hits is the drawn thumb.
    bar.SetPosition(vertical ? bar.maximum() : bar.minimum());
    opt.sliderPosition = bar.sliderPosition();
    const QRect handle =
        bar.style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, &bar);
    EXPECT_TRUE(handle.adjusted(-1, -1, 1, 1).contains(drawn))
        << "handle " << handle.x() << "," << handle.y() << " " << handle.width() << "x"
        << handle.height();
    EXPECT_EQ(bar.style()->hitTestComplexControl(QStyle::CC_Slider, &opt, drawn.center(), &bar),
              QStyle::SC_SliderHandle);

    // The groove runs through the thumb's middle.
    EXPECT_NEAR(vertical ? groove.center().x() : groove.center().y(), middle, 1);

    // Tick marks keep their strip: the thumb does not cover it, and they are drawn.
    if (c.Ticks != tsNone) {
      const bool low = c.Marks != tmBottomRight, high = c.Marks != tmTopLeft;
      const int a = vertical ? drawn.left() : drawn.top();
      const int b = vertical ? drawn.right() : drawn.bottom();
      if (low) {
        EXPECT_GE(a, 5);
      }
      if (high) {
        EXPECT_LE(b, thickness - 6);
      }
      const QImage plain = Shot(bar);
      bar.SetTickStyle(tsNone);
      const QImage noTicks = Shot(bar);
      bar.SetTickStyle(c.Ticks);
      EXPECT_FALSE(DiffBox(plain, noTicks, QRect(0, 0, bar.width(), bar.height())).isEmpty());
    }
    bar.SetPosition(vertical ? bar.maximum() * 3 / 4 : bar.maximum() / 4);
  }
  const QImage all = window.grab().toImage();
  all.scaled(all.size() * 2).save("/tmp/e23-thumb-lengths.png");
}

// The groove shows the selection (from the thumb down on a vertical bar, from
// the left up to the thumb on a horizontal one) and nothing on its other side.
TEST(TrackBarPaint, TheGrooveShowsOnlyTheSelection) {
  for (TTrackBarOrientation orientation : {trVertical, trHorizontal}) {
    SCOPED_TRACE(orientation == trVertical ? "vertical" : "horizontal");
    BarStage s(orientation);
    const bool vertical = orientation == trVertical;
    s.Bar->SetThumbLength(16);
    const QImage img = Shot(*s.Bar);
    QStyleOptionSlider opt;
    opt.initFrom(s.Bar);
    opt.orientation = s.Bar->orientation();
    opt.minimum = s.Bar->minimum();
    opt.maximum = s.Bar->maximum();
    opt.sliderPosition = s.Bar->sliderPosition();
    opt.upsideDown = vertical ? !s.Bar->invertedAppearance() : s.Bar->invertedAppearance();
    const QRect handle =
        s.Bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s.Bar);
    const QRect groove =
        s.Bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, s.Bar);
    // Thumb at 7 of 0..10: the selection lies below it (vertical) or left of it.
    QRect selected, other;
    if (vertical) {
      selected = QRect(groove.left(), handle.bottom() + 1, groove.width(),
                       groove.bottom() - handle.bottom());
      other = QRect(groove.left(), groove.top(), groove.width(), handle.top() - groove.top());
    } else {
      selected = QRect(groove.left(), groove.top(), handle.left() - groove.left(), groove.height());
      other =
          QRect(handle.right() + 1, groove.top(), groove.right() - handle.right(), groove.height());
    }
    // The highlight is blue; the groove itself is grey.
    auto count = [&](const QRect &r) {
      int n = 0;
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
          n += qBlue(img.pixel(x, y)) > qRed(img.pixel(x, y)) + 40;
      return n;
    };
    EXPECT_GT(count(selected), 10);
    EXPECT_EQ(count(other), 0);
  }
}
