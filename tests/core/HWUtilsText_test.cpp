/*
 * Checks the core utility routines against fixed expectations: the millisecond and microsecond
 * ticks, the start routines, hex and BCD conversion, the port-read provider, the cached computer
 * name, splitting, trimming and quoting of text, comparison of passwords typed in another keyboard
 * layout, duration formatting, and loading of the instrument address table. The tests share
 * process state: the core units must already be started, no message hook may be set, and any test
 * that swaps a provider or an error seam puts it back before it ends. LoadIPDescriptionFile fills
 * the shared table that IPDescription returns, and a failed load leaves that table empty, so each
 * address test reads the table right after its own load. Errors from loading go through the core
 * error output, which one test routes into gErrors.
 */
#include "HWUtilsDialogs.h"
#include "HWUtilsText.h"
#include "MessagesU.h"

#include "CoreUnits.h"
#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "rtl/CodePage.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using scada_test::MakeTempDir;
using scada_test::ReadFileBytes;
using scada_test::WriteFileBytes;

// ------------------------------------------------------------------ clocks

TEST(Clocks, MillisecondAndMicrosecondTicksAdvance) {
  // Each clock is read just before and just after a 30 ms sleep; the lower bounds allow 1 ms of
  // rounding, and the 5000 ms ceiling only catches a tick counted in the wrong unit.
  int64_t ms0 = GetTickMs(), us0 = GetTickUs();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  int64_t ms1 = GetTickMs(), us1 = GetTickUs();
  EXPECT_GE(ms1 - ms0, 29);
  EXPECT_LT(ms1 - ms0, 5000);
  EXPECT_GE(us1 - us0, 29000);
  // The microsecond tick divided by 1000 must land within 2 ms of the millisecond tick, so both
  // clocks count from the same origin and not just at the same rate.
  EXPECT_NEAR(double(us1 / 1000), double(ms1), 2.0);
}

TEST(Clocks, StartWritesTheFrequencyLineToStderr) {
  // Descriptor 2 is pointed at a temp file while StartHWUtilsText runs, so the line it writes to
  // stderr can be read back exactly.
  std::string path = MakeTempDir("err") + "stderr.txt";
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  // The duplicate of the real stderr is what restores descriptor 2 afterwards; without it the rest
  // of the run would write into the temp file.
  int saved = dup(2);
  dup2(file, 2);
  StartHWUtilsText();
  dup2(saved, 2);
  close(saved);
  close(file);
  // The expected line reports 1000000000 Hz, which is one tick per nanosecond.
  EXPECT_EQ(ReadFileBytes(path), "QueryPerformanceFrequency= 1000000000 Гц (1 нс)\n");
}

// The environment has already started the core units; a second StartCoreUnits must keep the same
// GUIClass object and settings folder rather than rebuild them.
TEST(CoreStart, SecondStartDoesNothing) {
  ASSERT_TRUE(CoreUnitsStarted());
  TGUIClass *before = GUIClass;
  std::string settings = SettingsFolder;
  StartCoreUnits();
  EXPECT_EQ(GUIClass, before);
  EXPECT_EQ(SettingsFolder, settings);
}

// ----------------------------------------------------------------- numbers

TEST(Numbers, HexStrToIntStopsAtTheFirstNonDigitAndKeepsLow32Bits) {
  // HexStrToInt shifts in one hex digit at a time and stops at the first other character, so "1G"
  // gives 1 and "G1" gives 0. Only the low 32 bits survive: "123456789" drops its leading 1 to
  // give 0x23456789, and "1FFFFFFFF" keeps 0xFFFFFFFF, read as -1.
  struct Case {
    const char *text;
    int32_t value;
  } cases[] = {{"1F", 31},        {"1G", 1},
               {"", 0},           {"ff", 255},
               {"G1", 0},         {"7FFFFFFF", 0x7FFFFFFF},
               {"FFFFFFFF", -1},  {"123456789", 0x23456789},
               {"1FFFFFFFF", -1}, {"ABCDEF0123456789", 0x23456789}};
  for (const Case &c : cases)
    EXPECT_EQ(HexStrToInt(c.text), c.value) << c.text;
  // One negative and one positive argument check that IntMin and IntMax compare signed values.
  EXPECT_EQ(IntMin(-3, 2), -3);
  EXPECT_EQ(IntMax(-3, 2), 2);
}

