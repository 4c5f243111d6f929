/*
 * Implements TVariantArray. Each entry is a heap TVarItem referenced from two pointer vectors of
 * equal length: FKeyOrder is kept sorted by key, and FView is in insertion order or in value
 * order. A key lookup halves FKeyOrder. The entry's view position is then recovered by
 * ViewIndexOf, which scans FView, starting from a value search while Sorted. Insertions and
 * removals shift both vectors in step around the shared FCount, and Grow runs when FCount reaches
 * FCapacity.
 */
#include "ArrayV.h"

#include "rtl/CaseFold.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace {

const char *const IndexErrorText = "Индекс за пределами массива (%d)";
const char *const SearchErrorText = "Внутренняя ошибка поиска индекса";

// The order of types: the type word, and for object references their kind
// marker above it.
uint32_t TypeCode(const TVariant &v) {
  // RefKind fills the upper half, so two variants of different kinds order by kind before their
  // type words are compared.
  return v.VarType() | (static_cast<uint32_t>(v.RefKind()) << 16);
}

bool IsIntegerCode(uint16_t t) {
  return IsIntegerVarType(t);
}

template <class T> int Order(const T &a, const T &b) {
  return a == b ? 0 : (b < a ? 1 : -1);
}

int CompareBytes(std::string_view a, std::string_view b) {
  int c = a.compare(b); // unsigned bytes: the code point order of UTF-8
  return c == 0 ? 0 : (c > 0 ? 1 : -1);
}

// Two variants of the same type code: equal 0, greater 1, anything else -1
// (so a NaN is below everything, itself included).
int CompareSameType(const TVariant &a, const TVariant &b) {
  if (a.IsArray()) {
    const auto &x = a.Elements();
    const auto &y = b.Elements();
    for (size_t i = 0; i < x.size() && i < y.size(); ++i)
      if (int c = TVariantArray::CompareValues(x[i], y[i]))
        return c;
    // Elements are compared with the static CompareValues, never the array's own function. When
    // one array is a prefix of the other, the shorter one is lower: [1, 2] is below [1, 2, 3].
    return Order(x.size(), y.size());
  }
  uint16_t t = a.VarType();
  // This is checked before the general integer case so that large unsigned values order correctly:
  // 2^63 read as int64 is negative, but as uint64 it is above INT64_MAX.
  if (t == varUInt64)
    return Order(static_cast<uint64_t>(a.AsInt64()), static_cast<uint64_t>(b.AsInt64()));
  if (IsIntegerCode(t))
    return Order(a.AsInt64(), b.AsInt64());
  switch (t) {
  case varBoolean:
    return Order(a.AsBoolean(), b.AsBoolean());
  case varSingle:
  case varDouble:
  case varCurrency:
  case varDate:
    return Order(a.AsDouble(), b.AsDouble());
  case varString:
  case varOleStr:
  case varUString:
    return CompareBytes(a.TextView(), b.TextView());
  case varObjRef:
    // std::less<void *> gives a total order even on unrelated pointers, which a plain < does not
    // promise.
    return a.AsObject() == b.AsObject()
               ? 0
               : (std::less<void *>()(b.AsObject(), a.AsObject()) ? 1 : -1);
  default:
    return 0; // Empty, Null and codes that carry no value of ours
  }
}

// Three-way quicksort of refs[lo..hi]. The pivot stays in the middle band, so
// every pass shrinks the range even under a comparison that is not a strict
// order (a NaN value, a user's function).
template <class Cmp> void SortRefs(std::vector<TVarItem *> &refs, int lo, int hi, Cmp cmp) {
  while (lo < hi) {
    // The middle element becomes the pivot, so input that is already sorted does not degrade the
    // sort. After the scan, refs[lo..lt-1] are below the pivot, refs[lt..gt] equal it and
    // refs[gt+1..hi] are above it.
    std::swap(refs[lo], refs[lo + (hi - lo) / 2]);
    TVarItem *pivot = refs[lo];
    int lt = lo, i = lo + 1, gt = hi;
    while (i <= gt) {
      int c = cmp(refs[i], pivot);
      if (c < 0)
        std::swap(refs[lt++], refs[i++]);
      else if (c > 0)
        std::swap(refs[i], refs[gt--]);
      else
        ++i;
    }
    // Recursing on the smaller band and looping on the larger keeps the recursion depth within
    // about log2 of the range length.
    if (lt - lo < hi - gt) {
      SortRefs(refs, lo, lt - 1, cmp);
      lo = gt + 1;
    } else {
      SortRefs(refs, gt + 1, hi, cmp);
      hi = lt - 1;
    }
  }
}

void InsertRef(std::vector<TVarItem *> &refs, int count, int at, TVarItem *item) {
  // This writes the slot at index count, so the caller must have capacity for one more entry
  // (count < refs.size()).
  std::move_backward(refs.begin() + at, refs.begin() + count, refs.begin() + count + 1);
  refs[at] = item;
}

