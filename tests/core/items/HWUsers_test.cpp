// Users and groups in the item tree: names, rights, the password rules, the
// stored hashes (legacy clear values, the mask, star-only values), the
// simple-password comparison across layouts, application rights, group
// membership and what a saved project file holds.
#include "items/HWUsers.h"

#include "HWUtilsStreams.h"
#include "HWUtilsText.h"
#include "engine/HWSystemDevice.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "net/HWUtilsDownload.h"
#include "net/HWUtilsSockets.h"
#include "security/PasswordHash.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kHead4 = "\r\rУ користувачів, яким дозволено управління, довжина пароля "
                           "повинна бути не менше 4 символів.";
const std::string kHead6 =
    "\r\rУ користувачів, яким дозволено управління і доступ через інтернет, довжина пароля "
    "повинна бути не менше 6 символів, при цьому пароль повинен містити як мінімум 2 цифри.";

std::string Message4(const std::string &user) {
  return "У користувача " + user + " некоректний пароль" + kHead4;
}
std::string Message6(const std::string &user) {
  return "У користувача " + user + " некоректний пароль" + kHead6;
}

// The message of the restriction CheckPassword raises; "" when it raises none.
std::string RestrictionOf(TUserObject &user, const std::string &password, bool validate) {
  try {
    user.CheckPassword(password, validate);
  } catch (const EUserPasswordRestriction &e) {
    return e.what();
  }
  return "";
}

TUserAppObject *AddEntry(THWItem &user, const std::string &name, const std::string &rights) {
  THWItem *item = new TUserAppObject(name);
  static_cast<TUserAppObject *>(item)->SetRIGHTS(rights);
  EXPECT_GE(user.AddChild(item), 0);
  return static_cast<TUserAppObject *>(item);
}

} // namespace

TEST(UserNames, TrimmedAndStoredWithoutUniquenessEmptyRefused) {
  TGroupObject group("G");
  THWItem *a = new TUserObject("A");
  THWItem *b = new TUserObject("B");
  ASSERT_GE(group.AddChild(a), 0);
  ASSERT_GE(group.AddChild(b), 0);
  a->SetName("  Ivan  ");
  b->SetName("Ivan"); // a sibling of the same name keeps it
  EXPECT_EQ(a->GetName(), "Ivan");
  EXPECT_EQ(b->GetName(), "Ivan");
  a->SetName("Ivan\\Petro"); // no separator handling either
  EXPECT_EQ(a->GetName(), "Ivan\\Petro");

  for (const char *empty : {"", "   ", "\t"}) {
    try {
      a->SetName(empty);
      ADD_FAILURE() << "no error for '" << empty << "'";
    } catch (const EScadaError &e) {
      EXPECT_STREQ(e.what(), "Пусте ім'я не допустимо");
    }
    EXPECT_EQ(a->GetName(), "Ivan\\Petro");
  }
}

TEST(UserItems, AcceptOnlyUserClassesAsChildren) {
  THWItemClass user = &TUserObject::StaticClass();
  EXPECT_TRUE(user->CanAddChild(&TUserAppObject::StaticClass()));
  EXPECT_TRUE(user->CanAddChild(&TUserRefObject::StaticClass()));
  EXPECT_TRUE(TGroupObject::StaticClass().CanAddChild(&TUserObject::StaticClass()));
  EXPECT_FALSE(user->CanAddChild(&THWItem::StaticClass()));
  EXPECT_FALSE(user->CanAddChild(&TUser::StaticClass()));
  TUserObject owner("U");
  THWItem *plain = new THWItem("X");
  EXPECT_EQ(owner.AddChild(plain), -1);
  delete plain;
}

TEST(UserItems, NewUserTakesThisProgramAndComputer) {
  TUserObject user("U");
  EXPECT_EQ(user.PROG(), ProgramName);
  EXPECT_EQ(user.HOST(), GetLocalHostName());
  EXPECT_EQ(user.IP_LOCAL(), GetLocalIPs(true));
  EXPECT_EQ(user.IP_REMOTE(), user.IP_LOCAL());
  EXPECT_EQ(user.GetPWD(), "");
  EXPECT_EQ(user.GetImageIndex(), 69);
  EXPECT_EQ(TGroupObject("G").GetImageIndex(), 70);
  EXPECT_EQ(TUserRefObject("R").GetImageIndex(), 79);
  EXPECT_EQ(TUserAppObject("*").GetImageIndex(), 80);
}

