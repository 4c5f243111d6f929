// Variant arrays: TVariantArray maps Variant keys to Variant values and keeps
// two orders of the same entries, the keys sorted for a halving search and a
// view in insertion order (or by value while Sorted), with a cursor over the
// view. The tag index derives from it. Arrays are shared through
// std::shared_ptr (RefCount is its use count) and have no lock: their users
// call them from one thread at a time.
//
// String keys (varString) compare through one fixed Unicode case folding while
// CaseSensitive is off, whatever the process locale; each key is folded once
// when it is stored. Switching CaseSensitive re-sorts the key order, so that
// searches keep finding the keys stored before the switch.
//
// A class that overrides DisposeItem calls Clear() in its own destructor: the
// base destructor can only reach the base DisposeItem.
#pragma once

#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

#include <memory>
#include <string>
#include <vector>

class EArrayError : public EScadaError {
  using EScadaError::EScadaError;
};

// One entry; created and freed only by NewItem and DisposeItem.
struct TVarItem {
  virtual ~TVarItem() = default;
  TVariant Key;
  TVariant Value;
  std::string FoldedKey; // FoldCase of a varString key, empty for other keys
};

// Value order of the view: -1, 0 or 1.
using TVarCompareFunc = int (*)(const TVariant &a, const TVariant &b);

class TVariantArray : public std::enable_shared_from_this<TVariantArray> {
public:
  TVariantArray();
  // A null function means CompareValues.
  explicit TVariantArray(TVarCompareFunc compareValues);
  virtual ~TVariantArray();
  TVariantArray(const TVariantArray &) = delete;
  TVariantArray &operator=(const TVariantArray &) = delete;

  static std::shared_ptr<TVariantArray> Create();
  static std::shared_ptr<TVariantArray> CreateSorted(TVarCompareFunc compareValues);

  int GetCount() const { return FCount; }

  // Halving search of the key order; position is the key's slot or where it
  // would be inserted.
  bool FindKey(const TVariant &key, int &position) const;
  bool KeyExists(const TVariant &key) const;
  // The key's view position, -1 when absent.
  bool IndexOfKey(const TVariant &key, int &index) const;
  // Unassigned (varEmpty) when the key is absent.
  TVariant GetValueOfKey(const TVariant &key) const;
  void SetValueOfKey(const TVariant &key, const TVariant &value);

  // By view position; EArrayError outside 0..Count - 1.
  TVariant GetKey(int index) const;
  TVariant GetValue(int index) const;
  // While Sorted: the first view position whose value is not lower. Else the
  // first position of an equal value, or Count.
  bool FindValue(const TVariant &value, int &position) const;

  virtual bool Remove(const TVariant &key);
  virtual void Delete(int index);
  // Re-keys the entry of oldKey when newKey is not there; the view is unchanged.
  virtual bool ChangeKey(const TVariant &oldKey, const TVariant &newKey);
  // The two entries swap their keys; each value keeps its view position.
  virtual bool Exchange(const TVariant &key1, const TVariant &key2);
  virtual void Clear();

  // Never below Count: the orders keep every entry. Returns the new capacity.
  virtual int SetCapacity(int n);
  virtual void Grow();
  void Pack() { SetCapacity(FCount); }

  void SetPosition(int p);
  void First();
  void Last();
  void Next() { SetPosition(FPosition + 1); }
  void Prior() { SetPosition(FPosition - 1); }
  bool Bof() const { return FBof; }
  bool Eof() const { return FEof; }
  int Position() const { return FPosition; }
  int Capacity() const { return FCapacity; }
  long RefCount() const { return weak_from_this().use_count(); }
  TVariant CurrentKey() const { return GetKey(FPosition); }
  TVariant CurrentValue() const { return GetValue(FPosition); }

  // Switching on sorts the view once; switching off leaves it as it is.
  void SetSorted(bool value);
  bool Sorted() const { return FSorted; }
  void SetCaseSensitive(bool value);
  bool CaseSensitive() const { return FCaseSensitive; }
  // Sorts the view by value when Sorted is off (equal values may change places).
  void Sort();

  int CompareKeys(const TVariant &a, const TVariant &b) const;
  static int CompareValues(const TVariant &a, const TVariant &b);

protected:
  virtual TVarItem *NewItem();
  virtual void DisposeItem(TVarItem *item);

private:
  int CompareItemKey(const TVarItem *item, const TVariant &key, const std::string &folded) const;
  int CompareItemKeys(const TVarItem *a, const TVarItem *b) const;
  std::string SearchFold(const TVariant &key) const;
  bool FindKeyIn(const TVariant &key, const std::string &folded, int &position) const;
  int ViewIndexOf(const TVarItem *item) const;
  int KeySlotOf(const TVarItem *item) const;
  void CheckIndex(int index) const;
  void RemoveAt(int slot, int viewIndex);
  void DisposeAll();

  bool FBof = false;
  int FCapacity = 0;
  TVarCompareFunc FCompareValues;
  int FCount = 0;
  int FPosition = 0;
  bool FEof = false;
  bool FCaseSensitive = false;
  std::vector<TVarItem *> FKeyOrder; // Capacity long; the first Count are used
  bool FSorted = false;
  std::vector<TVarItem *> FView; // Capacity long; the first Count are used
};
