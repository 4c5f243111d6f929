// The published-property lists built from Qt's meta-objects and the class
// info of our persisted classes. Values of the common types are read and
// written through the meta-call with a typed buffer (no QVariant on the way),
// which is what keeps the typed streams fast.
#include "rtl/TypInfo.h"

#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

#include <QMetaEnum>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

// How a property's value is held, decided once from its meta-type.
enum TAccess : uint8_t {
  // Each value other than AccGeneric names the exact C++ type that RawRead and RawWrite hand to
  // the meta-call as the value buffer. AccGeneric goes through QMetaProperty read and write with a
  // QVariant instead.
  AccGeneric = 0, // through QVariant
  AccI8,
  AccU8,
  AccI16,
  AccU16,
  AccI32,
  AccU32,
  AccI64,
  AccU64,
  AccBool,
  AccF32,
  AccF64,
  AccQString,
  AccQChar,
  AccTVariant,
  AccObject,
};

// This is the class-info name that marks a published class. BuildPropList lists only properties
// declared from the most basic marked class in the superclass chain down to the queried class.
const char *const kPublishedMarker = "ScadaPublished";

// Fills argv the way Qt's ReadProperty meta-call expects, with argv[0] as the buffer the getter
// writes into. dst must point to an object of exactly the property's type. The static meta-call
// takes the class-local index, while QMetaObject::metacall takes the absolute one.
void RawRead(const TPropInfo &p, const QObject *obj, void *dst) {
  int status = -1;
  QVariant spare;
  void *argv[] = {dst, &spare, &status};
  if (p.StaticCall)
    p.StaticCall(const_cast<QObject *>(obj), QMetaObject::ReadProperty, p.LocalIndex, argv);
  else
    QMetaObject::metacall(const_cast<QObject *>(obj), QMetaObject::ReadProperty, p.MetaIndex, argv);
}

// Returns false only for a read-only property. For a writable one it returns true once the
// meta-call is made, and status is not inspected.
bool RawWrite(const TPropInfo &p, QObject *obj, void *src) {
  if (!p.Writable)
    return false;
  int status = -1;
  int flags = 0;
  QVariant spare;
  void *argv[] = {src, &spare, &status, &flags};
  if (p.StaticCall)
    p.StaticCall(obj, QMetaObject::WriteProperty, p.LocalIndex, argv);
  else
    QMetaObject::metacall(obj, QMetaObject::WriteProperty, p.MetaIndex, argv);
  return true;
}

// v is value-initialised, so a read that writes nothing yields zero, false, null or empty.
template <class T> T ReadAs(const TPropInfo &p, const QObject *obj) {
  T v{};
  RawRead(p, obj, &v);
  return v;
}

// v is taken by value so that RawWrite gets an addressable object of type T to pass as argv[0].
template <class T> bool WriteAs(const TPropInfo &p, QObject *obj, T v) {
  return RawWrite(p, obj, &v);
}

// The access of an integer-like type of the given size and signedness.
uint8_t IntAccess(int size, bool isUnsigned) {
  // Maps a byte size to the matching integer access. For example, size 4 with isUnsigned true
  // gives AccU32, and any size other than 1, 2, 4 or 8 falls back to AccGeneric.
  switch (size) {
  case 1:
    return isUnsigned ? AccU8 : AccI8;
  case 2:
    return isUnsigned ? AccU16 : AccI16;
  case 4:
    return isUnsigned ? AccU32 : AccI32;
  case 8:
    return isUnsigned ? AccU64 : AccI64;
  default:
    return AccGeneric;
  }
}

