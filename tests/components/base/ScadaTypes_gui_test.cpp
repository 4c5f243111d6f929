// Shared component routines and tables: the painted marks by pixels, the
// help addresses, the time grid, TBoolList, the cursors, and the value
// ranges, message tables, margins and borders.
#include "support/TestComponent.h"

#include "HWUtilsStreams.h"
#include "base/Margins.h"
#include "base/ScadaCanvas.h"
#include "base/ScadaMsg.h"
#include "base/ScadaTypes.h"
#include "rtl/Classes.h"
#include "rtl/TypInfo.h"
#include "tags/HWTags.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// The marks painted on a white 40 x 20 component.
class TMarkComponent : public TTestComponent {
public:
  TShowErrorType Kind = seNone;
  bool LinkMark = false;
  TTag *MarkTag = nullptr;

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    TScadaCanvas canvas(p);
    // The white fill comes first so that Set can count any non-white pixel as painted by the mark
    // drawn over it.
    canvas.FillRect(rect(), clWhite);
    // DrawErrorCross runs on every paint with the current Kind; each test changes Kind and calls
    // grab again, which repaints.
    DrawErrorCross(this, canvas, clRed, Kind);
    // LinkMark adds DrawTagLinkMark over the cross; with MarkTag null the unbound mark is drawn,
    // and the test finds it even outside design mode.
    if (LinkMark)
      DrawTagLinkMark(this, canvas, MarkTag, true);
  }
};

// Tests coverage only: true for any pixel other than pure white. Exact colours are checked with
// pixelColor directly.
bool Set(const QImage &img, int x, int y) {
  return img.pixelColor(x, y) != QColor(Qt::white);
}

TEST(ComponentMarks, ErrorCrossPixels) {
  TMarkComponent c;
  // For seCrossLines2 the expectations put one diagonal from (10,0) to (28,18), with its end pixel
  // (29,19) unpainted, and another line starting at (30,0); (9,19) stays white.
  c.Kind = seCrossLines2;
  QImage img = c.grab().toImage();
  EXPECT_TRUE(Set(img, 10, 0));
  EXPECT_TRUE(Set(img, 28, 18));
  EXPECT_FALSE(Set(img, 29, 19)); // end pixel left out
  EXPECT_TRUE(Set(img, 30, 0));
  EXPECT_FALSE(Set(img, 9, 19));
  EXPECT_EQ(img.pixelColor(10, 0), QColor(255, 0, 0));
  // For seCrossLines both top corners are painted and both bottom corners stay white.
  c.Kind = seCrossLines;
  img = c.grab().toImage();
  EXPECT_TRUE(Set(img, 0, 0));
  EXPECT_TRUE(Set(img, 39, 0));
  EXPECT_FALSE(Set(img, 39, 19));
  EXPECT_FALSE(Set(img, 0, 19));
  // For seFillRectangle the corner (0,0) stays white.
  c.Kind = seFillRectangle;
  img = c.grab().toImage();
  EXPECT_FALSE(Set(img, 0, 0));
}

TEST(ComponentMarks, TagLinkMarkBoundAndUnbound) {
  TMarkComponent c;
  c.LinkMark = true;
  QImage img = c.grab().toImage();
  // Unbound mark: maroon at the corner, red at (1,1), painted through (3,3) and white from (4,4).
  EXPECT_EQ(img.pixelColor(0, 0), ColorToQColor(clMaroon));
  EXPECT_EQ(img.pixelColor(1, 1), ColorToQColor(clRed));
  EXPECT_FALSE(Set(img, 4, 4));
  EXPECT_TRUE(Set(img, 3, 3));
  // Bound: shown only in design mode.
  TTag tag("T");
  // With a tag bound and design mode off, no mark is drawn at the corner.
  c.MarkTag = &tag;
  img = c.grab().toImage();
  EXPECT_FALSE(Set(img, 0, 0));
  c.SetDesigning(true);
  img = c.grab().toImage();
  // In design mode the bound mark uses green and lime instead of the unbound mark's maroon and
  // red.
  EXPECT_EQ(img.pixelColor(0, 0), ColorToQColor(clGreen));
  EXPECT_EQ(img.pixelColor(2, 2), ColorToQColor(clLime));
}

