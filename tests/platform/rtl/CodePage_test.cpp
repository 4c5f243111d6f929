// Conversion between UTF-8 and the process code page.
#include "rtl/CodePage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::string AllBytes(int from, int to) {
  std::string s;
  for (int b = from; b <= to; ++b)
    s.push_back(static_cast<char>(b));
  return s;
}

TEST(CodePage, DefaultIsWindows1251) {
  EXPECT_EQ(ProcessCodePage(), "WINDOWS-1251");
  EXPECT_EQ(Utf8ToAnsi("Тест"), "\xD2\xE5\xF1\xF2");
  EXPECT_EQ(AnsiToUtf8("\xD2\xE5\xF1\xF2"), "Тест");
  const struct {
    const char *utf8;
    const char *ansi;
  } cases[] = {
      {"і", "\xB3"},      {"ї", "\xBF"},
      {"є", "\xBA"},      {"ґ", "\xB4"},
      {"Ґ", "\xA5"},      {"ё", "\xB8"},
      {"№", "\xB9"},      {"€", "\x88"},
      {"«»", "\xAB\xBB"}, {"\xC2\xA0", "\xA0"},
      {"я", "\xFF"},      {"plain ASCII 0123", "plain ASCII 0123"},
      {"", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.utf8;
  }
}

TEST(CodePage, EveryByteSurvivesARoundTrip) {
  const std::string bytes = AllBytes(0, 255);
  const std::string utf8 = AnsiToUtf8(bytes);
  EXPECT_EQ(Utf8ToAnsi(utf8), bytes);
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string one(1, static_cast<char>(b));
    std::string u = AnsiToUtf8(one);
    EXPECT_GE(u.size(), 2u) << b; // every high byte becomes a non-ASCII character
    EXPECT_EQ(Utf8ToAnsi(u), one) << b;
  }
  // 0x98 has no character in windows-1251; it travels as U+0098
  EXPECT_EQ(AnsiToUtf8("\x98"), "\xC2\x98");
  EXPECT_EQ(Utf8ToAnsi("\xC2\x98"), "\x98");
}

TEST(CodePage, UnmappableAndInvalidBecomeQuestionMarks) {
  const struct {
    const char *utf8;
    const char *ansi;
  } cases[] = {
      {"中", "?"},             // CJK: not in the code page
      {"a😀b", "a?b"},          // outside the BMP: one character, one "?"
      {"\xC3\xA9", "?"},       // é is not in windows-1251
      {"\xFF", "?"},           // never valid in UTF-8
      {"a\xD0", "a?"},         // cut at the end
      {"\xE2\x82x", "??x"},    // cut in the middle
      {"\xC0\xAF", "??"},      // overlong "/"
      {"\xED\xA0\x80", "???"}, // a surrogate
      {"Т\x80"
       "ест",
       "\xD2?\xE5\xF1\xF2"}, // stray continuation byte
  };
  for (const auto &c : cases)
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

TEST(CodePage, ConvertsFromManyThreads) {
  const std::string text = "Насос №3 працює, ґудзик і їжак";
  const std::string bytes = Utf8ToAnsi(text);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        if (AnsiToUtf8(bytes) != text || Utf8ToAnsi(text) != bytes)
          ++failures[t];
    });
  for (auto &th : threads)
    th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

// Changes the process code page, so it restores windows-1251 at the end.
TEST(CodePage, AnotherCodePageCanBeChosen) {
  EXPECT_FALSE(SetProcessCodePage("NO-SUCH-CODE-PAGE"));
  EXPECT_FALSE(SetProcessCodePage("UTF-8")); // not a single-byte code page
  EXPECT_FALSE(SetProcessCodePage("CP936"));
  EXPECT_EQ(ProcessCodePage(), "WINDOWS-1251");
  ASSERT_TRUE(SetProcessCodePage("CP1252"));
  EXPECT_EQ(ProcessCodePage(), "CP1252");
  EXPECT_EQ(Utf8ToAnsi("€é"), "\x80\xE9");
  EXPECT_EQ(Utf8ToAnsi("Тест"), "????");
  EXPECT_EQ(AnsiToUtf8("\x80\xE9"), "€é");
  const std::string bytes = AllBytes(0, 255);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(bytes)), bytes); // 0x81, 0x8D ... are undefined here
  ASSERT_TRUE(SetProcessCodePage("WINDOWS-1251"));
  EXPECT_EQ(Utf8ToAnsi("Тест"), "\xD2\xE5\xF1\xF2");
}

} // namespace
