// The form-level routines over tag-bound controls: which ones pass their tag
// on by dragging, switching that for a form, and the tag list.
#include "../core/tags/TagTestPlant.h"

#include "base/ScadaUtils.h"
#include "buttons/SCheckBox.h"
#include "buttons/SpeedButton.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEdits.h"
#include "entry/ScadaEnums.h"
#include "gauge/SGauge.h"
#include "gui/Forms.h"
#include "lamps/SLights2.h"
#include "pipes/SLines.h"
#include "shapes/SShapes.h"
#include "text/SLabel.h"

#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace tagtest;

namespace {

// One row: a name for failure messages, a factory that parents the widget to the form, and the
// expected answer.
struct TDragCase {
  const char *Name;
  std::function<QWidget *(QWidget *parent)> Make;
  bool Source;
};

TEST(TagDragSource, AnswersByClass) {
  const TDragCase cases[] = {
      {"label", [](QWidget *p) { return new TScadaLabel(p); }, true},
      {"gauge", [](QWidget *p) { return new TScadaGauge(p); }, true},
      {"lamp", [](QWidget *p) { return new TScadaLight2(p); }, true},
      {"shape", [](QWidget *p) { return new TScadaShape(p); }, true},
      {"picture", [](QWidget *p) { return new TScadaImage(p); }, true},
      {"edit", [](QWidget *p) { return new TScadaEdit(p); }, true},
      {"combo box", [](QWidget *p) { return new TScadaComboBox(p); }, true},
      {"check box", [](QWidget *p) { return new TScadaCheckBox(p); }, true},
      {"pipe lines", [](QWidget *p) { return new TScadaLines(p); }, true},
      {"speed button", [](QWidget *p) { return new TScadaSpeedButton(p); }, false},
      {"tree view", [](QWidget *p) { return new QTreeWidget(p); }, true},
      {"track bar", [](QWidget *p) { return new TScadaTrackBar(p); }, false},
      {"plain widget", [](QWidget *p) { return new QWidget(p); }, false},
  };
  TForm form;
  for (const TDragCase &c : cases) {
    // The unique_ptr deletes each child before the next row, and Qt removes a deleted child from
    // its parent, so the form never deletes it a second time.
    std::unique_ptr<QWidget> w(c.Make(&form));
    EXPECT_EQ(IsTagDragSource(w.get()), c.Source) << c.Name;
  }
  // A null widget is no drag source.
  EXPECT_FALSE(IsTagDragSource(nullptr));
}

TEST(TagDragSource, FormSwitchesItsDirectChildrenOnly) {
  TForm form;
  auto *direct = new TScadaGauge(&form);
  auto *panel = new QWidget(&form);
  auto *nested = new TScadaGauge(panel);
  auto *tree = new QTreeWidget(&form);
  auto *plain = new QWidget(&form);
  // Dragging is switched off on the tree first, so the check after the form-wide switch shows that
  // the switch itself turned it on.
  tree->setDragEnabled(false);

  SetFormTagDragMode(&form, true);
  EXPECT_EQ(direct->DragMode(), dmAutomatic);
  // The gauge inside the panel is not a direct child of the form, so it keeps dmManual.
  EXPECT_EQ(nested->DragMode(), dmManual);
  EXPECT_TRUE(tree->dragEnabled());
  // A widget that publishes no DragMode gets none.
  EXPECT_FALSE(plain->property("DragMode").isValid());
  EXPECT_FALSE(panel->property("DragMode").isValid());

  // Switching off returns the direct gauge to dmManual and disables dragging on the tree.
  SetFormTagDragMode(&form, false);
  EXPECT_EQ(direct->DragMode(), dmManual);
  EXPECT_FALSE(tree->dragEnabled());
  SetFormTagDragMode(nullptr, true); // nothing to do, no fault
}

TEST(TagList, GetTagIsNilForAnItemThatIsNoTag) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  THWItem *folder = plant.AddFolder("F");
  TTagList list;
  list.Add(tag);
  list.Add(folder);
  EXPECT_EQ(list.GetTag(0), tag);
  // A folder in the list is kept as an item, but GetTag returns null for it.
  EXPECT_EQ(list.GetTag(1), nullptr);
  list.Clear();
}

} // namespace