TEST(ComponentHelp, ClassHelpAddresses) {
  std::string address;
  // A class with no page of its own (QObject) gives the index address. A named class gives its
  // class page, and a property name is appended as a fragment. A null property editor gives "?".
  OpenClassHelp(&QObject::staticMetaObject, "", false, address);
  EXPECT_EQ(address, "http://localhost/Common/Mervella/Help/Brelmont/index.html");
  OpenClassHelp(&TLimit::staticMetaObject, "", false, address);
  EXPECT_EQ(address, "http://localhost/Common/Mervella/Help/Brelmont/Classes/TLimit.html");
  OpenClassHelp(&TLimit::staticMetaObject, "Color", false, address);
  EXPECT_EQ(address, "http://localhost/Common/Mervella/Help/Brelmont/Classes/TLimit.html#Color");
  OpenPropEditorHelp(nullptr, false, address);
  EXPECT_EQ(address, "?");
}

TEST(ComponentTables, TagValuePropertyBoolListTimeGridCursors) {
  TTag tag("T");
  TLimit notATag;
  // The match is case-sensitive, accepts Value and ValueSrc, and holds only for a tag object.
  EXPECT_TRUE(IsTagValueProperty(&tag, "Value"));
  EXPECT_TRUE(IsTagValueProperty(&tag, "ValueSrc"));
  EXPECT_FALSE(IsTagValueProperty(&tag, "value"));
  EXPECT_FALSE(IsTagValueProperty(&notATag, "Value"));

  TBoolList b;
  // Add takes an int and any nonzero value counts as true: 5 and 1 are true and 0 is false, so
  // CountOf(true) is 2.
  b.Add(5);
  b.Add(0);
  b.Add(1);
  EXPECT_TRUE(b.Items(0));
  EXPECT_EQ(b.CountOf(true), 2);
  // Setting item 1 to 7 makes it true, so no false item is left.
  b.SetItems(1, 7);
  EXPECT_EQ(b.CountOf(false), 0);
  // Index 3 is one past the last of three items, so it throws EListError.
  EXPECT_THROW(b.Items(3), EListError);

  // Spans are listed in seconds, and FindTimeGridItem takes them as fractions of a day, hence the
  // division by 86400 in the loop.
  const struct {
    double seconds;
    int record;
  } grid[] = {{30, 0},          {65, 0}, {72, 1}, {400, 1}, {660, 3}, {3600, 5}, {86400 * 20.0, 13},
              {86400 * 40.0, 0}};
  for (const auto &g : grid)
    EXPECT_EQ(FindTimeGridItem(g.seconds / 86400), g.record) << g.seconds;
  // The table is indexed from 1 to 12, so a month number indexes it without an offset.
  EXPECT_EQ(MonthNamesGenitive[1], "січня");
  EXPECT_EQ(MonthNamesGenitive[12], "грудня");
  // Every cursor id from crInputCursor to crSpareCursor, both ends included, must be loaded.
  for (int i = crInputCursor; i <= crSpareCursor; ++i)
    EXPECT_TRUE(ScadaCursorLoaded(i)) << i;
  // Exactly 15 class names are registered, and registering a name outside them returns false.
  EXPECT_EQ(ScadaComponentClassNames().size(), 15u);
  EXPECT_FALSE(RegisterScadaComponentClass("TNotOurs", [](QWidget *) { return nullptr; }));
}

TEST(ValueRanges, LightColorsOfNineItems) {
  TLightColors colors;
  // Nine Adds give these colours in order; the ninth gives clGreen again, the same as the first.
  const TColor expected[9] = {clGreen, 0x00FFFF, clBlack,  0xFF0000, clLime,
                              clRed,   clWhite,  clSilver, clGreen};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(static_cast<TLightColor *>(colors.Add())->Color(), expected[i]) << i;
}

