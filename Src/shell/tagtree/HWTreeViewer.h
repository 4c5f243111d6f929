// The item and tag tree view of the trend settings and journal filters: a
// tool bar (add tag, delete tag, flat list or folder tree) over a tree of a
// chosen item list, with a security filter and Ctrl+Up/Down reordering. The
// owner fills the list and rebuilds; every change is reported by an event.
//
// The view watches the items it shows: an item's destruction removes it
// from the list and its node (OnDeletion fires with Deleting false), so no
// pointer dangles. A reorder moves the item next to its sibling's item in
// the list, so the list and the folder tree stay in step.
#pragma once

#include "base/ScadaLimits.h"
#include "items/HWDevices.h"
#include "tags/HWTags.h"

#include <QIcon>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <unordered_map>

class QAction;
class QBoxLayout;
class QToolBar;
class QToolButton;

// Bits 1 << TTagSecurityLevel.
using TTagSecurityLevels = uint8_t;
constexpr TTagSecurityLevels AllTagSecurityLevels = 0x7;

class THWTreeViewList : public QTreeWidget {
  Q_OBJECT
public:
  explicit THWTreeViewList(QWidget *parent = nullptr);
  ~THWTreeViewList() override;

  // The items shown (the owner fills it); each is watched from the next
  // rebuild on, so a destroyed one leaves the list, shown or filtered out.
  TItemList &Items() { return FItems; }
  bool TreeMode() const { return FTreeMode; }
  TTagSecurityLevels SecurityLevels() const { return FSecurityLevels; }
  void SetSecurityLevels(TTagSecurityLevels v) { FSecurityLevels = v; }
  void Rebuild(bool treeMode);
  // The node's position depth first over all nodes (collapsed ones too).
  int AbsoluteIndex(const QTreeWidgetItem *node) const;
  QTreeWidgetItem *NodeAtAbsoluteIndex(int index) const;
  // Removes the selected node's item and the items below it; false without
  // a selection.
  bool DeleteSelected();
  bool Editing() const { return state() == EditingState; }

  // Fired for every node before it goes (rebuild, delete, item destroyed).
  std::function<void(QObject *sender, QTreeWidgetItem *node)> OnDeletion;
  // After a Ctrl+Up/Down move (sender: this tree).
  std::function<void(QObject *sender)> OnMoved;

protected:
  void keyPressEvent(QKeyEvent *e) override;

private:
  QTreeWidgetItem *AddItemNode(THWItem *item);
  bool Shown(THWItem *item) const;
  const QIcon &CachedImage(int index);
  void ItemDestroyed(QObject *obj);
  void DropNode(QTreeWidgetItem *node); // forgets the subtree, then deletes it
  void Forget(QTreeWidgetItem *node);
  void MoveSelected(bool up);

  TItemList FItems;
  bool FTreeMode = false;
  TTagSecurityLevels FSecurityLevels = AllTagSecurityLevels;
  std::unordered_map<const QObject *, QTreeWidgetItem *> FNodeOf;
  std::unordered_map<int, QIcon> FIcons;
};

class THWTreeView : public QWidget {
  Q_OBJECT
public:
  using TNotifyEvent = std::function<void(QObject *sender)>;
  explicit THWTreeView(QWidget *parent = nullptr);
  ~THWTreeView() override;

  TItemList &GetItemList() { return FTree->Items(); }
  void RebuildTree();
  QToolButton *GetAddButton() const { return FAddButton; }
  QToolButton *GetDelButton() const { return FDelButton; }
  QToolButton *GetModeButton() const { return FModeButton; }
  QToolBar *ToolBar() const { return FToolBar; }
  THWTreeViewList *TreeView() const { return FTree; }
  bool Deleting() const { return FDeleting; }

  bool EnableEdit() const { return FEnableEdit; }
  void SetEnableEdit(bool v);
  bool TreeMode() const { return FTreeModeProp; }
  void SetTreeMode(bool v);
  bool ToolBarVisible() const { return FToolBarVisible; }
  void SetToolBarVisible(bool v);
  TAlign ToolBarAlign() const { return FToolBarAlign; }
  void SetToolBarAlign(TAlign v);
  TTagSecurityLevels SecurityLevels() const { return FTree->SecurityLevels(); }
  void SetSecurityLevels(TTagSecurityLevels v);

  // The buttons' actions (the tool bar's buttons call them).
  void AddClick();
  void DelClick();
  void ModeClick();

  std::function<void(QObject *sender, QTreeWidgetItem *node)> OnDeletion;
  TNotifyEvent OnAddButtonClick, OnAfterAddButtonClick, OnDelButtonClick, OnTreeButtonClick,
      OnTreeViewClick;
  std::function<void(QObject *sender, QTreeWidgetItem *node)> OnTreeViewChange;

protected:
  void changeEvent(QEvent *e) override;

private:
  void UpdateButtons();
  void LayOut();
  void ParentSet(); // images, layout and the first rebuild

  QBoxLayout *FLayout;
  QToolBar *FToolBar;
  QToolButton *FAddButton, *FDelButton, *FModeButton;
  THWTreeViewList *FTree;
  bool FEnableEdit = true;
  bool FTreeModeProp = false;
  bool FToolBarVisible = true;
  TAlign FToolBarAlign = alTop;
  bool FDeleting = false;
  bool FImagesSet = false;
};
