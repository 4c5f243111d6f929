// Copies of a designed template row on a real form: names, tags, geometry,
// hint templates, the filter's frees, rename in place, and a rebinding that
// fails without stopping the others.
#include "../core/tags/TagTestPlant.h"

#include "base/ScadaLimits.h"
#include "base/ScadaTypes.h"
#include "base/ScadaUtils.h"
#include "entry/SComboBox.h"
#include "entry/ScadaEdits.h"
#include "forms/ScadaFormCopy.h"
#include "gauge/SGauge.h"
#include "gui/Forms.h"
#include "hints/HintManager.h"
#include "lamps/SLights2.h"
#include "text/SLabel.h"

#include <QImage>
#include <QLabel>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace tagtest;

// A trend stand-in: one series name list, renamed inside one update pair.
class TTestTrend : public QWidget, public TTagBoundInterface {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(QString Series READ Series WRITE SetSeries)

public:
  explicit TTestTrend(QWidget *parent = nullptr) : QWidget(parent) {}
  // Series joins the stored entries with ';' and SetSeries splits on ';' dropping empty parts, so
  // "Pump1.Speed;;Pump1.Pump1" round-trips as "Pump1.Speed;Pump1.Pump1" with two entries.
  QString Series() const { return FSeries.join(';'); }
  void SetSeries(const QString &v) { FSeries = v.split(';', Qt::SkipEmptyParts); }

  // Always reports itself as bound, finds no tag under any point and owns no hinter, so the
  // copying code treats it like the other bound controls while the test sees only its renames and
  // copy steps.
  bool IsTagBound() const override { return true; }
  bool TagAtPoint(const QPoint &, TTag *&) override { return false; }
  THinter *OwnedHinter() override { return nullptr; }
  // When Throws is set it raises before touching anything, so Begins, Ends and the series stay as
  // they were; otherwise Begins and Ends each rise by one per call, and a test expecting 1 for
  // both sees exactly one completed rename.
  void RenameTagNames(const std::string &oldText, const std::string &newText) override {
    if (Throws)
      throw std::runtime_error("series store gone");
    ++Begins;
    const QString from = QString::fromStdString(oldText), to = QString::fromStdString(newText);
    // Only the first case-sensitive match in each entry is replaced: renaming "Pump1" to "Pump2"
    // turns "Pump1.Pump1" into "Pump2.Pump1", not "Pump2.Pump2".
    for (QString &s : FSeries)
      if (const qsizetype at = s.indexOf(from); at >= 0)
        s.replace(at, from.size(), to);
    ++Ends;
  }
  // Each call appends its flag, so the vector's size counts the calls and its values show which
  // keepLoaded each one received.
  void AfterCopyStep(bool keepLoaded) override { KeepLoaded.push_back(keepLoaded); }

  bool Throws = false;
  int Begins = 0, Ends = 0;
  std::vector<bool> KeepLoaded;

private:
  QStringList FSeries;
};

