// The pair of value-entry windows: TEnumScale, a painted row or column of
// ticks with numeric labels from Min to Max that places itself beside a
// neighbour, and TScadaTrackBar, a slider bound to one tag whose range
// follows the tag's ValueLow, ValueHigh and ValueStep, whose thumb follows
// the tag's value, and whose moves write the tag (then the delayed re-read).
#pragma once

#include "base/ScadaComponent.h"
#include "base/TagBinding.h"
#include "base/TagDrag.h"
#include "gui/Graphics.h"

#include <QPointer>
#include <QSlider>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QStyle;
class TForm;
class THinter;
Q_MOC_INCLUDE("hints/HintManager.h")

namespace ScadaEnumsEnums {
Q_NAMESPACE
enum TEnumScaleOrientation { eoTop, eoBottom, eoLeft, eoRight };
Q_ENUM_NS(TEnumScaleOrientation)
enum TTrackBarOrientation { trHorizontal, trVertical };
Q_ENUM_NS(TTrackBarOrientation)
enum TTickStyle { tsNone, tsAuto, tsManual };
Q_ENUM_NS(TTickStyle)
enum TTickMark { tmBottomRight, tmTopLeft, tmBoth };
Q_ENUM_NS(TTickMark)
} // namespace ScadaEnumsEnums
using TEnumScaleOrientation = ScadaEnumsEnums::TEnumScaleOrientation;
using TTrackBarOrientation = ScadaEnumsEnums::TTrackBarOrientation;
using TTickStyle = ScadaEnumsEnums::TTickStyle;
using TTickMark = ScadaEnumsEnums::TTickMark;
using enum ScadaEnumsEnums::TEnumScaleOrientation;
using enum ScadaEnumsEnums::TTrackBarOrientation;
using enum ScadaEnumsEnums::TTickStyle;
using enum ScadaEnumsEnums::TTickMark;

class TEnumScale;
using TOnPreformatEnum = std::function<void(TEnumScale *En)>;

class TEnumScale : public QWidget {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(
      ScadaEnumsEnums::TEnumScaleOrientation Orientation READ Orientation WRITE SetOrientation)
  Q_PROPERTY(float EnumStep READ EnumStep WRITE SetEnumStep)
  Q_PROPERTY(float Max READ Max WRITE SetMax)
  Q_PROPERTY(float Min READ Min WRITE SetMin)
  Q_PROPERTY(QString TextFormat READ TextFormatProp WRITE SetTextFormatProp)
  Q_PROPERTY(int SpacingTop READ SpacingTop WRITE SetSpacingTop)
  Q_PROPERTY(int SpacingBottom READ SpacingBottom WRITE SetSpacingBottom)
  Q_PROPERTY(int SpacingLeft READ SpacingLeft WRITE SetSpacingLeft)
  Q_PROPERTY(int SpacingRight READ SpacingRight WRITE SetSpacingRight)
  Q_PROPERTY(int TicksLen READ TicksLen WRITE SetTicksLen)
  Q_PROPERTY(int TicksSpace READ TicksSpace WRITE SetTicksSpace)
  Q_PROPERTY(int TicksColor READ TicksColor WRITE SetTicksColor)
  Q_PROPERTY(QWidget *Control READ Control WRITE SetControl)
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)

public:
  static constexpr int MaxLabels = 31;

  explicit TEnumScale(QWidget *parent = nullptr);

  TEnumScaleOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TEnumScaleOrientation value);
  float EnumStep() const { return FEnumStep; }
  // Values of 0 and below are refused (the old one stays).
  void SetEnumStep(float value);
  float Max() const { return FMax; }
  void SetMax(float value);
  float Min() const { return FMin; }
  void SetMin(float value);
  const std::string &TextFormat() const { return FTextFormat; }
  void SetTextFormat(const std::string &value);
  int SpacingTop() const { return FSpacingTop; }
  void SetSpacingTop(int v) {
    FSpacingTop = v;
    update();
  }
  int SpacingBottom() const { return FSpacingBottom; }
  void SetSpacingBottom(int v) {
    FSpacingBottom = v;
    update();
  }
  int SpacingLeft() const { return FSpacingLeft; }
  void SetSpacingLeft(int v) {
    FSpacingLeft = v;
    update();
  }
  int SpacingRight() const { return FSpacingRight; }
  void SetSpacingRight(int v) {
    FSpacingRight = v;
    update();
  }
  int TicksLen() const { return FTicksLen; }
  void SetTicksLen(int v) {
    FTicksLen = v;
    update();
  }
  int TicksSpace() const { return FTicksSpace; }
  void SetTicksSpace(int v) {
    FTicksSpace = v;
    update();
  }
  TColor TicksColor() const { return FTicksColor; }
  void SetTicksColor(TColor v) {
    FTicksColor = v;
    update();
  }
  TColor Color() const { return FColor; }
  void SetColor(TColor v) {
    FColor = v;
    update();
  }
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v) {
    FTransparent = v;
    update();
  }
  QWidget *Control() const { return FControl; }
  // Moves and sizes the scale beside the neighbour (none for the scale itself).
  void SetControl(QWidget *control);

  // Replaces the label computation; the table then keeps its texts.
  TOnPreformatEnum OnPreformatEnum;

  // The label table (computed at the next paint after a change).
  void BuildLabels();
  int LabelCount() const { return FLabelCount; }
  const std::string &Label(int i) const { return FLabels[static_cast<size_t>(i)]; }
  void SetLabel(int i, const std::string &text);
  int LabelWidth(int i) const { return FWidths[static_cast<size_t>(i)]; }
  // How many ticks and labels the range gives (at most MaxLabels).
  int MarkCount() const;

