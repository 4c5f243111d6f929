// The named-value drop-down: the label's entries listed and selected by the
// tag's value in the entry's colours, a pick writing the entry's own value,
// Return writing the entry or the typed number, typing and the wheel writing
// nothing, the owner's switch, the held-back echo, the grid host, and a box
// destroyed while bound before its tag goes.
#include "../core/tags/TagTestPlant.h"

#include "base/SyncTimerUnit.h"
#include "entry/SComboBox.h"
#include "tags/HWAccLab.h"

#include "gui/Forms.h"
#include <QAbstractItemView>

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace tagtest;

namespace {

struct Entry {
  double Min, Max;
  const char *Text;
  TColor Color = clNone, FontColor = clNone;
};

// A word tag on a virtual device with a label of the given entries, and a
// box bound to it in a shown window.
struct ComboStage {
  explicit ComboStage(const std::vector<Entry> &entries) {
    Device = Plant.AddDevice("V");
    Mem = Device->UseMemory(memWord, BO_LittleEndian, 8);
    MakeGood(*Mem);
    LabelOwner = std::make_unique<TAccociateLabel>("Стан");
    Label = LabelOwner.get();
    for (const Entry &e : entries) {
      TAccocLabelItem *item = Label->AccociateList()->AddItem();
      item->SetMinValue(e.Min);
      item->SetMaxValue(e.Max);
      item->SetTextFormat(e.Text);
      item->SetColor(e.Color);
      item->SetFontColor(e.FontColor);
    }
    Tag = BindTag(Plant, Device, 2, DtWord, DtWord, "Насос");
    Tag->SetAccociateLabel(Label);
    Box = new TScadaComboBox(&Window);
    Box->setGeometry(0, 0, 120, 24);
    Window.SetCreating(false);
    Window.resize(140, 60);
    Window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window));
    Box->SetTag(Tag);
  }
  int Written() const { return Mem->GetWord(2); }
  void Pick(int index) {
    Box->setCurrentIndex(index);
    emit Box->activated(index);
  }
  void TypeAndReturn(const char *text) {
    Box->lineEdit()->selectAll();
    QTest::keyClicks(Box->lineEdit(), text);
    QTest::keyClick(Box, Qt::Key_Return);
  }

  std::unique_ptr<TAccociateLabel> LabelOwner; // outlives the plant's tags
  TTagPlant Plant;
  TImageDevice *Device;
  TMemory *Mem;
  TAccociateLabel *Label;
  TTag *Tag;
  TForm Window; // a form that has been created: notices apply
  TScadaComboBox *Box;
};

const std::vector<Entry> OffOn = {{0, 1, "Off", 0x0000FF, 0xFFFFFF}, {1, 2, "On", 0x00FF00}};

// The grid whose in-place editor the box is.
class TGridDouble : public QWidget, public TComboEditorHost {
public:
  void EndEditorMode(QWidget *editor) override {
    Ended.push_back(editor);
    setFocus();
  }
  std::vector<QWidget *> Ended;
};

} // namespace

TEST(ComboFill, EntriesSelectionAndColours) {
  ComboStage s(OffOn);
  ASSERT_EQ(s.Box->count(), 2);
  EXPECT_EQ(s.Box->itemText(0), "Off");
  EXPECT_EQ(s.Box->itemText(1), "On");
  EXPECT_EQ(s.Box->insertPolicy(), QComboBox::NoInsert);
  EXPECT_EQ(s.Box->ItemIndex(), 0);
  EXPECT_EQ(s.Box->palette().color(QPalette::Base), ColorToQColor(0x0000FF));
  EXPECT_EQ(s.Box->palette().color(QPalette::Text), ColorToQColor(0xFFFFFF));
  s.Tag->SetValue(1);
  EXPECT_EQ(s.Box->ItemIndex(), 1);
  EXPECT_EQ(s.Box->currentText(), "On");
  // On has no font colour: the font keeps the last one.
  EXPECT_EQ(s.Box->palette().color(QPalette::Base), ColorToQColor(0x00FF00));
  EXPECT_EQ(s.Box->palette().color(QPalette::Text), ColorToQColor(0xFFFFFF));
  // No entry: no selection, the colours stay.
  s.Tag->SetValue(7);
  EXPECT_EQ(s.Box->ItemIndex(), -1);
  EXPECT_EQ(s.Box->FindSelectedLabel(), nullptr);
  EXPECT_EQ(s.Box->palette().color(QPalette::Base), ColorToQColor(0x00FF00));
  // Unbinding keeps the items, the selection and the name.
  s.Tag->SetValue(1);
  s.Box->SetTag(nullptr);
  EXPECT_EQ(s.Box->count(), 2);
  EXPECT_EQ(s.Box->ItemIndex(), 1);
  EXPECT_EQ(s.Box->TagName(), GetParentedName(s.Tag));
}

TEST(ComboWrite, APickWritesTheEntrysOwnValueAndHoldsTheEchoBack) {
  ComboStage s(OffOn);
  s.Tag->SetValue(1);
  s.Pick(0);
  EXPECT_EQ(s.Written(), 0);
  EXPECT_EQ(s.Box->ItemIndex(), 0);
  EXPECT_TRUE(TSyncTimer::IsScheduled(s.Box)) << "the re-read";
  // A notice of the own tag while the re-read is pending leaves the pick.
  s.Mem->SetWord(2, 1);
  s.Tag->DecodeFromDevice(s.Device, 2);
  EXPECT_EQ(s.Tag->Value(), 1);
  EXPECT_EQ(s.Box->ItemIndex(), 0);
  // The re-read shows the device's value.
  QTRY_VERIFY_WITH_TIMEOUT(!TSyncTimer::IsScheduled(s.Box), 3000);
  EXPECT_EQ(s.Box->ItemIndex(), 1);
}

