// Pixel checks of a drawn gauge: its picture as the widget paints it, and how
// many pixels carry one colour.
#pragma once

#include "SGauge.h"

#include <QImage>

namespace scada_test {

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

} // namespace scada_test
