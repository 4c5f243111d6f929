// The operator's value entry: EditTagValue (installed into the components'
// seam at start) checks the tag's rights and opens TInputValueForm near the
// mouse with the tag's name, unit and value, a track bar over its range or
// the texts of its label, step buttons and an on-screen keypad (TKeyPad);
// the accepted value goes through the tag's setter and, with
// LogOperatorChanges, into the history database's change record.
#pragma once

#include "tags/HWTags.h"

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolBar;
class QToolButton;
class TEnumScale;
class TForm;
class TScadaComboBox;
class TScadaTrackBar;

// The dialog opens at the mouse (off: centred on the screen).
extern bool PlaceInputAtMouse;
// Each written value also goes to the history database's change record.
extern bool LogOperatorChanges;

// Sixteen keys in four rows over the width of its owner; types into the
// bound edit box as the keyboard would.
class TKeyPad : public QFrame {
  Q_OBJECT
public:
  explicit TKeyPad(QWidget *owner);
  void BindEdit(QLineEdit *edit);
  // Lays the keys out for the panel width, the height following.
  void LayoutKeys(int width);
  QToolButton *Button(int index) const { return FButtons[static_cast<size_t>(index)]; }
  void KeyClick(int index);
  QString InitialText;
  // Key 15.
  std::function<void()> OnOk;

private:
  QLineEdit *FEdit = nullptr;
  std::array<QToolButton *, 16> FButtons{};
};

class TInputValueForm : public QDialog {
  Q_OBJECT
public:
  explicit TInputValueForm(QWidget *parent = nullptr);
  ~TInputValueForm() override;

  // Steps of the opening: the prompt, the value, the mode, the placement.
  void Setup(TTag *tag, QWidget *control, QPoint mouse);
  // The entry loop: true once a value was written.
  bool Run();

  void UpdateNumpad();
  void MoreClick();
  void LeftRightButtonClick(QToolButton *button);
  void ValueTrackBarChange();
  void EditChange();
  bool ComboMode() const { return FComboMode; }
  TTag *Tag() const { return FTag; }

  QFrame *Panel1, *Panel2, *Panel3, *TrackPanel;
  QLabel *Prompt, *Dim, *LabMinV, *LabMaxV, *ErrorLabel;
  QLineEdit *Edit;
  TScadaComboBox *ScadaComboBox;
  QToolButton *LeftButton, *RightButton, *More;
  TEnumScale *EnumScale1;
  TScadaTrackBar *ValueTrackBar;
  QPushButton *OkButton, *CancelButton;
  QToolBar *ToolBar1;
  TKeyPad *KeyPad;
  int Bevel1Top = 197;
  bool NumpadVisible = false;
  QPointer<TForm> OwnerForm;
  bool InputError = false;

protected:
  void showEvent(QShowEvent *event) override;

private:
  void SetClientHeight(int height);
  void FitPrompt();
  void ShowValueText();
  void ShowError(const char *text);
  bool ReadNewValue(double &value);
  enum class TWriteOutcome { Written, Refused, Failed };
  TWriteOutcome WriteValue(double value);

  QPointer<TTag> FTag;
  bool FComboMode = false;
  QAction *FMoreAction = nullptr;
};

// The dialog's routine, as the components' EditTagValue calls it.
bool InputTagValue(TTag *tag, QWidget *control);

void StartInputValueFormUnit();
void StopInputValueFormUnit();
