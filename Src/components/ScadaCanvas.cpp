/*
 * Pixel-exact drawing for the components over a caller's QPainter. SetPen and SetBrush only store
 * colours and a style, and MoveTo stores the pen position. LineTo then works out each pixel itself
 * and draws them as one-pixel points. Rectangle and FillRect paint solid strips with the painter's
 * fillRect, so every frame edge is whole pixels.
 */
#include "ScadaCanvas.h"

#include <QPolygon>
#include <cstdlib>

TScadaCanvas::TScadaCanvas(QPainter &painter) : FPainter(painter) {
  // Set on the caller's painter itself; nothing resets it when the canvas goes away.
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
  // Bresenham, so that which pixels are set does not depend on the paint
  // engine's line rules; the end pixel is left out. Dashed styles keep the
  // GDI habit of a pattern along the steps.
  const int x0 = FX, y0 = FY;
  // The pen position moves even when nothing is drawn, so the next LineTo still starts from here.
  FX = x;
  FY = y;
  if (FPen == clNone || FPenStyle == Qt::NoPen)
    return;
  // All-octant Bresenham with dy kept negative. Example (0,0) to (3,1): dx=3, dy=-1, err=2; the
  // loop sets (0,0), (1,0) and (2,1), then stops on reaching (3,1), which is not set.
  const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
  const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  int err = dx + dy, cx = x0, cy = y0, step = 0;
  QPolygon points;
  // A zero-length line never enters the loop and draws nothing.
  while (cx != x || cy != y) {
    bool on = true;
    switch (FPenStyle) {
    case Qt::DashLine:
      // Counted in steps, not in length: 18 steps on, then 6 off, per 24.
      on = step % 24 < 18;
      break;
    case Qt::DotLine:
      on = step % 6 < 3;
      break;
    case Qt::DashDotLine:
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
  if (points.isEmpty())
    return;
  FPainter.save();
  QPen pen(ColorToQColor(FPen));
  // Width 0 with a cosmetic pen gives one device pixel per point under any painter transform.
  pen.setWidth(0);
  pen.setCosmetic(true);
  FPainter.setPen(pen);
  FPainter.drawPoints(points);
  FPainter.restore();
}

void TScadaCanvas::Rectangle(int left, int top, int right, int bottom) {
  // An empty or inverted box draws nothing.
  if (right <= left || bottom <= top)
    return;
  const int w = right - left, h = bottom - top;
  if (FPen == clNone || FPenStyle == Qt::NoPen) {
    FillRect(QRect(left, top, w, h), FBrush);
    return;
  }
  // The fill is drawn only when something lies inside the one-pixel frame. A 3x3 box fills just
  // its centre pixel; at width or height 2 the four strips cover everything.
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
