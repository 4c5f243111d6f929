/*
 * Draws a tag's value as text, a horizontal or vertical bar, a pie, a half-dial needle or a masked
 * vertical shape, with range items that recolour, mark or band the figure. Tag notices arrive in
 * Dispatch and run on the GUI thread. UpdateFromTag reduces the value by the value type and hands
 * it to SetValue, which clamps it to the range from the min and max tags or the fixed ends,
 * refreshes the text and schedules a repaint. paintEvent draws into an image buffer through
 * PaintTo and Paint, which pick the figure by kind and then add text, border, error marks and the
 * link mark. Drawing notes through NoteFlash whether a range blinks, and HandleTick steps the
 * ranges only while one does.
 */
#include "gauge/SGauge.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "hints/HintManager.h"
#include "base/ScadaCanvas.h"
#include "ScadaSync.h"
#include "gui/Forms.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

// Nearest integer, halves to even, through the one defined conversion.
int Rnd(double v) {
  // Rnd(2.5) is 2 and Rnd(3.5) is 4.
  return DoubleToInt32Low(RoundHalfEven(v));
}

bool IsShapedKind(TGaugeKind k) {
  // Only these three kinds get a window mask from RebuildRegion.
  return k == gkVerticalEllipse || k == gkVerticalRoundRect || k == gkVerticalRectRoundRect;
}

// An angle kept in the open interval (-360, 360).
float ReduceAngle(float v) {
  // fmod keeps the sign: 450 becomes 90, -450 becomes -90 and 720 becomes 0.
  return static_cast<float>(std::fmod(static_cast<double>(v), 360.0));
}

QRegion RoundRectRegion(int w, int h, int ew, int eh) {
  QPainterPath path;
  // ew and eh are the full corner ellipse sizes, halved because addRoundedRect takes radii; the
  // path is flattened to a polygon for the region.
  path.addRoundedRect(QRectF(0, 0, w, h), ew / 2.0, eh / 2.0);
  return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

} // namespace

TScadaGauge::TScadaGauge(QWidget *parent) : TScadaComponent(parent) {
  FFormater = std::make_unique<TTextFormater>(this);
  FFormater->SetFormat("%3.0f%%");
  FLimits = new TLimits(this);
  AddRangeCollection(FLimits);
  // Opaque painting follows FTransparent, so only an opaque gauge tells Qt it paints every pixel
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent, !FTransparent);
  resize(100, 25);
}

TScadaGauge::~TScadaGauge() {
  // Every registration (value, range ends, set point, range items' tags)
  // ends here, before the members the handlers use go away.
  BeginDestroy();
  // The extra tag pointers are cleared once the registrations have ended, so nothing later reaches
  // a tag through them.
  FTagMin = FTagMax = FTagSetPoint = nullptr;
}

// ------------------------------------------------------------ value

void TScadaGauge::GetRange(double &lo, double &hi) const {
  // A min or max tag overrides the fixed end.
  lo = FTagMin ? FTagMin->Value() : FMinValue;
  hi = FTagMax ? FTagMax->Value() : FMaxValue;
  // Equal ends are widened to one unit, so lo 5 and hi 5 become 5 and 6, and the percent never
  // divides by zero.
  if (lo == hi)
    hi = lo + 1;
}

double TScadaGauge::GetPercent() const {
  double lo, hi;
  GetRange(lo, hi);
  // Still reachable when lo is so large that lo + 1 equals lo, as with 1e20.
  if (hi - lo == 0)
    return 0;
  // lo 0, hi 200 and value 50 give 25.
  return (FValue - lo) * 100 / (hi - lo);
}

void TScadaGauge::SetValue(double value) {
  double lo, hi;
  GetRange(lo, hi);
  // The raw value is kept before OnScale, so the change test and the plain text use the unscaled
  // value, while clamping and drawing use the scaled one.
  FPrevRawValue = FRawValue;
  FRawValue = value;
  if (OnScale)
    value = OnScale(this, TVariant(value)).AsDouble();
  // An unchanged raw value returns early unless forced, so a changed range alone needs
  // FForceNextValue to be drawn again.
  if (FRawValue == FPrevRawValue && !FForceNextValue)
    return;
  FForceNextValue = false;
  // With range 0..100, value 130 stores FValue 100 while FRawValue stays 130.
  if (value < lo)
    value = lo;
  else if (value > hi)
    value = hi;
  FValue = value;
  if (Tag())
    Hinter()->AddHistory(Tag());
  if (FShowText)
    UpdateText();
  update();
}

void TScadaGauge::SetValue(const TTag &tag) {
  SetValue(tag.Value());
}

void TScadaGauge::UpdateText() {
  // The percent is taken from the clamped value, the plain number from the raw one.
  const double shown = FAsPercent ? GetPercent() : FRawValue;
  std::string text;
  try {
    // Precedence: an OnTextFormat handler, given the raw value, then a date-time format, then the
    // formatter's value run.
    if (OnTextFormat) {
      OnTextFormat(this, text, TVariant(FRawValue));
    } else if (FValueType == DtDateTime) {
      text = FormatDateTime(TextFormat(), shown);
    } else {
      const int vi = FFormater->ValueIndex();
      // An index outside the formatter's items means there is no value run, and the format itself
      // becomes the text.
      TDrawItem *run = vi >= 0 && vi < FFormater->Count() ? FFormater->Items(vi) : nullptr;
      if (!run) {
        text = TextFormat();
      } else {
        // A run without a value pattern is formatted too, so that its "%%"
        // show as "%"; the gauge's text is then the format itself.
        try {
          FFormater->SetValue(Tag() ? &Tag()->Dimension() : nullptr, TVariant(shown), FValueType);
        } catch (...) {
          // A pattern that does not fit shows as written.
          FFormater->SetValueText(run->Pattern);
          // The rethrow leaves the text to the outer handler, which falls back to the format
          // itself.
          throw;
        }
        text = run->HasValuePattern ? run->Text : TextFormat();
      }
    }
  } catch (const std::exception &) {
    // Any failure in formatting shows the format itself rather than stale text.
    text = TextFormat();
  } catch (...) {
    text = TextFormat();
  }
  FText = text;
  if (FShowTextInHint)
    setToolTip(QString::fromStdString(FText));
  // The text range is the first enabled range item containing the raw value; DrawText takes its
  // font colour, and with none the gauge keeps its own text colour.
  FTextRange = nullptr;
  for (int i = 0; i < FLimits->Count(); ++i) {
    TLimit *l = FLimits->GetItem(i);
    if (l->Enabled() && l->InRange(FRawValue)) {
      FTextRange = l;
      break;
    }
  }
}

