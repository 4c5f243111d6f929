// The background picture every framework window owns: a picture in the
// client area with margins, stretching, transparency and a dotted design
// grid, the rest filled in the window's colour. The window paints it before
// its own painting; mimic windows re-lay out on WM_BACKGROUND_CHANGED.
#pragma once

#include "base/Margins.h"
#include "base/ScadaLimits.h"
#include "gui/Graphics.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

class QPainter;
class TCustomMultiForm;

// a * b / c rounded half away from zero (c 0 gives -1, as the platform's).
int MulDiv(int a, int b, int c);

namespace BackgroundEnums {
Q_NAMESPACE
enum TTextLayout { tlTop, tlCenter, tlBottom };
Q_ENUM_NS(TTextLayout)
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
Q_ENUM_NS(TAlignment)
} // namespace BackgroundEnums
using TTextLayout = BackgroundEnums::TTextLayout;
using TAlignment = BackgroundEnums::TAlignment;
using enum BackgroundEnums::TTextLayout;
using enum BackgroundEnums::TAlignment;

// What kind of picture the holder keeps: PNG pictures are drawn through a
// bitmap of their own, bitmaps key out their bottom-left colour when
// transparent, JPEG ignores transparency.
enum TPictureKind { pkBitmap, pkPng, pkJpeg, pkOther };

class TBackgroundImage : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:DesignGrid", "8")
  Q_CLASSINFO("default:Visible", "1")
  Q_CLASSINFO("default:Stretch", "0")
  Q_CLASSINFO("default:Transparent", "0")
  Q_CLASSINFO("default:AlwaysShowGrid", "0")
  Q_PROPERTY(int DesignGrid READ DesignGrid WRITE SetDesignGrid)
  Q_PROPERTY(QImage Picture READ PictureImage WRITE SetPictureImage)
  Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
  Q_PROPERTY(BackgroundEnums::TTextLayout Layout READ Layout WRITE SetLayout)
  Q_PROPERTY(BackgroundEnums::TAlignment Alignment READ Alignment WRITE SetAlignment)
  Q_PROPERTY(bool Stretch READ Stretch WRITE SetStretch)
  Q_PROPERTY(bool Transparent READ Transparent WRITE SetTransparent)
  Q_PROPERTY(TMargins *Margins READ Margins WRITE SetMargins)
  Q_PROPERTY(QString ImageSrcPath READ ImageSrcPath WRITE SetImageSrcPath)
  Q_PROPERTY(bool AlwaysShowGrid READ AlwaysShowGrid WRITE SetAlwaysShowGrid)

public:
  explicit TBackgroundImage(TCustomMultiForm *owner);
  ~TBackgroundImage() override;

  int DesignGrid() const { return FDesignGrid; }
  void SetDesignGrid(int v);
  const TScadaPicture &Picture() const { return FPicture; }
  TPictureKind PictureKind() const { return FPictureKind; }
  // Takes a copy of the picture (always, even the same one).
  void SetPicture(const TScadaPicture &picture, TPictureKind kind);
  // Reads a picture file, its kind from its content; false (picture
  // unchanged) when it cannot be read.
  bool LoadPictureFromFile(const QString &fileName);
  QImage PictureImage() const { return FPicture.Image(); }
  void SetPictureImage(const QImage &image);
  bool Visible() const { return FVisible; }
  void SetVisible(bool v);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout v);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  bool Stretch() const { return FStretch; }
  void SetStretch(bool v);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool v);
  TMargins *Margins() const { return FMargins; }
  void SetMargins(TMargins *v);
  QString ImageSrcPath() const { return FImageSrcPath; }
  void SetImageSrcPath(const QString &v) { FImageSrcPath = v; }
  bool AlwaysShowGrid() const { return FAlwaysShowGrid; }
  void SetAlwaysShowGrid(bool v);

  // True while it paints the whole client itself (the window skips erasing).
  bool CoversBackground() const { return FVisible && !FPicture.Empty(); }

  // Paints the owner's client area.
  void Paint(QPainter &painter);
  void SetScale(int M, int D);
  // The window's colour changed: the grid tile is made again.
  void ColorChanged();
  void NotifyForm();

  // The steps of the painting, open for the window and its tests.
  QRect GetDrawRect() const;
  // The graphic to draw (null image when there is none), cached.
  const QImage &GetDrawGraphic();
  void FillBackground(QPainter &painter, const QRect &rect);
  void DrawGridDots(QImage &bitmap) const;
  void DrawPicture(QPainter &painter, const QRect &r);
  int ScaleM() const { return FScaleM; }
  int ScaleD() const { return FScaleD; }

private:
  void MarginsChanged();
  void DropCache();
  void Invalidate();
  QColor WindowColor() const;
  QRect ClientRect() const;

  TTextLayout FLayout = tlTop;
  TAlignment FAlignment = taLeftJustify;
  TScadaPicture FPicture;
  TPictureKind FPictureKind = pkBitmap;
  int FDesignGrid = 8;
  TCustomMultiForm *FOwnerForm;
  bool FVisible = true;
  bool FStretch = false;
  bool FTransparent = false;
  TMargins *FMargins;
  QString FImageSrcPath;
  QImage FDrawGraphic;
  bool FDrawGraphicValid = false;
  QImage FPngBitmap;
  bool FAlwaysShowGrid = false;
  QImage FGridBitmap;
  int FScaleM = 1000, FScaleD = 1000;
};