TEST(ComboWrite, DuplicateTextsWriteTheirOwnValue) {
  ComboStage s({{0, 1, "Same"}, {5, 6, "Same"}, {9, 10, "Other"}});
  s.Pick(1);
  EXPECT_EQ(s.Written(), 5);
  EXPECT_EQ(s.Box->FindSelectedLabel(), s.Label->AccociateList()->Item(1));
}

TEST(ComboWrite, ReturnWritesTheEntryOrTheTypedNumber) {
  ComboStage s(OffOn);
  s.TypeAndReturn("on");
  EXPECT_EQ(s.Written(), 1) << "the entry, ignoring case";
  s.TypeAndReturn("5");
  EXPECT_EQ(s.Written(), 5);
  EXPECT_EQ(s.Box->ItemIndex(), -1);
  EXPECT_EQ(s.Box->count(), 2) << "Return adds no item";
  s.Tag->SetValue(0);
  s.TypeAndReturn("abc");
  EXPECT_EQ(s.Written(), 0);
  EXPECT_EQ(s.Box->currentText(), "Off") << "the selection returns";
  // Typing alone writes nothing, but tells OnChange.
  int changes = 0;
  s.Box->OnChange = [&](QObject *) { ++changes; };
  s.Box->lineEdit()->selectAll();
  QTest::keyClicks(s.Box->lineEdit(), "On");
  EXPECT_EQ(s.Written(), 0);
  EXPECT_GE(changes, 2);
}

TEST(ComboWrite, SuppressWriteLeavesTheWritingToTheOwner) {
  ComboStage s(OffOn);
  s.Box->SuppressWrite = true;
  s.Pick(1);
  EXPECT_EQ(s.Written(), 0);
  EXPECT_EQ(s.Box->ItemIndex(), 1);
  ASSERT_NE(s.Box->FindSelectedLabel(), nullptr);
  EXPECT_EQ(s.Box->FindSelectedLabel()->MinValue(), 1);
  QTest::keyClick(s.Box, Qt::Key_Return);
  EXPECT_EQ(s.Written(), 0);
  EXPECT_FALSE(TSyncTimer::IsScheduled(s.Box));
}

TEST(ComboWrite, TheWheelScrollsTheParentAndNeverWrites) {
  ComboStage s(OffOn);
  QScrollArea area;
  auto *content = new QWidget;
  content->resize(200, 2000);
  auto *box = new TScadaComboBox(content);
  box->setGeometry(10, 10, 120, 24);
  box->SetTag(s.Tag);
  area.setWidget(content);
  area.resize(200, 200);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  const int before = area.verticalScrollBar()->value();
  const QPoint at(20, 12);
  QWheelEvent wheel(at, box->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Only a spontaneous wheel event goes on to the parents, and sendEvent
  // would clear the mark: delivered as the window system delivers it.
  QSpontaneKeyEvent::setSpontaneous(&wheel);
  qApp->notify(box, &wheel);
  EXPECT_GT(area.verticalScrollBar()->value(), before);
  EXPECT_EQ(box->ItemIndex(), 0);
  EXPECT_EQ(s.Written(), 0);
}

TEST(ComboGrid, ReturnAndEscapeHandTheFocusBackToTheGrid) {
  ComboStage s(OffOn);
  TGridDouble grid;
  grid.setFocusPolicy(Qt::StrongFocus);
  grid.resize(200, 100);
  auto *box = new TScadaComboBox(&grid);
  box->SetTag(s.Tag);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  for (int key : {Qt::Key_Return, Qt::Key_Escape}) {
    box->show();
    box->setFocus();
    QTest::keyClick(box, static_cast<Qt::Key>(key));
    EXPECT_FALSE(box->isVisible()) << key;
  }
  ASSERT_EQ(grid.Ended.size(), 2u);
  EXPECT_EQ(grid.Ended[0], box);
  EXPECT_TRUE(grid.hasFocus() || QApplication::focusWidget() == &grid);
}

TEST(ComboPaint, PlainItemsInTheirEntryColours) {
  ComboStage s({{0, 1, "Red", 0x0000FF, 0xFFFFFF}, {1, 2, "Plain"}});
  s.Tag->SetValue(1);
  s.Box->showPopup();
  QAbstractItemView *view = s.Box->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  const QImage img = view->viewport()->grab().toImage();
  const QRect red = view->visualRect(view->model()->index(0, 0));
  const QRect plain = view->visualRect(view->model()->index(1, 0));
  // Item 0 plain: its entry's red background; item 1 is current: highlight.
  EXPECT_EQ(img.pixelColor(red.right() - 2, red.center().y()), ColorToQColor(0x0000FF));
  EXPECT_EQ(img.pixelColor(plain.right() - 2, plain.center().y()),
            view->palette().color(QPalette::Highlight));
  img.save("/tmp/u23-combo-popup.png");
  s.Box->hidePopup();
}

TEST(ComboBinding, DestroyedWhileBoundThenTheTagChangesAndGoes) {
  ComboStage s(OffOn);
  s.Pick(1); // a re-read pending
  delete s.Box;
  s.Box = nullptr;
  EXPECT_EQ(TSyncTimer::PendingCount(), 0);
  EXPECT_EQ(s.Tag->ClientCount(), 0);
  s.Tag->SetValue(0);
  s.Plant.Delete(s.Tag);
  QApplication::processEvents();
}
