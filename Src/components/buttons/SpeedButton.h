// TScadaSpeedButton, the mimic diagram's push and toggle button: writes a
// fixed value, sets or clears bits of the tag's value as a group toggle, or
// writes one value on press and another on release (sbPressRelease),
// optionally releasing itself after UpTime clock ticks. It can show the
// tag's state as its down state, takes face and font colours from its
// ranges, shows a bad quality by the error cross and draws glyph and caption
// (ButtonGlyph.h). Buttons with one GroupIndex on one parent form a group in
// which at most one is down. Presses are refused without the user's rights.
#pragma once

#include "base/ActionLink.h"
#include "base/ScadaComponent.h"
#include "base/ScadaLimits.h"
#include "base/ScadaTypes.h"
#include "buttons/ButtonGlyph.h"

#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>

class QMouseEvent;
class QPaintEvent;
class TForm;
class TScadaCanvas;

namespace SpeedButtonEnums {
Q_NAMESPACE
enum TSetValueModes { sbXorMode, sbOrMode, sbAndMode, sbSetMode, sbPressRelease };
Q_ENUM_NS(TSetValueModes)
} // namespace SpeedButtonEnums
using TSetValueModes = SpeedButtonEnums::TSetValueModes;
using enum SpeedButtonEnums::TSetValueModes;

class TScadaSpeedButton : public TScadaComponent, public TLegacyPropertyReader {
  Q_OBJECT
  // clBtnFace -16777201, clWindowText -16777208, clRed 255.
  Q_CLASSINFO("default:Caption", "")
  Q_CLASSINFO("default:Transparent", "0")
  Q_CLASSINFO("default:AllowAllUp", "0")
  Q_CLASSINFO("default:GroupIndex", "0")
  Q_CLASSINFO("default:Down", "0")
  Q_CLASSINFO("default:Flat", "0")
  Q_CLASSINFO("stored:Glyph", "IsGlyphStored")
  Q_CLASSINFO("default:Layout", "0")
  Q_CLASSINFO("default:Margin", "-1")
  Q_CLASSINFO("default:NumGlyphs", "1")
  Q_CLASSINFO("default:Spacing", "4")
  Q_CLASSINFO("default:Value", "1")
  Q_CLASSINFO("default:Inverted", "0")
  Q_CLASSINFO("default:ManualCtrl", "0")
  Q_CLASSINFO("default:RegCtrl", "0")
  Q_CLASSINFO("default:MaxY", "0")
  Q_CLASSINFO("default:DefaultColor", "-16777201")
  Q_CLASSINFO("default:DefaultFontColor", "-16777208")
  Q_CLASSINFO("default:ColorUp", "-16777201")
  Q_CLASSINFO("default:ColorDown", "-16777201")
  Q_CLASSINFO("default:ColorFontUp", "-16777208")
  Q_CLASSINFO("default:ColorFontDown", "-16777208")
  Q_CLASSINFO("default:ShowError", "2")
  Q_CLASSINFO("default:ErrorLinesColor", "255")
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
  Q_PROPERTY(bool AllowAllUp READ AllowAllUp WRITE SetAllowAllUp)
  Q_PROPERTY(int GroupIndex READ GroupIndex WRITE SetGroupIndex)
  Q_PROPERTY(bool Down READ Down WRITE SetDown)
  Q_PROPERTY(bool Flat READ Flat WRITE SetFlat)
  Q_PROPERTY(QImage Glyph READ Glyph WRITE SetGlyph)
  Q_PROPERTY(ButtonGlyphEnums::TButtonLayout Layout READ Layout WRITE SetLayout)
  Q_PROPERTY(int Margin READ Margin WRITE SetMargin)
  Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE SetNumGlyphs)
  Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)
  Q_PROPERTY(int Value READ Value WRITE SetValue)
  Q_PROPERTY(bool Inverted READ Inverted WRITE SetInverted)
  Q_PROPERTY(int UpTime READ UpTime WRITE SetUpTime)
  Q_PROPERTY(SpeedButtonEnums::TSetValueModes SetValueMode READ SetValueMode WRITE SetSetValueMode)
  Q_PROPERTY(bool ManualCtrl READ ManualCtrl WRITE SetManualCtrl)
  Q_PROPERTY(bool RegCtrl READ RegCtrl WRITE SetRegCtrl)
  Q_PROPERTY(double MaxY READ MaxY WRITE SetMaxY)
  Q_PROPERTY(bool ShowTagValue READ ShowTagValue WRITE SetShowTagValue)
  Q_PROPERTY(TLimitsBtn *Limits READ Limits)
  Q_PROPERTY(int DefaultColor READ DefaultColor WRITE SetDefaultColor)
  Q_PROPERTY(int DefaultFontColor READ DefaultFontColor WRITE SetDefaultFontColor)
  Q_PROPERTY(int ColorUp READ ColorUp WRITE SetColorUp)
  Q_PROPERTY(int ColorDown READ ColorDown WRITE SetColorDown)
  Q_PROPERTY(int ColorFontUp READ ColorFontUp WRITE SetColorFontUp)
  Q_PROPERTY(int ColorFontDown READ ColorFontDown WRITE SetColorFontDown)
  Q_PROPERTY(ScadaComponentEnums::TShowErrorType ShowError READ ShowError WRITE SetShowError)
  Q_PROPERTY(int ErrorLinesColor READ ErrorLinesColor WRITE SetErrorLinesColor)

