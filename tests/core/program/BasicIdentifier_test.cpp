// Name rules of program symbols and the interpreter's error texts.
#include "program/BasicUnit.h"

#include <gtest/gtest.h>

namespace {

TEST(BasicIdentifier, NameRules) {
  const struct {
    const char *name;
    bool valid;
  } cases[] = {
      {"a", true},
      {"Tank1", true},
      {"_", true},
      {"_x1$", true},
      {"A$1_b", true},
      {"@x", true},
      {"@result", true},
      {"@Тег_1", true},
      {"Тег_1", true},
      {"ёлка", false}, // ё lies outside the letters of bytes 192..255
      {"Їжак", false},
      {"аҐ", false},
      {"АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя", true},
      {"@@x", true}, // "@" is a name-start character
      {"a@b", true},
      {"", false},
      {"@", false},
      {"@1", false},
      {"@$", false},
      {"1a", false},
      {"$1F", false},
      {" a", false},
      {"a ", false},
      {"a b", false},
      {"a\tb", false},
      {"a-b", false},
      {"a.b", false},
      {"a(", false},
      {"é", false},
      {"a\xE0", false}, // a windows-1251 byte, not UTF-8
      {"\xC0", false},
  };
  for (const auto &c : cases) {
    if (c.valid) {
      EXPECT_NO_THROW(TBasic::CheckIdentifier(c.name)) << c.name;
      continue;
    }
    try {
      TBasic::CheckIdentifier(c.name);
      ADD_FAILURE() << "accepted: \"" << c.name << "\"";
    } catch (const TBasicException &e) {
      EXPECT_EQ(e.Code(), 4) << c.name;
      EXPECT_EQ(e.Line(), 0) << c.name;
      // The message is the quoted name, " - ", and the same text BasicErrorText(4) gives in the
      // table below.
      EXPECT_EQ(e.Message(), std::string("\"") + c.name + "\" - Неверный идентификатор");
    }
  }
}

// The identifier error can be caught as EScadaError.
TEST(BasicIdentifier, NameErrorIsAFrameworkError) {
  EXPECT_THROW(TBasic::CheckIdentifier("1x"), EScadaError);
}

TEST(BasicIdentifier, ErrorTexts) {
  const struct {
    int code;
    const char *text;
  } cases[] = {
      {0, "Синтаксическая ошибка"},
      {3, "Предполагается символ \"=\""},
      {4, "Неверный идентификатор"},
      {14, "Тег не найден"},
      {23, "Ожидается \"(\""},
      {32, "Превышено время выполнения"},
      {33, "Предполагается символ \",\""},
      {34, ""},
      {-1, ""},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(BasicErrorText(c.code), c.text) << c.code;
  // Code 34 and -1 get an empty text while every code below BasicErrorCount has one, so
  // BasicErrorCount is at most 34.
  for (int code = 0; code < BasicErrorCount; ++code)
    EXPECT_STRNE(BasicErrorText(code), "") << code;
}

} // namespace
