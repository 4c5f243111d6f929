// TScadaLines, the pipes and flow lines of mimic diagrams: dashed strips
// along chosen sides of the rectangle, or one poly-line through a point
// list. The dash pattern creeps round the frame while the tag's state
// value lies in the running range and outside the stopping range; a
// visible range shows or hides the lines. It only reads its tag. The creep
// rides the shared clock tick; lines that are not running stay off the
// clock list, so a still plant costs no work per tick. Clicks away from the
// strips go to the widget beneath.
#pragma once

#include "base/Margins.h"
#include "base/MouseBeneath.h"
#include "base/ScadaComponent.h"
#include "base/ScadaTypes.h"
#include "shapes/SShapes.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <cstdint>
#include <functional>
#include <vector>

class QMouseEvent;
class QPaintEvent;
class TForm;

namespace SLinesEnums {
Q_NAMESPACE
enum TLineSide { lsTop = 0x1, lsRight = 0x2, lsButtom = 0x4, lsLeft = 0x8 };
Q_DECLARE_FLAGS(TLineStyle, TLineSide)
Q_FLAG_NS(TLineStyle)
enum TBrushStyle { bsSolid, bsClear };
Q_ENUM_NS(TBrushStyle)
} // namespace SLinesEnums
Q_DECLARE_OPERATORS_FOR_FLAGS(SLinesEnums::TLineStyle)
using TLineStyle = SLinesEnums::TLineStyle;
using enum SLinesEnums::TLineSide;
using TBrushStyle = SLinesEnums::TBrushStyle;
using enum SLinesEnums::TBrushStyle;

// The pen and the brush: a changed value calls OnChange (the owner repaints).
class TLinesPart : public QObject {
public:
  using QObject::QObject;
  std::function<void()> OnChange;

protected:
  template <class T> void Store(T &field, T v) {
    if (field != v) {
      field = v;
      if (OnChange)
        OnChange();
    }
  }
};

// The lines' pen: colour, dash style and width (the strips always use 1).
class TLinesPen : public TLinesPart {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:Color", "255")
  Q_CLASSINFO("default:Style", "4")
  Q_CLASSINFO("default:Width", "1")
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(ScadaPenEnums::TPenStyle Style READ Style WRITE SetStyle)
  Q_PROPERTY(int Width READ Width WRITE SetWidth)

public:
  explicit TLinesPen(QObject *parent = nullptr) : TLinesPart(parent) {}
  TColor Color() const { return FColor; }
  void SetColor(TColor v) { Store(FColor, v); }
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle v) { Store(FStyle, v); }
  int Width() const { return FWidth; }
  void SetWidth(int v) { Store(FWidth, v); }
  void Assign(const TLinesPen &source);

private:
  TColor FColor = clRed;
  TPenStyle FStyle = psDashDotDot;
  int FWidth = 1;
};

// The brush: a solid brush fills the gaps of a styled pen.
class TLinesBrush : public TLinesPart {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:Color", "16777215")
  Q_CLASSINFO("default:Style", "0")
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(SLinesEnums::TBrushStyle Style READ Style WRITE SetStyle)

public:
  explicit TLinesBrush(QObject *parent = nullptr) : TLinesPart(parent) {}
  TColor Color() const { return FColor; }
  void SetColor(TColor v) { Store(FColor, v); }
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle v) { Store(FStyle, v); }
  void Assign(const TLinesBrush &source);

private:
  TColor FColor = clWhite;
  TBrushStyle FStyle = bsSolid;
};

// The dash pattern of a pen style as on/off pixel runs with a 24-pixel
// period; empty for a solid pen.
std::vector<int> LinesDashPattern(TPenStyle style);
// The strips the hit test and the animation repaint cover.
bool LinesStripContains(TLineStyle style, int lineWidth, int width, int height, const QPoint &p);
QRegion LinesStripRegion(TLineStyle style, int lineWidth, int width, int height);

