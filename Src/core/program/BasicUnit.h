// The program interpreter of the system's small BASIC-like language: the
// tokenizer, statements and expressions of TBasic, the check pass, the
// keyword, operator and error tables, TBasicException, the function
// registry BasicFunctions, the console hook BasicOutputHook and the name
// rules (TBasic::CheckIdentifier) that program symbols of tags and program
// items must pass. Program and function items (HWProgram) own the texts,
// the local variables and the results; an interpreter object is one run.
//
// Text: the interpreter reads the windows-1251 bytes of a program text (the
// process code page), so its byte classes, token limits and positions are
// those of the stored text; every text that leaves it (output, messages,
// symbol lookups) is converted to UTF-8.
//
// Threads: one run belongs to one thread. The prepared text of a run is
// shared read-only, apart from its pool of token caches (one run uses a
// cache at a time, under the pool's lock); the registry sits under a
// shared_mutex; the output hook and the tag writer are read atomically.
#pragma once

#include "rtl/SysUtils.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class THWUnit;
class TTag;
class TBasic;

// Code of the name error ("Неверный идентификатор").
constexpr int BasicNameErrorCode = 4;
constexpr int BasicErrorCount = 34;
// Function-item calls nested in one run beyond this raise error 12.
constexpr int BasicMaxCallDepth = 32;

// The text of an interpreter error by code; empty outside 0..33.
const char *BasicErrorText(int code);

// Keyword codes; 11 is the end of the text and stands in no table.
enum : uint8_t {
  BK_NONE = 0,
  BK_PRINT = 1,
  BK_IF = 2,
  BK_THEN = 3,
  BK_ELSE = 4,
  BK_END_IF = 5,
  BK_FOR = 6,
  BK_END_FOR = 7,
  BK_TO = 8,
  BK_DO = 9,
  BK_GOTO = 10,
  BK_FINISHED = 11,
  BK_CALL = 12,
  BK_EXIT = 13,
  BK_CLS = 14,
  BK_CLRL = 15,
  BK_LABEL = 16,
  BK_WHILE = 17,
  BK_END_WHILE = 18,
  BK_BREAK = 19,
  BK_CONTINUE = 20,
  BK_LET = 21,
};

// Token types.
enum : uint8_t {
  BT_OTHER = 0,
  BT_DELIMITER = 1,
  BT_VARIABLE = 2,
  BT_NUMBER = 3,
  BT_COMMAND = 4, // keyword (code above 0) or function name (code 0)
  BT_QUOTE = 6,
};

struct TCommands {
  const char *Command;
  uint8_t Tok;
};
constexpr int BasicCommandCount = 21;
// Searched in this order, letter case compared ("label" stands twice).
extern const TCommands BasicCommands[BasicCommandCount];
constexpr int BasicOperatorCount = 15;
// The operators the program editor offers.
extern const char *const BasicOperators[BasicOperatorCount];

class TBasicException : public EScadaError {
public:
  // line: where the error was found, 0 for name errors; code: the error's
  // code (0 for arithmetic failures). position and tokenLength: the byte
  // offset in the text copy after the offending token and its length (-1
  // and 0 where the error has no place in a text).
  TBasicException(const std::string &message, int line, int code, int position = -1,
                  int tokenLength = 0)
      : EScadaError(message), FLine(line), FCode(code), FPosition(position),
        FTokenLength(tokenLength) {}
  int Line() const { return FLine; }
  int Code() const { return FCode; }
  int Position() const { return FPosition; }
  int TokenLength() const { return FTokenLength; }

private:
  int FLine;
  int FCode;
  int FPosition;
  int FTokenLength;
};

// A built-in function whose argument lies outside its domain or whose
// result is out of range (ln, lg, exp): not an interpreter error, so it
// leaves the run and reaches the device's UpdateException.
class EBasicMathError : public EScadaError {
  using EScadaError::EScadaError;
};

// The program console: receives every text a program outputs, UTF-8. Set
// before worker threads start; nullptr drops output.
using TBasicOutputProc = void (*)(const std::string &text);
extern std::atomic<TBasicOutputProc> BasicOutputHook;

