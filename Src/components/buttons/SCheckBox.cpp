/*
 * Implements the mimic diagram check box: tag notices set the state from bit 0 of the bound tag,
 * operator toggles write that bit back, and matching value ranges recolour it, hide or disable it,
 * or swap in a picture. Notice and Click share the FBusy flag, so a state set from a tag value
 * never writes back. SetStateOrReturn reads FWrote, which Click sets, to undo a toggle the tag
 * never received. ApplyLimit records the chosen range in FCurrent, and PaintTo draws that range's
 * picture instead of the styled box.
 */
#include "buttons/SCheckBox.h"

#include "HWUtilsFiles.h"
#include "base/ScadaCanvas.h"
#include "base/ScadaUtils.h"
#include "base/SyncTimerUnit.h"
#include "hints/HintManager.h"
#include "rtl/SysUtils.h"
#include "text/TextFormatUnit.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <cmath>
#include <exception>
#include <limits>

namespace {

// The platform metrics the drawing was laid out with: the menu check mark
// and the 3-D edge width.
constexpr int CheckMarkSize = 13;
// Used as the gap between the margin and the box, and again between the box and the caption.
constexpr int EdgeWidth = 2;

// Clears the busy flag on every path.
struct TBusyScope {
  // The flag is set to false on exit, not restored to its earlier value. Notice and Click both
  // return while FBusy is set before they open a scope, so scopes never nest.
  explicit TBusyScope(bool &flag) : Flag(flag) { Flag = true; }
  ~TBusyScope() { Flag = false; }
  bool &Flag;
};

} // namespace

// Margin edits repaint the box, the ranges are registered as a range collection, and the default
// size is 114 x 17.
TScadaCheckBox::TScadaCheckBox(QWidget *parent) : TScadaComponent(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  FMargins = new TMargins(this);
  FMargins->OnChange = [this](TMargins *) { update(); };
  FLimits = new TLimits2(this);
  AddRangeCollection(FLimits);
  FFormater = std::make_unique<TTextFormater>(this);
  resize(114, 17);
}

TScadaCheckBox::~TScadaCheckBox() {
  FCurrent = nullptr;
  BeginDestroy();
  TSyncTimer::Cancel(this);
}

// An unchanged state returns before the repaint and before Click. Inside Notice, Click still runs
// OnClick but skips the write because FBusy is set.
void TScadaCheckBox::SetState(TCheckBoxState s) {
  if (s == FState)
    return;
  FState = s;
  update();
  if (Designing())
    RefreshFromTags();
  if (!FClicksDisabled)
    Click();
}

// With AllowGrayed the cycle is unchecked, grayed, checked, unchecked. Grayed is stored directly,
// not through SetState, so no Click runs and nothing is written.
void TScadaCheckBox::Toggle() {
  TTag *tag = Tag();
  if (tag && !tag->CheckRights(true))
    return;
  if (FState == cbUnchecked && FAllowGrayed) {
    // Grayed means "no command": stored, nothing written.
    FState = cbGrayed;
    update();
    return;
  }
  SetStateOrReturn(FState == cbChecked ? cbUnchecked : cbChecked);
}

// The guard is needed because OnClick or the action in Click may delete the box. The old state is
// restored directly, so no second Click runs.
void TScadaCheckBox::SetStateOrReturn(TCheckBoxState s) {
  const TCheckBoxState old = FState;
  FWrote = false;
  QPointer<TScadaCheckBox> guard(this);
  SetState(s);
  // A command that could not reach the tag must not look as if it had.
  if (guard && Tag() && !FWrote && !Designing() && FState != old) {
    FState = old;
    update();
  }
}

void TScadaCheckBox::ActionChange(QAction *action) {
  SetTextFormat(action->text().toStdString());
  setEnabled(action->isEnabled());
  if (!Designing())
    setVisible(action->isVisible());
}

// No write happens when there is no tag, inside Notice (FBusy), while designing, or when the tag
// has no source. If the source is enabled, the quality must also be Q_GOOD.
void TScadaCheckBox::Click() {
  QPointer<TScadaCheckBox> guard(this);
  if (OnClick)
    OnClick();
  else
    FActionLink.Execute();
  if (!guard)
    return;
  TTag *tag = Tag();
  if (!tag || FBusy || Designing())
    return;
  TVDevice *source = tag->Source();
  if (!source)
    return;
  if (tag->Quality() != Q_GOOD && source->Enabled())
    return;
  TBusyScope busy(FBusy);
  Logged("TScadaCheckBox.Click", [&] {
    // Only bit 0 changes. For example, a value of 6 becomes 7 when checked and not inverted, and 7
    // becomes 6 when unchecked. With Inverted the bit is cleared when checked.
    const int64_t v = DoubleToInt64(RoundHalfEven(tag->Value()));
    const int64_t m = 1; // the bit mask is fixed
    const bool set = Checked() != FInverted;
    // Set before the write is attempted. SetStateOrReturn reads it right after SetState returns.
    FWrote = true;
    WriteTagValue(static_cast<double>(set ? (v | m) : (v & ~m)));
  });
}

