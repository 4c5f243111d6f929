/*
 * Docks framework windows into panels along the edges of an owner window. Each panel holds a tree
 * of QSplitters whose leaves are TDockZoneFrame wrappers; a wrapper draws a grabber strip with a
 * caption and a close button beside one window. A drag that starts on a grabber is tracked in
 * file-static state: TDockDrag::Move looks for a drop site, asking docked windows first and then
 * every registered panel, and shows a rubber band over it; End docks onto that window, docks into
 * that panel, or floats the window. DockForm and UndockForm reparent windows and reshape the
 * splitter tree, and ShowDockPanel opens or collapses a panel and its TSplitter when the first
 * visible window arrives or the last one leaves. SaveLayout and LoadLayout write the tree to a
 * tab-separated text file and rebuild it from one, one line per node.
 */
#include "forms/DockPanelsUnit.h"

#include "HWUtilsFiles.h"
#include "forms/AlignLayout.h"
#include "forms/MultiForm.h"
#include "system/PlatformOS.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOption>
#include <cmath>
#include <sstream>

namespace {

// The first line a layout file must carry exactly; ParseLayout rejects any file whose first line
// differs.
const char kLayoutFormat[] = "SCADA dock layout 1";

// Rounds to the nearest integer in the current rounding mode; in the default mode halves go to the
// even neighbour, so 266.5 gives 266 and 267.5 gives 268.
int RoundEven(double x) {
  return int(std::nearbyint(x));
}

// Looks only at direct children of the parent and returns the first status bar found.
QStatusBar *FindStatusBar(const QWidget *parent) {
  if (!parent)
    return nullptr;
  for (QObject *o : parent->children())
    if (auto *s = qobject_cast<QStatusBar *>(o))
      return s;
  return nullptr;
}

// Matches a direct child by its object name "ControlBar"; a top-level window or an explicitly
// hidden widget does not count.
QWidget *FindVisibleControlBar(const QWidget *parent) {
  if (!parent)
    return nullptr;
  for (QObject *o : parent->children()) {
    auto *w = qobject_cast<QWidget *>(o);
    if (w && !w->isWindow() && w->objectName() == QLatin1String("ControlBar") && !w->isHidden())
      return w;
  }
  return nullptr;
}

// One line of a layout file: a splitter (orientation H or V, no name) or a
// window (orientation "-", its component name), its share of its parent.
struct TLayoutLine {
  int Depth = 0;
  char Orientation = '-';
  double Share = 1;
  std::string Name;
};

// Accepts "depth TAB orientation TAB share TAB name" per non-empty line, for example "0 H 1
// (empty)", "1 - 0.75 Log", "1 V 0.25 (empty)", "2 - 0.5 A", "2 - 0.5 B". On false, out may
// already hold the lines read so far.
bool ParseLayout(const std::string &text, std::vector<TLayoutLine> &out) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kLayoutFormat)
    return false;
  // A splitter at depth d allows the next line at depth d+1 or less; a window at depth d allows
  // only depth d or less.
  int expectDepthAtMost = 0;
  while (std::getline(in, line)) {
    if (line.empty())
      continue;
    TLayoutLine l;
    size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1),
           c = b == std::string::npos ? b : line.find('\t', b + 1);
    if (c == std::string::npos)
      return false;
    try {
      size_t used = 0;
      // stoi throws on a field with no digits or out of range; the catch below turns both into
      // false. The used check rejects trailing text such as "1x".
      l.Depth = std::stoi(line.substr(0, a), &used);
      if (used != a)
        return false;
      std::string o = line.substr(a + 1, b - a - 1);
      if (o.size() != 1 || (o[0] != 'H' && o[0] != 'V' && o[0] != '-'))
        return false;
      l.Orientation = o[0];
      std::string share = line.substr(b + 1, c - b - 1);
      std::istringstream ss(share);
      // The classic locale makes '.' the decimal point, matching what SaveLayout writes whatever
      // the user's locale is.
      ss.imbue(std::locale::classic());
      ss >> l.Share;
      // The field must be consumed completely; the negated comparison also rejects NaN, which
      // compares false.
      if (!ss || !ss.eof() || !(l.Share >= 0))
        return false;
    } catch (...) {
      return false;
    }
    l.Name = line.substr(c + 1);
    // Windows must carry a name and splitters none.
    if (l.Depth < 0 || l.Depth > expectDepthAtMost || (l.Orientation == '-') == l.Name.empty())
      return false;
    expectDepthAtMost = l.Orientation == '-' ? l.Depth : l.Depth + 1;
    out.push_back(std::move(l));
  }
  // One root splitter at depth 0, or nothing at all.
  if (!out.empty() && (out[0].Depth != 0 || out[0].Orientation == '-'))
    return false;
  // Only the first line may sit at depth 0, so the tree has a single root.
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i].Depth == 0)
      return false;
  return true;
}

