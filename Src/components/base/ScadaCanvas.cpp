/*
 * Adds wide pens and curved figures to the same pixel-exact canvas. The state from SetPen,
 * SetBrush, SetPenWidth and MoveTo is kept here and applied to the painter only while a shape is
 * drawn. Thin lines and rectangles are still built from pixels and solid strips. Wide lines and
 * all figures go through DrawFigure, which strokes QPainterPath outlines inside a painter save and
 * restore, so the caller's pen and brush survive. Figure boxes use the GDI half-open convention,
 * with fills on the box edges and outlines through pixel centres.
 */
#include "base/ScadaCanvas.h"

#include <QPolygon>
#include <cmath>
#include <cstdlib>
#include <numbers>

TScadaCanvas::TScadaCanvas(QPainter &painter) : FPainter(painter) {
  FPainter.setRenderHint(QPainter::Antialiasing, false);
}

void TScadaCanvas::SetPen(TColor color, Qt::PenStyle style) {
  FPen = color;
  FPenStyle = style;
}

void TScadaCanvas::SetBrush(TColor color) {
  FBrush = color;
}

void TScadaCanvas::MoveTo(int x, int y) {
  FX = x;
  FY = y;
}

void TScadaCanvas::LineTo(int x, int y) {
  // Unlike the thin line, the round cap of a wide pen also covers the end pixel.
  if (FPenWidth > 1) {
    // A wide pen: the painter's own stroke around the centre line.
    const int x0 = FX, y0 = FY;
    FX = x;
    FY = y;
    if (FPen == clNone || FPenStyle == Qt::NoPen)
      return;
    QPainterPath path;
    // Adding 0.5 puts whole-pixel coordinates on pixel centres.
    path.moveTo(x0 + 0.5, y0 + 0.5);
    path.lineTo(x + 0.5, y + 0.5);
    DrawFigure(QPainterPath(), path);
    return;
  }
  // Bresenham, so that which pixels are set does not depend on the paint
  // engine's line rules; the end pixel is left out. Dashed styles keep the
  // GDI habit of a pattern along the steps.
  const int x0 = FX, y0 = FY;
  FX = x;
  FY = y;
  if (FPen == clNone || FPenStyle == Qt::NoPen)
    return;
  const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
  const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  int err = dx + dy, cx = x0, cy = y0, step = 0;
  QPolygon points;
  while (cx != x || cy != y) {
    bool on = true;
    switch (FPenStyle) {
    case Qt::DashLine:
      on = step % 24 < 18;
      break;
    case Qt::DotLine:
      on = step % 6 < 3;
      break;
    case Qt::DashDotLine:
      // 18-step cycle: steps 0-8 on, 9-11 off, 12-14 on, 15-17 off.
      on = step % 18 < 9 || (step % 18 >= 12 && step % 18 < 15);
      break;
    case Qt::DashDotDotLine:
      on = step % 24 < 9 || (step % 24 >= 12 && step % 24 < 15) ||
           (step % 24 >= 18 && step % 24 < 21);
      break;
    default:
      break;
    }
    if (on)
      points << QPoint(cx, cy);
    ++step;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      cx += sx;
    }
    if (e2 <= dx) {
      err += dx;
      cy += sy;
    }
  }
  // Every pixel was off in the pattern, or the line had no length.
  if (points.isEmpty())
    return;
  FPainter.save();
  QPen pen(ColorToQColor(FPen));
  pen.setWidth(0);
  pen.setCosmetic(true);
  FPainter.setPen(pen);
  FPainter.drawPoints(points);
  FPainter.restore();
}

