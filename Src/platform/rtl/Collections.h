// Owned lists of items with published properties (TCollection and
// TCollectionItem). The typed streams write a collection's items after its
// own properties and rebuild them on reading, so a collection must be able to
// make new items of its item class.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class TCollection;

class TCollectionItem : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")

public:
  TCollectionItem() = default;
  ~TCollectionItem() override;

  TCollection *Collection() const { return FCollection; }
  int Index() const; // -1 when not in a collection
  void SetIndex(int index);
  // The text a collection editor shows for the item; the class name unless a
  // descendant knows better.
  virtual std::string GetDisplayName() const;

protected:
  // Tells the collection that this item changed (allItems: treat it as a
  // change of the whole collection); reaches TCollection::Update.
  void Changed(bool allItems);

private:
  friend class TCollection;
  TCollection *FCollection = nullptr;
};

using TCollectionItemFactory = std::function<TCollectionItem *()>;

// Owns its items (they are also its QObject children). Items are made by the
// factory, or, without one, by the item class's Q_INVOKABLE constructor.
class TCollection : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")

public:
  explicit TCollection(const QMetaObject *itemClass = &TCollectionItem::staticMetaObject,
                       TCollectionItemFactory factory = {}, QObject *parent = nullptr);
  template <class T> static TCollectionItemFactory FactoryOf() {
    return [] { return new T(); };
  }
  ~TCollection() override;

  const QMetaObject *ItemClass() const { return FItemClass; }
  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem *Items(int index) const; // EListError out of range
  TCollectionItem *Add();
  TCollectionItem *Insert(int index);
  void Delete(int index);
  void Clear();
  int IndexOf(const TCollectionItem *item) const;

protected:
  // The change hook: called with nullptr after an item was added, deleted
  // (also by destroying it) or moved and after Clear, and with the item when
  // an item reports a change of its own. Not called from the destructor.
  virtual void Update(TCollectionItem *item);

private:
  friend class TCollectionItem;
  void Detach(TCollectionItem *item);
  void Move(int from, int to);

  const QMetaObject *FItemClass;
  TCollectionItemFactory FFactory;
  std::vector<TCollectionItem *> FItems;
  bool FDestroying = false;
};
