// Typed stream values and published-property persistence. The binary form
// is exchanged with files and peers, so every byte here is fixed: numbers
// little-endian, strings as a 4-byte count and code-page bytes, property
// records as kind byte + name + value. Writers raise EWriteError when the
// stream takes fewer bytes than given; readers take what is there.
//
// Object records are the bulk of project files and server replies, so their
// path avoids per-value allocations: a record is assembled in a buffer and
// written at once, memory streams are parsed in place, and strings go
// between QString and the code page through tables taken from CodePage.
#include "HWUtilsStreams.h"

#include "HWUtilsFiles.h"
#include "rtl/CodePage.h"
#include "rtl/Collections.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Lengths above this are logged (they were once cut to it).
constexpr int32_t kLongStringLength = 65000;
// A length above this is garbage or an attack, never a value of ours.
constexpr int64_t kMaxStringLength = 64 * 1024 * 1024;
// Object records nest through object references and collection items; a
// cycle of references or a crafted stream must not exhaust the stack.
constexpr int kMaxNesting = 256;

// ------------------------------------------------------ code-page tables

// The process code page as two per-character tables, taken from CodePage's
// own conversion so that both always agree. Rebuilt when the code page
// changes; old tables stay alive for readers still holding them.
struct TCodePageMap {
  std::string Name;
  bool SingleByte = true;
  char16_t ToUtf16[256];
  unsigned char FromUtf16[0x10000]; // 0: not in the code page (U+0000 aside)
};

uint32_t DecodeOne(const std::string &u, size_t &len) {
  const auto *p = reinterpret_cast<const unsigned char *>(u.data());
  len = 0;
  if (u.empty())
    return 0;
  if (p[0] < 0x80) {
    len = 1;
    return p[0];
  }
  if ((p[0] & 0xE0) == 0xC0 && u.size() >= 2) {
    len = 2;
    return (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
  }
  if ((p[0] & 0xF0) == 0xE0 && u.size() >= 3) {
    len = 3;
    return (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
  }
  return 0;
}

const TCodePageMap *CodePageMap() {
  static std::atomic<const TCodePageMap *> current{nullptr};
  static std::mutex lock;
  const TCodePageMap *m = current.load(std::memory_order_acquire);
  const std::string &name = ProcessCodePage();
  if (m && m->Name == name)
    return m;
  std::lock_guard<std::mutex> guard(lock);
  m = current.load(std::memory_order_acquire);
  if (m && m->Name == name)
    return m;
  auto *t = new TCodePageMap; // kept for the run
  t->Name = name;
  std::memset(t->FromUtf16, 0, sizeof t->FromUtf16);
  for (int b = 0; b < 256; ++b) {
    std::string u = AnsiToUtf8(std::string(1, static_cast<char>(b)));
    size_t len;
    uint32_t cp = DecodeOne(u, len);
    if (len == 0 || len != u.size() || (cp == 0 && b != 0)) {
      t->SingleByte = false;
      break;
    }
    t->ToUtf16[b] = static_cast<char16_t>(cp);
    if (cp != 0 && Utf8ToAnsi(u) == std::string(1, static_cast<char>(b)))
      t->FromUtf16[cp] = static_cast<unsigned char>(b);
  }
  current.store(t, std::memory_order_release);
  return t;
}

void AppendAnsi(std::string &out, const TCodePageMap &map, const QString &text) {
  if (!map.SingleByte) {
    out += Utf8ToAnsi(text.toStdString());
    return;
  }
  const QChar *p = text.constData();
  qsizetype n = text.size();
  size_t start = out.size();
  out.resize(start + static_cast<size_t>(n));
  char *o = out.data() + start;
  size_t k = 0;
  for (qsizetype i = 0; i < n; ++i) {
    char16_t c = p[i].unicode();
    if (c < 0x80) {
      o[k++] = static_cast<char>(c);
    } else {
      unsigned char b = map.FromUtf16[c];
      o[k++] = b ? static_cast<char>(b) : '?';
      // A surrogate pair is one character outside the code page.
      if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode()))
        ++i;
    }
  }
  out.resize(start + k);
}

