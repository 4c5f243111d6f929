/*
 * A modal dialog for entering a tag's value. InputTagValue checks rights, then Setup binds a
 * TInputValueForm to the tag and lays it out, and Run repeats the modal exec until a value is
 * written, refused or cancelled. Setup picks one of three layouts: a track bar with a scale when
 * the tag has a range and no associated label, a combo box of labels when the label list has
 * entries, or the edit alone. TKeyPad is an on-screen numpad that types into the bound edit;
 * whether it is shown is kept in the ini file when the dialog has an owner form.
 * StartInputValueFormUnit installs InputTagValue as the handler for editing tag values, and
 * StopInputValueFormUnit removes it.
 */
#include "dialogs/InputValueFormUnit.h"

#include "HWCoreSeams.h"
#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "base/ScadaUtils.h"
#include "dialogs/StepRepeat.h"
#include "dialogs/ValueEntryMath.h"
#include "dialogs/ValuePlacement.h"
#include "engine/HWSystemDevice.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEnums.h"
#include "gui/Forms.h"
#include "gui/Graphics.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "tags/HWAccLab.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <cmath>

// When true, Setup places the dialog at the mouse, with the track bar's thumb under the cursor if
// the bar is shown; otherwise the dialog is centred on the screen under the mouse.
bool PlaceInputAtMouse = true;
// When true, a successful write that changes the value adds a row to the history database.
bool LogOperatorChanges = false;

namespace {

// Shown in ErrorLabel when the text is no number or the write throws (NotAValue), or the value
// lies outside ValueLow..ValueHigh (OutOfRange).
constexpr const char *NotAValue = " неприпустиме значення ";
constexpr const char *OutOfRange = " вихід за межі ";
// Ini section and key that remember whether the numpad is shown.
constexpr const char *NumpadSection = "InputValueForm";
constexpr const char *NumpadKey = "ShowNumpad";

// The Windows family name goes through SubstituteFontFamily, and the size is set in pixels, so
// pointSize() of the result is not positive.
QFont PixelFont(const char *windowsName, int pixels, bool bold = false) {
  QFont f(SubstituteFontFamily(QString::fromLatin1(windowsName)));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

QString Stripped(const std::string &text) {
  return QString::fromStdString(StripTrailingZeros(text));
}

QFrame *MakePanel(QWidget *parent, QRect r) {
  auto *p = new QFrame(parent);
  p->setGeometry(r);
  return p;
}

// NoFocus keeps the edit's focus and selection when a step button is clicked.
QToolButton *MakeStepButton(QWidget *parent, QRect r, Qt::ArrowType arrow, const char *hint) {
  auto *b = new QToolButton(parent);
  b->setGeometry(r);
  b->setArrowType(arrow);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  b->setToolTip(QString::fromUtf8(hint));
  return b;
}

// The measure the prompt fitting asks for, in the label's font family.
QSize MeasurePrompt(const QFont &base, const QString &text, const TPromptFont &pf, int width) {
  QFont f = base;
  f.setPointSize(pf.Size);
  f.setBold(pf.Bold);
  const QFontMetrics fm(f);
  // Unwrapped, the size is one line's advance and height. Wrapped, '\r' becomes a line break, and
  // the box is bounded by the given width with a 10000 pixel height, so that only the width limits
  // it.
  if (!pf.WordWrap)
    return QSize(fm.horizontalAdvance(text), fm.height());
  QString wrapped = text;
  wrapped.replace(QChar('\r'), QChar('\n'));
  return fm.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, wrapped).size();
}

} // namespace

// ------------------------------------------------------------------ TKeyPad

TKeyPad::TKeyPad(QWidget *owner) : QFrame(owner) {
  setFrameShape(QFrame::NoFrame);
  // A 4x4 grid; the index is the key's meaning: 3 backspace, 7 delete, 11 (no caption) restore the
  // first text, 12 point, 14 sign, 15 OK, and the rest digits.
  static const char *const captions[16] = {"7", "8", "9", "\u2190", "4", "5", "6",  "Del",
                                           "1", "2", "3", "",       ".", "0", "\u00B1", "OK"};
  static const int sizes[16] = {18, 18, 18, 20, 18, 18, 18, 12, 18, 18, 18, 10, 18, 18, 18, 10};
  for (int i = 0; i < 16; ++i) {
    auto *b = new QToolButton(this);
    b->setText(QString::fromUtf8(captions[i]));
    b->setFont(MakeFont(QStringLiteral("Arial"), sizes[i]));
    b->setFocusPolicy(Qt::NoFocus);
    b->setProperty("Tag", i);
    // Each button passes its own index to KeyClick.
    connect(b, &QToolButton::clicked, this, [this, i] { KeyClick(i); });
    FButtons[static_cast<size_t>(i)] = b;
  }
  // Without an owner the keys are laid out for 376, the dialog's fixed width.
  LayoutKeys(owner ? owner->width() : 376);
}