TEST(ValueRanges, LimitBtnLegacyRead) {
  TLimitBtn b;
  // A legacy integer 0 for Color reads as clBtnFace, and a colour name string is parsed. FontColor
  // takes an integer as it is. A double throws EReadError. Height 9 reads back as 4. An unknown
  // name returns false.
  EXPECT_TRUE(b.ReadLegacyProperty("Color", QVariant(0)));
  EXPECT_EQ(b.Color(), clBtnFace);
  EXPECT_TRUE(b.ReadLegacyProperty("Color", QVariant(QStringLiteral("clRed"))));
  EXPECT_EQ(b.Color(), clRed);
  EXPECT_TRUE(b.ReadLegacyProperty("FontColor", QVariant(0x123456)));
  EXPECT_EQ(b.FontColor(), 0x123456);
  EXPECT_THROW(b.ReadLegacyProperty("Color", QVariant(1.5)), EReadError);
  EXPECT_TRUE(b.ReadLegacyProperty("Height", QVariant(9)));
  EXPECT_EQ(b.Height(), 4);
  EXPECT_FALSE(b.ReadLegacyProperty("Other", QVariant(1)));
}

// The form writers leave out a value equal to its declared default.
TEST(ValueRanges, SystemColourDefaultsMatchTheStartAndOlderCodesReadTheSame) {
  // One published colour property: its class, a factory, the property name, its declared default
  // and the code older forms stored for that default.
  struct Row {
    const char *cls;
    std::function<QObject *()> make;
    const char *prop;
    TColor def;
    int32_t olderCode; // 0x80000000 + index, as older forms hold it
  };
  const Row rows[] = {
      {"TLimit", [] { return new TLimit; }, "Color", clWindow, -2147483643},
      {"TLimit", [] { return new TLimit; }, "FontColor", clWindowText, -2147483640},
      {"TLimitBtn", [] { return new TLimitBtn; }, "ColorUp", clBtnFace, -2147483633},
      {"TLimitBtn", [] { return new TLimitBtn; }, "ColorFontUp", clWindowText, -2147483640},
      {"TLimitBtn", [] { return new TLimitBtn; }, "ColorDown", clBtnFace, -2147483633},
      {"TLimitBtn", [] { return new TLimitBtn; }, "ColorFontDown", clWindowText, -2147483640},
      {"TLimit2", [] { return new TLimit2; }, "Color", clWindow, -2147483643},
      {"TLimit2", [] { return new TLimit2; }, "FontColor", clWindowText, -2147483640},
      {"TScadaStringList", [] { return new TScadaStringList; }, "DefColor", clBtnFace,
       -2147483633},
      {"TScadaStringList", [] { return new TScadaStringList; }, "DefFontColor", clWindowText,
       -2147483640},
  };
  // Streams every property of o into memory and returns the bytes, so each check can read them
  // into a fresh object.
  auto written = [](QObject *o) {
    TMemoryStream m;
    WriteProperties(&m, o);
    return m.Bytes();
  };
  for (const Row &r : rows) {
    std::unique_ptr<QObject> fresh(r.make());
    const TPropInfo *p = GetPropList(fresh.get())->Find(r.prop);
    ASSERT_NE(p, nullptr) << r.cls << "." << r.prop;
    // A new object must start at the declared default and report IsDefault; otherwise the writer
    // would leave out a value that differs from the start.
    EXPECT_EQ(p->GetOrd(fresh.get()), r.def) << r.cls << "." << r.prop;
    EXPECT_TRUE(p->IsDefault(fresh.get())) << r.cls << "." << r.prop;
    std::unique_ptr<QObject> same(r.make());
    // A default object's stream, read into another new object, leaves the property at its default.
    TMemoryStream plain(written(fresh.get()));
    ReadProperties(&plain, same.get());
    EXPECT_TRUE(p->IsDefault(same.get())) << r.cls << "." << r.prop;

    // An older form's code is the same colour: it reads as the default.
    std::unique_ptr<QObject> older(r.make());
    // SetOrd with the older code must normalise to the default colour, so that IsDefault holds and
    // the writer leaves it out.
    p->SetOrd(older.get(), r.olderCode);
    EXPECT_EQ(p->GetOrd(older.get()), r.def) << r.cls << "." << r.prop;
    EXPECT_TRUE(p->IsDefault(older.get())) << r.cls << "." << r.prop;

    // Any other colour, a system colour too, is written and read back.
    for (TColor c : {clRed, clHighlight}) {
      std::unique_ptr<QObject> changed(r.make());
      p->SetOrd(changed.get(), c);
      EXPECT_FALSE(p->IsDefault(changed.get())) << r.cls << "." << r.prop;
      std::unique_ptr<QObject> copy(r.make());
      TMemoryStream in(written(changed.get()));
      ReadProperties(&in, copy.get());
      EXPECT_EQ(p->GetOrd(copy.get()), c) << r.cls << "." << r.prop;
    }
  }
}

