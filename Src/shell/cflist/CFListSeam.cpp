/*
 * Holds the two hooks that the configuration tools install and forwards calls to them. An unset
 * hook yields null or false.
 */
#include "cflist/CFListSeam.h"

#include "HWUtilsFiles.h"

#include <atomic>

namespace {
TCurrentCFWindowSource gSource;
TOpenTagsChoiceForTags gTagsChoice;
std::atomic<bool> gMissingLogged{false};
} // namespace

void SetCurrentCFWindowSource(TCurrentCFWindowSource source) {
  gSource = std::move(source);
}

ICFListWindow *CurrentCFWindow() {
  return gSource ? gSource() : nullptr;
}

void SetOpenTagsChoiceForTags(TOpenTagsChoiceForTags dialog) {
  gTagsChoice = std::move(dialog);
}

bool OpenTagsChoiceForTags(THWItem *root, TItemList &items) {
  if (!gTagsChoice) {
    // exchange lets only the first caller, from any thread, write the log line.
    if (!gMissingLogged.exchange(true))
      WriteLog("OpenTagsChoiceForTags: no tag choice dialog in this program");
    return false;
  }
  return gTagsChoice(root, items);
}
