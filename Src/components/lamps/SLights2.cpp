/*
 * Lamp and picture components for mimic diagrams that turn a tag's value into what they show. A
 * tag change reaches UpdateFromTag, which takes the error state from the tag's quality, reduces
 * the value with ReduceLampValue and hands it to SetValue. SetValue then calls Refresher, which
 * matches the value against the masked range items with SelectMaskedItem. From the match it
 * chooses a brush colour or picture, the visibility and the blink phase; paintEvent draws only
 * from that stored state. TScadaImage keeps FCurrent and FLast as bare pointers into pictures
 * owned by items or a shared list, and clears them whenever those pictures may have been replaced
 * or destroyed.
 */
#include "lamps/SLights2.h"

#include "HWUtilsFiles.h"
#include "base/ScadaCanvas.h"
#include "base/ScadaUtils.h"
#include "base/SyncTimerUnit.h"
#include "hints/HintManager.h"
#include "rtl/SysUtils.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

// Worked example: a 16x10 square with pen 1 starts at X=Y=0, W=16, H=10, S=10, then X shifts by 3
// and W=H=10. With pen 3 the box starts at 1 and is 14x8 before squaring.
TLampOutline LampOutline(TShapeType shape, int penWidth, int width, int height) {
  TLampOutline o;
  const int p = penWidth;
  o.X = o.Y = p / 2;
  o.W = width - p + 1;
  o.H = height - p + 1;
  // Without this step, pen 0 would give a box one pixel wider than pen 1. With it, both pens give
  // W=16 for a 16-pixel widget.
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

// The int32 mask widens with its sign, so the default -1 keeps all 64 bits and a mask of 255 keeps
// the low 8. Worked example: 2.5 rounds to 2, and 3.5 rounds to 4.
std::optional<int32_t> ReduceLampValue(double v, TDataTypes type, int32_t mask) {
  // Halves go to the even neighbour; the 64-bit value keeps large codes whole.
  const int64_t n = static_cast<int64_t>(std::nearbyint(RoundHalfEven(v)));
  const int64_t masked = n & static_cast<int64_t>(mask);
  switch (type) {
  case DtByte:
  case DtWord:
    // Byte and Word both keep the low 16 bits: 70000 becomes 4464.
    return static_cast<int32_t>(static_cast<uint16_t>(masked));
  case DtSmallInt:
    // 40000 is read back as a signed 16-bit value, giving -25536.
    return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(masked)));
  case DtLongInt:
  case DtDWord: // the bit pattern kept, as the gauge does
    return static_cast<int32_t>(static_cast<uint32_t>(masked));
  case DtFloat:
  case DtDouble:
  case DtDateTime:
    // The float types ignore the mask and keep only the low 32 bits of the rounded value, so
    // 4294967297.0 becomes 1.
    return static_cast<int32_t>(static_cast<uint32_t>(n));
  default:
    // Callers skip SetValue on nullopt, so the last value stays shown.
    return std::nullopt;
  }
}

// FColors is parented to the lamp. The initial Refresher applies the default colour before any tag
// is linked, and FSavedBrushColor is what an error that clears before any other save restores.
TScadaLight2::TScadaLight2(QWidget *parent) : TScadaComponent(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  FColors = new TLightColors(this);
  AddRangeCollection(FColors);
  resize(16, 16);
  FSavedBrushColor = FBrushColor;
  Refresher();
}

// Once BeginDestroy has run, Destroying() is true, so a SetTagSelectName or UpdateFromTag reached
// during teardown returns early.
TScadaLight2::~TScadaLight2() {
  BeginDestroy();
  FSelectTag = nullptr;
}

void TScadaLight2::SetCursor(int v) {
  FCursor = v;
  if (v == crDefault)
    unsetCursor();
  else
    setCursor(ScadaCursor(v));
}

// The old tag is unregistered before the new one is looked up. The name is stored even when
// FindTagByName returns null, so TagSelectName can be non-empty while SelectTag is null.
void TScadaLight2::SetTagSelectName(const std::string &name) {
  if (Destroying())
    return;
  if (FSelectTag)
    Registrations().Remove(FSelectTag);
  FSelectTag = name.empty() ? nullptr : FindTagByName(name);
  if (FSelectTag)
    Registrations().Add(FSelectTag);
  FTagSelectName = name;
}