QString AnsiToQString(const TCodePageMap &map, std::string_view bytes) {
  if (!map.SingleByte)
    return QString::fromStdString(AnsiToUtf8(bytes));
  QString r(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar *o = r.data();
  for (size_t i = 0; i < bytes.size(); ++i)
    o[i] = QChar(map.ToUtf16[static_cast<unsigned char>(bytes[i])]);
  return r;
}

// --------------------------------------------------------------- writing

template <class T> void PutLE(std::string &out, T value) {
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(value);
  char b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i)
    b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(b, sizeof(T));
}

void PutDouble(std::string &out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutLE(out, bits);
}

void PutString(std::string &out, std::string_view bytes) {
  PutLE(out, static_cast<int32_t>(bytes.size()));
  out.append(bytes);
}

void Emit(TStream *s, const std::string &bytes) {
  s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void PutVariant(std::string &out, const TVariant &v) {
  uint16_t code = v.VarType();
  if (code == varEmpty || code == varNull) {
    PutLE(out, static_cast<int32_t>(code));
  } else if (code >= varSmallint && code <= varDouble) {
    PutLE(out, static_cast<int32_t>(code));
    PutDouble(out, v.AsDouble());
  } else {
    std::string text = Utf8ToAnsi(v.AsString()); // may raise before anything is written
    PutLE(out, static_cast<int32_t>(code));
    PutString(out, text);
  }
}

// Assembles object records in a buffer of its own: its length is kept apart
// from the string's size, so that a record's pieces are copied in without a
// size check and a zero fill per piece.
struct TRecordWriter {
  TStream *Stream;
  std::string &Buf; // storage; Len bytes of it are the pending output
  const TCodePageMap &Map;
  size_t Len = 0;

  // Room for n more bytes at the end of the pending output.
  char *Room(size_t n) {
    if (Len + n > Buf.size())
      Buf.resize(std::max(Len + n, std::max<size_t>(Buf.size() * 2, 4096)));
    return Buf.data() + Len;
  }
  void Put(const void *bytes, size_t n) {
    std::memcpy(Room(n), bytes, n);
    Len += n;
  }
  void PutHead(const TPropInfo &p) { Put(p.StreamHead.data(), p.StreamHead.size()); }
  template <class T> void PutNumber(T value) {
    char *o = Room(sizeof(T));
    using U = std::make_unsigned_t<T>;
    const U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i)
      o[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    Len += sizeof(T);
  }
  void PutDouble(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutNumber(bits);
  }
  // A string in the code page: the count, then one byte per character.
  void PutText(const QString &text) {
    if (!Map.SingleByte) {
      std::string bytes;
      AppendAnsi(bytes, Map, text);
      PutNumber(static_cast<int32_t>(bytes.size()));
      Put(bytes.data(), bytes.size());
      return;
    }
    const qsizetype n = text.size();
    char *o = Room(4 + static_cast<size_t>(n)) + 4;
    const QChar *p = text.constData();
    size_t k = 0;
    for (qsizetype i = 0; i < n; ++i) {
      const char16_t c = p[i].unicode();
      if (c < 0x80) {
        o[k++] = static_cast<char>(c);
      } else {
        const unsigned char b = Map.FromUtf16[c];
        o[k++] = b ? static_cast<char>(b) : '?';
        // A surrogate pair is one character outside the code page.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode()))
          ++i;
      }
    }
    PutNumber(static_cast<int32_t>(k));
    Len += k;
  }
  void Flush() {
    if (Len > 0) {
      Stream->WriteBuffer(Buf.data(), static_cast<int64_t>(Len));
      Len = 0;
    }
  }
};

void WriteObjectRecord(TRecordWriter &w, QObject *obj, int depth);

void WritePropertyValues(TRecordWriter &w, QObject *obj, const TPropList &list, int depth) {
  for (const TPropInfo &p : list.Props) {
    if (!p.IsStreamed(obj))
      continue;
    switch (p.Kind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkSet:
    case tkWChar: {
      const auto v = static_cast<int32_t>(p.GetOrd(obj));
      w.PutHead(p);
      w.PutNumber(v);
      break;
    }
    case tkFloat: {
      const double v = p.GetFloat(obj);
      w.PutHead(p);
      w.PutDouble(v);
      break;
    }
    case tkString:
    case tkLString:
    case tkWString: {
      const QString v = p.GetQString(obj);
      w.PutHead(p);
      w.PutText(v);
      break;
    }
    case tkVariant: {
      const TVariant v = p.GetVariant(obj);
      std::string bytes;
      PutVariant(bytes, v); // may raise before the head is written
      w.PutHead(p);
      w.Put(bytes.data(), bytes.size());
      break;
    }
    case tkInt64: {
      const int64_t v = p.GetOrd(obj);
      w.PutHead(p);
      w.PutNumber(v);
      break;
    }
    case tkClass:
      w.PutHead(p);
      if (QObject *child = p.GetObject(obj))
        WriteObjectRecord(w, child, depth + 1);
      break;
    default:
      w.PutHead(p); // kinds without a value: the head alone
      break;
    }
    if (w.Len >= (1u << 16))
      w.Flush();
  }
}

void WriteObjectRecord(TRecordWriter &w, QObject *obj, int depth) {
  const TPropList *list = GetPropList(obj);
  if (!list)
    return;
  if (depth > kMaxNesting)
    throw EWriteError(Format("Object records nested deeper than %d levels", kMaxNesting));
  WritePropertyValues(w, obj, *list, depth);
  w.Put("\x00\x01\x00\x00\x00\x00", 6); // the end marker
  if (auto *coll = qobject_cast<TCollection *>(obj)) {
    w.PutNumber(static_cast<int32_t>(coll->Count()));
    for (int i = 0; i < coll->Count(); ++i)
      WriteObjectRecord(w, coll->Items(i), depth + 1);
  }
}

// --------------------------------------------------------------- reading

// Reads from a stream, or straight from its memory when it has some; the
// stream's position catches up when the cursor goes away.
class TReadCursor {
public:
  explicit TReadCursor(TStream *s) : FStream(s) { FMem = s->PeekMemory(FAvail); }
  ~TReadCursor() {
    if (FMem && FUsed)
      FStream->Seek(FUsed, soCurrent);
  }
  TReadCursor(const TReadCursor &) = delete;
  TReadCursor &operator=(const TReadCursor &) = delete;

  // As many of count bytes as there are.
  int64_t Read(void *buffer, int64_t count) {
    if (FMem) {
      int64_t n = std::min(count, FAvail - FUsed);
      if (n <= 0)
        return 0;
      std::memcpy(buffer, FMem + FUsed, static_cast<size_t>(n));
      FUsed += n;
      return n;
    }
    int64_t done = 0;
    char *p = static_cast<char *>(buffer);
    while (done < count) {
      int64_t n = FStream->Read(p + done, count - done);
      if (n <= 0)
        break;
      done += n;
    }
    return done;
  }
  // The next count bytes in place when the stream is memory and holds them.
  const char *Take(int64_t count) {
    if (!FMem || FAvail - FUsed < count)
      return nullptr;
    const char *p = FMem + FUsed;
    FUsed += count;
    return p;
  }

  template <class T> T ReadLE(bool *complete = nullptr) {
    unsigned char b[sizeof(T)] = {};
    int64_t n = Read(b, sizeof(T));
    if (complete)
      *complete = n == static_cast<int64_t>(sizeof(T));
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      v |= static_cast<U>(static_cast<U>(b[i]) << (8 * i));
    return static_cast<T>(v);
  }
  double ReadDouble(bool *complete = nullptr) {
    uint64_t bits = ReadLE<uint64_t>(complete);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

private:
  TStream *FStream;
  const char *FMem = nullptr;
  int64_t FAvail = 0;
  int64_t FUsed = 0;
};

enum class TStrStatus { Ok, NoLength, Cut };

// The string format's reader. The bytes are left in place when the stream
// is memory, else in scratch; out views them either way.
TStrStatus ReadStringView(TReadCursor &c, std::string &scratch, std::string_view &out) {
  out = {};
  bool complete;
  int32_t len = c.ReadLE<int32_t>(&complete);
  if (!complete) {
    scratch.assign(1, '\0');
    out = scratch;
    return TStrStatus::NoLength;
  }
  if (len < 0)
    return TStrStatus::Ok;
  if (len > kLongStringLength) {
    WriteLogWithStack(Format("HWUtils.ReadString len=%d", len));
    if (len > kMaxStringLength)
      throw EReadError(Format("String length %d in the stream exceeds the limit", len));
  }
  if (const char *p = c.Take(len)) {
    out = std::string_view(p, static_cast<size_t>(len));
    return TStrStatus::Ok;
  }
  // Grow as the bytes arrive, so a large length in a short stream costs
  // nothing.
  scratch.clear();
  int64_t done = 0;
  while (done < len) {
    int64_t chunk = std::min<int64_t>(len - done, 1 << 20);
    scratch.resize(static_cast<size_t>(done + chunk));
    int64_t n = c.Read(scratch.data() + done, chunk);
    done += n;
    if (n < chunk) {
      scratch.clear();
      return TStrStatus::Cut;
    }
  }
  out = scratch;
  return TStrStatus::Ok;
}

std::string ReadStringBytesFrom(TReadCursor &c) {
  std::string scratch;
  std::string_view v;
  ReadStringView(c, scratch, v);
  return std::string(v);
}

void ReadVariantFrom(TReadCursor &c, TVariant &value, bool *complete) {
  value.Clear();
  int32_t code = c.ReadLE<int32_t>(complete);
  if (complete && !*complete)
    return;
  if (code == varEmpty || code == varNull) {
    value.SetVarType(static_cast<uint16_t>(code));
  } else if (code >= varSmallint && code <= varDouble) {
    value = TVariant(c.ReadDouble(complete));
  } else {
    std::string scratch;
    std::string_view bytes;
    TStrStatus st = ReadStringView(c, scratch, bytes);
    if (complete)
      *complete = st == TStrStatus::Ok;
    value = TVariant(AnsiToUtf8(bytes));
  }
}

struct TRecordReader {
  TReadCursor &Cursor;
  const TCodePageMap &Map;
  bool Eof = false;
  std::string Scratch; // the name or value when it is not read in place
};

void ReadValue(TRecordReader &r, TTypeKind kind, QObject *obj, const TPropInfo *p, int depth);

void ReadObjectRecord(TRecordReader &r, QObject *obj, int depth, int firstKind = -1) {
  const TPropList *list = GetPropList(obj);
  if (!list)
    return;
  if (depth > kMaxNesting)
    throw EReadError(Format("Object records nested deeper than %d levels", kMaxNesting));
  TReadCursor &c = r.Cursor;
  // Records usually come in the list's order: try the next one first.
  size_t expected = 0;
  for (;;) {
    uint8_t kind = 0;
    if (firstKind >= 0) {
      kind = static_cast<uint8_t>(firstKind);
      firstKind = -1;
    } else if (c.Read(&kind, 1) < 1) {
      r.Eof = true;
      return;
    }
    std::string_view name;
    if (ReadStringView(c, r.Scratch, name) != TStrStatus::Ok) {
      r.Eof = true;
      return;
    }
    if (kind == tkUnknown && name.size() == 1 && name[0] == '\0')
      break;
    // Property names are ASCII, so the code-page bytes are the name.
    const TPropInfo *p = nullptr;
    if (expected < list->Props.size() && list->Props[expected].Name == name)
      p = &list->Props[expected];
    else
      p = list->Find(std::string(name));
    if (p) {
      expected = static_cast<size_t>(p - list->Props.data()) + 1;
      if (!p->IsStreamed(obj))
        p = nullptr;
    }
    ReadValue(r, static_cast<TTypeKind>(kind), obj, p, depth);
    if (r.Eof)
      return;
  }
  auto *coll = qobject_cast<TCollection *>(obj);
  if (!coll)
    return;
  bool complete;
  int32_t count = c.ReadLE<int32_t>(&complete);
  if (!complete) {
    r.Eof = true;
    return;
  }
  coll->Clear();
  for (int32_t i = 0; i < count; ++i) {
    // An item is added only when the stream still holds a byte of it.
    uint8_t kind;
    if (c.Read(&kind, 1) < 1) {
      r.Eof = true;
      return;
    }
    ReadObjectRecord(r, coll->Add(), depth + 1, kind);
    if (r.Eof)
      return;
  }
}

void ReadValue(TRecordReader &r, TTypeKind kind, QObject *obj, const TPropInfo *p, int depth) {
  TReadCursor &c = r.Cursor;
  int group = TypeKindGroup(kind);
  bool assign = p && p->HasSetter() && TypeKindGroup(p->Kind) == group && group != 0;
  bool complete = true;
  // A value cut by the end of the stream is not assigned: it is not a value.
  switch (group) {
  case tkInteger: {
    int32_t v = c.ReadLE<int32_t>(&complete);
    if (complete && assign)
      p->SetOrd(obj, v);
    break;
  }
  case tkFloat: {
    double v = c.ReadDouble(&complete);
    if (complete && assign)
      p->SetFloat(obj, v);
    break;
  }
  case tkInt64: {
    int64_t v = c.ReadLE<int64_t>(&complete);
    if (complete && assign)
      p->SetOrd(obj, v);
    break;
  }
  case tkString: {
    std::string_view bytes;
    complete = ReadStringView(c, r.Scratch, bytes) == TStrStatus::Ok;
    if (complete && assign)
      p->SetQString(obj, AnsiToQString(r.Map, bytes));
    break;
  }
  case tkVariant: {
    TVariant v;
    ReadVariantFrom(c, v, &complete);
    if (complete && assign)
      p->SetVariant(obj, v);
    break;
  }
  case tkClass:
    if (p && p->Kind == tkClass)
      if (QObject *child = p->GetObject(obj))
        ReadObjectRecord(r, child, depth + 1);
    break;
  default:
    break; // no value follows the name
  }
  if (!complete)
    r.Eof = true;
}

std::string QuoteText(const std::string &utf8) {
  return "'" + utf8 + "'";
}

// ---------------------------------------------------------------- text form

int gTextLevel = 0;

struct TTextLevelGuard {
  TTextLevelGuard() { ++gTextLevel; }
  ~TTextLevelGuard() { --gTextLevel; }
};

void TextNewLine(TStream *s, const std::string &indentBytes) {
  std::string line = "\r\n";
  for (int i = 0; i < gTextLevel; ++i)
    line += indentBytes;
  Emit(s, line);
}

// Name order of the export: bytes compared with bit 5 cleared.
bool TextNameLess(const std::string &a, const std::string &b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (static_cast<unsigned char>(x) & ~0x20u) < (static_cast<unsigned char>(y) & ~0x20u);
  });
}