TEST(UserRights, HasRightMergedOrValueAnyOrAll) {
  struct Case {
    const char *rights;
    int32_t mask;
    bool any, expected;
  } cases[] = {
      {"2", 0x06, false, false}, {"2", 0x06, true, true},     {"2", 0x02, false, true},
      {"6", 0x06, false, true},  {"0", 0x40, true, false},    {"abc", 0x02, true, false},
      {"", 0x00, false, true},   {"0x40", 0x40, false, true},
  };
  for (const Case &c : cases) {
    TUserObject user("U");
    user.SetRIGHTS(c.rights);
    EXPECT_EQ(user.HasRight(c.mask, c.any), c.expected) << c.rights << " " << c.mask;
  }
  TUserObject user("U");
  user.SetRIGHTS("garbage");
  EXPECT_EQ(user.RightsValue(), 0);
  EXPECT_EQ(user.RIGHTS(), "garbage");
}

TEST(UserRights, UpdatePropComparesTextsAndAssignsByName) {
  TUserObject user("U");
  EXPECT_TRUE(user.UpdateProp("FIO", "Петро Іваненко"));
  EXPECT_FALSE(user.UpdateProp("FIO", "Петро Іваненко"));
  EXPECT_EQ(user.FIO(), "Петро Іваненко");
  EXPECT_TRUE(user.UpdateProp("rights", "66")); // names as the users database spells them
  EXPECT_EQ(user.RightsValue(), 66);
  EXPECT_TRUE(user.UpdateProp("PWD", "secret")); // the mask differs from any password
  EXPECT_EQ(user.GetPWD(), "********");
  EXPECT_FALSE(user.UpdateProp("NO_SUCH", "1"));

  TUserAppObject entry("App");
  EXPECT_TRUE(entry.UpdateProp("USER_ID", "17"));
  EXPECT_FALSE(entry.UpdateProp("USER_ID", "17"));
  EXPECT_EQ(entry.USER_ID(), 17);
}

TEST(UserPasswords, StoredAsSaltedHashesShownAsTheMask) {
  TUserObject a("A"), b("B");
  a.SetRIGHTS("0"); // a RIGHTS text that is no integer ("" too) raises in the check
  a.SetPWD("Same-pass-1");
  b.SetPWD("Same-pass-1");
  const std::string ha = a.Password().Stored(), hb = b.Password().Stored();
  EXPECT_EQ(ha.rfind("$y$", 0), 0u);
  EXPECT_EQ(hb.rfind("$y$", 0), 0u);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(ha.find("Same-pass-1"), std::string::npos);
  EXPECT_EQ(a.GetPWD(), "********");
  EXPECT_TRUE(a.CheckPassword("Same-pass-1", false));
  EXPECT_FALSE(a.CheckPassword("same-pass-1", false));
  EXPECT_FALSE(a.CheckPassword("", false));

  // A hash given back by a store is kept as it is, not hashed again.
  TUserObject c("C");
  c.SetRIGHTS("0");
  c.SetPWD(ha);
  EXPECT_EQ(c.Password().Stored(), ha);
  EXPECT_FALSE(c.Password().Rehashed());
  EXPECT_TRUE(c.CheckPassword("Same-pass-1", false));

  // The empty password: no mask, and only the empty text matches.
  TUserObject d("D");
  d.SetRIGHTS("0");
  d.SetPWD("");
  EXPECT_EQ(d.GetPWD(), "");
  EXPECT_TRUE(d.CheckPassword("", false));
  EXPECT_FALSE(d.CheckPassword("x", false));
}

