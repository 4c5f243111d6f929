// Tag dragging of every drag source on a shown form: in automatic mode a
// press moved past the drag distance carries the bound tag off (its
// parented name and ID), a drag that ends on no target is one click, a drop
// on a target is none; manual mode never drags. The track bar and the combo
// box keep the press from their Qt base in automatic mode, and the combo box
// drops its list down before its click. DragMode is read and written by
// name with the values 0 and 1, and survives the property stream.
#include "../core/tags/TagTestPlant.h"

#include "HWUtilsStreams.h"
#include "base/TagDrag.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEdits.h"
#include "entry/ScadaEnums.h"
#include "gauge/SGauge.h"
#include "lamps/SLights2.h"
#include "rtl/Classes.h"
#include "rtl/TypInfo.h"
#include "shapes/SShapes.h"
#include "text/SLabel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace tagtest;

namespace {

// Takes tag drags and records what arrived.
class TDropCatcher : public QWidget {
public:
  explicit TDropCatcher(QWidget *parent) : QWidget(parent) { setAcceptDrops(true); }
  QString Text;
  QByteArray ID;
  int Drops = 0;

protected:
  void dragEnterEvent(QDragEnterEvent *e) override {
    if (e->mimeData()->hasFormat(TagIDMimeType))
      e->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent *e) override { e->acceptProposedAction(); }
  void dropEvent(QDropEvent *e) override {
    Text = e->mimeData()->text();
    ID = e->mimeData()->data(TagIDMimeType);
    ++Drops;
    e->acceptProposedAction();
  }
};

// Stands in for the platform's drag loop, which the offscreen platform ends
// at once: it records what the drag carries and delivers it to Target as
// the platform's drag-enter and drop do; no Target is a drag that ends on
// no target.
struct TDragDelivery {
  TDragDelivery() {
    Old = SetTagDragRunner([this](QDrag *drag) { return Run(drag); });
  }
  ~TDragDelivery() { SetTagDragRunner(Old); }

  QWidget *Target = nullptr;
  std::function<void()> During; // runs while the drag is under way
  int Runs = 0;
  QString Text;
  QByteArray ID;
  QObject *Source = nullptr;

private:
  Qt::DropAction Run(QDrag *drag) {
    ++Runs;
    Text = drag->mimeData()->text();
    ID = drag->mimeData()->data(TagIDMimeType);
    Source = drag->source();
    if (During)
      During();
    if (!Target)
      return Qt::IgnoreAction;
    const QPoint at = Target->rect().center();
    const Qt::DropActions actions = Qt::CopyAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &enter);
    if (!enter.isAccepted())
      return Qt::IgnoreAction;
    QDropEvent drop(QPointF(at), actions, drag->mimeData(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Target, &drop);
    return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
  }
  TTagDragRunner Old;
};

// Press at `at`, move by `by`, release there; then the posted events.
void PressMoveRelease(QWidget *w, QPoint at, QPoint by) {
  QPointer<QWidget> guard(w);
  QTest::mousePress(w, Qt::LeftButton, {}, at);
  QTest::mouseMove(w, at + by);
  if (guard)
    QTest::mouseRelease(w, Qt::LeftButton, {}, at + by);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ClosePopup(QWidget *w) {
  if (auto *box = qobject_cast<TScadaComboBox *>(w))
    box->hidePopup();
}

const QPoint Far(30, 0); // past any drag distance
const QPoint Near(1, 0); // inside it

struct Source {
  const char *name;
  QPoint at; // where a press hits the control's own figure
  // Makes the control on form, bound to tag, counting its clicks.
  std::function<QWidget *(QWidget *form, TTag *tag, int &clicks)> make;
};

template <class T> T *Placed(QWidget *form, int w = 40, int h = 20) {
  auto *c = new T(form);
  c->setGeometry(10, 10, w, h);
  c->show();
  return c;
}

const Source Sources[] = {
    {"label", {20, 10},
     [](QWidget *form, TTag *tag, int &clicks) -> QWidget * {
       auto *c = Placed<TScadaLabel>(form);
       c->SetAutoSize(false);
       c->setGeometry(10, 10, 40, 20);
       c->SetTag(tag);
       c->OnClick = [&clicks] { ++clicks; };
       return c;
     }},
    {"lamp", {20, 10},
     [](QWidget *form, TTag *tag, int &clicks) -> QWidget * {
       auto *c = Placed<TScadaLight2>(form);
       c->SetTag(tag);
       c->OnClick = [&clicks] { ++clicks; };
       return c;
     }},
    {"picture", {20, 10},
     [](QWidget *form, TTag *tag, int &clicks) -> QWidget * {
       auto *c = Placed<TScadaImage>(form);
       c->SetTag(tag);
       c->OnClick = [&clicks] { ++clicks; };
       return c;
     }},
    {"shape", {8, 4},
     [](QWidget *form, TTag *tag, int &clicks) -> QWidget * {
       auto *c = Placed<TScadaShape>(form);
       c->SetTag(tag);
       c->OnClick = [&clicks] { ++clicks; };
       return c;
     }},
    {"gauge", {20, 10},
     [](QWidget *form, TTag *tag, int &clicks) -> QWidget * {
       auto *c = Placed<TScadaGauge>(form);
       c->SetTag(tag);
       c->OnClick = [&clicks] { ++clicks; };
       return c;
     }},
    {"track bar", {20, 10},
     [](QWidget *form, TTag *tag, int &clicks) -> QWidget * {
       auto *c = Placed<TScadaTrackBar>(form, 40, 80);
       c->WriteOnChange = false;
       c->SetTag(tag);
       c->OnClick = [&clicks](QObject *) { ++clicks; };
       return c;
     }},
    {"combo box", {10, 10},
     [](QWidget *form, TTag *tag, int &clicks) -> QWidget * {
       auto *c = Placed<TScadaComboBox>(form, 80, 24);
       c->SetTag(tag);
       c->addItems({"Off", "On"});
       c->OnClick = [&clicks](QObject *) { ++clicks; };
       return c;
     }},
    {"edit", {10, 10},
     [](QWidget *form, TTag *tag, int &clicks) -> QWidget * {
       auto *c = Placed<TScadaEdit>(form, 80, 24);
       c->SetTag(tag);
       c->OnClick = [&clicks](QObject *) { ++clicks; };
       return c;
     }},
};

struct Plant {
  Plant() {
    parent = plant.AddFolder("Dir");
    tag = plant.AddTag("A", parent);
    form.resize(300, 200);
    form.move(0, 0);
    form.SetCreating(false);
  }
  TTagPlant plant;
  THWItem *parent;
  TTag *tag;
  TForm form;
};

void SetMode(QWidget *w, int mode) {
  // By name and as a plain number, as the form-wide drag switch does.
  ASSERT_TRUE(w->setProperty("DragMode", mode));
  ASSERT_EQ(w->property("DragMode").toInt(), mode);
}

} // namespace

TEST(TagDrag, EverySourceDragsItsTagAndANoTargetEndIsOneClick) {
  for (const Source &s : Sources) {
    Plant p;
    TDragDelivery d;
    TDropCatcher *target = new TDropCatcher(&p.form);
    target->setGeometry(150, 50, 100, 100);
    int clicks = 0;
    QWidget *w = s.make(&p.form, p.tag, clicks);
    p.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.form));
    const QString name = QString::fromStdString(GetParentedName(p.tag));
    const QByteArray id = QByteArray::number(p.tag->GetID());