void TScadaCheckBox::Notice(TTag *tag) {
  if (FBusy || !tag)
    return;
  TBusyScope busy(FBusy);
  bool caption = false;
  TTag *own = Tag();
  if (tag == own) {
    // Only Q_BAD counts as an error. Other qualities that are not Q_GOOD keep the error flag as it
    // was and leave the state unchanged.
    const TTagQualities q = tag->Quality();
    const bool error = q == Q_BAD;
    if (error != FErrorState) {
      FErrorState = error;
      update();
    }
    if (q == Q_GOOD) {
      // Rounding is half to even before the bit test: 3.0 gives checked, 2.5 rounds to 2 and gives
      // unchecked, and Inverted swaps the result.
      const int64_t v = DoubleToInt64(RoundHalfEven(tag->Value()));
      SetState(((v & 1) != 0) != FInverted ? cbChecked : cbUnchecked);
      caption = true;
    }
  }
  if (FLimits->Count() > 0) {
    // Cleared first, so when no range is selected PaintTo falls back to the styled box.
    FCurrent = nullptr;
    // A range without a tag of its own follows the bound tag.
    const double bound = own ? own->Value() : std::numeric_limits<double>::quiet_NaN();
    // Each selected range is applied in turn. A later one overrides the colours, the enabled state
    // and FCurrent set by an earlier one.
    for (int i : SelectEveryItem(*FLimits, bound, true)) {
      ApplyLimit(FLimits->GetItem(i));
      caption = true;
    }
  }
  if (caption)
    UpdateCaption();
}

void TScadaCheckBox::ApplyLimit(TLimit2 *item) {
  // Visibility is changed only for a box that is not a top-level window. A colour of clNone keeps
  // the previous colour, so colours are never reset when no range matches.
  if (item->Visible() != isVisible() && !isWindow())
    setVisible(item->Visible());
  setEnabled(item->Enabled());
  if (item->Color() != clNone)
    FColor = item->Color();
  if (item->FontColor() != clNone)
    FFontColor = item->FontColor();
  FCurrent = item;
}

void TScadaCheckBox::RefreshFromTags() {
  if (TTag *tag = Tag())
    Notice(tag);
  for (int i = 0; i < FLimits->Count(); ++i)
    if (TTag *t = FLimits->Limit(i)->Tag())
      Notice(t);
}

void TScadaCheckBox::UpdateCaption() {
  if (TTag *tag = Tag()) {
    Logged("TScadaCheckBox.UpdateCaption", [&] {
      // String tags pass their text to the formatter. All other types pass the numeric value with
      // the tag's data type.
      if (tag->DataType() == DtString)
        FFormater->SetValue(&tag->Dimension(), TVariant(tag->ValueString()), DtString);
      else
        FFormater->SetValue(&tag->Dimension(), TVariant(tag->Value()), tag->DataType());
    });
  }
  update();
}

void TScadaCheckBox::Loaded() {
  // Ranges are read before the bound tag here, the reverse of RefreshFromTags. The hint history is
  // cleared afterwards.
  for (int i = 0; i < FLimits->Count(); ++i)
    if (TTag *t = FLimits->Limit(i)->Tag())
      Notice(t);
  if (TTag *tag = Tag())
    Notice(tag);
  Hinter()->ClearHistory();
}

bool TScadaCheckBox::ReadLegacyProperty(const std::string &name, const QVariant &value) {
  if (name == "Caption") {
    SetTextFormat(value.toString().toStdString());
    return true;
  }
  if (name == "Font.Color") {
    SetFontColor(ReadLegacyColor(value));
    return true;
  }
  // These four names are accepted and dropped, so the reader reports them as handled.
  return name == "ParentShowHint" || name == "State" || name == "Value" || name == "WordWrap";
}

// ---- setters