void TScadaCanvas::Rectangle(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top)
    return;
  const int w = right - left, h = bottom - top;
  if (FPenWidth > 1 && FPen != clNone && FPenStyle != Qt::NoPen) {
    // The wide pen is centred on the outline, as GDI draws it.
    const int a = FPenWidth / 2, b = (FPenWidth - 1) / 2;
    const QRect outer(QPoint(left - a, top - a),
                      QPoint(right - 1 + FPenWidth - 1 - b, bottom - 1 + FPenWidth - 1 - b));
    // The inner area is set in by the pen width on each side; when the box is too small it comes
    // out empty and gets no fill.
    const QRect inner = outer.adjusted(FPenWidth, FPenWidth, -FPenWidth, -FPenWidth);
    if (!inner.isEmpty())
      FillRect(inner, FBrush);
    // The four strips overlap at the corners, where the opaque colour is simply painted twice.
    FillRect(QRect(outer.left(), outer.top(), outer.width(), FPenWidth), FPen);
    FillRect(QRect(outer.left(), outer.bottom() - FPenWidth + 1, outer.width(), FPenWidth), FPen);
    FillRect(QRect(outer.left(), outer.top(), FPenWidth, outer.height()), FPen);
    FillRect(QRect(outer.right() - FPenWidth + 1, outer.top(), FPenWidth, outer.height()), FPen);
    return;
  }
  if (FPen == clNone || FPenStyle == Qt::NoPen) {
    FillRect(QRect(left, top, w, h), FBrush);
    return;
  }
  if (w > 2 && h > 2)
    FillRect(QRect(left + 1, top + 1, w - 2, h - 2), FBrush);
  FillRect(QRect(left, top, w, 1), FPen);
  FillRect(QRect(left, bottom - 1, w, 1), FPen);
  FillRect(QRect(left, top, 1, h), FPen);
  FillRect(QRect(right - 1, top, 1, h), FPen);
}

void TScadaCanvas::FillRect(const QRect &rect, TColor color) {
  if (color == clNone || rect.isEmpty())
    return;
  FPainter.fillRect(rect, ColorToQColor(color));
}

// ------------------------------------------------------------- figures
// A GDI box [l, r) x [t, b) covers the pixels l..r-1; in the painter's
// coordinates the filled area is the box itself and the outline runs
// through the pixel centres, half a pixel inside.

namespace {

// The fill covers exactly the box. Example: (0,0,10,6) gives a 10x6 area at the origin.
QRectF AreaBox(int l, int t, int r, int b) {
  return QRectF(l, t, r - l, b - t);
}

// Half a pixel in on every side, so the stroke runs through the centres of the edge pixels.
// Example: (0,0,10,6) gives a 9x5 box at (0.5,0.5).
QRectF LineBox(int l, int t, int r, int b) {
  return QRectF(l + 0.5, t + 0.5, r - l - 1, b - t - 1);
}

// The painter's angle (degrees, counter-clockwise from three o'clock, on
// the ellipse's parameter) of the radial through (x, y).
double RadialAngle(const QRectF &box, int x, int y) {
  const double rx = box.width() / 2, ry = box.height() / 2;
  // Dividing by the radii gives the ellipse's parameter angle, not the geometric one; a zero
  // radius divides by 1 instead.
  const double dx = (x + 0.5 - box.center().x()) / (rx > 0 ? rx : 1);
  // Screen y grows downward, so it is flipped to make the angle run counter-clockwise.
  const double dy = (box.center().y() - (y + 0.5)) / (ry > 0 ? ry : 1);
  // A point at the centre has no direction and counts as angle 0.
  if (dx == 0 && dy == 0)
    return 0;
  return std::atan2(dy, dx) * 180 / std::numbers::pi;
}

// Brings the sweep into (0, 360]. Example: a1=90, a2=0 gives -90, then 270. Equal angles give a
// full 360.
double SweepOf(double a1, double a2) {
  double sweep = a2 - a1;
  while (sweep <= 0)
    sweep += 360;
  while (sweep > 360)
    sweep -= 360;
  return sweep;
}

} // namespace

