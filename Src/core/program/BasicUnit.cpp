/*
 * Runs a small BASIC-like language written in windows-1251 text: Prepare makes a check pass that
 * runs the text without side effects to find errors and collect labels, and later runs execute it
 * against the owning item's locals and tags. Tokens are read lazily by position into a TTokenCache
 * that the prepared text lends to one TBasic at a time and takes back when that TBasic is
 * destroyed, so later runs reuse token types, parsed numbers and local cells. A process-wide
 * function registry, guarded by a shared mutex and versioned by a generation counter, decides
 * whether a name is a function; any change of generation discards every cached read. Statements
 * run from Run through ExecStatement, and expressions are parsed by precedence climbing in Binary.
 */
#include "program/BasicUnit.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "program/HWProgram.h"
#include "rtl/CodePage.h"
#include "system/PlatformOS.h"
#include "tags/HWTags.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

// Indexed by error code: RaiseError and BasicErrorText look texts up here, so the order is the
// numbering used throughout, e.g. 29 is the missing ";" and 32 the time-out.
const char *const BasicErrors[BasicErrorCount] = {
    "Синтаксическая ошибка",
    "Непарные круглые скобки",
    "Это не выражение",
    "Предполагается символ \"=\"",
    "Неверный идентификатор",
    "Таблица меток переполнена",
    "Дублирование меток",
    "Неопределенная метка",
    "Необходим оператор THEN",
    "Необходим оператор TO",
    "Уровень вложенности цика FOR слишком велик",
    "END_FOR не соответствует FOR",
    "Уровень вложенности GOSUB слишком велик",
    "RETURN не соответствует GOSUB",
    "Тег не найден",
    "Это не число",
    "Необходим оператор ELSE или END_IF",
    "Необходим оператор END_IF",
    "Необходим оператор DO",
    "Уровень вложенности цика WHILE слишком велик",
    "END_WHILE не соответствует WHILE",
    "BREAK вне цикла",
    "CONTINUE вне цикла",
    "Ожидается \"(\"",
    "Деление на 0",
    "Недопустимый аргумент функции",
    "Локальная переменная не найдена",
    "Функция не найдена",
    "Ожидается \")\"",
    "Ожидается \";\"",
    "Ожидается переменная или функция",
    "Ошибка в параметрах функции",
    "Превышено время выполнения",
    "Предполагается символ \",\"",
};

// Name-start characters; the Cyrillic ones are the letters that windows-1251
// keeps in bytes 192..255 (А..я, U+0410..U+044F).
bool IsNameStart(int32_t c) {
  // Works on code points, for CheckIdentifier's UTF-8 text; the run's own check works on bytes in
  // CheckName.
  return c == '@' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0x0410 && c <= 0x044F);
}

bool IsNameChar(int32_t c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '$';
}

[[noreturn]] void RaiseNameError(std::string_view name) {
  throw TBasicException(Format("\"%s\" - %s", name, BasicErrors[BasicNameErrorCode]), 0,
                        BasicNameErrorCode);
}

// Operator codes of tokens.
enum : uint8_t {
  // The values index OperatorLevel, so the order here must match that table.
  OP_NONE,
  OP_EQ,
  OP_LE,
  OP_LT,
  OP_GT,
  OP_GE,
  OP_NE,
  OP_ADD,
  OP_SUB,
  OP_OR,
  OP_XOR,
  OP_MUL,
  OP_DIV,
  OP_PCT,
  OP_IDIV,
  OP_MOD,
  OP_AND,
  // OP_POW is last: OperatorLevel has OP_POW + 1 entries.
  OP_POW,
};

// Binding level of each binary operator code (0: none).
constexpr uint8_t OperatorLevel[OP_POW + 1] = {0, 1, 1, 1, 1, 1, 1, 2, 2,
                                               2, 2, 3, 3, 3, 3, 3, 3, 4};

// Expression, block and call recursion beyond this is refused, so that a
// deeply nested text cannot exhaust a worker's stack.
constexpr int MaxNesting = 1000;

// Only these four bytes are skipped; other control bytes start a token.
bool IsBlank(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool IsDelimiterChar(unsigned char c) {
  // strchr also finds the string's terminating NUL, hence the test for 0.
  return std::strchr("()+-^*/%=;,<>", c) != nullptr && c != 0;
}

unsigned char LowerByte(unsigned char c) {
  // Bytes 0xC0..0xDF are the windows-1251 capitals and +0x20 gives the small letters; every other
  // byte is left as is.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF))
    return static_cast<unsigned char>(c + 0x20);
  return c;
}

// Lower-case key of a windows-1251 name (ASCII and А..Я).
std::string LowerKey(std::string_view name) {
  std::string key(name);
  for (char &c : key)
    c = static_cast<char>(LowerByte(static_cast<unsigned char>(c)));
  return key;
}

// key must already be lower case; only name is lowered, byte by byte, so "@Result" matches
// "@result".
bool SameKey(std::string_view name, std::string_view key) {
  if (name.size() != key.size())
    return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (LowerByte(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(key[i]))
      return false;
  return true;
}

// Case-insensitive for ASCII letters only, enough for the word operators.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y + 32);
    if (x != y)
      return false;
  }
  return true;
}

// ReadToken joins any delimiter with a following '=' or '>', so only the six comparisons combine
// here; a pair such as "+=" gets no operator code.
uint8_t OperatorOf(std::string_view t, uint8_t type) {
  if (type == BT_DELIMITER) {
    if (t == "=")
      return OP_EQ;
    if (t == "<=")
      return OP_LE;
    if (t == "<")
      return OP_LT;
    if (t == ">")
      return OP_GT;
    if (t == ">=")
      return OP_GE;
    if (t == "<>")
      return OP_NE;
    if (t == "+")
      return OP_ADD;
    if (t == "-")
      return OP_SUB;
    if (t == "*")
      return OP_MUL;
    if (t == "/")
      return OP_DIV;
    if (t == "%")
      return OP_PCT;
    if (t == "^")
      return OP_POW;
    return OP_NONE;
  }
  // The word operators come from names, which ReadToken types as variables or commands.
  if (type != BT_VARIABLE && type != BT_COMMAND)
    return OP_NONE;
  if (SameAscii(t, "or"))
    return OP_OR;
  if (SameAscii(t, "xor"))
    return OP_XOR;
  if (SameAscii(t, "div"))
    return OP_IDIV;
  if (SameAscii(t, "mod"))
    return OP_MOD;
  if (SameAscii(t, "and"))
    return OP_AND;
  return OP_NONE;
}

// ------------------------------------------------------------ the registry
struct TFunctionRegistry {
  std::shared_mutex Lock;
  // Order of registration; positions are what RegisterFunction and FindFunction return.
  std::vector<TBasicFunctionEntry> Entries;
  std::unordered_map<std::string, int> Index; // LowerCase(name) -> position

  // Erasing an entry shifts all later positions, so the whole index is rebuilt.
  void Reindex() {
    Index.clear();
    for (size_t i = 0; i < Entries.size(); ++i)
      Index.emplace(LowerCase(Entries[i].Name), static_cast<int>(i));
  }
};

// Read on every token: kept apart from the registry object.
std::atomic<uint64_t> gFunctionsGeneration{1};

// Counts ReadToken calls in this thread; TextReadsOfThisThread reports it.
thread_local uint64_t tTextReads = 0;

// Lives as long as the process: items that outlive the unit's end still
// unregister safely.
TFunctionRegistry &Registry() {
  static TFunctionRegistry *registry = new TFunctionRegistry;
  return *registry;
}

// A run without prepared text uses this shared empty one, so FStart always points at a
// NUL-terminated string.
const std::shared_ptr<const TBasicPreparedText> &EmptyPrepared() {
  static const std::shared_ptr<const TBasicPreparedText> empty =
      std::make_shared<const TBasicPreparedText>();
  return empty;
}

// Arithmetic failures carry error code 0 with the operator's position and length, so the text
// names the failure, not a table entry.
[[noreturn]] void ArithmeticFailure(int line, const char *message, int position, int length) {
  throw TBasicException(Format("Строка %d: - %s", line, message), line, 0, position, length);
}

// Counts recursion depth for the guards against MaxNesting; the destructor undoes the count even
// when an error unwinds.
struct TNest {
  explicit TNest(int &depth) : Depth(depth) { ++Depth; }
  ~TNest() { --Depth; }
  TNest(const TNest &) = delete;
  TNest &operator=(const TNest &) = delete;
  int &Depth;
};

} // namespace

