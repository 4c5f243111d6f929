/*
 * Implements the two value-entry widgets. TEnumScale builds its label table lazily: setters only
 * mark it dirty, and the next paint formats one label per mark from Min, Max and EnumStep. It also
 * places itself against its Control. TScadaTrackBar is a QSlider whose integer positions count
 * ValueStep steps up from the bound tag's ValueLow, and a vertical bar stores them reversed, as
 * maximum minus steps. FUpdating is held across every programmatic thumb move so that Changed
 * writes the tag only for operator moves. Tag notices may arrive on any thread through Dispatch
 * and are applied in the GUI thread; a private proxy style sizes the thumb so that painting and
 * hit-testing agree.
 */
#include "entry/ScadaEnums.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "base/ScadaCanvas.h"
#include "base/ScadaTypes.h"
#include "gui/Forms.h"
#include "gui/ScadaMessages.h"
#include "hints/HintManager.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QStylePainter>

#include <algorithm>
#include <cmath>
#include <exception>

// ---------------------------------------------------------------- TEnumScale

TEnumScale::TEnumScale(QWidget *parent) : QWidget(parent) {
  resize(20, 100);
  setFont(MakeFont("MS Serif", 6));
  FTicksColor = QColorToColor(palette().color(QPalette::WindowText));
}

// Only a flag and a repaint: a run of setters costs one label rebuild, done by Paint.
void TEnumScale::Dirty() {
  FLabelsDirty = true;
  update();
}

// Re-running SetControl moves the scale to the neighbour's side that the new orientation picks.
void TEnumScale::SetOrientation(TEnumScaleOrientation value) {
  FOrientation = value;
  SetControl(FControl);
  update();
}

// WithinRange divides the range by the step, so zero must never get in.
void TEnumScale::SetEnumStep(float value) {
  if (value <= 0)
    return;
  FEnumStep = value;
  Dirty();
}

void TEnumScale::SetMax(float value) {
  FMax = value;
  Dirty();
}

void TEnumScale::SetMin(float value) {
  FMin = value;
  Dirty();
}

void TEnumScale::SetTextFormat(const std::string &value) {
  FTextFormat = value;
  Dirty();
}

// Out-of-range indices are ignored. The count grows to cover i but never shrinks: setting only
// label 5 makes LabelCount 6, and labels 0 to 4 keep whatever text they held.
void TEnumScale::SetLabel(int i, const std::string &text) {
  if (i < 0 || i >= MaxLabels)
    return;
  FLabels[static_cast<size_t>(i)] = text;
  FWidths[static_cast<size_t>(i)] =
      static_cast<int16_t>(QFontMetrics(font()).horizontalAdvance(QString::fromStdString(text)));
  FLabelCount = std::max(FLabelCount, i + 1);
}

// Geometry is copied from the neighbour. eoTop sits on its top edge and eoBottom under it, keeping
// the scale's height; eoLeft goes against its right edge and eoRight against its left, keeping the
// scale's width. For example, a control at (10,40) sized 100×30 with a scale 20 high and eoTop
// gives the scale (10,20,100,20).
void TEnumScale::SetControl(QWidget *control) {
  FControl = control == this ? nullptr : control;
  QWidget *c = FControl;
  if (!c)
    return;
  const QRect r = c->geometry();
  switch (FOrientation) {
  case eoTop:
    setGeometry(r.left(), r.top() - height(), r.width(), height());
    break;
  case eoBottom:
    setGeometry(r.left(), r.top() + r.height(), r.width(), height());
    break;
  case eoLeft:
    setGeometry(r.left() + r.width(), r.top(), width(), r.height());
    break;
  case eoRight:
    setGeometry(r.left() - width(), r.top(), width(), r.height());
    break;
  }
}

// Example: Min 0, Max 100, EnumStep 4 gives d 25, so i 0 to 4 yield 0, 25, 50, 75 and 100, and i 5
// (125) fails. With Max below Min, even i 0 fails. With Max equal to Min every i passes until
// MaxLabels stops it at 31.
bool TEnumScale::WithinRange(int i, float &a) const {
  if (i >= MaxLabels)
    return false;
  const float d = (FMax - FMin) / FEnumStep;
  a = FMin + static_cast<float>(i) * d;
  const double slack = std::fabs(static_cast<double>(FMax) - FMin) * 1e-6;
  return static_cast<double>(a) <= static_cast<double>(FMax) + slack;
}

