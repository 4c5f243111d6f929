// The system device as a project file needs it: the new configuration's
// roots and settings, the setter rules, ID handing, the record a fresh
// configuration writes, a save and load round trip, missing roots appended
// after a load, and the change sink with its notification window.
#include "engine/HWSystemDevice.h"

#include "TestEnv.h"
#include "gui/Messages.h"
#include "gui/ScadaMessages.h"
#include "items/HWClassRegistry.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"

#include <QObject>
#include <QVariant>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sysdevtest {

// Keeps the process-wide path separator as a test found it.
struct TSeparatorGuard {
  // Captures the process-wide separator when the guard is built, and the destructor puts it back.
  // A test can then change it through the device's PathSeparator property or through
  // SetPathSeparator without changing what later tests see.
  char Saved = GetPathSeparator();
  ~TSeparatorGuard() { SetPathSeparator(Saved); }
};

// A notification window that records what reaches it.
class TRecordingWindow : public QObject, public TMessageReceiver {
public:
  struct TEntry {
    uint32_t Msg;
    WPARAM WParam;
    LPARAM LParam;
  };
  // Stores every message in the order it arrives, so a test can check what was sent and in what
  // sequence by reading Entries.
  void Dispatch(TMessage &m) override { Entries.push_back({m.Msg, m.WParam, m.LParam}); }
  std::vector<TEntry> Entries;
};

// The record inside a compressed project file (raises when it is not one).
std::string Inflate(const std::string &bytes) {
  TMemoryStream s(bytes);
  return ReadProjectRecordBytes(&s);
}

// Walks an item record's bytes.
struct TRecordReader {
  // Holds a reference to the string, so the reader must not outlive the bytes it walks. Once a
  // read runs past the end, Ok turns false and nothing here sets it back to true.
  const std::string &B;
  size_t At = 0;
  bool Ok = true;

  // Reads a little-endian 32-bit value, so the bytes 07 00 00 00 give 7. If fewer than four bytes
  // remain, it returns 0, sets Ok to false and leaves At where it was.
  int32_t Int() {
    if (At + 4 > B.size()) {
      Ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<unsigned char>(B[At + i])) << (8 * i);
    At += 4;
    return static_cast<int32_t>(v);
  }
  uint8_t Byte() {
    if (At >= B.size()) {
      Ok = false;
      return 0;
    }
    return static_cast<uint8_t>(B[At++]);
  }
  // Reads a string stored as a 4-byte length followed by that many bytes. A negative or overlong
  // length gives an empty string and sets Ok to false, but At has already moved past the length
  // field.
  std::string Str() {
    const int32_t n = Int();
    if (n < 0 || At + n > B.size()) {
      Ok = false;
      return {};
    }
    std::string s = B.substr(At, n);
    At += n;
    return s;
  }
  // The property names up to the end marker (values skipped by kind).
  std::vector<std::string> PropertyNames() {
    std::vector<std::string> names;
    while (Ok) {
      const uint8_t kind = Byte();
      const std::string name = Str();
      if (kind == 0 && name == std::string(1, '\0'))
        break;
      names.push_back(name);
      switch (kind) {
      // Kinds 4 and 16 skip 8 bytes, and kinds 5, 10 and 11 skip a length-prefixed string. Any
      // other kind skips 4 bytes. The skips do not check bounds themselves; the next Byte or Str
      // call is what flags a read past the end.
      case 4:
      case 16:
        At += 8;
        break;
      case 5:
      case 10:
      case 11:
        Str();
        break;
      default:
        At += 4;
      }
    }
    return names;
  }
};

// The caller owns the returned item, which is why the tests wrap it in a unique_ptr.
THWItem *LoadRecord(const std::string &bytes) {
  TMemoryStream s(bytes);
  return LoadProjectRecord(&s, nullptr);
}

// Returns the compressed stream bytes. FreshConfigurationRecordBytes checks that they start with
// the standard zlib header 78 9C, and Inflate is what reaches the record inside.
std::string SavedRecord(THWItem *item) {
  TMemoryStream s;
  SaveProjectRecord(&s, item);
  return s.Bytes();
}

} // namespace sysdevtest

