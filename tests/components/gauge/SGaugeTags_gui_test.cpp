// The gauge on real tags of a virtual device: the ValueType reduction, range
// ends and set point from tags, ranges with their own tags, the error display
// of a bad-quality value tag, the bands of ranges with their own tags and
// their blinking on the clock, tag destruction, unlinking, hand-over from a
// worker thread and destruction while the tags live on.
#include "../core/tags/TagTestPlant.h"

#include "gauge/SGauge.h"
#include "support/GaugePixels.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

using namespace tagtest;

namespace {

struct Plant {
  Plant() {
    device = plant.AddDevice<TImageDevice>("V");
    mem = device->UseMemory(memWord, BO_LittleEndian, 16);
    MakeGood(*mem);
    value = BindTag(plant, device, 0, DtWord, DtWord, "A");
    lo = BindTag(plant, device, 1, DtWord, DtWord, "Lo");
    hi = BindTag(plant, device, 2, DtWord, DtWord, "Hi");
    sp = BindTag(plant, device, 3, DtWord, DtWord, "SP");
    own = BindTag(plant, device, 4, DtWord, DtWord, "Own");
    form.SetCreating(false); // notices reach gauges on a finished form only
  }
  void Put(int address, uint16_t v) {
    PutBytes(*mem, address * 2, {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
    TMemoryUpdate u(*mem);
  }
  void Quality(TTagQualities q) {
    mem->SetQuality(q);
    TMemoryUpdate u(*mem);
  }
  TTagPlant plant;
  TForm form;
  TImageDevice *device;
  TMemory *mem;
  TTag *value, *lo, *hi, *sp, *own;
};

std::unique_ptr<TScadaGauge> Gauge(Plant &p) {
  auto g = std::make_unique<TScadaGauge>(&p.form);
  g->SetTransparent(false);
  g->SetShowText(false);
  g->SetBorderWidth(0);
  g->SetMinValue(-100000);
  g->SetMaxValue(5e9);
  return g;
}

TEST(GaugeTags, ReductionByValueType) {
  struct Case {
    TDataTypes type;
    int32_t mask;
    double expected; // NaN: the gauge does not move
  };
  const double still = std::nan("");
  const Case cases[] = {
      {DtSmallInt, -1, -1}, {DtWord, -1, 65535},    {DtByte, -1, 65535},
      {DtByte, 0xFF, 255},  {DtLongInt, -1, 65535}, {DtDWord, 0x0F0F, 0x0F0F},
      {DtFloat, -1, 65535}, {DtBit, -1, still},     {DtString, -1, still},
  };
  for (const Case &c : cases) {
    Plant p;
    auto g = Gauge(p);
    g->SetValueType(c.type);
    g->SetValueMask(c.mask);
    g->SetValue(7);
    g->SetTag(p.value);
    p.Put(0, 65535);
    ASSERT_DOUBLE_EQ(p.value->Value(), 65535);
    EXPECT_DOUBLE_EQ(g->Value(), std::isnan(c.expected) ? 7 : c.expected) << c.type;
  }
}

TEST(GaugeTags, RangeEndsFromTagsRedrawAlsoAtValuePlusOne) {
  Plant p;
  auto g = Gauge(p);
  p.Put(1, 0);
  p.Put(2, 50);
  p.Put(0, 51); // the value tag is Value + 1 once clamped to 50
  g->SetTag(p.value);
  g->SetTagNameMin("Lo");
  g->SetTagNameMax("Hi");
  EXPECT_EQ(g->TagIDMax(), p.hi->GetID());
  EXPECT_DOUBLE_EQ(g->Value(), 50);
  p.Put(2, 100);
  EXPECT_DOUBLE_EQ(g->Value(), 51) << "the range change is drawn";
  EXPECT_DOUBLE_EQ(g->GetPercent(), 51);
  p.Put(1, 40);
  EXPECT_DOUBLE_EQ(g->Value(), 51);
  EXPECT_NEAR(g->GetPercent(), 100.0 * 11 / 60, 1e-9);
}

TEST(GaugeTags, SetPointLineFollowsItsTag) {
  Plant p;
  auto g = Gauge(p);
  g->SetMinValue(0);
  g->SetMaxValue(100);
  g->SetKind(gkVerticalBar);
  g->SetErrorColor(clNone);
  g->resize(20, 100);
  g->SetSetPointLineColor(0x0000FF);
  p.Put(3, 50);
  g->SetTagNameSetPoint("SP");
  auto red = [&](int y) { return g->grab().toImage().pixelColor(10, y) == QColor(Qt::red); };
  EXPECT_TRUE(red(50));
  p.Put(3, 25);
  EXPECT_FALSE(red(50));
  EXPECT_TRUE(red(75));
  g->SetTagNameSetPoint("nothing");
  EXPECT_EQ(g->TagIDSetPoint(), p.sp->GetID()) << "a name that finds nothing keeps the ID";
  EXPECT_EQ(g->TagSetPoint(), nullptr);
}

TEST(GaugeTags, RangeWithItsOwnTagSetsVisible) {
  Plant p;
  auto *g = new TScadaGauge(&p.form);
  auto *l = static_cast<TLimit *>(g->Limits()->Add());
  l->SetLowLimit(0);
  l->SetHighLimit(10);
  l->SetVisible(false);
  p.Put(4, 20);
  l->SetTag(p.own);
  EXPECT_FALSE(g->isHidden());
  p.Put(4, 5);
  EXPECT_TRUE(g->isHidden());
}

using scada_test::CountColour;
using scada_test::Shot;

TEST(GaugeTags, BadQualityFillsWithTheErrorColourAndRestoresTheBackground) {
  constexpr TColor Back = 0xFFFFFF, Error = 0x00FFFF; // white, yellow
  Plant p;
  auto g = Gauge(p);
  g->SetMinValue(0);
  g->SetMaxValue(100);
  g->SetBounds(0, 0, 40, 20);
  g->SetBackColor(Back);
  g->SetErrorColor(Error);
  g->SetShowError(seFillRectangle);
  p.Put(0, 0);
  g->SetTag(p.value);
  ASSERT_EQ(p.value->Quality(), Q_GOOD);
  EXPECT_EQ(CountColour(Shot(*g), Back), 40 * 20) << "bound: no link mark at run time";

  p.Quality(Q_BAD);
  ASSERT_EQ(p.value->Quality(), Q_BAD);
  EXPECT_EQ(g->BackColor(), Error);
  QImage img = Shot(*g);
  EXPECT_EQ(CountColour(img, Error), 40 * 20);
  EXPECT_EQ(CountColour(img, g->ErrorLinesColor()), 0) << "no cross with seFillRectangle";
  p.Put(0, 1); // a new value while bad: still the error colour
  EXPECT_EQ(g->BackColor(), Error);

  p.Quality(Q_GOOD);
  EXPECT_EQ(g->BackColor(), Back);
  EXPECT_EQ(CountColour(Shot(*g), Back), 40 * 20);
}

TEST(GaugeTags, BadQualityDrawsTheErrorCross) {
  constexpr TColor Back = 0xFFFFFF;
  Plant p;
  auto g = Gauge(p);
  g->SetBounds(0, 0, 40, 20);
  g->SetBackColor(Back);
  g->SetErrorLinesColor(clRed);
  g->SetShowError(seCrossLines2);
  p.Put(0, 0);
  g->SetTag(p.value);
  EXPECT_EQ(CountColour(Shot(*g), clRed), 0);

  p.Quality(Q_BAD);
  const QImage img = Shot(*g);
  for (QPoint on : {QPoint(10, 0), QPoint(28, 18), QPoint(30, 0)})
    EXPECT_EQ(img.pixelColor(on), QColor(Qt::red)) << on.x() << "," << on.y();
  for (QPoint off : {QPoint(29, 19), QPoint(9, 19), QPoint(2, 10)})
    EXPECT_EQ(img.pixelColor(off), ColorToQColor(Back)) << off.x() << "," << off.y();
  EXPECT_EQ(g->BackColor(), Back) << "a cross leaves the background";

  p.Quality(Q_GOOD);
  EXPECT_EQ(CountColour(Shot(*g), clRed), 0);
}

// A 60 x 40 horizontal bar on 0..100 with one range bound to the "Own"
// tag; the range draws as a band in its colour.
struct Band {
  TAlign align = alTop;
  int margin = 0, height = 4;
  float low = 0, high = 10;
  int flash = 0;
};

constexpr TColor BandBack = 0xFFFFFF, BandColour = 0xFF0000; // white, blue

std::unique_ptr<TScadaGauge> BandGauge(Plant &p, const Band &b, TLimit *&l) {
  auto g = scada_test::Bare(gkHorizontalBar, 60, 40, 0x00FF00, BandBack, &p.form);
  l = static_cast<TLimit *>(g->Limits()->Add());
  l->SetLowLimit(b.low);
  l->SetHighLimit(b.high);
  l->SetColor(BandColour);
  l->SetAlign(b.align);
  l->SetMargin(b.margin);
  l->SetHeight(b.height);
  l->SetFlash(b.flash);
  l->SetTag(p.own);
  return g;
}

TEST(GaugeBands, PlaceAndSizeByAlignMarginAndHeight) {
  struct Case {
    const char *name;
    Band band;
    uint16_t own; // the range's tag value
    double value; // the gauge's value (the bar of alNone)
    int border;   // BorderWidth: the bands keep inside it
    bool designing;
    QRect expected; // empty: no band
  };
  const Case cases[] = {
      {"top", {alTop, 3, 5}, 5, 0, 0, false, QRect(0, 3, 60, 5)},
      {"bottom", {alBottom, 2, 6}, 5, 0, 0, false, QRect(0, 32, 60, 6)},
      {"left", {alLeft, 4, 7}, 5, 0, 0, false, QRect(4, 0, 7, 40)},
      {"right", {alRight, 1, 3}, 5, 0, 0, false, QRect(56, 0, 3, 40)},
      {"client: every side in by margin + 1", {alClient, 2}, 5, 0, 0, false, QRect(3, 3, 54, 34)},
      {"none: the bar recoloured", {alNone}, 5, 50, 0, false, QRect(0, 0, 30, 40)},
      {"none without a bar", {alNone}, 5, 0, 0, false, QRect()},
      {"top inside a border", {alTop, 3, 5}, 5, 0, 2, false, QRect(2, 5, 56, 5)},
      {"client inside a border", {alClient, 0}, 5, 0, 2, false, QRect(3, 3, 54, 34)},
      {"tag below the range", {alTop, 3, 5, 10, 20}, 5, 0, 0, false, QRect()},
      // Only a value below the range hides the band.
      {"tag above the range", {alTop, 3, 5, 0, 10}, 50, 0, 0, false, QRect(0, 3, 60, 5)},
      {"designing: whatever the tag", {alBottom, 2, 6, 10, 20}, 5, 0, 0, true, QRect(0, 32, 60, 6)},
  };
  for (const Case &c : cases) {
    Plant p;
    p.Put(4, c.own);
    TLimit *l = nullptr;
    auto g = BandGauge(p, c.band, l);
    g->SetBorderWidth(c.border);
    g->SetBorderColor(0x000000);
    g->SetDesigning(c.designing);
    g->SetValue(c.value);
    const QImage img = Shot(*g);
    EXPECT_EQ(scada_test::ColourBox(img, BandColour), c.expected) << c.name;
    EXPECT_EQ(CountColour(img, BandColour), c.expected.width() * c.expected.height()) << c.name;
  }
}

// A band of a range with Flash > 0 shows in the clock phases whose bit 0 of
// the range's flash bits is 1: each tick shifts the bits right and reloads
// them from Flash when they run out. The bits start at 0 (dark).
TEST(GaugeBands, BlinkWithTheClock) {
  struct Case {
    int flash;
    const char *phases; // '#' shown, '.' dark: before the first tick, then after each
  };
  const Case cases[] = {
      {0, "######"}, {1, ".#####"}, {2, "..#.#.#"}, {6, "..##.##."}, {5, ".#.##.##"},
  };
  for (const Case &c : cases) {
    Plant p;
    p.Put(4, 5);
    TLimit *l = nullptr;
    auto g = BandGauge(p, {alClient, 0, 4, 0, 10, c.flash}, l);
    g->SetValue(0);
    std::string seen;
    for (size_t i = 0; c.phases[i]; ++i) {
      if (i > 0)
        g->Perform(WM_TAG_TICK, 0, 0);
      seen += CountColour(Shot(*g), BandColour) > 0 ? '#' : '.';
    }
    EXPECT_EQ(seen, c.phases) << "Flash " << c.flash;
  }
}

TEST(GaugeBands, BlinkingBandNextToAPlainRangeLine) {
  // A visible range line without Flash after the blinking band: the band
  // must still come and go with the clock.
  Plant p;
  p.Put(4, 5);
  TLimit *l = nullptr;
  auto g = BandGauge(p, {alTop, 0, 10, 0, 10, 1}, l);
  auto *line = static_cast<TLimit *>(g->Limits()->Add());
  line->SetLowLimit(0);
  line->SetHighLimit(50);
  line->SetColor(0x000000);
  g->SetValue(0);
  std::string seen;
  for (int i = 0; i < 3; ++i) {
    if (i > 0)
      g->Perform(WM_TAG_TICK, 0, 0);
    seen += CountColour(Shot(*g), BandColour) > 0 ? '#' : '.';
  }
  EXPECT_EQ(seen, ".##");
}

TEST(GaugeTags, DestroyedTagsAndUnlinking) {
  Plant p;
  auto g = Gauge(p);
  g->SetTag(p.value);
  g->SetTagNameMin("Lo");
  g->SetTagNameMax("Hi");
  g->SetTagNameSetPoint("SP");
  auto *l = static_cast<TLimit *>(g->Limits()->Add());
  l->SetTag(p.own);
  const int id = p.value->GetID();
  const std::string name = g->TagName();
  for (TTag *t : {p.value, p.lo, p.hi, p.sp, p.own})
    p.plant.Delete(t);
  EXPECT_EQ(g->Tag(), nullptr);
  EXPECT_EQ(g->TagID(), id) << "the value tag's name and ID stay";
  EXPECT_EQ(g->TagName(), name);
  EXPECT_EQ(g->TagMin(), nullptr);
  EXPECT_EQ(g->TagMax(), nullptr);
  EXPECT_EQ(g->TagSetPoint(), nullptr);
  EXPECT_EQ(l->Tag(), nullptr);
  g->update();

  Plant q;
  g->SetTag(q.value);
  g->SetTagName("");
  EXPECT_EQ(g->Tag(), nullptr);
  EXPECT_EQ(g->TagID(), 0);
  EXPECT_EQ(g->TagName(), "");
  g->SetTag(q.value);
  g->SetTagID(0);
  EXPECT_EQ(g->Tag(), nullptr);
  EXPECT_EQ(g->TagName(), "");
  EXPECT_EQ(q.value->ClientCount(), 0);
  g->SetTagIDMin(q.lo->GetID());
  EXPECT_EQ(g->TagMin(), q.lo);
  g->SetTagIDMin(0);
  EXPECT_EQ(g->TagMin(), nullptr);
  EXPECT_EQ(g->TagNameMin(), "");
}

TEST(GaugeTags, WorkerChangeUpdatesInTheGUIThread) {
  Plant p;
  auto g = Gauge(p);
  g->SetTag(p.value);
  // The value step runs OnScale: it records where it ran.
  std::atomic<int> steps{0}, outsideGUI{0};
  g->OnScale = [&](QObject *, const TVariant &v) {
    steps.fetch_add(1);
    if (!IsGUIThread())
      outsideGUI.fetch_add(1);
    return v;
  };
  std::atomic<bool> done{false};
  std::thread worker([&] {
    p.Put(0, 1234);
    done = true;
  });
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  EXPECT_DOUBLE_EQ(g->Value(), 1234);
  EXPECT_GE(steps.load(), 1);
  EXPECT_EQ(outsideGUI.load(), 0);
}

TEST(GaugeTags, DestroyedGaugeLeavesEveryTag) {
  Plant p;
  {
    auto g = Gauge(p);
    g->SetTag(p.value);
    g->SetTagNameMin("Lo");
    g->SetTagNameMax("Hi");
    g->SetTagNameSetPoint("SP");
    static_cast<TLimit *>(g->Limits()->Add())->SetTag(p.own);
    for (TTag *t : {p.value, p.lo, p.hi, p.sp, p.own})
      EXPECT_EQ(t->ClientCount(), 1);
  }
  for (TTag *t : {p.value, p.lo, p.hi, p.sp, p.own})
    EXPECT_EQ(t->ClientCount(), 0);
  for (int a = 0; a < 5; ++a)
    p.Put(a, static_cast<uint16_t>(9 + a));
  for (TTag *t : {p.value, p.lo, p.hi, p.sp, p.own})
    p.plant.Delete(t);
}

} // namespace
