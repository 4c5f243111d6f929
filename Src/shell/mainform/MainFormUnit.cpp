/*
 * Builds the main window's status widgets: the system tool bar with its buttons, user label and
 * message label; the exchange indicator, which turns a changing counter into a colour; the clock
 * label; and the splash screen's titles. The hint-level switches are file-wide flags that are read
 * when a tool bar is built. The tool bar arranges its controls once it has a parent and lays them
 * out again on every resize, giving the message label whatever width the others leave. Clicks on
 * the message label and mouse moves over the user label go out through replaceable handlers.
 */
#include "mainform/MainFormUnit.h"

#include "HWUtilsDialogs.h"
#include "base/ScadaLimits.h"
#include "engine/HWSystemDevice.h"
#include "rtl/SysUtils.h"

#include <QEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Read only by TSystemToolBar's constructor: set them before a tool bar is built, because later
// changes add or remove no buttons.
bool gHintLevel1 = false;
bool gHintLevel2 = false;
} // namespace

void SetHintLevel1Enabled(bool on) {
  gHintLevel1 = on;
}
void SetHintLevel2Enabled(bool on) {
  gHintLevel2 = on;
}
bool HintLevel1Enabled() {
  return gHintLevel1;
}
bool HintLevel2Enabled() {
  return gHintLevel2;
}

// ------------------------------------------------------------ TSystemToolBar

TSystemToolBar::TSystemToolBar(QWidget *owner) : QWidget(owner) {
  setObjectName("SystemToolBar");
  setAttribute(Qt::WA_Hover);
  // "SoundButton" is what the settings dialog looks for on the main form:
  // the bar's own sound button must not answer to it.
  static const char *const names[sbButtonCount] = {
      "NewTrendButton",     "SettingsButton",       "InfoJournalButton",
      "WarningJournalButton", "FailureJournalButton", "MessageJournalButton",
      "EventJournalButton", "SoundToolButton",      "HintLevel1Button",
      "HintLevel2Button",   "ChangeUserButton"};
  // names[i] names FButtons[i], so the array follows the order of the sb button indices.
  for (int i = 0; i < sbButtonCount; ++i) {
    // A disabled hint level gets no button, and Arrange skips an empty slot.
    if ((i == sbHintLevel1 && !gHintLevel1) || (i == sbHintLevel2 && !gHintLevel2))
      continue;
    // Sound and the two hint levels are toggles; the rest are push buttons.
    bool check = i == sbSound || i == sbHintLevel1 || i == sbHintLevel2;
    FButtons[i] = MakeButton(names[i], check);
  }
  FUserLabel = new QLabel(QStringLiteral("[]"), this);
  FUserLabel->setObjectName("UserLabel");
  FUserLabel->setFont(MakeFont("Tahoma", 11));
  FUserLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Tracking lets mouse moves reach the event filter without a pressed button.
  FUserLabel->setMouseTracking(true);
  FUserLabel->installEventFilter(this);
  FErrorLabel = new QLabel(QString::fromUtf8("Страшная ошибка"), this);
  FErrorLabel->setObjectName("ErrorLabel");
  QFont f = MakeFont("MS Sans Serif", 8);
  f.setBold(true);
  FErrorLabel->setFont(f);
  QPalette pal = FErrorLabel->palette();
  pal.setColor(QPalette::WindowText, ColorToQColor(TColor(200)));
  FErrorLabel->setPalette(pal);
  FErrorLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Starts hidden; Relayout still gives it its place.
  FErrorLabel->hide();
  FErrorLabel->installEventFilter(this);
  // Without a parent, Arrange waits for changeEvent.
  if (parentWidget())
    Arrange();
}

QToolButton *TSystemToolBar::MakeButton(const char *name, bool check) {
  auto *b = new QToolButton(this);
  b->setObjectName(name);
  b->setAutoRaise(true); // flat
  b->setCheckable(check);
  // Clicks do not take the keyboard focus from the form.
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyle(GUIOwnerDrawStyle());
  return b;
}

QWidget *TSystemToolBar::AddSeparator() {
  auto *s = new QFrame(this);
  s->setFrameShape(QFrame::VLine);
  s->setFrameShadow(QFrame::Sunken);
  s->setCursor(Qt::PointingHandCursor);
  s->setFixedWidth(6);
  // Shown explicitly, since a child added after the bar is visible would otherwise stay hidden.
  s->show();
  return s;
}

void TSystemToolBar::changeEvent(QEvent *e) {
  if (e->type() == QEvent::ParentChange && parentWidget() && !FArranged)
    Arrange();
  QWidget::changeEvent(e);
}

