// The published-property lists: which properties, in which order, of which
// kind, and the typed accessors the streams use. Also the collections.
#include "rtl/Collections.h"
#include "rtl/SysUtils.h"
#include "rtl/TypInfo.h"
#include "rtl/Variant.h"

#include <QObject>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// A widget-like base above the published root: its properties are Qt's and
// never published.
class TNotPublishedBase : public QObject {
  Q_OBJECT
  Q_PROPERTY(int Hidden READ Hidden WRITE SetHidden)
public:
  // Hidden belongs to a class without the "ScadaPublished" class info, so the tests expect it to
  // be left out of every published list, including TShape's, which derives from this class.
  int Hidden() const { return 0; }
  void SetHidden(int) {}
};

// Only the marked class is listed. The default: entry for Width equals FWidth's start value of 10,
// so a fresh shape is at its default. The stored: entries name either an invokable method or a
// constant "false". The kind: entry overrides the kind the type would give: the tests expect
// Caption to be tkString, not the tkLString a plain QString gets.
class TShape : public TNotPublishedBase {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:Width", "10")
  Q_CLASSINFO("default:Color", "clGreen")
  Q_CLASSINFO("stored:Height", "IsHeightStored")
  Q_CLASSINFO("stored:Tag", "false")
  Q_CLASSINFO("kind:Caption", "5")
  Q_PROPERTY(int Width READ Width WRITE SetWidth)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
  Q_PROPERTY(TColorKind Color READ Color WRITE SetColor)
  Q_PROPERTY(int Tag READ Tag WRITE SetTag)
  Q_PROPERTY(int Area READ Area)
  Q_PROPERTY(int Scratch READ Scratch WRITE SetScratch STORED false)

public:
  // Q_ENUM makes the names readable, so the default "clGreen" can be matched by name; clGreen is
  // ordinal 1, which GetOrd returns below.
  enum TColorKind { clRed, clGreen, clBlue };
  Q_ENUM(TColorKind)

  int Width() const { return FWidth; }
  void SetWidth(int v) { FWidth = v; }
  int Height() const { return FHeight; }
  void SetHeight(int v) { FHeight = v; }
  QString Caption() const { return FCaption; }
  void SetCaption(const QString &v) { FCaption = v; }
  TColorKind Color() const { return FColor; }
  void SetColor(TColorKind v) { FColor = v; }
  // Tag always reads 0 and drops writes; its stored: entry is the constant "false", so it is never
  // stored.
  int Tag() const { return 0; }
  void SetTag(int) {}
  // Area has no WRITE, so the list reports no setter and does not stream it, though it still
  // counts as stored.
  int Area() const { return FWidth * FHeight; }
  // Scratch is made unstored by STORED false in the property itself, not by class info.
  int Scratch() const { return 0; }
  void SetScratch(int) {}
  // Named by stored:Height and invokable, so it can be called through the meta-object: Height is
  // stored only while it is nonzero.
  Q_INVOKABLE bool IsHeightStored() const { return FHeight != 0; }

  // FHeight starts at 0, so a fresh shape's Height is not stored until SetHeight gives it a
  // nonzero value.
  int FWidth = 10, FHeight = 0;
  QString FCaption;
  TColorKind FColor = clGreen;
};

// Caption is declared again here with another getter: the list keeps it in its base position
// (third) and appends only Text, and the kind: entry inherited from TShape still applies to it.
class TLabelShape : public TShape {
  Q_OBJECT
  Q_CLASSINFO("kind:Text", "11")
  // Caption again: keeps its place, reads through this class.
  Q_PROPERTY(QString Text READ Text WRITE SetText)
  Q_PROPERTY(QString Caption READ UpperCaption WRITE SetCaption)
public:
  QString Text() const { return FText; }
  void SetText(const QString &v) { FText = v; }
  // Caption read through the list uses this getter, so after SetCaption("abc") it gives "ABC".
  QString UpperCaption() const { return FCaption.toUpper(); }
  QString FText;
};

// Marked but with no properties: its list exists and is empty. It also serves as the pointer type
// of a tkClass property.
class TChildObj : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
};

