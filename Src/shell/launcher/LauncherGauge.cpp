/*
 * Configures the base gauge once as the launcher's flat horizontal progress bar, with no channel
 * link, no manual control and no hint history, so that CreateProgressGauge hands out ready
 * instances.
 */
#include "launcher/LauncherGauge.h"

#include "hints/HintManager.h"

TLauncherGauge::TLauncherGauge(QWidget *parent) : TScadaGauge(parent) {
  SetKind(gkHorizontalBar);
  SetDragMode(dmAutomatic);
  SetForeColor(0xFDC49D);
  SetBackColor(clBtnFace);
  SetMaxValue(100);
  SetTextFormat("text");
  Hinter()->SetHistoryCapacity(0);
  SetMaxAngle(360);
  SetTransparent(false);
  SetBufferedChildren(true);
  SetIsCachedBuffer(true);
  SetUseChannalProp(false);
  SetPointerColor(clBlack);
  SetErrorColor(clNone);
  SetErrorLinesColor(clNone);
  SetManualCtrl(false);
  SetBorderColor(clWindowFrame);
  SetRegCtrl(false);
  SetFrontLineColor(0xD8B080);
  SetTextAlign(alLeft);
  SetBorderWidth(0);
  // The bar starts full; the main window sets it to 0 right after creating it.
  TScadaGauge::SetValue(100.0);
}

TLauncherGauge *CreateProgressGauge(QWidget *parent) {
  return new TLauncherGauge(parent);
}