    SetMode(w, dmAutomatic);
    PressMoveRelease(w, s.at, Far);
    ClosePopup(w);
    EXPECT_EQ(d.Runs, 1) << s.name;
    EXPECT_EQ(d.Text, name) << s.name;
    EXPECT_EQ(d.ID, id) << s.name;
    EXPECT_EQ(d.Source, w) << s.name;
    EXPECT_EQ(clicks, 1) << s.name << ": no target counts as a click";

    clicks = 0;
    d.Target = target;
    PressMoveRelease(w, s.at, Far);
    ClosePopup(w);
    EXPECT_EQ(d.Runs, 2) << s.name;
    EXPECT_EQ(target->Drops, 1) << s.name;
    EXPECT_EQ(target->Text, name) << s.name;
    EXPECT_EQ(target->ID, id) << s.name;
    EXPECT_EQ(clicks, 0) << s.name << ": a drop is no click";

    // A target that refuses the drag is no target.
    d.Target = &p.form;
    PressMoveRelease(w, s.at, Far);
    ClosePopup(w);
    EXPECT_EQ(d.Runs, 3) << s.name;
    EXPECT_EQ(clicks, 1) << s.name;

    // Released inside the drag distance: no drag, one click.
    PressMoveRelease(w, s.at, Near);
    ClosePopup(w);
    EXPECT_EQ(d.Runs, 3) << s.name;
    EXPECT_EQ(clicks, 2) << s.name;

    SetMode(w, dmManual);
    PressMoveRelease(w, s.at, Far);
    ClosePopup(w);
    EXPECT_EQ(d.Runs, 3) << s.name << ": manual never drags";

    // A drop handler that destroys the source: nothing touches it after.
    SetMode(w, dmAutomatic);
    d.Target = nullptr;
    d.During = [w] { delete w; };
    clicks = 0;
    PressMoveRelease(w, s.at, Far);
    EXPECT_EQ(d.Runs, 4) << s.name;
    EXPECT_EQ(clicks, 0) << s.name;
  }
}

TEST(TagDrag, WithoutATagNothingDragsAndAClickStaysAClick) {
  for (const Source &s : Sources) {
    if (std::string(s.name) == "track bar" || std::string(s.name) == "combo box" ||
        std::string(s.name) == "edit")
      continue; // their Qt press handling runs then
    Plant p;
    TDragDelivery d;
    int clicks = 0;
    QWidget *w = s.make(&p.form, nullptr, clicks);
    p.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.form));
    SetMode(w, dmAutomatic);
    PressMoveRelease(w, s.at, Far); // released outside: no click either
    EXPECT_EQ(d.Runs, 0) << s.name;
    EXPECT_EQ(clicks, 0) << s.name;
    PressMoveRelease(w, s.at, Near);
    EXPECT_EQ(clicks, 1) << s.name;
  }
}

