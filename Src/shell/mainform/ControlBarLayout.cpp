/*
 * Lays out the main form's control bar. TControlBar keeps its child widgets as bands in insertion
 * order, draws a grabber left of each band that may be dragged, and reorders the bands on a drop,
 * leaving the actual placing to its OnResize handler. CreateMainFormControls builds the clock
 * panel and the system tool bar. In a TControlBar it puts both in as bands, with LayoutToolBarDock
 * as the resize handler; in any other control bar it only pins the clock to the right edge.
 * TDateTimePanel stacks the clock over the exchange indicator's strip.
 */
#include "mainform/ControlBarLayout.h"

#include "base/ScadaTypes.h"

#include <QChildEvent>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolBar>
#include <algorithm>

namespace {
// The grabber sits in the gap before its band: 11 px before the first band,
// 13 between bands.
constexpr int kGrabberLeft = 9;  // from the grabber's left to the band's left
// With kGrabberLeft 9 and a width of 5, the grabber spans from 9 to 5 px left of the band; for the
// first band at x 11 that is x 2 to 6.
constexpr int kGrabberWidth = 5;
} // namespace

// --------------------------------------------------------------- TControlBar

TControlBar::TControlBar(QWidget *parent) : QWidget(parent) {}

std::vector<QWidget *> TControlBar::Bands() const {
  std::vector<QWidget *> out;
  // FOrder keeps hidden children too, so they keep their place when shown again.
  for (QWidget *w : FOrder)
    if (!w->isHidden())
      out.push_back(w);
  return out;
}

void TControlBar::childEvent(QChildEvent *e) {
  if (e->type() == QEvent::ChildAdded && e->child()->isWidgetType()) {
    auto *w = static_cast<QWidget *>(e->child());
    // Each child is recorded once and appended at the end.
    if (std::find(FOrder.begin(), FOrder.end(), w) == FOrder.end())
      FOrder.push_back(w);
  } else if (e->type() == QEvent::ChildRemoved) {
    FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), e->child()), FOrder.end());
    // Clears a drag whose band leaves, so later mouse moves never touch it.
    if (FDragBand == e->child())
      FDragBand = nullptr;
  }
  QWidget::childEvent(e);
}

bool TControlBar::MayDrag(QWidget *band) const {
  return band && (!CanDragBand || CanDragBand(band));
}

QRect TControlBar::GrabberRect(QWidget *band) const {
  if (!MayDrag(band) || band->parentWidget() != this || band->isHidden())
    return {};
  // Inset 2 px at top and bottom: a band at y 2 with height 28 gets a grabber at y 4 with height
  // 24.
  return QRect(band->x() - kGrabberLeft, band->y() + 2, kGrabberWidth,
               std::max(0, band->height() - 4));
}

QWidget *TControlBar::BandAtGrabber(QPoint p) const {
  for (QWidget *band : Bands())
    if (GrabberRect(band).contains(p))
      return band;
  return nullptr;
}

void TControlBar::paintEvent(QPaintEvent *e) {
  QWidget::paintEvent(e);
  QPainter p(this);
  for (QWidget *band : Bands()) {
    const QRect g = GrabberRect(band);
    if (g.isEmpty())
      continue;
    // Two raised ridges, as a band's grip.
    for (int x : {g.left(), g.left() + 3}) {
      p.setPen(palette().color(QPalette::Light));
      p.drawLine(x, g.top(), x, g.bottom());
      p.setPen(palette().color(QPalette::Dark));
      // Each ridge is a light line with a dark one 1 px to its right, so the two ridges fill the 5
      // px grabber.
      p.drawLine(x + 1, g.top(), x + 1, g.bottom());
    }
  }
}

void TControlBar::mousePressEvent(QMouseEvent *e) {
  QWidget *band = e->button() == Qt::LeftButton ? BandAtGrabber(e->position().toPoint()) : nullptr;
  if (!band) {
    QWidget::mousePressEvent(e);
    return;
  }
  FDragBand = band;
  // Negative when the press lies left of the band; it is kept so the band does not jump to the
  // cursor.
  FDragOffset = e->position().toPoint().x() - band->x();
  // Raised so it paints over the neighbours it passes.
  band->raise();
}

