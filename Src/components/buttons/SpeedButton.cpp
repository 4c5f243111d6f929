/*
 * Implements a push and toggle button that turns mouse presses, shortcuts and clock ticks into
 * writes to its tag, and turns tag and range notices back into its down state, colours, caption
 * and visibility. A press runs mousePressEvent, then mouseReleaseEvent, then Click. Click picks
 * the written value from SetValueMode, AllowAllUp, GroupIndex, Value and Inverted. In
 * sbPressRelease the press itself writes, and FPressWritten ensures one release follows. Buttons
 * on one parent with one GroupIndex share a single down button through UpdateExclusive and
 * ButtonPressed. Notice stores the range colours that PaintTo draws with.
 */
#include "buttons/SpeedButton.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ScadaSync.h"
#include "base/ScadaCanvas.h"
#include "base/ScadaUtils.h"
#include "base/SyncTimerUnit.h"
#include "hints/HintManager.h"
#include "rtl/SysUtils.h"
#include "text/TextFormatUnit.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <limits>

namespace {

// A two-pixel 3-D edge (raised or sunken) over r.
void DrawEdge2(QPainter &p, const QRect &r, bool sunken) {
  // Raised uses light and dark outside with face and shadow inside; sunken swaps each pair so the
  // edge reads as pressed in.
  const QColor light = ColorToQColor(clBtnHighlight), face = ColorToQColor(cl3DLight);
  const QColor shadow = ColorToQColor(clBtnShadow), dark = ColorToQColor(cl3DDkShadow);
  const QColor outerTL = sunken ? shadow : light, outerBR = sunken ? light : dark;
  const QColor innerTL = sunken ? dark : face, innerBR = sunken ? face : shadow;
  const int l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
  // The top-left strips stop one pixel short so the bottom-right strips own both far corners. For
  // the default 23x22 button (right 22, bottom 21) the top row covers x 0..21 and the bottom row x
  // 0..22.
  p.fillRect(QRect(l, t, rr - l, 1), outerTL);
  p.fillRect(QRect(l, t, 1, b - t), outerTL);
  p.fillRect(QRect(l, b, rr - l + 1, 1), outerBR);
  p.fillRect(QRect(rr, t, 1, b - t + 1), outerBR);
  // The inner ring repeats the same corner pattern one pixel in.
  p.fillRect(QRect(l + 1, t + 1, rr - l - 2, 1), innerTL);
  p.fillRect(QRect(l + 1, t + 1, 1, b - t - 2), innerTL);
  p.fillRect(QRect(l + 1, b - 1, rr - l - 1, 1), innerBR);
  p.fillRect(QRect(rr - 1, t + 1, 1, b - t - 1), innerBR);
}

// A one-pixel edge of a flat button.
void DrawEdge1(QPainter &p, const QRect &r, bool sunken) {
  const QColor light = ColorToQColor(clBtnHighlight), shadow = ColorToQColor(clBtnShadow);
  const QColor tl = sunken ? shadow : light, br = sunken ? light : shadow;
  const int l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
  // Same corner rule as DrawEdge2, with a single ring.
  p.fillRect(QRect(l, t, rr - l, 1), tl);
  p.fillRect(QRect(l, t, 1, b - t), tl);
  p.fillRect(QRect(l, b, rr - l + 1, 1), br);
  p.fillRect(QRect(rr, t, 1, b - t + 1), br);
}

} // namespace

TScadaSpeedButton::TScadaSpeedButton(QWidget *parent) : TScadaComponent(parent) {
  // PaintTo fills the face itself, or leaves it undrawn when transparent. Hover events feed the
  // flat-button highlight in enterEvent and leaveEvent.
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_Hover);
  FGlyph.OnChange = [this] { update(); };
  // The range collection is a Qt child of the button and is handed to the base through
  // AddRangeCollection; 23x22 is the initial size.
  FLimits = new TLimitsBtn(this);
  AddRangeCollection(FLimits);
  setGeometry(0, 0, 23, 22);
}

TScadaSpeedButton::~TScadaSpeedButton() {
  // BeginDestroy comes first so that Notice, which checks Destroying(), ignores notices during
  // teardown. The clock listener and any pending sync timer are then dropped so no tick reaches a
  // half-destroyed button.
  BeginDestroy();
  if (FClockListener)
    UnregisterClockListener(this);
  TSyncTimer::Cancel(this);
}

