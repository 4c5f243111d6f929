/*
 * Opens one simulation window per tag through the mimic windows' hook, and reuses it when the same
 * tag is asked for again. A window works on the tag itself or, with an analog input channel and
 * AI/Tag checked, on the channel's Value tag. Fill picks the mode and the controls, numeric or
 * on/off. Values typed outside the scale widen the tag's range before they are written.
 */
#include "dialogs/InputSimulValueUnit.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "MessagesU.h"
#include "base/ScadaUtils.h"
#include "base/TagBinding.h"
#include "dialogs/StepRepeat.h"
#include "forms/MnemoFormUnit.h"
#include "dialogs/ValueEntryMath.h"
#include "dialogs/ValuePlacement.h"
#include "entry/ScadaEdits.h"
#include "entry/ScadaEnums.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"
#include "tags/HWAccLab.h"
#include "tags/HWTags.h"
#include "text/SLabel.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <vector>

const char *const SimulSetupError =
    "Помилка вікна симуляції входа ПЛК.\rПеревірьте інфу в розділі аналогових входів";

namespace {

// Without a hook no channel is found, and every window works on the tag itself.
TFindAnalogInputChannel gFindChannel;
// QPointer entries turn null when a window is deleted elsewhere. The destructor also removes its
// own entry, and lookups skip null ones.
std::vector<QPointer<TInputSimulValueForm>> gForms;

// The placement switch of the unit; nothing in the system turns it off.
bool gPlaceAtMouse = true;

QLabel *MakeLabel(QWidget *parent, QRect r) {
  auto *l = new QLabel(parent);
  l->setGeometry(r);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QToolButton *StepButton(QWidget *parent, QRect r, Qt::ArrowType arrow) {
  auto *b = new QToolButton(parent);
  b->setGeometry(r);
  b->setArrowType(arrow);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QString Stripped(const std::string &text) {
  return QString::fromStdString(StripTrailingZeros(text));
}

} // namespace

void SetFindAnalogInputChannel(TFindAnalogInputChannel hook) {
  gFindChannel = std::move(hook);
}

std::optional<TAnalogInputChannel> FindAnalogInputChannel(TTag *tag) {
  if (!gFindChannel)
    return std::nullopt;
  return gFindChannel(tag);
}

// WA_DeleteOnClose makes closing destroy the window and, with it, its gForms entry. Controls sit
// at fixed pixel positions in a fixed-size window; Panel2 holds either the track bar with scale
// and step buttons or the on/off pair.
TInputSimulValueForm::TInputSimulValueForm(TTag *tag, std::optional<TAnalogInputChannel> channel,
                                           int mode)
    : FTag(tag), FChannel(std::move(channel)), FMode(mode) {
  setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_DeleteOnClose);
  QFont f(SubstituteFontFamily(QStringLiteral("MS Sans Serif")));
  f.setPixelSize(13);
  setFont(f);
  setFixedSize(376, 149);

  auto *panel1 = new QWidget(this);
  panel1->setGeometry(0, 0, 376, 82);
  Prompt = MakeLabel(panel1, QRect(8, 4, 290, 20));
  QFont bold = Prompt->font();
  bold.setBold(true);
  Prompt->setFont(bold);
  Prompt->setStyleSheet(QStringLiteral("color: rgb(10, 39, 107);"));
  AICheckBox = new QCheckBox(QStringLiteral("AI/Tag"), panel1);
  AICheckBox->setGeometry(304, 4, 68, 20);
  NameDocLabel = MakeLabel(panel1, QRect(8, 26, 360, 18));
  NameDocLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  NameDocLabel->setAutoFillBackground(true);
  NameDocLabel->setStyleSheet(QStringLiteral("background: rgb(221, 255, 221);"));
  Edit = new TScadaEdit(panel1);
  Edit->setGeometry(8, 50, 150, 24);
  Edit->SetNumBase(ebDec);
  Edit->SetValueType(vtFloat);
  Edit->SetFormatMask("0.####");
  Edit->SetSendOnReturnKey(true);
  Edit->SetValidate(false);
  // EditBeforeSend sees each value the edit is about to send and may widen the range first.
  Edit->OnBeforeSend = [this](TScadaEdit *sender, TVariant &v) { EditBeforeSend(sender, v); };
  Dim = MakeLabel(panel1, QRect(164, 53, 60, 18));
  AIPrompt = MakeLabel(panel1, QRect(228, 53, 140, 18));
  AccLabel = new TScadaLabel(panel1);
  AccLabel->setGeometry(228, 50, 140, 24);
  AccLabel->hide();

  Panel2 = new QWidget(this);
  Panel2->setGeometry(0, 86, 376, 60);
  TrackPanel = new QWidget(Panel2);
  TrackPanel->setGeometry(9, 2, 359, 55);
  LeftButton = StepButton(TrackPanel, QRect(1, 19, 35, 34), Qt::LeftArrow);
  RightButton = StepButton(TrackPanel, QRect(323, 19, 35, 34), Qt::RightArrow);
  EnumScale1 = new TEnumScale(TrackPanel);
  EnumScale1->setGeometry(38, 1, 283, 21);
  EnumScale1->SetOrientation(eoBottom);
  // Ticks at the top, their texts below them within the scale's height,
  // the end texts inside its width.
  EnumScale1->SetSpacingBottom(14);
  EnumScale1->SetSpacingLeft(13);
  EnumScale1->SetSpacingRight(13);
  EnumScale1->SetTextFormat("%g");
  ValueTrackBar = new TScadaTrackBar(TrackPanel);
  ValueTrackBar->setGeometry(37, 19, 284, 34);
  // The bar lies along the scale above it (a new track bar stands upright).
  ValueTrackBar->SetOrientation(trHorizontal);
  ValueTrackBar->SetThumbLength(28);
  ValueTrackBar->SetTickStyle(tsNone);
  ValueTrackBar->SetTextFormat("%1.3f");
  ValueTrackBar->WriteOnChange = true;
  ValueTrackBar->OnChange = [this](QObject *) { Edit->selectAll(); };
  for (QToolButton *b : {LeftButton, RightButton}) {
    connect(b, &QToolButton::clicked, this, [this, b] { LeftRightButtonClick(b); });
  }
  new TStepRepeat(this, {LeftButton, RightButton}, [this](QToolButton *b) { LeftRightButtonClick(b); });
  ValueButtonOn = new QToolButton(Panel2);
  ValueButtonOn->setText(QStringLiteral("УВІМКНУТИ"));
  ValueButtonOn->setGeometry(60, 14, 120, 32);
  ValueButtonOff = new QToolButton(Panel2);
  ValueButtonOff->setText(QStringLiteral("Вимкнути"));
  ValueButtonOff->setGeometry(196, 14, 120, 32);
  // A QButtonGroup is exclusive by default, so at most one of on and off is checked. Both stay
  // hidden until Fill finds a bit tag.
  auto *group = new QButtonGroup(this);
  for (QToolButton *b : {ValueButtonOn, ValueButtonOff}) {
    b->setCheckable(true);
    group->addButton(b);
    b->hide();
  }
  ValueButtonOff->setStyleSheet(QStringLiteral("QToolButton { color: white; background: black; }"));
  connect(ValueButtonOn, &QToolButton::clicked, this, [this] { WriteBit(1); });
  connect(ValueButtonOff, &QToolButton::clicked, this, [this] { WriteBit(0); });

  // Toggling AI/Tag refills the window, switching between the tag and the channel's Value tag.
  connect(AICheckBox, &QCheckBox::clicked, this, [this] { Fill(); });
  // A tag that goes away (a configuration reload) takes its window along.
  auto going = [this](TTag *t) {
    // The bit watch drops the tag first. deleteLater defers the window's deletion to the event
    // loop, outside this signal.
    connect(t, &QObject::destroyed, this, [this, t] {
      if (FBitWatch)
        FBitWatch->Forget(t);
      deleteLater();
    });
  };
  going(tag);
  if (FChannel) {
    for (TTag *t : {FChannel->LinkedTag.data(), FChannel->Value.data()})
      if (t)
        going(t);
  }

  // In mode 2 SetMode reads the AI/Tag state from the settings section, so the section has to be
  // set before it.
  AfterConstruction();
  // One section per tag, without the instance number: a tag's window opened
  // beside another keeps its own place.
  SetSettingsSection("TInputSimulValueForm\\" + GetParentedName(tag));
  SetMode(mode);
  gForms.push_back(this);
}

TInputSimulValueForm::~TInputSimulValueForm() {
  gForms.erase(std::remove(gForms.begin(), gForms.end(), this), gForms.end());
}

// Mode 0 unchecks AI/Tag and 1 checks it. Mode 2 restores the saved state only while the window is
// hidden, so reopening a shown window keeps the current choice. Other modes leave the box alone.
// Without a channel the box is unchecked and disabled.
void TInputSimulValueForm::SetMode(int mode) {
  FMode = mode;
  if (FChannel) {
    AICheckBox->setEnabled(true);
    if (mode == 0)
      AICheckBox->setChecked(false);
    else if (mode == 1)
      AICheckBox->setChecked(true);
    else if (mode == 2 && !isVisible())
      AICheckBox->setChecked(GetWindowsPropIni()->ReadBool(GetSettingsSection(), "AICheckBox", true));
  } else {
    AICheckBox->setChecked(false);
    AICheckBox->setEnabled(false);
  }
}

// PLC-input mode needs a channel, AI/Tag checked and both channel tags still present; otherwise
// the window falls back to its own tag.
bool TInputSimulValueForm::PlcMode() const {
  return FChannel && AICheckBox->isChecked() && FChannel->Value && FChannel->LinkedTag;
}

TTag *TInputSimulValueForm::BoundTag() const {
  return PlcMode() ? FChannel->Value.data() : FTag.data();
}

// For the same tag, the bar's positions are recounted from the range and step, with a non-positive
// step counting as 1: range 0..10 with step 0.5 gives a maximum of 20. An empty range leaves the
// maximum as it was.
void TInputSimulValueForm::BindRange(TTag *tag) {
  if (ValueTrackBar->Tag() != tag) {
    ValueTrackBar->SetTag(tag);
    return;
  }
  // The same tag with a new range: the bar's registration stays as it is
  // (binding it again would register it anew), only the scale follows.
  const double step = ValueTrackBar->GetStep() > 0 ? ValueTrackBar->GetStep() : 1;
  if (tag->ValueLow() != tag->ValueHigh())
    ValueTrackBar->setMaximum(
        static_cast<int>(std::nearbyint((tag->ValueHigh() - tag->ValueLow()) / step)));
  ValueTrackBar->UpdatePosition();
}

// Does nothing once the tag is gone. A bit tag is recognised only in tag mode; in PLC-input mode
// the numeric controls are always shown.
void TInputSimulValueForm::Fill() {
  if (!FTag)
    return;
  AICheckBox->setToolTip(AICheckBox->isChecked() ? QStringLiteral("Симуляція AI входу ПЛК")
                                                 : QStringLiteral("Симуляція тега"));
  Panel2->show();
  TTag *bound = BoundTag();
  bool bit = false;
  if (PlcMode()) {
    TTag *linked = FChannel->LinkedTag;
    setWindowTitle(QStringLiteral("Вхід ПЛК - симуляція"));
    Prompt->setText(QString::fromStdString(GetParentedName(linked)));
    NameDocLabel->setText(QString::fromStdString(linked->NameDoc()));
    AIPrompt->setText(QString::fromStdString(GetParentedName(bound)));
    Dim->setText(QString::fromStdString(bound->Dimension().empty() ? linked->Dimension()
                                                                   : bound->Dimension()));
    AccLabel->hide();
  } else {
    setWindowTitle(QStringLiteral("Тег - симуляція"));
    Prompt->setText(QString::fromStdString(GetParentedName(bound)));
    NameDocLabel->setText(QString::fromStdString(bound->NameDoc()));
    AIPrompt->clear();
    Dim->setText(QString::fromStdString(bound->Dimension()));
    TAccociateLabel *label = bound->AccociateLabel();
    if (label) {
      AccLabel->SetTag(bound);
      AccLabel->show();
    } else {
      AccLabel->hide();
    }
    bit = bound->DataType() == DtBit;
    // Only a label with entries gives a range: an empty one would make
    // 999999..-999999 and clamp every write.
    if (!bit && bound->ValueLow() >= bound->ValueHigh() && label &&
        label->AccociateList()->Count() > 0) {
      // Example: entries 0..2 and 2..5 give low 0 and high 4, because each entry's MaxValue is
      // lowered by 1. The range is written into the tag itself.
      double low = 999999, high = -999999;
      TAccocLabelList *list = label->AccociateList();
      for (int i = 0; i < list->Count(); ++i) {
        low = std::min(low, list->Item(i)->MinValue());
        high = std::max(high, list->Item(i)->MaxValue() - 1);
      }
      bound->SetValueLow(low);
      bound->SetValueHigh(high);
    }
  }
  for (QWidget *w : {static_cast<QWidget *>(ValueTrackBar), static_cast<QWidget *>(EnumScale1),
                     static_cast<QWidget *>(LeftButton), static_cast<QWidget *>(RightButton)})
    w->setVisible(!bit);
  ValueButtonOn->setVisible(bit);
  ValueButtonOff->setVisible(bit);
  // A registration that ended takes no tag again: each fill has its own.
  FBitWatch.reset();
  if (bit) {
    FBitWatch = std::make_unique<TTagClientRegistrations>(this);
    FBitWatch->Add(bound);
  }
  Edit->setText(Stripped(bound->GetValueText()));
  Edit->SetTag(bound);
  const std::string format = bound->ValueFormat().empty() ? "%1.2f" : bound->ValueFormat();
  double low = bound->ValueLow(), high = bound->ValueHigh();
  if (bit) {
    ShowBit();
    // A bit tag without a range gets a 0..1 scale; the tag's own range is left alone.
    if (low >= high) {
      low = 0;
      high = 1;
    }
  } else {
    ValueTrackBar->SetTextFormat(format);
    BindRange(bound);
    // The fix-ups act on the tag the controls are bound to (in PLC-input
    // mode the channel's Value tag).
    if (low >= high) {
      // Example: low and high both at 5 become 5..105, and the bar is rebound to the new range.
      bound->SetValueHigh(low + 100);
      BindRange(bound);
      low = bound->ValueLow();
      high = bound->ValueHigh();
    }
  }
  Edit->selectAll();
  EnumScale1->SetTextFormat(format);
  EnumScale1->SetMin(static_cast<float>(low));
  EnumScale1->SetMax(static_cast<float>(high));
  if (const auto n = ScaleDivisions(low, high, bound->ValueStep()))
    EnumScale1->SetEnumStep(static_cast<float>(*n));
}

// After the write, the buttons and the edit are read back from the tag, not from the value that
// was asked for.
void TInputSimulValueForm::WriteBit(double value) {
  TTag *tag = BoundTag();
  if (!tag)
    return;
  Logged("TInputSimulValueForm.Bit", [&] { tag->SetValue(value); });
  ShowBit();
  Edit->setText(Stripped(tag->GetValueText()));
}

void TInputSimulValueForm::ShowBit() {
  TTag *tag = BoundTag();
  if (!tag)
    return;
  ValueButtonOn->setChecked(tag->Value() != 0);
  ValueButtonOff->setChecked(tag->Value() == 0);
}

// WM_TAG_CHANGED is consumed here and never reaches the base. The buttons are refreshed only while
// the bit pair is shown.
void TInputSimulValueForm::WndProc(TMessage &m) {
  if (m.Msg == WM_TAG_CHANGED) {
    if (!ValueButtonOn->isHidden())
      ShowBit();
    return;
  }
  TMultiForm::WndProc(m);
}

// Text that does not parse leaves v as it is. A value past either end moves that end and the tag's
// limit to it: with scale 0..100, a typed 150 makes the high end 150, and BindRange recounts the
// bar.
void TInputSimulValueForm::EditBeforeSend(TScadaEdit *, TVariant &v) {
  TTag *tag = BoundTag();
  if (!tag)
    return;
  double x = 0;
  if (v.IsString() ? !TryStrToFloat(v.AsString(), x) : (x = v.AsDouble(), false))
    return; // the edit reports the bad text itself
  bool widened = false;
  if (x < EnumScale1->Min()) {
    EnumScale1->SetMin(static_cast<float>(x));
    tag->SetValueLow(x);
    widened = true;
  }
  if (x > EnumScale1->Max()) {
    EnumScale1->SetMax(static_cast<float>(x));
    tag->SetValueHigh(x);
    widened = true;
  }
  if (widened)
    BindRange(tag);
}

void TInputSimulValueForm::LeftRightButtonClick(QToolButton *button) {
  TTag *tag = ValueTrackBar->Tag();
  if (!tag)
    return;
  double step = tag->ValueStep() == 0 ? 1 : tag->ValueStep();
  if (button == LeftButton)
    step = -step;
  const double low = EnumScale1->Min(), high = EnumScale1->Max();
  const double next = std::clamp(tag->Value(), std::min(low, high), std::max(low, high)) + step;
  if (low >= high || (next >= low && next <= high))
    Logged("TInputSimulValueForm.Step", [&] { tag->SetValue(next); });
  QToolTip::hideText();
  Edit->selectAll();
  Edit->setFocus();
}

void TInputSimulValueForm::showEvent(QShowEvent *event) {
  TMultiForm::showEvent(event);
  if (ValueTrackBar->isVisible())
    ValueTrackBar->setFocus();
  // The tooltip carries the full prompt when its text is wider than the label minus 18 pixels.
  if (QFontMetrics(Prompt->font()).horizontalAdvance(Prompt->text()) > Prompt->width() - 18)
    Prompt->setToolTip(Prompt->text());
}

void TInputSimulValueForm::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  TMultiForm::keyPressEvent(event);
}