TEST(UserPasswords, LegacyClearValueAcceptedHashedAndFlagged) {
  TUserObject user("U");
  user.SetRIGHTS("0");
  user.SetPWD("old1234"); // as an old users database holds it
  EXPECT_TRUE(user.Password().Rehashed());
  EXPECT_TRUE(IsPasswordHash(user.Password().Stored()));
  EXPECT_TRUE(user.CheckPassword("old1234", false));
  user.Password().ClearRehashed();
  EXPECT_FALSE(user.Password().Rehashed());

  // Hashed away from its user and taken over whole, the flag included.
  TUserObject other("V");
  other.SetRIGHTS("0");
  other.Password().AssignFrom(user.Password());
  EXPECT_FALSE(other.Password().Rehashed());
  user.SetPWD("old5678");
  other.Password().AssignFrom(user.Password());
  EXPECT_TRUE(other.Password().Rehashed());
  EXPECT_EQ(other.Password().Stored(), user.Password().Stored());
  EXPECT_TRUE(other.CheckPassword("old5678", false));
}

TEST(UserPasswords, StarOnlyValueNeverMatches) {
  for (const char *stars : {"*", "*******", "********", "****************"}) {
    TUserObject user("U");
    user.SetRIGHTS("0");
    user.SetPWD("real-pass-12");
    user.SetPWD(stars); // a mask read back from a file or a peer
    EXPECT_EQ(user.GetPWD(), "********");
    EXPECT_TRUE(user.Password().Blocked());
    for (const char *typed : {"", stars, "********", "real-pass-12"})
      EXPECT_FALSE(user.CheckPassword(typed, false)) << stars << " / " << typed;
    user.SetPWD("new-pass-34");
    EXPECT_TRUE(user.CheckPassword("new-pass-34", false));
  }
}

TEST(UserPasswords, RulesForControlAndInternetRights) {
  struct Case {
    const char *rights, *entryRights, *password;
    bool validate;
    const char *typed; // nullptr: the password itself
    int message;       // 0 none, 4 or 6
    bool matched;
  } cases[] = {
      // Configuration editing only: any matching password passes.
      {"64", nullptr, "ab", false, nullptr, 0, true},
      {"64", nullptr, "ab", true, nullptr, 0, true},
      // A control right wants 4 characters, on a match or with validate.
      {"2", nullptr, "abc", false, nullptr, 4, true},
      {"2", nullptr, "abc", false, "xyz", 0, false},
      {"2", nullptr, "abc", true, "xyz", 4, false},
      {"2", nullptr, "abcd", false, nullptr, 0, true},
      {"2", nullptr, "пар", false, nullptr, 4, true}, // characters, not bytes
      {"2", nullptr, "пари", false, nullptr, 0, true},
      // With internet access: 6 characters holding 2 digits.
      {"1026", nullptr, "abcde1", false, nullptr, 6, true},
      {"1026", nullptr, "abcd12", false, nullptr, 0, true},
      {"1026", nullptr, "ab12", false, nullptr, 6, true},
      {"1026", nullptr, "abc", false, nullptr, 4, true},
      {"1024", nullptr, "a", false, nullptr, 0, true}, // internet alone: no rule
      // An entry's control right counts; its other bits do not.
      {"0", "8", "abc", false, nullptr, 4, true},
      {"0", "1024", "abc", false, nullptr, 0, true},
      {"1024", "8", "abcde1", false, nullptr, 6, true},
  };
  for (const Case &c : cases) {
    TUserObject user("Ivan");
    user.SetRIGHTS(c.rights);
    user.SetPWD(c.password);
    if (c.entryRights)
      AddEntry(user, "App", c.entryRights);
    const std::string typed = c.typed ? c.typed : c.password;
    const std::string expected = c.message == 4   ? Message4("Ivan")
                                 : c.message == 6 ? Message6("Ivan")
                                                  : "";
    EXPECT_EQ(RestrictionOf(user, typed, c.validate), expected)
        << c.rights << " " << c.password << " " << typed;
    if (c.message == 0) {
      EXPECT_EQ(user.CheckPassword(typed, c.validate), c.matched) << c.rights << " " << typed;
    }
  }
}

TEST(UserPasswords, RightsThatAreNoIntegerRaiseInTheCheck) {
  TUserObject user("U");
  user.SetRIGHTS("x2");
  user.SetPWD("pass");
  EXPECT_THROW(user.CheckPassword("pass", false), EConvertError);
  user.SetRIGHTS("2");
  AddEntry(user, "App", "bad");
  EXPECT_THROW(user.CheckPassword("pass", false), EConvertError);
  EXPECT_FALSE(user.CheckPassword("other", false)); // no match, no rules, no entry read
}

