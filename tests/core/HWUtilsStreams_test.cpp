// Typed stream values and object records, byte for byte, and the text form
// of the configuration export.
#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "TestEnv.h"
#include "rtl/CodePage.h"
#include "rtl/Collections.h"

#include <QObject>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// "01 0A ff" -> bytes
std::string Hex(const char *text) {
  // Walks the text two hex digits at a time and skips spaces, so each pair becomes one byte: "01
  // 0A ff" gives 0x01, 0x0A and 0xFF. Digits must come in pairs.
  std::string r;
  for (const char *p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    // std::stoi with base 16 parses only the two-character slice. The value fits a byte and is
    // narrowed to char, so "ff" becomes '\xFF'.
    r += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return r;
}

// Copies the int's four bytes in memory order. On a little-endian host, Le32(10) is 0A 00 00 00,
// which is the count and integer layout the records use.
std::string Le32(int32_t v) {
  std::string r(4, '\0');
  std::memcpy(r.data(), &v, 4);
  return r;
}
// Copies the double's eight bytes in memory order. LeDouble(1.0) is 00 00 00 00 00 00 F0 3F, the
// same bytes WriteDouble produces in NumbersAreLittleEndian.
std::string LeDouble(double v) {
  std::string r(8, '\0');
  std::memcpy(r.data(), &v, 8);
  return r;
}
// Builds a counted string as the stream stores it: a four-byte count, then the raw bytes. Str("X")
// is 01 00 00 00 58.
std::string Str(const std::string &bytes) {
  return Le32(static_cast<int32_t>(bytes.size())) + bytes;
}
// A record head: kind byte and name.
std::string Head(int kind, const std::string &name) {
  // Builds the start of every property record: the kind byte, then the name as a counted string.
  // Head(1, "X") is 01 01 00 00 00 58.
  return std::string(1, char(kind)) + Str(name);
}
// Marks the end of an object: kind 0, then a counted name of one zero byte. ReadString on an empty
// stream returns that same one-zero-byte name.
const std::string kEnd = Hex("00 01 00 00 00 00");

// Published class with a writable Width and a read-only Area. WriteProperties returns 2 for it,
// although only the Width record is written.
class TWidthOnly : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(int Width MEMBER FWidth)
  Q_PROPERTY(int Area READ Area) // no setter: never in the record
public:
  // Derived from FWidth, so 10 gives 20. Having no WRITE, it is left out of records, and a record
  // named Area in a stream is skipped rather than assigned.
  int Area() const { return FWidth * 2; }
  int FWidth = 10;
};

// Published but with no properties of its own, so its whole record is the six end-marker bytes.
class TNoProps : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
};

// Lacks the ScadaPublished class info. Both WriteProperties and ReadProperties return 0 for it and
// leave the stream untouched, although Width is writable.
class TUndescribed : public QObject {
  Q_OBJECT
  Q_PROPERTY(int Width MEMBER FWidth)
public:
  int FWidth = 10;
};

// Carries one property of each record kind, in the order the records appear. The class info gives
// Width a default of 10, which does not stop it being written. It ties Height to IsHeightStored
// and marks Hidden as never stored.
class TRecord : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:Width", "10")
  Q_CLASSINFO("stored:Height", "IsHeightStored")
  Q_CLASSINFO("stored:Hidden", "false")
  Q_PROPERTY(int Width MEMBER FWidth)
  Q_PROPERTY(int Height MEMBER FHeight)
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(double Ratio MEMBER FRatio)
  Q_PROPERTY(TMode Mode MEMBER FMode)
  Q_PROPERTY(bool On MEMBER FOn)
  Q_PROPERTY(TStyles Styles READ Styles WRITE SetStyles)
  Q_PROPERTY(TVariant Value MEMBER FValue)
  Q_PROPERTY(qint64 Big MEMBER FBig)
  Q_PROPERTY(int Hidden MEMBER FHidden)

public:
  // Written as kind 3 with the member's value in four bytes, so mdManual is 02 00 00 00.
  enum TMode { mdOff, mdAuto, mdManual };
  Q_ENUM(TMode)
  enum TStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4 };
  // Written as set kind 6 holding the OR of the flags: fsBold|fsUnderline is 1|4 = 5. The text
  // form lists them as "fsBold,fsUnderline".
  Q_DECLARE_FLAGS(TStyles, TStyle)
  Q_FLAG(TStyles)

  QString Caption() const { return FCaption; }
  void SetCaption(const QString &v) { FCaption = v; }
  TStyles Styles() const { return FStyles; }
  void SetStyles(TStyles v) { FStyles = v; }
  // Named by the stored:Height class info and evaluated on whichever object is writing or reading.
  // A reader whose FHeight is 0 therefore skips an incoming Height record.
  Q_INVOKABLE bool IsHeightStored() const { return FHeight != 0; }

  // FHidden never reaches a record because its stored condition is the literal "false". After a
  // round trip it keeps its own value.
  int FWidth = 10, FHeight = 0, FHidden = 0;
  QString FCaption;
  double FRatio = 0;
  TMode FMode = mdOff;
  bool FOn = false;
  TStyles FStyles;
  // Kind 12. An integer variant is written as a double payload, so 12 comes back as varDouble
  // 12.0.
  TVariant FValue;
  // Kind 16: eight bytes, low byte first.
  qint64 FBig = 0;
};

