// A small GDI-style canvas over QPainter for the components' own painting:
// no antialiasing, 1-pixel pens, a line stops before its end pixel and a
// rectangle covers [left, right) x [top, bottom), so pixel positions match
// the coordinates the components compute.
#pragma once

#include "gui/Graphics.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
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

  // Pen width in pixels (GDI's geometric pen); 0 and 1 give the thin pen.
  void SetPenWidth(int width) { FPenWidth = width < 1 ? 1 : width; }
  int PenWidth() const { return FPenWidth; }
  // The figures below take a GDI box [left, right) x [top, bottom). Pie and
  // Arc run counter-clockwise (as seen on the screen) from the radial
  // through (x1, y1) to the radial through (x2, y2); equal points give the
  // whole ellipse.
  void Ellipse(int left, int top, int right, int bottom);
  void RoundRect(int left, int top, int right, int bottom, int ellipseW, int ellipseH);
  void Pie(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
  void Arc(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2);
  void Polygon(const QPolygon &points);

  QPainter &Painter() { return FPainter; }

private:
  // The outline pen (nullopt when none) and the fill brush of the figures.
  QPen FigurePen() const;
  QBrush FigureBrush() const;
  void DrawFigure(const QPainterPath &fill, const QPainterPath &outline);

  QPainter &FPainter;
  int FPenWidth = 1;
  TColor FPen = clBlack;
  Qt::PenStyle FPenStyle = Qt::SolidLine;
  TColor FBrush = clWhite;
  int FX = 0, FY = 0;
};
