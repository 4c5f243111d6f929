/*
 * Runs TIniFile against real files in fresh temporary folders and compares the bytes on disk after
 * each change. Section and key names match without regard to case, Cyrillic included, and lines
 * that are not written keep every byte. Values come back trimmed, with one matching pair of quotes
 * removed. A plain write reaches the file at once, and another TIniFile, or a file replaced from
 * outside, is seen on the next read. A BeginUpdate/EndUpdate batch holds its changes until the
 * outermost EndUpdate. A write that fails must throw EFCreateError, keep the old file, and leave
 * no extra file in the folder, which OtherFiles checks.
 */
#include "rtl/IniFiles.h"

#include "TestEnv.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

using scada_test::MakeTempDir;
using scada_test::ReadFileBytes;
using scada_test::WriteFileBytes;

namespace {

// The files of a folder other than the given one (leftover temporary files).
std::vector<std::string> OtherFiles(const std::string &dir, const std::string &keep) {
  std::vector<std::string> out;
  // Only names are collected, not full paths, so callers can test for an empty result or a count.
  for (auto &e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != keep)
      out.push_back(e.path().filename().string());
  return out;
}

} // namespace

// The file holds CRLF ends and one Cyrillic section. Reads with other letter cases find the same
// entries, and absent keys or sections return the default given.
TEST(IniFile, SectionAndKeyNamesIgnoreCaseCyrillicIncluded) {
  std::string path = MakeTempDir("ini") + "a.ini";
  WriteFileBytes(path, "[Настройки]\r\nКлюч=Значення\r\n[Main]\r\nWidth=5\r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("настройки", "КЛЮЧ", "?"), "Значення");
  EXPECT_EQ(ini.ReadString("НАСТРОЙКИ", "ключ", "?"), "Значення");
  EXPECT_EQ(ini.ReadInteger("MAIN", "width", 0), 5);
  EXPECT_EQ(ini.ReadString("Main", "Height", "def"), "def");
  EXPECT_EQ(ini.ReadString("Other", "Width", "def"), "def");
  // The write uses lower-case names, but the file keeps the spelling "[Настройки]" and "Ключ" and
  // changes only the value.
  ini.WriteString("настройки", "ключ", "нове");
  EXPECT_EQ(ReadFileBytes(path), "[Настройки]\r\nКлюч=нове\r\n[Main]\r\nWidth=5\r\n");
}

TEST(IniFile, UntouchedLinesStayByteForByte) {
  std::string path = MakeTempDir("ini") + "b.ini";
  // The input mixes CRLF and LF ends, comments, a line without "=", padded key and value, and a
  // last line without a line end. None of these may change when only Target is written.
  const std::string original = "; comment line\r\n"
                               "\r\n"
                               "[First]\r\n"
                               "  Spaced Key  =  spaced value  \r\n"
                               "Quoted=\"with quotes\"\r\n"
                               "no equals sign here\r\n"
                               "; inner comment\n"
                               "Target=old\r\n"
                               "\r\n"
                               "[Second]\n"
                               "x=1";
  WriteFileBytes(path, original);
  TIniFile ini(path);
  ini.WriteString("First", "target", "new");
  std::string expected = original;
  // 10 is the length of "Target=old", so exactly that text is swapped and its CRLF stays.
  expected.replace(expected.find("Target=old"), 10, "Target=new");
  EXPECT_EQ(ReadFileBytes(path), expected);

  // A new key goes after the section's last entry, before its blank line; a
  // new section goes at the end.
  ini.WriteString("first", "Added", "7");
  ini.WriteString("Third", "k", "v");
  std::string withAdded = expected;
  // Adding 12 moves past "Target=new\r\n", so Added=7 lands after the last entry of [First] and
  // before the blank line.
  withAdded.insert(withAdded.find("Target=new\r\n") + 12, "Added=7\r\n");
  // The file ended in "x=1" with no line end. The expected text therefore ends that line before
  // the new [Third] section.
  EXPECT_EQ(ReadFileBytes(path), withAdded + "\r\n[Third]\r\nk=v\r\n");
  EXPECT_EQ(ini.ReadString("Second", "x", ""), "1");
  // A padded key in the file matches the unpadded name, and its value is returned without the
  // spaces around it.
  EXPECT_EQ(ini.ReadString("First", "Spaced Key", ""), "spaced value");
}

TEST(IniFile, ValuesAreTrimmedAndLoseSurroundingQuotes) {
  std::string path = MakeTempDir("ini") + "c.ini";
  // The file begins with a UTF-8 byte order mark, which must not keep "[S]" from being found as a
  // section.
  WriteFileBytes(path, "\xEF\xBB\xBF[S]\n"
                       "a =  \"x y\"  \n"
                       "b='q'\n"
                       "c=\"unbalanced\n"
                       "d=\" \"\n"
                       "e=\n"
                       "f='a\"\n"
                       "g=a=b\n"
                       "h=\"\"\n");
  TIniFile ini(path);
  struct Case {
    const char *key, *value;
  } cases[] = {{"a", "x y"}, {"b", "q"},    {"c", "\"unbalanced"}, {"d", " "},
               {"e", ""},    {"f", "'a\""}, {"g", "a=b"},          {"h", ""}};
  for (const Case &c : cases)
    EXPECT_EQ(ini.ReadString("S", c.key, "?"), c.value) << c.key;
  // A key with an empty value ("e=") still counts as existing, and the section name is matched
  // without regard to case.
  EXPECT_TRUE(ini.ValueExists("s", "E"));
  EXPECT_FALSE(ini.ValueExists("s", "z"));
}

TEST(IniFile, NumbersBooleansAndFloats) {
  std::string path = MakeTempDir("ini") + "d.ini";
  WriteFileBytes(path, "[N]\nhex=$1F\ncx=0x10\nbad=12abc\nneg=-7\nb2=2\nb0=0\nbx=abc\nf=2.5\n"
                       "fbad=1,5\n");
  TIniFile ini(path);
  // Integers accept "$" and "0x" hex prefixes. "12abc" has trailing text, so it falls back to the
  // default.
  EXPECT_EQ(ini.ReadInteger("N", "hex", 0), 31);
  EXPECT_EQ(ini.ReadInteger("N", "cx", 0), 16);
  EXPECT_EQ(ini.ReadInteger("N", "bad", -1), -1);
  EXPECT_EQ(ini.ReadInteger("N", "neg", 0), -7);
  // ReadBool treats a non-zero number as true and 0 as false. "abc" with a default of true reads
  // true, and a missing key gives the default.
  EXPECT_TRUE(ini.ReadBool("N", "b2", false));
  EXPECT_FALSE(ini.ReadBool("N", "b0", true));
  EXPECT_TRUE(ini.ReadBool("N", "bx", true));
  EXPECT_FALSE(ini.ReadBool("N", "missing", false));
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "f", 0), 2.5);
  // "1,5" is not accepted as a float, so ReadFloat returns the default 9.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "fbad", 9), 9);

  ini.WriteBool("W", "on", true);
  ini.WriteBool("W", "off", false);
  ini.WriteInteger("W", "i", -42);
  ini.WriteFloat("W", "pi", 3.26683282852173);
  ini.WriteFloat("W", "tenth", 0.1);
  // WriteFloat writes short text: 3.0 becomes "3", 0.1 becomes "0.1", and all 15 significant
  // digits of the pi-like value are kept.
  ini.WriteFloat("W", "three", 3.0);
  std::string bytes = ReadFileBytes(path);
  // New lines take the line end the file already uses.
  EXPECT_NE(bytes.find("[W]\non=1\noff=0\ni=-42\npi=3.26683282852173\ntenth=0.1\nthree=3\n"),
            std::string::npos)
      << bytes;
  // Reading the written text back must give the very same double.
  EXPECT_DOUBLE_EQ(ini.ReadFloat("W", "pi", 0), 3.26683282852173);
}

