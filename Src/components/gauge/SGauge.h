// TScadaGauge, the numeric indicator of mimic diagrams: one value inside a
// range (fixed ends or two tags) shown as text, bars, pies, a needle dial or
// a bar in a shaped window, with ranges, a set point, a scale, a caption in
// the system's markup, a border and the error display. Without a tag it is
// the launcher's progress bar. Painting goes through TScadaCanvas into a
// back-buffer image, so the inverted text is a raster XOR on that image.
#pragma once

#include "base/ScadaComponent.h"
#include "base/ScadaLimits.h"
#include "base/ScadaTypes.h"
#include "text/TextFormatUnit.h"
#include "engine/HWDevMemory.h"

#include <QEnterEvent>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Forward declarations are enough here because this header names these types only through pointers
// and references. The QMouseEvent and QPaintEvent handlers and the Paint family's TScadaCanvas
// parameters need the full definitions only in the source that implements them.
class QMouseEvent;
class QPaintEvent;
class TScadaCanvas;

namespace SGaugeEnums {
// Q_NAMESPACE gives SGaugeEnums its own meta-object, which the Q_ENUM_NS lines below need. With
// it, Kind, PointerStyle and TextCopyMode can be Q_PROPERTY types, and their enumerators can be
// read and written by name.
Q_NAMESPACE
enum TGaugeKind {
  // Enumerators take their numbers from their position, starting at zero, and class-info defaults
  // hold those numbers. The Kind default "2" is gkVerticalBar, which matches the FKind
  // initializer. Inserting or reordering entries would shift both the stored numbers and that
  // default.
  gkText,
  gkHorizontalBar,
  gkVerticalBar,
  gkPie,
  gkNeedle,
  gkPieSymmetric,
  // gkVerticalEllipse, gkVerticalRoundRect and gkVerticalRectRoundRect are numbers 6, 7 and 8, the
  // kinds whose window region SetBounds rebuilds according to its note. A kind inserted before
  // them would move them out of that numeric range.
  gkVerticalEllipse,
  gkVerticalRoundRect,
  gkVerticalRectRoundRect
};
// Registers TGaugeKind with the namespace's meta-object, so the Kind property converts between
// enumerator names and their numbers.
Q_ENUM_NS(TGaugeKind)
enum TPointerStyle { psLine, psTriangle };
Q_ENUM_NS(TPointerStyle)
// How the text goes onto the figure: copied, or XORed as a plain text.
enum TCopyModeSet { mcSrcCopy, mcSrcInvert };
Q_ENUM_NS(TCopyModeSet)
} // namespace SGaugeEnums
using TGaugeKind = SGaugeEnums::TGaugeKind;
using TPointerStyle = SGaugeEnums::TPointerStyle;
using TCopyModeSet = SGaugeEnums::TCopyModeSet;
using enum SGaugeEnums::TGaugeKind;
using enum SGaugeEnums::TPointerStyle;
using enum SGaugeEnums::TCopyModeSet;

