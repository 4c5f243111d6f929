// The message table: how messages become rows (splitting, the "=" cut,
// groups, levels), pruning, the text copy, the scroll ranges, hit tests and
// collapsing, the keys, and what a real paint puts at each row's position.
#include "MessagesU.h"
#include "messages/MessagesTable.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The arguments of one AddMessage call in a case: time, text, level and group.
struct TMsg {
  const char *Time;
  std::string Text;
  int Level;
  int Group;
};
// One item the table should hold after the case's messages are split, with Head telling whether it
// should be marked as its group's head.
struct TRow {
  const char *Time;
  std::string Text;
  int Level;
  int Group;
  bool Head;
};

// A shown table in a parent of its own (rows = visible rows wanted).
struct TShownTable {
  std::unique_ptr<QWidget> Parent = std::make_unique<QWidget>();
  // The table is a Qt child of Parent, so it is destroyed with Parent and needs no delete of its
  // own.
  TMessagesTable *Table = new TMessagesTable(Parent.get());
  explicit TShownTable(int rows = 10, int width = 600) {
    QFont f = Table->font();
    // Unantialiased text keeps the painted glyph pixels at the exact level colours, which the
    // paint test compares pixel by pixel.
    f.setStyleStrategy(QFont::NoAntialias);
    Table->setFont(f);
    const int h = Table->RowHeight();
    // The table is given half a row more than the rows wanted, and the parent adds a scroll bar's
    // thickness below it; with rows = 10, RowsVisible comes out as 10, as the scroll test asserts.
    Parent->resize(width, h * rows + h / 2 + Table->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    Table->setGeometry(0, 0, width, h * rows + h / 2);
    Parent->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Parent.get()));
    // Recomputes the scroll bars once the table has its final size and is on screen.
    Table->UpdateScrollBars(false);
  }
  // Paints into an image the size of the viewport through PaintRows rather than grabbing the
  // window. Tests also call it for its side effects: the paint measures ContentWidth and sets
  // PaintedRows.
  QImage Grab() {
    QImage img(Table->viewport()->size(), QImage::Format_RGB32);
    QPainter p(&img);
    Table->PaintRows(p, img.size());
    return img;
  }
};

// TColor keeps red in its low byte, then green, then blue; the error default 255 becomes qRgb(255,
// 0, 0).
QRgb Rgb(TColor c) {
  return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// True as soon as any pixel inside r matches the colour; alpha is ignored, and a rectangle wholly
// off the image gives false.
bool RowHasColour(const QImage &img, QRect r, QRgb colour) {
  // Clipping first keeps every pixel() call inside the image when a row rectangle runs past its
  // edge.
  r = r.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
        return true;
  return false;
}

} // namespace