TEST(IniFile, SectionListsEraseAndDelete) {
  std::string path = MakeTempDir("ini") + "e.ini";
  // "top=ignored" comes before any header, so it belongs to no section. [A] and [a] are one name
  // written twice.
  WriteFileBytes(path, "top=ignored\n[A]\nk1=1\nk2=\"2\"\n[Empty]\n[b]\nz=9\n[a]\nk3=3\n");
  TIniFile ini(path);
  TStringList list;
  // ReadSections lists each name once, in the spelling and order of its first appearance, so the
  // later [a] adds nothing.
  ini.ReadSections(list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "A");
  EXPECT_EQ(list[1], "Empty");
  EXPECT_EQ(list[2], "b");
  // Only the first section of that name is read: k1 and k2 come back, and k3 from the later [a]
  // does not.
  ini.ReadSection("a", list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], "k2");
  // ReadSectionValues gives "name=value" pairs with the value unquoted, as "k2=2" shows.
  ini.ReadSectionValues("A", list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], "k2=2");
  EXPECT_TRUE(ini.SectionExists("B"));
  EXPECT_FALSE(ini.SectionExists("Empty")); // a section without keys counts as absent
  EXPECT_FALSE(ini.SectionExists("None"));

  // DeleteKey removes one line. EraseSection removes the header together with its lines up to the
  // next header.
  ini.DeleteKey("A", "K1");
  ini.EraseSection("B");
  EXPECT_EQ(ReadFileBytes(path), "top=ignored\n[A]\nk2=\"2\"\n[Empty]\n[a]\nk3=3\n");
  ini.EraseSection("a"); // both sections of that name
  EXPECT_EQ(ReadFileBytes(path), "top=ignored\n[Empty]\n");
  // Names that do not exist change nothing, and UpdateFile on unchanged data leaves the bytes as
  // they were.
  ini.DeleteKey("None", "x");
  ini.EraseSection("None");
  ini.UpdateFile();
  EXPECT_EQ(ReadFileBytes(path), "top=ignored\n[Empty]\n");
}

