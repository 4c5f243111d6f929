// TScadaLabel, the text display of mimic diagrams: one tag's value through
// the caption markup, coloured by value ranges (its own or a shared
// container's), by a value-to-message table or by the tag's associated
// label; it blinks, marks a bad quality, frames itself, sizes itself to its
// text and opens the value-entry dialog when clicked with the input cursor.
#pragma once

#include "base/Margins.h"
#include "base/ScadaComponent.h"
#include "base/ScadaLimits.h"
#include "base/ScadaMsg.h"
#include "base/ScadaTypes.h"
#include "text/TextFormatUnit.h"

#include <QEnterEvent>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QMouseEvent;
class QPaintEvent;
class TScadaCanvas;

namespace SLabelEnums {
Q_NAMESPACE
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
Q_ENUM_NS(TAlignment)
enum TTextLayout { tlTop, tlCenter, tlBottom };
Q_ENUM_NS(TTextLayout)
} // namespace SLabelEnums

class TScadaLabel : public TScadaComponent, public TLegacyPropertyReader {
  Q_OBJECT
  // clBtnFace -16777201, clWindowText -16777208. DefaultFontColor's
  // default is the colour a new label starts with, so clBtnFace is stored.
  Q_CLASSINFO("default:Alignment", "0")
  Q_CLASSINFO("default:AutoSize", "1")
  Q_CLASSINFO("default:Border", "0")
  Q_CLASSINFO("default:BorderColor", "0")
  Q_CLASSINFO("default:Caption", "")
  Q_CLASSINFO("default:Color", "-16777201")
  Q_CLASSINFO("default:Cursor", "0")
  Q_CLASSINFO("default:DefaultColor", "-16777201")
  Q_CLASSINFO("default:DefaultFontColor", "-16777208")
  Q_CLASSINFO("default:ErrorColor", "16711935")
  Q_CLASSINFO("default:ErrorLinesColor", "255")
  Q_CLASSINFO("default:Layout", "0")
  Q_CLASSINFO("default:ManualCtrl", "0")
  Q_CLASSINFO("default:MaxY", "0")
  Q_CLASSINFO("default:MinY", "0")
  Q_CLASSINFO("default:RegCtrl", "0")
  Q_CLASSINFO("default:ShowError", "0")
  Q_CLASSINFO("default:TextFormat", "")
  Q_CLASSINFO("default:Transparent", "0")
  Q_CLASSINFO("default:UseAccociateLabel", "0")
  Q_CLASSINFO("default:ValueMask", "-1")
  Q_CLASSINFO("default:ValueType", "3")
  Q_CLASSINFO("default:WordWrap", "0")
  Q_PROPERTY(SLabelEnums::TAlignment Alignment READ Alignment WRITE SetAlignment)
  Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
  Q_PROPERTY(bool Border READ Border WRITE SetBorder)
  Q_PROPERTY(int BorderColor READ BorderColor WRITE SetBorderColor)
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(int Cursor READ CursorIndex WRITE SetCursorIndex)
  Q_PROPERTY(int DefaultColor READ DefaultColor WRITE SetDefaultColor)
  Q_PROPERTY(int DefaultFontColor READ DefaultFontColor WRITE SetDefaultFontColor)
  Q_PROPERTY(int ErrorColor READ ErrorColor WRITE SetErrorColor)
  Q_PROPERTY(int ErrorLinesColor READ ErrorLinesColor WRITE SetErrorLinesColor)
  Q_PROPERTY(SLabelEnums::TTextLayout Layout READ Layout WRITE SetLayout)
  Q_PROPERTY(TLimits *Limits READ Limits)
  Q_PROPERTY(TLimitsContainer *LimitsContainer READ LimitsContainer WRITE SetLimitsContainer)
  Q_PROPERTY(TMargins *Margins READ Margins)
  Q_PROPERTY(double MaxY READ MaxY WRITE SetMaxY)
  Q_PROPERTY(double MinY READ MinY WRITE SetMinY)
  Q_PROPERTY(bool ManualCtrl READ ManualCtrl WRITE SetManualCtrl)
  Q_PROPERTY(bool RegCtrl READ RegCtrl WRITE SetRegCtrl)
  Q_PROPERTY(TScadaStringList *ScadaStringList READ ScadaStringList WRITE SetScadaStringList)
  Q_PROPERTY(ScadaComponentEnums::TShowErrorType ShowError READ ShowError WRITE SetShowError)
  Q_PROPERTY(QString TextFormat READ TextFormatProp WRITE SetTextFormatProp)
  Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
  Q_PROPERTY(bool UseAccociateLabel READ UseAccociateLabel WRITE SetUseAccociateLabel)
  Q_PROPERTY(TVariant Value READ Value WRITE SetValue)
  Q_PROPERTY(int ValueMask READ ValueMask WRITE SetValueMask)
  Q_PROPERTY(ScadaEnums::TDataTypes ValueType READ ValueType WRITE SetValueType)
  Q_PROPERTY(bool WordWrap READ WordWrap WRITE SetWordWrap)

public:
  using TAlignment = SLabelEnums::TAlignment;
  using TTextLayout = SLabelEnums::TTextLayout;