void TKeyPad::LayoutKeys(int width) {
  for (int i = 0; i < 16; ++i)
    FButtons[static_cast<size_t>(i)]->setGeometry(KeyPadButtonRect(width, i));
  resize(width, KeyPadHeight(width));
}

// The text at binding time is what key 11 puts back.
void TKeyPad::BindEdit(QLineEdit *edit) {
  FEdit = edit;
  InitialText = edit ? edit->text() : QString();
}

void TKeyPad::KeyClick(int index) {
  // OK works even when no edit is bound.
  if (index == 15) {
    if (OnOk)
      OnOk();
    return;
  }
  if (!FEdit)
    return;
  // The caret goes one on from where the selection started.
  const int start = FEdit->hasSelectedText() ? FEdit->selectionStart() : FEdit->cursorPosition();
  // A synthetic press and release let QLineEdit handle the key as if typed, so selection
  // replacement and the maximum length still apply.
  auto type = [&](int key, const QString &text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(FEdit, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(FEdit, &release);
  };
  switch (index) {
  case 3:
    type(Qt::Key_Backspace, QString());
    FEdit->setFocus();
    return;
  case 7:
    type(Qt::Key_Delete, QString());
    FEdit->setFocus();
    return;
  case 11:
    FEdit->setText(InitialText);
    FEdit->setFocus();
    return;
  // KeyPadToggleSign returns the new text; when it sets moved, the caret goes one on so that it
  // stays beside the same digit.
  case 14: {
    bool moved = false;
    const QString text = KeyPadToggleSign(FEdit->text(), moved);
    if (text != FEdit->text()) {
      const int caret = FEdit->cursorPosition();
      FEdit->setText(text);
      FEdit->setCursorPosition(caret + (moved ? 1 : 0));
    }
    FEdit->setFocus();
    return;
  }
  default:
    break;
  }
  // Key 12 is mapped to "." explicitly; for a digit caption, toInt gives 0 to 9, so Key_0 plus the
  // digit is its key code.
  const QString ch = index == 12 ? QStringLiteral(".") : FButtons[static_cast<size_t>(index)]->text();
  type(ch == QLatin1String(".") ? Qt::Key_Period : Qt::Key_0 + ch.toInt(), ch);
  FEdit->setFocus();
  // For example, with "12|34" selected from index 2, typing "5" gives "125" and puts the caret at
  // 3.
  FEdit->setCursorPosition(start + 1);
}

// ---------------------------------------------------------- TInputValueForm

TInputValueForm::TInputValueForm(QWidget *parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Введення значення"));
  setFont(PixelFont("MS Sans Serif", 13));
  // The dialog lives on the stack in InputTagValue, so closing must not delete it.
  setAttribute(Qt::WA_DeleteOnClose, false);

  Panel1 = MakePanel(this, QRect(0, 0, 376, 74));
  Prompt = new QLabel(Panel1);
  Prompt->setGeometry(10, 3, 355, 38);
  Prompt->setFont(PixelFont("MS Sans Serif", 16, true));
  Prompt->setStyleSheet(QStringLiteral("color: rgb(10, 39, 107);"));
  Prompt->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  Prompt->setTextFormat(Qt::PlainText);
  Edit = new QLineEdit(Panel1);
  Edit->setGeometry(10, 45, 238, 24);
  Edit->setFont(PixelFont("MS Sans Serif", 16, true));
  Edit->setMaxLength(255);
  Edit->setTextMargins(4, 0, 4, 0);
  // Any typing hides the error line unless InputError is set.
  connect(Edit, &QLineEdit::textChanged, this, [this] { EditChange(); });
  Dim = new QLabel(Panel1);
  Dim->setGeometry(253, 47, 118, 20);
  Dim->setFont(PixelFont("MS Sans Serif", 16));
  // The combo box stays hidden until Setup finds associated labels.
  ScadaComboBox = new TScadaComboBox(Panel1);
  ScadaComboBox->setGeometry(216, 40, 145, 24);
  ScadaComboBox->hide();

  Panel2 = MakePanel(this, QRect(0, 80, 376, 57));
  LabMinV = new QLabel(Panel2);
  LabMaxV = new QLabel(Panel2);
  LabMinV->setToolTip(QStringLiteral("Мінімальна границя"));
  LabMaxV->setToolTip(QStringLiteral("Максимальна границя"));
  // The limit labels stay hidden; Setup only fills their text.
  LabMinV->hide();
  LabMaxV->hide();
  TrackPanel = MakePanel(Panel2, QRect(9, 2, 359, 53));
  LeftButton = MakeStepButton(TrackPanel, QRect(1, 17, 35, 34), Qt::LeftArrow, "Зменшити значення");
  RightButton =
      MakeStepButton(TrackPanel, QRect(323, 17, 35, 34), Qt::RightArrow, "Збільшити значення");
  EnumScale1 = new TEnumScale(TrackPanel);
  EnumScale1->setGeometry(38, 1, 283, 21);
  EnumScale1->SetOrientation(eoBottom);
  // Ticks at the top, their texts below them within the scale's height,
  // the end texts inside its width.
  EnumScale1->SetSpacingBottom(14);
  EnumScale1->SetSpacingLeft(13);
  EnumScale1->SetSpacingRight(13);
  EnumScale1->setFont(PixelFont("Tahoma", 13));
  EnumScale1->SetTextFormat("%g");
  ValueTrackBar = new TScadaTrackBar(TrackPanel);
  ValueTrackBar->setGeometry(37, 17, 284, 34);
  // The bar lies along the scale beneath it (a new track bar stands upright).
  ValueTrackBar->SetOrientation(trHorizontal);
  ValueTrackBar->SetThumbLength(28);
  ValueTrackBar->SetTickStyle(tsNone);
  ValueTrackBar->SetTextFormat("%1.3f");
  // Moving the bar never writes the tag; only an accepted dialog does, through Run.
  ValueTrackBar->WriteOnChange = false;
  // The bar's movement is copied into the edit, which is what Run reads.
  ValueTrackBar->OnChange = [this](QObject *) { ValueTrackBarChange(); };
  for (QToolButton *b : {LeftButton, RightButton}) {
    connect(b, &QToolButton::clicked, this, [this, b] { LeftRightButtonClick(b); });
  }
  // TStepRepeat gets the same handler as the click connections above.
  new TStepRepeat(this, {LeftButton, RightButton}, [this](QToolButton *b) { LeftRightButtonClick(b); });

  Panel3 = MakePanel(this, QRect(0, 139, 379, 54));
  ErrorLabel = new QLabel(Panel3);
  ErrorLabel->setGeometry(11, 0, 354, 17);
  ErrorLabel->setAlignment(Qt::AlignCenter);
  ErrorLabel->setFont(PixelFont("MS Sans Serif", 16, true));
  ErrorLabel->setStyleSheet(QStringLiteral("color: red;"));
  ErrorLabel->hide();
  ToolBar1 = new QToolBar(Panel3);
  ToolBar1->setGeometry(8, 18, 44, 36);
  More = new QToolButton(ToolBar1);
  More->setCheckable(true);
  More->setText(QStringLiteral("\u2328"));
  More->setFont(MakeFont(QStringLiteral("Arial"), 16));
  More->setFixedSize(40, 35);
  More->setFocusPolicy(Qt::NoFocus);
  More->setToolTip(QStringLiteral("Показати віртуальну клавіатуру"));
  // The action is what Setup hides in combo mode, and showEvent checks its visibility to decide
  // whether the numpad may show.
  FMoreAction = ToolBar1->addWidget(More);
  connect(More, &QToolButton::clicked, this, [this] { MoreClick(); });
  OkButton = new QPushButton(QStringLiteral("OK"), Panel3);
  OkButton->setGeometry(184, 21, 90, 29);
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  CancelButton = new QPushButton(QStringLiteral("Відміна"), Panel3);
  CancelButton->setGeometry(279, 21, 90, 29);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);


  KeyPad = new TKeyPad(this);
  KeyPad->hide();
  // The numpad's OK accepts the dialog just as the OK button does.
  KeyPad->OnOk = [this] { accept(); };
  SetClientHeight(208);
}

