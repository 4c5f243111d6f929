// The program interpreter's shared names: its exception TBasicException, the
// table of its error texts, and the name rules (TBasic::CheckIdentifier) that
// program symbols of tags and program items must pass.
#pragma once

#include "SysUtils.h"

#include <string>
#include <string_view>

// Code of the name error ("Неверный идентификатор").
constexpr int BasicNameErrorCode = 4;
constexpr int BasicErrorCount = 34;

// The text of an interpreter error by code; empty outside 0..33.
const char *BasicErrorText(int code);

class TBasicException : public EScadaError {
public:
  // line: where the error was found, 0 for name errors; code: the error's
  // code (0 for arithmetic failures).
  TBasicException(const std::string &message, int line, int code)
      : EScadaError(message), FLine(line), FCode(code) {}
  int Line() const { return FLine; }
  int Code() const { return FCode; }

private:
  int FLine;
  int FCode;
};

class TBasic {
public:
  // Raises the name error, message "\"<name>\" - Неверный идентификатор" with
  // Line 0 and Code 4, for a name that is empty or breaks the rules: after an
  // optional leading "@", a name-start character ("@", "A".."Z", "_",
  // "a".."z", "А".."я"), then name-start characters, digits and "$". The
  // Cyrillic range is that of the letters of windows-1251 bytes 192..255, so
  // "Ё", "ё", "Ґ", "Є", "І", "Ї" and the like are not name characters.
  static void CheckIdentifier(std::string_view name);
};
