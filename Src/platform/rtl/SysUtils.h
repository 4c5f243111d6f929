// Run-time library routines the framework was written against: the exception
// hierarchy, TDateTime, Delphi-style Format and FormatDateTime, number
// conversions and rounding. Pure C++ with no locale dependence: numbers
// always use "." as the decimal separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

// ---------------------------------------------------------------- exceptions
// Failures are exceptions of this hierarchy; Message() is UTF-8.
class EScadaError : public std::runtime_error {
public:
  explicit EScadaError(const std::string &msg) : std::runtime_error(msg) {}
  std::string Message() const { return what(); }
};
class EConvertError : public EScadaError {
  using EScadaError::EScadaError;
};
class EStreamError : public EScadaError {
  using EScadaError::EScadaError;
};
class EReadError : public EStreamError {
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
  using EStreamError::EStreamError;
};
class EListError : public EScadaError {
  using EScadaError::EScadaError;
};
class EOSError : public EScadaError {
  using EScadaError::EScadaError;
};

// The message of a caught exception ("unknown exception" when it is not a
// std::exception), for the places that log what they catch.
std::string ExceptionMessage(const std::exception_ptr &e);

// ------------------------------------------------------------------ TDateTime
// Local days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;
using TTime = double;
using TDate = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
constexpr double UnixDateDelta = 25569.0; // 1970-01-01 as TDateTime

TDateTime Now();                                            // local time, millisecond resolution
TDateTime Date();                                           // today, 00:00
TDateTime EncodeDate(int year, int month, int day);         // EConvertError when invalid
TDateTime EncodeTime(int hour, int min, int sec, int msec); // EConvertError when invalid
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
void DecodeDate(TDateTime dt, int &year, int &month, int &day);
void DecodeTime(TDateTime dt, int &hour, int &min, int &sec, int &msec);
TDateTime DateTimeFromTimeT(time_t t);        // local time of t
time_t DateTimeToTimeT(TDateTime dt);         // dt taken as local time
TDateTime DateTimeFromUnixMs(int64_t unixMs); // local time of an epoch-millisecond stamp

// Delphi patterns: yy yyyy m mm mmm mmmm d dd ddd dddd h hh n nn s ss z zzz
// am/pm a/p ampm, t tt, "c" (short date "dd.mm.yyyy" + " " + long time
// "hh:nn:ss", the time left out at midnight), quoted literals '...' "...",
// "/" (date separator ".") and ":". "m"/"mm" right after "h"/"hh" mean minutes.
// Month and day names come from the Ukrainian tables here, not the locale.
// An empty pattern is "c".
std::string FormatDateTime(std::string_view pattern, TDateTime dt);
extern const char *const UkrMonthNames[12];      // "січень" ...
extern const char *const UkrShortMonthNames[12]; // "січ" ...

// ---------------------------------------------------------------- Format
// One argument of Format: an integer, a float, a text or a pointer.
struct TVarRec {
  enum Kind : uint8_t { vtInteger, vtFloat, vtString, vtPointer } VType;
  int64_t VInteger = 0;
  double VFloat = 0;
  std::string_view VString;
  const void *VPointer = nullptr;

  template <class T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                       !std::is_same_v<T, char>) ||
                                          std::is_enum_v<T>,
                                      int> = 0>
  TVarRec(T v) : VType(vtInteger), VInteger(static_cast<int64_t>(v)) {}
  TVarRec(bool v) : VType(vtInteger), VInteger(v ? 1 : 0) {}
  TVarRec(float v) : VType(vtFloat), VFloat(v) {}
  TVarRec(double v) : VType(vtFloat), VFloat(v) {}
  TVarRec(long double v) : VType(vtFloat), VFloat(static_cast<double>(v)) {}
  TVarRec(char c) : VType(vtString), VString(&Chars[static_cast<unsigned char>(c)], 1) {}
  TVarRec(const char *s) : VType(vtString), VString(s ? s : "") {}
  TVarRec(std::string_view s) : VType(vtString), VString(s) {}
  TVarRec(const std::string &s) : VType(vtString), VString(s) {}
  TVarRec(const void *p) : VType(vtPointer), VPointer(p) {}
  TVarRec(std::nullptr_t) : VType(vtPointer) {}

private:
  static const char Chars[256];
};

// Delphi Format: "%[index:][-][width][.prec]type" with "*" for width and
// precision; types d u x e f g n m p s, case-insensitive; "%%" is "%". A
// mismatch between a specifier and its argument, a missing argument or a bad
// specifier raises EConvertError "Format '<fmt>' invalid or incompatible with
// argument". Texts are UTF-8; width and a text's precision count characters
// (code points), as they counted the system's single-byte characters.
// Defaults: %f %n %m 2 decimals, %e and %g 15 digits. %n groups thousands with
// ","; %m is %n followed by " грн.". %x shows values in the 32-bit range as
// 32 bits (-1 -> "FFFFFFFF"), others as 64; %u shows the low 32 bits unsigned;
// %p shows 16 hexadecimal digits. NaN and infinities show as NAN, INF, -INF.
std::string FormatV(std::string_view fmt, std::initializer_list<TVarRec> args);
template <class... A> std::string Format(std::string_view fmt, const A &...args) {
  return FormatV(fmt, {TVarRec(args)...});
}

// ------------------------------------------------------- numbers and texts
// Nearest integer, halves to even (the framework's one rounding rule).
double RoundHalfEven(double v);
// Defined double -> integer: NaN -> 0, saturated to 64 bits.
int64_t DoubleToInt64(double v);
// The same, then the low 32 bits (where the system keeps a 32-bit result).
int32_t DoubleToInt32Low(double v);
// Round, as the system's Round: half to even, then DoubleToInt64.
int64_t Round(double v);
int64_t Trunc(double v); // toward zero, NaN -> 0, saturated
double Frac(double v);

std::string IntToStr(int64_t v);
// Upper case, at least `digits` digits; a value in the 32-bit range shows as
// 32 bits (-1 -> "FFFFFFFF"), others as 64 bits.
std::string IntToHex(int64_t v, int digits);
// Decimal, or "$"/"0x" hexadecimal; blanks around allowed; EConvertError
// "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view s);
int64_t StrToInt64(std::string_view s);
int32_t StrToIntDef(std::string_view s, int32_t def);
bool TryStrToInt(std::string_view s, int32_t &out);
// "." decimal separator, optional exponent; EConvertError
// "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view s);
double StrToFloatDef(std::string_view s, double def);
bool TryStrToFloat(std::string_view s, double &out);
// The 15-digit general form with "." (Delphi FloatToStr).
std::string FloatToStr(double v);
// The general form with the given number of significant digits.
std::string FloatToStrG(double v, int precision);

// ASCII-blank trimming (characters <= ' '), as Delphi Trim.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
// Case mapping over the whole Unicode range (Cyrillic included), UTF-8 in and out.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);   // ignores case, Cyrillic too
int CompareText(std::string_view a, std::string_view b); // <0, 0, >0, ignoring case
// Byte-wise replace of every occurrence.
std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to);
std::string ExtractFileName(std::string_view path);
std::string ExtractFilePath(std::string_view path); // with trailing "/"
std::string ExtractFileExt(std::string_view path);  // with the "."
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view path);
