/*
 * Tests the folder, log, settings-file and GUI-font utilities of one test program. The data folder
 * comes from XDG_DATA_HOME or HOME, and the settings folder, log file and charts folder sit under
 * it by program name. The log tests share one log file, so each runs its call inside LogAppended,
 * which keeps only the bytes that call added and checks them against the stamp pattern. The
 * WindowsProp and dock-file tests show that missing files, and files of four bytes or fewer, are
 * filled from built-in text, while larger files are kept.
 */
#include "HWUtilsFiles.h"

#include "TestEnv.h"
#include "gui/Graphics.h"

#include <QFile>
#include <QToolTip>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using scada_test::MakeTempDir;
using scada_test::ReadFileBytes;
using scada_test::WriteFileBytes;

namespace {

// Must equal the test program's file name, as checked below, since LogPath and the folder checks
// are built from it.
const std::string kProgram = "core_HWUtilsFiles_test";
// "yy.mm.dd hh:nn:ss.t" and a TAB.
constexpr size_t kStampLength = 20;
// A 'd' marks a position that must hold a digit, and every other character, the closing tab
// included, must match exactly. A string passes only if it is exactly 20 characters long.
bool IsStamp(std::string_view s) {
  const std::string_view shape = "dd.dd.dd dd:dd:dd.d\t";
  if (s.size() != shape.size())
    return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i])
      return false;
  return true;
}

std::string LogPath() {
  return GetScadaDataDir() + kProgram + "/" + kProgram + ".log";
}

// The bytes that the log received while f ran.
template <class F> std::string LogAppended(F f) {
  WriteLog("marker"); // fixes the log name and makes sure the file exists
  // This works only while the log is appended to. The size is taken after the marker, so the
  // marker's own line is not in the result.
  size_t before = ReadFileBytes(LogPath()).size();
  f();
  return ReadFileBytes(LogPath()).substr(before);
}

// A time stamp followed by exactly rest.
bool StampThen(const std::string &bytes, const std::string &rest) {
  return bytes.size() == kStampLength + rest.size() && IsStamp(bytes.substr(0, kStampLength)) &&
         bytes.substr(kStampLength) == rest;
}

std::string BuiltInWindowsProp() {
  QFile f(":/rcdata/WindowsProp");
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  QByteArray b = f.readAll();
  return std::string(b.constData(), b.size());
}

} // namespace

// ------------------------------------------------------------------ folders

TEST(ScadaFolders, DataSettingsChartsAndLogFolders) {
  // XDG_DATA_HOME must be set for this test. The data folder is that path plus /Scada/, and each
  // folder below must already exist on disk.
  const std::string data = std::string(getenv("XDG_DATA_HOME")) + "/Scada/";
  EXPECT_EQ(GetScadaDataDir(), data);
  EXPECT_TRUE(std::filesystem::is_directory(data));
  EXPECT_EQ(SettingsFolder, data + kProgram + "/");
  EXPECT_TRUE(std::filesystem::is_directory(SettingsFolder));
  EXPECT_EQ(GetChartsFolder(), SettingsFolder + "Графики/");
  EXPECT_TRUE(std::filesystem::is_directory(GetChartsFolder()));
  EXPECT_EQ(GetProgramFileName(), kProgram);
  ASSERT_FALSE(ProgramFolder.empty());
  EXPECT_EQ(ProgramFolder.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(ProgramFolder + kProgram));
  // A line is written before asking for the log name, since writing is what fixes it.
  WriteLog("x");
  EXPECT_EQ(GetLogFileName(), LogPath());
}

TEST(ScadaFolders, DataFolderFallsBackToHomeAndIsCreatedEveryCall) {
  const std::string savedData = getenv("XDG_DATA_HOME");
  const std::string savedHome = getenv("HOME");
  std::string home = MakeTempDir("home");
  // MakeTempDir ends its path in a slash, and dropping it lets the expected paths add their own.
  home.pop_back();
  setenv("HOME", home.c_str(), 1);
  // An empty XDG_DATA_HOME counts as unset, so HOME/.local/share is used. The nested case that
  // follows shows missing parent folders are created too.
  setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(GetScadaDataDir(), home + "/.local/share/Scada/");
  EXPECT_TRUE(std::filesystem::is_directory(home + "/.local/share/Scada/"));
  setenv("XDG_DATA_HOME", (home + "/deeper/still").c_str(), 1);
  EXPECT_EQ(GetScadaDataDir(), home + "/deeper/still/Scada/");
  EXPECT_TRUE(std::filesystem::is_directory(home + "/deeper/still/Scada/"));
  setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  setenv("HOME", savedHome.c_str(), 1);
}