TEST(MessagesTable, MessagesBecomeRows) {
  // After "k=", 1500 characters follow; the cut case expects only 1000 of them in the second row.
  const std::string long1500(1500, 'x');
  // The cases pin the splitting rules. Only the first line is cut at its first "=". Continuation
  // rows have no time and level 0 but keep the group. A lone "\r" becomes one empty row with level
  // 0 and group 0. A trailing empty line is dropped. The first of two messages in a row sharing a
  // nonzero group becomes the head, and a separator row breaks such a run.
  struct TCase {
    const char *Name;
    std::vector<TMsg> In;
    std::vector<TRow> Out;
  } cases[] = {
      {"equals in the middle", {{"t", "a=b=c", 2, 0}}, {{"t", "a", 2, 0, false}, {"", "b=c", 0, 0, false}}},
      {"equals first", {{"t", "=x", 1, 0}}, {{"t", "", 1, 0, false}, {"", "x", 0, 0, false}}},
      {"carriage return alone", {{"t", "\r", 3, 7}}, {{"", "", 0, 0, false}}},
      {"CR LF", {{"t", "a\r\nb", 3, 0}}, {{"t", "a", 3, 0, false}, {"", "b", 0, 0, false}}},
      {"final empty line", {{"t", "a\r", 1, 0}}, {{"t", "a", 1, 0, false}}},
      {"only the first line is cut", {{"t", "a\rb=c", 0, 0}}, {{"t", "a", 0, 0, false}, {"", "b=c", 0, 0, false}}},
      {"the cut keeps 1000 characters", {{"t", "k=" + long1500, 0, 0}},
       {{"t", "k", 0, 0, false}, {"", std::string(1000, 'x'), 0, 0, false}}},
      {"level on the first item only", {{"t", "a\rb\rc", 3, 0}},
       {{"t", "a", 3, 0, false}, {"", "b", 0, 0, false}, {"", "c", 0, 0, false}}},
      {"a group head across two messages", {{"t1", "one", 0, 5}, {"t2", "x\ry\rz", 2, 5}},
       {{"t1", "one", 0, 5, true}, {"t2", "x", 2, 5, false}, {"", "y", 0, 5, false}, {"", "z", 0, 5, false}}},
      {"other passes and no pass make no group", {{"a", "1", 0, 1}, {"b", "2", 0, 2}, {"c", "3", 0, 0}, {"d", "4", 0, 0}},
       {{"a", "1", 0, 1, false}, {"b", "2", 0, 2, false}, {"c", "3", 0, 0, false}, {"d", "4", 0, 0, false}}},
      {"a separator row ends a run", {{"a", "1", 0, 4}, {"", "\r", 0, 4}, {"b", "2", 0, 4}, {"c", "3", 0, 4}},
       {{"a", "1", 0, 4, false}, {"", "", 0, 0, false}, {"b", "2", 0, 4, true}, {"c", "3", 0, 4, false}}},
  };
  // One object is passed with every message, and row 166 checks that each row, continuations and
  // separators included, points to it.
  QObject data;
  for (const TCase &c : cases) {
    // A fresh table per case, so the grouping state of one case cannot make a head in the next.
    TMessagesTable t;
    for (const TMsg &m : c.In)
      t.AddMessage(m.Time, QString::fromStdString(m.Text), static_cast<uint8_t>(m.Level), &data, m.Group);
    ASSERT_EQ(t.Messages().Count(), static_cast<int>(c.Out.size())) << c.Name;
    for (size_t i = 0; i < c.Out.size(); ++i) {
      const TMessageItem &it = t.Messages()[static_cast<int>(i)];
      const TRow &r = c.Out[i];
      EXPECT_EQ(it.Time.toStdString(), r.Time) << c.Name << " row " << i;
      EXPECT_EQ(it.Text.toStdString(), r.Text) << c.Name << " row " << i;
      EXPECT_EQ(it.Level, r.Level) << c.Name << " row " << i;
      EXPECT_EQ(it.GroupID, r.Group) << c.Name << " row " << i;
      EXPECT_EQ(it.GroupHead, r.Head) << c.Name << " row " << i;
      EXPECT_EQ(it.Data.data(), &data) << c.Name << " row " << i;
    }
  }
}

TEST(MessagesTable, EveryItemTakesTheCurrentPassColour) {
  // The pass number serves as the group, and both rows of the split message must take the pass
  // colour. ResetMessagePass at the end keeps the pass from leaking into later tests.
  BeginMessagePass();
  TMessagesTable t;
  t.AddMessage("t", "a\rb", 0, nullptr, MessagePassNumber());
  EXPECT_EQ(t.Messages()[0].GroupColor, MessagePassColor());
  EXPECT_EQ(t.Messages()[1].GroupColor, MessagePassColor());
  ResetMessagePass();
}

// The default limit is 5000. The table holds 5001 items until the next add, which first keeps only
// the newest tenth (4501 to 5000, 500 items) and then appends its two rows: 502 in all.
TEST(MessagesTable, PastTheLimitTheNextMessageFirstPrunesToATenth) {
  TMessagesTable t;
  for (int i = 0; i < 5001; ++i)
    t.AddMessage("t", QString::number(i), 0, nullptr, 0);
  ASSERT_EQ(t.Messages().Count(), 5001);
  t.AddMessage("t", "new\rsecond", 0, nullptr, 0);
  ASSERT_EQ(t.Messages().Count(), 502);
  EXPECT_EQ(t.Messages()[0].Text, "4501");
  EXPECT_EQ(t.Messages()[499].Text, "5000");
  EXPECT_EQ(t.Messages()[501].Text, "second");
  // At the limit itself nothing is pruned.
  TMessagesTable u;
  // With a limit of 10, eleven items stay. The twelfth add keeps a tenth (one item) and appends
  // one, giving 2.
  u.SetMaxMessagesCount(10);
  for (int i = 0; i < 11; ++i)
    u.AddMessage("t", "m", 0, nullptr, 0);
  EXPECT_EQ(u.Messages().Count(), 11);
  u.AddMessage("t", "m", 0, nullptr, 0);
  EXPECT_EQ(u.Messages().Count(), 2);
}