// Adds a property and publishes Caption again: Caption keeps its place.
class TDerivedRecord : public TRecord {
  Q_OBJECT
  Q_PROPERTY(int Extra MEMBER FExtra)
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaptionTwice)
public:
  // Doubles the text, so reading "c" into a TDerivedRecord gives "cc". This proves the record went
  // through the most derived setter.
  void SetCaptionTwice(const QString &v) { SetCaption(v + v); }
  // Extra is the only property new to the subclass. Its record comes after every base record,
  // including Big.
  int FExtra = 0;
};

// Collection item with one int. The constructor is Q_INVOKABLE, so QMetaObject::newInstance can
// build a TPoint from its meta-object.
class TPoint : public TCollectionItem {
  Q_OBJECT
  Q_PROPERTY(int X MEMBER FX)
public:
  Q_INVOKABLE TPoint() = default;
  int FX = 0;
};

// Writes Child and Points as kind 7 records, each followed by the nested object's own record, then
// Tail as an int.
class TOwner : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(TWidthOnly *Child READ Child)
  Q_PROPERTY(TCollection *Points READ Points)
  Q_PROPERTY(int Tail MEMBER FTail)
public:
  // The collection gets TPoint's meta-object, a TPoint factory and the owner. Add then yields the
  // TPoint items that AddPoint and PointX cast to.
  TOwner() : FPoints(&TPoint::staticMetaObject, TCollection::FactoryOf<TPoint>(), this) {}
  // May be null. The Child record is then only its head, with no nested body.
  TWidthOnly *Child() const { return FChild; }
  TCollection *Points() { return &FPoints; }
  void AddPoint(int x) { static_cast<TPoint *>(FPoints.Add())->FX = x; }
  int PointX(int i) { return static_cast<TPoint *>(FPoints.Items(i))->FX; }
  TWidthOnly *FChild = nullptr;
  TCollection FPoints;
  int FTail = 0;
};

// A reference chain that loops.
class TLoop : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(TLoop *Next MEMBER FNext)
public:
  TLoop *FNext = nullptr;
};

// Used for the text form. That form writes every readable published property, so Level (stored
// false) and the read-only Computed still appear, unlike in records. Letter is declared kind 2, a
// code-page character.
class TTextItem : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("kind:Letter", "2")
  Q_CLASSINFO("stored:Level", "false")
  Q_PROPERTY(QString Name MEMBER FName)
  Q_PROPERTY(int Count MEMBER FCount)
  Q_PROPERTY(double Level MEMBER FLevel)
  Q_PROPERTY(bool Active MEMBER FActive)
  Q_PROPERTY(TRecord::TMode Mode MEMBER FMode)
  Q_PROPERTY(TRecord::TStyles Styles READ Styles WRITE SetStyles)
  Q_PROPERTY(TVariant Value MEMBER FValue)
  Q_PROPERTY(qint64 Big MEMBER FBig)
  Q_PROPERTY(char Letter MEMBER FLetter)
  Q_PROPERTY(int Computed READ Computed)
  Q_PROPERTY(TTextItem *Ref MEMBER FRef)
public:
  TRecord::TStyles Styles() const { return FStyles; }
  void SetStyles(TRecord::TStyles v) { FStyles = v; }
  // Constant, so the text form shows Computed=99 although the property has no setter.
  int Computed() const { return 99; }
  QString FName;
  int FCount = 0;
  double FLevel = 0;
  bool FActive = false;
  TRecord::TMode FMode = TRecord::mdOff;
  TRecord::TStyles FStyles;
  TVariant FValue;
  qint64 FBig = 0;
  char FLetter = 'A';
  // With a null reference, the text form writes "Ref=" with nothing after it. Reference mode 1
  // writes the target's Name in quotes, and mode 2 nests its whole block.
  TTextItem *FRef = nullptr;
};

// Code-page characters (kind 2) held as a character and as a byte, and a
// wide character (kind 9).
class TChars : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("kind:Cp", "2")
  Q_CLASSINFO("kind:Byte", "2")
  Q_CLASSINFO("kind:Wide", "9")
  Q_PROPERTY(QChar Cp MEMBER FCp)
  Q_PROPERTY(char Byte MEMBER FByte)
  Q_PROPERTY(QChar Wide MEMBER FWide)
public:
  // Both fields are QChar but differ by declared kind. Kind 2 stores one code-page byte, and kind
  // 9 stores the UTF-16 unit, low byte first; each value fills four bytes.
  QChar FCp, FWide;
  // Stored as its unsigned byte, so '\xBF' is BF 00 00 00 and is not sign-extended. A byte with no
  // code-page meaning, such as 0x80, is kept as it is.
  char FByte = 0;
};

// Seven names sharing one field, chosen to show the sorted text order against the declaration
// order.
class TSortNames : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(int Zeta MEMBER F)
  Q_PROPERTY(int X10 MEMBER F)
  Q_PROPERTY(int alpha MEMBER F)
  Q_PROPERTY(int ItemA MEMBER F)
  Q_PROPERTY(int X1 MEMBER F)
  Q_PROPERTY(int Item1 MEMBER F)
  Q_PROPERTY(int b MEMBER F)
public:
  int F = 0;
};

// Writes obj into a fresh memory stream and returns all its bytes. The property count that
// WriteProperties returns is dropped.
std::string Written(QObject *obj) {
  TMemoryStream m;
  WriteProperties(&m, obj);
  return m.Bytes();
}

// Reads obj from the start of a stream over bytes. The count that ReadProperties returns is
// dropped.
template <class T> void ReadInto(const std::string &bytes, T &obj) {
  TMemoryStream m(bytes);
  ReadProperties(&m, &obj);
}

