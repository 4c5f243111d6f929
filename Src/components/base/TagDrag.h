// The tag drag of the tag-bound controls: in automatic drag mode a left
// press arms it, and a move past the platform's drag distance carries the
// bound tag off as a QDrag (its parented name as text and its ID as
// "application/x-scada-tag-id"), for a trend to take. A drag that ends on no
// target counts as a click; so does a press released before the distance.
// One helper serves the painted components and the input controls that
// derive from Qt's own widgets. GUI thread.
#pragma once

#include "base/ScadaTypes.h"

#include <QPoint>
#include <Qt>
#include <functional>

class QDrag;
class QMimeData;
class QMouseEvent;
class QWidget;
class TTag;

inline constexpr const char *TagIDMimeType = "application/x-scada-tag-id";

// The payload every drag source gives for tag.
QMimeData *CreateTagMimeData(TTag *tag);

// How a prepared drag runs: QDrag::exec (copy or link) unless another
// runner is installed; the offscreen platform ends every drag at once, so
// the tests deliver it to their targets themselves. Gives the old runner.
using TTagDragRunner = std::function<Qt::DropAction(QDrag *drag)>;
TTagDragRunner SetTagDragRunner(TTagDragRunner runner);

class TTagDragSource {
public:
  enum TDragEnd { deNone, deNoTarget, deDropped };

  explicit TTagDragSource(QWidget *control) : FControl(control) {}

  TDragMode DragMode() const { return FMode; }
  void SetDragMode(TDragMode mode);

  // A left press in automatic mode with a tag arms the drag: true then.
  bool Press(const QMouseEvent *event, TTag *tag);
  // Past the drag distance of an armed press: runs the drag of tag (blocks
  // until it ends, as QDrag::exec does) and tells how it ended; deNone
  // otherwise. A drop handler may destroy the control: callers guard it
  // before they go on (the helper touches nothing after the drag).
  TDragEnd Move(const QMouseEvent *event, TTag *tag);
  // A release of an armed press that never became a drag: true (the press
  // ends as a click); disarms either way.
  bool Release(const QMouseEvent *event);
  bool Armed() const { return FArmed; }
  // The last press became a drag: its late release is no click.
  bool Dragged() const { return FDragged; }

private:
  QWidget *FControl;
  TDragMode FMode = dmManual;
  bool FArmed = false;
  bool FDragged = false;
  QPoint FPressPos;
};
