// FormatFloat: placeholders, rounding, grouping, exponents, quoted text and
// sections, and masks from forms that make no sense still giving a text.
#include "rtl/FormatFloat.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

// Each row gives a mask, a value and the exact text expected, and a failed row reports its mask
// and value. Two of the traces: "0.###" of 999.9996 rounds at the third place to 1000.000, and the
// optional "#" places drop the zeros to leave "1000". "0.00E-00" prints no "+" before a positive
// exponent but does print "-" before a negative one.
TEST(FormatFloat, MaskTable) {
  struct Case {
    const char *mask;
    double value;
    const char *text;
  } const cases[] = {
      {"0.###", 2.5, "2.5"},
      {"0.###", 3, "3"},
      {"0.###", 2.75, "2.75"},
      {"0.###", 1.23456, "1.235"},
      {"0.###", -0.0004, "0"},
      {"0.###", -1.5, "-1.5"},
      {"0.###", 0.0005, "0.001"},
      {"0.###", 999.9996, "1000"},
      {"0.00", 2.675, "2.68"},
      {"0.00", 0.006, "0.01"},
      {"0.00", 0, "0.00"},
      {"#.##", 0, ""},
      {"#.##", 0.5, ".5"},
      {"000", 7, "007"},
      {"#", 1234.5, "1235"},
      {"0", 2.5, "3"},
      {"#,##0.00", 1234567.891, "1,234,567.89"},
      {"#,##0", 999, "999"},
      {"#,##0", -1000, "-1,000"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E-00", 12345, "1.23E04"},
      {"0.00E-00", 0.00012345, "1.23E-04"},
      {"0.0E+0", 9.96, "1.0E+1"},
      {"0.0E+0", 0, "0.0E+0"},
      {"\"$\"0.00", 5, "$5.00"},
      {"'x'0' y'", 4, "x4 y"},
      {"00-00", 1234, "12-34"},
      {"0;(0)", -5, "(5)"},
      {"0;(0);'zero'", 0, "zero"},
      {"0;;'zero'", -3, "-3"},
      {"0.0;", -2, "-2.0"},
      {".00", 12.345, "12.35"},
      {"", 2.5, "2.5"},
      // Places beyond the shortest digits are zeros; carries run through them.
      {"0.000000000000000000000000000000", 0.1, "0.100000000000000000000000000000"},
      {"0.##############################", 1.0 / 3, "0.3333333333333333"},
      {"#,##0.00", -0.004, "0.00"},
      {"0.###", 0.0004999, "0"},
      {"0000000000000000000000000.0E+0", 123, "1230000000000000000000000.0E-22"},
      {"0.0000E+000", 9.99995e-10, "1.0000E-009"},
      {"#,##0.###", 1e17, "100,000,000,000,000,000"},
  };
  // Rows run one by one, so a wrong row fails alone and the rest still run.
  for (const Case &c : cases)
    EXPECT_EQ(FormatFloat(c.mask, c.value), c.text) << c.mask << " of " << c.value;
  // Texts longer than any usual one.
  EXPECT_EQ(FormatFloat(std::string(150, '0'), 5), std::string(149, '0') + "5");
  // 100 "0" places pad 1234567 to 100 digits. Groups of three from the right give 33 full groups
  // and one leading digit, so 33 commas and 133 characters in all. The last 13 characters are
  // "0,001,234,567".
  const std::string grouped = FormatFloat("#,##" + std::string(100, '0'), 1234567);
  EXPECT_EQ(grouped.size(), 100u + 33u);
  EXPECT_EQ(grouped.substr(grouped.size() - 13), "0,001,234,567");
  // Beyond the fixed range the general form takes over.
  EXPECT_EQ(FormatFloat("0", 1e20), FloatToStr(1e20));
}

// Values that are not finite ignore the mask and give upper-case NAN or INF. Only negative
// infinity carries a sign.
TEST(FormatFloat, NotFiniteValues) {
  EXPECT_EQ(FormatFloat("0.###", std::nan("")), "NAN");
  EXPECT_EQ(FormatFloat("0.###", std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FormatFloat("0.###", -std::numeric_limits<double>::infinity()), "-INF");
}

// Masks a form may carry by mistake: each gives some text and none throws.
TEST(FormatFloat, StrangeMasksNeverFail) {
  // Each mask here is tried against every value in the array below. The only thing checked is that
  // FormatFloat returns without throwing; no particular text is expected.
  const char *masks[] = {"abc",
                         ".",
                         ";",
                         ";;;;",
                         "'unterminated",
                         "\"",
                         "E+",
                         "0E+",
                         "0.0E",
                         ",,,",
                         "#.#.#",
                         "0..0",
                         "%d",
                         "%s%s%n",
                         "E-0E+0",
                         "0;0;0;0",
                         "''''",
                         "0'",
                         "##########################0."};
  // The values cover zero, both signs, a fraction, a long mixed number, 1e17, a near-underflow and
  // DBL_MAX, so each mask also meets extreme exponents and digit counts.
  const double values[] = {0, 1, -1, 0.5, 123456789.123, -1e-300, 1e17, DBL_MAX, -DBL_MIN};
  for (const char *mask : masks)
    for (double v : values)
      EXPECT_NO_THROW((void)FormatFloat(mask, v)) << mask << " of " << v;
  // A mask with no placeholder comes back as literal text. An unclosed quote keeps the text after
  // it and drops the quote character itself.
  EXPECT_EQ(FormatFloat("abc", 5), "abc");
  EXPECT_EQ(FormatFloat("'unterminated", 5), "unterminated");
}