class TScadaLines : public TScadaComponent, public TLegacyPropertyReader {
  Q_OBJECT
  Q_CLASSINFO("default:Value", "0")
  Q_CLASSINFO("default:DirectionForward", "1")
  Q_CLASSINFO("default:ValueStopMin", "2")
  Q_CLASSINFO("default:ValueStopMax", "4")
  Q_CLASSINFO("default:ValueRunMin", "1")
  Q_CLASSINFO("default:ValueRunMax", "6")
  Q_CLASSINFO("default:ValueVisibleMin", "1")
  Q_CLASSINFO("default:ValueVisibleMax", "15")
  Q_CLASSINFO("default:ValueMask", "-1")
  Q_CLASSINFO("default:MaxY", "0")
  Q_CLASSINFO("default:ManualCtrl", "0")
  Q_CLASSINFO("default:RegCtrl", "0")
  Q_CLASSINFO("default:TimerPrescaller", "1")
  Q_PROPERTY(int Value READ Value WRITE SetValue)
  Q_PROPERTY(SLinesEnums::TLineStyle LineStyle READ LineStyle WRITE SetLineStyle)
  Q_PROPERTY(TLinesBrush *Brush READ Brush)
  Q_PROPERTY(TLinesPen *Pen READ Pen)
  Q_PROPERTY(bool DirectionForward READ DirectionForward WRITE SetDirectionForward)
  Q_PROPERTY(int ValueStopMin READ ValueStopMin WRITE SetValueStopMin)
  Q_PROPERTY(int ValueStopMax READ ValueStopMax WRITE SetValueStopMax)
  Q_PROPERTY(int ValueRunMin READ ValueRunMin WRITE SetValueRunMin)
  Q_PROPERTY(int ValueRunMax READ ValueRunMax WRITE SetValueRunMax)
  Q_PROPERTY(int ValueVisibleMin READ ValueVisibleMin WRITE SetValueVisibleMin)
  Q_PROPERTY(int ValueVisibleMax READ ValueVisibleMax WRITE SetValueVisibleMax)
  Q_PROPERTY(int ValueMask READ ValueMask WRITE SetValueMask)
  Q_PROPERTY(TPointCollection *PointCollection READ PointCollection)
  Q_PROPERTY(bool PolyLines READ PolyLines WRITE SetPolyLines)
  Q_PROPERTY(int PointsCount READ PointsCount STORED false)
  Q_PROPERTY(double MaxY READ MaxY WRITE SetMaxY)
  Q_PROPERTY(bool ManualCtrl READ ManualCtrl WRITE SetManualCtrl)
  Q_PROPERTY(bool RegCtrl READ RegCtrl WRITE SetRegCtrl)
  Q_PROPERTY(int LineWidth READ LineWidth WRITE SetLineWidth)
  Q_PROPERTY(int TimerPrescaller READ TimerPrescaller WRITE SetTimerPrescaller)

public:
  explicit TScadaLines(QWidget *parent = nullptr);
  ~TScadaLines() override;

  void SetTag(TTag *tag) override;

  int32_t Value() const { return FValue; }
  void SetValue(int32_t v);
  TLineStyle LineStyle() const { return FLineStyle; }
  void SetLineStyle(TLineStyle v);
  TLinesBrush *Brush() const { return FBrush; }
  TLinesPen *Pen() const { return FPen; }
  // A copy of pen with the width 1.
  void SetPen(const TLinesPen &pen);
  void SetBrush(const TLinesBrush &brush);
  bool DirectionForward() const { return FDirectionForward; }
  void SetDirectionForward(bool v) { FDirectionForward = v; }
  int32_t ValueStopMin() const { return FValueStopMin; }
  void SetValueStopMin(int32_t v);
  int32_t ValueStopMax() const { return FValueStopMax; }
  void SetValueStopMax(int32_t v);
  int32_t ValueRunMin() const { return FValueRunMin; }
  void SetValueRunMin(int32_t v);
  int32_t ValueRunMax() const { return FValueRunMax; }
  void SetValueRunMax(int32_t v);
  int32_t ValueVisibleMin() const { return FValueVisibleMin; }
  void SetValueVisibleMin(int32_t v);
  int32_t ValueVisibleMax() const { return FValueVisibleMax; }
  void SetValueVisibleMax(int32_t v);
  int32_t ValueMask() const { return FValueMask; }
  void SetValueMask(int32_t v) { FValueMask = v; }
  TPointCollection *PointCollection() const { return FPoints; }
  void SetPointCollection(const TPointCollection &points);
  bool PolyLines() const { return FPolyLines; }
  void SetPolyLines(bool v);
  int PointsCount() const;
  double MaxY() const { return FMaxY; }
  void SetMaxY(double v) { FMaxY = v; }
  bool ManualCtrl() const { return FManualCtrl; }
  void SetManualCtrl(bool v) { FManualCtrl = v; }
  bool RegCtrl() const { return FRegCtrl; }
  void SetRegCtrl(bool v) { FRegCtrl = v; }
  int LineWidth() const { return FLineWidth; }
  void SetLineWidth(int v);
  int TimerPrescaller() const { return FTimerPrescaller; }
  void SetTimerPrescaller(int v);

