/*
 * Shows a chosen item list as tree nodes with a tool bar. THWTreeViewList turns the list into
 * nodes, either flat with each item's path or nested under parent items, hides tags whose security
 * bit is off, and maps each item to its node so that an item's destruction drops its node. Rebuild
 * is the only path that recreates every node; it keeps the selection by its depth-first position
 * and takes the expansion from the items. THWTreeView lays the bar and tree out by alignment,
 * forwards their signals to its own events, and does its first rebuild once it has a parent.
 */
#include "tagtree/HWTreeViewer.h"

#include "HWUtilsDialogs.h"
#include "ImgListUnit.h"
#include "cflist/CFListSeam.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "items/HWTreeNodes.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <functional>

namespace {

// The selected node of an unfocused tree keeps a visible grey mark.
class TUnfocusedSelectionDelegate : public QStyledItemDelegate {
public:
  explicit TUnfocusedSelectionDelegate(THWTreeViewList *tree) : QStyledItemDelegate(tree), FTree(tree) {}
  // The standard painting always runs; the grey fill is added only for a single selected node
  // while the tree is unfocused and not editing.
  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    QStyledItemDelegate::paint(p, option, index);
    if (!(option.state & QStyle::State_Selected) || FTree->hasFocus() ||
        FTree->Editing() || FTree->selectedItems().size() >= 2)
      return;
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *w = opt.widget;
    QStyle *style = w ? w->style() : QApplication::style();
    // Only the text rectangle is filled, so the icon stays visible.
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, w);
    p->save();
    p->fillRect(text, QColor(191, 191, 191));
    p->setPen(opt.palette.color(QPalette::Active, QPalette::WindowText));
    p->setFont(opt.font);
    p->drawText(text.adjusted(2, 1, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                opt.text);
    p->restore();
  }

private:
  THWTreeViewList *FTree;
};

// Image indices 0 and 1 act as a closed and open folder pair chosen by the item's Expanded flag:
// index 1 on a collapsed item shows 0. Other indices pass through unchanged.
int ItemImage(THWItem *item) {
  const int index = item->GetImageIndex();
  if (index == 0 || index == 1)
    return item->Expanded() ? 1 : 0;
  return index;
}

// A null list or an out-of-range index gives an empty icon instead of failing.
QIcon ImageOf(TImageList *list, int index) {
  return list && index >= 0 && index < list->Count() ? list->Icon(index) : QIcon();
}

// Visits parents before children and top-level nodes in order: A(B, C), D is visited as A, B, C,
// D. A visit that returns false ends the whole walk, not just that branch.
void DepthFirst(const QTreeWidget *tree, const std::function<bool(QTreeWidgetItem *)> &visit) {
  std::function<bool(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *n) {
    if (!visit(n))
      return false;
    for (int i = 0; i < n->childCount(); ++i)
      if (!walk(n->child(i)))
        return false;
    return true;
  };
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (!walk(tree->topLevelItem(i)))
      return;
}

} // namespace

// ---------------------------------------------------------- THWTreeViewList
THWTreeViewList::THWTreeViewList(QWidget *parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFocusPolicy(Qt::StrongFocus);
  setItemDelegate(new TUnfocusedSelectionDelegate(this));
  // The item's Expanded flag follows the node, so the next rebuild restores it, and the icon
  // switches between 0 and 1.
  connect(this, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem *node) {
    if (THWItem *item = NodeItem(node)) {
      item->SetExpanded(true);
      node->setIcon(0, ImageOf(GetCfgImageList(), ItemImage(item)));
    }
  });
  connect(this, &QTreeWidget::itemCollapsed, this, [](QTreeWidgetItem *node) {
    if (THWItem *item = NodeItem(node)) {
      item->SetExpanded(false);
      node->setIcon(0, ImageOf(GetCfgImageList(), ItemImage(item)));
    }
  });
}

THWTreeViewList::~THWTreeViewList() {
  // The nodes go with the tree; their items' node lists let go of them.
  FNodeOf.clear();
}