TEST(IniFile, MissingFileReadsEmptyAndAWriteCreatesIt) {
  std::string dir = MakeTempDir("ini");
  TIniFile ini(dir + "new.ini");
  EXPECT_EQ(ini.ReadString("S", "k", "def"), "def");
  TStringList sections;
  ini.ReadSections(sections);
  EXPECT_EQ(sections.Count(), 0);
  // With no file to copy a line end from, the new file is written with CRLF ends.
  ini.WriteString("Секція", "Ключ", "1");
  EXPECT_EQ(ReadFileBytes(dir + "new.ini"), "[Секція]\r\nКлюч=1\r\n");
  // The write that created the file must leave no temporary file in the folder.
  EXPECT_TRUE(OtherFiles(dir, "new.ini").empty());
}

TEST(IniFile, OtherInstancesAndProcessesSeeWritesAtOnce) {
  std::string path = MakeTempDir("ini") + "f.ini";
  // a and b are two separate objects on one path. Each read must show what the other wrote last.
  TIniFile a(path), b(path);
  EXPECT_EQ(b.ReadString("S", "k", ""), "");
  a.WriteString("S", "k", "from a");
  EXPECT_EQ(b.ReadString("S", "k", ""), "from a");
  b.WriteString("S", "k2", "from b");
  EXPECT_EQ(a.ReadString("S", "k2", ""), "from b");
  a.WriteString("S", "k3", "3"); // a must not lose b's key
  EXPECT_EQ(ReadFileBytes(path), "[S]\r\nk=from a\r\nk2=from b\r\nk3=3\r\n");
  // A writer that is not an ini object (another program, an editor).
  WriteFileBytes(path + ".new", "[S]\nk=outside, longer than before\n");
  // The file is replaced from outside by a rename. The next read sees the new text, and k2, which
  // only the old file held, is gone.
  std::filesystem::rename(path + ".new", path);
  EXPECT_EQ(a.ReadString("S", "k", ""), "outside, longer than before");
  EXPECT_EQ(a.ReadString("S", "k2", "gone"), "gone");
  // Once the file is removed, reads give defaults again.
  std::filesystem::remove(path);
  EXPECT_EQ(b.ReadString("S", "k", "gone"), "gone");
}

TEST(IniFile, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  std::string dir = MakeTempDir("ini");
  std::string path = dir + "g.ini";
  const std::string original = "[S]\r\nk=old\r\n";
  WriteFileBytes(path, original);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("S", "k", ""), "old");

  // A file-size limit makes the write fail halfway (the limit holds for root too).
  rlimit saved{};
  // RLIMIT_FSIZE is lowered to 64 bytes and SIGXFSZ is ignored. The oversized write then fails
  // with an error instead of the signal ending the process. The 200-character value is what pushes
  // the new text past 64 bytes.
  getrlimit(RLIMIT_FSIZE, &saved);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(ini.WriteString("S", "big", std::string(200, 'x')), EFCreateError);
  // The limit and the signal handler are restored before the checks, so later file work in this
  // process is not cut short.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_TRUE(OtherFiles(dir, "g.ini").empty());
  // After the failure the object's own view also drops the failed key and keeps the old value.
  EXPECT_EQ(ini.ReadString("S", "big", "none"), "none");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "old");

  // The target cannot be replaced (it is a folder): the rename fails.
  std::string folderTarget = dir + "folder.ini";
  std::filesystem::create_directory(folderTarget);
  // A non-empty folder stands where the file should be. Replacing it with a file fails, and the
  // folder must survive the attempt.
  std::filesystem::create_directory(folderTarget + "/inner");
  TIniFile bad(folderTarget);
  EXPECT_EQ(bad.ReadString("S", "k", "def"), "def");
  EXPECT_THROW(bad.WriteString("S", "k", "v"), EFCreateError);
  EXPECT_TRUE(std::filesystem::is_directory(folderTarget));
  // The one other entry must be folder.ini itself, so the failed write left no temporary file
  // behind.
  EXPECT_TRUE(OtherFiles(dir, "g.ini").size() == 1); // only the folder
  // A write into a folder that does not exist fails the same way.
  TIniFile nowhere(dir + "no/such/folder.ini");
  // The parent folders of this path do not exist, and the write must throw the same error.
  EXPECT_THROW(nowhere.WriteString("S", "k", "v"), EFCreateError);
}

