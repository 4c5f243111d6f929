#include "pipes/SLines.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ScadaSync.h"
#include "base/ScadaUtils.h"
#include "hints/HintManager.h"
#include "rtl/SysUtils.h"
#include "shapes/SShapes.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <bit>

namespace {

constexpr int PhaseCount = 25; // 0 to 24
constexpr int RepaintHoldOff = 5;

} // namespace

void TLinesPen::Assign(const TLinesPen &source) {
  FColor = source.FColor;
  FStyle = source.FStyle;
  FWidth = source.FWidth;
  if (OnChange)
    OnChange();
}

void TLinesBrush::Assign(const TLinesBrush &source) {
  FColor = source.FColor;
  FStyle = source.FStyle;
  if (OnChange)
    OnChange();
}

std::vector<int> LinesDashPattern(TPenStyle style) {
  switch (style) {
  case psDash:
    return {18, 6};
  case psDot:
    return {3, 3};
  case psDashDot:
    return {9, 6, 3, 6};
  case psDashDotDot:
    return {9, 3, 3, 3, 3, 3};
  default:
    return {};
  }
}

bool LinesStripContains(TLineStyle style, int lw, int w, int h, const QPoint &p) {
  const int x = p.x(), y = p.y();
  const bool inX = 0 <= x && x <= w, inY = 0 <= y && y <= h;
  return (style.testFlag(lsTop) && inX && 0 <= y && y <= lw) ||
         (style.testFlag(lsRight) && w - lw <= x && x <= w && inY) ||
         (style.testFlag(lsButtom) && inX && h - lw <= y && y <= h) ||
         (style.testFlag(lsLeft) && 0 <= x && x <= lw && inY);
}

QRegion LinesStripRegion(TLineStyle style, int lw, int w, int h) {
  QRect inner(0, 0, w, h);
  if (style.testFlag(lsTop))
    inner.setTop(inner.top() + lw);
  if (style.testFlag(lsButtom))
    inner.setBottom(inner.bottom() - lw);
  if (style.testFlag(lsLeft))
    inner.setLeft(inner.left() + lw);
  if (style.testFlag(lsRight))
    inner.setRight(inner.right() - lw);
  return QRegion(0, 0, w, h).subtracted(inner.isValid() ? QRegion(inner) : QRegion());
}

TScadaLines::TScadaLines(QWidget *parent) : TScadaComponent(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  FPen = new TLinesPen(this);
  FBrush = new TLinesBrush(this);
  FPen->OnChange = [this] { Refresher(false); };
  FBrush->OnChange = [this] { Refresher(false); };
  resize(100, 50);
  FPoints = new TPointCollection(this);
  for (const QPoint &pt : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 49), QPoint(99, 49)}) {
    TPoints *item = FPoints->Add();
    item->SetX(pt.x());
    item->SetY(pt.y());
  }
}

TScadaLines::~TScadaLines() {
  BeginDestroy();
  if (FClockListener)
    UnregisterClockListener(this);
  FClockListener = false;
}

void TScadaLines::SetTag(TTag *tag) {
  TScadaComponent::SetTag(tag);
  Refresher(false);
}

bool TScadaLines::Running() const {
  if (FValueRunMin != FValueRunMax && !(FValueRunMin <= FValue && FValue < FValueRunMax))
    return false;
  if (FValueStopMin != FValueStopMax && FValueStopMin <= FValue && FValue < FValueStopMax)
    return false;
  return true;
}

void TScadaLines::UpdateClock() {
  const bool want = Running() && !Destroying();
  if (want && !FClockListener)
    FClockListener = RegisterClockListener(this) >= 0;
  else if (!want && FClockListener) {
    UnregisterClockListener(this);
    FClockListener = false;
  }
}

void TScadaLines::OwnTagChanged(TTag *tag) {
  if (!isEnabled() || tag != Tag())
    return;
  const int32_t v = DoubleToInt32Low(RoundHalfEven(tag->Value())) & FValueMask;
  if (v == FValue)
    return;
  FValue = v;
  Refresher(false);
  Hinter()->AddHistory(tag);
}