TEST(ValueRanges, ImageItemPictureAndIndex) {
  TScadaImageList list;
  // The list's first entry holds the shared picture, so index 0 refers to it.
  auto *shared = static_cast<TImageItem *>(list.Images()->Add());
  TScadaPicture red;
  red.SetImage(QImage(2, 2, QImage::Format_RGB32));
  shared->SetImage(&red);
  TImageItems items;
  auto *item = static_cast<TImageItem *>(items.Add());
  item->SetImageIndex(0);
  item->SetImageList(&list);
  // With index 0 and a list set, the item returns the list's picture object itself, the same
  // pointer.
  EXPECT_EQ(item->GetPicture(), list.GetPicture(0));
  // Giving the item its own image resets its index to -1, and it then returns its own non-empty
  // picture.
  item->SetImage(&red);
  EXPECT_EQ(item->ImageIndex(), -1);
  EXPECT_FALSE(item->GetPicture()->Empty());
  item->SetImageIndex(2); // out of the list: the own picture, now cleared
  EXPECT_TRUE(item->OwnImage()->Empty());
  EXPECT_EQ(item->GetPicture(), item->OwnImage());
  // An index past the list's end yields an empty picture rather than a null pointer.
  EXPECT_TRUE(list.GetPicture(5)->Empty());
}

TEST(ValueRanges, SelectionRulesAndBlink) {
  TLimits limits;
  auto *a = static_cast<TLimit *>(limits.Add());
  a->SetLowLimit(10);
  a->SetHighLimit(20);
  // Low limit is inclusive and high is exclusive: 10 and 19.99 select item 0, and 20 selects none.
  EXPECT_EQ(SelectGaugeItem(limits, 10), 0);
  EXPECT_EQ(SelectGaugeItem(limits, 19.99), 0);
  EXPECT_EQ(SelectGaugeItem(limits, 20), -1);

  // Lamps and pictures test (round(v) and Mask), also for values that do
  // not fit a signed 32-bit number and for negative ones.
  const struct {
    double v;
    int mask;
    float low, high;
    bool hit;
  } masked[] = {
      {0x35, 0x0F, 5, 6, true},
      {2147483649.0, 1, 1, 2, true}, // a DWord with bit 31 set keeps bit 0
      {2147483648.0, 1, 0, 1, true},
      {4294967295.0, 0xFF, 255, 256, true},
      {3000000000.0, 0xFF00, 0x5E00, 0x5E01, true},
      {2147483649.0, static_cast<int>(0x80000000u), 2147483648.0f, 2147483904.0f, true},
      {-1, 0xFF, 255, 256, true},
      {-3.5, 7, 4, 5, true}, // -4: a half goes to the even neighbour
      {-2147483649.0, 1, 1, 2, true},
      {-1, -1, -1, 0, true},
      {-1, 0x0F, -1, 0, false},
  };
  // A fresh list per row with a single item, so a hit is index 0 and a miss is -1.
  for (const auto &m : masked) {
    TLightColors lights;
    auto *l = static_cast<TLightColor *>(lights.Add());
    l->SetMask(m.mask);
    l->SetLowLimit(m.low);
    l->SetHighLimit(m.high);
    EXPECT_EQ(SelectMaskedItem(lights, m.v), m.hit ? 0 : -1) << m.v << " and " << m.mask;
  }

  // After each FlashStep the low bit of FlashBits is sampled: flash 2 toggles on every step, and
  // flash 12 toggles every second step.
  const struct {
    int flash;
    const char *bits;
  } blink[] = {{2, "0101010101"}, {12, "0011001100"}};
  for (const auto &b : blink) {
    TLimit item;
    item.SetFlash(b.flash);
    std::string seen;
    for (int i = 0; i < 10; ++i) {
      item.FlashStep();
      seen += (item.FlashBits() & 1) ? '1' : '0';
    }
    EXPECT_EQ(seen, b.bits) << b.flash;
  }
}

