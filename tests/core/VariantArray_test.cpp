// Variant arrays: the two orders, key search, the cursor, growth and errors.
#include "ArrayV.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Arr = std::shared_ptr<TVariantArray>;

// Each key's value is its position in the list, so a value shows where its key was first written;
// for example, WithKeys({"x", "y", "z"}) maps "y" to 1.
Arr WithKeys(const std::vector<TVariant> &keys) {
  Arr a = TVariantArray::Create();
  for (size_t i = 0; i < keys.size(); ++i)
    a->SetValueOfKey(keys[i], TVariant(static_cast<int>(i)));
  return a;
}

// Reads keys by view position 0..Count-1, which is insertion order (or value order once sorted),
// not key order.
std::vector<TVariant> ViewKeys(const TVariantArray &a) {
  std::vector<TVariant> keys;
  for (int i = 0; i < a.GetCount(); ++i)
    keys.push_back(a.GetKey(i));
  return keys;
}

std::vector<TVariant> ViewValues(const TVariantArray &a) {
  std::vector<TVariant> values;
  for (int i = 0; i < a.GetCount(); ++i)
    values.push_back(a.GetValue(i));
  return values;
}

// Every key can be found at its slot, and the bySlot are in ascending order.
void ExpectKeyOrderConsistent(const TVariantArray &a) {
  // For each view entry, FindKey gives the entry's slot in the key order, and IndexOfKey must lead
  // back to the same view position. The slots are then sorted, and each pair of neighbours must
  // compare strictly ascending, which also rules out two slots holding equal keys. An ASSERT
  // failure returns only from this helper, not from the calling test.
  std::vector<std::pair<int, TVariant>> bySlot;
  for (int i = 0; i < a.GetCount(); ++i) {
    int slot = -1;
    TVariant key = a.GetKey(i);
    ASSERT_TRUE(a.FindKey(key, slot)) << key.AsString();
    int index = -2;
    ASSERT_TRUE(a.IndexOfKey(key, index));
    EXPECT_EQ(index, i) << key.AsString();
    bySlot.emplace_back(slot, key);
  }
  std::sort(bySlot.begin(), bySlot.end(),
            [](const auto &x, const auto &y) { return x.first < y.first; });
  for (size_t i = 1; i < bySlot.size(); ++i)
    EXPECT_LT(a.CompareKeys(bySlot[i - 1].second, bySlot[i].second), 0);
}

// Returns the message of the EArrayError that f raised. Any other exception passes through. If f
// returns normally, the result is "(no error)", so a missing error shows up as a mismatched
// message rather than a crash.
template <class F> std::string ArrayErrorOf(F f) {
  try {
    f();
  } catch (const EArrayError &e) {
    return e.Message();
  }
  return "(no error)";
}

// ------------------------------------------------------------ the two orders

TEST(VariantArray, IntegersSortBeforeStringsWhileTheViewKeepsInsertionOrder) {
  // The view keeps insertion order 2, "b", 1, "a", while the key order places integers before
  // strings: 1, 2, "a", "b".
  Arr a = WithKeys({TVariant(2), TVariant("b"), TVariant(1), TVariant("a")});
  EXPECT_EQ(ViewKeys(*a), (std::vector<TVariant>{2, "b", 1, "a"}));
  // The slot is the key's position in key order when it is found, and its insertion point when it
  // is not. For example, 3, 1.5 and "" all fall at slot 2, between the integers and "a", while "c"
  // goes after "b" at slot 4. "B" is found because keys ignore case by default. A 64-bit 1 does
  // not match the int key 1.
  const struct {
    TVariant key;
    bool found;
    int slot;
  } cases[] = {
      {1, true, 0},
      {2, true, 1},
      {"a", true, 2},
      {"b", true, 3},
      {0, false, 0},
      {3, false, 2},
      {1.5, false, 2},
      {"", false, 2},
      {"c", false, 4},
      {"B", true, 3},
      {TVariant(int64_t(1)), false, 2},
  };
  for (const auto &c : cases) {
    int slot = -1;
    EXPECT_EQ(a->FindKey(c.key, slot), c.found) << c.key.AsString();
    EXPECT_EQ(slot, c.slot) << c.key.AsString();
    EXPECT_EQ(a->KeyExists(c.key), c.found) << c.key.AsString();
  }
  // "a" was inserted fourth, so its value is 3.
  EXPECT_EQ(a->GetValueOfKey("a"), TVariant(3));
  EXPECT_TRUE(a->GetValueOfKey("zz").IsEmpty());
  // The index is overwritten with -1 on a miss, not left at its old value 7.
  int index = 7;
  EXPECT_FALSE(a->IndexOfKey("zz", index));
  EXPECT_EQ(index, -1);
  // Key 1 was inserted third, so its view position is 2.
  EXPECT_TRUE(a->IndexOfKey(1, index));
  EXPECT_EQ(index, 2);
}