protected:
  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  QString TextFormatProp() const { return QString::fromStdString(FTextFormat); }
  void SetTextFormatProp(const QString &v) { SetTextFormat(v.toStdString()); }
  void Dirty();
  // a = Min + i × d by multiplication; a past Max by under a millionth of
  // the range still counts, so that 0..1 in 10 steps keeps its last label.
  bool WithinRange(int i, float &a) const;
  void Paint(QPainter &painter);

  TEnumScaleOrientation FOrientation = eoLeft;
  QPointer<QWidget> FControl;
  float FEnumStep = 4, FMax = 100, FMin = 0;
  int FSpacingTop = 0, FSpacingBottom = 0, FSpacingLeft = 0, FSpacingRight = 0;
  int FTicksSpace = 2, FTicksLen = 3;
  std::string FTextFormat = "%1.2f";
  bool FTransparent = true;
  bool FLabelsDirty = true;
  TColor FTicksColor = clWindowText;
  TColor FColor = clWindow;
  std::array<std::string, MaxLabels> FLabels;
  std::array<int16_t, MaxLabels> FWidths{};
  int FLabelCount = 0;
};

class TScadaTrackBar : public QSlider, public TMessageReceiver, public TTagBoundInterface {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:TagID", "0")
  Q_CLASSINFO("default:Orientation", "1")
  Q_CLASSINFO("default:DragMode", "0")
  Q_PROPERTY(
      ScadaEnumsEnums::TTrackBarOrientation Orientation READ Orientation WRITE SetOrientation)
  Q_PROPERTY(ScadaComponentEnums::TDragMode DragMode READ DragMode WRITE SetDragMode)
  Q_PROPERTY(int Min READ minimum WRITE setMinimum)
  Q_PROPERTY(int Max READ maximum WRITE setMaximum)
  Q_PROPERTY(int Position READ Position WRITE SetPosition)
  Q_PROPERTY(int Frequency READ Frequency WRITE SetFrequency)
  Q_PROPERTY(int PageSize READ pageStep WRITE setPageStep)
  Q_PROPERTY(int ThumbLength READ ThumbLength WRITE SetThumbLength)
  Q_PROPERTY(ScadaEnumsEnums::TTickStyle TickStyle READ TickStyle WRITE SetTickStyle)
  Q_PROPERTY(ScadaEnumsEnums::TTickMark TickMarks READ TickMarks WRITE SetTickMarks)
  Q_PROPERTY(int SelStart READ SelStart WRITE SetSelStart)
  Q_PROPERTY(int SelEnd READ SelEnd WRITE SetSelEnd)
  Q_PROPERTY(QString TextFormat READ TextFormatProp WRITE SetTextFormatProp)
  Q_PROPERTY(QString TagName READ TagNameProp WRITE SetTagNameProp STORED false)
  Q_PROPERTY(int TagID READ TagID WRITE SetTagID)
  Q_PROPERTY(bool ShowTagValue READ ShowTagValue WRITE SetShowTagValue)
  Q_PROPERTY(THinter *Hinter READ Hinter)
  Q_PROPERTY(double Value READ Value WRITE SetValue STORED false)

public:
  explicit TScadaTrackBar(QWidget *parent = nullptr);
  ~TScadaTrackBar() override;