int TEnumScale::MarkCount() const {
  int n = 0;
  float a = 0;
  while (WithinRange(n, a))
    ++n;
  return n;
}

// Without a parent nothing is built; changeEvent relies on this for the constructor's font.
void TEnumScale::BuildLabels() {
  if (!parentWidget())
    return;
  // A handler takes over completely; it fills the table itself, for example through SetLabel.
  if (OnPreformatEnum) {
    OnPreformatEnum(this);
    return;
  }
  // Each mark's label is tried as a double, then as the rounded value for integer patterns, and
  // finally the raw pattern text is shown; each formatted number passes through
  // StripTrailingZeros.
  const std::string pattern = FTextFormat.empty() ? std::string("%1.2f") : FTextFormat;
  const QFontMetrics metrics(font());
  float a = 0;
  int i = 0;
  for (; WithinRange(i, a); ++i) {
    std::string text;
    try {
      text = StripTrailingZeros(Format(pattern, static_cast<double>(a)));
    } catch (const EConvertError &) {
      try {
        text = StripTrailingZeros(Format(pattern, Round(a)));
      } catch (const EConvertError &) {
        text = pattern;
      }
    }
    FLabels[static_cast<size_t>(i)] = text;
    FWidths[static_cast<size_t>(i)] =
        static_cast<int16_t>(metrics.horizontalAdvance(QString::fromStdString(text)));
  }
  // Entries past the new count keep their old texts but fall outside LabelCount.
  FLabelCount = i;
}

void TEnumScale::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // Without a parent (the constructor's own font) the next paint builds them.
  if (event->type() == QEvent::FontChange && parentWidget()) {
    BuildLabels();
    FLabelsDirty = false;
    update();
  }
}

// Exceptions from painting are logged here instead of leaving the Qt event handler.
void TEnumScale::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  try {
    Paint(painter);
  } catch (const std::exception &e) {
    WriteLog(std::string("TEnumScale.Paint except: ") + e.what());
  }
}

void TEnumScale::Paint(QPainter &painter) {
  if (FLabelsDirty) {
    BuildLabels();
    FLabelsDirty = false;
  }
  TScadaCanvas canvas(painter);
  painter.setFont(font());
  if (!FTransparent)
    canvas.FillRect(rect(), FColor);
  // fh, the font's pixel height, offsets labels above top ticks and centres side ticks on their
  // text row.
  const int fh = QFontInfo(font()).pixelSize();
  const QFontMetrics metrics(font());
  // y0 is the edge line for top and bottom scales, and the first, lowest row of a side scale.
  const int y0 = FOrientation == eoTop ? FSpacingTop : height() - FSpacingBottom - 1;
  auto textOut = [&](int x, int y, int i) {
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(x, y + metrics.ascent(),
                     QString::fromStdString(FLabels[static_cast<size_t>(i)]));
  };
  float a = 0;
  if (FOrientation == eoTop || FOrientation == eoBottom) {
    // Mark positions come from EnumStep alone. Width 101 with no spacing and step 4 gives x 0, 25,
    // 50, 75 and 100; labels are centred on their tick.
    int x = FSpacingLeft;
    for (int i = 0; WithinRange(i, a); ++i) {
      const int half = FWidths[static_cast<size_t>(i)] / 2;
      canvas.SetPen(FTicksColor);
      canvas.MoveTo(x, y0);
      // A label narrower than two pixels, an empty one for example, gets neither tick nor text.
      if (half > 0) {
        if (FOrientation == eoBottom) {
          canvas.LineTo(x, y0 - FTicksLen);
          textOut(x - half, y0 + FTicksSpace, i);
        } else {
          canvas.LineTo(x, y0 + FTicksLen);
          textOut(x - half, y0 - FTicksSpace - FTicksLen - fh - 1, i);
        }
      }
      x = static_cast<int>(
              Round((i + 1) * static_cast<double>(width() - FSpacingLeft - FSpacingRight + 1) /
                    FEnumStep)) +
          FSpacingLeft;
    }
  } else {
    // Rows climb from y0 so that higher values sit higher. Height 100 with no spacing and step 4
    // gives y 99, 75, 50, 25 and 0.
    const int x = FOrientation == eoRight ? width() - FSpacingRight : FSpacingLeft;
    // m, half the font height plus one, puts the tick level with the middle of its label row.
    const int m = fh / 2 + 1;
    int y = y0;
    for (int i = 0; WithinRange(i, a); ++i) {
      const int w = FWidths[static_cast<size_t>(i)];
      canvas.SetPen(FTicksColor);
      // eoRight ends its ticks at the right edge and right-aligns text before them; eoLeft mirrors
      // this from the left edge.
      if (FOrientation == eoRight) {
        if (w > 0) {
          canvas.MoveTo(x, y + m);
          canvas.LineTo(x - FTicksLen, y + m);
        }
        textOut(x - w - FTicksSpace - FTicksLen, y, i);
      } else {
        if (w > 0) {
          canvas.MoveTo(x, y + m);
          canvas.LineTo(x + FTicksLen, y + m);
        }
        textOut(x + FTicksSpace + FTicksLen, y, i);
      }
      y = static_cast<int>(Round((FEnumStep - i - 1) *
                                 static_cast<double>(height() - FSpacingTop - FSpacingBottom) /
                                 FEnumStep)) +
          FSpacingTop;
    }
  }
}