namespace {

// Two folders, Pump1 and Pump2, each hold the same five tags, one of them also named Pump1, so a
// full path such as "Pump1.Pump1" contains the old prefix twice.
struct TPumps {
  TPumps() {
    // The path separator is process-wide state: it is set to '.' here for every tag path in these
    // tests and put back to '\\' by the destructor.
    SetPathSeparator('.');
    for (const char *pump : {"Pump1", "Pump2"}) {
      THWItem *folder = plant.AddFolder(pump);
      for (const char *name : {"Speed", "Pump1", "Min", "Max", "SP"})
        plant.AddTag(name, folder);
    }
    // The guard keeps a second fixture from registering the TTestTrend factory again.
    if (!IsDesignedClassRegistered("TTestTrend"))
      RegisterDesignedClass("TTestTrend",
                            [](QWidget *parent) -> QObject * { return new TTestTrend(parent); });
  }
  ~TPumps() { SetPathSeparator('\\'); }
  TTag *Tag(const std::string &name) { return FindTagByName(name); }
  TTagPlant plant;
};

// The template row on a form, each component owned in creation order.
struct TRow {
  explicit TRow(TForm &form) {
    // Names the component, places it and appends it to the form's owned list, returning it with
    // its own type; the order of these calls is the order in which copies are reported later.
    auto own = [&](auto *c, const char *name, QRect r) {
      c->setObjectName(name);
      c->setGeometry(r);
      AddOwnedComponent(&form, c);
      return c;
    };
    label = own(new TScadaLabel(&form), "Lbl", {10, 10, 60, 20});
    label->SetTagName("Pump1.Speed");
    // Add returns the collection's base item type, so it is cast to reach SetTagName.
    auto *range = static_cast<TCustomLimit *>(label->Limits()->Add());
    range->SetTagName("Pump1.Pump1");
    // Both occurrences of "Pump1" are followed by the separator, unlike the gauge's "Pump1 speed",
    // which lets the hint test tell the two cases apart.
    label->Hinter()->SetHintFormat("Pump1.Speed = %v, Pump1.Pump1");
    gauge = own(new TScadaGauge(&form), "Gauge", {80, 10, 40, 40});
    gauge->SetTagName("Pump1.Speed");
    gauge->SetTagNameMin("Pump1.Min");
    gauge->SetTagNameMax("Pump1.Max");
    gauge->SetTagNameSetPoint("Pump1.SP");
    gauge->Hinter()->SetHintFormat("Pump1 speed");
    lamp = own(new TScadaLight2(&form), "Lamp", {130, 10, 20, 20});
    lamp->SetTagName("Pump1.Pump1");
    combo = own(new TScadaComboBox(&form), "Combo", {160, 10, 60, 20});
    combo->SetTagName("Pump1.Pump1");
    edit = own(new TScadaEdit(&form), "Edit", {230, 10, 60, 20});
    edit->SetTagName("Pump1.Speed");
    // A plain QWidget carries no tag; its three children are placed in its coordinates.
    panel = own(new QWidget(&form), "Panel", {10, 60, 200, 70});
    panelLabel = own(new TScadaLabel(panel), "PanelLbl", {5, 45, 50, 20});
    panelLabel->SetTagName("Pump1.Speed");
    caption = own(new QLabel("Насос", panel), "Caption", {60, 5, 50, 20});
    note = own(new QLabel("note", panel), "Note", {120, 5, 50, 20});
    // A nonzero control tag is what keeps this label when a filter rejects it; Caption keeps tag 0
    // and is freed.
    SetControlTag(note, 7);
    trend = own(new TTestTrend(&form), "Trend", {300, 10, 80, 40});
    trend->SetSeries("Pump1.Speed;Pump1.Pump1");
  }
  TScadaLabel *label, *panelLabel;
  TScadaGauge *gauge;
  TScadaLight2 *lamp;
  TScadaComboBox *combo;
  TScadaEdit *edit;
  QWidget *panel;
  QLabel *caption, *note;
  TTestTrend *trend;
};

// Yields null both when no owned component has the name and when it has another type.
template <class T> T *Find(QWidget &form, const char *name) {
  return qobject_cast<T *>(FindFormComponent(&form, name));
}

// Members are built in declaration order, so the separator and tags from pumps exist before row
// binds its tag names on source, and pumps is destroyed last, restoring the separator after every
// form is gone.
class FormCopy : public testing::Test {
protected:
  void SetUp() override {
    source.SetCreating(false);
    target.SetCreating(false);
    source.resize(400, 120);
    target.resize(400, 300);
  }
  TPumps pumps;
  TForm source, target;
  TRow row{source};
};

TEST_F(FormCopy, CopiesAreNamedAndBoundToTheNewTags) {
  // Offsets (5, 100) and number 5: each copy is named with "_5" and moved, e.g. the gauge at (80,
  // 10) lands at (85, 110).
  CloneFormControls(&source, &target, "Pump1", "Pump2", true, 5, 100, 5);
  auto *label = Find<TScadaLabel>(target, "Lbl_5");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->parentWidget(), &target);
  EXPECT_EQ(label->TagName(), "Pump2.Speed");
  EXPECT_EQ(label->Tag(), pumps.Tag("Pump2.Speed"));
  ASSERT_EQ(label->Limits()->Count(), 1);
  EXPECT_EQ(static_cast<TCustomLimit *>(label->Limits()->Items(0))->TagName(), "Pump2.Pump1");
  EXPECT_EQ(label->geometry(), row.label->geometry().translated(5, 100)); // it sizes itself

  auto *gauge = Find<TScadaGauge>(target, "Gauge_5");
  ASSERT_NE(gauge, nullptr);
  EXPECT_EQ(gauge->TagName(), "Pump2.Speed");
  EXPECT_EQ(gauge->TagNameMin(), "Pump2.Min");
  EXPECT_EQ(gauge->TagNameMax(), "Pump2.Max");
  EXPECT_EQ(gauge->TagNameSetPoint(), "Pump2.SP");
  EXPECT_EQ(gauge->geometry(), QRect(85, 110, 40, 40));