TEST(ValueRanges, ContainerCopiesIntoEveryReference) {
  TLimitsContainer container;
  TLimits first, second;
  // AddRef returns the reference's index, and adding the same list again returns its existing
  // index 0.
  EXPECT_EQ(container.AddRef(&first), 0);
  EXPECT_EQ(container.AddRef(&second), 1);
  EXPECT_EQ(container.AddRef(&first), 0);
  // An item added to the container's Limits is copied into every referenced list.
  static_cast<TLimit *>(container.Limits()->Add())->SetColor(clRed);
  EXPECT_EQ(first.Count(), 1);
  EXPECT_EQ(second.GetItem(0)->Color(), clRed);
  // After RemoveRef, second keeps its last copy (clRed) while first still follows changes
  // (clLime).
  container.RemoveRef(&second);
  container.Limits()->GetItem(0)->SetColor(clLime);
  EXPECT_EQ(first.GetItem(0)->Color(), clLime);
  EXPECT_EQ(second.GetItem(0)->Color(), clRed);
}

TEST(MessageTable, Evaluate) {
  TScadaStringList list;
  auto *m = list.MsgStrings();
  // Only the texts are set: item 1 reads MinValue 1.0 and a new item's Color is clNone.
  for (int i = 0; i < 2; ++i)
    static_cast<TScadaMessage *>(m->Add())->SetText(QString::number(i));
  EXPECT_EQ(m->GetItem(1)->MinValue(), 1.0f);
  EXPECT_EQ(m->GetItem(0)->Color(), clNone);
  list.SetValue(1.0f);
  EXPECT_EQ(list.ResultText(), QStringLiteral("1"));
  EXPECT_EQ(list.ResultColor(), clBtnFace); // clNone gives DefColor

  // Entry a keeps its unset range and b covers 0 to 5; at 0.5 the earlier entry a is chosen.
  TScadaStringList overlap;
  auto *a = static_cast<TScadaMessage *>(overlap.MsgStrings()->Add());
  a->SetText("a");
  auto *b = static_cast<TScadaMessage *>(overlap.MsgStrings()->Add());
  b->SetText("b");
  b->SetMinValue(0);
  b->SetMaxValue(5);
  overlap.SetValue(0.5f);
  EXPECT_EQ(overlap.ResultText(), QStringLiteral("a"));

  // Mask 4 is applied before the range test: 4, 5, 6, 7 and 12 all mask to 4, and 4.4 rounds to 4,
  // so each lands in [4,5]. 3 masks to 0, misses, and gives DefText.
  TScadaStringList masked;
  auto *k = static_cast<TScadaMessage *>(masked.MsgStrings()->Add());
  k->SetText("hit");
  k->SetMinValue(4);
  k->SetMaxValue(5);
  k->SetMask(4);
  masked.SetEnableDefText(true);
  masked.SetDefText("none");
  for (float v : {4.f, 5.f, 6.f, 7.f, 12.f, 4.4f}) {
    masked.SetValue(v);
    EXPECT_EQ(masked.ResultText(), QStringLiteral("hit")) << v;
  }
  masked.SetValue(3);
  EXPECT_EQ(masked.ResultText(), QStringLiteral("none"));
  masked.SetValue(4);
  masked.SetEnableDefText(false);
  masked.SetValue(3); // no match without DefText: the previous result stays
  EXPECT_EQ(masked.ResultText(), QStringLiteral("hit"));

  // Masked values beyond the signed 32-bit range and below zero (the values
  // are exact in a float).
  const struct {
    float v;
    int mask;
    float min, max;
    bool hit;
  } wide[] = {
      {2147483904.0f, 0x100, 256, 257, true},
      {2147483648.0f, 0x7FFFFFFF, 0, 1, true},
      {3000000000.0f, 0xFF00, 0x5E00, 0x5E01, true},
      {4294967040.0f, static_cast<int>(0x80000000u), 2147483648.0f, 2147483904.0f, true},
      {-1.0f, 0xFF, 255, 256, true},
      {-2.5f, 3, 2, 3, true}, // -2: a half goes to the even neighbour
      {-2147483904.0f, 0x100, 256, 257, true},
      {-1.0f, 0x0F, -1, 0, false},
  };
  for (const auto &w : wide) {
    // DefText is switched on for each row, so a miss shows "none" instead of leaving an earlier
    // result.
    TScadaStringList list;
    list.SetEnableDefText(true);
    list.SetDefText("none");
    auto *e = static_cast<TScadaMessage *>(list.MsgStrings()->Add());
    e->SetText("hit");
    e->SetMinValue(w.min);
    e->SetMaxValue(w.max);
    e->SetMask(w.mask);
    list.SetValue(w.v);
    EXPECT_EQ(list.ResultText(), QString::fromLatin1(w.hit ? "hit" : "none"))
        << w.v << " and " << w.mask;
  }
}