void TControlBar::mouseMoveEvent(QMouseEvent *e) {
  if (!FDragBand) {
    QWidget::mouseMoveEvent(e);
    return;
  }
  // Along the row: the dock's layout keeps every band on one row.
  const int maxLeft = std::max(kGrabberLeft, width() - FDragBand->width());
  // Example: with the bar 400 wide and the band 100 wide, left stays within 9..300, keeping the
  // grabber and the right edge inside the bar; a band wider than the bar stays at 9.
  const int left = std::clamp(e->position().toPoint().x() - FDragOffset, kGrabberLeft, maxLeft);
  FDragBand->move(left, FDragBand->y());
  update();
}

void TControlBar::mouseReleaseEvent(QMouseEvent *e) {
  // Only the left button ends a drag; other releases go to the base.
  if (!FDragBand || e->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(e);
    return;
  }
  DropBand();
}

void TControlBar::DropBand() {
  QWidget *band = FDragBand;
  FDragBand = nullptr;
  std::vector<QWidget *> bands = Bands();
  bands.erase(std::remove(bands.begin(), bands.end(), band), bands.end());
  // Before the first band whose middle lies right of the dropped band's left.
  size_t at = 0;
  // Example: A at 11, width 100 (middle 61), and B at 124, width 80 (middle 164). A band dropped
  // at 150 passes A and lands before B at index 1.
  while (at < bands.size() && bands[at]->x() + bands[at]->width() / 2 <= band->x())
    ++at;
  // A last band that may not be dragged (the clock panel) stays last.
  if (!bands.empty() && at == bands.size() && !MayDrag(bands.back()))
    at = bands.size() - 1;
  // FOrder is updated relative to the neighbour's pointer, so hidden children keep their places;
  // with no neighbour the band goes last.
  FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), band), FOrder.end());
  auto pos = at < bands.size() ? std::find(FOrder.begin(), FOrder.end(), bands[at]) : FOrder.end();
  FOrder.insert(pos, band);
  // The handler moves the band into its new slot; without one the band stays where it was dropped.
  if (OnResize)
    OnResize();
  update();
}

void TControlBar::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  if (OnResize)
    OnResize();
}

// ------------------------------------------------------------ TDateTimePanel

TDateTimePanel::TDateTimePanel(QWidget *parent, bool showExchangeIndicator,
                               IExchangeOwner *owner)
    : QWidget(parent) {
  setObjectName("DateTimePanel");
  // Starts at 38 × 32; CreateMainFormControls later changes the height limits to fit the control
  // bar.
  setMinimumWidth(38);
  setMaximumWidth(38);
  setMinimumHeight(32);
  setMaximumHeight(32);
  resize(38, 32);
  FClock = new TDateTimeLabel(this);
  FIndicator = new TExchangeIndicator(this, owner);
  // Disabled from the start, which FillColor shows in its disabled colour.
  FIndicator->setEnabled(false);
  FIndicator->setVisible(showExchangeIndicator);
}

void TDateTimePanel::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  // Example: at height 32 with the indicator shown, the clock gets y 0 to 25 and the indicator the
  // bottom 7 px.
  const int ih = FIndicator->isHidden() ? 0 : 7;
  FIndicator->setGeometry(0, height() - ih, width(), ih);
  FClock->setGeometry(0, 0, width(), height() - ih);
}

// ------------------------------------------------------------------ layout

void LayoutToolBarDock(TControlBar *bar, TMainFormControls &controls) {
  std::vector<QWidget *> bands = bar->Bands();
  if (bands.empty())
    return;
  // Starting at 11 leaves room for the first grabber at x 2. Example: bands 200 and 150 wide
  // followed by the clock are placed at 11, at 224, and at the right edge.
  int left = 11;
  for (size_t i = 0; i + 1 < bands.size(); ++i) {
    bands[i]->move(left, 2);
    left += bands[i]->width() + 13;
  }
  QWidget *last = bands.back();
  // The clock panel sits flush right whatever the gap; any other last band simply follows on.
  if (last == controls.DateTimePanel)
    last->move(bar->width() - last->width(), 2);
  else
    last->move(left, 2);
  // The tool bar stretches to 13 px short of the clock. Example: in a bar 800 wide, a 38 px clock
  // sits at 762, so a tool bar at 11 gets width 738.
  if (controls.ToolBar && controls.DateTimePanel && controls.ToolBar->parentWidget() == bar)
    controls.ToolBar->resize(
        std::max(0, controls.DateTimePanel->x() - controls.ToolBar->x() - 13),
        controls.ToolBar->height());
}

