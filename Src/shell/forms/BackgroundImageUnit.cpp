/*
 * Draws a form's background picture and fills the rest of the client with the window colour or a
 * design-grid pattern. Property setters store the value and, as each needs, drop the cached
 * drawable image, tell the form through WM_BACKGROUND_CHANGED and ask for a repaint. Paint then
 * computes the picture rectangle, fills the strips around it and draws the cached image, which
 * GetDrawGraphic rebuilds lazily and which stays valid until DropCache.
 */
#include "forms/BackgroundImageUnit.h"

#include "forms/MultiForm.h"

#include <QImageReader>
#include <QPainter>
#include <cstdint>
#include <cstdlib>

// Multiplies in 64 bits and rounds half away from zero: MulDiv(7,3,2) is 11 and MulDiv(-7,3,2) is
// -11. A zero divisor gives -1.
int MulDiv(int a, int b, int c) {
  if (c == 0)
    return -1;
  int64_t n = int64_t(a) * b;
  int64_t d = c;
  bool negative = (n < 0) != (d < 0);
  int64_t q = (std::llabs(n) + std::llabs(d) / 2) / std::llabs(d);
  return int(negative ? -q : q);
}

TBackgroundImage::TBackgroundImage(TCustomMultiForm *owner)
    : QObject(owner), FOwnerForm(owner), FMargins(new TMargins(this)) {
  // Any margin edit goes through MarginsChanged, which drops the cache and repaints.
  FMargins->OnChange = [this](TMargins *) { MarginsChanged(); };
}

TBackgroundImage::~TBackgroundImage() = default;

void TBackgroundImage::Invalidate() {
  if (FOwnerForm)
    FOwnerForm->update();
}

void TBackgroundImage::DropCache() {
  FDrawGraphic = QImage();
  FDrawGraphicValid = false;
  FPngBitmap = QImage();
}

void TBackgroundImage::NotifyForm() {
  if (FOwnerForm)
    FOwnerForm->Perform(WM_BACKGROUND_CHANGED, 0, 0);
}

void TBackgroundImage::SetPicture(const TScadaPicture &picture, TPictureKind kind) {
  FPicture = picture;
  FPictureKind = kind;
  DropCache();
  NotifyForm();
  if (FOwnerForm)
    FOwnerForm->BackgroundStateChanged();
  Invalidate();
}

void TBackgroundImage::SetPictureImage(const QImage &image) {
  TScadaPicture p;
  p.SetImage(image);
  SetPicture(p, pkBitmap);
}

bool TBackgroundImage::LoadPictureFromFile(const QString &fileName) {
  QImageReader reader(fileName);
  const QByteArray format = reader.format();
  QImage image = reader.read();
  // An unreadable file returns false and leaves the current picture unchanged.
  if (image.isNull())
    return false;
  // Formats other than png, bmp and jpeg become pkOther, which GetDrawGraphic draws without keying
  // out any colour.
  TPictureKind kind = pkOther;
  if (format == "png")
    kind = pkPng;
  else if (format == "bmp")
    kind = pkBitmap;
  else if (format == "jpeg" || format == "jpg")
    kind = pkJpeg;
  TScadaPicture p;
  p.SetImage(image);
  SetPicture(p, kind);
  return true;
}

void TBackgroundImage::SetDesignGrid(int v) {
  if (v == FDesignGrid)
    return;
  // The grid tile is g pixels square, so a new grid size needs a new tile as well as a new
  // drawable.
  FGridBitmap = QImage();
  FDesignGrid = v;
  DropCache();
  NotifyForm();
}

void TBackgroundImage::SetVisible(bool v) {
  if (v == FVisible)
    return;
  FVisible = v;
  NotifyForm();
  if (FOwnerForm) {
    FOwnerForm->BackgroundStateChanged();
    // repaint redraws at once instead of queueing an update.
    FOwnerForm->repaint();
  }
}

void TBackgroundImage::SetLayout(TTextLayout v) {
  if (v == FLayout)
    return;
  FLayout = v;
  NotifyForm();
  Invalidate();
}

