// TScadaLight2, the signal lamp of mimic diagrams: a rectangle, square,
// rounded rectangle or square, ellipse or circle in its own pen and brush.
// The reduced tag value picks the first matching colour range, which gives
// the fill, shown or hidden, and a blink pattern; an alarm event fires while
// the value lies in the alarm code range. Mouse events outside the outline
// go on to the widget beneath.
#pragma once

#include "base/MouseBeneath.h"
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

class TScadaLight2 : public TScadaComponent, public TLegacyPropertyReader {
  Q_OBJECT
  Q_CLASSINFO("default:Cursor", "0")
  Q_CLASSINFO("default:BrushColor", "16777215")
  Q_CLASSINFO("default:PenColor", "0")
  Q_CLASSINFO("default:PenWidth", "1")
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
  Q_CLASSINFO("default:ManualCtrl", "0")
  Q_CLASSINFO("default:RegCtrl", "0")
  Q_CLASSINFO("default:TagSelectName", "")
  Q_CLASSINFO("default:MaxY", "0")
  Q_PROPERTY(int Cursor READ Cursor WRITE SetCursor)
  Q_PROPERTY(int BrushColor READ BrushColor WRITE SetBrushColor)
  Q_PROPERTY(int PenColor READ PenColor WRITE SetPenColor)
  Q_PROPERTY(int PenWidth READ PenWidth WRITE SetPenWidth)
  Q_PROPERTY(SLightsEnums::TShapeType Shape READ Shape WRITE SetShape)
  Q_PROPERTY(QString TagSelectName READ TagSelectNameProp WRITE SetTagSelectNameProp)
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
  Q_PROPERTY(double MaxY READ MaxY WRITE SetMaxY)
  Q_PROPERTY(bool ManualCtrl READ ManualCtrl WRITE SetManualCtrl)
  Q_PROPERTY(bool RegCtrl READ RegCtrl WRITE SetRegCtrl)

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
  // A copy of the given ranges, then the refresh.
  void SetLimits(const TLightColors *colors);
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

  // The platform's cursor number (crInputCursor, crHandPoint ...): it also
  // decides what a click does.
  int Cursor() const { return FCursor; }
  void SetCursor(int v);
  // The tag whose changes also update the lamp (it still shows its own tag).
  TTag *SelectTag() const { return FSelectTag; }
  const std::string &TagSelectName() const { return FTagSelectName; }
  void SetTagSelectName(const std::string &name);
  // Kept with the lamp; a trend chart reads MaxY by name.
  double MaxY() const { return FMaxY; }
  void SetMaxY(double v) { FMaxY = v; }
  bool ManualCtrl() const { return FManualCtrl; }
  void SetManualCtrl(bool v) { FManualCtrl = v; }
  bool RegCtrl() const { return FRegCtrl; }
  void SetRegCtrl(bool v) { FRegCtrl = v; }
  // The left click: OnClick, then by Cursor the value-entry dialog or the
  // write of ValueSelect after the rights check, then the delayed re-read.
  void Click() override;
  // Older forms: the pen and brush as nested names, the base control's
  // painting modes read and dropped.
  bool ReadLegacyProperty(const std::string &name, const QVariant &value) override;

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
  void RangeTagChanged(TTag *tag) override;
  void OtherTagDestroyed(TTag *tag) override;
  bool BlinksBeyondRanges() const override { return FDefFLash > 0; }
  bool TakesTick() const override { return FBlinking; }
  void BlinkChanged() override { Refresher(); }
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
  QString TagSelectNameProp() const { return QString::fromStdString(FTagSelectName); }
  void SetTagSelectNameProp(const QString &v) { SetTagSelectName(v.toStdString()); }

  TTag *FSelectTag = nullptr;
  std::string FTagSelectName;
  int FCursor = 0;
  double FMaxY = 0;
  bool FManualCtrl = false;
  bool FRegCtrl = false;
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
  TMouseBeneath FBeneath; // takes the presses that fall outside the outline
  int FPaintCount = 0;
};

