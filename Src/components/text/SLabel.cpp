/*
 * Shows a tag value or a caption as formatted text, coloured by an associated label, a string list
 * or a set of limit ranges. Tag notices and most setters end in UpdateText, which scales the
 * value, builds the text through the formatter or a callback, swaps error colours, applies the
 * colour source, then resizes and repaints. A busy flag stops callbacks from re-entering
 * UpdateText. ApplyLimits scans the ranges in order, a later match overriding an earlier one, and
 * ClockTick reapplies them only when a range's flash bit 0 changes. Painting measures the text,
 * places it by alignment and layout within the margins, and then adds the border, the error cross
 * and the link mark.
 */
#include "text/SLabel.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "base/ScadaCanvas.h"
#include "base/ScadaUtils.h"
#include "gui/Forms.h"
#include "hints/HintManager.h"
#include "rtl/SysUtils.h"

#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <exception>

using namespace SLabelEnums;

namespace {

// Nearest integer, halves to even, through the one defined conversion.
int32_t Rnd(double v) {
  // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
  return DoubleToInt32Low(RoundHalfEven(v));
}

bool IsBlank(const std::string &s) {
  // An empty string also counts as blank.
  return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

template <class F> void Swallowed(F step) {
  // Swallowing the exception lets later steps and AfterRefresh2 still run after one step fails.
  try {
    step();
  } catch (...) {
    // The colour and range steps leave the previous colours on failure.
  }
}

// Holds the busy flag for one text refresh, also when a step throws.
struct TBusyGuard {
  explicit TBusyGuard(bool &flag) : Flag(flag) { Flag = true; }
  ~TBusyGuard() { Flag = false; }
  bool &Flag;
};

// The measuring device of the sizing step: the screen's resolution, one
// image for every label of the program (GUI thread only).
QPainter &MeasurePainter() {
  static QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
  static QPainter painter(&image);
  return painter;
}

} // namespace

TScadaLabel::TScadaLabel(QWidget *parent) : TScadaComponent(parent) {
  FFormater = std::make_unique<TTextFormater>(this);
  FLimits = new TLimits(this);
  AddRangeCollection(FLimits);
  FMargins = new TMargins(this);
  // A margin change resizes an auto-sized label before it repaints.
  FMargins->OnChange = [this](TMargins *) {
    AdjustBounds();
    update();
  };
  // The flag is set while the label is not transparent, so Qt does not clear the background that
  // Paint fills anyway.
  setAttribute(Qt::WA_OpaquePaintEvent, !FTransparent);
  resize(65, 17);
}

TScadaLabel::~TScadaLabel() {
  // Every registration (own tag, range items' tags) ends before the
  // members the handlers use go away.
  BeginDestroy();
  // The label is unregistered so the container no longer holds this label's FLimits.
  if (FLimitsContainer)
    FLimitsContainer->RemoveRef(FLimits);
  // Cleared so that no margin change during teardown reaches AdjustBounds.
  FMargins->OnChange = nullptr;
}

// ------------------------------------------------------------ value and text

void TScadaLabel::SetValue(const TVariant &value) {
  FValue = value;
  UpdateText();
  if (Tag())
    Hinter()->AddHistory(Tag());
}

void TScadaLabel::SetTextFormat(const std::string &format) {
  FFormater->SetFormat(format);
  UpdateText();
}

void TScadaLabel::SetCaption(const QString &caption) {
  if (FCaption == caption)
    return;
  FCaption = caption;
  UpdateText();
}

void TScadaLabel::SetValueType(TDataTypes v) {
  if (FValueType == v)
    return;
  FValueType = v;
  UpdateText();
}

void TScadaLabel::UpdateText() {
  if (FBusy)
    return;
  TBusyGuard busy(FBusy);
  TTag *tag = Tag();
  std::string text;
  bool set = false;
  try {
    FShownValue = OnScale ? OnScale(this, FValue) : FValue;
    // While the form is being read, the callback is not used and the built-in formatting applies.
    if (!OnTextFormat || FReading) {
      // A non-blank format formats the value. For the string type it uses the tag's value text, or
      // the caption when there is no tag. A blank format shows the caption when there is no tag,
      // and the tag's formatted value when no associate label is used. With an associate label,
      // the text comes from the colour step.
      if (!IsBlank(TextFormat())) {
        if (FValueType != DtString) {
          FFormater->SetValue(tag ? &tag->Dimension() : nullptr, FShownValue, FValueType);
        } else if (tag) {
          FFormater->SetValue(&tag->Dimension(), TVariant(tag->ValueString()), DtString);
        } else {
          text = FCaption.toStdString();
          set = true;
        }
      } else if (!tag) {
        text = FCaption.toStdString();
        set = true;
      } else if (!FUseAccociateLabel) {
        text = tag->FormatValueText(FShownValue.AsDouble());
        set = true;
      }
    } else {
      OnTextFormat(this, text, FShownValue);
      set = true;
    }
  } catch (...) {
    // The label then reads as its format was written: the value run shows
    // its own pattern, so the markup around it stays as it is.
    const int vi = FFormater->ValueIndex();
    text = vi >= 0 && vi < FFormater->Count() ? FFormater->Items(vi)->Pattern : TextFormat();
    set = true;
  }

  Swallowed([&] {
    // FShownErrorState makes the swap happen once per transition; otherwise a second refresh in
    // the error state would save the error colour as the normal one.
    if (FErrorState != FShownErrorState) {
      if (FShowError == seFillRectangle) {
        if (FErrorState) {
          FSavedColor = FColor;
          FColor = FErrorColor;
        } else {
          FColor = FSavedColor;
        }
      }
      FShownErrorState = FErrorState;
      update();
    }
    if (AfterRefresh)
      AfterRefresh(this);
  });

  Swallowed([&] {
    if (FUseAccociateLabel && tag) {
      // In design mode the colour follows the label's own value instead of the live tag value.
      const double v = Designing() ? FValue.AsDouble() : tag->Value();
      const TColor colour = tag->GetLabelColor(FDefaultColor, v);
      // A label colour of clNone hides the label, and the text is then left unchanged.
      SetShown(colour != clNone);
      if (colour != clNone) {
        FColor = colour;
        FFontColor = tag->GetLabelFontColor(FDefaultFontColor, v);
        text = tag->FormatValueText(v);
        set = true;
      }
    } else if (TScadaStringList *list = FScadaStringList.data()) {
      // The code goes over whole: a single would lose the low bits of
      // codes above 2^24.
      list->SetValue(FValue.AsDouble());
      const TColor colour = list->ResultColor();
      // The list's colour is not applied while an error is shown by filling. In design mode a
      // clNone result is skipped, so the label stays visible in the designer.
      if ((colour != clNone || !Designing()) && !FErrorState && FShowError != seFillRectangle)
        FColor = colour;
      SetShown(FColor != clNone);
      FFontColor = list->ResultFontColor();
      text = list->ResultText().toStdString();
      set = true;
    }
    // While reading, the text and bounds are left alone; Loaded refreshes again after reading.
    if (!FReading) {
      if (set)
        FFormater->SetValueText(text);
      AdjustBounds();
      update();
    }
    // Ranges apply only without an associate label, and ApplyLimits itself returns when a string
    // list is set.
    if (!FUseAccociateLabel)
      ApplyLimits();
  });
  if (AfterRefresh2)
    AfterRefresh2(this);
}

void TScadaLabel::ApplyLimits() {
  if (FScadaStringList)
    return;
  const TCustomLimit *selected = nullptr;
  // The visibility an own-tag item with Flash -1 or -2 decided.
  bool tagShown = true;
  const double shown = FShownValue.AsDouble();
  for (int i = 0; i < FLimits->Count(); ++i) {
    const TCustomLimit *item = FLimits->Limit(i);
    if (!item->Enabled())
      continue;
    const int flash = item->Flash();
    // An item with its own tag and Flash of -2 or above tests that tag's value; other items test
    // the shown value.
    if (TTag *own = item->Tag(); own && flash >= -2) {
      const double v = own->Value();
      if (flash == -1 || flash == -2) {
        // Flash -1 shows the label while the tag is nonzero, and -2 while it is zero; either one
        // ends the scan.
        tagShown = flash == -1 ? v != 0 : v == 0;
        SetShown(tagShown);
        selected = item;
        break;
      }
      if (item->InRange(v))
        selected = flash > 0 && (item->FlashBits() & 1) == 0 ? nullptr : item;
    } else if (item->InRange(shown)) {
      selected = flash > 0 && (item->FlashBits() & 1) == 0 ? nullptr : item;
    }
  }
  // In the error state, or with no ranges, the colours stay as they are, though a -1 or -2 item
  // has already set the visibility.
  if (FErrorState || FLimits->Count() == 0)
    return;
  if (selected) {
    SetShown(tagShown && selected->Color() != clNone && selected->Visible());
    // In design mode a clNone range keeps the current colour, so the label remains visible for
    // editing.
    if (!Designing() || selected->Color() != clNone)
      FColor = selected->Color();
    if (selected->FontColor() != clNone)
      FFontColor = selected->FontColor();
  } else {
    FColor = FDefaultColor;
    FFontColor = FDefaultFontColor;
    SetShown(true);
  }
  update();
}

void TScadaLabel::SetShown(bool shown) {
  FShown = shown;
  // Hiding always happens, but showing needs a parent widget.
  if (!shown)
    setVisible(false);
  else if (parentWidget())
    setVisible(true);
}

// ------------------------------------------------------------ tags

void TScadaLabel::OwnTagChanged(TTag *tag) {
  if (!isEnabled())
    return;
  // A bad quality marks the error, which the next colour step and the paint show.
  FErrorState = tag->Quality() == Q_BAD;
  const double v = tag->Value();
  if (FValueType == DtFloat || FValueType == DtDouble || FValueType == DtDateTime)
    FValue = TVariant(v);
  else
    FValue = TVariant(static_cast<int>(Rnd(v) & FValueMask));
  // The base added the hint history already.
  UpdateText();
}

void TScadaLabel::RangeTagChanged(TTag *) {
  if (isEnabled())
    UpdateText();
}

void TScadaLabel::RangesChanged() {
  UpdateText();
}

std::vector<bool> TScadaLabel::Bit0Pattern() const {
  std::vector<bool> bits(static_cast<size_t>(FLimits->Count()));
  // Holds bit 0 of each range's flash bits, in range order.
  for (int i = 0; i < FLimits->Count(); ++i)
    bits[static_cast<size_t>(i)] = (FLimits->Limit(i)->FlashBits() & 1) != 0;
  return bits;
}

void TScadaLabel::ClockTick() {
  // The base shifted the patterns; the ranges apply again only when a
  // bit 0 changed.
  if (IsFormCreating(this, FFormCache))
    return;
  std::vector<bool> bits = Bit0Pattern();
  // Comparing whole patterns also catches a change in the number of ranges.
  if (bits == FLastBit0)
    return;
  FLastBit0 = std::move(bits);
  ApplyLimits();
}

void TScadaLabel::Loaded() {
  // The flag is cleared first, so this refresh sets the text and bounds.
  FReading = false;
  TScadaComponent::Loaded();
  UpdateText();
  // Each range tag's notice is performed before the label's own tag, so the value shown last comes
  // from the own tag.
  for (int i = 0; i < FLimits->Count(); ++i)
    if (TTag *t = FLimits->Limit(i)->Tag())
      Perform(WM_TAG_CHANGED, reinterpret_cast<WPARAM>(t), 0);
  FLastBit0 = Bit0Pattern();
  if (Tag())
    Perform(WM_TAG_CHANGED, reinterpret_cast<WPARAM>(Tag()), 0);
  // History entries added by the loading notices are dropped.
  Hinter()->ClearHistory();
}

bool TScadaLabel::ReadLegacyProperty(const std::string &name, const QVariant &) {
  // Older forms stored these; they are read and dropped.
  return name == "BufferedChildren" || name == "BiDiMode" || name == "ParentBiDiMode" ||
         name == "ShowAccelChar" || name == "AcceptsControls";
}

// ------------------------------------------------------------ setters

void TScadaLabel::SetColor(TColor c) {
  FColor = c;
  update();
}

void TScadaLabel::SetFontColor(TColor c) {
  FFontColor = c;
  update();
}

void TScadaLabel::SetDefaultColor(TColor c) {
  FDefaultColor = c;
  UpdateText();
}

void TScadaLabel::SetDefaultFontColor(TColor c) {
  FDefaultFontColor = c;
  UpdateText();
}

void TScadaLabel::SetUseAccociateLabel(bool v) {
  FUseAccociateLabel = v;
  UpdateText();
}

void TScadaLabel::SetLimits(const TLimits *limits) {
  // A null argument keeps the current ranges, but in design mode it still refreshes.
  if (limits)
    FLimits->AssignFrom(*limits);
  if (Designing())
    UpdateText();
}

void TScadaLabel::SetLimitsContainer(TLimitsContainer *container) {
  // The label is unregistered from the old container before it copies and registers with the new
  // one.
  if (FLimitsContainer)
    FLimitsContainer->RemoveRef(FLimits);
  FLimitsContainer = container;
  if (container) {
    FLimits->AssignFrom(*container->Limits());
    container->AddRef(FLimits);
  }
}

void TScadaLabel::SetBorder(bool v) {
  FBorder = v;
  AdjustBounds();
  update();
}

void TScadaLabel::SetBorderColor(TColor v) {
  FBorderColor = v;
  update();
}

void TScadaLabel::SetAlignment(TAlignment v) {
  if (FAlignment != v) {
    FAlignment = v;
    update();
  }
}

void TScadaLabel::SetLayout(TTextLayout v) {
  if (FLayout != v) {
    FLayout = v;
    update();
  }
}

void TScadaLabel::SetAutoSize(bool v) {
  if (FAutoSize != v) {
    FAutoSize = v;
    // Turning AutoSize off leaves the size as it is, because AdjustBounds then returns.
    AdjustBounds();
  }
}

void TScadaLabel::SetWordWrap(bool v) {
  if (FWordWrap != v) {
    FWordWrap = v;
    AdjustBounds();
  }
}

void TScadaLabel::SetTransparent(bool v) {
  FTransparent = v;
  setAttribute(Qt::WA_OpaquePaintEvent, !v);
  update();
}

void TScadaLabel::SetShowError(TShowErrorType v) {
  FShowError = v;
  update();
}

void TScadaLabel::SetErrorLinesColor(TColor v) {
  FErrorLinesColor = v;
  update();
}

void TScadaLabel::SetCursorIndex(int index) {
  FCursor = index;
  setCursor(ScadaCursor(index));
}

// ------------------------------------------------------------ sizing

TOffsets TScadaLabel::TextMargins() const {
  return FMargins->GetOffsets(FBorder ? 1 : 0);
}

uint32_t TScadaLabel::AlignmentFlag() const {
  switch (FAlignment) {
  case taRightJustify:
    return DT_RIGHT;
  case taCenter:
    return DT_CENTER;
  default:
    return DT_LEFT;
  }
}

void TScadaLabel::AdjustBounds() {
  // Sizing runs only for an auto-sized label with a parent and outside reading.
  if (FReading || !FAutoSize || !parentWidget())
    return;
  QPainter &p = MeasurePainter();
  p.setFont(font());
  QRect r(0, 0, width(), height());
  FFormater->Draw(r, p, AlignmentFlag() | DT_NOPREFIX | DT_EXPANDTABS | DT_CALCRECT);
  const TOffsets m = TextMargins();
  // For example, text measuring 40 x 13 with margins of 2 on each side gives 46 x 17, counting the
  // extra 2 pixels.
  const int w = r.width() + m.Left + m.Right + 2;
  const int h = r.height() + m.Top + m.Bottom;
  int left = x();
  // This keeps the right edge for right alignment and the centre for centred text: shrinking 65 to
  // 46 at x 10 moves left to 29 or to 19.
  if (FAlignment == taRightJustify)
    left += width() - w;
  else if (FAlignment == taCenter)
    left += (width() - w) / 2;
  if (w != width() || h != height() || left != x())
    setGeometry(left, y(), w, h);
}

void TScadaLabel::changeEvent(QEvent *event) {
  TScadaComponent::changeEvent(event);
  if (event->type() == QEvent::FontChange)
    AdjustBounds();
  else if (event->type() == QEvent::EnabledChange)
    update();
}

// ------------------------------------------------------------ mouse

void TScadaLabel::enterEvent(QEnterEvent *event) {
  HintMouseEnter(this);
  TScadaComponent::enterEvent(event);
  if (OnMouseEnter)
    OnMouseEnter(this);
}

void TScadaLabel::leaveEvent(QEvent *event) {
  HintMouseLeave(this);
  TScadaComponent::leaveEvent(event);
  if (OnMouseLeave)
    OnMouseLeave(this);
}

void TScadaLabel::mousePressEvent(QMouseEvent *event) {
  if (event->button() == Qt::LeftButton)
    FPressed = true;
  TScadaComponent::mousePressEvent(event);
}

void TScadaLabel::mouseReleaseEvent(QMouseEvent *event) {
  // A click needs a left press and release inside the label with no tag drag in between.
  const bool click = FPressed && !TagDragged() && event->button() == Qt::LeftButton &&
                     rect().contains(event->pos());
  FPressed = false;
  TScadaComponent::mouseReleaseEvent(event);
  if (click)
    Click();
}

void TScadaLabel::Click() {
  if (OnClick)
    OnClick();
  TTag *tag = Tag();
  // A value can only be entered when the label shows the input cursor and has a tag.
  if (!tag || FCursor != crInputCursor)
    return;
  if (EditTagValue(tag, this)) {
    ScheduleReRead();
    if (AfterInputValue)
      AfterInputValue(this);
  }
}

void TScadaLabel::mouseDoubleClickEvent(QMouseEvent *event) {
  // The operator acknowledges the error display until the next change.
  if (FErrorState) {
    // The next own-tag notice sets the state again from the quality.
    FErrorState = false;
    UpdateText();
  }
  TScadaComponent::mouseDoubleClickEvent(event);
  if (OnDblClick)
    OnDblClick();
}

// ------------------------------------------------------------ painting

void TScadaLabel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  PaintTo(p);
}