// Each Q_CLASSINFO "default:" entry holds a property's default as a string and pairs with a member
// initializer below. Kind "2" is gkVerticalBar, ScaleStep "10" is FScaleStep, LimitPenWidth "4" is
// FLimitPenWidth, and the "1"/"0" booleans match true/false, so a default changed in one place
// needs the same change in the other. The four tag-name properties are STORED false, so the
// numeric TagID, TagIDMin, TagIDMax and TagIDSetPoint properties are the stored form of the
// bindings. Limits has only a READ accessor, so the property system cannot replace that object.
// The second base supplies the ReadLegacyProperty hook.
class TScadaGauge : public TScadaComponent, public TLegacyPropertyReader {
  Q_OBJECT
  Q_CLASSINFO("default:Kind", "2")
  Q_CLASSINFO("default:ShowText", "1")
  Q_CLASSINFO("default:ShowTextInHint", "0")
  Q_CLASSINFO("default:ForeColor", "16711680")
  Q_CLASSINFO("default:BackColor", "16777215")
  Q_CLASSINFO("default:AsPercent", "1")
  Q_CLASSINFO("default:ValueType", "7")
  Q_CLASSINFO("default:ValueMask", "-1")
  Q_CLASSINFO("default:IsCachedBuffer", "1")
  Q_CLASSINFO("default:IsCachedBackground", "1")
  Q_CLASSINFO("default:IsFullSizeBuffer", "0")
  Q_CLASSINFO("default:AcceptsControls", "0")
  Q_CLASSINFO("default:ShowScale", "0")
  Q_CLASSINFO("default:ScaleStep", "10")
  Q_CLASSINFO("default:ScaleAlign", "2")
  Q_CLASSINFO("default:ScaleLineLen", "5")
  Q_CLASSINFO("default:TextCopyMode", "0")
  Q_CLASSINFO("default:PenWidth", "1")
  Q_CLASSINFO("default:LimitPenWidth", "4")
  Q_CLASSINFO("default:UseChannalProp", "1")
  Q_CLASSINFO("default:PointerStyle", "0")
  Q_CLASSINFO("default:ShowError", "0")
  Q_CLASSINFO("default:ErrorColor", "16711935")
  Q_CLASSINFO("default:ErrorLinesColor", "255")
  Q_CLASSINFO("default:TagID", "0")
  Q_CLASSINFO("default:TagIDMin", "0")
  Q_CLASSINFO("default:TagIDMax", "0")
  Q_CLASSINFO("default:FrontLineColor", "536870911")
  Q_CLASSINFO("default:TagIDSetPoint", "0")
  Q_CLASSINFO("default:SetPointLineColor", "536870911")
  Q_CLASSINFO("default:TextAlign", "5")
  Q_CLASSINFO("default:BorderWidth", "1")
  Q_CLASSINFO("default:TextXOffset", "0")
  Q_CLASSINFO("default:TextYOffset", "0")
  Q_CLASSINFO("default:RoundRectEllipseWidth", "10")
  Q_CLASSINFO("default:RoundRectEllipseHeight", "10")
  Q_PROPERTY(SGaugeEnums::TGaugeKind Kind READ Kind WRITE SetKind)
  Q_PROPERTY(bool ShowText READ ShowText WRITE SetShowText)
  Q_PROPERTY(bool ShowTextInHint READ ShowTextInHint WRITE SetShowTextInHint)
  Q_PROPERTY(int ForeColor READ ForeColor WRITE SetForeColor)
  Q_PROPERTY(int BackColor READ BackColor WRITE SetBackColor)
  Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
  Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
  Q_PROPERTY(QString TextFormat READ TextFormatProp WRITE SetTextFormatProp)
  Q_PROPERTY(bool AsPercent READ AsPercent WRITE SetAsPercent)
  Q_PROPERTY(QString TagName READ TagNameProp WRITE SetTagNameProp STORED false)
  Q_PROPERTY(QString TagNameMin READ TagNameMinProp WRITE SetTagNameMinProp STORED false)
  Q_PROPERTY(QString TagNameMax READ TagNameMaxProp WRITE SetTagNameMaxProp STORED false)
  Q_PROPERTY(ScadaEnums::TDataTypes ValueType READ ValueType WRITE SetValueType)
  Q_PROPERTY(int ValueMask READ ValueMask WRITE SetValueMask)
  Q_PROPERTY(float AngleOffset READ AngleOffset WRITE SetAngleOffset)
  Q_PROPERTY(float MaxAngle READ MaxAngle WRITE SetMaxAngle)
  Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
  Q_PROPERTY(bool BufferedChildren READ BufferedChildren WRITE SetBufferedChildren)
  Q_PROPERTY(bool IsCachedBuffer READ IsCachedBuffer WRITE SetIsCachedBuffer)
  Q_PROPERTY(bool IsCachedBackground READ IsCachedBackground WRITE SetIsCachedBackground)
  Q_PROPERTY(bool IsFullSizeBuffer READ IsFullSizeBuffer WRITE SetIsFullSizeBuffer)
  Q_PROPERTY(bool AcceptsControls READ AcceptsControls WRITE SetAcceptsControls)
  Q_PROPERTY(bool ShowScale READ ShowScale WRITE SetShowScale)
  Q_PROPERTY(int ScaleStep READ ScaleStep WRITE SetScaleStep)
  Q_PROPERTY(ScadaLimitEnums::TAlign ScaleAlign READ ScaleAlign WRITE SetScaleAlign)
  Q_PROPERTY(int ScaleLineLen READ ScaleLineLen WRITE SetScaleLineLen)
  Q_PROPERTY(SGaugeEnums::TCopyModeSet TextCopyMode READ TextCopyMode WRITE SetTextCopyMode)
  Q_PROPERTY(int PenWidth READ PenWidth WRITE SetPenWidth)
  Q_PROPERTY(TLimits *Limits READ Limits)
  Q_PROPERTY(int LimitPenWidth READ LimitPenWidth WRITE SetLimitPenWidth)
  Q_PROPERTY(bool UseChannalProp READ UseChannalProp WRITE SetUseChannalProp)
  Q_PROPERTY(SGaugeEnums::TPointerStyle PointerStyle READ PointerStyle WRITE SetPointerStyle)
  Q_PROPERTY(int PointerColor READ PointerColor WRITE SetPointerColor)
  Q_PROPERTY(ScadaComponentEnums::TShowErrorType ShowError READ ShowError WRITE SetShowError)
  Q_PROPERTY(int ErrorColor READ ErrorColor WRITE SetErrorColor)
  Q_PROPERTY(int ErrorLinesColor READ ErrorLinesColor WRITE SetErrorLinesColor)
  Q_PROPERTY(double MaxY READ MaxY WRITE SetMaxY)
  Q_PROPERTY(bool ManualCtrl READ ManualCtrl WRITE SetManualCtrl)
  Q_PROPERTY(int BorderColor READ BorderColor WRITE SetBorderColor)
  Q_PROPERTY(bool RegCtrl READ RegCtrl WRITE SetRegCtrl)
  Q_PROPERTY(int TagID READ TagID WRITE SetTagID)
  Q_PROPERTY(int TagIDMin READ TagIDMin WRITE SetTagIDMin)
  Q_PROPERTY(int TagIDMax READ TagIDMax WRITE SetTagIDMax)
  Q_PROPERTY(int FrontLineColor READ FrontLineColor WRITE SetFrontLineColor)
  Q_PROPERTY(double Value READ Value WRITE SetValue)
  Q_PROPERTY(
      QString TagNameSetPoint READ TagNameSetPointProp WRITE SetTagNameSetPointProp STORED false)
  Q_PROPERTY(int TagIDSetPoint READ TagIDSetPoint WRITE SetTagIDSetPoint)
  Q_PROPERTY(int SetPointLineColor READ SetPointLineColor WRITE SetSetPointLineColor)
  Q_PROPERTY(ScadaLimitEnums::TAlign TextAlign READ TextAlign WRITE SetTextAlign)
  Q_PROPERTY(int BorderWidth READ BorderWidth WRITE SetBorderWidth)
  Q_PROPERTY(int TextXOffset READ TextXOffset WRITE SetTextXOffset)
  Q_PROPERTY(int TextYOffset READ TextYOffset WRITE SetTextYOffset)
  Q_PROPERTY(int RoundRectEllipseWidth READ RoundRectEllipseWidth WRITE SetRoundRectEllipseWidth)
  Q_PROPERTY(int RoundRectEllipseHeight READ RoundRectEllipseHeight WRITE SetRoundRectEllipseHeight)

public:
  // parent defaults to null, so a gauge can be built without a parent widget.
  explicit TScadaGauge(QWidget *parent = nullptr);
  ~TScadaGauge() override;

