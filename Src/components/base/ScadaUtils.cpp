/*
 * Each helper first tries the control as a TTagBoundInterface and falls back to Qt types. Tree
 * views count as drag sources, and a QTreeWidget gives the tag of its current item, following an
 * item link to its reference. The edit-value handler lives in a function-local static, so it
 * exists from first use and stays empty until SetEditTagValueHandler fills it.
 */
#include "base/ScadaUtils.h"

#include "base/ScadaComponent.h"
#include "items/HWTreeNodes.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <QTreeView>
#include <QTreeWidget>
#include <QVariant>

bool IsTagBoundComponent(const QObject *component) {
  auto *bound = dynamic_cast<const TTagBoundInterface *>(component);
  return bound && bound->IsTagBound();
}

TTag *TTagList::GetTag(int index) const {
  return dynamic_cast<TTag *>(GetItem(index));
}

int GetControlTag(const QObject *control) {
  // A missing property gives an invalid QVariant, whose toInt is 0.
  return control ? control->property("Tag").toInt() : 0;
}

void SetControlTag(QObject *control, int value) {
  if (control)
    control->setProperty("Tag", value);
}

bool IsTagDragSource(const QObject *control) {
  if (!control)
    return false;
  // A tag-bound control decides for itself, but only while it is bound to a tag.
  if (auto *bound = dynamic_cast<const TTagBoundInterface *>(control))
    return bound->IsTagBound() && bound->IsTagDragSource();
  return qobject_cast<const QTreeView *>(control) != nullptr;
}

void SetFormTagDragMode(QWidget *form, bool automatic) {
  if (!form)
    return;
  // Read by name: the property sits on whichever class publishes it.
  for (QWidget *child : form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
    if (!IsTagDragSource(child))
      continue;
    // A tree view switches Qt's own drag enabling. Another source changes only when its
    // meta-object publishes "DragMode", so setProperty never adds a dynamic property.
    if (auto *tree = qobject_cast<QTreeView *>(child))
      tree->setDragEnabled(automatic);
    else if (child->metaObject()->indexOfProperty("DragMode") >= 0)
      child->setProperty("DragMode", automatic ? 1 : 0);
  }
}

void GetTagAtPoint(QWidget *component, TTag *&tag, const QPoint &point) {
  if (!component)
    return;
  // A tag-bound component answers alone and gets no tree fallback, even when it leaves tag
  // unchanged.
  if (auto *bound = dynamic_cast<TTagBoundInterface *>(component)) {
    bound->TagAtPoint(point, tag);
    return;
  }
  // For a tree the point is not used; the current item decides.
  if (auto *tree = qobject_cast<QTreeWidget *>(component)) {
    THWItem *item = NodeItem(tree->currentItem());
    if (auto *link = dynamic_cast<TCustomItemLink *>(item))
      item = link->Reference();
    if (auto *t = dynamic_cast<TTag *>(item))
      tag = t;
  }
}

THinter *GetComponentHinter(QObject *component) {
  auto *bound = dynamic_cast<TTagBoundInterface *>(component);
  return bound ? bound->OwnedHinter() : nullptr;
}

namespace {
TEditTagValueHandler &EditTagValueHandler() {
  static TEditTagValueHandler handler;
  return handler;
}
} // namespace

void SetEditTagValueHandler(TEditTagValueHandler handler) {
  EditTagValueHandler() = std::move(handler);
}

bool EditTagValue(TTag *tag, QWidget *control) {
  const TEditTagValueHandler &handler = EditTagValueHandler();
  // A null tag or an empty handler gives false without calling anything.
  return tag && handler && handler(tag, control);
}