TEST(ScadaFolders, ProgramNameWithBlanksTrimsOnlyTheSettingsFolder) {
  // Leading and trailing blanks stay in the log folder and file name but are trimmed from the
  // settings folder.
  TProgramFolders f = MakeFolderNames("/d/Scada/", "  My Prog ");
  EXPECT_EQ(f.LogFolder, "/d/Scada/  My Prog /");
  EXPECT_EQ(f.LogFileName, "/d/Scada/  My Prog /  My Prog .log");
  EXPECT_EQ(f.SettingsFolder, "/d/Scada/My Prog/");
  TProgramFolders t = MakeFolderNames("/d/Scada/", "Torvasso");
  EXPECT_EQ(t.LogFileName, "/d/Scada/Torvasso/Torvasso.log");
  EXPECT_EQ(t.SettingsFolder, "/d/Scada/Torvasso/");
}

// ---------------------------------------------------------------------- log

TEST(LogLine, FormatOfTimeStampTenthsAndDataBlock) {
  // The year is printed in two digits, followed by month, day, time and a single digit of tenths.
  // The tenths are milliseconds divided by 100 and cut, so 374 gives 3, 999 gives 9 and 99 gives
  // 0.
  os::TLocalTime t;
  t.Year = 2026, t.Month = 12, t.Day = 14, t.Hour = 11, t.Minute = 18, t.Second = 48;
  struct Case {
    int ms;
    const char *expected;
  } cases[] = {{374, "26.12.14 11:18:48.3\tT\r\n"},
               {999, "26.12.14 11:18:48.9\tT\r\n"},
               {0, "26.12.14 11:18:48.0\tT\r\n"},
               {99, "26.12.14 11:18:48.0\tT\r\n"}};
  for (const Case &c : cases) {
    t.MilliSecond = c.ms;
    EXPECT_EQ(FormatLogLine(t, "T", nullptr, 0), c.expected) << c.ms;
  }
  os::TLocalTime y{2005, 1, 2, 3, 4, 5, 600};
  // Line breaks inside the text are kept as they are, and the entry still ends in CR LF.
  EXPECT_EQ(FormatLogLine(y, "a\r\nb", nullptr, 0), "05.01.02 03:04:05.6\ta\r\nb\r\n");
  // With bytes, the first line gets " BuffSize=n". A second line follows with two tabs and each
  // byte as two upper-case hex digits plus a space.
  const unsigned char bytes[] = {0x01, 0xAB, 0x00};
  EXPECT_EQ(FormatLogLine(y, "D", bytes, 3),
            "05.01.02 03:04:05.6\tD BuffSize=3\r\n\t\t01 AB 00 \r\n");
}

TEST(LogLine, HourlyGateLetsOneLinePerKeyAndHour) {
  THourlyLogGate gate;
  struct {
    int64_t Key;
    uint64_t Now;
    bool Due;
  } steps[] = {{7, 1000, true},           {7, 1001, false},          {8, 1001, true},
               {7, 3600999, false},       {7, 3601000, true},        {7, 3601000 + 10, false},
               {8, 3601001, true},        {-1, 0, true},             {-1, 3599999, false}};
  for (const auto &st : steps)
    EXPECT_EQ(gate.Due(st.Key, st.Now), st.Due) << st.Key << " at " << st.Now;
}

TEST(LogFile, LinePatternOverTheFileBytes) {
  // Cyrillic text reaches the file byte for byte after the stamp.
  std::string got = LogAppended([] { WriteLog("Насос 1 пуск"); });
  EXPECT_TRUE(StampThen(got, "Насос 1 пуск\r\n")) << got;
}

TEST(LogFile, DataBlockDumpsBytesInUpperCaseHex) {
  const unsigned char bytes[] = {0x01, 0xAB, 0x00};
  std::string got = LogAppended([&] { WriteLogData("Frame", bytes, 3); });
  EXPECT_TRUE(StampThen(got, "Frame BuffSize=3\r\n\t\t01 AB 00 \r\n")) << got;
}