void TBackgroundImage::SetAlignment(TAlignment v) {
  if (v == FAlignment)
    return;
  FAlignment = v;
  NotifyForm();
  Invalidate();
}

void TBackgroundImage::SetStretch(bool v) {
  if (v == FStretch)
    return;
  FStretch = v;
  DropCache();
  NotifyForm();
  Invalidate();
}

void TBackgroundImage::SetTransparent(bool v) {
  if (v == FTransparent)
    return;
  FTransparent = v;
  DropCache();
  NotifyForm();
  Invalidate();
}

void TBackgroundImage::SetMargins(TMargins *v) {
  if (v && v != FMargins) {
    auto keep = FMargins->OnChange;
    FMargins->OnChange = nullptr; // one notice for the whole assignment
    FMargins->Assign(v);
    FMargins->OnChange = keep;
  }
  DropCache();
  NotifyForm();
}

void TBackgroundImage::MarginsChanged() {
  DropCache();
  NotifyForm();
  Invalidate();
}

void TBackgroundImage::SetAlwaysShowGrid(bool v) {
  // The PNG bitmap keeps the dots it was made with until the next change
  // that drops it.
  FAlwaysShowGrid = v;
  Invalidate();
}

// No cache drop: scaling happens when the image is drawn into its rectangle.
void TBackgroundImage::SetScale(int M, int D) {
  FScaleM = M;
  FScaleD = D;
  Invalidate();
}

void TBackgroundImage::ColorChanged() {
  // Only the grid tile uses the window colour; the drawable image does not.
  FGridBitmap = QImage();
}

QColor TBackgroundImage::WindowColor() const {
  return FOwnerForm ? FOwnerForm->palette().color(QPalette::Window) : QColor(Qt::white);
}

QRect TBackgroundImage::ClientRect() const {
  return FOwnerForm ? FOwnerForm->rect() : QRect();
}

QRect TBackgroundImage::GetDrawRect() const {
  const QRect c = ClientRect();
  // Exclusive right and bottom, as the platform's rectangles.
  int left = c.left(), top = c.top(), right = c.left() + c.width(), bottom = c.top() + c.height();
  // When stretched, the picture spans from the margin-shifted, scaled top-left to the client's far
  // edges less the right and bottom margins. Otherwise it keeps its own size at the margin offset,
  // shifted by the form's alignment offset when the form aligns, and is scaled by M/D.
  if (FStretch) {
    left = MulDiv(left + FMargins->Left(), FScaleM, FScaleD);
    top = MulDiv(top + FMargins->Top(), FScaleM, FScaleD);
    right -= FMargins->Right();
    bottom -= FMargins->Bottom();
  } else if (FOwnerForm && FOwnerForm->inherits("TMultiForm")) {
    const QPoint off = FOwnerForm->AlignForm() != A_NONE ? FOwnerForm->AlignOffset() : QPoint();
    left += off.x() + FMargins->Left();
    top += off.y() + FMargins->Top();
    int w = FPicture.Image().width(), h = FPicture.Image().height();
    if (FScaleM != FScaleD) {
      left = MulDiv(left, FScaleM, FScaleD);
      top = MulDiv(top, FScaleM, FScaleD);
      w = MulDiv(w, FScaleM, FScaleD);
      h = MulDiv(h, FScaleM, FScaleD);
    }
    right = left + w;
    bottom = top + h;
  }
  return QRect(left, top, right - left, bottom - top);
}

