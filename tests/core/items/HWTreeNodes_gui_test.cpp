// Items in real tree views (offscreen): filling with filters, one item in two
// views, selection order, selecting items, and views or items going away
// first (run under ASan: nothing may dangle either way).
#include "items/HWTreeNodes.h"

#include "HWUtilsFiles.h"
#include "ScadaSync.h"
#include "TestEnv.h"
#include "WorkerThread.h"
#include "gui/Forms.h"

#include <QItemSelectionModel>
#include <QThread>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// The expanded flag is set before the item joins its parent, so a later fill copies it onto the
// item's node.
THWItem *Add(THWItem *parent, const std::string &name, bool expanded = false) {
  THWItem *item = new THWItem(name);
  item->SetExpanded(expanded);
  parent->AddChild(item);
  return item;
}

// Root > Folder(expanded) > {T1, T2}; Root > T3
struct TTree {
  // Only the root is held here; tests reset it to free the root while views still show it.
  std::unique_ptr<THWItem> root = std::make_unique<THWItem>("Root");
  THWItem *folder, *t1, *t2, *t3;
  TTree() {
    folder = Add(root.get(), "Folder", true);
    t1 = Add(folder, "T1");
    t2 = Add(folder, "T2");
    t3 = Add(root.get(), "T3");
  }
};

// Column 0 texts of the node's direct children, in view order.
std::vector<std::string> ChildTexts(QTreeWidgetItem *node) {
  std::vector<std::string> texts;
  for (int i = 0; i < node->childCount(); ++i)
    texts.push_back(node->child(i)->text(0).toStdString());
  return texts;
}

std::vector<THWItem *> ItemsOf(const TItemList &list) {
  return list.Items();
}

// A snapshot taken inside the decorator: the expanded state and child count at the moment of the
// call show what the fill had built by then.
struct TNodeCall {
  QTreeWidgetItem *Node;
  THWItem *Item;
  bool Expanded;
  int Children;
};

} // namespace

TEST(TreeFill, NodesCarryTheirItemsAndTheirExpandedState) {
  TTree tree;
  QTreeWidget view;
  std::vector<TNodeCall> calls;
  // The decorator throws for T1; the fill is expected to carry on, so all five items are still
  // decorated.
  tree.root->updateTreeList(&view, nullptr, [&](QTreeWidgetItem *node, THWItem *item) {
    calls.push_back({node, item, node->isExpanded(), node->childCount()});
    if (item == tree.t1)
      throw std::runtime_error("ignored");
  });
  ASSERT_EQ(view.topLevelItemCount(), 1);
  QTreeWidgetItem *rootNode = view.topLevelItem(0);
  EXPECT_EQ(rootNode->text(0), "Root");
  EXPECT_EQ(NodeItem(rootNode), tree.root.get());
  EXPECT_EQ(rootNode->data(0, Qt::UserRole).value<QObject *>(), tree.root.get());
  EXPECT_EQ(ChildTexts(rootNode), (std::vector<std::string>{"Folder", "T3"}));
  QTreeWidgetItem *folderNode = rootNode->child(0);
  EXPECT_TRUE(folderNode->isExpanded());
  // Root was never given the expanded flag, so only the folder's node opens.
  EXPECT_FALSE(rootNode->isExpanded());
  EXPECT_EQ(tree.folder->TreeNodes()->FindNode(&view), folderNode);
  // Decorated after the children exist, children first; the exception is ignored.
  ASSERT_EQ(calls.size(), 5u);
  // Children first: calls 0 to 4 are T1, T2, Folder, T3 and Root, so the folder is decorated with
  // its two children attached and Root last with Folder and T3.
  EXPECT_EQ(calls[2].Item, tree.folder);
  EXPECT_EQ(calls[2].Children, 2);
  EXPECT_TRUE(calls[2].Expanded);
  EXPECT_EQ(calls[4].Item, tree.root.get());
  EXPECT_EQ(calls[4].Children, 2);
}