int WriteObjectText(TStream *s, QObject *obj, bool sort, const std::string &indent,
                    const TStringList *exclude, int classMode, int depth) {
  if (depth > kMaxNesting)
    throw EWriteError(Format("Object text nested deeper than %d levels", kMaxNesting));
  const TPropList *list = GetPropList(obj);
  std::string indentBytes = Utf8ToAnsi(indent);
  TextNewLine(s, indentBytes);
  Emit(s, Utf8ToAnsi(ClassNameOf(obj)) + "(");
  TTextLevelGuard level;
  std::vector<const TPropInfo *> props;
  if (list)
    for (const TPropInfo &p : list->Props)
      props.push_back(&p);
  if (sort)
    std::stable_sort(props.begin(), props.end(), [](const TPropInfo *a, const TPropInfo *b) {
      return TextNameLess(a->Name, b->Name);
    });
  for (const TPropInfo *p : props) {
    if (exclude && exclude->IndexOf(p->Name) >= 0)
      continue;
    TextNewLine(s, indentBytes);
    std::string text = p->Name + "=";
    switch (p->Kind) {
    case tkInteger:
    case tkInt64:
      text += IntToStr(p->GetOrd(obj));
      break;
    case tkChar: // the ordinal is the code-page byte
      text += QuoteText(AnsiToUtf8(std::string(1, static_cast<char>(p->GetOrd(obj)))));
      break;
    case tkWChar: {
      std::string c;
      AppendUtf8(c, static_cast<char32_t>(p->GetOrd(obj)));
      text += QuoteText(c);
      break;
    }
    case tkEnumeration:
      text += p->EnumName(p->GetOrd(obj));
      break;
    case tkFloat:
      text += FloatToStr(p->GetFloat(obj));
      break;
    case tkString:
    case tkLString:
    case tkWString:
      text += QuoteText(p->GetStr(obj));
      break;
    case tkSet:
      text += p->SetToString(p->GetOrd(obj));
      break;
    case tkVariant:
      text += p->GetVariant(obj).AsString();
      break;
    case tkClass: {
      QObject *child = p->GetObject(obj);
      if (child && classMode == 1) {
        const TPropList *cl = GetPropList(child);
        if (const TPropInfo *name = cl ? cl->Find("Name") : nullptr)
          text += QuoteText(name->GetStr(child));
      } else if (child && classMode == 2) {
        Emit(s, Utf8ToAnsi(text));
        text.clear();
        WriteObjectText(s, child, sort, indent, exclude, classMode, depth + 1);
      }
      break;
    }
    default:
      break;
    }
    Emit(s, Utf8ToAnsi(text));
  }
  if (auto *coll = qobject_cast<TCollection *>(obj)) {
    TextNewLine(s, indentBytes);
    Emit(s, "<");
    for (int i = 0; i < coll->Count(); ++i)
      WriteObjectText(s, coll->Items(i), sort, indent, exclude, classMode, depth + 1);
    TextNewLine(s, indentBytes);
    Emit(s, ">");
  }
  TextNewLine(s, indentBytes);
  Emit(s, ")");
  return list ? list->Count() : 0;
}

} // namespace

