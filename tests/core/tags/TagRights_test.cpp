// Who may write a tag: the rights by SecurityLevel, the owner user and group,
// a configuration without a users database and one nobody is logged in to;
// where a refusal is shown; program writes that need no rights; a tree being
// read that only stores values.
#include "TagTestPlant.h"

#include "HWUtilsFiles.h"
#include "RecordingHook.h"
#include "TestEnv.h"
#include "items/HWClassRegistry.h"
#include "items/HWUsers.h"
#include "program/BasicUnit.h"
#include "program/HWProgram.h"
#include "support/DataBaserDoubles.h"

#include <QObject>
#include <gtest/gtest.h>

using namespace tagtest;

namespace tagrightstest {

// The users database as the system device finds it: by its class name.
struct TRightsPlant : TTagPlant {
  // The users database is added before the device and tag are bound; with false the plant has
  // none, and a test shows that a write then goes through with nobody logged in.
  explicit TRightsPlant(bool withUsersDataBase = true) {
    if (withUsersDataBase)
      AddSoftwareItem(*this, new THWUsersDataBaser("Users"));
    Device = AddDevice("V");
    Mem = Device->UseMemory(memWord, BO_LittleEndian, 16);
    Tag = BindTag(*this, Device, 1, DtWord, DtWord, "Клапан");
  }
  // Each user goes under the software root with its rights mask stored as a decimal string, so
  // 0x14 is set as "20".
  TUserObject *User(const std::string &name, int32_t rights) {
    auto *u = AddSoftwareItem(*this, new TUserObject(name));
    u->SetRIGHTS(std::to_string(rights));
    return u;
  }
  // True only when both the tag and word 1 of the device memory (the tag's address) hold v, so a
  // refused write fails here and a write stored only in the tag does too.
  bool Wrote(double v) { return Tag->Value() == v && Mem->GetWord(1) == v; }
  TImageDevice *Device;
  TMemory *Mem;
  TTag *Tag;
};

// Each case pairs a security level with the current user's rights mask and says whether the write
// should land; Security_None refuses 0x08 while Security_Administrator takes only 0x14 of these
// masks.
TEST(TagRights, LevelsRightSetsOwnersAndLogins) {
  struct TCase {
    TTagSecurityLevel Level;
    int32_t Rights;
    bool Allowed;
  } const cases[] = {
      {Security_None, 0x02, true},           {Security_None, 0x04, true},
      {Security_None, 0x14, true},           {Security_None, 0x08, false},
      {Security_Technolog, 0x02, false},     {Security_Technolog, 0x04, true},
      {Security_Technolog, 0x14, true},      {Security_Administrator, 0x02, false},
      {Security_Administrator, 0x04, false}, {Security_Administrator, 0x14, true},
  };
  int value = 10;
  for (const TCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Level << " rights " << c.Rights);
    // A fresh plant and hook per case, so no user, security level or refusal message carries into
    // the next case.
    TRightsPlant plant;
    scada_test::TRecordingHook hook;
    plant.System->SetCurrentUser(plant.User("Іван", c.Rights), false);
    plant.Tag->SetSecurityLevel(c.Level);
    // The written value is 11 for the first case and 20 for the last, so no case writes the value
    // of another.
    ++value;
    plant.Tag->SetValue(value);
    EXPECT_EQ(plant.Wrote(value), c.Allowed);
    // A refusal records exactly one message and a granted write none; ASSERT stops the case before
    // Lines()[0] is read from an empty list.
    ASSERT_EQ(hook.Count(), c.Allowed ? 0u : 1u);
    if (!c.Allowed) {
      EXPECT_EQ(hook.Lines()[0].Text,
                "'Іван' не може змінювати '" + GetParentedName(plant.Tag) + "'");
      EXPECT_EQ(hook.Lines()[0].Number, 3);
      EXPECT_TRUE(hook.Lines()[0].AlsoLog);
    }
  }
}