// Non-tags are always shown; a tag needs the bit of its level. For example, level 2 with mask 0x3
// is hidden, because 1 << 2 = 4 and 4 & 3 = 0.
bool THWTreeViewList::Shown(THWItem *item) const {
  auto *tag = qobject_cast<TTag *>(item);
  return !tag || (FSecurityLevels & (1u << static_cast<int>(tag->SecurityLevel())));
}

// Counts the nodes visited before the node is reached; -1 for null or for a node not in this tree.
// The cost is linear in the node count.
int THWTreeViewList::AbsoluteIndex(const QTreeWidgetItem *node) const {
  if (!node)
    return -1;
  int i = 0, found = -1;
  DepthFirst(this, [&](QTreeWidgetItem *n) {
    if (n == node) {
      found = i;
      return false;
    }
    ++i;
    return true;
  });
  return found;
}

// Null for a negative index or for an index past the last node.
QTreeWidgetItem *THWTreeViewList::NodeAtAbsoluteIndex(int index) const {
  if (index < 0)
    return nullptr;
  int i = 0;
  QTreeWidgetItem *found = nullptr;
  DepthFirst(this, [&](QTreeWidgetItem *n) {
    if (i++ == index) {
      found = n;
      return false;
    }
    return true;
  });
  return found;
}

// A rebuild shows thousands of nodes with a handful of images: each is made
// once per rebuild.
const QIcon &THWTreeViewList::CachedImage(int index) {
  auto found = FIcons.find(index);
  if (found == FIcons.end())
    found = FIcons.emplace(index, ImageOf(GetCfgImageList(), index)).first;
  return found->second;
}

// In tree mode an item that already has a node reuses it, and the parent chain is built first by
// recursion. The tags root never gets a node, so its children become top-level, as do children of
// a hidden parent. In flat mode each call makes a new node, so an item listed twice appears twice
// and the map keeps the last node.
QTreeWidgetItem *THWTreeViewList::AddItemNode(THWItem *item) {
  if (!item || !Shown(item))
    return nullptr;
  QTreeWidgetItem *parentNode = nullptr;
  THWItem *tagsRoot = nullptr;
  if (TSystemDevice *sys = CurrentTagSystem())
    tagsRoot = sys->GetTagsRoot();
  if (FTreeMode) {
    if (qobject_cast<TTagsRoot *>(item))
      return nullptr;
    auto found = FNodeOf.find(item);
    if (found != FNodeOf.end())
      return found->second;
    if (THWItem *parent = item->Parent())
      parentNode = AddItemNode(parent);
  }
  auto *node = new THWTreeNode(item);
  // In flat mode the text is the path relative to the current system's tags root, which is null
  // without a system.
  node->setText(0, QString::fromStdString(FTreeMode ? item->GetName() : GetItemPath(item, tagsRoot)));
  node->setIcon(0, CachedImage(ItemImage(item)));
  if (!item->Enabled())
    node->setForeground(0, palette().color(QPalette::Disabled, QPalette::Text));
  if (parentNode)
    parentNode->addChild(node);
  else
    addTopLevelItem(node);
  item->TreeNodes()->AddNode(node);
  FNodeOf[item] = node;
  // Parents added through the recursion are watched here too; UniqueConnection keeps repeated
  // rebuilds from adding duplicate connections.
  connect(item, &QObject::destroyed, this, &THWTreeViewList::ItemDestroyed, Qt::UniqueConnection);
  return node;
}

