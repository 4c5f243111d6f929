// The item and tag tree view over a real item tree (tag folders, tags bound
// to a virtual device): both modes, the security filter, folder images, the
// kept selection, deleting, reordering, items destroyed under it, the grey
// mark of an unfocused selection and the add button's paths.
#include "../core/tags/TagTestPlant.h"
#include "DialogAnswer.h"
#include "HWUtilsDialogs.h"
#include "ImgListUnit.h"
#include "cflist/CFListSeam.h"
#include "items/HWTreeNodes.h"
#include "tags/HWTagDirs.h"
#include "tagtree/HWTreeViewer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Walks the tree depth-first, parents before children, and puts one '-' per level in front of each
// caption, so "--C1" marks a grandchild. std::function lets the lambda call itself.
std::vector<std::string> Captions(QTreeWidget *tree) {
  std::vector<std::string> out;
  std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *n, int depth) {
    out.push_back(std::string(static_cast<size_t>(depth), '-') + n->text(0).toStdString());
    for (int i = 0; i < n->childCount(); ++i)
      walk(n->child(i), depth + 1);
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    walk(tree->topLevelItem(i), 0);
  return out;
}

// Returns a copy of the list's items in their current order, so it can be compared with an
// expected vector.
std::vector<THWItem *> ListOf(TItemList &l) {
  return l.Items();
}

// Folders A and B sit at the tags root and C sits inside B. Tags A1 and A2 are in A, C1 is in C,
// and R is at the root. Each tag is bound to one virtual device. The line edit below the view
// exists only to take focus away from the tree.
class TreeView : public ::testing::Test {
protected:
  void SetUp() override {
    Device = Plant.AddDevice("Контролер");
    A = Plant.AddFolder<>("A");
    B = Plant.AddFolder<>("B");
    C = Plant.AddFolder<>("C", B);
    A1 = Tag("A1", A);
    A2 = Tag("A2", A);
    C1 = Tag("C1", C);
    Root = Tag("R", nullptr);
    Parent.resize(300, 400);
    View = new THWTreeView(&Parent);
    View->resize(300, 360);
    Edit = new QLineEdit(&Parent);
    Edit->move(0, 370);
    Parent.show();
    // Waiting until the window is exposed makes the focus changes and the viewport grabs in later
    // tests give real results.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Parent));
  }
  TTag *Tag(const std::string &name, THWItem *folder) {
    TTag *t = Plant.AddTag(name, folder);
    t->SetSource(Device);
    return t;
  }
  // Replaces the view's list with the given items in that order and rebuilds, because list order
  // decides the flat order and the order of siblings.
  void Fill(std::vector<THWItem *> items) {
    View->GetItemList().Clear();
    for (THWItem *i : items)
      View->GetItemList().Add(i);
    View->RebuildTree();
  }
  // Joins the parts with the program's path separator, which is how flat mode captions each tag
  // with its full folder path.
  std::string Path(std::vector<std::string> parts) {
    std::string s;
    for (const auto &p : parts)
      s += (s.empty() ? "" : std::string(1, GetPathSeparator())) + p;
    return s;
  }
  void CtrlKey(Qt::Key key) { QTest::keyClick(View->TreeView(), key, Qt::ControlModifier); }
  // Returns the node this view's tree holds for the item, or null when the item has no node there.
  QTreeWidgetItem *NodeOf(THWItem *item) { return item->TreeNodes()->FindNode(View->TreeView()); }

  struct TFolderPlant : tagtest::TTagPlant {
    template <class T = TTagDir> THWItem *AddFolder(const std::string &name, THWItem *parent = nullptr) {
      THWItem *item = new T(name);
      // A null parent means the system's tags root; AddChild returning a negative index fails the
      // test.
      EXPECT_GE((parent ? parent : System->GetTagsRoot())->AddChild(item), 0);
      return item;
    }
  } Plant;
  tagtest::TImageDevice *Device = nullptr;
  THWItem *A = nullptr, *B = nullptr, *C = nullptr;
  TTag *A1 = nullptr, *A2 = nullptr, *C1 = nullptr, *Root = nullptr;
  QWidget Parent;
  THWTreeView *View = nullptr;
  QLineEdit *Edit = nullptr;
};

} // namespace