void EraseRef(std::vector<TVarItem *> &refs, int count, int at) {
  std::move(refs.begin() + at + 1, refs.begin() + count, refs.begin() + at);
  // The vacated last used slot is cleared.
  refs[count - 1] = nullptr;
}

} // namespace

TVariantArray::TVariantArray() : TVariantArray(nullptr) {}

TVariantArray::TVariantArray(TVarCompareFunc compareValues)
    : FCompareValues(compareValues ? compareValues : &TVariantArray::CompareValues) {
  // With no entries this leaves Position -1, with both Bof and Eof set.
  SetPosition(-1);
}

TVariantArray::~TVariantArray() {
  DisposeAll();
}

std::shared_ptr<TVariantArray> TVariantArray::Create() {
  return std::make_shared<TVariantArray>();
}

std::shared_ptr<TVariantArray> TVariantArray::CreateSorted(TVarCompareFunc compareValues) {
  return std::make_shared<TVariantArray>(compareValues);
}

TVarItem *TVariantArray::NewItem() {
  return new TVarItem;
}

void TVariantArray::DisposeItem(TVarItem *item) {
  delete item;
}

// Walking FView frees each entry exactly once, because FKeyOrder holds the same pointers. Both
// vectors are dropped and the capacity becomes 0.
void TVariantArray::DisposeAll() {
  for (int i = 0; i < FCount; ++i)
    DisposeItem(FView[i]);
  FCount = 0;
  FCapacity = 0;
  FKeyOrder = {};
  FView = {};
}

// ------------------------------------------------------------- comparisons

int TVariantArray::CompareValues(const TVariant &a, const TVariant &b) {
  // Values of different type codes order by code alone. For example, every value of the lower code
  // comes before any value of a higher one.
  uint32_t ta = TypeCode(a), tb = TypeCode(b);
  if (ta != tb)
    return ta < tb ? -1 : 1;
  return CompareSameType(a, b);
}

int TVariantArray::CompareKeys(const TVariant &a, const TVariant &b) const {
  uint32_t ta = TypeCode(a), tb = TypeCode(b);
  if (ta != tb)
    return ta < tb ? -1 : 1;
  // Only a type code of exactly varString is folded; varOleStr and varUString still compare byte
  // by byte.
  if (ta == varString && !FCaseSensitive)
    return CompareBytes(FoldCase(a.TextView()), FoldCase(b.TextView()));
  return CompareSameType(a, b);
}

std::string TVariantArray::SearchFold(const TVariant &key) const {
  if (key.VarType() == varString && !FCaseSensitive)
    return FoldCase(key.TextView());
  // The empty result matches the empty FoldedKey stored for non-string keys.
  return std::string();
}

int TVariantArray::CompareItemKey(const TVarItem *item, const TVariant &key,
                                  const std::string &folded) const {
  uint32_t ta = TypeCode(item->Key), tb = TypeCode(key);
  if (ta != tb)
    return ta < tb ? -1 : 1;
  if (ta == varString && !FCaseSensitive)
    return CompareBytes(item->FoldedKey, folded);
  return CompareSameType(item->Key, key);
}

int TVariantArray::CompareItemKeys(const TVarItem *a, const TVarItem *b) const {
  return CompareItemKey(a, b->Key, b->FoldedKey);
}

// ----------------------------------------------------------------- search

bool TVariantArray::FindKeyIn(const TVariant &key, const std::string &folded, int &position) const {
  bool found = false;
  int lo = 0, hi = FCount - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    // On a match the loop stops at that slot: lo = mid exceeds hi = mid - 1. Among several equal
    // keys, that slot need not be the first. Otherwise position ends at the insertion point.
    int c = CompareItemKey(FKeyOrder[mid], key, folded);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        lo = mid;
      }
    }
  }
  position = lo;
  return found;
}

bool TVariantArray::FindKey(const TVariant &key, int &position) const {
  return FindKeyIn(key, SearchFold(key), position);
}

bool TVariantArray::KeyExists(const TVariant &key) const {
  int position;
  return FindKey(key, position);
}

bool TVariantArray::FindValue(const TVariant &value, int &position) const {
  bool found = false;
  if (FSorted) {
    int lo = 0, hi = FCount - 1;
    while (lo <= hi) {
      int mid = (lo + hi) / 2;
      // Unlike FindKeyIn, the search continues left after a match, so the result is the lower
      // bound of equal values.
      int c = FCompareValues(FView[mid]->Value, value);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        if (c == 0)
          found = true;
      }
    }
    position = lo;
    return found;
  }
  for (int i = 0; i < FCount; ++i)
    if (FCompareValues(FView[i]->Value, value) == 0) {
      position = i;
      return true;
    }
  position = FCount;
  return false;
}