void THWTreeViewList::Rebuild(bool treeMode) {
  // The selection is kept as a position because its node is deleted. The same position is selected
  // afterwards, which can be another item if the list changed.
  const int selected = AbsoluteIndex(currentItem());
  setUpdatesEnabled(false);
  // The owner's change and expansion handlers do not see the nodes being cleared and re-added.
  const QSignalBlocker block(this);
  // OnDeletion sees every old node before clear deletes it.
  if (OnDeletion)
    DepthFirst(this, [&](QTreeWidgetItem *n) {
      OnDeletion(this, n);
      return true;
    });
  ForgetTreeView(this);
  clear();
  FNodeOf.clear();
  FTreeMode = treeMode;
  // Icons are fetched again on each rebuild, so a changed image list takes effect.
  FIcons.clear();
  for (THWItem *item : FItems.Items()) {
    // Hidden ones too: a destroyed item must leave the list, shown or not.
    if (item)
      connect(item, &QObject::destroyed, this, &THWTreeViewList::ItemDestroyed,
              Qt::UniqueConnection);
    AddItemNode(item);
  }
  // Expansion is applied once all nodes exist, from each item's own flag.
  DepthFirst(this, [](QTreeWidgetItem *n) {
    if (THWItem *item = NodeItem(n))
      n->setExpanded(item->Expanded());
    return true;
  });
  // No node is selected when the old position is past the new node count.
  if (QTreeWidgetItem *n = NodeAtAbsoluteIndex(selected))
    setCurrentItem(n);
  // The flat list gets no expand decorations.
  setRootIsDecorated(treeMode);
  setItemsExpandable(treeMode);
  setUpdatesEnabled(true);
}

// Children are forgotten before their parent, so OnDeletion sees the leaves first. Nodes are only
// unmapped here; deleting them is left to the caller.
void THWTreeViewList::Forget(QTreeWidgetItem *node) {
  for (int i = 0; i < node->childCount(); ++i)
    Forget(node->child(i));
  if (OnDeletion)
    OnDeletion(this, node);
  // A destroyed item's entry went before its node.
  if (THWItem *item = NodeItem(node))
    FNodeOf.erase(item);
}

void THWTreeViewList::DropNode(QTreeWidgetItem *node) {
  Forget(node);
  delete node;
}

void THWTreeViewList::ItemDestroyed(QObject *obj) {
  // Only the address is left: the item is gone, so entries are compared as
  // objects, never cast down.
  const auto &items = FItems.Items();
  // The loop runs backwards so that deleting by index skips no entry; every occurrence of the item
  // leaves the list.
  for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i)
    if (static_cast<QObject *>(items[static_cast<size_t>(i)]) == obj)
      FItems.Delete(i);
  auto found = FNodeOf.find(obj);
  if (found == FNodeOf.end())
    return;
  QTreeWidgetItem *node = found->second;
  FNodeOf.erase(found);
  DropNode(node);
}

// Every occurrence of the selected item, and of each item in the nodes below it, leaves the list
// before the subtree is dropped.
bool THWTreeViewList::DeleteSelected() {
  QTreeWidgetItem *node = currentItem();
  if (!node)
    return false;
  std::function<void(QTreeWidgetItem *)> remove = [&](QTreeWidgetItem *n) {
    if (THWItem *item = NodeItem(n))
      while (FItems.Remove(item) >= 0) {
      }
    for (int i = 0; i < n->childCount(); ++i)
      remove(n->child(i));
  };
  remove(node);
  DropNode(node);
  return true;
}

// Swaps the current node with its neighbour among the same parent's nodes. Nothing happens at
// either end, or in tree mode when top-level neighbours have different parent items.
void THWTreeViewList::MoveSelected(bool up) {
  QTreeWidgetItem *node = currentItem();
  if (!node)
    return;
  QTreeWidgetItem *parentNode = node->parent();
  const int at = parentNode ? parentNode->indexOfChild(node) : indexOfTopLevelItem(node);
  const int to = up ? at - 1 : at + 1;
  const int count = parentNode ? parentNode->childCount() : topLevelItemCount();
  if (to < 0 || to >= count)
    return;
  QTreeWidgetItem *sibling = parentNode ? parentNode->child(to) : topLevelItem(to);
  THWItem *item = NodeItem(node);
  THWItem *sibItem = NodeItem(sibling);
  if (!item || !sibItem)
    return;
  if (FTreeMode && item->Parent() != sibItem->Parent())
    return;
  // The item goes next to its sibling's item, so the list shows the tree's
  // order even where the siblings are not neighbours in it.
  if (FItems.IndexOf(item) >= 0 && FItems.IndexOf(sibItem) >= 0) {
    FItems.Remove(item);
    const int s = FItems.IndexOf(sibItem);
    FItems.Insert(up ? s : s + 1, item);
  }
  // The expansion is saved because taking the node out and inserting it again does not keep it.
  const bool expanded = node->isExpanded();
  if (parentNode) {
    parentNode->takeChild(at);
    parentNode->insertChild(to, node);
  } else {
    takeTopLevelItem(at);
    insertTopLevelItem(to, node);
  }
  node->setExpanded(expanded);
  setCurrentItem(node);
  if (OnMoved)
    OnMoved(this);
}