// The order of the checks matters. A flag property also reports isEnumType, so flags must be
// tested first. TVariant has a custom type id that the switch below would not match. Types the
// switch does not name stay tkUnknown with generic access.
void ResolveKind(const QMetaProperty &mp, TTypeKind &kind, uint8_t &access) {
  QMetaType t = mp.metaType();
  kind = tkUnknown;
  access = AccGeneric;
  if (mp.isFlagType()) {
    kind = tkSet;
    // Sets are always read as unsigned integers of the flag type's size.
    access = IntAccess(static_cast<int>(t.sizeOf()), false);
    return;
  }
  if (mp.isEnumType()) {
    kind = tkEnumeration;
    // An enum's signedness comes from the meta-type flag, so an unsigned 8-bit enum gets AccU8.
    access = IntAccess(static_cast<int>(t.sizeOf()),
                       (t.flags() & QMetaType::IsUnsignedEnumeration) != 0);
    return;
  }
  if (t.flags() & QMetaType::PointerToQObject) {
    kind = tkClass;
    access = AccObject;
    return;
  }
  if (t == QMetaType::fromType<TVariant>()) {
    kind = tkVariant;
    access = AccTVariant;
    return;
  }
  switch (t.id()) {
  // bool is treated as an enumeration, and EnumName and EnumValue then give and accept "True" and
  // "False".
  case QMetaType::Bool:
    kind = tkEnumeration;
    access = AccBool;
    break;
  case QMetaType::Char:
  case QMetaType::SChar:
    kind = tkInteger;
    access = AccI8;
    break;
  case QMetaType::UChar:
    kind = tkInteger;
    access = AccU8;
    break;
  case QMetaType::Short:
    kind = tkInteger;
    access = AccI16;
    break;
  case QMetaType::UShort:
  case QMetaType::Char16:
    kind = tkInteger;
    access = AccU16;
    break;
  case QMetaType::Int:
    kind = tkInteger;
    access = AccI32;
    break;
  case QMetaType::UInt:
  case QMetaType::Char32:
    kind = tkInteger;
    access = AccU32;
    break;
  // The size of long differs by platform, so the access is picked from sizeOf, while the kind
  // stays tkInt64 either way.
  case QMetaType::Long:
  case QMetaType::LongLong:
    kind = tkInt64;
    access = IntAccess(static_cast<int>(t.sizeOf()), false);
    break;
  case QMetaType::ULong:
  case QMetaType::ULongLong:
    kind = tkInt64;
    access = IntAccess(static_cast<int>(t.sizeOf()), true);
    break;
  case QMetaType::QChar:
    kind = tkInteger;
    access = AccQChar;
    break;
  case QMetaType::Float:
    kind = tkFloat;
    access = AccF32;
    break;
  case QMetaType::Double:
    kind = tkFloat;
    access = AccF64;
    break;
  case QMetaType::QString:
    kind = tkLString;
    access = AccQString;
    break;
  default:
    break;
  }
}

// Returns the value of a class-info entry, or nullptr when no entry has that key.
const char *ClassInfoOf(const QMetaObject *mo, const std::string &key) {
  int i = mo->indexOfClassInfo(key.c_str());
  return i < 0 ? nullptr : mo->classInfo(i).value();
}

// The loop starts at classInfoOffset, so only the class's own entries count, not those it
// inherits.
bool HasOwnMarker(const QMetaObject *m) {
  for (int i = m->classInfoOffset(); i < m->classInfoCount(); ++i)
    if (std::strcmp(m->classInfo(i).name(), kPublishedMarker) == 0)
      return true;
  return false;
}

// Only ASCII A to Z are folded, so FindIgnoreCase matches Latin names without regard to case but
// compares Cyrillic letters exactly. For example, "Caption" becomes "caption".
std::string FoldAscii(std::string_view s) {
  std::string r(s);
  for (char &c : r)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c + 32);
  return r;
}

// The declared default text converted to the property's value.
void ResolveDefault(TPropInfo &p, const char *text) {
  // The trimmed text is used for parsing. A string default keeps the raw text, including
  // surrounding blanks.
  std::string t = Trim(text);
  int group = TypeKindGroup(p.Kind);
  int64_t ord = 0;
  double f = 0;
  if (group == tkInteger || p.Kind == tkInt64) {
    // Enum names are tried before numbers, so a key name wins over a numeric reading. Text such as
    // "12" that names no key is parsed as 12.
    bool known = p.EnumValue(t, ord);
    if (!known) {
      try {
        ord = StrToInt64(t);
        known = true;
      } catch (const EConvertError &) {
      }
    }
    // Set members are matched without regard to case, and names that match no key are skipped. The
    // default counts as known even if nothing matched, so "[]" gives 0.
    if (!known && p.Kind == tkSet) {
      // "A,B" or "[A,B]": the members' bits.
      std::string inner = t;
      if (!inner.empty() && inner.front() == '[')
        inner = inner.substr(1, inner.size() - (inner.back() == ']' ? 2 : 1));
      QMetaEnum e = p.Meta.enumerator();
      size_t start = 0;
      for (;;) {
        size_t end = inner.find(',', start);
        std::string name =
            Trim(inner.substr(start, end == std::string::npos ? std::string::npos : end - start));
        for (int i = 0; i < e.keyCount() && !name.empty(); ++i)
          if (SameText(name, e.key(i)))
            ord |= e.value(i);
        if (end == std::string::npos)
          break;
        start = end + 1;
      }
      known = true;
    }
    if (!known)
      return;
    // The ordinal is first held as qlonglong and then converted to the property's own type below.
    p.Default = QVariant::fromValue(static_cast<qlonglong>(ord));
  } else if (group == tkFloat) {
    if (!TryStrToFloat(t, f))
      return;
    p.Default = QVariant::fromValue(f);
  } else if (group == tkString) {
    p.Default = QVariant::fromValue(QString::fromUtf8(text));
  } else if (p.Kind == tkVariant) {
    p.Default = QVariant::fromValue(TVariant(std::string(text)));
    p.HasDefault = true;
    return;
  } else {
    return;
  }
  QVariant converted = p.Default;
  if (converted.convert(p.Meta.metaType()))
    p.Default = converted;
  p.HasDefault = true;
}