TEST(VariantArray, StringKeysIgnoreCaseOnlyWhileCaseSensitiveIsOff) {
  Arr a = TVariantArray::Create();
  EXPECT_FALSE(a->CaseSensitive());
  // Case is ignored by default, so "ТЕГ_1" overwrites the value stored under "Тег_1", and "STRAßE"
  // does the same for "Straße". That leaves two entries.
  a->SetValueOfKey("Тег_1", 1);
  a->SetValueOfKey("ТЕГ_1", 2);
  a->SetValueOfKey("Straße", 3);
  a->SetValueOfKey("STRAßE", 4);
  ASSERT_EQ(a->GetCount(), 2);
  EXPECT_EQ(a->GetKey(0), TVariant("Тег_1")); // the stored key stays as first written
  EXPECT_EQ(a->GetValueOfKey("тег_1"), TVariant(2));
  EXPECT_EQ(a->GetValueOfKey("straße"), TVariant(4));

  Arr s = TVariantArray::Create();
  // With case sensitivity on, the two spellings become separate entries, and a lowercase lookup
  // finds neither.
  s->SetCaseSensitive(true);
  s->SetValueOfKey("Тег_1", 1);
  s->SetValueOfKey("ТЕГ_1", 2);
  EXPECT_EQ(s->GetCount(), 2);
  EXPECT_TRUE(s->GetValueOfKey("тег_1").IsEmpty());
}