// ------------------------------------------------------------ TScadaTrackBar

namespace {

// The thumb geometry of a track bar: ThumbLength across the bar, an odd
// (ThumbLength / 2) along it so that the thumb has a middle column; the
// thumb sits in the band the tick marks leave free, the groove through its
// middle. The mouse code asks the same style, so what is hit is what is drawn.
class TTrackBarStyle : public QProxyStyle {
public:
  // The proxy wraps a fresh instance of the application style, found by name, so the style it
  // proxies belongs to it.
  explicit TTrackBarStyle(const TScadaTrackBar &bar)
      : QProxyStyle(QStyleFactory::create(QApplication::style()->name())), FBar(bar) {}

  int Across() const { return std::max(FBar.ThumbLength(), 4); }
  // The low bit is forced on: ThumbLength 20 gives an 11-pixel thumb along the bar, and
  // ThumbLength 3 is raised to 4 across and 3 along.
  int Along() const { return (Across() / 2) | 1; }

  int pixelMetric(PixelMetric metric, const QStyleOption *option,
                  const QWidget *widget) const override {
    switch (metric) {
    case PM_SliderLength:
      return Along();
    case PM_SliderThickness:
    case PM_SliderControlThickness:
      return Across();
    default:
      return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }

  // Only the slider's handle and groove rectangles are replaced; every other request goes to the
  // base style.
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                       const QWidget *widget) const override {
    const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_Slider || !slider || (sub != SC_SliderHandle && sub != SC_SliderGroove))
      return QProxyStyle::subControlRect(control, option, sub, widget);
    const bool horizontal = slider->orientation == Qt::Horizontal;
    const QRect r = slider->rect;
    const int thickness = horizontal ? r.height() : r.width();
    // The tick marks keep their strip at the edge; the thumb takes the rest.
    const int tick = pixelMetric(PM_SliderTickmarkOffset, option, widget) + 1;
    // Each ticked side loses the tick offset plus one. If no band is left, the whole thickness is
    // used again.
    int from = 0, to = thickness;
    if (slider->tickPosition & QSlider::TicksAbove)
      from += tick;
    if (slider->tickPosition & QSlider::TicksBelow)
      to -= tick;
    if (to - from < 1) {
      from = 0;
      to = thickness;
    }
    // Example: thickness 30 with ticks below and a 5-pixel strip leaves band 0 to 25, so a
    // 20-pixel thumb gets top 2.
    const int across = std::min(Across(), to - from);
    const int top = from + (to - from - across) / 2;
    if (sub == SC_SliderHandle) {
      const int along = Along();
      // The thumb travels over the bar length minus its own length, honouring upsideDown as the
      // base styles do.
      const int span = (horizontal ? r.width() : r.height()) - along;
      const int pos = sliderPositionFromValue(slider->minimum, slider->maximum,
                                              slider->sliderPosition, span, slider->upsideDown);
      return horizontal ? QRect(r.x() + pos, r.y() + top, along, across)
                        : QRect(r.x() + top, r.y() + pos, across, along);
    }
    // The base groove keeps its size but is recentred on the thumb's middle line.
    QRect groove = QProxyStyle::subControlRect(control, option, sub, widget);
    const int middle = top + across / 2;
    if (horizontal)
      groove.moveTop(r.y() + middle - groove.height() / 2);
    else
      groove.moveLeft(r.x() + middle - groove.width() / 2);
    return groove;
  }

private:
  const TScadaTrackBar &FBar;
};

} // namespace