TEST(MessagesTable, TextCopyNumbersEveryRow) {
  TMessagesTable t;
  // An empty table copies as an empty string. Each row becomes "number\ttime\ttext", rows are
  // joined by CRLF with none after the last, and a separator row gives "3\t\t".
  EXPECT_EQ(t.Messages().AsText(), "");
  t.AddMessage("001 10:00", QString::fromUtf8("Старт\rдругий"), 1, nullptr, 0);
  t.AddMessage("", "\r", 0, nullptr, 0);
  EXPECT_EQ(t.Messages().AsText(),
            QString::fromUtf8("1\t001 10:00\tСтарт\r\n2\t\tдругий\r\n3\t\t"));
}

TEST(MessagesTable, ScrollMaximumFollowsThePlatformRule) {
  struct {
    int N, P, Max;
  } cases[] = {{0, 0, 0}, {0, 5, 0}, {3, 5, 0}, {5, 5, 1}, {6, 5, 2}, {100, 5, 96}, {7, 0, 7}, {7, 1, 7}};
  for (auto c : cases)
    EXPECT_EQ(ScrollMaximum(c.N, c.P), c.Max) << c.N << "/" << c.P;
}

TEST(MessagesTable, VerticalBarCoversTheItemsAndFollowsTheNewest) {
  for (int n : {0, 3, 9, 10, 11, 40}) {
    TShownTable s(10);
    for (int i = 0; i < n; ++i)
      s.Table->AddMessage("t", "m", 0, nullptr, 0);
    const int p = s.Table->RowsVisible();
    ASSERT_EQ(p, 10);
    QScrollBar *v = s.Table->verticalScrollBar();
    // The bar follows the same rule with the visible rows as page step, and after each add its
    // value sits at the maximum so the newest message is in view.
    EXPECT_EQ(v->maximum(), std::max(0, n - p + 1)) << n;
    EXPECT_EQ(v->pageStep(), p);
    EXPECT_EQ(v->value(), v->maximum()) << n;
  }
}

TEST(MessagesTable, PendingHorizontalPositionIsAppliedOnceContentExists) {
  TShownTable s(5, 200);
  // The pending position starts unset. Once set, it waits until the paint has measured content
  // wider than the viewport, is applied a single time, and is then marked applied.
  EXPECT_EQ(s.Table->PendingHScroll(), PENDING_HSCROLL_NEVER_SET);
  s.Table->SetPendingHScroll(40);
  s.Table->UpdateScrollBars(false); // no content yet: kept pending
  EXPECT_EQ(s.Table->PendingHScroll(), 40);
  s.Table->AddMessage("001 00:00:00.000", QString(200, 'w'), 0, nullptr, 0);
  s.Grab(); // the paint measures the content
  ASSERT_GT(s.Table->ContentWidth(), 200);
  EXPECT_EQ(s.Table->PendingHScroll(), PENDING_HSCROLL_APPLIED);
  EXPECT_EQ(s.Table->horizontalScrollBar()->value(), 40);
  // The horizontal page step is an eighth of the measured content width.
  EXPECT_EQ(s.Table->horizontalScrollBar()->pageStep(), s.Table->ContentWidth() / 8);
  // Applied once: later updates leave a position the user chose.
  s.Table->horizontalScrollBar()->setValue(10);
  // HScrollPosition reads the bar's current value, which a later UpdateScrollBars must leave
  // alone.
  EXPECT_EQ(s.Table->HScrollPosition(), 10);
  s.Table->UpdateScrollBars(false);
  EXPECT_EQ(s.Table->horizontalScrollBar()->value(), 10);
}

