// TScadaShape, a signal lamp whose outline may be a free polygon, and the
// point list it draws (the pipe lines use the same list).
#pragma once

#include "lamps/SLights2.h"
#include "rtl/Collections.h"

#include <QPolygon>
#include <functional>

class TPoints : public TCollectionItem {
  Q_OBJECT
  Q_PROPERTY(int X READ X WRITE SetX)
  Q_PROPERTY(int Y READ Y WRITE SetY)

public:
  Q_INVOKABLE TPoints() = default;
  int X() const { return FX; }
  // The corner moves at the next paint: no repaint here.
  void SetX(int v) { FX = v; }
  int Y() const { return FY; }
  void SetY(int v) { FY = v; }
  // Copies X and Y, calls OnChange, then tells the collection.
  void Assign(const TPoints &source);
  std::function<void(TPoints *)> OnChange;

private:
  int FX = 0;
  int FY = 0;
};

class TPointCollection : public TCollection {
  Q_OBJECT

public:
  explicit TPointCollection(QWidget *owner);
  QWidget *GetOwner() const { return FOwner; }
  TPoints *Add() { return static_cast<TPoints *>(TCollection::Add()); }
  TPoints *GetItem(int i) const { return static_cast<TPoints *>(Items(i)); }
  void Assign(const TPointCollection &source);
  QPolygon Polygon() const;

protected:
  // Any change of the points shows at once.
  void Update(TCollectionItem *item) override;

private:
  QWidget *FOwner;
  bool FAssigning = false;
};

class TScadaShape : public TScadaLight2 {
  Q_OBJECT
  // On is the default, so a form that skips defaults keeps only off; the
  // property streams read only what the reading shape stores, so no stored
  // condition here.
  Q_CLASSINFO("default:CustomShape", "1")
  Q_PROPERTY(bool CustomShape READ CustomShape WRITE SetCustomShape)
  Q_PROPERTY(TPointCollection *PointCollection READ PointCollection)
  Q_PROPERTY(bool TagReferences READ TagReferences WRITE SetTagReferences)

public:
  explicit TScadaShape(QWidget *parent = nullptr);
  ~TScadaShape() override;

  bool CustomShape() const { return FCustomShape; }
  void SetCustomShape(bool v);
  bool TagReferences() const { return FTagReferences; }
  void SetTagReferences(bool v);
  TPointCollection *PointCollection() const { return FPoints; }
  // A copy of the given points, painted at once.
  void SetPointCollection(const TPointCollection &points);

protected:
  bool OutlineContains(const QPoint &p) const override;
  void PaintTo(TScadaCanvas &canvas) override;

private:
  bool FTagReferences = true;
  bool FCustomShape = true;
  TPointCollection *FPoints;
};

void RegisterScadaShapeClass();