void TScadaCheckBox::SetColor(TColor v) {
  FColor = v;
  update();
}
void TScadaCheckBox::SetFontColor(TColor v) {
  FFontColor = v;
  update();
}
void TScadaCheckBox::SetTransparent(bool v) {
  FTransparent = v;
  update();
}
void TScadaCheckBox::SetLimits(const TLimits2 *limits) {
  if (limits && limits != FLimits)
    FLimits->AssignFrom(*limits);
  update();
}
const std::string &TScadaCheckBox::TextFormat() const {
  return FFormater->GetFormat();
}
void TScadaCheckBox::SetTextFormat(const std::string &text) {
  FFormater->SetFormat(text);
  UpdateShortcut();
  UpdateCaption();
}
void TScadaCheckBox::SetAlignment(TLeftRight v) {
  // The box can only sit on one side, so centred alignment is stored as left-justified.
  if (v == SLabelEnums::taCenter)
    v = SLabelEnums::taLeftJustify;
  if (FAlignment != v) {
    FAlignment = v;
    update();
  }
}
void TScadaCheckBox::SetBorder(bool v) {
  FBorder = v;
  update();
}
void TScadaCheckBox::SetBorderColor(TColor v) {
  FBorderColor = v;
  update();
}
void TScadaCheckBox::SetShowError(TShowErrorType v) {
  FShowError = v;
  update();
}
void TScadaCheckBox::SetTextSpace(int v) {
  FTextSpace = v;
  update();
}

// The accelerator of the caption ("&x"): focuses and toggles.
void TScadaCheckBox::UpdateShortcut() {
  // The old grab is released first, so at most one shortcut is held. An id of 0 means none is
  // held.
  if (FShortcutId)
    releaseShortcut(FShortcutId);
  FShortcutId = 0;
  const QKeySequence key = QKeySequence::mnemonic(QString::fromStdString(TextFormat()));
  if (!key.isEmpty())
    FShortcutId = grabShortcut(key);
}

bool TScadaCheckBox::event(QEvent *event) {
  if (event->type() == QEvent::Shortcut) {
    auto *se = static_cast<QShortcutEvent *>(event);
    if (se->shortcutId() == FShortcutId && FShortcutId != 0 && isEnabled()) {
      setFocus(Qt::ShortcutFocusReason);
      // setFocus can be refused, so the box toggles only when the focus actually arrived.
      if (window()->focusWidget() == this)
        Toggle();
      return true;
    }
  }
  return TScadaComponent::event(event);
}

// ---- input

void TScadaCheckBox::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton && !Designing() && window()->focusWidget() != this) {
    // The press that moves the focus must not click by itself.
    FClicksDisabled = true;
    setFocus(Qt::MouseFocusReason);
    FClicksDisabled = false;
    // When focus was refused, the press is swallowed without setting FPressed, so the matching
    // release cannot toggle.
    if (window()->focusWidget() != this) {
      event->accept();
      return;
    }
  }
  FPressed = event->button() == Qt::LeftButton;
  TScadaComponent::mousePressEvent(event);
  event->accept();
  update();
}

void TScadaCheckBox::mouseDoubleClickEvent(QMouseEvent *event) {
  // A double click counts as a press, so the second click of a quick pair still toggles on
  // release.
  mousePressEvent(event);
}

void TScadaCheckBox::mouseReleaseEvent(QMouseEvent *event) {
  // A toggle needs a left press that began on the box and a left release inside its rectangle.
  const bool click =
      FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
  FPressed = false;
  TScadaComponent::mouseReleaseEvent(event);
  update();
  if (click)
    Toggle();
}

void TScadaCheckBox::keyReleaseEvent(QKeyEvent *event) {
  // Toggles on release. Auto-repeated releases are ignored, so holding Space toggles once.
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    Toggle();
    return;
  }
  TScadaComponent::keyReleaseEvent(event);
}

void TScadaCheckBox::enterEvent(QEnterEvent *event) {
  TScadaComponent::enterEvent(event);
  HintMouseEnter(this);
}

void TScadaCheckBox::leaveEvent(QEvent *event) {
  TScadaComponent::leaveEvent(event);
  HintMouseLeave(this);
}

void TScadaCheckBox::focusInEvent(QFocusEvent *event) {
  TScadaComponent::focusInEvent(event);
  update();
}

void TScadaCheckBox::focusOutEvent(QFocusEvent *event) {
  TScadaComponent::focusOutEvent(event);
  update();
}

// ---- painting