TEST(VariantArray, SearchStillFindsEveryKeyAfterACaseSensitiveSwitch) {
  // Latin and Cyrillic keys with both upper and lower initials. The key order under one case
  // setting need not hold under the other, so the switch must rebuild it.
  const std::vector<std::string> keys = {
      "Zeta",   "alpha", "Beta",   "gamma",  "Delta", "epsilon",  "Омега",  "альфа",   "Бета",
      "гамма",  "Їжак",  "ґанок",  "Yankee", "x-ray", "Whisky",   "victor", "Uniform", "tango",
      "Sierra", "romeo", "Quebec", "papa",   "Oscar", "november", "Mike",   "lima"};
  for (bool startSensitive : {true, false}) {
    SCOPED_TRACE(startSensitive ? "sensitive -> insensitive" : "insensitive -> sensitive");
    Arr a = TVariantArray::Create();
    a->SetCaseSensitive(startSensitive);
    for (size_t i = 0; i < keys.size(); ++i)
      a->SetValueOfKey(keys[i], static_cast<int>(i));
    // The switch happens after all keys are in. ExpectKeyOrderConsistent then checks that the
    // slots were reordered and still map back to their view positions.
    a->SetCaseSensitive(!startSensitive);
    ExpectKeyOrderConsistent(*a);
    for (size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(a->GetValueOfKey(keys[i]), TVariant(static_cast<int>(i))) << keys[i];
    if (startSensitive) { // now insensitive: any letter case finds the key
      EXPECT_EQ(a->GetValueOfKey("ALPHA"), TVariant(1));
      // "Їжак" is the eleventh key in the list, so its value is 10.
      EXPECT_EQ(a->GetValueOfKey("ЇЖАК"), TVariant(10));
    } else {
      // Now case-sensitive, the stored spelling is "alpha", so "ALPHA" no longer matches.
      EXPECT_FALSE(a->KeyExists("ALPHA"));
    }
  }
}

TEST(VariantArray, KeysThatBecomeEqualAfterTheSwitchAreDeletedOneByOne) {
  // "a" and "A" are one key once case is ignored; deleting either by its view
  // position must take out that entry's own key slot.
  for (int victim : {0, 1}) {
    SCOPED_TRACE(victim);
    Arr a = TVariantArray::Create();
    a->SetCaseSensitive(true);
    // While case-sensitive, "a" and "A" are two entries with values 1 and 2.
    a->SetValueOfKey("a", 1);
    a->SetValueOfKey("A", 2);
    a->SetValueOfKey("b", 3);
    // After this switch the two keys compare equal, yet both stay, so two slots hold equal keys.
    a->SetCaseSensitive(false);
    a->Delete(victim);
    // Switching back lets the test check the exact spelling that survived.
    a->SetCaseSensitive(true);
    const char *kept = victim == 0 ? "A" : "a";
    EXPECT_EQ(ViewKeys(*a), (std::vector<TVariant>{kept, "b"}));
    EXPECT_TRUE(a->KeyExists(kept));
    EXPECT_FALSE(a->KeyExists(victim == 0 ? "a" : "A"));
    ExpectKeyOrderConsistent(*a);
  }
}

// -------------------------------------------------------------------- growth

TEST(VariantArray, CapacityGrowsInTheFixedSteps) {
  Arr a = TVariantArray::Create();
  // A capacity is recorded only when it changes, so seen ends up listing each distinct capacity
  // reached while 96 keys are added.
  std::vector<int> seen = {a->Capacity()};
  for (int i = 0; i < 96; ++i) {
    a->SetValueOfKey(i, i);
    if (a->Capacity() != seen.back())
      seen.push_back(a->Capacity());
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 4, 8, 12, 28, 44, 60, 76, 95, 118}));
  // Pack trims the capacity to the count of 96. A request below the count is refused, and the call
  // returns the capacity actually kept.
  a->Pack();
  EXPECT_EQ(a->Capacity(), 96);
  EXPECT_EQ(a->SetCapacity(10), 96); // never below Count
  for (int i = 0; i < 96; ++i)
    ASSERT_EQ(a->GetValueOfKey(i), TVariant(i));
  // Clear also frees the capacity and resets the cursor to -1, which reads as Eof.
  a->Clear();
  EXPECT_EQ(a->GetCount(), 0);
  EXPECT_EQ(a->Capacity(), 0);
  EXPECT_EQ(a->Position(), -1);
  EXPECT_TRUE(a->Eof());
}

// -------------------------------------------------------------------- cursor

