// Fuzz target over the typed stream readers: ReadString, ReadVariant and
// ReadProperties into a small class tree with nested objects, a collection
// and a reference back to the root. The first input byte chooses the reader;
// the rest is the stream. Whatever was read must write back and read again
// to the same bytes. First bytes 0xF0..0xFF go to the memory-image and
// item-list readers (MemoryReaders_fuzz_part.cpp), 0xE0..0xEF to the
// project-file reader (ProjectReaders_fuzz_part.cpp).
#include "CoreUnits.h"
#include "HWUtilsStreams.h"
#include "TestEnv.h"
#include "rtl/Collections.h"

#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Nested object that the reader fills in place: the root's Child and each collection item's Detail
// both hold one. Its properties cover an int, a float read and written through accessors, and a
// variant.
class TFuzzChild : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("kind:Code", "2")
  Q_PROPERTY(int Code MEMBER FCode)
  // MEMBER would skip writing -0 over 0 (they compare equal).
  Q_PROPERTY(float Scale READ Scale WRITE SetScale)
  Q_PROPERTY(TVariant Value MEMBER FValue)
public:
  float Scale() const { return FScale; }
  void SetScale(float v) { FScale = v; }
  int FCode = 0;
  float FScale = 0;
  TVariant FValue;
};

// Collection item. The class info names IsNoteStored for Note, so Note is written only while X is
// nonzero. Detail is read-only, so a stream can only fill the child that the constructor made.
class TFuzzItem : public TCollectionItem {
  Q_OBJECT
  Q_CLASSINFO("stored:Note", "IsNoteStored")
  Q_PROPERTY(int X MEMBER FX)
  Q_PROPERTY(QString Note MEMBER FNote)
  Q_PROPERTY(TFuzzChild *Detail READ Detail)
public:
  // Invokable so the meta-object can build items. Parenting Detail to the item ties the child's
  // lifetime to the item.
  Q_INVOKABLE TFuzzItem() : FDetail(new TFuzzChild) { FDetail->setParent(this); }
  TFuzzChild *Detail() const { return FDetail; }
  // With mode bit 8 the fuzz entry adds one item with X = 1, so that item's Note is stored. Items
  // that are read keep X = 0 unless the stream sets it.
  Q_INVOKABLE bool IsNoteStored() const { return FX != 0; }
  int FX = 0;
  QString FNote;
  TFuzzChild *FDetail;
};

// One published property of each value kind the typed readers handle: int, two strings, double,
// enum, bool, flag set, variant, 64-bit and 8-bit integers.
class TFuzzBase : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("kind:Short", "5")
  Q_PROPERTY(int Width MEMBER FWidth)
  Q_PROPERTY(QString Caption MEMBER FCaption)
  Q_PROPERTY(QString Short MEMBER FShort)
  Q_PROPERTY(double Ratio READ Ratio WRITE SetRatio)
  Q_PROPERTY(TMode Mode MEMBER FMode)
  Q_PROPERTY(bool On MEMBER FOn)
  Q_PROPERTY(TStyles Styles READ Styles WRITE SetStyles)
  Q_PROPERTY(TVariant Value MEMBER FValue)
  Q_PROPERTY(qint64 Big MEMBER FBig)
  Q_PROPERTY(quint8 Small MEMBER FSmall)
public:
  enum TMode { mdOff, mdAuto, mdManual };
  Q_ENUM(TMode)
  enum TStyle { fsBold = 1, fsItalic = 2 };
  Q_DECLARE_FLAGS(TStyles, TStyle)
  Q_FLAG(TStyles)
  TStyles Styles() const { return FStyles; }
  void SetStyles(TStyles v) { FStyles = v; }
  double Ratio() const { return FRatio; }
  void SetRatio(double v) { FRatio = v; }
  int FWidth = 0;
  QString FCaption, FShort;
  double FRatio = 0;
  TMode FMode = mdOff;
  bool FOn = false;
  TStyles FStyles;
  TVariant FValue;
  qint64 FBig = 0;
  quint8 FSmall = 0;
};

// Adds object-valued properties (a nested object, a collection and a pointer to itself), publishes
// Caption a second time, and puts Tail after them.
class TFuzzRoot : public TFuzzBase {
  Q_OBJECT
  Q_PROPERTY(TFuzzChild *Child READ Child)
  Q_PROPERTY(TCollection *Items READ Items)
  Q_PROPERTY(TFuzzRoot *Self READ Self)
  Q_PROPERTY(QString Caption MEMBER FCaption) // published again
  Q_PROPERTY(int Tail MEMBER FTail)
public:
  // The collection is given the item meta-object and a factory for TFuzzItem, so items the stream
  // names are created as TFuzzItem and owned by this root.
  TFuzzRoot() : FItems(&TFuzzItem::staticMetaObject, TCollection::FactoryOf<TFuzzItem>(), this) {
    FChild.setParent(this);
  }
  TFuzzChild *Child() { return &FChild; }
  TCollection *Items() { return &FItems; }
  // A reference back to the object itself: only the nesting limit ends it.
  TFuzzRoot *Self() { return FSelfEnabled ? this : nullptr; }
  TFuzzChild FChild;
  TCollection FItems;
  // Set only while the fuzz input is read. It is cleared before writing, so the writer never
  // follows the loop back to the root.
  bool FSelfEnabled = false;
  int FTail = 0;
};