// ------------------------------------------------------------------- values

void WriteRawText(TStream *s, const std::string &text) {
  if (s)
    Emit(s, Utf8ToAnsi(text));
}

int64_t StreamRead(TStream *s, void *buffer, int64_t count) {
  return s ? s->Read(buffer, count) : 0;
}

int64_t StreamWrite(TStream *s, const void *buffer, int64_t count) {
  return s ? s->Write(buffer, count) : 0;
}

void WriteString(TStream *s, const std::string &text, bool textMode) {
  if (s)
    WriteStringBytes(s, Utf8ToAnsi(text), textMode);
}

std::string ReadString(TStream *s) {
  return AnsiToUtf8(ReadStringBytes(s));
}

void WriteStringBytes(TStream *s, const std::string &bytes, bool textMode) {
  if (!s)
    return;
  std::string out;
  if (textMode) {
    out = "'" + bytes + "'";
  } else {
    out.reserve(bytes.size() + 4);
    PutString(out, bytes);
  }
  Emit(s, out);
}

std::string ReadStringBytes(TStream *s) {
  if (!s)
    return std::string();
  TReadCursor c(s);
  return ReadStringBytesFrom(c);
}

namespace {

template <class T> void WriteNumber(TStream *s, T value, bool textMode) {
  if (!s)
    return;
  std::string out;
  if (textMode)
    out = IntToStr(static_cast<int64_t>(value));
  else
    PutLE(out, value);
  Emit(s, out);
}

template <class T> T ReadNumber(TStream *s) {
  if (!s)
    return 0;
  TReadCursor c(s);
  return c.ReadLE<T>();
}

} // namespace