// The style is set before anything measures the thumb. valueChanged is connected last, so
// construction's own setValue calls never reach Changed.
TScadaTrackBar::TScadaTrackBar(QWidget *parent) : QSlider(Qt::Vertical, parent) {
  FThumbStyle = std::make_unique<TTrackBarStyle>(*this);
  setStyle(FThumbStyle.get());
  FUpdating = true;
  SetOrientation(trVertical);
  setRange(0, 100);
  setTickInterval(10);
  setPageStep(10);
  // Unbound, the thumb stands at the lowest value: the bottom of the bar.
  setValue(maximum());
  FUpdating = false;
  connect(this, &QSlider::valueChanged, this, &TScadaTrackBar::Changed);
}

TScadaTrackBar::~TScadaTrackBar() {
  FBinding.End();
}

void TScadaTrackBar::SetThumbLength(int v) {
  FThumbLength = v;
  updateGeometry();
  update();
}

TTrackBarOrientation TScadaTrackBar::Orientation() const {
  return orientation() == Qt::Vertical ? trVertical : trHorizontal;
}

void TScadaTrackBar::SetOrientation(TTrackBarOrientation value) {
  setOrientation(value == trVertical ? Qt::Vertical : Qt::Horizontal);
  // Position 0 is at the top of a vertical bar, so higher values are up.
  setInvertedAppearance(value == trVertical);
  // Inverted controls keep arrow keys and the wheel moving the thumb in the drawn direction.
  setInvertedControls(value == trVertical);
  // A new orientation makes the bar anew: unbound, its thumb goes back to
  // the lowest value, the bottom of a vertical bar and the left of a
  // horizontal one.
  if (!Tag()) {
    const bool was = FUpdating;
    FUpdating = true;
    setValue(value == trVertical ? maximum() : minimum());
    FUpdating = was;
  }
  ApplyTicks();
}

void TScadaTrackBar::SetTickStyle(TTickStyle v) {
  FTickStyle = v;
  ApplyTicks();
}

void TScadaTrackBar::SetTickMarks(TTickMark v) {
  FTickMarks = v;
  ApplyTicks();
}

// tsAuto and tsManual place ticks alike; only tsNone removes them.
void TScadaTrackBar::ApplyTicks() {
  if (FTickStyle == tsNone) {
    setTickPosition(QSlider::NoTicks);
    return;
  }
  switch (FTickMarks) {
  case tmBottomRight:
    setTickPosition(QSlider::TicksBelow); // right of a vertical bar
    break;
  case tmTopLeft:
    setTickPosition(QSlider::TicksAbove);
    break;
  case tmBoth:
    setTickPosition(QSlider::TicksBothSides);
    break;
  }
}

std::string TScadaTrackBar::TextFormat() const {
  if (FTextFormat.empty() && Tag())
    return Tag()->ValueFormat();
  return FTextFormat;
}

void TScadaTrackBar::SetTag(TTag *tag) {
  // While the binding is being torn down, rebinding is refused.
  if (FBinding.Destroying())
    return;
  FBinding.Bind(tag);
  if (tag) {
    // FUpdating keeps the range and thumb changes in SetRange from writing the tag back.
    FUpdating = true;
    SetRange(tag);
    FUpdating = false;
  } else {
    FSelStart = 0;
    FSelEnd = 0;
    update();
  }
  FBinding.Hinter()->ClearHistory();
}

void TScadaTrackBar::SetTagName(const std::string &name) {
  SetTag(FindTagByName(name));
  FBinding.SetTagNameField(name);
}

void TScadaTrackBar::SetTagID(int32_t id) {
  FBinding.SetTagIDField(id);
  SetTag(FindTagByID(id));
}

void TScadaTrackBar::SetRange(TTag *tag) {
  if (!tag)
    return;
  // Example: ValueLow 0, ValueHigh 50, ValueStep 0.5 gives positions 0 to 100. A zero step counts
  // as 1, and equal limits fall back to 0 to 100 with step 1 and page 10.
  if (tag->ValueLow() != tag->ValueHigh()) {
    setMinimum(0);
    setTickInterval(10);
    FStep = tag->ValueStep() == 0 ? 1.0 : tag->ValueStep();
    setMaximum(static_cast<int>(Round((tag->ValueHigh() - tag->ValueLow()) / FStep)));
  } else {
    setMaximum(100);
    setMinimum(0);
    FStep = 1.0;
    setTickInterval(10);
    setPageStep((maximum() - minimum()) / 10);
  }
  // The selection first spans the whole range; PlaceThumb then narrows it to the thumb.
  FSelStart = minimum();
  FSelEnd = maximum();
  FBinding.Register(); // its WM_TAG_CHANGED comes at once
  FSelectedValue = tag->Value();
  PlaceThumb(FSelectedValue);
}