void TScadaGauge::UpdateFromTag(TTag *item) {
  if (!item)
    return;
  // One tag may serve several roles, so these checks do not exclude each other except where they
  // return.
  if (item == FTagMin || item == FTagMax) {
    if (Tag()) {
      // The range moved: the same value must be drawn again.
      FForceNextValue = true;
      SetValue(Tag()->Value());
      // Returning here skips the range items' tags and the error display for this notice.
      return;
    }
    // Without a value tag, only the picture changes.
    update();
  }
  if (item == FTagSetPoint) {
    update();
    return;
  }
  if (isEnabled() && item == Tag()) {
    // Bad quality is noted for the error display below, whatever the value type.
    FErrorState = item->Quality() == Q_BAD;
    const double v = item->Value();
    bool pass = true;
    double reduced = v;
    // Integer types round and mask the value. With every mask bit set, DtWord turns 70000 into
    // 4464, DtSmallInt reads the same bits as signed so 65535 becomes -1, and DtDWord reads the
    // 32-bit result as unsigned so -1 becomes 4294967295. Float and date-time values pass
    // unchanged; any other type leaves the value as it was.
    switch (FValueType) {
    case DtByte:
    case DtWord:
      reduced = static_cast<uint16_t>(Round(v) & (FValueMask & 0xFFFF));
      break;
    case DtSmallInt:
      reduced = static_cast<int16_t>(static_cast<uint16_t>(Round(v) & (FValueMask & 0xFFFF)));
      break;
    case DtLongInt:
      reduced = static_cast<int32_t>(DoubleToInt32Low(RoundHalfEven(v)) & FValueMask);
      break;
    case DtDWord:
      reduced = static_cast<uint32_t>(DoubleToInt32Low(RoundHalfEven(v)) & FValueMask);
      break;
    case DtFloat:
    case DtDouble:
    case DtDateTime:
      break;
    default:
      pass = false;
      break;
    }
    if (pass)
      SetValue(reduced);
  }
  // A range item bound to this tag shows or hides the whole gauge by its Visible flag when the
  // tag's value lies inside its range; the gauge repaints either way.
  for (int i = 0; i < FLimits->Count(); ++i) {
    TLimit *l = FLimits->GetItem(i);
    if (l->Tag() != item)
      continue;
    if (l->InRange(item->Value()))
      setVisible(l->Visible());
    update();
  }
  if (FErrorState != FShownErrorState) {
    // With seFillRectangle, the back colour is saved and swapped for the error colour on entering
    // the error state, then restored on leaving it. Comparing with FShownErrorState makes each
    // swap happen once per change, so the saved colour is never overwritten by the error colour.
    if (FShowError == seFillRectangle) {
      if (FErrorState) {
        FSavedBackColor = FBackColor;
        FBackColor = FErrorColor;
      } else {
        FBackColor = FSavedBackColor;
      }
    }
    FShownErrorState = FErrorState;
    update();
  }
}

// ------------------------------------------------------------- tags

void TScadaGauge::SetTag(TTag *tag) {
  TScadaComponent::SetTag(tag);
}

void TScadaGauge::SetTagName(const std::string &name) {
  TScadaComponent::SetTagName(name);
  // Clearing the name also clears the ID, and a zero ID clears the name, so the two never disagree
  // about an unlinked value tag.
  if (name.empty())
    TScadaComponent::SetTagID(0);
}

void TScadaGauge::SetTagID(int32_t id) {
  TScadaComponent::SetTagID(id);
  if (id == 0)
    TScadaComponent::SetTagName("");
}

void TScadaGauge::LinkExtra(TLinkSlot slot, const std::string &name, bool keepIdWhenMissing) {
  // The slot picks which pointer, name and ID fields the rest of the routine works on, through
  // references.
  TTag *&ref = slot == TLinkSlot::Min ? FTagMin : slot == TLinkSlot::Max ? FTagMax : FTagSetPoint;
  std::string &stored = slot == TLinkSlot::Min   ? FTagNameMin
                        : slot == TLinkSlot::Max ? FTagNameMax
                                                 : FTagNameSetPoint;
  int32_t &id = slot == TLinkSlot::Min   ? FTagIDMin
                : slot == TLinkSlot::Max ? FTagIDMax
                                         : FTagIDSetPoint;
  if (Destroying())
    return;
  stored = name;
  if (name.empty())
    id = 0;
  TTag *found = name.empty() ? nullptr : FindTagByName(name);
  // The old tag's registration is dropped before the new one is taken, so a slot never holds two.
  if (ref)
    Registrations().Remove(ref);
  ref = found;
  // The ID is reset unless keepIdWhenMissing is set and a non-empty name found no tag.
  // SetTagNameSetPoint passes true, so the set point keeps its ID for a tag that does not exist
  // yet.
  if (!(keepIdWhenMissing && !name.empty() && !found))
    id = 0;
  if (found) {
    // A found tag replaces the given name with its parented name and supplies its own ID.
    stored = GetParentedName(found);
    id = found->GetID();
    // A tag another binding already watches sends no notice of its own.
    if (!Registrations().Add(found))
      UpdateFromTag(found);
  }
  update();
}

void TScadaGauge::LinkExtraID(TLinkSlot slot, int32_t id) {
  std::string &stored = slot == TLinkSlot::Min   ? FTagNameMin
                        : slot == TLinkSlot::Max ? FTagNameMax
                                                 : FTagNameSetPoint;
  int32_t &ref = slot == TLinkSlot::Min   ? FTagIDMin
                 : slot == TLinkSlot::Max ? FTagIDMax
                                          : FTagIDSetPoint;
  // The ID is stored first; a non-zero ID with no tag behind it stays stored, while the name and
  // link are left unchanged.
  ref = id;
  if (id == 0) {
    stored.clear();
    LinkExtra(slot, "", false); // 0 unlinks
    return;
  }
  // The found tag is linked by name; only the set point keeps its ID should the lookup by that
  // name fail.
  if (TTag *found = FindTagByID(id))
    LinkExtra(slot, GetParentedName(found), slot == TLinkSlot::SetPoint);
}

