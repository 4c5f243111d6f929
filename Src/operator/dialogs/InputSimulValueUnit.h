// The engineer's simulation window, TInputSimulValueForm: one stay-on-top
// window per tag that writes at once, either the tag itself (tag mode) or,
// for a tag fed by an analog input channel of the PLC, that channel's Value
// tag (PLC-input mode). ShowSimulatedValue opens or re-uses it; the mimic
// windows' context menu and the main window's keys call it.
#pragma once

#include "forms/MultiForm.h"
#include "tags/HWTags.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QToolButton;
class TEnumScale;
class TScadaEdit;
class TScadaLabel;
class TScadaTrackBar;
class TVariant;

// An analog input channel as the window needs it: the tag it feeds and the
// tag of its raw value.
struct TAnalogInputChannel {
  QPointer<TTag> LinkedTag;
  QPointer<TTag> Value;
};
// The channel a tag belongs to, or none; the analog input unit installs it.
using TFindAnalogInputChannel = std::function<std::optional<TAnalogInputChannel>(TTag *tag)>;
void SetFindAnalogInputChannel(TFindAnalogInputChannel hook);
std::optional<TAnalogInputChannel> FindAnalogInputChannel(TTag *tag);

extern const char *const SimulSetupError;

class TTagClientRegistrations;

class TInputSimulValueForm : public TMultiForm {
  Q_OBJECT
public:
  // mode: 0 tag mode, 1 PLC-input mode, 2 the remembered check box.
  TInputSimulValueForm(TTag *tag, std::optional<TAnalogInputChannel> channel, int mode);
  ~TInputSimulValueForm() override;

  void Fill();
  void LeftRightButtonClick(QToolButton *button);
  void EditBeforeSend(TScadaEdit *sender, TVariant &value);
  // The tag the track bar and edit are bound to in this mode.
  TTag *BoundTag() const;
  bool PlcMode() const;
  bool HasChannel() const { return FChannel.has_value(); }
  TTag *SimTag() const { return FTag; }
  TTag *LinkedTag() const { return FChannel ? FChannel->LinkedTag.data() : nullptr; }
  void SetMode(int mode);

  QLabel *Prompt, *Dim, *AIPrompt, *NameDocLabel;
  TScadaLabel *AccLabel;
  TScadaEdit *Edit;
  QCheckBox *AICheckBox;
  QWidget *Panel2, *TrackPanel;
  QToolButton *LeftButton, *RightButton, *ValueButtonOn, *ValueButtonOff;
  TEnumScale *EnumScale1;
  TScadaTrackBar *ValueTrackBar;

protected:
  void showEvent(QShowEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void WndProc(TMessage &m) override;

private:
  void BindRange(TTag *tag);
  // The On/Off buttons of a bit tag show its value.
  void ShowBit();
  void SaveCheckBox();
  void WriteBit(double value);

  QPointer<TTag> FTag;
  std::optional<TAnalogInputChannel> FChannel;
  int FMode = 0;
  // A bit tag's notices, so its buttons follow changes made elsewhere.
  std::unique_ptr<TTagClientRegistrations> FBitWatch;
};

// Opens or re-uses the window of tag (component: the control asked over).
void ShowSimulatedValue(TTag *tag, QWidget *component, int mode);
// The open window of tag, or nil.
TInputSimulValueForm *FindSimulatedValueForm(TTag *tag);

void StartInputSimulValueUnit();
void StopInputSimulValueUnit();
