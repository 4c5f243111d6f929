// Children arranged by their Align, as the platform's forms do: top ones
// from the top in the order of their Top, bottom ones from the bottom, then
// left and right ones, and the client one in what is left. A splitter
// (TSplitter) resizes the aligned neighbour before it. The dock panels and
// the runtime main window use it.
#pragma once

#include "base/ScadaLimits.h"

#include <QObject>
#include <QWidget>

void SetWidgetAlign(QWidget *w, TAlign align);
TAlign WidgetAlign(const QWidget *w);

// Places the visible aligned children of parent now.
void ArrangeAligned(QWidget *parent);

// Keeps parent's aligned children arranged on every resize and whenever a
// child comes, goes, shows or hides. Owned by the parent.
class TAlignLayout : public QObject {
  Q_OBJECT
public:
  static TAlignLayout *Install(QWidget *parent);
  void Arrange() { ArrangeAligned(FParent); }

protected:
  bool eventFilter(QObject *o, QEvent *e) override;

private:
  explicit TAlignLayout(QWidget *parent);
  QWidget *FParent;
  bool FArranging = false;
};

// A 6-px bar that resizes the aligned control on its outer side while dragged.
class TSplitter : public QWidget {
  Q_OBJECT
public:
  explicit TSplitter(QWidget *parent, TAlign align);
  int MinSize() const { return FMinSize; }
  void SetMinSize(int v) { FMinSize = v; }
  // The control it resizes: the nearest one of its alignment on its outer side.
  QWidget *Neighbour() const;

protected:
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;

private:
  int FMinSize = 50;
  bool FDragging = false;
  QPoint FPressGlobal;
  int FStartSize = 0;
};