// TScadaImage, the picture of mimic diagrams: the value picks a picture
// from its ranges or the default picture (its own or one of a shared
// list), shown steady or blinking, or hides the component. Drawn plain,
// centred or stretched, with auto-size. A picture without an alpha channel
// (BMP, JPEG) drawn with Transparent loses the colour of its bottom-left
// pixel; one with alpha (PNG, ICO) keeps its own.
class TScadaImage : public TScadaComponent, public TLegacyPropertyReader {
  Q_OBJECT
  Q_CLASSINFO("default:Cursor", "0")
  Q_CLASSINFO("default:AutoSize", "0")
  Q_CLASSINFO("default:Center", "0")
  Q_CLASSINFO("default:Stretch", "0")
  Q_CLASSINFO("default:Transparent", "1")
  Q_CLASSINFO("stored:DefImage", "IsDefImageStored")
  Q_CLASSINFO("default:Value", "0")
  Q_CLASSINFO("default:ValueType", "3")
  Q_CLASSINFO("default:ValueMask", "-1")
  Q_CLASSINFO("default:ErrorLinesColor", "255")
  Q_CLASSINFO("default:ShowError", "0")
  Q_CLASSINFO("default:ManualCtrl", "0")
  Q_CLASSINFO("default:RegCtrl", "0")
  Q_CLASSINFO("default:MaxY", "0")
  Q_PROPERTY(int Cursor READ Cursor WRITE SetCursor)
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
  Q_PROPERTY(bool Center READ Center WRITE SetCenter)
  Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
  Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
  Q_PROPERTY(TImageItems *Limits READ Limits)
  Q_PROPERTY(QImage DefImage READ DefImageProp WRITE SetDefImageProp)
  Q_PROPERTY(int Value READ Value WRITE SetValue)
  Q_PROPERTY(ScadaEnums::TDataTypes ValueType READ ValueType WRITE SetValueType)
  Q_PROPERTY(int ValueMask READ ValueMask WRITE SetValueMask)
  Q_PROPERTY(double MaxY READ MaxY WRITE SetMaxY)
  Q_PROPERTY(int ErrorLinesColor READ ErrorLinesColor WRITE SetErrorLinesColor)
  Q_PROPERTY(ScadaComponentEnums::TShowErrorType ShowError READ ShowError WRITE SetShowError)
  Q_PROPERTY(bool ManualCtrl READ ManualCtrl WRITE SetManualCtrl)
  Q_PROPERTY(bool RegCtrl READ RegCtrl WRITE SetRegCtrl)
  // A reference to a list elsewhere on the form: the streams have no
  // references, so the form keeps it by other means.
  Q_PROPERTY(TScadaImageList *DefImageList READ DefImageList WRITE SetDefImageList STORED false)
  Q_PROPERTY(int DefImageIndex READ DefImageIndex WRITE SetDefImageIndex)

public:
  explicit TScadaImage(QWidget *parent = nullptr);
  ~TScadaImage() override;

  void SetTag(TTag *tag) override;

