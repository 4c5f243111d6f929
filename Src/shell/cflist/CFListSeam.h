// What the window framework needs of the configuration tools, which sit
// above it: the current configuration window (its item tree and how it takes
// the focus) and the tag choice dialog. The configuration tools install both
// at start; with none installed the callers do nothing.
#pragma once

#include <functional>

class QTreeWidget;
class THWItem;
class TItemList;

class ICFListWindow {
public:
  virtual ~ICFListWindow() = default;
  virtual QTreeWidget *TreeView() = 0;
  virtual void TakeFocus() = 0;
};

// The current configuration window, or null.
using TCurrentCFWindowSource = std::function<ICFListWindow *()>;
void SetCurrentCFWindowSource(TCurrentCFWindowSource source);
ICFListWindow *CurrentCFWindow();

// The tag choice dialog on root: fills items with the chosen tags; true when
// the user confirmed.
using TOpenTagsChoiceForTags = std::function<bool(THWItem *root, TItemList &items)>;
void SetOpenTagsChoiceForTags(TOpenTagsChoiceForTags dialog);
// With no dialog installed it does nothing, logs that once and answers false.
bool OpenTagsChoiceForTags(THWItem *root, TItemList &items);