TEST(TreeFill, ARejectedFolderHandsItsChildrenToTheParentNode) {
  TTree tree;
  QTreeWidget view;
  auto *outer = new QTreeWidgetItem(QStringList{"Outer"});
  view.addTopLevelItem(outer);
  std::vector<TNodeCall> calls;
  // Only the folder is refused and the stop flag is left alone, so its children are still visited.
  auto rejectFolder = [&](THWItem *item, bool &add, bool &) { add = item != tree.folder; };
  // Filling starts at the folder under an existing node; with the folder refused, T1 and T2 hang
  // directly under Outer.
  tree.folder->FillTreeNodes(&view, outer, rejectFolder, [&](QTreeWidgetItem *node, THWItem *item) {
    calls.push_back({node, item, node->isExpanded(), node->childCount()});
  });
  EXPECT_EQ(ChildTexts(outer), (std::vector<std::string>{"T1", "T2"}));
  EXPECT_TRUE(outer->isExpanded()); // the folder's flag
  ASSERT_EQ(calls.size(), 3u);
  // The folder's own decorator call receives Outer, the node that took its children.
  EXPECT_EQ(calls[2].Node, outer);
  EXPECT_EQ(calls[2].Item, tree.folder);
  EXPECT_EQ(tree.folder->TreeNodes()->Count(), 0);

  // Rejected at the top: the children become top nodes.
  QTreeWidget view2;
  tree.root->updateTreeList(
      &view2,
      [&](THWItem *item, bool &add, bool &) {
        // With Root and Folder both refused, T1 and T2 climb to the top level beside T3, giving
        // three top nodes with T3 last.
        add = item != tree.root.get() && item != tree.folder;
      },
      nullptr);
  ASSERT_EQ(view2.topLevelItemCount(), 3);
  EXPECT_EQ(view2.topLevelItem(2)->text(0), "T3");
}

TEST(TreeFill, StopShowsTheItemButNoneOfItsDescendants) {
  TTree tree;
  QTreeWidget view;
  tree.root->updateTreeList(
      &view,
      [&](THWItem *item, bool &add, bool &stop) {
        add = true;
        // Stop is set for the folder only while add stays true, so the folder gets a node and its
        // children get none.
        stop = item == tree.folder;
      },
      nullptr);
  QTreeWidgetItem *rootNode = view.topLevelItem(0);
  EXPECT_EQ(ChildTexts(rootNode), (std::vector<std::string>{"Folder", "T3"}));
  EXPECT_EQ(rootNode->child(0)->childCount(), 0);
  EXPECT_EQ(tree.t1->TreeNodes()->Count(), 0);
}

TEST(TreeFill, OneItemInTwoViewsRefillingOneReplacesOnlyItsNode) {
  TTree tree;
  QTreeWidget view1, view2;
  tree.root->updateTreeList(&view1, nullptr, nullptr);
  tree.root->updateTreeList(&view2, nullptr, nullptr);
  TTreeNodeList *nodes = tree.t2->TreeNodes();
  ASSERT_EQ(nodes->Count(), 2);
  THWTreeNode *in1 = nodes->FindNode(&view1);
  THWTreeNode *in2 = nodes->FindNode(&view2);
  ASSERT_TRUE(in1 && in2);
  EXPECT_NE(in1, in2);
  EXPECT_EQ(in1->treeWidget(), &view1);

  // Refilling view1 replaces only its nodes: the view2 node must be the very same object, and
  // view1 still has one top node, not two.
  tree.root->updateTreeList(&view1, nullptr, nullptr);
  EXPECT_EQ(nodes->Count(), 2);
  EXPECT_EQ(nodes->FindNode(&view2), in2);
  EXPECT_EQ(nodes->FindNode(&view1)->treeWidget(), &view1);
  EXPECT_EQ(view1.topLevelItemCount(), 1);

  // Filling again without clearing replaces the node of the same view.
  tree.t2->FillTreeNodes(&view2, nullptr, nullptr, nullptr);
  // Filling T2 alone into view2 replaces its node there rather than adding a third.
  EXPECT_EQ(nodes->Count(), 2);
  EXPECT_NE(nodes->FindNode(&view2), in2);
  EXPECT_EQ(nodes->AddNode(nullptr), 1);
}

