// Locale-independent case folding of keys.
#include "rtl/CaseFold.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TEST(CaseFold, FoldsEveryCasedScriptTheKeysUse) {
  const struct {
    const char *text;
    const char *folded;
  } cases[] = {
      {"", ""},
      {"Tank1.LEVEL_$x", "tank1.level_$x"},
      {"ÀÉÎÕÜÇÑØÆÞ", "àéîõüçñøæþ"},
      {"ÿ", "ÿ"},
      {"ТЕГ_1", "тег_1"},
      {"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"},
      {"ҐЄІЇЎ", "ґєіїў"},
      {"ΑΒΓΔΩ", "αβγδω"},
      {"ς", "σ"}, // final sigma folds like the other sigma
      {"µ", "μ"}, // micro sign folds to Greek mu
      {"ß", "ß"}, // simple folding keeps one code point
      {"日本語 123", "日本語 123"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(FoldCase(c.text), c.folded) << c.text;
}

TEST(CaseFold, KeysDifferingOnlyInCaseFoldAlike) {
  const char *pairs[][2] = {
      {"Тег_1", "ТЕГ_1"}, {"Їжак", "їЖАК"}, {"Σίσυφος", "ΣΊΣΥΦΟΣ"}, {"Straße", "STRAßE"}};
  for (const auto &p : pairs)
    EXPECT_EQ(FoldCase(p[0]), FoldCase(p[1])) << p[0];
  EXPECT_NE(FoldCase("Тег_1"), FoldCase("Тег_2"));
}

TEST(CaseFold, InvalidBytesStayAsTheyAre) {
  // windows-1251 bytes for "ТЕ" are not UTF-8: they must not be folded, lost or
  // merged with anything else.
  EXPECT_EQ(FoldCase("\xD2\xC5"), "\xD2\xC5");
  EXPECT_EQ(FoldCase("A\xFF"
                     "B"),
            "a\xFF"
            "b");
  EXPECT_EQ(FoldCase("\xD0"), "\xD0"); // a cut two-byte sequence
  EXPECT_NE(FoldCase("\xD2"), FoldCase("\xF2"));
}

TEST(CaseFold, DoesNotDependOnTheProcessLocale) {
  const std::string before = FoldCase("ІНДЕКС Iİı");
  const char *old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") || std::setlocale(LC_ALL, "C.UTF-8")) {
    EXPECT_EQ(FoldCase("ІНДЕКС Iİı"), before);
    std::setlocale(LC_ALL, saved.c_str());
  }
  EXPECT_EQ(before.substr(0, before.find(' ')), "індекс");
}

} // namespace