void TScadaCheckBox::DrawCaption(QPainter &p, QRect &rect, uint32_t flags) {
  p.save();
  p.setFont(font());
  // With DT_CALCRECT no pen is set. rect is a reference, and PaintTo reads the measured size back
  // from it. When disabled, the text is drawn twice: first in highlight offset by one pixel, then
  // in shadow, which embosses it.
  if (!(flags & DT_CALCRECT)) {
    if (!isEnabled()) {
      QRect shadow = rect.translated(1, 1);
      p.setPen(ColorToQColor(clBtnHighlight));
      FFormater->Draw(shadow, p, flags);
      p.setPen(ColorToQColor(clBtnShadow));
    } else {
      p.setPen(ColorToQColor(FFontColor));
    }
  }
  FFormater->Draw(rect, p, flags);
  p.restore();
}

void TScadaCheckBox::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  TScadaCanvas canvas(painter);
  Logged("TScadaCheckBox.Paint", [&] { PaintTo(canvas); });
}

void TScadaCheckBox::PaintTo(TScadaCanvas &canvas) {
  QPainter &p = canvas.Painter();
  const int W = width(), H = height();
  if (!FTransparent)
    canvas.FillRect(QRect(0, 0, W, H), FColor);
  const int b = FBorder ? 1 : 0;
  int left = FMargins->Left() + b;
  int right = W - (FMargins->Right() + b);
  const int top = 0, bottom = H;

  const TScadaPicture *picture = FCurrent ? FCurrent->GetPicture() : nullptr;
  const bool hasPicture = picture && !picture->Empty();
  const int gw = hasPicture ? picture->Image().width() : CheckMarkSize;
  const int gh = hasPicture ? picture->Image().height() : CheckMarkSize;
  const int e = EdgeWidth;
  const bool leftBox = FAlignment == SLabelEnums::taLeftJustify;
  // With the defaults (W 114, no border or margins), a right box starts at 114 - 2 - 13 = 99, and
  // a left box starts at 2.
  const int boxLeft = leftBox ? left + e : right - e - gw;
  const int boxH = bottom - top;
  if (hasPicture) {
    p.drawImage(boxLeft, top + (boxH - gh) / 2, picture->Image());
  } else {
    QStyleOptionButton opt;
    opt.initFrom(this);
    // The box is square at gw. For H 17 it is placed at (17 - 13) / 2 = 2.
    opt.rect = QRect(boxLeft, top + (boxH - gw) / 2, gw, gw);
    opt.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange |
                   QStyle::State_HasFocus);
    opt.state |= FState == cbChecked   ? QStyle::State_On
                 : FState == cbGrayed ? QStyle::State_NoChange
                                      : QStyle::State_Off;
    if (FPressed)
      opt.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, this);
  }

  // The caption gets the space beside the box. For a left box the text starts at 2 + 13 + 4 = 19.
  // For a right box it ends at 114 - 19 = 95.
  if (leftBox)
    left += gw + e + FTextSpace;
  else
    right -= gw + e + FTextSpace;
  const uint32_t flags = (leftBox ? DT_LEFT : DT_RIGHT) | DT_NOPREFIX | DT_EXPANDTABS;
  QRect measured(left, top, right - left, bottom - top);
  DrawCaption(p, measured, flags | DT_CALCRECT);
  const int w = measured.width(), h = measured.height();
  QRect r(left, top, right - left, bottom - top);
  // The measured height h is centred, then shifted by the top margin minus the bottom margin. For
  // h 13 and H 17 the offset is 2.
  r.translate(0, (H - h) / 2 + FMargins->Top() - FMargins->Bottom());
  if (!leftBox)
    r.setLeft(r.right() + 1 - w);
  r.setHeight(h);
  DrawCaption(p, r, flags);

  if (!Designing() && hasFocus()) {
    // The focus frame surrounds only the caption, widened by EdgeWidth on the side of the box, or
    // on both sides for a right box.
    const QRect focus = leftBox ? QRect(r.left(), r.top(), w + e, h)
                                : QRect(r.left() - e, r.top(), w + 2 * e, h);
    QStyleOptionFocusRect fo;
    fo.initFrom(this);
    fo.rect = focus;
    fo.backgroundColor = ColorToQColor(FColor);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, &p, this);
  }
  if (FBorder) {
    canvas.SetBrush(clNone);
    canvas.SetPen(FBorderColor);
    canvas.Rectangle(0, 0, W, H);
  }
  // The cross is not drawn for seFillRectangle or seNone. The link mark is drawn in every case,
  // with its last argument false only for seNone.
  if (FErrorState && FShowError != seFillRectangle && FShowError != seNone)
    DrawErrorCross(this, canvas, clRed, FShowError);
  DrawTagLinkMark(this, canvas, Tag(), FShowError != seNone);
}

void RegisterScadaCheckBoxClass() {
  // Registers the class under its type name string.
  RegisterScadaComponentClassOf<TScadaCheckBox>("TScadaCheckBox");
}