void WriteInteger(TStream *s, int32_t value, bool textMode) {
  WriteNumber(s, value, textMode);
}
int32_t ReadInteger(TStream *s) {
  return ReadNumber<int32_t>(s);
}
void WriteWord(TStream *s, uint16_t value, bool textMode) {
  WriteNumber(s, value, textMode);
}
uint16_t ReadWord(TStream *s) {
  return ReadNumber<uint16_t>(s);
}
void WriteByte(TStream *s, uint8_t value, bool textMode) {
  WriteNumber(s, value, textMode);
}
uint8_t ReadByte(TStream *s) {
  return ReadNumber<uint8_t>(s);
}
void WriteInt64(TStream *s, int64_t value, bool textMode) {
  WriteNumber(s, value, textMode);
}
int64_t ReadInt64(TStream *s) {
  return ReadNumber<int64_t>(s);
}

void WriteDouble(TStream *s, bool textMode, double value) {
  if (!s)
    return;
  std::string out;
  if (textMode)
    out = FloatToStr(value);
  else
    PutDouble(out, value);
  Emit(s, out);
}

double ReadDouble(TStream *s) {
  if (!s)
    return 0.0;
  TReadCursor c(s);
  return c.ReadDouble();
}

void WriteVariant(TStream *s, const TVariant &value, bool textMode) {
  if (!s)
    return;
  std::string out;
  if (textMode)
    out = Utf8ToAnsi(value.AsString());
  else
    PutVariant(out, value);
  Emit(s, out);
}