void TScadaLabel::PaintTo(QPainter &painter) {
  ++FPaintCount;
  painter.setFont(font());
  TScadaCanvas canvas(painter);
  // Exceptions are logged so a failing paint never leaves the paint event.
  try {
    Paint(canvas);
  } catch (const std::exception &e) {
    WriteLog(std::string("TScadaLabel.Paint except: ") + e.what());
  } catch (...) {
    WriteLog("TScadaLabel.Paint except");
  }
}

void TScadaLabel::DrawLabelText(QPainter &p, QRect rect, uint32_t flags) {
  p.save();
  p.setFont(font());
  // A disabled label is drawn embossed: the text in highlight colour one pixel down and right,
  // then again in the shadow colour.
  if (!isEnabled()) {
    QRect shadow = rect.translated(1, 1);
    p.setPen(ColorToQColor(clBtnHighlight));
    FFormater->Draw(shadow, p, flags);
    p.setPen(ColorToQColor(clBtnShadow));
  } else {
    p.setPen(ColorToQColor(FFontColor));
  }
  FFormater->Draw(rect, p, flags);
  p.restore();
}

void TScadaLabel::Paint(TScadaCanvas &canvas) {
  QPainter &p = canvas.Painter();
  const int W = width(), H = height();
  if (!FTransparent && FColor != clNone)
    canvas.FillRect(QRect(0, 0, W, H), FColor);
  const TOffsets m = TextMargins();
  const int left = m.Left, right = W - m.Right;
  const uint32_t flags = AlignmentFlag() | DT_NOPREFIX | DT_EXPANDTABS;
  QRect measured(left, 0, right - left, H);
  p.setFont(font());
  // DT_CALCRECT only measures: measured takes the text's width and height.
  FFormater->Draw(measured, p, flags | DT_CALCRECT);
  const int w = measured.width(), h = measured.height();
  int y = m.Top;
  // For example, with H 17, text height 13 and margins of 2, centring gives y = 2 + 2 - 2 = 2.
  if (FLayout == tlCenter)
    y = (H - h) / 2 + m.Top - m.Bottom;
  else if (FLayout == tlBottom)
    y = H - h - m.Bottom;
  int x = left;
  if (FAlignment == taRightJustify)
    x = right - w;
  else if (FAlignment == taCenter)
    x = left + ((right - left) - w + m.Left - m.Right) / 2;
  DrawLabelText(p, QRect(x, y, w, h), flags);
  if (FBorder) {
    canvas.SetPen(FBorderColor);
    canvas.SetBrush(clNone);
    canvas.Rectangle(0, 0, W, H);
  }
  if (FErrorState)
    DrawErrorCross(this, canvas, FErrorLinesColor, FShowError);
  DrawTagLinkMark(this, canvas, Tag(), FShowError != seNone);
}

// ------------------------------------------------------------ registry

void RegisterScadaLabelClass() {
  RegisterScadaComponentClassOf<TScadaLabel>("TScadaLabel");
}