int32_t TScadaSpeedButton::RoundedTagValue() const {
  TTag *tag = Tag();
  // No tag reads as 0. The value is rounded half to even (2.5 gives 2, 3.5 gives 4) before
  // DoubleToInt32Low converts it.
  return tag ? DoubleToInt32Low(RoundHalfEven(tag->Value())) : 0;
}

void TScadaSpeedButton::SetTag(TTag *tag) {
  TScadaComponent::SetTag(tag);
  // Runs only when the base accepted this tag; Down then follows the bit mask. Example: Value 4
  // and tag 6 give 4 & 6 = 4, nonzero, so Down is true unless Inverted. SetDown still forces false
  // in group 0.
  if (tag && Tag() == tag) {
    const int64_t v = DoubleToInt64(RoundHalfEven(tag->Value()));
    SetDown(((static_cast<int64_t>(FValue) & v) != 0) != FInverted);
  }
}

// ---- down state and groups

void TScadaSpeedButton::SetDown(bool v) {
  // Outside a group a button has no down state, so any request becomes up.
  if (FGroupIndex == 0)
    v = false;
  if (v == FDown)
    return;
  // A down button without AllowAllUp refuses to go up here; only a sibling's ButtonPressed can
  // release it.
  if (FDown && !FAllowAllUp)
    return;
  FDown = v;
  if (v) {
    // Going down schedules a repaint only from bsUp, since bsDown already looks pressed, then
    // tells the siblings so any other down member goes up. Going up repaints at once.
    if (FState == bsUp)
      update();
    FState = bsExclusive;
    UpdateExclusive();
  } else {
    FState = bsUp;
    repaint();
  }
}

void TScadaSpeedButton::UpdateExclusive() {
  // Only direct children of the same parent are visited; each sibling filters by group index
  // itself in ButtonPressed.
  if (FGroupIndex == 0 || !parentWidget())
    return;
  for (QObject *o : parentWidget()->children())
    if (auto *b = qobject_cast<TScadaSpeedButton *>(o); b && b != this)
      b->ButtonPressed(FGroupIndex, this);
}

void TScadaSpeedButton::ButtonPressed(int groupIndex, TScadaSpeedButton *sender) {
  // A different group, a null sender or a call from itself is ignored.
  if (groupIndex != FGroupIndex || !sender || sender == this)
    return;
  // Only a sibling that was down goes up. It sets the fields directly rather than calling SetDown,
  // so the AllowAllUp refusal does not apply, and the linked action is unchecked to match.
  if (sender->FDown && FDown) {
    // Goes up without a write of its own.
    FDown = false;
    FState = bsUp;
    FActionLink.SetChecked(false);
    update();
  }
  // Every group member adopts the sender's AllowAllUp, so SetAllowAllUp on one button spreads to
  // the group through UpdateExclusive.
  FAllowAllUp = sender->FAllowAllUp;
}

void TScadaSpeedButton::SetGroupIndex(int v) {
  if (FGroupIndex != v) {
    FGroupIndex = v;
    // Joining a group while Down is set releases the group's other down member.
    UpdateExclusive();
  }
}

void TScadaSpeedButton::SetAllowAllUp(bool v) {
  if (FAllowAllUp != v) {
    FAllowAllUp = v;
    UpdateExclusive();
  }
}

// ---- writes

void TScadaSpeedButton::Click() {
  // OnClick or the action may delete the button, so the guard is checked after each callback
  // before any field is touched.
  QPointer<TScadaSpeedButton> guard(this);
  if (OnClick)
    OnClick();
  else
    FActionLink.Execute();
  if (!guard)
    return;
  // Without a tag, only AfterClick follows.
  if (TTag *tag = Tag()) {
    // The release of a written press goes out whatever the quality, so a
    // command cannot stay on.
    const bool release = FSetValueMode == sbPressRelease && FPressWritten;
    // Cleared before the write so that a later leave or move does not send a second release.
    FPressWritten = false;
    // A tag whose quality is not good gets only a repaint, and AfterClick is skipped as well.
    if (tag->Quality() != Q_GOOD && !release) {
      update();
      return;
    }
    Logged("TScadaSpeedButton.Click", [&] {
      const int32_t v = RoundedTagValue();
      int32_t out;
      // In sbPressRelease the release clears Value's bits (or sets them when Inverted) and stops a
      // pending UpTime countdown. Example: tag 5 and Value 4 give 5 & ~4 = 1.
      if (FSetValueMode == sbPressRelease) {
        FUpTimeCounter = 0;
        out = FInverted ? (v | FValue) : (v & ~FValue);
      } else if (FAllowAllUp && FGroupIndex != 0) {
        out = FDown != FInverted ? (v | FValue) : (v & ~FValue);
      } else {
        out = FValue;
      }
      WriteTagValue(out);
    });
    if (!guard)
      return;
    // A button still down after the write starts the countdown that ClockTick runs; with UpTime 0
    // the counter stays 0.
    if (FDown)
      FUpTimeCounter = FUpTime;
  }
  if (AfterClick)
    AfterClick(this);
}