TEST(TreeFill, RefillFromAWorkerIsLoggedAndRunsInTheGUIThread) {
  TTree tree;
  QTreeWidget view;
  QThread *fillThread = nullptr;
  // The fill is started from a worker thread; the decorator records which thread it actually runs
  // in.
  ASSERT_TRUE(scada_test::RunInWorker([&] {
    tree.root->updateTreeList(&view, nullptr, [&](QTreeWidgetItem *, THWItem *) {
      fillThread = QThread::currentThread();
    });
  }));
  // Equal to the view's thread, so the fill was carried over to the GUI thread.
  EXPECT_EQ(fillThread, view.thread());
  EXPECT_EQ(view.topLevelItemCount(), 1);
  EXPECT_EQ(tree.t3->TreeNodes()->FindNode(&view)->text(0), "T3");
  EXPECT_NE(scada_test::ReadFileBytes(GetLogFileName())
                .find("!!!THWItem.updateTreeList не главный поток!!! "),
            std::string::npos);
}

TEST(TreeSelection, OrderOfSelectionAndTreeOrderWithCompareSiblingIndex) {
  THWItem root("Root");
  THWItem *a = Add(&root, "A");
  THWItem *b = Add(&root, "B");
  THWItem *c = Add(&root, "C");
  QTreeWidget view;
  view.setSelectionMode(QAbstractItemView::ExtendedSelection);
  root.updateTreeList(&view, nullptr, nullptr);
  for (THWItem *item : {c, a, b}) {
    QModelIndex index = view.indexFromItem(item->TreeNodes()->FindNode(&view));
    view.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  TItemList *list = nullptr;
  // list starts null and GetSelectedItems supplies one; owned frees it when the test ends, and
  // later calls pass it back in.
  GetSelectedItems(&view, list);
  std::unique_ptr<TItemList> owned(list);
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->Unique());
  // Selected as C, A, B, and returned in that selection order rather than tree order.
  EXPECT_EQ(ItemsOf(*list), (std::vector<THWItem *>{c, a, b}));
  GetSelectedItems(&view, list, CompareSiblingIndex);
  // CompareSiblingIndex sorts by position under the shared parent: A, B, C.
  EXPECT_EQ(ItemsOf(*list), (std::vector<THWItem *>{a, b, c}));

  view.selectionModel()->select(view.indexFromItem(a->TreeNodes()->FindNode(&view)),
                                QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  GetSelectedItems(&view, list);
  EXPECT_EQ(ItemsOf(*list), (std::vector<THWItem *>{c, b}));
  // A failing comparison leaves the selection order.
  GetSelectedItems(&view, list, [](THWItem *, THWItem *) -> int { throw 1; });
  EXPECT_EQ(ItemsOf(*list), (std::vector<THWItem *>{c, b}));

  // C sits at index 2 and A at 0, so the result is 2 - 0 = 2; the parentless root or a null item
  // against A gives 0.
  EXPECT_EQ(CompareSiblingIndex(c, a), 2);
  EXPECT_EQ(CompareSiblingIndex(&root, a), 0);
  EXPECT_EQ(CompareSiblingIndex(nullptr, a), 0);
}

TEST(TreeSelection, SelectItemsInTreeSelectsTheShownOnesInOneStep) {
  THWItem root("Root");
  THWItem *a = Add(&root, "A");
  THWItem *b = Add(&root, "B");
  THWItem *c = Add(&root, "C");
  THWItem hidden("Hidden");
  QTreeWidget view;
  view.setSelectionMode(QAbstractItemView::ExtendedSelection);
  root.updateTreeList(&view, nullptr, nullptr);
  // B is selected before the signal is connected, so that change is not counted.
  b->TreeNodes()->FindNode(&view)->setSelected(true);

  int changes = 0;
  QObject::connect(view.selectionModel(), &QItemSelectionModel::selectionChanged,
                   [&] { ++changes; });
  TItemList wanted;
  wanted.Add(c);
  wanted.Add(&hidden);
  wanted.Add(nullptr);
  wanted.Add(a);
  // Hidden has no node in this view and null is skipped; C and A replace the earlier B in a single
  // selectionChanged.
  SelectItemsInTree(&view, wanted);
  EXPECT_EQ(changes, 1);
  TItemList *list = nullptr;
  GetSelectedItems(&view, list);
  std::unique_ptr<TItemList> owned(list);
  EXPECT_EQ(ItemsOf(*list), (std::vector<THWItem *>{c, a}));

  TItemList none;
  none.Add(&hidden);
  SelectItemsInTree(&view, none); // nothing found: nothing changes
  EXPECT_EQ(changes, 1);
  GetSelectedItems(&view, list);
  // C and A are still the two selected items.
  EXPECT_EQ(list->Count(), 2);
}

TEST(TreeLifetime, ClearingOrDestroyingAViewEmptiesTheNodeLists) {
  TTree tree;
  auto view = std::make_unique<QTreeWidget>();
  QTreeWidget other;
  tree.root->updateTreeList(view.get(), nullptr, nullptr);
  tree.root->updateTreeList(&other, nullptr, nullptr);
  // Clearing the view removes only its entries from the node lists; T1 keeps its node in the other
  // view.
  view->clear();
  EXPECT_EQ(tree.t1->TreeNodes()->Count(), 1);
  EXPECT_EQ(tree.t1->TreeNodes()->FindNode(view.get()), nullptr);
  tree.root->updateTreeList(view.get(), nullptr, nullptr);
  EXPECT_EQ(tree.t1->TreeNodes()->Count(), 2);
  // Destroying the view takes its nodes out of the lists as well.
  view.reset();
  EXPECT_EQ(tree.t1->TreeNodes()->Count(), 1);
  EXPECT_EQ(tree.t1->TreeNodes()->GetNode(0)->treeWidget(), &other);
}

TEST(TreeLifetime, AFreedItemLeavesItsNodesWithoutAnItem) {
  TTree tree;
  QTreeWidget view;
  tree.root->updateTreeList(&view, nullptr, nullptr);
  QTreeWidgetItem *folderNode = tree.folder->TreeNodes()->FindNode(&view);
  QTreeWidgetItem *t1Node = folderNode->child(0);
  // Freeing the folder leaves its node and T1's in the view, but with the item link cut, UserRole
  // data included.
  tree.root->DeleteChild(tree.folder);
  EXPECT_EQ(NodeItem(folderNode), nullptr);
  EXPECT_EQ(NodeItem(t1Node), nullptr);
  EXPECT_FALSE(folderNode->data(0, Qt::UserRole).value<QObject *>());
  delete folderNode; // nothing to unlink any more
  // Freeing the root leaves its top node in the view with no item behind it, so the clear below
  // touches no freed item.
  tree.root.reset();
  EXPECT_EQ(NodeItem(view.topLevelItem(0)), nullptr);
  view.clear();
}

TEST(TreeLifetime, ForgetAndUnlinkTakeNodesOutOfTheLists) {
  TTree tree;
  QTreeWidget view, other;
  tree.root->updateTreeList(&view, nullptr, nullptr);
  tree.root->updateTreeList(&other, nullptr, nullptr);
  // The tree is made current for ForgetTreeView and made not current again before it is freed at
  // the end of the test.
  SetCurrentSysRoot(tree.root.get());
  ForgetTreeView(&view);
  SetCurrentSysRoot(nullptr);
  // Only the node in other remains in T2's list.
  EXPECT_EQ(tree.t2->TreeNodes()->Count(), 1);
  EXPECT_EQ(tree.t2->TreeNodes()->FindNode(&other)->treeWidget(), &other);
  EXPECT_EQ(tree.root->TreeNodes()->Count(), 1);
  EXPECT_EQ(NodeItem(view.topLevelItem(0)), tree.root.get()); // still shows it

  THWTreeNode *t3Node = tree.t3->TreeNodes()->FindNode(&other);
  // While T3 is marked as being deleted, unlinking its node leaves T3's list untouched; once the
  // mark is cleared the same call removes it.
  tree.t3->SetDeleting(true);
  UnlinkTreeNode(&other, t3Node); // an item being deleted keeps its list
  EXPECT_EQ(tree.t3->TreeNodes()->Count(), 1);
  tree.t3->SetDeleting(false);
  UnlinkTreeNode(&other, t3Node);
  EXPECT_EQ(tree.t3->TreeNodes()->Count(), 0);
  // A null node is accepted and changes nothing.
  UnlinkTreeNode(&other, nullptr);
}