TEST(Numbers, IntToBCDKeepsFourDecimalDigits) {
  // IntToBCD keeps the four lowest decimal digits, one per nibble: 12345 becomes 2345, packed as
  // 0x2345. The value -1 is expected to give the same code as 65535.
  struct Case {
    int32_t value;
    uint16_t bcd;
  } cases[] = {{1234, 0x1234}, {65535, 0x5535}, {12345, 0x2345}, {0, 0}, {9, 9}, {-1, 0x5535}};
  for (const Case &c : cases)
    EXPECT_EQ(IntToBCD(c.value), c.bcd) << c.value;
}

TEST(Numbers, PortReadByteNeedsAProvider) {
  EXPECT_THROW(PortReadByte(0x3F8), EScadaError);
  // The provider returns port + 1 truncated to a byte, so 0x3FD yields 0x3FE, which is cut to
  // 0xFE. Setting nullptr removes the provider again, so later PortReadByte calls throw as before.
  SetPortReadProvider([](uint16_t port) -> uint8_t { return static_cast<uint8_t>(port + 1); });
  EXPECT_EQ(PortReadByte(0x3FD), 0xFE);
  SetPortReadProvider(nullptr);
  EXPECT_THROW(PortReadByte(0x3F8), EScadaError);
}

TEST(Numbers, ComputerNameIsTheFirstLabelInUpperCase) {
  std::string host = os::HostName();
  // The expected value is the host name up to its first dot, upper-cased and cut to 15 characters;
  // "node7.lab" would give "NODE7".
  std::string expected = UpperCase(host.substr(0, host.find('.'))).substr(0, 15);
  EXPECT_EQ(GetComputerNameCached(), expected);
  EXPECT_LE(GetComputerNameCached().size(), 15u);
  EXPECT_EQ(GetComputerNameCached().find('.'), std::string::npos);
}

// ------------------------------------------------------------------- texts

TEST(Texts, SplitStringKeepsEmptyPiecesButNoTrailingOne) {
  using V = std::vector<std::string>;
  // An empty piece between two separators is kept, but the empty piece after a final separator is
  // not. So "a;;b;" gives three pieces, ";" gives one empty piece, and "" gives none.
  EXPECT_EQ(SplitString("a;;b;", ";"), (V{"a", "", "b"}));
  EXPECT_EQ(SplitString("", ";"), V{});
  EXPECT_EQ(SplitString(";", ";"), V{""});
  EXPECT_EQ(SplitString("abc", ";"), V{"abc"});
  // A separator of several characters matches only as a whole, so the single slash in "a/b//c"
  // stays inside the first piece.
  EXPECT_EQ(SplitString("a//b//", "//"), (V{"a", "b"}));
  EXPECT_EQ(SplitString("a/b//c", "//"), (V{"a/b", "c"}));
  // 150 terminated numbers make 150 pieces; adding "end" without a separator adds a 151st, which
  // checks that the last unterminated piece is kept.
  std::string many;
  for (int i = 0; i < 150; ++i)
    many += std::to_string(i) + ";";
  EXPECT_EQ(SplitString(many, ";").size(), 150u);
  std::vector<std::string> pieces = SplitString(many + "end", ";");
  ASSERT_EQ(pieces.size(), 151u);
  EXPECT_EQ(pieces[149], "149");
  EXPECT_EQ(pieces[150], "end");
}

TEST(Texts, DelimitedItemsOverwriteButNeverGrowTheList) {
  TStringList list;
  list.Add("x");
  list.Add("y");
  list.Add("z");
  // DelimitedToItems writes into existing entries only. "a,b" overwrites the first two and leaves
  // "z"; "1,,3,4,5" fills the three slots with "1", "" and "3" and drops 4 and 5.
  DelimitedToItems("a,b", ',', list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "a");
  EXPECT_EQ(list[1], "b");
  EXPECT_EQ(list[2], "z");
  DelimitedToItems("1,,3,4,5", ',', list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], "");
  EXPECT_EQ(list[2], "3");

  // Numbers go into the entries' object slots as pointer-sized integers. "x" is not a number and
  // gives 0, and 99 has no entry left to land in.
  DelimitedIntsToObjects("10,x,7,99", ',', list);
  EXPECT_EQ(reinterpret_cast<intptr_t>(list.Objects(0)), 10);
  EXPECT_EQ(reinterpret_cast<intptr_t>(list.Objects(1)), 0);
  EXPECT_EQ(reinterpret_cast<intptr_t>(list.Objects(2)), 7);
  EXPECT_EQ(list[2], "3"); // texts untouched
}

