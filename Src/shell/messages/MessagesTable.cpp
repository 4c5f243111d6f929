/*
 * Keeps the log's lines in a TMessageList and paints them on a scroll area. AddMessage splits each
 * message into rows, trims old rows and scrolls to the end. UpdateScrollBars sizes both bars from
 * the row count and the widest row seen. PaintRows draws one page, stores each row's Bounds and
 * the painted index range, and reruns UpdateScrollBars when a row widened the content.
 * ItemAtPoint, the collapse box and the double click read those Bounds, so hit tests only see what
 * the last paint drew.
 */
#include "messages/MessagesTable.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ImgListUnit.h"
#include "MessagesU.h"
#include "cflist/CFListSeam.h"
#include "clipboard/RusClipboard.h"
#include "items/HWDevices.h"
#include "items/HWTreeNodes.h"
#include "base/ScadaCanvas.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <climits>
#include <exception>

// ------------------------------------------------------------ TMessageList
TMessageItem &TMessageList::Add(int groupID) {
  // Example with IDs 5, 5, 5: the first sets FRunStart to 0; the second and third find the
  // previous ID equal and mark item 0 as head. ID 0 always starts a new run and never marks a
  // head.
  const int index = Count();
  // The run of equal IDs is tracked instead of walked, so a long pass stays
  // linear; the head is the run's first item once it has two.
  if (groupID != 0 && index > 0 && FItems.back().GroupID == groupID)
    FItems[static_cast<size_t>(FRunStart)].GroupHead = true;
  else
    FRunStart = index;
  FItems.emplace_back();
  FItems.back().GroupID = groupID;
  return FItems.back();
}

void TMessageList::KeepNewest(int keep) {
  // A negative keep counts as 0, so every item is dropped. FRunStart shifts down with the erase
  // and falls to 0 when its item was among those dropped.
  const int drop = Count() - (keep < 0 ? 0 : keep);
  if (drop <= 0)
    return;
  FItems.erase(FItems.begin(), FItems.begin() + drop);
  FRunStart = FRunStart > drop ? FRunStart - drop : 0;
}

void TMessageList::Clear() {
  FItems.clear();
  FRunStart = 0;
}

// Continuation rows get their own number, with an empty time field.
QString TMessageList::AsText() const {
  QString out;
  for (int i = 0; i < Count(); ++i) {
    if (i)
      out += QStringLiteral("\r\n");
    out += QString::number(i + 1) + QLatin1Char('\t') + FItems[static_cast<size_t>(i)].Time +
           QLatin1Char('\t') + FItems[static_cast<size_t>(i)].Text;
  }
  return out;
}

// A function-local static, so every table reads and writes one width.
int &MessagesTimeColumnWidth() {
  static int width = 175;
  return width;
}

// ---------------------------------------------------------- TMessagesTable
namespace {

QColor RGBColor(TColor c) {
  return ColorToQColor(ColorToRGB(c));
}

// A missing list or an index past its end gives an empty icon.
QIcon CfgIcon(int index) {
  TImageList *list = GetCfgImageList();
  return list && index < list->Count() ? list->Icon(index) : QIcon();
}

} // namespace

TMessagesTable::TMessagesTable(QWidget *parent) : QAbstractScrollArea(parent) {
  setObjectName(QStringLiteral("MessagesTable"));
  setFont(MakeFont(QStringLiteral("Lucida Console"), 8));
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  verticalScrollBar()->setSingleStep(1);
  horizontalScrollBar()->setSingleStep(24);

  FMenu = new QMenu(this);
  QAction *clear = FMenu->addAction(CfgIcon(120), QString::fromUtf8("Очистить"));
  // Shown beside the entry only: the key itself is handled while the table
  // has the focus, never as a window-wide shortcut.
  clear->setShortcut(QKeySequence(Qt::Key_Delete));
  clear->setShortcutContext(Qt::WidgetShortcut);
  connect(clear, &QAction::triggered, this, [this] { Clear(); });
  FMenu->addSeparator();
  QAction *copy = FMenu->addAction(CfgIcon(116), QString::fromUtf8("Копировать"));
  connect(copy, &QAction::triggered, this, [this] { CopyToClipboard(); });
  FMenu->addSeparator();
  connect(FMenu->addAction(QString::fromUtf8("Свернуть")), &QAction::triggered, this,
          [this] { SetAllCollapsed(true); });
  connect(FMenu->addAction(QString::fromUtf8("Развернуть")), &QAction::triggered, this,
          [this] { SetAllCollapsed(false); });
}