// Returns the whole log file, which ReadStringLimits searches for the long-length entry.
std::string ReadLogText() {
  return scada_test::ReadFileBytes(GetLogFileName());
}

} // namespace

// ------------------------------------------------------------------- values

TEST(TypedValues, StringsAreCodePageBytesAfterACount) {
  // Non-ASCII text becomes one code-page byte per character. "Тест" is eight UTF-8 bytes but is
  // counted as 4 in the stream.
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"", Hex("00 00 00 00")},
      {"AB", Hex("02 00 00 00 41 42")},
      {"Тест", Hex("04 00 00 00 D2 E5 F1 F2")},
  };
  for (const Case &c : cases) {
    TMemoryStream m;
    WriteString(&m, c.text);
    EXPECT_EQ(m.Bytes(), c.bytes) << c.text;
    // Writing leaves the position at the end, so the stream is rewound before reading back.
    m.SetPosition(0);
    EXPECT_EQ(ReadString(&m), c.text);
  }
  TMemoryStream m;
  // Writes the bytes as given, including an embedded zero: count 2, then D2 00.
  WriteStringBytes(&m, std::string("\xD2\x00", 2), false);
  EXPECT_EQ(m.Bytes(), Hex("02 00 00 00 D2 00"));
  m.SetPosition(0);
  EXPECT_EQ(ReadStringBytes(&m), std::string("\xD2\x00", 2));
}

// Layout: -2 is FE FF FF FF, the double takes eight bytes, each boolean takes one byte (01 or 00),
// the word takes two, the byte one and the int64 eight.
TEST(TypedValues, NumbersAreLittleEndian) {
  TMemoryStream m;
  WriteInteger(&m, -2);
  // The second argument of WriteDouble is the text flag; false selects the binary form.
  WriteDouble(&m, false, 1.0);
  WriteBoolean(&m, true);
  WriteBoolean(&m, false);
  WriteWord(&m, 0x1234);
  WriteByte(&m, 0xAB);
  WriteInt64(&m, 0x0102030405060708LL);
  EXPECT_EQ(m.Bytes(), Hex("FE FF FF FF 00 00 00 00 00 00 F0 3F 01 00 34 12 AB "
                           "08 07 06 05 04 03 02 01"));
  m.SetPosition(0);
  EXPECT_EQ(ReadInteger(&m), -2);
  EXPECT_EQ(ReadDouble(&m), 1.0);
  EXPECT_TRUE(ReadBoolean(&m));
  EXPECT_FALSE(ReadBoolean(&m));
  EXPECT_EQ(ReadWord(&m), 0x1234);
  EXPECT_EQ(ReadByte(&m), 0xAB);
  EXPECT_EQ(ReadInt64(&m), 0x0102030405060708LL);
  // Past the end every reader gives its zero value.
  EXPECT_EQ(ReadInteger(&m), 0);
  EXPECT_EQ(ReadDouble(&m), 0.0);
}

// Text mode writes each value with no separator: strings in quotes, WriteBoolean as "true" but a
// Boolean variant as "True", and 1/3 with 15 significant digits.
TEST(TypedValues, TextModeWritesReadableValues) {
  TMemoryStream m;
  WriteString(&m, "Тест", true);
  WriteInteger(&m, -15, true);
  WriteDouble(&m, true, 2.5);
  WriteDouble(&m, true, 1.0 / 3);
  WriteBoolean(&m, true, true);
  WriteWord(&m, 65535, true);
  WriteByte(&m, 7, true);
  WriteInt64(&m, -(1LL << 40), true);
  WriteVariant(&m, TVariant(true), true);
  WriteRawText(&m, "|Ж");
  // The expected text is converted to the code page, so each Cyrillic letter is one byte.
  // WriteRawText writes its text with no quotes.
  EXPECT_EQ(m.Bytes(), Utf8ToAnsi("'Тест'-152.50.333333333333333true655357-1099511627776True|Ж"));
}

// Missing high bytes read as zero: 01 02 gives 0x0201 for an integer, and a single 34 gives 0x34
// for a word.
TEST(TypedValues, ShortStreamsFillWithZeros) {
  TMemoryStream m(Hex("01 02"));
  EXPECT_EQ(ReadInteger(&m), 0x0201);
  TMemoryStream w(Hex("34"));
  EXPECT_EQ(ReadWord(&w), 0x34);
}

// With no stream, writers do nothing and readers return their zero or empty value. ReadVariant
// empties its target. ReadProperties still returns the class's count of 2, but 0 when the object
// is null.
TEST(TypedValues, NoStreamWritesAndReadsNothing) {
  WriteString(nullptr, "x");
  WriteInteger(nullptr, 1);
  WriteVariant(nullptr, TVariant(1));
  WriteRawText(nullptr, "x");
  char buf[4];
  EXPECT_EQ(StreamRead(nullptr, buf, 4), 0);
  EXPECT_EQ(StreamWrite(nullptr, buf, 4), 0);
  EXPECT_EQ(ReadString(nullptr), "");
  EXPECT_EQ(ReadInteger(nullptr), 0);
  EXPECT_EQ(ReadDouble(nullptr), 0.0);
  EXPECT_FALSE(ReadBoolean(nullptr));
  TVariant v(5);
  ReadVariant(nullptr, v);
  EXPECT_TRUE(v.IsEmpty());
  TWidthOnly o;
  EXPECT_EQ(WriteProperties(nullptr, &o), 0);
  EXPECT_EQ(ReadProperties(nullptr, &o), 2);
  EXPECT_EQ(ReadProperties(nullptr, nullptr), 0);
}

