// Items shown in tree views: the node class, the per-item node list (at most
// one node per view, so a window finds an item's node without searching),
// and the routines that keep node lists and selections in step with views.
// Filling and refilling are THWItem::FillTreeNodes and updateTreeList.
// Everything here runs in the GUI thread.
//
// Nothing dangles either way: a node that Qt deletes leaves its item's list,
// and a freed item clears itself from its nodes.
#pragma once

#include "items/HWDevices.h"

#include <QPointer>
#include <QTreeWidgetItem>
#include <functional>
#include <vector>

class QTreeWidget;

// A node that shows an item; data(column, Qt::UserRole) is the item (as
// QObject*), nil once the item is gone.
class THWTreeNode : public QTreeWidgetItem {
public:
  explicit THWTreeNode(THWItem *item);
  ~THWTreeNode() override;
  THWItem *Item() const { return FItem.data(); }
  QVariant data(int column, int role) const override;
  // Called by the item's node list when the item goes away.
  void DetachItem() { FItem.clear(); }

private:
  QPointer<THWItem> FItem;
};

// The item a node shows (Qt::UserRole), or nil.
THWItem *NodeItem(const QTreeWidgetItem *node);

// The nodes that show one item (not owned), at most one per tree view.
class TTreeNodeList {
public:
  explicit TTreeNodeList(THWItem *owner) : FOwner(owner) {}
  ~TTreeNodeList(); // detaches every node from the item
  TTreeNodeList(const TTreeNodeList &) = delete;
  TTreeNodeList &operator=(const TTreeNodeList &) = delete;

  THWItem *Owner() const { return FOwner; }
  int Count() const { return static_cast<int>(FNodes.size()); }
  THWTreeNode *GetNode(int index) const; // nil for an invalid index
  // Replaces the node of the same tree view when there is one, else appends;
  // nil is ignored. Returns Count() - 1.
  int AddNode(THWTreeNode *node);
  // The first node that belongs to that view, or nil.
  THWTreeNode *FindNode(const QTreeWidget *view) const;
  // Removes every occurrence of node; true when one was removed.
  bool RemoveNode(const QTreeWidgetItem *node);
  // Detaches and forgets every node.
  void DetachAll();

private:
  THWItem *FOwner;
  std::vector<THWTreeNode *> FNodes;
};

// The image of an item's node in the shared 16-pixel list: the item's image
// index, a folder's closed image 0 and open image 1 following the node's
// expanded state. Windows call it from their OnNode.
int NodeImageIndex(const QTreeWidgetItem *node, THWItem *item);
// Sets the node's icon to that image.
void SetNodeImage(QTreeWidgetItem *node, THWItem *item);

// Removes every node of treeView from the node lists of the current system
// device's tree (children before their parent).
void ForgetTreeView(QTreeWidget *treeView);
// Removes node from its item's node list unless it has no item or the item
// is being deleted. (A node deleted by Qt does this by itself.)
void UnlinkTreeNode(QTreeWidget *treeView, QTreeWidgetItem *node);
// Selects, in one step, the nodes of treeView that show the items of the
// list; nothing changes when none is shown.
void SelectItemsInTree(QTreeWidget *treeView, const TItemList &itemList);
// The items of the selected nodes in selection order (itemList created, not
// unique, when nil, else cleared), then sorted with compare when given (a
// failing sort leaves the order as it was).
using TItemCompare = std::function<int(THWItem *item1, THWItem *item2)>;
void GetSelectedItems(QTreeWidget *treeView, TItemList *&itemList,
                      const TItemCompare &compare = nullptr);
// Index of item1 among its siblings minus that of item2; 0 when either has
// no parent or on an error.
int CompareSiblingIndex(THWItem *item1, THWItem *item2);
// Starts recording the order in which nodes of treeView get selected (Qt does
// not keep it). Filling a view and SelectItemsInTree start it by themselves.
void TrackSelectionOrder(QTreeWidget *treeView);
