// The item record: one item with its subtree as bytes (project files, the
// configuration editor's clipboard and undo store, the station streams).
// Class name, published properties, the class's extra data, the child count,
// then the children's records.
#include "HWUtilsStreams.h"
#include "items/HWClassRegistry.h"
#include "items/HWLoadFilter.h"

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

namespace {
thread_local TLoadClassFilter *tLoadFilter = nullptr;
} // namespace

TLoadClassFilter::TLoadClassFilter(std::vector<std::string> classNames)
    : FNames(std::move(classNames)), FPrevious(tLoadFilter) {
  tLoadFilter = this;
}

TLoadClassFilter::~TLoadClassFilter() {
  tLoadFilter = FPrevious;
}

bool TLoadClassFilter::Allows(const std::string &className) {
  if (!tLoadFilter)
    return true;
  for (const std::string &name : tLoadFilter->FNames)
    if (name == className)
      return true;
  return false;
}

THWItem *THWItem::LoadItem(TStream *stream, THWItem *parent, bool checkName,
                           bool uniqueByTreeSearch) {
  TDepthGuard depth;
  const std::string className = stream->Position() < stream->Size() ? ReadString(stream) : "";
  // An empty name (a stream that ended where a record should start) is no
  // class either, although creation by name would give the first class.
  // The handle owns the item until a parent takes it; on an exception an
  // item no parent took is freed with it, what a parent lists stays with
  // the tree read so far.
  if (!className.empty() && !TLoadClassFilter::Allows(className))
    throw EScadaError("Клас '" + className + "' тут не приймається");
  THWItemHandle handle(className.empty() ? nullptr : CreateHWItem(className));
  if (!handle.get())
    throw EScadaError("Незареєстрований клас '" + className + "'");
  ReadProperties(stream, handle.get());
  handle->ReadExtra(stream);
  int added = 0;
  if (parent) {
    try {
      added = parent->AddChildEx(handle, checkName, true, uniqueByTreeSearch, false);
    } catch (...) {
      // An add that raised after listing the item leaves it to the parent.
      THWItem *given = handle.get();
      if (given->Parent() == parent && parent->IndexOfChild(given) >= 0)
        handle.Release();
      throw;
    }
  }
  // Go on with what the parent added (a folder adds a link in place of a
  // pasted tag and frees the copy), or with the refused item, still ours.
  THWItem *item = handle.get();
  const int32_t count = ReadInteger(stream);
  for (int32_t i = 0; i < count; ++i)
    LoadItem(stream, item, checkName, uniqueByTreeSearch);
  if (!parent) {
    // The Loaded pass resolves one path per item or so: one cache for it.
    TTreeLookupScope lookups;
    item->Loaded();
  }
  if (added < 0)
    return nullptr; // refused: the record and its children are passed over
  handle.Release();
  return item;
}