TEST(Texts, TrimmingZerosQuotesAndTags) {
  std::string s = " a b \t\r\n ";
  // Only the end is trimmed, including tab, CR and LF; the leading space stays.
  TrimTrailingSpace(s);
  EXPECT_EQ(s, " a b");

  struct Pair {
    const char *in, *out;
  };
  // Zeros are dropped only after a decimal point, and the point goes too once nothing follows it.
  // So "12.500" gives "12.5" and "100.00" gives "100", while "100" keeps its zeros.
  for (Pair p : {Pair{"12.500", "12.5"},
                 {"3.000", "3"},
                 {"100", "100"},
                 {"0.0", "0"},
                 {"100.00", "100"},
                 {"1.05", "1.05"}})
    EXPECT_EQ(StripTrailingZeros(p.in), p.out) << p.in;
  // Each single quote is doubled, wherever it stands.
  for (Pair p : {Pair{"it's", "it''s"}, {"end'", "end''"}, {"'", "''"}, {"none", "none"}})
    EXPECT_EQ(EscapeSQLQuotes(p.in), p.out) << p.in;
  // Each run from '<' to '>' is removed; a lone '>', as in "5 > 3", is kept.
  for (Pair p : {Pair{"<b>Pump</b> 1", "Pump 1"},
                 {"no tags", "no tags"},
                 {"<i>a</i>b", "ab"},
                 {"a<br>b", "ab"},
                 {"<a href='x'>Link</a>!", "Link!"},
                 {"<b><i>x</i></b> y", "x y"},
                 {"5 > 3", "5 > 3"}})
    EXPECT_EQ(StripHtmlTags(p.in), p.out) << p.in;
  // Leading spaces are skipped, and the field must open with a quote or the result is empty. A
  // doubled quote inside yields one quote, and the first single quote closes the field, so
  // "'it''s' tail" gives "it's". A missing closing quote takes the rest of the text.
  for (Pair p : {Pair{"  'abc'  ", "abc"},
                 {"'it''s' tail", "it's"},
                 {"abc", ""},
                 {"'open", "open"},
                 {"", ""},
                 {"''", ""}})
    EXPECT_EQ(ExtractQuotedField(p.in), p.out) << p.in;
}

// -------------------------------------------------------- SameTextAnyLayout