QPen TScadaCanvas::FigurePen() const {
  if (FPen == clNone || FPenStyle == Qt::NoPen)
    return QPen(Qt::NoPen);
  QPen pen(ColorToQColor(FPen));
  pen.setWidth(FPenWidth);
  pen.setStyle(FPenStyle);
  // A flat cap keeps a thin line within its ends; a round cap rounds the ends of a wide one.
  pen.setCapStyle(FPenWidth > 1 ? Qt::RoundCap : Qt::FlatCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

QBrush TScadaCanvas::FigureBrush() const {
  if (FBrush == clNone)
    return QBrush(Qt::NoBrush);
  return QBrush(ColorToQColor(FBrush));
}

void TScadaCanvas::DrawFigure(const QPainterPath &fill, const QPainterPath &outline) {
  FPainter.save();
  // Set again because the caller may have turned antialiasing back on since construction.
  FPainter.setRenderHint(QPainter::Antialiasing, false);
  // The fill comes first and without a pen, so the outline is always painted over it.
  if (!fill.isEmpty() && FBrush != clNone) {
    FPainter.setPen(Qt::NoPen);
    FPainter.setBrush(FigureBrush());
    FPainter.drawPath(fill);
  }
  const QPen pen = FigurePen();
  if (!outline.isEmpty() && pen.style() != Qt::NoPen) {
    FPainter.setPen(pen);
    FPainter.setBrush(Qt::NoBrush);
    FPainter.drawPath(outline);
  }
  FPainter.restore();
}

void TScadaCanvas::Ellipse(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top)
    return;
  QPainterPath fill, outline;
  fill.addEllipse(AreaBox(left, top, right, bottom));
  outline.addEllipse(LineBox(left, top, right, bottom));
  DrawFigure(fill, outline);
}

void TScadaCanvas::RoundRect(int left, int top, int right, int bottom, int ellipseW, int ellipseH) {
  if (right <= left || bottom <= top)
    return;
  QPainterPath fill, outline;
  // QPainterPath takes corner radii, so the GDI ellipse sizes are halved: ellipseW 8 gives a
  // 4-pixel radius.
  fill.addRoundedRect(AreaBox(left, top, right, bottom), ellipseW / 2.0, ellipseH / 2.0);
  outline.addRoundedRect(LineBox(left, top, right, bottom), ellipseW / 2.0, ellipseH / 2.0);
  DrawFigure(fill, outline);
}

void TScadaCanvas::Pie(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  if (right <= left || bottom <= top)
    return;
  const QRectF area = AreaBox(left, top, right, bottom), line = LineBox(left, top, right, bottom);
  // The pie's angles come from the area box, while Arc uses the line box.
  const double a1 = RadialAngle(area, x1, y1), a2 = RadialAngle(area, x2, y2);
  // Only equal points make a full ellipse; distinct points on the same radial still sweep 360 but
  // keep the two radial edges.
  const bool full = x1 == x2 && y1 == y2;
  const double sweep = full ? 360 : SweepOf(a1, a2);
  QPainterPath fill, outline;
  // The wedge starts at the centre; arcTo adds the edge out to the arc, and closeSubpath the edge
  // back.
  fill.moveTo(area.center());
  fill.arcTo(area, a1, sweep);
  fill.closeSubpath();
  if (full) {
    // A whole ellipse has no radial edges to draw.
    outline.addEllipse(line);
  } else {
    outline.moveTo(line.center());
    outline.arcTo(line, a1, sweep);
    outline.closeSubpath();
  }
  DrawFigure(fill, outline);
}

void TScadaCanvas::Arc(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
  if (right <= left || bottom <= top)
    return;
  const QRectF line = LineBox(left, top, right, bottom);
  const double a1 = RadialAngle(line, x1, y1), a2 = RadialAngle(line, x2, y2);
  const double sweep = x1 == x2 && y1 == y2 ? 360 : SweepOf(a1, a2);
  QPainterPath outline;
  // Starts the path on the arc, so no line runs in from the path's origin.
  outline.arcMoveTo(line, a1);
  outline.arcTo(line, a1, sweep);
  DrawFigure(QPainterPath(), outline);
}

void TScadaCanvas::Polygon(const QPolygon &points) {
  // Fewer than two points draw nothing.
  if (points.size() < 2)
    return;
  QPainterPath fill, outline;
  QPolygonF centres;
  for (const QPoint &p : points)
    centres << QPointF(p.x() + 0.5, p.y() + 0.5);
  fill.addPolygon(centres);
  fill.closeSubpath();
  if (FPenWidth > 1) {
    // A wide outline strokes the same closed path the fill uses.
    outline = fill;
    DrawFigure(fill, outline);
    return;
  }
  // The thin outline goes vertex to vertex with LineTo, so that every
  // vertex pixel is set (the painter's aliased stroke may skip a sharp tip).
  DrawFigure(fill, QPainterPath());
  // The pen position is saved and put back, so Polygon leaves the MoveTo position unchanged.
  // Starting at the last vertex closes the ring, and since each LineTo leaves out its end pixel,
  // which the next segment starts with, every vertex pixel is set exactly once.
  const int x = FX, y = FY;
  MoveTo(points.back().x(), points.back().y());
  for (const QPoint &p : points)
    LineTo(p.x(), p.y());
  FX = x;
  FY = y;
}