TEST(MessagesTable, HitTestsBoxOnHeadsOnlyAndWalkBackToTheFirstLine) {
  TShownTable s(10);
  TMessagesTable *t = s.Table;
  t->AddMessage("a", "alone", 0, nullptr, 0);
  t->AddMessage("b", "head", 0, nullptr, 3);
  t->AddMessage("c", "x\ry", 0, nullptr, 3);
  // The paint lays the rows out, and the hit tests depend on that layout.
  s.Grab();
  const int h = t->RowHeight();
  // Rows start 2 pixels down, and each is h high with h - 2 of content; mid gives the vertical
  // middle of that content.
  auto mid = [&](int row) { return h * row + 2 + (h - 2) / 2; };
  // With the second argument true, only a point on the box of a group head hits. Row 1 is the head
  // because the messages at rows 1 and 2 share group 3.
  EXPECT_EQ(t->ItemAtPoint({2, mid(1)}, true), 1);  // the head's box
  EXPECT_EQ(t->ItemAtPoint({2, mid(0)}, true), -1); // no head
  EXPECT_EQ(t->ItemAtPoint({2, mid(2)}, true), -1); // in the group, no head
  EXPECT_EQ(t->ItemAtPoint({h + 4, mid(1)}, true), -1); // right of the box
  // With false, any x on a row returns the message's first item, so the "y" continuation at row 3
  // gives item 2. Row 6 lies past the items and gives -1.
  EXPECT_EQ(t->ItemAtPoint({100, mid(3)}, false), 2); // "y" walks back to "x"
  EXPECT_EQ(t->ItemAtPoint({100, mid(2)}, false), 2);
  EXPECT_EQ(t->ItemAtPoint({100, mid(6)}, false), -1);
}

TEST(MessagesTable, ClickCollapsesAGroupAndHiddenItemsStillCountAgainstThePage) {
  TShownTable s(8);
  TMessagesTable *t = s.Table;
  // A group of five rows whose first row is the head, followed by ten plain rows.
  t->AddMessage("g", "1\r2\r3\r4\r5", 0, nullptr, 9); // five rows, the first is the head
  for (int i = 0; i < 10; ++i)
    t->AddMessage("t", "m", 0, nullptr, 0);
  t->verticalScrollBar()->setValue(0);
  s.Grab();
  EXPECT_EQ(t->PaintedRows(), 8);
  const int h = t->RowHeight();
  // Clicking the head's box at row 0 collapses every row of its group.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, QPoint(3, 2 + h / 2));
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(t->Messages()[i].Collapsed) << i;
  EXPECT_FALSE(t->Messages()[5].Collapsed);
  s.Grab();
  // The page still spans items 0 to 7, and the hidden items 1 to 4 keep their places in it, so
  // only items 0, 5, 6 and 7 are painted: 4 rows.
  EXPECT_EQ(t->PaintedRows(), 4); // the head and three more of the eight page positions
  // Clicking the box again expands it.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, QPoint(3, 2 + h / 2));
  EXPECT_FALSE(t->Messages()[3].Collapsed);
  // The menu's entries set every grouped item.
  t->SetAllCollapsed(true);
  EXPECT_TRUE(t->Messages()[4].Collapsed);
  // SetAllCollapsed touches only grouped items; item 6 has group 0 and stays expanded.
  EXPECT_FALSE(t->Messages()[6].Collapsed);
  t->SetAllCollapsed(false);
  EXPECT_FALSE(t->Messages()[0].Collapsed);
}

TEST(MessagesTable, AOneLineGroupVanishesUntilExpanded) {
  TShownTable s(5);
  TMessagesTable *t = s.Table;
  // A lone message with a group is no head and so has no box. Collapsed, it is hidden like a
  // member, and only SetAllCollapsed(false) brings it back.
  t->AddMessage("a", "single", 0, nullptr, 2);
  t->SetAllCollapsed(true);
  s.Grab();
  EXPECT_EQ(t->PaintedRows(), 0);
  t->SetAllCollapsed(false);
  s.Grab();
  EXPECT_EQ(t->PaintedRows(), 1);
}