  explicit TScadaLabel(QWidget *parent = nullptr);
  ~TScadaLabel() override;

  // ---- value and text
  const TVariant &Value() const { return FValue; }
  // Stores, refreshes the text, then the tag's hint history.
  void SetValue(const TVariant &value);
  const TVariant &ShownValue() const { return FShownValue; }
  const std::string &TextFormat() const { return FFormater->GetFormat(); }
  void SetTextFormat(const std::string &format);
  QString Caption() const { return FCaption; }
  void SetCaption(const QString &caption);
  TDataTypes ValueType() const { return FValueType; }
  void SetValueType(TDataTypes v);
  int32_t ValueMask() const { return FValueMask; }
  void SetValueMask(int32_t v) { FValueMask = v; }
  // The value run's text (what the label shows of its value).
  std::string GetValueText() const { return FFormater->GetValueText(); }
  const TTextFormater &Formater() const { return *FFormater; }
  void UpdateText();
  void ApplyLimits();

  // ---- colours and ranges
  TColor Color() const { return FColor; }
  void SetColor(TColor c);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor c);
  TColor DefaultColor() const { return FDefaultColor; }
  void SetDefaultColor(TColor c);
  TColor DefaultFontColor() const { return FDefaultFontColor; }
  void SetDefaultFontColor(TColor c);
  bool UseAccociateLabel() const { return FUseAccociateLabel; }
  void SetUseAccociateLabel(bool v);
  TLimits *Limits() const { return FLimits; }
  void SetLimits(const TLimits *limits);
  TLimitsContainer *LimitsContainer() const { return FLimitsContainer.data(); }
  void SetLimitsContainer(TLimitsContainer *container);
  TScadaStringList *ScadaStringList() const { return FScadaStringList.data(); }
  void SetScadaStringList(TScadaStringList *list) { FScadaStringList = list; }
  // What ranges and tables decided last: the label is to be shown.
  bool Shown() const { return FShown; }

  // ---- looks
  bool Border() const { return FBorder; }
  void SetBorder(bool v);
  TColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor v);
  TMargins *Margins() const { return FMargins; }
  void SetMargins(const TMargins *m) { FMargins->Assign(m); }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout v);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool v);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool v);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v);
  TShowErrorType ShowError() const { return FShowError; }
  void SetShowError(TShowErrorType v);
  TColor ErrorColor() const { return FErrorColor; }
  void SetErrorColor(TColor v) { FErrorColor = v; }
  TColor ErrorLinesColor() const { return FErrorLinesColor; }
  void SetErrorLinesColor(TColor v);
  bool ErrorState() const { return FErrorState; }
  // The screen cursor by the platform's number (crInputCursor opens the
  // value-entry dialog on click).
  int CursorIndex() const { return FCursor; }
  void SetCursorIndex(int index);

  // Read by the runtime window's context menu only.
  double MaxY() const { return FMaxY; }
  void SetMaxY(double v) { FMaxY = v; }
  double MinY() const { return FMinY; }
  void SetMinY(double v) { FMinY = v; }
  bool ManualCtrl() const { return FManualCtrl; }
  void SetManualCtrl(bool v) { FManualCtrl = v; }
  bool RegCtrl() const { return FRegCtrl; }
  void SetRegCtrl(bool v) { FRegCtrl = v; }

  // ---- events
  TOnTextFormat OnTextFormat;
  TScaleProc OnScale;
  std::function<void(QObject *)> AfterRefresh, AfterRefresh2, AfterInputValue;
  std::function<void()> OnClick, OnDblClick;
  // After the hint handling of the pointer entering and leaving.
  std::function<void(QObject *)> OnMouseEnter, OnMouseLeave;

  // ---- life cycle
  // While a form is being read, no text goes into the markup and no sizing runs.
  void SetReading(bool v) { FReading = v; }
  bool Reading() const { return FReading; }
  void Loaded() override;
  void DoLoaded() { Loaded(); }
  // The sizing step.
  void AdjustBounds();
  bool ReadLegacyProperty(const std::string &name, const QVariant &value) override;

  int PaintCount() const { return FPaintCount; }
  // Paints the label onto any canvas of its size.
  void PaintTo(QPainter &painter);