void TScadaTrackBar::PlaceThumb(double v) {
  TTag *tag = Tag();
  const double low = tag ? tag->ValueLow() : 0;
  // p counts steps from ValueLow, rounded. With step 0.5 and maximum 100, value 12.3 gives p 25,
  // stored on a vertical bar as position 75; QSlider clamps positions beyond the range.
  const int p = static_cast<int>(Round((v - low) / FStep));
  if (Orientation() == trVertical) {
    setValue(maximum() - p);
  } else {
    setValue(p);
  }
  SelectionFromPosition();
}

void TScadaTrackBar::SelectionFromPosition() {
  // The highlight runs from the lowest value to the thumb. On a vertical bar that is from the
  // thumb down to the maximum position; on a horizontal one only the end moves, and SelStart keeps
  // what SetRange set.
  if (Orientation() == trVertical) {
    FSelStart = value();
    FSelEnd = maximum();
  } else {
    FSelEnd = value();
  }
  update();
}

// Inverse of PlaceThumb. Vertical position 75 of 100 with step 0.5 reads 0 + 0.5 × 25 = 12.5, so
// 12.3 comes back rounded to a step.
double TScadaTrackBar::ThumbValue() const {
  TTag *tag = Tag();
  const double low = tag ? tag->ValueLow() : 0;
  if (Orientation() == trVertical)
    return low + FStep * (maximum() - value());
  return low + FStep * value();
}

void TScadaTrackBar::UpdatePosition() {
  TTag *tag = Tag();
  if (!tag || IsFormCreating(this, FFormCache))
    return;
  const bool was = FUpdating; // the binding's own steps may be running
  FUpdating = true;
  // With ShowTagValue off the thumb stays where the operator left it; only the selection is
  // redrawn.
  if (FShowTagValue)
    PlaceThumb(tag->Value());
  else
    SelectionFromPosition();
  FBinding.Hinter()->AddHistory(tag);
  FUpdating = was;
}

void TScadaTrackBar::Changed() {
  // Programmatic moves and form creation return here, so only operator moves write or fire
  // OnChange.
  if (FUpdating || IsFormCreating(this, FFormCache))
    return;
  if (TTag *tag = Tag()) {
    FSelectedValue = ThumbValue();
    FBinding.Hinter()->AddHistory(tag);
    if (WriteOnChange)
      FBinding.WriteTagValue(FSelectedValue, [this] {
        if (Tag())
          Perform(WM_TAG_CHANGED, reinterpret_cast<WPARAM>(Tag()), 0);
      });
  }
  // OnChange also fires on an unbound bar, after any write has been started.
  if (OnChange)
    OnChange(this);
}

void TScadaTrackBar::SetValue(double v) {
  // Outside design the call is dropped entirely; FValue keeps its old value.
  if (!FDesigning)
    return;
  FValue = v;
  if (TTag *tag = Tag()) {
    tag->SetValue(v);
    UpdatePosition();
  }
}

std::string TScadaTrackBar::GetValueText() const {
  TTag *tag = Tag();
  if (!tag)
    return "?";
  double v = FSelectedValue;
  // Clamping needs a real range: with ValueLow not below ValueHigh the selected value is shown as
  // it is.
  if (tag->ValueLow() < tag->ValueHigh())
    v = std::clamp(v, tag->ValueLow(), tag->ValueHigh());
  return tag->FormatValueText(v);
}

void TScadaTrackBar::Loaded() {
  TTag *tag = Tag();
  if (!tag)
    return;
  // The value is reread and history cleared under FUpdating, so loading never writes the tag.
  const bool was = FUpdating;
  FUpdating = true;
  FSelectedValue = tag->Value();
  PlaceThumb(FSelectedValue);
  FBinding.Hinter()->ClearHistory();
  FUpdating = was;
}

void TScadaTrackBar::Dispatch(TMessage &message) {
  const auto param = static_cast<intptr_t>(message.WParam);
  switch (message.Msg) {
  case WM_TAG_CHANGED:
    // WParam carries the tag to RunInGUIThread; the lambda runs there, where widget state may be
    // touched.
    FBinding.RunInGUIThread(param, [this](TTag *tag) {
      // Notices during teardown, design or form creation are dropped.
      if (FBinding.Destroying() || FDesigning || IsFormCreating(this, FFormCache))
        return;
      // The echo of the bar's own write does not move the thumb under the
      // operator's hand.
      if (tag == Tag() && FBinding.ReReadPending())
        return;
      UpdatePosition();
    });
    break;
  case WM_TAG_DESTROYED:
    // Losing the tag unbinds the bar, which clears the selection and history.
    FBinding.OnTagDestroyed(param, [this] { SetTag(nullptr); });
    break;
  default:
    break;
  }
}