void TScadaGauge::SetTagNameMin(const std::string &name) {
  LinkExtra(TLinkSlot::Min, name, false);
}
void TScadaGauge::SetTagIDMin(int32_t id) {
  LinkExtraID(TLinkSlot::Min, id);
}
void TScadaGauge::SetTagNameMax(const std::string &name) {
  LinkExtra(TLinkSlot::Max, name, false);
}
void TScadaGauge::SetTagIDMax(int32_t id) {
  LinkExtraID(TLinkSlot::Max, id);
}
void TScadaGauge::SetTagNameSetPoint(const std::string &name) {
  LinkExtra(TLinkSlot::SetPoint, name, true);
}
void TScadaGauge::SetTagIDSetPoint(int32_t id) {
  LinkExtraID(TLinkSlot::SetPoint, id);
}

// --------------------------------------------------------- messages

void TScadaGauge::Dispatch(TMessage &message) {
  // Tag messages carry the tag pointer in WParam; the tick does not use it.
  TTag *tag = reinterpret_cast<TTag *>(message.WParam);
  switch (message.Msg) {
  case WM_TAG_CHANGED:
    RunInGUIThread(tag, &TScadaGauge::TagChangedStep);
    break;
  case WM_TAG_UPDATE:
    RunInGUIThread(tag, &TScadaGauge::TagUpdateStep);
    break;
  case WM_TAG_DESTROYED:
    // The base forgets the registrations, unlinks the value tag (name and
    // ID kept) and the range items; the gauge forgets its other links.
    TScadaComponent::Dispatch(message);
    // The gauge's own step runs after the base has handled the message.
    RunInGUIThread(tag, &TScadaGauge::TagDestroyedStep);
    break;
  case WM_TAG_TICK:
    RunInGUIThread(nullptr, [](TScadaGauge *g, TTag *) { g->HandleTick(); });
    break;
  default:
    TScadaComponent::Dispatch(message);
    break;
  }
}

void TScadaGauge::RunInGUIThread(TTag *tag, void (*step)(TScadaGauge *, TTag *)) {
  // On the GUI thread the step runs at once. Otherwise it goes through SyncCallControl with the
  // tag passed as an integer, and the QPointer guard drops the call if the gauge has been deleted
  // by then.
  if (IsGUIThread()) {
    step(this, tag);
    return;
  }
  QPointer<TScadaGauge> guard(this);
  SyncCallControl(
      reinterpret_cast<intptr_t>(tag),
      [guard, step](QWidget *, intptr_t p) {
        if (TScadaGauge *g = guard.data())
          step(g, reinterpret_cast<TTag *>(p));
      },
      nullptr);
}

void TScadaGauge::RunInGUIThread(TTag *tag, void (TScadaGauge::*handler)(TTag *)) {
  // Member-handler form of the routine above, with the same guard.
  if (IsGUIThread()) {
    (this->*handler)(tag);
    return;
  }
  QPointer<TScadaGauge> guard(this);
  SyncCallControl(
      reinterpret_cast<intptr_t>(tag),
      [guard, handler](QWidget *, intptr_t p) {
        if (TScadaGauge *g = guard.data())
          (g->*handler)(reinterpret_cast<TTag *>(p));
      },
      nullptr);
}

void TScadaGauge::TagChangedStep(TTag *tag) {
  if (Destroying() || !tag)
    return;
  // Notices during form creation are dropped; Loaded later updates from every tag.
  if (IsFormCreating(this, FFormCache))
    return;
  UpdateFromTag(tag);
}

void TScadaGauge::TagDestroyedStep(TTag *tag) {
  if (Destroying() || !tag)
    return;
  // Only the extra links are forgotten here; each one is tested on its own, since one tag may fill
  // several slots.
  if (FTagMin == tag)
    FTagMin = nullptr;
  if (FTagMax == tag)
    FTagMax = nullptr;
  if (FTagSetPoint == tag)
    FTagSetPoint = nullptr;
  update();
}

void TScadaGauge::HandleTick() {
  // Runs only while the last drawing noted a blinking range; every range item then steps its flash
  // phase and the gauge repaints.
  if (Destroying() || !FFlashing)
    return;
  if (IsFormCreating(this, FFormCache))
    return;
  for (int i = 0; i < FLimits->Count(); ++i)
    FLimits->GetItem(i)->FlashStep();
  update();
}

// -------------------------------------------------------- life cycle

void TScadaGauge::Loaded() {
  // Re-applying the bounds rebuilds the window mask for shaped kinds.
  SetBounds(x(), y(), width(), height());
  TScadaComponent::Loaded();
  // Forced so the first value is drawn even when it equals the last raw value; UpdateFromTag
  // returns on a null tag, so unlinked slots cost nothing. The set point is not refreshed here.
  FForceNextValue = true;
  UpdateFromTag(Tag());
  UpdateFromTag(FTagMin);
  UpdateFromTag(FTagMax);
  for (int i = 0; i < FLimits->Count(); ++i)
    UpdateFromTag(FLimits->GetItem(i)->Tag());
}

void TScadaGauge::SetBounds(int left, int top, int w, int h) {
  setGeometry(left, top, w, h);
  RebuildRegion();
}

void TScadaGauge::resizeEvent(QResizeEvent *event) {
  TScadaComponent::resizeEvent(event);
  RebuildRegion();
}

void TScadaGauge::RebuildRegion() {
  const int w = width(), h = height();
  // For gkVerticalRectRoundRect, a gauge 40 by 100 with ellipse height 20 joins a plain rectangle
  // 80 high to the rounded rectangle, so only the bottom corners are rounded.
  switch (FKind) {
  case gkVerticalEllipse:
    setMask(QRegion(0, 0, w, h, QRegion::Ellipse));
    break;
  case gkVerticalRoundRect:
    setMask(RoundRectRegion(w, h, FRoundRectEllipseWidth, FRoundRectEllipseHeight));
    break;
  case gkVerticalRectRoundRect:
    setMask(QRegion(0, 0, w, std::max(0, h - FRoundRectEllipseHeight))
                .united(RoundRectRegion(w, h, FRoundRectEllipseWidth, FRoundRectEllipseHeight)));
    break;
  default:
    // Leaving the shaped kinds gives the plain rectangle back.
    if (FRegionSet)
      clearMask();
    FRegionSet = false;
    return;
  }
  FRegionSet = true;
}

bool TScadaGauge::ReadLegacyProperty(const std::string &name, const QVariant &) {
  // Older forms stored these; they are read and dropped.
  return name == "BorderStyle" || name == "TransparentMode" || name == "TransparentColor" ||
         name == "Progress";
}

// ---------------------------------------------------------- setters

void TScadaGauge::SetMinValue(double v) {
  if (v != FMinValue) {
    FMinValue = v;
    update();
  }
}