// ------------------------------------------------------------------ tables
const TCommands BasicCommands[BasicCommandCount] = {
    {"print", BK_PRINT},
    {"if", BK_IF},
    {"then", BK_THEN},
    {"else", BK_ELSE},
    {"end_if", BK_END_IF},
    {"for", BK_FOR},
    {"end_for", BK_END_FOR},
    {"to", BK_TO},
    {"do", BK_DO},
    {"goto", BK_GOTO},
    {"call", BK_CALL},
    {"exit", BK_EXIT},
    {"cls", BK_CLS},
    {"clrl", BK_CLRL},
    {"label", BK_LABEL},
    {"while", BK_WHILE},
    {"end_while", BK_END_WHILE},
    {"break", BK_BREAK},
    {"continue", BK_CONTINUE},
    {"label", BK_LABEL},
    {"let", BK_LET},
};

const char *const BasicOperators[BasicOperatorCount] = {
    "=", "^", "*", "/", "%", "div", "mod", "and", "or", "xor", ">", ">=", "<", "<=", "<>",
};

// A code outside the table gives an empty text.
const char *BasicErrorText(int code) {
  return code >= 0 && code < BasicErrorCount ? BasicErrors[code] : "";
}

// Null means printed output is dropped.
std::atomic<TBasicOutputProc> BasicOutputHook{nullptr};

void DefaultBasicTagWriter(TTag *tag, double value) {
  tag->SetValue(value);
}
// Replaceable tag writer; WriteTag loads it on every write.
std::atomic<TBasicTagWriter> BasicTagWriter{&DefaultBasicTagWriter};

bool IsBasicDelimiter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  // NUL counts as a delimiter, so every scan stops at the end of the text.
  return u == '\t' || u == '\r' || u == 0 || u == ' ' || IsDelimiterChar(u);
}

bool IsBasicNameStart(unsigned char c) {
  // Every byte from 192 up starts a name, the windows-1251 letters among them.
  return c == '@' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || c >= 192;
}

// Splits the UTF-8 text into code points, steps start past line breaks and subtracts one per CRLF
// pair before it. Example: position 12, length 3 with one CRLF earlier gives start 9, returned as
// {8, 3}.
TBasicSelection ShowErrorPosition(std::string_view textCopy, int position, int tokenLength) {
  std::vector<int32_t> chars;
  for (size_t i = 0; i < textCopy.size();)
    chars.push_back(NextUtf8CodePoint(textCopy, i));
  const int n = static_cast<int>(chars.size());
  int start = position - tokenLength;
  while (start >= 0 && start < n && (chars[start] == '\r' || chars[start] == '\n'))
    ++start;
  // A start outside the range falls back to the text's beginning.
  if (start < 0 || start > 70000)
    start = 0;
  int pairs = 0;
  for (int i = 0; i < start && i + 1 < n; ++i)
    if (chars[i] == '\r' && chars[i + 1] == '\n')
      ++pairs;
  return {start - pairs, tokenLength};
}

// ----------------------------------------------------------- registry API
int TBasic::RegisterFunction(const std::string &name, THWUnit *item) {
  // A name already present, in any case, returns its existing position; the item is not replaced.
  auto &r = Registry();
  std::unique_lock lock(r.Lock);
  const std::string key = LowerCase(name);
  if (auto it = r.Index.find(key); it != r.Index.end())
    return it->second;
  TBasicFunctionEntry e;
  e.Name = name;
  e.Item = item;
  // A null item marks a builtin, run through TInternalBasicFunctions.
  e.Internal = item == nullptr;
  r.Entries.push_back(e);
  r.Index.emplace(key, static_cast<int>(r.Entries.size() - 1));
  // The new generation makes every run's cached token types be read again at its next token.
  gFunctionsGeneration.fetch_add(1, std::memory_order_acq_rel);
  return static_cast<int>(r.Entries.size() - 1);
}

