// The speed button on a virtual device's word tag: the write table by
// mode, group and Inverted, press-and-release with leave and quality, the
// self-release after clock ticks, groups, ShowTagValue, ranges, the rights
// refusal, the linked command; the glyph's image count, state images,
// disabled recipes, layout and shared list.
#include "support/WritePlant.h"

#include "RecordingHook.h"
#include "ScadaSync.h"
#include "base/SyncTimerUnit.h"
#include "buttons/SpeedButton.h"
#include "rtl/TypInfo.h"
#include "support/GaugePixels.h"

#include <QAction>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <set>

using namespace writetest;
using scada_test::CountColour;

namespace {

// Wraps a writetest Plant created with the given rights, and places one 40 by 24 speed button
// captioned Go on its form. Deliver cancels the button's pending sync-timer re-read and puts a
// word at address 1. Tick dispatches one WM_TAG_TICK message directly to the button, which is how
// the up-time tests advance the clock. The point In lies inside the button's client area. The
// glyph tests build bitmaps by hand or with Strip, use olive as the transparent colour, and test
// TButtonGlyph on its own, without a button.
struct Button {
  explicit Button(int32_t rights = MayWrite) : p(rights) {
    btn = new TScadaSpeedButton(&p.form);
    btn->setGeometry(10, 10, 40, 24);
    btn->SetCaption("Go");
  }
  void Deliver(uint16_t v) {
    TSyncTimer::Cancel(btn);
    p.Put(1, v);
  }
  void Tick() {
    TMessage m{WM_TAG_TICK, 0, 0, 0};
    btn->Dispatch(m);
  }
  Plant p;
  TScadaSpeedButton *btn;
};

const QPoint In(20, 12);

} // namespace

