/*
 * Builds and draws a button's state images from one strip of up to four equal glyphs. TButtonGlyph
 * cuts the slice for a state and masks it, recolouring or embossing it first for the disabled
 * state. It stores the result in a TGlyphList of the slice size taken from the shared TGlyphCache,
 * keeping the slot index in FIndexes until ReleaseImages frees it. The cache is created by the
 * first glyph or build and freed by a glyph destructor that finds it empty. CalcLayout places the
 * glyph and caption inside the client rect, and DrawContent paints both.
 */
#include "buttons/ButtonGlyph.h"

#include "text/TextFormatUnit.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace {

std::unique_ptr<TGlyphCache> gCache;
// Counts the living TGlyphList objects for Instances.
int gListInstances = 0;

QRgb Rgb(TColor c) {
  // Alpha is forced opaque so that colour comparisons ignore it.
  return ColorToQColor(c).rgb() | 0xFF000000u;
}

// A mono mask (1 = transparent) of the pixels of colour c.
QImage MaskOfColour(const QImage &image, QRgb c) {
  QImage m(image.size(), QImage::Format_Mono);
  m.setColorCount(2);
  m.setColor(0, qRgb(0, 0, 0));
  m.setColor(1, qRgb(255, 255, 255));
  // Pixels of other colours start and stay at 0.
  m.fill(0);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) | 0xFF000000u) == (c | 0xFF000000u))
        m.setPixel(x, y, 1);
  return m;
}

QRgb BottomLeft(const QImage &image) {
  // The bottom-left pixel serves as the transparent colour; a null image gives black.
  return image.isNull() ? qRgb(0, 0, 0) : image.pixel(0, image.height() - 1) | 0xFF000000u;
}

} // namespace

// ------------------------------------------------------------ TGlyphList

TGlyphList::TGlyphList(int width, int height) : TImageList({}, width, height) {
  ++gListInstances;
}

TGlyphList::~TGlyphList() {
  --gListInstances;
}

int TGlyphList::Instances() {
  return gListInstances;
}

// Reuses the first freed slot; otherwise it appends a blank image and grows FUsed to Count().
int TGlyphList::TakeSlot() {
  for (size_t i = 0; i < FUsed.size(); ++i)
    if (!FUsed[i]) {
      FUsed[i] = true;
      return static_cast<int>(i);
    }
  Add(QImage(Width(), Height(), QImage::Format_RGB32));
  FUsed.resize(static_cast<size_t>(Count()), false);
  FUsed.back() = true;
  return Count() - 1;
}

int TGlyphList::AddMaskedImage(const QImage &image, TColor maskColor) {
  const int slot = TakeSlot();
  // Replace overwrites the slot's image and its mask.
  Replace(slot, image, MaskOfColour(image, Rgb(maskColor)));
  ++FCount;
  return slot;
}

void TGlyphList::ReleaseIndex(int index) {
  // An index out of range or already free is ignored, so a double release lowers FCount only once.
  if (index >= 0 && index < static_cast<int>(FUsed.size()) && FUsed[static_cast<size_t>(index)]) {
    FUsed[static_cast<size_t>(index)] = false;
    --FCount;
  }
}

// ------------------------------------------------------------ TGlyphCache

TGlyphCache::~TGlyphCache() = default;

TGlyphList *TGlyphCache::ListForSize(int width, int height) {
  // Lists of the same size are shared; the newest match wins.
  for (auto it = FLists.rbegin(); it != FLists.rend(); ++it)
    if ((*it)->Width() == width && (*it)->Height() == height)
      return it->get();
  FLists.push_back(std::make_unique<TGlyphList>(width, height));
  return FLists.back().get();
}

void TGlyphCache::ReleaseList(TGlyphList *list) {
  // A list that still has used slots stays in the cache.
  if (!list || list->UsedCount() != 0)
    return;
  std::erase_if(FLists, [list](const std::unique_ptr<TGlyphList> &l) { return l.get() == list; });
}

TGlyphCache *GlyphCache() {
  return gCache.get();
}

// ------------------------------------------------------------ recipes

QImage EmbossedDisabledImage(const QImage &source, int width, int height) {
  QImage out(width, height, QImage::Format_RGB32);
  out.fill(Rgb(clBtnFace));
  const bool mono = source.depth() == 1;
  // In a mono source the white pixels are marked, in any other the black ones.
  const QRgb marked = mono ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
  auto isMarked = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < source.width() && y < source.height() &&
           (source.pixel(x, y) | 0xFF000000u) == (marked | 0xFF000000u);
  };
  // The brush where the mask is set, the destination elsewhere: first
  // the highlight one pixel right and down, then the shadow in place.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (isMarked(x - 1, y - 1))
        out.setPixel(x, y, Rgb(clBtnHighlight));
  // The shadow pass runs second and overwrites highlight where the two meet: a lone marked pixel
  // at (2,2) gives highlight at (3,3) and shadow at (2,2).
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (isMarked(x, y))
        out.setPixel(x, y, Rgb(clBtnShadow));
  return out;
}

