// The speed button's glyph: the source bitmap with up to four images side
// by side (up, disabled, pressed, held down), one masked image per drawing
// state built on demand into a glyph list shared by every glyph of that
// image size (TGlyphCache, one per process), and the layout of glyph and
// caption inside the button. GUI thread only.
#pragma once

#include "ImgListUnit.h"
#include "gui/Graphics.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QPainter;

namespace ButtonGlyphEnums {
Q_NAMESPACE
enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
Q_ENUM_NS(TButtonLayout)
} // namespace ButtonGlyphEnums
using TButtonLayout = ButtonGlyphEnums::TButtonLayout;
using enum ButtonGlyphEnums::TButtonLayout;

// The drawing states; the numbers are the image positions in the bitmap.
enum TButtonState { bsUp = 0, bsDisabled = 1, bsDown = 2, bsExclusive = 3 };

// An image list whose released slots are reused (lowest free first); a
// released slot keeps its image until it is taken again.
class TGlyphList : public TImageList {
public:
  TGlyphList(int width, int height);
  ~TGlyphList();
  int AddMaskedImage(const QImage &image, TColor maskColor);
  void ReleaseIndex(int index);
  int UsedCount() const { return FCount; }
  static int Instances();

private:
  int TakeSlot();
  std::vector<bool> FUsed;
  int FCount = 0;
};

// One glyph list per image size for the whole process.
class TGlyphCache {
public:
  ~TGlyphCache();
  TGlyphList *ListForSize(int width, int height);
  // A list with no used slot leaves the cache and is freed.
  void ReleaseList(TGlyphList *list);
  bool IsEmpty() const { return FLists.empty(); }
  int Count() const { return static_cast<int>(FLists.size()); }

private:
  std::vector<std::unique_ptr<TGlyphList>> FLists;
};
// The process cache; nil while there is none.
TGlyphCache *GlyphCache();

struct TGlyphLayout {
  QPoint GlyphPos;
  QRect TextRect;
};

class TButtonGlyph {
public:
  TButtonGlyph();
  ~TButtonGlyph();
  TButtonGlyph(const TButtonGlyph &) = delete;
  TButtonGlyph &operator=(const TButtonGlyph &) = delete;

  const QImage &Bitmap() const { return FOriginal; }
  // Copies bitmap; a width that is a whole multiple of the height below 5
  // gives the image count, a greater multiple gives 1, no multiple keeps it.
  void AssignBitmap(const QImage &bitmap);
  int NumGlyphs() const { return FNumGlyphs; }
  void SetImageCount(int n);
  TColor TransparentColor() const { return FTransparentColor; }
  // A colour given here is fixed: it masks the images instead of the
  // bottom-left pixel.
  void SetTransparentColor(TColor c);
  void ReleaseImages();
  // The list index of the state's image, built when needed; -1 for an
  // empty bitmap.
  int BuildStateImage(TButtonState state);
  TGlyphList *GlyphList() const { return FGlyphList; }
  // The state's image as built (null when there is none).
  QImage StateImage(TButtonState state);

  // Glyph position and text rectangle in client (DT_RIGHT in flags swaps
  // left and right).
  TGlyphLayout CalcLayout(const QFontMetrics &fm, const QRect &client, const QPoint &offset,
                          const QString &caption, TButtonLayout layout, int margin,
                          int spacing, uint32_t flags) const;
  // Glyph over faceColor (unless transparent or held down), then caption.
  void DrawContent(QPainter &p, const QRect &client, const QPoint &offset, const QString &caption,
                   TButtonLayout layout, int margin, int spacing, TButtonState state,
                   bool transparent, uint32_t flags, TColor faceColor, TColor fontColor);
  void DrawImage(QPainter &p, const QPoint &pos, TButtonState state, bool transparent,
                 TColor faceColor);
  void DrawCaption(QPainter &p, const QString &caption, const QRect &rect, TButtonState state,
                   uint32_t flags, TColor fontColor);

  std::function<void()> OnChange;

private:
  void Changed();

  QImage FOriginal;
  TColor FTransparentColor = clOlive;
  bool FFixedTransparent = false;
  int FNumGlyphs = 1;
  std::array<int, 4> FIndexes{-1, -1, -1, -1};
  TGlyphList *FGlyphList = nullptr;
};

// The glyph recipes on their own, for the glyph and its tests.
// The disabled image of a bitmap with one glyph: its black pixels embossed.
QImage EmbossedDisabledImage(const QImage &source, int width, int height);
// The second image of a multi-glyph bitmap with white, gray 0x808080 and
// the transparent colour mapped to the button's system colours.
QImage MappedDisabledImage(const QImage &slice, TColor transparent);