// Dropping the pointer keeps a later SetTagSelectName from passing a dead tag to
// Registrations().Remove.
void TScadaLight2::OtherTagDestroyed(TTag *tag) {
  if (tag == FSelectTag)
    FSelectTag = nullptr;
}

void TScadaLight2::RangeTagChanged(TTag *) {
  // The select tag and the range items' tags only prompt a new look at the
  // lamp's own tag.
  UpdateFromTag();
}

// A disabled lamp ignores clicks entirely. Any cursor other than the input or hand-point cursor
// only runs OnClick.
void TScadaLight2::Click() {
  if (!isEnabled())
    return;
  // OnClick may delete the lamp, so Tag() and every later step run only while the guard still
  // points at it.
  QPointer<TScadaLight2> guard(this);
  if (OnClick)
    OnClick();
  TTag *tag = guard ? Tag() : nullptr;
  if (!tag)
    return;
  if (FCursor == crInputCursor) {
    // The re-read is scheduled only when the dialog reports a value was entered and the lamp
    // survived the dialog.
    if (!EditTagValue(tag, this) || !guard)
      return;
    ScheduleReRead();
  } else if (FCursor == crHandPoint) {
    if (tag->CheckRights(true))
      WriteTagValue(FValueSelect);
  }
}

// The return value reports whether the name was recognised. The listed base-control names are
// accepted without any effect, and an unknown name returns false.
bool TScadaLight2::ReadLegacyProperty(const std::string &name, const QVariant &value) {
  if (name == "Pen.Color")
    SetPenColor(ReadLegacyColor(value));
  else if (name == "Brush.Color")
    SetBrushColor(ReadLegacyColor(value));
  else if (name == "Pen.Width") {
    bool ok = false;
    const int w = value.toInt(&ok);
    // A Pen.Width that is not an integer aborts the read instead of applying 0.
    if (!ok)
      throw EReadError("Invalid property value");
    SetPenWidth(w);
  } else
    return name == "AcceptsControls" || name == "BufferedChildren" || name == "IsCachedBuffer" ||
           name == "IsCachedBackground" || name == "Transparent" || name == "Pen.Style" ||
           name == "Pen.Mode" || name == "Brush.Style" || name == "DragCursor";
  return true;
}