TMessagesTable::~TMessagesTable() = default;

// With a point-sized font, 8 pt at 96 dpi gives qRound(10.67) = 11 px, so a row is 14 px high.
int TMessagesTable::RowHeight() const {
  const QFont &f = font();
  int px = f.pixelSize();
  if (px <= 0)
    px = qRound(f.pointSizeF() * logicalDpiY() / 72.0);
  return px + 3;
}

void TMessagesTable::AddMessage(const QString &time, const QString &text, uint8_t level,
                                QObject *data, int groupID, std::optional<TColor> groupColor) {
  // Checked before adding: with the default 5000, reaching 5001 items cuts the list to the newest
  // 500.
  if (FMessages.Count() > FMaxMessagesCount)
    FMessages.KeepNewest(FMaxMessagesCount / 10);
  QString t = text;
  // CRLF becomes CR, so a split on CR alone handles both endings.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
  const TColor passColor = groupColor ? *groupColor : MessagePassColor();
  // A bare line break adds one row with group 0 and no time, text or level, carrying only the
  // data.
  if (t == QStringLiteral("\r")) {
    FMessages.Add(0).Data = data;
  } else {
    QStringList lines = t.split(QLatin1Char('\r'));
    // A trailing break adds no empty row: "a\rb\r" gives two rows. An empty text gives none.
    if (!lines.isEmpty() && lines.back().isEmpty())
      lines.removeLast();
    auto add = [&](const QString &line, bool first) {
      TMessageItem &it = FMessages.Add(groupID);
      it.Data = data;
      it.GroupColor = passColor;
      it.Text = line;
      if (first) {
        it.Time = time;
        it.Level = level;
      }
    };
    for (int i = 0; i < lines.size(); ++i) {
      const QString &line = lines[i];
      // Only the first line is split, at its first '=': "Pump=Started" gives a timed row "Pump"
      // and a continuation row "Started", cut to 1000 characters. Rows after the first have no
      // time and level 0.
      const int eq = i == 0 ? line.indexOf(QLatin1Char('=')) : -1;
      if (eq >= 0) {
        add(line.left(eq), true);
        add(line.mid(eq + 1).left(1000), false);
      } else {
        add(line, i == 0);
      }
    }
  }
  UpdateScrollBars(true);
}

void TMessagesTable::Clear() {
  FContentWidth = 0;
  FMessages.Clear();
  // An empty painted range makes hit tests find nothing until the next paint.
  FPaintedFrom = FPaintedTo = FPaintedRows = 0;
  UpdateScrollBars(true);
}

