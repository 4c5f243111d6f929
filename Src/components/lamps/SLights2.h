// TScadaLight2, the signal lamp of mimic diagrams: a rectangle, square,
// rounded rectangle or square, ellipse or circle in its own pen and brush.
// The reduced tag value picks the first matching colour range, which gives
// the fill, shown or hidden, and a blink pattern; an alarm event fires while
// the value lies in the alarm code range. Mouse events outside the outline
// go on to the widget beneath.
#pragma once

#include "base/ScadaComponent.h"
#include "base/ScadaLimits.h"
#include "base/ScadaTypes.h"
#include "engine/HWDevMemory.h"

#include <QRect>
#include <QRegion>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>

class QMouseEvent;
class QPaintEvent;
class TScadaCanvas;

namespace SLightsEnums {
Q_NAMESPACE
enum TShapeType { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };
Q_ENUM_NS(TShapeType)
} // namespace SLightsEnums
using TShapeType = SLightsEnums::TShapeType;
using enum SLightsEnums::TShapeType;

// The figure's box as the lamp draws it (GDI box: right and bottom left out)
// and S, the smaller side before the square kinds were centred.
struct TLampOutline {
  int X = 0, Y = 0, W = 0, H = 0, S = 0;
  QRect Rect() const { return QRect(X, Y, W, H); }
};
TLampOutline LampOutline(TShapeType shape, int penWidth, int width, int height);

// The value the lamp shows for a tag value of that type; nullopt for the
// types that take no value (the display keeps the last one).
std::optional<int32_t> ReduceLampValue(double v, TDataTypes type, int32_t mask);

// Sends a mouse event the sender does not take to the topmost sibling
// widget (its deepest child) under the point; that widget, or nil when
// none lies there.
QWidget *PassMouseEventBeneath(QWidget *sender, QMouseEvent *event);

class TScadaLight2 : public TScadaComponent {
  Q_OBJECT
  Q_CLASSINFO("default:Shape", "0")
  Q_CLASSINFO("default:ErrorColor", "16711935")
  Q_CLASSINFO("default:ErrorLinesColor", "255")
  Q_CLASSINFO("default:ValueType", "3")
  Q_CLASSINFO("default:ValueMask", "-1")
  Q_CLASSINFO("default:ShowError", "0")
  Q_CLASSINFO("default:AlarmCodeLow", "6")
  Q_CLASSINFO("default:AlarmCodeHigh", "7")
  Q_CLASSINFO("default:DefColor", "12632256")
  Q_CLASSINFO("default:DefFLash", "0")
  Q_PROPERTY(SLightsEnums::TShapeType Shape READ Shape WRITE SetShape)
  Q_PROPERTY(int Value READ Value WRITE SetValue)
  Q_PROPERTY(int ValueSelect READ ValueSelect WRITE SetValueSelect)
  Q_PROPERTY(int ErrorColor READ ErrorColor WRITE SetErrorColor)
  Q_PROPERTY(int ErrorLinesColor READ ErrorLinesColor WRITE SetErrorLinesColor)
  Q_PROPERTY(TLightColors *Limits READ Limits)
  Q_PROPERTY(ScadaEnums::TDataTypes ValueType READ ValueType WRITE SetValueType)
  Q_PROPERTY(int ValueMask READ ValueMask WRITE SetValueMask)
  Q_PROPERTY(ScadaComponentEnums::TShowErrorType ShowError READ ShowError WRITE SetShowError)
  Q_PROPERTY(int AlarmCodeLow READ AlarmCodeLow WRITE SetAlarmCodeLow)
  Q_PROPERTY(int AlarmCodeHigh READ AlarmCodeHigh WRITE SetAlarmCodeHigh)
  Q_PROPERTY(int DefColor READ DefColor WRITE SetDefColor)
  Q_PROPERTY(int DefFLash READ DefFLash WRITE SetDefFLash)

public:
  explicit TScadaLight2(QWidget *parent = nullptr);
  ~TScadaLight2() override;