// How a program writes a tag (value differs from the tag's Value, check
// mode off). The default suspends nothing and sets the tag's Value through
// TTag::SetValue; the tag-write unit replaces it with the rights-free write
// to the source device.
using TBasicTagWriter = void (*)(TTag *tag, double value);
void DefaultBasicTagWriter(TTag *tag, double value);
extern std::atomic<TBasicTagWriter> BasicTagWriter;

// TAB, CR, NUL, space and ; , + - < > / * % ^ = ( ) (LF is none).
bool IsBasicDelimiter(char c);
// "@", "A".."Z", "_", "a".."z" and windows-1251 bytes 192..255.
bool IsBasicNameStart(unsigned char c);

// The selection the program editor makes after an error: start and length
// in the editor's characters (one per line break). textCopy: the UTF-8
// program text with CR LF line ends; position, tokenLength: as in
// TBasicException.
struct TBasicSelection {
  int Start = 0;
  int Length = 0;
};
TBasicSelection ShowErrorPosition(std::string_view textCopy, int position, int tokenLength);

// One IF branch that encloses a place of the text: the IF keyword's position
// and the branch (0 THEN, 1 ELSE).
struct TBasicIfFrame {
  int IfPosition = 0;
  uint8_t Branch = 0;
  bool operator==(const TBasicIfFrame &) const = default;
};

// A label: the position after its name and the IF branches around it,
// outermost first. A jump compares them with the branches it stands in.
struct TBasicLabel {
  int Position = 0;
  std::vector<TBasicIfFrame> Blocks;
};

struct TBasicPreparedText;

// A local variable's place: the item that holds it, its index there, and
// its value cell (stable for the item's life).
struct TLocalRef {
  THWUnit *Item = nullptr;
  int Index = -1;
  std::atomic<double> *Slot = nullptr;
  bool Found() const { return Slot != nullptr; }
};

// The by-reference binding of one argument of a function item for one call.
class TArgument {
public:
  TArgument(uint8_t kind, TTag *tag, int index, const std::string &name, TBasic *interpreter)
      : Kind(kind), Interpreter(interpreter), Name(name), Index(index), Tag(tag) {}
  uint8_t Kind;        // 0 a tag, 1 a local variable of the caller
  TBasic *Interpreter; // the caller's run
  std::string Name;    // as written in the call (windows-1251)
  int Index;           // the caller's local index, or -1 for a tag
  TTag *Tag;           // kind 0
  TLocalRef Local;     // kind 1
};

// What a caller hands to the function item it calls, and what the callee's
// run gives back.
struct TBasicCall {
  bool CheckMode = false;
  int Depth = 0;                                    // nested function-item calls of this run
  std::vector<std::string> ArgumentKeys;            // the callee's argument names, lower case
  std::vector<std::unique_ptr<TArgument>> Bindings; // by argument, nil: by value
  // Set by the callee's run: its own value, so that another thread's run
  // of the same item cannot stand in for it.
  bool Ran = false;
  double Value = 0;
};

// The built-ins' method type: reads its own arguments through the run.
using TBasicBuiltin = double (*)(TBasic &basic);

// One entry of BasicFunctions: the shared built-in object or a function item.
struct TBasicFunctionEntry {
  std::string Name;
  bool Internal = false;
  THWUnit *Item = nullptr;
};

class TBasic {
public:
  // One run of prepared over owner's locals. call: the caller's hand-over
  // (nil at the top). labels: where a Prepare collects the labels (nil: the
  // run's own list).
  TBasic(THWUnit *owner, std::shared_ptr<const TBasicPreparedText> prepared, bool checkMode,
         const TBasicCall *call = nullptr,
         std::unordered_map<std::string, TBasicLabel> *labels = nullptr);
  ~TBasic();
  TBasic(const TBasic &) = delete;
  TBasic &operator=(const TBasic &) = delete;

  // Runs the text once from its start; returns this run's Result.
  double Run();
  // The run's Result: what it started with (SetResult) until "@result" is
  // assigned. Each run has its own, so that no other run (a check pass of a
  // new text, another thread's run) can change what this one returns.
  double Result() const { return FResult; }
  void SetResult(double value) { FResult = value; }