// Rewinds and reads in 4 KiB chunks until the position reaches the size or a read returns nothing,
// so a short or failing read ends the text early instead of looping.
std::string ReadWholeStream(TDockFileStream &s) {
  std::string text;
  s.Seek(0, soBeginning);
  char buf[4096];
  for (;;) {
    int64_t left = s.Size() - s.Position();
    if (left <= 0)
      break;
    int64_t n = s.Read(buf, std::min<int64_t>(left, sizeof buf));
    if (n <= 0)
      break;
    text.append(buf, size_t(n));
  }
  return text;
}

// Every panel ever constructed, in creation order, which is the order FindDropTarget tries them
// in; entries go null when their panel dies, and the destructor also erases them.
std::vector<QPointer<TDockPanel>> &AllPanels() {
  static std::vector<QPointer<TDockPanel>> panels;
  return panels;
}

// The one drag in progress, shared by all frames; a null Source means no drag. Band is created on
// the first real movement and reused afterwards.
struct TDragState {
  QPointer<TCustomMultiForm> Source;
  QPoint Start;
  bool Moved = false;
  std::unique_ptr<QRubberBand> Band;
  QRect Preview;
};
TDragState &Drag() {
  static TDragState d;
  return d;
}

// Where a drop at the point would go: a docked window (with its zone) or a
// panel; both null when the window would float.
struct TDropTarget {
  TCustomMultiForm *Window = nullptr;
  TDockPanel *Panel = nullptr;
  QRect Preview;
};

// The first matching docked window wins; otherwise the first matching panel wins; otherwise the
// result is empty and Preview is an empty rect.
TDropTarget FindDropTarget(TCustomMultiForm *source, QPoint global) {
  TDropTarget t;
  // Docked windows lie over their panels: they are asked first.
  for (int i = 0; i < FormCount(); ++i) {
    auto *f = qobject_cast<TCustomMultiForm *>(Forms(i));
    if (!f || f == source)
      continue;
    QRect influence;
    if (!f->GetSiteInfo(source, influence) || !influence.contains(global))
      continue;
    // The window hands the drop to its panel, which keeps its class rule.
    TDockPanel *host = HostDockPanel(f);
    QRect r;
    if (!host || !host->AcceptsClient(source) || !f->DockOver(source, f->mapFromGlobal(global), r))
      continue;
    t.Window = f;
    t.Preview = r;
    return t;
  }
  for (const QPointer<TDockPanel> &p : AllPanels()) {
    QRect influence;
    if (!p || !p->GetSiteInfo(source, influence) || !influence.contains(global))
      continue;
    QRect preview;
    if (!p->DockOver(source, preview))
      continue;
    t.Panel = p;
    t.Preview = preview;
    return t;
  }
  return t;
}

} // namespace

// Records the start only; nothing is shown until Move sees the pointer travel far enough.
void TDockDrag::Begin(TCustomMultiForm *form, QPoint global) {
  TDragState &d = Drag();
  d.Source = form;
  d.Start = global;
  d.Moved = false;
  d.Preview = QRect();
}

bool TDockDrag::Active() {
  return Drag().Source != nullptr;
}

QRect TDockDrag::PreviewRect() {
  return Drag().Preview;
}

void TDockDrag::Move(QPoint global) {
  TDragState &d = Drag();
  if (!d.Source)
    return;
  // With a drag distance of 10, a move of 4 right and 5 down (Manhattan length 9) is ignored. Once
  // Moved is set it stays set, so later small moves still update the preview.
  if (!d.Moved && (global - d.Start).manhattanLength() < QApplication::startDragDistance())
    return;
  d.Moved = true;
  TDropTarget t = FindDropTarget(d.Source, global);
  d.Preview = t.Preview;
  if (!d.Band)
    d.Band = std::make_unique<QRubberBand>(QRubberBand::Rectangle);
  if (t.Preview.isEmpty()) {
    d.Band->hide();
  } else {
    d.Band->setGeometry(t.Preview);
    d.Band->show();
  }
}

// The state is cleared before docking, so Active() is already false while DockForm or UndockForm
// run. A press and release without real movement does nothing.
void TDockDrag::End(QPoint global) {
  TDragState &d = Drag();
  QPointer<TCustomMultiForm> source = d.Source;
  const bool moved = d.Moved;
  d.Source = nullptr;
  d.Preview = QRect();
  if (d.Band)
    d.Band->hide();
  if (!source || !moved)
    return;
  TDropTarget t = FindDropTarget(source, global);
  if (t.Window)
    t.Window->DockClientOnto(source, t.Window->mapFromGlobal(global));
  else if (t.Panel)
    t.Panel->DockForm(source);
  else if (TDockPanel *host = HostDockPanel(source))
    host->UndockForm(source, global);
  // A floating window dropped outside every site stays where it is.
}

