// Conversions of the framework's variant, following the platform's rules:
// Boolean true is -1 as a number and "True" as text, numbers format in the
// 15-digit general form with ".", texts parse with "." only.
#include "rtl/Variant.h"

#include "rtl/SysUtils.h"

#include <cmath>

// Turns a variant into a double, Int64, Boolean or text and compares two variants, following the
// platform's rules. The type-code helpers sort codes into integer, float and text groups, and each
// conversion branches on those groups. Any type a conversion does not handle, including Null as a
// number, arrays and object references, ends in CastError, which names both types through
// VarTypeName. Arrays hold their elements in a shared vector that is copied only when a non-const
// Elements call finds it shared.
bool IsIntegerVarType(uint16_t t) {
  switch (t) {
  case varSmallint:
  case varInteger:
  case varShortInt:
  case varByte:
  case varWord:
  case varLongWord:
  case varInt64:
  case varUInt64:
    return true;
  default:
    return false;
  }
}

namespace {

bool IsIntegerType(uint16_t t) {
  return IsIntegerVarType(t);
}

bool IsFloatType(uint16_t t) {
  return t == varSingle || t == varDouble || t == varCurrency || t == varDate;
}

bool IsStringType(uint16_t t) {
  return t == varString || t == varOleStr || t == varUString;
}

std::string VarTypeName(uint16_t t) {
  // An array code is named after its element code, so varArray | varVariant gives "Array Variant".
  // A by-reference code with a basic type, such as 0x4003, falls to the default "Unknown".
  if (t & varArray)
    return "Array " + VarTypeName(t & ~varArray);
  switch (t) {
  case varEmpty:
    return "Empty";
  case varNull:
    return "Null";
  case varSmallint:
    return "Smallint";
  case varInteger:
    return "Integer";
  case varSingle:
    return "Single";
  case varDouble:
    return "Double";
  case varCurrency:
    return "Currency";
  case varDate:
    return "Date";
  case varOleStr:
    return "OleStr";
  case varDispatch:
    return "Dispatch";
  case varError:
    return "Error";
  case varBoolean:
    return "Boolean";
  case varVariant:
    return "Variant";
  case varUnknown:
    return "Unknown";
  case varShortInt:
    return "ShortInt";
  case varByte:
    return "Byte";
  case varWord:
    return "Word";
  case varLongWord:
    return "LongWord";
  case varInt64:
    return "Int64";
  case varUInt64:
    return "UInt64";
  case varString:
    return "String";
  case varUString:
    return "UnicodeString";
  case varObjRef:
    return "Object";
  default:
    return "Unknown";
  }
}

[[noreturn]] void CastError(uint16_t from, const char *to) {
  throw EConvertError("Could not convert variant of type (" + VarTypeName(from) + ") into type (" +
                      to + ")");
}

} // namespace

bool TVariant::IsNumeric() const {
  return IsIntegerType(FType) || IsFloatType(FType) || FType == varBoolean;
}

double TVariant::AsDouble() const {
  if (IsIntegerType(FType))
    return FType == varUInt64 ? static_cast<double>(static_cast<uint64_t>(FInt))
                              : static_cast<double>(FInt);
  if (IsFloatType(FType))
    return FDouble;
  if (FType == varBoolean)
    return FInt ? -1.0 : 0.0;
  if (FType == varEmpty)
    return 0.0;
  if (IsStringType(FType)) {
    double v;
    if (TryStrToFloat(FStr, v))
      return v;
  }
  CastError(FType, "Double");
}

int64_t TVariant::AsInt64() const {
  if (IsIntegerType(FType))
    return FInt;
  if (IsFloatType(FType))
    return Round(FDouble);
  if (FType == varBoolean)
    return FInt ? -1 : 0;
  if (FType == varEmpty)
    return 0;
  if (IsStringType(FType)) {
    // The integer parse comes first because a double cannot hold every Int64 exactly:
    // "9007199254740993" (2^53+1) keeps its value. Only when that fails does text such as "2.6" go
    // through the float parse and Round.
    try {
      return StrToInt64(FStr);
    } catch (const EConvertError &) {
    }
    double v;
    if (TryStrToFloat(FStr, v))
      return Round(v);
  }
  CastError(FType, "Int64");
}

