// Published properties: the run-time type information that drives project
// files, form streams, the plant-list parser, the property editor, tag tables
// and text export. A persisted class is a QObject with Q_PROPERTY in declared
// order; what Qt's meta-object does not carry lives in the same class
// declaration as class info, read here and nowhere else:
//
//   Q_CLASSINFO("ScadaPublished", "1")     on a root class: its properties and
//                                          those of its descendants are
//                                          published (Qt's own never are)
//   Q_CLASSINFO("kind:Caption", "5")       type-kind override (5 short string,
//                                          11 wide string, 2 char, 9 wide char)
//   Q_CLASSINFO("default:Width", "10")     declared default (for editors and
//                                          the form streams that skip defaults)
//   Q_CLASSINFO("stored:Width", "IsWidthStored")  stored condition: the name of
//                                          a Q_INVOKABLE bool method, or "false"
//                                          (a name that is no such method counts
//                                          as "false" and is warned about)
//
// A kind-2 property (a character of the code page) holds either the code-page
// byte itself (char, qint8, quint8) or the character (QChar, char16_t);
// either way its ordinal, in the streams and the text form, is the byte.
//
// Kinds come from the C++ type: every integer up to 32 bits (QChar too) 1,
// bool and Q_ENUM types 3, float and double (TDateTime) 4, QString 10, Q_FLAG
// types 6, pointers to QObject classes 7, TVariant 12, 64-bit integers 16.
// The list runs from the topmost marked class down to the dynamic class; a
// property declared again in a subclass keeps its first place and is read
// and written through the subclass's declaration.
//
// Enumerations (Q_ENUM) store their ordinals, so their enumerators must be
// 0, 1, 2 ...; sets (Q_FLAG) hold bit n for the member of ordinal n, so the
// flag enumerators are declared as 1 << n.
//
// Nothing is registered at start-up: each class's list is built on first use
// and cached by meta-object.
#pragma once

#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QVariant>
#include <cstdint>
#include <string>
#include <vector>

class TVariant;

enum TTypeKind : uint8_t {
  tkUnknown = 0,
  tkInteger = 1,
  tkChar = 2,
  tkEnumeration = 3,
  tkFloat = 4,
  tkString = 5,
  tkSet = 6,
  tkClass = 7,
  tkMethod = 8,
  tkWChar = 9,
  tkLString = 10,
  tkWString = 11,
  tkVariant = 12,
  tkArray = 13,
  tkRecord = 14,
  tkInterface = 15,
  tkInt64 = 16,
  tkDynArray = 17,
};

// The assignment group of a kind (1,2,3,6,9 | 4 | 5,10,11 | 7 | 12 | 16).
int TypeKindGroup(TTypeKind k);

class TPropInfo {
public:
  std::string Name; // as declared (ASCII)
  TTypeKind Kind = tkUnknown;
  QMetaProperty Meta; // accessor of the most derived declaration
  bool HasDefault = false;
  QVariant Default;         // the declared default, converted to the property's type
  std::string StoredMethod; // empty: always stored; "false": never

  // Resolved when the list is built so that the streams never look names up
  // or go through QVariant for the common types.
  uint8_t Access = 0; // how the value is held (TypInfo.cpp)
  int MetaIndex = -1; // Meta.propertyIndex()
  // The declaring class's own accessor and the property's index there: moc
  // routes every property call of a class to it, so calling it directly
  // skips the walk through each base class's qt_metacall.
  void (*StaticCall)(QObject *, QMetaObject::Call, int, void **) = nullptr;
  int LocalIndex = -1;
  bool Writable = false; // Meta.isWritable()
  // The members' ordinals of an enumeration, sorted: SetOrd assigns no other
  // value, since a C++ enumeration cannot hold it.
  std::vector<int64_t> EnumOrdinals;
  int StoredMethodIndex = -1; // absolute method index of StoredMethod
  bool NeverStored = false;   // "stored:<Prop>" is "false" or STORED false
  std::string StreamHead;     // kind byte + 4-byte length + name: a record's head

  bool HasSetter() const { return Writable; }
  bool IsStored(const QObject *obj) const;
  // Stored, and writable or of kind 7: what the typed streams read and write.
  bool IsStreamed(const QObject *obj) const;
  bool IsDefault(const QObject *obj) const; // value equals the declared default

  QVariant Get(const QObject *obj) const;
  bool Set(QObject *obj, const QVariant &v) const;

  // Kinds 1,2,3,6,9 (set: bit mask; kind 2: the code-page byte 0..255).
  int64_t GetOrd(const QObject *obj) const;
  bool SetOrd(QObject *obj, int64_t v) const; // false when not assigned
  double GetFloat(const QObject *obj) const;  // kind 4
  bool SetFloat(QObject *obj, double v) const;
  std::string GetStr(const QObject *obj) const; // kinds 5,10,11, UTF-8
  bool SetStr(QObject *obj, const std::string &v) const;
  QString GetQString(const QObject *obj) const; // the same without UTF-8
  bool SetQString(QObject *obj, const QString &v) const;
  TVariant GetVariant(const QObject *obj) const; // kind 12
  bool SetVariant(QObject *obj, const TVariant &v) const;
  QObject *GetObject(const QObject *obj) const; // kind 7

  // Enumerations and sets: the names of the ordinals (Q_ENUM / Q_FLAG).
  std::string EnumName(int64_t ordinal) const;
  bool EnumValue(const std::string &name, int64_t &ordinal) const;
  std::string SetToString(int64_t bits) const; // "A,B" without brackets

private:
  bool HoldsByte() const;
  // The value as held, without the character conversion of kind 2.
  int64_t GetRawOrd(const QObject *obj) const;
  bool SetRawOrd(QObject *obj, int64_t v) const;
};

class TPropList {
public:
  const QMetaObject *Class = nullptr;
  std::vector<TPropInfo> Props; // published order: base class first

  int Count() const { return static_cast<int>(Props.size()); }
  const TPropInfo *Find(const std::string &name) const;           // exact
  const TPropInfo *FindIgnoreCase(const std::string &name) const; // ASCII case folded

  // Rebuilds the name indexes after Props changed (the list builder calls it).
  void BuildIndex();

private:
  std::vector<std::pair<std::string, int>> FIndex;   // sorted by name
  std::vector<std::pair<std::string, int>> FIndexCI; // sorted by folded name
};

// The published properties of a class; nullptr when the class (and every
// base) has no "ScadaPublished" marker. Thread-safe; lists live for the run.
const TPropList *GetPropList(const QMetaObject *mo);
const TPropList *GetPropList(const QObject *obj);

// The class name without namespace, as the system writes it ("TTag").
std::string ClassNameOf(const QMetaObject *mo);
std::string ClassNameOf(const QObject *obj);
