/*
 * A fixed-size image list: every picture added is cropped or padded to the list's size and stored
 * as an RGB image plus a one-bit mask, where 1 means transparent. Add, AddMasked and Replace all
 * go through Fit. Image, Mask, ArgbImage, Pixmap and Icon read entries back. Draw forwards to
 * ImageListDrawHook, which applies the enabled or greyed drawing and the focus, selection, blend
 * and background colours. CopyImageListAsGray builds a greyed copy with the same settings.
 */
#include "ImgListUnit.h"

#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <utility>

namespace {

// Index 1 is transparent and index 0 opaque; MaskBit reads a nonzero index as transparent.
QImage NewMask(int w, int h, bool transparent) {
  QImage m(w, h, QImage::Format_Mono);
  m.setColorCount(2);
  m.setColor(0, qRgb(0, 0, 0));       // opaque
  m.setColor(1, qRgb(255, 255, 255)); // transparent
  m.fill(transparent ? 1 : 0);
  return m;
}

bool MaskBit(const QImage &mask, int x, int y) {
  return mask.pixelIndex(x, y) != 0;
}

// The colour an image-list colour value stands for (clDefault of the blend
// colour is the highlight, as the platform's CLR_DEFAULT is).
QRgb ListRgb(TColor c) {
  const TColor rgb = ColorToRGB(c == clDefault ? clHighlight : c);
  return qRgb(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

// f = 0 gives a and f = 1 gives b, rounding each channel. For example, red 200 mixed toward 0 at
// 0.25 gives 150.
QRgb Mix(QRgb a, QRgb b, double f) {
  auto m = [f](int x, int y) { return static_cast<int>(x + (y - x) * f + 0.5); };
  return qRgb(m(qRed(a), qRed(b)), m(qGreen(a), qGreen(b)), m(qBlue(a), qBlue(b)));
}

} // namespace

// The weights add up to 256, so white stays 255; pure red 255 gives 76.
int GrayLevel(int r, int g, int b) {
  return (77 * r + 150 * g + 29 * b) >> 8;
}

// The result is RGB32, so any alpha in the picture is dropped. A null image is left as it is.
void MakeBitmapGray(QImage &bitmap) {
  if (bitmap.isNull())
    return;
  QImage src = bitmap.convertToFormat(QImage::Format_ARGB32);
  QImage out(src.size(), QImage::Format_RGB32);
  for (int y = 0; y < src.height(); ++y) {
    const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(y));
    QRgb *d = reinterpret_cast<QRgb *>(out.scanLine(y));
    for (int x = 0; x < src.width(); ++x) {
      const int v = GrayLevel(qRed(s[x]), qGreen(s[x]), qBlue(s[x]));
      d[x] = qRgb(v, v, v);
    }
  }
  bitmap = out;
}

// ------------------------------------------------------------------ TImageList

TImageList::TImageList(std::string name, int width, int height, int allocBy)
    : FName(std::move(name)), FWidth(std::max(1, width)), FHeight(std::max(1, height)),
      FAllocBy(std::max(1, allocBy)) {}

// A real size change drops every stored image, because entries must match the list's size; setting
// the same size keeps them.
void TImageList::SetSize(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (width == FWidth && height == FHeight)
    return;
  FWidth = width;
  FHeight = height;
  FImages.clear();
}

// The picture is copied into the top-left corner and cropped to the list size. Any area it does
// not cover stays black and transparent. A mask pixel with grey above 127 is transparent; with no
// mask, the covered area is opaque.
TImageList::TEntry TImageList::Fit(const QImage &image, const QImage &mask) const {
  TEntry e;
  e.Image = QImage(FWidth, FHeight, QImage::Format_RGB32);
  e.Image.fill(qRgb(0, 0, 0));
  e.Mask = NewMask(FWidth, FHeight, true);
  const QImage src = image.convertToFormat(QImage::Format_ARGB32);
  const int w = std::min(FWidth, src.width());
  const int h = std::min(FHeight, src.height());
  const bool hasMask = !mask.isNull();
  const QImage m = hasMask ? mask.convertToFormat(QImage::Format_Mono) : QImage();
  for (int y = 0; y < h; ++y) {
    const QRgb *s = reinterpret_cast<const QRgb *>(src.constScanLine(y));
    QRgb *d = reinterpret_cast<QRgb *>(e.Image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      d[x] = qRgb(qRed(s[x]), qGreen(s[x]), qBlue(s[x]));
      bool transparent = false;
      if (hasMask && x < m.width() && y < m.height())
        transparent = qGray(m.pixel(x, y)) > 127;
      e.Mask.setPixel(x, y, transparent ? 1 : 0);
    }
  }
  return e;
}

int TImageList::Add(const QImage &image, const QImage &mask) {
  // Marks the list as allocated before storing the fitted entry.
  FAllocated = true;
  FImages.push_back(Fit(image, mask));
  return Count() - 1;
}

int TImageList::AddMasked(const QImage &image, TColor maskColor) {
  const QImage src = image.convertToFormat(QImage::Format_ARGB32);
  const TColor rgb = ColorToRGB(maskColor);
  const QRgb key = qRgb(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
  QImage mask = NewMask(src.width(), src.height(), false);
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) {
      const QRgb p = src.pixel(x, y);
      // Pixels with alpha below 128 are transparent, as are pixels matching maskColor. Alpha is
      // forced to 255 before the comparison, so only RGB counts. With clNone, only alpha decides.
      if (qAlpha(p) < 128 || (maskColor != clNone && (p | 0xFF000000u) == key))
        mask.setPixel(x, y, 1);
    }
  return Add(src, mask);
}

int TImageList::AddAlpha(const QImage &image) {
  return AddMasked(image, clNone);
}

void TImageList::AddImages(const TImageList &source) {
  // Adding a list to itself is skipped; the loop would otherwise append to the vector it is
  // iterating.
  if (&source == this)
    return;
  for (const TEntry &e : source.FImages)
    Add(e.Image, e.Mask);
}

void TImageList::Replace(int index, const QImage &image, const QImage &mask) {
  if (index < 0 || index >= Count())
    return;
  FImages[static_cast<size_t>(index)] = Fit(image, mask);
}

void TImageList::Delete(int index) {
  if (index < 0 || index >= Count())
    return;
  FImages.erase(FImages.begin() + index);
}

void TImageList::Clear() {
  FImages.clear();
}

QImage TImageList::Image(int index) const {
  if (index < 0 || index >= Count())
    return {};
  return FImages[static_cast<size_t>(index)].Image;
}

QImage TImageList::Mask(int index) const {
  if (index < 0 || index >= Count())
    return {};
  // An unmasked list reports an all-opaque mask, so every pixel is drawn.
  if (!Masked)
    return NewMask(FWidth, FHeight, false);
  return FImages[static_cast<size_t>(index)].Mask;
}

// The grey picture of the disabled drawing: white where the mask is
// transparent, so that SRCINVERT over the erased canvas restores it exactly.
static QImage GrayOverWhite(const QImage &image, const QImage &mask) {
  QImage g = image.copy();
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < g.width(); ++x)
      if (MaskBit(mask, x, y))
        g.setPixel(x, y, qRgb(255, 255, 255));
  MakeBitmapGray(g);
  return g;
}