  // ---- binding
  TTag *Tag() const { return FBinding.Tag(); }
  void SetTag(TTag *tag);
  const std::string &TagName() const { return FBinding.TagName(); }
  void SetTagName(const std::string &name);
  int32_t TagID() const { return FBinding.TagID(); }
  void SetTagID(int32_t id);
  THinter *Hinter() const { return FBinding.Hinter(); }

  // ---- the class library's track bar
  TTrackBarOrientation Orientation() const;
  void SetOrientation(TTrackBarOrientation value);
  int Position() const { return value(); }
  void SetPosition(int p) { setValue(p); }
  int Frequency() const { return tickInterval(); }
  void SetFrequency(int f) { setTickInterval(f); }
  // The thumb's size across the bar; along it the thumb is half as long.
  int ThumbLength() const { return FThumbLength; }
  void SetThumbLength(int v);
  TTickStyle TickStyle() const { return FTickStyle; }
  void SetTickStyle(TTickStyle v);
  TTickMark TickMarks() const { return FTickMarks; }
  void SetTickMarks(TTickMark v);
  int SelStart() const { return FSelStart; }
  void SetSelStart(int v) {
    FSelStart = v;
    update();
  }
  int SelEnd() const { return FSelEnd; }
  void SetSelEnd(int v) {
    FSelEnd = v;
    update();
  }

  // Empty on a bound bar reads as the tag's ValueFormat.
  std::string TextFormat() const;
  void SetTextFormat(const std::string &v) { FTextFormat = v; }
  bool ShowTagValue() const { return FShowTagValue; }
  void SetShowTagValue(bool v) { FShowTagValue = v; }
  double Value() const { return FValue; }
  // Only while designing: the tag takes the value and the thumb follows.
  void SetValue(double v);

  // Moving the thumb writes when set; the owner writes otherwise.
  bool WriteOnChange = true;
  std::function<void(QObject *Sender)> OnChange;
  // A tag drag that ended on no target (or never left the drag distance).
  std::function<void(QObject *Sender)> OnClick;

  // dmAutomatic takes the press for the tag drag: the thumb stays put.
  TDragMode DragMode() const { return FDrag.DragMode(); }
  void SetDragMode(TDragMode mode) { FDrag.SetDragMode(mode); }

  double GetStep() const { return FStep; }
  // "?" unbound; else the selected value (clamped to the tag's range) as
  // the tag's value text.
  std::string GetValueText() const;
  double SelectedValue() const { return FSelectedValue; }
  // The range from the tag, its client registration, the thumb.
  void SetRange(TTag *tag);
  // A tag notice's update (GUI thread): the thumb (or only the selection).
  void UpdatePosition();
  void Loaded();

  bool Designing() const { return FDesigning; }
  void SetDesigning(bool value) { FDesigning = value; }

  // ---- messages (any thread)
  void Dispatch(TMessage &message) override;
  // ---- TTagBoundInterface
  bool IsTagBound() const override { return true; }
  bool IsTagDragSource() const override { return false; }
  bool TagAtPoint(const QPoint &point, TTag *&tag) override;
  THinter *OwnedHinter() override { return FBinding.Hinter(); }
  void AfterCopyStep(bool keepLoaded) override {
    if (!keepLoaded)
      Loaded();
  }

protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;

private:
  void Click();
  QString TextFormatProp() const { return QString::fromStdString(TextFormat()); }
  void SetTextFormatProp(const QString &v) { FTextFormat = v.toStdString(); }
  QString TagNameProp() const { return QString::fromStdString(FBinding.TagName()); }
  void SetTagNameProp(const QString &v) { SetTagName(v.toStdString()); }
  void Changed();
  void PlaceThumb(double v);
  // The selection as the thumb at Position gives it.
  void SelectionFromPosition();
  double ThumbValue() const;
  void ApplyTicks();

  std::string FTextFormat;
  bool FUpdating = false;
  TForm *FFormCache = nullptr;
  double FSelectedValue = 0;
  bool FShowTagValue = true;
  double FStep = 1.0;
  double FValue = 0;
  int FThumbLength = 20;
  TTickStyle FTickStyle = tsAuto;
  TTickMark FTickMarks = tmBottomRight;
  int FSelStart = 0, FSelEnd = 0;
  bool FDesigning = false;
  // Sizes the thumb by ThumbLength for painting and for the mouse alike.
  std::unique_ptr<QStyle> FThumbStyle;
  TTagBinding FBinding{this, this};
  TTagDragSource FDrag{this};
};

void RegisterScadaEnumsClasses();