// Every type the kinds are derived from.
class TAllKinds : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("kind:Letter", "2")
  Q_CLASSINFO("kind:WLetter", "9")
  Q_CLASSINFO("kind:Short", "5")
  Q_CLASSINFO("kind:Wide", "11")
  Q_PROPERTY(qint8 I8 MEMBER FI8)
  Q_PROPERTY(quint8 U8 MEMBER FU8)
  Q_PROPERTY(short I16 MEMBER FI16)
  Q_PROPERTY(ushort U16 MEMBER FU16)
  Q_PROPERTY(int I32 MEMBER FI32)
  Q_PROPERTY(uint U32 MEMBER FU32)
  Q_PROPERTY(char Letter MEMBER FLetter)
  Q_PROPERTY(QChar WLetter MEMBER FWLetter)
  Q_PROPERTY(QChar PlainChar MEMBER FPlainChar)
  Q_PROPERTY(bool Flag MEMBER FFlag)
  Q_PROPERTY(TMode Mode MEMBER FMode)
  Q_PROPERTY(TSmall Small MEMBER FSmall)
  Q_PROPERTY(float F32 MEMBER FF32)
  Q_PROPERTY(double F64 MEMBER FF64)
  Q_PROPERTY(TDateTime Stamp MEMBER FStamp)
  Q_PROPERTY(QString Long MEMBER FLong)
  Q_PROPERTY(QString Short MEMBER FShort)
  Q_PROPERTY(QString Wide MEMBER FWide)
  Q_PROPERTY(TStyles Styles READ Styles WRITE SetStyles)
  Q_PROPERTY(TChildObj *Child MEMBER FChild)
  Q_PROPERTY(TVariant Value MEMBER FValue)
  Q_PROPERTY(qint64 I64 MEMBER FI64)
  Q_PROPERTY(quint64 U64 MEMBER FU64)

public:
  // The ordinals are 0 to 2, so SetOrd with 3 is refused.
  enum TMode { mdOff, mdAuto, mdManual };
  Q_ENUM(TMode)
  enum class TSmall : quint8 { smA, smB, smC };
  // Although 200 fits the one-byte underlying type, it names no member, so SetOrd refuses it.
  Q_ENUM(TSmall)
  enum TStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4 };
  // A flags type gives tkSet. An ordinal of 5 is fsBold|fsUnderline, and SetToString names its
  // bits in that order.
  Q_DECLARE_FLAGS(TStyles, TStyle)
  Q_FLAG(TStyles)

  TStyles Styles() const { return FStyles; }
  void SetStyles(TStyles v) { FStyles = v; }

  qint8 FI8 = 0;
  quint8 FU8 = 0;
  short FI16 = 0;
  ushort FU16 = 0;
  int FI32 = 0;
  uint FU32 = 0;
  // The test writes 0xBF here and expects 0xBF back, not a negative value, whatever the signedness
  // of char.
  char FLetter = 0;
  // Both are QChar: only WLetter has a kind: entry and becomes tkWChar, while PlainChar stays
  // tkInteger.
  QChar FWLetter, FPlainChar;
  bool FFlag = false;
  TMode FMode = mdOff;
  TSmall FSmall = TSmall::smA;
  float FF32 = 0;
  double FF64 = 0;
  // A TDateTime property has tkFloat as its kind and is written with SetFloat.
  TDateTime FStamp = 0;
  // All three are QString: Long has no kind: entry and is tkLString, while Short and Wide get
  // tkString and tkWString from their entries.
  QString FLong, FShort, FWide;
  TStyles FStyles;
  // Read back through GetObject, which gives this pointer or null.
  TChildObj *FChild = nullptr;
  TVariant FValue;
  qint64 FI64 = 0;
  quint64 FU64 = 0;
};

namespace inner {
// The moc name includes the namespace; ClassNameOf is expected to give just "TNamespaced".
class TNamespaced : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
};
} // namespace inner

class TPoint : public TCollectionItem {
  Q_OBJECT
  Q_PROPERTY(int X MEMBER FX)
public:
  // Invokable, so a collection can build a TPoint from its meta-object alone, without a factory.
  Q_INVOKABLE TPoint() = default;
  // For example, FX = 2 gives "P2", and a fresh item gives "P0".
  std::string GetDisplayName() const override { return "P" + std::to_string(FX); }
  int FX = 0;
};

// Keeps list order, so comparing against a vector checks both membership and order.
std::vector<std::string> Names(const TPropList *l) {
  std::vector<std::string> r;
  for (const TPropInfo &p : l->Props)
    r.push_back(p.Name);
  return r;
}

} // namespace

// A null object pointer also gives null. A marked class with no properties gives a list that is
// not null, only empty.
TEST(PropList, OnlyMarkedClassesArePublished) {
  EXPECT_EQ(GetPropList(&QObject::staticMetaObject), nullptr);
  EXPECT_EQ(GetPropList(&TNotPublishedBase::staticMetaObject), nullptr);
  EXPECT_EQ(GetPropList(static_cast<const QObject *>(nullptr)), nullptr);
  const TPropList *l = GetPropList(&TChildObj::staticMetaObject);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->Count(), 0);
}

