// The signal lamp: the value reduction, the outline of every shape in pixels
// and for the mouse, the range choice with hiding, blinking and the alarm
// event, the error display on a bad tag of a virtual device, and mouse
// events outside the outline reaching the widget beneath.
#include "../core/tags/TagTestPlant.h"

#include "../core/support/DataBaserDoubles.h"
#include "RecordingHook.h"
#include "base/ScadaUtils.h"
#include "ScadaSync.h"
#include "base/SyncTimerUnit.h"
#include "hints/HintManager.h"
#include "items/HWUsers.h"
#include "lamps/SLights2.h"
#include "rtl/Classes.h"
#include "rtl/TypInfo.h"
#include "shapes/SShapes.h"
#include "support/GaugePixels.h"
#include "HWUtilsStreams.h"

#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

using namespace tagtest;
using scada_test::ColourBox;
using scada_test::CountColour;

namespace {

// Background colour of every stage parent, so any pixel left unpainted by a widget reads back as
// Back.
constexpr TColor Back = 0x204060;
// Lamp default and pen colour in Stage; because both are Fill, a lamp that matches no range paints
// its whole outline, pen included, in this one colour.
constexpr TColor Fill = 0x00C000;

// A lamp on a plain parent of colour Back; the picture is the parent's.
struct Stage {
  // The parent is 20 pixels larger each way than the lamp at (0, 0), so a band of Back always
  // surrounds the lamp in the grab.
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
    // SetDesigning(false) puts the lamp in run mode; the tests switch it back where design-time
    // behaviour is wanted.
    lamp->SetDesigning(false);
  }
  // Grabs the parent rather than the lamp, so pixels the lamp leaves unpainted show the parent's
  // Back; RGB32 gives pixelColor a single format to compare against.
  QImage ParentShot() { return parent.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  TForm parent;
  TScadaLight2 *lamp;
};

// Appends a range item to the lamp's Limits and fills it in; the static_cast relies on the Limits
// collection creating TLightColor items. The item is returned so callers can add a mask or a tag
// to it.
TLightColor *AddRange(TScadaLight2 &lamp, float lo, float hi, TColor c, int flash = 0) {
  auto *item = static_cast<TLightColor *>(lamp.Limits()->Add());
  item->SetLowLimit(lo);
  item->SetHighLimit(hi);
  item->SetColor(c);
  item->SetFlash(flash);
  return item;
}

} // namespace