  struct TBound {
    const char *Name;
    std::string TagName;
  } const others[] = {
      {"Lamp_5", "Pump2.Pump1"}, {"Combo_5", "Pump2.Pump1"}, {"Edit_5", "Pump2.Speed"}};
  for (const TBound &b : others) {
    QObject *c = FindFormComponent(&target, b.Name);
    ASSERT_NE(c, nullptr) << b.Name;
    EXPECT_EQ(c->property("TagName").toString().toStdString(), b.TagName) << b.Name;
  }
  auto *trend = Find<TTestTrend>(target, "Trend_5");
  ASSERT_NE(trend, nullptr);
  EXPECT_EQ(trend->Series(), "Pump2.Speed;Pump2.Pump1"); // Pump1.Pump1 -> Pump2.Pump1
  EXPECT_EQ(trend->Begins, 1);
  EXPECT_EQ(trend->Ends, 1);
  // One copy step, with keepLoaded false when no such argument is passed.
  EXPECT_EQ(trend->KeepLoaded, std::vector<bool>{false});

  // The panel is no tag-bound control: its label comes over on its own.
  EXPECT_EQ(FindFormComponent(&target, "Panel_5"), nullptr);
  auto *panelLabel = Find<TScadaLabel>(target, "PanelLbl_5");
  ASSERT_NE(panelLabel, nullptr);
  EXPECT_EQ(panelLabel->parentWidget(), &target);

  // The template stays as it was.
  EXPECT_EQ(row.label->TagName(), "Pump1.Speed");
  EXPECT_EQ(row.label->Tag(), pumps.Tag("Pump1.Speed"));
  EXPECT_EQ(row.gauge->TagNameMin(), "Pump1.Min");
  EXPECT_EQ(row.label->pos(), QPoint(10, 10));
  EXPECT_EQ(row.label->objectName(), "Lbl");
  // Seven copies are expected from the template row: Lbl, Gauge, Lamp, Combo, Edit, PanelLbl and
  // Trend.
  EXPECT_GE(CopiedComponents().size(), 7u);
  // Clearing empties the list of copies kept from the last calls.
  ClearCopiedComponents();
  EXPECT_TRUE(CopiedComponents().empty());

  target.show();
  target.grab().toImage().save("/tmp/f24-formcopy.png");
}

TEST_F(FormCopy, HintTemplatesAreRewrittenOnlyWithTheSeparator) {
  // Only text where the old name is followed by '.' changes: the label's hint becomes "Pump2.Speed
  // = %v, Pump2.Pump1" while the gauge's "Pump1 speed" stays.
  CloneFormControls(&source, &target, "Pump1", "Pump2", true, 0, 0, 1);
  EXPECT_EQ(Find<TScadaLabel>(target, "Lbl_1")->Hinter()->HintFormat(),
            "Pump2.Speed = %v, Pump2.Pump1");
  EXPECT_EQ(Find<TScadaGauge>(target, "Gauge_1")->Hinter()->HintFormat(), "Pump1 speed");
}

TEST_F(FormCopy, ASecondCopyWithTheSameNumberFallsBackToCounterNames) {
  // The second call asks for number 5 again, so "Lbl_5" is taken and its label must get another
  // name that still starts with "Lbl_".
  CloneFormControls(&source, &target, "Pump1", "Pump2", true, 0, 0, 5);
  CloneFormControls(&source, &target, "Pump1", "Pump2", true, 0, 30, 5);
  int labels = 0;
  for (QObject *c : OwnedComponents(&target)) {
    if (!qobject_cast<TScadaLabel *>(c) || c->objectName().startsWith("PanelLbl"))
      continue;
    ++labels;
    EXPECT_TRUE(c->objectName().startsWith("Lbl_")) << c->objectName().toStdString();
  }
  EXPECT_EQ(labels, 2);
  QObject *first = FindFormComponent(&target, "Lbl_5");
  ASSERT_NE(first, nullptr);
  for (QObject *c : OwnedComponents(&target))
    if (c != first && qobject_cast<TScadaLabel *>(c) && !c->objectName().startsWith("PanelLbl")) {
      EXPECT_NE(c->objectName().compare("Lbl_5", Qt::CaseInsensitive), 0);
      EXPECT_EQ(static_cast<TScadaLabel *>(c)->TagName(), "Pump2.Speed");
    }
}