TEST(TagDrag, TheEditsClickLeadsIntoTheFieldWithDraggingOn) {
  Plant p;
  TDragDelivery d;
  QWidget *other = new QLineEdit(&p.form);
  other->setGeometry(10, 100, 80, 24);
  auto *edit = Placed<TScadaEdit>(&p.form, 80, 24);
  edit->SetTag(p.tag);
  int clicks = 0;
  edit->OnClick = [&clicks](QObject *) { ++clicks; };
  p.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.form));
  p.form.activateWindow();
  other->setFocus();
  SetMode(edit, dmAutomatic);
  PressMoveRelease(edit, {10, 10}, Near);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(edit->hasFocus()) << "the operator can type after the click";
  EXPECT_EQ(d.Runs, 0);
}

TEST(TagDrag, TheTrackBarKeepsItsThumbWhileTheDragHasThePress) {
  Plant p;
  TDragDelivery d;
  int clicks = 0;
  auto *bar = static_cast<TScadaTrackBar *>(Sources[5].make(&p.form, p.tag, clicks));
  bar->setGeometry(10, 10, 40, 150);
  p.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.form));
  // Whether a press anywhere on the bar reaches the slider: it pages or
  // takes the thumb.
  auto slides = [bar] {
    bool moved = false;
    for (int y = 5; y < 150 && !moved; y += 20) {
      const int before = bar->Position();
      QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(20, y));
      moved = bar->isSliderDown() || bar->Position() != before;
      QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(20, y));
    }
    return moved;
  };
  EXPECT_TRUE(slides());
  EXPECT_EQ(clicks, 0);
  SetMode(bar, dmAutomatic);
  EXPECT_FALSE(slides());
  EXPECT_EQ(clicks, 8); // each press released in place
  clicks = 0;
  const int position = bar->Position();
  PressMoveRelease(bar, QPoint(20, 10), QPoint(0, 30));
  EXPECT_EQ(bar->Position(), position);
  EXPECT_EQ(d.Runs, 1);
  EXPECT_EQ(clicks, 1);
}

TEST(TagDrag, TheComboBoxDropsItsListDownThenClicks) {
  Plant p;
  TDragDelivery d;
  int clicks = 0;
  auto *box = static_cast<TScadaComboBox *>(Sources[6].make(&p.form, p.tag, clicks));
  bool listShownAtClick = false;
  box->OnClick = [&](QObject *) {
    ++clicks;
    listShownAtClick = box->view()->isVisible();
  };
  TDropCatcher *target = new TDropCatcher(&p.form);
  target->setGeometry(150, 50, 100, 100);
  p.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&p.form));
  SetMode(box, dmAutomatic);
  struct Case {
    QWidget *on; // the box's arrow side or its edit field
    QPoint by;
    QWidget *target;
    int runs;
    int clicks;
  };
  const Case cases[] = {{box, Near, nullptr, 0, 1},
                        {box, Far, nullptr, 1, 1},
                        {box->lineEdit(), Near, nullptr, 1, 1},
                        {box->lineEdit(), QPoint(0, 30), nullptr, 2, 1},
                        {box->lineEdit(), Far, target, 3, 0},
                        {box, Far, target, 4, 0}};
  int row = 0;
  for (const Case &c : cases) {
    clicks = 0;
    listShownAtClick = false;
    d.Target = c.target;
    const QPoint at = c.on == box ? QPoint(box->width() - 5, 12) : QPoint(5, 5);
    PressMoveRelease(c.on, at, c.by);
    EXPECT_EQ(d.Runs, c.runs) << row;
    EXPECT_EQ(clicks, c.clicks) << row;
    EXPECT_EQ(listShownAtClick, c.clicks > 0) << row;
    EXPECT_EQ(box->view()->isVisible(), c.clicks > 0) << row;
    box->hidePopup();
    ++row;
  }
  EXPECT_EQ(target->Drops, 2);
}

TEST(TagDrag, DragModeSurvivesThePropertyStream) {
  for (const Source &s : Sources) {
    Plant p;
    int clicks = 0;
    QWidget *w = s.make(&p.form, nullptr, clicks);
    const TPropInfo *mode = GetPropList(w)->Find("DragMode");
    ASSERT_NE(mode, nullptr) << s.name;
    EXPECT_TRUE(mode->IsDefault(w)) << s.name << ": manual is not written";
    EXPECT_EQ(mode->EnumName(1), "dmAutomatic");
    SetMode(w, dmAutomatic);
    EXPECT_FALSE(mode->IsDefault(w)) << s.name;
    TMemoryStream m;
    WriteProperties(&m, w);
    int copyClicks = 0;
    QWidget *copy = s.make(&p.form, nullptr, copyClicks);
    TMemoryStream in(m.Bytes());
    ReadProperties(&in, copy);
    EXPECT_EQ(copy->property("DragMode").toInt(), int(dmAutomatic)) << s.name;
  }
}
