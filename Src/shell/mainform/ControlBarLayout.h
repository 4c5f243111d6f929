// The tool-bar dock (TControlBar) that designed main forms carry, and the
// placing of the runtime main window's own controls in a form's control bar:
// the system tool bar and the clock panel with the clock and the exchange
// indicator. The runtime main window calls CreateMainFormControls from its
// constructor.
#pragma once

#include "mainform/MainFormUnit.h"

#include <QRect>
#include <QWidget>
#include <functional>
#include <vector>

// A band container: bands are its direct child widgets in the order they
// were put in. Its resize handler is a replaceable function. A band that may
// be dragged has a grabber in the gap on its left: dragging the grabber moves
// the band along its row, and the drop puts it in the order where it lies
// then; a last band that may not be dragged stays last. After a drop the
// bands are laid out again by the resize handler.
class TControlBar : public QWidget {
  Q_OBJECT
public:
  explicit TControlBar(QWidget *parent = nullptr);
  // The visible bands, in order.
  std::vector<QWidget *> Bands() const;
  // Only tool-bar bands may be dragged; the predicate says which ones (all
  // when unset).
  std::function<bool(QWidget *band)> CanDragBand;
  std::function<void()> OnResize;
  // The grabber of a band in bar coordinates (empty when it has none).
  QRect GrabberRect(QWidget *band) const;
  QWidget *DraggedBand() const { return FDragBand; }

protected:
  void resizeEvent(QResizeEvent *e) override;
  void childEvent(QChildEvent *e) override;
  void paintEvent(QPaintEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;

private:
  bool MayDrag(QWidget *band) const;
  QWidget *BandAtGrabber(QPoint p) const;
  void DropBand();

  std::vector<QWidget *> FOrder;
  QWidget *FDragBand = nullptr;
  int FDragOffset = 0; // the press's distance from the band's left edge
};

// The clock panel: the clock over the client area, the indicator along the
// bottom edge.
class TDateTimePanel : public QWidget {
  Q_OBJECT
public:
  TDateTimePanel(QWidget *parent, bool showExchangeIndicator, IExchangeOwner *owner);
  TDateTimeLabel *Clock() const { return FClock; }
  TExchangeIndicator *Indicator() const { return FIndicator; }

protected:
  void resizeEvent(QResizeEvent *e) override;

private:
  TDateTimeLabel *FClock;
  TExchangeIndicator *FIndicator;
};

struct TMainFormControls {
  TDateTimePanel *DateTimePanel = nullptr;
  TSystemToolBar *ToolBar = nullptr; // null without a control bar
};

// Creates the clock panel and, when the form has a control bar, the system
// tool bar, and places them: in a TControlBar both as bands with the layout
// below after every resize; in any other control bar only the clock panel,
// at its right edge (the tool bar then has no parent and goes with the
// owner). A click on the message label empties it and zeroes its counter,
// then runs the tool bar's own seam.
TMainFormControls CreateMainFormControls(QWidget *owner, QWidget *controlBar,
                                         bool showExchangeIndicator, IExchangeOwner *exchange);
// The tool-bar dock's layout: bands but the last at top 2 from left 11, 13
// apart; the clock panel flush right; the tool bar up to 13 short of it.
void LayoutToolBarDock(TControlBar *bar, TMainFormControls &controls);

void RegisterControlBarClass();