TEST(VariantArray, CursorFollowsItsRules) {
  // On an empty array the cursor stays at -1, and Bof and Eof are both true; no move changes that.
  Arr empty = TVariantArray::Create();
  EXPECT_EQ(empty->Position(), -1);
  EXPECT_TRUE(empty->Eof());
  EXPECT_TRUE(empty->Bof());
  for (auto move :
       {&TVariantArray::First, &TVariantArray::Last, &TVariantArray::Next, &TVariantArray::Prior}) {
    ((*empty).*move)();
    EXPECT_EQ(empty->Position(), -1);
    EXPECT_TRUE(empty->Eof());
  }

  Arr a = WithKeys({"x", "y", "z"});
  // Positions are clamped to 0..Count-1: 10 becomes 2, and -5 becomes 0. Bof and Eof come from the
  // last move, not from the position alone. Next at the last entry and Last both set Eof, Prior at
  // the first entry and First both set Bof, and a plain SetPosition(1) clears both.
  const struct {
    void (*step)(TVariantArray &);
    int position;
    bool bof, eof;
  } steps[] = {
      {[](TVariantArray &v) { v.SetPosition(10); }, 2, false, true},
      {[](TVariantArray &v) { v.SetPosition(-5); }, 0, true, false},
      {[](TVariantArray &v) { v.SetPosition(1); }, 1, false, false},
      {[](TVariantArray &v) { v.Next(); }, 2, false, false},
      {[](TVariantArray &v) { v.Next(); }, 2, false, true},
      {[](TVariantArray &v) { v.First(); }, 0, true, false},
      {[](TVariantArray &v) { v.Next(); }, 1, false, false},
      {[](TVariantArray &v) { v.Last(); }, 2, false, true},
      {[](TVariantArray &v) { v.Prior(); }, 1, false, false},
      {[](TVariantArray &v) { v.Prior(); }, 0, false, false},
      {[](TVariantArray &v) { v.Prior(); }, 0, true, false},
  };
  int n = 0;
  for (const auto &s : steps) {
    s.step(*a);
    EXPECT_EQ(a->Position(), s.position) << "step " << n;
    EXPECT_EQ(a->Bof(), s.bof) << "step " << n;
    EXPECT_EQ(a->Eof(), s.eof) << "step " << n;
    ++n;
  }
  a->SetPosition(1);
  // "y" was inserted second, so its value is 1.
  EXPECT_EQ(a->CurrentKey(), TVariant("y"));
  EXPECT_EQ(a->CurrentValue(), TVariant(1));
}

TEST(VariantArray, RemovalKeepsTheCursorOnItsEntry) {
  Arr a = WithKeys({"a", "b", "c", "d", "e"});
  a->SetPosition(2);
  ASSERT_TRUE(a->Remove("c")); // at the cursor: the cursor goes on to the next entry
  EXPECT_EQ(a->Position(), 2);
  EXPECT_EQ(a->CurrentKey(), TVariant("d"));
  ASSERT_TRUE(a->Remove("a")); // before the cursor: the cursor moves back with its entry
  EXPECT_EQ(a->Position(), 1);
  EXPECT_EQ(a->CurrentKey(), TVariant("d"));
  // By now the view is b, d, e, so view index 2 is "e".
  a->Delete(2); // after the cursor
  EXPECT_EQ(a->Position(), 1);
  EXPECT_EQ(a->CurrentKey(), TVariant("d"));
  // Deleting "d", the last entry and the one under the cursor, moves the cursor back to 0 and sets
  // Eof.
  a->Delete(1); // the last entry, at the cursor
  EXPECT_EQ(a->Position(), 0);
  EXPECT_TRUE(a->Eof());
  EXPECT_EQ(ViewKeys(*a), (std::vector<TVariant>{"b"}));
  EXPECT_FALSE(a->Remove("a"));
  // Deleting the only entry returns the cursor to -1.
  a->Delete(0);
  EXPECT_EQ(a->Position(), -1);
  EXPECT_TRUE(a->Eof());
}

// ------------------------------------------------------------------- errors

TEST(VariantArray, IndexOutsideTheArrayRaisesAndChangesNothing) {
  Arr a = WithKeys({"a", "b", "c"});
  // The message is the framework's own text with the offending index in parentheses. The checks
  // below confirm that the failed calls changed nothing.
  EXPECT_EQ(ArrayErrorOf([&] { a->GetKey(3); }), "Индекс за пределами массива (3)");
  EXPECT_EQ(ArrayErrorOf([&] { a->GetValue(-1); }), "Индекс за пределами массива (-1)");
  EXPECT_EQ(ArrayErrorOf([&] { a->Delete(5); }), "Индекс за пределами массива (5)");
  EXPECT_EQ(a->GetCount(), 3);
  EXPECT_EQ(ViewKeys(*a), (std::vector<TVariant>{"a", "b", "c"}));
  Arr empty = TVariantArray::Create();
  // On an empty array the current index is -1, so reading at the cursor raises with -1.
  EXPECT_EQ(ArrayErrorOf([&] { empty->CurrentKey(); }), "Индекс за пределами массива (-1)");
  EXPECT_EQ(ArrayErrorOf([&] { empty->CurrentValue(); }), "Индекс за пределами массива (-1)");
  // Catching EScadaError here relies on the array's error deriving from it. FAIL() fires only if
  // no error is thrown.
  try {
    a->GetKey(9);
    FAIL();
  } catch (const EScadaError &) { // the array's errors are the framework's errors
  }
}

