#include "base/ScadaUtils.h"

#include "base/ScadaComponent.h"
#include "items/HWTreeNodes.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <QTreeWidget>

bool IsTagBoundComponent(const QObject *component) {
  auto *bound = dynamic_cast<const TTagBoundInterface *>(component);
  return bound && bound->IsTagBound();
}

void GetTagAtPoint(QWidget *component, TTag *&tag, const QPoint &point) {
  if (!component)
    return;
  if (auto *bound = dynamic_cast<TTagBoundInterface *>(component)) {
    bound->TagAtPoint(point, tag);
    return;
  }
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
  return tag && handler && handler(tag, control);
}