void ReadVariant(TStream *s, TVariant &value) {
  value.Clear();
  if (!s)
    return;
  TReadCursor c(s);
  ReadVariantFrom(c, value, nullptr);
}

void WriteBoolean(TStream *s, bool value, bool textMode) {
  if (!s)
    return;
  if (textMode)
    Emit(s, value ? "true" : "false");
  else
    Emit(s, std::string(1, value ? '\1' : '\0'));
}

bool ReadBoolean(TStream *s) {
  return ReadNumber<uint8_t>(s) != 0;
}

// ------------------------------------------------------- property records

int WriteProperties(TStream *s, QObject *obj) {
  const TPropList *list = GetPropList(obj);
  if (!s || !list)
    return 0;
  // One buffer per thread, reused; a nested call (a getter that writes a
  // stream of its own) gets a fresh one.
  thread_local std::string shared;
  thread_local bool busy = false;
  std::string local;
  bool useShared = !busy;
  // The buffer's bytes are storage only (the writer keeps its own length):
  // the shared one is reused as it is, without a fill per call.
  std::string &buf = useShared ? shared : local;
  struct TBusy {
    bool Active;
    explicit TBusy(bool active) : Active(active) {
      if (Active)
        busy = true;
    }
    ~TBusy() {
      if (Active)
        busy = false;
    }
  } guard(useShared);
  TRecordWriter w{s, buf, *CodePageMap()};
  WriteObjectRecord(w, obj, 0);
  w.Flush();
  if (buf.capacity() > (1u << 20))
    std::string().swap(buf);
  return list->Count();
}

int ReadProperties(TStream *s, QObject *obj) {
  const TPropList *list = GetPropList(obj);
  if (!list)
    return 0;
  if (s) {
    TReadCursor c(s);
    TRecordReader r{c, *CodePageMap(), false, {}};
    ReadObjectRecord(r, obj, 0);
  }
  return list->Count();
}

int WriteObjectAsText(TStream *s, QObject *obj, bool sort, const std::string &indent,
                      const TStringList *exclude, int classMode) {
  if (!s || !obj)
    return 0;
  return WriteObjectText(s, obj, sort, indent, exclude, classMode, 0);
}

int GetObjectTextLevel() {
  return gTextLevel;
}
void SetObjectTextLevel(int level) {
  gTextLevel = level;
}
