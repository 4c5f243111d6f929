// TScadaCheckBox, the mimic diagram's check box: shows bit 0 of its tag
// (optionally inverted) and writes that bit back when the operator toggles
// it, after the rights check. Its caption is in the caption markup; value
// ranges (each may watch its own tag) change visibility, enabled state,
// colours and the picture drawn in place of the box. Painted by us: the
// state and click order are the system's, not QCheckBox's.
#pragma once

#include "base/ActionLink.h"
#include "base/Margins.h"
#include "base/ScadaComponent.h"
#include "base/ScadaLimits.h"
#include "base/ScadaTypes.h"
#include "text/SLabel.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class TScadaCanvas;
class TTextFormater;

namespace SCheckBoxEnums {
Q_NAMESPACE
enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };
Q_ENUM_NS(TCheckBoxState)
} // namespace SCheckBoxEnums
using TCheckBoxState = SCheckBoxEnums::TCheckBoxState;
using enum SCheckBoxEnums::TCheckBoxState;
// The check box's sides: the label's left and right values.
using TLeftRight = SLabelEnums::TAlignment;

class TScadaCheckBox : public TScadaComponent, public TLegacyPropertyReader {
  Q_OBJECT
  // clBtnFace -16777201.
  Q_CLASSINFO("default:Color", "-16777201")
  Q_CLASSINFO("default:Transparent", "0")
  Q_CLASSINFO("default:MaxY", "0")
  Q_CLASSINFO("default:Inverted", "0")
  Q_CLASSINFO("default:ManualCtrl", "0")
  Q_CLASSINFO("default:RegCtrl", "0")
  Q_CLASSINFO("default:TextFormat", "")
  Q_CLASSINFO("default:Alignment", "1")
  Q_CLASSINFO("default:AllowGrayed", "0")
  Q_CLASSINFO("default:Border", "0")
  Q_CLASSINFO("default:BorderColor", "0")
  Q_CLASSINFO("default:ShowError", "0")
  Q_CLASSINFO("default:TextSpace", "4")
  Q_PROPERTY(bool Checked READ Checked WRITE SetChecked STORED false)
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
  Q_PROPERTY(double MaxY READ MaxY WRITE SetMaxY)
  Q_PROPERTY(TLimits2 *Limits READ Limits)
  Q_PROPERTY(bool Inverted READ Inverted WRITE SetInverted)
  Q_PROPERTY(bool ManualCtrl READ ManualCtrl WRITE SetManualCtrl)
  Q_PROPERTY(bool RegCtrl READ RegCtrl WRITE SetRegCtrl)
  Q_PROPERTY(TMargins *Margins READ Margins)
  Q_PROPERTY(QString TextFormat READ TextFormatProp WRITE SetTextFormatProp)
  Q_PROPERTY(SLabelEnums::TAlignment Alignment READ Alignment WRITE SetAlignment)
  Q_PROPERTY(bool AllowGrayed READ AllowGrayed WRITE SetAllowGrayed)
  Q_PROPERTY(bool Border READ Border WRITE SetBorder)
  Q_PROPERTY(int BorderColor READ BorderColor WRITE SetBorderColor)
  Q_PROPERTY(ScadaComponentEnums::TShowErrorType ShowError READ ShowError WRITE SetShowError)
  Q_PROPERTY(int TextSpace READ TextSpace WRITE SetTextSpace)

public:
  explicit TScadaCheckBox(QWidget *parent = nullptr);
  ~TScadaCheckBox() override;

  TCheckBoxState State() const { return FState; }
  // Stores s; unless loading, runs Click (which writes unless busy).
  void SetState(TCheckBoxState s);
  bool Checked() const { return FState == cbChecked; }
  void SetChecked(bool v) { SetState(v ? cbChecked : cbUnchecked); }
  // The operator's toggle: the rights check with its message first.
  void Toggle();
  // OnClick (or, when it is not assigned, the linked action), then the
  // write of bit 0 (see the class comment).
  virtual void Click();
  std::function<void()> OnClick;