TEST(TagRights, OwnerUserAndGroupOverrideBothWays) {
  TRightsPlant plant;
  scada_test::TRecordingHook hook;
  TUserObject *member = plant.User("Member", 0);
  TUserObject *boss = plant.User("Boss", 0x1E);
  auto *group = AddSoftwareItem(plant, new TGroupObject("Operators"));
  THWItem *ref = new TUserRefObject("RefMember");
  static_cast<TUserRefObject *>(ref)->SetUserRef(member);
  ASSERT_GE(group->AddChild(ref), 0);
  // The owner is a group whose only child refers to Member, so membership comes through that
  // reference.
  plant.Tag->SetOwnedUser(group);
  plant.System->SetCurrentUser(member, false);
  plant.Tag->SetValue(5);
  EXPECT_TRUE(plant.Wrote(5));
  plant.System->SetCurrentUser(boss, false);
  plant.Tag->SetValue(6);
  // Boss has mask 0x1E but is not in the owner group, so the write of 6 is refused and 5 stays.
  EXPECT_TRUE(plant.Wrote(5));
  // The member back after others and a log-off: still in the group.
  plant.System->SetCurrentUser(nullptr, false);
  plant.System->SetCurrentUser(member, false);
  plant.Tag->SetValue(9);
  EXPECT_TRUE(plant.Wrote(9));
  // An owner user: only that user.
  plant.Tag->SetOwnedUser(member);
  plant.System->SetCurrentUser(member, false);
  plant.Tag->SetValue(7);
  EXPECT_TRUE(plant.Wrote(7));
  plant.System->SetCurrentUser(boss, false);
  plant.Tag->SetValue(8);
  EXPECT_TRUE(plant.Wrote(7));
  // Both refusals are Boss's, one under the owner group and one under the owner user.
  EXPECT_EQ(hook.Count(), 2u);
}

TEST(TagRights, NoUsersDataBaseAllowsNoLoginRefusesAndAPrincipalIsAsked) {
  {
    // Inner scope, so this plant and its system device are gone before the next plant makes itself
    // the current system.
    TRightsPlant plant(false);
    plant.Tag->SetValue(3);
    EXPECT_TRUE(plant.Wrote(3));
  }
  TRightsPlant plant;
  scada_test::TRecordingHook hook;
  plant.Tag->SetValue(3);
  EXPECT_FALSE(plant.Wrote(3));
  ASSERT_EQ(hook.Count(), 1u);
  // With a users database but nobody logged in, the refusal text splits the reason and the tag
  // name with "\r".
  EXPECT_EQ(hook.Lines()[0].Text, "Немає прав для зміни\r'" + GetParentedName(plant.Tag) + "'");
  // A remote principal's own rights, no message.
  TUserObject *remote = plant.User("Remote", 0x02);
  // SetValueAs weighs remote's mask instead of the current user's: 0x02 passes at Security_None
  // and fails at Security_Technolog, and the hook count stays 1.
  EXPECT_TRUE(plant.Tag->SetValueAs(4, remote, false));
  EXPECT_TRUE(plant.Wrote(4));
  plant.Tag->SetSecurityLevel(Security_Technolog);
  EXPECT_FALSE(plant.Tag->SetValueAs(5, remote, false));
  EXPECT_EQ(hook.Count(), 1u);
}

// In the configurator the refusal goes to the message hook; in the runtime the main window shows
// it as a temporary tool-bar alarm, with a space in place of "\r".
TEST(TagRights, TheRuntimeMainWindowShowsTheRefusalOnOneTemporaryLine) {
  for (bool configurator : {false, true}) {
    TRightsPlant plant;
    scada_test::TRecordingHook hook;
    TMainFormDouble main(configurator);
    plant.Tag->SetValue(9);
    const std::string text = "Немає прав для зміни\r'" + GetParentedName(plant.Tag) + "'";
    if (configurator) {
      EXPECT_TRUE(main.Alarms.empty());
      ASSERT_EQ(hook.Count(), 1u);
      EXPECT_EQ(hook.Lines()[0].Text, text);
    } else {
      EXPECT_EQ(hook.Count(), 0u);
      ASSERT_EQ(main.Alarms.size(), 1u);
      EXPECT_EQ(main.Alarms[0].Text, "Немає прав для зміни '" + GetParentedName(plant.Tag) + "'");
      EXPECT_TRUE(main.Alarms[0].Show);
      EXPECT_EQ(main.Alarms[0].Color, 200);
      EXPECT_TRUE(main.Alarms[0].Temporary);
    }
  }
}

