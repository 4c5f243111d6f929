// Image lists of the framework and their drawing: every image-list draw goes
// through ImageListDrawHook, which draws disabled images grey by luminance
// instead of the platform's own disabled look. The shared item-class lists
// (HWUtilsDialogs.h) and the windows' tool bars and menus use this class;
// widgets get the same pixels through Icon(), whose Disabled pixmap is the
// grey image.
#pragma once

#include "gui/Graphics.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <string>
#include <vector>

class QPainter;

enum TDrawingStyle { dsFocus, dsSelected, dsNormal, dsTransparent };

// A list of equally sized images, each with a 1-bit mask. The list is
// "allocated" once an image was added or HandleNeeded ran; a list that is not
// allocated draws nothing.
class TImageList {
public:
  explicit TImageList(std::string name = {}, int width = 16, int height = 16, int allocBy = 4);
  TImageList(const TImageList &) = delete;
  TImageList &operator=(const TImageList &) = delete;

  const std::string &Name() const { return FName; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // A new size drops every image, as a new list of that size would.
  void SetSize(int width, int height);
  void SetWidth(int width) { SetSize(width, FHeight); }
  void SetHeight(int height) { SetSize(FWidth, height); }
  int AllocBy() const { return FAllocBy; }

  bool Masked = true;
  TDrawingStyle DrawingStyle = dsNormal;
  TColor BkColor = clNone;
  TColor BlendColor = clNone;
  bool ShareImages = false;

  bool HandleAllocated() const { return FAllocated; }
  void HandleNeeded() { FAllocated = true; }

  int Count() const { return static_cast<int>(FImages.size()); }
  // Adds an image with its mask (Format_Mono, 1 = transparent; a null mask is
  // all opaque). Both are cut or padded to the list's size. Returns the index.
  int Add(const QImage &image, const QImage &mask = QImage());
  // Adds an image whose pixels of maskColor (an RGB colour) are transparent.
  int AddMasked(const QImage &image, TColor maskColor);
  // Adds an image whose alpha decides the mask (alpha >= 128 is opaque).
  int AddAlpha(const QImage &image);
  void AddImages(const TImageList &source);
  void Replace(int index, const QImage &image, const QImage &mask);
  void Delete(int index);
  void Clear();

  // The image (RGB32) and its mask (Format_Mono, 1 = transparent); null when
  // the index is out of range.
  QImage Image(int index) const;
  QImage Mask(int index) const;
  // The image with the mask as alpha; disabled: its grey version.
  QPixmap Pixmap(int index, bool enabled = true) const;
  QImage ArgbImage(int index, bool enabled = true) const;
  // Normal, active and selected: the image; disabled: the grey image.
  QIcon Icon(int index) const;

  void Draw(QPainter *canvas, int x, int y, int index, bool enabled = true) const;
  void Draw(QPainter *canvas, int x, int y, int index, TDrawingStyle style, bool enabled) const;

private:
  struct TEntry {
    QImage Image; // RGB32
    QImage Mask;  // Mono, 1 = transparent
  };
  TEntry Fit(const QImage &image, const QImage &mask) const;

  std::string FName;
  int FWidth;
  int FHeight;
  int FAllocBy;
  bool FAllocated = false;
  std::vector<TEntry> FImages;
};

// Y = (77 R + 150 G + 29 B) >> 8 for every pixel; the bitmap becomes RGB32
// (alpha is dropped, as a 24-bit bitmap has none).
void MakeBitmapGray(QImage &bitmap);
// The grey value of one RGB pixel.
int GrayLevel(int r, int g, int b);

// Clears the target, copies Masked, DrawingStyle, size and ShareImages, adds
// every source image and replaces each by its grey version with the same
// mask. Nothing when either list is missing.
void CopyImageListAsGray(const TImageList *source, TImageList *target);

// Draws one image. Enabled: in the list's own size with its background and
// blend colours and the given style. Disabled: the mask goes onto the canvas
// by SRCERASE and the grey image (white where transparent) by SRCINVERT, so
// opaque pixels come out grey and transparent pixels keep the canvas.
void ImageListDrawHook(const TImageList *list, int index, QPainter *canvas, int x, int y,
                       TDrawingStyle style, bool enabled);
