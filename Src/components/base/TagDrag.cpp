/*
 * Runs tag drags for TTagDragSource through a replaceable runner held in a function-local static,
 * which defaults to QDrag::exec with copy and link actions. Press arms. Move turns an armed press
 * past the start-drag distance into one drag and disarms. Release reports a click for a press that
 * is still armed, and FDragged records whether the last press became a drag.
 */
#include "base/TagDrag.h"

#include "tags/HWTags.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace {

Qt::DropAction ExecDrag(QDrag *drag) {
  return drag->exec(Qt::CopyAction | Qt::LinkAction);
}

TTagDragRunner &Runner() {
  static TTagDragRunner runner = ExecDrag;
  return runner;
}

} // namespace

TTagDragRunner SetTagDragRunner(TTagDragRunner runner) {
  TTagDragRunner old = std::move(Runner());
  // An empty runner restores the default exec runner.
  Runner() = runner ? std::move(runner) : TTagDragRunner(ExecDrag);
  return old;
}

QMimeData *CreateTagMimeData(TTag *tag) {
  auto *data = new QMimeData;
  data->setText(QString::fromStdString(GetParentedName(tag)));
  // The ID travels as decimal text bytes: 42 becomes "42".
  data->setData(TagIDMimeType, QByteArray::number(tag->GetID()));
  return data;
}

void TTagDragSource::SetDragMode(TDragMode mode) {
  FMode = mode;
  // Leaving automatic mode drops a press that is still armed.
  if (mode != dmAutomatic)
    FArmed = false;
}

bool TTagDragSource::Press(const QMouseEvent *event, TTag *tag) {
  FDragged = false;
  FArmed = FMode == dmAutomatic && tag && event->button() == Qt::LeftButton;
  if (FArmed)
    FPressPos = event->position().toPoint();
  return FArmed;
}

TTagDragSource::TDragEnd TTagDragSource::Move(const QMouseEvent *event, TTag *tag) {
  if (!FArmed || !(event->buttons() & Qt::LeftButton))
    return deNone;
  // Manhattan distance: a press at (10,10) and a move to (13,12) give 5, compared against
  // startDragDistance.
  if ((event->position().toPoint() - FPressPos).manhattanLength() <
      QApplication::startDragDistance())
    return deNone;
  // Disarmed before the tag check, so later moves do not retry and the release is no click.
  FArmed = false;
  if (!tag)
    return deNone;
  FDragged = true;
  // Parented to the control: a control destroyed during the drag takes the
  // drag object along, and the result still comes back.
  QPointer<QDrag> drag = new QDrag(FControl);
  drag->setMimeData(CreateTagMimeData(tag));
  const Qt::DropAction action = Runner()(drag);
  // The QPointer is null when the control, and with it the drag, was destroyed during the run.
  if (drag)
    drag->deleteLater();
  // IgnoreAction means nobody took the drop.
  return action == Qt::IgnoreAction ? deNoTarget : deDropped;
}

bool TTagDragSource::Release(const QMouseEvent *event) {
  const bool click = FArmed && event->button() == Qt::LeftButton;
  FArmed = false;
  return click;
}