  // The operator command linked to the box: its text becomes the caption
  // markup, its enabled state and visibility the box's; its check state
  // reaches the box as a toggle does (the write, and the state returns
  // when the tag did not take it).
  QAction *Action() const { return FActionLink.Action(); }
  void SetAction(QAction *action) { FActionLink.SetAction(action, Checked()); }

  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor v);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v);
  double MaxY() const { return FMaxY; }
  void SetMaxY(double v) { FMaxY = v; }
  TLimits2 *Limits() const { return FLimits; }
  void SetLimits(const TLimits2 *limits);
  bool Inverted() const { return FInverted; }
  void SetInverted(bool v) { FInverted = v; }
  bool ManualCtrl() const { return FManualCtrl; }
  void SetManualCtrl(bool v) { FManualCtrl = v; }
  bool RegCtrl() const { return FRegCtrl; }
  void SetRegCtrl(bool v) { FRegCtrl = v; }
  TMargins *Margins() const { return FMargins; }
  const std::string &TextFormat() const;
  void SetTextFormat(const std::string &text);
  TLeftRight Alignment() const { return FAlignment; }
  void SetAlignment(TLeftRight v);
  bool AllowGrayed() const { return FAllowGrayed; }
  void SetAllowGrayed(bool v) { FAllowGrayed = v; }
  bool Border() const { return FBorder; }
  void SetBorder(bool v);
  TColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor v);
  TShowErrorType ShowError() const { return FShowError; }
  void SetShowError(TShowErrorType v);
  int TextSpace() const { return FTextSpace; }
  void SetTextSpace(int v);

  bool ErrorState() const { return FErrorState; }
  TLimit2 *CurrentLimit() const { return FCurrent; }
  const TTextFormater &Formater() const { return *FFormater; }
  // The bound tag's notice, then every range's own tag (the delayed re-read).
  void RefreshFromTags();
  void UpdateCaption();
  void Loaded() override;
  void DoLoaded() { Loaded(); }
  // "Caption" into TextFormat; "ParentShowHint", "State", "Value",
  // "WordWrap" and the font colour of older forms.
  bool ReadLegacyProperty(const std::string &name, const QVariant &value) override;

protected:
  void OwnTagChanged(TTag *tag) override { Notice(tag); }
  void RangeTagChanged(TTag *tag) override { Notice(tag); }
  void RangesChanged() override { update(); }
  void ReRead() override { RefreshFromTags(); }
  void Notice(TTag *tag);
  void PaintTo(TScadaCanvas &canvas);
  virtual void ActionChange(QAction *action);

  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void keyReleaseEvent(QKeyEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  bool event(QEvent *event) override;

private:
  QString TextFormatProp() const { return QString::fromStdString(TextFormat()); }
  void SetTextFormatProp(const QString &v) { SetTextFormat(v.toStdString()); }
  void DrawCaption(QPainter &p, QRect &rect, uint32_t flags);
  void ApplyLimit(TLimit2 *item);
  void UpdateShortcut();
  // s through SetState; a state the bound tag did not take returns.
  void SetStateOrReturn(TCheckBoxState s);

  TLeftRight FAlignment = SLabelEnums::taRightJustify;
  bool FAllowGrayed = false;
  TCheckBoxState FState = cbUnchecked;
  bool FClicksDisabled = false;
  bool FBorder = false;
  TColor FBorderColor = clBlack;
  bool FErrorState = false;
  TShowErrorType FShowError = seNone;
  double FMaxY = 0;
  TLimits2 *FLimits;
  bool FInverted = false;
  bool FManualCtrl = false;
  bool FRegCtrl = false;
  bool FBusy = false;
  bool FWrote = false; // the last Click reached the tag
  TMargins *FMargins;
  std::unique_ptr<TTextFormater> FFormater;
  int FTextSpace = 4;
  TLimit2 *FCurrent = nullptr;
  bool FTransparent = false;
  TColor FColor = clBtnFace;
  TColor FFontColor = clWindowText;
  bool FPressed = false;
  int FShortcutId = 0;
  TControlActionLink FActionLink{
      this,
      {[this](QAction *action) { ActionChange(action); },
       [this](bool, bool checked) { SetStateOrReturn(checked ? cbChecked : cbUnchecked); }}};
};

void RegisterScadaCheckBoxClass();