void ResolveStored(TPropInfo &p, const QMetaObject *mo, const char *text) {
  // The STORED attribute sets the base state. A "stored:" class-info entry then overrides it with
  // "false", "true" or the name of a method.
  p.NeverStored = !p.Meta.isStored();
  if (!text)
    return;
  p.StoredMethod = Trim(text);
  if (SameText(p.StoredMethod, "false")) {
    p.NeverStored = true;
    return;
  }
  if (SameText(p.StoredMethod, "true"))
    return;
  // The search runs backward over all methods, including inherited ones, so the most derived
  // matching method is found first. The absolute index is kept for InvokeMetaMethod.
  for (int i = mo->methodCount() - 1; i >= 0; --i) {
    QMetaMethod m = mo->method(i);
    if (m.parameterCount() == 0 && m.returnType() == QMetaType::Bool &&
        p.StoredMethod == m.name().toStdString()) {
      p.StoredMethodIndex = i;
      return;
    }
  }
  // A condition that names no method cannot be evaluated: treat it as not
  // stored rather than silently saving what the class meant to leave out.
  qWarning("Stored condition %s of %s.%s is not an invokable bool method", p.StoredMethod.c_str(),
           mo->className(), p.Name.c_str());
  p.NeverStored = true;
}

std::unique_ptr<TPropList> BuildPropList(const QMetaObject *mo) {
  // Because the walk keeps going up after a match, top ends as the most basic marked class. When
  // no class is marked the result is nullptr, and GetPropList caches that nullptr too.
  const QMetaObject *top = nullptr;
  std::vector<const QMetaObject *> chain;
  for (const QMetaObject *m = mo; m; m = m->superClass()) {
    chain.push_back(m);
    if (HasOwnMarker(m))
      top = m;
  }
  if (!top)
    return nullptr;
  auto list = std::make_unique<TPropList>();
  list->Class = mo;
  // Base class first; a property declared again keeps its first place and
  // takes the most derived declaration's accessor.
  auto it = std::find(chain.begin(), chain.end(), top);
  // chain runs from mo up to the root. The reverse iterator starts at top and moves toward mo, so
  // base-class properties come first.
  for (auto rit = std::make_reverse_iterator(it + 1); rit != chain.rend(); ++rit) {
    const QMetaObject *m = *rit;
    for (int i = m->propertyOffset(); i < m->propertyCount(); ++i) {
      QMetaProperty mp = m->property(i);
      std::string name = mp.name();
      auto same = std::find_if(list->Props.begin(), list->Props.end(),
                               [&](const TPropInfo &p) { return p.Name == name; });
      if (same != list->Props.end()) {
        // A redeclared property keeps its earlier position but takes the newer QMetaProperty, and
        // with it the derived accessor.
        same->Meta = mp;
      } else {
        TPropInfo p;
        p.Name = name;
        p.Meta = mp;
        list->Props.push_back(std::move(p));
      }
    }
  }
  for (TPropInfo &p : list->Props) {
    p.MetaIndex = p.Meta.propertyIndex();
    p.Writable = p.Meta.isWritable();
    // A static meta-call works with indices local to the class that declares the property. For
    // example, MetaIndex 12 with that class's propertyOffset of 10 gives LocalIndex 2.
    if (const QMetaObject *own = p.Meta.enclosingMetaObject(); own && own->d.static_metacall) {
      p.StaticCall = own->d.static_metacall;
      p.LocalIndex = p.MetaIndex - own->propertyOffset();
    }
    // The ordinals are sorted for the binary_search in SetRawOrd. Flags are left out because any
    // combination of their bits is a valid value.
    if (p.Meta.isEnumType() && !p.Meta.isFlagType()) {
      QMetaEnum e = p.Meta.enumerator();
      for (int i = 0; i < e.keyCount(); ++i)
        p.EnumOrdinals.push_back(e.value(i));
      std::sort(p.EnumOrdinals.begin(), p.EnumOrdinals.end());
    }
    ResolveKind(p.Meta, p.Kind, p.Access);
    // A "kind:" entry can override the kind with an integer from 0 to tkDynArray, and other text
    // is ignored. Access still comes from the real meta-type.
    if (const char *k = ClassInfoOf(mo, "kind:" + p.Name)) {
      int32_t v;
      if (TryStrToInt(k, v) && v >= 0 && v <= tkDynArray)
        p.Kind = static_cast<TTypeKind>(v);
    }
    // Defaults are resolved last because ResolveDefault depends on the final Kind, Access and
    // enumerator.
    ResolveStored(p, mo, ClassInfoOf(mo, "stored:" + p.Name));
    if (const char *d = ClassInfoOf(mo, "default:" + p.Name))
      ResolveDefault(p, d);
    // The stream header is one kind byte, then the name's byte length as 4 bytes with the low byte
    // first, then the name in the code page. For example, "Top" gives the kind byte, then 03 00 00
    // 00, then "Top".
    std::string bytes = Utf8ToAnsi(p.Name);
    uint32_t len = static_cast<uint32_t>(bytes.size());
    p.StreamHead.push_back(static_cast<char>(p.Kind));
    for (int b = 0; b < 4; ++b)
      p.StreamHead.push_back(static_cast<char>((len >> (8 * b)) & 0xFF));
    p.StreamHead += bytes;
  }
  list->BuildIndex();
  return list;
}

