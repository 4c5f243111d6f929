/*
 * Builds the display-options dialog as three fixed-geometry tabs (trend defaults, message windows,
 * sounds), fills every control from the "Настройки" section of the window-properties ini in
 * FormCreate, and on OK runs FormClose through the accepted signal. FormClose writes all keys in
 * one batched update, then applies the sound settings to the main window's player. Cancel never
 * reaches FormClose, so neither the file nor the player changes. The two colour panels are plain
 * frames whose clicks arrive through eventFilter, and their colours live in FBack and FPanel
 * rather than in the widgets. gSetup holds the live instance for MainFormSetup.
 */
#include "dialogs/SetupUnit.h"

#include "HWUtilsFiles.h"
#include "ShellOpen.h"
#include "base/ScadaUtils.h"
#include "entry/HexEdits.h"
#include "entry/ScadaEnums.h"
#include "gui/Forms.h"
#include "rtl/IniFiles.h"
#include "runtime/RuntimeMainForm.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

// Section name shared by every key read and written below.
const char *const SetupSection = "Настройки";

namespace {

// Empty until SetAxisPresetProvider installs one; AxisIntervalPresetTexts then falls back to its
// built-in list.
TAxisPresetProvider gPresets;
// Set by the constructor and cleared by the destructor only while it still points at that
// instance.
TSetup *gSetup = nullptr;

// Key names of the section, as the trend and journal windows read them.
constexpr const char *KeyWidth = "Ширина графика";
constexpr const char *KeyBack = "Цвет графика";
constexpr const char *KeyPanels = "Цвет панелей графика";
constexpr const char *KeyOnTop = "График StayOnTop";
constexpr const char *KeyFromArc = "График из архива";
constexpr const char *KeyAutoscale = "Автомасштаб по Y";
constexpr const char *KeyDragDrop = "DragDrop для графика";
constexpr const char *KeyEsc = "Закрывать окно ESC";
constexpr const char *KeyAvg = "Показывать AVG";
constexpr const char *KeyInfo = "Отображать taNotifyAlarm";
constexpr const char *KeyWarning = "Отображать taWarning";
constexpr const char *KeyAlarm = "Отображать taErrorAlarm";
constexpr const char *KeyWndAlarm = "Журнал сообщений";
constexpr const char *KeyWndEvent = "Журнал событий";
// A key inside the section, so sharing the section's own name does not clash with it.
constexpr const char *KeyWndRecept = "Настройки";
constexpr const char *KeyWndCtrl = "Дистанционное управление";
constexpr const char *KeyLastDate = "Журналы за текущую дату";
// Stores 10 minus the slider position, not the position itself.
constexpr const char *KeyThreshold = "Порог звуковых сообщений";

// autoFillBackground makes the palette's Window colour visible; clicks come through
// TSetup::eventFilter, since a frame has no click signal.
QFrame *ColorPanel(QWidget *parent) {
  auto *p = new QFrame(parent);
  p->setFrameShape(QFrame::Box);
  p->setFixedSize(40, 20);
  p->setCursor(Qt::PointingHandCursor);
  p->setAutoFillBackground(true);
  return p;
}

// ColorToRGB resolves system colours to plain RGB before the conversion to QColor.
void PaintPanel(QFrame *panel, TColor color) {
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, ColorToQColor(ColorToRGB(color)));
  panel->setPalette(pal);
}

// Decimal entry of at most two characters; MaxWndInfoExit clamps the value to 1..9.
THexEdit *WindowCount(QWidget *parent) {
  auto *e = new THexEdit(parent);
  e->SetNumBase(ebDec);
  e->setMaxLength(2);
  e->setFixedWidth(30);
  return e;
}

// Only the second widget stretches, so the first keeps its fixed width at the left.
QWidget *Row(QWidget *parent, QWidget *a, QWidget *b) {
  auto *w = new QWidget(parent);
  auto *l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(a);
  l->addWidget(b, 1);
  return w;
}

// The file keeps system colours as the platform wrote them, 0x80000000 plus
// the index (clBtnFace is -2147483633); ours carry 0xFF000000, and
// NormalizeColor reads both.
int32_t StoredColor(TColor color) {
  // Example: 0xFF00000F (top byte FF, middle bytes zero) becomes 0x8000000F. A plain RGB value
  // such as 0x0000FF00 passes through unchanged.
  const uint32_t c = static_cast<uint32_t>(color);
  if ((c & 0xFF000000u) == 0xFF000000u && (c & 0x00FFFF00u) == 0)
    return static_cast<int32_t>(0x80000000u | (c & 0xFFu));
  return static_cast<int32_t>(c);
}

} // namespace