int TVariantArray::ViewIndexOf(const TVarItem *item) const {
  int start = 0;
  // While Sorted, the entry sits at or after the lower bound of its own value, so the forward scan
  // only passes equal values.
  if (FSorted)
    FindValue(item->Value, start);
  for (int i = start; i < FCount; ++i)
    if (FView[i] == item)
      return i;
  throw EArrayError(SearchErrorText);
}

// Keys that compare equal (possible after CaseSensitive is switched off) sit
// next to each other; the entry's own slot is among them.
int TVariantArray::KeySlotOf(const TVarItem *item) const {
  int pos;
  FindKeyIn(item->Key, item->FoldedKey, pos);
  // The scan runs forward from the found slot while keys still compare equal, then backward.
  for (int i = pos; i < FCount; ++i) {
    if (FKeyOrder[i] == item)
      return i;
    if (CompareItemKeys(FKeyOrder[i], item) != 0)
      break;
  }
  for (int i = pos - 1; i >= 0 && CompareItemKeys(FKeyOrder[i], item) == 0; --i)
    if (FKeyOrder[i] == item)
      return i;
  throw EArrayError(SearchErrorText);
}

bool TVariantArray::IndexOfKey(const TVariant &key, int &index) const {
  int slot;
  if (!FindKey(key, slot)) {
    index = -1;
    return false;
  }
  index = ViewIndexOf(FKeyOrder[slot]);
  return true;
}

TVariant TVariantArray::GetValueOfKey(const TVariant &key) const {
  int slot;
  if (FindKey(key, slot))
    return FKeyOrder[slot]->Value;
  return TVariant();
}

void TVariantArray::CheckIndex(int index) const {
  if (index < 0 || index >= FCount)
    throw EArrayError(Format(IndexErrorText, index));
}

TVariant TVariantArray::GetKey(int index) const {
  CheckIndex(index);
  return FView[index]->Key;
}

TVariant TVariantArray::GetValue(int index) const {
  CheckIndex(index);
  return FView[index]->Value;
}

// ---------------------------------------------------------------- changes

void TVariantArray::SetValueOfKey(const TVariant &key, const TVariant &value) {
  std::string folded = SearchFold(key);
  int slot;
  if (FindKeyIn(key, folded, slot)) {
    TVarItem *item = FKeyOrder[slot];
    if (FSorted) {
      // `to` is the lower bound of the new value, found while the entry still occupies `from`.
      // Moving right, it is decremented because removing the entry shifts the later slots down.
      // Example: view [1,3,5,7], the entry at from 1 gets value 6. FindValue gives 3, so `to`
      // becomes 2, and the rotate yields [1,5,3,7], then [1,5,6,7] once the value is assigned.
      int from = ViewIndexOf(item);
      int to;
      FindValue(value, to);
      if (to > from)
        --to;
      if (to < from)
        std::rotate(FView.begin() + to, FView.begin() + from, FView.begin() + from + 1);
      else if (to > from)
        std::rotate(FView.begin() + from, FView.begin() + from + 1, FView.begin() + to + 1);
    }
    // The value is assigned only after the move, so FindValue compared against the entry's old,
    // still correctly placed value.
    item->Value = value;
    return;
  }
  if (FCount == FCapacity)
    Grow();
  if (FCount >= FCapacity) // a Grow of a derived class that did not grow
    throw EArrayError(Format(IndexErrorText, FCount));
  int viewPos = FCount;
  // While Sorted, a new entry goes at the lower bound, before any equal values. Otherwise it is
  // appended, preserving insertion order.
  if (FSorted)
    FindValue(value, viewPos);
  TVarItem *item = NewItem();
  // If a copy throws, the new entry is freed before it is referenced from either order.
  try {
    item->Key = key;
    // Every varString key is folded whatever CaseSensitive is, so switching it later needs no
    // refolding.
    item->FoldedKey = key.VarType() == varString ? FoldCase(key.TextView()) : std::string();
    item->Value = value;
  } catch (...) {
    DisposeItem(item);
    throw;
  }
  // `slot` is the insertion point left by the failed FindKeyIn. Both inserts use the old FCount,
  // so the increment must come after them.
  InsertRef(FKeyOrder, FCount, slot, item);
  InsertRef(FView, FCount, viewPos, item);
  ++FCount;
}

void TVariantArray::RemoveAt(int slot, int viewIndex) {
  TVarItem *item = FKeyOrder[slot];
  EraseRef(FKeyOrder, FCount, slot);
  EraseRef(FView, FCount, viewIndex);
  --FCount;
  DisposeItem(item);
  // Removing an entry before the cursor shifts the cursor back one. SetPosition clamps it when the
  // last entry was removed.
  SetPosition(viewIndex < FPosition ? FPosition - 1 : FPosition);
}

