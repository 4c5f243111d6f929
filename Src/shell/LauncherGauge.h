// The launcher's status-bar progress gauge: a horizontal bar in ForeColor,
// rnd(W x Value / MaxValue) wide, over BackColor, with its caption markup 2 px
// from the left and centred vertically, no border. A stand-in until the mimic
// gauge lands; CreateProgressGauge is the one place that makes it.
#pragma once

#include "Graphics.h"
#include "TextFormatUnit.h"

#include <QWidget>
#include <string>

class TLauncherGauge : public QWidget {
  Q_OBJECT
public:
  explicit TLauncherGauge(QWidget *parent = nullptr);
  double Value() const { return FValue; }
  void SetValue(double v);
  double MaxValue() const { return FMaxValue; }
  TColor ForeColor() const { return FForeColor; }
  void SetForeColor(TColor c);
  TColor BackColor() const { return FBackColor; }
  // Caption markup; plain texts go through PlainTextToFormat first.
  const std::string &TextFormat() const { return FText; }
  void SetTextFormat(const std::string &text);

protected:
  void paintEvent(QPaintEvent *) override;

private:
  double FValue = 0;
  double FMaxValue = 100;
  TColor FForeColor = 0xFDC49D;
  TColor FBackColor = clBtnFace;
  std::string FText;
  TTextFormater FFormater;
};

TLauncherGauge *CreateProgressGauge(QWidget *parent);