TEST_F(TreeView, TreeModeGroupsByFolderAndFlatModeShowsPaths) {
  // Flat mode follows the list order exactly, so C1 sits between A1 and A2, and it draws no expand
  // decorations.
  Fill({A1, C1, A2, Root});
  EXPECT_EQ(Captions(View->TreeView()),
            (std::vector<std::string>{Path({"A", "A1"}), Path({"B", "C", "C1"}), Path({"A", "A2"}), "R"}));
  EXPECT_FALSE(View->TreeView()->rootIsDecorated());
  View->SetTreeMode(true);
  EXPECT_TRUE(View->GetModeButton()->isChecked());
  // In tree mode A1 and A2 are grouped under A, C1 sits under B then C, and R stays at the top
  // level.
  EXPECT_EQ(Captions(View->TreeView()),
            (std::vector<std::string>{"A", "-A1", "-A2", "B", "-C", "--C1", "R"}));
  EXPECT_TRUE(View->TreeView()->rootIsDecorated());
  View->TreeView()->expandAll();
  View->grab().save("/tmp/m26-treeview-tree.png");
  // The mode button switches back and reports it.
  int toggled = 0;
  // The handler counts only calls whose sender is the view itself.
  View->OnTreeButtonClick = [&](QObject *s) { toggled += s == View; };
  View->GetModeButton()->click();
  EXPECT_FALSE(View->TreeMode());
  EXPECT_EQ(toggled, 1);
  EXPECT_EQ(View->TreeView()->topLevelItemCount(), 4);
}

TEST_F(TreeView, FilteredTagsStayInTheListAndLeaveNoEmptyFolder) {
  C1->SetSecurityLevel(Security_Administrator);
  A2->SetSecurityLevel(Security_Technolog);
  View->SetTreeMode(true);
  // The mask sets one bit per allowed level. C1, at administrator level, is hidden, and so are B
  // and C, which then have no visible tag.
  View->SetSecurityLevels((1u << Security_None) | (1u << Security_Technolog));
  Fill({A1, C1, A2});
  EXPECT_EQ(Captions(View->TreeView()), (std::vector<std::string>{"A", "-A1", "-A2"}));
  // The list still holds all three tags; the filter decides only what the tree shows.
  EXPECT_EQ(View->GetItemList().Count(), 3);
  View->SetSecurityLevels(AllTagSecurityLevels);
  // With every level allowed again, the rebuilt tree shows all six nodes: A, A1, A2, B, C and C1.
  EXPECT_EQ(Captions(View->TreeView()).size(), 6u);
}

TEST_F(TreeView, AFilteredTagThatIsDestroyedLeavesTheList) {
  C1->SetSecurityLevel(Security_Administrator);
  View->SetTreeMode(true);
  View->SetSecurityLevels(1u << Security_None);
  Fill({A1, C1});
  EXPECT_EQ(Captions(View->TreeView()), (std::vector<std::string>{"A", "-A1"}));
  Plant.Delete(C1);
  // C1 had no node while it was filtered out, yet its destruction still removes it from the list.
  EXPECT_EQ(ListOf(View->GetItemList()), (std::vector<THWItem *>{A1}));
  // The rebuild reads only live items.
  View->SetSecurityLevels(AllTagSecurityLevels);
  EXPECT_EQ(Captions(View->TreeView()), (std::vector<std::string>{"A", "-A1"}));
}

TEST_F(TreeView, FolderImagesFollowTheExpandedFlagBothWays) {
  TImageList *list = GetCfgImageList();
  ASSERT_GT(list->Count(), 1);
  auto image = [&](QTreeWidgetItem *n) { return n->icon(0).pixmap(16, 16).toImage(); };
  // Image 0 of the configuration list is the closed folder and image 1 the open one.
  const QImage closed = list->Icon(0).pixmap(16, 16).toImage();
  const QImage open = list->Icon(1).pixmap(16, 16).toImage();
  ASSERT_NE(closed, open);
  A->SetExpanded(true);
  View->SetTreeMode(true);
  Fill({A1, C1});
  QTreeWidgetItem *a = NodeOf(A), *b = NodeOf(B);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->isExpanded());
  EXPECT_EQ(image(a), open);
  EXPECT_FALSE(b->isExpanded());
  EXPECT_EQ(image(b), closed);
  // Expanding a node writes back to the item's Expanded flag and switches the icon; collapsing
  // does the reverse.
  b->setExpanded(true);
  EXPECT_TRUE(B->Expanded());
  EXPECT_EQ(image(b), open);
  a->setExpanded(false);
  EXPECT_FALSE(A->Expanded());
  EXPECT_EQ(image(a), closed);
  // A disabled item's node is greyed.
  C1->SetEnabled(false);
  View->RebuildTree();
  // A disabled item's text uses the palette's disabled text colour.
  EXPECT_EQ(NodeOf(C1)->foreground(0).color(),
            View->TreeView()->palette().color(QPalette::Disabled, QPalette::Text));
}