// Aborting turns a failed check into a crash that the fuzzer records.
[[noreturn]] void Fail(const char *what) {
  fprintf(stderr, "fuzz check failed: %s\n", what);
  abort();
}

std::string WriteBack(TFuzzRoot &root) {
  TMemoryStream m;
  WriteProperties(&m, &root);
  return m.Bytes();
}

// Writes the read tree, reads those bytes into a fresh root (Self off, no items added), writes
// that root, and requires both writes to match byte for byte.
void CheckRoundTrip(TFuzzRoot &root) {
  std::string first = WriteBack(root);
  TFuzzRoot again;
  TMemoryStream m(first);
  ReadProperties(&m, &again);
  std::string second = WriteBack(again);
  if (second != first) {
    // at ends as the length of the common prefix. For example, "ABCD" against "ABXD" stops at 2.
    size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at])
      ++at;
    fprintf(stderr, "written %zu bytes, read back and written %zu; first difference at %zu\n",
            first.size(), second.size(), at);
    for (const std::string *s : {&first, &second}) {
      // Dumps up to 32 bytes on each side of the first difference from both writes. With at = 10
      // the window is bytes 0 to 41, cut to each string's length.
      for (size_t i = at > 32 ? at - 32 : 0; i < std::min(s->size(), at + 32); ++i)
        fprintf(stderr, "%02X ", static_cast<unsigned char>((*s)[i]));
      fprintf(stderr, "\n");
    }
    Fail("record written from a read object does not read back to the same bytes");
  }
  TMemoryStream text;
  // The text is thrown away; the call only checks that writing as text puts the shared text level
  // back to 0.
  WriteObjectAsText(&text, &root, true, "\t", nullptr, 2);
  if (GetObjectTextLevel() != 0)
    Fail("text level not restored");
}

} // namespace

// Handlers for first bytes 0xF0..0xFF, 0xE0..0xEF and 0xD0..0xDF. Each is passed the low nibble
// and the bytes after the first.
void FuzzMemoryReaders(uint8_t mode, const uint8_t *data, size_t size);
void FuzzProjectReaders(uint8_t mode, const uint8_t *data, size_t size);
void FuzzDeviceFrames(uint8_t mode, const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // The static flag makes repeated calls return at once, so the environment and QApplication are
  // set up once per process. The application is held until exit.
  static bool done = false;
  if (done)
    return 0;
  done = true;
  scada_test::PrepareEnvironment("unit");
  static std::unique_ptr<QApplication> app(new QApplication(*argc, *argv));
  StartCoreUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An empty input has no mode byte to choose a reader.
  if (size == 0)
    return 0;
  uint8_t mode = data[0];
  // Checked from the top down. For example, 0xE5 goes to FuzzProjectReaders with mode 5 and 0xD3
  // to FuzzDeviceFrames with mode 3. Only bytes below 0xD0 reach the typed readers below.
  if (mode >= 0xF0) {
    FuzzMemoryReaders(mode & 0x0F, data + 1, size - 1);
    return 0;
  }
  if (mode >= 0xE0) {
    FuzzProjectReaders(mode & 0x0F, data + 1, size - 1);
    return 0;
  }
  if (mode >= 0xD0) {
    FuzzDeviceFrames(mode & 0x0F, data + 1, size - 1);
    return 0;
  }
  TBytesReadStream s(data + 1, static_cast<int64_t>(size - 1));
  try {
    // Mode % 4: 0 reads a string, 1 reads a variant, and 2 and 3 read properties. In the
    // properties case, bit 4 enables Self and bit 8 adds an item. For example, 0x0E gives 2 and
    // sets both bits.
    switch (mode % 4) {
    case 0: {
      std::string text = ReadString(&s);
      // The decoded string may not be longer than three bytes per input byte plus one; size here
      // still counts the mode byte.
      if (text.size() > size * 3 + 1)
        Fail("string longer than its input could hold");
      break;
    }
    case 1: {
      TVariant v;
      ReadVariant(&s, v);
      (void)v.AsString();
      break;
    }
    default: {
      TFuzzRoot root;
      root.FSelfEnabled = (mode & 4) != 0;
      if (mode & 8)
        static_cast<TFuzzItem *>(root.FItems.Add())->FX = 1;
      ReadProperties(&s, &root);
      root.FSelfEnabled = false;
      CheckRoundTrip(root);
      break;
    }
    }
  } catch (const EReadError &) {
    // Too long a string or too deep a nesting: refused, as it must be.
  }
  return 0;
}

#include "StreamReaders_fuzz.moc"