TEST(ReadStringLimits, BadLengths) {
  // An empty stream or a two-byte count gives the one-zero-byte end-marker name. A negative count,
  // or one larger than what remains, gives the empty string: 00 01 00 00 is 256, with only 200
  // bytes after it.
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", std::string(1, '\0')}, // no length: the end-marker name
      {Hex("05 00"), std::string(1, '\0')},
      {Hex("FF FF FF FF 41"), ""},    // negative
      {Hex("03 00 00 00 41 42"), ""}, // cut short
      {Hex("00 01 00 00") + std::string(200, 'x'), ""},
  };
  for (const Case &c : cases) {
    TMemoryStream m(c.bytes);
    EXPECT_EQ(ReadString(&m), c.text);
  }
}

// The last character is set to 'z' so a shortened read would show. Reading 1234 afterwards proves
// that exactly 70000 bytes were consumed. The length is also logged.
TEST(ReadStringLimits, LongStringIsLoggedAndReadWhole) {
  std::string big(70000, 'q');
  big[69999] = 'z';
  TMemoryStream m;
  WriteString(&m, big);
  WriteInteger(&m, 1234);
  m.SetPosition(0);
  EXPECT_EQ(ReadString(&m), big);
  EXPECT_EQ(ReadInteger(&m), 1234); // the next field is where it belongs
  std::string log = ReadLogText();
  EXPECT_NE(log.find("HWUtils.ReadString len=70000"), std::string::npos);
}

// The cap is 64 MiB, 67108864 bytes. One byte more raises EReadError, while exactly the cap with
// only "abc" behind it yields the empty string.
TEST(ReadStringLimits, GarbageLengthAboveTheCapRaises) {
  TMemoryStream m(Le32(64 * 1024 * 1024 + 1) + "abc");
  EXPECT_THROW(ReadString(&m), EReadError);
  // A length just under the cap in a short stream allocates nothing big and
  // gives the empty string.
  TMemoryStream m2(Le32(64 * 1024 * 1024) + "abc");
  EXPECT_EQ(ReadString(&m2), "");
}

// Integer variants of type 3 or 2 are written as a double payload and read back as varDouble.
// Boolean, 64-bit, byte and string variants are written as a type code plus a counted string, and
// come back as varString.
TEST(Variants, CodesAndPayloads) {
  struct Case {
    TVariant value;
    std::string bytes;
    uint16_t readType;
    std::string readText;
  } cases[] = {
      {TVariant(), Hex("00 00 00 00"), varEmpty, ""},
      {TVariant::Null(), Hex("01 00 00 00"), varNull, ""},
      {TVariant(7), Hex("03 00 00 00") + LeDouble(7.0), varDouble, "7"},
      {TVariant::FromInteger(-3, varSmallint), Hex("02 00 00 00") + LeDouble(-3.0), varDouble,
       "-3"},
      {TVariant(2.5), Hex("05 00 00 00") + LeDouble(2.5), varDouble, "2.5"},
      {TVariant(true), Hex("0B 00 00 00") + Str("True"), varString, "True"},
      {TVariant(int64_t(1) << 40), Hex("14 00 00 00") + Str("1099511627776"), varString,
       "1099511627776"},
      {TVariant("Тест"), Hex("00 01 00 00") + Str("\xD2\xE5\xF1\xF2"), varString, "Тест"},
      {TVariant::FromInteger(200, varByte), Hex("11 00 00 00") + Str("200"), varString, "200"},
  };
  for (const Case &c : cases) {
    TMemoryStream m;
    WriteVariant(&m, c.value);
    EXPECT_EQ(m.Bytes(), c.bytes) << c.value.VarType();
    m.SetPosition(0);
    // Starting from 99 shows that ReadVariant replaces the value in every case.
    TVariant back(99);
    ReadVariant(&m, back);
    EXPECT_EQ(back.VarType(), c.readType) << c.value.VarType();
    EXPECT_EQ(back.AsString(), c.readText);
  }
}

// ----------------------------------------------------------- object records

TEST(ObjectRecords, GoldenBytes) {
  // Width record: kind 01, count 05 00 00 00, "Width", then 0A 00 00 00, followed by the end
  // marker.
  TWidthOnly width;
  TMemoryStream m;
  EXPECT_EQ(WriteProperties(&m, &width), 2); // the class's count, not the number written
  EXPECT_EQ(m.Bytes(), Hex("01 05 00 00 00") + "Width" + Hex("0A 00 00 00") + kEnd);

  TNoProps none;
  EXPECT_EQ(Written(&none), Hex("00 01 00 00 00 00"));

  // A collection's record is its own empty property list (kEnd), then an item count. Each item
  // follows as a record closed by its own kEnd.
  TCollection empty(&TPoint::staticMetaObject);
  EXPECT_EQ(Written(&empty), kEnd + Hex("00 00 00 00"));

  TCollection points(&TPoint::staticMetaObject);
  static_cast<TPoint *>(points.Add())->FX = 1;
  static_cast<TPoint *>(points.Add())->FX = 2;
  EXPECT_EQ(Written(&points),
            kEnd + Le32(2) + Head(1, "X") + Le32(1) + kEnd + Head(1, "X") + Le32(2) + kEnd);

  // An unpublished object writes zero bytes, not even an end marker.
  TUndescribed plain;
  TMemoryStream pm;
  EXPECT_EQ(WriteProperties(&pm, &plain), 0);
  EXPECT_EQ(pm.Size(), 0);
}