void TScadaLight2::SetPenColor(TColor c) {
  FPenColor = c;
  update();
}
void TScadaLight2::SetPenWidth(int w) {
  // A negative width is clamped to 0, the thin pen.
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
// Nothing is compared here, so writing the same value again still adds history and runs Refresher,
// which can fire OnAlarm again.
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
// Only the reduction of later tag values changes; the current FValue is refreshed as it is.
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
void TScadaLight2::SetLimits(const TLightColors *colors) {
  // Null or the lamp's own collection copies nothing, but the refresh still runs.
  if (colors && colors != FColors)
    FColors->AssignFrom(*colors);
  Refresher();
}
void TScadaLight2::SetDefColor(TColor v) {
  FDefColor = v;
  Refresher();
}

void TScadaLight2::Refresher() {
  if (!isEnabled())
    return;
  // The error look changes once per transition, tracked by FShownErrorState, and never in design
  // mode. With seFillRectangle the brush is saved and replaced by ErrorColor, then restored when
  // the error clears. Other styles leave the brush alone, and PaintError draws instead.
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
  // With no matching item, DefFLash serves as both flash and phase. For example, DefFLash 2
  // blinks, but bit 0 of 2 is clear, so the colour stays DefColor.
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
  // A negative flash hides the lamp at run time. In design mode it stays visible in DefColor so it
  // can still be edited.
  if (flash < 0) {
    if (Designing())
      SetBrushColor(FDefColor);
    else
      setVisible(false);
  } else {
    // In the off phase of a blink (bit 0 of FlashBits clear), the lamp shows DefColor. Each
    // Refresher call, including those from BlinkChanged, reads the phase again.
    if (FBlinking && (phase & 1) == 0)
      color = FDefColor;
    // Comparing first avoids a repaint on every blink tick that does not change the colour.
    if (FBrushColor != color)
      SetBrushColor(color);
    // A lamp not yet placed on a form must not open as a window of its own.
    if (isHidden() && !isWindow()) {
      setVisible(true);
      raise();
    }
  }
  // The range is half-open: the defaults 6 and 7 fire only for value 6. The alarm fires on every
  // Refresher that reaches this line, blink ticks included, but not while the tag is bad.
  if (FAlarmCodeLow <= FValue && FValue < FAlarmCodeHigh && OnAlarm)
    OnAlarm(this);
}

void TScadaLight2::UpdateFromTag() {
  TTag *tag = Tag();
  if (!isEnabled() || !tag || Destroying())
    return;
  // The error state is set before the value. When the type yields nullopt, no Refresher follows,
  // so the new error state shows on the next refresh.
  FErrorState = tag->Quality() == Q_BAD;
  if (const std::optional<int32_t> v = ReduceLampValue(tag->Value(), FValueType, FValueMask))
    SetValue(*v);
}

void TScadaLight2::OwnTagChanged(TTag *) {
  UpdateFromTag();
}

void TScadaLight2::Loaded() {
  // After loading, the value is rounded and cut to 32 bits without ValueMask or ValueType, unlike
  // later tag changes.
  if (TTag *tag = Tag())
    SetValue(static_cast<int32_t>(DoubleToInt32Low(RoundHalfEven(tag->Value()))));
  TScadaComponent::Loaded();
}

bool TScadaLight2::OutlineContains(const QPoint &p) const {
  const TLampOutline o = LampOutline(FShape, FPenWidth, width(), height());
  // Only ellipses use a curved test. Rounded rectangles accept their whole box, corners included.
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
  // FPaintCount counts every paint event, whether or not painting succeeds.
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

// The pen and brush are set before the shape is chosen. A shape value outside the listed cases
// draws no figure but still gets the cross and link mark.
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
    // The corner size uses the unsquared box: a 40x20 rounded rectangle with pen 1 gets min(40,
    // 20)/4 = 5.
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
  // The cross and the link mark are drawn thin whatever the figure's pen width.
  canvas.SetPenWidth(1);
  PaintError(canvas);
  DrawTagLinkMark(this, canvas, Tag(), true);
}

void TScadaLight2::PaintError(TScadaCanvas &canvas) {
  // seFillRectangle already shows through the brush swap in Refresher; every other style, seNone
  // included, is handed on to DrawErrorCross.
  if (FErrorState && FShowError != seFillRectangle)
    DrawErrorCross(this, canvas, FErrorLinesColor, FShowError);
}

void TScadaLight2::mousePressEvent(QMouseEvent *event) {
  // FBeneath is told whether the press hit the outline. When it takes the press, the lamp records
  // no press of its own.
  if (FBeneath.Press(this, event, HintHitTest(event->position().toPoint())))
    return;
  FPressed = event->button() == Qt::LeftButton;
  TScadaComponent::mousePressEvent(event);
  // The press is accepted so it does not travel on to the parent widget.
  event->accept();
}

void TScadaLight2::mouseMoveEvent(QMouseEvent *event) {
  if (FBeneath.Move(this, event))
    return;
  TScadaComponent::mouseMoveEvent(event);
}

void TScadaLight2::mouseReleaseEvent(QMouseEvent *event) {
  if (FBeneath.Release(this, event))
    return;
  // A click needs a left press that began on the lamp, no tag drag, and a release over the
  // outline, or anywhere on the widget in design mode.
  const bool click = FPressed && !TagDragged() && event->button() == Qt::LeftButton &&
                     HintHitTest(event->position().toPoint());
  FPressed = false;
  TScadaComponent::mouseReleaseEvent(event);
  // Click runs after the base handler has finished with the release.
  if (click)
    Click();
}

void TScadaLight2::mouseDoubleClickEvent(QMouseEvent *event) {
  // A double click clears the shown error until the next tag update sets it again from the tag's
  // quality.
  if (FErrorState) {
    FErrorState = false;
    Refresher();
  }
  TScadaComponent::mouseDoubleClickEvent(event);
}

void RegisterScadaLight2Class() {
  RegisterScadaComponentClassOf<TScadaLight2>("TScadaLight2");
}

// ------------------------------------------------------------ TScadaImage

namespace {

// Used only to name the component in log lines.
std::string ComponentName(const QObject *o) {
  return o->objectName().toStdString();
}

} // namespace

// The initial Refresher shows the default picture, if any, before a tag is linked.
TScadaImage::TScadaImage(QWidget *parent) : TScadaComponent(parent) {
  FImageItems = new TImageItems(this);
  AddRangeCollection(FImageItems);
  resize(32, 32);
  Refresher();
}

TScadaImage::~TScadaImage() {
  BeginDestroy();
  // The image leaves the shared list's users before the pointer is dropped.
  if (FDefImageList)
    FDefImageList->RemoveUser(this);
  FDefImageList = nullptr;
  FCurrent = FLast = nullptr;
}

void TScadaImage::SetTag(TTag *tag) {
  TScadaComponent::SetTag(tag);
  // The base may refuse or replace the tag, so the value is read only when the tag actually took.
  if (!tag || Tag() != tag)
    return;
  // The first value comes unreduced, as after loading.
  FValue = DoubleToInt32Low(RoundHalfEven(tag->Value()));
  // The value is stored without a Refresher; the picture changes only when a bad quality forces a
  // refresh or the next update arrives.
  FErrorState = tag->Quality() == Q_BAD;
  if (FErrorState)
    Refresher();
}

void TScadaImage::SetCursor(int v) {
  FCursor = v;
  if (v == crDefault)
    unsetCursor();
  else
    setCursor(ScadaCursor(v));
}

// Each of these display setters re-applies the picture only on a real change.
void TScadaImage::SetAutoSize(bool v) {
  if (FAutoSize != v) {
    FAutoSize = v;
    ApplyPicture();
  }
}
void TScadaImage::SetCenter(bool v) {
  if (FCenter != v) {
    FCenter = v;
    ApplyPicture();
  }
}
void TScadaImage::SetStretch(bool v) {
  if (FStretch != v) {
    FStretch = v;
    ApplyPicture();
  }
}
void TScadaImage::SetTransparent(bool v) {
  if (FTransparent != v) {
    FTransparent = v;
    ApplyPicture();
  }
}
void TScadaImage::SetErrorLinesColor(TColor v) {
  FErrorLinesColor = v;
  update();
}
void TScadaImage::SetShowError(TShowErrorType v) {
  FShowError = v;
  update();
}

void TScadaImage::SetLimits(const TImageItems *items) {
  if (items && items != FImageItems)
    FImageItems->AssignFrom(*items);
  // AssignFrom may replace the item pictures, so the cached pointers are dropped and the next
  // SetCurrentPicture applies whatever is chosen.
  FCurrent = FLast = nullptr;
  Refresher();
}

void TScadaImage::SetDefImage(const TScadaPicture *picture) {
  if (picture) {
    FDefImage.SetImage(picture->Image());
    // An own picture takes over from the list: with index -1, DefaultPicture returns FDefImage. A
    // null picture clears the image but keeps the index.
    FDefImageIndex = -1;
  } else {
    FDefImage.Clear();
  }
  ApplyPicture();
}

void TScadaImage::SetDefImageProp(const QImage &image) {
  // SetDefImage copies the image out, so this temporary may go when the call returns.
  TScadaPicture p;
  p.SetImage(image);
  SetDefImage(&p);
}

void TScadaImage::SetDefImageIndex(int index) {
  FDefImageIndex = index;
  // A list index replaces the own picture, so only the index needs storing.
  if (index >= 0)
    FDefImage.Clear();
  ApplyPicture();
  Refresher();
}

void TScadaImage::SetDefImageList(TScadaImageList *list) {
  // Setting the same list again neither removes nor re-adds the user. A null list only detaches
  // from the old one.
  if (FDefImageList && FDefImageList != list)
    FDefImageList->RemoveUser(this);
  if (list && list != FDefImageList) {
    list->AddUser(this);
    WatchList(list);
  }
  FDefImageList = list;
  // The old list's pictures may be gone with it.
  FCurrent = FLast = nullptr;
  ApplyPicture();
  Refresher();
}

bool TScadaImage::IsDefImageStored() const {
  // DefImage is streamed unless the list supplies the default. For example, with 3 pictures and
  // index 3 the index is out of range, so DefImage is stored.
  return !(FDefImageList && FDefImageIndex >= 0 && FDefImageIndex < FDefImageList->getCount());
}

void TScadaImage::WatchList(TScadaImageList *list) {
  // Refresher calls this on every pass, so UniqueConnection keeps one connection per list.
  connect(list, &QObject::destroyed, this, &TScadaImage::ListDestroyed, Qt::UniqueConnection);
}

// The list is only compared by address, never used as a list. Any exception is swallowed because
// this runs from the destroyed signal.
void TScadaImage::ListDestroyed(QObject *list) {
  try {
    if (list == FDefImageList)
      FDefImageList = nullptr;
    for (int i = 0; i < FImageItems->Count(); ++i) {
      TImageItem *item = FImageItems->GetItem(i);
      if (item->ImageList() == list)
        item->SetImageList(nullptr);
    }
  } catch (...) {
  }
  FCurrent = FLast = nullptr;
  // During the image's own teardown, no refresh is attempted.
  if (!Destroying())
    Refresher();
}

void TScadaImage::SetValue(int32_t v) {
  FValue = v;
  if (Hinter())
    Hinter()->AddHistory(Tag());
  Refresher();
}

// The result is never null: a pointer into the list when the index is in range, else to FDefImage.
const TScadaPicture *TScadaImage::DefaultPicture() const {
  if (FDefImageList && FDefImageIndex >= 0 && FDefImageIndex < FDefImageList->getCount())
    return FDefImageList->GetPicture(FDefImageIndex);
  return &FDefImage;
}

void TScadaImage::Refresher() {
  if (Destroying())
    return;
  // Exceptions are swallowed here, and the error-state repaint and hint update below still run.
  try {
    // The items' lists are watched so that a list going away is let go.
    for (int i = 0; i < FImageItems->Count(); ++i)
      if (TScadaImageList *list = FImageItems->GetItem(i)->ImageList())
        WatchList(list);
    const int i = SelectMaskedItem(*FImageItems, FValue);
    if (i >= 0) {
      const TCustomLimit *item = FImageItems->Limit(i);
      if (!item) {
        WriteLog(Format("TScadaImage.Refresher, %s i=%d", ComponentName(this), i));
      } else if (item->Flash() < 0) {
        if (!Designing())
          setVisible(false);
        FBlinking = false;
      } else if (item->Flash() == 0) {
        FBlinking = false;
        SetCurrentPicture(item->GetPicture());
        // Only a steady item shows a hidden image again.
        if (isHidden() && !isWindow())
          setVisible(true);
      } else {
        FBlinking = true;
        // Bit 0 of FlashBits selects the item's picture; otherwise the default picture shows.
        // Design mode always shows the item's picture.
        SetCurrentPicture((item->FlashBits() & 1) != 0 || Designing() ? item->GetPicture()
                                                                      : DefaultPicture());
      }
    } else {
      SetCurrentPicture(DefaultPicture());
      FBlinking = false;
      // In design mode, an empty default is previewed with the first item's picture so the
      // component stays visible.
      if (Designing() && (!FCurrent || FCurrent->Empty()) && FImageItems->Count() > 0)
        SetCurrentPicture(FImageItems->Limit(0)->GetPicture());
    }
  } catch (...) {
  }
  if (FErrorState != FShownErrorState) {
    FShownErrorState = FErrorState;
    update();
  }
  if (Hinter())
    Hinter()->SetHintEnabled(Designing() || (FCurrent && !FCurrent->Empty()));
}

// FCurrent is set before ApplyPicture reads it, and FLast only afterwards.
void TScadaImage::SetCurrentPicture(const TScadaPicture *picture) {
  if (FCurrent && picture == FLast)
    return;
  // Two empty pictures, or two that share image data (same cacheKey), count as the same. FCurrent
  // then keeps the earlier pointer, and FPictureSwitches does not grow.
  if (FCurrent && FLast && picture) {
    const bool bothEmpty = picture->Empty() && FLast->Empty();
    if (bothEmpty || (!picture->Empty() && !FLast->Empty() &&
                      picture->Image().cacheKey() == FLast->Image().cacheKey()))
      return;
  }
  FCurrent = picture;
  ++FPictureSwitches;
  ApplyPicture();
  FLast = picture;
}

bool TScadaImage::GraphicTransparent() const {
  // The picture is see-through if the Transparent option is set or the image carries an alpha
  // channel.
  return FCurrent && !FCurrent->Empty() && (FTransparent || FCurrent->Image().hasAlphaChannel());
}

void TScadaImage::ApplyPicture() {
  if (!FCurrent)
    return;
  try {
    const QImage &img = FCurrent->Image();
    // Auto-size keeps the position and takes the image's size, skipping an image with a zero side.
    if (FAutoSize && img.width() > 0 && img.height() > 0)
      setGeometry(x(), y(), img.width(), img.height());
    if (!FCurrent->Empty()) {
      // Qt may skip the background only when nothing shows through and the picture covers the
      // widget, for example when stretched, or a 40x40 image on a 32x32 widget.
      const bool opaque = !GraphicTransparent() &&
                          (FStretch || (img.width() >= width() && img.height() >= height()));
      setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    } else {
      setAttribute(Qt::WA_OpaquePaintEvent, false);
    }
    // While paintEvent runs, no further update is queued.
    if (!FDrawing)
      update();
  } catch (...) {
  }
}

// An empty rect without a picture; stretch fills the widget.
QRect TScadaImage::PictureRect() const {
  if (!FCurrent)
    return {};
  const int pw = FCurrent->Image().width(), ph = FCurrent->Image().height();
  if (FStretch)
    return rect();
  if (FCenter)
    return QRect((width() - pw) / 2, (height() - ph) / 2, pw, ph);
  return QRect(0, 0, pw, ph);
}

bool TScadaImage::CanAutoSize(int &newWidth, int &newHeight) const {
  if (!FCurrent)
    return false;
  const int pw = FCurrent->Image().width(), ph = FCurrent->Image().height();
  // Only design mode refuses a zero-sized picture; at run time even 0x0 is returned.
  if (Designing() && (pw <= 0 || ph <= 0))
    return false;
  // No alignment here: the picture gives both sides.
  newWidth = pw;
  newHeight = ph;
  return true;
}

// Requires FCurrent to be non-null, as paintEvent checks first. The keyed copy is cached in FDrawn
// and rebuilt only when the source image's cacheKey changes.
const QImage &TScadaImage::DrawnImage() {
  const QImage &img = FCurrent->Image();
  const bool keyed = FTransparent && !img.hasAlphaChannel();
  if (!keyed)
    return img;
  if (FDrawnKey != img.cacheKey() || !FDrawnTransparent || FDrawn.isNull()) {
    // The bottom-left pixel's colour becomes the see-through one.
    FDrawn = img.convertToFormat(QImage::Format_ARGB32);
    // The alpha bits are forced on both here and in the comparison below, so only the colour
    // decides. A white bottom-left pixel, for instance, clears every white pixel to fully
    // transparent.
    const QRgb key = FDrawn.pixel(0, FDrawn.height() - 1) | 0xFF000000u;
    for (int y = 0; y < FDrawn.height(); ++y) {
      auto *line = reinterpret_cast<QRgb *>(FDrawn.scanLine(y));
      for (int x = 0; x < FDrawn.width(); ++x)
        if ((line[x] | 0xFF000000u) == key)
          line[x] = 0;
    }
    FDrawnKey = img.cacheKey();
    FDrawnTransparent = true;
  }
  return FDrawn;
}

void TScadaImage::paintEvent(QPaintEvent *) {
  ++FPaintCount;
  // FDrawing is saved and restored rather than reset, so nested paints keep the outer value.
  const bool wasDrawing = FDrawing;
  FDrawing = true;
  QPainter painter(this);
  TScadaCanvas canvas(painter);
  try {
    if (!isHidden() && FCurrent && !FCurrent->Empty())
      painter.drawImage(PictureRect(), DrawnImage());
    // Unlike the lamp, the image draws no cross for seNone.
    if (FErrorState && FShowError != seFillRectangle && FShowError != seNone)
      DrawErrorCross(this, canvas, FErrorLinesColor, FShowError);
    // At run time the mark tells of a name that found no tag.
    DrawTagLinkMark(this, canvas, Tag(), !TagName().empty());
  } catch (const std::exception &e) {
    WriteLog(Format("TScadaImage.Paint, %s E=%s", ComponentName(this), std::string(e.what())));
  } catch (...) {
    WriteLog(Format("TScadaImage.Paint, %s E=%s", ComponentName(this), std::string("?")));
  }
  // Runs even after a caught exception, so an empty design-time image always shows its bounds.
  if (Designing() && (isHidden() || !FCurrent || FCurrent->Empty())) {
    // The rectangle's outline as dashed lines (a clear brush inside).
    canvas.SetPen(0x404040, Qt::DashLine);
    // Right and bottom are width-1 and height-1 so the dashed frame stays inside the widget.
    const int r = width() - 1, b = height() - 1;
    canvas.MoveTo(0, 0);
    canvas.LineTo(r, 0);
    canvas.LineTo(r, b);
    canvas.LineTo(0, b);
    canvas.LineTo(0, 0);
  }
  FDrawing = wasDrawing;
}

void TScadaImage::UpdateFromTag() {
  TTag *tag = Tag();
  // Unlike the lamp, there is no Destroying check; Refresher checks it instead.
  if (!isEnabled() || !tag)
    return;
  FErrorState = tag->Quality() == Q_BAD;
  if (const std::optional<int32_t> v = ReduceLampValue(tag->Value(), FValueType, FValueMask))
    SetValue(*v);
}

void TScadaImage::OwnTagChanged(TTag *) {
  UpdateFromTag();
}

void TScadaImage::RangeTagChanged(TTag *) {
  UpdateFromTag();
}

void TScadaImage::TagUpdate(TTag *tag) {
  if (tag == Tag())
    UpdateFromTag();
}

bool TScadaImage::TakesTick() const {
  // The written value stays on show until the device was read again.
  return !TSyncTimer::IsScheduled(const_cast<TScadaImage *>(this));
}

void TScadaImage::RangesChanged() {
  // The item or list pictures may be new objects, so the cached pointers are dropped before
  // choosing again.
  FCurrent = FLast = nullptr;
  Refresher();
}

void TScadaImage::Loaded() {
  if (TTag *tag = Tag())
    SetValue(DoubleToInt32Low(RoundHalfEven(tag->Value())));
  else
    SetValue(FValue);
  TScadaComponent::Loaded();
}

void TScadaImage::Click() {
  // OnClick may delete the image, so the tag is read only while the guard holds. No enabled check
  // or hand-point write is done here.
  QPointer<TScadaImage> guard(this);
  if (OnClick)
    OnClick();
  TTag *tag = guard ? Tag() : nullptr;
  if (tag && FCursor == crInputCursor && EditTagValue(tag, this) && guard)
    ScheduleReRead();
}

void TScadaImage::mousePressEvent(QMouseEvent *event) {
  FPressed = event->button() == Qt::LeftButton;
  TScadaComponent::mousePressEvent(event);
  event->accept();
}

void TScadaImage::mouseReleaseEvent(QMouseEvent *event) {
  // The whole widget counts as the hit area; there is no outline test and no forwarding to the
  // widget beneath.
  const bool click = FPressed && !TagDragged() && event->button() == Qt::LeftButton &&
                     rect().contains(event->position().toPoint());
  FPressed = false;
  TScadaComponent::mouseReleaseEvent(event);
  if (click)
    Click();
}

// No property is applied: these names are accepted and dropped, and any other name returns false.
bool TScadaImage::ReadLegacyProperty(const std::string &name, const QVariant &) {
  // The base control's painting modes of older forms.
  return name == "AcceptsControls" || name == "BufferedChildren" || name == "IsCachedBuffer" ||
         name == "IsCachedBackground" || name == "WsExTransparent";
}

void RegisterScadaImageClass() {
  RegisterScadaComponentClassOf<TScadaImage>("TScadaImage");
}
