// A small GDI-style canvas over QPainter for the components' own painting:
// no antialiasing, 1-pixel pens, a line stops before its end pixel and a
// rectangle covers [left, right) x [top, bottom), so pixel positions match
// the coordinates the components compute.
#pragma once

#include "Graphics.h"

#include <QPainter>
#include <QRect>

class TScadaCanvas {
public:
  explicit TScadaCanvas(QPainter &painter);

  // clNone as the pen or brush colour draws no outline or no fill.
  void SetPen(TColor color, Qt::PenStyle style = Qt::SolidLine);
  void SetBrush(TColor color);
  TColor PenColor() const { return FPen; }
  TColor BrushColor() const { return FBrush; }

  void MoveTo(int x, int y);
  // From the pen position to (x, y), (x, y) itself left out; the pen moves there.
  void LineTo(int x, int y);
  // Outline in the pen, inside filled with the brush.
  void Rectangle(int left, int top, int right, int bottom);
  void FillRect(const QRect &rect, TColor color);

  QPainter &Painter() { return FPainter; }

private:
  QPainter &FPainter;
  TColor FPen = clBlack;
  Qt::PenStyle FPenStyle = Qt::SolidLine;
  TColor FBrush = clWhite;
  int FX = 0, FY = 0;
};