// Binary search over an index sorted by key. When keys repeat, lower_bound returns the first
// entry, which after the stable sort is the property declared earliest.
const TPropInfo *FindIn(const std::vector<std::pair<std::string, int>> &index,
                        const std::vector<TPropInfo> &props, const std::string &key) {
  auto it = std::lower_bound(index.begin(), index.end(), key,
                             [](const auto &e, const std::string &k) { return e.first < k; });
  if (it == index.end() || it->first != key)
    return nullptr;
  return &props[it->second];
}

// Integer types that fit in int are kept as int, wider ones and unsigned int go to int64, and all
// other types become their QVariant text.
TVariant VariantFromQVariant(const QVariant &v) {
  if (v.metaType() == QMetaType::fromType<TVariant>())
    return v.value<TVariant>();
  switch (v.metaType().id()) {
  case QMetaType::UnknownType:
    return TVariant();
  case QMetaType::Bool:
    return TVariant(v.toBool());
  case QMetaType::Int:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar:
    return TVariant(v.toInt());
  case QMetaType::UInt:
  case QMetaType::Long:
  case QMetaType::LongLong:
  case QMetaType::ULong:
  case QMetaType::ULongLong:
    return TVariant(static_cast<int64_t>(v.toLongLong()));
  case QMetaType::Float:
  case QMetaType::Double:
    return TVariant(v.toDouble());
  default:
    return TVariant(v.toString().toStdString());
  }
}

} // namespace

// Each kind maps to the kind that represents its group. For example, tkChar, tkEnumeration and
// tkSet all answer tkInteger.
int TypeKindGroup(TTypeKind k) {
  switch (k) {
  case tkInteger:
  case tkChar:
  case tkEnumeration:
  case tkSet:
  case tkWChar:
    return tkInteger;
  case tkFloat:
    return tkFloat;
  case tkString:
  case tkLString:
  case tkWString:
    return tkString;
  case tkClass:
    return tkClass;
  case tkVariant:
    return tkVariant;
  case tkInt64:
    return tkInt64;
  default:
    return 0; // no group: never assigned
  }
}

// ---------------------------------------------------------------- TPropInfo