// Walks up the ancestors: a docked window's parent is its zone frame, which sits inside the
// panel's splitters.
TDockPanel *HostDockPanel(const QWidget *form) {
  for (QWidget *p = form ? form->parentWidget() : nullptr; p; p = p->parentWidget())
    if (auto *panel = qobject_cast<TDockPanel *>(p))
      return panel;
  return nullptr;
}

// ------------------------------------------------------------ TDockZoneFrame

TDockZoneFrame::TDockZoneFrame(TDockPanel *panel, TCustomMultiForm *form)
    : QWidget(nullptr), FPanel(panel), FForm(form) {
  // Created without a parent; adding it to a splitter later reparents it.
  setObjectName("DockZone");
}

// Top and bottom panels lay zones side by side, so their grabber is a vertical strip on the left;
// other panels get a strip across the top.
bool TDockZoneFrame::GrabberOnLeft() const {
  return FPanel->Align() == alTop || FPanel->Align() == alBottom;
}

QRect TDockZoneFrame::GrabberRect() const {
  return GrabberOnLeft() ? QRect(0, 0, kGrabberSize, height()) : QRect(0, 0, width(), kGrabberSize);
}

// On a left strip the 14-pixel button sits at the top; on a top strip it sits at the right end,
// kGrabberSize - 1 pixels in from the edge.
QRect TDockZoneFrame::CloseButtonRect() const {
  const QRect r = GrabberRect();
  if (GrabberOnLeft())
    return QRect(r.left() + 1, r.top() + 2, 14, 14);
  return QRect(r.left() + r.width() - kGrabberSize + 1, r.top() + 1, 14, 14);
}

// Keeps the window filling the frame beside the grabber; max(0) keeps the size from going negative
// when the frame is smaller than the strip.
void TDockZoneFrame::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  if (!FForm)
    return;
  if (GrabberOnLeft())
    FForm->setGeometry(kGrabberSize, 0, std::max(0, width() - kGrabberSize), height());
  else
    FForm->setGeometry(0, kGrabberSize, width(), std::max(0, height() - kGrabberSize));
}

void TDockZoneFrame::paintEvent(QPaintEvent *) {
  QPainter p(this);
  const QRect r = GrabberRect();
  const bool focused = FForm && FForm->Focused();
  p.fillRect(r, ColorToQColor(ColorToRGB(focused ? kFocusedGrabberColor : clInactiveCaption)));
  // The close button.
  const QRect cb = CloseButtonRect();
  QStyleOptionButton opt;
  opt.initFrom(this);
  opt.rect = cb;
  opt.state |= QStyle::State_Raised;
  style()->drawPrimitive(QStyle::PE_PanelButtonTool, &opt, &p, this);
  p.setPen(palette().color(QPalette::ButtonText));
  // The two diagonals, inset 4 pixels, draw the cross of the close button.
  p.drawLine(cb.left() + 4, cb.top() + 4, cb.right() - 4, cb.bottom() - 4);
  p.drawLine(cb.right() - 4, cb.top() + 4, cb.left() + 4, cb.bottom() - 4);
  if (!FForm)
    return;
  QFont f = font();
  f.setFamily(SubstituteFontFamily("Tahoma"));
  p.setFont(f);
  p.setPen(palette().color(QPalette::WindowText)); // readable on both fills
  const QFontMetrics fm(f);
  const QString caption = FForm->windowTitle();
  if (!GrabberOnLeft()) {
    // On a top strip the caption runs from 4 pixels in to 4 pixels short of the close-button area,
    // elided to fit.
    const QRect text(r.left() + 4, r.top() + 1, r.width() - kGrabberSize - 4 - 4, r.height() - 1);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(caption, Qt::ElideRight, text.width()));
    return;
  }
  // Upwards along the left strip, below the close button.
  const int stripTop = r.top() + kGrabberSize + 1, stripBottom = r.top() + r.height();
  // Leaves 4 pixels at the bottom; when the frame is too short, no caption is drawn.
  const int length = stripBottom - stripTop - 4;
  if (length <= 0)
    return;
  const QString shown = fm.elidedText(caption, Qt::ElideRight, length);
  // Centres the text height across the strip: with a strip of 18 and a font height of 13, x is
  // left - 1 + (17 - 13) / 2, which is left + 1.
  const int x = r.left() - 1 + (kGrabberSize - 1 - fm.height()) / 2;
  const int y = stripBottom - 4;
  p.save();
  // Turned by 90 degrees about the text cell's top-left corner at (x, y):
  // the text's top lies at x, it reads upwards from y.
  p.translate(x, y);
  p.rotate(-90);
  p.drawText(QRect(0, 0, length, fm.height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
             shown);
  p.restore();
}