void TMessagesTable::UpdateScrollBars(bool toEnd) {
  // Setting a range can resize the viewport and call back here through resizeEvent; the flag stops
  // that nesting.
  if (FInScrollUpdate)
    return;
  FInScrollUpdate = true;
  QScrollBar *vsb = verticalScrollBar();
  QScrollBar *hsb = horizontalScrollBar();
  const int n = FMessages.Count();
  // Showing or hiding a bar changes the viewport's height; the second round
  // takes the rows that fit then.
  // Every range change queues a layout pass of the scroll area, and the log
  // adds many lines in a row: the bars' signals go only when a bar appears
  // or goes (the paint below follows the new values anyway).
  auto set = [](QScrollBar *bar, int page, int max) {
    // The bar stays quiet only when the new range keeps it as shown or hidden as it was (shown
    // means maximum above minimum).
    const QSignalBlocker quiet((bar->maximum() > bar->minimum()) == (max > 0) ? bar : nullptr);
    if (bar->pageStep() != page)
      bar->setPageStep(page);
    if (bar->maximum() != max || bar->minimum() != 0)
      bar->setRange(0, max);
  };
  const int rowHeight = RowHeight();
  for (int round = 0; round < 2; ++round) {
    const int height = viewport()->height();
    // Rows that fit fully: height 100 with 14 px rows gives 7, so 20 messages give a maximum of
    // ScrollMaximum(20, 7) = 14.
    FRowsVisible = height / rowHeight;
    set(vsb, FRowsVisible > 0 ? FRowsVisible : 1, ScrollMaximum(n, FRowsVisible));
    // The horizontal page is an eighth of the content: 800 px gives a page of 100 and a maximum of
    // 701.
    const int hpage = FContentWidth / 8;
    set(hsb, hpage > 0 ? hpage : 1, ScrollMaximum(FContentWidth, hpage));
    if (viewport()->height() == height)
      break;
  }
  if (toEnd && vsb->value() != vsb->maximum()) {
    const QSignalBlocker quiet(vsb);
    // n is past the maximum; the bar clamps it to the last page.
    vsb->setValue(n);
  }
  // A pending position is applied once, when some content width exists, and then marked applied so
  // later updates keep the user's scrolling.
  if (FPendingHScroll != PENDING_HSCROLL_NEVER_SET && FPendingHScroll != PENDING_HSCROLL_APPLIED &&
      FContentWidth != 0) {
    hsb->setValue(FPendingHScroll);
    FPendingHScroll = PENDING_HSCROLL_APPLIED;
    FHScrollPosition = hsb->value();
  }
  FInScrollUpdate = false;
  viewport()->update();
}

// Levels 1, 2 and 3 are info, warning and error; any other value paints in the simple colour.
QColor TMessagesTable::LevelColor(uint8_t level) const {
  switch (level) {
  case 1:
    return RGBColor(FMsgInfoColor);
  case 2:
    return RGBColor(FMsgWarningColor);
  case 3:
    return RGBColor(FMsgErrorColor);
  default:
    return RGBColor(FMsgSimpleColor);
  }
}