// Transparent pixels get alpha 0 and the rest alpha 255; the disabled form is greyed first.
QImage TImageList::ArgbImage(int index, bool enabled) const {
  if (index < 0 || index >= Count())
    return {};
  const QImage mask = Mask(index);
  QImage src = Image(index);
  if (!enabled)
    MakeBitmapGray(src);
  QImage out(src.size(), QImage::Format_ARGB32);
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) {
      const QRgb p = src.pixel(x, y);
      out.setPixel(x, y, MaskBit(mask, x, y) ? qRgba(0, 0, 0, 0) : (p | 0xFF000000u));
    }
  return out;
}

QPixmap TImageList::Pixmap(int index, bool enabled) const {
  const QImage img = ArgbImage(index, enabled);
  return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

// The Normal, Active and Selected modes share one picture; Disabled gets the grey one.
QIcon TImageList::Icon(int index) const {
  QIcon icon;
  const QPixmap normal = Pixmap(index, true);
  if (normal.isNull())
    return icon;
  icon.addPixmap(normal, QIcon::Normal);
  icon.addPixmap(normal, QIcon::Active);
  icon.addPixmap(normal, QIcon::Selected);
  icon.addPixmap(Pixmap(index, false), QIcon::Disabled);
  return icon;
}

void TImageList::Draw(QPainter *canvas, int x, int y, int index, bool enabled) const {
  ImageListDrawHook(this, index, canvas, x, y, DrawingStyle, enabled);
}

void TImageList::Draw(QPainter *canvas, int x, int y, int index, TDrawingStyle style,
                      bool enabled) const {
  ImageListDrawHook(this, index, canvas, x, y, style, enabled);
}

// --------------------------------------------------------------------- drawing

void ImageListDrawHook(const TImageList *list, int index, QPainter *canvas, int x, int y,
                       TDrawingStyle style, bool enabled) {
  // Nothing is drawn without an active painter, an allocated list or a valid index.
  if (!list || !canvas || !canvas->isActive() || !list->HandleAllocated())
    return;
  if (index < 0 || index >= list->Count())
    return;
  const QImage image = list->Image(index);
  const QImage mask = list->Mask(index);

  if (!enabled) {
    QPaintEngine *engine = canvas->paintEngine();
    if (engine && engine->hasFeature(QPaintEngine::RasterOpModes)) {
      // Mask bits are white where transparent. SRCERASE gives white & ~dst = ~dst there, and black
      // & ~dst = 0 where opaque. XOR with the grey picture then turns ~dst back into dst, because
      // that picture is white there, and turns 0 into the grey pixel.
      const QImage maskBits = mask.convertToFormat(QImage::Format_RGB32);
      const QImage gray = GrayOverWhite(image, mask);
      canvas->save();
      canvas->setCompositionMode(QPainter::RasterOp_SourceAndNotDestination); // SRCERASE
      canvas->drawImage(x, y, maskBits);
      canvas->setCompositionMode(QPainter::RasterOp_SourceXorDestination); // SRCINVERT
      canvas->drawImage(x, y, gray);
      canvas->restore();
    } else {
      // Engines without raster operations get the same result by alpha.
      canvas->drawImage(x, y, list->ArgbImage(index, false));
    }
    return;
  }

  // Focus blends a quarter of the blend colour and selection blends half. A BlendColor of clNone
  // blends with the canvas, by lowering the painter's opacity to 0.75 or 0.5.
  const bool blend = list->Masked && (style == dsFocus || style == dsSelected);
  const double share = style == dsFocus ? 0.25 : 0.5;
  const bool blendWithCanvas = blend && list->BlendColor == clNone;
  const QRgb blendRgb = ListRgb(list->BlendColor);
  // Masked pixels are left clear when the list is masked and the style or background colour asks
  // for transparency; otherwise they are painted with BkColor.
  const bool transparent = list->Masked && (style == dsTransparent || list->BkColor == clNone ||
                                            list->BkColor == clDefault);
  const QRgb bk = ListRgb(list->BkColor);

  QImage out(image.size(), QImage::Format_ARGB32);
  for (int py = 0; py < image.height(); ++py)
    for (int px = 0; px < image.width(); ++px) {
      QRgb p = image.pixel(px, py);
      if (!MaskBit(mask, px, py)) {
        if (blend && !blendWithCanvas)
          p = Mix(p, blendRgb, share);
        out.setPixel(px, py, p | 0xFF000000u);
      } else {
        out.setPixel(px, py, transparent ? qRgba(0, 0, 0, 0) : bk);
      }
    }
  canvas->save();
  if (blendWithCanvas)
    canvas->setOpacity(canvas->opacity() * (1.0 - share));
  canvas->drawImage(x, y, out);
  canvas->restore();
}

void CopyImageListAsGray(const TImageList *source, TImageList *target) {
  if (!source || !target || source == target)
    return;
  target->Clear();
  target->Masked = source->Masked;
  target->DrawingStyle = source->DrawingStyle;
  // The size is set before the copy, because SetSize would drop images added at another size.
  target->SetSize(source->Width(), source->Height());
  target->ShareImages = source->ShareImages;
  target->AddImages(*source);
  // Each copied picture is greyed and stored back with its own mask, so transparency stays the
  // same.
  for (int i = 0; i < target->Count(); ++i) {
    QImage img = target->Image(i);
    const QImage mask = target->Mask(i);
    MakeBitmapGray(img);
    target->Replace(i, img, mask);
  }
}