public:
  explicit TScadaSpeedButton(QWidget *parent = nullptr);
  ~TScadaSpeedButton() override;

  // After AddClient's notice: Down := ((Value and v) <> 0) xor Inverted.
  void SetTag(TTag *tag) override;
  // A press is a command here, never the start of a tag drag.
  bool IsTagDragSource() const override { return false; }

  QString Caption() const { return FCaption; }
  void SetCaption(const QString &v);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v);
  bool AllowAllUp() const { return FAllowAllUp; }
  void SetAllowAllUp(bool v);
  int GroupIndex() const { return FGroupIndex; }
  void SetGroupIndex(int v);
  bool Down() const { return FDown; }
  void SetDown(bool v);
  bool Flat() const { return FFlat; }
  void SetFlat(bool v);
  QImage Glyph() const { return FGlyph.Bitmap(); }
  void SetGlyph(const QImage &bitmap);
  Q_INVOKABLE bool IsGlyphStored() const { return !FGlyph.Bitmap().isNull(); }
  TButtonGlyph &GlyphObject() { return FGlyph; }
  TButtonLayout Layout() const { return FLayout; }
  void SetLayout(TButtonLayout v);
  int Margin() const { return FMargin; }
  void SetMargin(int v);
  int NumGlyphs() const { return FGlyph.NumGlyphs(); }
  void SetNumGlyphs(int v);
  int Spacing() const { return FSpacing; }
  void SetSpacing(int v);
  int32_t Value() const { return FValue; }
  void SetValue(int32_t v) { FValue = v; }
  bool Inverted() const { return FInverted; }
  void SetInverted(bool v) { FInverted = v; }
  int UpTime() const { return FUpTime; }
  // Not 0 joins the clock list, 0 leaves it.
  void SetUpTime(int v);
  int UpTimeCounter() const { return FUpTimeCounter; }
  TSetValueModes SetValueMode() const { return FSetValueMode; }
  void SetSetValueMode(TSetValueModes v) { FSetValueMode = v; }
  bool ManualCtrl() const { return FManualCtrl; }
  void SetManualCtrl(bool v) { FManualCtrl = v; }
  bool RegCtrl() const { return FRegCtrl; }
  void SetRegCtrl(bool v) { FRegCtrl = v; }
  double MaxY() const { return FMaxY; }
  void SetMaxY(double v) { FMaxY = v; }
  bool ShowTagValue() const { return FShowTagValue; }
  void SetShowTagValue(bool v) { FShowTagValue = v; }
  TLimitsBtn *Limits() const { return FLimits; }
  void SetLimits(const TLimitsBtn *limits);
  TColor DefaultColor() const { return FDefaultColor; }
  void SetDefaultColor(TColor v);
  TColor DefaultFontColor() const { return FDefaultFontColor; }
  void SetDefaultFontColor(TColor v);
  TColor ColorUp() const { return FColorUp; }
  void SetColorUp(TColor v);
  TColor ColorDown() const { return FColorDown; }
  void SetColorDown(TColor v);
  TColor ColorFontUp() const { return FColorFontUp; }
  void SetColorFontUp(TColor v);
  TColor ColorFontDown() const { return FColorFontDown; }
  void SetColorFontDown(TColor v);
  TShowErrorType ShowError() const { return FShowError; }
  void SetShowError(TShowErrorType v);
  TColor ErrorLinesColor() const { return FErrorLinesColor; }
  void SetErrorLinesColor(TColor v);
  // The button's own colour (DefaultColor sets it too).
  TColor Color() const { return FColor; }

  TButtonState DrawState() const { return FState; }
  // The face colours a range pass chose (up, down) and the fonts.
  TColor RangeFaceUp() const { return FRangeFaceUp; }
  TColor RangeFaceDown() const { return FRangeFaceDown; }
  TColor RangeFontUp() const { return FRangeFontUp; }

  // OnClick (or, when it is not assigned, the linked action), then the
  // write of the mode table; AfterClick.
  virtual void Click();
  std::function<void()> OnClick;

  // The operator command linked to the button: its text becomes the
  // caption, its enabled state and visibility the button's, its icon the
  // glyph of a button without one; a change of its check state moves Down
  // (no write) when Down showed the old state; a release by a sibling of
  // the group unchecks it.
  QAction *Action() const { return FActionLink.Action(); }
  void SetAction(QAction *action) { FActionLink.SetAction(action, FDown); }
  std::function<void(QObject *)> AfterClick;
  std::function<void(QObject *)> AfterRefresh;
  // A sibling of the same group went down.
  void ButtonPressed(int groupIndex, TScadaSpeedButton *sender);
  void RefreshFromTags();
  void Loaded() override;
  void DoLoaded() { Loaded(); }
  // "BiDiMode" and "ParentBiDiMode" of older forms.
  bool ReadLegacyProperty(const std::string &name, const QVariant &value) override;