TEST(PropList, BaseFirstAndRepublishedKeepsItsPlace) {
  TShape shape;
  const TPropList *l = GetPropList(&shape);
  ASSERT_NE(l, nullptr);
  // Neither objectName nor the unmarked base's property is published.
  EXPECT_EQ(Names(l), (std::vector<std::string>{"Width", "Height", "Caption", "Color", "Tag",
                                                "Area", "Scratch"}));
  TLabelShape label;
  const TPropList *ll = GetPropList(&label);
  EXPECT_EQ(Names(ll), (std::vector<std::string>{"Width", "Height", "Caption", "Color", "Tag",
                                                 "Area", "Scratch", "Text"}));
  label.SetCaption("abc");
  EXPECT_EQ(ll->Find("Caption")->GetStr(&label), "ABC"); // the derived accessor
  EXPECT_EQ(ll->Find("Caption")->Kind, tkString);        // class info is inherited
  EXPECT_EQ(ll->Find("Text")->Kind, tkWString);
  // The same pointer comes back from the object and from the meta-object, so each class gets one
  // list that is reused.
  EXPECT_EQ(l, GetPropList(&TShape::staticMetaObject)); // cached per class
}

TEST(PropList, StoredDefaultAndSetter) {
  TShape s;
  const TPropList *l = GetPropList(&s);
  const TPropInfo *width = l->Find("Width");
  EXPECT_TRUE(width->HasDefault);
  EXPECT_TRUE(width->IsDefault(&s));
  // A value equal to its default is still streamed; IsDefault and IsStreamed answer separate
  // questions.
  EXPECT_TRUE(width->IsStreamed(&s)); // equal to the default is still stored
  s.SetWidth(11);
  EXPECT_FALSE(width->IsDefault(&s));

  const TPropInfo *height = l->Find("Height");
  EXPECT_FALSE(height->IsStored(&s));
  s.SetHeight(3);
  EXPECT_TRUE(height->IsStored(&s));

  EXPECT_FALSE(l->Find("Tag")->IsStored(&s));
  EXPECT_FALSE(l->Find("Scratch")->IsStored(&s)); // STORED false
  const TPropInfo *area = l->Find("Area");
  EXPECT_FALSE(area->HasSetter());
  EXPECT_FALSE(area->IsStreamed(&s));
  // Area is stored but not streamed: streaming also needs a setter.
  EXPECT_TRUE(area->IsStored(&s));

  const TPropInfo *color = l->Find("Color");
  EXPECT_TRUE(color->HasDefault);
  EXPECT_TRUE(color->IsDefault(&s));
  // clGreen is the second enumerator, so its ordinal is 1.
  EXPECT_EQ(color->GetOrd(&s), 1);
}