TEST(SameTextAnyLayout, LatinPasswordTypedInOtherLayouts) {
  // A typed text matches when it has the same length and each character sits on the same key as
  // the stored one in the Latin, Russian or Ukrainian layout, with case ignored. For example, q
  // and й share a key, as do p and з, ; and ж, [ and х. A different key, as in "qwertz", or a
  // different length fails.
  struct Case {
    const char *stored, *typed;
    bool same;
  } cases[] = {
      {"Abc", "aBC", true},
      {"", "", true},
      {"qwerty", "йцукен", true}, // Russian layout
      {"qwerty", "ЙЦУКЕН", true}, // Russian, caps
      {"QWERTY", "йЦуКеН", true},
      {"password", "зфыыцщкв", true}, // Russian
      {"password", "зфііцщкв", true}, // Ukrainian
      {"PassWord", "ЗФІІЦЩКВ", true}, // Ukrainian, caps
      {"secret1!", "Іускуе1!", true}, // Ukrainian with digits and shifted symbols
      {"a;b", "фжи", true},           // home-row punctuation key
      {"pass,", "зфыыб", true},       // lower-row punctuation key
      {"[x]", "хчъ", true},
      {"пароль", "gfhjkm", true},  // Cyrillic password typed in Latin
      {"pass", "зфыыы", false},    // longer
      {"pass", "зфы", false},      // shorter
      {"qwerty", "йцукеа", false}, // one wrong key
      {"qwerty", "qwertz", false},
      {"abc", "", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(SameTextAnyLayout(c.stored, c.typed), c.same) << c.stored << " / " << c.typed;
}

// ------------------------------------------------------------ FormatDuration

TEST(FormatDuration, UnitsComeFromOneRoundedTotal) {
  // Durations are fractions of a day, so s is one second and ms one millisecond.
  const double s = 1.0 / 86400, m = 60 * s, h = 60 * m, ms = s / 1000;
  struct Case {
    double x;
    const char *text;
  } cases[] = {
      {0, "0с"},
      {42 * s, "42с"},
      {5 * m + 3 * s, "5хв 03с"},
      {3 * h + 7 * m, "3г 07хв"},
      {1 + 30 * m, "24г 30хв"},
      {1.0, "24г 00хв"},
      {2 + 3 * h, "2дн 03г"},
      {1 - 0.4 * ms, "24г 00хв"}, // rounds up to one whole day
      {1 - 1 * ms, "23г 59хв"},
      {2 - 0.4 * ms, "2дн 00г"}, // never "1дн 24г"
      {59.4 * s, "59с"},
      {59.9996 * s, "1хв 00с"},
  };
  // The labels are с for seconds, хв for minutes, г for hours and дн for days, and a value under
  // two days is shown in hours. The total is rounded once to whole seconds before it is split. So
  // 1 day less 0.4 ms becomes 86400 s and prints "24г 00хв", and 2 days less 0.4 ms becomes 172800
  // s and prints "2дн 00г" rather than "1дн 24г". Likewise 59.9996 s rounds to 60 and rolls into a
  // minute.
  for (const Case &c : cases)
    EXPECT_EQ(FormatDuration(c.x), c.text) << c.x;
  // A value as large as a calendar date is printed as a date and time, while 400 days still prints
  // as a duration.
  EXPECT_EQ(FormatDuration(EncodeDateTime(2026, 12, 14, 11, 18, 48, 0)), "2026.12.14 11:18:48");
  EXPECT_EQ(FormatDuration(EncodeDateTime(2000, 1, 1, 0, 0, 5, 0)), "2000.01.01 00:00:05");
  EXPECT_EQ(FormatDuration(400 + 2 * h), "400дн 02г");
}

// ------------------------------------------------- instrument address table

namespace {

// Every text passed to the error output while CaptureError is installed lands here, in order.
std::vector<std::string> gErrors;
void CaptureError(const std::string &text) {
  gErrors.push_back(text);
}

// Four Vexa calls, each on its own CRLF line: one with all eight arguments, one with five and a
// padded address, one preceded by other script on the same line, and one with only a name. Three
// rows are expected, so the call that follows other script is skipped, while the indented ones are
// read.
const char kVexaPage[] =
    "<html><script>\r\n"
    "  Vexa(Pump1, 'f1', '192.168.0.10', './pages/p1.html', 'x', 'a;b;c', '<b>Насос</b> 1', "
    "'AO;AI3;')\r\n"
    "Vexa(Valve, 'f2', ' 10.0.0.2 ', 'http://x/y', 'unused')\r\n"
    "var v = 1; Vexa(ignored, 'a', 'b', 'c')\r\n"
    "\tVexa(Short)\r\n"
    "</script></html>\r\n";

void ExpectVexaTable(const std::string &dir) {
  const TIPDescription &d = IPDescription();
  ASSERT_EQ(d.Names.Count(), 3);
  // Every column has one entry per accepted call, even when the call gave fewer arguments, so a
  // row index means the same entry in every list.
  for (const TStringList *l : {&d.Field1, &d.Addresses, &d.Paths, &d.Sub1, &d.Sub2, &d.Sub3,
                               &d.Texts, &d.Kind1, &d.Kind2, &d.Kind3})
    EXPECT_EQ(l->Count(), 3);
  EXPECT_EQ(d.Names[0], "Pump1");
  EXPECT_EQ(d.Field1[0], "f1");
  EXPECT_EQ(d.Addresses[0], "192.168.0.10");
  // A relative path is prefixed with the page's folder as it stands, without normalising the "./";
  // a URL such as the second row's is kept as given.
  EXPECT_EQ(d.Paths[0], dir + "./pages/p1.html");
  // The 'a;b;c' argument is split over Sub1 to Sub3, and the tags of '<b>Насос</b> 1' are stripped
  // into Texts.
  EXPECT_EQ(d.Sub1[0], "a");
  EXPECT_EQ(d.Sub3[0], "c");
  EXPECT_EQ(d.Texts[0], "Насос 1");
  // Kinds come from the semicolon list by position. Where an entry is missing, as the third one
  // here or all three in the next row, the result is AO, AI1 and AI2 respectively.
  EXPECT_EQ(d.Kind1[0], "AO");
  EXPECT_EQ(d.Kind2[0], "AI3");
  EXPECT_EQ(d.Kind3[0], "AI2");

  EXPECT_EQ(d.Names[1], "Valve");
  // The address loses the spaces around it.
  EXPECT_EQ(d.Addresses[1], "10.0.0.2");
  EXPECT_EQ(d.Paths[1], "http://x/y");
  EXPECT_EQ(d.Sub1[1], "");
  EXPECT_EQ(d.Texts[1], "");
  EXPECT_EQ(d.Kind1[1], "AO");
  EXPECT_EQ(d.Kind2[1], "AI1");
  EXPECT_EQ(d.Kind3[1], "AI2");

  EXPECT_EQ(d.Names[2], "Short");
  EXPECT_EQ(d.Addresses[2], "");
}

} // namespace

TEST(IPDescription, HtmlFileInCodePageOrUtf8WithMark) {
  // The page is written once converted to the ANSI code page and once as UTF-8 with a byte-order
  // mark, and both must give the same table. Spaces around the file name are trimmed, and the
  // upper-case extension is still read as HTML.
  std::string dir = MakeTempDir("ip") + "sub/";
  std::filesystem::create_directories(dir);
  WriteFileBytes(dir + "plant.html", Utf8ToAnsi(kVexaPage));
  EXPECT_TRUE(LoadIPDescriptionFile("  " + dir + "plant.html ", false, false));
  ExpectVexaTable(dir);

  WriteFileBytes(dir + "utf8.HTML", std::string("\xEF\xBB\xBF") + kVexaPage);
  EXPECT_FALSE(LoadIPDescriptionFile(dir + "utf8.HTML", false, true)); // silent: false
  ExpectVexaTable(dir);
}

TEST(IPDescription, PlainTextFileOfAddressesAndTexts) {
  std::string dir = MakeTempDir("ip");
  // A non-HTML file gives one entry per line. The text before "//" is the trimmed address, and the
  // text after it, with tags stripped, is the description. Vexa calls are not parsed here, the
  // last line needs no line ending, and Names stays empty.
  WriteFileBytes(dir + "list.txt", Utf8ToAnsi("192.168.0.1 // <i>Котел</i> 1\r\n 10.0.0.5 \r\n"
                                              "Vexa(a, 'b', 'c')//x"));
  EXPECT_TRUE(LoadIPDescriptionFile(dir + "list.txt", false, false));
  const TIPDescription &d = IPDescription();
  ASSERT_EQ(d.Addresses.Count(), 3);
  EXPECT_EQ(d.Addresses[0], "192.168.0.1");
  EXPECT_EQ(d.Addresses[1], "10.0.0.5");
  EXPECT_EQ(d.Addresses[2], "Vexa(a, 'b', 'c')");
  ASSERT_EQ(d.Texts.Count(), 3);
  EXPECT_EQ(d.Texts[0], "Котел 1");
  EXPECT_EQ(d.Texts[1], "");
  EXPECT_EQ(d.Texts[2], "x");
  EXPECT_EQ(d.Names.Count(), 0);
}

TEST(IPDescription, ErrorsGoToTheErrorOutputUnlessSilent) {
  // There are five failing loads, two of them silent, so exactly three messages arrive: for a
  // blank name, a missing file and a missing resource. Passing true as the second argument asks
  // for a built-in resource.
  SetCoreErrorOutput(CaptureError);
  gErrors.clear();
  EXPECT_FALSE(LoadIPDescriptionFile("  ", false, false));
  EXPECT_FALSE(LoadIPDescriptionFile("nofile.html", false, false));
  EXPECT_FALSE(LoadIPDescriptionFile("Vexa", true, false)); // the resource is not built in
  EXPECT_FALSE(LoadIPDescriptionFile("nofile.html", false, true));
  EXPECT_FALSE(LoadIPDescriptionFile("Vexa", true, true));
  ASSERT_EQ(gErrors.size(), 3u);
  EXPECT_EQ(gErrors[0], "Не задан файл описания IP адресов");
  // The name and the reason are separated by a bare CR.
  EXPECT_EQ(gErrors[1], "nofile.html\r- ошибка чтения файла");
  EXPECT_EQ(gErrors[2], "Vexa\r- ошибка чтения файла");
  // The failed loads leave the shared table empty.
  EXPECT_EQ(IPDescription().Addresses.Count(), 0);
  SetCoreErrorOutput(nullptr);
}

TEST(CoreSeams, DefaultErrorOutputAndBoxWriteToTheLog) {
  // The dialogs unit fills both seams at start; take them out to see the
  // defaults, then put the unit's back.
  SetCoreErrorOutput(nullptr);
  // With both seams cleared, the defaults write each text to the log file as a tab, the text and
  // CRLF. StartHWUtilsDialogsUnit runs before the log is read, so the dialog unit's handlers are
  // back in place for later tests.
  SetCoreErrorBox(nullptr);
  CoreErrorOutput("error line one");
  CoreErrorBox("HWUtils except");
  StartHWUtilsDialogsUnit();
  std::string log = ReadFileBytes(GetLogFileName());
  EXPECT_NE(log.find("\terror line one\r\n"), std::string::npos);
  EXPECT_NE(log.find("\tHWUtils except\r\n"), std::string::npos);
}

TEST(CoreSeams, ErrorOutputWithoutAMessageLogStillReachesTheLog) {
  // With no message hook set, CoreErrorOutput must still write to the log without relying on a
  // listener.
  ASSERT_EQ(GetMessageHook(), nullptr);
  CoreErrorOutput("error line two");
  std::string log = ReadFileBytes(GetLogFileName());
  EXPECT_NE(log.find("\terror line two\r\n"), std::string::npos);
}