// Each row gives a double, a tag type and a mask, and expects the 32-bit lamp value, or nullopt
// where the type yields none.
TEST(LampValue, ReductionByValueType) {
  struct Case {
    double v;
    TDataTypes type;
    int32_t mask;
    std::optional<int32_t> expected;
  };
  // Worked rows: 2.5 gives 2 and 3.5 gives 4, so halves round to even. 70000 as SmallInt gives
  // 70000 - 65536 = 4464. 0x12345 masked by 0xFF gives 0x45, and 4294967295 as DWord wraps to -1.
  // A mask of -1 keeps all bits and a mask of 0 applies none.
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

// Each row gives a shape, a pen width and a widget size, and expects the outline box LampOutline
// computes.
TEST(LampOutline, Geometry) {
  struct Case {
    TShapeType shape;
    int pen, w, h;
    QRect rect;
  };
  // A circle in 40 x 20 is a 20-pixel square centred at x 10. Pen 4 insets the rectangle by 2 at
  // the top and left, giving a right edge at 38 (width 37). Pen 3 in 30 x 20 leaves an 18-pixel
  // square, centred at 1 + 5.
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

// LampOutline is computed with pen 1 on the assumption that this is the lamp's default pen width.
TEST(LampPaint, EveryShapeFillsItsOutline) {
  for (TShapeType shape : {stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle}) {
    Stage s;
    s.lamp->SetShape(shape);
    // Only the lamp's 40 x 20 area is kept, so ColourBox sees the lamp's pixels and nothing else
    // of the parent.
    const QImage img = s.ParentShot().copy(0, 0, 40, 20);
    const QRect outline = LampOutline(shape, 1, 40, 20).Rect();
    // The bounding box of Fill pixels must match the computed outline exactly: nothing painted
    // outside it, and its edges reached.
    EXPECT_EQ(ColourBox(img, Fill), outline) << shape;
    const bool round = shape == stEllipse || shape == stCircle || shape == stRoundRect ||
                       shape == stRoundSquare;
    // Round kinds leave the far corner of their box to the parent.
    EXPECT_EQ(img.pixelColor(outline.bottomRight()) == ColorToQColor(Back), round) << shape;
    // The centre holds the fill for every shape, so the brush, not only the pen, is painted.
    EXPECT_EQ(img.pixelColor(outline.center()), ColorToQColor(Fill)) << shape;
  }
}

// The two ranges overlap on 3 to 5; value 4 takes the first range's colour, so the earlier range
// wins.
TEST(LampRefresher, RangesDefaultsAndAlarm) {
  Stage s;
  s.parent.show();
  AddRange(*s.lamp, 0, 5, 0x0000FF);
  AddRange(*s.lamp, 3, 10, 0xFF0000);
  int alarms = 0;
  // OnAlarm must report the lamp itself as sender; the counter checks how often it fires.
  s.lamp->OnAlarm = [&](QObject *sender) {
    EXPECT_EQ(sender, s.lamp);
    ++alarms;
  };
  struct Case {
    int value;
    TColor brush;
    int alarms;
  };
  // Value 6 fires OnAlarm each time it is set, repeats included, while 7 in the same range does
  // not. Value 20 matches no range and the brush falls back to DefColor, which is Fill.
  const Case cases[] = {{4, 0x0000FF, 0}, {6, 0xFF0000, 1}, {6, 0xFF0000, 2},
                        {7, 0xFF0000, 2}, {20, Fill, 2}};
  for (const Case &c : cases) {
    s.lamp->SetValue(c.value);
    EXPECT_EQ(s.lamp->BrushColor(), c.brush) << c.value;
    EXPECT_EQ(alarms, c.alarms) << c.value;
  }
  // No range matches: DefFLash -1 hides at run time, shows DefColor in design.
  s.lamp->SetDefFLash(-1);
  // A foreign brush colour is set first, so the following check shows Refresher actively writing
  // DefColor back in design mode.
  s.lamp->SetBrushColor(0x123456);
  s.lamp->SetDesigning(true);
  s.lamp->Refresher();
  EXPECT_FALSE(s.lamp->isHidden());
  EXPECT_EQ(s.lamp->BrushColor(), Fill);
  s.lamp->SetDesigning(false);
  s.lamp->Refresher();
  EXPECT_TRUE(s.lamp->isHidden());
  // Setting DefFLash back to 0 must show the lamp again on the next Refresher call; a lamp hidden
  // at run time does not stay hidden.
  s.lamp->SetDefFLash(0);
  s.lamp->Refresher();
  EXPECT_FALSE(s.lamp->isHidden());
}

TEST(LampRefresher, BlinkRepaintsOnlyOnPhaseChanges) {
  Stage s;
  s.parent.show();
  // Waiting for exposure keeps the first show paints out of the count.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.parent));
  AddRange(*s.lamp, 0, 10, 0x0000FF, 2);
  s.lamp->SetValue(1);
  EXPECT_TRUE(s.lamp->Blinking());
  std::string seen;
  int paints = 0;
  for (int i = 0; i < 10; ++i) {
    // Pending paints are flushed before PaintCount is read, so each loop step counts only what its
    // own tick causes.
    QApplication::processEvents();
    const int before = s.lamp->PaintCount();
    // Ticks are sent straight to the lamp with WM_TAG_TICK, so the blink phase advances once per
    // step and no clock is involved.
    s.lamp->Perform(WM_TAG_TICK, 0, 0);
    QApplication::processEvents();
    paints += s.lamp->PaintCount() != before;
    seen += s.lamp->BrushColor() == 0x0000FF ? '#' : '.';
  }
  // Flash 2 (binary 10): the first tick after loading changes nothing.
  EXPECT_EQ(seen, ".#.#.#.#.#");
  // 9 of the 10 ticks repaint; that matches the 9 colour changes in the expected pattern, so a
  // tick whose phase does not change causes no paint.
  EXPECT_EQ(paints, 9);
}

TEST(LampTags, ErrorFreezeFillAndDoubleClick) {
  TTagPlant plant;
  TForm form;
  form.SetCreating(false);
  auto *device = plant.AddDevice<TImageDevice>("V");
  // A 4-word little-endian memory image on a virtual device; MakeGood gives it good quality before
  // the word tag at address 0 is bound.
  TMemory *mem = device->UseMemory(memWord, BO_LittleEndian, 4);
  MakeGood(*mem);
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord, "A");
  // Writes the word low byte first, then issues a TMemoryUpdate on the memory so bound tags and
  // the lamp see the new bytes.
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
  // Value 2 falls in the first range, so the lamp reads 2 and uses its colour.
  put(2);
  EXPECT_EQ(lamp->Value(), 2);
  EXPECT_EQ(lamp->BrushColor(), 0x0000FF);

  // With bad quality and seFillRectangle the lamp enters the error state. The later write of 7
  // must not switch it to the second range's colour.
  quality(Q_BAD);
  put(7); // frozen: the colour stays the error fill
  EXPECT_TRUE(lamp->ErrorState());
  EXPECT_EQ(lamp->BrushColor(), clFuchsia);
  const QImage img = lamp->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // More than 600 of the 800 pixels are fuchsia, so the error fill covers almost the whole widget.
  EXPECT_GT(CountColour(img, clFuchsia), 600);
  EXPECT_EQ(CountColour(img, clRed), 0); // the fill kind draws no cross

  // A double click at the centre clears the error state and restores the colour saved before the
  // error, that of value 2, not that of the frozen 7.
  QTest::mouseDClick(lamp.get(), Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_FALSE(lamp->ErrorState());
  EXPECT_EQ(lamp->BrushColor(), 0x0000FF); // the saved colour is back

  // The cross kind keeps the range colour and draws the cross.
  lamp->SetShowError(seCrossLines);
  // Quality goes good before the write of 3, so the lamp takes that value; the bad quality that
  // follows then shows the cross over the range colour.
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
  // The lamp is destroyed while the tag still exists; the following write must reach no listener
  // that belongs to the lamp.
  lamp.reset(); // destruction while the tag lives on
  put(1);
}

namespace {

// Counts the presses and releases that reach it.
class TCatcher : public QWidget {
public:
  using QWidget::QWidget;
  // Press and release counts, and where the last press landed, in TCatcher's own coordinates.
  int Presses = 0, Releases = 0;
  QPoint LastPos;

protected:
  // Records the press position so the test can check the coordinates of a forwarded event.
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
  // Created before the lamp and covering the whole form, so it lies beneath the lamp and receives
  // whatever the lamp passes on.
  auto *below = new TCatcher(&form);
  below->setGeometry(0, 0, 100, 60);
  auto *lamp = new TScadaLight2(&form);
  // With the lamp at (10, 10), lamp coordinates map to catcher coordinates by adding (10, 10).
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
  // The circle's box in the 40 x 20 lamp spans x 10 to 29. (2, 2) and (37, 18) lie outside it and
  // pass to the catcher; (20, 10) and (11, 10) lie inside. In design mode even (2, 2) is taken by
  // the lamp.
  const Case cases[] = {
      {{2, 2}, false, false},  {{37, 18}, false, false}, {{20, 10}, false, true},
      {{11, 10}, false, true}, {{2, 2}, true, true},
  };
  for (const Case &c : cases) {
    lamp->SetDesigning(c.design);
    // Counts before the click, so each case checks only the differences its own click causes.
    const int p0 = below->Presses, r0 = below->Releases, c0 = clicks;
    QTest::mouseClick(lamp, Qt::LeftButton, {}, c.at);
    EXPECT_EQ(below->Presses - p0, c.lampTakes ? 0 : 1) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(below->Releases - r0, c.lampTakes ? 0 : 1) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(clicks - c0, c.lampTakes ? 1 : 0) << c.at.x() << "," << c.at.y();
    if (!c.lampTakes) {
      // A forwarded press arrives at the catcher at the same screen spot, shifted by the lamp's
      // offset.
      EXPECT_EQ(below->LastPos, c.at + QPoint(10, 10));
    }
  }
}

namespace {

// A users database, a user with the given rights logged in, and a word tag
// of a virtual device with a memory image; the lamp on a shown form.
struct ClickPlant {
  // Rights are stored as a decimal string on the user, who becomes the current user. The tag is a
  // word at address 1 of an 8-word memory, and ValueSelect 7 is the value a hand-cursor click
  // writes.
  explicit ClickPlant(int32_t rights) {
    AddSoftwareItem(plant, new THWUsersDataBaser("Users"));
    auto *user = AddSoftwareItem(plant, new TUserObject("Оператор"));
    user->SetRIGHTS(std::to_string(rights));
    plant.System->SetCurrentUser(user, false);
    device = plant.AddDevice<TImageDevice>("V");
    mem = device->UseMemory(memWord, BO_LittleEndian, 8);
    MakeGood(*mem);
    tag = BindTag(plant, device, 1, DtWord, DtWord, "Клапан");
    form.SetCreating(false);
    form.resize(80, 60);
    lamp = new TScadaLight2(&form);
    lamp->setGeometry(10, 10, 40, 20);
    lamp->SetTag(tag);
    lamp->SetValueSelect(7);
    form.show();
  }
  // Clears the global edit-value handler, whose lambdas capture a test's locals by reference, so
  // nothing calls them once the test's scope has ended.
  ~ClickPlant() { SetEditTagValueHandler(nullptr); }
  TTagPlant plant;
  TImageDevice *device;
  TMemory *mem;
  TTag *tag;
  TForm form;
  TScadaLight2 *lamp;
};

} // namespace

TEST(LampClick, CursorRightsAndTheValueEntryDialog) {
  struct Case {
    const char *what;
    int cursor;
    int32_t rights; // 0x02 may write an ordinary tag, 0x08 may not
    bool enabled;
    int dialogAnswer; // -1: the dialog is not expected
    int onClick;
    int written; // -1: nothing written
    bool scheduled;
    size_t messages;
  };
  // Hand cursor with rights 0x02 writes ValueSelect 7 and schedules a re-read; with 0x08 nothing
  // is written and one message is recorded. Default and arrow cursors only run OnClick. The input
  // cursor opens the dialog, whose answer 1 writes 9. A disabled lamp does nothing.
  const Case cases[] = {
      {"hand, rights", crHandPoint, 0x02, true, -1, 1, 7, true, 0},
      {"hand, refused", crHandPoint, 0x08, true, -1, 1, -1, false, 1},
      {"default cursor", crDefault, 0x02, true, -1, 1, -1, false, 0},
      {"arrow", crArrow, 0x02, true, -1, 1, -1, false, 0},
      {"input, entered", crInputCursor, 0x02, true, 1, 1, 9, true, 0},
      {"input, cancelled", crInputCursor, 0x02, true, 0, 1, -1, false, 0},
      {"disabled", crHandPoint, 0x02, false, -1, 0, -1, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ClickPlant p(c.rights);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.form));
    // Drains the records left by setup, so the later drain holds only writes caused by the click.
    DrainRecords(*p.mem);
    scada_test::TRecordingHook hook;
    int dialogs = 0, clicks = 0;
    // Stands in for the value entry dialog; it checks the tag and control passed to it, sets 9
    // when the case says entered, and returns whether it did.
    SetEditTagValueHandler([&](TTag *t, QWidget *control) {
      ++dialogs;
      EXPECT_EQ(t, p.tag);
      EXPECT_EQ(control, p.lamp);
      if (c.dialogAnswer == 1)
        t->SetValue(9);
      return c.dialogAnswer == 1;
    });
    p.lamp->OnClick = [&] { ++clicks; };
    p.lamp->SetCursor(c.cursor);
    p.lamp->setEnabled(c.enabled);
    QTest::mouseClick(p.lamp, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(clicks, c.onClick);
    EXPECT_EQ(dialogs, c.dialogAnswer >= 0 ? 1 : 0);
    const std::vector<TMemWriteRecord> records = DrainRecords(*p.mem);
    if (c.written >= 0) {
      EXPECT_EQ(p.mem->GetWord(1), c.written);
      EXPECT_EQ(p.tag->Value(), c.written);
      EXPECT_FALSE(records.empty());
    } else {
      // Word 1 starts at 0 in the memory, so 0 afterwards means no write happened.
      EXPECT_EQ(p.mem->GetWord(1), 0);
      EXPECT_TRUE(records.empty());
    }
    // A successful write schedules the lamp on TSyncTimer for a re-read; refused or cancelled
    // clicks schedule nothing.
    EXPECT_EQ(TSyncTimer::IsScheduled(p.lamp), c.scheduled);
    EXPECT_EQ(hook.Count(), c.messages);
  }
}

TEST(LampClick, WithoutATagOnlyOnClick) {
  ClickPlant p(0x02);
  p.lamp->SetTag(nullptr);
  int clicks = 0, dialogs = 0;
  // Returns true after counting, so a dialog call, if one happened, would look like a confirmed
  // entry.
  SetEditTagValueHandler([&](TTag *, QWidget *) { return ++dialogs > 0; });
  p.lamp->OnClick = [&] { ++clicks; };
  for (int cursor : {crInputCursor, crHandPoint}) {
    p.lamp->SetCursor(cursor);
    // Click() is called directly, so the lamp's click path runs without any mouse event.
    p.lamp->Click();
  }
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(dialogs, 0);
  EXPECT_FALSE(TSyncTimer::IsScheduled(p.lamp));
}

TEST(LampCursor, PlatformNumbersAndOurs) {
  QWidget form;
  // Allocated with new and owned by the form, which deletes it.
  TScadaLight2 &lamp = *new TScadaLight2(&form);
  struct Case {
    int number;
    Qt::CursorShape shape;
  };
  // A number with no mapping, -99, gives the arrow shape, while Cursor() still returns -99 as
  // stored. crInputCursor maps to a bitmap cursor.
  const Case cases[] = {{crHandPoint, Qt::PointingHandCursor}, {crCross, Qt::CrossCursor},
                        {crIBeam, Qt::IBeamCursor},            {crHourGlass, Qt::WaitCursor},
                        {crSizeAll, Qt::SizeAllCursor},        {-99, Qt::ArrowCursor},
                        {crInputCursor, Qt::BitmapCursor}};
  for (const Case &c : cases) {
    lamp.SetCursor(c.number);
    EXPECT_EQ(lamp.Cursor(), c.number);
    EXPECT_EQ(lamp.cursor().shape(), c.shape) << c.number;
  }
  // crDefault clears the widget's own cursor, so Qt's WA_SetCursor attribute is off and the
  // parent's cursor applies.
  lamp.SetCursor(crDefault);
  EXPECT_FALSE(lamp.testAttribute(Qt::WA_SetCursor));
}

TEST(LampTags, SelectTagPromptsTheOwnTagAndGoesAway) {
  ClickPlant p(0x02);
  // A second word tag at address 3, used below as the lamp's select tag.
  TTag *select = BindTag(p.plant, p.device, 3, DtWord, DtWord, "Вибір");
  auto put = [&](int address, uint16_t v) {
    PutBytes(*p.mem, address * 2, {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
    TMemoryUpdate u(*p.mem);
  };
  p.lamp->SetValueType(DtLongInt);
  p.lamp->SetValueMask(0xFF);
  // The LongInt type with mask 0xFF reduces 0x1234 to 0x34.
  put(1, 0x1234);
  EXPECT_EQ(p.lamp->Value(), 0x34);
  p.lamp->SetTagSelectName(GetParentedName(select));
  // The name resolves to the tag and the lamp registers with it exactly once.
  ASSERT_EQ(p.lamp->SelectTag(), select);
  EXPECT_EQ(p.lamp->Registrations().Count(select), 1);
  // Changing the mask alone does not recompute Value, which stays 0x34.
  p.lamp->SetValueMask(-1); // no refresh of its own
  EXPECT_EQ(p.lamp->Value(), 0x34);
  // Only address 3 changes, yet the lamp reads its own tag again with the new mask -1 and gets the
  // full 0x1234.
  put(3, 1); // only the select tag changes: the own tag is read again
  EXPECT_EQ(p.lamp->Value(), 0x1234);

  const std::string name = p.lamp->TagSelectName();
  // Deleting the select tag drops the pointer but keeps the stored name, so the link can resolve
  // again later.
  p.plant.Delete(select);
  EXPECT_EQ(p.lamp->SelectTag(), nullptr);
  EXPECT_EQ(p.lamp->TagSelectName(), name);
  // Clearing the name must leave the lamp's own tag registration, still exactly one.
  p.lamp->SetTagSelectName("");
  EXPECT_EQ(p.lamp->Registrations().Count(p.tag), 1);
}

TEST(LampTags, DestroyedWithEveryBindingThenTagsChangeAndGo) {
  ClickPlant p(0x02);
  TTag *select = BindTag(p.plant, p.device, 3, DtWord, DtWord, "Вибір");
  TTag *rangeTag = BindTag(p.plant, p.device, 4, DtWord, DtWord, "Діапазон");
  TLightColor *item = AddRange(*p.lamp, 0, 10, 0x0000FF, 2);
  item->SetTag(rangeTag);
  p.lamp->SetTagSelectName(GetParentedName(select));
  // Loaded is called before deletion, so clock registration is part of what the destructor must
  // undo.
  p.lamp->Loaded();
  delete p.lamp;
  p.lamp = nullptr;
  for (TTag *t : {p.tag, select, rangeTag}) {
    // Every tag the lamp was bound to, its own, the select tag and the range item's tag, must end
    // with no clients.
    EXPECT_EQ(t->ClientCount(), 0);
  }
  // Ten bytes cover words 0 to 4, so addresses 1, 3 and 4 all change and notify tags whose lamp is
  // gone.
  PutBytes(*p.mem, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  { TMemoryUpdate u(*p.mem); }
  // Deleting the tags after the lamp must not reach the destroyed lamp either.
  p.plant.Delete(select);
  p.plant.Delete(rangeTag);
  p.plant.Delete(p.tag);
}

TEST(LampLoaded, ClockListFromRangesOrDefFLash) {
  struct Case {
    int rangeFlash, defFLash;
    bool joins;
  };
  // Loaded joins the clock when a range has a nonzero flash or DefFLash is positive; DefFLash -1
  // hides and does not join. The range 100 to 200 is never matched, so joining depends on
  // configuration, not on the current value.
  const Case cases[] = {{0, 0, false}, {2, 0, true}, {0, 3, true}, {0, -1, false}};
  for (const Case &c : cases) {
    TForm form;
    form.SetCreating(false);
    auto *lamp = new TScadaLight2(&form);
    AddRange(*lamp, 100, 200, 0x0000FF, c.rangeFlash);
    lamp->SetDefFLash(c.defFLash);
    lamp->Loaded();
    EXPECT_EQ(ClockListenerCount() > 0, c.joins) << c.rangeFlash << " " << c.defFLash;
    delete lamp;
    // Deleting the lamp must leave the clock with no listeners.
    EXPECT_EQ(ClockListenerCount(), 0);
  }
}

namespace {

// Names of the properties that would be written, streamed and different from their defaults.
std::set<std::string> StoredNonDefaults(QObject *o) {
  std::set<std::string> names;
  for (const TPropInfo &p : GetPropList(o)->Props)
    if (p.IsStreamed(o) && !p.IsDefault(o))
      names.insert(p.Name);
  return names;
}

// Serialises the object's properties into a memory stream and returns its bytes.
std::string WrittenProps(QObject *o) {
  TMemoryStream m;
  WriteProperties(&m, o);
  return m.Bytes();
}

// Reads properties back from bytes produced by WrittenProps.
void ReadProps(const std::string &bytes, QObject *o) {
  TMemoryStream m(bytes);
  ReadProperties(&m, o);
}

// Every plain (non-object) published value of a and b agree; the brush
// colour is the lamp's state, which its ranges decide anew on reading.
void ExpectSameValues(QObject *a, QObject *b) {
  // Object and unknown kinds are skipped because their values cannot be compared with EXPECT_EQ.
  for (const TPropInfo &p : GetPropList(a)->Props)
    if (p.Kind != tkClass && p.Kind != tkUnknown && p.Name != "BrushColor") {
      EXPECT_EQ(p.Get(a), p.Get(b)) << p.Name;
    }
}

} // namespace

TEST(LampProperties, StoredNamesRoundTripAndLegacyNames) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("A");
  TScadaLight2 lamp;
  // Even a fresh lamp stores these five properties.
  EXPECT_EQ(StoredNonDefaults(&lamp),
            (std::set<std::string>{"BrushColor", "Hinter", "Limits", "Value", "ValueSelect"}));
  lamp.SetTag(tag);
  // A bound tag adds TagID to the stored set; unbinding it afterwards keeps the round trip below
  // tag-free.
  EXPECT_TRUE(StoredNonDefaults(&lamp).count("TagID"));
  lamp.SetTag(nullptr);

  lamp.SetShape(stCircle);
  lamp.SetPenWidth(3);
  lamp.SetPenColor(0x112233);
  lamp.SetCursor(crHandPoint);
  lamp.SetValueSelect(5);
  lamp.SetDefColor(0x445566);
  lamp.SetDefFLash(2);
  lamp.SetAlarmCodeLow(3);
  lamp.SetValueType(DtWord);
  lamp.SetValueMask(0xF0);
  lamp.SetShowError(seCrossLines2);
  lamp.SetMaxY(12.5);
  lamp.SetManualCtrl(true);
  lamp.SetTagSelectName("Нема");
  // A range with flash 2 and mask 6, so the item's own properties also go through the stream.
  AddRange(lamp, 1, 4, 0x0000FF, 2)->SetMask(6);
  const std::string bytes = WrittenProps(&lamp);

  TScadaLight2 copy;
  ReadProps(bytes, &copy);
  ExpectSameValues(&lamp, &copy);
  ASSERT_EQ(copy.Limits()->Count(), 1);
  EXPECT_EQ(copy.Limits()->Limit(0)->Color(), 0x0000FF);
  EXPECT_EQ(copy.Limits()->Limit(0)->Flash(), 2);
  EXPECT_EQ(copy.Limits()->Limit(0)->Mask(), 6);
  TScadaLight2 other; // the setter copies the ranges and refreshes
  other.SetLimits(copy.Limits());
  ASSERT_EQ(other.Limits()->Count(), 1);
  // SetLimits makes new items instead of sharing copy's.
  EXPECT_NE(other.Limits()->Limit(0), copy.Limits()->Limit(0));
  // Value 2 falls in the copied range 1 to 4 with flash 2, so the lamp blinks.
  other.SetValue(2);
  EXPECT_TRUE(other.Blinking());

  struct Legacy {
    const char *name;
    QVariant value;
    bool taken;
  };
  // Old property names are taken and mapped onto the current ones; Colour is not one of them and
  // is refused with false. Brush.Color accepts a colour name given as a string.
  const Legacy legacy[] = {{"Pen.Color", QVariant(0x00FF00), true},
                           {"Pen.Width", QVariant(4), true},
                           {"Brush.Color", QVariant(QStringLiteral("clRed")), true},
                           {"Pen.Style", QVariant(0), true},
                           {"IsCachedBuffer", QVariant(true), true},
                           {"AcceptsControls", QVariant(false), true},
                           {"Transparent", QVariant(true), true},
                           {"Colour", QVariant(1), false}};
  TScadaLight2 old;
  for (const Legacy &l : legacy)
    EXPECT_EQ(old.ReadLegacyProperty(l.name, l.value), l.taken) << l.name;
  EXPECT_EQ(old.PenColor(), 0x00FF00);
  EXPECT_EQ(old.PenWidth(), 4);
  EXPECT_EQ(old.BrushColor(), clRed);
  // A value of the wrong kind for a known legacy name throws EReadError instead of being ignored.
  EXPECT_THROW(old.ReadLegacyProperty("Pen.Width", QVariant(QStringLiteral("x"))), EReadError);
}

TEST(ShapeProperties, CustomShapeOffSurvivesAndOnIsTheDefault) {
  TScadaShape on;
  const TPropInfo *custom = GetPropList(&on)->Find("CustomShape");
  ASSERT_NE(custom, nullptr);
  // CustomShape on is the default, so it is not stored.
  EXPECT_TRUE(custom->IsDefault(&on));
  TScadaShape off;
  off.SetCustomShape(false);
  // Moves the second point so the point list differs from a fresh shape's and must survive the
  // stream.
  off.PointCollection()->GetItem(1)->SetX(30);
  EXPECT_FALSE(custom->IsDefault(&off));
  TScadaShape copy;
  ReadProps(WrittenProps(&off), &copy);
  EXPECT_FALSE(copy.CustomShape());
  // The collection reads back with three points, the moved one included.
  ASSERT_EQ(copy.PointCollection()->Count(), 3);
  EXPECT_EQ(copy.PointCollection()->GetItem(1)->X(), 30);
  // A shape stored with it on reads back on.
  TScadaShape fresh;
  // Nothing is stored for CustomShape here, so the default on is what reads back.
  ReadProps(WrittenProps(&on), &fresh);
  EXPECT_TRUE(fresh.CustomShape());
  // Brush.Style is a legacy name the shape accepts.
  EXPECT_TRUE(fresh.ReadLegacyProperty("Brush.Style", QVariant(0)));
}

// ------------------------------------------------------------ the picture

namespace {

// An RGB32 image of size w x h filled with one colour.
QImage Solid(int w, int h, TColor c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(ColorToQColor(c));
  return img;
}

TScadaPicture Picture(const QImage &img) {
  TScadaPicture p;
  p.SetImage(img);
  return p;
}

// Appends a picture item to the image's Limits, in the same way AddRange does for the lamp.
TImageItem *AddPicture(TScadaImage &image, float lo, float hi, const QImage &img, int flash = 0) {
  auto *item = static_cast<TImageItem *>(image.Limits()->Add());
  item->SetLowLimit(lo);
  item->SetHighLimit(hi);
  item->SetFlash(flash);
  const TScadaPicture p = Picture(img);
  item->SetImage(&p);
  return item;
}

// A picture on a plain parent of colour Back.
struct ImageStage {
  // A 40 x 30 image at the origin of a parent 20 pixels larger each way, painted in Back.
  explicit ImageStage(int w = 40, int h = 30) {
    parent.SetCreating(false);
    parent.resize(w + 20, h + 20);
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, ColorToQColor(Back));
    parent.setPalette(pal);
    image = new TScadaImage(&parent);
    image->setGeometry(0, 0, w, h);
  }
  // Grabs the parent, so areas the image leaves undrawn show Back.
  QImage Shot() { return parent.grab().toImage().convertToFormat(QImage::Format_RGB32); }
  TForm parent;
  TScadaImage *image;
};

} // namespace

TEST(ImageRefresher, HiddenByFlashMinusOneShownOnlyBySteadyItem) {
  ImageStage s;
  s.parent.show();
  AddPicture(*s.image, 0, 1, Solid(8, 8, 0x0000FF), -1);
  AddPicture(*s.image, 1, 2, Solid(8, 8, 0x00FF00), 5);
  AddPicture(*s.image, 2, 3, Solid(8, 8, 0xFF0000), 0);
  struct Step {
    int value;
    bool hidden;
    bool blinking;
  };
  // Value 0 matches the Flash -1 item and hides. Value 1, on the boundary, takes the second item,
  // flash 5, and is hidden and blinking. Value 7 matches nothing and stays hidden. Only 2, on the
  // steady item, shows the image.
  const Step steps[] = {{0, true, false}, {1, true, true}, {7, true, false}, {2, false, false}};
  for (const Step &st : steps) {
    s.image->SetValue(st.value);
    EXPECT_EQ(s.image->isHidden(), st.hidden) << st.value;
    EXPECT_EQ(s.image->Blinking(), st.blinking) << st.value;
  }
  // At design time Flash -1 changes nothing.
  s.image->SetDesigning(true);
  s.image->SetValue(0);
  EXPECT_FALSE(s.image->isHidden());
}

TEST(ImageRefresher, DefaultPictureFromTheListOrItsOwn) {
  ImageStage s;
  TScadaImageList list;
  auto *listed = static_cast<TImageItem *>(list.Images()->Add());
  const TScadaPicture blue = Picture(Solid(4, 4, 0x0000FF));
  listed->SetImage(&blue);
  const TScadaPicture own = Picture(Solid(6, 6, 0x00FF00));
  s.image->SetDefImage(&own);
  s.image->SetDefImageList(&list);
  const TPropInfo *def = GetPropList(s.image)->Find("DefImage");
  ASSERT_NE(def, nullptr);
  struct Case {
    int index;
    bool fromList;
  };
  // Index 5 lies outside the one-item list and, like -1, leads to the image's own picture. Index 0
  // picks the listed picture, and then DefImage is not stored.
  for (const Case &c : {Case{5, false}, Case{-1, false}, Case{0, true}}) {
    if (c.index != 0) {
      s.image->SetDefImage(&own); // sets the index to -1
      s.image->SetDefImageIndex(c.index);
    } else {
      s.image->SetDefImageIndex(0);
    }
    EXPECT_EQ(s.image->DefaultPicture() != &s.image->DefImage(), c.fromList) << c.index;
    EXPECT_EQ(s.image->CurrentPicture(), s.image->DefaultPicture()) << c.index;
    EXPECT_EQ(def->IsStored(s.image), !c.fromList) << c.index;
  }
  // After index 0 is chosen, the image's own picture is empty.
  EXPECT_TRUE(s.image->DefImage().Empty()); // an index >= 0 empties it
  // The list goes: the image lets it go and shows its own (empty) picture.
  s.image->SetDefImageIndex(0);
  {
    TScadaImageList gone;
    // The image switches to gone, which is destroyed at the end of the block, leaving the image
    // without a list.
    s.image->SetDefImageList(&gone);
  }
  EXPECT_EQ(s.image->DefImageList(), nullptr);
  EXPECT_EQ(s.image->CurrentPicture(), &s.image->DefImage());
  // The first list no longer has the image among its users after the switch.
  EXPECT_TRUE(list.Users().empty());
}

TEST(ImageRefresher, SameGraphicSwitchesNothing) {
  ImageStage s;
  s.parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.parent));
  const QImage red = Solid(8, 8, 0xFF0000);
  AddPicture(*s.image, 0, 1, red);
  AddPicture(*s.image, 1, 2, red); // the same graphic in another item
  AddPicture(*s.image, 2, 3, QImage());
  s.image->SetValue(0);
  QApplication::processEvents();
  // Baseline counts after value 0 shows the red picture.
  const int switches = s.image->PictureSwitches();
  const int paints = s.image->PaintCount();
  // Items 0 and 1 share the same graphic, so moving between them must switch and paint nothing.
  for (int v : {0, 1, 0}) {
    s.image->SetValue(v);
    QApplication::processEvents();
  }
  EXPECT_EQ(s.image->PictureSwitches(), switches);
  EXPECT_EQ(s.image->PaintCount(), paints);
  // Two pictures without a graphic count as the same too.
  s.image->SetValue(2);
  const int toEmpty = s.image->PictureSwitches();
  // Moving from red to the item with no graphic counts exactly one switch.
  EXPECT_EQ(toEmpty, switches + 1);
  s.image->SetValue(9); // the default picture, also empty
  EXPECT_EQ(s.image->PictureSwitches(), toEmpty);
  // The shown item goes: the image no longer refers to its picture.
  s.image->SetValue(1);
  // Deletes the item at index 1, the one shown for value 1, so the image falls back to its own
  // picture.
  s.image->Limits()->Delete(1);
  EXPECT_EQ(s.image->CurrentPicture(), &s.image->DefImage());
  s.image->SetValue(0);
  EXPECT_EQ(s.image->CurrentPicture(), s.image->Limits()->Limit(0)->GetPicture());
}

TEST(ImagePaint, PlainCentreStretchAndBitmapTransparency) {
  constexpr TColor Red = 0x0000FF;
  constexpr TColor Key = 0x00FF00;
  // A red 10 x 6 picture whose left column is the key colour.
  QImage keyed = Solid(10, 6, Red);
  for (int y = 0; y < 6; ++y)
    keyed.setPixelColor(0, y, ColorToQColor(Key));
  QImage alpha(10, 6, QImage::Format_ARGB32);
  alpha.fill(ColorToQColor(Red));
  for (int y = 0; y < 6; ++y)
    alpha.setPixelColor(0, y, ColorToQColor(Key)); // opaque: kept
  struct Case {
    const char *what;
    QImage img;
    bool stretch, center, transparent;
    QRect redBox;
    int keyPixels;
  };
  // Centred: (40 - 10) / 2 = 15 and (30 - 6) / 2 = 12, so red starts at x 16, after the key
  // column. Stretched to 40 x 30 the scale is 4 across, so the key column becomes 4 x 30 pixels
  // and the red starts at x 4.
  const Case cases[] = {
      {"plain", keyed, false, false, false, QRect(1, 0, 9, 6), 6},
      {"centred", keyed, false, true, false, QRect(16, 12, 9, 6), 6},
      {"stretched", keyed, true, false, false, QRect(4, 0, 36, 30), 4 * 30},
      {"bitmap transparent", keyed, false, false, true, QRect(1, 0, 9, 6), 0},
      {"alpha kept", alpha, false, false, true, QRect(1, 0, 9, 6), 6},
  };
  for (const Case &c : cases) {
    ImageStage s;
    s.image->SetTransparent(c.transparent);
    s.image->SetStretch(c.stretch);
    s.image->SetCenter(c.center);
    const TScadaPicture p = Picture(c.img);
    s.image->SetDefImage(&p);
    const QImage shot = s.Shot().copy(0, 0, 40, 30);
    EXPECT_EQ(ColourBox(shot, Red), c.redBox) << c.what;
    EXPECT_EQ(CountColour(shot, Key), c.keyPixels) << c.what;
    if (c.keyPixels == 0) {
      // With the key colour dropped, the parent's Back shows at the top-left corner.
      EXPECT_EQ(shot.pixelColor(0, 0), ColorToQColor(Back)) << c.what;
    }
  }
}

TEST(ImagePaint, DashedFrameAtDesignTimeOnlyAndNoHintWithoutPicture) {
  ImageStage s;
  s.image->SetDesigning(true);
  // With no picture, design mode draws a frame, and its 0x404040 pixels are counted.
  s.image->Refresher();
  QImage shot = s.Shot().copy(0, 0, 40, 30);
  EXPECT_GT(CountColour(shot, 0x404040), 40);
  // Dashed: the top edge has gaps.
  const int top = CountColour(shot.copy(0, 0, 40, 1), 0x404040);
  // Between 10 and 38 framed pixels on the 40-pixel top row means the line is broken.
  EXPECT_GT(top, 10);
  EXPECT_LT(top, 38);
  EXPECT_TRUE(s.image->Hinter()->HintEnabled());
  s.image->SetDesigning(false);
  s.image->Refresher();
  shot = s.Shot().copy(0, 0, 40, 30);
  EXPECT_EQ(CountColour(shot, 0x404040), 0);
  // At run time the hint stays off while there is no picture and turns on once one is set.
  EXPECT_FALSE(s.image->Hinter()->HintEnabled());
  const TScadaPicture p = Picture(Solid(4, 4, 0xFF0000));
  s.image->SetDefImage(&p);
  s.image->Refresher();
  EXPECT_TRUE(s.image->Hinter()->HintEnabled());
}

TEST(ImagePaint, AutoSizeTakesThePictureSize) {
  ImageStage s;
  s.image->SetAutoSize(true);
  const TScadaPicture p = Picture(Solid(13, 7, 0xFF0000));
  s.image->SetDefImage(&p);
  // The widget takes the picture's 13 x 7 size as soon as it is set.
  EXPECT_EQ(s.image->size(), QSize(13, 7));
  int w = 0, h = 0;
  EXPECT_TRUE(s.image->CanAutoSize(w, h));
  EXPECT_EQ(QSize(w, h), QSize(13, 7));
}

TEST(ImageTags, BindingClicksAndTicksHeldWhileReReadPending) {
  ClickPlant p(0x02);
  auto *image = new TScadaImage(&p.form);
  image->setGeometry(10, 35, 20, 20);
  // Red item with flash 2 for 0 to 5, steady green item for 5 to 6.
  AddPicture(*image, 0, 5, Solid(8, 8, 0xFF0000), 2);
  AddPicture(*image, 5, 6, Solid(8, 8, 0x00FF00));
  // The tag is at word address 1, so its bytes start at offset 2.
  auto put = [&](double v) {
    const uint16_t w = static_cast<uint16_t>(v);
    PutBytes(*p.mem, 2, {static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)});
    TMemoryUpdate u(*p.mem);
  };
  // The value is written before binding, so SetTag reads 3 at once.
  put(3);
  image->SetTag(p.tag);
  EXPECT_EQ(image->Value(), 3);
  image->Loaded();
  EXPECT_TRUE(image->Blinking());
  // Flash 2: the first tick changes nothing, the second shows the default.
  const TScadaPicture *item = image->Limits()->Limit(0)->GetPicture();
  std::string seen;
  for (int i = 0; i < 4; ++i) {
    // Ticks are sent directly, and the shown picture is compared with the item's own.
    image->Perform(WM_TAG_TICK, 0, 0);
    seen += image->CurrentPicture() == item ? '#' : '.';
  }
  EXPECT_EQ(seen, ".#.#");

  int dialogs = 0;
  SetEditTagValueHandler([&](TTag *t, QWidget *) {
    ++dialogs;
    t->SetValue(4);
    return true;
  });
  image->SetCursor(crInputCursor);
  // The input cursor routes the click to the handler, which writes 4; the value then reads 4 and a
  // re-read is scheduled.
  QTest::mouseClick(image, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(image->Value(), 4);
  EXPECT_TRUE(TSyncTimer::IsScheduled(image));
  // While the re-read is pending the written value and the blink stay.
  const TScadaPicture *before = image->CurrentPicture();
  put(5);
  for (int i = 0; i < 3; ++i)
    image->Perform(WM_TAG_TICK, 0, 0);
  // While the re-read is pending, neither the memory change to 5 nor three ticks alter the picture
  // or the value.
  EXPECT_EQ(image->CurrentPicture(), before);
  EXPECT_EQ(image->Value(), 4);
  TSyncTimer::Cancel(image);
  // Once the re-read is cancelled, the next tick moves the blink on again.
  image->Perform(WM_TAG_TICK, 0, 0);
  EXPECT_NE(image->CurrentPicture(), before);
  // The tag view's update notice applies at once.
  image->Perform(WM_TAG_UPDATE, reinterpret_cast<WPARAM>(p.tag), 0);
  // Value 5 selects the steady green item, so blinking stops.
  EXPECT_EQ(image->Value(), 5);
  EXPECT_FALSE(image->Blinking());
  // The bad quality shows the cross; the fill kind draws nothing.
  image->SetShowError(seCrossLines);
  p.mem->SetQuality(Q_BAD);
  { TMemoryUpdate u(*p.mem); }
  EXPECT_TRUE(image->ErrorState());
  // More than 10 red pixels show that the cross is drawn.
  EXPECT_GT(CountColour(image->grab().toImage().convertToFormat(QImage::Format_RGB32), clRed), 10);
  delete image;
  // A memory write after the image is deleted must not reach it.
  put(1);
}

TEST(ImageMarks, LinkMarkAtRunTimeOnlyForANameWithoutTag) {
  ImageStage s;
  const TScadaPicture p = Picture(Solid(40, 30, 0x808080));
  s.image->SetDefImage(&p);
  struct Case {
    bool design;
    std::string name;
    bool mark;
  };
  // At run time the mark needs a name that resolves to no tag. In design mode the mark shows even
  // with an empty name.
  const Case cases[] = {{false, "", false}, {false, "Нема", true}, {true, "", true}};
  for (const Case &c : cases) {
    s.image->SetDesigning(c.design);
    s.image->SetTagName(c.name);
    const QImage shot = s.image->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(CountColour(shot, clRed) + CountColour(shot, 0x000080) > 0, c.mark)
        << c.design << " " << c.name;
  }
  EXPECT_TRUE(s.image->ReadLegacyProperty("IsCachedBackground", QVariant(true)));
  // IsCachedBackground is an accepted legacy name, while Colour is refused.
  EXPECT_FALSE(s.image->ReadLegacyProperty("Colour", QVariant(1)));
}
