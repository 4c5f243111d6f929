#include "lamps/SLights2.h"

#include "HWUtilsFiles.h"
#include "base/ScadaCanvas.h"
#include "hints/HintManager.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

TLampOutline LampOutline(TShapeType shape, int penWidth, int width, int height) {
  TLampOutline o;
  const int p = penWidth;
  o.X = o.Y = p / 2;
  o.W = width - p + 1;
  o.H = height - p + 1;
  if (p == 0) {
    --o.W;
    --o.H;
  }
  o.S = std::min(o.W, o.H);
  if (shape == stSquare || shape == stRoundSquare || shape == stCircle) {
    o.X += (o.W - o.S) / 2;
    o.Y += (o.H - o.S) / 2;
    o.W = o.H = o.S;
  }
  return o;
}

std::optional<int32_t> ReduceLampValue(double v, TDataTypes type, int32_t mask) {
  // Halves go to the even neighbour; the 64-bit value keeps large codes whole.
  const int64_t n = static_cast<int64_t>(std::nearbyint(RoundHalfEven(v)));
  const int64_t masked = n & static_cast<int64_t>(mask);
  switch (type) {
  case DtByte:
  case DtWord:
    return static_cast<int32_t>(static_cast<uint16_t>(masked));
  case DtSmallInt:
    return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(masked)));
  case DtLongInt:
  case DtDWord: // the bit pattern kept, as the gauge does
    return static_cast<int32_t>(static_cast<uint32_t>(masked));
  case DtFloat:
  case DtDouble:
  case DtDateTime:
    return static_cast<int32_t>(static_cast<uint32_t>(n));
  default:
    return std::nullopt;
  }
}

QWidget *PassMouseEventBeneath(QWidget *sender, QMouseEvent *event) {
  QWidget *parent = sender ? sender->parentWidget() : nullptr;
  if (!parent)
    return nullptr;
  const QPoint inParent = sender->mapToParent(event->position().toPoint());
  const QObjectList &kids = parent->children();
  // The stacking order runs bottom to top: look from the top down.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    auto *w = qobject_cast<QWidget *>(*it);
    if (!w || w == sender || !w->isVisible() || w->isWindow() || !w->geometry().contains(inParent))
      continue;
    QWidget *target = w->childAt(w->mapFromParent(inParent));
    if (!target)
      target = w;
    // The application hands an ignored press on to the target's parents.
    const QPointF local = target->mapFrom(parent, inParent);
    QMouseEvent copy(event->type(), local, event->scenePosition(), event->globalPosition(),
                     event->button(), event->buttons(), event->modifiers());
    QCoreApplication::sendEvent(target, &copy);
    return target;
  }
  return nullptr;
}

namespace {

// Moves and the release follow the press that went beneath.
void SendMouseEventTo(QWidget *target, QWidget *sender, QMouseEvent *event) {
  const QPointF local = target->mapFromGlobal(sender->mapToGlobal(event->position()));
  QMouseEvent copy(event->type(), local, event->scenePosition(), event->globalPosition(),
                   event->button(), event->buttons(), event->modifiers());
  QCoreApplication::sendEvent(target, &copy);
}

} // namespace

TScadaLight2::TScadaLight2(QWidget *parent) : TScadaComponent(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  FColors = new TLightColors(this);
  AddRangeCollection(FColors);
  resize(16, 16);
  FSavedBrushColor = FBrushColor;
  Refresher();
}

TScadaLight2::~TScadaLight2() {
  BeginDestroy();
}

void TScadaLight2::SetPenColor(TColor c) {
  FPenColor = c;
  update();
}
void TScadaLight2::SetPenWidth(int w) {
  FPenWidth = std::max(0, w);
  update();
}
void TScadaLight2::SetBrushColor(TColor c) {
  FBrushColor = c;
  update();
}
void TScadaLight2::SetShape(TShapeType v) {
  if (FShape != v) {
    FShape = v;
    update();
  }
}
void TScadaLight2::SetValue(int32_t v) {
  FValue = v;
  if (Hinter())
    Hinter()->AddHistory(Tag());
  Refresher();
}
void TScadaLight2::SetErrorLinesColor(TColor v) {
  FErrorLinesColor = v;
  update();
}
void TScadaLight2::SetValueType(TDataTypes v) {
  if (FValueType != v) {
    FValueType = v;
    Refresher();
  }
}
void TScadaLight2::SetShowError(TShowErrorType v) {
  FShowError = v;
  update();
}
void TScadaLight2::SetDefColor(TColor v) {
  FDefColor = v;
  Refresher();
}

void TScadaLight2::Refresher() {
  if (!isEnabled())
    return;
  if (FErrorState != FShownErrorState && !Designing()) {
    if (FShowError == seFillRectangle) {
      if (FErrorState) {
        FSavedBrushColor = FBrushColor;
        FBrushColor = FErrorColor;
      } else {
        FBrushColor = FSavedBrushColor;
      }
    }
    FShownErrorState = FErrorState;
    update();
  }
  // The last colour, visibility and alarm stay while the tag is bad.
  if (FErrorState)
    return;
  TColor color = FDefColor;
  int flash = FDefFLash;
  int phase = FDefFLash;
  const int i = SelectMaskedItem(*FColors, FValue);
  if (i >= 0) {
    const TCustomLimit *item = FColors->Limit(i);
    color = item->Color();
    flash = item->Flash();
    phase = item->FlashBits();
  }
  FBlinking = flash > 0;
  if (flash < 0) {
    if (Designing())
      SetBrushColor(FDefColor);
    else
      setVisible(false);
  } else {
    if (FBlinking && (phase & 1) == 0)
      color = FDefColor;
    if (FBrushColor != color)
      SetBrushColor(color);
    // A lamp not yet placed on a form must not open as a window of its own.
    if (isHidden() && !isWindow()) {
      setVisible(true);
      raise();
    }
  }
  if (FAlarmCodeLow <= FValue && FValue < FAlarmCodeHigh && OnAlarm)
    OnAlarm(this);
}