// Nobody is logged in and a users database exists, yet the program's write lands.
TEST(TagRights, AProgramWriteReachesTheImageAndTheWriteBufferWithoutRights) {
  TRightsPlant plant;
  scada_test::TRecordingHook hook;
  plant.Tag->SetBasicSymbol("Клапан");
  THWItem *item = new THWProgram("Прог");
  ASSERT_GE(plant.System->GetSoftwareRoot()->AddChild(item), 0);
  auto *prog = static_cast<THWProgram *>(item);
  prog->SetText({"Клапан = 42;"});
  // Draining first leaves only the program's own write record to count after the run.
  DrainRecords(*plant.Mem);
  prog->RunOnce();
  EXPECT_TRUE(plant.Wrote(42));
  auto records = DrainRecords(*plant.Mem);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Value & 0xFFFF, 42u);
  // The skip-rights flag is clear again after the run.
  EXPECT_FALSE(plant.Tag->GetSkipRightsCheck());
  EXPECT_EQ(hook.Count(), 0u);
}

// A program that writes a tag whose types cannot be written is refused on
// every run: the operator sees no alarm, the log gets the cause once.
TEST(TagRights, ARefusedProgramWriteIsLoggedOnceAndNeverAlarms) {
  TRightsPlant plant;
  scada_test::TRecordingHook hook;
  TMainFormDouble main;
  // A DtWordSwapBytes source bound to a DtWord tag is a pair of types that the program's write is
  // refused on.
  TTag *swapped = BindTag(plant, plant.Device, 3, DtWordSwapBytes, DtWord, "Обмін");
  swapped->SetBasicSymbol("Swapped");
  auto *prog = AddSoftwareItem(plant, new THWProgram("Прог"));
  prog->SetText({"Swapped = 5;"});
  // Counts the occurrences of the tag's quoted parented name in the log file.
  auto logCount = [&] {
    const std::string log = scada_test::ReadFileBytes(GetLogFileName());
    const std::string needle = "'" + GetParentedName(swapped) + "'";
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
      ++n;
    return n;
  };
  // The log may already hold earlier lines, so only the growth is checked.
  const size_t before = logCount();
  for (int run = 0; run < 5; ++run)
    prog->RunOnce();
  EXPECT_NE(swapped->Value(), 5);
  EXPECT_TRUE(main.Alarms.empty());
  EXPECT_EQ(hook.Count(), 0u);
  // Five runs add one log entry in all.
  EXPECT_EQ(logCount() - before, 1u);
}

// Two tags with one symbol; when one moves to another symbol, the program
// still writes the one that keeps it.
TEST(TagRights, AProgramWritesTheTagThatKeepsTheSymbol) {
  TRightsPlant plant;
  TTag *other = BindTag(plant, plant.Device, 2, DtWord, DtWord, "Інший");
  plant.Tag->SetBasicSymbol("X");
  other->SetBasicSymbol("X");
  // Other moves from X to Y, so only the first tag keeps symbol X.
  other->SetBasicSymbol("Y");
  auto *prog = AddSoftwareItem(plant, new THWProgram("Прог"));
  prog->SetText({"X = 5;", "Y = 7;"});
  prog->RunOnce();
  EXPECT_TRUE(plant.Wrote(5));
  EXPECT_EQ(other->Value(), 7);
  EXPECT_EQ(plant.Mem->GetWord(2), 7);
}

TEST(TagRights, ATreeBeingReadStoresValuesOnly) {
  TRightsPlant plant;
  scada_test::TRecordingHook hook;
  TMainFormDouble main;
  // SetTreeLoading returns the previous state, which is restored right after the one property
  // write.
  const bool was = SetTreeLoading(true);
  plant.Tag->setProperty("Value", 7.0);
  SetTreeLoading(was);
  EXPECT_EQ(plant.Tag->Value(), 7);
  // The value is stored in the tag only: the memory word, the write buffer, the hook and the
  // alarms all stay untouched.
  EXPECT_EQ(plant.Mem->GetWord(1), 0);
  EXPECT_TRUE(DrainRecords(*plant.Mem).empty());
  EXPECT_EQ(hook.Count(), 0u);
  EXPECT_TRUE(main.Alarms.empty());
}

} // namespace tagrightstest

#include "TagRights_test.moc"