void TDockZoneFrame::mousePressEvent(QMouseEvent *e) {
  // The close button lies inside the grabber, so it is tested first.
  if (e->button() == Qt::LeftButton && CloseButtonRect().contains(e->position().toPoint()) &&
      FForm) {
    QPointer<TCustomMultiForm> f = FForm;
    f->close();
    return;
  }
  if (e->button() == Qt::LeftButton && GrabberRect().contains(e->position().toPoint()) && FForm) {
    TDockDrag::Begin(FForm, e->globalPosition().toPoint());
    return;
  }
  QWidget::mousePressEvent(e);
}

void TDockZoneFrame::mouseMoveEvent(QMouseEvent *e) {
  // Qt sends moves to the widget that took the press, so the drag keeps updating while the pointer
  // is over other windows.
  if (TDockDrag::Active())
    TDockDrag::Move(e->globalPosition().toPoint());
  else
    QWidget::mouseMoveEvent(e);
}

void TDockZoneFrame::mouseReleaseEvent(QMouseEvent *e) {
  if (TDockDrag::Active())
    TDockDrag::End(e->globalPosition().toPoint()); // may delete this frame later
  else
    QWidget::mouseReleaseEvent(e);
}

// ---------------------------------------------------------------- TDockPanel

TDockPanel::TDockPanel(QWidget *owner, TAlign align, const QMetaObject *clientClass, double ratio)
    : QWidget(owner), FDockClientClass(clientClass), FAlign(align) {
  // The splitter is created hidden as a sibling of the panel; a client-aligned panel gets a
  // left-aligned splitter.
  TAlignLayout::Install(owner);
  FSplitter = new TSplitter(owner, align == alClient ? alLeft : align);
  FSplitter->hide();
  FSplitter->SetMinSize(50);
  FSplitter->setAutoFillBackground(true);
  QPalette pal = FSplitter->palette();
  pal.setColor(QPalette::Window, ColorToQColor(ColorToRGB(clInactiveCaption)));
  FSplitter->setPalette(pal);
  setPalette(pal);
  setAutoFillBackground(true);
  SetRatio(ratio);
  // Each alignment gets its own index for the panel's layout stream: left 0, top 1, right 2,
  // bottom 3, any other 4.
  int index = 0;
  // A zero size; the moves only put the panel after the owner's other
  // controls of its alignment.
  switch (align) {
  case alTop:
    setObjectName("TopDockPanel");
    setGeometry(0, 200, owner->width(), 0);
    index = 1;
    break;
  case alBottom:
    setObjectName("BottomDockPanel");
    setGeometry(0, owner->height() - 200, owner->width(), 0);
    index = 3;
    break;
  case alLeft:
    setObjectName("LeftDockPanel");
    setGeometry(0, 0, 0, owner->height());
    index = 0;
    break;
  case alRight:
    setObjectName("RightDockPanel");
    setGeometry(owner->width(), 0, 0, owner->height());
    index = 2;
    break;
  default:
    setObjectName("CenterDockPanel");
    setGeometry(0, 200, 0, owner->height());
    index = 4;
    break;
  }
  // A panel with no alignment is treated as client-aligned.
  SetWidgetAlign(this, align == alNone ? alClient : align);
  AllPanels().push_back(this);
  FLayoutStream = std::make_unique<TDockFileStream>(index);
  // The stream starts closed; LoadLayout reopens it, and SaveLayout closes it before writing by
  // file name.
  FLayoutStream->CloseFile();
}

TDockPanel::~TDockPanel() {
  // Also drops any null entries left by panels already destroyed.
  auto &all = AllPanels();
  all.erase(std::remove_if(all.begin(), all.end(),
                           [this](const QPointer<TDockPanel> &p) { return !p || p == this; }),
            all.end());
  // The windows belong to the application, not to the panel: they float
  // again, hidden, instead of going down with it.
  for (TCustomMultiForm *f : DockClients()) {
    f->hide();
    f->setParent(nullptr, f->UndockFlags());
  }
}

void TDockPanel::SetRatio(double x) {
  // The ratio is the parent size divided by the panel size, so the fallback of 3 opens a panel at
  // a third; values of 1 or less fall back too.
  FRatio = x > 1 ? x : 3; // NaN compares false
}

// Example: a dock area of 600 with a panel height of 150 gives a ratio of 4. A zero size is
// skipped, so a collapsed panel keeps its last ratio.
void TDockPanel::UpdateRatio() {
  QWidget *p = parentWidget();
  if (!p)
    return;
  // Top and bottom panels open to area / ratio, so the ratio is taken from
  // the area too: from the whole client height it would shrink the panel on
  // every open and close.
  if ((FAlign == alTop || FAlign == alBottom) && height() > 0)
    SetRatio(double(GetDockAreaHeight(this)) / height());
  else if ((FAlign == alLeft || FAlign == alRight) && width() > 0)
    SetRatio(double(p->width()) / width());
}