// ї and A take one code-page byte in the Cp field. 中 has no code-page byte, so Cp stores '?' and
// reads back as '?'. Byte keeps 0x80 raw, and Wide keeps the full UTF-16 unit.
TEST(ObjectRecords, CodePageCharacterIsOneUnsignedByte) {
  struct TCase {
    char16_t Cp;
    char Byte;
    char16_t Wide;
    const char *CpBytes, *ByteBytes, *WideBytes;
    char16_t CpBack; // Cp read back
  } cases[] = {
      {u'ї', '\xBF', u'ї', "BF 00 00 00", "BF 00 00 00", "57 04 00 00", u'ї'},
      {u'A', 'A', u'A', "41 00 00 00", "41 00 00 00", "41 00 00 00", u'A'},
      // Not in the code page: the byte is "?", the wide character stays.
      {u'中', '\x80', u'中', "3F 00 00 00", "80 00 00 00", "2D 4E 00 00", u'?'},
  };
  for (const TCase &c : cases) {
    TChars a;
    a.FCp = QChar(c.Cp);
    a.FByte = c.Byte;
    a.FWide = QChar(c.Wide);
    const std::string bytes = Written(&a);
    EXPECT_EQ(bytes, Head(2, "Cp") + Hex(c.CpBytes) + Head(2, "Byte") + Hex(c.ByteBytes) +
                         Head(9, "Wide") + Hex(c.WideBytes) + kEnd)
        << c.CpBytes;
    TChars b;
    ReadInto(bytes, b);
    EXPECT_EQ(b.FCp, QChar(c.CpBack)) << c.CpBytes;
    EXPECT_EQ(b.FByte, c.Byte) << c.CpBytes;
    EXPECT_EQ(b.FWide, QChar(c.Wide)) << c.CpBytes;
  }
  // A byte from the stream is the code page's character.
  TChars b;
  ReadInto(Head(2, "Cp") + Hex("BF 00 00 00") + Head(2, "Byte") + Hex("BF 00 00 00") + kEnd, b);
  EXPECT_EQ(b.FCp, QChar(u'ї'));
  EXPECT_EQ(static_cast<unsigned char>(b.FByte), 0xBFu);
}

// A record larger than the writer's buffer is written in pieces; a smaller
// one after it carries none of its bytes.
TEST(ObjectRecords, LongRecordThenShortOneAreExact) {
  // Each ж is one code-page byte, so Caption is 70000 bytes after its count. Height (0) and Hidden
  // (never stored) are absent.
  TRecord a;
  a.FCaption = QString(70000, QChar(u'ж'));
  EXPECT_EQ(Written(&a), Head(1, "Width") + Le32(10) + Head(10, "Caption") +
                             Str(std::string(70000, '\xE6')) + Head(4, "Ratio") + LeDouble(0) +
                             Head(3, "Mode") + Le32(0) + Head(3, "On") + Le32(0) +
                             Head(6, "Styles") + Le32(0) + Head(12, "Value") + Le32(0) +
                             Head(16, "Big") + std::string(8, '\0') + kEnd);
  // This smaller record must match the golden bytes exactly after the long one.
  TWidthOnly width;
  EXPECT_EQ(Written(&width), Hex("01 05 00 00 00") + "Width" + Hex("0A 00 00 00") + kEnd);
}

TEST(ObjectRecords, NestedObjectAndCollectionFollowTheirNames) {
  TOwner owner;
  TWidthOnly child;
  child.FWidth = 3;
  owner.FTail = 5;
  owner.AddPoint(9);
  // Without a child the name stands alone.
  std::string noChild = Written(&owner);
  EXPECT_EQ(noChild, Head(7, "Child") + Head(7, "Points") + kEnd + Le32(1) + Head(1, "X") +
                         Le32(9) + kEnd + Head(1, "Tail") + Le32(5) + kEnd);
  owner.FChild = &child;
  std::string withChild = Written(&owner);
  // With a child, the child's record (Width 3, then kEnd) sits between the Child head and the
  // Points head.
  EXPECT_EQ(withChild, Head(7, "Child") + Head(1, "Width") + Le32(3) + kEnd + Head(7, "Points") +
                           kEnd + Le32(1) + Head(1, "X") + Le32(9) + kEnd + Head(1, "Tail") +
                           Le32(5) + kEnd);

  TOwner back;
  TWidthOnly backChild;
  // Reading fills objects that already exist. Here the pre-set child takes Width 3, and the two
  // pre-added points are cleared before the one item from the stream is added.
  back.FChild = &backChild;
  back.AddPoint(1);
  back.AddPoint(2);
  ReadInto(withChild, back);
  EXPECT_EQ(backChild.FWidth, 3);
  ASSERT_EQ(back.FPoints.Count(), 1); // cleared, then filled from the stream
  EXPECT_EQ(back.PointX(0), 9);
  EXPECT_EQ(back.FTail, 5);
}