TEST(UserPasswords, RestrictionTextNeverHoldsThePassword) {
  TUserObject user("Ivan");
  user.SetRIGHTS("1026");
  user.SetPWD("zq7");
  const std::string text = RestrictionOf(user, "zq7", true);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find("zq7"), std::string::npos);
}

TEST(UserPasswords, SimplePasswordIgnoresCaseAndLayout) {
  // "Sasha'12" on the keys s a s h a ' 1 2; "s" and "'" differ between the
  // Russian and the Ukrainian layout.
  struct Case {
    const char *stored, *typed;
    bool expected;
  } cases[] = {
      {"Sasha'12", "Sasha'12", true},  {"Sasha'12", "sAsHA'12", true},
      {"Sasha'12", "ыфырфэ12", true},  {"Sasha'12", "ЫФЫРФЭ12", true},
      {"Sasha'12", "іфірфє12", true},  {"Sasha'12", "ІФІРФЄ12", true},
      {"Sasha'12", "ыФырФэ12", true},  {"Sasha'12", "ыфырфэ13", false},
      {"Sasha'12", "ыфырфэ1", false},  {"Sasha'12", "ыфырфэ123", false},
      {"Sasha'12", "Sasha\"12", true}, // the shift state is ignored, as by the walk
      {"a/b.c,d", "ф.июсбв", true},    // Russian punctuation sits on other keys
      {"a/b.c,d", "a/b.c,d", true},    {"a/b.c,d", "a.b/c,d", false},
      {"Пароль12", "gfhjkm12", true}, // a Cyrillic password typed in Latin
      {"Пароль12", "ПАРОЛЬ12", true},
  };
  for (const Case &c : cases) {
    TUserObject user("U");
    user.SetRIGHTS("2048"); // before PWD, as the published order has it
    user.SetPWD(c.stored);
    EXPECT_TRUE(user.Password().HasSimpleHash());
    EXPECT_EQ(user.CheckPassword(c.typed, false), c.expected) << c.stored << " / " << c.typed;
  }

  // Without the right, or with it granted after the password, exactly.
  TUserObject exact("E");
  exact.SetRIGHTS("0");
  exact.SetPWD("Sasha'12");
  EXPECT_FALSE(exact.CheckPassword("ыфырфэ12", false));
  exact.SetRIGHTS("2048");
  EXPECT_FALSE(exact.Password().HasSimpleHash());
  EXPECT_FALSE(exact.CheckPassword("sasha'12", false));
  EXPECT_TRUE(exact.CheckPassword("Sasha'12", false));
  // With the right taken away, the comparison is exact again.
  TUserObject taken("T");
  taken.SetRIGHTS("2048");
  taken.SetPWD("Sasha'12");
  taken.SetRIGHTS("0");
  EXPECT_FALSE(taken.CheckPassword("sasha'12", false));
  EXPECT_TRUE(taken.CheckPassword("Sasha'12", false));
}

TEST(UserPasswords, SimpleHashesGoBackToAStoreAndReturn) {
  TUserObject user("U");
  user.SetRIGHTS("2048");
  user.SetPWD("Qwerty77");
  TUserObject again("U2");
  again.SetRIGHTS("2048");
  again.Password().AssignHashes(user.Password().Stored(), user.Password().SimpleStored());
  EXPECT_TRUE(again.CheckPassword("йцукен77", false));
  again.Password().AssignHashes(user.Password().Stored(), "not a hash");
  EXPECT_FALSE(again.CheckPassword("йцукен77", false));
  EXPECT_TRUE(again.CheckPassword("Qwerty77", false));
}

TEST(UserPasswords, LatinKeyTextAgreesWithTheWalkOnLetters) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"Sasha'12", "ыфырфэ12"}, {"Sasha'12", "іфірфє12"}, {"qwerty", "ЙЦУКЕН"},  {"zx]", "ячъ"},
      {"zx]", "ячї"},           {"[ok", "хщл"},           {"a/b.c,d", "ф.июсбв"}};
  for (const auto &[stored, typed] : pairs) {
    EXPECT_TRUE(SameTextAnyLayout(stored, typed)) << typed;
    EXPECT_EQ(LatinKeyText(stored), LatinKeyText(typed)) << typed;
  }
}