void TDockPanel::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  if (FRoot)
    FRoot->setGeometry(rect());
  // FShowing is true during ShowDockPanel's own resizes, so only other resizes, such as the user
  // dragging the splitter, are recorded as the ratio.
  if (!FShowing)
    UpdateRatio();
}

Qt::Orientation TDockPanel::PanelDirection() const {
  return (FAlign == alTop || FAlign == alBottom) ? Qt::Horizontal : Qt::Vertical;
}

// Depth-first in splitter order; it does not descend into a frame's window.
void TDockPanel::CollectFrames(QWidget *node, std::vector<TDockZoneFrame *> &out) const {
  if (auto *f = qobject_cast<TDockZoneFrame *>(node)) {
    out.push_back(f);
    return;
  }
  if (auto *s = qobject_cast<QSplitter *>(node))
    for (int i = 0; i < s->count(); ++i)
      CollectFrames(s->widget(i), out);
}

std::vector<TCustomMultiForm *> TDockPanel::DockClients() const {
  std::vector<TDockZoneFrame *> frames;
  if (FRoot)
    CollectFrames(FRoot, frames);
  std::vector<TCustomMultiForm *> out;
  for (TDockZoneFrame *f : frames)
    if (f->Form())
      out.push_back(f->Form());
  return out;
}

// Counts frames that still have a window; frames whose Form() is null are skipped by DockClients.
int TDockPanel::DockClientCount() const {
  return int(DockClients().size());
}

// Counts docked windows not explicitly hidden, even while the panel itself is collapsed.
int TDockPanel::VisibleDockClientCount() const {
  int n = 0;
  for (TCustomMultiForm *f : DockClients())
    if (!f->isHidden())
      ++n;
  return n;
}

TDockZoneFrame *TDockPanel::ZoneOf(const TCustomMultiForm *form) const {
  std::vector<TDockZoneFrame *> frames;
  if (FRoot)
    CollectFrames(FRoot, frames);
  for (TDockZoneFrame *f : frames)
    if (f->Form() == form)
      return f;
  return nullptr;
}

// A panel without a client class accepts nothing.
bool TDockPanel::AcceptsClient(const QObject *client) const {
  return client && FDockClientClass && client->metaObject()->inherits(FDockClientClass);
}

// Grown by 20 pixels on each side, so a collapsed zero-width panel still catches drops in a
// 40-pixel band along its edge.
QRect TDockPanel::InfluenceRect() const {
  return QRect(mapToGlobal(QPoint(0, 0)), size()).adjusted(-20, -20, 20, 20);
}

bool TDockPanel::GetSiteInfo(const QObject *client, QRect &influence) const {
  // influence is filled even when the answer is false.
  influence = InfluenceRect();
  return isVisible() && AcceptsClient(client);
}

bool TDockPanel::DockOver(const QObject *source, QRect &preview) const {
  if (!AcceptsClient(source))
    return false;
  // An empty panel previews the size it would open to; an occupied one previews itself.
  const QRect local = DockClientCount() == 0 ? DockPreviewRect() : rect();
  preview = QRect(mapToGlobal(local.topLeft()), local.size());
  return true;
}

// Local coordinates. Bottom and right panels open inward from the edge, so their preview extends
// to negative coordinates: with a parent of 1200 x 800 and a ratio of 3, a bottom preview starts
// at y = -267.
QRect TDockPanel::DockPreviewRect() const {
  QWidget *p = parentWidget();
  if (!p)
    return {};
  const int pw = p->width(), ph = p->height(), h = height();
  const int sh = RoundEven(ph / FRatio), sw = RoundEven(pw / FRatio);
  switch (FAlign) {
  case alTop:
    return QRect(QPoint(0, 0), QPoint(pw, sh));
  case alBottom:
    return QRect(QPoint(0, -sh), QPoint(pw, h));
  case alRight:
    return QRect(QPoint(-sw, 0), QPoint(0, h));
  case alLeft:
  case alClient:
  case alNone:
    return QRect(QPoint(0, 0), QPoint(sw, h));
  default:
    return QRect(0, 0, 0, 0);
  }
}

