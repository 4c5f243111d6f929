// Project files: the zlib header rule, the compressed save through a
// temporary file, and loading the same tree from the compressed, the plain
// and other-level forms; corrupt data is refused.
#include "items/HWProjectFile.h"

#include "TestEnv.h"
#include "items/HWClassRegistry.h"
#include "rtl/ZStreams.h"

#include <QObject>
#include <QProcess>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace projecttest {

class TPrjRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TPrjRoot(const std::string &name = "Root", THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  // Keeps an existing nonzero ID when asked to keep and not forced; otherwise gives ++Counter.
  void AssignID(THWItem *item, bool force, bool keepExisting) override {
    if (keepExisting && !force && item->GetID() != 0)
      return;
    item->SetID(++Counter);
  }
  int32_t Counter = 0;
};
SCADA_DEFINE_HWITEM_CLASS(TPrjRoot, THWItem)

void FillRegistry() {
  // The flag is set after the block, so registration runs only on the first call.
  static bool filled = false;
  if (!filled) {
    RegisterHWDevicesClasses();
    RegisterHWClass(&TPrjRoot::StaticClass());
  }
  filled = true;
}

// Root > Dir (expanded) > A, B; Root > C.
std::unique_ptr<TPrjRoot> MakeTree() {
  auto root = std::make_unique<TPrjRoot>("Plant");
  THWItem *dir = new THWItem("Dir");
  root->AddChild(dir);
  // Dir is expanded so the round trips also check the flag.
  dir->SetExpanded(true);
  for (const char *name : {"A", "B"}) {
    THWItem *leaf = new THWItem(name);
    dir->AddChild(leaf);
  }
  THWItem *c = new THWItem("C");
  root->AddChild(c);
  return root;
}

// Renders class, name and ID, a "+" when expanded, then each child's text followed by a comma
// inside parentheses. A leaf gives "Class:Name#ID()", so two trees compare equal only when all of
// these match in the same order.
std::string Describe(THWItem *item) {
  std::string text = item->ClassName() + ":" + item->GetName() + "#" +
                     std::to_string(item->GetID()) + (item->Expanded() ? "+" : "") + "(";
  for (int i = 0; i < item->GetChildCount(); ++i)
    text += Describe(item->GetChild(i)) + ",";
  return text + ")";
}

// The record without compression, which is the plain form of a project.
std::string PlainRecord(THWItem *item) {
  TMemoryStream s;
  item->SaveToStream(&s);
  return s.Bytes();
}

// The other compression levels come from python3's zlib module, as files a
// plant's own tools would write.
std::string PythonDeflate(const std::string &plain, int level) {
  const std::string dir = scada_test::MakeTempDir("deflate");
  scada_test::WriteFileBytes(dir + "plain", plain);
  // Runs python3 -c with the plain path, the packed path and the level as arguments; it waits up
  // to 30 seconds, and a nonzero exit reports the script's stderr.
  QProcess python;
  python.start("python3", {"-c",
                           "import sys, zlib\n"
                           "data = open(sys.argv[1], 'rb').read()\n"
                           "open(sys.argv[2], 'wb').write(zlib.compress(data, int(sys.argv[3])))\n",
                           QString::fromStdString(dir + "plain"),
                           QString::fromStdString(dir + "packed"), QString::number(level)});
  EXPECT_TRUE(python.waitForFinished(30000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  return scada_test::ReadFileBytes(dir + "packed");
}

std::unique_ptr<THWItem> LoadBytes(const std::string &bytes) {
  TMemoryStream s(bytes);
  return std::unique_ptr<THWItem>(LoadProjectRecord(&s, nullptr));
}

} // namespace projecttest

using namespace projecttest;

TEST(ProjectFile, ZlibHeaderRule) {
  struct {
    unsigned char Cmf, Flg;
    bool Valid;
  } cases[] = {{0x78, 0x9C, true},  {0x78, 0x01, true},  {0x78, 0xDA, true},  {0x78, 0x5E, true},
               {0x68, 0x81, true},  {0x78, 0x00, false}, {0x0D, 0x00, false}, {0x78, 0xBB, false},
               {0xF8, 0x00, false}, {0x79, 0x9C, false}};
  // Each pair goes to IsZlibHeader as first and second byte; a mismatch prints both as integers.
  for (const auto &c : cases)
    EXPECT_EQ(IsZlibHeader(c.Cmf, c.Flg), c.Valid) << int(c.Cmf) << " " << int(c.Flg);
}

TEST(ProjectFile, SavedFileIsCompressedAndLoadsTheSameTree) {
  FillRegistry();
  auto tree = MakeTree();
  const std::string path = scada_test::MakeTempDir("prj") + "plant.hrd";
  SaveProjectFile(tree.get(), path);
  const std::string bytes = scada_test::ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x78);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x9C);
  // Afterwards the folder holds only the project file, so the temporary file the save writes
  // through does not remain.
  for (const auto &entry :
       std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    EXPECT_EQ(entry.path().filename(), "plant.hrd"); // no temporary file left

  auto loaded = LoadBytes(bytes);
  ASSERT_NE(loaded, nullptr);
  // Loading the saved bytes yields a tree with the same classes, names, IDs, flags and order.
  EXPECT_EQ(Describe(loaded.get()), Describe(tree.get()));
}