TMainFormControls CreateMainFormControls(QWidget *owner, QWidget *controlBar,
                                         bool showExchangeIndicator, IExchangeOwner *exchange) {
  TMainFormControls c;
  c.DateTimePanel = new TDateTimePanel(owner, showExchangeIndicator, exchange);
  // Without a control bar the clock panel stays hidden under owner, and there is no tool bar.
  if (!controlBar) {
    c.DateTimePanel->hide();
    return c;
  }
  // Made without a parent, so its constructor does not arrange it; it arranges itself on its first
  // parent change.
  auto *bar = new TSystemToolBar(nullptr);
  bar->setMinimumHeight(32);
  bar->setMaximumHeight(32);
  bar->resize(bar->width(), 32);
  // The click handler may outlive the tool bar; the guard makes it do nothing then.
  QPointer<TSystemToolBar> guard(bar);
  bar->OnMessageLabelClick = [guard] {
    if (!guard)
      return;
    guard->ErrorLabel()->setText(QString());
    guard->SetErrorLabelTag(0);
  };
  c.ToolBar = bar;
  // Example: a 40 px control bar gives a 34 px clock panel.
  const int ph = controlBar->height() - 6;
  c.DateTimePanel->setMinimumHeight(ph);
  c.DateTimePanel->setMaximumHeight(ph);
  auto *dock = qobject_cast<TControlBar *>(controlBar);
  if (!dock) {
    // A plain panel: the clock at its right edge, 2 px in, following the
    // right edge; the tool bar stays without a parent and goes with the owner.
    QObject::connect(owner, &QObject::destroyed, bar, [bar] { delete bar; });
    TDateTimePanel *panel = c.DateTimePanel;
    panel->setParent(controlBar);
    auto place = [panel, controlBar] {
      panel->setGeometry(controlBar->width() - 2 - panel->width(), 2, panel->width(),
                         panel->minimumHeight());
    };
    place();
    panel->show();
    struct TFollowRight : QObject {
      std::function<void()> Place;
      bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Resize)
          Place();
        // Returns false so the resize still reaches the control bar.
        return false;
      }
    };
    auto *follow = new TFollowRight;
    // Parented to the panel so the filter is destroyed with it.
    follow->setParent(panel);
    follow->Place = place;
    controlBar->installEventFilter(follow);
    return c;
  }
  // Parenting into the dock makes the tool bar a band and triggers its arrangement.
  bar->setParent(dock);
  bar->show();
  c.DateTimePanel->setParent(dock);
  c.DateTimePanel->resize(c.DateTimePanel->width(), ph);
  c.DateTimePanel->show();
  // Tool bars only: the system tool bar and any designed tool bar.
  dock->CanDragBand = [bar](QWidget *band) {
    return band == bar || qobject_cast<QToolBar *>(band) != nullptr;
  };
  // Any earlier handler runs after the layout, so replacing it loses nothing.
  std::function<void()> previous = dock->OnResize;
  // A copy, because c itself is returned to the caller.
  TMainFormControls layoutControls = c;
  dock->OnResize = [dock, layoutControls, previous]() mutable {
    LayoutToolBarDock(dock, layoutControls);
    if (previous)
      previous();
  };
  // Lays out once now; later resizes and drops run the layout through OnResize.
  LayoutToolBarDock(dock, c);
  return c;
}

void RegisterControlBarClass() {
  // Repeated calls register nothing more.
  if (!IsDesignedClassRegistered("TControlBar"))
    RegisterDesignedClass("TControlBar", [](QWidget *parent) -> QObject * {
      return new TControlBar(parent);
    });
}