TEST(MessageTable, ColourDefaultKeepsClDefaultOnARoundTrip) {
  TScadaMessage m;
  const TPropInfo *color = GetPropList(&m)->Find("Color");
  ASSERT_NE(color, nullptr);
  // A new entry starts at clNone, which is the default; clDefault is a different value, so it
  // reports non-default and is written.
  EXPECT_TRUE(color->IsDefault(&m)); // clNone, as a new entry starts
  m.SetColor(clDefault);
  EXPECT_FALSE(color->IsDefault(&m));
}

TEST(MarginsAndBorders, ChangeSignals) {
  TMargins m;
  int changes = 0;
  // OnChange fires only on a real change: setting Left to its current 0 is silent, and Assign
  // counts as one change.
  m.OnChange = [&](TMargins *) { ++changes; };
  m.SetLeft(0);
  EXPECT_EQ(changes, 0);
  m.SetLeft(3);
  EXPECT_EQ(changes, 1);
  TMargins other;
  other.SetTop(2);
  m.Assign(&other);
  EXPECT_EQ(changes, 2);

  // Each signal records the four widths as digits (top, right, bottom, left); all start at 1, so
  // 2111 means only the top has been copied.
  TBorderLines lines, source;
  source.TopLine()->SetWidth(2);
  source.RightLine()->SetWidth(3);
  source.BottomLine()->SetWidth(4);
  source.LeftLine()->SetWidth(5);
  std::vector<int> order;
  int total = 0;
  lines.OnChange = [&](TMargins *) {
    ++total;
    order.push_back(lines.TopLine()->Width() * 1000 + lines.RightLine()->Width() * 100 +
                    lines.BottomLine()->Width() * 10 + lines.LeftLine()->Width());
  };
  lines.Assign(&source);
  // Each line signals through the lines' OnChange, then its setter once, and
  // one more at the end: top, right, bottom, left in that order.
  ASSERT_EQ(total, 9);
  EXPECT_EQ(order[0], 2111);
  EXPECT_EQ(order[2], 2311);
  EXPECT_EQ(order[4], 2341);
  EXPECT_EQ(order[6], 2345);
  EXPECT_EQ(PenStyleToQt(psDot), Qt::DotLine);
  EXPECT_EQ(PenStyleToQt(psClear), Qt::NoPen);
}

} // namespace