  int Cursor() const { return FCursor; }
  void SetCursor(int v);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool v);
  bool Center() const { return FCenter; }
  void SetCenter(bool v);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool v);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v);
  TImageItems *Limits() const { return FImageItems; }
  TImageItems *ImageItems() const { return FImageItems; }
  void SetLimits(const TImageItems *items);
  const TScadaPicture &DefImage() const { return FDefImage; }
  // A copy of picture; a picture given also sets DefImageIndex to -1.
  void SetDefImage(const TScadaPicture *picture);
  int32_t Value() const { return FValue; }
  void SetValue(int32_t v);
  TDataTypes ValueType() const { return FValueType; }
  void SetValueType(TDataTypes v) { FValueType = v; } // no refresh
  int32_t ValueMask() const { return FValueMask; }
  void SetValueMask(int32_t v) { FValueMask = v; }
  double MaxY() const { return FMaxY; }
  void SetMaxY(double v) { FMaxY = v; }
  TColor ErrorLinesColor() const { return FErrorLinesColor; }
  void SetErrorLinesColor(TColor v);
  TShowErrorType ShowError() const { return FShowError; }
  void SetShowError(TShowErrorType v);
  bool ManualCtrl() const { return FManualCtrl; }
  void SetManualCtrl(bool v) { FManualCtrl = v; }
  bool RegCtrl() const { return FRegCtrl; }
  void SetRegCtrl(bool v) { FRegCtrl = v; }
  TScadaImageList *DefImageList() const { return FDefImageList; }
  void SetDefImageList(TScadaImageList *list);
  int DefImageIndex() const { return FDefImageIndex; }
  void SetDefImageIndex(int index);
  Q_INVOKABLE bool IsDefImageStored() const;
  std::function<void()> OnClick;

  bool ErrorState() const { return FErrorState; }
  bool Blinking() const { return FBlinking; }
  int PaintCount() const { return FPaintCount; }
  // How often the shown picture was switched (the switch skips the same one).
  int PictureSwitches() const { return FPictureSwitches; }

  // Chooses the current picture and the visibility from Value.
  virtual void Refresher();
  void Loaded() override;
  void DoLoaded() { Loaded(); }

  // DefImageList's picture at DefImageIndex when in range, else DefImage.
  const TScadaPicture *DefaultPicture() const;
  const TScadaPicture *CurrentPicture() const { return FCurrent; }
  void SetCurrentPicture(const TScadaPicture *picture);
  void ApplyPicture();
  // No palettes here: nothing to realise.
  bool RealizePalette() { return false; }
  QRect PictureRect() const;
  bool CanAutoSize(int &newWidth, int &newHeight) const;
  // OnClick, then with the input cursor the value-entry dialog and the
  // delayed re-read.
  void Click() override;
  bool ReadLegacyProperty(const std::string &name, const QVariant &value) override;

protected:
  bool GuardsFormCreating() const override { return true; }
  void OwnTagChanged(TTag *tag) override;
  void RangeTagChanged(TTag *tag) override;
  void TagUpdate(TTag *tag) override;
  bool TakesTick() const override;
  void BlinkChanged() override { Refresher(); }
  // An item or the shared list changed: the pictures may be other objects.
  void RangesChanged() override;
  void UpdateFromTag();

  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  QImage DefImageProp() const { return FDefImage.Image(); }
  void SetDefImageProp(const QImage &image);
  // Drops the references to a list that goes (default and items' lists).
  void ListDestroyed(QObject *list);
  void WatchList(TScadaImageList *list);
  // The current picture as drawn (the transparent colour taken out).
  const QImage &DrawnImage();
  bool GraphicTransparent() const;

  int32_t FValue = 0;
  TImageItems *FImageItems;
  TScadaPicture FDefImage;
  bool FErrorState = false;
  bool FShownErrorState = false;
  TColor FErrorLinesColor = clRed;
  TShowErrorType FShowError = seNone;
  double FMaxY = 0;
  const TScadaPicture *FCurrent = nullptr;
  const TScadaPicture *FLast = nullptr;
  bool FStretch = false;
  bool FCenter = false;
  bool FAutoSize = false;
  bool FTransparent = true;
  bool FBlinking = false;
  bool FDrawing = false;
  bool FManualCtrl = false;
  bool FRegCtrl = false;
  TScadaImageList *FDefImageList = nullptr;
  int FDefImageIndex = -1;
  int32_t FValueMask = -1;
  TDataTypes FValueType = DtSmallInt;
  int FCursor = 0;
  bool FPressed = false;
  int FPaintCount = 0;
  int FPictureSwitches = 0;
  qint64 FDrawnKey = 0;
  bool FDrawnTransparent = false;
  QImage FDrawn;
};

void RegisterScadaLight2Class();
void RegisterScadaImageClass();