TEST(ProjectFile, PlainAndOtherLevelFormsLoadTheSameTree) {
  FillRegistry();
  auto tree = MakeTree();
  const std::string plain = PlainRecord(tree.get());
  const std::string expected = Describe(tree.get());
  struct {
    const char *Form;
    std::string Bytes;
    unsigned char Second;
  } forms[] = {{"plain", plain, 0},
               {"level 1", PythonDeflate(plain, 1), 0x01},
               {"level 9", PythonDeflate(plain, 9), 0xDA}};
  for (const auto &f : forms) {
    SCOPED_TRACE(f.Form);
    // The plain form has Second set to 0, so its bytes are not checked; each deflated form must
    // carry the second byte the table names, and LoadProjectRecord must accept it.
    if (f.Second) {
      EXPECT_EQ(static_cast<unsigned char>(f.Bytes[1]), f.Second);
    }
    auto loaded = LoadBytes(f.Bytes);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(Describe(loaded.get()), expected);
  }
}

TEST(ProjectFile, CorruptCompressedDataCannotBeInflated) {
  FillRegistry();
  auto tree = MakeTree();
  TMemoryStream good;
  SaveProjectRecord(&good, tree.get());
  // The truncated copy loses its last six bytes. The other keeps its length but has its final byte
  // changed by XOR 0x55, so only its tail differs. Both must raise EDecompressionError rather than
  // return a tree.
  std::string truncated = good.Bytes().substr(0, good.Bytes().size() - 6);
  std::string badCheck = good.Bytes();
  badCheck.back() = static_cast<char>(badCheck.back() ^ 0x55);
  for (const std::string &bytes : {truncated, badCheck}) {
    TMemoryStream s(bytes);
    EXPECT_THROW(LoadProjectRecord(&s, nullptr), EDecompressionError);
  }
}

TEST(ProjectFile, SaveIsRefusedWhileTheConfigurationRuns) {
  FillRegistry();
  TVDevice device("Running");
  THWItem *leaf = new THWItem("L");
  device.AddChild(leaf);
  const std::string path = scada_test::MakeTempDir("prj") + "running.hrd";
  // Started, its worker never resumed: only the active flag matters here.
  device.THWItem::Start();
  // A running configuration refuses the save with EScadaError, and nothing is written to the path.
  EXPECT_THROW(SaveProjectFile(&device, path), EScadaError);
  EXPECT_FALSE(std::filesystem::exists(path));
  // StopAll and KillAll end the started state before the device is destroyed.
  device.StopAll();
  device.KillAll();
}

#include "HWProjectFile_test.moc"