void TScadaSpeedButton::ClockTick() {
  // No countdown runs while the form is still being created.
  if (IsFormCreating(this, FFormCache))
    return;
  if (FUpTime <= 0 || FUpTimeCounter <= 0)
    return;
  // Example: UpTime 3 after a click gives three ticks, then Down is cleared and Click writes as
  // for a release. SetDown(false) is refused without AllowAllUp, but Click still runs.
  if (--FUpTimeCounter == 0) {
    SetDown(false);
    Click();
  }
}

void TScadaSpeedButton::SetUpTime(int v) {
  FUpTime = v;
  // Any nonzero value joins the clock list, but ClockTick counts only positive ones.
  // FClockListener becomes true only when registration returns a non-negative result.
  if (v != 0 && !FClockListener)
    FClockListener = RegisterClockListener(this) >= 0;
  else if (v == 0 && FClockListener) {
    UnregisterClockListener(this);
    FClockListener = false;
  }
}

// ---- tag notices

void TScadaSpeedButton::Notice(TTag *tag) {
  // Null tags and notices during destruction are dropped.
  if (!tag || Destroying())
    return;
  TTag *own = Tag();
  if (tag == own) {
    // A non-good own quality returns before the range pass, so the range colours stay unchanged
    // and only a repaint follows.
    if (tag->Quality() != Q_GOOD) {
      update();
      return;
    }
    // ShowTagValue sets Down to (value nonzero) xor Inverted, not the Value bit mask that SetTag
    // uses. It is skipped during an UpTime countdown so the tag cannot release the button early.
    if (FShowTagValue && !(FUpTime > 0 && FUpTimeCounter > 0)) {
      SetDown((RoundedTagValue() != 0) != FInverted);
      if (AfterRefresh)
        AfterRefresh(this);
      update();
    }
  }
  // Every notice, whether for the own tag or a range tag, reruns the range pass.
  if (FLimits->Count() == 0)
    return;
  bool visible = !isHidden(), enabled = isEnabled();
  QString text;
  // Ranges are matched against the own tag's value; without an own tag the bound is NaN.
  const double bound = own ? own->Value() : std::numeric_limits<double>::quiet_NaN();
  const std::vector<int> matches = SelectEveryItem(*FLimits, bound, false);
  // Matches are applied in order, so the last matching item's values win.
  for (int i : matches) {
    const TLimitBtn *item = FLimits->GetItem(i);
    visible = item->Visible();
    enabled = item->Enabled();
    text = item->Text();
    // At design time an item coloured clNone leaves the previous face. At run time clNone is taken
    // as is, and PaintTo then skips the fill.
    if (!Designing() || item->Color() != clNone) {
      FRangeFaceUp = item->Color();
      FRangeFaceDown = item->ColorDown();
    }
    if (item->FontColor() != clNone) {
      FRangeFontUp = item->FontColor();
      FRangeFontDown = item->ColorFontDown();
    }
  }
  if (!matches.empty()) {
    if (enabled != isEnabled())
      setEnabled(enabled);
    // Visibility is never changed for a top-level window.
    if (visible != !isHidden() && !isWindow())
      setVisible(visible);
    // An empty item text keeps the current caption.
    if (!text.isEmpty())
      SetCaption(text);
  } else {
    // When no item matches, the default colours are restored.
    FRangeFaceUp = FRangeFaceDown = FDefaultColor;
    FRangeFontUp = FRangeFontDown = FDefaultFontColor;
  }
  update();
}

void TScadaSpeedButton::RangesChanged() {
  update();
}

// Calls Notice once for the own tag and once for each range that has a tag, so the range pass runs
// that many times.
void TScadaSpeedButton::RefreshFromTags() {
  if (TTag *tag = Tag())
    Notice(tag);
  for (int i = 0; i < FLimits->Count(); ++i)
    if (TTag *t = FLimits->Limit(i)->Tag())
      Notice(t);
}