bool TVariant::AsBoolean() const {
  // Any nonzero integer is true, so 2 gives true just as -1 does.
  if (IsIntegerType(FType) || FType == varBoolean)
    return FInt != 0;
  if (IsFloatType(FType))
    return FDouble != 0;
  if (FType == varEmpty)
    return false;
  if (IsStringType(FType)) {
    // Surrounding blanks are trimmed before the match, so " True " is accepted. A numeric text is
    // then tested against zero: "0.0" gives false and "3" gives true.
    std::string t = Trim(FStr);
    if (SameText(t, "True"))
      return true;
    if (SameText(t, "False"))
      return false;
    double v;
    if (TryStrToFloat(t, v))
      return v != 0;
  }
  CastError(FType, "Boolean");
}

std::string TVariant::AsString() const {
  if (IsStringType(FType))
    return FStr;
  if (FType == varEmpty || FType == varNull)
    return std::string();
  if (FType == varBoolean)
    return FInt ? "True" : "False";
  // This must come before the general integer branch, which would print the signed bits, for
  // example -1 for 2^64-1.
  if (FType == varUInt64)
    return std::to_string(static_cast<uint64_t>(FInt));
  if (IsIntegerType(FType))
    return IntToStr(FInt);
  // This is tested before the float branch because IsFloatType also accepts varDate.
  if (FType == varDate)
    return FormatDateTime("c", FDouble);
  if (IsFloatType(FType))
    return FloatToStr(FDouble);
  CastError(FType, "String");
}

TVariant TVariant::Array(std::vector<TVariant> items) {
  TVariant v;
  v.FType = varArray | varVariant;
  v.FArr = std::make_shared<std::vector<TVariant>>(std::move(items));
  return v;
}

const std::vector<TVariant> &TVariant::Elements() const {
  static const std::vector<TVariant> empty;
  // A variant that is not an array yields a shared static empty list and allocates nothing.
  return FArr ? *FArr : empty;
}

std::vector<TVariant> &TVariant::Elements() {
  // Copies share their elements until one of them changes them.
  if (!FArr)
    FArr = std::make_shared<std::vector<TVariant>>();
  else if (FArr.use_count() > 1)
    FArr = std::make_shared<std::vector<TVariant>>(*FArr);
  return *FArr;
}

bool TVariant::operator==(const TVariant &o) const {
  // Empty and Null match only the same code: Empty differs from Null, and Empty differs from 0.
  if (FType == varEmpty || o.FType == varEmpty || FType == varNull || o.FType == varNull)
    return FType == o.FType;
  if (IsArray() || o.IsArray())
    return FType == o.FType && Elements() == o.Elements();
  if (FType == varObjRef || o.FType == varObjRef)
    return FType == o.FType && FRefKind == o.FRefKind && FPtr == o.FPtr;
  if (IsString() && o.IsString())
    return FStr == o.FStr;
  bool aInt = IsIntegerType(FType) || FType == varBoolean;
  bool bInt = IsIntegerType(o.FType) || o.FType == varBoolean;
  // Booleans compare by their -1/0 value. Integer -1 equals true, but integer 1 does not.
  if (aInt && bInt)
    return AsInt64() == o.AsInt64();
  // A number against a text compares as numbers when the text is one.
  double a, b;
  // Here at least one side is not an integer. Two texts were already compared exactly, so "1.0"
  // differs from "1". A text that is not a number makes the result false instead of throwing,
  // while "2.50" equals 2.5.
  if (IsString()) {
    if (!TryStrToFloat(FStr, a))
      return false;
  } else {
    a = AsDouble();
  }
  if (o.IsString()) {
    if (!TryStrToFloat(o.FStr, b))
      return false;
  } else {
    b = o.AsDouble();
  }
  return a == b;
}
