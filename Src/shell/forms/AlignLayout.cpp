/*
 * Positions a parent's children by an alignment value stored as a widget property. ArrangeAligned
 * places them once, TAlignLayout re-runs it from an event filter on the parent and its children,
 * and TSplitter resizes its neighbour and re-runs it. Widgets without the property, and alNone or
 * alCustom ones, are left where they are.
 */
#include "forms/AlignLayout.h"

#include <QChildEvent>
#include <QEvent>
#include <QMouseEvent>
#include <algorithm>
#include <vector>

namespace {
const char kAlignProperty[] = "scadaAlign";
}

void SetWidgetAlign(QWidget *w, TAlign align) {
  w->setProperty(kAlignProperty, int(align));
  if (QWidget *p = w->parentWidget())
    ArrangeAligned(p);
}

TAlign WidgetAlign(const QWidget *w) {
  QVariant v = w->property(kAlignProperty);
  return v.isValid() ? TAlign(v.toInt()) : alNone;
}

void ArrangeAligned(QWidget *parent) {
  if (!parent)
    return;
  // Hidden children and top-level windows take no space; the rest are bucketed by alignment.
  std::vector<QWidget *> kids[alCustom + 1];
  for (QObject *o : parent->children()) {
    auto *w = qobject_cast<QWidget *>(o);
    if (!w || w->isWindow() || w->isHidden())
      continue;
    TAlign a = WidgetAlign(w);
    if (a != alNone && a != alCustom)
      kids[a].push_back(w);
  }
  auto byY = [](QWidget *a, QWidget *b) { return a->y() < b->y(); };
  auto byX = [](QWidget *a, QWidget *b) { return a->x() < b->x(); };
  std::stable_sort(kids[alTop].begin(), kids[alTop].end(), byY);
  // The bottom and right lists sort descending, so the widget nearest the edge is placed first.
  std::stable_sort(kids[alBottom].begin(), kids[alBottom].end(),
                   [&](QWidget *a, QWidget *b) { return byY(b, a); });
  std::stable_sort(kids[alLeft].begin(), kids[alLeft].end(), byX);
  std::stable_sort(kids[alRight].begin(), kids[alRight].end(),
                   [&](QWidget *a, QWidget *b) { return byX(b, a); });
  QRect r = parent->contentsRect();
  int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
  // In a 200x100 rect, a 20-high top, a 10-high bottom and a 30-wide left leave the left widget at
  // (0,20,30,70) and the client at (30,20,170,70).
  for (QWidget *w : kids[alTop]) {
    w->setGeometry(left, top, right - left, w->height());
    top += w->height();
  }
  for (QWidget *w : kids[alBottom]) {
    bottom -= w->height();
    w->setGeometry(left, bottom, right - left, w->height());
  }
  for (QWidget *w : kids[alLeft]) {
    w->setGeometry(left, top, w->width(), std::max(0, bottom - top));
    left += w->width();
  }
  for (QWidget *w : kids[alRight]) {
    right -= w->width();
    w->setGeometry(right, top, w->width(), std::max(0, bottom - top));
  }
  // Every client widget gets the same remaining rectangle. The max calls keep sizes from going
  // negative when the edges overlap.
  for (QWidget *w : kids[alClient])
    w->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

TAlignLayout::TAlignLayout(QWidget *parent) : QObject(parent), FParent(parent) {
  parent->installEventFilter(this);
}

TAlignLayout *TAlignLayout::Install(QWidget *parent) {
  // Reuses an existing direct-child layout, so repeated Install calls share one filter.
  if (auto *l = parent->findChild<TAlignLayout *>(QString(), Qt::FindDirectChildrenOnly))
    return l;
  return new TAlignLayout(parent);
}

bool TAlignLayout::eventFilter(QObject *o, QEvent *e) {
  // FArranging keeps events caused by the arrangement itself from starting it again.
  if (o == FParent && !FArranging) {
    switch (e->type()) {
    case QEvent::Resize:
    case QEvent::ChildAdded:
    case QEvent::ChildRemoved:
    case QEvent::LayoutRequest:
      FArranging = true;
      ArrangeAligned(FParent);
      FArranging = false;
      break;
    case QEvent::ChildPolished:
      break;
    default:
      break;
    }
    // Each new widget child gets this filter too, so its showing or hiding reaches the branch
    // below.
    if (e->type() == QEvent::ChildAdded)
      if (auto *c = qobject_cast<QWidget *>(static_cast<QChildEvent *>(e)->child()))
        c->installEventFilter(this);
  } else if (o != FParent && !FArranging &&
             (e->type() == QEvent::ShowToParent || e->type() == QEvent::HideToParent)) {
    FArranging = true;
    ArrangeAligned(FParent);
    FArranging = false;
  }
  // Always false: the filter only observes, and every event still reaches its target.
  return false;
}

// ----------------------------------------------------------------- TSplitter

TSplitter::TSplitter(QWidget *parent, TAlign align) : QWidget(parent) {
  SetWidgetAlign(this, align);
  // Left, right and client splitters drag horizontally and are 6 px wide; top and bottom ones are
  // 6 px high.
  const bool vertical = align == alLeft || align == alRight || align == alClient;
  setCursor(vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
  if (vertical)
    resize(6, height());
  else
    resize(width(), 6);
}

QWidget *TSplitter::Neighbour() const {
  QWidget *p = parentWidget();
  if (!p)
    return nullptr;
  const TAlign a = WidgetAlign(this);
  QWidget *best = nullptr;
  for (QObject *o : p->children()) {
    auto *w = qobject_cast<QWidget *>(o);
    if (!w || w == this || w->isHidden() || WidgetAlign(w) != a)
      continue;
    // The one just outside the splitter.
    bool outside = (a == alTop && w->y() < y()) || (a == alBottom && w->y() > y()) ||
                   (a == alLeft && w->x() < x()) || (a == alRight && w->x() > x());
    if (!outside)
      continue;
    // Among the widgets outside, the closest wins: for alTop, that is the lowest one above the
    // splitter.
    if (!best || (a == alTop && w->y() > best->y()) || (a == alBottom && w->y() < best->y()) ||
        (a == alLeft && w->x() > best->x()) || (a == alRight && w->x() < best->x()))
      best = w;
  }
  return best;
}

void TSplitter::mousePressEvent(QMouseEvent *e) {
  QWidget *n = Neighbour();
  if (e->button() != Qt::LeftButton || !n)
    return;
  FDragging = true;
  // Global coordinates are used because the splitter itself moves as the neighbour resizes.
  FPressGlobal = e->globalPosition().toPoint();
  const TAlign a = WidgetAlign(this);
  FStartSize = (a == alTop || a == alBottom) ? n->height() : n->width();
}

void TSplitter::mouseMoveEvent(QMouseEvent *e) {
  QWidget *n = Neighbour();
  if (!FDragging || !n)
    return;
  const QPoint d = e->globalPosition().toPoint() - FPressGlobal;
  const TAlign a = WidgetAlign(this);
  int size = FStartSize;
  switch (a) {
  case alTop: size += d.y(); break;
  case alBottom: size -= d.y(); break;
  case alLeft: size += d.x(); break;
  case alRight: size -= d.x(); break;
  default: break;
  }
  // For alLeft starting at 120, a +30 px drag gives 150, and a -100 px drag gives 20, which is
  // held at the minimum of 50.
  size = std::max(size, FMinSize);
  if (a == alTop || a == alBottom)
    n->resize(n->width(), size);
  else
    n->resize(size, n->height());
  ArrangeAligned(parentWidget());
}

void TSplitter::mouseReleaseEvent(QMouseEvent *) {
  FDragging = false;
}
