/*
 * Setters and copying for the margin and border objects. Each setter stores a value and fires
 * OnChange only when the value differs, while Assign copies every field and fires once even when
 * nothing changed. TBorderLines owns four TBorder children and forwards each child's change to its
 * own OnChange.
 */
#include "base/Margins.h"

// psInsideFrame draws as a plain solid line; any value outside the enum also falls back to solid.
Qt::PenStyle PenStyleToQt(TPenStyle style) {
  switch (style) {
  case psSolid:
  case psInsideFrame:
    return Qt::SolidLine;
  case psDash:
    return Qt::DashLine;
  case psDot:
    return Qt::DotLine;
  case psDashDot:
    return Qt::DashDotLine;
  case psDashDotDot:
    return Qt::DashDotDotLine;
  case psClear:
    return Qt::NoPen;
  }
  return Qt::SolidLine;
}

void TMargins::Assign(const TMargins *source) {
  // A null source or the object itself: no copy and no notice.
  if (!source || source == this)
    return;
  FLeft = source->FLeft;
  FTop = source->FTop;
  FRight = source->FRight;
  FBottom = source->FBottom;
  DoChange();
}

void TBorder::SetWidth(int v) {
  if (FWidth != v) {
    FWidth = v;
    DoChange();
  }
}

void TBorder::SetColor(TColor v) {
  if (FColor != v) {
    FColor = v;
    DoChange();
  }
}

void TBorder::SetStyle(TPenStyle v) {
  if (FStyle != v) {
    FStyle = v;
    DoChange();
  }
}

void TBorder::Assign(const TBorder *source) {
  if (!source || source == this)
    return;
  FWidth = source->FWidth;
  FColor = source->FColor;
  FStyle = source->FStyle;
  DoChange();
}

TBorderLines::TBorderLines(QObject *parent) : TMargins(parent) {
  for (auto &line : FLines) {
    // Owned through Qt parenting, so the lines are deleted with this object.
    line = new TBorder(this);
    line->OnChange = [this](TBorder *) { DoChange(); };
  }
}

void TBorderLines::SetLine(int i, const TBorder *b) {
  // Assign on the line already fires this object's OnChange through the forwarding lambda, so one
  // SetLine notifies twice; with a null or identical border only this second notice comes.
  FLines[static_cast<size_t>(i)]->Assign(b);
  DoChange();
}

void TBorderLines::Assign(const TMargins *source) {
  // From another TBorderLines only the four lines are taken; the inherited distances stay as they
  // are.
  if (auto *lines = qobject_cast<const TBorderLines *>(source)) {
    if (lines == this)
      return;
    SetTopLine(lines->TopLine());
    SetRightLine(lines->RightLine());
    SetBottomLine(lines->BottomLine());
    SetLeftLine(lines->LeftLine());
    DoChange();
    return;
  }
  // Any other TMargins, or null, falls back to copying the four distances.
  TMargins::Assign(source);
}