bool TVariantArray::Remove(const TVariant &key) {
  int slot;
  if (!FindKey(key, slot))
    return false;
  RemoveAt(slot, ViewIndexOf(FKeyOrder[slot]));
  return true;
}

void TVariantArray::Delete(int index) {
  CheckIndex(index);
  // The view entry's key slot is located by identity, which stays correct when equal keys exist.
  RemoveAt(KeySlotOf(FView[index]), index);
}

bool TVariantArray::ChangeKey(const TVariant &oldKey, const TVariant &newKey) {
  int from, to;
  if (!FindKey(oldKey, from))
    return false;
  std::string folded = SearchFold(newKey);
  // This also fails when newKey equals oldKey, because the old key is still present.
  if (FindKeyIn(newKey, folded, to))
    return false;
  TVarItem *item = FKeyOrder[from];
  std::string storedFold =
      newKey.VarType() == varString ? FoldCase(newKey.TextView()) : std::string();
  item->Key = newKey;
  item->FoldedKey = std::move(storedFold);
  // The same shift correction as the view move in SetValueOfKey, applied to the key order.
  if (to > from)
    --to;
  if (to < from)
    std::rotate(FKeyOrder.begin() + to, FKeyOrder.begin() + from, FKeyOrder.begin() + from + 1);
  else if (to > from)
    std::rotate(FKeyOrder.begin() + from, FKeyOrder.begin() + from + 1, FKeyOrder.begin() + to + 1);
  return true;
}

bool TVariantArray::Exchange(const TVariant &key1, const TVariant &key2) {
  int slot1, slot2;
  if (!FindKey(key1, slot1) || !FindKey(key2, slot2))
    return false;
  TVarItem *a = FKeyOrder[slot1];
  TVarItem *b = FKeyOrder[slot2];
  // The entries trade keys and their key slots trade pointers, so FKeyOrder stays sorted. Values
  // stay in their entries and therefore keep their view positions.
  std::swap(a->Key, b->Key);
  std::swap(a->FoldedKey, b->FoldedKey);
  std::swap(FKeyOrder[slot1], FKeyOrder[slot2]);
  return true;
}

void TVariantArray::Clear() {
  DisposeAll();
  SetCapacity(0);
  SetPosition(-1);
}

int TVariantArray::SetCapacity(int n) {
  // Shrinking below FCount is refused, since every entry needs a slot in both vectors.
  n = std::max(n, FCount);
  FKeyOrder.resize(n);
  FView.resize(n);
  if (n < FCapacity) {
    FKeyOrder.shrink_to_fit();
    FView.shrink_to_fit();
  }
  FCapacity = n;
  return n;
}

void TVariantArray::Grow() {
  // Capacity grows 0, 4, 8, 12, 28, 44, 60, 76, 95, and so on. That is steps of 4 below 9, steps
  // of 16 below 65, and a quarter of the capacity above that.
  int delta = FCapacity < 9 ? 4 : (FCapacity < 65 ? 16 : FCapacity / 4);
  SetCapacity(FCapacity + delta);
}

// ----------------------------------------------------------------- cursor

void TVariantArray::SetPosition(int p) {
  FPosition = p;
  if (p < 0) {
    FPosition = 0;
    FBof = true;
  } else {
    FBof = false;
  }
  // A position at or past the end clamps to the last entry and sets Eof. With Count 2,
  // SetPosition(5) gives Position 1 and Eof.
  if (FPosition < FCount) {
    FEof = false;
  } else {
    FPosition = FCount - 1;
    FEof = true;
  }
}

void TVariantArray::First() {
  SetPosition(0);
  // Bof is forced on even when entries exist, where SetPosition(0) alone would clear it. Last
  // forces Eof the same way.
  FBof = true;
}

void TVariantArray::Last() {
  SetPosition(FCount - 1);
  FEof = true;
}

// ------------------------------------------------------------------ orders

void TVariantArray::Sort() {
  // A Sorted view is already in value order.
  if (FSorted || FCount < 2)
    return;
  SortRefs(FView, 0, FCount - 1, [this](const TVarItem *a, const TVarItem *b) {
    return FCompareValues(a->Value, b->Value);
  });
}

void TVariantArray::SetSorted(bool value) {
  // Sort runs before the flag is set, because Sort returns at once when FSorted is true.
  if (value && !FSorted)
    Sort();
  FSorted = value;
}

void TVariantArray::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive)
    return;
  FCaseSensitive = value;
  // The key order is re-sorted using the stored folds, so halving searches stay valid under the
  // new comparison.
  if (FCount > 1)
    SortRefs(FKeyOrder, 0, FCount - 1,
             [this](const TVarItem *a, const TVarItem *b) { return CompareItemKeys(a, b); });
}