TEST(UserAppRights, MergeTakesTheEntryOfThisProgramElseTheStar) {
  struct Case {
    std::vector<std::pair<const char *, const char *>> entries;
    const char *rights;
    bool result;
    int32_t merged; // -1: unchanged
  } cases[] = {
      {{}, "2146", true, -1},
      {{{"Other", "4"}, {"*", "8"}}, "2146", true, (2146 & 0xFE0) | 8},
      {{{"*", "4"}, {"MyProg", "18"}, {"*", "8"}}, "2146", true, (2146 & 0xFE0) | 18},
      {{{"myprog", "2"}, {"MYPROG", "4"}}, "1", true, 4}, // the last match wins
      {{{"*", "2"}, {"*", "16"}}, "0", true, 16},         // the last "*"
      {{{"Other", "30"}}, "2146", false, -1},             // neither
      {{{"MyProg", "4095"}}, "4097", true, (4097 & 0xFE0) | 0x1E},
  };
  for (const Case &c : cases) {
    TUserObject user("U");
    user.SetPROG("MyProg");
    user.SetRIGHTS(c.rights);
    for (const auto &[name, rights] : c.entries)
      AddEntry(user, name, rights);
    EXPECT_EQ(user.MergeAppRights(), c.result) << c.rights;
    if (c.merged < 0) {
      EXPECT_EQ(user.RIGHTS(), c.rights);
      EXPECT_EQ(user.MergedRights(), 0);
    } else {
      EXPECT_EQ(user.RIGHTS(), IntToStr(c.merged));
      EXPECT_EQ(user.MergedRights(), c.merged);
      EXPECT_EQ(user.RightsValue(), c.merged);
    }
  }
}

TEST(UserAppRights, RightsThatAreNoIntegerRaiseInTheMerge) {
  TUserObject user("U");
  user.SetPROG("P");
  AddEntry(user, "P", "2");
  user.SetRIGHTS("nope");
  EXPECT_THROW(user.MergeAppRights(), EConvertError);
  TUserObject bare("B");
  bare.SetRIGHTS("nope");
  EXPECT_TRUE(bare.MergeAppRights()); // nothing to merge, nothing read
}

TEST(UserGroups, MembershipByDirectChildOrReference) {
  TSystemDevice sys("S");
  THWItem *users = new TUsersRoot("Users");
  THWItem *groups = new TUsersGroupRoot("Groups");
  ASSERT_GE(sys.AddChild(users), 0);
  ASSERT_GE(sys.AddChild(groups), 0);
  THWItem *ivan = new TUserObject("Ivan");
  THWItem *petro = new TUserObject("Petro");
  THWItem *olga = new TUserObject("Olga");
  ASSERT_GE(users->AddChild(ivan), 0);
  ASSERT_GE(users->AddChild(petro), 0);
  THWItem *admins = new TGroupObject("Admins");
  THWItem *inner = new TGroupObject("Inner");
  ASSERT_GE(groups->AddChild(admins), 0);
  ASSERT_GE(admins->AddChild(olga), 0); // a user kept in the group itself
  THWItem *ref = new TUserRefObject("RefIvan");
  static_cast<TUserRefObject *>(ref)->SetUserRef(static_cast<TUserObject *>(ivan));
  ASSERT_GE(admins->AddChild(ref), 0);
  ASSERT_GE(admins->AddChild(inner), 0);
  THWItem *refPetro = new TUserRefObject("RefPetro");
  static_cast<TUserRefObject *>(refPetro)->SetUserRef(static_cast<TUserObject *>(petro));
  ASSERT_GE(inner->AddChild(refPetro), 0);

  EXPECT_FALSE(IsUserInGroup(ivan, nullptr));
  EXPECT_FALSE(IsUserInGroup(nullptr, nullptr));
  EXPECT_TRUE(IsUserInGroup(ivan, ivan));
  EXPECT_TRUE(IsUserInGroup(users, users)); // the same item, whatever it is
  EXPECT_FALSE(IsUserInGroup(ivan, petro));
  EXPECT_FALSE(IsUserInGroup(ivan, users)); // no group
  EXPECT_TRUE(IsUserInGroup(olga, admins));
  EXPECT_TRUE(IsUserInGroup(ivan, admins));
  EXPECT_FALSE(IsUserInGroup(petro, admins)); // nested groups are not searched
  EXPECT_TRUE(IsUserInGroup(petro, inner));
  EXPECT_FALSE(IsUserInGroup(nullptr, admins));

  // A deleted user drops out of the references.
  users->DeleteChild(ivan);
  EXPECT_EQ(static_cast<TUserRefObject *>(ref)->UserRef(), nullptr);
}

