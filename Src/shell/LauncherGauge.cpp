/*
 * Paints a progress bar and an optional formatted caption: the setters store a value and ask for a
 * repaint, and paintEvent draws everything from the stored state.
 */
#include "LauncherGauge.h"

#include <QPainter>
#include <cmath>

TLauncherGauge::TLauncherGauge(QWidget *parent) : QWidget(parent), FFormater(this) {}

void TLauncherGauge::SetValue(double v) {
  // An equal value skips the repaint, while a colour change always repaints.
  if (v == FValue)
    return;
  FValue = v;
  update();
}

void TLauncherGauge::SetForeColor(TColor c) {
  FForeColor = c;
  update();
}

void TLauncherGauge::SetTextFormat(const std::string &text) {
  if (text == FText)
    return;
  FText = text;
  update();
}

void TLauncherGauge::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), ColorToQColor(FBackColor));
  // Width 200, value 37, max 100: frac 0.37, so the bar is 74 px wide. A max of zero or less draws
  // no bar.
  double frac = FMaxValue > 0 ? std::clamp(FValue / FMaxValue, 0.0, 1.0) : 0.0;
  int barW = static_cast<int>(std::nearbyint(width() * frac));
  if (barW > 0)
    p.fillRect(QRect(0, 0, barW, height()), ColorToQColor(FForeColor));
  if (FText.empty())
    return;
  p.setFont(font());
  p.setPen(Qt::black);
  FFormater.SetFormat(FText);
  try {
    FFormater.FormatValue(TVariant(FValue), DtFloat);
  } catch (...) {
    // A caption without a fitting value pattern shows as written.
  }
  QRect measure(0, 0, width(), height());
  // The first pass only measures the caption's height, which then centres it: height 20 and a
  // measured 14 give top 3.
  FFormater.Draw(measure, p, DT_CALCRECT | DT_LEFT);
  int top = (height() - measure.height()) / 2;
  QRect box(2, top, width() - 2, measure.height());
  FFormater.Draw(box, p, DT_LEFT);
}

TLauncherGauge *CreateProgressGauge(QWidget *parent) {
  return new TLauncherGauge(parent);
}