void TSystemToolBar::Arrange() {
  FArranged = true;
  // Each control goes to the front of the bar in turn, so the list below
  // reads right to left.
  std::vector<QWidget *> order;
  auto front = [&](QWidget *w) {
    if (w)
      order.insert(order.begin(), w);
  };
  // Left to right the result is: new trend, separator, settings, separator, info, warning and
  // failure journals, separator, message and event journals, separator, sound, separator, hint
  // level 2, hint level 1, separator, change user, user label, separator, message label.
  front(FErrorLabel);
  front(AddSeparator());
  front(FUserLabel);
  front(FButtons[sbChangeUser]);
  // Added only with a hint button, so without hints a single separator stands between sound and
  // change user.
  if (FButtons[sbHintLevel1] || FButtons[sbHintLevel2])
    front(AddSeparator());
  front(FButtons[sbHintLevel1]);
  front(FButtons[sbHintLevel2]);
  front(AddSeparator());
  front(FButtons[sbSound]);
  front(AddSeparator());
  front(FButtons[sbEventJournal]);
  front(FButtons[sbMessageJournal]);
  front(AddSeparator());
  front(FButtons[sbFailureJournal]);
  front(FButtons[sbWarningJournal]);
  front(FButtons[sbInfoJournal]);
  front(AddSeparator());
  front(FButtons[sbSettings]);
  front(AddSeparator());
  front(FButtons[sbNewTrend]);
  FItems = std::move(order);
  Relayout();
}

void TSystemToolBar::Relayout() {
  if (!FArranged)
    return;
  const int h = height();
  // Example: height 32 gives 31 × 30 buttons.
  const int bw = h - 1, bh = h - 2;
  // others sums every width except the message label's, counting buttons at bw and the user label
  // at its text width plus 4.
  int others = 0;
  for (QWidget *w : FItems) {
    if (w == FErrorLabel)
      continue;
    if (qobject_cast<QToolButton *>(w))
      others += bw;
    else if (w == FUserLabel)
      others += FUserLabel->fontMetrics().horizontalAdvance(FUserLabel->text()) + 4;
    else
      others += w->width();
  }
  int x = 0;
  for (QWidget *w : FItems) {
    if (qobject_cast<QToolButton *>(w)) {
      w->setGeometry(x, 0, bw, bh);
    } else if (w == FUserLabel) {
      w->setGeometry(x, 0, FUserLabel->fontMetrics().horizontalAdvance(FUserLabel->text()) + 4, h);
    } else if (w == FErrorLabel) {
      // The message label takes the rest, less 2 px. Example: a bar 600 wide with others at 450
      // gives 148; never below 0.
      w->setGeometry(x, 0, std::max(0, width() - 2 - others), h);
    } else {
      w->setGeometry(x, 0, w->width(), h);
    }
    // Advances by the width just set.
    x += w->width();
  }
}

void TSystemToolBar::SetMessageLabelWidth(int w) {
  // Holds only until the next Relayout, which sets the message label's width again.
  FErrorLabel->resize(std::max(0, w), FErrorLabel->height());
}

void TSystemToolBar::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  Relayout();
}

void TSystemToolBar::ShowMessageText(bool on) {
  QPalette pal = FErrorLabel->palette();
  if (on) {
    FErrorLabel->setText(FMessageText);
    pal.setColor(QPalette::Window, ColorToQColor(ColorToRGB(FMessageColor)));
    FErrorLabel->setToolTip(FMessageText);
  } else {
    FErrorLabel->setText(QString());
    // When off, the background copies the parent's window colour so the empty label blends in.
    pal.setColor(QPalette::Window, parentWidget() ? parentWidget()->palette().color(QPalette::Window)
                                                  : palette().color(QPalette::Window));
    FErrorLabel->setToolTip(QString());
  }
  // Without auto fill the Window colour would not be painted.
  FErrorLabel->setAutoFillBackground(true);
  FErrorLabel->setPalette(pal);
}

bool TSystemToolBar::eventFilter(QObject *o, QEvent *e) {
  if (o == FErrorLabel && e->type() == QEvent::MouseButtonRelease) {
    if (OnMessageLabelClick)
      OnMessageLabelClick();
  } else if (o == FUserLabel && e->type() == QEvent::MouseMove) {
    if (OnUserLabelMouseMove)
      OnUserLabelMouseMove(static_cast<QMouseEvent *>(e)->position().toPoint());
  }
  // Passes the events on, so the labels still receive them.
  return QWidget::eventFilter(o, e);
}

// -------------------------------------------------------- TExchangeIndicator

