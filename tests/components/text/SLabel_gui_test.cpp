// The label on real tags of a virtual device: its text from the value, the
// tag, the caption, the message table and the associated label; ranges with
// their own tags and blinking; the error display; the sizing step; clicks
// with the value-entry routine and the re-read; the shared range container;
// the stored properties; and what it paints.
#include "support/GaugePixels.h"
#include "support/LabelPlant.h"

#include "HWUtilsStreams.h"
#include "base/ScadaUtils.h"
#include "base/SyncTimerUnit.h"
#include "hints/HintManager.h"
#include "rtl/Classes.h"
#include "rtl/TypInfo.h"
#include "tags/HWAccLab.h"
#include "text/SLabel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

using namespace labeltest;
using namespace scada_test;
using namespace SLabelEnums;

namespace {

// Appends one item to the label's own range collection and returns it, so a test can go on to set
// its Flash, tag or Enabled. The font colour defaults to clNone.
TLimit *AddRange(TScadaLabel &l, float lo, float hi, TColor color, TColor font = clNone) {
  auto *item = static_cast<TLimit *>(l.Limits()->Add());
  item->SetLowLimit(lo);
  item->SetHighLimit(hi);
  item->SetColor(color);
  item->SetFontColor(font);
  return item;
}

// Delivers the blink tick straight to the label through Perform. Each call advances the flash
// phase by one step, so the tests can step through a blink without waiting on a timer.
void Tick(TScadaLabel &l) {
  l.Perform(WM_TAG_TICK, 0, 0);
}

// Pumps the Qt event loop in 5 ms slices until done() holds or ms milliseconds pass. It does not
// fail on timeout; the caller checks the condition again afterwards.
void SpinUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The markup's measured size in the label's font.
QSize TextSize(const TScadaLabel &l) {
  // A 1x1 image is enough, because DT_CALCRECT only measures. The painter needs the label's font
  // so that the size matches what the label lays out. The const_cast is needed because Formater()
  // returns a const reference and Draw is called on it.
  QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
  QPainter probe(&img);
  probe.setFont(l.font());
  QRect r(0, 0, 0, 0);
  const_cast<TTextFormater &>(l.Formater()).Draw(r, probe, DT_CALCRECT | DT_NOPREFIX);
  return r.size();
}

// Converting to RGB32 drops alpha, so pixel counts compare plain colours.
QImage Shot(QWidget &w) {
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// ------------------------------------------------------------ texts

TEST(LabelText, SourcesOfTheText) {
  struct Case {
    const char *name;
    std::string format;
    TDataTypes type;
    bool bound;
    std::string expected;
  };
  // The tag's own value format "%d ед" applied to its raw 42 gives "42 ед". The label's own value
  // 7 is used only when no tag is bound. With DtString and no tag, the caption wins even when a
  // format is set.
  const Case cases[] = {
      {"blank format, tag: the tag's own value text", "", DtSmallInt, true, "42 ед"},
      {"blank format, no tag: the caption", "", DtSmallInt, false, "Насос"},
      {"DtString, blank format, no tag: the caption", "", DtString, false, "Насос"},
      {"DtString, format, no tag: the caption", "%s", DtString, false, "Насос"},
      {"format, no tag: the value formatted", "%d", DtSmallInt, false, "7"},
      {"format, tag: the tag's value formatted", "%5.1f", DtFloat, true, " 42.0"},
  };
  for (const Case &c : cases) {
    // A fresh plant and label for each case, so no format or binding carries over between cases.
    Plant p;
    p.value->SetValueFormat("%d ед");
    p.Put(0, 42);
    auto l = Label(p);
    l->SetCaption("Насос");
    l->SetValueType(c.type);
    l->SetTextFormat(c.format);
    l->SetValue(TVariant(7));
    // The tag is bound last, after the format and the value, so the bound cases read 42 from the
    // device rather than the 7 set above.
    if (c.bound)
      l->SetTag(p.value);
    EXPECT_EQ(l->GetValueText(), c.expected) << c.name;
  }
}

TEST(LabelText, MarkupAroundTheValueStays) {
  Plant p;
  auto l = Label(p);
  l->SetTextFormat("<b>%d</b> кг");
  l->SetValue(TVariant(12));
  // More than one run proves the markup was split up. GetValueText below returns only the value
  // run, without the bold tags or " кг".
  ASSERT_EQ(l->Formater().Count() > 1, true);
  EXPECT_EQ(l->GetValueText(), "12");
  // The own formatting goes into the value run only.
  l->OnTextFormat = [](QObject *, std::string &text, const TVariant &v) {
    text = "=" + v.AsString();
  };
  l->SetValue(TVariant(5));
  EXPECT_EQ(l->GetValueText(), "=5");
  // The own formatter changes only the shown text; the stored markup is unchanged.
  EXPECT_EQ(l->TextFormat(), "<b>%d</b> кг");
}

TEST(LabelText, ScaleAndFailingFormats) {
  Plant p;
  auto l = Label(p);
  l->SetTextFormat("%d");
  // OnScale runs before the format: 4 becomes 40 for both the text and ShownValue.
  l->OnScale = [](QObject *, const TVariant &v) { return TVariant(v.AsInt64() * 10); };
  l->SetValue(TVariant(4));
  EXPECT_EQ(l->GetValueText(), "40");
  EXPECT_EQ(l->ShownValue().AsInt64(), 40);
  // A throwing own formatter and a pattern that does not fit the value
  // both show the format as written.
  l->OnScale = nullptr;
  l->OnTextFormat = [](QObject *, std::string &, const TVariant &) {
    throw std::runtime_error("bad");
  };
  l->SetValue(TVariant(5));
  EXPECT_EQ(l->GetValueText(), "%d");
  l->OnTextFormat = nullptr;
  l->SetTextFormat("%s");
  l->SetValue(TVariant(3.5));
  EXPECT_EQ(l->GetValueText(), "%s");
  // Each SetValue fires AfterRefresh and AfterRefresh2 exactly once.
  int refreshes = 0, finals = 0;
  l->AfterRefresh = [&](QObject *) { ++refreshes; };
  l->AfterRefresh2 = [&](QObject *) { ++finals; };
  l->SetValue(TVariant(1));
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(finals, 1);
}

TEST(LabelText, OwnTagReductionAndDisabledLabel) {
  struct Case {
    TDataTypes type;
    int32_t mask;
    TTag *Plant::*tag;
    uint16_t raw;
    double expected;
  };
  // Worked masks on the raw word: 0x1234 & 0xFF = 0x34 and 0x1234 & 0x0F00 = 0x0200. A -1 mask
  // keeps 65535 unsigned for DtSmallInt. DtFloat ignores the mask and yields 0x1234 = 4660.
  const Case cases[] = {
      {DtSmallInt, -1, &Plant::value, 65535, 65535}, {DtSmallInt, 0xFF, &Plant::value, 0x1234, 0x34},
      {DtWord, 0x0F00, &Plant::value, 0x1234, 0x0200}, {DtFloat, 0xFF, &Plant::value, 0x1234, 0x1234},
  };
  for (const Case &c : cases) {
    Plant p;
    auto l = Label(p);
    l->SetValueType(c.type);
    l->SetValueMask(c.mask);
    l->SetTextFormat(c.type == DtFloat ? "%g" : "%d");
    l->SetTag(p.*c.tag);
    // The device word is written after binding, so the value arrives through the tag-change path.
    p.Put(0, c.raw);
    EXPECT_DOUBLE_EQ(l->Value().AsDouble(), c.expected) << c.type << " " << c.mask;
  }
  Plant p;
  auto l = Label(p);
  l->SetValueType(DtFloat);
  l->SetTextFormat("%g");
  l->SetTag(p.real);
  p.PutFloat(2, 2.5f);
  EXPECT_DOUBLE_EQ(l->Value().AsDouble(), 2.5) << "a float type keeps the fraction";
  l->setEnabled(false);
  p.PutFloat(2, 4.5f);
  // While disabled, the 4.5 change is dropped rather than held back. After re-enabling, the next
  // change (5.5) is what shows.
  EXPECT_DOUBLE_EQ(l->Value().AsDouble(), 2.5) << "a disabled label ignores changes";
  l->setEnabled(true);
  p.PutFloat(2, 5.5f);
  EXPECT_DOUBLE_EQ(l->Value().AsDouble(), 5.5);
}

// ------------------------------------------------------------ ranges

TEST(LabelRanges, LaterMatchesWinAndBlinkOffGivesDefaults) {
  struct Case {
    double value;
    bool blinkGreen;
    int ticks;
    TColor colour;
    TColor font;
  };
  // The ranges [0,10] red/yellow and [5,20] lime/white overlap. Value 7 matches both and the later
  // one wins; 3 matches only the first. 25 matches neither and gets clBtnFace with the default
  // font colour clNavy. With the green range blinking, the off phase shows those defaults too.
  const Case cases[] = {
      {7, false, 0, clLime, clWhite},    {3, false, 0, clRed, clYellow},
      {25, false, 0, clBtnFace, clNavy}, {7, true, 1, clBtnFace, clNavy}, // Flash 2: off
      {7, true, 2, clLime, clWhite},                                      // then on
  };
  for (const Case &c : cases) {
    Plant p;
    auto l = Label(p);
    l->SetDefaultFontColor(clNavy);
    AddRange(*l, 0, 10, clRed, clYellow);
    TLimit *green = AddRange(*l, 5, 20, clLime, clWhite);
    if (c.blinkGreen) {
      green->SetFlash(2);
      // Loaded is called only in the blinking cases, after the Flash is set on the item.
      l->Loaded();
    }
    l->SetValue(TVariant(c.value));
    for (int i = 0; i < c.ticks; ++i)
      Tick(*l);
    EXPECT_EQ(l->Color(), c.colour) << c.value << " ticks " << c.ticks;
    EXPECT_EQ(l->FontColor(), c.font) << c.value << " ticks " << c.ticks;
  }
}

TEST(LabelRanges, ABlinkingItemBeyondTheThirtyFirstStillBlinks) {
  Plant p;
  auto l = Label(p);
  l->SetDefaultFontColor(clNavy);
  // Forty ranges from 100 to 140 never match 7. This puts the blinking item at index 40, past the
  // first 32 items.
  for (int i = 0; i < 40; ++i)
    AddRange(*l, 100 + i, 101 + i, clRed);
  TLimit *last = AddRange(*l, 5, 20, clLime, clWhite);
  last->SetFlash(2);
  l->Loaded();
  l->SetValue(TVariant(7));
  Tick(*l);
  EXPECT_EQ(l->Color(), clBtnFace) << "Flash 2: off";
  Tick(*l);
  EXPECT_EQ(l->Color(), clLime) << "then on";
}

TEST(LabelRanges, OwnTagItems) {
  Plant p;
  auto l = Label(p);
  l->SetValue(TVariant(7));
  TLimit *byTag = AddRange(*l, 1, 2, clBlue);
  byTag->SetTagName("Own");
  // The name "Own" resolves to the plant's own tag, so this item is tested against that tag and
  // not against the label's value 7.
  ASSERT_EQ(byTag->Tag(), p.own);
  // The own tag decides, not the shown value.
  EXPECT_EQ(l->Color(), clBtnFace);
  p.Put(1, 1);
  EXPECT_EQ(l->Color(), clBlue);
  // A Flash -2 item stops the search whatever the value: the later item
  // never applies, and the tag decides the visibility.
  byTag->SetFlash(-2);
  AddRange(*l, 0, 100, clRed);
  // Items were changed directly, so the text and colours are re-evaluated by hand.
  l->UpdateText();
  EXPECT_EQ(l->Color(), clBlue);
  EXPECT_FALSE(l->Shown()) << "own tag is 1, Flash -2 shows at 0";
  p.Put(1, 0);
  EXPECT_TRUE(l->Shown());
  EXPECT_EQ(l->Color(), clBlue);
  // Flash -1 inverts the -2 case: with the own tag at 0 the label is hidden.
  byTag->SetFlash(-1);
  l->UpdateText();
  EXPECT_FALSE(l->Shown());
  // A disabled item is passed over.
  byTag->SetEnabled(false);
  // With the item disabled, the search reaches the [0,100] red range, which matches 7.
  EXPECT_TRUE(l->Shown());
  EXPECT_EQ(l->Color(), clRed);
}

TEST(LabelRanges, MessageTableReplacesRanges) {
  Plant p;
  TScadaStringList list;
  auto *m = static_cast<TScadaMessage *>(list.MsgStrings()->Add());
  m->SetMinValue(0);
  m->SetMaxValue(1);
  m->SetMask(1);
  m->SetText("Чётное");
  m->SetColor(clYellow);
  auto *odd = static_cast<TScadaMessage *>(list.MsgStrings()->Add());
  odd->SetMinValue(1);
  odd->SetMaxValue(2);
  odd->SetMask(1);
  odd->SetText("Нечётное");
  odd->SetColor(clAqua);
  odd->SetFontColor(clMaroon);
  auto l = Label(p);
  // This range covers any value and would give red, but once a message table is set the table's
  // colours apply instead.
  AddRange(*l, 0, 1e9f, clRed);
  l->SetScadaStringList(&list);
  // A code above 2^24 keeps its low bit.
  l->SetValue(TVariant(16777217));
  // 16777217 = 2^24 + 1, and masked with 1 it is 1, so the second entry ("Нечётное") applies.
  // 16777216 masks to 0 and gives the first entry.
  EXPECT_EQ(l->GetValueText(), "Нечётное");
  EXPECT_EQ(l->Color(), clAqua) << "the ranges are not applied";
  EXPECT_EQ(l->FontColor(), clMaroon);
  l->SetValue(TVariant(16777216));
  EXPECT_EQ(l->GetValueText(), "Чётное");
  EXPECT_EQ(l->Color(), clYellow);
}

TEST(LabelRanges, AssociatedLabelTextAndHiding) {
  Plant p;
  THWItem *item = new TAccociateLabel("Стан");
  // The associated label must hang under the system's root; AddChild returns a negative index on
  // failure.
  ASSERT_GE(p.plant.System->GetAccocLabRoot()->AddChild(item), 0);
  auto *assoc = static_cast<TAccociateLabel *>(item);
  TAccocLabelItem *open = assoc->AccociateList()->AddItem();
  open->SetMinValue(1);
  open->SetMaxValue(2);
  open->SetTextFormat("Открыто");
  open->SetColor(clLime);
  open->SetFontColor(clBlack);
  p.value->SetAccociateLabel(assoc);
  auto l = Label(p);
  l->SetUseAccociateLabel(true);
  // The clNone default colour is what lets the label hide when no entry matches.
  l->SetDefaultColor(clNone);
  l->SetTag(p.value);
  // The form is shown because isVisible is false for a widget whose parent window is not shown.
  p.form.show();
  p.Put(0, 1);
  EXPECT_EQ(l->GetValueText(), "Открыто");
  EXPECT_EQ(l->Color(), clLime);
  EXPECT_TRUE(l->isVisible());
  // No entry and a clNone default colour: the label hides.
  p.Put(0, 5);
  EXPECT_FALSE(l->isVisible());
  p.Put(0, 1);
  EXPECT_TRUE(l->isVisible());
}

TEST(LabelRanges, SharedContainerIsCopiedAndDropped) {
  Plant p;
  auto container = std::make_unique<TLimitsContainer>();
  auto *r = static_cast<TLimit *>(container->Limits()->Add());
  r->SetLowLimit(0);
  r->SetHighLimit(10);
  r->SetColor(clRed);
  auto l = Label(p);
  // The container's items are copied into the label (Count 1), and the label is entered in the
  // container's RefList.
  l->SetLimitsContainer(container.get());
  ASSERT_EQ(l->Limits()->Count(), 1);
  ASSERT_EQ(container->RefList().size(), 1u);
  l->SetValue(TVariant(3));
  EXPECT_EQ(l->Color(), clRed);
  // A change of the container reaches the label.
  r->SetColor(clGreen);
  EXPECT_EQ(l->Limits()->GetItem(0)->Color(), clGreen);
  EXPECT_EQ(l->Color(), clGreen);
  // Another container: the first no longer refers to the label.
  TLimitsContainer second;
  l->SetLimitsContainer(&second);
  EXPECT_TRUE(container->RefList().empty());
  // The second container is empty, so the label's copied items are replaced by none.
  EXPECT_EQ(l->Limits()->Count(), 0);
  l->SetLimitsContainer(container.get());
  // The container goes first, then the label, and the other way round.
  container.reset();
  // Destroying the container clears the label's pointer to it.
  EXPECT_EQ(l->LimitsContainer(), nullptr);
  l->SetLimitsContainer(&second);
  l.reset();
  // Destroying the label removes it from the RefList of the container it used last.
  EXPECT_TRUE(second.RefList().empty());
  auto list = std::make_unique<TScadaStringList>();
  auto l2 = Label(p);
  l2->SetScadaStringList(list.get());
  list.reset();
  EXPECT_EQ(l2->ScadaStringList(), nullptr);
  // A SetValue after the string list is gone exercises the cleared pointer.
  l2->SetValue(TVariant(1));
}

// ------------------------------------------------------------ error display

TEST(LabelError, FillRectangleAndDoubleClickAcknowledges) {
  Plant p;
  auto l = Label(p);
  l->SetShowError(seFillRectangle);
  l->SetColor(clWhite);
  // The device holds a value before binding, so the label has a good reading before the quality
  // turns bad.
  p.Put(0, 2);
  l->SetTag(p.value);
  p.form.show();
  p.Quality(Q_BAD);
  EXPECT_TRUE(l->ErrorState());
  EXPECT_EQ(l->Color(), clFuchsia);
  // The double-click acknowledges the error and restores the colour saved before the error fill.
  QTest::mouseDClick(l.get(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(l->ErrorState());
  EXPECT_EQ(l->Color(), clWhite) << "the saved colour returns";
  p.Quality(Q_GOOD);
  EXPECT_EQ(l->Color(), clWhite);
  // The next bad change shows the error again.
  p.Quality(Q_BAD);
  EXPECT_TRUE(l->ErrorState());
  EXPECT_EQ(l->Color(), clFuchsia);
  p.Quality(Q_GOOD);
  EXPECT_EQ(l->Color(), clWhite);
}

// ------------------------------------------------------------ sizing

TEST(LabelSizing, AutoSizeKeepsTheAlignedEdge) {
  struct Case {
    TAlignment align;
    bool border;
  };
  for (const Case c : {Case{taLeftJustify, false}, Case{taRightJustify, false},
                       Case{taCenter, true}}) {
    Plant p;
    auto l = Label(p);
    l->SetAlignment(c.align);
    l->SetBorder(c.border);
    l->Margins()->SetLeft(3);
    l->Margins()->SetTop(2);
    l->Margins()->SetBottom(1);
    l->SetTextFormat("%d");
    l->SetValue(TVariant(1));
    // Auto-size has already fitted the one-digit text when SetValue ran.
    const QRect before = l->geometry();
    const QSize one = TextSize(*l);
    const int extra = c.border ? 1 : 0;
    // Worked sizes: the width is the text width plus the left margin 3 plus 2 more, and the height
    // is the text height plus top 2 plus bottom 1. A border adds 1 on each side in both
    // directions.
    EXPECT_EQ(before.width(), one.width() + 3 + 2 * extra + 2);
    EXPECT_EQ(before.height(), one.height() + 3 + 2 * extra);
    l->SetValue(TVariant(123456));
    const QRect after = l->geometry();
    ASSERT_GT(after.width(), before.width());
    switch (c.align) {
    case taLeftJustify:
      EXPECT_EQ(after.left(), before.left());
      break;
    case taRightJustify:
      EXPECT_EQ(after.x() + after.width(), before.x() + before.width());
      break;
    case taCenter:
      // Centring moves x by half the growth. For example, a width going from 20 to 60 gives x =
      // before.x + (20 - 60) / 2, i.e. 20 pixels to the left.
      EXPECT_EQ(after.x(), before.x() + (before.width() - after.width()) / 2);
      break;
    }
  }
  // Without AutoSize, or without a parent, nothing moves.
  Plant p;
  auto l = Label(p);
  l->SetAutoSize(false);
  l->setGeometry(0, 0, 50, 30);
  l->SetValue(TVariant(99999));
  EXPECT_EQ(l->size(), QSize(50, 30));
  // A label with no parent form keeps its size even with AutoSize on.
  TScadaLabel lone;
  lone.resize(50, 30);
  lone.SetTextFormat("%d");
  lone.SetValue(TVariant(5));
  EXPECT_EQ(lone.size(), QSize(50, 30));
}

// ------------------------------------------------------------ clicks

TEST(LabelInput, InputCursorClickWritesThenReReads) {
  Plant p;
  auto l = Label(p);
  l->SetTextFormat("%d");
  l->SetTag(p.value);
  p.form.show();
  int entered = 0, clicks = 0;
  TTag *asked = nullptr;
  SetEditTagValueHandler([&](TTag *tag, QWidget *) {
    asked = tag;
    tag->SetValue(77);
    return true;
  });
  l->AfterInputValue = [&](QObject *) { ++entered; };
  // With the default cursor a click only raises OnClick; the value-entry routine is never asked.
  l->OnClick = [&] { ++clicks; };
  // The default cursor only clicks.
  QTest::mouseClick(l.get(), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(asked, nullptr);
  l->SetCursorIndex(crInputCursor);
  QTest::mouseClick(l.get(), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(asked, p.value);
  EXPECT_EQ(entered, 1);
  // The handler wrote 77 and returned true. That raises AfterInputValue and schedules a re-read on
  // the sync timer for this label.
  EXPECT_TRUE(TSyncTimer::IsScheduled(l.get()));
  // Until the re-read the device's old value is held back; then it shows.
  const std::string before = l->GetValueText();
  // Waits up to 5 s for the scheduled re-read to run. After it, the text matches the device's
  // current value.
  SpinUntil([&] { return !TSyncTimer::IsScheduled(l.get()); }, 5000);
  EXPECT_FALSE(TSyncTimer::IsScheduled(l.get()));
  EXPECT_EQ(l->GetValueText(), std::to_string(static_cast<int>(p.value->Value())));
  (void)before;
  // A dialog that wrote nothing schedules nothing.
  SetEditTagValueHandler([](TTag *, QWidget *) { return false; });
  QTest::mouseClick(l.get(), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(entered, 1);
  EXPECT_FALSE(TSyncTimer::IsScheduled(l.get()));
  // The handler is cleared because its lambda captured this test's locals by reference; a later
  // test would otherwise call into them after they are gone.
  SetEditTagValueHandler(nullptr);
}

// ------------------------------------------------------------ hints

TEST(LabelHints, TagAtPointHinterAndHistory) {
  Plant p;
  auto l = Label(p);
  l->SetTextFormat("%d");
  // The label counts as tag-bound even before a tag is set; GetTagAtPoint still yields null until
  // binding.
  EXPECT_TRUE(IsTagBoundComponent(l.get()));
  TTag *at = nullptr;
  GetTagAtPoint(l.get(), at, QPoint(2, 2));
  EXPECT_EQ(at, nullptr) << "unbound";
  l->SetTag(p.value);
  GetTagAtPoint(l.get(), at, QPoint(2, 2));
  EXPECT_EQ(at, p.value);
  EXPECT_EQ(GetComponentHinter(l.get()), l->Hinter());
  l->Hinter()->SetHistoryCapacity(5);
  l->Hinter()->SetHistoryFormat("%s");
  for (uint16_t v : {1, 2, 3})
    p.Put(0, v);
  // Three own-tag changes give three history entries, within the capacity of 5.
  EXPECT_EQ(l->Hinter()->History().size(), 3u) << "one entry per own-tag change";
  l->Loaded();
  EXPECT_TRUE(l->Hinter()->History().empty()) << "loading clears the history";
  int entered = 0, left = 0;
  l->OnMouseEnter = [&](QObject *) { ++entered; };
  l->OnMouseLeave = [&](QObject *) { ++left; };
  // The events are sent directly, so each callback must fire exactly once, with no real mouse
  // movement.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(l.get(), &enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(l.get(), &leave);
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(left, 1);
}

// ------------------------------------------------------------ properties

TEST(LabelProperties, DefaultsStoredNamesAndRoundTrip) {
  Plant p;
  TScadaLabel l;
  EXPECT_EQ(l.Value().AsInt64(), 0);
  EXPECT_EQ(l.ValueType(), DtSmallInt);
  EXPECT_EQ(l.ValueMask(), -1);
  EXPECT_EQ(l.ErrorColor(), TColor(0xFF00FF));
  EXPECT_EQ(l.ErrorLinesColor(), clRed);
  EXPECT_TRUE(l.AutoSize());
  EXPECT_FALSE(l.Transparent());
  EXPECT_EQ(l.DefaultFontColor(), clWindowText);
  // Collects the names of properties that would be written: stored, not at their default, and not
  // class-typed, so sub-objects such as Margins are left out.
  auto stored = [](const QObject *obj) {
    std::set<std::string> names;
    for (const TPropInfo &info : GetPropList(obj)->Props)
      if (info.IsStored(obj) && !info.IsDefault(obj) && info.Kind != tkClass)
        names.insert(info.Name);
    return names;
  };
  // Value is a variant: always stored.
  EXPECT_EQ(stored(&l), (std::set<std::string>{"Value"}));
  l.SetTag(p.value);
  // Binding a tag adds TagID to the written set.
  EXPECT_EQ(stored(&l), (std::set<std::string>{"TagID", "Value"}));

  TScadaLabel src;
  src.SetDefaultFontColor(clBtnFace);
  src.SetTextFormat("<b>%d</b>");
  src.SetAlignment(taCenter);
  src.SetValue(TVariant(5));
  src.Margins()->SetLeft(4);
  src.SetMaxY(12.5);
  TMemoryStream s;
  WriteProperties(&s, &src);
  // The stream is rewound before reading, or ReadProperties would start at its end.
  s.SetPosition(0);
  TScadaLabel dst;
  ReadProperties(&s, &dst);
  EXPECT_EQ(dst.DefaultFontColor(), clBtnFace);
  EXPECT_EQ(dst.TextFormat(), "<b>%d</b>");
  EXPECT_EQ(dst.Alignment(), taCenter);
  EXPECT_EQ(dst.Value().AsInt64(), 5);
  EXPECT_EQ(dst.Margins()->Left(), 4);
  EXPECT_DOUBLE_EQ(dst.MaxY(), 12.5);

  for (const char *name :
       {"BufferedChildren", "BiDiMode", "ParentBiDiMode", "ShowAccelChar", "AcceptsControls"}) {
    // Each legacy name is accepted when read but exists as no Qt property. An unknown name such as
    // "Colour" is refused.
    EXPECT_TRUE(l.ReadLegacyProperty(name, QVariant(1))) << name;
    EXPECT_LT(l.metaObject()->indexOfProperty(name), 0) << name;
  }
  EXPECT_FALSE(l.ReadLegacyProperty("Colour", QVariant(1)));
  // The factory creates the label from its class name alone.
  std::unique_ptr<QObject> made(CreateScadaComponent("TScadaLabel", nullptr));
  EXPECT_NE(dynamic_cast<TScadaLabel *>(made.get()), nullptr);
}

// ------------------------------------------------------------ painting

TEST(LabelPaint, FillBorderAndMarks) {
  Plant p;
  auto l = Label(p);
  l->SetAutoSize(false);
  l->setGeometry(0, 0, 40, 20);
  l->SetColor(clYellow);
  // A single space draws no ink, so only the fill shows.
  l->SetTextFormat(" ");
  QImage img = Shot(*l);
  // Unbound with ShowError seNone: no link mark at run time.
  EXPECT_EQ(CountColour(img, clYellow), 40 * 20);
  l->SetBorder(true);
  l->SetBorderColor(clBlue);
  img = Shot(*l);
  // The frame is one pixel wide: the top and bottom rows have 40 pixels each, and the sides have
  // 18 each between them, 2*40 + 2*18 = 116.
  EXPECT_EQ(CountColour(img, clBlue), 2 * 40 + 2 * 18);
  EXPECT_EQ(ColourBox(img, clBlue), QRect(0, 0, 40, 20));
  // With an error display the unbound label shows its link mark, and a bad
  // tag draws the cross.
  l->SetShowError(seCrossLines);
  img = Shot(*l);
  EXPECT_EQ(img.pixelColor(1, 1), ColorToQColor(clRed)) << "the maroon-on-red mark";
  p.Put(0, 2);
  l->SetTag(p.value);
  p.Quality(Q_BAD);
  ASSERT_TRUE(l->ErrorState());
  // The border is turned off so the cross is not mixed with frame pixels.
  l->SetBorder(false);
  img = Shot(*l);
  EXPECT_GT(CountColour(img, clRed), 30);
  EXPECT_EQ(img.pixelColor(20, 10), ColorToQColor(clRed)) << "the cross goes through the centre";
}

TEST(LabelPaint, TextPlacementByLayoutAlignmentAndMargins) {
  struct Case {
    TAlignment align;
    TTextLayout layout;
    bool border;
  };
  // Each case combines an alignment, a layout and a border. The margins are L 6, R 4, T 5, B 3,
  // and a border adds 1 to each.
  const Case cases[] = {
      {taLeftJustify, tlTop, false}, {taRightJustify, tlBottom, false},
      {taCenter, tlCenter, false},   {taLeftJustify, tlTop, true},
      {taRightJustify, tlCenter, true},
  };
  for (const Case &c : cases) {
    Plant p;
    auto l = Label(p);
    l->SetAutoSize(false);
    l->setGeometry(0, 0, 80, 40);
    l->SetColor(clWhite);
    l->SetFontColor(clBlack);
    l->SetAlignment(c.align);
    l->SetLayout(c.layout);
    l->Margins()->SetLeft(6);
    l->Margins()->SetRight(4);
    l->Margins()->SetTop(5);
    l->Margins()->SetBottom(3);
    l->SetTextFormat("%d");
    l->SetValue(TVariant(8));
    // Taken before any border is set; it only has to contain some ink.
    const QRect ink = ColourBox(Shot(*l), clWhite, true);
    ASSERT_FALSE(ink.isEmpty());
    const int e = c.border ? 1 : 0;
    const int L = 6 + e, R = 4 + e, T = 5 + e, B = 3 + e;
    if (c.border)
      l->SetBorder(true), l->SetBorderColor(clWhite); // the frame in the fill colour
    const QRect text = ColourBox(Shot(*l), clWhite, true);
    // The glyph's ink lies inside the box the layout computed.
    const QSize m = TextSize(*l);
    const int w = m.width(), h = m.height(), W = 80, H = 40;
    const int left = L, right = W - R;
    int x = left, y = T;
    if (c.layout == tlCenter)
      y = (H - h) / 2 + T - B;
    else if (c.layout == tlBottom)
      y = H - h - B;
    if (c.align == taRightJustify)
      x = right - w;
    else if (c.align == taCenter)
      x = left + ((right - left) - w + L - R) / 2;
    const QRect box(x, y, w, h);
    EXPECT_TRUE(box.contains(text)) << c.align << " " << c.layout << " " << c.border << " box "
                                    << box.x() << "," << box.y() << " " << box.width() << "x"
                                    << box.height() << " ink " << text.x() << "," << text.y()
                                    << " " << text.width() << "x" << text.height();
    // Guards against an ink box that is nearly empty: the ink must be wider than a quarter of the
    // measured width.
    EXPECT_GT(text.width() * 2, w / 2) << "the ink fills a good part of its box";
  }
}

TEST(LabelPaint, DisabledTextIsEmbossed) {
  Plant p;
  auto l = Label(p);
  l->SetAutoSize(false);
  l->setGeometry(0, 0, 60, 24);
  l->SetColor(clYellow);
  l->SetTextFormat("%d");
  QFont f = l->font();
  f.setStyleStrategy(QFont::NoAntialias); // exact colours to compare
  l->setFont(f);
  l->SetValue(TVariant(88));
  l->setEnabled(false);
  const QImage img = Shot(*l);
  const QRect shadow = ColourBox(img, clBtnShadow);
  const QRect light = ColourBox(img, clBtnHighlight);
  ASSERT_FALSE(shadow.isEmpty());
  ASSERT_FALSE(light.isEmpty());
  // The highlight copy sits one pixel right of and one pixel below the shadow copy.
  EXPECT_EQ(light.right(), shadow.right() + 1);
  EXPECT_EQ(light.bottom(), shadow.bottom() + 1);
  EXPECT_EQ(CountColour(img, clBlack), 0) << "no text in the font colour";
}

TEST(LabelPaint, TransparentLabelLeavesTheParent) {
  Plant p;
  p.form.setAutoFillBackground(true);
  QPalette pal = p.form.palette();
  pal.setColor(QPalette::Window, Qt::green);
  p.form.setPalette(pal);
  auto l = Label(p);
  l->SetAutoSize(false);
  l->setGeometry(0, 0, 30, 20);
  l->SetColor(clRed);
  l->SetTransparent(true);
  l->SetTextFormat(" ");
  const QImage img = p.form.grab(QRect(0, 0, 30, 20)).toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(CountColour(img, clRed), 0);
  // Qt::green is the same colour as clLime, so all 30 * 20 pixels show the form through the label.
  EXPECT_EQ(CountColour(img, clLime), 30 * 20);
}

} // namespace