// Zones 1 and 2 stack vertically and zones 3 and 4 side by side; zones 1 and 3 insert at the
// start. Any other zone appends in the panel's direction. A window already in this panel is left
// alone and true is returned.
bool TDockPanel::DockForm(TCustomMultiForm *form, int zone) {
  if (!AcceptsClient(form))
    return false;
  if (TDockPanel *old = HostDockPanel(form)) {
    if (old == this && ZoneOf(form))
      return true;
    // Taken from the other panel still hidden; it is shown again below unless it was hidden on
    // purpose.
    old->UndockForm(form, form->mapToGlobal(QPoint(0, 0)), true);
  }
  const bool wasHidden = form->isHidden() && form->testAttribute(Qt::WA_WState_ExplicitShowHide);
  // Remembered so that UndockForm can restore the floating window's flags.
  form->SetUndockFlags(form->windowFlags());
  auto *frame = new TDockZoneFrame(this, form);
  form->setParent(frame, Qt::Widget);
  if (!wasHidden)
    form->show();
  if (!FRoot) {
    FRoot = new QSplitter(PanelDirection(), this);
    FRoot->setHandleWidth(kZoneBorderWidth);
    FRoot->setChildrenCollapsible(false);
    FRoot->setGeometry(rect());
    FRoot->show();
  }
  Qt::Orientation need = PanelDirection();
  bool atStart = false;
  if (zone == 1 || zone == 2)
    need = Qt::Vertical;
  else if (zone == 3 || zone == 4)
    need = Qt::Horizontal;
  atStart = zone == 1 || zone == 3;
  // A root with at most one child just flips its orientation. Otherwise it is wrapped: a
  // horizontal root holding A and B, docked into zone 1, becomes a vertical root holding the new
  // frame above the old root.
  if (FRoot->orientation() != need) {
    if (FRoot->count() <= 1) {
      FRoot->setOrientation(need);
    } else {
      QSplitter *old = FRoot;
      FRoot = new QSplitter(need, this);
      FRoot->setHandleWidth(kZoneBorderWidth);
      FRoot->setChildrenCollapsible(false);
      FRoot->setGeometry(rect());
      FRoot->addWidget(old);
      FRoot->show();
    }
  }
  if (atStart)
    FRoot->insertWidget(0, frame);
  else
    FRoot->addWidget(frame);
  frame->show();
  // The first visible window opens the collapsed panel.
  if (!form->isHidden() && VisibleDockClientCount() == 1)
    ShowDockPanel(this, true, form);
  if (OnDockDrop)
    OnDockDrop(form);
  form->RepaintDockCaptions();
  return true;
}

void TDockPanel::PruneSplitters() {
  // Splitters left with one child fold into their parent; an empty root goes.
  std::function<void(QSplitter *)> prune = [&](QSplitter *s) {
    // Children first and from the end backwards, so nested empty splitters fold before their
    // parents and insertWidget at i leaves the indices still to visit unchanged.
    for (int i = s->count() - 1; i >= 0; --i)
      if (auto *inner = qobject_cast<QSplitter *>(s->widget(i))) {
        prune(inner);
        if (inner->count() == 0) {
          inner->hide();
          inner->deleteLater();
          // setParent(nullptr) takes the splitter out of its parent at once; deleteLater frees it
          // after pending events.
          inner->setParent(nullptr);
        } else if (inner->count() == 1) {
          QWidget *only = inner->widget(0);
          // Moves the single child into inner's place; inner shifts to i + 1 and is then detached.
          s->insertWidget(i, only);
          inner->setParent(nullptr);
          inner->deleteLater();
        }
      }
  };
  if (!FRoot)
    return;
  prune(FRoot);
  if (FRoot->count() == 0) {
    FRoot->hide();
    FRoot->deleteLater();
    FRoot = nullptr;
  } else if (FRoot->count() == 1) {
    // A root whose only child is a splitter hands the root role to that child; a root holding a
    // single frame stays.
    if (auto *inner = qobject_cast<QSplitter *>(FRoot->widget(0))) {
      inner->setParent(this);
      inner->setGeometry(rect());
      inner->show();
      FRoot->deleteLater();
      FRoot->setParent(nullptr);
      FRoot = inner;
    }
  }
}

void TDockPanel::RemoveFrame(TDockZoneFrame *frame) {
  frame->hide();
  frame->setParent(nullptr);
  frame->deleteLater();
  PruneSplitters();
}

void TDockPanel::UndockForm(TCustomMultiForm *form, QPoint floatAt, bool hide) {
  TDockZoneFrame *frame = ZoneOf(form);
  if (!frame)
    return;
  // Worked out before the frame goes, while the window is still counted.
  const bool wasLastVisible = !form->isHidden() && VisibleDockClientCount() == 1;
  const QSize size = form->size();
  form->setParent(nullptr, form->UndockFlags());
  // The size is restored because reparenting to a top-level window can change it.
  form->resize(size);
  form->move(floatAt);
  RemoveFrame(frame);
  // hide keeps the window hidden, as DockForm and LoadLayout do when moving it to another panel.
  if (!hide)
    form->show();
  // ShowDockPanel itself refuses to close the panel while more than one visible window remains.
  if (wasLastVisible || VisibleDockClientCount() == 0)
    ShowDockPanel(this, false, form);
  if (OnUnDock)
    OnUnDock(form);
}

void TDockPanel::RepaintGrabbers() {
  std::vector<TDockZoneFrame *> frames;
  if (FRoot)
    CollectFrames(FRoot, frames);
  for (TDockZoneFrame *f : frames)
    f->update();
}