const QImage &TBackgroundImage::GetDrawGraphic() {
  if (FDrawGraphicValid)
    return FDrawGraphic;
  const QImage &src = FPicture.Image();
  if (src.isNull()) {
    FDrawGraphic = QImage();
  } else if (FPictureKind == pkPng) {
    // Alpha goes over white first, so that white is the one key colour.
    FPngBitmap = QImage(src.size(), QImage::Format_ARGB32);
    FPngBitmap.fill(Qt::white);
    {
      QPainter p(&FPngBitmap);
      p.drawImage(0, 0, src);
    }
    // Grid dots are burnt into the composited PNG before the white keying.
    DrawGridDots(FPngBitmap);
    if (FTransparent) {
      const QRgb white = qRgb(255, 255, 255);
      for (int y = 0; y < FPngBitmap.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(FPngBitmap.scanLine(y));
        for (int x = 0; x < FPngBitmap.width(); ++x)
          if (line[x] == white)
            line[x] = 0;
      }
    }
    FDrawGraphic = FPngBitmap;
  } else if (FPictureKind == pkBitmap && FTransparent) {
    // A transparent bitmap drops the colour of its bottom-left pixel.
    QImage img = src.convertToFormat(QImage::Format_ARGB32);
    // Alpha is ignored in both the key and the comparison, so only RGB has to match; matching
    // pixels become fully transparent.
    const QRgb key = img.pixel(0, img.height() - 1) | 0xFF000000u;
    for (int y = 0; y < img.height(); ++y) {
      auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
      for (int x = 0; x < img.width(); ++x)
        if ((line[x] | 0xFF000000u) == key)
          line[x] = 0;
    }
    FDrawGraphic = img;
  } else {
    FDrawGraphic = src;
  }
  FDrawGraphicValid = true;
  return FDrawGraphic;
}

void TBackgroundImage::FillBackground(QPainter &painter, const QRect &rect) {
  if (rect.isEmpty())
    return;
  const int g = FDesignGrid;
  // Grids of 3 px or less are never drawn.
  if (FAlwaysShowGrid && g > 3) {
    if (FGridBitmap.isNull()) {
      FGridBitmap = QImage(g, g, QImage::Format_RGB32);
      FGridBitmap.fill(WindowColor());
      FGridBitmap.setPixel(0, 0, qRgb(0, 0, 0));
    }
    // A texture brush tiles from the painter's origin, the client's top-left,
    // so the dots line up across every strip.
    painter.fillRect(rect, QBrush(FGridBitmap));
    return;
  }
  painter.fillRect(rect, WindowColor());
}

void TBackgroundImage::DrawGridDots(QImage &bitmap) const {
  const int g = FDesignGrid;
  if (!FAlwaysShowGrid || g <= 3)
    return;
  // Offsets the dots by the left and top margins: a grid of 8 and a left margin of 3 give x0 5,
  // and bitmap x 5 drawn 3 px in lands on client x 8.
  const int x0 = (g - FMargins->Left() % g) % g;
  const int y0 = (g - FMargins->Top() % g) % g;
  const QRgb black = qRgb(0, 0, 0);
  for (int y = y0; y < bitmap.height(); y += g)
    for (int x = x0; x < bitmap.width(); x += g)
      bitmap.setPixel(x, y, black);
}

void TBackgroundImage::DrawPicture(QPainter &painter, const QRect &r) {
  const QImage &g = GetDrawGraphic();
  if (g.isNull())
    return;
  // Stretched or scaled images are drawn into r; otherwise the image is drawn at r's top-left in
  // its natural size.
  if (FStretch || FScaleM != FScaleD)
    painter.drawImage(r, g);
  else
    painter.drawImage(r.topLeft(), g);
}

void TBackgroundImage::Paint(QPainter &painter) {
  if (!FOwnerForm)
    return;
  const QRect c = ClientRect();
  // A hidden picture leaves the whole client to the background fill.
  if (!FVisible) {
    FillBackground(painter, c);
    return;
  }
  const QImage &g = GetDrawGraphic();
  if (g.isNull())
    return;
  const QRect r = GetDrawRect();
  if (r != c) {
    const int cl = c.left(), ct = c.top(), cr = c.left() + c.width(), cb = c.top() + c.height();
    const int rl = r.left(), rt = r.top(), rr = r.left() + r.width(), rb = r.top() + r.height();
    // The strips above and below the picture span its width; those to its left and right span the
    // client's full height.
    FillBackground(painter, QRect(rl, ct, rr - rl, rt - ct));
    FillBackground(painter, QRect(rl, rb, rr - rl, cb - rb));
    FillBackground(painter, QRect(cl, ct, rl - cl, cb - ct));
    FillBackground(painter, QRect(rr, ct, cr - rr, cb - ct));
  } else {
    FillBackground(painter, c);
  }
  DrawPicture(painter, r);
}