TInputValueForm::~TInputValueForm() = default;

void TInputValueForm::SetClientHeight(int height) {
  // The width stays 376, the width the panels and numpad layout are built for.
  setFixedSize(376, height);
}

void TInputValueForm::FitPrompt() {
  const QString name = QString::fromStdString(GetParentedName(FTag));
  // The start size is 12 when the font is sized in pixels, as PixelFont makes it, because
  // pointSize() is then not positive.
  const TPromptFont start{Prompt->font().pointSize() > 0 ? Prompt->font().pointSize() : 12,
                          Prompt->font().bold(), false};
  const QFont base = Prompt->font();
  // FitPrompt gets the tag's full parented name, the label's size and the path separator, and
  // measures candidate texts with MeasurePrompt.
  const TPromptFit fit = ::FitPrompt(
      name, Prompt->size(), start, QChar::fromLatin1(GetPathSeparator()),
      [&base](const QString &text, const TPromptFont &pf, int width) {
        return MeasurePrompt(base, text, pf, width);
      });
  QFont f = Prompt->font();
  f.setPointSize(fit.Font.Size);
  f.setBold(fit.Font.Bold);
  Prompt->setFont(f);
  Prompt->setWordWrap(fit.Font.WordWrap);
  QString shown = fit.Text;
  // '\r' marks the break points of the fitted text: they become line breaks when wrapping and are
  // dropped otherwise.
  if (fit.Font.WordWrap)
    shown.replace(QChar('\r'), QChar('\n'));
  else
    shown.remove(QChar('\r'));
  Prompt->setText(shown);
  // When the fit shortened the name, the full name is kept as the tooltip.
  if (fit.Hint)
    Prompt->setToolTip(name);
}