// ------------------------------------------------------------------ layouts

void TDockPanel::SaveLayout() {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << kLayoutFormat << "\n";
  // Shares come from the splitter sizes: sizes 300 and 100 give 0.75 and 0.25. A splitter with
  // zero total, such as one never laid out, gives equal shares. Frames without a window write no
  // line.
  std::function<void(QWidget *, int, double)> write = [&](QWidget *node, int depth, double share) {
    if (auto *f = qobject_cast<TDockZoneFrame *>(node)) {
      if (f->Form())
        out << depth << "\t-\t" << share << "\t" << f->Form()->objectName().toStdString() << "\n";
      return;
    }
    auto *s = qobject_cast<QSplitter *>(node);
    if (!s)
      return;
    out << depth << "\t" << (s->orientation() == Qt::Horizontal ? 'H' : 'V') << "\t" << share
        << "\t\n";
    QList<int> sizes = s->sizes();
    double total = 0;
    for (int v : sizes)
      total += v;
    for (int i = 0; i < s->count(); ++i)
      write(s->widget(i), depth + 1,
            total > 0 ? sizes[i] / total : 1.0 / std::max<qsizetype>(1, s->count()));
  };
  if (FRoot)
    write(FRoot, 0, 1);
  std::string error;
  // Closed first, so the stream does not hold the file while it is replaced.
  FLayoutStream->CloseFile();
  if (!os::AtomicWriteFile(FLayoutStream->FileName(), out.str(), &error))
    WriteLog("TDockPanel.SaveLayout " + FLayoutStream->FileName() + ": " + error);
}

// Searches the children of each ancestor, then the application's forms, and only then creates one
// from the class "T" followed by the name, so the name "Log" needs a registered class "TLog".
TCustomMultiForm *TDockPanel::ReloadDockedControl(const std::string &name) {
  const QString qname = QString::fromStdString(name);
  for (QObject *owner = parent(); owner; owner = owner->parent())
    for (QObject *o : owner->children())
      if (auto *f = qobject_cast<TCustomMultiForm *>(o); f && f->objectName() == qname)
        return f;
  for (int i = 0; i < FormCount(); ++i)
    if (auto *f = qobject_cast<TCustomMultiForm *>(Forms(i)); f && f->objectName() == qname)
      return f;
  if (!IsFormClassRegistered("T" + name))
    return nullptr;
  TForm *made = ShowFormOfClass("T" + name, 1, true);
  return qobject_cast<TCustomMultiForm *>(made);
}

void TDockPanel::LoadLayout() {
  std::vector<TLayoutLine> lines;
  try {
    FLayoutStream->Reopen();
    const std::string text = ReadWholeStream(*FLayoutStream);
    FLayoutStream->CloseFile();
    if (!ParseLayout(text, lines)) {
      WriteLog("TDockPanel.LoadLayout: " + FLayoutStream->FileName() + " is not a dock layout");
      return;
    }
  } catch (const std::exception &e) {
    FLayoutStream->CloseFile();
    WriteLog(std::string("TDockPanel.LoadLayout: ") + e.what());
    return;
  }
  if (lines.empty())
    return;
  // Splitters by depth while walking; windows dock into the innermost one.
  std::vector<QSplitter *> stack;
  std::vector<std::pair<QSplitter *, std::vector<double>>> shares;
  QSplitter *root = nullptr;
  for (const TLayoutLine &l : lines) {
    // Only shrinks or keeps the stack: ParseLayout bounds each depth, so stack[d - 1] is the
    // parent of a node at depth d.
    stack.resize(size_t(l.Depth));
    QSplitter *parentSplitter = stack.empty() ? nullptr : stack.back();
    if (l.Orientation != '-') {
      auto *s = new QSplitter(l.Orientation == 'H' ? Qt::Horizontal : Qt::Vertical);
      s->setHandleWidth(kZoneBorderWidth);
      s->setChildrenCollapsible(false);
      if (parentSplitter) {
        parentSplitter->addWidget(s);
        // Shares are kept per splitter in child order; a window that cannot be restored adds
        // neither a child nor a share, so the two counts stay equal.
        for (auto &p : shares)
          if (p.first == parentSplitter)
            p.second.push_back(l.Share);
      } else {
        root = s;
      }
      shares.push_back({s, {}});
      stack.push_back(s);
      continue;
    }
    TCustomMultiForm *form = ReloadDockedControl(l.Name);
    if (!form || !AcceptsClient(form) || !parentSplitter)
      continue; // not restored
    // Undocked even from this panel, so it does not stay in the old tree as well.
    if (TDockPanel *old = HostDockPanel(form))
      old->UndockForm(form, form->mapToGlobal(QPoint(0, 0)), true);
    form->SetUndockFlags(form->windowFlags());
    auto *frame = new TDockZoneFrame(this, form);
    form->setParent(frame, Qt::Widget);
    form->show();
    parentSplitter->addWidget(frame);
    for (auto &p : shares)
      if (p.first == parentSplitter)
        p.second.push_back(l.Share);
  }
  if (!root)
    return;
  // Windows already docked here stay, after the loaded ones.
  QSplitter *old = FRoot;
  FRoot = root;
  root->setParent(this);
  if (old) {
    std::vector<TDockZoneFrame *> frames;
    CollectFrames(old, frames);
    // addWidget moves each frame out of the old tree into the loaded root.
    for (TDockZoneFrame *f : frames)
      root->addWidget(f);
    old->setParent(nullptr);
    old->deleteLater();
  }
  // May fold the root or remove it altogether when no window was restored.
  PruneSplitters();
  if (!FRoot)
    return;
  FRoot->setGeometry(rect());
  FRoot->show();
  for (auto &p : shares) {
    QList<int> sizes;
    for (double s : p.second)
      sizes << std::max(1, int(s * 10000));
    // Splitters whose child count changed through pruning keep Qt's default sizes.
    if (sizes.size() == p.first->count())
      p.first->setSizes(sizes);
  }
  // A collapsed panel opens as its first window's docking would open it.
  if (VisibleDockClientCount() >= 1 &&
      (FAlign == alTop || FAlign == alBottom ? height() : width()) == 0)
    ShowDockPanel(this, true, nullptr);
}