  // Used by the built-in functions.
  void EvalExpression(double &value);
  void GetToken();
  void PutBack();
  void MoveTo(int position);
  [[noreturn]] void RaiseError(int code);
  int Position() const { return FPos; }
  bool CheckMode() const { return FCheckMode; }
  THWUnit *Owner() const { return FOwner; }
  std::string_view Token() const { return FToken; }
  uint8_t TokenType() const { return FTokenType; }
  uint8_t Tok() const { return FTok; }

  // The by-value hand-over of an argument (key: lower-case windows-1251):
  // it lands in callee's own local of that name, never in a local of a
  // program above it; outside check mode an existing one takes the value.
  static void AssignArgument(THWUnit *callee, bool checkMode, std::string_view key, double value);
  // The caller's local of that name (kind-1 bindings).
  TLocalRef FindLocal(std::string_view name);

  // Raises the name error, message "\"<name>\" - Неверный идентификатор" with
  // Line 0 and Code 4, for a name that is empty or breaks the rules: after an
  // optional leading "@", a name-start character ("@", "A".."Z", "_",
  // "a".."z", "А".."я"), then name-start characters, digits and "$". The
  // Cyrillic range is that of the letters of windows-1251 bytes 192..255, so
  // "Ё", "ё", "Ґ", "Є", "І", "Ї" and the like are not name characters.
  static void CheckIdentifier(std::string_view name);

  // The registry BasicFunctions (names UTF-8, letter case ignored).
  // RegisterFunction adds name with item unless present; returns its index.
  static int RegisterFunction(const std::string &name, THWUnit *item);
  static void UnregisterFunction(const std::string &name);
  // Removes name only while its entry refers to item.
  static void UnregisterFunctionOf(const std::string &name, THWUnit *item);
  static int FindFunction(const std::string &name);
  static bool LookupFunction(const std::string &name, TBasicFunctionEntry &entry);
  // The names in registry order (the editor's completion list).
  static std::vector<std::string> FunctionNames();
  // Changes with every change of the registry (token caches depend on it).
  static uint64_t FunctionsGeneration();
  // Enters the 13 built-in names unless present.
  static void RegisterBuiltins();

  // Prepares bytes for owner: a check pass. The prepared text comes back
  // whether the check passed or not; error holds the check pass's exception.
  // result: the Result the check pass starts with, and at the end the one
  // it leaves ("@result" is assigned in check mode too).
  static std::shared_ptr<TBasicPreparedText> Prepare(THWUnit *owner, std::string bytes,
                                                     double &result, std::exception_ptr &error);

  // Tokens this thread has read from texts rather than from a token cache.
  static uint64_t TextReadsOfThisThread();

  // What reading one text gives, kept with the prepared text for its next
  // runs (BasicUnit.cpp).
  struct TTokenCache;
  struct TTokenCacheDeleter {
    void operator()(TTokenCache *cache) const;
  };

private:
  struct TCachedToken;
  struct TForRecord {
    TLocalRef Var;
    double Final = 0;
    int BodyStart = 0;
    int BodyLine = 1;
  };
  struct TLoopEntry {
    uint8_t Kind = 0; // 0 FOR, 1 WHILE
    int Start = 0;
    int IfDepth = 0;
    int Line = 1;
  };
  static constexpr int MaxFor = 21;
  static constexpr int MaxWhile = 21;
  static constexpr int MaxLoop = 42;

  void ReadToken(int at, TCachedToken &t);
  TCachedToken *ReadAt(int at);
  void NextToken();
  void ResetCache();
  void ExecStatement();
  void Terminator();
  void CurrentIsTerminator();
  void ExecAssignment();
  void ExecLet();
  void ExecIf();
  int ExecBranch(int errorCode, bool stopAtElse);
  void RunIfBranch(TBasicIfFrame frame, bool skipThenFirst);
  bool EnterPending() const { return FEnterNext < FEnter.size(); }
  void EnterBlock();
  int SkipIf(bool elseEnds, int endError);
  void SkipLoop(uint8_t open, uint8_t close);
  void ExecFor();
  void ExecEndFor();
  void ExecWhile();
  void ExecEndWhile();
  void ExecBreak();
  void ExecGoto();
  void ExecLabel();
  void ExecPrint();
  void Output(const std::string &bytes);
  void PrintText(std::string_view text);
  void CheckDeadline();
  void Unwind(int ifDepth);
  bool UnwindPending();