TEST(LogFile, SpecialTextsAndLengthsWithoutBytes) {
  const unsigned char bytes[] = {0x55};
  // Text of just CR LF, and empty text with bytes, are written with no stamp. A zero or negative
  // length prints as given, with an empty hex line. A null buffer drops both the BuffSize part and
  // the hex line.
  EXPECT_EQ(LogAppended([] { WriteLog("\r\n"); }), "\r\n\r\n");
  EXPECT_EQ(LogAppended([&] { WriteLogData("", bytes, 1); }), "\r\n");
  std::string zero = LogAppended([&] { WriteLogData("Z", bytes, 0); });
  EXPECT_TRUE(StampThen(zero, "Z BuffSize=0\r\n\t\t\r\n")) << zero;
  std::string negative = LogAppended([&] { WriteLogData("N", bytes, -5); });
  EXPECT_TRUE(StampThen(negative, "N BuffSize=-5\r\n\t\t\r\n")) << negative;
  std::string none = LogAppended([] { WriteLogData("P", nullptr, 7); });
  EXPECT_TRUE(StampThen(none, "P\r\n")) << none;
}

TEST(LogFile, StackTextLinesAreIndentedByTwoTabs) {
  std::string got = LogAppended([] { WriteLogWithStack("Crash"); });
  // 7 is the length of "Crash\r\n", and everything after it is the stack text.
  size_t head = got.find("Crash\r\n");
  ASSERT_NE(head, std::string::npos) << got;
  ASSERT_TRUE(StampThen(got.substr(0, head + 7), "Crash\r\n")) << got;
  std::string rest = got.substr(head + 7);
  ASSERT_GE(rest.size(), 4u);
  EXPECT_EQ(rest.substr(0, 2), "\t\t");
  EXPECT_EQ(rest.substr(rest.size() - 2), "\r\n");
  std::string body = rest.substr(0, rest.size() - 2);
  size_t lines = 0;
  // Every line break inside the body must be followed by the next line's two tabs. More than one
  // break, plus the word main, show that a real stack was written.
  for (size_t p = body.find("\r\n"); p != std::string::npos; p = body.find("\r\n", p + 2)) {
    EXPECT_EQ(body.substr(p + 2, 2), "\t\t") << body;
    ++lines;
  }
  EXPECT_GT(lines, 1u);
  EXPECT_NE(body.find("main"), std::string::npos) << body;
}

TEST(LogFile, WholeLinesFromEightThreads) {
  // Eight threads write 250 lines each at the same time. Each line must come out whole, and the
  // set of thread and line pairs must reach 2000 with no repeat, so no line is lost, split or
  // doubled.
  constexpr int kThreads = 8, kLines = 250;
  std::string got = LogAppended([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i)
          WriteLog("thread " + std::to_string(t) + " line " + std::to_string(i) +
                   " ------------------------------------------------");
      });
    for (auto &th : threads)
      th.join();
  });
  std::set<std::pair<int, int>> seen;
  size_t pos = 0;
  while (pos < got.size()) {
    size_t end = got.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::string l = got.substr(pos, end - pos);
    ASSERT_GT(l.size(), kStampLength) << l;
    ASSERT_TRUE(IsStamp(l.substr(0, kStampLength))) << l;
    int t = -1, i = -1, tail = 0;
    // %n stores how far parsing got without counting as a conversion, so the return is 2 and tail
    // points at the dashes.
    ASSERT_EQ(std::sscanf(l.c_str() + kStampLength, "thread %d line %d %n", &t, &i, &tail), 2) << l;
    EXPECT_EQ(l.substr(kStampLength + tail), std::string(48, '-')) << l;
    EXPECT_TRUE(seen.insert({t, i}).second) << l;
    pos = end + 2;
  }
  EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

TEST(LogFile, DeletedFileIsRecreatedByTheNextLine) {
  WriteLog("before");
  // After the file is removed, the next line creates a new file holding only that line.
  ASSERT_TRUE(std::filesystem::remove(LogPath()));
  WriteLog("after");
  std::string bytes = ReadFileBytes(LogPath());
  EXPECT_TRUE(StampThen(bytes, "after\r\n")) << bytes;
}

// ----------------------------------------------------------- WindowsProp.ini