void SetAxisPresetProvider(TAxisPresetProvider provider) {
  gPresets = std::move(provider);
}

// FormCreate stores the combo's index, so the saved width refers to a position in this list. Its
// default 6 is "4 г" in the built-in list.
std::vector<std::string> AxisIntervalPresetTexts() {
  if (gPresets)
    return gPresets();
  return {"1 хв", "5 хв", "15 хв", "30 хв", "1 г",   "2 г",   "4 г",
          "8 г",  "12 г", "24 г",  "2 доб", "7 діб", "10 діб"};
}

// color changes only on acceptance; the Qt dialog is forced so it looks the same on every
// platform.
bool ChooseColor(QWidget *parent, TColor &color) {
  QColorDialog dialog(ColorToQColor(ColorToRGB(color)), parent);
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted)
    return false;
  color = QColorToColor(dialog.selectedColor());
  return true;
}

// Registers itself before building anything; every widget gets absolute geometry inside the fixed
// 325×331 client.
TSetup::TSetup(QWidget *parent) : QDialog(parent) {
  gSetup = this;
  setWindowTitle(QStringLiteral("Опції SCADA-системи"));
  QFont f(SubstituteFontFamily(QStringLiteral("MS Sans Serif")));
  f.setPixelSize(11);
  setFont(f);
  setFixedSize(325, 331);

  Pages = new QTabWidget(this);
  Pages->setGeometry(4, 4, 317, 288);

  // ---- "Графіки"
  auto *trends = new QWidget;
  auto *trendsLayout = new QVBoxLayout(trends);
  auto *group = new QGroupBox(QStringLiteral(" Параметри за замовчуванням "), trends);
  auto *g = new QVBoxLayout(group);
  PanelBack = ColorPanel(group);
  PanelPanel = ColorPanel(group);
  g->addWidget(Row(group, PanelBack, new QLabel(QStringLiteral("Колір фону"))));
  g->addWidget(Row(group, PanelPanel, new QLabel(QStringLiteral("Колір панелей"))));
  TrandTimesCombobox = new QComboBox(group);
  TrandTimesCombobox->setFixedWidth(70);
  g->addWidget(Row(group, TrandTimesCombobox, new QLabel(QStringLiteral("Ширина часової осі"))));
  TrandOnTopCheckBox = new QCheckBox(QStringLiteral("Поверх всіх вікон"), group);
  TrandFromArcCheckBox = new QCheckBox(QStringLiteral("Дані з Бази Даних"), group);
  AutoscaleY = new QCheckBox(QStringLiteral("Автомасштаб по осі Y"), group);
  // "&&" shows one literal ampersand instead of marking a mnemonic.
  UseDragDropCheckBox = new QCheckBox(QStringLiteral("Використовувати Drag&&Drop"), group);
  ShowAVGCheckBox = new QCheckBox(QStringLiteral("Показувати Середнє/Мін/Макс"), group);
  ESCCheckBox = new QCheckBox(QStringLiteral("Закривати вікно графіка кнопкою ESC"), group);
  for (QCheckBox *c :
       {TrandOnTopCheckBox, TrandFromArcCheckBox, AutoscaleY, UseDragDropCheckBox, ShowAVGCheckBox,
        ESCCheckBox})
    g->addWidget(c);
  // Hidden, yet still read in FormCreate and written in WriteKeys.
  ESCCheckBox->hide();
  g->addStretch();
  trendsLayout->addWidget(group);
  Pages->addTab(trends, QStringLiteral("Графіки"));

  // ---- "Вікна"
  auto *windows = new QWidget;
  auto *w = new QVBoxLayout(windows);
  InfoCheckBox = new QCheckBox(QStringLiteral("Показувати вікно інформаційних повідомлень"));
  WarningCheckBox = new QCheckBox(QStringLiteral("Показувати вікно попереджувальних повідомлень"));
  AlarmCheckBox = new QCheckBox(QStringLiteral("Показувати вікно аварійних повідомлень"));
  for (QCheckBox *c : {InfoCheckBox, WarningCheckBox, AlarmCheckBox})
    w->addWidget(c);
  JournalsFromLastDate = new QCheckBox(windows);
  auto *lastDate =
      new QLabel(QStringLiteral("Відображати журнали подій/повідомлень за поточну дату"), windows);
  lastDate->setWordWrap(true);
  // The buddy lets the label's text stand for the unlabelled checkbox beside it.
  lastDate->setBuddy(JournalsFromLastDate);
  w->addWidget(Row(windows, JournalsFromLastDate, lastDate));
  auto *counts = new QGroupBox(QStringLiteral(" Кількість однотипних вікон "), windows);
  auto *c = new QVBoxLayout(counts);
  MaxWndAlarm = WindowCount(counts);
  MaxWndEvent = WindowCount(counts);
  MaxWndRecept = WindowCount(counts);
  MaxWndCtrl = WindowCount(counts);
  c->addWidget(Row(counts, MaxWndAlarm, new QLabel(QStringLiteral("Журнал повідомлень"))));
  c->addWidget(Row(counts, MaxWndEvent, new QLabel(QStringLiteral("Журнал подій"))));
  c->addWidget(Row(counts, MaxWndRecept, new QLabel(QStringLiteral("Налаштування"))));
  c->addWidget(Row(counts, MaxWndCtrl, new QLabel(QStringLiteral("Дистанційне управління"))));
  for (THexEdit *e : {MaxWndAlarm, MaxWndEvent, MaxWndRecept, MaxWndCtrl})
    connect(e, &QLineEdit::editingFinished, this, [this, e] { MaxWndInfoExit(e); });
  w->addWidget(counts);
  counts->hide(); // the counts are kept in the file, not offered
  w->addStretch();
  Pages->addTab(windows, QStringLiteral("Вікна"));

  // ---- "Звуки"
  auto *sounds = new QWidget;
  ScadaMediaCheckBox = new QCheckBox(QStringLiteral("Звуковий супровід подій"), sounds);
  ScadaMediaCheckBox->setGeometry(10, 10, 280, 20);
  auto *thresholdLabel = new QLabel(QStringLiteral("Поріг озвучування подій:"), sounds);
  thresholdLabel->setGeometry(10, 40, 280, 16);
  ScadaMediaTrackBar = new QSlider(Qt::Vertical, sounds);
  ScadaMediaTrackBar->setGeometry(60, 64, 30, 170);
  // 0..9: the default threshold 10 (every event sounds) is position 0.
  ScadaMediaTrackBar->setRange(0, 9);
  ScadaMediaTrackBar->setSingleStep(1);
  ScadaMediaTrackBar->setPageStep(1);
  // Inverted, position 0 sits at the top beside "Озвучувати всі події" and position 9 at the
  // bottom beside the partial-sound label.
  ScadaMediaTrackBar->setInvertedAppearance(true);
  // Labels 0..100 % in tens beside the slider track; it only draws and is not tied to the slider's
  // value.
  EnumScale1 = new TEnumScale(sounds);
  EnumScale1->SetOrientation(eoLeft);
  EnumScale1->SetTextFormat("%1.0f%%");
  EnumScale1->SetMin(0);
  EnumScale1->SetMax(100);
  EnumScale1->SetEnumStep(10);
  EnumScale1->SetSpacingBottom(14); // the 0 % text below its tick
  EnumScale1->setGeometry(14, 64, 44, 184);
  auto *all = new QLabel(QStringLiteral(" Озвучувати всі події"), sounds);
  all->setGeometry(96, 64, 190, 16);
  auto *part = new QLabel(QStringLiteral(" Часткова озвучка подій"), sounds);
  part->setGeometry(96, 216, 190, 16);
  Pages->addTab(sounds, QStringLiteral("Звуки"));

  OkButton = new QPushButton(QStringLiteral("OK"), this);
  OkButton->setGeometry(134, 298, 90, 27);
  OkButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("Відміна"), this);
  CancelButton->setGeometry(230, 298, 90, 27);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // Only the accepted path saves; reject and the window's close box skip FormClose.
  connect(this, &QDialog::accepted, this, [this] { FormClose(); });
  PanelBack->installEventFilter(this);
  PanelPanel->installEventFilter(this);

  // Runs after every control exists, because it fills them all.
  FormCreate();
  // Centred on the main window's screen.
  QScreen *screen = MainForm() ? MainForm()->screen() : QGuiApplication::primaryScreen();
  // Without any screen the dialog keeps Qt's default position.
  if (screen)
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