void TScadaGauge::SetMaxValue(double v) {
  if (v != FMaxValue) {
    FMaxValue = v;
    update();
  }
}

void TScadaGauge::SetKind(TGaugeKind v) {
  const bool wasShaped = IsShapedKind(FKind);
  FKind = v;
  // The mask is rebuilt on entering or leaving a shaped kind; switching between other kinds only
  // repaints.
  if (IsShapedKind(v) || wasShaped)
    SetBounds(x(), y(), width(), height());
  update();
}

void TScadaGauge::SetShowText(bool v) {
  FShowText = v;
  if (v)
    UpdateText();
  update();
}

void TScadaGauge::SetShowTextInHint(bool v) {
  FShowTextInHint = v;
  if (v) {
    setToolTip(QString::fromStdString(FText));
    HintLayer::SetControlShowHint(this, true);
  }
}

void TScadaGauge::enterEvent(QEnterEvent *event) {
  HintMouseEnter(this);
  TScadaComponent::enterEvent(event);
}

void TScadaGauge::leaveEvent(QEvent *event) {
  HintMouseLeave(this);
  TScadaComponent::leaveEvent(event);
}

void TScadaGauge::SetForeColor(TColor c) {
  if (c != FForeColor) {
    FForeColor = c;
    update();
  }
}

void TScadaGauge::SetBackColor(TColor c) {
  if (c != FBackColor) {
    FBackColor = c;
    update();
  }
}

void TScadaGauge::SetBorderColor(TColor c) {
  if (c != FBorderColor) {
    FBorderColor = c;
    update();
  }
}

void TScadaGauge::SetTextFormat(const std::string &format) {
  if (format == FFormater->GetFormat())
    return;
  FFormater->SetFormat(format);
  UpdateText();
  repaint();
}

void TScadaGauge::SetAsPercent(bool v) {
  if (v != FAsPercent) {
    FAsPercent = v;
    update();
  }
}

void TScadaGauge::SetValueType(TDataTypes v) {
  FValueType = v;
  UpdateText();
  repaint();
}

void TScadaGauge::SetAngleOffset(float v) {
  // Non-finite angles are ignored; others are reduced into (-360, 360).
  if (!std::isfinite(v))
    return;
  FAngleOffset = ReduceAngle(v);
  update();
}

void TScadaGauge::SetMaxAngle(float v) {
  if (!std::isfinite(v))
    return;
  FMaxAngle = ReduceAngle(v);
  // A reduced angle of zero means a full turn, so 720 gives 360.
  if (FMaxAngle == 0)
    FMaxAngle = 360;
  update();
}

void TScadaGauge::SetTransparent(bool v) {
  FTransparent = v;
  setAttribute(Qt::WA_OpaquePaintEvent, !v);
  update();
}

void TScadaGauge::SetScaleStep(int v) {
  // Kept at least 1 because the scale drawing divides by it.
  FScaleStep = v < 1 ? 1 : v;
  update();
}

void TScadaGauge::SetPenWidth(int v) {
  // Negative widths are ignored, while the border width is clamped to 0 instead.
  if (v < 0)
    return;
  FPenWidth = v;
  update();
}

void TScadaGauge::SetBorderWidth(int v) {
  FBorderWidth = v < 0 ? 0 : v;
  SetBounds(x(), y(), width(), height());
  update();
}

void TScadaGauge::SetRoundRectEllipseWidth(int v) {
  FRoundRectEllipseWidth = v;
  // The corner sizes feed the mask, so the bounds are re-applied to rebuild it.
  SetBounds(x(), y(), width(), height());
  update();
}

void TScadaGauge::SetRoundRectEllipseHeight(int v) {
  FRoundRectEllipseHeight = v;
  SetBounds(x(), y(), width(), height());
  update();
}

void TScadaGauge::SetLimits(const TLimits *limits) {
  if (limits)
    FLimits->AssignFrom(*limits);
  update();
}

// Each setter stores the value and repaints without comparing it to the old one.
#define GAUGE_PLAIN_SETTER(Name, Type, Field)                                                      \
  void TScadaGauge::Set##Name(Type v) {                                                            \
    Field = v;                                                                                     \
    update();                                                                                      \
  }
GAUGE_PLAIN_SETTER(ShowScale, bool, FShowScale)
GAUGE_PLAIN_SETTER(ScaleAlign, TAlign, FScaleAlign)
GAUGE_PLAIN_SETTER(ScaleLineLen, int, FScaleLineLen)
GAUGE_PLAIN_SETTER(TextCopyMode, TCopyModeSet, FTextCopyMode)
GAUGE_PLAIN_SETTER(PointerStyle, TPointerStyle, FPointerStyle)
GAUGE_PLAIN_SETTER(PointerColor, TColor, FPointerColor)
GAUGE_PLAIN_SETTER(LimitPenWidth, int, FLimitPenWidth)
GAUGE_PLAIN_SETTER(FrontLineColor, TColor, FFrontLineColor)
GAUGE_PLAIN_SETTER(SetPointLineColor, TColor, FSetPointLineColor)
GAUGE_PLAIN_SETTER(TextAlign, TAlign, FTextAlign)
GAUGE_PLAIN_SETTER(TextXOffset, int, FTextXOffset)
GAUGE_PLAIN_SETTER(TextYOffset, int, FTextYOffset)
GAUGE_PLAIN_SETTER(ShowError, TShowErrorType, FShowError)
GAUGE_PLAIN_SETTER(ErrorColor, TColor, FErrorColor)
GAUGE_PLAIN_SETTER(ErrorLinesColor, TColor, FErrorLinesColor)
#undef GAUGE_PLAIN_SETTER

// ------------------------------------------------------------ mouse

void TScadaGauge::mousePressEvent(QMouseEvent *event) {
  // Only a left-button press arms the click.
  if (event->button() == Qt::LeftButton)
    FPressed = true;
  TScadaComponent::mousePressEvent(event);
}

void TScadaGauge::mouseReleaseEvent(QMouseEvent *event) {
  // A click needs a left press and a left release inside the gauge with no tag drag. The flag is
  // cleared before the base handler runs, and Click fires after it.
  const bool click = FPressed && !TagDragged() && event->button() == Qt::LeftButton &&
                     rect().contains(event->pos());
  FPressed = false;
  TScadaComponent::mouseReleaseEvent(event);
  if (click)
    Click();
}

void TScadaGauge::Click() {
  if (OnClick)
    OnClick();
}

// --------------------------------------------------------- painting