TEST(UserGroups, LoggingOffAndOnAgainKeepsTheReferences) {
  TSystemDevice sys("S");
  THWItem *users = new TUsersRoot("Users");
  THWItem *groups = new TUsersGroupRoot("Groups");
  ASSERT_GE(sys.AddChild(users), 0);
  ASSERT_GE(sys.AddChild(groups), 0);
  THWItem *ivan = new TUserObject("Ivan");
  THWItem *olena = new TUserObject("Olena");
  ASSERT_GE(users->AddChild(ivan), 0);
  ASSERT_GE(users->AddChild(olena), 0);
  THWItem *operators = new TGroupObject("Operators");
  ASSERT_GE(groups->AddChild(operators), 0);
  auto *ref = new TUserRefObject("RefIvan");
  ref->SetUserRef(static_cast<TUserObject *>(ivan));
  THWItem *item = ref;
  ASSERT_GE(operators->AddChild(item), 0);

  // Each switch sends the direct log-off notice of the user logged on until
  // now; it is no deletion.
  sys.SetCurrentUser(ivan, false);
  sys.SetCurrentUser(nullptr, false);
  sys.SetCurrentUser(ivan, false);
  sys.SetCurrentUser(olena, false);
  sys.SetCurrentUser(ivan, false);
  EXPECT_EQ(ref->UserRef(), ivan);
  EXPECT_TRUE(IsUserInGroup(sys.GetCurrentUser(), operators));

  // A deletion still drops the user: notice 2 inside the deletion's notice.
  sys.SetCurrentUser(nullptr, false);
  users->DeleteChild(ivan);
  EXPECT_EQ(ref->UserRef(), nullptr);
}

TEST(UserGroups, ReferenceToAFreedUserReadsAsNone) {
  TGroupObject group("G");
  auto *user = new TUserObject("U"); // outside any tree: no notices reach the reference
  THWItem *ref = new TUserRefObject("R");
  static_cast<TUserRefObject *>(ref)->SetUserRef(user);
  ASSERT_GE(group.AddChild(ref), 0);
  EXPECT_TRUE(IsUserInGroup(user, &group));
  delete user;
  EXPECT_EQ(static_cast<TUserRefObject *>(ref)->UserRef(), nullptr);
}

namespace {
// Records the deletion notices that pass down the tree.
class TDeleteRecorder : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TDeleteRecorder(const std::string &name = {}) : THWItem(name, &StaticClass()) {}
  static TNoticeInterest NoticeInterest() {
    return {NoticeBit(IC_ADDED) | NoticeBit(IC_DELETED), NoticeBit(IC_DELETED)};
  }
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override {
    if (operation == IC_DELETED) {
      Deleted.push_back(item.Item);
      return naActed;
    }
    return THWItem::NoticeReaction(item, operation);
  }
  std::vector<const void *> Deleted;
};
SCADA_DEFINE_HWITEM_CLASS(TDeleteRecorder, THWItem)
} // namespace