void TScadaLines::Refresher(bool animationStep) {
  Logged("TScadaLines.Refresher", [&] {
    if (!animationStep)
      UpdateClock();
    if (!Designing() && FValueVisibleMin != FValueVisibleMax) {
      const bool visible = FValueVisibleMin <= FValue && FValue < FValueVisibleMax;
      if (visible != !isHidden() && !isWindow())
        setVisible(visible);
    }
    if (isHidden() || !parentWidget())
      return;
    if (animationStep) {
      // Only the strips change: the inside is left out of the repaint.
      repaint(StripRegion());
    } else {
      update();
      FHoldOff = RepaintHoldOff;
    }
  });
}

void TScadaLines::ClockTick() {
  if (!Running())
    return;
  if (--FPrescalerCount > 0)
    return;
  FPrescalerCount = FTimerPrescaller;
  if (FDirectionForward)
    FPhase = FPhase + 1 >= PhaseCount ? 0 : FPhase + 1;
  else
    FPhase = FPhase - 1 < 0 ? PhaseCount - 1 : FPhase - 1;
  if (FHoldOff > 0)
    --FHoldOff;
  if (FHoldOff == 0)
    Refresher(true);
}

void TScadaLines::Loaded() {
  if (TTag *tag = Tag())
    FValue = DoubleToInt32Low(RoundHalfEven(tag->Value())) & FValueMask;
  Refresher(false);
}

bool TScadaLines::ReadLegacyProperty(const std::string &name, const QVariant &) {
  return name == "DoubleBuffered";
}

bool TScadaLines::HintHitTest(const QPoint &p) const {
  if (Designing())
    return rect().contains(p);
  return LinesStripContains(FLineStyle, FLineWidth, width(), height(), p);
}

// ---- setters

void TScadaLines::SetValue(int32_t v) {
  FValue = v;
  Refresher(false);
}
void TScadaLines::SetLineStyle(TLineStyle v) {
  FLineStyle = v;
  Refresher(false);
}
void TScadaLines::SetPen(const TLinesPen &pen) {
  FPen->OnChange = nullptr;
  FPen->Assign(pen);
  FPen->SetWidth(1);
  FPen->OnChange = [this] { Refresher(false); };
  Refresher(false);
}
void TScadaLines::SetBrush(const TLinesBrush &brush) {
  FBrush->Assign(brush);
}
void TScadaLines::SetValueStopMin(int32_t v) {
  FValueStopMin = v;
  UpdateClock();
}
void TScadaLines::SetValueStopMax(int32_t v) {
  FValueStopMax = v;
  UpdateClock();
}
void TScadaLines::SetValueRunMin(int32_t v) {
  FValueRunMin = v;
  UpdateClock();
}
void TScadaLines::SetValueRunMax(int32_t v) {
  FValueRunMax = v;
  UpdateClock();
}
void TScadaLines::SetValueVisibleMin(int32_t v) {
  FValueVisibleMin = v;
}
void TScadaLines::SetValueVisibleMax(int32_t v) {
  FValueVisibleMax = v;
}
void TScadaLines::SetPointCollection(const TPointCollection &points) {
  FPoints->Assign(points);
  Refresher(false);
}
void TScadaLines::SetPolyLines(bool v) {
  FPolyLines = v;
  Refresher(false);
}
int TScadaLines::PointsCount() const {
  return FPoints->Count();
}
void TScadaLines::SetLineWidth(int v) {
  FLineWidth = v;
  update();
}
void TScadaLines::SetTimerPrescaller(int v) {
  FTimerPrescaller = v <= 0 ? 1 : v;
  FPrescalerCount = FTimerPrescaller;
}

// ---- painting