bool TPropInfo::IsStored(const QObject *obj) const {
  // NeverStored wins over any condition method.
  if (NeverStored)
    return false;
  if (StoredMethodIndex < 0)
    return true;
  // argv[0] receives the bool result of the invoked method. r starts as true, so a call that
  // writes nothing counts as stored.
  bool r = true;
  void *argv[] = {&r};
  QMetaObject::metacall(const_cast<QObject *>(obj), QMetaObject::InvokeMetaMethod,
                        StoredMethodIndex, argv);
  return r;
}

bool TPropInfo::IsStreamed(const QObject *obj) const {
  // Class-kind properties are streamed even without a setter. Every other kind needs HasSetter()
  // as well as IsStored.
  return (HasSetter() || Kind == tkClass) && IsStored(obj);
}

bool TPropInfo::IsDefault(const QObject *obj) const {
  // A property without a declared default is never at its default, so it is always written.
  if (!HasDefault)
    return false;
  int group = TypeKindGroup(Kind);
  // Comparison is by group, so enums, sets, chars and bools compare as ordinals. Floats compare
  // exactly.
  if (group == tkInteger || Kind == tkInt64)
    return GetOrd(obj) == Default.toLongLong();
  if (group == tkFloat)
    return GetFloat(obj) == Default.toDouble();
  if (group == tkString)
    return GetStr(obj) == Default.toString().toStdString();
  if (Kind == tkVariant)
    return GetVariant(obj) == Default.value<TVariant>();
  return Get(obj) == Default;
}

QVariant TPropInfo::Get(const QObject *obj) const {
  // This is the slow generic path, which converts through QVariant in both directions.
  return Meta.read(obj);
}

bool TPropInfo::Set(QObject *obj, const QVariant &v) const {
  return Meta.write(obj, v);
}

// A character of the code page (kind 2) is its byte, whatever holds it: a
// byte-sized value is that byte (never sign-extended), a wider one (QChar,
// char16_t, char32_t) the character, converted through the code page.
bool TPropInfo::HoldsByte() const {
  // Only byte-sized storage counts as holding the raw code-page byte.
  return Access == AccI8 || Access == AccU8;
}

int64_t TPropInfo::GetOrd(const QObject *obj) const {
  // For a char kind, a byte is reported unsigned, so an int8 holding -23 gives 233. A wider
  // character is mapped to its code-page byte, and anything outside 0 to 0x10FFFF gives '?'.
  const int64_t v = GetRawOrd(obj);
  if (Kind != tkChar)
    return v;
  if (HoldsByte())
    return static_cast<uint8_t>(v);
  return v < 0 || v > 0x10FFFF ? '?' : AnsiCharOf(static_cast<char32_t>(v));
}

bool TPropInfo::SetOrd(QObject *obj, int64_t v) const {
  // Only the low byte of a char ordinal is used, so 0x1E9 is written as 0xE9, or as the Unicode
  // character of 0xE9 in a wide property.
  if (Kind == tkChar) {
    const auto byte = static_cast<uint8_t>(v);
    return SetRawOrd(obj, HoldsByte() ? byte : static_cast<int64_t>(CharOfAnsi(byte)));
  }
  return SetRawOrd(obj, v);
}

int64_t TPropInfo::GetRawOrd(const QObject *obj) const {
  // A uint64 above INT64_MAX comes back as a negative int64, and GetFloat casts it back. Float
  // properties are truncated through DoubleToInt64, which saturates and maps NaN to 0.
  switch (Access) {
  case AccI8:
    return ReadAs<int8_t>(*this, obj);
  case AccU8:
    return ReadAs<uint8_t>(*this, obj);
  case AccI16:
    return ReadAs<int16_t>(*this, obj);
  case AccU16:
    return ReadAs<uint16_t>(*this, obj);
  case AccI32:
    return ReadAs<int32_t>(*this, obj);
  case AccU32:
    return ReadAs<uint32_t>(*this, obj);
  case AccI64:
    return ReadAs<int64_t>(*this, obj);
  case AccU64:
    return static_cast<int64_t>(ReadAs<uint64_t>(*this, obj));
  case AccBool:
    return ReadAs<bool>(*this, obj) ? 1 : 0;
  case AccQChar:
    return ReadAs<QChar>(*this, obj).unicode();
  case AccF32:
    return DoubleToInt64(ReadAs<float>(*this, obj));
  case AccF64:
    return DoubleToInt64(ReadAs<double>(*this, obj));
  default:
    return Get(obj).toLongLong();
  }
}