TEST(WindowsProp, BuiltInTextHoldsTheDefaults) {
  // The same object comes back on each call. It is backed by WindowsProp.ini in the settings
  // folder and holds the built-in defaults.
  TIniFile *ini = GetWindowsPropIni();
  ASSERT_NE(ini, nullptr);
  EXPECT_EQ(ini, GetWindowsPropIni());
  EXPECT_EQ(ini->FileName(), SettingsFolder + "WindowsProp.ini");
  EXPECT_EQ(ini->ReadInteger("THWConfigForm0", "Height", 0), 747);
  EXPECT_EQ(ini->ReadInteger("TPropertyForm1", "ColWidth0", 0), 168);
  EXPECT_EQ(ini->ReadInteger("TMessagesForm1", "Width", 0), 401);
  EXPECT_EQ(ini->ReadString("THWMainForm1", "LeftDockPanelW", ""), "3.26683282852173");
  EXPECT_EQ(ini->ReadString("THWMainForm1", "RightDockPanelW", ""), "1.54663515090942");
  EXPECT_EQ(ini->ReadInteger("THWMainForm1", "FormStyle", 0), 2);
  EXPECT_EQ(ini->ReadInteger("PropertyEditor", "FilterCount", 0), 19);
  EXPECT_EQ(ini->ReadString("PropertyEditor", "Name0", ""), "TTag");
  EXPECT_EQ(ini->ReadString("PropertyEditor", "Name18", ""), "WriteToDBCount");
  TStringList keys;
  ini->ReadSection("THWMainForm1", keys);
  EXPECT_EQ(keys.Count(), 13);
  TStringList sections;
  ini->ReadSections(sections);
  ASSERT_EQ(sections.Count(), 5);
  EXPECT_EQ(sections[0], "THWConfigForm0");
  EXPECT_EQ(sections[4], "PropertyEditor");
  std::string text = BuiltInWindowsProp();
  // The first LF sits right after the first CR, so the built-in text uses CR LF endings.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1) << "lines end in CR LF";
}

TEST(WindowsProp, FileOfAtMostFourBytesIsReplacedFiveKept) {
  const std::string dir = MakeTempDir("prop");
  const std::string builtIn = BuiltInWindowsProp();
  struct Case {
    std::string content;
    bool replaced;
  } cases[] = {{"", true}, {"[a]\n", true}, {"[ab]\n", false}, {"k=1\r\n", false}};
  int n = 0;
  for (const Case &c : cases) {
    std::string path = dir + "WindowsProp" + std::to_string(++n) + ".ini";
    WriteFileBytes(path, c.content);
    EnsureWindowsPropFile(path);
    EXPECT_EQ(ReadFileBytes(path), c.replaced ? builtIn : c.content) << c.content;
  }
  std::string missing = dir + "missing.ini";
  EnsureWindowsPropFile(missing);
  EXPECT_EQ(ReadFileBytes(missing), builtIn);
}

// --------------------------------------------------------------- dock files

TEST(DockFileStream, NewFilesStartFromTheBuiltInLayoutsAndReadAtTheEndRaises) {
  // Index 0 to 4 picks the file suffix L, T, R, B or C.
  const char letters[] = "LTRBC";
  for (int i = 0; i < 5; ++i) {
    TDockFileStream s(i);
    EXPECT_EQ(s.FileName(), SettingsFolder + "WindowsDock." + letters[i]);
    const std::string text = ReadFileBytes(s.FileName());
    // Left, top, right and bottom have a built-in layout; the centre none.
    if (i < 4) {
      EXPECT_EQ(text.rfind("SCADA dock layout 1\n", 0), 0u) << letters[i];
    } else {
      EXPECT_TRUE(text.empty());
    }
    if (i == 0) {
      EXPECT_NE(text.find("MessagesForm"), std::string::npos);
    }
    if (i == 2) {
      EXPECT_LT(text.find("HWConfigForm"), text.find("PropertyForm"));
    }
    // Moving to the end makes the read find nothing. The centre file is empty, so it is already at
    // its end.
    if (i < 4)
      s.Seek(0, soEnd);
    unsigned char buf[8];
    // The buffer is filled with 0xFF so the check below shows that the failed read zeroes all of
    // it.
    std::memset(buf, 0xFF, sizeof buf);
    try {
      s.Read(buf, sizeof buf);
      ADD_FAILURE() << "no EReadError";
    } catch (const EReadError &e) {
      EXPECT_STREQ(e.what(), "TDockFileStream.Read error");
    }
    for (unsigned char b : buf)
      EXPECT_EQ(b, 0);
  }
  EXPECT_THROW(TDockFileStream(5), EScadaError);
}