TEST(VariantArray, AbsentKeysAreReportedByTheResultAlone) {
  Arr a = WithKeys({1, 2});
  // Absent keys never raise an error; each call reports failure through an empty value or false.
  EXPECT_TRUE(a->GetValueOfKey(3).IsEmpty());
  EXPECT_FALSE(a->Remove(3));
  EXPECT_FALSE(a->ChangeKey(3, 4));
  // Renaming a key to one that already exists is refused.
  EXPECT_FALSE(a->ChangeKey(1, 2)); // the new key is taken
  EXPECT_FALSE(a->Exchange(1, 3));
  EXPECT_FALSE(a->Exchange(3, 1));
  EXPECT_EQ(ViewKeys(*a), (std::vector<TVariant>{1, 2}));
}

bool gReversed = false;
// The comparison flips with a global flag, which lets the test break the agreement between the
// view order and the comparison without touching any entry.
int FickleOrder(const TVariant &a, const TVariant &b) {
  int c = TVariantArray::CompareValues(a, b);
  return gReversed ? -c : c;
}

TEST(VariantArray, EntryMissingFromTheViewIsAnInternalSearchError) {
  gReversed = false;
  Arr a = TVariantArray::CreateSorted(&FickleOrder);
  a->SetSorted(true);
  for (int i = 1; i <= 5; ++i)
    a->SetValueOfKey(TVariant("k" + std::to_string(i)), i);
  gReversed = true; // the view's order no longer matches the comparison
  // Remove finds the view position by searching under the comparison. With the order reversed, the
  // search misses an entry that the key index still holds, and that miss is raised as an internal
  // error. The checks below confirm that all five entries remain.
  EXPECT_EQ(ArrayErrorOf([&] { a->Remove("k1"); }), "Внутренняя ошибка поиска индекса");
  int index;
  EXPECT_EQ(ArrayErrorOf([&] { a->IndexOfKey("k1", index); }), "Внутренняя ошибка поиска индекса");
  EXPECT_EQ(a->GetCount(), 5);
  gReversed = false;
  // Once the order is restored, the same removal succeeds and the other values stay in order.
  EXPECT_TRUE(a->Remove("k1"));
  EXPECT_EQ(ViewValues(*a), (std::vector<TVariant>{2, 3, 4, 5}));
}

// ------------------------------------------------------- keys and values

TEST(VariantArray, ExchangeSwapsTheKeysWhileValuesKeepTheirPlaces) {
  Arr a = TVariantArray::Create();
  a->SetValueOfKey("x", 10);
  a->SetValueOfKey("y", 20);
  a->SetValueOfKey("z", 30);
  // "X" matches "x" because case is ignored. The keys swap view positions while the values stay
  // where they are: the view keys become z, y, x over 10, 20, 30, so x now maps to 30 and z to 10.
  ASSERT_TRUE(a->Exchange("X", "z"));
  EXPECT_EQ(a->GetValueOfKey("x"), TVariant(30));
  EXPECT_EQ(a->GetValueOfKey("z"), TVariant(10));
  EXPECT_EQ(ViewValues(*a), (std::vector<TVariant>{10, 20, 30}));
  EXPECT_EQ(ViewKeys(*a), (std::vector<TVariant>{"z", "y", "x"}));
  ExpectKeyOrderConsistent(*a);
  // Exchanging a key with itself succeeds and changes nothing.
  ASSERT_TRUE(a->Exchange("y", "y"));
  EXPECT_EQ(a->GetValueOfKey("y"), TVariant(20));
}

