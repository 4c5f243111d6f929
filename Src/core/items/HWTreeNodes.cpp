// Items shown in tree views: see HWTreeNodes.h.
#include "items/HWTreeNodes.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ImgListUnit.h"
#include "ScadaSync.h"
#include "gui/Forms.h"

#include <QItemSelectionModel>
#include <QSet>
#include <QTreeWidget>
#include <algorithm>

namespace {

// Object name under which FindSelectionOrder finds a view's tracker among its direct children;
// TrackSelectionOrder creates at most one per view.
const char *const kSelectionOrderName = "scadaSelectionOrder";

// The order in which a view's nodes were selected (Qt keeps only the set).
// Entries are compared, never dereferenced: a node Qt deleted may still be
// listed until the next GetSelectedItems prunes it.
class TSelectionOrder : public QObject {
public:
  // Parented to the view, so Qt deletes it with the view; it listens to the selection model the
  // view has at construction.
  explicit TSelectionOrder(QTreeWidget *view) : QObject(view), FView(view) {
    setObjectName(kSelectionOrderName);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection &selected, const QItemSelection &deselected) {
              // Only column 0 counts, since a selected row yields one index per column; deselected
              // nodes leave the order before new ones are appended.
              for (const QModelIndex &index : deselected.indexes())
                if (index.column() == 0)
                  Forget(FView->itemFromIndex(index));
              // A node is appended only when not yet listed, so Order holds first-selection order
              // without repeats: selecting A, then C, then B gives A, C, B.
              for (const QModelIndex &index : selected.indexes())
                if (index.column() == 0)
                  if (QTreeWidgetItem *node = FView->itemFromIndex(index);
                      node && std::find(Order.begin(), Order.end(), node) == Order.end())
                    Order.push_back(node);
            });
  }
  void Forget(const QTreeWidgetItem *node) {
    Order.erase(std::remove(Order.begin(), Order.end(), node), Order.end());
  }
  std::vector<QTreeWidgetItem *> Order;

private:
  QTreeWidget *FView;
};

TSelectionOrder *FindSelectionOrder(QTreeWidget *view) {
  return dynamic_cast<TSelectionOrder *>(
      view->findChild<QObject *>(kSelectionOrderName, Qt::FindDirectChildrenOnly));
}

// Children first, then the item's own list, so a parent's nodes are forgotten after those of all
// its descendants.
void ForgetViewBelow(THWItem *item, QTreeWidget *view) {
  for (int i = 0; i < item->GetChildCount(); ++i)
    if (THWItem *child = item->GetChild(i))
      ForgetViewBelow(child, view);
  TTreeNodeList *list = item->TreeNodes();
  if (!list)
    return;
  for (int i = 0; i < list->Count();) {
    THWTreeNode *node = list->GetNode(i);
    if (node && node->treeWidget() == view) {
      list->RemoveNode(node);
      // RemoveNode erases and shifts the rest, so the scan restarts; it ends once a full pass
      // finds no node of this view.
      i = 0; // searched again from its start
    } else
      ++i;
  }
}

void RefillTreeView(THWItem *item, QTreeWidget *nodes, const TItemFilter &filter,
                    const TItemNodeEvent &onNode) {
  if (!nodes)
    return;
  const bool updates = nodes->updatesEnabled();
  // Painting is off during the refill, and the earlier flag is restored both on return and when
  // the fill throws.
  nodes->setUpdatesEnabled(false);
  try {
    // This view's nodes leave the node lists of the current system device's tree before clear()
    // deletes them.
    ForgetTreeView(nodes);
    nodes->clear();
    item->FillTreeNodes(nodes, nullptr, filter, onNode);
  } catch (...) {
    nodes->setUpdatesEnabled(updates);
    throw;
  }
  nodes->setUpdatesEnabled(updates);
}

} // namespace

// ---------------------------------------------------------------- THWTreeNode
THWTreeNode::THWTreeNode(THWItem *item) : QTreeWidgetItem(UserType), FItem(item) {}

THWTreeNode::~THWTreeNode() {
  // The QPointer reads nil once the item is destroyed, so only a live item's list is touched.
  if (THWItem *item = FItem.data())
    if (TTreeNodeList *list = item->TreeNodes())
      list->RemoveNode(this);
}

QVariant THWTreeNode::data(int column, int role) const {
  // Answered from the pointer rather than from stored data, so the role reads nil as soon as the
  // item is gone.
  if (role == Qt::UserRole)
    return QVariant::fromValue<QObject *>(FItem.data());
  return QTreeWidgetItem::data(column, role);
}