TEST_F(TreeView, RebuildKeepsTheSelectionByPosition) {
  View->SetTreeMode(true);
  B->SetExpanded(false);
  Fill({A1, A2, C1, Root});
  THWTreeViewList *t = View->TreeView();
  // AbsoluteIndex counts nodes depth-first, including the children of the collapsed B: A is 0, A1
  // 1, A2 2, B 3, C 4 and C1 5. The rebuild puts the current node back at index 5.
  t->setCurrentItem(NodeOf(C1)); // depth first: A A1 A2 B C C1
  EXPECT_EQ(t->AbsoluteIndex(t->currentItem()), 5);
  View->RebuildTree();
  ASSERT_NE(t->currentItem(), nullptr);
  EXPECT_EQ(NodeItem(t->currentItem()), C1);
  EXPECT_TRUE(View->GetDelButton()->isEnabled());
}

TEST_F(TreeView, DeletingAFolderRemovesItsTagsWhileDeletingIsSet) {
  View->SetTreeMode(true);
  Fill({A1, Root, A2, C1});
  std::vector<std::pair<std::string, bool>> deleted;
  // Records each removed node's caption together with whether Deleting() was set at that moment.
  View->OnDeletion = [&](QObject *, QTreeWidgetItem *n) {
    deleted.push_back({n->text(0).toStdString(), View->Deleting()});
  };
  int delClicks = 0;
  View->OnDelButtonClick = [&](QObject *) { ++delClicks; };
  // With no current node there is nothing to delete, so the button starts disabled.
  EXPECT_FALSE(View->GetDelButton()->isEnabled());
  View->TreeView()->setCurrentItem(NodeOf(A));
  EXPECT_TRUE(View->GetDelButton()->isEnabled());
  View->GetDelButton()->click();
  EXPECT_FALSE(View->Deleting());
  EXPECT_EQ(delClicks, 1);
  // Deleting folder A takes A1 and A2 out of the list; Root and C1 keep their order.
  EXPECT_EQ(ListOf(View->GetItemList()), (std::vector<THWItem *>{Root, C1}));
  for (const auto &d : deleted)
    EXPECT_TRUE(d.second) << d.first;
  EXPECT_EQ(deleted.size(), 3u); // A1, A2 and the folder
  // A rebuild's deletions are no user's.
  deleted.clear();
  View->RebuildTree();
  // A rebuild also removes nodes, but Deleting() stays false during it, so handlers can tell a
  // rebuild from a user's delete.
  ASSERT_FALSE(deleted.empty());
  for (const auto &d : deleted)
    EXPECT_FALSE(d.second) << d.first;
}

TEST_F(TreeView, CtrlArrowsMoveAmongSiblings) {
  int moved = 0;
  // Each successful move calls OnAddButtonClick with the tree widget as sender; only those calls
  // are counted.
  View->OnAddButtonClick = [&](QObject *s) { moved += s == View->TreeView(); };
  THWTreeViewList *t = View->TreeView();
  // Flat: the ends do nothing, a move reorders the list.
  Fill({A1, C1, Root});
  t->setFocus();
  t->setCurrentItem(NodeOf(A1));
  // Ctrl+Up on the first entry changes nothing; Ctrl+Down swaps it with the next list entry, and
  // the moved tag stays current.
  CtrlKey(Qt::Key_Up);
  EXPECT_EQ(ListOf(View->GetItemList()), (std::vector<THWItem *>{A1, C1, Root}));
  CtrlKey(Qt::Key_Down);
  EXPECT_EQ(ListOf(View->GetItemList()), (std::vector<THWItem *>{C1, A1, Root}));
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(NodeItem(t->currentItem()), A1);
  t->setCurrentItem(NodeOf(Root));
  CtrlKey(Qt::Key_Down);
  EXPECT_EQ(moved, 1);
  // Tree: siblings that are not neighbours in the list; the list follows.
  View->SetTreeMode(true);
  Fill({A1, C1, A2});
  t->setCurrentItem(NodeOf(A2));
  CtrlKey(Qt::Key_Up);
  // A2 moves up past its sibling A1, even though C1 lies between them in the list: {A1, C1, A2}
  // becomes {A2, A1, C1}.
  EXPECT_EQ(ListOf(View->GetItemList()), (std::vector<THWItem *>{A2, A1, C1}));
  EXPECT_EQ(Captions(t), (std::vector<std::string>{"A", "-A2", "-A1", "B", "-C", "--C1"}));
  View->RebuildTree(); // the next rebuild keeps the move
  EXPECT_EQ(Captions(t), (std::vector<std::string>{"A", "-A2", "-A1", "B", "-C", "--C1"}));
  // The first child cannot leave its folder, nor the last.
  t->setCurrentItem(NodeOf(A2));
  CtrlKey(Qt::Key_Up);
  t->setCurrentItem(NodeOf(A1));
  CtrlKey(Qt::Key_Down);
  t->setCurrentItem(NodeOf(C1));
  CtrlKey(Qt::Key_Up);
  // The first child moving up, the last child moving down and an only child all leave the list
  // unchanged, so the move count stays at 2.
  EXPECT_EQ(ListOf(View->GetItemList()), (std::vector<THWItem *>{A2, A1, C1}));
  EXPECT_EQ(moved, 2);
  // Folders move among the top nodes; the list keeps its tags.
  t->setCurrentItem(NodeOf(B));
  CtrlKey(Qt::Key_Up);
  EXPECT_EQ(Captions(t), (std::vector<std::string>{"B", "-C", "--C1", "A", "-A2", "-A1"}));
}