void TMessagesTable::PaintRows(QPainter &p, QSize size) {
  const TColor back = ColorToRGB(FColor);
  p.fillRect(QRect(QPoint(0, 0), size), RGBColor(back));
  auto line = [](TScadaCanvas &c, int x1, int y1, int x2, int y2) {
    c.MoveTo(x1, y1);
    c.LineTo(x2, y2);
  };
  p.setFont(font());
  const QFontMetrics fm(font());
  const int h = RowHeight();
  const int left = 2 - horizontalScrollBar()->value();
  const int right = size.width() - 2;
  const QScrollBar *vsb = verticalScrollBar();
  const bool vsbShown = vsb->maximum() > vsb->minimum();
  const int vsbWidth = vsbShown ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
  const int n = FMessages.Count();
  const int first = vsbShown ? vsb->value() : 0;
  // XOR with the background gives a grid colour that stays close to it whatever the background is.
  const TColor lineColor = back ^ 0x202020;
  TScadaCanvas canvas(p);
  const QColor timeColor = RGBColor(FTimeColor);
  int &tcw = MessagesTimeColumnWidth();
  int secondLineX = INT_MIN;
  bool grew = false;
  int k = 0;
  int i = first;
  // i walks items and k counts drawn rows; a hidden item uses up a slot of the page without
  // drawing a row, so collapsing leaves blank space at the bottom.
  for (; i < n && i < first + FRowsVisible; ++i) {
    TMessageItem &it = FMessages[i];
    if (it.Collapsed && !it.GroupHead)
      continue; // hidden: no row, but it counts against the page
    const int top = h * k + 2;
    const int bottom = h * (k + 1);
    ++k;
    it.Bounds = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    // Each timed row overwrites the shared width with its own measured width, so the last timed
    // row painted sets the column for the rows after it.
    if (!it.Time.isEmpty())
      tcw = fm.horizontalAdvance(it.Time);
    const int rowWidth = tcw + h + fm.horizontalAdvance(it.Text) - vsbWidth;
    // The content width only grows here and is reset only by Clear, so the rerun of
    // UpdateScrollBars at the end settles after one extra paint.
    if (rowWidth > FContentWidth) {
      FContentWidth = rowWidth;
      grew = true;
    }
    const int rowH = bottom - top;
    const int timeX = left + h;
    const int msgX = timeX + tcw + h;
    if (!it.Time.isEmpty()) {
      p.setPen(timeColor);
      p.drawText(QRect(timeX, top, tcw + 1, rowH), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                 it.Time);
    }
    if (!it.Text.isEmpty() && msgX < right) {
      p.setPen(LevelColor(it.Level));
      p.drawText(QRect(msgX, top, right - msgX, rowH),
                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, it.Text);
    }
    // The green mark shows that the row's data object still exists.
    if (it.Data)
      canvas.FillRect(QRect(QPoint(msgX - h + 4, top + 4), QPoint(msgX - h + 6, bottom - 5)), clGreen);
    canvas.SetPen(lineColor);
    // A separator is drawn only above a row that starts a message, so a message's continuation
    // rows stay together.
    if (FHorizontalLines && i + 1 < n && !FMessages[i + 1].Time.isEmpty())
      line(canvas, 0, bottom, size.width(), bottom);
    line(canvas, msgX - h / 2, top - 2, msgX - h / 2, bottom + 1);
    if (secondLineX == INT_MIN)
      secondLineX = msgX - (tcw / 25) * 25 - h / 4 + 2;
    line(canvas, secondLineX, top - 2, secondLineX, bottom + 1);
    if (it.GroupID != 0)
      canvas.FillRect(QRect(left - h / 2, top, h + h / 2, rowH), back ^ ColorToRGB(it.GroupColor));
    // The box appears only when the next item continues the same group; it shows a minus, and a
    // plus while collapsed.
    if (it.GroupHead && i + 1 < n && FMessages[i + 1].GroupID == it.GroupID) {
      const int s = h - 4;
      const int x0 = left + 1, y0 = top + (rowH - s) / 2;
      canvas.SetPen(RGBToColor(128, 128, 128));
      canvas.SetBrush(clNone);
      canvas.Rectangle(x0, y0, x0 + s, y0 + s);
      canvas.SetPen(RGBToColor(32, 32, 32));
      const int mid = (s - 1) / 2;
      line(canvas, x0 + 2, y0 + mid, x0 + s - 2, y0 + mid);
      if (it.Collapsed)
        line(canvas, x0 + mid, y0 + 2, x0 + mid, y0 + s - 2);
    }
  }
  // The range and row count are what ItemAtPoint and PaintedRows read.
  FPaintedFrom = first;
  FPaintedTo = i;
  FPaintedRows = k;
  if (grew)
    UpdateScrollBars(false);
}

void TMessagesTable::paintEvent(QPaintEvent *) {
  QPainter p(viewport());
  PaintRows(p, viewport()->size());
}

int TMessagesTable::ItemAtPoint(QPoint pt, bool boxOnly) const {
  const int n = FMessages.Count();
  int hit = -1;
  for (int i = FPaintedFrom; i < FPaintedTo && i < n; ++i) {
    const TMessageItem &it = FMessages[i];
    if (it.Collapsed && !it.GroupHead)
      continue;
    if (boxOnly) {
      // The box test uses a square of row height at x 0; a hit on a row that is not a head returns
      // -1 at once.
      const QRect box(0, it.Bounds.top(), it.Bounds.height(), it.Bounds.height());
      if (box.contains(pt)) {
        if (!it.GroupHead)
          return -1;
        hit = i;
        break;
      }
    } else if (it.Bounds.contains(pt)) {
      hit = i;
      break;
    }
  }
  // Steps back to the message's first, timed row.
  while (hit > 0 && FMessages[hit].Time.isEmpty())
    --hit;
  return hit;
}