void TInputValueForm::ShowValueText() {
  Edit->setText(Stripped(FTag->GetValueText()));
  // Selecting all means the first key typed replaces the shown value.
  Edit->selectAll();
}

void TInputValueForm::Setup(TTag *tag, QWidget *control, QPoint mouse) {
  FTag = tag;
  // A tag that goes away (a reload of the configuration) ends the dialog as
  // cancelled, before anything could use it.
  connect(tag, &QObject::destroyed, this, [this] { reject(); });
  // OwnerForm is the control's parent form, or the control itself if it is a TForm. showEvent and
  // UpdateNumpad touch the ini state only when it is set.
  OwnerForm = FindParentForm(control);
  if (!OwnerForm && control)
    OwnerForm = qobject_cast<TForm *>(control);
  FitPrompt();
  Dim->setText(QString::fromStdString(tag->Dimension()));
  ShowValueText();

  const double low = tag->ValueLow(), high = tag->ValueHigh();
  TAccociateLabel *label = tag->AccociateLabel();
  // The track bar is used only with a real range (low < high) and no associated label.
  if (low < high && !label) {
    Panel2->show();
    ValueTrackBar->SetTag(tag);
    ValueTrackBar->SetShowTagValue(false);
    ValueTrackBar->WriteOnChange = false;
    // Without a format of its own, the tag's values show with two decimals.
    const std::string format = tag->ValueFormat().empty() ? "%1.2f" : tag->ValueFormat();
    ValueTrackBar->SetTextFormat(format);
    LabMinV->setText(Stripped(tag->FormatValue(format, low)));
    LabMaxV->setText(Stripped(tag->FormatValue(format, high)));
    EnumScale1->SetTextFormat(format);
    EnumScale1->SetMin(static_cast<float>(low));
    EnumScale1->SetMax(static_cast<float>(high));
    // If ScaleDivisions returns nothing, the scale keeps its current enum step.
    if (const auto n = ScaleDivisions(low, high, tag->ValueStep()))
      EnumScale1->SetEnumStep(static_cast<float>(*n));
    SetClientHeight(Bevel1Top);
  } else {
    Panel2->hide();
    // Without the track panel, Panel3 moves up to just below Panel1, and the dialog shrinks to end
    // at its bottom.
    Panel3->move(0, Panel1->geometry().bottom() + 1);
    Bevel1Top = Panel3->geometry().bottom() + 1;
    SetClientHeight(Bevel1Top);
    // Combo mode needs at least one label entry. SuppressWrite stops the combo from writing;
    // ReadNewValue takes its selection after OK.
    if (label && label->AccociateList()->Count() > 0) {
      FComboMode = true;
      FMoreAction->setVisible(false); // a tool bar's widget follows its action
      Edit->hide();
      Dim->hide();
      ScadaComboBox->setGeometry(Edit->geometry());
      ScadaComboBox->setFont(Edit->font());
      ScadaComboBox->SetTag(tag);
      ScadaComboBox->SuppressWrite = true;
      ScadaComboBox->show();
      ScadaComboBox->setFocus();
    }
  }
  KeyPad->BindEdit(Edit);

  if (PlaceInputAtMouse) {
    QPoint target = mouse;
    // The thumb's centre is subtracted so that the thumb, not the dialog's corner, lands at the
    // mouse.
    if (Panel2->isVisibleTo(this))
      target = mouse - ThumbCentreIn(this, ValueTrackBar);
    PlaceControlOnScreen(this, target, mouse);
  } else if (QScreen *screen = QGuiApplication::screenAt(mouse) ? QGuiApplication::screenAt(mouse)
                                                                : QGuiApplication::primaryScreen()) {
    const QRect r = screen->availableGeometry();
    move(r.center() - QPoint(width() / 2, height() / 2));
  }
}