void TInputSimulValueForm::SaveCheckBox() {
  if (FMode == 2 && FChannel)
    Logged("TInputSimulValueForm.AICheckBox", [&] {
      GetWindowsPropIni()->WriteBool(GetSettingsSection(), "AICheckBox", AICheckBox->isChecked());
    });
}

void TInputSimulValueForm::closeEvent(QCloseEvent *event) {
  SaveCheckBox();
  TMultiForm::closeEvent(event);
}

// A window with a channel is found by its LinkedTag() and the others by SimTag(), so a PLC input
// is found through the tag it is linked to.
TInputSimulValueForm *FindSimulatedValueForm(TTag *tag) {
  for (const QPointer<TInputSimulValueForm> &f : gForms) {
    if (!f)
      continue;
    if (f->HasChannel() ? f->LinkedTag() == tag : f->SimTag() == tag)
      return f;
  }
  return nullptr;
}

// A tag failing CheckRights(true) opens nothing. An open window for the tag is restored, switched
// to the mode and refilled. A new one is placed at the mouse position read beforehand, with the
// thumb under the cursor when the bar shows. If anything there throws, the error is logged, the
// window deleted and SimulSetupError posted.
void ShowSimulatedValue(TTag *tag, QWidget *, int mode) {
  if (!tag || !tag->CheckRights(true))
    return;
  if (TInputSimulValueForm *form = FindSimulatedValueForm(tag)) {
    if (form->isMinimized())
      form->showNormal();
    form->SetMode(mode);
    form->Fill();
    form->show();
    form->raise();
    form->activateWindow();
    return;
  }
  const QPoint mouse = QCursor::pos();
  QPointer<TInputSimulValueForm> form;
  try {
    form = new TInputSimulValueForm(tag, FindAnalogInputChannel(tag), mode);
    form->Fill();
    form->show();
    if (gPlaceAtMouse) {
      QPoint target = mouse;
      if (form->Panel2->isVisible() && form->ValueTrackBar->isVisible())
        target = mouse - ThumbCentreIn(form, form->ValueTrackBar);
      PlaceControlOnScreen(form, target, mouse);
    }
  } catch (const std::exception &e) {
    WriteLog(std::string("ShowSimulatedValue: ") + e.what());
    delete form.data();
    PostHookMessage(SimulSetupError, 3, tag, true);
  }
}

void StartInputSimulValueUnit() {
  // The mimic windows' simulation entries open this dialog.
  MnemoHooks().ShowSimulatedValue = [](TTag *tag, QWidget *component, int mode) {
    ShowSimulatedValue(tag, component, mode);
  };
}

// The loop runs over a copy because each destructor erases its own gForms entry. Deleting a null
// entry does nothing.
void StopInputSimulValueUnit() {
  MnemoHooks().ShowSimulatedValue = nullptr;
  for (const QPointer<TInputSimulValueForm> &f : std::vector(gForms))
    delete f.data();
  gForms.clear();
}