  // Pen and brush of the figure (the pen width 0 is the thin pen).
  TColor PenColor() const { return FPenColor; }
  void SetPenColor(TColor c);
  int PenWidth() const { return FPenWidth; }
  void SetPenWidth(int w);
  TColor BrushColor() const { return FBrushColor; }
  void SetBrushColor(TColor c);

  TShapeType Shape() const { return FShape; }
  void SetShape(TShapeType v);
  int32_t Value() const { return FValue; }
  void SetValue(int32_t v);
  int32_t ValueSelect() const { return FValueSelect; }
  void SetValueSelect(int32_t v) { FValueSelect = v; }
  TColor ErrorColor() const { return FErrorColor; }
  void SetErrorColor(TColor v) { FErrorColor = v; }
  TColor ErrorLinesColor() const { return FErrorLinesColor; }
  void SetErrorLinesColor(TColor v);
  TLightColors *Limits() const { return FColors; }
  TLightColors *Colors() const { return FColors; }
  TDataTypes ValueType() const { return FValueType; }
  void SetValueType(TDataTypes v);
  int32_t ValueMask() const { return FValueMask; }
  void SetValueMask(int32_t v) { FValueMask = v; }
  TShowErrorType ShowError() const { return FShowError; }
  void SetShowError(TShowErrorType v);
  int32_t AlarmCodeLow() const { return FAlarmCodeLow; }
  void SetAlarmCodeLow(int32_t v) { FAlarmCodeLow = v; }
  int32_t AlarmCodeHigh() const { return FAlarmCodeHigh; }
  void SetAlarmCodeHigh(int32_t v) { FAlarmCodeHigh = v; }
  TColor DefColor() const { return FDefColor; }
  void SetDefColor(TColor v);
  int DefFLash() const { return FDefFLash; }
  void SetDefFLash(int v) { FDefFLash = static_cast<int16_t>(v); }
  std::function<void(QObject *sender)> OnAlarm;
  std::function<void()> OnClick;

  bool ErrorState() const { return FErrorState; }
  bool Blinking() const { return FBlinking; }
  int PaintCount() const { return FPaintCount; }

  // Applies the error state and the Value to colour and visibility.
  virtual void Refresher();
  void Loaded() override;
  void DoLoaded() { Loaded(); }

  // At run time only the outline takes the mouse; in design mode all of it.
  bool HintHitTest(const QPoint &clientPos) const override;

protected:
  bool GuardsFormCreating() const override { return true; }
  void OwnTagChanged(TTag *tag) override;
  void ClockTick() override;
  void RangesChanged() override { Refresher(); }
  // The run-time outline test (design mode is handled by HintHitTest).
  virtual bool OutlineContains(const QPoint &p) const;
  // The figure, then the cross and the link mark.
  virtual void PaintTo(TScadaCanvas &canvas);
  void PaintError(TScadaCanvas &canvas);
  void UpdateFromTag();

  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
  TShapeType FShape = stRectangle;
  int32_t FValueSelect = 1;
  int32_t FValue = 1;
  TColor FErrorColor = clFuchsia;
  TColor FSavedBrushColor = clBtnFace;
  TLightColors *FColors;
  int32_t FAlarmCodeLow = 6;
  int32_t FAlarmCodeHigh = 7;
  TColor FDefColor = clSilver;
  int16_t FDefFLash = 0;
  bool FBlinking = false;
  TColor FPenColor = clBlack;
  int FPenWidth = 1;
  TColor FBrushColor = clWhite;
  bool FErrorState = false;
  bool FShownErrorState = false;
  TColor FErrorLinesColor = clRed;
  TShowErrorType FShowError = seNone;
  int32_t FValueMask = -1;
  TDataTypes FValueType = DtSmallInt;
  bool FPressed = false;
  QPointer<QWidget> FPassedTo; // took the press that fell outside the outline
  int FPaintCount = 0;
};

void RegisterScadaLight2Class();