TSetup::~TSetup() {
  if (gSetup == this)
    gSetup = nullptr;
}

// Keeps the field and the panel's colour in step; WriteKeys saves the field.
void TSetup::SetPanelBackColor(TColor color) {
  FBack = color;
  PaintPanel(PanelBack, color);
}
void TSetup::SetPanelPanelColor(TColor color) {
  FPanel = color;
  PaintPanel(PanelPanel, color);
}

void TSetup::FormCreate() {
  // Clearing first lets a repeated call refill the list without duplicates.
  TrandTimesCombobox->clear();
  for (const std::string &text : AxisIntervalPresetTexts())
    TrandTimesCombobox->addItem(QString::fromStdString(text));
  TIniFile *ini = GetWindowsPropIni();
  const char *s = SetupSection;
  TrandTimesCombobox->setCurrentIndex(ini->ReadInteger(s, KeyWidth, 6));
  SetPanelBackColor(NormalizeColor(ini->ReadInteger(s, KeyBack, 0)));
  // The default is given in stored form, so NormalizeColor reads it the same way as a value from
  // the file.
  SetPanelPanelColor(NormalizeColor(ini->ReadInteger(s, KeyPanels, StoredColor(clBtnFace))));
  TrandOnTopCheckBox->setChecked(ini->ReadBool(s, KeyOnTop, true));
  TrandFromArcCheckBox->setChecked(ini->ReadBool(s, KeyFromArc, false));
  AutoscaleY->setChecked(ini->ReadBool(s, KeyAutoscale, false));
  UseDragDropCheckBox->setChecked(ini->ReadBool(s, KeyDragDrop, true));
  ESCCheckBox->setChecked(ini->ReadBool(s, KeyEsc, false));
  ShowAVGCheckBox->setChecked(ini->ReadBool(s, KeyAvg, false));
  InfoCheckBox->setChecked(ini->ReadBool(s, KeyInfo, false));
  WarningCheckBox->setChecked(ini->ReadBool(s, KeyWarning, false));
  AlarmCheckBox->setChecked(ini->ReadBool(s, KeyAlarm, false));
  MaxWndAlarm->SetValue(ini->ReadInteger(s, KeyWndAlarm, 1));
  MaxWndEvent->SetValue(ini->ReadInteger(s, KeyWndEvent, 1));
  MaxWndRecept->SetValue(ini->ReadInteger(s, KeyWndRecept, 1));
  MaxWndCtrl->SetValue(ini->ReadInteger(s, KeyWndCtrl, 1));
  JournalsFromLastDate->setChecked(ini->ReadBool(s, KeyLastDate, true));
  IMainFormSound *sound = MainFormSound();
  // Example: a stored threshold of 10 gives position 0. A stored 0 asks for 10, which QSlider
  // clamps to 9, and OK then writes back 1.
  ScadaMediaTrackBar->setValue(10 - ini->ReadInteger(s, KeyThreshold, sound->SoundPlayPriority()));
  // The checkbox reflects the player's current state, not a key in the file.
  ScadaMediaCheckBox->setChecked(sound->Enabled());
}

