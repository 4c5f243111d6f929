// Collections and their items; see Collections.h.
#include "rtl/Collections.h"

#include "rtl/SysUtils.h"
#include "rtl/TypInfo.h"

#include <algorithm>
#include <memory>

namespace {

[[noreturn]] void IndexError(int index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

// ---------------------------------------------------------- TCollectionItem

TCollectionItem::~TCollectionItem() {
  // Reached when an item is deleted directly, for example by its QObject parent. Delete and Clear
  // clear FCollection before deleting, so an item they have already removed from the list is not
  // detached twice.
  if (FCollection)
    FCollection->Detach(this);
}

int TCollectionItem::Index() const {
  // A linear search of the list.
  return FCollection ? FCollection->IndexOf(this) : -1;
}

void TCollectionItem::SetIndex(int index) {
  if (FCollection)
    FCollection->Move(Index(), index);
}

std::string TCollectionItem::GetDisplayName() const {
  return ClassNameOf(this);
}

void TCollectionItem::Changed(bool allItems) {
  if (FCollection)
    FCollection->Update(allItems ? nullptr : this);
}

// -------------------------------------------------------------- TCollection

TCollection::TCollection(const QMetaObject *itemClass, TCollectionItemFactory factory,
                         QObject *parent)
    : QObject(parent), FItemClass(itemClass), FFactory(std::move(factory)) {}

TCollection::~TCollection() {
  // FDestroying keeps Clear and Detach from calling the Update hook. Clear deletes the items
  // before QObject deletes its children.
  FDestroying = true;
  Clear();
}

void TCollection::Update(TCollectionItem *) {}

TCollectionItem *TCollection::Items(int index) const {
  if (index < 0 || index >= Count())
    IndexError(index);
  return FItems[static_cast<size_t>(index)];
}

TCollectionItem *TCollection::Add() {
  return Insert(Count());
}

TCollectionItem *TCollection::Insert(int index) {
  if (index < 0 || index > Count())
    IndexError(index);
  std::unique_ptr<TCollectionItem> item;
  if (FFactory) {
    item.reset(FFactory());
  } else if (FItemClass) {
    item.reset(qobject_cast<TCollectionItem *>(FItemClass->newInstance()));
  }
  if (!item)
    throw EScadaError("Cannot create an item of class " + ClassNameOf(FItemClass));
  TCollectionItem *p = item.release();
  // The item becomes a QObject child of the collection as well as an entry in FItems.
  p->setParent(this);
  p->FCollection = this;
  FItems.insert(FItems.begin() + index, p);
  Update(nullptr);
  return p;
}

void TCollection::Delete(int index) {
  TCollectionItem *item = Items(index);
  FItems.erase(FItems.begin() + index);
  item->FCollection = nullptr;
  delete item;
  Update(nullptr);
}

void TCollection::Clear() {
  std::vector<TCollectionItem *> items;
  // The list is emptied before any item is deleted. Each item's FCollection is cleared first, so
  // its destructor does not call Detach.
  items.swap(FItems);
  for (TCollectionItem *item : items) {
    item->FCollection = nullptr;
    delete item;
  }
  if (!FDestroying)
    Update(nullptr);
}

int TCollection::IndexOf(const TCollectionItem *item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TCollection::Detach(TCollectionItem *item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end()) {
    FItems.erase(it);
    if (!FDestroying)
      Update(nullptr);
  }
}

// to is checked against the count before the erase, so it is the item's final index. With three
// items, Move(0, 2) makes the first item the last.
void TCollection::Move(int from, int to) {
  if (from < 0 || from >= Count())
    IndexError(from);
  if (to < 0 || to >= Count())
    IndexError(to);
  TCollectionItem *item = FItems[static_cast<size_t>(from)];
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + to, item);
  Update(nullptr);
}