TEST(SpeedButtonWrites, ModeGroupAndInvertedTable) {
  struct Case {
    const char *what;
    TSetValueModes mode;
    int group;
    bool allowAllUp, inverted;
    int value;
    uint16_t tagValue;
    std::vector<int> firstClick, secondClick;
    bool downAfterFirst;
  };
  // Push buttons in group 0 write Value on every click, whatever the mode, and do not stay down.
  // In a group with AllowAllUp, XOR over tag 3 with Value 4 writes 7, then 3 once the button goes
  // up; Inverted swaps the two. OR mode in a group without AllowAllUp writes 4 on both clicks.
  const Case cases[] = {
      {"push, set mode", sbSetMode, 0, false, false, 5, 0, {5}, {5}, false},
      {"push, xor mode", sbXorMode, 0, false, false, 5, 2, {5}, {5}, false},
      {"group toggle", sbXorMode, 1, true, false, 4, 3, {7}, {3}, true},
      {"group toggle inverted", sbXorMode, 1, true, true, 4, 3, {3}, {7}, true},
      {"group without all up", sbOrMode, 1, false, false, 4, 3, {4}, {4}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Button b;
    b.p.Put(1, c.tagValue);
    b.btn->SetSetValueMode(c.mode);
    b.btn->SetGroupIndex(c.group);
    b.btn->SetAllowAllUp(c.allowAllUp);
    b.btn->SetInverted(c.inverted);
    b.btn->SetValue(c.value);
    b.btn->SetTag(b.p.tag);
    // Binding can change Down, so SetDown(false) makes every row start up.
    b.btn->SetDown(false);
    b.p.Show();
    b.p.Written();
    int after = 0;
    b.btn->AfterClick = [&](QObject *) { ++after; };
    QTest::mouseClick(b.btn, Qt::LeftButton, {}, In);
    EXPECT_EQ(b.p.Written(), c.firstClick);
    EXPECT_EQ(b.btn->Down(), c.downAfterFirst);
    // The device returns to the starting word before the second click, so both clicks see the same
    // tag value.
    b.Deliver(c.tagValue);
    QTest::mouseClick(b.btn, Qt::LeftButton, {}, In);
    EXPECT_EQ(b.p.Written(), c.secondClick);
    // AfterClick fires for both clicks.
    EXPECT_EQ(after, 2);
  }
}

TEST(SpeedButtonWrites, ShowTagValueLeavesAPushButtonUp) {
  Button b;
  b.btn->SetShowTagValue(true);
  b.btn->SetTag(b.p.tag);
  // A push button stays up even though the tag shows 7.
  b.p.Put(1, 7);
  EXPECT_FALSE(b.btn->Down());
  // A group button follows the tag, unmasked; binding applies the mask.
  b.btn->SetGroupIndex(1);
  b.btn->SetAllowAllUp(true);
  int refreshes = 0;
  b.btn->AfterRefresh = [&](QObject *) { ++refreshes; };
  // Unmasked, the nonzero 2 puts the group button down, with exactly one AfterRefresh.
  b.p.Put(1, 2);
  EXPECT_TRUE(b.btn->Down());
  EXPECT_EQ(refreshes, 1);
  b.p.Put(1, 0);
  EXPECT_FALSE(b.btn->Down());
  b.btn->SetTag(nullptr);
  b.p.Put(1, 2);
  b.btn->SetTag(b.p.tag); // the notice shows it down, then Value 1 and 2 gives up
  EXPECT_FALSE(b.btn->Down());
}

TEST(SpeedButtonPressRelease, PressWritesReleaseInsideWritesBack) {
  Button b;
  b.btn->SetSetValueMode(sbPressRelease);
  b.btn->SetTag(b.p.tag);
  b.p.Show();
  b.p.Written();
  // The press writes Value, which is 1 by default, and draws the button down.
  QTest::mousePress(b.btn, Qt::LeftButton, {}, In);
  EXPECT_EQ(b.p.Written(), std::vector<int>{1});
  EXPECT_EQ(b.btn->DrawState(), bsDown);
  b.Deliver(1);
  // With the device now at 1, a release inside the button writes 0 and draws it up.
  QTest::mouseRelease(b.btn, Qt::LeftButton, {}, In);
  EXPECT_EQ(b.p.Written(), std::vector<int>{0});
  EXPECT_EQ(b.btn->DrawState(), bsUp);
}

TEST(SpeedButtonPressRelease, LeavingWhileHeldReleasesOnce) {
  Button b;
  b.btn->SetSetValueMode(sbPressRelease);
  b.btn->SetTag(b.p.tag);
  b.p.Show();
  b.p.Written();
  QTest::mousePress(b.btn, Qt::LeftButton, {}, In);
  b.Deliver(1);
  EXPECT_EQ(b.p.Written(), std::vector<int>{1});
  // A move outside while the button is held writes the release value 0 once; the later release
  // outside and the Leave event write nothing more.
  QMouseEvent move(QEvent::MouseMove, QPointF(80, 12), b.btn->mapToGlobal(QPointF(80, 12)),
                   Qt::NoButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(b.btn, &move);
  EXPECT_EQ(b.p.Written(), std::vector<int>{0});
  QTest::mouseRelease(b.btn, Qt::LeftButton, {}, QPoint(80, 12));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(b.btn, &leave);
  EXPECT_TRUE(b.p.Written().empty());
}

TEST(SpeedButtonPressRelease, HoverWritesNothing) {
  Button b;
  b.btn->SetSetValueMode(sbPressRelease);
  b.btn->SetTag(b.p.tag);
  b.p.Show();
  b.p.Written();
  // Moving over, entering and leaving without a press writes nothing.
  QTest::mouseMove(b.btn, In);
  const QPointF at = In;
  QEnterEvent enter(at, at, b.btn->mapToGlobal(at));
  QCoreApplication::sendEvent(b.btn, &enter);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(b.btn, &leave);
  EXPECT_TRUE(b.p.Written().empty());
}

TEST(SpeedButtonPressRelease, APressAtBadQualityIsStillReleased) {
  Button b;
  b.btn->SetSetValueMode(sbPressRelease);
  b.btn->SetTag(b.p.tag);
  b.p.Show();
  b.p.Quality(Q_UNCERTAIN);
  b.p.Written();
  // At uncertain quality the press still writes 1 and its release writes 0, but a plain Click does
  // not write.
  QTest::mousePress(b.btn, Qt::LeftButton, {}, In);
  EXPECT_EQ(b.p.Written(), std::vector<int>{1});
  QTest::mouseRelease(b.btn, Qt::LeftButton, {}, In);
  EXPECT_EQ(b.p.Written(), std::vector<int>{0});
  // A plain click at that quality writes nothing.
  b.btn->Click();
  EXPECT_TRUE(b.p.Written().empty());
}

TEST(SpeedButtonUpTime, ReleasesAfterTheThirdTickOrRepeatsWithoutAllUp) {
  for (bool allowAllUp : {true, false}) {
    SCOPED_TRACE(allowAllUp);
    Button b;
    b.p.Put(1, 0);
    b.btn->SetGroupIndex(1);
    b.btn->SetAllowAllUp(allowAllUp);
    b.btn->SetUpTime(3);
    // Setting UpTime registers the button as a clock listener; setting it back to 0 at the end
    // removes it.
    EXPECT_GT(ClockListenerCount(), 0);
    b.btn->SetTag(b.p.tag);
    b.p.Show();
    b.p.Written();
    QTest::mouseClick(b.btn, Qt::LeftButton, {}, In);
    ASSERT_TRUE(b.btn->Down());
    EXPECT_EQ(b.p.Written(), std::vector<int>{allowAllUp ? 1 : 1});
    // With AllowAllUp the device is given the written 1; without it the device reads back 0.
    b.Deliver(allowAllUp ? 1 : 0);
    b.Tick();
    b.Tick();
    EXPECT_TRUE(b.p.Written().empty());
    // The first two ticks write nothing; the third tick reaches UpTime 3 and acts.
    b.Tick();
    // With AllowAllUp the button goes up and writes 0 once, and three more ticks write nothing.
    // Without it the button stays down and writes 1 again, and every three ticks it writes 1 once
    // more.
    if (allowAllUp) {
      EXPECT_FALSE(b.btn->Down());
      EXPECT_EQ(b.p.Written(), std::vector<int>{0});
      for (int i = 0; i < 3; ++i)
        b.Tick();
      EXPECT_TRUE(b.p.Written().empty());
    } else {
      EXPECT_TRUE(b.btn->Down());
      EXPECT_EQ(b.p.Written(), std::vector<int>{1});
      for (int i = 0; i < 3; ++i)
        b.Tick();
      EXPECT_EQ(b.p.Written(), std::vector<int>{1});
    }
    b.btn->SetUpTime(0);
    EXPECT_EQ(ClockListenerCount(), 0);
  }
}

TEST(SpeedButtonGroups, SecondDownReleasesTheFirstWithoutAWrite) {
  Button b;
  b.btn->SetGroupIndex(2);
  auto *second = new TScadaSpeedButton(&b.p.form);
  second->setGeometry(60, 10, 40, 24);
  second->SetGroupIndex(2);
  // The second button is bound to aux, at address 2.
  TTag *other = b.p.aux;
  b.btn->SetTag(b.p.tag);
  second->SetTag(other);
  b.p.Show();
  QTest::mouseClick(b.btn, Qt::LeftButton, {}, In);
  EXPECT_TRUE(b.btn->Down());
  b.Deliver(0);
  b.p.Written();
  QTest::mouseClick(second, Qt::LeftButton, {}, In);
  EXPECT_TRUE(second->Down());
  EXPECT_FALSE(b.btn->Down());
  // The click writes 1 to address 2 only; the first button goes up without a write, leaving
  // address 1 at 0.
  EXPECT_EQ(b.p.Written(), std::vector<int>{1}); // the second button's own write
  EXPECT_EQ(b.p.mem->GetWord(2), 1);
  EXPECT_EQ(b.p.mem->GetWord(1), 0);
  // A down button of a group without AllowAllUp does not go up.
  QTest::mouseClick(second, Qt::LeftButton, {}, In);
  EXPECT_TRUE(second->Down());
}

TEST(SpeedButtonQuality, UncertainWritesNothingAndNoAfterClick) {
  Button b;
  b.btn->SetTag(b.p.tag);
  b.p.Show();
  b.p.Quality(Q_UNCERTAIN);
  b.p.Written();
  int after = 0;
  b.btn->AfterClick = [&](QObject *) { ++after; };
  // At uncertain quality the click neither writes nor calls AfterClick.
  QTest::mouseClick(b.btn, Qt::LeftButton, {}, In);
  EXPECT_TRUE(b.p.Written().empty());
  EXPECT_EQ(after, 0);
  // Without a tag AfterClick still fires.
  b.btn->SetTag(nullptr);
  b.btn->Click();
  EXPECT_EQ(after, 1);
}

TEST(SpeedButtonQuality, BadShowsTheCross) {
  Button b;
  b.btn->SetTag(b.p.tag);
  b.p.Quality(Q_BAD);
  // Bad quality draws more than 20 red pixels; good quality draws none.
  EXPECT_GT(CountColour(b.btn->grab().toImage().convertToFormat(QImage::Format_RGB32), clRed), 20);
  b.p.Quality(Q_GOOD);
  EXPECT_EQ(CountColour(b.btn->grab().toImage().convertToFormat(QImage::Format_RGB32), clRed), 0);
}

TEST(SpeedButtonRights, ARefusedPressIsIgnored) {
  Button b(MayNotWrite);
  b.btn->SetSetValueMode(sbPressRelease);
  b.btn->SetTag(b.p.tag);
  b.p.Show();
  b.p.Written();
  scada_test::TRecordingHook hook;
  int clicks = 0;
  b.btn->OnClick = [&] { ++clicks; };
  // The refused press writes nothing, skips OnClick and leaves the draw state up, and exactly one
  // message is recorded.
  QTest::mouseClick(b.btn, Qt::LeftButton, {}, In);
  EXPECT_TRUE(b.p.Written().empty());
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(b.btn->DrawState(), bsUp);
  ASSERT_EQ(hook.Count(), 1u);
  EXPECT_FALSE(hook.Lines()[0].Text.empty());
}

TEST(SpeedButtonRanges, LastMatchWinsNoneGivesDefaultColour) {
  Button b;
  b.btn->SetDefaultColor(0x00AAAAAA);
  // Appends a button range with an up face colour, a down face colour and a caption.
  auto add = [&](float lo, float hi, TColor up, TColor down, const char *text) {
    auto *item = static_cast<TLimitBtn *>(b.btn->Limits()->Add());
    item->SetLowLimit(lo);
    item->SetHighLimit(hi);
    item->SetColor(up);
    item->SetColorDown(down);
    item->SetText(text);
    return item;
  };
  add(0, 10, 0x0000FF, 0x000080, "Low");
  add(5, 10, 0x00FF00, 0x008000, "Mid");
  b.btn->SetTag(b.p.tag); // ShowTagValue off: the ranges still follow the tag
  // 7 matches both 0 to 10 and 5 to 10; the later range, Mid, wins.
  b.p.Put(1, 7);
  EXPECT_EQ(b.btn->RangeFaceUp(), 0x00FF00);
  EXPECT_EQ(b.btn->RangeFaceDown(), 0x008000);
  EXPECT_EQ(b.btn->Caption(), "Mid");
  b.p.Put(1, 2);
  EXPECT_EQ(b.btn->RangeFaceUp(), 0x0000FF);
  EXPECT_EQ(b.btn->Caption(), "Low");
  // 20 matches no range, so the face returns to the default colour while the caption keeps the
  // last range's text.
  b.p.Put(1, 20);
  EXPECT_EQ(b.btn->RangeFaceUp(), 0x00AAAAAA);
  EXPECT_EQ(b.btn->Caption(), "Low");
  const QImage img = b.btn->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The default gray covers more than 100 pixels of the grab.
  EXPECT_GT(CountColour(img, 0x00AAAAAA), 100);
}

TEST(SpeedButtonProperties, DefaultsAlwaysStoredAndLegacyNames) {
  TScadaSpeedButton b;
  EXPECT_EQ(b.size(), QSize(23, 22));
  // A margin below -1 is clamped to -1, and a glyph count above 4 is clamped to 4.
  b.SetMargin(-2);
  EXPECT_EQ(b.Margin(), -1);
  b.SetNumGlyphs(7);
  EXPECT_EQ(b.NumGlyphs(), 4);
  std::set<std::string> stored;
  for (const TPropInfo &p : GetPropList(&b)->Props)
    if (p.IsStreamed(&b) && !p.IsDefault(&b))
      stored.insert(p.Name);
  // These three count as stored even at their defaults, while TagID and Value are left out at
  // theirs.
  for (const char *n : {"UpTime", "SetValueMode", "ShowTagValue"})
    EXPECT_EQ(stored.count(n), 1u) << n;
  EXPECT_EQ(stored.count("TagID"), 0u);
  EXPECT_EQ(stored.count("Value"), 0u);
  EXPECT_TRUE(b.ReadLegacyProperty("BiDiMode", 0));
  EXPECT_TRUE(b.ReadLegacyProperty("ParentBiDiMode", true));
  EXPECT_FALSE(b.ReadLegacyProperty("Other", 0));
}

// ------------------------------------------------------------ glyph

namespace {

// n square images of side h, image i filled with colours[i], with a
// transparent (olive) frame pixel at the bottom-left.
QImage Strip(int n, int h, const std::vector<QRgb> &colours) {
  QImage img(n * h, h, QImage::Format_RGB32);
  for (int i = 0; i < n; ++i) {
    QPainter p(&img);
    // When n exceeds the number of colours, the colours repeat in order.
    p.fillRect(i * h, 0, h, h, QColor(colours[static_cast<size_t>(i) % colours.size()]));
  }
  for (int i = 0; i < n; ++i)
    img.setPixel(i * h, h - 1, qRgb(0x80, 0x80, 0));
  return img;
}

} // namespace

TEST(ButtonGlyph, NumGlyphsFromTheBitmapShape) {
  struct Case {
    int w, h, before, after;
  };
  // 64 by 16 gives 4 and 32 by 16 gives 2. 80 by 16, five squares, falls back to 1. 40 by 16, not
  // a whole number of squares, keeps the previous 3. 16 by 16 gives 1.
  const Case cases[] = {{64, 16, 1, 4}, {80, 16, 2, 1}, {40, 16, 3, 3}, {32, 16, 1, 2},
                        {16, 16, 4, 1}};
  for (const Case &c : cases) {
    TButtonGlyph g;
    g.SetImageCount(c.before);
    g.AssignBitmap(QImage(c.w, c.h, QImage::Format_RGB32));
    EXPECT_EQ(g.NumGlyphs(), c.after) << c.w << "x" << c.h;
  }
}

TEST(ButtonGlyph, StateImagesAndTheirFallbacks) {
  const std::vector<QRgb> colours = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                     qRgb(255, 255, 0)};
  struct Case {
    int n;
    TButtonState state;
    QRgb shown;
  };
  // With four images, up shows image 0, down image 2 and exclusive image 3. With two, down falls
  // back to image 0. With three, exclusive falls back to image 0 while down keeps image 2.
  const Case cases[] = {{4, bsUp, colours[0]},          {4, bsDown, colours[2]},
                        {4, bsExclusive, colours[3]},   {2, bsDown, colours[0]},
                        {3, bsExclusive, colours[0]},   {3, bsDown, colours[2]}};
  for (const Case &c : cases) {
    TButtonGlyph g;
    g.AssignBitmap(Strip(c.n, 8, colours));
    ASSERT_EQ(g.NumGlyphs(), c.n);
    const QImage img = g.StateImage(c.state);
    ASSERT_FALSE(img.isNull());
    // Pixel (4,4) lies inside every 8-pixel image; alpha is forced on so that only RGB is
    // compared.
    EXPECT_EQ(img.pixel(4, 4) | 0xFF000000u, c.shown) << c.n << " state " << c.state;
    // The bottom-left colour is masked out.
    EXPECT_EQ(g.GlyphList()->Mask(g.BuildStateImage(c.state)).pixelIndex(0, 7), 1);
  }
}

TEST(ButtonGlyph, DisabledRecipesByPixels) {
  const QRgb highlight = ColorToQColor(clBtnHighlight).rgb();
  const QRgb shadow = ColorToQColor(clBtnShadow).rgb();
  const QRgb face = ColorToQColor(clBtnFace).rgb();
  // Two glyphs: the second image's white, gray and transparent pixels.
  QImage two(16, 8, QImage::Format_RGB32);
  two.fill(qRgb(0x80, 0x80, 0)); // olive: the transparent colour
  two.setPixel(8 + 1, 1, qRgb(255, 255, 255));
  two.setPixel(8 + 2, 1, qRgb(0x80, 0x80, 0x80));
  two.setPixel(8 + 3, 1, qRgb(10, 20, 30));
  {
    TButtonGlyph g;
    g.AssignBitmap(two);
    // With two glyphs the disabled image is the second one: white becomes highlight, gray becomes
    // shadow, other colours stay, and the transparent colour shows the face.
    const QImage d = g.StateImage(bsDisabled);
    EXPECT_EQ(d.pixel(1, 1) | 0xFF000000u, highlight | 0xFF000000u);
    EXPECT_EQ(d.pixel(2, 1) | 0xFF000000u, shadow | 0xFF000000u);
    EXPECT_EQ(d.pixel(3, 1) | 0xFF000000u, qRgb(10, 20, 30));
    EXPECT_EQ(d.pixel(5, 5) | 0xFF000000u, face | 0xFF000000u);
  }
  // One glyph: black pixels embossed, highlight one pixel right and down.
  QImage one(8, 8, QImage::Format_RGB32);
  one.fill(qRgb(255, 255, 255));
  one.setPixel(2, 2, qRgb(0, 0, 0));
  one.setPixel(3, 2, qRgb(0, 0, 0));
  {
    TButtonGlyph g;
    g.AssignBitmap(one);
    const QImage d = g.StateImage(bsDisabled);
    // Each black pixel becomes shadow, and its highlight lands one pixel right and one down, at
    // (3,3) and (4,3); the untouched white shows the face.
    EXPECT_EQ(d.pixel(2, 2) | 0xFF000000u, shadow | 0xFF000000u);
    EXPECT_EQ(d.pixel(3, 2) | 0xFF000000u, shadow | 0xFF000000u);
    EXPECT_EQ(d.pixel(4, 3) | 0xFF000000u, highlight | 0xFF000000u);
    EXPECT_EQ(d.pixel(3, 3) | 0xFF000000u, highlight | 0xFF000000u);
    EXPECT_EQ(d.pixel(6, 6) | 0xFF000000u, face | 0xFF000000u);
  }
}

TEST(ButtonGlyph, LayoutTable) {
  QImage bmp(16, 16, QImage::Format_RGB32);
  bmp.fill(Qt::black);
  TButtonGlyph g;
  g.AssignBitmap(bmp);
  TButtonGlyph none;
  QFont font;
  const QFontMetrics fm(font);
  // The caption width tw is measured with mnemonics shown, in a rect 100 pixels wide.
  const int tw = fm.boundingRect(QRect(0, 0, 100, 0), Qt::TextShowMnemonic, "Go").width();
  const QRect client(0, 0, 100, 30);
  struct Case {
    const char *what;
    TButtonGlyph *glyph;
    QString caption;
    TButtonLayout layout;
    int margin, spacing;
    uint32_t flags;
    int glyphX, textX;
  };
  // With margin and spacing both -1, the free 100 - 16 - tw pixels split into three equal gaps:
  // before the glyph, between glyph and text, and after the text.
  const int third = (100 - 16 - tw) / 3;
  // A right layout mirrors the left one, putting the glyph at 100 - 2 - 16 = 82 and ending the
  // text 4 pixels before it; DT_RIGHT swaps a left layout the same way. A missing caption or glyph
  // drops the spacing. Margin -1 centres glyph, spacing and text, with the +1 rounding the half
  // pixel up. Spacing -1 centres the text in what is left after the margin and the glyph.
  const Case cases[] = {
      {"left", &g, "Go", blGlyphLeft, 2, 4, 0, 2, 2 + 16 + 4},
      {"right", &g, "Go", blGlyphRight, 2, 4, 0, 100 - 2 - 16, 100 - 2 - 16 - 4 - tw},
      {"right to left swaps", &g, "Go", blGlyphLeft, 2, 4, DT_RIGHT, 100 - 2 - 16,
       100 - 2 - 16 - 4 - tw},
      {"no caption, no spacing", &g, "", blGlyphLeft, 2, 4, 0, 2, 2 + 16},
      {"no glyph, no spacing", &none, "Go", blGlyphLeft, 2, 4, 0, 2, 2},
      {"both -1: thirds", &g, "Go", blGlyphLeft, -1, -1, 0, third, third + 16 + third},
      {"margin -1 centres", &g, "Go", blGlyphLeft, -1, 4, 0, (100 - 16 - 4 - tw + 1) / 2,
       (100 - 16 - 4 - tw + 1) / 2 + 16 + 4},
      {"spacing -1", &g, "Go", blGlyphLeft, 2, -1, 0, 2, 2 + 16 + (100 - 2 - 16 - tw) / 2},
  };
  for (const Case &c : cases) {
    const TGlyphLayout l =
        c.glyph->CalcLayout(fm, client, QPoint(0, 0), c.caption, c.layout, c.margin, c.spacing,
                            c.flags);
    EXPECT_EQ(l.GlyphPos.x(), c.glyphX) << c.what;
    EXPECT_EQ(l.TextRect.x(), c.textX) << c.what;
  }
  // Top: both centred across, glyph at the margin; the offset moves both.
  const TGlyphLayout top =
      g.CalcLayout(fm, QRect(0, 0, 40, 60), QPoint(1, 1), "Go", blGlyphTop, 3, 2, 0);
  // Glyph x is (40 - 16 + 1) / 2 + 1 = 13 and y is margin 3 + 1 = 4; the text top is 3 + 16 + 2 +
  // 1 = 22.
  EXPECT_EQ(top.GlyphPos, QPoint((40 - 16 + 1) / 2 + 1, 3 + 1));
  EXPECT_EQ(top.TextRect.y(), 3 + 16 + 2 + 1);
}

TEST(ButtonGlyph, RedFaceAroundTheMaskedImage) {
  QImage bmp(16, 16, QImage::Format_RGB32);
  bmp.fill(qRgb(0x80, 0x80, 0)); // the mask colour
  QPainter(&bmp).fillRect(4, 4, 8, 8, Qt::blue);
  Button b;
  b.btn->SetCaption("");
  b.btn->SetGlyph(bmp);
  b.btn->SetColorUp(clRed);
  const QImage img = b.btn->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The glyph is centred in the 40 by 24 button: x is (40 - 16) / 2 = 12 and y is (24 - 16 + 1) /
  // 2 = 4.
  const QPoint g((40 - 16) / 2, (24 - 16 + 1) / 2);
  EXPECT_EQ(img.pixelColor(g + QPoint(1, 1)), QColor(Qt::red)); // masked, over the face
  EXPECT_EQ(img.pixelColor(g + QPoint(8, 8)), QColor(Qt::blue));
  // No pixel of the olive mask colour is left in the grab.
  EXPECT_EQ(CountColour(img, 0x008080), 0);
}

TEST(ButtonGlyph, OneSharedListFreedWithTheLastGlyph) {
  ASSERT_EQ(TGlyphList::Instances(), 0);
  QImage bmp(16, 16, QImage::Format_RGB32);
  bmp.fill(Qt::black);
  {
    auto a = std::make_unique<TButtonGlyph>();
    auto b = std::make_unique<TButtonGlyph>();
    a->AssignBitmap(bmp);
    b->AssignBitmap(bmp);
    // Building a state image places it in the shared glyph list; the first build creates that
    // list.
    a->BuildStateImage(bsUp);
    b->BuildStateImage(bsUp);
    EXPECT_EQ(TGlyphList::Instances(), 1);
    EXPECT_EQ(a->GlyphList(), b->GlyphList());
    EXPECT_EQ(a->GlyphList()->UsedCount(), 2);
    // A released slot is taken again, lowest first.
    const int slot = a->BuildStateImage(bsUp);
    a->ReleaseImages();
    EXPECT_EQ(b->GlyphList()->UsedCount(), 1);
    EXPECT_EQ(a->BuildStateImage(bsUp), slot);
    // The list outlives the first glyph while the second still holds a slot, and it is freed with
    // the last glyph.
    a.reset();
    ASSERT_NE(GlyphCache(), nullptr);
    b.reset();
  }
  EXPECT_EQ(TGlyphList::Instances(), 0);
  EXPECT_EQ(GlyphCache(), nullptr);
  // Made again at the next build.
  TButtonGlyph c;
  c.AssignBitmap(bmp);
  c.BuildStateImage(bsUp);
  EXPECT_NE(GlyphCache(), nullptr);
}

TEST(SpeedButtonPaint, ScreenshotOfEveryState) {
  TForm form;
  form.SetCreating(false);
  form.resize(390, 96);
  QImage bmp(32, 16, QImage::Format_RGB32);
  bmp.fill(qRgb(0x80, 0x80, 0));
  {
    QPainter p(&bmp);
    p.fillRect(2, 2, 12, 12, Qt::darkGreen);
    p.fillRect(18, 2, 12, 12, QColor(0x80, 0x80, 0x80));
    p.fillRect(20, 4, 8, 8, Qt::white);
  }
  const char *captions[] = {"Up", "Pressed", "Down", "Disabled", "Flat"};
  for (int i = 0; i < 5; ++i) {
    auto *b = new TScadaSpeedButton(&form);
    b->setGeometry(4 + i * 76, 4, 74, 28);
    b->SetCaption(captions[i]);
    b->SetGlyph(bmp);
    // Only the third button is in a group, 5, so it is the only one that can stay down.
    b->SetGroupIndex(i == 2 ? 5 : 0);
    if (i == 2)
      b->SetDown(true);
    if (i == 3)
      b->setEnabled(false);
    if (i == 4)
      b->SetFlat(true);
  }
  auto *red = new TScadaSpeedButton(&form);
  red->setGeometry(4, 40, 80, 48);
  red->SetCaption("&Start");
  red->SetColorUp(0x0000C0);
  red->SetColorFontUp(clWhite);
  red->SetGlyph(bmp);
  red->SetLayout(blGlyphTop);
  red->SetMargin(1);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The form's second child is held pressed while the grab is saved, then released.
  auto *pressed = static_cast<TScadaSpeedButton *>(form.children().at(1));
  QTest::mousePress(pressed, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(form.grab().save("/tmp/w22-speedbutton-states.png"));
  QTest::mouseRelease(pressed, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST(SpeedButtonAction, TheCommandsTextStateIconAndCheckReachTheButton) {
  Button b;
  b.btn->SetGroupIndex(1);
  b.btn->SetAllowAllUp(true);
  b.btn->SetValue(4);
  b.p.Put(1, 3);
  b.btn->SetTag(b.p.tag);
  b.p.Show();
  b.p.Written();
  QPixmap red(8, 8);
  red.fill(Qt::red);
  // Linking takes the command's text as the caption and its icon as an 8 by 8 glyph.
  QAction action(QIcon(red), "Start");
  action.setCheckable(true);
  b.btn->SetAction(&action);
  EXPECT_EQ(b.btn->Caption(), "Start");
  ASSERT_FALSE(b.btn->Glyph().isNull());
  EXPECT_EQ(b.btn->Glyph().size(), QSize(8, 8));
  EXPECT_EQ(b.btn->Glyph().pixelColor(3, 3), QColor(Qt::red));
  action.setEnabled(false);
  EXPECT_FALSE(b.btn->isEnabled());
  action.setEnabled(true);

  // The command's check moves Down without a write.
  action.setChecked(true);
  EXPECT_TRUE(b.btn->Down());
  action.setChecked(false);
  EXPECT_FALSE(b.btn->Down());
  EXPECT_TRUE(b.p.Written().empty());

  // Without OnClick a click triggers the command; its check follows.
  int triggers = 0;
  QObject::connect(&action, &QAction::triggered, [&] { ++triggers; });
  // With no OnClick, the click writes 7 from tag 3 and Value 4, triggers the command once, and the
  // command's check follows Down.
  QTest::mouseClick(b.btn, Qt::LeftButton, {}, In);
  EXPECT_TRUE(b.btn->Down());
  EXPECT_EQ(b.p.Written(), std::vector<int>{7});
  EXPECT_EQ(triggers, 1);
  EXPECT_TRUE(action.isChecked());
  TSyncTimer::Cancel(b.btn);
  // An assigned OnClick takes the click instead.
  int clicks = 0;
  b.btn->OnClick = [&] { ++clicks; };
  // OnClick takes this click: the button goes up, the command is not triggered, and it stays
  // checked.
  QTest::mouseClick(b.btn, Qt::LeftButton, {}, In);
  EXPECT_FALSE(b.btn->Down());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(triggers, 1);
  EXPECT_TRUE(action.isChecked()) << "out of step with the button now";
  b.p.Written();
  TSyncTimer::Cancel(b.btn);
  // Down moves only when it showed the command's old check.
  action.setChecked(false);
  EXPECT_FALSE(b.btn->Down());
  action.setChecked(true);
  EXPECT_TRUE(b.btn->Down());
  EXPECT_TRUE(b.p.Written().empty());
}

TEST(SpeedButtonAction, ASiblingReleasingTheButtonUnchecksItsCommand) {
  Button b;
  b.btn->SetGroupIndex(2);
  auto *second = new TScadaSpeedButton(&b.p.form);
  second->setGeometry(60, 10, 40, 24);
  second->SetGroupIndex(2);
  QAction first("First");
  first.setCheckable(true);
  b.btn->SetAction(&first);
  b.p.Show();
  // Checking the command puts the group button down.
  first.setChecked(true);
  ASSERT_TRUE(b.btn->Down());
  int changes = 0;
  QObject::connect(&first, &QAction::toggled, [&](bool) { ++changes; });
  // The sibling going down releases the first button, and that release unchecks its command
  // exactly once.
  QTest::mouseClick(second, Qt::LeftButton, {}, In);
  EXPECT_TRUE(second->Down());
  EXPECT_FALSE(b.btn->Down());
  EXPECT_FALSE(first.isChecked());
  EXPECT_EQ(changes, 1);
  // A glyph of its own stays.
  QImage own(16, 16, QImage::Format_RGB32);
  own.fill(Qt::blue);
  second->SetGlyph(own);
  QPixmap red(8, 8);
  red.fill(Qt::red);
  QAction withIcon(QIcon(red), "Icon");
  // The command's red icon does not replace the blue glyph that was set before linking.
  second->SetAction(&withIcon);
  EXPECT_EQ(second->Glyph().pixelColor(3, 3), QColor(Qt::blue));
}