void TScadaSpeedButton::Loaded() {
  // The glyph's cached image is built for the current enabled state before the first paint.
  FGlyph.BuildStateImage(isEnabled() ? bsUp : bsDisabled);
  if (TTag *tag = Tag())
    Notice(tag);
  for (int i = 0; i < FLimits->Count(); ++i)
    if (TTag *t = FLimits->Limit(i)->Tag())
      Notice(t);
  // Only a group toggle with AllowAllUp takes Down from the bit mask here, as SetTag does. This
  // runs after the notices, so it overrides what ShowTagValue set.
  if (TTag *tag = Tag(); tag && FAllowAllUp && FGroupIndex != 0) {
    const int64_t v = DoubleToInt64(RoundHalfEven(tag->Value()));
    SetDown(((static_cast<int64_t>(FValue) & v) != 0) != FInverted);
  }
  if (AfterRefresh)
    AfterRefresh(this);
}

bool TScadaSpeedButton::ReadLegacyProperty(const std::string &name, const QVariant &) {
  // Both names are accepted and their values dropped, so reading these older properties succeeds
  // and has no effect.
  return name == "BiDiMode" || name == "ParentBiDiMode";
}

// ---- mouse

void TScadaSpeedButton::mousePressEvent(QMouseEvent *event) {
  TTag *tag = Tag();
  // If the tag's CheckRights(true) fails, the press is swallowed: no base handling, no state
  // change, no write.
  if (tag && !tag->CheckRights(true)) {
    event->accept();
    return;
  }
  TScadaComponent::mousePressEvent(event);
  event->accept();
  // Only a left press on an enabled button counts as a press.
  if (event->button() != Qt::LeftButton || !isEnabled())
    return;
  // A button that is already down keeps its look and writes nothing on press. FDragging is still
  // set so the release can toggle it.
  if (!FDown) {
    FState = bsDown;
    update();
    // In sbPressRelease the press writes without a quality check. A group toggle sets Value's bits
    // (clears them when Inverted), so tag 1 with Value 4 gives 5; otherwise Value is written.
    // FPressWritten is set before the write so Click later sends the release.
    if (FSetValueMode == sbPressRelease && tag) {
      Logged("TScadaSpeedButton.Press", [&] {
        const int32_t v = RoundedTagValue();
        const int32_t out = FAllowAllUp && FGroupIndex != 0
                                ? (FInverted ? (v & ~FValue) : (v | FValue))
                                : FValue;
        FPressWritten = true;
        WriteTagValue(out);
      });
    }
  }
  FDragging = true;
}

void TScadaSpeedButton::ReleaseWrittenPress() {
  // Click clears FPressWritten, so repeated leaves or moves outside send the release only once.
  if (FSetValueMode == sbPressRelease && FPressWritten)
    Click();
}

void TScadaSpeedButton::mouseMoveEvent(QMouseEvent *event) {
  TScadaComponent::mouseMoveEvent(event);
  if (!FDragging)
    return;
  const bool inside = Inside(event->position().toPoint());
  // The pressed look shows only while the pointer is over an up button; a down button always shows
  // bsExclusive.
  TButtonState s = FDown ? bsExclusive : bsUp;
  if (inside)
    s = FDown ? bsExclusive : bsDown;
  if (s != FState) {
    FState = s;
    update();
  }
  // Leaving while held: the release command goes now (Qt reports the leave
  // itself only after the button is released).
  if (!inside)
    ReleaseWrittenPress();
}

void TScadaSpeedButton::mouseReleaseEvent(QMouseEvent *event) {
  TScadaComponent::mouseReleaseEvent(event);
  // Only the end of a left drag that this button began is handled.
  if (!FDragging || event->button() != Qt::LeftButton)
    return;
  FDragging = false;
  const bool inside = Inside(event->position().toPoint());
  // In group 0 the button is a plain push: it springs back and drops the hover flag.
  if (FGroupIndex == 0) {
    FState = bsUp;
    FMouseInControl = false;
    if (inside)
      update();
  } else if (inside) {
    // Released inside, a group button toggles; SetDown may refuse to go up without AllowAllUp.
    SetDown(!FDown);
    if (FDown)
      repaint();
  } else {
    // Released outside, the button returns to the look of its current Down, with no toggle and no
    // Click.
    if (FDown)
      FState = bsExclusive;
    repaint();
  }
  // Click runs after the state change, so its mode table sees the new Down.
  if (inside)
    Click();
}