void TInputValueForm::ShowError(const char *text) {
  ErrorLabel->setText(QString::fromUtf8(text));
  ErrorLabel->show();
  // InputError keeps EditChange and ValueTrackBarChange from hiding the message.
  InputError = true;
}

bool TInputValueForm::ReadNewValue(double &value) {
  if (FComboMode) {
    // With no label selected, the tag's current value is returned, so OK writes no change.
    if (TAccocLabelItem *entry = ScadaComboBox->FindSelectedLabel())
      value = entry->MinValue();
    else
      value = FTag->Value();
    return true;
  }
  // The core reads numbers with "." only: "1,5" is no number.
  return TryStrToFloat(Edit->text().toStdString(), value);
}

TInputValueForm::TWriteOutcome TInputValueForm::WriteValue(double value) {
  // The old value is kept for the change record and for skipping the record when nothing changed.
  const double old = FTag->Value();
  try {
    // A refusal (rights, a type the source cannot take) has shown its
    // own message.
    if (!FTag->TrySetValue(value))
      return TWriteOutcome::Refused;
    FTag->SetInternalValue(FTag->Value());
  } catch (const std::exception &e) {
    // An exception is logged and reported as Failed, so Run shows NotAValue and offers the dialog
    // again.
    WriteLog(std::string("TInputValueForm: ") + e.what());
    return TWriteOutcome::Failed;
  }
  // Recorded after the write, so a refused or failed write leaves no trace.
  if (LogOperatorChanges && value != old) {
    // The database write runs inside Logged; without a history database nothing is recorded.
    Logged("TInputValueForm.RecordOperatorChange", [&] {
      THistoryDataBaseRef db;
      if (!db)
        return;
      TUserChangeRow row;
      row.ID = FTag->GetID();
      row.Prev = old;
      row.Value = value;
      row.PrevText = FTag->FormatValueText(old);
      row.ValueText = FTag->FormatValueText(value);
      if (TSystemDevice *sys = CurrentTagSystem())
        row.UserName = sys->GetCurrentUserName();
      row.HostName = GetComputerNameCached();
      db->RecordOperatorChange(row);
    });
  }
  return TWriteOutcome::Written;
}

bool TInputValueForm::Run() {
  ErrorLabel->hide();
  // Each pass resets the edit to the tag's current value, so a refused entry is replaced by the
  // value held now.
  for (;;) {
    if (!FTag)
      return false;
    // The text first: while InputError still holds, EditChange keeps the
    // refusal visible.
    ShowValueText();
    InputError = false;
    // A tag destroyed during exec rejects the dialog, and the FTag check catches a tag that went
    // away anyway.
    if (exec() != QDialog::Accepted || !FTag)
      return false;
    double value = 0;
    if (!ReadNewValue(value)) {
      ShowError(NotAValue);
      continue;
    }
    const double low = FTag->ValueLow(), high = FTag->ValueHigh();
    // The range is checked only when low < high. For example, with 0..100, an entry of 150 shows
    // OutOfRange and the dialog opens again.
    if (low < high && (value < low || value > high)) {
      ShowError(OutOfRange);
      continue;
    }
    switch (WriteValue(value)) {
    case TWriteOutcome::Written:
      return true;
    case TWriteOutcome::Refused: // the entry ends as cancelled
      return false;
    case TWriteOutcome::Failed:
      ShowError(NotAValue);
      continue;
    }
  }
}

void TInputValueForm::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // The remembered state is read only with an owner form and a visible More action, which combo
  // mode hides; otherwise NumpadVisible keeps its value.
  if (OwnerForm)
    NumpadVisible =
        FMoreAction->isVisible() && GetWindowsPropIni()->ReadBool(NumpadSection, NumpadKey, false);
  UpdateNumpad();
}

