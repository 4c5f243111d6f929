// The main window's edge panels that framework windows dock into. A panel
// accepts windows of one class, collapses to zero while empty, opens to a
// share of the main window when its first window docks, keeps that share as
// a ratio across resizes, and keeps the arrangement of its windows in its
// layout file (WindowsDock.L/T/R/B/C). Inside, nested splitters hold one zone
// frame per window: a grabber with the caption and a close button, then the
// window. The panels sit in the main window's align layout (AlignLayout).
#pragma once

#include "base/ScadaLimits.h"

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSplitter;
class TCustomMultiForm;
class TDockFileStream;
class TSplitter;

// The grabber's fill while its window holds the focus ($F7C991).
constexpr TColor kFocusedGrabberColor = TColor(0xF7C991);
constexpr int kGrabberSize = 16;
constexpr int kZoneBorderWidth = 6;

class TDockPanel;

// One docked window with its grabber.
class TDockZoneFrame : public QWidget {
  Q_OBJECT
public:
  TDockZoneFrame(TDockPanel *panel, TCustomMultiForm *form);
  TCustomMultiForm *Form() const { return FForm; }
  // The grabber strip in frame coordinates: on the left in top and bottom
  // panels, on top elsewhere.
  QRect GrabberRect() const;
  QRect CloseButtonRect() const;
  bool GrabberOnLeft() const;

protected:
  void paintEvent(QPaintEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;

private:
  TDockPanel *FPanel;
  QPointer<TCustomMultiForm> FForm;
};

class TDockPanel : public QWidget {
  Q_OBJECT
public:
  // The owner is also the parent; clientClass is the class whose windows
  // (and derived ones) may dock.
  TDockPanel(QWidget *owner, TAlign align, const QMetaObject *clientClass, double ratio);
  ~TDockPanel() override;

  TAlign Align() const { return FAlign; }
  TSplitter *Splitter() const { return FSplitter; }
  double Ratio() const { return FRatio; }
  // x when above 1, else 3 (NaN too).
  void SetRatio(double x);
  // Takes the ratio from the panel's present size.
  void UpdateRatio();

  std::vector<TCustomMultiForm *> DockClients() const; // in the layout's order
  int DockClientCount() const;
  int VisibleDockClientCount() const;
  TDockZoneFrame *ZoneOf(const TCustomMultiForm *form) const;

  bool AcceptsClient(const QObject *client) const;
  // The screen rectangle a drop may come from: the panel grown by 20 px.
  QRect InfluenceRect() const;
  // Where an empty panel would open, in panel coordinates.
  QRect DockPreviewRect() const;
  // Site information: whether the panel offers docking to the client, with
  // its influence rectangle.
  bool GetSiteInfo(const QObject *client, QRect &influence) const;
  // Dock-over: whether a drop of source is accepted; preview gets where the
  // window would go (screen): the opening share while empty, else the panel.
  bool DockOver(const QObject *source, QRect &preview) const;

  // Docks the window: zone 1 top, 2 bottom, 3 left, 4 right on that side of
  // the whole content; 0 and 5 after the last window in the panel's
  // direction. False when the window may not dock here.
  bool DockForm(TCustomMultiForm *form, int zone = 5);
  // The window leaves: a top-level window again at floatAt (screen), shown
  // unless hide.
  void UndockForm(TCustomMultiForm *form, QPoint floatAt, bool hide = false);

  void LoadLayout();
  void SaveLayout();
  TDockFileStream *LayoutStream() const { return FLayoutStream.get(); }
  // The window a layout names: the owners' children upwards, the open
  // windows by name, then a registered framework class "T" + name; null when
  // none.
  TCustomMultiForm *ReloadDockedControl(const std::string &name);

  void RepaintGrabbers();

  std::function<void(TCustomMultiForm *)> OnDockDrop;
  std::function<void(TCustomMultiForm *)> OnUnDock;

protected:
  void resizeEvent(QResizeEvent *e) override;

private:
  friend class TDockZoneFrame;
  friend void ShowDockPanel(TDockPanel *panel, bool show, QWidget *client);
  Qt::Orientation PanelDirection() const;
  void RemoveFrame(TDockZoneFrame *frame);
  void CollectFrames(QWidget *node, std::vector<TDockZoneFrame *> &out) const;
  void PruneSplitters();

  TSplitter *FSplitter;
  double FRatio = 3;
  const QMetaObject *FDockClientClass;
  std::unique_ptr<TDockFileStream> FLayoutStream;
  TAlign FAlign;
  QSplitter *FRoot = nullptr;
  bool FShowing = false;
};

// A window being dragged to a dock site: started on a grabber or on a
// floating dockable window's free client area. The preview is a rubber band;
// a drop on a docked window docks on its zone's side, a drop in a panel's
// influence rectangle docks in that panel, anywhere else the window floats.
class TDockDrag {
public:
  static void Begin(TCustomMultiForm *form, QPoint global);
  static void Move(QPoint global);
  static void End(QPoint global);
  static bool Active();
  // The preview the drag shows now (screen coordinates; empty when none).
  static QRect PreviewRect();
};

// The height the top and bottom panels share: the parent's client height
// less a status bar and a visible "ControlBar"; statusTop gets the status
// bar's top (the client height without one).
int GetDockAreaHeight(const TDockPanel *panel, int *statusTop = nullptr);
void ShowDockPanel(TDockPanel *panel, bool show, QWidget *client);

// The dock panel a window is docked in, or null.
TDockPanel *HostDockPanel(const QWidget *form);