  // The lines take no clicks of their own: OnClick fires only when a drag
  // of their tag ends on no target, and the second press of a double-click
  // is one more press, so OnDblClick, kept for the forms that name it,
  // never fires from the mouse.
  std::function<void()> OnClick, OnDblClick;
  void Click() override;

  int Phase() const { return FPhase; }
  void SetPhase(int v) { FPhase = v; }
  int HoldOff() const { return FHoldOff; }
  bool Running() const;
  bool OnClockList() const { return FClockListener; }
  int PaintCount() const { return FPaintCount; }
  const QRegion &LastPaintRegion() const { return FLastPaintRegion; }
  std::function<void()> OnPaint;

  // Visibility from Value, then a full repaint (hold-off 5) or, for an
  // animation step, a repaint of the strips only.
  virtual void Refresher(bool animationStep);
  void Loaded() override;
  void DoLoaded() { Loaded(); }
  // "DoubleBuffered" of older forms.
  bool ReadLegacyProperty(const std::string &name, const QVariant &value) override;
  bool HintHitTest(const QPoint &clientPos) const override;

protected:
  bool GuardsFormCreating() const override { return true; }
  void OwnTagChanged(TTag *tag) override;
  void RangeTagChanged(TTag *) override {}
  void ClockTick() override;
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;

private:
  // What the strip images and the strip region were made for.
  struct TStripLook {
    TLineStyle style;
    int lineWidth = -1, width = 0, height = 0;
    TPenStyle penStyle = psSolid;
    TColor pen = 0, gap = 0;
    bool gaps = false;
    bool operator==(const TStripLook &) const = default;
  };
  TStripLook CurrentLook() const;
  // The strips of LineStyle, made again only when the look changed.
  const QRegion &StripRegion();
  void DrawStrips(QPainter &p);
  // Joins the clock list while running, leaves it otherwise.
  void UpdateClock();

  int32_t FValue = 0;
  TLineStyle FLineStyle = lsTop;
  int FPhase = 0;
  bool FDirectionForward = true;
  TLinesPen *FPen;
  TLinesBrush *FBrush;
  int32_t FValueMask = -1;
  int32_t FValueStopMin = 2, FValueStopMax = 4;
  int32_t FValueVisibleMin = 1, FValueVisibleMax = 15;
  int32_t FValueRunMin = 1, FValueRunMax = 6;
  TPointCollection *FPoints;
  bool FPolyLines = false;
  double FMaxY = 0;
  bool FManualCtrl = false, FRegCtrl = false;
  int FLineWidth = 1;
  int FHoldOff = 0;
  int FTimerPrescaller = 1;
  int FPrescalerCount = 1;
  bool FClockListener = false;
  int FPaintCount = 0;
  QRegion FLastPaintRegion;
  // Each side's run of dashes, one period longer than the side, made once
  // per look; a phase step draws a window of it shifted by the phase.
  TStripLook FBandsLook, FRegionLook;
  QImage FBands[4];
  QRegion FStripRegion;
  TMouseBeneath FBeneath; // takes the presses away from the strips
};

void RegisterScadaLinesClass();