void TBasic::UnregisterFunction(const std::string &name) {
  auto &r = Registry();
  std::unique_lock lock(r.Lock);
  auto it = r.Index.find(LowerCase(name));
  if (it == r.Index.end())
    return;
  // Later entries move down one place, so positions handed out before are stale after this.
  r.Entries.erase(r.Entries.begin() + it->second);
  r.Reindex();
  gFunctionsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void TBasic::UnregisterFunctionOf(const std::string &name, THWUnit *item) {
  auto &r = Registry();
  std::unique_lock lock(r.Lock);
  auto it = r.Index.find(LowerCase(name));
  // Removes only the entry that belongs to item; a null item never removes anything, so builtins
  // stay.
  if (it == r.Index.end() || r.Entries[it->second].Item != item || item == nullptr)
    return;
  r.Entries.erase(r.Entries.begin() + it->second);
  r.Reindex();
  gFunctionsGeneration.fetch_add(1, std::memory_order_acq_rel);
}

int TBasic::FindFunction(const std::string &name) {
  auto &r = Registry();
  std::shared_lock lock(r.Lock);
  auto it = r.Index.find(LowerCase(name));
  // -1 when the name is not registered.
  return it == r.Index.end() ? -1 : it->second;
}

bool TBasic::LookupFunction(const std::string &name, TBasicFunctionEntry &entry) {
  auto &r = Registry();
  std::shared_lock lock(r.Lock);
  auto it = r.Index.find(LowerCase(name));
  if (it == r.Index.end())
    return false;
  // Copied under the shared lock, so the caller uses it after the lock is released.
  entry = r.Entries[it->second];
  return true;
}

std::vector<std::string> TBasic::FunctionNames() {
  auto &r = Registry();
  std::shared_lock lock(r.Lock);
  std::vector<std::string> names;
  for (const auto &e : r.Entries)
    names.push_back(e.Name);
  return names;
}

uint64_t TBasic::FunctionsGeneration() {
  return gFunctionsGeneration.load(std::memory_order_acquire);
}

void TBasic::RegisterBuiltins() {
  // Builtins are registered with a null item, which marks them Internal.
  for (const char *name : TInternalBasicFunctions::Names)
    RegisterFunction(name, nullptr);
}

void TBasic::CheckIdentifier(std::string_view name) {
  // An optional '@', then a name-start character, then name characters; "@" alone or an empty name
  // raises.
  size_t i = 0;
  if (!name.empty() && name[0] == '@')
    ++i;
  if (i >= name.size() || !IsNameStart(NextUtf8CodePoint(name, i)))
    RaiseNameError(name);
  while (i < name.size())
    if (!IsNameChar(NextUtf8CodePoint(name, i)))
      RaiseNameError(name);
}

// ------------------------------------------------------------ the run
// What reading the text at one position gives: the token, its type, keyword
// and operator codes, where reading ends and the CRs passed before the token;
// then what the run learnt about it (name checked, number value, value cell).
struct TBasic::TCachedToken {
  int32_t End = -1; // -1: not read yet
  // For a string TokStart is the opening quote and TextStart the first character inside it.
  int32_t TokStart = 0;
  int32_t TokLen = 0;
  int32_t TextStart = 0;
  int32_t TextLen = 0;
  int32_t ViewLen = 0; // TextLen cut to 256, the token's text
  // CRs in the blanks and comments before the token; added to FLine each time the token is read.
  int32_t Lines = 0;
  uint8_t Type = BT_DELIMITER;
  uint8_t Tok = BK_NONE;
  uint8_t Op = OP_NONE;
  // Once set, CheckName skips the test for this position.
  bool NameChecked = false;
  bool NumberDone = false;
  bool NumberOk = false;
  bool IsResult = false; // "@result" in any case
  double Number = 0;
  std::atomic<double> *OwnSlot = nullptr; // the owner's own local of this name
  // OwnSlot, known to have no argument binding in this run: a read or write
  // needs nothing else.
  std::atomic<double> *FastSlot = nullptr;
  // The entry read at End, once known: reading on from here needs no look-up.
  TCachedToken *Next = nullptr;
};

// The reads of one text by one owner under one list of argument names (a
// local's cell found for a name holds for them all). Entries sit in chunks
// that never move, so an entry a statement holds stays valid while the cache
// forgets.
struct TBasic::TTokenCache {
  static constexpr size_t ChunkSize = 256;
  // Holds length + 1 slots, so the end position, where the NUL stands, gets an entry too.
  std::vector<TCachedToken *> Index; // by start position; nil: not read yet
  std::vector<std::unique_ptr<TCachedToken[]>> Chunks;
  size_t Used = 0;     // entries handed out
  bool Forgot = false; // entries were left behind: the next run starts afresh
  uint64_t Generation = 0;
  THWUnit *Owner = nullptr;
  std::vector<std::string> ArgumentKeys;

  // Chunks never reallocate their entries: growing the vector moves only the chunk pointers.
  TCachedToken *NewEntry() {
    if (Used == Chunks.size() * ChunkSize)
      Chunks.push_back(std::make_unique<TCachedToken[]>(ChunkSize));
    TCachedToken *e = &Chunks[Used / ChunkSize][Used % ChunkSize];
    ++Used;
    *e = TCachedToken();
    return e;
  }
  // During a run: every position is read again; no entry is handed out twice.
  void Forget(uint64_t generation) {
    // Used is not reset, so entries that statements hold stay valid; only the Next links to the
    // old reads are cut.
    std::fill(Index.begin(), Index.end(), nullptr);
    for (size_t i = 0; i < Used; ++i)
      Chunks[i / ChunkSize][i % ChunkSize].Next = nullptr;
    Forgot = true;
    Generation = generation;
  }
  // Between runs, when the text, the owner, its argument names or the
  // registry differ from those of the reads kept, or after a Forget.
  void Clear(size_t length, THWUnit *owner, const std::vector<std::string> &keys,
             uint64_t generation) {
    // Reuses the chunk storage from the start, which is only sound between runs when no entry is
    // held.
    Index.assign(length + 1, nullptr);
    Used = 0;
    Forgot = false;
    Owner = owner;
    ArgumentKeys = keys;
    Generation = generation;
  }
};

void TBasic::TTokenCacheDeleter::operator()(TTokenCache *cache) const {
  delete cache;
}

TBasicPreparedText::TBasicPreparedText() = default;
TBasicPreparedText::~TBasicPreparedText() = default;

uint64_t TBasic::TextReadsOfThisThread() {
  return tTextReads;
}

void TBasic::ResetCache() {
  // A name's type depends on the registry: a change makes every place be
  // read again.
  FCacheGeneration = gFunctionsGeneration.load(std::memory_order_acquire);
  // Forget, not Clear: entries handed out in this run must stay valid.
  FCache->Forget(FCacheGeneration);
}

TBasic::TCachedToken *TBasic::ReadAt(int at) {
  ++tTextReads;
  TCachedToken *e = FCache->NewEntry();
  // Reads into a fresh entry and then records it under its start position.
  ReadToken(at, *e);
  FIndex[at] = e;
  return e;
}

inline uint8_t TBasic::CurOp() const {
  return FEntry ? FEntry->Op : uint8_t(OP_NONE);
}

inline void TBasic::NextToken() {
  ++FTokenReads;
  // Checked on every token, so a function registered or removed during a run is seen at the next
  // token.
  if (gFunctionsGeneration.load(std::memory_order_acquire) != FCacheGeneration) [[unlikely]]
    ResetCache();
  // Reading on where the last token ended follows its link; that keeps the
  // look-up by position out of the chain of reads.
  TCachedToken *entry;
  // The fast path follows the link set when this position was first reached from the previous
  // token.
  if (FEntry && FEntry->End == FPos && FEntry->Next) [[likely]] {
    entry = FEntry->Next;
  } else {
    entry = FIndex[FPos];
    if (!entry) [[unlikely]]
      entry = ReadAt(FPos);
    // Links the previous token to this one, so the next walk along this path skips the index.
    if (FEntry && FEntry->End == FPos)
      FEntry->Next = entry;
  }
  TCachedToken &t = *entry;
  FEntry = &t;
  FTokenStart = t.TokStart;
  FTokenLength = t.TokLen;
  // The view is capped at ViewLen, at most 256 bytes.
  FToken = std::string_view(FStart + t.TextStart, static_cast<size_t>(t.ViewLen));
  FTokenType = t.Type;
  FTok = t.Tok;
  // Lines accumulate only while walking forward; jumps fix FLine through MoveTo or saved lines.
  FLine += t.Lines;
  FPos = t.End;
}

TBasic::TBasic(THWUnit *owner, std::shared_ptr<const TBasicPreparedText> prepared, bool checkMode,
               const TBasicCall *call, std::unordered_map<std::string, TBasicLabel> *labels)
    : FOwner(owner), FPrepared(prepared ? std::move(prepared) : EmptyPrepared()),
      FStart(FPrepared->Text.c_str()), FLength(static_cast<int>(FPrepared->Text.size())),
      FCheckMode(checkMode), FCall(call), FDepth(call ? call->Depth : 0),
      FLabels(labels ? labels : &FOwnLabels) {
  // A callee's argument names are those its caller bound.
  if (call)
    FArgumentKeys = call->ArgumentKeys;
  else if (owner)
    for (const std::string &n : owner->ArgumentNames())
      FArgumentKeys.push_back(LowerKey(Utf8ToAnsi(n)));
  // The reads of an earlier run of this text, unless another run holds them.
  {
    // Each concurrent run takes its own cache from the pool; a run that finds none starts with a
    // new one.
    std::lock_guard<std::mutex> g(FPrepared->CacheLock);
    if (!FPrepared->Caches.empty()) {
      FCache = std::move(FPrepared->Caches.back());
      FPrepared->Caches.pop_back();
    }
  }
  if (!FCache)
    FCache.reset(new TTokenCache);
  FCacheGeneration = gFunctionsGeneration.load(std::memory_order_acquire);
  // The cached reads are kept only when text length, owner, argument names and registry generation
  // all match and no Forget happened, since local cells and name types depend on all of them.
  if (FCache->Index.size() != static_cast<size_t>(FLength) + 1 || FCache->Owner != owner ||
      FCache->ArgumentKeys != FArgumentKeys || FCache->Generation != FCacheGeneration ||
      FCache->Forgot)
    FCache->Clear(static_cast<size_t>(FLength), owner, FArgumentKeys, FCacheGeneration);
  // A raw pointer into Index; valid for the run because Forget only fills it and never resizes it.
  FIndex = FCache->Index.data();
}

TBasic::~TBasic() {
  try {
    std::lock_guard<std::mutex> g(FPrepared->CacheLock);
    // The cache goes back to the pool for the next TBasic on this text.
    FPrepared->Caches.push_back(std::move(FCache));
  } catch (...) {
    // Without room to keep it the next run reads the text again.
  }
}

double TBasic::Run() {
  FPos = 0;
  FLine = 1;
  FForCount = FWhileCount = FLoopCount = 0;
  FIfDepth = 0;
  FIfFrames.clear();
  FUnwindTo = -1;
  FEnter.clear();
  FEnterNext = 0;
  FExit = false;
  // The check pass rebuilds the label table from scratch.
  if (FCheckMode)
    FLabels->clear();
  // The limit is the owner's MaxUpdatePeriod in milliseconds, 1000 without an owner: 500 gives
  // 500,000,000 ns from now.
  FDeadline = os::MonotonicNs() + int64_t(FOwner ? FOwner->MaxUpdatePeriod() : 1000) * 1000000;
  while (!FExit) {
    // Blocks a GOTO must enter are run before the next statement is read.
    if (EnterPending()) {
      EnterBlock();
      // An unwind that reached the top level has nothing left to end.
      FUnwindTo = -1;
      continue;
    }
    NextToken();
    if (FTokenType == BT_DELIMITER && FTok == BK_FINISHED)
      break;
    ExecStatement();
    FUnwindTo = -1;
  }
  return FResult;
}

void TBasic::ReadToken(int at, TCachedToken &t) {
  const auto *s = reinterpret_cast<const unsigned char *>(FStart);
  int p = at;
  int lines = 0;
  for (;;) {
    // Blanks and both comment forms are skipped in a loop, so they may alternate in any order
    // before the token.
    while (IsBlank(s[p])) {
      if (s[p] == '\r')
        ++lines;
      ++p;
    }
    // A line comment ends at CR; the CR and a following LF are consumed and the line counted.
    if (s[p] == '/' && s[p + 1] == '/') {
      p += 2;
      while (s[p] && s[p] != '\r')
        ++p;
      if (s[p] == '\r') {
        ++lines;
        ++p;
        if (s[p] == '\n')
          ++p;
      }
      continue;
    }
    if (s[p] == '/' && s[p + 1] == '*') {
      p += 2;
      while (s[p] && !(s[p] == '*' && s[p + 1] == '/')) {
        if (s[p] == '\r')
          ++lines;
        ++p;
      }
      if (s[p])
        p += 2;
      continue;
    }
    break;
  }
  TCachedToken r;
  r.Lines = lines;
  r.TokStart = r.TextStart = p;
  const unsigned char c = s[p];
  // The end of the text gives the BK_FINISHED delimiter.
  if (c == 0) {
    r.Type = BT_DELIMITER;
    r.Tok = BK_FINISHED;
  } else if (IsDelimiterChar(c)) {
    ++p;
    if (s[p] == '=' || s[p] == '>')
      ++p;
    r.Type = BT_DELIMITER;
  } else if (c == '"') {
    ++p;
    r.TextStart = p;
    while (s[p] && s[p] != '"' && s[p] != '\r')
      ++p;
    // A string ends only at a quote on the same line; the state is set first so the error shows
    // what was read of it, with error 1.
    if (s[p] != '"') {
      // Unclosed: the error names what was read of it.
      FLine += lines;
      FPos = p;
      FTokenStart = r.TokStart;
      FTokenLength = p - r.TokStart;
      FToken = std::string_view(FStart + r.TextStart, std::min(p - r.TextStart, 256));
      FTokenType = BT_QUOTE;
      FTok = BK_NONE;
      FEntry = nullptr;
      RaiseError(1);
    }
    r.TextLen = p - r.TextStart;
    ++p;
    r.Type = BT_QUOTE;
  } else if ((c >= '0' && c <= '9') || c == '$') {
    while (!IsBasicDelimiter(static_cast<char>(s[p])))
      ++p;
    r.Type = BT_NUMBER;
  } else if (IsBasicNameStart(c)) {
    while (!IsBasicDelimiter(static_cast<char>(s[p])))
      ++p;
    const std::string_view name(FStart + r.TokStart, p - r.TokStart);
    // A lone "_" is BT_OTHER, which CurrentIsTerminator accepts in place of ";".
    if (name == "_") {
      r.Type = BT_OTHER;
    } else {
      // 0xFF marks a name not yet classified.
      r.Type = 0xFF;
      // Keywords match case-sensitively, so "IF" is not a keyword.
      for (const TCommands &k : BasicCommands)
        if (name == k.Command) {
          r.Type = BT_COMMAND;
          r.Tok = k.Tok;
          break;
        }
      // Registered functions are looked up by their UTF-8 name.
      if (r.Type == 0xFF && FindFunction(AnsiToUtf8(name)) >= 0)
        r.Type = BT_COMMAND;
      if (r.Type == 0xFF) {
        // Looked past without being consumed: "(" there makes a function.
        int q = p;
        while (IsBlank(s[q]))
          ++q;
        // The look-ahead skips blanks and then any run of non-delimiters; the name is a function
        // when '(' stands there.
        while (!IsBasicDelimiter(static_cast<char>(s[q])))
          ++q;
        r.Type = s[q] == '(' ? BT_COMMAND : BT_VARIABLE;
      }
    }
  } else {
    // Any other byte starts a BT_OTHER token running to the next delimiter.
    ++p;
    while (!IsBasicDelimiter(static_cast<char>(s[p])))
      ++p;
    r.Type = BT_OTHER;
  }
  r.End = p;
  r.TokLen = p - r.TokStart;
  if (r.Type != BT_QUOTE)
    r.TextLen = r.TokLen;
  r.ViewLen = std::min(r.TextLen, 256);
  // Operator code and the @result test are worked out once per position and kept in the entry.
  r.Op = OperatorOf(std::string_view(FStart + r.TextStart, r.TextLen), r.Type);
  r.IsResult = SameKey(std::string_view(FStart + r.TextStart, r.TextLen), "@result");
  t = r;
}

void TBasic::GetToken() {
  NextToken();
}

void TBasic::PutBack() {
  // Rewinds to the token's own start, past the blanks already counted, so reading it again adds no
  // lines twice.
  FPos = FTokenStart;
}

// Clamps the target to the text and moves FLine by the CRs crossed in either direction.
void TBasic::MoveTo(int position) {
  if (position < 0)
    position = 0;
  if (position > FLength)
    position = FLength;
  if (position > FPos) {
    for (int i = FPos; i < position; ++i)
      if (FStart[i] == '\r')
        ++FLine;
  } else {
    for (int i = position; i < FPos; ++i)
      if (FStart[i] == '\r')
        --FLine;
  }
  FPos = position;
}

// Reports the position after the token with its length; an empty token is replaced by up to 256
// bytes of the rest of the line.
void TBasic::RaiseError(int code) {
  std::string_view token = FToken;
  int position = FPos;
  int length = FTokenLength;
  if (token.empty()) {
    // The rest of the line stands in for an empty token.
    int e = FPos;
    while (e < FLength && FStart[e] != '\r' && FStart[e] != 0 && e - FPos < 256)
      ++e;
    token = std::string_view(FStart + FPos, e - FPos);
    position = e;
    length = e - FPos;
  }
  throw TBasicException(
      Format("Строка %d: \"%s\" - %s", FLine, AnsiToUtf8(token), BasicErrorText(code)), FLine, code,
      position, length);
}

inline void TBasic::CheckDeadline() {
  // After every statement: one statement may take long (a function-item
  // call, a tag write). The coarse clock costs a few nanoseconds where the
  // exact one costs as much as a simple statement; it lags by less than a
  // kernel tick, so a run never stops early and at most a tick late.
  if (FCheckMode)
    return;
  if (os::MonotonicCoarseNs() > FDeadline) [[unlikely]]
    RaiseError(32);
}

void TBasic::Unwind(int ifDepth) {
  // Only a deeper IF nesting needs ending; each open branch returns while FIfDepth exceeds
  // FUnwindTo.
  if (FIfDepth > ifDepth)
    FUnwindTo = ifDepth;
}

// Once the depth reaches the target, the pending unwind is cleared.
bool TBasic::UnwindPending() {
  if (FUnwindTo < 0)
    return false;
  if (FIfDepth > FUnwindTo)
    return true;
  FUnwindTo = -1;
  return false;
}

void TBasic::Terminator() {
  NextToken();
  CurrentIsTerminator();
}

void TBasic::CurrentIsTerminator() {
  // "_", ";" or the end of the text end a statement.
  if (FTokenType == BT_OTHER)
    return;
  if (FTokenType == BT_DELIMITER && (FTok == BK_FINISHED || FToken == ";"))
    return;
  RaiseError(29);
}

inline void TBasic::EvalTail(double &value) {
  // Reads the expression's first token; an empty one is a syntax error. The token after the
  // expression is current on return.
  NextToken();
  if (FToken.empty())
    RaiseError(0);
  Binary(value, 1);
}

// ------------------------------------------------------------ statements
void TBasic::ExecStatement() {
  // Dispatches on the first token of the statement, which is already current.
  switch (FTokenType) {
  case BT_VARIABLE:
    // The token after the expression is already current, so it is tested without reading on.
    ExecAssignment();
    CurrentIsTerminator();
    break;
  case BT_COMMAND:
    switch (FTok) {
    case BK_NONE:
      CallFunction();
      Terminator();
      break;
    case BK_PRINT:
      ExecPrint();
      Terminator();
      break;
    case BK_IF:
      ExecIf();
      break;
    case BK_FOR:
      ExecFor();
      break;
    case BK_END_FOR:
      ExecEndFor();
      break;
    case BK_GOTO:
      ExecGoto();
      break;
    // A check pass does not stop at EXIT, so the rest of the text is still checked.
    case BK_EXIT:
      if (!FCheckMode) {
        FExit = true;
        return;
      }
      Terminator();
      break;
    case BK_CLS:
      Output("\f");
      Terminator();
      break;
    case BK_CLRL:
      Output("\v");
      Terminator();
      break;
    case BK_LABEL:
      ExecLabel();
      break;
    case BK_WHILE:
      ExecWhile();
      break;
    case BK_END_WHILE:
      ExecEndWhile();
      break;
    case BK_BREAK:
      ExecBreak();
      break;
    // CALL and CONTINUE take no action here; only a terminator must follow.
    case BK_CALL:
    case BK_CONTINUE:
      Terminator();
      break;
    case BK_LET:
      ExecLet();
      Terminator();
      break;
    default: // then, else, end_if, to, do outside their blocks
      break;
    }
    break;
  case BT_DELIMITER:
    if (FTok == BK_FINISHED)
      return;
    if (FToken != ";")
      RaiseError(29);
    break;
  // A number, string or other token cannot start a statement: error 30.
  default:
    RaiseError(30);
  }
  // The deadline is tested after each statement unless the run is ending.
  if (!FExit)
    CheckDeadline();
}

// The name is the current token; the token after the expression is current
// at the end.
void TBasic::ExecAssignment() {
  // Kept so that a failed store can be reported at the name rather than after the expression.
  const int savePos = FTokenStart, saveLine = FLine;
  const std::string_view name = FToken;
  TCachedToken *entry = FEntry;
  if (!entry->NameChecked)
    CheckName(name);
  NextToken();
  if (FTokenType != BT_DELIMITER || FToken != "=")
    RaiseError(3);
  double value;
  EvalTail(value);
  // A store that raises, such as a tag not found, is raised again with the same code after
  // rereading the name.
  try {
    SetVariable(name, value, entry);
  } catch (const TBasicException &e) {
    FPos = savePos;
    FLine = saveLine;
    NextToken();
    RaiseError(e.Code());
  }
}

void TBasic::ExecLet() {
  // "LET @a = 1, @b;" declares locals; a name without "=" gets 0.
  const int savePos = FPos, saveLine = FLine;
  for (;;) {
    NextToken();
    const std::string_view name = FToken;
    TCachedToken *entry = FEntry;
    CheckName(name);
    double value = 0;
    NextToken();
    if (FTokenType == BT_DELIMITER && FToken == "=")
      EvalExpression(value);
    else
      PutBack();
    // An existing local is left unchanged, though its expression has already been evaluated.
    if (!FindLocal(name).Found()) {
      try {
        SetVariable(name, value, entry);
      } catch (const TBasicException &e) {
        FPos = savePos;
        FLine = saveLine;
        NextToken();
        RaiseError(e.Code());
      }
    }
    NextToken();
    if (FTokenType == BT_DELIMITER) {
      // The terminator is put back for the caller's Terminator to read.
      if (FToken == ";" || FTok == BK_FINISHED) {
        PutBack();
        return;
      }
      if (FToken == ",")
        continue;
      FPos = savePos;
      FLine = saveLine;
      // Any other delimiter is error 33, reported at the LET statement.
      RaiseError(33);
    }
    // A non-delimiter is put back and read as the next name, so names may also follow without
    // commas.
    PutBack();
  }
}

void TBasic::ExecIf() {
  const int keyword = FTokenStart;
  double condition;
  EvalTail(condition);
  if (FTokenType != BT_COMMAND || FTok != BK_THEN)
    RaiseError(8);
  // Branch 0 runs THEN, branch 1 skips to ELSE; the keyword position identifies the IF for label
  // frames.
  RunIfBranch({keyword, uint8_t(condition != 0 ? 0 : 1)}, condition == 0);
}

// Runs one branch of an IF as an open block. skipThenFirst: the position is
// at the start of the THEN branch, which is skipped to the ELSE first; else
// the position lies inside the branch (its start, or a label a jump entered).
void TBasic::RunIfBranch(TBasicIfFrame frame, bool skipThenFirst) {
  TNest nest(FNesting);
  // Nested IFs recurse here, so deep nesting is refused with a syntax error.
  if (FNesting > MaxNesting)
    RaiseError(0);
  FIfFrames.push_back(frame);
  ++FIfDepth;
  // THEN runs until ELSE or END_IF; at ELSE the rest is skipped to the matching END_IF. ELSE is
  // run only when found, and a missing END_IF raises 16 or 17.
  if (frame.Branch == 0) {
    if (ExecBranch(16, true) == BK_ELSE)
      SkipIf(false, -1);
  } else if (!skipThenFirst || SkipIf(true, 16) == BK_ELSE) {
    ExecBranch(17, false);
  }
  --FIfDepth;
  FIfFrames.pop_back();
}

// A jump into an IF branch: the next block it enters runs as if its IF had
// taken that branch, so that its own ELSE and END_IF end it.
void TBasic::EnterBlock() {
  // Frames come from the GOTO in outer-to-inner order and are consumed one per block entered.
  const TBasicIfFrame frame = FEnter[FEnterNext++];
  if (FEnterNext == FEnter.size()) {
    FEnter.clear();
    FEnterNext = 0;
  }
  RunIfBranch(frame, false);
}

// Returns END_IF or ELSE when reached, BK_NONE when EXIT or an unwind interrupts; the end of the
// text raises errorCode.
int TBasic::ExecBranch(int errorCode, bool stopAtElse) {
  for (;;) {
    if (EnterPending()) {
      EnterBlock();
      if (FExit || UnwindPending())
        return BK_NONE;
      continue;
    }
    NextToken();
    if (FTokenType == BT_COMMAND && (FTok == BK_END_IF || (stopAtElse && FTok == BK_ELSE)))
      return FTok;
    if (FTokenType == BT_DELIMITER && FTok == BK_FINISHED)
      RaiseError(errorCode);
    ExecStatement();
    if (FExit || UnwindPending())
      return BK_NONE;
  }
}

// Counts nested IF/END_IF pairs; ELSE stops the skip only at level 0 and when elseEnds. The end of
// the text raises endError, or returns BK_NONE when it is negative.
int TBasic::SkipIf(bool elseEnds, int endError) {
  int level = 0;
  for (;;) {
    NextToken();
    if (FTokenType == BT_DELIMITER && FTok == BK_FINISHED) {
      if (endError >= 0)
        RaiseError(endError);
      return BK_NONE;
    }
    if (FTokenType != BT_COMMAND)
      continue;
    if (FTok == BK_IF) {
      ++level;
    } else if (FTok == BK_END_IF) {
      if (level == 0)
        return BK_END_IF;
      --level;
    } else if (FTok == BK_ELSE && level == 0 && elseEnds) {
      return BK_ELSE;
    }
  }
}

// Stops after the matching close keyword; the end of the text ends the skip without an error.
void TBasic::SkipLoop(uint8_t open, uint8_t close) {
  int level = 0;
  for (;;) {
    NextToken();
    if (FTokenType == BT_DELIMITER && FTok == BK_FINISHED)
      return;
    if (FTokenType != BT_COMMAND)
      continue;
    if (FTok == open) {
      ++level;
    } else if (FTok == close) {
      if (level == 0)
        return;
      --level;
    }
  }
}

void TBasic::ExecFor() {
  NextToken();
  const std::string_view name = FToken;
  TCachedToken *entry = FEntry;
  CheckName(name);
  // A tag would get 0 written to it and could not count: refused before
  // anything is written.
  if (name[0] != '@')
    RaiseError(BasicNameErrorCode);
  // Creates the local with 0 if needed, so FindLocal finds it; without an owner none exists and
  // error 26 follows.
  SetVariable(name, 0, entry);
  const TLocalRef var = FindLocal(name);
  if (!var.Found())
    RaiseError(26);
  NextToken();
  if (FTokenType != BT_DELIMITER || FToken != "=")
    RaiseError(3);
  double start;
  EvalTail(start);
  // Stored straight into the cell, past any argument binding.
  var.Slot->store(start, std::memory_order_relaxed);
  if (FTokenType != BT_COMMAND || FTok != BK_TO)
    RaiseError(9);
  double final;
  EvalTail(final);
  if (FTokenType != BT_COMMAND || FTok != BK_DO)
    RaiseError(18);
  // The check pass never enters the body but skips to its END_FOR; a start above the final value
  // also skips, e.g. FOR @i = 5 TO 3 DO.
  if (FCheckMode || var.Slot->load(std::memory_order_relaxed) > final) {
    SkipLoop(BK_FOR, BK_END_FOR);
    return;
  }
  if (FForCount >= MaxFor || FLoopCount >= MaxLoop)
    RaiseError(10);
  // The body starts right after DO; its line is kept so the jump back restores FLine without
  // counting.
  FFor[FForCount++] = {var, final, FPos, FLine};
  // Kind 0 marks a FOR for BREAK.
  FLoop[FLoopCount++] = {0, FPos, FIfDepth, FLine};
}

void TBasic::ExecEndFor() {
  // In the check pass END_FOR is passed over; the next statement reads the ";".
  if (FCheckMode)
    return;
  if (FForCount == 0)
    RaiseError(11);
  // The loop's records stay on their stacks while it goes on.
  const TForRecord &r = FFor[FForCount - 1];
  // Steps by 1 and loops while the value is at most Final: FOR @i = 1 TO 3 runs the body with 1, 2
  // and 3 and ends when END_FOR makes it 4.
  const double value = r.Var.Slot->load(std::memory_order_relaxed) + 1;
  r.Var.Slot->store(value, std::memory_order_relaxed);
  if (value > r.Final) {
    --FForCount;
    if (FLoopCount > 0)
      --FLoopCount;
    Terminator();
    return;
  }
  // With the loop stack empty a new entry is made, so a BREAK in the body still finds this FOR.
  if (FLoopCount == 0)
    FLoop[FLoopCount++] = TLoopEntry{0, r.BodyStart, FIfDepth, r.BodyLine};
  // Back to the body start, whose line was taken when the loop opened.
  FPos = r.BodyStart;
  FLine = r.BodyLine;
  // Jumping back ends the IF branches opened inside the body.
  Unwind(FLoop[FLoopCount - 1].IfDepth);
}

void TBasic::ExecWhile() {
  // Each pass returns to the WHILE keyword and evaluates the condition again, pushing new records
  // each time.
  const int keyword = FTokenStart;
  double condition;
  EvalTail(condition);
  if (condition == 0) {
    PutBack(); // the skip reads the token after the condition too
    SkipLoop(BK_WHILE, BK_END_WHILE);
    return;
  }
  if (FTokenType != BT_COMMAND || FTok != BK_DO)
    RaiseError(18);
  // The check pass ignores MaxWhile but still bounds the loop stack.
  if ((!FCheckMode && FWhileCount >= MaxWhile) || FLoopCount >= MaxLoop)
    RaiseError(19);
  FLoop[FLoopCount++] = {1, keyword, FIfDepth, FLine};
  if (!FCheckMode)
    FWhile[FWhileCount++] = keyword;
}

void TBasic::ExecEndWhile() {
  // The check pass only pops the loop entry that ExecWhile pushed.
  if (FCheckMode) {
    if (FLoopCount > 0)
      --FLoopCount;
    Terminator();
    return;
  }
  if (FWhileCount == 0)
    RaiseError(20);
  const int keyword = FWhile[--FWhileCount];
  // Without a loop entry the IF depth of now is used, so nothing is unwound.
  const TLoopEntry e = FLoopCount > 0 ? FLoop[--FLoopCount] : TLoopEntry{1, keyword, FIfDepth};
  // Back at the keyword; the END_WHILE's terminator is never read in a run.
  MoveTo(keyword);
  Unwind(e.IfDepth);
}

void TBasic::ExecBreak() {
  if (FLoopCount == 0)
    RaiseError(21);
  const TLoopEntry e = FLoop[--FLoopCount];
  // Kind 0 is a FOR, 1 a WHILE; the matching record is dropped and the text is skipped to its end
  // keyword.
  if (e.Kind == 0) {
    if (FForCount > 0)
      --FForCount;
    SkipLoop(BK_FOR, BK_END_FOR);
  } else {
    if (!FCheckMode && FWhileCount > 0)
      --FWhileCount;
    SkipLoop(BK_WHILE, BK_END_WHILE);
  }
  Terminator();
  // Ends the IF branches opened inside the loop body.
  Unwind(e.IfDepth);
}

void TBasic::ExecGoto() {
  NextToken();
  // The check pass only reads the label name; labels may be defined after the GOTO.
  if (FCheckMode)
    return;
  // Labels come from the prepared text, filled by Prepare's check pass.
  const auto &labels = FPrepared->Labels;
  auto it = labels.find(LowerKey(FToken));
  if (it == labels.end())
    RaiseError(7);
  const TBasicLabel &label = it->second;
  MoveTo(label.Position);
  // Only the branches the jump leaves end; those around the label that it
  // does not stand in are entered.
  size_t common = 0;
  // The IF frames shared with the label stay open. Example: open [A0], label in [A0, B1]: common
  // is 1, B's ELSE branch is entered and nothing is unwound.
  while (common < FIfFrames.size() && common < label.Blocks.size() &&
         FIfFrames[common] == label.Blocks[common])
    ++common;
  FEnter.assign(label.Blocks.begin() + static_cast<std::ptrdiff_t>(common), label.Blocks.end());
  FEnterNext = 0;
  Unwind(static_cast<int>(common));
}

void TBasic::ExecLabel() {
  NextToken();
  // Records the position after the name together with the IF frames open there; a duplicate name
  // raises 6. In a run the label is only passed.
  if (FCheckMode) {
    const std::string key = LowerKey(FToken);
    if (FLabels->count(key))
      RaiseError(6);
    (*FLabels)[key] = TBasicLabel{FPos, FIfFrames};
  }
  Terminator();
}

// ------------------------------------------------------------ output
void TBasic::Output(const std::string &text) {
  if (FCheckMode)
    return;
  // The hook gets UTF-8; without one output is dropped.
  if (TBasicOutputProc hook = BasicOutputHook.load(std::memory_order_acquire))
    hook(text);
}

// Backslash escapes: \n gives a newline, \r gives "\v", \t a tab; any other letter is dropped with
// its backslash, e.g. "a\qb" prints "a" and "b".
void TBasic::PrintText(std::string_view t) {
  size_t start = 0, i = 0;
  while (i < t.size()) {
    if (t[i] != '\\') {
      ++i;
      continue;
    }
    if (i > start)
      Output(AnsiToUtf8(t.substr(start, i - start)));
    if (i + 1 < t.size()) {
      const char c = t[i + 1];
      if (c == 'n')
        Output("\n");
      else if (c == 'r')
        Output("\v");
      else if (c == 't')
        Output("\t");
      i += 2;
    } else {
      ++i;
    }
    start = i;
  }
  if (start < t.size())
    Output(AnsiToUtf8(t.substr(start)));
}

void TBasic::ExecPrint() {
  NextToken();
  if (FTokenType != BT_DELIMITER || FToken != "(")
    RaiseError(23);
  // %g until a quoted string starting with '%' replaces it for the values after it.
  std::string format = "%g";
  NextToken();
  // "print()" and a trailing comma print a newline followed by "\v".
  if (FTokenType == BT_DELIMITER && FToken == ")") {
    Output("\n");
    Output("\v");
    return;
  }
  for (;;) {
    if (FTokenType == BT_QUOTE) {
      if (!FToken.empty() && FToken[0] == '%')
        format = AnsiToUtf8(FToken);
      else
        PrintText(FToken);
      NextToken();
    } else {
      PutBack();
      double value;
      EvalExpression(value);
      if (!FCheckMode) {
        std::string text;
        try {
          // Format throws EScadaError for a format that does not fit the value.
          text = Format(format, value);
        } catch (const EScadaError &) {
          text = format; // a format that does not fit shows itself
        }
        Output(text);
      }
      NextToken();
    }
    // A non-delimiter after an item starts the next item, so items may also stand without commas.
    if (FTokenType != BT_DELIMITER)
      continue;
    // ")" or the end of the text ends the list without a newline.
    if (FToken == ")" || FTok == BK_FINISHED)
      return;
    if (FToken != ",")
      RaiseError(0);
    NextToken();
    if (FTokenType == BT_DELIMITER && FToken == ")") {
      Output("\n");
      Output("\v");
      return;
    }
  }
}

// ------------------------------------------------------------ expressions
void TBasic::EvalExpression(double &value) {
  // Putting back the token after the expression leaves it to the caller to read.
  EvalTail(value);
  PutBack();
}

// Precedence climbing: comparisons are level 1, + - or xor 2, * / % div mod and 3, ^ 4. Right
// operands at level + 1 make operators left-associative; ^ uses level 4 again, so 2^3^2 is 2^9 =
// 512.
void TBasic::Binary(double &v, int minLevel) {
  // A local whose cell is known, or a number read before: what Signed and
  // Primitive would do, without the calls.
  TCachedToken &t = *FEntry;
  if ((FTokenType == BT_VARIABLE && t.FastSlot) ||
      (FTokenType == BT_NUMBER && t.NumberDone && t.NumberOk)) [[likely]] {
    FPrimType = t.Type;
    FPrimStart = t.TextStart;
    FPrimLength = t.ViewLen;
    v = FTokenType == BT_VARIABLE ? t.FastSlot->load(std::memory_order_relaxed) : t.Number;
    NextToken();
  } else {
    Signed(v);
  }
  for (;;) {
    const uint8_t op = CurOp();
    const int level = OperatorLevel[op];
    if (level < minLevel)
      return;
    // Example: 1e308 * 10 gives infinity from finite operands, so ApplyOperator reports "Floating
    // point overflow".
    if (op == OP_ADD || op == OP_SUB || op == OP_MUL) {
      // The common operators inline; a result that is no longer finite goes
      // the general way, which raises or keeps the left operand.
      NextToken();
      double r;
      Binary(r, level + 1);
      const double x = op == OP_ADD ? v + r : op == OP_SUB ? v - r : v * r;
      if (std::isfinite(x) || !std::isfinite(v) || !std::isfinite(r)) [[likely]]
        v = x;
      else
        ApplyOperator(op, v, r);
      continue;
    }
    if (level == 4) {
      // ^ recurses at its own level, so each step counts against MaxNesting.
      TNest nest(FNesting);
      if (FNesting > MaxNesting)
        RaiseError(0);
      NextToken();
      double r;
      Binary(r, 4);
      ApplyOperator(OP_POW, v, r);
      continue;
    }
    NextToken();
    double r;
    Binary(r, level + 1);
    ApplyOperator(op, v, r);
  }
}

void TBasic::Signed(double &v) {
  // One sign is allowed; "--1" or "+-1" is a syntax error.
  const uint8_t op = FTokenType == BT_DELIMITER ? CurOp() : uint8_t(OP_NONE);
  bool negate = false;
  if (op == OP_ADD || op == OP_SUB) {
    NextToken();
    const uint8_t second = FTokenType == BT_DELIMITER ? CurOp() : uint8_t(OP_NONE);
    if (second == OP_ADD || second == OP_SUB)
      RaiseError(0);
    negate = op == OP_SUB;
  }
  if (FTokenType == BT_DELIMITER && FToken == "(") {
    TNest nest(FNesting);
    if (FNesting > MaxNesting)
      RaiseError(0);
    NextToken();
    Binary(v, 1);
    if (FTokenType != BT_DELIMITER || FToken != ")")
      RaiseError(1);
    NextToken();
  } else {
    Primitive(v);
  }
  // The sign applies to the primary alone, so -2^2 gives (-2)^2 = 4.
  if (negate)
    v = -v;
}

void TBasic::Primitive(double &v) {
  // Taken from the entry, not from FToken: copying the view just stored
  // would wait for the store.
  FPrimType = FEntry->Type;
  FPrimStart = FEntry->TextStart;
  FPrimLength = FEntry->ViewLen;
  switch (FTokenType) {
  case BT_VARIABLE:
    if (FEntry->FastSlot)
      v = FEntry->FastSlot->load(std::memory_order_relaxed);
    else
      v = GetVariable(FToken, FEntry);
    break;
  case BT_NUMBER: {
    TCachedToken &t = *FEntry;
    if (!t.NumberDone) {
      t.NumberDone = true;
      const std::string_view s(FStart + t.TextStart, t.TextLen);
      // '$' with 1 to 8 hex digits, reinterpreted as a signed 32-bit value: $FFFFFFFF gives -1.
      if (s[0] == '$') {
        uint64_t x = 0;
        bool ok = s.size() > 1 && s.size() <= 9;
        for (size_t i = 1; ok && i < s.size(); ++i) {
          const char c = s[i];
          int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
          if (d < 0)
            ok = false;
          x = x * 16 + static_cast<uint64_t>(d < 0 ? 0 : d);
        }
        t.NumberOk = ok;
        t.Number = static_cast<int32_t>(static_cast<uint32_t>(x));
      } else {
        double x = 0;
        // The whole token must parse: "12" and "1.5e3" do, "12ab" raises error 15.
        auto res = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
        t.NumberOk = res.ec == std::errc() && res.ptr == s.data() + s.size();
        t.Number = x;
      }
    }
    // The result is kept, so an invalid number raises 15 on every evaluation without being parsed
    // again.
    if (!t.NumberOk)
      RaiseError(15);
    v = t.Number;
    break;
  }
  case BT_COMMAND:
    // A keyword inside an expression is a syntax error.
    if (FTok != BK_NONE)
      RaiseError(0);
    v = CallFunction();
    break;
  default:
    RaiseError(0);
  }
  NextToken();
}

void TBasic::ApplyOperator(int op, double &left, double right) {
  double r = 0;
  const char *failure = nullptr;
  // div, mod and the bitwise operators work on operands converted to 32-bit integers through
  // RoundHalfEven and DoubleToInt32Low.
  auto integer = [](double x) { return DoubleToInt32Low(RoundHalfEven(x)); };
  switch (op) {
  case OP_EQ:
    r = left == right;
    break;
  case OP_LE:
    r = left <= right;
    break;
  case OP_LT:
    r = left < right;
    break;
  case OP_GT:
    r = left > right;
    break;
  case OP_GE:
    r = left >= right;
    break;
  case OP_NE:
    r = left != right;
    break;
  case OP_ADD:
    r = left + right;
    break;
  case OP_SUB:
    r = left - right;
    break;
  case OP_MUL:
    r = left * right;
    break;
  case OP_DIV:
    // Division by 0 gives 0 with no error.
    r = right == 0 ? 0 : left / right;
    break;
  case OP_PCT:
    if (right == 0)
      failure = "Floating point division by zero";
    else
      r = left - right * std::trunc(left / right);
    break;
  case OP_POW:
    r = std::pow(left, right);
    break;
  case OP_IDIV:
  case OP_MOD: {
    const int32_t a = integer(left), b = integer(right);
    if (b == 0)
      failure = "Division by zero";
    else if (a == INT32_MIN && b == -1)
      failure = "Integer overflow";
    else
      r = op == OP_IDIV ? a / b : a % b;
    break;
  }
  case OP_AND:
    r = integer(left) & integer(right);
    break;
  case OP_OR:
    r = integer(left) | integer(right);
    break;
  case OP_XOR:
    r = integer(left) ^ integer(right);
    break;
  default:
    return;
  }
  // Only finite operands giving a non-finite result fail; an operand that is already infinite
  // passes.
  if (!failure && std::isfinite(left) && std::isfinite(right) && !std::isfinite(r))
    failure = std::isnan(r) ? "Invalid floating point operation" : "Floating point overflow";
  if (failure) {
    if (FCheckMode)
      return; // the left operand keeps its value
    ArithmeticFailure(FLine, failure, FPos, FTokenLength);
  }
  left = r;
}

// ------------------------------------------------------------ calls
double TBasic::CallFunction() {
  TNest nest(FNesting);
  if (FNesting > MaxNesting)
    RaiseError(0);
  // The registry is keyed by the UTF-8 name.
  const std::string name = AnsiToUtf8(FToken);
  TBasicFunctionEntry entry;
  if (!LookupFunction(name, entry))
    RaiseError(27);
  if (entry.Internal) {
    // A builtin reads its own arguments after "(" and must leave the ")" for the read below.
    TBasicBuiltin method = TInternalBasicFunctions::FindMethod("exec_" + name);
    if (!method)
      RaiseError(27);
    NextToken();
    if (FTokenType != BT_DELIMITER || FToken != "(")
      RaiseError(23);
    double value;
    try {
      value = method(*this);
    } catch (const EBasicMathError &) {
      // A check pass is no run: a bad argument there (a tag not read yet) is
      // passed over like an operator's failure, so neither the text nor the
      // caller (for an Init, the whole tree) fails on a value of the moment.
      if (!FCheckMode)
        throw;
      value = 0;
    }
    NextToken();
    if (FTokenType != BT_DELIMITER || FToken != ")")
      RaiseError(28);
    return value;
  }
  THWUnit *item = entry.Item;
  // An item whose BasicSymbol no longer matches the registered name is treated as not found.
  if (!item || item->BasicSymbol() != name)
    RaiseError(27);
  // Items calling each other would recurse without end.
  if (FDepth + 1 > BasicMaxCallDepth)
    RaiseError(12);
  NextToken();
  if (FTokenType != BT_DELIMITER || FToken != "(")
    RaiseError(23);
  TBasicCall call;
  call.CheckMode = FCheckMode;
  call.Depth = FDepth + 1;
  for (const std::string &n : item->ArgumentNames())
    call.ArgumentKeys.push_back(LowerKey(Utf8ToAnsi(n)));
  call.Bindings.resize(call.ArgumentKeys.size());
  // The callee's argument names fix the argument count; each argument after the first must follow
  // a ",".
  for (size_t i = 0; i < call.ArgumentKeys.size(); ++i) {
    if (i > 0) {
      NextToken();
      if (FTokenType != BT_DELIMITER || FToken != ",")
        RaiseError(0);
    }
    const uint64_t reads = FTokenReads;
    double value;
    EvalExpression(value);
    // A single variable name binds by reference.
    if (FTokenReads - reads == 2 && FPrimType == BT_VARIABLE) {
      const std::string_view var(FStart + FPrimStart, static_cast<size_t>(FPrimLength));
      // A '@' name binds the caller's local when one exists, otherwise the value is copied;
      // another name binds its tag.
      if (var[0] == '@') {
        const TLocalRef ref = FindLocal(var);
        if (ref.Found()) {
          call.Bindings[i] =
              std::make_unique<TArgument>(1, nullptr, ref.Index, std::string(var), this);
          call.Bindings[i]->Local = ref;
        }
      } else if (TTag *tag = FindTag(var)) {
        call.Bindings[i] = std::make_unique<TArgument>(0, tag, -1, std::string(var), this);
      }
    }
    if (!call.Bindings[i])
      AssignArgument(item, call.CheckMode, call.ArgumentKeys[i], value);
  }
  item->CallFromInterpreter(call);
  // A callee that did not run (disabled, not due) gives its previous Result.
  const double value = call.Ran ? call.Value : item->Result();
  NextToken();
  if (FTokenType != BT_DELIMITER || FToken != ")")
    RaiseError(28);
  return value;
}

// ------------------------------------------------------------ variables
void TBasic::CheckName(std::string_view name) {
  // The result is cached per token entry and used only when name is the current token's own view.
  if (FEntry && FEntry->NameChecked && FToken.data() == name.data())
    return;
  size_t i = 0;
  bool ok = true;
  if (!name.empty() && name[0] == '@')
    ++i;
  if (i >= name.size() || !IsBasicNameStart(static_cast<unsigned char>(name[i])))
    ok = false;
  for (++i; ok && i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    ok = IsBasicNameStart(c) || (c >= '0' && c <= '9') || c == '$';
  }
  // Either call raises the name error; CheckIdentifier's test on the UTF-8 text comes first.
  if (!ok) {
    const std::string text = AnsiToUtf8(name);
    CheckIdentifier(text);
    RaiseNameError(text);
  }
  if (FEntry && FToken.data() == name.data())
    FEntry->NameChecked = true;
}

// Adds the local with the value when absent; in the check pass an existing local keeps its value.
void TBasic::AssignArgument(THWUnit *callee, bool checkMode, std::string_view key, double value) {
  if (!callee)
    return;
  const TLocalRef own = callee->FindLocalKey(key, false);
  if (!own.Found())
    callee->AddLocalKey(key, value);
  else if (!checkMode)
    own.Slot->store(value, std::memory_order_relaxed);
}

TLocalRef TBasic::FindLocal(std::string_view name) {
  // Without an owner no local exists.
  if (!FOwner)
    return {};
  return FOwner->FindLocalKey(LowerKey(name), true);
}

// Arguments are matched by position among the callee's argument keys; an unbound one gives null.
const TArgument *TBasic::BindingOf(std::string_view name) const {
  if (!FCall)
    return nullptr;
  for (size_t i = 0; i < FCall->ArgumentKeys.size(); ++i)
    if (SameKey(name, FCall->ArgumentKeys[i]))
      return i < FCall->Bindings.size() ? FCall->Bindings[i].get() : nullptr;
  return nullptr;
}

bool TBasic::IsArgumentName(std::string_view name) const {
  for (const std::string &key : FArgumentKeys)
    if (SameKey(name, key))
      return true;
  return false;
}

TTag *TBasic::FindTag(std::string_view name) {
  return FindTagByBasicSymbol(AnsiToUtf8(name));
}

double TBasic::GetVariable(std::string_view name, TCachedToken *entry) {
  CheckName(name);
  // For '@' names a binding wins, then the cached cell, then a look-up; an unbound argument with
  // no local reads 0, any other unknown local raises 26. Other names are tags, error 14 when
  // missing.
  if (name[0] == '@') {
    if (const TArgument *b = BindingOf(name))
      return b->Kind == 0 ? b->Tag->Value() : b->Local.Slot->load(std::memory_order_relaxed);
    // The cache outlives this run: only a name that is no argument, and so
    // never bound, may skip the binding's test in later reads.
    const bool argument = IsArgumentName(name);
    if (entry && entry->OwnSlot) {
      if (!argument)
        entry->FastSlot = entry->OwnSlot;
      return entry->OwnSlot->load(std::memory_order_relaxed);
    }
    const TLocalRef ref = FOwner ? FOwner->FindLocalKey(LowerKey(name), true) : TLocalRef{};
    if (ref.Found()) {
      // Only a local of the owner itself is cached in the entry.
      if (entry && ref.Item == FOwner) {
        entry->OwnSlot = ref.Slot;
        if (!argument)
          entry->FastSlot = ref.Slot;
      }
      return ref.Slot->load(std::memory_order_relaxed);
    }
    if (argument)
      return 0;
    RaiseError(26);
  }
  TTag *tag = FindTag(name);
  if (!tag)
    RaiseError(14);
  return tag->Value();
}

void TBasic::SetVariable(std::string_view name, double value, TCachedToken *entry) {
  // The fast path still sets the result for @result and writes nothing in the check pass.
  if (entry && entry->FastSlot) {
    // The name was checked and has no binding; its cell is the owner's own.
    if (!FCheckMode)
      entry->FastSlot->store(value, std::memory_order_relaxed);
    if (entry->IsResult)
      FResult = value;
    return;
  }
  CheckName(name);
  if (name[0] == '@') {
    const TArgument *b = BindingOf(name);
    if (b) {
      // A bound tag is written only when its value changes, and a failed write raises.
      if (b->Kind == 0) {
        if (!FCheckMode && b->Tag->Value() != value)
          WriteTag(b->Tag, value, true);
        return;
      }
      // A bound local is written, and then the owner's local of the same name as well.
      if (!FCheckMode)
        b->Local.Slot->store(value, std::memory_order_relaxed);
    }
    if (!FOwner)
      return;
    TLocalRef ref;
    if (entry && entry->OwnSlot)
      ref.Slot = entry->OwnSlot;
    else
      ref = FOwner->FindLocalKey(LowerKey(name), true);
    if (ref.Found()) {
      if (!FCheckMode)
        ref.Slot->store(value, std::memory_order_relaxed);
      if (entry && ref.Item == FOwner)
        entry->OwnSlot = ref.Slot;
    } else {
      // A missing local is created with the value, in the check pass too.
      ref = FOwner->AddLocalKey(LowerKey(name), value);
      if (entry)
        entry->OwnSlot = ref.Slot;
    }
    // The fast path is opened only for a name that is no argument of this item and has no binding.
    if (entry && !b && !IsArgumentName(name))
      entry->FastSlot = entry->OwnSlot;
    if (SameKey(name, "@result"))
      FResult = value;
    return;
  }
  TTag *tag = FindTag(name);
  // An error for a name other than the current token points at that name.
  if (!tag) {
    if (FToken.data() != name.data()) {
      FToken = name;
      FTokenLength = static_cast<int>(name.size());
    }
    RaiseError(14);
  }
  // Tags are written only when the value changes, and failures are only logged.
  if (!FCheckMode && tag->Value() != value)
    WriteTag(tag, value, false);
}

// A missing writer drops the write; throwOnFailure raises writer errors, otherwise they are logged
// and the run goes on.
void TBasic::WriteTag(TTag *tag, double value, bool throwOnFailure) {
  TBasicTagWriter writer = BasicTagWriter.load(std::memory_order_acquire);
  if (!writer)
    return;
  try {
    writer(tag, value);
  } catch (const std::exception &e) {
    if (throwOnFailure)
      throw;
    // A failed program write is dropped; the program goes on.
    WriteLog("Program write to " + tag->GetName() + " failed: " + e.what());
  }
}

// ------------------------------------------------------------ prepare
std::shared_ptr<TBasicPreparedText> TBasic::Prepare(THWUnit *owner, std::string bytes,
                                                    double &result, std::exception_ptr &error) {
  // The check pass fills the prepared text's labels; the caller gets an error in place of an
  // exception, and the text is returned either way.
  auto prepared = std::make_shared<TBasicPreparedText>();
  prepared->Text = std::move(bytes);
  error = nullptr;
  {
    // The check pass's token cache stays with the text for its first run.
    TBasic check(owner, prepared, true, nullptr, &prepared->Labels);
    check.SetResult(result);
    try {
      check.Run();
      prepared->CheckPassed = true;
    } catch (...) {
      prepared->CheckPassed = false;
      error = std::current_exception();
    }
    // result passes through the check pass in both directions: it sets the starting result and
    // takes back what the pass set.
    result = check.Result();
  }
  return prepared;
}