void TScadaGauge::paintEvent(QPaintEvent *) {
  ++FPaintCount;
  // The back buffer: the inverted text XORs into it, then it goes onto
  // the widget (where it is clear, the parent shows through).
  // An opaque gauge starts from its own Color, as the base control does.
  QImage buffer(size(), QImage::Format_ARGB32_Premultiplied);
  buffer.fill(FTransparent ? QColor(Qt::transparent) : palette().color(QPalette::Window));
  {
    QPainter p(&buffer);
    // The painter ends at the closing brace, so the buffer is complete before it is drawn onto the
    // widget.
    PaintTo(p);
  }
  QPainter w(this);
  w.drawImage(0, 0, buffer);
}

void TScadaGauge::PaintTo(QPainter &painter) {
  painter.setFont(font());
  TScadaCanvas canvas(painter);
  // Failures while drawing are logged and the partial buffer is still shown, so no exception
  // leaves the paint event.
  try {
    Paint(canvas);
  } catch (const std::exception &e) {
    WriteLog(std::string("TScadaGauge.Paint except: ") + e.what());
  } catch (...) {
    WriteLog("TScadaGauge.Paint except");
  }
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

TColor TScadaGauge::FontColour() const {
  return QColorToColor(palette().color(QPalette::WindowText));
}

float &TScadaGauge::ScalePosition(int index) {
  // Grows to the range item count with new slots at zero, and never shrinks. Bar kinds store pixel
  // offsets along the bar; the needle stores fractions of the range from 0 to 1.
  if (FScalePositions.size() < static_cast<size_t>(FLimits->Count()))
    FScalePositions.resize(static_cast<size_t>(FLimits->Count()), 0);
  return FScalePositions[static_cast<size_t>(index)];
}

void TScadaGauge::Paint(TScadaCanvas &canvas) {
  const int bw = FBorderWidth;
  const TR outer{0, 0, width(), height()};
  TR r = outer;
  bool border = false;
  // The border insets the drawing area, except for the pie kinds, which draw their own round
  // border in DrawPie.
  if (bw > 0 && FKind != gkPie && FKind != gkPieSymmetric) {
    r = TR{bw, bw, outer.Right - bw, outer.Bottom - bw};
    border = true;
  }
  canvas.SetPenWidth(1);
  switch (FKind) {
  case gkText:
    DrawPlain(canvas, r);
    break;
  case gkHorizontalBar:
  case gkVerticalBar:
    DrawBar(canvas, r, FKind);
    break;
  case gkPie:
  case gkPieSymmetric:
    DrawPie(canvas, r);
    break;
  case gkNeedle:
    DrawNeedle(canvas, r);
    break;
  case gkVerticalEllipse:
  case gkVerticalRoundRect:
  case gkVerticalRectRoundRect:
    DrawShaped(canvas, r);
    // Shaped kinds stroke their own outline in DrawShaped, so the rectangular border is skipped.
    border = false;
    break;
  }
  canvas.SetBrush(clNone);
  canvas.SetPenWidth(1);
  // Drawing order: figure, text, border, error marks, then the link mark on top.
  if (FShowText)
    DrawText(canvas);
  if (border)
    DrawBorder(canvas, outer);
  canvas.Painter().setCompositionMode(QPainter::CompositionMode_SourceOver);
  canvas.SetPenWidth(1);
  if (FErrorState)
    DrawErrorCross(this, canvas, FErrorLinesColor, FShowError);
  DrawTagLinkMark(this, canvas, Tag(), FErrorColor != clNone);
}

void TScadaGauge::DrawPlain(TScadaCanvas &canvas, const TR &r) {
  if (!FTransparent)
    canvas.FillRect(QRect(r.Left, r.Top, r.W(), r.H()), FBackColor);
}

void TScadaGauge::DrawBar(TScadaCanvas &canvas, const TR &r, TGaugeKind kind) {
  double lo, hi;
  GetRange(lo, hi);
  const int W = r.W(), H = r.H();
  const bool horizontal = kind == gkHorizontalBar;
  TLimit *range = nullptr;
  for (int i = 0; i < FLimits->Count(); ++i) {
    TLimit *l = FLimits->GetItem(i);
    // The bar takes the colour of the first enabled range item without its own tag that contains
    // the clamped value.
    if (l->Enabled() && !l->Tag() && l->InRange(FValue)) {
      range = l;
      break;
    }
  }
  // Reset for each drawing, so the first NoteFlash call sets FFlashing outright and later calls
  // can only turn it on.
  FFlashDecided = false;
  if (range)
    NoteFlash(range->Flash() > 0);
  if (!FTransparent)
    canvas.FillRect(QRect(r.Left, r.Top, W, H), FBackColor);
  canvas.SetPen(FForeColor);
  canvas.SetPenWidth(1);
  const TColor barColour = range ? range->Color() : FForeColor;
  const double p = GetPercent();
  QRect bar;
  int length = 0;
  if (horizontal) {
    // W 100 and 42.5 percent give Rnd(42.5), which is 42 pixels; the length never exceeds the
    // bar's size.
    length = std::min(Rnd(W * p * 0.01), W);
    if (length > 0) {
      bar = QRect(r.Left, r.Top, length, H);
      canvas.FillRect(bar, barColour);
      if (FFrontLineColor != clNone) {
        canvas.SetPen(FFrontLineColor);
        canvas.MoveTo(r.Left + length - 1, r.Top);
        canvas.LineTo(r.Left + length - 1, r.Bottom);
      }
    }
  } else {
    length = std::min(Rnd(H * p * 0.01), H);
    if (length > 0) {
      bar = QRect(r.Left, r.Bottom - length, W, length);
      canvas.FillRect(bar, barColour);
      if (FFrontLineColor != clNone) {
        canvas.SetPen(FFrontLineColor);
        canvas.MoveTo(r.Left, r.Bottom - length);
        canvas.LineTo(r.Right, r.Bottom - length);
      }
    }
  }
  const int S = horizontal ? W : H;
  for (int i = 0; i < FLimits->Count(); ++i) {
    TLimit *l = FLimits->GetItem(i);
    if (l->Tag()) {
      DrawLimitBand(canvas, r, l, bar, length);
      continue;
    }
    // lo 0, hi 200, high limit 150 and S 100 put the limit line at 75. The position is capped at S
    // and is stored for the scale marks, even for hidden items.
    const int P = std::min(Rnd(S * ((double(l->HighLimit()) - lo) * 100 / (hi - lo)) * 0.01), S);
    ScalePosition(i) = static_cast<float>(P);
    if (l->Visible()) {
      canvas.SetPen(l->Color());
      if (horizontal) {
        canvas.MoveTo(r.Left + P - 1, r.Top);
        canvas.LineTo(r.Left + P - 1, r.Bottom);
      } else {
        canvas.MoveTo(r.Left, r.Bottom - P);
        canvas.LineTo(r.Right, r.Bottom - P);
      }
      NoteFlash(l->Flash() > 0);
    }
  }
  if (FSetPointLineColor != clNone && FTagSetPoint) {
    const int P = Rnd(S * ((FTagSetPoint->Value() - lo) * 100 / (hi - lo)) * 0.01);
    // The set point line is drawn only when its position is above zero.
    if (P > 0) {
      canvas.SetPen(FSetPointLineColor);
      if (horizontal) {
        canvas.MoveTo(r.Left + P, r.Top + 2);
        canvas.LineTo(r.Left + P, r.Bottom - 2);
      } else {
        canvas.MoveTo(r.Left + 2, r.Bottom - P);
        canvas.LineTo(r.Right - 2, r.Bottom - P);
      }
    }
  }
  if (!FShowScale)
    return;
  canvas.SetPen(FontColour());
  const int len = FScaleLineLen;
  auto line = [&](int x0, int y0, int x1, int y1) {
    canvas.MoveTo(x0, y0);
    canvas.LineTo(x1, y1);
  };
  if (FScaleAlign == alTop || FScaleAlign == alBottom) {
    // W 101 and scale step 10 give a step of 10, so ticks fall every 10 pixels from the left edge.
    int step = Rnd((W - 1) / double(FScaleStep));
    if (step == 0)
      step = 1;
    for (int x = r.Left; x <= W + step + 1; x += step) {
      if (FScaleAlign == alTop)
        line(x, r.Top, x, r.Top + len);
      else
        line(x, r.Bottom - len, x, r.Bottom);
    }
  } else if (FScaleAlign == alLeft || FScaleAlign == alRight) {
    int step = Rnd(H / double(FScaleStep));
    if (step == 0)
      step = 1;
    // Vertical ticks start one pixel above the bottom and climb while y stays above 0.
    for (int y = r.Bottom - 1; y > 0; y -= step) {
      if (FScaleAlign == alLeft)
        line(r.Left, y, r.Left + len, y);
      else
        line(r.Right - len, y, r.Right, y);
    }
  } else {
    return;
  }
  // Marks at the range ends the bar draws (ranges without their own tag).
  const int mark = (len * 3) / 2;
  for (int i = 0; i < FLimits->Count(); ++i) {
    TLimit *l = FLimits->GetItem(i);
    if (!l->Enabled() || l->Tag())
      continue;
    // Marks use the positions stored by the limit lines above and are drawn for enabled items,
    // visible or not.
    const int P = Rnd(ScalePosition(i));
    switch (FScaleAlign) {
    case alTop:
      line(r.Left + P - 1, r.Top, r.Left + P - 1, r.Top + mark);
      break;
    case alBottom:
      line(r.Left + P - 1, r.Bottom - mark - 1, r.Left + P - 1, r.Bottom - 1);
      break;
    case alLeft:
      line(r.Left, r.Bottom - 1 - P, r.Left + mark, r.Bottom - 1 - P);
      break;
    case alRight:
      line(r.Right - mark, r.Bottom - 1 - P, r.Right, r.Bottom - 1 - P);
      break;
    default:
      break;
    }
  }
}

void TScadaGauge::NoteFlash(bool blinks) {
  // One blinking range of this drawing keeps the clock stepping: a plain
  // range drawn after it must not stop a band in its dark phase for good.
  FFlashing = FFlashDecided ? FFlashing || blinks : blinks;
  FFlashDecided = true;
}

void TScadaGauge::DrawLimitBand(TScadaCanvas &canvas, const TR &r, TCustomLimit *limit,
                                const QRect &bar, int length) {
  // At run time, a band is hidden while its tag's value lies below both limits, and a blinking
  // band is hidden in phases where bit 0 of its flash bits is clear; in design mode every band
  // shows.
  if (!Designing()) {
    const double v = limit->Tag()->Value();
    if (v < double(limit->LowLimit()) && v < double(limit->HighLimit()))
      return;
    NoteFlash(limit->Flash() > 0);
    if (limit->Flash() > 0 && (limit->FlashBits() & 1) == 0)
      return;
  }
  TR band = r;
  const int m = limit->Margin(), h = limit->Height();
  // The band lies margin m in from the chosen edge and is h thick. alClient insets every side by m
  // + 1, alNone recolours the bar itself, and any other alignment fills the whole area.
  switch (limit->Align()) {
  case alTop:
    band.Top = r.Top + m;
    band.Bottom = band.Top + h;
    break;
  case alBottom:
    band.Bottom = r.Bottom - m;
    band.Top = band.Bottom - h;
    break;
  case alLeft:
    band.Left = r.Left + m;
    band.Right = band.Left + h;
    break;
  case alRight:
    band.Right = r.Right - m;
    band.Left = band.Right - h;
    break;
  case alClient:
    if (Designing() && !limit->Visible())
      return;
    band = TR{r.Left + m + 1, r.Top + m + 1, r.Right - m - 1, r.Bottom - m - 1};
    break;
  case alNone:
    if (length > 0)
      canvas.FillRect(bar, limit->Color());
    return;
  default:
    break;
  }
  canvas.FillRect(QRect(band.Left, band.Top, band.W(), band.H()), limit->Color());
}

void TScadaGauge::DrawPie(TScadaCanvas &canvas, const TR &r) {
  const int bw = FBorderWidth;
  // Half the border width pulls the ellipse in, so the stroke stays inside the rectangle.
  const int b = bw > 0 ? bw / 2 : 0;
  const int x1 = r.Left + b, y1 = r.Top + b, x2 = r.Right - b, y2 = r.Bottom - b;
  const int cx = (r.Right - x1) / 2 + x1, cy = (r.Bottom - y1) / 2 + y1;
  if (!FTransparent) {
    canvas.SetBrush(FBackColor);
    canvas.SetPen(bw > 0 ? FBorderColor : clNone);
    canvas.SetPenWidth(bw);
    canvas.Ellipse(x1, y1, x2, y2);
  }
  if (bw > 0) {
    canvas.SetBrush(clNone);
    canvas.SetPen(FBorderColor);
    canvas.SetPenWidth(bw);
    canvas.Ellipse(x1, y1, x2, y2);
  }
  canvas.SetPenWidth(FPenWidth);
  const double p = GetPercent();
  canvas.SetBrush(FForeColor);
  canvas.SetPen(FPointerColor);
  const int pw = (std::max(bw, 0) + FPenWidth) / 2;
  const int bl = x1 + pw, bt = y1 + pw, br = x2 - pw, bb = y2 - pw;
  // Angle 0 lands at the left middle and pi/2 at the top middle of a box 2rx by 2ry.
  auto point = [](double th, double rx, double ry) {
    return QPoint(Rnd((1 - std::cos(th)) * rx), Rnd((1 - std::sin(th)) * ry));
  };
  const double th0 = FAngleOffset * Pi / 180;
  bool radius = p == 0;
  if (p > 0) {
    if (FKind == gkPie) {
      // The value's angle in degrees is p * FMaxAngle / 100 plus the offset: with FMaxAngle 360
      // and offset 0, 50 percent gives pi, half a turn.
      const double thv = (p * FMaxAngle / 360 + FAngleOffset / 3.6) / 50 * Pi;
      const QPoint a = point(thv, cx, cy), z = point(th0, cx, cy);
      // When both ends land on one pixel and the gauge is not full, a radius line is drawn instead
      // of a sliver pie.
      if (a == z && p != 100)
        radius = true;
      else
        canvas.Pie(bl, bt, br, bb, a.x(), a.y(), z.x(), z.y());
    } else {
      // The symmetric kind sweeps p * FMaxAngle / 400 degrees to each side of the offset and draws
      // a mirrored pie opposite it. At 100 percent with FMaxAngle 360, that is plus and minus 90
      // degrees, and the two pies together fill the circle.
      const double tha = (p * FMaxAngle / 360 + 4 * FAngleOffset / 3.6) / 200 * Pi;
      const double thb = (-p * FMaxAngle / 360 + 4 * FAngleOffset / 3.6) / 200 * Pi;
      const QPoint a = point(tha, cx, cy), z = point(thb, cx, cy);
      if (a == z) {
        radius = true;
      } else {
        canvas.Pie(bl, bt, br, bb, a.x(), a.y(), z.x(), z.y());
        const QPoint a2 = point(tha + Pi, cx, cy), z2 = point(thb + Pi, cx, cy);
        canvas.Pie(bl, bt, br, bb, a2.x(), a2.y(), z2.x(), z2.y());
      }
    }
  }
  // At zero percent, or when the pie collapsed, the plain kind draws a line from the centre toward
  // the offset angle and the symmetric kind draws a full diameter.
  if (radius) {
    const int cx2 = cx - pw, cy2 = cy - pw;
    if (FKind == gkPie) {
      const QPoint e = point(th0, cx2, cy2);
      canvas.MoveTo(cx2, cy2);
      canvas.LineTo(e.x(), e.y());
    } else {
      const QPoint s = point(th0, cx2, cy2), e = point(th0 + Pi, cx2, cy2);
      canvas.MoveTo(s.x() + pw, s.y() + pw);
      canvas.LineTo(e.x() + pw, e.y() + pw);
    }
  }
  if (!FShowScale)
    return;
  canvas.SetPen(FontColour());
  canvas.SetPenWidth(1);
  // FScaleStep + 1 ticks run from the rim toward the centre; with FMaxAngle 360, the last tick
  // falls on the first.
  for (int i = 0; i <= FScaleStep; ++i) {
    // Each tick from its own index: summed steps drift past 100.
    const double t = i * 100.0 / FScaleStep;
    const double th = (t * FMaxAngle / 360 + FAngleOffset / 3.6) / 50 * Pi;
    const int x = Rnd((1 - std::cos(th)) * (cx - x1)) + x1;
    const int y = Rnd((1 - std::sin(th)) * (cy - y1)) + y1;
    canvas.MoveTo(x, y);
    canvas.LineTo(x + Rnd(FScaleLineLen * std::cos(th)), y + Rnd(FScaleLineLen * std::sin(th)));
  }
}

void TScadaGauge::DrawNeedle(TScadaCanvas &canvas, const TR &r) {
  double lo, hi;
  GetRange(lo, hi);
  const int bw = FBorderWidth;
  // Adding the border width back widens the dial box.
  const int w = r.W() + bw, h = r.H() + bw;
  if (!FTransparent)
    canvas.FillRect(QRect(r.Left, r.Top, r.W(), r.H()), FBackColor);
  canvas.SetBrush(FBackColor);
  canvas.SetPen(FForeColor);
  canvas.SetPenWidth(1);
  // The dial box is given as coordinates: (Left, Top) to (w, 2h - 1).
  canvas.Pie(r.Left, r.Top, w, 2 * h - 1, r.Left + w, r.Bottom - 1, r.Left, r.Bottom - 1);
  canvas.MoveTo(r.Left, r.Bottom);
  canvas.LineTo(r.Left + w, r.Bottom);
  canvas.SetPenWidth(FLimitPenWidth);
  const int k = FLimitPenWidth / 2;
  auto arcPoint = [&](double f) {
    // A fraction f of the range maps to angle pi * f: 0 at the left end, 0.5 at the top and 1 at
    // the right end of the half dial, inset by half the limit pen width.
    return QPoint(Rnd((1 - std::cos(Pi * f)) * (w - k) / 2) + r.Left + k,
                  Rnd((1 - std::sin(Pi * f)) * (h - k)) + r.Top + k);
  };
  for (int i = 0; i < FLimits->Count(); ++i) {
    TLimit *l = FLimits->GetItem(i);
    const double fH = (double(l->HighLimit()) - lo) / (hi - lo);
    // Stored as a fraction for the limit ticks below, even for hidden items.
    ScalePosition(i) = static_cast<float>(fH);
    if (!l->Visible())
      continue;
    const double fL = (double(l->LowLimit()) - lo) / (hi - lo);
    canvas.SetPen(l->Color());
    const QPoint a = arcPoint(fH), z = arcPoint(fL);
    canvas.Arc(r.Left + k + 1, r.Top + k + 1, w - k - 1, 2 * h - k - 1, a.x(), a.y(), z.x(), z.y());
  }
  canvas.SetPen(FForeColor);
  const int cw = width() / 2;
  // The pointer follows the same half-turn mapping: 25 percent gives pi/4, up and to the left of
  // the centre.
  const double a = GetPercent() / 100 * Pi;
  if (FPointerStyle == psLine) {
    // The line stops short of the rim by the pen width plus the tick length.
    const int r0 = FPenWidth + FScaleLineLen;
    canvas.SetPenWidth(FPenWidth);
    canvas.MoveTo(cw, r.Bottom - 1);
    canvas.LineTo(Rnd((1 - std::cos(a)) * (cw - r0 - 2)) + r0 + 1,
                  Rnd((1 - std::sin(a)) * (r.Bottom - r0 - 2)) + r0 + 1);
  } else {
    canvas.SetPenWidth(1);
    canvas.SetBrush(FPointerColor);
    const int sl = FScaleLineLen;
    // The filled pointer is a triangle whose base, FPenWidth wide, sits at the bottom centre.
    QPolygon tri;
    tri << QPoint(cw - FPenWidth / 2, r.Bottom - 1)
        << QPoint(Rnd((1 - std::cos(a)) * (cw - 1 - sl - 2)) + sl + 2,
                  Rnd((1 - std::sin(a)) * (r.Bottom - 1 - sl - 2)) + sl + 2)
        << QPoint(cw + FPenWidth / 2, r.Bottom - 1);
    canvas.Polygon(tri);
  }
  if (!FShowScale)
    return;
  canvas.SetPen(FontColour());
  canvas.SetPenWidth(1);
  auto tick = [&](double an, int len) {
    const int x = Rnd((1 - std::cos(an)) * cw), y = Rnd((1 - std::sin(an)) * (r.Bottom - 1));
    canvas.MoveTo(x, y);
    canvas.LineTo(x + Rnd(len * std::cos(an)), y + Rnd(len * std::sin(an)));
  };
  // Evenly spaced ticks over the half turn, then ticks 1.5 times longer at each range item's high
  // limit.
  for (int i = 0; i <= FScaleStep; ++i)
    tick(i * 100.0 / FScaleStep / 100 * Pi, FScaleLineLen);
  for (int i = 0; i < FLimits->Count(); ++i)
    tick(Pi * ScalePosition(i), (FScaleLineLen * 3) / 2);
}

void TScadaGauge::DrawShaped(TScadaCanvas &canvas, const TR &r) {
  // The vertical bar is drawn first, then the outline on top of it.
  DrawBar(canvas, r, gkVerticalBar);
  canvas.SetPen(FBorderColor);
  canvas.SetPenWidth(FBorderWidth);
  canvas.SetBrush(clNone);
  // The outline is pushed g outside the drawing area, so a stroke of the border width sits on the
  // masked edge.
  const int g = FBorderWidth / 2 + 1;
  const int l = r.Left - g, t = r.Top - g, rr = r.Right + g - 1, b = r.Bottom + g - 1;
  switch (FKind) {
  case gkVerticalEllipse:
    canvas.Ellipse(l, t, rr, b);
    break;
  case gkVerticalRoundRect:
    if (FBorderWidth > 0)
      canvas.RoundRect(l, t, rr, b, FRoundRectEllipseWidth, FRoundRectEllipseHeight);
    break;
  case gkVerticalRectRoundRect:
    if (FBorderWidth > 0) {
      canvas.MoveTo(l, t);
      canvas.LineTo(rr, t);
      // The rounded rectangle starts one ellipse height above the top, so its upper corners fall
      // outside and only the bottom ones show, matching the mask.
      canvas.RoundRect(l, t - FRoundRectEllipseHeight, rr, b, FRoundRectEllipseWidth,
                       FRoundRectEllipseHeight);
    }
    break;
  default:
    break;
  }
  canvas.SetPenWidth(1);
}

void TScadaGauge::DrawText(TScadaCanvas &canvas) {
  QPainter &p = canvas.Painter();
  const QFont f = font();
  const TColor colour = FTextRange ? FTextRange->FontColor() : FontColour();
  const int W = width(), H = height();
  p.save();
  p.setFont(f);
  p.setPen(ColorToQColor(colour));
  p.setBrush(Qt::NoBrush);
  if (FTextCopyMode == mcSrcCopy) {
    QRect m(0, 0, W, H);
    FFormater->Draw(m, p, DT_NOPREFIX | DT_CALCRECT | DT_EXPANDTABS);
    const int tw = m.width(), th = m.height();
    // W 100 with text width 40 gives x 30; H 25 with text height 15 gives y 5, or 7 for the
    // needle, which puts the text two thirds of the way down.
    int x = (W - tw + 1) / 2;
    int y = FKind == gkNeedle ? ((H - th + 1) * 2) / 3 : (H - th + 1) / 2;
    // An alignment moves only one axis, to 2 pixels from that edge; the offsets apply afterwards.
    switch (FTextAlign) {
    case alTop:
      y = 2;
      break;
    case alBottom:
      y = H - th - 2;
      break;
    case alLeft:
      x = 2;
      break;
    case alRight:
      x = W - tw - 2;
      break;
    default:
      break;
    }
    QRect d(x + FTextXOffset, y + FTextYOffset, tw, th);
    FFormater->Draw(d, p, DT_NOPREFIX | DT_EXPANDTABS);
  } else {
    // The plain text on a clWindowFrame sheet, XORed over the figure.
    QImage sheet(size(), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(ColorToQColor(clWindowFrame));
    {
      QPainter sp(&sheet);
      sp.setFont(f);
      sp.setPen(ColorToQColor(colour));
      const QFontMetrics fm(f);
      const QString text = QString::fromStdString(FText);
      const int tw = fm.horizontalAdvance(text), th = fm.height();
      // Alignment is not applied on this path; only the offsets move the centred text.
      const int x = (W - tw + 1) / 2;
      const int y = FKind == gkNeedle ? ((H - th + 1) * 2) / 3 : (H - th + 1) / 2;
      sp.drawText(x + FTextXOffset, y + FTextYOffset + fm.ascent(), text);
    }
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.drawImage(0, 0, sheet);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  p.restore();
}

void TScadaGauge::DrawBorder(TScadaCanvas &canvas, const TR &outer) {
  canvas.SetPen(FBorderColor);
  canvas.SetPenWidth(FBorderWidth);
  canvas.SetBrush(clNone);
  // Insetting by half the pen width keeps the stroke inside: a border of 4 draws its rectangle 2
  // pixels in from each edge.
  const int b = FBorderWidth / 2;
  canvas.Rectangle(outer.Left + b, outer.Top + b, outer.Right - b, outer.Bottom - b);
  canvas.SetPenWidth(1);
}

// ---------------------------------------------------------- registry

void RegisterScadaGaugeClass() {
  RegisterScadaComponentClassOf<TScadaGauge>("TScadaGauge");
}