QImage MappedDisabledImage(const QImage &slice, TColor transparent) {
  QImage out = slice.convertToFormat(QImage::Format_RGB32);
  const QRgb white = qRgb(255, 255, 255), gray = qRgb(0x80, 0x80, 0x80);
  const QRgb clear = Rgb(transparent);
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      const QRgb s = slice.pixel(x, y) | 0xFF000000u;
      // Three masks over the copy in this order, each brushing its own set.
      QRgb d = out.pixel(x, y);
      // Later tests win: if the transparent colour is white, those pixels end as face colour.
      if (s == white)
        d = Rgb(clBtnHighlight);
      if (s == gray)
        d = Rgb(clBtnShadow);
      if (s == clear)
        d = Rgb(clBtnFace);
      out.setPixel(x, y, d);
    }
  return out;
}

// ------------------------------------------------------------ TButtonGlyph

TButtonGlyph::TButtonGlyph() {
  if (!gCache)
    gCache = std::make_unique<TGlyphCache>();
}

TButtonGlyph::~TButtonGlyph() {
  ReleaseImages();
  if (gCache && gCache->IsEmpty())
    gCache.reset();
}

void TButtonGlyph::Changed() {
  if (OnChange)
    OnChange();
}

void TButtonGlyph::AssignBitmap(const QImage &bitmap) {
  ReleaseImages();
  FOriginal = bitmap.isNull() ? QImage() : bitmap.convertToFormat(QImage::Format_RGB32);
  if (!bitmap.isNull() && bitmap.height() > 0) {
    // Taken from the bitmap's bottom-left pixel unless SetTransparentColor fixed it.
    if (!FFixedTransparent)
      FTransparentColor = QColorToColor(QColor(BottomLeft(FOriginal)));
    // Glyph count from the width: 64x16 gives 4 and 48x16 gives 3, while 80x16 gives 5 and falls
    // back to 1. A width that is not a multiple keeps the previous count.
    if (bitmap.width() % bitmap.height() == 0) {
      const int n = bitmap.width() / bitmap.height();
      FNumGlyphs = n < 5 && n > 0 ? n : 1;
    }
  }
  Changed();
}

void TButtonGlyph::SetImageCount(int n) {
  // 0 is ignored; other values are clamped, so 7 becomes 4.
  if (n != 0 && n != FNumGlyphs) {
    ReleaseImages();
    FNumGlyphs = std::clamp(n, 1, 4);
    Changed();
  }
}

void TButtonGlyph::SetTransparentColor(TColor c) {
  FTransparentColor = c;
  // Stays fixed for later bitmaps, which then no longer pick their own colour.
  FFixedTransparent = true;
  ReleaseImages();
  Changed();
}

void TButtonGlyph::ReleaseImages() {
  // Each built state gives back its slot and returns to -1, meaning not built.
  for (int &index : FIndexes) {
    if (index >= 0 && FGlyphList)
      FGlyphList->ReleaseIndex(index);
    index = -1;
  }
  // The cache drops the list only when no slot in it is still used.
  if (FGlyphList && gCache)
    gCache->ReleaseList(FGlyphList);
  FGlyphList = nullptr;
}

int TButtonGlyph::BuildStateImage(TButtonState state) {
  // With fewer than three glyphs the down state shares the up image.
  if (state == bsDown && FNumGlyphs < 3)
    state = bsUp;
  // A reference, so the slot found below is stored in FIndexes.
  int &index = FIndexes[static_cast<size_t>(state)];
  if (index >= 0)
    return index;
  if (FOriginal.isNull() || FOriginal.width() == 0 || FOriginal.height() == 0)
    return -1;
  // Slice size: a 64x16 strip of 4 glyphs gives 16x16.
  const int iw = FOriginal.width() / FNumGlyphs, ih = FOriginal.height();
  if (iw <= 0)
    return -1;
  if (!gCache)
    gCache = std::make_unique<TGlyphCache>();
  if (!FGlyphList)
    FGlyphList = gCache->ListForSize(iw, ih);
  // A state whose ordinal is not below FNumGlyphs takes the first slice.
  const int pos = static_cast<int>(state) < FNumGlyphs ? static_cast<int>(state) : 0;
  const QImage slice = FOriginal.copy(pos * iw, 0, iw, ih);
  if (state != bsDisabled) {
    const TColor mask =
        FFixedTransparent ? FTransparentColor : QColorToColor(QColor(BottomLeft(slice)));
    index = FGlyphList->AddMaskedImage(slice, mask);
  } else {
    // With several glyphs the disabled slice is recoloured. A single glyph is embossed from the
    // whole original, which then has the slice width.
    const QImage img =
        FNumGlyphs > 1 ? MappedDisabledImage(slice, FTransparentColor)
                       : EmbossedDisabledImage(FOriginal, iw, ih);
    // The built image is masked by its own bottom-left pixel.
    index = FGlyphList->AddMaskedImage(img, QColorToColor(QColor(BottomLeft(img))));
  }
  return index;
}

QImage TButtonGlyph::StateImage(TButtonState state) {
  const int i = BuildStateImage(state);
  return i >= 0 && FGlyphList ? FGlyphList->Image(i) : QImage();
}

