/*
 * Holds the interpreter's error texts and its identifier check. BasicErrorText looks a code up in
 * the table and gives "" outside the range rather than reading past it. CheckIdentifier decodes
 * the name one UTF-8 code point at a time with NextUtf8CodePoint. The first point after an
 * optional "@" must pass IsNameStart and each later one IsNameChar; the first failure throws
 * through RaiseNameError.
 */
#include "BasicUnit.h"

#include "CodePage.h"

namespace {

// The position in this table is the error code, so index 4 must stay the name error that
// BasicNameErrorCode refers to.
const char *const BasicErrors[BasicErrorCount] = {
    "Синтаксическая ошибка",
    "Непарные круглые скобки",
    "Это не выражение",
    "Предполагается символ \"=\"",
    "Неверный идентификатор",
    "Таблица меток переполнена",
    "Дублирование меток",
    "Неопределенная метка",
    "Необходим оператор THEN",
    "Необходим оператор TO",
    "Уровень вложенности цика FOR слишком велик",
    "END_FOR не соответствует FOR",
    "Уровень вложенности GOSUB слишком велик",
    "RETURN не соответствует GOSUB",
    "Тег не найден",
    "Это не число",
    "Необходим оператор ELSE или END_IF",
    "Необходим оператор END_IF",
    "Необходим оператор DO",
    "Уровень вложенности цика WHILE слишком велик",
    "END_WHILE не соответствует WHILE",
    "BREAK вне цикла",
    "CONTINUE вне цикла",
    "Ожидается \"(\"",
    "Деление на 0",
    "Недопустимый аргумент функции",
    "Локальная переменная не найдена",
    "Функция не найдена",
    "Ожидается \")\"",
    "Ожидается \";\"",
    "Ожидается переменная или функция",
    "Ошибка в параметрах функции",
    "Превышено время выполнения",
    "Предполагается символ \",\"",
};

// Name-start characters; the Cyrillic ones are the letters that windows-1251
// keeps in bytes 192..255 (А..я, U+0410..U+044F).
bool IsNameStart(int32_t c) {
  return c == '@' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0x0410 && c <= 0x044F);
}

bool IsNameChar(int32_t c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '$';
}

[[noreturn]] void RaiseNameError(std::string_view name) {
  // The line is 0 because the name check knows no source line.
  throw TBasicException(Format("\"%s\" - %s", name, BasicErrors[BasicNameErrorCode]), 0,
                        BasicNameErrorCode);
}

} // namespace

const char *BasicErrorText(int code) {
  return code >= 0 && code < BasicErrorCount ? BasicErrors[code] : "";
}

void TBasic::CheckIdentifier(std::string_view name) {
  size_t i = 0;
  if (!name.empty() && name[0] == '@')
    ++i;
  // The index test catches both "" and a lone "@". "@@x" passes, since "@" is also a name start;
  // "9a" fails.
  if (i >= name.size() || !IsNameStart(NextUtf8CodePoint(name, i)))
    RaiseNameError(name);
  while (i < name.size())
    if (!IsNameChar(NextUtf8CodePoint(name, i)))
      RaiseNameError(name);
}