void TSetup::WriteKeys() {
  // Clamping first means the hidden counts always write a value in 1..9, even if their text was
  // never edited.
  for (THexEdit *e : {MaxWndAlarm, MaxWndEvent, MaxWndRecept, MaxWndCtrl})
    MaxWndInfoExit(e);
  TIniFile *ini = GetWindowsPropIni();
  const char *s = SetupSection;
  // The keys reach the file in one rewrite, not one per key.
  ini->BeginUpdate();
  try {
    ini->WriteInteger(s, KeyWidth, TrandTimesCombobox->currentIndex());
    ini->WriteInteger(s, KeyBack, StoredColor(FBack));
    ini->WriteInteger(s, KeyPanels, StoredColor(FPanel));
    ini->WriteBool(s, KeyOnTop, TrandOnTopCheckBox->isChecked());
    ini->WriteBool(s, KeyFromArc, TrandFromArcCheckBox->isChecked());
    ini->WriteBool(s, KeyAutoscale, AutoscaleY->isChecked());
    ini->WriteBool(s, KeyDragDrop, UseDragDropCheckBox->isChecked());
    ini->WriteBool(s, KeyEsc, ESCCheckBox->isChecked());
    ini->WriteBool(s, KeyAvg, ShowAVGCheckBox->isChecked());
    ini->WriteBool(s, KeyInfo, InfoCheckBox->isChecked());
    ini->WriteBool(s, KeyWarning, WarningCheckBox->isChecked());
    ini->WriteBool(s, KeyAlarm, AlarmCheckBox->isChecked());
    ini->WriteInteger(s, KeyWndAlarm, MaxWndAlarm->Value());
    ini->WriteInteger(s, KeyWndEvent, MaxWndEvent->Value());
    ini->WriteInteger(s, KeyWndRecept, MaxWndRecept->Value());
    ini->WriteInteger(s, KeyWndCtrl, MaxWndCtrl->Value());
    ini->WriteBool(s, KeyLastDate, JournalsFromLastDate->isChecked());
    // Example: slider position 3 writes threshold 7.
    ini->WriteInteger(s, KeyThreshold, 10 - ScadaMediaTrackBar->value());
  } catch (...) {
    ini->EndUpdate();
    throw;
  }
  ini->EndUpdate();
}