void THWTreeViewList::keyPressEvent(QKeyEvent *e) {
  // Ctrl+Up/Down is consumed, so the default navigation does not move the current node as well.
  if ((e->modifiers() & Qt::ControlModifier) && (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)) {
    MoveSelected(e->key() == Qt::Key_Up);
    e->accept();
    return;
  }
  QTreeWidget::keyPressEvent(e);
}

// -------------------------------------------------------------- THWTreeView
THWTreeView::THWTreeView(QWidget *parent) : QWidget(parent) {
  FLayout = new QBoxLayout(QBoxLayout::TopToBottom, this);
  FLayout->setContentsMargins(0, 0, 0, 0);
  FLayout->setSpacing(0);
  FToolBar = new QToolBar(this);
  FToolBar->setIconSize(QSize(24, 24));
  auto button = [this](const char *hint, bool checkable) {
    auto *b = new QToolButton(FToolBar);
    b->setToolTip(QString::fromUtf8(hint));
    b->setFixedSize(31, 30);
    b->setIconSize(QSize(24, 24));
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    return b;
  };
  FAddButton = button("Додати тег", false);
  FDelButton = button("Видалити тег", false);
  FModeButton = button("Суцільний список/Дерево каталогів", true);
  FToolBar->addWidget(FAddButton);
  FToolBar->addWidget(FDelButton);
  auto *gap = new QWidget(FToolBar);
  gap->setFixedWidth(12);
  FToolBar->addWidget(gap);
  FToolBar->addWidget(FModeButton);
  FTree = new THWTreeViewList(this);
  connect(FAddButton, &QToolButton::clicked, this, [this] { AddClick(); });
  connect(FDelButton, &QToolButton::clicked, this, [this] { DelClick(); });
  connect(FModeButton, &QToolButton::clicked, this, [this] { ModeClick(); });
  // The view's handlers are looked up at call time, so the owner can set them after construction.
  FTree->OnDeletion = [this](QObject *sender, QTreeWidgetItem *node) {
    if (OnDeletion)
      OnDeletion(sender, node);
  };
  // The owner hears of a reorder through its add-button handler, with the tree as sender.
  FTree->OnMoved = [this](QObject *sender) {
    if (OnAddButtonClick)
      OnAddButtonClick(sender);
  };
  connect(FTree, &QTreeWidget::itemClicked, this, [this] {
    UpdateButtons();
    if (OnTreeViewClick)
      OnTreeViewClick(FTree);
  });
  connect(FTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *node) {
    UpdateButtons();
    if (OnTreeViewChange)
      OnTreeViewChange(FTree, node);
  });
  LayOut();
  UpdateButtons();
  // Made with its parent: no parent change follows.
  if (parent)
    ParentSet();
}

THWTreeView::~THWTreeView() {
  // The tree is deleted as a child after this body runs; clearing the callback keeps its node
  // deletions from reaching this view's handlers.
  FTree->OnDeletion = nullptr;
}