TEST(PropList, KindsFollowTheTypes) {
  const TPropList *l = GetPropList(&TAllKinds::staticMetaObject);
  ASSERT_NE(l, nullptr);
  struct Case {
    const char *name;
    TTypeKind kind;
  } cases[] = {
      {"I8", tkInteger},       {"U8", tkInteger},       {"I16", tkInteger},
      {"U16", tkInteger},      {"I32", tkInteger},      {"U32", tkInteger},
      {"Letter", tkChar},      {"WLetter", tkWChar},    {"PlainChar", tkInteger},
      {"Flag", tkEnumeration}, {"Mode", tkEnumeration}, {"Small", tkEnumeration},
      {"F32", tkFloat},        {"F64", tkFloat},        {"Stamp", tkFloat},
      {"Long", tkLString},     {"Short", tkString},     {"Wide", tkWString},
      {"Styles", tkSet},       {"Child", tkClass},      {"Value", tkVariant},
      {"I64", tkInt64},        {"U64", tkInt64},
  };
  // The count matches the table exactly, so no extra property such as objectName slips into the
  // list.
  ASSERT_EQ(l->Count(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(l->Props[i].Name, cases[i].name); // declared order
    EXPECT_EQ(l->Props[i].Kind, cases[i].kind) << cases[i].name;
  }
  // The tests expect set and char kinds in one group, the string kinds together, float apart from
  // int64, and 0 for tkMethod.
  EXPECT_EQ(TypeKindGroup(tkSet), TypeKindGroup(tkChar));
  EXPECT_EQ(TypeKindGroup(tkString), TypeKindGroup(tkWString));
  EXPECT_NE(TypeKindGroup(tkFloat), TypeKindGroup(tkInt64));
  EXPECT_EQ(TypeKindGroup(tkMethod), 0);
}

TEST(PropList, TypedAccessorsRoundTrip) {
  TAllKinds o;
  const TPropList *l = GetPropList(&o);
  struct Case {
    const char *name;
    // in is written with SetOrd and out is read back with GetOrd. For example, 200 written to the
    // qint8 wraps to 200 - 256 = -56, and 5 written to the bool reads back as 1.
    int64_t in, out;
  } ords[] = {
      {"I8", -5, -5},
      {"I8", 200, -56},
      {"U8", 200, 200},
      {"I16", -30000, -30000},
      {"U16", 65535, 65535},
      {"I32", -7, -7},
      {"U32", 4000000000LL, 4000000000LL},
      {"Letter", 'A', 'A'},
      {"Letter", 0xBF, 0xBF}, // a code-page character is an unsigned byte
      {"WLetter", 0x0416, 0x0416},
      {"Flag", 1, 1},
      {"Flag", 5, 1},
      {"Mode", 2, 2},
      {"Small", 2, 2},
      {"Styles", 5, 5},
      {"I64", -(1LL << 40), -(1LL << 40)},
      {"U64", 1LL << 62, 1LL << 62},
  };
  for (const Case &c : ords) {
    const TPropInfo *p = l->Find(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_TRUE(p->SetOrd(&o, c.in)) << c.name;
    EXPECT_EQ(p->GetOrd(&o), c.out) << c.name;
  }
  // Small was written with ordinal 2, which is smC.
  EXPECT_EQ(o.FSmall, TAllKinds::TSmall::smC);
  // An ordinal that names no member is not stored: the enumeration cannot
  // hold it.
  EXPECT_FALSE(l->Find("Mode")->SetOrd(&o, 3));
  EXPECT_FALSE(l->Find("Small")->SetOrd(&o, 200));
  // Mode still holds mdManual from the earlier write of 2, so a refused SetOrd leaves the field
  // unchanged.
  EXPECT_EQ(o.FMode, TAllKinds::mdManual);
  // The 5 written to Styles is fsBold (1) plus fsUnderline (4).
  EXPECT_EQ(o.FStyles, TAllKinds::TStyles(TAllKinds::fsBold | TAllKinds::fsUnderline));
  EXPECT_EQ(o.FWLetter, QChar(0x0416));

  l->Find("F64")->SetFloat(&o, 2.75);
  EXPECT_EQ(o.FF64, 2.75);
  // 0.5 is exact in a float, so the round trip through the float field compares equal.
  l->Find("F32")->SetFloat(&o, 0.5);
  EXPECT_EQ(l->Find("F32")->GetFloat(&o), 0.5);
  l->Find("Stamp")->SetFloat(&o, 45000.25);
  EXPECT_EQ(o.FStamp, 45000.25);

  // SetStr takes UTF-8 and stores the decoded QString; GetStr gives UTF-8 back.
  l->Find("Long")->SetStr(&o, "Тест");
  EXPECT_EQ(o.FLong, QString::fromUtf8("Тест"));
  EXPECT_EQ(l->Find("Long")->GetStr(&o), "Тест");

  l->Find("Value")->SetVariant(&o, TVariant("x"));
  EXPECT_EQ(o.FValue.AsString(), "x");
  EXPECT_EQ(l->Find("Value")->GetVariant(&o).VarType(), varString);

  TChildObj child;
  o.FChild = &child;
  EXPECT_EQ(l->Find("Child")->GetObject(&o), &child);
  o.FChild = nullptr;
  EXPECT_EQ(l->Find("Child")->GetObject(&o), nullptr);
  // The generic path agrees with the typed one.
  o.FI32 = 42;
  // The QVariant returned by Get holds the same value as the typed accessors.
  EXPECT_EQ(l->Find("I32")->Get(&o).toInt(), 42);
}

TEST(PropList, EnumerationAndSetNames) {
  const TPropList *l = GetPropList(&TAllKinds::staticMetaObject);
  const TPropInfo *mode = l->Find("Mode");
  EXPECT_EQ(mode->EnumName(1), "mdAuto");
  int64_t v = -1;
  // EnumValue ignores case, so "MDMANUAL" finds mdManual (2). A name it doesn't know returns
  // false.
  EXPECT_TRUE(mode->EnumValue("MDMANUAL", v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(mode->EnumValue("nope", v));
  const TPropInfo *flag = l->Find("Flag");
  // A bool is an enumeration with the names False and True.
  EXPECT_EQ(flag->EnumName(0), "False");
  EXPECT_EQ(flag->EnumName(1), "True");
  EXPECT_TRUE(flag->EnumValue("true", v));
  EXPECT_EQ(v, 1);
  const TPropInfo *styles = l->Find("Styles");
  // An empty set gives an empty string; set names are joined by commas with no spaces.
  EXPECT_EQ(styles->SetToString(0), "");
  EXPECT_EQ(styles->SetToString(5), "fsBold,fsUnderline");
  EXPECT_EQ(styles->SetToString(7), "fsBold,fsItalic,fsUnderline");
}

TEST(PropList, ExactAndCaseInsensitiveLookup) {
  const TPropList *l = GetPropList(&TLabelShape::staticMetaObject);
  EXPECT_NE(l->Find("Caption"), nullptr);
  // Find matches case exactly, while FindIgnoreCase does not. objectName is missing either way
  // because it is never published.
  EXPECT_EQ(l->Find("caption"), nullptr);
  EXPECT_EQ(l->FindIgnoreCase("CAPTION"), l->Find("Caption"));
  EXPECT_EQ(l->FindIgnoreCase("text")->Name, "Text");
  EXPECT_EQ(l->FindIgnoreCase("objectName"), nullptr);
  EXPECT_EQ(l->Find(""), nullptr);
}

TEST(PropList, BuiltOnceUnderConcurrentUse) {
  std::vector<std::thread> threads;
  // Atomic because each worker writes its slot while the main thread reads after join.
  std::atomic<const TPropList *> seen[8] = {};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] { seen[i] = GetPropList(&TPoint::staticMetaObject); });
  for (auto &t : threads)
    t.join();
  // Every thread got the same pointer, so concurrent first calls share one list.
  for (auto &s : seen)
    EXPECT_EQ(s.load(), seen[0].load());
  EXPECT_EQ(Names(seen[0].load()), std::vector<std::string>{"X"});
}

TEST(PropList, ClassNamesDropNamespaces) {
  inner::TNamespaced n;
  EXPECT_EQ(ClassNameOf(&n), "TNamespaced");
  EXPECT_EQ(ClassNameOf(&TShape::staticMetaObject), "TShape");
  EXPECT_EQ(ClassNameOf(static_cast<const QObject *>(nullptr)), "");
}

// -------------------------------------------------------------- collections

TEST(Collection, OwnsAndOrdersItems) {
  // FactoryOf supplies the creator for new items; the collection owns them as their Qt parent.
  TCollection c(&TPoint::staticMetaObject, TCollection::FactoryOf<TPoint>());
  auto *a = static_cast<TPoint *>(c.Add());
  a->FX = 1;
  auto *b = static_cast<TPoint *>(c.Add());
  b->FX = 2;
  // Insert(0) puts the new item first and shifts a to index 1.
  auto *first = static_cast<TPoint *>(c.Insert(0));
  first->FX = 0;
  ASSERT_EQ(c.Count(), 3);
  EXPECT_EQ(c.Items(0), first);
  EXPECT_EQ(a->Index(), 1);
  EXPECT_EQ(a->Collection(), &c);
  EXPECT_EQ(a->parent(), &c);
  EXPECT_EQ(b->GetDisplayName(), "P2");
  // Moving b to the front leaves the order b, first, a.
  b->SetIndex(0);
  EXPECT_EQ(c.Items(0), b);
  // With three items, index 3 is out of range, and Insert accepts at most the count, so 5 throws.
  EXPECT_THROW(c.Items(3), EListError);
  EXPECT_THROW(c.Insert(5), EListError);
  // The order is now b, first.
  delete a; // an item deleted by its owner's user leaves the collection
  EXPECT_EQ(c.Count(), 2);
  // Removes b, so first moves back to index 0.
  c.Delete(0);
  EXPECT_EQ(c.Items(0), first);
  EXPECT_EQ(first->Index(), 0);
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
}

TEST(Collection, MakesItemsFromTheClassWithoutFactory) {
  TCollection c(&TPoint::staticMetaObject);
  TCollectionItem *item = c.Add();
  EXPECT_NE(qobject_cast<TPoint *>(item), nullptr);
  TCollection plain;
  EXPECT_EQ(plain.ItemClass(), &TCollectionItem::staticMetaObject);
  // The default item class has no invokable constructor, so Add cannot build an item and throws.
  EXPECT_THROW(plain.Add(), EScadaError); // the base item has no invokable constructor
  // The collection class itself has a list, and it is empty.
  EXPECT_EQ(GetPropList(&plain)->Count(), 0);
  EXPECT_EQ(item->GetDisplayName(), "P0");
  TCollectionItem loose;
  // An item outside any collection has index -1, and its display name falls back to its class
  // name.
  EXPECT_EQ(loose.Index(), -1);
  EXPECT_EQ(loose.GetDisplayName(), "TCollectionItem");
}

#include "TypInfo_test.moc"
