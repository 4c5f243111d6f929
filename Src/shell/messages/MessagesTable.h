// The owner-drawn list of the framework message log: one row per line, a
// time column, colours by severity, collapsible blocks by message pass,
// copying as tab-separated text and a double click that selects the line's
// item in the current configuration window. The log window (MessagesUnit)
// is its only user; GUI thread only.
#pragma once

#include "gui/Graphics.h"

#include <QAbstractScrollArea>
#include <QPointer>
#include <QRect>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QMenu;

// One row. Data is a guarded reference: an item deleted after its line was
// written reads as null, so a double click on that line does nothing.
struct TMessageItem {
  int GroupID = 0;
  TColor GroupColor = 0;
  QPointer<QObject> Data;
  bool Collapsed = false;
  bool GroupHead = false;
  QRect Bounds; // where the row was painted last
  QString Time;
  QString Text;
  uint8_t Level = 0;
};

class TMessageList {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TMessageItem &operator[](int i) { return FItems[static_cast<size_t>(i)]; }
  const TMessageItem &operator[](int i) const { return FItems[static_cast<size_t>(i)]; }
  // A new item at the end with the given GroupID; the first item of the
  // directly preceding run of that ID becomes its head.
  TMessageItem &Add(int groupID);
  // Drops the oldest items so that keep remain.
  void KeepNewest(int keep);
  void Clear();
  // "%d\t%s\t%s" (1-based position, Time, Text) per item, joined by "\r\n".
  QString AsText() const;

private:
  std::vector<TMessageItem> FItems;
  int FRunStart = 0; // first index of the run the last item belongs to
};

// The largest position of a scroll bar with range 0..n and page p, by the
// platform rule (a page of p items reaches n - p + 1; no page reaches n).
constexpr int ScrollMaximum(int n, int page) {
  const int m = n - (page > 1 ? page - 1 : 0);
  return m > 0 ? m : 0;
}

// The time column width all tables share (175 at start); every painted row
// with a time sets it to that time's measured width.
int &MessagesTimeColumnWidth();

// The pending horizontal position's reserved values.
constexpr int PENDING_HSCROLL_NEVER_SET = 0xFEDCBA;
constexpr int PENDING_HSCROLL_APPLIED = 0xABCDEF;

class TMessagesTable : public QAbstractScrollArea {
  Q_OBJECT
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(int TimeColor READ TimeColor WRITE SetTimeColor)
  Q_PROPERTY(int MsgSimpleColor READ MsgSimpleColor WRITE SetMsgSimpleColor)
  Q_PROPERTY(int MsgInfoColor READ MsgInfoColor WRITE SetMsgInfoColor)
  Q_PROPERTY(int MsgWarningColor READ MsgWarningColor WRITE SetMsgWarningColor)
  Q_PROPERTY(int MsgErrorColor READ MsgErrorColor WRITE SetMsgErrorColor)
  Q_PROPERTY(int MaxMessagesCount READ MaxMessagesCount WRITE SetMaxMessagesCount)
  Q_PROPERTY(bool HorizontalLines READ HorizontalLines WRITE SetHorizontalLines)
public:
  explicit TMessagesTable(QWidget *parent = nullptr);
  ~TMessagesTable() override;

  // The group colour is the current pass colour unless the caller took it
  // when the line was made.
  void AddMessage(const QString &time, const QString &text, uint8_t level, QObject *data,
                  int groupID, std::optional<TColor> groupColor = std::nullopt);
  void Clear();
  void UpdateScrollBars(bool toEnd);
  // Hit test in client (viewport) coordinates; the index of the message's
  // first line, or -1.
  int ItemAtPoint(QPoint p, bool boxOnly) const;
  // Collapse or expand every item that belongs to a group.
  void SetAllCollapsed(bool collapsed);
  // The whole list to the program's clipboard.
  void CopyToClipboard();

  TMessageList &Messages() { return FMessages; }
  const TMessageList &Messages() const { return FMessages; }
  int RowsVisible() const { return FRowsVisible; }
  int ContentWidth() const { return FContentWidth; }
  // The absolute font height + 3.
  int RowHeight() const;
  int PendingHScroll() const { return FPendingHScroll; }
  void SetPendingHScroll(int v) { FPendingHScroll = v; }
  int HScrollPosition() const { return FHScrollPosition; }
  QMenu *PopupMenu() const { return FMenu; }
  // Rows the last paint drew (hidden items take none).
  int PaintedRows() const { return FPaintedRows; }

  TColor Color() const { return FColor; }
  void SetColor(TColor c) { SetColorField(FColor, c); }
  TColor TimeColor() const { return FTimeColor; }
  void SetTimeColor(TColor c) { SetColorField(FTimeColor, c); }
  TColor MsgSimpleColor() const { return FMsgSimpleColor; }
  void SetMsgSimpleColor(TColor c) { SetColorField(FMsgSimpleColor, c); }
  TColor MsgInfoColor() const { return FMsgInfoColor; }
  void SetMsgInfoColor(TColor c) { SetColorField(FMsgInfoColor, c); }
  TColor MsgWarningColor() const { return FMsgWarningColor; }
  void SetMsgWarningColor(TColor c) { SetColorField(FMsgWarningColor, c); }
  TColor MsgErrorColor() const { return FMsgErrorColor; }
  void SetMsgErrorColor(TColor c) { SetColorField(FMsgErrorColor, c); }
  int MaxMessagesCount() const { return FMaxMessagesCount; }
  void SetMaxMessagesCount(int v) { FMaxMessagesCount = v; }
  bool HorizontalLines() const { return FHorizontalLines; }
  void SetHorizontalLines(bool v) {
    FHorizontalLines = v;
    viewport()->update();
  }

  // Paints the visible rows onto any device of the viewport's size (the
  // viewport's own paint and the benchmarks use it).
  void PaintRows(QPainter &p, QSize size);

protected:
  void paintEvent(QPaintEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void changeEvent(QEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseDoubleClickEvent(QMouseEvent *e) override;
  void wheelEvent(QWheelEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void contextMenuEvent(QContextMenuEvent *e) override;
  void scrollContentsBy(int dx, int dy) override;

private:
  void SetColorField(TColor &field, TColor c) {
    field = c;
    viewport()->update();
  }
  QColor LevelColor(uint8_t level) const;

  TMessageList FMessages;
  TColor FColor = clWhite;
  TColor FTimeColor = clGrayText;
  TColor FMsgSimpleColor = clWindowText;
  TColor FMsgInfoColor = 21760;
  TColor FMsgWarningColor = 0x800000;
  TColor FMsgErrorColor = 255;
  int FMaxMessagesCount = 5000;
  bool FHorizontalLines = true;
  int FRowsVisible = 0;
  int FContentWidth = 0;
  int FPendingHScroll = PENDING_HSCROLL_NEVER_SET;
  int FHScrollPosition = 0;
  int FPaintedFrom = 0, FPaintedTo = 0; // item range of the last paint
  int FPaintedRows = 0;
  bool FInScrollUpdate = false;
  QMenu *FMenu = nullptr;
};