void TScadaSpeedButton::mouseDoubleClickEvent(QMouseEvent *event) {
  // A second press of a double click is a press like the first.
  mousePressEvent(event);
}

void TScadaSpeedButton::enterEvent(QEnterEvent *event) {
  TScadaComponent::enterEvent(event);
  // Flat buttons light their edge on hover; at design time PaintTo draws the edge anyway.
  if (FFlat && !FMouseInControl && isEnabled() && !Designing()) {
    FMouseInControl = true;
    update();
  }
  HintMouseEnter(this);
}

void TScadaSpeedButton::leaveEvent(QEvent *event) {
  TScadaComponent::leaveEvent(event);
  // Leaving during a drag keeps the highlight until the release.
  if (FFlat && FMouseInControl && isEnabled() && !FDragging) {
    FMouseInControl = false;
    update();
  }
  // Only a tracked press has a release to send: hovering writes nothing.
  ReleaseWrittenPress();
  HintMouseLeave(this);
}

void TScadaSpeedButton::changeEvent(QEvent *event) {
  TScadaComponent::changeEvent(event);
  if (event->type() == QEvent::EnabledChange) {
    // The glyph's state image is rebuilt for the disabled look, and again when re-enabled.
    FGlyph.BuildStateImage(isEnabled() ? bsUp : bsDisabled);
    update();
  } else if (event->type() == QEvent::FontChange) {
    update();
  }
}

// The accelerator of the caption ("&x") clicks, Down unchanged.
void TScadaSpeedButton::UpdateShortcut() {
  // The old grab is released first so that a caption change never leaves two shortcuts.
  if (FShortcutId)
    releaseShortcut(FShortcutId);
  FShortcutId = 0;
  // For example, the caption "&Start" gives Alt+S; a caption without '&' gives an empty sequence
  // and no grab.
  const QKeySequence key = QKeySequence::mnemonic(FCaption);
  if (!key.isEmpty())
    FShortcutId = grabShortcut(key);
}

bool TScadaSpeedButton::event(QEvent *event) {
  if (event->type() == QEvent::Shortcut) {
    auto *se = static_cast<QShortcutEvent *>(event);
    // This button's shortcut is consumed even while it is disabled or hidden, but then it does not
    // click.
    if (FShortcutId != 0 && se->shortcutId() == FShortcutId) {
      if (isEnabled() && isVisible())
        Click();
      return true;
    }
  }
  return TScadaComponent::event(event);
}

// ---- setters

void TScadaSpeedButton::SetCaption(const QString &v) {
  if (FCaption != v) {
    FCaption = v;
    // The mnemonic shortcut follows the caption.
    UpdateShortcut();
    update();
  }
}
void TScadaSpeedButton::SetTransparent(bool v) {
  FTransparent = v;
  update();
}
void TScadaSpeedButton::SetFlat(bool v) {
  if (FFlat != v) {
    FFlat = v;
    update();
  }
}
void TScadaSpeedButton::ActionChange(QAction *action) {
  SetCaption(action->text());
  setEnabled(action->isEnabled());
  // At design time the button stays visible whatever the action's visibility.
  if (!Designing())
    setVisible(action->isVisible());
  const QIcon icon = action->icon();
  if (Glyph().isNull() && !icon.isNull()) {
    // The icon at its own size over clFuchsia, at the top left.
    const QList<QSize> sizes = icon.availableSizes();
    // Uses the first available icon size, or 16x16 when the icon lists none.
    const QSize size = sizes.isEmpty() ? QSize(16, 16) : sizes.first();
    // RGB32 has no alpha channel, so the fill shows through the icon's transparent pixels.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    QPainter p(&image);
    p.drawPixmap(0, 0, icon.pixmap(size));
    p.end();
    SetGlyph(image);
  }
}