using namespace sysdevtest;

TEST(SystemDevice, NewConfigurationHasRootsAndInitialSettings) {
  TSystemDevice sys;
  // A device built without a name takes its class name with the suffix _0. The class registry
  // finds the class by its lower-cased name.
  EXPECT_EQ(sys.GetName(), "TSystemDevice_0");
  EXPECT_EQ(FindHWClass("tsystemdevice"), &TSystemDevice::StaticClass());
  const THWItemClass roots[] = {&THardwareRoot::StaticClass(),   &TSoftwareRoot::StaticClass(),
                                &TTagsRoot::StaticClass(),       &TAccocLabRoot::StaticClass(),
                                &TManualCtrlRoot::StaticClass(), &TReceptsRoot::StaticClass(),
                                &TTrandsRoot::StaticClass()};
  // The seven roots always come in this fixed order, with IDs 1 to 7. That leaves the counter at
  // 7, so the next item handed an ID gets 8.
  ASSERT_EQ(sys.GetChildCount(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(sys.GetChild(i)->ClassType(), roots[i]) << i;
    EXPECT_EQ(sys.GetChild(i)->GetID(), i + 1) << i;
    EXPECT_EQ(sys.FindRoot(roots[i]), sys.GetChild(i)) << i;
  }
  EXPECT_EQ(sys.GetHardwareRoot(), sys.GetChild(0));
  EXPECT_EQ(sys.GetSoftwareRoot(), sys.GetChild(1));
  EXPECT_EQ(sys.GetTagsRoot(), sys.GetChild(2));
  EXPECT_EQ(sys.GetAccocLabRoot(), sys.GetChild(3));
  EXPECT_EQ(sys.GetManualCtrlRoot(), sys.GetChild(4));
  EXPECT_EQ(sys.GetReceptsRoot(), sys.GetChild(5));
  EXPECT_EQ(sys.GetTrandsRoot(), sys.GetChild(6));
  // TUsersRoot is one of the root classes, yet it is not among the roots a new configuration
  // creates.
  EXPECT_EQ(sys.FindRoot(&TUsersRoot::StaticClass()), nullptr);
  EXPECT_EQ(sys.IDCounter(), 7);

  // Initial settings: ArchivatePeriod is 1/1440, ArchivatePeriod2 is 1/24, and the affinity mask
  // has its low eight bits set.
  EXPECT_EQ(sys.TimerInterval(), 200);
  EXPECT_EQ(sys.HttpPort(), 80);
  EXPECT_EQ(static_cast<uint32_t>(sys.ProcessAffinityMask()), 0xFFu);
  EXPECT_DOUBLE_EQ(sys.ArchivatePeriod(), 1.0 / 1440);
  EXPECT_DOUBLE_EQ(sys.ArchivatePeriod2(), 1.0 / 24);
  EXPECT_FLOAT_EQ(sys.ArchivateTrashHold(), 1.0f);
  EXPECT_DOUBLE_EQ(sys.ArchivateTrashHoldRate(), 20.0);
  EXPECT_EQ(sys.HardwareCheckerTimeout(), 10000);
  EXPECT_TRUE(sys.ShowExceptionDlg());
  EXPECT_FALSE(sys.LockCurrentUser());
  EXPECT_EQ(sys.MinUpdatePeriod(), 10);
  EXPECT_EQ(sys.ProjectLang(), TSystemDevice::RU);
  EXPECT_EQ(sys.GetImageIndex(), 3);
  EXPECT_EQ(TSystemDevice::StaticClass().ClassDescription(), "Кореневий системний пристрій");
  EXPECT_EQ(sys.GetCurrentUser(), nullptr);
}

TEST(SystemDevice, SetterRules) {
  TSeparatorGuard keep;
  TSystemDevice sys;
  struct TSepCase {
    char16_t Given;
    char Expected;
  } seps[] = {{u'/', '/'}, {u'#', '/'}, {u'@', '@'}, {u'\u0416', '@'}, {u'\\', '\\'}};
  for (const TSepCase &c : seps) {
    sys.setProperty("PathSeparator", QChar(c.Given));
    EXPECT_EQ(sys.PathSeparator(), c.Expected) << int(c.Given);
    EXPECT_EQ(GetPathSeparator(), c.Expected) << int(c.Given);
  }
  struct TRateCase {
    double Given, Expected;
  } rates[] = {{3, 5}, {-1, 5}, {5, 5}, {7.5, 7.5}};
  for (const TRateCase &c : rates) {
    sys.setProperty("ArchivateTrashHoldRate", c.Given);
    EXPECT_DOUBLE_EQ(sys.ArchivateTrashHoldRate(), c.Expected) << c.Given;
  }
  sys.SetDefaultUserPassword("пароль");
  // Kept as a salted hash; the getter shows a fixed mask.
  EXPECT_EQ(sys.GetDefaultUserPassword(), "********");
  // The Qt property path returns the same mask as the direct getter.
  EXPECT_EQ(sys.property("DefaultUserPassword").toString(), QString("********"));
}

TEST(SystemDevice, AssignIDKeepsStoredIDsAndMovesTheCounterPast) {
  TSystemDevice sys;
  ASSERT_EQ(sys.IDCounter(), 7);
  THWItem *kept = new THWItem("Kept");
  kept->SetID(42);
  // In AddChildEx the third argument keeps the stored ID. Keeping 42 moves the counter to 43, so
  // the next fresh ID is 44 and 43 is never handed out.
  sys.GetHardwareRoot()->AddChildEx(kept, false, true, false, false);
  EXPECT_EQ(kept->GetID(), 42);
  EXPECT_EQ(sys.IDCounter(), 43);
  THWItem *low = new THWItem("Low");
  low->SetID(3); // below the counter: kept, counter unchanged
  sys.GetHardwareRoot()->AddChildEx(low, false, true, false, false);
  EXPECT_EQ(low->GetID(), 3);
  EXPECT_EQ(sys.IDCounter(), 43);
  THWItem *fresh = new THWItem("Fresh");
  fresh->SetID(42); // no KeepID: a new ID
  // Plain AddChild ignores the stored ID and takes the counter plus one. With the counter at 43,
  // that gives 44.
  sys.GetHardwareRoot()->AddChild(fresh);
  EXPECT_EQ(fresh->GetID(), 44);
  THWItem *forced = new THWItem("Forced");
  forced->SetID(42); // CheckName forces a new ID
  // With the second argument true, a new ID is taken even though the third argument asks to keep
  // it. That gives 45, one past the previous fresh ID.
  sys.GetHardwareRoot()->AddChildEx(forced, true, true, false, false);
  EXPECT_EQ(forced->GetID(), 45);
}

TEST(SystemDevice, AnIDKeptByTheTreeSearchIsNotHandedOutAgain) {
  TSystemDevice sys;
  THWItem *pasted = new THWItem("Pasted");
  pasted->SetID(20);
  // With the fourth argument true, the tree search keeps ID 20 because no item in the tree has it.
  // The counter moves to 21, just as it does in the KeepID case.
  ASSERT_GE(sys.GetHardwareRoot()->AddChildEx(pasted, false, false, true, false), 0);
  EXPECT_EQ(pasted->GetID(), 20);
  EXPECT_EQ(sys.IDCounter(), 21);
  std::set<int32_t> ids{pasted->GetID()};
  for (int i = 0; i < 30; ++i) {
    THWItem *item = new THWItem("Item" + std::to_string(i));
    ASSERT_GE(sys.GetHardwareRoot()->AddChild(item), 0);
    // Fresh IDs start at the counter plus one, so the thirty items take 22 to 51 and ID 21 is
    // skipped.
    EXPECT_EQ(item->GetID(), 22 + i);
    EXPECT_TRUE(ids.insert(item->GetID()).second) << item->GetID();
  }
  EXPECT_EQ(sys.FindByID(20), pasted);
  // One below the counter is kept and leaves the counter alone; a clash
  // still takes the next ID.
  THWItem *low = new THWItem("Low");
  low->SetID(15);
  ASSERT_GE(sys.GetHardwareRoot()->AddChildEx(low, false, false, true, false), 0);
  EXPECT_EQ(low->GetID(), 15);
  THWItem *clash = new THWItem("Clash");
  clash->SetID(20);
  ASSERT_GE(sys.GetHardwareRoot()->AddChildEx(clash, false, false, true, false), 0);
  // ID 20 is already in use by the pasted item, so the search hands out the next ID. After 51 that
  // is 52.
  EXPECT_EQ(clash->GetID(), 52);
}

TEST(SystemDevice, FreshConfigurationRecordBytes) {
  TSystemDevice sys;
  const std::string file = SavedRecord(&sys);
  ASSERT_GE(file.size(), 2u);
  // These two bytes are the zlib header, so the saved project record is zlib-compressed.
  EXPECT_EQ(static_cast<unsigned char>(file[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(file[1]), 0x9C);
  const std::string record = Inflate(file);
  TRecordReader r{record};
  // The record opens with the class name. Then come the properties, the expanded byte, the owner
  // string, the read-only byte, the child count and then each child's record in turn.
  EXPECT_EQ(r.Str(), "TSystemDevice");
  const std::vector<std::string> expected = {"Name",
                                             "ID",
                                             "Enabled",
                                             "TimerInterval",
                                             "ArchivatePeriod",
                                             "ArchivateTrashHold",
                                             "ArchivatePeriod2",
                                             "PathSeparator",
                                             "ShowExceptionDlg",
                                             "LockCurrentUser",
                                             "ProcessAffinityMask",
                                             "ArchivateTrashHoldRate",
                                             "HardwareCheckerEnabled",
                                             "HardwareCheckerTimeout",
                                             "DefaultUserName",
                                             "DefaultUserPassword",
                                             "ProjectID",
                                             "httpPort",
                                             "ProjectLang"};
  // The device writes its nineteen properties in exactly this order. Note that httpPort starts
  // with a lower-case letter.
  EXPECT_EQ(r.PropertyNames(), expected);
  EXPECT_EQ(r.Byte(), 0); // expanded
  EXPECT_EQ(r.Str(), ""); // owner
  EXPECT_EQ(r.Byte(), 0); // read-only
  EXPECT_EQ(r.Int(), 7);  // children
  EXPECT_EQ(r.Str(), "THardwareRoot");
  // A fresh root writes only its ID property.
  EXPECT_EQ(r.PropertyNames(), std::vector<std::string>{"ID"});
  EXPECT_EQ(r.Byte(), 0);
  // Unlike the top record, a child's expanded byte is followed directly by the owner length and
  // the child count, with no read-only byte in between.
  EXPECT_EQ(r.Int(), 0); // empty owner: 00 00 00 00
  EXPECT_EQ(r.Int(), 0); // no children
  EXPECT_TRUE(r.Ok);
}

TEST(SystemDevice, SaveAndLoadKeepTheTreeAndTheSettings) {
  TSeparatorGuard keep;
  auto sys = std::make_unique<TSystemDevice>("Plant");
  sys->SetTimerInterval(500);
  sys->SetHttpPort(8080);
  sys->SetProjectID(9);
  sys->SetProjectLang(TSystemDevice::EN);
  sys->SetArchivateTrashHold(2.5f);
  sys->SetDefaultUserName("operator");
  sys->SetDefaultUserPassword("secret");
  // CPUn stands for bit n here. CPU1 is 1<<1 = 0x2 and CPU31 is 1<<31 = 0x80000000, which together
  // make the 0x80000002 checked after loading.
  sys->SetProcessAffinityMask(TSystemDevice::TProcessorMasksSet(TSystemDevice::CPU1) |
                              TSystemDevice::CPU31);
  sys->setProperty("PathSeparator", QChar(u'/'));
  sys->GetTagsRoot()->SetName("Tags");
  THWItem *dev = new THWItem("Dev");
  // The seven roots hold IDs 1 to 7, so this first added item gets ID 8.
  sys->GetHardwareRoot()->AddChild(dev); // ID 8
  const std::string bytes = SavedRecord(sys.get());
  EXPECT_FALSE(sys->Saving());
  // The file holds the password's hash, never the password.
  EXPECT_EQ(Inflate(bytes).find("secret"), std::string::npos);
  // The saved record carries the "$y$" marker of the stored hash where the password would
  // otherwise be.
  EXPECT_NE(Inflate(bytes).find("$y$"), std::string::npos);
  // Changes the global separator before loading, so the later check can only pass if loading
  // restores '/' from the file.
  SetPathSeparator('\\');

  std::unique_ptr<THWItem> item(LoadRecord(bytes));
  auto *loaded = dynamic_cast<TSystemDevice *>(item.get());
  ASSERT_NE(loaded, nullptr);
  // After the load, the loading state is cleared and the tree is not marked modified.
  EXPECT_FALSE(TreeLoading());
  EXPECT_FALSE(loaded->Modified());
  EXPECT_EQ(loaded->GetName(), "Plant");
  EXPECT_EQ(loaded->TimerInterval(), 500);
  EXPECT_EQ(loaded->HttpPort(), 8080);
  EXPECT_EQ(loaded->ProjectID(), 9);
  EXPECT_EQ(loaded->ProjectLang(), TSystemDevice::EN);
  EXPECT_FLOAT_EQ(loaded->ArchivateTrashHold(), 2.5f);
  EXPECT_EQ(loaded->DefaultUserName(), "operator");
  EXPECT_EQ(loaded->GetDefaultUserPassword(), "********");
  EXPECT_EQ(static_cast<uint32_t>(loaded->ProcessAffinityMask()), 0x80000002u);
  EXPECT_EQ(GetPathSeparator(), '/');
  ASSERT_EQ(loaded->GetChildCount(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(loaded->GetChild(i)->ClassType(), sys->GetChild(i)->ClassType()) << i;
    EXPECT_EQ(loaded->GetChild(i)->GetID(), i + 1) << i;
  }
  EXPECT_EQ(loaded->GetTagsRoot()->GetName(), "Tags");
  ASSERT_EQ(loaded->GetHardwareRoot()->GetChildCount(), 1);
  EXPECT_EQ(loaded->GetHardwareRoot()->GetChild(0)->GetName(), "Dev");
  EXPECT_EQ(loaded->GetHardwareRoot()->GetChild(0)->GetID(), 8);
  // The counter must end up past the highest loaded ID, so an item added later cannot reuse ID 8.
  EXPECT_GT(loaded->IDCounter(), 8);
  // Saved again, the same bytes.
  EXPECT_EQ(Inflate(SavedRecord(loaded)), Inflate(bytes));
}

TEST(SystemDevice, LoadAppendsMissingRootsAndSkipsTheReadOnlyByte) {
  TSystemDevice sys;
  sys.DeleteChild(sys.GetTrandsRoot());
  // Removes the software root (ID 2) and the trends root (ID 7) from the saved record.
  sys.DeleteChild(sys.GetSoftwareRoot());
  std::string record = Inflate(SavedRecord(&sys));
  // Mark the file as saved read-only: the reader must pass over the byte.
  TRecordReader r{record};
  // Walks the class name, the properties, the expanded byte and the owner string, which leaves At
  // on the read-only byte.
  r.Str();
  r.PropertyNames();
  r.Byte();
  r.Str();
  ASSERT_TRUE(r.Ok);
  ASSERT_EQ(record[r.At], '\0');
  record[r.At] = '\x01';

  std::unique_ptr<THWItem> item(LoadRecord(record));
  auto *loaded = dynamic_cast<TSystemDevice *>(item.get());
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->GetChildCount(), 7);
  // The kept roots first with their IDs, then the missing ones in table
  // order with new IDs.
  const THWItemClass order[] = {&THardwareRoot::StaticClass(), &TTagsRoot::StaticClass(),
                                &TAccocLabRoot::StaticClass(), &TManualCtrlRoot::StaticClass(),
                                &TReceptsRoot::StaticClass(),  &TSoftwareRoot::StaticClass(),
                                &TTrandsRoot::StaticClass()};
  // The counter stays at 7 after the deletions, so the two appended roots get 8 and 9. IDs 2 and 7
  // are not handed out again.
  const int ids[] = {1, 3, 4, 5, 6, 8, 9};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(loaded->GetChild(i)->ClassType(), order[i]) << i;
    EXPECT_EQ(loaded->GetChild(i)->GetID(), ids[i]) << i;
  }
  EXPECT_FALSE(TreeLoading());
  // Appending the missing roots does not mark the loaded tree as modified.
  EXPECT_FALSE(loaded->Modified());
}

TEST(SystemDevice, ChangeSinkForwardsOrCountsNotices) {
  TSystemDevice sys;
  TRecordingWindow window;
  sys.SetNotifyWindow(&window);
  // The call returns true, and the window receives one IC_MODIFIED notice that names the device
  // itself.
  EXPECT_TRUE(sys.SetModified(false));
  ASSERT_EQ(window.Entries.size(), 1u);
  EXPECT_EQ(window.Entries[0].Msg, WM_ITEM_CHANGED);
  EXPECT_EQ(window.Entries[0].WParam, ObjectParam(&sys));
  EXPECT_EQ(window.Entries[0].LParam, IC_MODIFIED);
  window.Entries.clear();

  THWItem *item = new THWItem("A");
  sys.GetHardwareRoot()->AddChild(item);
  EXPECT_TRUE(sys.Modified());
  bool sawAdd = false;
  for (const auto &e : window.Entries) {
    EXPECT_EQ(e.Msg, WM_ITEM_CHANGED);
    // Adding a child may send several notices, so the test only requires that one of them is
    // IC_ADDED naming the new item.
    sawAdd |= e.WParam == ObjectParam(item) && e.LParam == IC_ADDED;
  }
  EXPECT_TRUE(sawAdd);
  // A rename (action 1) leaves the modified flag alone.
  sys.SetModified(false);
  item->SetName("B");
  EXPECT_FALSE(sys.Modified());
  EXPECT_FALSE(sys.InNotice());

  // Forwarding off: counted, then one summary notice when switched on.
  window.Entries.clear();
  // Returns false when forwarding is switched off and true when it is switched back on. While it
  // is off, notices are counted instead of sent.
  EXPECT_FALSE(sys.SetNotifyEnabled(false));
  item->SetName("C");
  item->SetName("D");
  EXPECT_TRUE(window.Entries.empty());
  EXPECT_EQ(sys.PendingNotices(), 2);
  EXPECT_TRUE(sys.SetNotifyEnabled(true));
  EXPECT_EQ(sys.PendingNotices(), 0);
  ASSERT_EQ(window.Entries.size(), 1u);
  // WParam 0 means the summary notice names no single item. Switching forwarding back on also
  // resets the count to zero.
  EXPECT_EQ(window.Entries[0].WParam, 0u);
  EXPECT_EQ(window.Entries[0].LParam, IC_CHANGED);
  // The window is declared after the device, so it is destroyed first. Detaching it here leaves
  // the device without a pointer to a destroyed window.
  sys.SetNotifyWindow(nullptr);
}

TEST(SystemDevice, FileNameTakesTheFileDateStamp) {
  TSystemDevice sys;
  const std::string dir = scada_test::MakeTempDir("sysdev");
  const std::string path = dir + "/plant.hrd";
  sys.SetFileName(path);
  EXPECT_EQ(sys.FileName(), path);
  // The stamp is -1 while the file does not exist. It is read when SetFileName is called, which is
  // why the name is set again after the file is written.
  EXPECT_EQ(sys.FileAge(), -1);
  scada_test::WriteFileBytes(path, "x");
  sys.SetFileName(path);
  EXPECT_NE(sys.FileAge(), -1);
  // The stamp packs the year, counted from 1980, into its top seven bits, so shifting right by 25
  // gives that count.
  EXPECT_GT(sys.FileAge() >> 25, 40); // years since 1980
  EXPECT_FALSE(sys.RuntimeMode());
  sys.SetRuntimeMode(true);
  EXPECT_TRUE(sys.RuntimeMode());
}