protected:
  void OwnTagChanged(TTag *tag) override { Notice(tag); }
  void RangeTagChanged(TTag *tag) override { Notice(tag); }
  void RangesChanged() override;
  void ReRead() override { RefreshFromTags(); }
  bool TakesTick() const override { return FUpTime > 0 && FUpTimeCounter > 0; }
  void ClockTick() override;
  void Notice(TTag *tag);
  void PaintTo(TScadaCanvas &canvas);
  virtual void ActionChange(QAction *action);

  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void changeEvent(QEvent *event) override;
  bool event(QEvent *event) override;

private:
  bool Inside(const QPoint &p) const {
    return p.x() >= 0 && p.x() < width() && p.y() >= 0 && p.y() <= height();
  }
  int32_t RoundedTagValue() const;
  void UpdateExclusive();
  void UpdateShortcut();
  void ReleaseWrittenPress();

  TButtonGlyph FGlyph; // first: the base's destruction may still paint
  int FGroupIndex = 0;
  bool FDown = false;
  bool FDragging = false;
  bool FAllowAllUp = false;
  TButtonLayout FLayout = blGlyphLeft;
  int FSpacing = 4;
  int FMargin = -1;
  bool FFlat = false;
  bool FMouseInControl = false;
  int32_t FValue = 1;
  bool FInverted = false;
  int FUpTimeCounter = 0;
  int FUpTime = 0;
  TSetValueModes FSetValueMode = sbXorMode;
  TColor FDefaultColor = clBtnFace, FDefaultFontColor = clWindowText;
  TColor FColorUp = clBtnFace, FColorDown = clBtnFace;
  TColor FColorFontUp = clWindowText, FColorFontDown = clWindowText;
  TColor FRangeFaceUp = clBtnFace, FRangeFaceDown = clBtnFace;
  TColor FRangeFontUp = clWindowText, FRangeFontDown = clWindowText;
  TColor FErrorLinesColor = clRed;
  TShowErrorType FShowError = seCrossLines;
  TButtonState FState = bsUp;
  TForm *FFormCache = nullptr;
  bool FManualCtrl = false, FRegCtrl = false;
  double FMaxY = 0;
  bool FShowTagValue = false;
  TLimitsBtn *FLimits;
  QString FCaption;
  bool FTransparent = false;
  TColor FColor = clBtnFace;
  bool FClockListener = false;
  bool FPressWritten = false; // a press write awaits its release
  int FShortcutId = 0;
  TControlActionLink FActionLink{this,
                                 {[this](QAction *action) { ActionChange(action); },
                                  [this](bool old, bool checked) {
                                    if (FDown == old)
                                      SetDown(checked);
                                  }}};
};

void RegisterScadaSpeedButtonClass();