void TInputValueForm::UpdateNumpad() {
  if (NumpadVisible) {
    More->setToolTip(QStringLiteral("Приховати віртуальну клавіатуру"));
    // The numpad is placed at Bevel1Top, below Panel3, and the dialog grows by its height.
    if (KeyPad->isHidden()) {
      KeyPad->LayoutKeys(width());
      KeyPad->move(0, Bevel1Top);
      KeyPad->show();
      SetClientHeight(height() + KeyPad->height());
      const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
      const QRect work = screen->availableGeometry();
      // A dialog that now runs off the work area moves up. For example, with the work area's
      // bottom at 1079 and a 400 pixel frame, it moves to y 680, but never above the top.
      if (frameGeometry().bottom() > work.bottom())
        move(x(), std::max(work.top(), work.bottom() + 1 - frameGeometry().height()));
    }
  } else {
    More->setToolTip(QStringLiteral("Показати віртуальну клавіатуру"));
    if (!KeyPad->isHidden()) {
      KeyPad->hide();
      SetClientHeight(height() - KeyPad->height());
    }
  }
  More->setChecked(NumpadVisible);
  if (Edit->isVisibleTo(this)) {
    // Focusing the edit can change its selection, so the selection is saved and then put back.
    const int start = Edit->selectionStart(), length = Edit->selectedText().size();
    Edit->setFocus();
    if (start >= 0)
      Edit->setSelection(start, length);
  }
  if (OwnerForm)
    Logged("TInputValueForm.ShowNumpad",
           [&] { GetWindowsPropIni()->WriteBool(NumpadSection, NumpadKey, NumpadVisible); });
}

void TInputValueForm::MoreClick() {
  NumpadVisible = !NumpadVisible;
  UpdateNumpad();
}

void TInputValueForm::LeftRightButtonClick(QToolButton *button) {
  TTag *tag = ValueTrackBar->Tag();
  if (!tag)
    return;
  // A zero ValueStep steps by 1; the left button steps down.
  double step = tag->ValueStep() == 0 ? 1 : tag->ValueStep();
  if (button == LeftButton)
    step = -step;
  double v = 0;
  // Text that is no number leaves everything unchanged.
  if (!TryStrToFloat(Edit->text().toStdString(), v))
    return;
  const double low = tag->ValueLow(), high = tag->ValueHigh();
  // The edit's value is first clamped into the range. For example, with 0..10, a step of 2 and 15
  // in the edit, the left button gives 10 - 2 = 8.
  if (v < low)
    v = low;
  else if (v > high)
    v = high;
  const double next = v + step;
  // A step that would leave the range does nothing (with 0..10 and step 2, the right button at 9
  // gives 11 and is ignored); without a range (low >= high), every step applies.
  if (low >= high || (next >= low && next <= high)) {
    Edit->setText(Stripped(tag->FormatValueText(next)));
    const double barStep = ValueTrackBar->GetStep();
    if (barStep > 0) {
      // A position set from here is no move of the operator's: no OnChange.
      const QSignalBlocker block(ValueTrackBar);
      // The bar position counts bar steps from low. For example, with next 8, low 0 and bar step
      // 0.5, it is 16.
      ValueTrackBar->setValue(static_cast<int>(std::nearbyint((next - low) / barStep)));
      ValueTrackBar->update();
    }
    // Any tooltip still shown from the button is closed.
    QToolTip::hideText();
    Edit->selectAll();
    Edit->setFocus();
  }
}

void TInputValueForm::ValueTrackBarChange() {
  Edit->setText(Stripped(ValueTrackBar->GetValueText()));
  Edit->selectAll();
  if (!InputError)
    ErrorLabel->hide();
}

void TInputValueForm::EditChange() {
  if (!InputError)
    ErrorLabel->hide();
}

// --------------------------------------------------------------- the routine

bool InputTagValue(TTag *tag, QWidget *control) {
  // A null tag, or a tag whose CheckRights fails, returns false without opening the dialog.
  if (!tag || !tag->CheckRights(true))
    return false;
  const QPoint mouse = QCursor::pos();
  // The dialog has no parent; Setup takes its owner form from control.
  TInputValueForm dialog(nullptr);
  dialog.Setup(tag, control, mouse);
  // The result is true only when a value was written.
  return dialog.Run();
}

void StartInputValueFormUnit() {
  SetEditTagValueHandler(&InputTagValue);
}

void StopInputValueFormUnit() {
  SetEditTagValueHandler(nullptr);
}
