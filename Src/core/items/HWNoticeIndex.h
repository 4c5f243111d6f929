// The notice index of a system device: which items a change notice can
// concern, so that the sink delivers a notice to those items only instead
// of walking the whole tree. It files every item of the tree by its own ID
// (FindByID answers from it), the items that wait for or refer to another
// item by the stored IDs and the items they refer to, the items that keep
// an owner path, and per operation the items whose class wants every notice.
// AddChildEx files an added subtree, a freed item leaves by itself, and
// setters that change a stored identity refresh the item's keys.
//
// The index's lock is held while recipients are collected, never while a
// reaction runs (a reaction may send notices of its own).
#pragma once

#include "items/HWDevices.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TNoticeIndex {
public:
  explicit TNoticeIndex(THWItem *root);
  ~TNoticeIndex(); // the items filed here forget it
  TNoticeIndex(const TNoticeIndex &) = delete;
  TNoticeIndex &operator=(const TNoticeIndex &) = delete;

  THWItem *Root() const { return FRoot; }
  // Files item and every item below it (an item of another index moves).
  void InsertSubtree(THWItem *item);
  void RemoveSubtree(THWItem *item);
  void Remove(THWItem *item); // item alone; no virtual call
  void Refresh(THWItem *item);
  void IDChanged(THWItem *item, int32_t oldID);

  // The items a sink notice about item concerns, in tree order, each once:
  // the item itself, for an add or a change its subtree, the items that
  // wait for its ID (for a change: refer to it or to anything below it, or
  // to anything below another item with its ID), for a user object that is
  // added every owner-path holder, for an item below the software root that
  // goes away every owner-path holder, and the global subscribers of the
  // operation; only items whose class handles the operation.
  void Collect(THWItem *item, int operation, std::vector<THWItem *> &recipients);
  // The first item with that ID strictly below below, in tree order.
  THWItem *FindByID(const THWItem *below, int32_t id);
  // Every item with that ID (any order).
  void ItemsWithID(int32_t id, std::vector<THWItem *> &items);
  size_t Count() const;

  // Recomputes every item's keys and compares them with what is filed;
  // the differences as text, empty when the index is consistent.
  std::string CheckConsistency();

private:
  struct TFiled {
    int32_t ID = 0;
    TNoticeKeys Keys;
  };
  void InsertLocked(THWItem *item);
  void RemoveLocked(THWItem *item);
  void FileKeysLocked(THWItem *item, const TNoticeKeys &keys);
  void UnfileKeysLocked(THWItem *item, const TNoticeKeys &keys);

  THWItem *FRoot;
  mutable std::mutex FLock;
  void AddIDLocked(int32_t id, THWItem *item);
  void DropIDLocked(int32_t id, THWItem *item);
  bool HasIDLocked(int32_t id, const THWItem *item) const;

  std::unordered_map<THWItem *, TFiled> FItems;
  // Own IDs: the first item of an ID, and the further ones (duplicates are rare).
  std::unordered_map<int32_t, THWItem *> FByID;
  std::unordered_multimap<int32_t, THWItem *> FByIDMore;
  std::unordered_map<int32_t, std::unordered_set<THWItem *>> FWaitingForID;
  std::unordered_map<const THWItem *, std::unordered_set<THWItem *>> FReferring;
  std::unordered_set<THWItem *> FOwnerHolders;
  std::unordered_set<THWItem *> FSubscribers[32];
};

// Puts items into tree order (parents before children, siblings in list
// order), dropping duplicates.
void SortInTreeOrder(std::vector<THWItem *> &items);

// ---- checks for tests
// The differential mode: every sink notice is delivered by the whole-tree
// walk, and the items that acted or handled must all be among the
// recipients the index collected. Off by default; the environment variable
// SCADA_NOTICE_DIFFERENTIAL=1 switches it on at the unit's start.
void SetNoticeDifferentialMode(bool on);
bool NoticeDifferentialMode();
// The mismatches found since the last call (and forgets them).
std::vector<std::string> TakeNoticeMismatches();
// Inside the walk of the differential mode: records an item's answer.
void RecordNoticeAnswer(THWItem *item, TNoticeAnswer answer);
// The sink's delivery (TSystemDevice::Changed): through the index, or in the
// differential mode through the walk with the comparison.
void DeliverSinkNotice(THWItem *root, TNoticeIndex *index, THWItem *item, int operation);
// CheckConsistency of every live index; empty when all are consistent.
std::string CheckAllNoticeIndexes();