TEST(VariantArray, ChangeKeyMovesTheKeyAndLeavesTheView) {
  // The values are 0..4 by insertion. ChangeKey moves 1 to the end of the integers, moves 5 to the
  // front, and moves 3 into the strings. Each view position keeps its entry, so 10 still holds
  // value 1, and "THREE" finds value 4 because case is ignored.
  Arr a = WithKeys({5, 1, 4, 2, 3});
  ASSERT_TRUE(a->ChangeKey(1, 10)); // forward past every key
  ASSERT_TRUE(a->ChangeKey(5, 0));  // back to the front
  ASSERT_TRUE(a->ChangeKey(3, "three"));
  EXPECT_EQ(ViewKeys(*a), (std::vector<TVariant>{0, 10, 4, 2, "three"}));
  EXPECT_EQ(a->GetValueOfKey(10), TVariant(1));
  EXPECT_EQ(a->GetValueOfKey("THREE"), TVariant(4));
  EXPECT_FALSE(a->KeyExists(1));
  ExpectKeyOrderConsistent(*a);
}

TEST(VariantArray, SortedViewOrdersByValue) {
  Arr a = TVariantArray::Create();
  a->SetValueOfKey("c", 30);
  a->SetValueOfKey("a", 10);
  a->SetValueOfKey("b", 20);
  int pos;
  // Unsorted, the view is c, a, b, so a linear scan finds 20 at position 2. A miss reports Count,
  // here 3.
  EXPECT_TRUE(a->FindValue(20, pos)); // unsorted: linear scan
  EXPECT_EQ(pos, 2);
  EXPECT_FALSE(a->FindValue(25, pos));
  EXPECT_EQ(pos, 3);

  a->SetSorted(true);
  EXPECT_EQ(ViewValues(*a), (std::vector<TVariant>{10, 20, 30}));
  // A new value goes before existing equal values: d (20) lands ahead of b (20), giving e, a, d,
  // b, c.
  a->SetValueOfKey("d", 20); // new: at the first place not lower
  a->SetValueOfKey("e", 5);
  EXPECT_EQ(ViewKeys(*a), (std::vector<TVariant>{"e", "a", "d", "b", "c"}));
  // Changing an existing key's value moves its entry. The view becomes c 0, a 10, d 20, b 20, e
  // 25, so 20 is found at 2, and a miss on 21 reports insertion point 4.
  a->SetValueOfKey("e", 25); // existing: moved to its new place
  a->SetValueOfKey("c", 0);
  EXPECT_EQ(ViewValues(*a), (std::vector<TVariant>{0, 10, 20, 20, 25}));
  EXPECT_EQ(ViewKeys(*a).front(), TVariant("c"));
  EXPECT_TRUE(a->FindValue(20, pos));
  EXPECT_EQ(pos, 2); // the lowest position among equal values
  EXPECT_FALSE(a->FindValue(21, pos));
  EXPECT_EQ(pos, 4);
  EXPECT_TRUE(a->Remove("d"));
  EXPECT_EQ(ViewValues(*a), (std::vector<TVariant>{0, 10, 20, 25}));

  // After this, new entries are appended; Sort reorders only once, when called.
  a->SetSorted(false); // leaves the view; new entries go to the end again
  a->SetValueOfKey("f", 1);
  EXPECT_EQ(ViewValues(*a), (std::vector<TVariant>{0, 10, 20, 25, 1}));
  a->Sort();
  EXPECT_EQ(ViewValues(*a), (std::vector<TVariant>{0, 1, 10, 20, 25}));
  ExpectKeyOrderConsistent(*a);
}