bool TPropInfo::SetRawOrd(QObject *obj, int64_t v) const {
  // An enum property refuses any ordinal that is not one of its keys' values, and returns false
  // without writing.
  if (!EnumOrdinals.empty() && !std::binary_search(EnumOrdinals.begin(), EnumOrdinals.end(), v))
    return false;
  // Narrower properties keep only the low bits. For example, 300 written to AccU8 stores 44.
  switch (Access) {
  case AccI8:
    return WriteAs<int8_t>(*this, obj, static_cast<int8_t>(v));
  case AccU8:
    return WriteAs<uint8_t>(*this, obj, static_cast<uint8_t>(v));
  case AccI16:
    return WriteAs<int16_t>(*this, obj, static_cast<int16_t>(v));
  case AccU16:
    return WriteAs<uint16_t>(*this, obj, static_cast<uint16_t>(v));
  case AccI32:
    return WriteAs<int32_t>(*this, obj, static_cast<int32_t>(v));
  case AccU32:
    return WriteAs<uint32_t>(*this, obj, static_cast<uint32_t>(v));
  case AccI64:
    return WriteAs<int64_t>(*this, obj, v);
  case AccU64:
    return WriteAs<uint64_t>(*this, obj, static_cast<uint64_t>(v));
  case AccBool:
    return WriteAs<bool>(*this, obj, v != 0);
  case AccQChar:
    return WriteAs<QChar>(*this, obj, QChar(static_cast<char16_t>(v)));
  case AccF32:
    return WriteAs<float>(*this, obj, static_cast<float>(v));
  case AccF64:
    return WriteAs<double>(*this, obj, static_cast<double>(v));
  default:
    return Set(obj, QVariant::fromValue(static_cast<qlonglong>(v)));
  }
}

double TPropInfo::GetFloat(const QObject *obj) const {
  switch (Access) {
  case AccF32:
    return ReadAs<float>(*this, obj);
  case AccF64:
    return ReadAs<double>(*this, obj);
  case AccGeneric:
  case AccQString:
  case AccTVariant:
  case AccObject:
    return Get(obj).toDouble();
  case AccU64:
    // Casting back to uint64 undoes the sign that GetRawOrd gave to large unsigned values.
    return static_cast<double>(static_cast<uint64_t>(GetOrd(obj)));
  default:
    return static_cast<double>(GetOrd(obj));
  }
}

bool TPropInfo::SetFloat(QObject *obj, double v) const {
  switch (Access) {
  case AccF32:
    return WriteAs<float>(*this, obj, static_cast<float>(v));
  case AccF64:
    return WriteAs<double>(*this, obj, v);
  // Integer and other properties take the double through QVariant, and Qt does the conversion.
  default:
    return Set(obj, QVariant::fromValue(v));
  }
}

std::string TPropInfo::GetStr(const QObject *obj) const {
  // The QString is read directly and converted to UTF-8.
  if (Access == AccQString)
    return ReadAs<QString>(*this, obj).toStdString();
  return Get(obj).toString().toStdString();
}

bool TPropInfo::SetStr(QObject *obj, const std::string &v) const {
  if (Access == AccQString)
    return WriteAs<QString>(*this, obj,
                            QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())));
  return Set(obj, QVariant::fromValue(QString::fromStdString(v)));
}

QString TPropInfo::GetQString(const QObject *obj) const {
  if (Access == AccQString)
    return ReadAs<QString>(*this, obj);
  return Get(obj).toString();
}

bool TPropInfo::SetQString(QObject *obj, const QString &v) const {
  if (Access == AccQString)
    return WriteAs<QString>(*this, obj, v);
  return Set(obj, QVariant::fromValue(v));
}

TVariant TPropInfo::GetVariant(const QObject *obj) const {
  if (Access == AccTVariant)
    return ReadAs<TVariant>(*this, obj);
  return VariantFromQVariant(Get(obj));
}

bool TPropInfo::SetVariant(QObject *obj, const TVariant &v) const {
  if (Access == AccTVariant)
    return WriteAs<TVariant>(*this, obj, v);
  return Set(obj, QVariant::fromValue(v));
}

QObject *TPropInfo::GetObject(const QObject *obj) const {
  if (Access == AccObject)
    return ReadAs<QObject *>(*this, obj);
  return Get(obj).value<QObject *>();
}

