// The user's display options, TSetup ("Опції SCADA-системи"): default trend
// appearance, which message windows pop up, journal dates and event sounds,
// in the section "Настройки" of WindowsProp.ini. OK writes every key and
// applies the sound settings through the player's seam and the main window's
// sound command; Cancel changes nothing. The runtime main window opens it.
#pragma once

#include "gui/Graphics.h"

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QSlider;
class QTabWidget;
class QPushButton;
class TEnumScale;
class THexEdit;

// The sound settings act on the main window's player (MainFormSound) and,
// under the runtime main window, on its sound command.

// The texts of the trend time axis's interval presets, in their order; the
// trend unit installs its own.
using TAxisPresetProvider = std::function<std::vector<std::string>()>;
void SetAxisPresetProvider(TAxisPresetProvider provider);
std::vector<std::string> AxisIntervalPresetTexts();

// Asks the operator for a colour, starting from color; false when cancelled.
bool ChooseColor(QWidget *parent, TColor &color);

extern const char *const SetupSection; // "Настройки"

class TSetup : public QDialog {
  Q_OBJECT
public:
  explicit TSetup(QWidget *parent = nullptr);
  ~TSetup() override;

  void FormCreate();
  // OK: every key, then the sound settings; an error stops the rest (logged).
  void FormClose();
  void PanelBackClick();
  void PanelPanelClick();
  void MaxWndInfoExit(THexEdit *edit);
  TColor PanelBackColor() const { return FBack; }
  TColor PanelPanelColor() const { return FPanel; }
  void SetPanelBackColor(TColor c);
  void SetPanelPanelColor(TColor c);

  QTabWidget *Pages;
  QFrame *PanelBack, *PanelPanel;
  QComboBox *TrandTimesCombobox;
  QCheckBox *TrandOnTopCheckBox, *TrandFromArcCheckBox, *AutoscaleY, *UseDragDropCheckBox,
      *ShowAVGCheckBox, *ESCCheckBox;
  QCheckBox *InfoCheckBox, *WarningCheckBox, *AlarmCheckBox, *JournalsFromLastDate;
  THexEdit *MaxWndAlarm, *MaxWndEvent, *MaxWndRecept, *MaxWndCtrl;
  QCheckBox *ScadaMediaCheckBox;
  QSlider *ScadaMediaTrackBar;
  TEnumScale *EnumScale1;
  QPushButton *OkButton, *CancelButton;

protected:
  void keyPressEvent(QKeyEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void WriteKeys();
  void ApplySound();
  TColor FBack = 0, FPanel = clBtnFace;
};

// The main window's open settings dialog (cleared when it goes), and the
// routine that opens it modally over the main window.
TSetup *MainFormSetup();
bool ShowSetupDialog();

void StartSetupUnit();
void StopSetupUnit();