  // ---- value and range
  double Value() const { return FValue; }
  void SetValue(double value);
  // A tag's value as it is, without the ValueType reduction.
  void SetValue(const TTag &tag);
  double RawValue() const { return FRawValue; }
  double MinValue() const { return FMinValue; }
  void SetMinValue(double v);
  double MaxValue() const { return FMaxValue; }
  void SetMaxValue(double v);
  // The range ends in use: the tags' values when bound, lo == hi widened.
  void GetRange(double &lo, double &hi) const;
  double GetPercent() const;
  // Returns a reference to FText itself, so the caller sees later changes and must copy the string
  // to keep an earlier text.
  const std::string &Text() const { return FText; }
  // Dereferences FFormater with no null check, so it relies on the formatter existing for the
  // gauge's whole life. TextFormat does the same.
  const TTextFormater &Formater() const { return *FFormater; }

  // ---- looks
  TGaugeKind Kind() const { return FKind; }
  void SetKind(TGaugeKind v);
  bool ShowText() const { return FShowText; }
  void SetShowText(bool v);
  bool ShowTextInHint() const { return FShowTextInHint; }
  void SetShowTextInHint(bool v);
  TColor ForeColor() const { return FForeColor; }
  void SetForeColor(TColor c);
  TColor BackColor() const { return FBackColor; }
  void SetBackColor(TColor c);
  const std::string &TextFormat() const { return FFormater->GetFormat(); }
  void SetTextFormat(const std::string &format);
  bool AsPercent() const { return FAsPercent; }
  void SetAsPercent(bool v);
  TDataTypes ValueType() const { return FValueType; }
  void SetValueType(TDataTypes v);
  int32_t ValueMask() const { return FValueMask; }
  // Inline setters like this one only store the field. Nothing here repaints, relinks tags or
  // rebuilds the region, so any effect waits until some later paint or update reads the field.
  void SetValueMask(int32_t v) { FValueMask = v; }
  float AngleOffset() const { return FAngleOffset; }
  void SetAngleOffset(float v);
  float MaxAngle() const { return FMaxAngle; }
  void SetMaxAngle(float v);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v);
  bool BufferedChildren() const { return FBufferedChildren; }
  void SetBufferedChildren(bool v) { FBufferedChildren = v; }
  bool IsCachedBuffer() const { return FIsCachedBuffer; }
  void SetIsCachedBuffer(bool v) { FIsCachedBuffer = v; }
  bool IsCachedBackground() const { return FIsCachedBackground; }
  void SetIsCachedBackground(bool v) { FIsCachedBackground = v; }
  bool IsFullSizeBuffer() const { return FIsFullSizeBuffer; }
  void SetIsFullSizeBuffer(bool v) { FIsFullSizeBuffer = v; }
  bool AcceptsControls() const { return FAcceptsControls; }
  void SetAcceptsControls(bool v) { FAcceptsControls = v; }
  bool ShowScale() const { return FShowScale; }
  void SetShowScale(bool v);
  int ScaleStep() const { return FScaleStep; }
  void SetScaleStep(int v);
  TAlign ScaleAlign() const { return FScaleAlign; }
  void SetScaleAlign(TAlign v);
  int ScaleLineLen() const { return FScaleLineLen; }
  void SetScaleLineLen(int v);
  TCopyModeSet TextCopyMode() const { return FTextCopyMode; }
  void SetTextCopyMode(TCopyModeSet v);
  int PenWidth() const { return FPenWidth; }
  void SetPenWidth(int v);
  // Returns the FLimits pointer, which the field's note says is a QObject child of the gauge. If a
  // caller deleted it, the gauge's pointer would dangle. Because the field starts null, this may
  // return null until a limits object is assigned.
  TLimits *Limits() const { return FLimits; }
  void SetLimits(const TLimits *limits);
  int LimitPenWidth() const { return FLimitPenWidth; }
  void SetLimitPenWidth(int v);
  bool UseChannalProp() const { return FUseChannalProp; }
  void SetUseChannalProp(bool v) { FUseChannalProp = v; }
  TPointerStyle PointerStyle() const { return FPointerStyle; }
  void SetPointerStyle(TPointerStyle v);
  TColor PointerColor() const { return FPointerColor; }
  void SetPointerColor(TColor v);
  TShowErrorType ShowError() const { return FShowError; }
  void SetShowError(TShowErrorType v);
  TColor ErrorColor() const { return FErrorColor; }
  void SetErrorColor(TColor v);
  TColor ErrorLinesColor() const { return FErrorLinesColor; }
  void SetErrorLinesColor(TColor v);
  double MaxY() const { return FMaxY; }
  void SetMaxY(double v) { FMaxY = v; }
  bool ManualCtrl() const { return FManualCtrl; }
  void SetManualCtrl(bool v) { FManualCtrl = v; }
  TColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor v);
  bool RegCtrl() const { return FRegCtrl; }
  void SetRegCtrl(bool v) { FRegCtrl = v; }
  TColor FrontLineColor() const { return FFrontLineColor; }
  void SetFrontLineColor(TColor v);
  // Despite its name, this is the getter for FSetPointLineColor. The matching setter is
  // SetSetPointLineColor, and those two form the SetPointLineColor property.
  TColor SetPointLineColor() const { return FSetPointLineColor; }
  void SetSetPointLineColor(TColor v);
  TAlign TextAlign() const { return FTextAlign; }
  void SetTextAlign(TAlign v);
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int v);
  int TextXOffset() const { return FTextXOffset; }
  void SetTextXOffset(int v);
  int TextYOffset() const { return FTextYOffset; }
  void SetTextYOffset(int v);
  int RoundRectEllipseWidth() const { return FRoundRectEllipseWidth; }
  void SetRoundRectEllipseWidth(int v);
  int RoundRectEllipseHeight() const { return FRoundRectEllipseHeight; }
  void SetRoundRectEllipseHeight(int v);

  // A click, also a tag drag that ended on no target.
  std::function<void()> OnClick;
  void Click() override;
  TOnTextFormat OnTextFormat;
  TScaleProc OnScale;

  // ---- tags (the value tag is the base's own tag)
  void SetTag(TTag *tag) override;
  void SetTagName(const std::string &name);
  void SetTagID(int32_t id);
  // Null until a min tag is bound, since FTagMin starts null. TagMax and TagSetPoint start the
  // same way for their fields.
  TTag *TagMin() const { return FTagMin; }
  const std::string &TagNameMin() const { return FTagNameMin; }
  void SetTagNameMin(const std::string &name);
  int32_t TagIDMin() const { return FTagIDMin; }
  void SetTagIDMin(int32_t id);
  TTag *TagMax() const { return FTagMax; }
  const std::string &TagNameMax() const { return FTagNameMax; }
  void SetTagNameMax(const std::string &name);
  int32_t TagIDMax() const { return FTagIDMax; }
  void SetTagIDMax(int32_t id);
  TTag *TagSetPoint() const { return FTagSetPoint; }
  const std::string &TagNameSetPoint() const { return FTagNameSetPoint; }
  void SetTagNameSetPoint(const std::string &name);
  int32_t TagIDSetPoint() const { return FTagIDSetPoint; }
  void SetTagIDSetPoint(int32_t id);
  bool ErrorState() const { return FErrorState; }

  // ---- life cycle
  void Loaded() override;
  // Loaded once more, after a form-copy routine copied the gauge.
  void DoLoaded() { Loaded(); }
  // Rebuilds the window region of kinds 6 to 8 (the same bounds).
  void SetBounds(int left, int top, int width, int height);
  void Dispatch(TMessage &message) override;
  // Overrides the TLegacyPropertyReader hook, which receives a property's name and its value as a
  // QVariant and reports back through its bool result.
  bool ReadLegacyProperty(const std::string &name, const QVariant &value) override;

  // Paint passes since creation (tests and benchmarks count repaints).
  int PaintCount() const { return FPaintCount; }
  // Paints the figure onto any canvas of the gauge's size.
  void PaintTo(QPainter &painter);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  // Pairs with mouseReleaseEvent. FPressed, which starts false, is the member available to carry
  // the press from one handler to the other.
  void mousePressEvent(QMouseEvent *event) override;
  // The design-time hint hooks.
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  // Stores four edges rather than an origin and a size, and W and H subtract them directly, so
  // Left 2 and Right 12 give W 10. QRect::right() is left() + width() - 1, so a QRect at x 2 with
  // width 10 has right() 11. Copying that value into Right would give W 9.
  struct TR {
    int Left, Top, Right, Bottom;
    int W() const { return Right - Left; }
    int H() const { return Bottom - Top; }
  };
  // Names the three extra bindings that LinkExtra and LinkExtraID act on. Each one has its own tag
  // pointer, name string and ID field among the members below.
  enum class TLinkSlot { Min, Max, SetPoint };

  void UpdateText();
  void UpdateFromTag(TTag *item);
  void HandleTick();
  // One of two overloads for the same job. This one takes a member function with the void(TTag *)
  // shape of TagChangedStep, TagDestroyedStep and TagUpdateStep. The other takes a free function
  // that receives the gauge as an explicit argument.
  void RunInGUIThread(TTag *tag, void (TScadaGauge::*handler)(TTag *));
  void RunInGUIThread(TTag *tag, void (*step)(TScadaGauge *, TTag *));
  void TagChangedStep(TTag *tag);
  void TagDestroyedStep(TTag *tag);
  // Only forwards to UpdateFromTag, giving RunInGUIThread's member-pointer overload a member with
  // exactly the signature it accepts.
  void TagUpdateStep(TTag *tag) { UpdateFromTag(tag); }
  // Binds one slot by tag name, while LinkExtraID is the counterpart that binds by numeric ID. The
  // bool is passed through by each caller for the case where no tag matches the name.
  void LinkExtra(TLinkSlot slot, const std::string &name, bool keepIdWhenMissing);
  void LinkExtraID(TLinkSlot slot, int32_t id);
  void RebuildRegion();

  void Paint(TScadaCanvas &canvas);
  void DrawPlain(TScadaCanvas &canvas, const TR &r);
  void DrawBar(TScadaCanvas &canvas, const TR &r, TGaugeKind kind);
  // Besides the frame, it receives the value bar's rectangle and its length in pixels, so each
  // limit's band is placed against the same geometry as the value bar.
  void DrawLimitBand(TScadaCanvas &canvas, const TR &r, TCustomLimit *limit, const QRect &bar,
                     int length);
  // The flashing flag from one range the bar drawing met.
  void NoteFlash(bool blinks);
  // Returns a reference into FScalePositions, so the index must be below the vector's size. The
  // reference becomes invalid as soon as the vector is resized or reallocates.
  float &ScalePosition(int index);
  void DrawPie(TScadaCanvas &canvas, const TR &r);
  void DrawNeedle(TScadaCanvas &canvas, const TR &r);
  void DrawShaped(TScadaCanvas &canvas, const TR &r);
  void DrawText(TScadaCanvas &canvas);
  void DrawBorder(TScadaCanvas &canvas, const TR &outer);
  TColor FontColour() const;

  // These adapters sit between the QString properties and std::string storage.
  // QString::fromStdString and toStdString both convert as UTF-8, so non-ASCII names and formats
  // round-trip unchanged.
  QString TextFormatProp() const { return QString::fromStdString(TextFormat()); }
  void SetTextFormatProp(const QString &v) { SetTextFormat(v.toStdString()); }
  // Qualified with TScadaComponent because the value tag's name is held by the base, not by a
  // field of this class.
  QString TagNameProp() const { return QString::fromStdString(TScadaComponent::TagName()); }
  void SetTagNameProp(const QString &v) { SetTagName(v.toStdString()); }
  QString TagNameMinProp() const { return QString::fromStdString(FTagNameMin); }
  void SetTagNameMinProp(const QString &v) { SetTagNameMin(v.toStdString()); }
  QString TagNameMaxProp() const { return QString::fromStdString(FTagNameMax); }
  void SetTagNameMaxProp(const QString &v) { SetTagNameMax(v.toStdString()); }
  QString TagNameSetPointProp() const { return QString::fromStdString(FTagNameSetPoint); }
  void SetTagNameSetPointProp(const QString &v) { SetTagNameSetPoint(v.toStdString()); }

  double FMinValue = 0;
  double FMaxValue = 100;
  double FValue = 0;
  // Starts at 1.0 while FPrevRawValue starts at 0, so the two differ before the first value
  // arrives.
  double FRawValue = 1.0;
  double FPrevRawValue = 0;
  // Min and max notices and Loaded: the next SetValue is never skipped.
  bool FForceNextValue = false;
  TGaugeKind FKind = gkVerticalBar;
  bool FShowText = true;
  TColor FBorderColor = clWindowFrame;
  TColor FForeColor = clBlue;
  TColor FBackColor = clWhite;
  bool FAsPercent = true;
  bool FShowTextInHint = false;
  TTag *FTagMin = nullptr;
  TTag *FTagMax = nullptr;
  TTag *FTagSetPoint = nullptr;
  std::string FTagNameMin, FTagNameMax, FTagNameSetPoint;
  int32_t FValueMask = -1;
  TDataTypes FValueType = DtFloat;
  std::string FText;
  float FAngleOffset = 0;
  float FMaxAngle = 360;
  bool FShowScale = false;
  int FScaleStep = 10;
  int FScaleLineLen = 5;
  TAlign FScaleAlign = alBottom;
  TAlign FTextAlign = alClient;
  TCopyModeSet FTextCopyMode = mcSrcCopy;
  int FPenWidth = 1;
  TLimits *FLimits = nullptr; // owned (QObject child)
  int FLimitPenWidth = 4;
  bool FUseChannalProp = true;
  TPointerStyle FPointerStyle = psLine;
  TColor FPointerColor = clBlack;
  bool FErrorState = false;
  bool FShownErrorState = false;
  TColor FErrorColor = clFuchsia;
  TColor FErrorLinesColor = clRed;
  TColor FSavedBackColor = clWhite;
  TShowErrorType FShowError = seNone;
  double FMaxY = 0;
  bool FFlashing = false;
  bool FFlashDecided = false; // a range of the current bar drawing set FFlashing
  bool FManualCtrl = false;
  bool FRegCtrl = false;
  // All three IDs start at zero, the same as their TagID class-info defaults.
  int32_t FTagIDMin = 0, FTagIDMax = 0, FTagIDSetPoint = 0;
  TColor FFrontLineColor = clNone;
  TColor FSetPointLineColor = clNone;
  int FBorderWidth = 1;
  // A raw pointer that starts null, so any code reading it has to handle the null case.
  TLimit *FTextRange = nullptr;
  // Owned by the gauge and destroyed with it. Formater and TextFormat dereference it without a
  // check.
  std::unique_ptr<TTextFormater> FFormater;
  int FTextXOffset = 0, FTextYOffset = 0;
  int FRoundRectEllipseWidth = 10, FRoundRectEllipseHeight = 10;
  bool FRegionSet = false;
  TForm *FFormCache = nullptr;
  bool FTransparent = true;
  bool FBufferedChildren = false;
  bool FIsCachedBuffer = true;
  bool FIsCachedBackground = true;
  bool FIsFullSizeBuffer = false;
  bool FAcceptsControls = false;
  // Per limit: the bar's pixel position or the dial's fraction of HighLimit.
  std::vector<float> FScalePositions;
  int FPaintCount = 0;
  bool FPressed = false;
};

// Registers the gauge class in the component registry (the components'
// start sequence).
void RegisterScadaGaugeClass();
