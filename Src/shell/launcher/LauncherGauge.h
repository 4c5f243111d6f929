// The launcher's status-bar progress gauge: the mimic gauge with no tag as a
// horizontal bar in ForeColor, rnd(W x Value / 100) wide, over clBtnFace,
// with its caption 2 px from the left and centred vertically, no border and
// no link mark. CreateProgressGauge is the one place that makes it.
#pragma once

#include "gauge/SGauge.h"

#include <string>

class TLauncherGauge : public TScadaGauge {
  Q_OBJECT
public:
  explicit TLauncherGauge(QWidget *parent = nullptr);
  // One overload only, so that SetValue(0) stays a number.
  void SetValue(double v) { TScadaGauge::SetValue(v); }
  // Caption markup; plain texts go through PlainTextToFormat first.
  void SetTextFormat(const std::string &text) { TScadaGauge::SetTextFormat(text); }
};

TLauncherGauge *CreateProgressGauge(QWidget *parent);
