// Inner distances of a component's content (TMargins) and the four
// separately styled frame lines of the histogram trend (TBorder,
// TBorderLines), with the pen styles as Qt's.
#pragma once

#include "gui/Graphics.h"

#include <QObject>
#include <array>
#include <functional>

namespace ScadaPenEnums {
// Registers TPenStyle with Qt's meta-object system, so the Style property can be read and written
// by enumerator name. The using-enum below brings psSolid and the rest into the enclosing scope.
Q_NAMESPACE
enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
Q_ENUM_NS(TPenStyle)
} // namespace ScadaPenEnums
using TPenStyle = ScadaPenEnums::TPenStyle;
using enum ScadaPenEnums::TPenStyle;

Qt::PenStyle PenStyleToQt(TPenStyle style);

// A plain value copy of the four sides, as GetOffsets returns them.
struct TOffsets {
  int Left, Top, Right, Bottom;
};

// The class-info defaults of 0 match the field initialisers; keep both in step when one changes.
class TMargins : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:Left", "0")
  Q_CLASSINFO("default:Top", "0")
  Q_CLASSINFO("default:Right", "0")
  Q_CLASSINFO("default:Bottom", "0")
  Q_PROPERTY(int Left READ Left WRITE SetLeft)
  Q_PROPERTY(int Top READ Top WRITE SetTop)
  Q_PROPERTY(int Right READ Right WRITE SetRight)
  Q_PROPERTY(int Bottom READ Bottom WRITE SetBottom)

public:
  explicit TMargins(QObject *parent = nullptr) : QObject(parent) {}
  int Left() const { return FLeft; }
  void SetLeft(int v) { Store(FLeft, v); }
  int Top() const { return FTop; }
  void SetTop(int v) { Store(FTop, v); }
  int Right() const { return FRight; }
  void SetRight(int v) { Store(FRight, v); }
  int Bottom() const { return FBottom; }
  void SetBottom(int v) { Store(FBottom, v); }
  // The four values, then OnChange once.
  virtual void Assign(const TMargins *source);
  // Adds extra to every side. Example: Left 2 and extra 1 give 3 on the left, and every other side
  // also grows by 1.
  TOffsets GetOffsets(int extra) const {
    return {FLeft + extra, FTop + extra, FRight + extra, FBottom + extra};
  }
  // Null counts as not set; any nonzero side counts as set, a negative one included.
  static bool IsSet(const TMargins *m) {
    return m && (m->FLeft || m->FTop || m->FRight || m->FBottom);
  }

  // A single listener: assigning it replaces the one before.
  std::function<void(TMargins *)> OnChange;

protected:
  void DoChange() {
    if (OnChange)
      OnChange(this);
  }

private:
  // Storing an equal value sends no notice.
  void Store(int &field, int v) {
    if (field != v) {
      field = v;
      DoChange();
    }
  }
  // Stays zero unless a setter or Assign writes it.
  int FLeft = 0, FTop = 0, FRight = 0, FBottom = 0;
};

// One frame line with its own width, colour and pen style. The Width and Style class-info defaults
// match the field initialisers.
class TBorder : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:Width", "1")
  Q_CLASSINFO("default:Color", "8421504")
  Q_CLASSINFO("default:Style", "0")
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(ScadaPenEnums::TPenStyle Style READ Style WRITE SetStyle)

public:
  explicit TBorder(QObject *parent = nullptr) : QObject(parent) {}
  int Width() const { return FWidth; }
  void SetWidth(int v);
  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle v);
  void Assign(const TBorder *source);

  std::function<void(TBorder *)> OnChange;

private:
  void DoChange() {
    if (OnChange)
      OnChange(this);
  }
  int FWidth = 1;
  TColor FColor = clGray;
  TPenStyle FStyle = psSolid;
};

// The line properties have no WRITE accessor: the four TBorder objects stay the same, and they
// change through their own setters or by copying into them with the SetXLine methods.
class TBorderLines : public TMargins {
  Q_OBJECT
  Q_PROPERTY(TBorder *TopLine READ TopLine)
  Q_PROPERTY(TBorder *RightLine READ RightLine)
  Q_PROPERTY(TBorder *BottomLine READ BottomLine)
  Q_PROPERTY(TBorder *LeftLine READ LeftLine)

public:
  explicit TBorderLines(QObject *parent = nullptr);
  // Array slots run top 0, right 1, bottom 2, left 3.
  TBorder *TopLine() const { return FLines[0]; }
  TBorder *RightLine() const { return FLines[1]; }
  TBorder *BottomLine() const { return FLines[2]; }
  TBorder *LeftLine() const { return FLines[3]; }
  // Each copies the given border into the owned line, then OnChange.
  void SetTopLine(const TBorder *b) { SetLine(0, b); }
  void SetRightLine(const TBorder *b) { SetLine(1, b); }
  void SetBottomLine(const TBorder *b) { SetLine(2, b); }
  void SetLeftLine(const TBorder *b) { SetLine(3, b); }
  // From TBorderLines: top, right, bottom, left, then OnChange once more;
  // from TMargins: the four distances.
  void Assign(const TMargins *source) override;

private:
  void SetLine(int i, const TBorder *b);
  // Filled by the constructor, so no slot is null after construction.
  std::array<TBorder *, 4> FLines{};
};
