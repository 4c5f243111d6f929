// Format, FormatDateTime, TDateTime, rounding, number parsing and the
// case-insensitive text routines.
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// actual is filled when the case array is built. An exception from Format therefore ends the whole
// test, not just one row.
struct FormatCase {
  const char *fmt;
  std::string expected;
  std::string actual;
};

// A fixed address makes "%p" output predictable: 16 upper-case hex digits, padded with zeros.
const void *const kPtr = reinterpret_cast<const void *>(uintptr_t{0x1234ABCD});
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The explicit values make "%d" of Kind::Second print 2.
enum class Kind { First = 1, Second = 2 };

TEST(Format, IntegersWidthPrecisionAndHex) {
  // A leading "0" here is read as part of the width, not as zero-padding: "%02d" gives " 5". Zeros
  // come only from the precision, as "%0.2d" gives "05". "%u" and "%x" show negative 32-bit values
  // as 32-bit unsigned. A 64-bit value that fits in 32 bits also prints 8 hex digits, while one
  // outside that range prints all 64 bits.
  const FormatCase cases[] = {
      {"%d", "42", Format("%d", 42)},
      {"%02d", " 5", Format("%02d", 5)},
      {"%0.2d", "05", Format("%0.2d", 5)},
      {"%.3d", "-005", Format("%.3d", -5)},
      {"%5d", "  -42", Format("%5d", -42)},
      {"%-5d|", "42   |", Format("%-5d|", 42)},
      {"%d max", "9223372036854775807", Format("%d", std::numeric_limits<int64_t>::max())},
      {"%d min", "-9223372036854775808", Format("%d", std::numeric_limits<int64_t>::min())},
      {"%D", "7", Format("%D", 7)},
      {"%d bool", "1", Format("%d", true)},
      {"%u", "4294967295", Format("%u", -1)},
      {"%x", "FF", Format("%x", 255)},
      {"%0.2X", "0A", Format("%0.2X", 10)},
      {"%x -1", "FFFFFFFF", Format("%x", -1)},
      {"%x int64 -1", "FFFFFFFF", Format("%x", int64_t{-1})},
      {"%x wide", "123456789", Format("%x", int64_t{0x123456789})},
      {"%x wide negative", "FFFFFFFF00000000", Format("%x", int64_t{-4294967296})},
      {"%8.4x", "    00AB", Format("%8.4x", 0xAB)},
      {"%*d", "   42", Format("%*d", 5, 42)},
      {"%-*d|", "42   |", Format("%-*d|", 5, 42)},
      {"%.*d", "00042", Format("%.*d", 5, 42)},
      {"%p", "000000001234ABCD", Format("%p", kPtr)},
      {"%20p", "    000000001234ABCD", Format("%20p", kPtr)},
      {"%p nullptr", "0000000000000000", Format("%p", nullptr)},
      {"%d enum", "2", Format("%d", Kind::Second)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.fmt;
}

TEST(Format, TextsAndIndexes) {
  // An index written as "n:" picks argument n, and the next specifier without an index goes on
  // from n+1. So "%1:s %s %0:s" gives b, then c, then a. The width after an index still applies,
  // as "%1:-4s" shows.
  const FormatCase cases[] = {
      {"%s", "abc", Format("%s", "abc")},
      {"%S", "abc", Format("%S", std::string("abc"))},
      {"%-14s|", "abc           |", Format("%-14s|", "abc")},
      {"%6s", "   abc", Format("%6s", std::string_view("abc"))},
      {"%.2s", "ab", Format("%.2s", "abc")},
      {"%s char", "x", Format("%s", 'x')},
      {"%5s empty", "     ", Format("%5s", "")},
      // widths and precision count characters, not UTF-8 bytes
      {"%-6s| Cyrillic", "Тест  |", Format("%-6s|", "Тест")},
      {"%.2s Cyrillic", "Те", Format("%.2s", "Тест")},
      {"%1:s %0:s", "b a", Format("%1:s %0:s", "a", "b")},
      {"%1:s %s %0:s", "b c a", Format("%1:s %s %0:s", "a", "b", "c")},
      {"%0:s-%0:s", "a-a", Format("%0:s-%0:s", "a")},
      {"%1:-4s|", "b   |", Format("%1:-4s|", "a", "b")},
      {"%%", "100% sure", Format("100%% sure")},
      {"no specifiers", "plain text", Format("plain text")},
      {"mixed", "Tag T1 = 3.50 (7)", Format("Tag %s = %.2f (%d)", "T1", 3.5, 7)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.fmt;
}

TEST(Format, Floats) {
  // "%f" defaults to two decimals. Rounding follows the exact binary value: 0.125 and -1.25 are
  // exact halves and round away from zero, while 1.005 is stored just below half and gives "1.00".
  // "%e" counts significant digits, 15 by default, with a signed exponent of at least three
  // digits. "%g" keeps up to 15 significant digits and uses an exponent from 1e15 up and below
  // 1e-4. "%n" groups thousands; "%m" also adds the currency text.
  const FormatCase cases[] = {
      {"%f", "3.14", Format("%f", 3.14159)},
      {"%.0f half", "3", Format("%.0f", 2.5)},
      {"%.2f half", "0.13", Format("%.2f", 0.125)},
      {"%.2f binary below half", "1.00", Format("%.2f", 1.005)},
      {"%.1f negative", "-1.3", Format("%.1f", -1.25)},
      {"%.2f negative zero", "0.00", Format("%.2f", -0.001)},
      {"%f tiny", "0.00", Format("%f", 1e-20)},
      {"%1.3f", "2.000", Format("%1.3f", 2.0)},
      {"%8.3f", "  -1.500", Format("%8.3f", -1.5)},
      {"%-*.*f|", "3.1     |", Format("%-*.*f|", 8, 1, 3.14159)},
      {"%e", "1.00000000000000E+003", Format("%e", 1000.0)},
      {"%e zero", "0.00000000000000E+000", Format("%e", 0.0)},
      {"%.3e", "-1.23E-004", Format("%.3e", -0.000123456)},
      {"%.4E", "1.235E+100", Format("%.4E", 1.2345e100)},
      {"%.2e", "1.5E-012", Format("%.2e", 1.5e-12)},
      {"%.1e", "-3E+045", Format("%.1e", -3e45)},
      {"%g", "0.1", Format("%g", 0.1)},
      {"%g whole", "100", Format("%g", 100.0)},
      {"%g big", "1E20", Format("%g", 1e20)},
      {"%g small", "1.5E-10", Format("%g", 1.5e-10)},
      {"%g 1e-4", "0.0001", Format("%g", 0.0001)},
      {"%g 1e-5", "1E-5", Format("%g", 0.00001)},
      {"%g 15 digits", "123456789012345", Format("%g", 123456789012345.0)},
      {"%g 1e15", "1E15", Format("%g", 1e15)},
      {"%g third", "0.333333333333333", Format("%g", 1.0 / 3)},
      {"%.3g", "0.667", Format("%.3g", 2.0 / 3)},
      {"%g float", "0.5", Format("%g", 0.5f)},
      {"%n", "1,234,567.89", Format("%n", 1234567.891)},
      {"%.0n", "-1,235", Format("%.0n", -1234.5)},
      {"%n carry", "1,000.00", Format("%n", 999.999)},
      {"%n small", "12.00", Format("%n", 12.0)},
      {"%m", "1,234.50 грн.", Format("%m", 1234.5)},
      {"%15m", "  1,234.50 грн.", Format("%15m", 1234.5)},
      {"%8.2f NaN", "     NAN", Format("%8.2f", kNaN)},
      {"%g inf", "INF", Format("%g", kInf)},
      {"%e -inf", "-INF", Format("%e", -kInf)},
      {"%f huge", "1E20", Format("%f", 1e20)},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.fmt;
}

TEST(Format, MismatchMissingArgumentAndBadSpecifierRaise) {
  struct ErrorCase {
    const char *fmt;
    std::function<std::string()> call;
  };
  // Each row must throw EConvertError. The rows cover an argument of the wrong type, too few
  // arguments, an index past the end, a "*" that gets no integer, an unknown letter, a trailing
  // "%", and a width too large to accept.
  const ErrorCase cases[] = {
      {"%d", [] { return Format("%d", 1.5); }},
      {"%d", [] { return Format("%d", "1"); }},
      {"%x", [] { return Format("%x", 2.0); }},
      {"%u", [] { return Format("%u", kPtr); }},
      {"%f", [] { return Format("%f", 1); }},
      {"%g", [] { return Format("%g", "1.5"); }},
      {"%e", [] { return Format("%e", kPtr); }},
      {"%n", [] { return Format("%n", int64_t{3}); }},
      {"%s", [] { return Format("%s", 1); }},
      {"%s", [] { return Format("%s", 1.0); }},
      {"%p", [] { return Format("%p", 1); }},
      {"%d", [] { return Format("%d"); }},
      {"%s %s", [] { return Format("%s %s", "a"); }},
      {"%2:d", [] { return Format("%2:d", 1, 2); }},
      {"%*d", [] { return Format("%*d", "x", 1); }},
      {"%*d", [] { return Format("%*d", 5); }},
      {"%q", [] { return Format("%q", 1); }},
      {"%", [] { return Format("%"); }},
      {"abc %5", [] { return Format("abc %5", 1); }},
      {"%99999999d", [] { return Format("%99999999d", 1); }},
  };
  for (const auto &c : cases) {
    try {
      std::string got = c.call();
      // A call that returns instead of throwing fails the row and shows the text it gave.
      ADD_FAILURE() << c.fmt << " gave \"" << got << "\"";
    } catch (const EConvertError &e) {
      // The message quotes the whole format string, not just the specifier that failed.
      EXPECT_EQ(e.Message(),
                std::string("Format '") + c.fmt + "' invalid or incompatible with argument");
    }
  }
}

TEST(FormatDateTime, Patterns) {
  // dt is 2024-03-05 14:07:09.045. "z" prints the milliseconds without padding and "zzz" pads them
  // to three digits. "/" prints as the date separator ".", and month and day names come out in
  // Ukrainian. "am/pm" gives a 12-hour clock in the case the pattern is written. An empty pattern
  // behaves like "c".
  const TDateTime dt = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45); // a Tuesday
  const struct {
    const char *pattern;
    const char *expected;
  } cases[] = {
      {"yy.mm.dd hh:nn:ss", "24.03.05 14:07:09"},
      {"yymmdd", "240305"},
      {"yyyy.mm.dd hh:nn:ss.zzz", "2024.03.05 14:07:09.045"},
      {" YYMMDD_HHNN", " 240305_1407"},
      {"hh nn ", "14 07 "},
      {".zzz", ".045"},
      {"z", "45"},
      {"d.m.yy", "5.3.24"},
      {"yyyy/mm/dd", "2024.03.05"},
      // "m" right after an hour is minutes, even past separators and literals
      {"hh:mm", "14:07"},
      {"h:m", "14:7"},
      {"hh 'at' mm", "14 at 07"},
      {"hh:nn:ss mm", "14:07:09 03"},
      {"mm/dd hh:mm", "03.05 14:07"},
      {"mmm", "бер"},
      {"mmmm yyyy", "березень 2024"},
      {"ddd", "вт"},
      {"dddd", "вівторок"},
      {"'yyyy' yyyy", "yyyy 2024"},
      {"\"hh\"hh", "hh14"},
      {"Дата: dd.mm", "Дата: 05.03"},
      {"hh:nn am/pm", "02:07 pm"},
      {"h:nn AM/PM", "2:07 PM"},
      {"h a/p", "2 p"},
      {"c", "05.03.2024 14:07:09"},
      {"", "05.03.2024 14:07:09"},
      {"t", "14:07"},
      {"tt", "14:07:09"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FormatDateTime(c.pattern, dt), c.expected) << c.pattern;

  // At exactly midnight "c" leaves out the time part.
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2024, 3, 5)), "05.03.2024");
  // Hour 0 on the 12-hour clock is shown as 12 am.
  EXPECT_EQ(FormatDateTime("hh:nn am/pm", EncodeDateTime(2024, 3, 5, 0, 30, 0, 0)), "12:30 am");
  EXPECT_EQ(FormatDateTime("mmmm", EncodeDate(2024, 1, 1)), "січень");
  EXPECT_EQ(FormatDateTime("mmm", EncodeDate(2024, 12, 1)), "гру");
}

// 23:59:59.999 plus 0.4 ms stays at .999, but plus 0.9 ms rounds up a whole millisecond and
// carries into the next day. 0.5 - 1e-12 days is about 86 nanoseconds before noon and rounds to
// 12:00:00.000.
TEST(FormatDateTime, RoundsToTheNearestMillisecond) {
  const TDateTime last = EncodeDateTime(2024, 3, 5, 23, 59, 59, 999);
  EXPECT_EQ(FormatDateTime("yyyy.mm.dd hh:nn:ss.zzz", last + 0.4 / MSecsPerDay),
            "2024.03.05 23:59:59.999");
  EXPECT_EQ(FormatDateTime("yyyy.mm.dd hh:nn:ss.zzz", last + 0.9 / MSecsPerDay),
            "2024.03.06 00:00:00.000");
  // 12:00:00.000 computed with a rounding error just below it
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", 0.5 - 1e-12), "12:00:00.000");
}

TEST(DateTime, EncodeDecode) {
  // A TDateTime counts days from 1899-12-30. The test expects 1900-03-01 to be day 61, which means
  // 1900 is counted without a Feb 29: 2 + 31 + 28 = 61.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeDate(1900, 3, 1), 61.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  // Before day zero the time still moves away from zero: day -1 at 06:00 is -1 - 0.25 = -1.25, not
  // -0.75.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);

  // The dates run from year 1 to 9999. They include the leap days of 1600 and 2000 and the days on
  // both sides of zero, and each is tried at three times of day.
  const int dates[][3] = {{1, 1, 1},     {1600, 2, 29}, {1899, 12, 29}, {1899, 12, 31},
                          {1900, 2, 28}, {2000, 2, 29}, {2024, 12, 31}, {9999, 12, 31}};
  for (const auto &d : dates) {
    for (const auto &t : {std::array<int, 4>{0, 0, 0, 0}, std::array<int, 4>{6, 30, 15, 500},
                          std::array<int, 4>{23, 59, 59, 999}}) {
      TDateTime dt = EncodeDateTime(d[0], d[1], d[2], t[0], t[1], t[2], t[3]);
      int y, mo, dd, h, mi, s, ms;
      DecodeDate(dt, y, mo, dd);
      DecodeTime(dt, h, mi, s, ms);
      EXPECT_EQ((std::array<int, 7>{y, mo, dd, h, mi, s, ms}),
                (std::array<int, 7>{d[0], d[1], d[2], t[0], t[1], t[2], t[3]}))
          << d[0] << "-" << d[1] << "-" << d[2];
    }
  }
  // Invalid parts throw EConvertError: Feb 29 in a non-leap year, month 13, year 0, hour 24 and
  // 1000 milliseconds.
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(2024, 13, 1), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
}

TEST(DateTime, TimeTAndClock) {
  const time_t stamps[] = {0, 1700000000, 946684800, 2000000000};
  for (time_t t : stamps)
    EXPECT_EQ(DateTimeToTimeT(DateTimeFromTimeT(t)), t) << t;

  TDateTime fromMs = DateTimeFromUnixMs(int64_t{1700000000} * 1000 + 123);
  int h, mi, s, ms;
  DecodeTime(fromMs, h, mi, s, ms);
  EXPECT_EQ(ms, 123);
  EXPECT_EQ(DateTimeToTimeT(fromMs), 1700000000);
  // One millisecond before the Unix epoch decodes as 23:59:59.999 of the day before.
  DecodeTime(DateTimeFromUnixMs(-1), h, mi, s, ms);
  EXPECT_EQ(ms, 999);

  // time() reads the coarse clock, which can still show the last second
  // just after Now() has seen the next one: both sides read the fine clock.
  const auto wall = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  const time_t before = wall();
  const TDateTime now = Now();
  const time_t after = wall();
  EXPECT_GE(DateTimeToTimeT(now), before);
  EXPECT_LE(DateTimeToTimeT(now), after);
  // Now() and Date() are read at different moments, so the two can fall on different days if the
  // test runs across midnight.
  EXPECT_EQ(Date(), std::floor(now)) << "unless the test ran across midnight";
}

// RoundHalfEven sends ties to the even neighbour and keeps the sign of zero, so -0.5 gives -0.0.
// Values that are not ties round normally.
TEST(Rounding, HalfToEvenAndDefinedConversion) {
  const struct {
    double in;
    double expected;
  } halves[] = {{0.5, 0},   {1.5, 2},    {2.5, 2},    {3.5, 4},   {-0.5, -0.0},  {-1.5, -2},
                {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {-3.7, -4}, {1e300, 1e300}};
  for (const auto &c : halves) {
    EXPECT_EQ(RoundHalfEven(c.in), c.expected) << c.in;
    EXPECT_EQ(std::signbit(RoundHalfEven(c.in)), std::signbit(c.expected)) << c.in;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const struct {
    double in;
    int64_t round, trunc;
  } conv[] = {{2.5, 2, 2},
              {-2.5, -2, -2},
              {-1.9, -2, -1},
              {kNaN, 0, 0},
              {1e300, kMax, kMax},
              {-1e300, kMin, kMin},
              {kInf, kMax, kMax},
              {-kInf, kMin, kMin},
              {9223372036854775807.0, kMax, kMax},
              {-9223372036854775808.0, kMin, kMin}};
  // Round also sends ties to even, and Trunc cuts toward zero. NaN gives 0, and values out of
  // range, infinities included, clamp to the int64 limits.
  for (const auto &c : conv) {
    EXPECT_EQ(Round(c.in), c.round) << c.in;
    EXPECT_EQ(Trunc(c.in), c.trunc) << c.in;
    EXPECT_EQ(DoubleToInt64(c.in), c.trunc) << c.in;
  }
  // DoubleToInt32Low keeps the low 32 bits of the int64 conversion. 4294967297 is 2^32 + 1, so it
  // gives 1, and 2^31 lands on INT32_MIN.
  EXPECT_EQ(DoubleToInt32Low(4294967297.0), 1);
  EXPECT_EQ(DoubleToInt32Low(2147483648.0), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(DoubleToInt32Low(-1.0), -1);
  EXPECT_EQ(DoubleToInt32Low(kNaN), 0);
  EXPECT_EQ(DoubleToInt32Low(1e300), -1); // low 32 bits of INT64_MAX
  // Frac keeps the sign of its input.
  EXPECT_DOUBLE_EQ(Frac(-2.25), -0.25);
  EXPECT_DOUBLE_EQ(Frac(3.75), 0.75);
}

TEST(NumberText, StrToInt) {
  const struct {
    const char *text;
    int32_t expected;
  } good[] = {{"123", 123},
              {" -42 ", -42},
              {"+7", 7},
              {"$FF", 255},
              {"$ff", 255},
              {"0x1f", 31},
              {"0X10", 16},
              {"-$10", -16},
              {"$FFFFFFFF", -1},
              {"$80000000", std::numeric_limits<int32_t>::min()},
              {"2147483647", 2147483647},
              {"-2147483648", std::numeric_limits<int32_t>::min()},
              {"007", 7}};
  for (const auto &c : good)
    EXPECT_EQ(StrToInt(c.text), c.expected) << c.text;

  const char *bad[] = {"",  " ",  "abc",        "12a", "1 2", "2147483648", "-2147483649",
                       "$", "0x", "$100000000", "$G",  "1.5", "--1"};
  // Each bad text is checked three ways: StrToInt throws with the quoted text, StrToIntDef returns
  // the default, and TryStrToInt returns false.
  for (const char *text : bad) {
    try {
      StrToInt(text);
      ADD_FAILURE() << text;
    } catch (const EConvertError &e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid integer value");
    }
    EXPECT_EQ(StrToIntDef(text, -99), -99) << text;
    int32_t out = 5;
    EXPECT_FALSE(TryStrToInt(text, out)) << text;
  }
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  // Sixteen hex digits wrap the same way in the 64-bit variant.
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("4294967296"), int64_t{4294967296});
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_EQ(IntToStr(-5), "-5");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is only a minimum: -1 still prints all 8 digits.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{0x1234567890}, 1), "1234567890");
}

TEST(NumberText, StrToFloatAndFloatToStr) {
  const struct {
    const char *text;
    double expected;
  } good[] = {{"1.5", 1.5},   {" -2.5e3 ", -2500}, {".5", 0.5}, {"5.", 5},
              {"1E-5", 1e-5}, {"+3", 3},           {"0", 0},    {"1e-400", 0}};
  for (const auto &c : good)
    EXPECT_EQ(StrToFloat(c.text), c.expected) << c.text;

  const char *bad[] = {"", "1,5", "abc", "inf", "nan", "1e", "0x1p3", "1e400", "1.2.3", "."};
  for (const char *text : bad) {
    try {
      StrToFloat(text);
      ADD_FAILURE() << text;
    } catch (const EConvertError &e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' is not a valid floating point value");
    }
    EXPECT_EQ(StrToFloatDef(text, -1.0), -1.0) << text;
  }

  const struct {
    double v;
    const char *expected;
  } texts[] = {
      {0.1, "0.1"},           {1e20, "1E20"}, {100, "100"},
      {-1.5, "-1.5"},         {0, "0"},       {0.1 + 0.2, "0.3"},
      {2.675, "2.675"},       {1e-5, "1E-5"}, {123456789012345678.0, "1.23456789012346E17"},
      {-0.00012, "-0.00012"}, {kNaN, "NAN"},  {-kInf, "-INF"}};
  for (const auto &c : texts)
    EXPECT_EQ(FloatToStr(c.v), c.expected) << c.expected;
  // The second argument of FloatToStrG is the number of significant digits. At 17 the stored error
  // of 0.1 becomes visible.
  EXPECT_EQ(FloatToStrG(1.0 / 3, 4), "0.3333");
  EXPECT_EQ(FloatToStrG(0.1, 17), "0.10000000000000001");
  // the 17-digit form reads back to the same double
  for (double v : {0.1, 1.0 / 3, 2.675, 1e-300, 123456.789})
    EXPECT_EQ(StrToFloat(FloatToStrG(v, 17)), v);
}

TEST(Text, CaseMappingCoversCyrillic) {
  // Case mapping covers the Ukrainian letters і, ї, є, ґ and also ё. Bytes that are not valid
  // UTF-8 pass through unchanged.
  EXPECT_EQ(UpperCase("привіт їжак є ґ ё abc"), "ПРИВІТ ЇЖАК Є Ґ Ё ABC");
  EXPECT_EQ(LowerCase("ПРИВІТ ЇЖАК Є Ґ Ё ABC"), "привіт їжак є ґ ё abc");
  EXPECT_EQ(UpperCase("\xFF"
                      "a\xD0"),
            "\xFF"
            "A\xD0"); // invalid bytes stay as they are
  EXPECT_TRUE(SameText("Настройки", "настройки"));
  EXPECT_TRUE(SameText("ЇЖАК", "їжак"));
  EXPECT_TRUE(SameText("", ""));
  EXPECT_FALSE(SameText("abc", "abd"));
  EXPECT_FALSE(SameText("abc", "abcd"));
  EXPECT_FALSE(SameText("\xFF", "\xFE"));
  // CompareText orders after case folding, and a prefix sorts before the longer text. The test
  // expects Latin "z" before Cyrillic "а".
  EXPECT_LT(CompareText("a", "B"), 0);
  EXPECT_GT(CompareText("б", "А"), 0);
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_LT(CompareText("ab", "abc"), 0);
  EXPECT_GT(CompareText("abc", "ab"), 0);
  EXPECT_LT(CompareText("z", "а"), 0);
}

TEST(Text, TrimReplaceAndFileNames) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("   "), "");
  // Replaced text is not searched again, so "aaa" becomes six a's rather than looping. An empty
  // pattern changes nothing.
  EXPECT_EQ(StringReplaceAll("a--b--", "--", "+"), "a+b+");
  EXPECT_EQ(StringReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(StringReplaceAll("abc", "", "x"), "abc");

  EXPECT_EQ(ExtractFileName("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(ExtractFileName("c.txt"), "c.txt");
  EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
  EXPECT_EQ(ExtractFilePath("c.txt"), "");
  // Only the last part of the path is searched for the extension, so the dot in the folder "a.b"
  // is ignored.
  EXPECT_EQ(ExtractFileExt("/a/b/c.tar.gz"), ".gz");
  EXPECT_EQ(ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(ChangeFileExt("/a/b/c.txt", ".ini"), "/a/b/c.ini");
  EXPECT_EQ(ChangeFileExt("/a.b/c", ".ini"), "/a.b/c.ini");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
}

} // namespace