// Enables or disables the player, forwards the state to the runtime main window if there is one,
// mirrors it on the main window's sound button, and sets the priority last.
void TSetup::ApplySound() {
  const bool on = ScadaMediaCheckBox->isChecked();
  IMainFormSound *sound = MainFormSound();
  sound->SetEnabled(on);
  if (TCustomMainForm *runtime = GetCustomMainForm())
    runtime->SoundCommand(on);
  if (TForm *main = MainForm()) {
    // A designed speed button has Down; a plain Qt button is checked.
    for (QWidget *w : main->findChildren<QWidget *>())
      if (w->objectName().compare(QLatin1String("SoundButton"), Qt::CaseInsensitive) == 0) {
        if (auto *b = qobject_cast<QAbstractButton *>(w)) {
          // Made checkable so that setChecked takes effect on a button that was not checkable.
          b->setCheckable(true);
          b->setChecked(on);
        } else if (w->metaObject()->indexOfProperty("Down") >= 0) {
          w->setProperty("Down", on);
        }
        break;
      }
  }
  sound->SetSoundPlayPriority(10 - ScadaMediaTrackBar->value());
}

void TSetup::FormClose() {
  // One failing step stops the rest, as the settings must not end half
  // applied in an order nobody expects; the fault is logged.
  Logged("TSetup.FormClose", [this] {
    // Keys come first, so a write failure also leaves the player's settings untouched.
    WriteKeys();
    ApplySound();
  });
}

void TSetup::PanelBackClick() {
  // Works on a copy, so cancelling the colour dialog leaves FBack as it was.
  TColor color = FBack;
  if (ChooseColor(this, color))
    SetPanelBackColor(color);
}

void TSetup::PanelPanelClick() {
  TColor color = FPanel;
  if (ChooseColor(this, color))
    SetPanelPanelColor(color);
}

void TSetup::MaxWndInfoExit(THexEdit *edit) {
  int32_t v = 1;
  // Text that Value cannot read falls back to 1. Example: 12 becomes 9, 0 becomes 1.
  try {
    v = edit->Value();
  } catch (const std::exception &) {
    v = 1;
  }
  edit->SetValue(std::clamp<int32_t>(v, 1, 9));
}

void TSetup::keyPressEvent(QKeyEvent *event) {
  // F1 opens the help page from the program folder and passes the window title along; other keys
  // keep QDialog's handling, where Esc rejects and Enter presses the default OK.
  if (event->key() == Qt::Key_F1) {
    ShellOpenDocument(ProgramFolder + "Help/setup.htm", windowTitle().toStdString());
    return;
  }
  QDialog::keyPressEvent(event);
}

// Acts on release rather than press and consumes the event; other events and widgets go to
// QDialog.
bool TSetup::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == PanelBack) {
      PanelBackClick();
      return true;
    }
    if (watched == PanelPanel) {
      PanelPanelClick();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

TSetup *MainFormSetup() {
  return gSetup;
}

bool ShowSetupDialog() {
  // A stack instance: when it goes out of scope its destructor clears gSetup.
  TSetup dialog(MainForm());
  return dialog.exec() == QDialog::Accepted;
}

// Nothing to set up or tear down.
void StartSetupUnit() {}

void StopSetupUnit() {}
