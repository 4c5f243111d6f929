// Pixel checks of a drawn gauge: a bare opaque figure to draw, its picture as
// the widget paints it, how many pixels carry one colour and where they lie.
#pragma once

#include "gauge/SGauge.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <memory>
#include <ostream>

// Colours in failure messages as #aarrggbb.
inline void PrintTo(const QColor &c, std::ostream *os) {
  *os << c.name(QColor::HexArgb).toStdString();
}

namespace scada_test {

// A bare figure: opaque, no text, no border, no link mark.
inline std::unique_ptr<TScadaGauge> Bare(TGaugeKind kind, int w, int h, TColor fore, TColor back,
                                         QWidget *parent = nullptr) {
  auto g = std::make_unique<TScadaGauge>(parent);
  g->SetTransparent(false);
  g->SetShowText(false);
  g->SetBorderWidth(0);
  g->SetErrorColor(clNone);
  g->SetKind(kind);
  g->SetForeColor(fore);
  g->SetBackColor(back);
  g->SetBounds(0, 0, w, h);
  return g;
}

inline QImage Shot(TScadaGauge &g) {
  return g.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

inline int CountColour(const QImage &img, TColor c) {
  const QColor colour = ColorToQColor(c);
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      n += img.pixelColor(x, y) == colour;
  return n;
}

// The smallest rectangle holding every pixel of colour c (or, with
// other true, every pixel of another colour); empty when there is none.
inline QRect ColourBox(const QImage &img, TColor c, bool other = false) {
  const QColor colour = ColorToQColor(c);
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixelColor(x, y) == colour) != other)
        box = box.united(QRect(x, y, 1, 1));
  return box;
}

} // namespace scada_test
