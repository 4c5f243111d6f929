// The item record: one item with its subtree as bytes (project files, the
// configuration editor's clipboard and undo store, the station streams).
// Class name, published properties, the class's extra data, the child count,
// then the children's records.
#include "HWClassRegistry.h"
#include "HWUtilsStreams.h"

#include <memory>

namespace {

// Records nest as deep as the tree; a crafted stream must not exhaust the stack.
constexpr int kMaxRecordDepth = 1000;
thread_local int tRecordDepth = 0;

struct TDepthGuard {
  TDepthGuard() {
    if (++tRecordDepth > kMaxRecordDepth) {
      --tRecordDepth;
      throw EReadError("Item records nested too deep");
    }
  }
  ~TDepthGuard() { --tRecordDepth; }
};

bool IsListedBy(THWItem *item, THWItem *parent) {
  return parent && item->Parent() == parent && parent->IndexOfChild(item) >= 0;
}

} // namespace

void THWItem::SaveToStream(TStream *stream) {
  WriteString(stream, ClassName());
  WriteProperties(stream, this);
  WriteExtra(stream);
  WriteInteger(stream, GetChildCount()); // taken before the lock, as readers expect
  std::lock_guard<TItemList> guard(FChildren);
  for (THWItem *child : FChildren.Items())
    if (child)
      child->SaveToStream(stream);
}

THWItem *THWItem::LoadItem(TStream *stream, THWItem *parent, bool checkName,
                           bool uniqueByTreeSearch) {
  TDepthGuard depth;
  const std::string className = stream->Position() < stream->Size() ? ReadString(stream) : "";
  // An empty name (a stream that ended where a record should start) is no
  // class either, although creation by name would give the first class.
  THWItem *item = className.empty() ? nullptr : CreateHWItem(className);
  if (!item)
    throw EScadaError("Незареєстрований клас '" + className + "'");
  int added = 0;
  try {
    ReadProperties(stream, item);
    item->ReadExtra(stream);
    if (parent) {
      THWItem *candidate = item;
      added = parent->AddChildEx(candidate, checkName, true, uniqueByTreeSearch, false);
    }
    const int32_t count = ReadInteger(stream);
    for (int32_t i = 0; i < count; ++i)
      LoadItem(stream, item, checkName, uniqueByTreeSearch);
    if (!parent)
      item->Loaded();
  } catch (...) {
    // What a parent lists stays with the tree read so far; the rest is ours.
    if (!IsListedBy(item, parent))
      delete item;
    throw;
  }
  if (added < 0) {
    // Refused by the parent: the record and its children are passed over.
    delete item;
    return nullptr;
  }
  return item;
}