THWItem *NodeItem(const QTreeWidgetItem *node) {
  if (!node)
    return nullptr;
  if (auto *own = dynamic_cast<const THWTreeNode *>(node))
    return own->Item();
  // Nodes of other classes are read through their Qt::UserRole data; the result is nil unless that
  // data holds a THWItem.
  return qobject_cast<THWItem *>(node->data(0, Qt::UserRole).value<QObject *>());
}

// -------------------------------------------------------------- TTreeNodeList
TTreeNodeList::~TTreeNodeList() {
  DetachAll();
}

THWTreeNode *TTreeNodeList::GetNode(int index) const {
  return index >= 0 && index < Count() ? FNodes[index] : nullptr;
}

int TTreeNodeList::AddNode(THWTreeNode *node) {
  if (!node)
    return Count() - 1;
  // The view is taken from the node itself, so a node not yet in a view matches any entry whose
  // view is also nil; FillTreeNodes inserts the node before calling this.
  const QTreeWidget *view = node->treeWidget();
  // Matching by view keeps at most one node per view, and the result is Count() - 1 even on
  // replacement: with nodes in views 1 and 2, adding another node of view 1 replaces index 0 and
  // returns 1.
  for (THWTreeNode *&existing : FNodes)
    if (existing == node || existing->treeWidget() == view) {
      existing = node;
      return Count() - 1;
    }
  FNodes.push_back(node);
  return Count() - 1;
}

THWTreeNode *TTreeNodeList::FindNode(const QTreeWidget *view) const {
  for (THWTreeNode *node : FNodes)
    if (node->treeWidget() == view)
      return node;
  return nullptr;
}

bool TTreeNodeList::RemoveNode(const QTreeWidgetItem *node) {
  auto end = std::remove(FNodes.begin(), FNodes.end(), node);
  bool removed = end != FNodes.end();
  FNodes.erase(end, FNodes.end());
  return removed;
}

void TTreeNodeList::DetachAll() {
  std::vector<THWTreeNode *> nodes;
  // Swapped out first, so the list is already empty while the nodes are detached.
  nodes.swap(FNodes);
  for (THWTreeNode *node : nodes)
    node->DetachItem();
}

// ------------------------------------------------------------ filling views
void THWItem::FillTreeNodes(QTreeWidget *nodes, QTreeWidgetItem *parentNode,
                            const TItemFilter &filter, const TItemNodeEvent &onNode) {
  if (!nodes && !parentNode)
    return;
  if (!parentNode)
    TrackSelectionOrder(nodes);
  // A filter that clears add hides this item but still visits its children, which then hang under
  // parentNode; setting stop skips the children.
  bool add = true;
  bool stop = false;
  if (filter)
    filter(this, add, stop);
  QTreeWidgetItem *node = parentNode;
  if (add) {
    auto *own = new THWTreeNode(this);
    own->setText(0, QString::fromStdString(GetName()));
    if (parentNode)
      parentNode->addChild(own);
    else
      nodes->addTopLevelItem(own);
    // Replaces any node this item already had in the same view.
    FTreeNodes->AddNode(own);
    node = own;
  }
  if (!stop)
    for (int i = 0; i < GetChildCount(); ++i)
      if (THWItem *child = GetChild(i))
        child->FillTreeNodes(nodes, node, filter, onNode);
  // Expanded and decorated once its children exist.
  if (node) {
    // When the filter hid this item, node is the parent's node, which then takes this item's
    // expanded state and is passed to onNode together with this item.
    node->setExpanded(FExpanded);
    if (onNode) {
      try {
        // A failing callback is ignored, so the rest of the tree still fills.
        onNode(node, this);
      } catch (...) {
      }
    }
  }
}

int NodeImageIndex(const QTreeWidgetItem *node, THWItem *item) {
  if (!item)
    return -1;
  const int index = item->GetImageIndex();
  // 0 and 1 are the folder images, chosen by the node's expanded state; without a node the index
  // is returned as it is.
  if (node && (index == 0 || index == 1))
    return node->isExpanded() ? 1 : 0;
  return index;
}

void SetNodeImage(QTreeWidgetItem *node, THWItem *item) {
  if (!node || !item)
    return;
  TImageList *list = GetCfgImageList();
  if (list)
    node->setIcon(0, list->Icon(NodeImageIndex(node, item)));
}