// The point is ignored: the whole bar stands for its single tag.
bool TScadaTrackBar::TagAtPoint(const QPoint &, TTag *&tag) {
  return FBinding.TagAt(tag);
}

void TScadaTrackBar::paintEvent(QPaintEvent *) {
  // Groove and ticks, then the selection in the groove (QSlider has none),
  // then the thumb over both.
  QStylePainter painter(this);
  QStyleOptionSlider opt;
  initStyleOption(&opt);
  opt.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderTickmarks;
  // Styles fill the groove from the minimum up to the thumb; the track bar's
  // groove shows only the selection, so the groove is drawn as the thumb at
  // the minimum would leave it.
  QStyleOptionSlider grooveOpt = opt;
  grooveOpt.sliderPosition = grooveOpt.sliderValue = opt.minimum;
  painter.drawComplexControl(QStyle::CC_Slider, grooveOpt);
  // Nothing is highlighted for an empty selection or a one-position range.
  if (FSelEnd > FSelStart && maximum() > minimum()) {
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const bool vertical = orientation() == Qt::Vertical;
    // at maps a position to the thumb centre along the groove, using the proxy style's thumb
    // length so the strip meets the drawn thumb.
    const int len = vertical ? handle.height() : handle.width();
    const int span = (vertical ? groove.height() : groove.width()) - len;
    auto at = [&](int v) {
      return QStyle::sliderPositionFromValue(
                 minimum(), maximum(), std::clamp(v, minimum(), maximum()), span, opt.upsideDown) +
             len / 2;
    };
    const int a = at(FSelStart), b = at(FSelEnd);
    QRect sel;
    // The strip is 3 pixels wide, centred on the groove, and includes both end pixels.
    if (vertical)
      sel = QRect(groove.center().x() - 1, groove.top() + std::min(a, b), 3, std::abs(b - a) + 1);
    else
      sel = QRect(groove.left() + std::min(a, b), groove.center().y() - 1, std::abs(b - a) + 1, 3);
    painter.fillRect(sel, palette().color(QPalette::Highlight));
  }
  opt.subControls = QStyle::SC_SliderHandle;
  painter.drawComplexControl(QStyle::CC_Slider, opt);
}

void TScadaTrackBar::enterEvent(QEnterEvent *event) {
  QSlider::enterEvent(event);
  HintMouseEnter(this);
}

void TScadaTrackBar::leaveEvent(QEvent *event) {
  QSlider::leaveEvent(event);
  HintMouseLeave(this);
}

void TScadaTrackBar::mousePressEvent(QMouseEvent *event) {
  // When the drag source claims the press, the slider never sees it, so the thumb does not jump.
  if (FDrag.Press(event, Tag())) {
    event->accept();
    return;
  }
  QSlider::mousePressEvent(event);
}

void TScadaTrackBar::mouseMoveEvent(QMouseEvent *event) {
  if (!FDrag.Armed()) {
    QSlider::mouseMoveEvent(event);
    return;
  }
  event->accept();
  // The drag may end in code that deletes this bar; the guard keeps Click from running on a dead
  // widget.
  QPointer<TScadaTrackBar> guard(this);
  if (FDrag.Move(event, Tag()) == TTagDragSource::deNoTarget && guard)
    Click();
}

void TScadaTrackBar::mouseReleaseEvent(QMouseEvent *event) {
  // The drag's press never reached the slider: neither may its release.
  if (FDrag.Release(event)) {
    event->accept();
    Click();
  } else if (FDrag.Dragged()) {
    event->accept();
  } else {
    QSlider::mouseReleaseEvent(event);
  }
}

void TScadaTrackBar::Click() {
  if (OnClick)
    OnClick(this);
}

void RegisterScadaEnumsClasses() {
  // TEnumScale is registered only once, even if this runs again.
  if (!IsDesignedClassRegistered("TEnumScale"))
    RegisterDesignedClass("TEnumScale",
                          [](QWidget *parent) -> QObject * { return new TEnumScale(parent); });
  RegisterScadaComponentClassOf<TScadaTrackBar>("TScadaTrackBar");
}