void TScadaSpeedButton::SetGlyph(const QImage &bitmap) {
  FGlyph.AssignBitmap(bitmap);
  update();
}
void TScadaSpeedButton::SetLayout(TButtonLayout v) {
  if (FLayout != v) {
    FLayout = v;
    update();
  }
}
void TScadaSpeedButton::SetMargin(int v) {
  // Values below -1 are ignored.
  if (v != FMargin && v >= -1) {
    FMargin = v;
    update();
  }
}
void TScadaSpeedButton::SetNumGlyphs(int v) {
  // At most 4 images: 6 becomes 4, and 0 or less is ignored.
  v = std::min(v, 4);
  if (v > 0 && v != FGlyph.NumGlyphs()) {
    FGlyph.SetImageCount(v);
    update();
  }
}
void TScadaSpeedButton::SetSpacing(int v) {
  if (v != FSpacing) {
    FSpacing = v;
    update();
  }
}
void TScadaSpeedButton::SetLimits(const TLimitsBtn *limits) {
  // Copies the items into the owned collection; passing null or the own collection only repaints.
  if (limits && limits != FLimits)
    FLimits->AssignFrom(*limits);
  update();
}
void TScadaSpeedButton::SetDefaultColor(TColor v) {
  // FColor follows DefaultColor; the range colours take the default only on the next Notice that
  // finds no match.
  FDefaultColor = v;
  FColor = v;
  update();
}
void TScadaSpeedButton::SetDefaultFontColor(TColor v) {
  FDefaultFontColor = v;
  update();
}
void TScadaSpeedButton::SetColorUp(TColor v) {
  FColorUp = v;
  update();
}
void TScadaSpeedButton::SetColorDown(TColor v) {
  FColorDown = v;
  update();
}
void TScadaSpeedButton::SetColorFontUp(TColor v) {
  FColorFontUp = v;
  update();
}
void TScadaSpeedButton::SetColorFontDown(TColor v) {
  FColorFontDown = v;
  update();
}
void TScadaSpeedButton::SetShowError(TShowErrorType v) {
  FShowError = v;
  update();
}
void TScadaSpeedButton::SetErrorLinesColor(TColor v) {
  FErrorLinesColor = v;
  update();
}

// ---- painting

void TScadaSpeedButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  TScadaCanvas canvas(painter);
  Logged("TScadaSpeedButton.Paint", [&] { PaintTo(canvas); });
}

void TScadaSpeedButton::PaintTo(TScadaCanvas &canvas) {
  QPainter &p = canvas.Painter();
  // Disabling cancels any drag. On re-enable the state returns to bsExclusive for a down group
  // member, or bsUp otherwise.
  if (!isEnabled()) {
    FState = bsDisabled;
    FDragging = false;
  } else if (FState == bsDisabled) {
    FState = FDown && FGroupIndex != 0 ? bsExclusive : bsUp;
  }
  p.setFont(font());
  const bool pressed = FState == bsDown || FState == bsExclusive;
  TColor face, fontColor;
  // Range colours apply only when ranges exist and a tag is set; otherwise the ColorUp/ColorDown
  // pair is used.
  if (FLimits->Count() > 0 && Tag()) {
    face = pressed ? FRangeFaceDown : FRangeFaceUp;
    fontColor = pressed ? FRangeFontDown : FRangeFontUp;
  } else {
    face = pressed ? FColorDown : FColorUp;
    fontColor = pressed ? FColorFontDown : FColorFontUp;
  }
  QRect r(0, 0, width(), height());
  // Transparent buttons and clNone faces are not filled.
  if (!FTransparent && face != clNone)
    p.fillRect(r, ColorToQColor(face));
  if (!FFlat) {
    DrawEdge2(p, r, pressed);
  } else {
    // A flat edge appears only when pressed, when hovered while enabled, or at design time. The
    // content area shrinks by one pixel either way.
    if (pressed || (FMouseInControl && FState != bsDisabled) || Designing())
      DrawEdge1(p, r, pressed);
    r.adjust(1, 1, -1, -1);
  }
  // Pressed content shifts one pixel right and down.
  const QPoint offset = pressed ? QPoint(1, 1) : QPoint(0, 0);
  // A right-to-left layout passes DT_RIGHT to the glyph drawing.
  const uint32_t flags = layoutDirection() == Qt::RightToLeft ? DT_RIGHT : 0;
  FGlyph.DrawContent(p, r, offset, FCaption, FLayout, FMargin, FSpacing, FState, FTransparent,
                     flags, face, fontColor);
  // The cross shows only for bad quality with a ShowError other than seNone and seFillRectangle.
  if (TTag *tag = Tag(); tag && tag->Quality() == Q_BAD && FShowError != seNone &&
                         FShowError != seFillRectangle)
    DrawErrorCross(this, canvas, FErrorLinesColor, FShowError);
}

void RegisterScadaSpeedButtonClass() {
  // Registers the class under its own name.
  RegisterScadaComponentClassOf<TScadaSpeedButton>("TScadaSpeedButton");
}