TEST(ObjectRecords, AllKindsRoundTrip) {
  TRecord a;
  a.FWidth = -4;
  a.FHeight = 8;
  a.FCaption = QString::fromUtf8("Насос №1");
  a.FRatio = 0.1;
  a.FMode = TRecord::mdManual;
  a.FOn = true;
  // fsBold|fsUnderline is 1|4 = 5, the value in the Styles record.
  a.FStyles = TRecord::TStyles(TRecord::fsBold) | TRecord::fsUnderline;
  a.FValue = TVariant(12);
  // -(2^50) is 0xFFFC000000000000, whose low-byte-first form is six zero bytes, then FC FF.
  a.FBig = -(1LL << 50);
  a.FHidden = 77;
  std::string bytes = Written(&a);
  // Kinds: int 1, string 10, float 4, enum and bool 3 (four bytes), set 6,
  // variant 12, 64-bit 16; Hidden is never stored.
  EXPECT_EQ(bytes, Head(1, "Width") + Le32(-4) + Head(1, "Height") + Le32(8) + Head(10, "Caption") +
                       Str(Utf8ToAnsi("Насос №1")) + Head(4, "Ratio") + LeDouble(0.1) +
                       Head(3, "Mode") + Le32(2) + Head(3, "On") + Le32(1) + Head(6, "Styles") +
                       Le32(5) + Head(12, "Value") + Hex("03 00 00 00") + LeDouble(12) +
                       Head(16, "Big") + std::string("\0\0\0\0\0\0\xFC\xFF", 8) + kEnd);
  TRecord b;
  // b's Height is 0 here, so its own IsHeightStored is false and the incoming Height record is not
  // assigned.
  ReadInto(bytes, b);
  EXPECT_EQ(b.FWidth, -4);
  // The stored condition is the reading object's: Height is 0 there, so the
  // record is skipped.
  EXPECT_EQ(b.FHeight, 0);
  b.FHeight = 1;
  ReadInto(bytes, b);
  EXPECT_EQ(b.FHeight, 8);
  EXPECT_EQ(b.FCaption, a.FCaption);
  EXPECT_EQ(b.FRatio, 0.1);
  EXPECT_EQ(b.FMode, TRecord::mdManual);
  EXPECT_TRUE(b.FOn);
  EXPECT_EQ(b.FStyles, a.FStyles);
  // The integer 12 was written as a double, so it comes back as varDouble.
  EXPECT_EQ(b.FValue.VarType(), varDouble);
  EXPECT_EQ(b.FValue.AsDouble(), 12.0);
  EXPECT_EQ(b.FBig, a.FBig);
  EXPECT_EQ(b.FHidden, 0);
}

TEST(ObjectRecords, SelectionStoredAndDefault) {
  TRecord r; // Width equals its default of 10: still written
  r.setObjectName("shouldNotAppear");
  std::string bytes = Written(&r);
  // The first 14 bytes are Head(1, "Width") (1 + 4 + 5 = 10 bytes) plus four value bytes. Neither
  // objectName nor its value is written.
  EXPECT_EQ(bytes.substr(0, 14), Head(1, "Width") + Le32(10));
  EXPECT_EQ(bytes.find("Height"), std::string::npos); // stored condition false
  EXPECT_EQ(bytes.find("Hidden"), std::string::npos); // never stored
  EXPECT_EQ(bytes.find("objectName"), std::string::npos);
  EXPECT_EQ(bytes.find("shouldNotAppear"), std::string::npos);
  r.FHeight = 1;
  EXPECT_NE(Written(&r).find("Height"), std::string::npos);
}

TEST(ObjectRecords, RepublishedPropertyKeepsFirstPlace) {
  TDerivedRecord d;
  d.FCaption = "c";
  // Caption stays in the base's place between Width and Big, even though the subclass declares it
  // again.
  std::string bytes = Written(&d);
  size_t width = bytes.find("Width"), caption = bytes.find("Caption"), big = bytes.find("Big"),
         extra = bytes.find("Extra");
  EXPECT_LT(width, caption);
  EXPECT_LT(caption, big);
  EXPECT_LT(big, extra); // the subclass's own property comes after the base's
  TDerivedRecord back;
  ReadInto(bytes, back);
  EXPECT_EQ(back.FCaption, "cc"); // read through the most derived setter
}

TEST(ObjectRecords, KindGroupsDecideAssignment) {
  // A double where an integer is expected is read and dropped; the string
  // record after it lands.
  std::string bytes = Head(4, "Width") + LeDouble(5.5) + Head(1, "Caption") + Le32(3) +
                      Head(10, "Mode") + Str("x") + Head(6, "Height") + Le32(7) + Head(16, "Big") +
                      std::string(8, '\x01') + Head(1, "Big") + Le32(9) + Head(3, "On") + Le32(1) +
                      Head(3, "Mode") + Le32(1) + Head(3, "Mode") + Le32(4000) + kEnd;
  TRecord r;
  r.FCaption = "keep";
  ReadInto(bytes, r);
  EXPECT_EQ(r.FWidth, 10);
  EXPECT_EQ(r.FCaption, "keep");
  EXPECT_EQ(r.FMode, TRecord::mdAuto); // 4000 names no member: dropped
  EXPECT_EQ(r.FHeight, 0);             // Height is not stored while 0, so it is not looked up
  EXPECT_EQ(r.FBig, 0x0101010101010101LL);
  EXPECT_TRUE(r.FOn); // a set-kind and an enum-kind are the same group as integers
}