// Both widgets are taken out and added again in order. For alRight the layout runs left to right,
// with the tree first and a vertical bar after it.
void THWTreeView::LayOut() {
  FLayout->removeWidget(FToolBar);
  FLayout->removeWidget(FTree);
  const bool vertical = FToolBarAlign == alLeft || FToolBarAlign == alRight;
  FToolBar->setOrientation(vertical ? Qt::Vertical : Qt::Horizontal);
  FLayout->setDirection(vertical ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  const bool barFirst = FToolBarAlign == alTop || FToolBarAlign == alLeft;
  if (barFirst)
    FLayout->addWidget(FToolBar);
  FLayout->addWidget(FTree, 1);
  if (!barFirst)
    FLayout->addWidget(FToolBar);
  FToolBar->setVisible(FToolBarVisible);
}

void THWTreeView::changeEvent(QEvent *e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::ParentChange && parentWidget())
    ParentSet();
}

// The icons are set once, at the first parenting; every parenting lays the view out again and
// rebuilds.
void THWTreeView::ParentSet() {
  if (!FImagesSet) {
    FImagesSet = true;
    TImageList *on = GetCfgImageList24();
    TImageList *off = GetCfgDisabledImageList24();
    const int images[] = {33, 34, 35};
    QToolButton *buttons[] = {FAddButton, FDelButton, FModeButton};
    for (int i = 0; i < 3; ++i) {
      QIcon icon = ImageOf(on, images[i]);
      // The disabled image is added only when its index is inside the disabled list.
      if (off && images[i] < off->Count())
        icon.addPixmap(off->Pixmap(images[i]), QIcon::Disabled);
      buttons[i]->setIcon(icon);
    }
  }
  LayOut();
  RebuildTree();
}

void THWTreeView::UpdateButtons() {
  // Delete needs editing to be on and a current node.
  FAddButton->setEnabled(FEnableEdit);
  FDelButton->setEnabled(FEnableEdit && FTree->currentItem() != nullptr);
}

void THWTreeView::RebuildTree() {
  FTree->Rebuild(FTreeModeProp);
  UpdateButtons();
}

void THWTreeView::SetEnableEdit(bool v) {
  FEnableEdit = v;
  UpdateButtons();
}

void THWTreeView::SetTreeMode(bool v) {
  FTreeModeProp = v;
  FModeButton->setChecked(v);
  // Without a parent the rebuild waits for ParentSet.
  if (parentWidget())
    RebuildTree();
}

void THWTreeView::SetToolBarVisible(bool v) {
  FToolBarVisible = v;
  FToolBar->setVisible(v);
}

void THWTreeView::SetToolBarAlign(TAlign v) {
  // alNone and alClient are ignored, so the previous alignment stays.
  if (v == alNone || v == alClient)
    return;
  FToolBarAlign = v;
  LayOut();
}

void THWTreeView::SetSecurityLevels(TTagSecurityLevels v) {
  FTree->SetSecurityLevels(v);
  RebuildTree();
}

// Without a tag system only an error box shows. The owner's add handler replaces the built-in tag
// choice and its rebuild; the after-add handler runs either way.
void THWTreeView::AddClick() {
  TSystemDevice *sys = CurrentTagSystem();
  if (!sys) {
    TranslatedMessageBox("Ця програма не використовує Scada-конфігурацію", "", MB_ICONERROR);
    return;
  }
  if (OnAddButtonClick) {
    OnAddButtonClick(this);
  } else {
    OpenTagsChoiceForTags(sys->GetTagsRoot(), GetItemList());
    RebuildTree();
  }
  if (OnAfterAddButtonClick)
    OnAfterAddButtonClick(this);
}

void THWTreeView::DelClick() {
  if (!FTree->currentItem()) {
    UpdateButtons();
    return;
  }
  // Deleting() is true while the nodes go and OnDelButtonClick runs, so handlers can tell a user
  // delete from a rebuild or a destroyed item.
  FDeleting = true;
  FTree->DeleteSelected();
  UpdateButtons();
  if (OnDelButtonClick)
    OnDelButtonClick(this);
  FDeleting = false;
}

void THWTreeView::ModeClick() {
  // The click has already toggled the check state, so the new mode is read from it.
  SetTreeMode(FModeButton->isChecked());
  if (OnTreeButtonClick)
    OnTreeButtonClick(this);
}