  uint8_t CurOp() const;
  // EvalExpression without the final PutBack: the token after the
  // expression stays current.
  void EvalTail(double &value);
  // Binary operators of at least minLevel (1 comparisons, 2 "+ - or xor",
  // 3 "* / % div mod and", 4 "^" grouping from the right) over signed
  // primaries: the same reads and operations, in the same order, as one
  // descent function per level.
  void Binary(double &v, int minLevel);
  void Signed(double &v);
  void Primitive(double &v);
  void ApplyOperator(int op, double &left, double right);
  double CallFunction();

  double GetVariable(std::string_view name, TCachedToken *entry);
  void SetVariable(std::string_view name, double value, TCachedToken *entry);
  void WriteTag(TTag *tag, double value, bool throwOnFailure);
  TTag *FindTag(std::string_view name);
  void CheckName(std::string_view name);
  const TArgument *BindingOf(std::string_view key) const;
  bool IsArgumentName(std::string_view key) const;
  void EnterDepth();

  THWUnit *FOwner;
  std::shared_ptr<const TBasicPreparedText> FPrepared;
  const char *FStart;
  int FLength;
  int FPos = 0;
  int FLine = 1;
  bool FCheckMode;
  const TBasicCall *FCall;
  int FDepth;
  std::unordered_map<std::string, TBasicLabel> FOwnLabels;
  std::unordered_map<std::string, TBasicLabel> *FLabels;
  std::vector<std::string> FArgumentKeys; // the owner's argument names, lower case

  // The current token.
  std::string_view FToken;
  int FTokenStart = 0;
  int FTokenLength = 0; // real length in the text (may pass 256)
  uint8_t FTokenType = BT_DELIMITER;
  uint8_t FTok = BK_NONE;
  TCachedToken *FEntry = nullptr;
  uint64_t FTokenReads = 0;
  // The last primitive an expression read.
  uint8_t FPrimType = 0;
  int FPrimStart = 0;
  int FPrimLength = 0;

  TForRecord FFor[MaxFor];
  int FWhile[MaxWhile];
  TLoopEntry FLoop[MaxLoop];
  int FForCount = 0, FWhileCount = 0, FLoopCount = 0;
  int FIfDepth = 0; // FIfFrames.size()
  std::vector<TBasicIfFrame> FIfFrames;
  int FUnwindTo = -1;
  // IF branches a jump enters, outermost first, from FEnterNext on.
  std::vector<TBasicIfFrame> FEnter;
  size_t FEnterNext = 0;
  int FNesting = 0; // expression and block recursion
  bool FExit = false;
  int64_t FDeadline = 0;
  double FResult = 0;

  // The token cache: taken from the prepared text's pool at the start,
  // given back at the end; FIndex is its entry by start position.
  std::unique_ptr<TTokenCache, TTokenCacheDeleter> FCache;
  TCachedToken **FIndex = nullptr;
  uint64_t FCacheGeneration = 0;
};

// A text prepared for running: its windows-1251 bytes, the labels the check
// pass collected (lower-case name -> label) and whether the check passed;
// these never change once published, and a run keeps its own reference.
// The token caches of finished runs wait here for the next run of the text
// (one run uses a cache at a time), under their own lock.
struct TBasicPreparedText {
  TBasicPreparedText();
  ~TBasicPreparedText();
  TBasicPreparedText(const TBasicPreparedText &) = delete;
  TBasicPreparedText &operator=(const TBasicPreparedText &) = delete;

  std::string Text;
  std::unordered_map<std::string, TBasicLabel> Labels;
  bool CheckPassed = true;

  mutable std::mutex CacheLock;
  mutable std::vector<std::unique_ptr<TBasic::TTokenCache, TBasic::TTokenCacheDeleter>> Caches;
};