void TScadaLight2::UpdateFromTag() {
  TTag *tag = Tag();
  if (!isEnabled() || !tag || Destroying())
    return;
  FErrorState = tag->Quality() == Q_BAD;
  if (const std::optional<int32_t> v = ReduceLampValue(tag->Value(), FValueType, FValueMask))
    SetValue(*v);
}

void TScadaLight2::OwnTagChanged(TTag *) {
  UpdateFromTag();
}

void TScadaLight2::ClockTick() {
  if (FBlinking)
    Refresher();
}

void TScadaLight2::Loaded() {
  if (TTag *tag = Tag())
    SetValue(static_cast<int32_t>(DoubleToInt32Low(RoundHalfEven(tag->Value()))));
  TScadaComponent::Loaded();
}

bool TScadaLight2::OutlineContains(const QPoint &p) const {
  const TLampOutline o = LampOutline(FShape, FPenWidth, width(), height());
  if (FShape == stEllipse || FShape == stCircle)
    return QRegion(o.Rect(), QRegion::Ellipse).contains(p);
  return o.Rect().contains(p);
}

bool TScadaLight2::HintHitTest(const QPoint &clientPos) const {
  if (Designing())
    return rect().contains(clientPos);
  return OutlineContains(clientPos);
}

void TScadaLight2::paintEvent(QPaintEvent *) {
  ++FPaintCount;
  QPainter painter(this);
  TScadaCanvas canvas(painter);
  // No exception may leave a Qt handler.
  try {
    PaintTo(canvas);
  } catch (const std::exception &e) {
    WriteLog(std::string("TScadaLight2.Paint except: ") + e.what());
  } catch (...) {
    WriteLog("TScadaLight2.Paint except");
  }
}

void TScadaLight2::PaintTo(TScadaCanvas &canvas) {
  const TLampOutline o = LampOutline(FShape, FPenWidth, width(), height());
  canvas.SetPen(FPenColor);
  canvas.SetPenWidth(FPenWidth);
  canvas.SetBrush(FBrushColor);
  switch (FShape) {
  case stRectangle:
  case stSquare:
    canvas.Rectangle(o.X, o.Y, o.X + o.W, o.Y + o.H);
    break;
  case stRoundRect:
  case stRoundSquare: {
    const int s = std::min(width() - FPenWidth + 1 - (FPenWidth == 0),
                           height() - FPenWidth + 1 - (FPenWidth == 0)) /
                  4;
    canvas.RoundRect(o.X, o.Y, o.X + o.W, o.Y + o.H, s, s);
    break;
  }
  case stEllipse:
  case stCircle:
    canvas.Ellipse(o.X, o.Y, o.X + o.W, o.Y + o.H);
    break;
  }
  canvas.SetPenWidth(1);
  PaintError(canvas);
  DrawTagLinkMark(this, canvas, Tag(), true);
}

void TScadaLight2::PaintError(TScadaCanvas &canvas) {
  if (FErrorState && FShowError != seFillRectangle)
    DrawErrorCross(this, canvas, FErrorLinesColor, FShowError);
}

void TScadaLight2::mousePressEvent(QMouseEvent *event) {
  if (!HintHitTest(event->position().toPoint())) {
    FPassedTo = PassMouseEventBeneath(this, event);
    event->setAccepted(FPassedTo != nullptr);
    return;
  }
  FPassedTo = nullptr;
  FPressed = event->button() == Qt::LeftButton;
  TScadaComponent::mousePressEvent(event);
  event->accept();
}

void TScadaLight2::mouseMoveEvent(QMouseEvent *event) {
  if (FPassedTo) {
    SendMouseEventTo(FPassedTo, this, event);
    return;
  }
  TScadaComponent::mouseMoveEvent(event);
}

void TScadaLight2::mouseReleaseEvent(QMouseEvent *event) {
  if (FPassedTo) {
    QPointer<QWidget> target = FPassedTo;
    FPassedTo = nullptr;
    SendMouseEventTo(target, this, event);
    return;
  }
  const bool click = FPressed && event->button() == Qt::LeftButton &&
                     HintHitTest(event->position().toPoint());
  FPressed = false;
  TScadaComponent::mouseReleaseEvent(event);
  if (click && isEnabled() && OnClick)
    OnClick();
}

void TScadaLight2::mouseDoubleClickEvent(QMouseEvent *event) {
  if (FErrorState) {
    FErrorState = false;
    Refresher();
  }
  TScadaComponent::mouseDoubleClickEvent(event);
}

void RegisterScadaLight2Class() {
  if (!IsScadaComponentClassRegistered("TScadaLight2"))
    RegisterScadaComponentClass(
        "TScadaLight2", [](QWidget *parent) -> QObject * { return new TScadaLight2(parent); });
}