TEST(MessagesTable, KeysAndWheelMoveByItemsAndDeleteClears) {
  TShownTable s(10);
  TMessagesTable *t = s.Table;
  for (int i = 0; i < 50; ++i)
    t->AddMessage("t", "m", 0, nullptr, 0);
  QScrollBar *v = t->verticalScrollBar();
  const int max = v->maximum();
  struct {
    Qt::Key Key;
    int From, To;
  } cases[] = {{Qt::Key_Home, 20, 0},       {Qt::Key_End, 3, max},    {Qt::Key_PageUp, 20, 10},
               {Qt::Key_PageDown, 20, 30}, {Qt::Key_Up, 20, 19},     {Qt::Key_Down, 20, 21}};
  for (auto c : cases) {
    v->setValue(c.From);
    QKeyEvent e(QEvent::KeyPress, c.Key, Qt::NoModifier);
    QApplication::sendEvent(t, &e);
    EXPECT_TRUE(e.isAccepted()) << c.Key;
    EXPECT_EQ(v->value(), c.To) << c.Key;
  }
  v->setValue(20);
  // A wheel event moves one item whatever its delta: +120 takes 20 to 19, and -360 takes 19 only
  // to 20.
  QWheelEvent up(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, 120), Qt::NoButton, {},
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(t->viewport(), &up);
  EXPECT_EQ(v->value(), 19);
  QWheelEvent down(QPointF(10, 10), QPointF(10, 10), {}, QPoint(0, -360), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
  QApplication::sendEvent(t->viewport(), &down);
  EXPECT_EQ(v->value(), 20);
  // Delete empties the items and resets the measured content width to 0.
  QTest::keyClick(t, Qt::Key_Delete);
  EXPECT_EQ(t->Messages().Count(), 0);
  EXPECT_EQ(t->ContentWidth(), 0);
}

TEST(MessagesTable, DeleteKeyActsOnlyWhileTheTableHasTheFocus) {
  TShownTable s(5);
  auto *other = new QLineEdit(s.Parent.get());
  s.Table->AddMessage("t", "m", 0, nullptr, 0);
  other->setFocus();
  // The key goes to the focused line edit, so the table keeps its message.
  QTest::keyClick(other, Qt::Key_Delete);
  EXPECT_EQ(s.Table->Messages().Count(), 1);
  // The menu names the key beside "Очистить".
  QAction *clear = s.Table->PopupMenu()->actions().value(0);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->text(), QString::fromUtf8("Очистить"));
  EXPECT_EQ(clear->shortcut(), QKeySequence(Qt::Key_Delete));
}