// --------------------------------------------------------------- open, close

int GetDockAreaHeight(const TDockPanel *panel, int *statusTop) {
  // The parent height less the status bar and a visible control bar. Example: 800 with a status
  // bar of 20 and a control bar of 30 gives 750, and statusTop 780.
  QWidget *p = panel ? panel->parentWidget() : nullptr;
  if (!p)
    return 0;
  int area = p->height();
  int top = p->height();
  if (QStatusBar *s = FindStatusBar(p)) {
    area -= s->height();
    top = p->height() - s->height();
  }
  if (QWidget *cb = FindVisibleControlBar(p))
    area -= cb->height();
  if (statusTop)
    *statusTop = top;
  return area;
}

void ShowDockPanel(TDockPanel *panel, bool show, QWidget *client) {
  if (!panel)
    return;
  const int visible = panel->VisibleDockClientCount();
  // Closing is refused while more than one visible window remains.
  if (!show && visible > 1)
    return;
  QWidget *p = panel->parentWidget();
  TSplitter *splitter = panel->Splitter();
  splitter->setVisible(show);
  // Stops resizeEvent from taking these resizes as the user's ratio.
  panel->FShowing = true;
  if (show) {
    int statusTop = 0;
    const int area = GetDockAreaHeight(panel, &statusTop);
    // A size comes with exactly one visible window, or with a loaded layout
    // that opens a collapsed panel.
    const bool collapsed =
        (panel->Align() == alTop || panel->Align() == alBottom ? panel->height()
                                                               : panel->width()) == 0;
    const bool one = visible == 1 || (client == nullptr && collapsed && visible >= 1);
    QWidget *cb = FindVisibleControlBar(p);
    switch (panel->Align()) {
    case alTop:
      if (one)
        panel->resize(panel->width(), std::max(20, RoundEven(area / panel->Ratio())));
      panel->move(panel->x(), cb ? cb->height() : 0);
      splitter->move(splitter->x(), panel->y() + panel->height() + splitter->height() + 1);
      break;
    case alBottom: {
      if (one)
        panel->resize(panel->width(), std::max(20, RoundEven(area / panel->Ratio())));
      // Places the panel 5 pixels above the status bar's top, and the splitter above the panel;
      // the status bar moves to the bottom edge before ArrangeAligned lays everything out again.
      panel->move(panel->x(), statusTop - panel->height() - 5);
      splitter->move(splitter->x(), panel->y() - splitter->height() - 1);
      if (QStatusBar *s = FindStatusBar(p))
        s->move(s->x(), p->height() - 1);
      break;
    }
    case alLeft:
    case alClient:
      if (one)
        panel->resize(RoundEven(p->width() / panel->Ratio()), panel->height());
      splitter->move(panel->width() + splitter->width(), splitter->y());
      break;
    case alRight:
      if (one)
        panel->resize(RoundEven(p->width() / panel->Ratio()), panel->height());
      splitter->move(p->width() - panel->x() - splitter->width(), splitter->y());
      break;
    default:
      break;
    }
  } else if (panel->Align() == alLeft || panel->Align() == alRight) {
    // Closing collapses the panel to zero along its own axis only.
    panel->resize(0, panel->height());
  } else if (panel->Align() == alTop || panel->Align() == alBottom) {
    panel->resize(panel->width(), 0);
  }
  ArrangeAligned(p);
  panel->FShowing = false;
  // The client is shown only after the panel is arranged.
  if (show && client)
    client->show();
}