TEST(ObjectRecords, UnknownNamesAreSkippedByKind) {
  // Payload sizes for skipping: kinds 1, 2, 3, 6 and 9 take four bytes; 4 and 16 take eight; 5, 10
  // and 11 take a counted string; 12 takes a variant code plus its payload; 8, 13 and 0 carry
  // none.
  struct Case {
    int kind;
    std::string value;
  } cases[] = {
      {1, Le32(1)},
      {2, Le32(2)},
      {3, Le32(3)},
      {6, Le32(6)},
      {9, Le32(9)},
      {4, LeDouble(1)},
      {16, std::string(8, 'x')},
      {5, Str("five")},
      {10, Str("ten")},
      {11, Str("eleven")},
      {12, Hex("0B 00 00 00") + Str("True")},
      {12, Hex("05 00 00 00") + LeDouble(1)},
      {8, ""},
      {13, ""},
      {0, ""},
  };
  for (const Case &c : cases) {
    TWidthOnly w;
    // Names differ from Width in case only: the match is exact.
    ReadInto(Head(c.kind, "width") + c.value + Head(1, "Width") + Le32(42) + kEnd, w);
    EXPECT_EQ(w.FWidth, 42) << c.kind;
  }
  // A property without setter is not a target either.
  TWidthOnly w;
  // A record named Area is read and skipped because Area has no setter. The Width record after it
  // still lands.
  ReadInto(Head(1, "Area") + Le32(1) + Head(1, "Width") + Le32(43) + kEnd, w);
  EXPECT_EQ(w.FWidth, 43);
}

TEST(ObjectRecords, EndOfStreamEndsTheObject) {
  TRecord a;
  a.FWidth = 1;
  a.FCaption = "abc";
  a.FRatio = 2;
  std::string bytes = Written(&a);
  // Every cut: no error, the complete records before it are assigned and
  // the cut one is not.
  size_t captionEnd = 14 + 12 + 7;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TRecord b;
    b.FWidth = 50;
    b.FCaption = "old";
    EXPECT_NO_THROW(ReadInto(bytes.substr(0, cut), b)) << cut;
    EXPECT_EQ(b.FWidth, cut >= 14 ? 1 : 50) << cut;
    EXPECT_EQ(b.FCaption, cut >= captionEnd ? "abc" : "old") << cut;
  }
  ASSERT_EQ(bytes.substr(14, 12 + 7), Head(10, "Caption") + Str("abc"));
}

TEST(ObjectRecords, CutCollectionAddsOnlyWhatTheStreamHolds) {
  TOwner a;
  a.AddPoint(1);
  a.AddPoint(2);
  a.AddPoint(3);
  std::string bytes = Written(&a);
  // head is 10 (Child head) + 11 (Points head) + 6 (kEnd) + 4 (count) = 31 bytes. item is 6 + 4 +
  // 6 = 16 bytes, the size of each point record.
  std::string head = Head(7, "Child") + Head(7, "Points") + kEnd + Le32(3);
  std::string item = Head(1, "X") + Le32(1) + kEnd;
  struct Case {
    size_t cut;
    int count;
  } cases[] = {
      {head.size() - 2, 7},           // the count is cut: the collection stays as it was
      {head.size(), 0},               // the count arrived: cleared, no item begun
      {head.size() + 3, 1},           // inside the first item
      {head.size() + item.size(), 1}, // after the first item
      {head.size() + item.size() + 1, 2},
  };
  for (const Case &c : cases) {
    TOwner b;
    for (int i = 0; i < 7; ++i)
      b.AddPoint(100 + i);
    ReadInto(bytes.substr(0, c.cut), b);
    EXPECT_EQ(b.FPoints.Count(), c.count) << c.cut;
  }
  // A huge count in a short stream adds nothing beyond the stream.
  TOwner b;
  // The count claims 0x7FFFFFFF items, but only one item is present, so exactly one is added.
  ReadInto(head.substr(0, head.size() - 4) + Le32(0x7FFFFFFF) + item, b);
  EXPECT_EQ(b.FPoints.Count(), 1);
}

TEST(ObjectRecords, KindZeroWithAnotherNameIsARecordWithoutValue) {
  TWidthOnly w;
  // Kind 0 under a real name is a record with no value. Width then takes 5, and kEnd stops the
  // object before the trailing 6.
  ReadInto(Head(0, "Width") + Head(1, "Width") + Le32(5) + kEnd + Head(1, "Width") + Le32(6), w);
  EXPECT_EQ(w.FWidth, 5); // the end marker stops the object
}

TEST(ObjectRecords, UndescribedObjectReadsNothing) {
  TUndescribed u;
  TMemoryStream m(Head(1, "Width") + Le32(5) + kEnd);
  // An unpublished object reads nothing: the return is 0, the position stays 0 and FWidth keeps
  // 10.
  EXPECT_EQ(ReadProperties(&m, &u), 0);
  EXPECT_EQ(m.Position(), 0);
  EXPECT_EQ(u.FWidth, 10);
}

TEST(ObjectRecords, ReferenceCycleRaisesInsteadOfOverflowing) {
  TLoop a, b;
  a.FNext = &b;
  b.FNext = &a;
  TMemoryStream m;
  // Both writers must also restore the shared text level to 0 after raising.
  EXPECT_THROW(WriteProperties(&m, &a), EWriteError);
  EXPECT_THROW(WriteObjectAsText(&m, &a, false, "\t", nullptr, 2), EWriteError);
  EXPECT_EQ(GetObjectTextLevel(), 0);
  // Reading into the cycle from a deep crafted stream stops as well.
  std::string deep;
  // 400 nested Next heads with no values. The read raises EReadError rather than recursing that
  // deep.
  for (int i = 0; i < 400; ++i)
    deep += Head(7, "Next");
  TMemoryStream r(deep);
  EXPECT_THROW(ReadProperties(&r, &a), EReadError);
}

// ---------------------------------------------------------------- text form