void TScadaLines::paintEvent(QPaintEvent *event) {
  ++FPaintCount;
  FLastPaintRegion = event->region();
  if (!parentWidget() || (isHidden() && !Designing()))
    return;
  QPainter p(this);
  Logged("TScadaLines.Paint", [&] {
    if (FPolyLines) {
      QPen pen(ColorToQColor(FPen->Color()));
      pen.setWidth(std::max(1, FPen->Width()));
      const std::vector<int> pattern = LinesDashPattern(FPen->Style());
      if (FPen->Style() == psClear)
        pen.setStyle(Qt::NoPen);
      else if (!pattern.empty()) {
        QList<qreal> dashes;
        for (int d : pattern)
          dashes << qreal(d) / pen.width();
        pen.setDashPattern(dashes);
      }
      if (FBrush->Style() == bsSolid && !pattern.empty()) {
        QPen gap(ColorToQColor(FBrush->Color()));
        gap.setWidth(pen.width());
        p.setPen(gap);
        p.drawPolyline(FPoints->Polygon());
      }
      p.setPen(pen);
      p.drawPolyline(FPoints->Polygon());
    } else {
      DrawStrips(p);
    }
    if (OnPaint)
      OnPaint();
  });
}

// Each line starts its pattern afresh at its start point and leaves out
// its end pixel; the start lies up to 24 pixels outside and moves one pixel
// per phase, so the dashes creep. The w parallel lines of a side share
// their start and length, so a side is one band of w pixels. A pixel's
// colour depends only on its distance from the start point modulo the
// 24-pixel period: each side's band is drawn once, 24 pixels longer than
// the side, and a phase draws the window of it that the phase shifts to.