// The bool case comes first because its Meta is not an enumerator. An ordinal with no key, such as
// 7, becomes "7".
std::string TPropInfo::EnumName(int64_t ordinal) const {
  if (Access == AccBool)
    return ordinal ? "True" : "False";
  if (Meta.isEnumType()) {
    const char *key = Meta.enumerator().valueToKey(static_cast<int>(ordinal));
    if (key)
      return key;
  }
  return IntToStr(ordinal);
}

bool TPropInfo::EnumValue(const std::string &name, int64_t &ordinal) const {
  if (Access == AccBool) {
    if (SameText(name, "True") || SameText(name, "False")) {
      ordinal = SameText(name, "True") ? 1 : 0;
      return true;
    }
    return false;
  }
  // Flag types are excluded, so set members are parsed only in ResolveDefault.
  if (!Meta.isEnumType() || Meta.isFlagType())
    return false;
  QMetaEnum e = Meta.enumerator();
  for (int i = 0; i < e.keyCount(); ++i)
    if (SameText(name, e.key(i))) {
      ordinal = e.value(i);
      return true;
    }
  return false;
}

// Only bits 0 to 31 are examined. Each set bit is named by the key whose value is exactly that
// single bit, and bits without such a key are dropped. For example, bits 5 gives the names of the
// values 1 and 4, comma-separated, with no brackets.
std::string TPropInfo::SetToString(int64_t bits) const {
  std::string r;
  if (!Meta.isEnumType())
    return r;
  QMetaEnum e = Meta.enumerator();
  for (int n = 0; n < 32; ++n) {
    if (!(bits & (int64_t(1) << n)))
      continue;
    for (int i = 0; i < e.keyCount(); ++i)
      if (static_cast<uint32_t>(e.value(i)) == (uint32_t(1) << n)) {
        if (!r.empty())
          r += ',';
        r += e.key(i);
        break;
      }
  }
  return r;
}

// ---------------------------------------------------------------- TPropList

void TPropList::BuildIndex() {
  // Two sorted (name, position) indices are built, one exact and one ASCII-folded. The stable sort
  // keeps declaration order among equal keys, which FindIn relies on.
  FIndex.clear();
  FIndexCI.clear();
  for (int i = 0; i < Count(); ++i) {
    FIndex.emplace_back(Props[i].Name, i);
    FIndexCI.emplace_back(FoldAscii(Props[i].Name), i);
  }
  std::stable_sort(FIndex.begin(), FIndex.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  std::stable_sort(FIndexCI.begin(), FIndexCI.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
}

const TPropInfo *TPropList::Find(const std::string &name) const {
  return FindIn(FIndex, Props, name);
}

const TPropInfo *TPropList::FindIgnoreCase(const std::string &name) const {
  return FindIn(FIndexCI, Props, FoldAscii(name));
}

const TPropList *GetPropList(const QMetaObject *mo) {
  if (!mo)
    return nullptr;
  // Lists live for the run, so the last answer of this thread stays valid.
  thread_local const QMetaObject *lastClass = nullptr;
  thread_local const TPropList *lastList = nullptr;
  // A one-entry cache per thread skips the lock for repeated queries on the same class. This works
  // only because cached lists are never freed.
  if (mo == lastClass)
    return lastList;
  static std::mutex lock;
  static std::unordered_map<const QMetaObject *, std::unique_ptr<TPropList>> cache;
  const TPropList *result;
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find(mo);
    // BuildPropList runs under the lock, so each class is built once even when threads race. A
    // nullptr result is cached too.
    if (it == cache.end())
      it = cache.emplace(mo, BuildPropList(mo)).first;
    result = it->second.get();
  }
  lastClass = mo;
  lastList = result;
  return result;
}

const TPropList *GetPropList(const QObject *obj) {
  return obj ? GetPropList(obj->metaObject()) : nullptr;
}

std::string ClassNameOf(const QMetaObject *mo) {
  if (!mo)
    return std::string();
  std::string_view n = mo->className();
  // The namespace qualifiers are stripped, so "ns::TFoo" becomes "TFoo".
  size_t p = n.rfind("::");
  return std::string(p == std::string_view::npos ? n : n.substr(p + 2));
}

std::string ClassNameOf(const QObject *obj) {
  return obj ? ClassNameOf(obj->metaObject()) : std::string();
}