TEST_F(FormCopy, FilteredOutCopiesAreFreedUnlessTheirTagIsSet) {
  // The panel is accepted by name and brings its children; of the rejected plain labels, only
  // those with a nonzero control tag survive.
  auto filter = [](QObject *c, int) {
    return IsTagBoundComponent(c) || c->objectName().startsWith("Panel");
  };
  CloneFormControls(&source, &target, "Pump1", "Pump2", true, 0, 0, 2, filter);
  QWidget *panel = Find<QWidget>(target, "Panel_2");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(FindFormComponent(&target, "Caption_2"), nullptr); // Tag 0: freed
  auto *note = Find<QLabel>(target, "Note_2");                 // Tag 7: kept
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->parentWidget(), panel);
  EXPECT_EQ(note->text(), "note");
  EXPECT_EQ(GetControlTag(note), 7);
  auto *panelLabel = Find<TScadaLabel>(target, "PanelLbl_2");
  ASSERT_NE(panelLabel, nullptr);
  EXPECT_EQ(panelLabel->parentWidget(), panel);
  EXPECT_EQ(panelLabel->TagName(), "Pump2.Speed");
  // The panel's children came with it and not once more on their own.
  int copies = 0;
  for (QObject *c : OwnedComponents(&target))
    copies += c->objectName().startsWith("PanelLbl");
  EXPECT_EQ(copies, 1);
}

TEST_F(FormCopy, KeepLoadedSkipsTheSecondLoadedStep) {
  // The two empty arguments leave out the filter and the per-copy callback; the final true is the
  // keepLoaded flag passed to each copy step.
  CloneFormControls(&source, &target, "Pump1", "Pump2", true, 0, 0, 3, {}, {}, true);
  EXPECT_EQ(Find<TTestTrend>(target, "Trend_3")->KeepLoaded, std::vector<bool>{true});
}

TEST_F(FormCopy, AfterCopyCallbackSeesEachCopyOnce) {
  // The callback gets each copy with the requested number, in the template's owned order, with
  // Panel, Caption and Note absent.
  std::vector<std::string> seen;
  CloneFormControls(&source, &target, "Pump1", "Pump2", true, 0, 0, 4, {},
                    [&](QObject *c, int number) {
                      EXPECT_EQ(number, 4);
                      seen.push_back(c->objectName().toStdString());
                    });
  EXPECT_EQ(seen, (std::vector<std::string>{"Lbl_4", "Gauge_4", "Lamp_4", "Combo_4", "Edit_4",
                                            "PanelLbl_4", "Trend_4"}));
}

TEST_F(FormCopy, RenameInPlaceRebindsTheSourceComponents) {
  // With no target and false, the source components are rebound in place; the throwing trend keeps
  // its series and receives no copy step, while the label, gauge and edit are still rebound and
  // keep their names.
  row.trend->Throws = true; // logged; the others still follow
  CloneFormControls(&source, nullptr, "Pump1", "Pump2", false, 0, 0, 0);
  EXPECT_EQ(row.label->TagName(), "Pump2.Speed");
  EXPECT_EQ(row.label->Tag(), pumps.Tag("Pump2.Speed"));
  EXPECT_EQ(row.gauge->TagNameSetPoint(), "Pump2.SP");
  EXPECT_EQ(row.edit->TagName(), "Pump2.Speed");
  EXPECT_EQ(row.trend->Series(), "Pump1.Speed;Pump1.Pump1");
  EXPECT_TRUE(row.trend->KeepLoaded.empty());
  EXPECT_EQ(row.label->objectName(), "Lbl");
}

TEST_F(FormCopy, AFailingRebindingIsSkippedAndTheNextOneFollows) {
  // A template whose trend raises comes first in the owned order.
  TForm form;
  // The trend is added to the owned list first, so its failure comes before the label is handled.
  auto *trend = new TTestTrend(&form);
  trend->setObjectName("T");
  trend->Throws = true;
  AddOwnedComponent(&form, trend);
  auto *label = new TScadaLabel(&form);
  label->setObjectName("L");
  label->SetTagName("Pump1.Speed");
  AddOwnedComponent(&form, label);
  TForm copies;
  CloneFormControls(&form, &copies, "Pump1", "Pump2", true, 0, 0, 1);
  auto *copy = Find<TScadaLabel>(copies, "L_1");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->TagName(), "Pump2.Speed");
}

TEST(FormComponents, NamesAreFoundIgnoringCaseAndDeadOnesLeave) {
  TForm form;
  auto *a = new QLabel(&form);
  a->setObjectName("Alpha");
  AddOwnedComponent(&form, a);
  auto *b = new QLabel(&form);
  b->setObjectName("Beta");
  AddOwnedComponent(&form, b);
  // A second add of the same component leaves a single entry.
  AddOwnedComponent(&form, a); // once only
  EXPECT_EQ(OwnedComponents(&form), (std::vector<QObject *>{a, b}));
  // Lookup ignores case, and deleting a component removes it from the owned list.
  EXPECT_EQ(FindFormComponent(&form, "ALPHA"), a);
  delete a;
  EXPECT_EQ(OwnedComponents(&form), (std::vector<QObject *>{b}));
  EXPECT_EQ(FindFormComponent(&form, "alpha"), nullptr);
}

} // namespace

#include "ScadaFormCopy_gui_test.moc"