protected:
  void OwnTagChanged(TTag *tag) override;
  void RangeTagChanged(TTag *tag) override;
  void RangesChanged() override;
  void ClockTick() override;

  void paintEvent(QPaintEvent *event) override;
  void changeEvent(QEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
  void Paint(TScadaCanvas &canvas);
  void DrawLabelText(QPainter &painter, QRect rect, uint32_t flags);
  TOffsets TextMargins() const;
  uint32_t AlignmentFlag() const;
  // Hides, or shows once the label sits on a form (a label without a parent
  // never opens a window of its own).
  void SetShown(bool shown);
  void Click() override;
  std::vector<bool> Bit0Pattern() const;

  QString TextFormatProp() const { return QString::fromStdString(TextFormat()); }
  void SetTextFormatProp(const QString &v) { SetTextFormat(v.toStdString()); }

  TVariant FValue{0};
  TVariant FShownValue{0};
  QString FCaption;
  std::unique_ptr<TTextFormater> FFormater;
  TDataTypes FValueType = DtSmallInt;
  int32_t FValueMask = -1;
  TLimits *FLimits; // owned (QObject child)
  QPointer<TLimitsContainer> FLimitsContainer;
  QPointer<TScadaStringList> FScadaStringList;
  bool FUseAccociateLabel = false;
  TColor FColor = clBtnFace;
  TColor FFontColor = clWindowText;
  TColor FDefaultColor = clBtnFace;
  TColor FDefaultFontColor = clWindowText;
  bool FBorder = false;
  TColor FBorderColor = clBlack;
  TMargins *FMargins; // owned (QObject child)
  TAlignment FAlignment = SLabelEnums::taLeftJustify;
  TTextLayout FLayout = SLabelEnums::tlTop;
  bool FAutoSize = true;
  bool FWordWrap = false;
  bool FTransparent = false;
  TShowErrorType FShowError = seNone;
  TColor FErrorColor = clFuchsia;
  TColor FErrorLinesColor = clRed;
  bool FErrorState = false;
  bool FShownErrorState = false;
  TColor FSavedColor = clBtnFace;
  bool FBusy = false;
  bool FReading = false;
  bool FShown = true;
  int FCursor = 0;
  double FMaxY = 0, FMinY = 0;
  bool FManualCtrl = false, FRegCtrl = false;
  std::vector<bool> FLastBit0; // bit 0 of every item's working pattern
  TForm *FFormCache = nullptr;
  bool FPressed = false;
  int FPaintCount = 0;
};

// Registers the label class in the component registry (the components'
// start sequence).
void RegisterScadaLabelClass();