TEST(UserGroups, OldGroupDeletesItsChildrenBeforeItGoes) {
  TSystemDevice sys("S");
  THWItem *recorder = new TDeleteRecorder("Rec");
  ASSERT_GE(sys.AddChild(recorder), 0);
  THWItem *group = new TUserGroup("Old");
  ASSERT_GE(sys.AddChild(group), 0);
  THWItem *user = new TUser("U");
  ASSERT_GE(group->AddChild(user), 0);
  const void *userAddress = user;
  delete group; // not through DeleteChild: the group empties itself with notices
  const auto &deleted = static_cast<TDeleteRecorder *>(recorder)->Deleted;
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0], userAddress);
  EXPECT_EQ(sys.FindItem(nullptr, "Old", true), nullptr);
}

TEST(UserProjectFiles, NoClearPasswordInASavedFile) {
  TSystemDevice sys("S");
  THWItem *users = new TUsersRoot("Users");
  ASSERT_GE(sys.AddChild(users), 0);
  THWItem *ivan = new TUserObject("Ivan");
  ASSERT_GE(users->AddChild(ivan), 0);
  static_cast<TUserObject *>(ivan)->SetRIGHTS("64");
  static_cast<TUserObject *>(ivan)->SetPWD("Clear-Ivan-77");
  static_cast<TUserObject *>(ivan)->SetFIO("Іван");
  THWItem *app = new TUserAppObject("*");
  ASSERT_GE(ivan->AddChild(app), 0);
  THWItem *old = new TUser("OldUser");
  ASSERT_GE(users->AddChild(old), 0);
  static_cast<TUser *>(old)->SetPassword("Clear-Old-88");
  THWItem *group = new TGroupObject("Admins");
  ASSERT_GE(users->AddChild(group), 0);
  THWItem *ref = new TUserRefObject("RefIvan");
  static_cast<TUserRefObject *>(ref)->SetUserRef(static_cast<TUserObject *>(ivan));
  ASSERT_GE(group->AddChild(ref), 0);

  TMemoryStream stream;
  SaveProjectRecord(&stream, &sys);
  stream.SetPosition(0);
  const std::string plain = ReadProjectRecordBytes(&stream);
  EXPECT_EQ(plain.find("Clear-Ivan-77"), std::string::npos);
  EXPECT_EQ(plain.find("Clear-Old-88"), std::string::npos);
  EXPECT_NE(plain.find(static_cast<TUser *>(old)->Password().Stored()), std::string::npos);

  // Read back: the old class's hash still works; the user's mask blocks it
  // until the users database gives its password again.
  stream.SetPosition(0);
  std::unique_ptr<THWItem> loaded(LoadProjectRecord(&stream, nullptr));
  ASSERT_NE(loaded, nullptr);
  auto *ivan2 = qobject_cast<TUserObject *>(loaded->FindItem(nullptr, "Ivan", true));
  auto *old2 = qobject_cast<TUser *>(loaded->FindItem(nullptr, "OldUser", true));
  ASSERT_NE(ivan2, nullptr);
  ASSERT_NE(old2, nullptr);
  EXPECT_EQ(ivan2->FIO(), "Іван");
  EXPECT_EQ(ivan2->RIGHTS(), "64");
  EXPECT_EQ(ivan2->GetChildCount(), 1);
  EXPECT_TRUE(ivan2->Password().Blocked());
  EXPECT_FALSE(ivan2->CheckPassword("Clear-Ivan-77", false));
  EXPECT_TRUE(old2->Password().Matches("Clear-Old-88", false));
  EXPECT_EQ(old2->GetPassword(), "********");
  auto *ref2 = qobject_cast<TUserRefObject *>(loaded->FindItem(nullptr, "RefIvan", true));
  ASSERT_NE(ref2, nullptr);
  EXPECT_EQ(ref2->UserRef(), nullptr); // set again by the users database
}

TEST(UserProjectFiles, OldClearPasswordInExtraDataIsHashedOnLoad) {
  TUser user("U");
  TMemoryStream stream;
  // An old file's extra data: expanded byte, owner path, the clear password.
  WriteByte(&stream, 0);
  WriteString(&stream, "");
  WriteString(&stream, "legacy-5");
  stream.SetPosition(0);
  user.ReadExtra(&stream);
  EXPECT_TRUE(user.Password().Rehashed());
  EXPECT_TRUE(IsPasswordHash(user.Password().Stored()));
  EXPECT_TRUE(user.Password().Matches("legacy-5", false));
}

#include "HWUsers_test.moc"