TGlyphLayout TButtonGlyph::CalcLayout(const QFontMetrics &fm, const QRect &client,
                                      const QPoint &offset, const QString &caption,
                                      TButtonLayout layout, int margin, int spacing,
                                      uint32_t flags) const {
  // Right-aligned text swaps the left and right layouts.
  if (flags & DT_RIGHT) {
    if (layout == blGlyphLeft)
      layout = blGlyphRight;
    else if (layout == blGlyphRight)
      layout = blGlyphLeft;
  }
  const int cw = client.width(), ch = client.height();
  int gw = 0, gh = 0;
  if (!FOriginal.isNull()) {
    gw = FOriginal.width() / FNumGlyphs;
    gh = FOriginal.height();
  }
  int tw = 0, th = 0;
  if (!caption.isEmpty()) {
    // The caption is measured wrapping within the client width.
    const QRect t = fm.boundingRect(QRect(0, 0, cw, 0), Qt::TextShowMnemonic, caption);
    tw = t.width();
    th = t.height();
  }
  QPoint g;
  QPoint t;
  const bool horizontal = layout == blGlyphLeft || layout == blGlyphRight;
  if (horizontal) {
    // Centred across the layout axis: ch 24 and gh 16 give (24-16+1)/2 = 4.
    g.setY((ch - gh + 1) / 2);
    t.setY((ch - th + 1) / 2);
  } else {
    g.setX((cw - gw + 1) / 2);
    t.setX((cw - tw + 1) / 2);
  }
  // Without either text or glyph there is no gap.
  if (tw == 0 || gw == 0)
    spacing = 0;
  const int free = horizontal ? cw : ch;
  const int glyph = horizontal ? gw : gh;
  const int text = horizontal ? tw : th;
  // A margin of -1 centres the pair. With free 100, glyph 16 and text 40, a spacing of -1 gives
  // margin = spacing = 44/3 = 14, while a spacing of 4 gives margin (100-16-4-40+1)/2 = 20.
  if (margin == -1) {
    if (spacing == -1) {
      margin = spacing = (free - glyph - text) / 3;
    } else {
      margin = (free - glyph - spacing - text + 1) / 2;
    }
  } else if (spacing == -1) {
    // A fixed margin of 4 gives spacing (100-4-16-40)/2 = 20.
    spacing = (free - margin - glyph - text) / 2;
  }
  switch (layout) {
  case blGlyphLeft:
    g.setX(margin);
    t.setX(margin + gw + spacing);
    break;
  case blGlyphRight:
    // The glyph is measured from the far edge and the text sits before it.
    g.setX(cw - margin - gw);
    t.setX(g.x() - spacing - tw);
    break;
  case blGlyphTop:
    g.setY(margin);
    t.setY(margin + gh + spacing);
    break;
  case blGlyphBottom:
    g.setY(ch - margin - gh);
    t.setY(g.y() - spacing - th);
    break;
  }
  TGlyphLayout out;
  out.GlyphPos = g + client.topLeft() + offset;
  // Classic frames (no visual themes): the text moves with the offset too.
  out.TextRect = QRect(t + client.topLeft() + offset, QSize(tw, th));
  return out;
}

void TButtonGlyph::DrawContent(QPainter &p, const QRect &client, const QPoint &offset,
                               const QString &caption, TButtonLayout layout, int margin,
                               int spacing, TButtonState state, bool transparent,
                               uint32_t flags, TColor faceColor, TColor fontColor) {
  const TGlyphLayout l =
      CalcLayout(QFontMetrics(p.font()), client, offset, caption, layout, margin, spacing, flags);
  DrawImage(p, l.GlyphPos, state, transparent, faceColor);
  DrawCaption(p, caption, l.TextRect, state, flags, fontColor);
}

void TButtonGlyph::DrawImage(QPainter &p, const QPoint &pos, TButtonState state,
                             bool transparent, TColor faceColor) {
  const int index = BuildStateImage(state);
  if (index < 0 || !FGlyphList)
    return;
  // The face colour is filled behind the glyph unless the button is transparent, in the exclusive
  // state, or the colour is clNone.
  if (!transparent && state != bsExclusive && faceColor != clNone)
    p.fillRect(QRect(pos, QSize(FGlyphList->Width(), FGlyphList->Height())),
               ColorToQColor(faceColor));
  p.drawPixmap(pos, FGlyphList->Pixmap(index, true));
}

void TButtonGlyph::DrawCaption(QPainter &p, const QString &caption, const QRect &rect,
                               TButtonState state, uint32_t, TColor fontColor) {
  if (caption.isEmpty())
    return;
  const int align = Qt::AlignCenter | Qt::TextShowMnemonic;
  p.save();
  // Disabled text is drawn twice: highlight one pixel down and right, then shadow in place.
  if (state == bsDisabled) {
    p.setPen(ColorToQColor(clBtnHighlight));
    p.drawText(rect.translated(1, 1), align, caption);
    p.setPen(ColorToQColor(clBtnShadow));
  } else {
    p.setPen(ColorToQColor(fontColor));
  }
  p.drawText(rect, align, caption);
  p.restore();
}
