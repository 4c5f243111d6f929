// The framework's Variant: a value with the platform's variant type code
// (varEmpty 0, varNull 1, varSmallint 2, varInteger 3, varSingle 4,
// varDouble 5, varCurrency 6, varDate 7, varOleStr 8, varBoolean 11,
// varShortInt 16, varByte 17, varWord 18, varLongWord 19, varInt64 20,
// varString 256, varArray flag 0x2000, varByRef 0x4000). Texts are UTF-8.
// A variant may also carry an object reference instead of a value: type word
// varObjRef (0x4000, the by-reference flag with no basic type), a 16-bit kind
// marker and the reference. It is copied as it is and never owns or counts
// its object.
#pragma once

#include <QMetaType>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varSingle = 0x0004,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varDate = 0x0007,
  varOleStr = 0x0008,
  varDispatch = 0x0009,
  varError = 0x000A,
  varBoolean = 0x000B,
  varVariant = 0x000C,
  varUnknown = 0x000D,
  varShortInt = 0x0010,
  varByte = 0x0011,
  varWord = 0x0012,
  varLongWord = 0x0013,
  varInt64 = 0x0014,
  varUInt64 = 0x0015,
  varString = 0x0100,
  varUString = 0x0102,
  varArray = 0x2000,
  varByRef = 0x4000,
  // An object reference: the by-reference flag alone, see FromObject.
  varObjRef = varByRef,
};

// Kind markers of object-reference variants.
enum : uint16_t {
  ObjRefKindNone = 0,
  ObjRefKindTag = 8, // a tag (the tag index keeps its tags this way)
};

// Whether t is one of the integer type codes (not Boolean).
bool IsIntegerVarType(uint16_t t);

class TVariant {
public:
  TVariant() = default;
  TVariant(int v) : FType(varInteger), FInt(v) {}
  TVariant(int64_t v) : FType(varInt64), FInt(v) {}
  TVariant(double v) : FType(varDouble), FDouble(v) {}
  TVariant(bool v) : FType(varBoolean), FInt(v ? 1 : 0) {}
  TVariant(const char *s) : FType(varString), FStr(s) {}
  TVariant(std::string s) : FType(varString), FStr(std::move(s)) {}
  static TVariant Null() {
    TVariant v;
    v.FType = varNull;
    return v;
  }
  static TVariant FromDate(double dt) {
    TVariant v(dt);
    v.FType = varDate;
    return v;
  }
  static TVariant FromObject(void *p, uint16_t kind = ObjRefKindNone) {
    TVariant v;
    v.FType = varObjRef;
    v.FRefKind = kind;
    v.FPtr = p;
    return v;
  }
  // Integer of a given integer type code (varSmallint, varByte, ...).
  static TVariant FromInteger(int64_t v, uint16_t type) {
    TVariant r(v);
    r.FType = type;
    return r;
  }

  uint16_t VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsNumeric() const; // integer, float, currency, date or Boolean code
  bool IsString() const { return FType == varString || FType == varOleStr || FType == varUString; }
  bool IsArray() const { return (FType & varArray) != 0; }
  bool IsObjectRef() const { return FType == varObjRef; }
  // The kind marker of an object reference (0 for every other variant).
  uint16_t RefKind() const { return FType == varObjRef ? FRefKind : 0; }
  void Clear() { *this = TVariant(); }

  // Conversions as the platform's: Boolean text "True"/"False" and, as a
  // number, -1/0; numbers in the 15-digit general form with "."; dates in the
  // "c" form of FormatDateTime; Empty as 0 or ""; Null as "" (and an error as
  // a number); texts to numbers with "." only, raising EConvertError ("Could
  // not convert variant of type (String) into type (Double)"); arrays and
  // object references have no text form.
  double AsDouble() const;
  int64_t AsInt64() const;
  bool AsBoolean() const;
  std::string AsString() const;
  void *AsObject() const { return FType == varObjRef ? FPtr : nullptr; }
  // The text of a string variant without a copy (empty for other types).
  std::string_view TextView() const { return FStr; }

  // Arrays (varArray | varVariant): a flat list of elements.
  static TVariant Array(std::vector<TVariant> items);
  const std::vector<TVariant> &Elements() const;
  std::vector<TVariant> &Elements();

  // Changes the type code without converting (ReadVariant sets the code it read).
  void SetVarType(uint16_t t) { FType = t; }

  bool operator==(const TVariant &o) const;
  bool operator!=(const TVariant &o) const { return !(*this == o); }

private:
  uint16_t FType = varEmpty;
  uint16_t FRefKind = 0;
  int64_t FInt = 0;
  double FDouble = 0;
  void *FPtr = nullptr;
  std::string FStr;
  std::shared_ptr<std::vector<TVariant>> FArr;
};

Q_DECLARE_METATYPE(TVariant)