namespace {

constexpr int Period = 24;

// A band of thickness pixels across and length along (rows for a vertical
// one) whose pixel c shows the pattern at the distance first - c (falling)
// or first + c (rising) from a start point. Opaque unless the gaps stay
// clear.
QImage MakeBand(const std::vector<int> &pattern, QRgb pen, bool gaps, QRgb gap, int length,
                int thickness, bool vertical, int first, bool falling) {
  bool on[Period];
  if (pattern.empty())
    std::fill(std::begin(on), std::end(on), true);
  else {
    int d = 0;
    for (size_t k = 0; d < Period; k = (k + 1) % pattern.size())
      for (int i = 0; i < pattern[k] && d < Period; ++i)
        on[d++] = k % 2 == 0;
  }
  const bool opaque = gaps || pattern.empty();
  QImage band(vertical ? thickness : length, vertical ? length : thickness,
              opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
  const QRgb off = gaps ? gap : 0;
  std::vector<QRgb> run(length);
  for (int c = 0; c < length; ++c) {
    const int d = ((falling ? first - c : first + c) % Period + Period) % Period;
    run[c] = on[d] ? pen : off;
  }
  for (int y = 0; y < band.height(); ++y) {
    auto *line = reinterpret_cast<QRgb *>(band.scanLine(y));
    for (int x = 0; x < band.width(); ++x)
      line[x] = run[vertical ? y : x];
  }
  return band;
}

} // namespace

TScadaLines::TStripLook TScadaLines::CurrentLook() const {
  TStripLook look;
  look.style = FLineStyle;
  look.lineWidth = FLineWidth;
  look.width = width();
  look.height = height();
  look.penStyle = FPen->Style();
  look.pen = FPen->Color();
  const bool dashed = look.penStyle == psDash || look.penStyle == psDot ||
                      look.penStyle == psDashDot || look.penStyle == psDashDotDot;
  look.gaps = FBrush->Style() == bsSolid && dashed;
  look.gap = look.gaps ? FBrush->Color() : 0;
  return look;
}

const QRegion &TScadaLines::StripRegion() {
  TStripLook look;
  look.style = FLineStyle;
  look.lineWidth = FLineWidth;
  look.width = width();
  look.height = height();
  if (!(look == FRegionLook)) {
    FStripRegion = LinesStripRegion(FLineStyle, FLineWidth, look.width, look.height);
    FRegionLook = look;
  }
  return FStripRegion;
}

void TScadaLines::DrawStrips(QPainter &p) {
  const int w = FLineWidth, b = w == 0 ? 1 : w;
  const int W = width(), H = height();
  if (FPen->Style() == psClear || w <= 0)
    return;
  // The visible pixels of each side: top x in [0, W - b), bottom x in
  // (b, W - 1], right y in [0, H - b), left y in (b, H - 1].
  const int across = W - b, down = H - b, back = W - 1 - b, up = H - 1 - b;
  const TStripLook look = CurrentLook();
  if (!(look == FBandsLook)) {
    const std::vector<int> pattern = LinesDashPattern(look.penStyle);
    const QRgb pen = ColorToQColor(look.pen).rgb(), gap = ColorToQColor(look.gap).rgb();
    auto make = [&](SLinesEnums::TLineSide side, int visible, bool vertical, int first,
                    bool falling) {
      QImage &band = FBands[std::countr_zero(unsigned(side))];
      band = FLineStyle.testFlag(side) && visible > 0
                 ? MakeBand(pattern, pen, look.gaps, gap, visible + Period, w, vertical, first,
                            falling)
                 : QImage();
    };
    // Top and right: the start point lies 24 - phase before pixel 0.
    make(lsTop, across, false, 0, false);
    make(lsRight, down, true, 0, false);
    // Bottom and left run back from W - s (H - s): pixel b + 1 + c lies
    // W + 23 - b - c - phase (H + 23 - b - c - phase) from the start.
    make(lsButtom, back, false, W + Period - 1 - b, true);
    make(lsLeft, up, true, H + Period - 1 - b, true);
    FBandsLook = look;
  }
  const int rising = Period - FPhase, falling = FPhase % Period;
  // Each band is clipped to its own rectangle: inside the strips of an
  // animation step that leaves a plain rectangle, which Qt copies row by
  // row instead of going pixel by pixel through the frame-shaped region.
  auto draw = [&](const QImage &band, const QRect &to, const QPoint &from) {
    if (band.isNull() || to.isEmpty())
      return;
    p.setClipRect(to, Qt::ReplaceClip);
    p.drawImage(to.topLeft(), band, QRect(from, to.size()));
  };
  draw(FBands[0], QRect(0, 0, across, w), QPoint(rising, 0));
  draw(FBands[1], QRect(W - w, 0, w, down), QPoint(0, rising));
  draw(FBands[2], QRect(b + 1, H - w, back, w), QPoint(falling, 0));
  draw(FBands[3], QRect(0, b + 1, w, up), QPoint(0, falling));
  p.setClipping(false);
}

// ---- mouse: away from the strips the widget beneath takes it

void TScadaLines::mousePressEvent(QMouseEvent *event) {
  if (FBeneath.Press(this, event, HintHitTest(event->position().toPoint())))
    return;
  TScadaComponent::mousePressEvent(event);
  event->accept();
}

void TScadaLines::mouseMoveEvent(QMouseEvent *event) {
  if (FBeneath.Move(this, event))
    return;
  TScadaComponent::mouseMoveEvent(event);
}

void TScadaLines::mouseReleaseEvent(QMouseEvent *event) {
  if (FBeneath.Release(this, event))
    return;
  TScadaComponent::mouseReleaseEvent(event);
}

void TScadaLines::mouseDoubleClickEvent(QMouseEvent *event) {
  mousePressEvent(event);
}

void TScadaLines::Click() {
  if (OnClick)
    OnClick();
}

void TScadaLines::enterEvent(QEnterEvent *event) {
  TScadaComponent::enterEvent(event);
  HintMouseEnter(this);
}

void TScadaLines::leaveEvent(QEvent *event) {
  TScadaComponent::leaveEvent(event);
  HintMouseLeave(this);
}

void RegisterScadaLinesClass() {
  RegisterScadaComponentClassOf<TScadaLines>("TScadaLines");
}