TExchangeIndicator::TExchangeIndicator(QWidget *parent, IExchangeOwner *owner)
    : QWidget(parent), FOwner(owner) {
  setObjectName("ExchangeIndicator");
}

void TExchangeIndicator::SetCounter(int32_t value) {
  try {
    // A station client takes priority: device is true only without one.
    const bool server = FOwner && FOwner->HasStationClient();
    const bool device = !server && FOwner && FOwner->HasExchangeDevice();
    if (value == FCounter) {
      // For an unchanged counter, the indicator fails once FTimeOut ms (a negative value counts as
      // 0) have passed since the last change. FFailed makes the tooltip switch happen only once.
      if (!FFailed && SystemTickMs() - FChangeTime > uint64_t(std::max<int32_t>(FTimeOut, 0))) {
        FFailed = true;
        if (server)
          setToolTip(QString::fromUtf8("Помилка обміна з сервером"));
        else if (device)
          setToolTip(QString::fromUtf8("Помилка обміну з контролером"));
      }
    } else {
      // Any new value restarts the timing and clears the failure.
      FCounter = value;
      FChangeTime = SystemTickMs();
      FFailed = false;
      // With neither a client nor a device the tooltip stays as it was.
      if (server)
        setToolTip(QString::fromUtf8("Індикатор обміну з сервером"));
      else if (device)
        setToolTip(QString::fromUtf8("Індикатор обміну з контролером"));
    }
    update();
  } catch (...) {
    // The indicator is a display only: a failure leaves its last look.
  }
}

TColor TExchangeIndicator::FillColor() const {
  // Failure wins over the disabled look.
  if (FFailed)
    return TColor(0x0000FF);
  if (!isEnabled())
    return TColor(0xB9C2C8);
  // The low 8 bits of the doubled counter: a wrapped counter keeps a valid hue.
  const int hue = int((uint32_t(FCounter) * 2u) & 0xFFu);
  // Example: counter 200 gives hue 144; counter -1 gives 254.
  return HSLToColor(hue, 150, 120);
}

void TExchangeIndicator::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // 3 px right margin, with the frame drawn inside the fill. Example: width 38 fills 35 px, and
  // the frame covers the same 35 px.
  const QRect r(0, 0, width() - 3, height());
  if (r.width() <= 0 || r.height() <= 0)
    return;
  p.fillRect(r, ColorToQColor(FillColor()));
  p.setPen(ColorToQColor(TColor(0x99A2A8)));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

// ----------------------------------------------------------- TDateTimeLabel

TDateTimeLabel::TDateTimeLabel(QWidget *parent) : QWidget(parent) {
  setObjectName("DateTimeLabel");
  QFont f = font();
  f.setFamily(SubstituteFontFamily("Tahoma"));
  f.setBold(true);
  setFont(f);
  // Disabled, so the text paints in the disabled colour group.
  setEnabled(false);
}

void TDateTimeLabel::SetText(const QString &text) {
  // The same text causes no repaint.
  if (text == FText)
    return;
  FText = text;
  update(); // no updateGeometry: a clock tick never re-lays out the bar
}

QSize TDateTimeLabel::sizeHint() const {
  // Fits the current text on a single line.
  return fontMetrics().size(Qt::TextSingleLine, FText);
}

void TDateTimeLabel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                           QPalette::WindowText));
  p.drawText(rect(), Qt::AlignCenter, FText);
}

// ------------------------------------------------------------ TSplashScreen

TSplashScreen::TSplashScreen(QObject *owner)
    : QObject(owner), FTitle(DefaultTitle()), FTitleCompany(DefaultTitleCompany()) {}

QString TSplashScreen::DefaultTitle() {
  return QString::fromUtf8("Система диспетчерського керування");
}

QString TSplashScreen::DefaultTitleCompany() {
  return QString::fromUtf8("Служба автоматизації");
}

TScadaImageList *TSplashScreen::ImageList() const {
  return static_cast<TScadaImageList *>(FImageList.data());
}

void TSplashScreen::SetImageList(TScadaImageList *v) {
  FImageList = v;
}

void TSplashScreen::Assign(const QObject *source) {
  if (auto *s = qobject_cast<const TSplashScreen *>(source)) {
    // Copies only the titles; the image list stays as it is.
    FTitle = s->FTitle;
    FTitleCompany = s->FTitleCompany;
    return;
  }
  // Anything else: the base's assignment, which takes nothing of another kind.
  throw EConvertError(std::string("Cannot assign a ") +
                      (source ? source->metaObject()->className() : "nil") + " to a TSplashScreen");
}
