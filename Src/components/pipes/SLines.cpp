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
      repaint(LinesStripRegion(FLineStyle, FLineWidth, width(), height()));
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
// their start and length, so each dash is one rectangle across the band.
void TScadaLines::DrawStrips(QPainter &p) {
  const int w = FLineWidth, b = w == 0 ? 1 : w;
  const int s = FPhase - 24, W = width(), H = height();
  const std::vector<int> pattern = LinesDashPattern(FPen->Style());
  if (FPen->Style() == psClear || w <= 0)
    return;
  const QColor pen = ColorToQColor(FPen->Color());
  const bool gaps = FBrush->Style() == bsSolid && !pattern.empty();
  const QColor gapColour = ColorToQColor(FBrush->Color());
  // A band of w lines from (x0, y0) running dx, dy for n pixels; the band
  // grows to the right of a vertical run and below a horizontal one.
  auto band = [&](int x0, int y0, int dx, int dy, int n) {
    if (n <= 0)
      return;
    auto fill = [&](int from, int run, const QColor &c) {
      const int xa = x0 + dx * from, ya = y0 + dy * from;
      const int xb = x0 + dx * (from + run - 1), yb = y0 + dy * (from + run - 1);
      QRect r(QPoint(std::min(xa, xb), std::min(ya, yb)), QPoint(std::max(xa, xb), std::max(ya, yb)));
      if (dy == 0)
        r.setHeight(w);
      else
        r.setWidth(w);
      p.fillRect(r, c);
    };
    if (pattern.empty()) {
      fill(0, n, pen);
      return;
    }
    if (gaps)
      fill(0, n, gapColour);
    int d = 0;
    size_t k = 0;
    while (d < n) {
      const int run = std::min(pattern[k], n - d);
      if (k % 2 == 0)
        fill(d, run, pen);
      d += run;
      k = (k + 1) % pattern.size();
    }
  };
  if (FLineStyle.testFlag(lsTop))
    band(s, 0, 1, 0, (W - b) - s);
  if (FLineStyle.testFlag(lsRight))
    band(W - w, s, 0, 1, (H - b) - s);
  if (FLineStyle.testFlag(lsButtom))
    band(W - s, H - w, -1, 0, (W - s) - b);
  if (FLineStyle.testFlag(lsLeft))
    band(0, H - s, 0, -1, (H - s) - b);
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
