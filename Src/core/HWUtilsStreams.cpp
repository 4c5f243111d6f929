// Typed stream values and published-property persistence. The binary form
// is exchanged with files and peers, so every byte here is fixed: numbers
// little-endian, strings as a 4-byte count and code-page bytes, property
// records as kind byte + name + value. Writers raise EWriteError when the
// stream takes fewer bytes than given; readers take what is there.
#include "HWUtilsStreams.h"

#include "CodePage.h"
#include "Collections.h"
#include "HWUtilsFiles.h"
#include "SysUtils.h"

#include <algorithm>
#include <cstring>

namespace {

// Lengths above this are logged (they were once cut to it).
constexpr int32_t kLongStringLength = 65000;
// A length above this is garbage or an attack, never a value of ours.
constexpr int64_t kMaxStringLength = 64 * 1024 * 1024;
// Object records nest through object references and collection items; a
// cycle of references or a crafted stream must not exhaust the stack.
constexpr int kMaxNesting = 256;

// Reads until count bytes arrived or the stream gives nothing more.
int64_t ReadFully(TStream *s, void *buffer, int64_t count) {
  int64_t done = 0;
  char *p = static_cast<char *>(buffer);
  while (done < count) {
    int64_t n = s->Read(p + done, count - done);
    if (n <= 0)
      break;
    done += n;
  }
  return done;
}

template <class T> T ReadLE(TStream *s, bool *complete = nullptr) {
  unsigned char b[sizeof(T)] = {};
  int64_t n = ReadFully(s, b, sizeof(T));
  if (complete)
    *complete = n == static_cast<int64_t>(sizeof(T));
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<U>(static_cast<U>(b[i]) << (8 * i));
  return static_cast<T>(v);
}

template <class T> void PutLE(std::string &out, T value) {
  using U = std::make_unsigned_t<T>;
  U v = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutDouble(std::string &out, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutLE(out, bits);
}

double ReadDoubleLE(TStream *s, bool *complete = nullptr) {
  uint64_t bits = ReadLE<uint64_t>(s, complete);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void PutString(std::string &out, std::string_view bytes) {
  PutLE(out, static_cast<int32_t>(bytes.size()));
  out.append(bytes);
}

void Emit(TStream *s, const std::string &bytes) {
  s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

enum class TStrStatus { Ok, NoLength, Cut };

// The string format's reader over bytes; the status tells the property
// reader whether the stream ran out.
TStrStatus ReadStringRaw(TStream *s, std::string &out) {
  out.clear();
  unsigned char lb[4] = {};
  if (ReadFully(s, lb, 4) < 4) {
    out.assign(1, '\0');
    return TStrStatus::NoLength;
  }
  int32_t len = static_cast<int32_t>(static_cast<uint32_t>(lb[0]) | static_cast<uint32_t>(lb[1]) << 8 |
                                     static_cast<uint32_t>(lb[2]) << 16 |
                                     static_cast<uint32_t>(lb[3]) << 24);
  if (len < 0)
    return TStrStatus::Ok;
  if (len > kLongStringLength) {
    WriteLogWithStack(Format("HWUtils.ReadString len=%d", len));
    if (len > kMaxStringLength)
      throw EReadError(Format("String length %d in the stream exceeds the limit", len));
  }
  if (len <= 254) {
    char buf[255];
    if (ReadFully(s, buf, len) < len)
      return TStrStatus::Cut;
    out.assign(buf, static_cast<size_t>(len));
    return TStrStatus::Ok;
  }
  // Grow as the bytes arrive, so a large length in a short stream costs
  // nothing.
  int64_t done = 0;
  while (done < len) {
    int64_t chunk = std::min<int64_t>(len - done, 1 << 20);
    out.resize(static_cast<size_t>(done + chunk));
    int64_t n = ReadFully(s, out.data() + done, chunk);
    done += n;
    if (n < chunk) {
      out.clear();
      return TStrStatus::Cut;
    }
  }
  return TStrStatus::Ok;
}

std::string QuoteText(const std::string &utf8) { return "'" + utf8 + "'"; }

// ------------------------------------------------------------ object records

struct TRecordWriter {
  TStream *Stream;
  std::string &Buf;
  void Flush() {
    if (!Buf.empty()) {
      Emit(Stream, Buf);
      Buf.clear();
    }
  }
  void MaybeFlush() {
    if (Buf.size() >= 1 << 16)
      Flush();
  }
};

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

void WriteObjectRecord(TRecordWriter &w, QObject *obj, int depth);

void WritePropertyValues(TRecordWriter &w, QObject *obj, const TPropList &list, int depth) {
  for (const TPropInfo &p : list.Props) {
    if (!p.IsStreamed(obj))
      continue;
    std::string &out = w.Buf;
    switch (p.Kind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkSet:
    case tkWChar:
      out += p.StreamHead;
      PutLE(out, static_cast<int32_t>(p.GetOrd(obj)));
      break;
    case tkFloat:
      out += p.StreamHead;
      PutDouble(out, p.GetFloat(obj));
      break;
    case tkString:
    case tkLString:
    case tkWString: {
      std::string text = Utf8ToAnsi(p.GetStr(obj));
      out += p.StreamHead;
      PutString(out, text);
      break;
    }
    case tkVariant: {
      TVariant v = p.GetVariant(obj);
      out += p.StreamHead;
      PutVariant(out, v);
      break;
    }
    case tkInt64:
      out += p.StreamHead;
      PutLE(out, p.GetOrd(obj));
      break;
    case tkClass: {
      out += p.StreamHead;
      if (QObject *child = p.GetObject(obj))
        WriteObjectRecord(w, child, depth + 1);
      break;
    }
    default:
      out += p.StreamHead; // kinds without a value: the head alone
      break;
    }
    w.MaybeFlush();
  }
}

void WriteObjectRecord(TRecordWriter &w, QObject *obj, int depth) {
  const TPropList *list = GetPropList(obj);
  if (!list)
    return;
  if (depth > kMaxNesting)
    throw EWriteError(Format("Object records nested deeper than %d levels", kMaxNesting));
  WritePropertyValues(w, obj, *list, depth);
  w.Buf.append("\x00\x01\x00\x00\x00\x00", 6); // the end marker
  if (auto *coll = qobject_cast<TCollection *>(obj)) {
    PutLE(w.Buf, static_cast<int32_t>(coll->Count()));
    for (int i = 0; i < coll->Count(); ++i)
      WriteObjectRecord(w, coll->Items(i), depth + 1);
  }
}

struct TRecordReader {
  TStream *Stream;
  bool Eof = false;
  std::string Name; // reused between records
};

// Skips or reads the value of a record by the stream's kind; the value goes
// to p when p is given and its kind is of the stream kind's group.
void ReadValue(TRecordReader &r, TTypeKind kind, QObject *obj, const TPropInfo *p, int depth);

void ReadObjectRecord(TRecordReader &r, QObject *obj, int depth, int firstKind = -1) {
  const TPropList *list = GetPropList(obj);
  if (!list)
    return;
  if (depth > kMaxNesting)
    throw EReadError(Format("Object records nested deeper than %d levels", kMaxNesting));
  TStream *s = r.Stream;
  // Records usually come in the list's order: try the next one first.
  size_t expected = 0;
  for (;;) {
    uint8_t kind = 0;
    if (firstKind >= 0) {
      kind = static_cast<uint8_t>(firstKind);
      firstKind = -1;
    } else if (ReadFully(s, &kind, 1) < 1) {
      r.Eof = true;
      return;
    }
    TStrStatus st = ReadStringRaw(s, r.Name);
    if (st != TStrStatus::Ok) {
      r.Eof = true;
      return;
    }
    if (kind == tkUnknown && r.Name.size() == 1 && r.Name[0] == '\0')
      break;
    const TPropInfo *p = nullptr;
    if (expected < list->Props.size() && list->Props[expected].Name == r.Name) {
      p = &list->Props[expected];
    } else {
      // Property names are ASCII, so the code-page bytes are the name.
      p = list->Find(r.Name);
    }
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
  int32_t count = ReadLE<int32_t>(s, &complete);
  if (!complete) {
    r.Eof = true;
    return;
  }
  coll->Clear();
  for (int32_t i = 0; i < count; ++i) {
    // An item is added only when the stream still holds a byte of it.
    uint8_t kind;
    if (ReadFully(s, &kind, 1) < 1) {
      r.Eof = true;
      return;
    }
    ReadObjectRecord(r, coll->Add(), depth + 1, kind);
    if (r.Eof)
      return;
  }
}

void ReadValue(TRecordReader &r, TTypeKind kind, QObject *obj, const TPropInfo *p, int depth) {
  TStream *s = r.Stream;
  int group = TypeKindGroup(kind);
  bool assign = p && p->HasSetter() && TypeKindGroup(p->Kind) == group && group != 0;
  bool complete = true;
  // A value cut by the end of the stream is not assigned: it is not a value.
  switch (group) {
  case tkInteger: {
    int32_t v = ReadLE<int32_t>(s, &complete);
    if (complete && assign)
      p->SetOrd(obj, v);
    break;
  }
  case tkFloat: {
    double v = ReadDoubleLE(s, &complete);
    if (complete && assign)
      p->SetFloat(obj, v);
    break;
  }
  case tkInt64: {
    int64_t v = ReadLE<int64_t>(s, &complete);
    if (complete && assign)
      p->SetOrd(obj, v);
    break;
  }
  case tkString: {
    std::string bytes;
    complete = ReadStringRaw(s, bytes) == TStrStatus::Ok;
    if (complete && assign)
      p->SetStr(obj, AnsiToUtf8(bytes));
    break;
  }
  case tkVariant: {
    TVariant v;
    int32_t code = ReadLE<int32_t>(s, &complete);
    if (complete) {
      if (code >= varSmallint && code <= varDouble) {
        v = TVariant(ReadDoubleLE(s, &complete));
      } else if (code == varEmpty || code == varNull) {
        v.SetVarType(static_cast<uint16_t>(code));
      } else {
        std::string bytes;
        complete = ReadStringRaw(s, bytes) == TStrStatus::Ok;
        v = TVariant(AnsiToUtf8(bytes));
      }
    }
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

std::string CodePointToUtf8(uint32_t cp) {
  std::string r;
  if (cp < 0x80) {
    r += static_cast<char>(cp);
  } else if (cp < 0x800) {
    r += static_cast<char>(0xC0 | (cp >> 6));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    r += static_cast<char>(0xE0 | (cp >> 12));
    r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    r += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
    r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return r;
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
    case tkChar: {
      int64_t c = p->GetOrd(obj);
      // A character of a byte-sized value is a code-page byte.
      if (c >= 0 && c < 256 && p->Meta.metaType().sizeOf() == 1)
        text += QuoteText(AnsiToUtf8(std::string(1, static_cast<char>(c))));
      else
        text += QuoteText(CodePointToUtf8(static_cast<uint32_t>(c)));
      break;
    }
    case tkWChar:
      text += QuoteText(CodePointToUtf8(static_cast<uint32_t>(p->GetOrd(obj))));
      break;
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

std::string ReadString(TStream *s) { return AnsiToUtf8(ReadStringBytes(s)); }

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
  std::string r;
  if (s)
    ReadStringRaw(s, r);
  return r;
}

void WriteInteger(TStream *s, int32_t value, bool textMode) {
  if (!s)
    return;
  std::string out;
  if (textMode)
    out = IntToStr(value);
  else
    PutLE(out, value);
  Emit(s, out);
}

int32_t ReadInteger(TStream *s) { return s ? ReadLE<int32_t>(s) : 0; }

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

double ReadDouble(TStream *s) { return s ? ReadDoubleLE(s) : 0.0; }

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
  int32_t code = ReadLE<int32_t>(s);
  if (code == varEmpty || code == varNull) {
    value.SetVarType(static_cast<uint16_t>(code));
  } else if (code >= varSmallint && code <= varDouble) {
    value = TVariant(ReadDoubleLE(s));
  } else {
    value = TVariant(ReadString(s));
  }
}

void WriteBoolean(TStream *s, bool value, bool textMode) {
  if (!s)
    return;
  if (textMode)
    Emit(s, value ? "true" : "false");
  else
    Emit(s, std::string(1, value ? '\1' : '\0'));
}

bool ReadBoolean(TStream *s) { return s ? ReadLE<uint8_t>(s) != 0 : false; }

void WriteWord(TStream *s, uint16_t value, bool textMode) {
  if (!s)
    return;
  std::string out;
  if (textMode)
    out = IntToStr(value);
  else
    PutLE(out, value);
  Emit(s, out);
}

uint16_t ReadWord(TStream *s) { return s ? ReadLE<uint16_t>(s) : 0; }

void WriteByte(TStream *s, uint8_t value, bool textMode) {
  if (!s)
    return;
  if (textMode)
    Emit(s, IntToStr(value));
  else
    Emit(s, std::string(1, static_cast<char>(value)));
}

uint8_t ReadByte(TStream *s) { return s ? ReadLE<uint8_t>(s) : 0; }

void WriteInt64(TStream *s, int64_t value, bool textMode) {
  if (!s)
    return;
  std::string out;
  if (textMode)
    out = IntToStr(value);
  else
    PutLE(out, value);
  Emit(s, out);
}

int64_t ReadInt64(TStream *s) { return s ? ReadLE<int64_t>(s) : 0; }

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
  std::string &buf = useShared ? shared : local;
  buf.clear();
  busy = busy || useShared;
  struct Release {
    bool active;
    ~Release() {
      if (active)
        busy = false;
    }
  } release{useShared};
  TRecordWriter w{s, buf};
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
    TRecordReader r{s, false, {}};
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

int GetObjectTextLevel() { return gTextLevel; }
void SetObjectTextLevel(int level) { gTextLevel = level; }