TEST(MessagesTable, PaintPutsLevelsBoxDataBarAndSeparatorsAtTheRows) {
  // With no pass running, the plain messages get no group band.
  ResetMessagePass();
  TShownTable s(10, 700);
  TMessagesTable *t = s.Table;
  QObject data;
  t->AddMessage("001 10:00:00.000", "plain", 0, nullptr, 0);
  t->AddMessage("002 10:00:00.001", "information", 1, &data, 0);
  t->AddMessage("003 10:00:00.002", "warning", 2, nullptr, 0);
  t->AddMessage("004 10:00:00.003", "error\rsecond line", 3, nullptr, 0);
  t->AddMessage("005 10:00:00.004", "group head", 0, nullptr, 6);
  t->AddMessage("006 10:00:00.005", "group member", 0, nullptr, 6);
  // Gives the group a known colour for checking the band pixel below.
  t->Messages()[5].GroupColor = t->Messages()[6].GroupColor = RGBToColor(30, 0, 0);
  // Collapse the group by its box.
  const int h = t->RowHeight();
  s.Grab();
  // Clicks the box on row 5, which holds the group head.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, QPoint(3, h * 5 + 2 + h / 2));
  ASSERT_TRUE(t->Messages()[5].Collapsed);
  const QImage img = s.Grab();
  img.save("/tmp/m26-messagestable.png");
  const int left = 2;
  const int tcw = MessagesTimeColumnWidth();
  // The text starts after a 2-pixel margin, a box column h wide, the time column, and a data bar
  // column h wide.
  const int msgX = left + h + tcw + h;
  // Row k spans from h*k + 2 to h*(k + 1) - 1, so the pixel line y = h*k lies between rows k - 1
  // and k.
  auto rowRect = [&](int k, int x0, int x1) { return QRect(QPoint(x0, h * k + 2), QPoint(x1, h * (k + 1) - 1)); };
  // Indexed by level. Only the simple colour goes through ColorToRGB; the other three are compared
  // as stored.
  const TColor levels[] = {ColorToRGB(t->MsgSimpleColor()), t->MsgInfoColor(), t->MsgWarningColor(), t->MsgErrorColor()};
  for (int k = 0; k < 4; ++k)
    EXPECT_TRUE(RowHasColour(img, rowRect(k, msgX, msgX + 60), Rgb(levels[k]))) << "level " << k;
  // The time column in its own colour.
  EXPECT_TRUE(RowHasColour(img, rowRect(0, left + h, left + h + tcw), Rgb(ColorToRGB(clGrayText))));
  // The data bar only beside the line that has an item.
  const QRgb green = qRgb(0, 128, 0);
  // The bar is checked 5 pixels into its column: green on row 1, which carries an object, and not
  // on row 0, which has none.
  EXPECT_EQ(img.pixel(msgX - h + 5, h * 1 + 2 + 5) & 0xFFFFFF, green & 0xFFFFFF);
  EXPECT_NE(img.pixel(msgX - h + 5, h * 0 + 2 + 5) & 0xFFFFFF, green & 0xFFFFFF);
  // A separator under a row whose next item has a time; none inside a message.
  const QRgb sep = qRgb(0xDF, 0xDF, 0xDF);
  // The line at h*1 lies under row 0 and is grey because item 1 has a time. The line at h*4 stays
  // white because item 4 is the untimed second line of the error message.
  EXPECT_EQ(img.pixel(img.width() - 5, h * 1) & 0xFFFFFF, sep & 0xFFFFFF);
  EXPECT_EQ(img.pixel(img.width() - 5, h * 4) & 0xFFFFFF, qRgb(255, 255, 255) & 0xFFFFFF);
  EXPECT_EQ(img.pixel(img.width() - 5, h * 5) & 0xFFFFFF, sep & 0xFFFFFF);
  // The collapsed head: its band, a grey box and a plus sign; the member row
  // is gone, so nothing is drawn below it.
  const int top = h * 5 + 2, rowH = h - 2, side = h - 4;
  const int x0 = left + 1, y0 = top + (rowH - side) / 2, mid = (side - 1) / 2;
  // The band is the white background XORed with the group colour channel by channel: red 255 ^ 30
  // = 225, while green and blue stay 255.
  EXPECT_EQ(img.pixel(0, top + 1) & 0xFFFFFF, qRgb(255 ^ 30, 255, 255) & 0xFFFFFF);
  EXPECT_EQ(img.pixel(x0, y0) & 0xFFFFFF, qRgb(128, 128, 128) & 0xFFFFFF);
  // The plus sign's horizontal arm crosses the box's middle row, and the next check tests its
  // vertical arm on the middle column.
  EXPECT_EQ(img.pixel(x0 + 2, y0 + mid) & 0xFFFFFF, qRgb(32, 32, 32) & 0xFFFFFF);
  EXPECT_EQ(img.pixel(x0 + mid, y0 + 2) & 0xFFFFFF, qRgb(32, 32, 32) & 0xFFFFFF);
  EXPECT_FALSE(RowHasColour(img, rowRect(6, msgX, msgX + 100), Rgb(ColorToRGB(t->MsgSimpleColor()))));
  // Rows 0 to 5 are painted; the collapsed member at row 6 is not.
  EXPECT_EQ(t->PaintedRows(), 6);
}

TEST(MessagesTable, CopyPutsTheTextOnTheClipboard) {
  TMessagesTable t;
  // Menu entry 2 is the copy action.
  QAction *copy = t.PopupMenu()->actions().value(2);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), QString::fromUtf8("Копировать"));
  QApplication::clipboard()->setText("old");
  copy->trigger();
  // Copying an empty table still replaces the clipboard's old text, with an empty string.
  EXPECT_EQ(QApplication::clipboard()->text(), "");
  t.AddMessage("001", QString::fromUtf8("Тиск\rдругий"), 2, nullptr, 0);
  copy->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), t.Messages().AsText());
}