TEST(ObjectText, WritesEveryPublishedPropertyInOrder) {
  TTextItem item;
  item.FName = QString::fromUtf8("Насос");
  item.FCount = -3;
  item.FLevel = 2.5;
  item.FActive = true;
  item.FMode = TRecord::mdAuto;
  item.FStyles = TRecord::TStyles(TRecord::fsBold) | TRecord::fsUnderline;
  item.FValue = TVariant(7);
  item.FBig = 1LL << 40;
  TMemoryStream m;
  SetObjectTextLevel(0);
  // The arguments are stream, object, sort flag, indent text, exclusion list and reference mode.
  // The return of 11 is the number of property lines written, Level and Computed included.
  EXPECT_EQ(WriteObjectAsText(&m, &item, false, "\t", nullptr, 0), 11);
  EXPECT_EQ(GetObjectTextLevel(), 0);
  // Each line starts with CRLF and is indented once per level. Strings and characters are quoted,
  // the enum is written by name and the flags as comma-joined names. The closing ")" takes the
  // property indent.
  EXPECT_EQ(m.Bytes(), Utf8ToAnsi("\r\nTTextItem("
                                  "\r\n\tName='Насос'"
                                  "\r\n\tCount=-3"
                                  "\r\n\tLevel=2.5"
                                  "\r\n\tActive=True"
                                  "\r\n\tMode=mdAuto"
                                  "\r\n\tStyles=fsBold,fsUnderline"
                                  "\r\n\tValue=7"
                                  "\r\n\tBig=1099511627776"
                                  "\r\n\tLetter='A'"
                                  "\r\n\tComputed=99"
                                  "\r\n\tRef="
                                  "\r\n\t)"));
}

TEST(ObjectText, CharactersAreWrittenAsTheCharacter) {
  TChars item;
  item.FCp = QChar(u'ї');
  item.FByte = '\xBF';
  item.FWide = QChar(u'ї');
  TMemoryStream m;
  SetObjectTextLevel(0);
  WriteObjectAsText(&m, &item, false, "\t", nullptr, 0);
  // Both code-page kinds and the wide kind are written as the character itself in quotes.
  EXPECT_EQ(m.Bytes(), Utf8ToAnsi("\r\nTChars("
                                  "\r\n\tCp='ї'"
                                  "\r\n\tByte='ї'"
                                  "\r\n\tWide='ї'"
                                  "\r\n\t)"));
}

TEST(ObjectText, ReferenceModesAndExclusions) {
  TTextItem outer, ref;
  outer.FRef = &ref;
  ref.FName = "Ref1";
  TStringList exclude;
  // Exclusion matching ignores case, so "count" and "LEVEL" remove Count and Level. Only Name and
  // Ref remain.
  for (const char *n :
       {"count", "LEVEL", "Active", "Mode", "Styles", "Value", "Big", "Letter", "Computed"})
    exclude.Add(n);
  struct Case {
    int mode;
    const char *text;
  } cases[] = {
      {0, "\r\n  TTextItem(\r\n    Name=''\r\n    Ref=\r\n    )"},
      {1, "\r\n  TTextItem(\r\n    Name=''\r\n    Ref='Ref1'\r\n    )"},
      {2, "\r\n  TTextItem(\r\n    Name=''\r\n    Ref=\r\n    TTextItem(\r\n      Name='Ref1'"
          "\r\n      Ref=\r\n      )\r\n    )"},
  };
  for (const Case &c : cases) {
    TMemoryStream m;
    // At starting level 1 with a two-space indent, the class line gets two spaces and the
    // properties four. The call restores level 1 afterwards.
    SetObjectTextLevel(1); // the caller's own nesting counts
    WriteObjectAsText(&m, &outer, false, "  ", &exclude, c.mode);
    EXPECT_EQ(GetObjectTextLevel(), 1);
    EXPECT_EQ(m.Bytes(), c.text) << c.mode;
  }
  SetObjectTextLevel(0);
}

TEST(ObjectText, SortClearsBitFiveSoDigitsComeFirst) {
  TSortNames s;
  TMemoryStream sorted, plain;
  // Sorting compares names with bit 0x20 of each character cleared. Letters thus ignore case, and
  // '1' (0x31 to 0x11) sorts below 'A' (0x41), so Item1 comes before ItemA.
  WriteObjectAsText(&sorted, &s, true, "", nullptr, 0);
  WriteObjectAsText(&plain, &s, false, "", nullptr, 0);
  EXPECT_EQ(sorted.Bytes(), "\r\nTSortNames(\r\nalpha=0\r\nb=0\r\nItem1=0\r\nItemA=0\r\nX1=0"
                            "\r\nX10=0\r\nZeta=0\r\n)");
  EXPECT_EQ(plain.Bytes(), "\r\nTSortNames(\r\nZeta=0\r\nX10=0\r\nalpha=0\r\nItemA=0\r\nX1=0"
                           "\r\nItem1=0\r\nb=0\r\n)");
}

TEST(ObjectText, CollectionItemsNestInAngleBrackets) {
  TOwner owner;
  owner.AddPoint(4);
  TStringList exclude;
  exclude.Add("Tail");
  TMemoryStream m;
  // Child is null and writes "Child=" alone. Points opens a TCollection block in which each item
  // sits between < and > one level deeper. Tail is excluded.
  WriteObjectAsText(&m, &owner, false, "\t", &exclude, 2);
  EXPECT_EQ(m.Bytes(), "\r\nTOwner("
                       "\r\n\tChild="
                       "\r\n\tPoints="
                       "\r\n\tTCollection("
                       "\r\n\t\t<"
                       "\r\n\t\tTPoint("
                       "\r\n\t\t\tX=4"
                       "\r\n\t\t\t)"
                       "\r\n\t\t>"
                       "\r\n\t\t)"
                       "\r\n\t)");
}

#include "HWUtilsStreams_test.moc"