TEST_F(TreeView, ADestroyedTagLeavesTheListAndTheTree) {
  View->SetTreeMode(true);
  Fill({A1, A2, C1});
  std::vector<bool> deleting;
  View->OnDeletion = [&](QObject *, QTreeWidgetItem *) { deleting.push_back(View->Deleting()); };
  View->TreeView()->setCurrentItem(NodeOf(A2));
  // Destroying the current tag removes it from the list and the tree; the one deletion call
  // reports Deleting() as false.
  Plant.Delete(A2);
  EXPECT_EQ(ListOf(View->GetItemList()), (std::vector<THWItem *>{A1, C1}));
  EXPECT_EQ(Captions(View->TreeView()), (std::vector<std::string>{"A", "-A1", "B", "-C", "--C1"}));
  EXPECT_EQ(deleting, std::vector<bool>{false});
  // A whole folder with its tags.
  Plant.Delete(B);
  EXPECT_EQ(ListOf(View->GetItemList()), (std::vector<THWItem *>{A1}));
  EXPECT_EQ(Captions(View->TreeView()), (std::vector<std::string>{"A", "-A1"}));
  View->RebuildTree();
  EXPECT_EQ(Captions(View->TreeView()), (std::vector<std::string>{"A", "-A1"}));
}

TEST_F(TreeView, AnUnfocusedSelectionIsMarkedGrey) {
  Fill({A1, C1});
  THWTreeViewList *t = View->TreeView();
  t->setCurrentItem(NodeOf(C1));
  const QRect row = t->visualItemRect(NodeOf(C1));
  // The probe sits 4 pixels from the right end of C1's row, where the row's background shows
  // rather than its text.
  const QPoint probe(row.right() - 4, row.center().y());
  Edit->setFocus();
  QApplication::processEvents();
  ASSERT_FALSE(t->hasFocus());
  QImage unfocused = t->viewport()->grab().toImage();
  // Masking with 0xFFFFFF compares only the colour, not the alpha channel; a lone selection in an
  // unfocused tree is drawn in grey 191,191,191.
  EXPECT_EQ(unfocused.pixel(probe) & 0xFFFFFF, qRgb(191, 191, 191) & 0xFFFFFF);
  View->grab().save("/tmp/m26-treeview.png");
  t->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(t->hasFocus());
  QImage focused = t->viewport()->grab().toImage();
  EXPECT_NE(focused.pixel(probe) & 0xFFFFFF, qRgb(191, 191, 191) & 0xFFFFFF);
  // Not in a selection of two nodes.
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  NodeOf(A1)->setSelected(true);
  Edit->setFocus();
  QApplication::processEvents();
  QImage two = t->viewport()->grab().toImage();
  EXPECT_NE(two.pixel(probe) & 0xFFFFFF, qRgb(191, 191, 191) & 0xFFFFFF);
}

