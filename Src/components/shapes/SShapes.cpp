/*
 * Implements a lamp widget that, when CustomShape is on, paints and hit-tests a free polygon taken
 * from a point collection instead of the inherited lamp outline. The collection repaints its
 * owning widget whenever it reports a change. During Assign it suppresses those repaints and
 * issues a single repaint once the whole list is copied. The constructor seeds three points from
 * the widget's size at that moment, and PaintTo reads the points again on every paint, so edits
 * show at the next repaint.
 */
#include "shapes/SShapes.h"

#include "base/ScadaCanvas.h"

#include <QRegion>

// ---------------------------------------------------------------- TPoints

void TPoints::Assign(const TPoints &source) {
  FX = source.FX;
  FY = source.FY;
  if (OnChange)
    OnChange(this);
  Changed(false);
}

// -------------------------------------------------------- TPointCollection

TPointCollection::TPointCollection(QWidget *owner)
    : TCollection(&TPoints::staticMetaObject, FactoryOf<TPoints>(), owner), FOwner(owner) {}

void TPointCollection::Assign(const TPointCollection &source) {
  // Without this early return, Clear() would empty the source before the loop could read it.
  if (&source == this)
    return;
  // One repaint for the whole copy.
  FAssigning = true;
  Clear();
  for (int i = 0; i < source.Count(); ++i) {
    TPoints *p = Add();
    p->SetX(source.GetItem(i)->X());
    p->SetY(source.GetItem(i)->Y());
  }
  // The flag must be reset before Update runs, because Update skips the repaint while FAssigning
  // is set.
  FAssigning = false;
  Update(nullptr);
}

QPolygon TPointCollection::Polygon() const {
  // The polygon keeps the collection's order, and an empty collection gives an empty polygon,
  // which PaintTo does not draw.
  QPolygon poly(Count());
  for (int i = 0; i < Count(); ++i)
    poly.setPoint(i, GetItem(i)->X(), GetItem(i)->Y());
  return poly;
}

void TPointCollection::Update(TCollectionItem *) {
  if (FOwner && !FAssigning)
    FOwner->repaint();
}

// ------------------------------------------------------------ TScadaShape

TScadaShape::TScadaShape(QWidget *parent) : TScadaLight2(parent) {
  FPoints = new TPointCollection(this);
  // A triangle pointing down over the new lamp's 16 x 16.
  const QPoint corners[] = {{0, 0}, {width(), 0}, {width() / 2, height()}};
  for (const QPoint &c : corners) {
    TPoints *p = FPoints->Add();
    p->SetX(c.x());
    p->SetY(c.y());
  }
}

TScadaShape::~TScadaShape() {
  BeginDestroy();
  delete FPoints;
  FPoints = nullptr;
}

void TScadaShape::SetCustomShape(bool v) {
  if (FCustomShape == v)
    return;
  FCustomShape = v;
  Refresher();
  repaint();
}

void TScadaShape::SetTagReferences(bool v) {
  FTagReferences = v;
  update();
}

void TScadaShape::SetPointCollection(const TPointCollection &points) {
  FPoints->Assign(points);
}

bool TScadaShape::OutlineContains(const QPoint &p) const {
  if (!FCustomShape)
    return TScadaLight2::OutlineContains(p);
  // Built per test: the points may have moved without a repaint.
  return FPoints && QRegion(FPoints->Polygon(), Qt::OddEvenFill).contains(p);
}

void TScadaShape::PaintTo(TScadaCanvas &canvas) {
  if (!FCustomShape) {
    TScadaLight2::PaintTo(canvas);
    return;
  }
  canvas.SetPen(PenColor());
  canvas.SetPenWidth(PenWidth());
  canvas.SetBrush(BrushColor());
  if (FPoints->Count() > 0)
    canvas.Polygon(FPoints->Polygon());
  // The width is reset to 1 so the error marks ignore the shape's PenWidth.
  canvas.SetPenWidth(1);
  PaintError(canvas);
  if (FTagReferences)
    DrawTagLinkMark(this, canvas, Tag(), true);
}

void RegisterScadaShapeClass() {
  RegisterScadaComponentClassOf<TScadaShape>("TScadaShape");
}