TEST(DockFileStream, WriteReopenReadAndSmallFilesStartOver) {
  {
    TDockFileStream s(1);
    s.WriteBuffer("layout-data", 11);
    // Reopen goes back to the start of the file, so the 11 bytes just written are read back.
    s.Reopen();
    char buf[11] = {};
    EXPECT_EQ(s.Read(buf, 11), 11);
    EXPECT_EQ(std::string(buf, 11), "layout-data");
    s.CloseFile();
    EXPECT_THROW(s.Read(buf, 1), EReadError);
  }
  {
    TDockFileStream kept(1); // more than 4 bytes: opened as it is
    char buf[6] = {};
    EXPECT_EQ(kept.Read(buf, 6), 6);
    EXPECT_EQ(std::string(buf, 6), "layout");
  }
  // A four-byte file is small enough to be replaced by the built-in layout when opened.
  WriteFileBytes(SettingsFolder + "WindowsDock.R", "abcd");
  TDockFileStream small(2);
  EXPECT_NE(ReadFileBytes(small.FileName()).find("PropertyForm"), std::string::npos);
}

// ----------------------------------------------------------------- TGUIClass

TEST(GUIClass, DefaultsAndLoadFromIni) {
  ASSERT_NE(GUIClass, nullptr);
  // The defaults are a 1000 update interval and a 12-point Tahoma that is not bold. The family
  // compared is the one SubstituteFontFamily gives for Tahoma.
  EXPECT_EQ(GUIClass->UpdateInterval, 1000);
  EXPECT_EQ(GUIClass->FontName(), "Tahoma");
  EXPECT_EQ(GUIClass->Font().pointSize(), 12);
  EXPECT_FALSE(GUIClass->Font().bold());
  EXPECT_EQ(GUIClass->Font().family(), SubstituteFontFamily("Tahoma"));

  const std::string dir = MakeTempDir("gui");
  WriteFileBytes(dir + "gui.ini", "[Settings]\r\nUpdateInterval=250\r\n[GUI]\r\nFontName=Courier "
                                  "New\r\nFontSize=10\r\nFontBold=1\r\n");
  TIniFile ini(dir + "gui.ini");
  TGUIClass g;
  QWidget mainWindow;
  SetApplicationMainWindow(&mainWindow);
  // LoadFromIni reads UpdateInterval from [Settings] and the font from [GUI]. The font then shows
  // up on tool tips and on the registered main window.
  g.LoadFromIni(&ini);
  EXPECT_EQ(g.UpdateInterval, 250);
  EXPECT_EQ(g.FontName(), "Courier New");
  EXPECT_EQ(g.Font().family(), SubstituteFontFamily("Courier New"));
  EXPECT_EQ(g.Font().pointSize(), 10);
  EXPECT_TRUE(g.Font().bold());
  EXPECT_EQ(QToolTip::font().family(), g.Font().family());
  EXPECT_EQ(mainWindow.font().family(), g.Font().family());
  EXPECT_TRUE(mainWindow.font().bold());

  // Missing keys keep what is there.
  TIniFile empty(dir + "none.ini");
  g.LoadFromIni(&empty);
  EXPECT_EQ(g.UpdateInterval, 250);
  EXPECT_EQ(g.FontName(), "Courier New");
  EXPECT_TRUE(g.Font().bold());
  SetApplicationMainWindow(nullptr);
  EXPECT_FALSE(IsInsideIDE());
}

TEST(GUIClass, MainWindowPointerClearsWhenTheWindowGoes) {
  auto w = std::make_unique<QWidget>();
  SetApplicationMainWindow(w.get());
  EXPECT_EQ(ApplicationMainWindow(), w.get());
  // Destroying the widget clears the registered pointer without another call to
  // SetApplicationMainWindow.
  w.reset();
  EXPECT_EQ(ApplicationMainWindow(), nullptr);
  ASSERT_NE(GUIClass, nullptr);
  GUIClass->FontChanged(); // no window: nothing to touch
}