TEST_F(TreeView, ToolBarReadsAddDeleteGapMode) {
  const auto actions = View->ToolBar()->actions();
  ASSERT_EQ(actions.size(), 4);
  // The null entry stands for the gap between the delete and mode buttons, which must be 12 pixels
  // wide.
  QToolButton *order[] = {View->GetAddButton(), View->GetDelButton(), nullptr, View->GetModeButton()};
  int x = -1;
  for (int i = 0; i < 4; ++i) {
    QWidget *w = View->ToolBar()->widgetForAction(actions[i]);
    // Each widget must start to the right of the previous one, which fixes the order add, delete,
    // gap, mode.
    EXPECT_GT(w->x(), x);
    x = w->x();
    if (order[i]) {
      EXPECT_EQ(w, order[i]);
    } else {
      EXPECT_EQ(w->width(), 12);
    }
  }
  EXPECT_EQ(View->GetAddButton()->size(), QSize(31, 30));
  EXPECT_EQ(View->GetAddButton()->toolTip(), QString::fromUtf8("Додати тег"));
  EXPECT_EQ(View->GetDelButton()->toolTip(), QString::fromUtf8("Видалити тег"));
  EXPECT_EQ(View->GetModeButton()->toolTip(), QString::fromUtf8("Суцільний список/Дерево каталогів"));
  EXPECT_TRUE(View->GetModeButton()->isCheckable());
  EXPECT_FALSE(View->GetAddButton()->icon().isNull());
  // With editing off the add button is disabled; editing is turned back on for the checks that
  // follow.
  View->SetEnableEdit(false);
  EXPECT_FALSE(View->GetAddButton()->isEnabled());
  View->SetEnableEdit(true);
  // alNone and alClient are ignored.
  View->SetToolBarAlign(alBottom);
  View->SetToolBarAlign(alClient);
  View->SetToolBarAlign(alNone);
  // alClient and alNone leave the earlier alBottom in place.
  EXPECT_EQ(View->ToolBarAlign(), alBottom);
  QApplication::processEvents();
  // The layout is applied on the next event pass, after which the toolbar sits below the tree.
  EXPECT_GT(View->ToolBar()->y(), View->TreeView()->y());
}

TEST_F(TreeView, AddAsksTheChoiceDialogOrTheOwner) {
  int after = 0;
  View->OnAfterAddButtonClick = [&](QObject *) { ++after; };
  // With no dialog installed nothing is added.
  View->GetAddButton()->click();
  // With no choice dialog installed, a click adds nothing but still calls OnAfterAddButtonClick.
  EXPECT_EQ(View->GetItemList().Count(), 0);
  EXPECT_EQ(after, 1);
  THWItem *askedRoot = nullptr;
  // The installed choice function receives the tags root and the list to fill; returning true adds
  // both tags, which show as two flat top nodes.
  SetOpenTagsChoiceForTags([&](THWItem *root, TItemList &items) {
    askedRoot = root;
    items.Add(A1);
    items.Add(C1);
    return true;
  });
  View->GetAddButton()->click();
  EXPECT_EQ(askedRoot, Plant.System->GetTagsRoot());
  EXPECT_EQ(View->TreeView()->topLevelItemCount(), 2);
  EXPECT_EQ(after, 2);
  // The owner's handler replaces the dialog.
  int owner = 0;
  // Once the owner's handler is set, a click calls it instead of the dialog, and the list keeps
  // its two tags.
  View->OnAddButtonClick = [&](QObject *s) { owner += s == View; };
  View->GetAddButton()->click();
  EXPECT_EQ(owner, 1);
  EXPECT_EQ(View->GetItemList().Count(), 2);
  // Clearing the choice function stops later tests from seeing this dialog.
  SetOpenTagsChoiceForTags(nullptr);
}

TEST_F(TreeView, AddWithoutASystemDeviceSaysSo) {
  SetCurrentSysRoot(nullptr);
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The answer reads a QMessageBox's text and icon, or otherwise joins the text of every label in
  // the dialog, then presses Escape.
  scada_test::TDialogAnswer answer(scada_test::Then(
      [&](QWidget *w) {
        if (auto *box = qobject_cast<QMessageBox *>(w)) {
          text = box->text();
          icon = box->icon();
        } else {
          for (QLabel *l : w->findChildren<QLabel *>())
            text += l->text();
        }
      },
      scada_test::PressKey(Qt::Key_Escape)));
  int after = 0;
  View->OnAfterAddButtonClick = [&](QObject *) { ++after; };
  View->AddClick();
  EXPECT_TRUE(answer.Answered());
  EXPECT_TRUE(text.contains(QString::fromUtf8("Ця програма не використовує Scada-конфігурацію")))
      << text.toStdString();
  // The icon is known only when the dialog was a QMessageBox; then it must be the critical one.
  if (icon != QMessageBox::NoIcon) {
    EXPECT_EQ(icon, QMessageBox::Critical);
  }
  // Without a system device, the add stops before OnAfterAddButtonClick is called.
  EXPECT_EQ(after, 0);
  // Puts the plant's system back as the current root for the tests that follow.
  SetCurrentSysRoot(Plant.System.get());
}