TEST(IniFile, BatchReachesTheFileOnceAtItsLastEndUpdate) {
  std::string dir = MakeTempDir("ini");
  std::string path = dir + "b.ini";
  const std::string original = "[S]\r\nk=old\r\n";
  WriteFileBytes(path, original);
  TIniFile ini(path), other(path);
  ini.BeginUpdate();
  // Two BeginUpdate calls nest, so two EndUpdate calls are needed. Until then the object reads its
  // own changes while "other" still sees the old file.
  ini.BeginUpdate();
  ini.WriteString("S", "k", "new");
  ini.WriteInteger("T", "n", 5);
  // Deleting a key that is not there is harmless inside a batch.
  ini.DeleteKey("S", "missing");
  EXPECT_EQ(ini.ReadString("S", "k", ""), "new");
  EXPECT_EQ(ini.ReadInteger("T", "n", 0), 5);
  EXPECT_EQ(other.ReadString("S", "k", ""), "old");
  ini.EndUpdate();
  // After the inner EndUpdate the file is still untouched.
  EXPECT_EQ(ReadFileBytes(path), original);
  ini.EndUpdate();
  // The outer EndUpdate writes both changes at once, and the other object sees them on its next
  // read.
  EXPECT_EQ(ReadFileBytes(path), "[S]\r\nk=new\r\n[T]\r\nn=5\r\n");
  EXPECT_EQ(other.ReadString("T", "n", ""), "5");
  EXPECT_TRUE(OtherFiles(dir, "b.ini").empty());
  // After the batch every write is on disk at once again; an extra
  // EndUpdate changes nothing.
  ini.EndUpdate();
  // This extra EndUpdate must not leave the object stuck in a batch, so this plain write has to
  // reach "other" at once.
  ini.WriteString("S", "k", "after");
  EXPECT_EQ(other.ReadString("S", "k", ""), "after");

  // A batch without writes leaves a missing file missing.
  TIniFile empty(dir + "none.ini");
  empty.BeginUpdate();
  EXPECT_EQ(empty.ReadString("S", "k", "def"), "def");
  // With no writes in the batch, EndUpdate creates no file.
  empty.EndUpdate();
  EXPECT_FALSE(std::filesystem::exists(dir + "none.ini"));

  // A batch that cannot be written says so at its end and keeps nothing.
  std::string folderTarget = dir + "folder.ini";
  std::filesystem::create_directory(folderTarget);
  std::filesystem::create_directory(folderTarget + "/inner");
  TIniFile bad(folderTarget);
  bad.BeginUpdate();
  bad.WriteString("S", "k", "v");
  EXPECT_EQ(bad.ReadString("S", "k", ""), "v");
  // EndUpdate reports the failed write by throwing. The batched value is then dropped, so the next
  // read gives the default.
  EXPECT_THROW(bad.EndUpdate(), EFCreateError);
  EXPECT_EQ(bad.ReadString("S", "k", "def"), "def");
  // Once the batch has ended, the next plain write goes straight to disk and fails at once.
  EXPECT_THROW(bad.WriteString("S", "k", "v"), EFCreateError);
}

TEST(IniFile, ConcurrentWritersOfOneObjectLoseNothing) {
  std::string path = MakeTempDir("ini") + "h.ini";
  TIniFile ini(path);
  std::vector<std::thread> threads;
  // Four threads share one object, each writing 25 keys into its own section. A fresh reader then
  // checks that no key was lost.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        ini.WriteInteger("T" + std::to_string(t), "k" + std::to_string(i), i);
    });
  for (auto &th : threads)
    th.join();
  TIniFile reader(path);
  for (int t = 0; t < 4; ++t) {
    TStringList keys;
    // Asking for "t0" rather than "T0" also checks that section names match without regard to
    // case.
    reader.ReadSection("t" + std::to_string(t), keys);
    EXPECT_EQ(keys.Count(), 25);
    EXPECT_EQ(reader.ReadInteger("T" + std::to_string(t), "k24", -1), 24);
  }
}