void THWItem::updateTreeList(QTreeWidget *nodes, const TItemFilter &filter,
                             const TItemNodeEvent &onNode) {
  if (IsGUIThread()) {
    RefillTreeView(this, nodes, filter, onNode);
    return;
  }
  // A call from another thread is logged with its stack before the refill is handed to the GUI
  // thread.
  WriteLogWithStack("!!!THWItem.updateTreeList не главный поток!!! ");
  // Widgets belong to the GUI thread: the refill runs there, and this thread
  // waits for it.
  SyncCallMethod([&] { RefillTreeView(this, nodes, filter, onNode); });
}

// ----------------------------------------------------------------- routines
void ForgetTreeView(QTreeWidget *treeView) {
  THWItem *root = GetCurrentSysRoot();
  if (!root || !treeView)
    return;
  // Errors while walking the tree are swallowed; a missing system device or view does nothing.
  try {
    ForgetViewBelow(root, treeView);
  } catch (...) {
  }
}

void UnlinkTreeNode(QTreeWidget *, QTreeWidgetItem *node) {
  try {
    THWItem *item = NodeItem(node);
    if (!item || item->Deleting() || !item->TreeNodes())
      return;
    item->TreeNodes()->RemoveNode(node);
  } catch (...) {
  }
}

void SelectItemsInTree(QTreeWidget *treeView, const TItemList &itemList) {
  if (!treeView)
    return;
  std::vector<QTreeWidgetItem *> found;
  for (THWItem *item : itemList.Items())
    if (item && item->TreeNodes())
      if (THWTreeNode *node = item->TreeNodes()->FindNode(treeView))
        found.push_back(node);
  if (found.empty())
    return;
  // The tracker exists before select(), and its order is then replaced by the list order of found.
  TrackSelectionOrder(treeView);
  QItemSelection selection;
  for (QTreeWidgetItem *node : found) {
    QModelIndex index = treeView->indexFromItem(node);
    selection.select(index, index);
  }
  treeView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
  if (TSelectionOrder *order = FindSelectionOrder(treeView))
    order->Order = found;
}

void GetSelectedItems(QTreeWidget *treeView, TItemList *&itemList, const TItemCompare &compare) {
  if (!itemList)
    itemList = new TItemList(false);
  else
    itemList->Clear();
  if (!treeView)
    return;
  const QList<QTreeWidgetItem *> selected = treeView->selectedItems();
  std::vector<QTreeWidgetItem *> ordered;
  if (TSelectionOrder *order = FindSelectionOrder(treeView)) {
    // Recorded nodes that are still selected come first, in recorded order, then selected nodes
    // that were never recorded, in Qt's order; unselected or deleted entries drop out of Order
    // here.
    QSet<QTreeWidgetItem *> rest(selected.begin(), selected.end());
    for (QTreeWidgetItem *node : order->Order)
      if (rest.remove(node))
        ordered.push_back(node);
    for (QTreeWidgetItem *node : selected)
      if (rest.remove(node))
        ordered.push_back(node);
    order->Order = ordered;
  } else
    ordered.assign(selected.begin(), selected.end());
  for (QTreeWidgetItem *node : ordered)
    if (THWItem *item = NodeItem(node))
      itemList->Add(item);
  if (!compare || itemList->Count() < 2)
    return;
  // stable_sort keeps selection order among items that compare equal; an exception in the
  // comparison leaves itemList untouched.
  try {
    std::vector<THWItem *> sorted = itemList->Items();
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](THWItem *a, THWItem *b) { return compare(a, b) < 0; });
    itemList->BeginUpdate();
    itemList->Clear();
    for (THWItem *item : sorted)
      itemList->Add(item);
    itemList->EndUpdate();
  } catch (...) {
  }
}

int CompareSiblingIndex(THWItem *item1, THWItem *item2) {
  if (!item1 || !item2 || !item1->Parent() || !item2->Parent())
    return 0;
  try {
    // item1 at index 3 and item2 at index 1 give 2; the parents may differ, as only positions are
    // compared.
    return item1->Parent()->IndexOfChild(item1) - item2->Parent()->IndexOfChild(item2);
  } catch (...) {
    return 0;
  }
}

void TrackSelectionOrder(QTreeWidget *treeView) {
  if (treeView && treeView->selectionModel() && !FindSelectionOrder(treeView))
    new TSelectionOrder(treeView);
}