TEST(VariantArray, ValuesOfDifferentTypesOrderByTypeCode) {
  int t1 = 0, t2 = 0;
  TVariant tag = TVariant::FromObject(&t1, ObjRefKindTag);
  // Each row gives a pair and the expected sign of CompareValues(a, b). Different types order by
  // type code, so an int comes before a string and empty comes before null. Strings compare with
  // case, so "B" precedes "a". Object references compare first by their kind marker, then by
  // object. NaN against NaN is -1, not 0, so NaN never counts as equal.
  const struct {
    TVariant a, b;
    int order;
  } cases[] = {
      {1, "1", -1},
      {2.5, 1, 1},
      {TVariant(), TVariant::Null(), -1},
      {"abc", "abd", -1},
      {"B", "a", -1}, // values compare with letter case
      {tag, TVariant::FromObject(&t1), 1},
      {tag, TVariant::FromObject(&t1, 9), -1},
      {tag, "x", 1},
      {tag, tag, 0},
      {std::nan(""), std::nan(""), -1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TVariantArray::CompareValues(c.a, c.b), c.order)
        << c.a.VarType() << " " << c.b.VarType();
  // Two different objects with the same marker must not compare equal.
  EXPECT_NE(TVariantArray::CompareValues(tag, TVariant::FromObject(&t2, ObjRefKindTag)), 0);
}

TEST(VariantArray, ObjectReferencesComeBackAsTheyWereStored) {
  int tags[3] = {};
  Arr a = TVariantArray::Create();
  for (int i = 0; i < 3; ++i)
    a->SetValueOfKey(TVariant("Тег_" + std::to_string(i + 1)),
                     TVariant::FromObject(&tags[i], ObjRefKindTag));
  // The lookup ignores the case of Cyrillic letters. The value returned must keep its
  // object-reference type, its marker and its pointer.
  TVariant v = a->GetValueOfKey("ТЕГ_2");
  EXPECT_EQ(v.VarType(), varObjRef);
  EXPECT_EQ(v.RefKind(), ObjRefKindTag);
  EXPECT_EQ(v.AsObject(), &tags[1]);
  int pos;
  EXPECT_TRUE(a->FindValue(TVariant::FromObject(&tags[2], ObjRefKindTag), pos));
  EXPECT_EQ(pos, 2);
  // The same object under a different marker is a different value.
  EXPECT_FALSE(a->FindValue(TVariant::FromObject(&tags[2]), pos)); // another marker
}

TEST(VariantArray, SortingSurvivesValuesWithoutAnOrder) {
  // NaN is neither equal to, above nor below anything: the sort must still end
  // and keep every entry exactly once.
  Arr a = TVariantArray::Create();
  for (int i = 0; i < 200; ++i)
    a->SetValueOfKey(i, i % 3 == 0 ? TVariant(std::nan("")) : TVariant((i * 37) % 11));
  // Turning sorting on sorts all 200 entries at once.
  a->SetSorted(true);
  ASSERT_EQ(a->GetCount(), 200);
  std::vector<bool> seen(200, false);
  for (int i = 0; i < 200; ++i) {
    // The key is used as an index into seen; a key appearing twice, or one that is lost, fails
    // here.
    int64_t key = a->GetKey(i).AsInt64();
    ASSERT_FALSE(seen[key]) << key;
    seen[key] = true;
    EXPECT_TRUE(a->KeyExists(static_cast<int>(key)));
  }
}

// RefCount follows the shared_ptr holders: the copy in the inner scope raises it to 2, and leaving
// that scope drops it back to 1.
TEST(VariantArray, RefCountIsTheNumberOfHolders) {
  Arr a = TVariantArray::Create();
  EXPECT_EQ(a->RefCount(), 1);
  {
    Arr b = a;
    EXPECT_EQ(a->RefCount(), 2);
  }
  EXPECT_EQ(a->RefCount(), 1);
}

} // namespace