// Heads are collapsed too, but they keep showing as rows.
void TMessagesTable::SetAllCollapsed(bool collapsed) {
  for (int i = 0; i < FMessages.Count(); ++i)
    if (FMessages[i].GroupID != 0)
      FMessages[i].Collapsed = collapsed;
  viewport()->update();
}

void TMessagesTable::CopyToClipboard() {
  const QString text = FMessages.AsText();
  // The program's own clipboard when there is one, the system clipboard otherwise.
  if (Clipboard())
    Clipboard()->SetAsText(text);
  else
    QApplication::clipboard()->setText(text);
}

void TMessagesTable::resizeEvent(QResizeEvent *e) {
  QAbstractScrollArea::resizeEvent(e);
  UpdateScrollBars(false);
}

void TMessagesTable::changeEvent(QEvent *e) {
  QAbstractScrollArea::changeEvent(e);
  if (e->type() == QEvent::FontChange)
    UpdateScrollBars(false);
}

void TMessagesTable::mousePressEvent(QMouseEvent *e) {
  if (!hasFocus())
    setFocus(Qt::MouseFocusReason);
  if (e->button() != Qt::LeftButton)
    return QAbstractScrollArea::mousePressEvent(e);
  const int hit = ItemAtPoint(e->position().toPoint(), true);
  if (hit < 0)
    return;
  TMessageItem &head = FMessages[hit];
  head.Collapsed = !head.Collapsed;
  // Following items take the head's new state up to the first item with another ID.
  for (int i = hit + 1; i < FMessages.Count() && FMessages[i].GroupID == head.GroupID; ++i)
    FMessages[i].Collapsed = head.Collapsed;
  viewport()->update();
}

void TMessagesTable::mouseDoubleClickEvent(QMouseEvent *e) {
  const int hit = ItemAtPoint(e->position().toPoint(), false);
  if (hit < 0)
    return;
  try {
    // A deleted object reads as null, and anything that is not a THWItem casts to null; both end
    // the click.
    auto *item = qobject_cast<THWItem *>(FMessages[hit].Data.data());
    ICFListWindow *window = item ? CurrentCFWindow() : nullptr;
    if (!window)
      return;
    TItemList list;
    list.Add(item);
    SelectItemsInTree(window->TreeView(), list);
    window->TakeFocus();
  } catch (const std::exception &ex) {
    WriteLog(std::string("MessagesTable double click: ") + ex.what());
  }
}

void TMessagesTable::wheelEvent(QWheelEvent *e) {
  QScrollBar *vsb = verticalScrollBar();
  // One row per wheel event, whatever the size of the turn.
  vsb->setValue(vsb->value() + (e->angleDelta().y() > 0 ? -1 : 1));
  e->accept();
}

void TMessagesTable::keyPressEvent(QKeyEvent *e) {
  QScrollBar *vsb = verticalScrollBar();
  switch (e->key()) {
  case Qt::Key_PageUp:
    vsb->triggerAction(QAbstractSlider::SliderPageStepSub);
    break;
  case Qt::Key_PageDown:
    vsb->triggerAction(QAbstractSlider::SliderPageStepAdd);
    break;
  case Qt::Key_Home:
    vsb->setValue(0);
    break;
  case Qt::Key_End:
    vsb->setValue(vsb->maximum());
    break;
  case Qt::Key_Up:
    vsb->triggerAction(QAbstractSlider::SliderSingleStepSub);
    break;
  case Qt::Key_Down:
    vsb->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    break;
  default:
    QAbstractScrollArea::keyPressEvent(e);
    // The base class sees the key first; Delete alone then clears, which also covers the menu
    // entry's shortcut.
    if (e->key() == Qt::Key_Delete && e->modifiers() == Qt::NoModifier)
      Clear();
    return;
  }
  e->accept();
}

void TMessagesTable::contextMenuEvent(QContextMenuEvent *e) {
  FMenu->popup(e->globalPos());
}

void TMessagesTable::scrollContentsBy(int, int) {
  // The deltas are unused: PaintRows reads the scroll bars' values itself, so a repaint is enough.
  FHScrollPosition = horizontalScrollBar()->value();
  viewport()->update();
}
