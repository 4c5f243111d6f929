/*
 * Keeps the program items of the tree: function items (THWUnit) and periodic programs (THWProgram)
 * that own a text, its prepared form, a Result, a function symbol, argument names and local
 * variables. PrepareText joins the lines, converts them to windows-1251, runs the check pass
 * through TBasic::Prepare and publishes the prepared text under FStateLock. RunOnce runs that
 * prepared text once. A calling run hands its TBasicCall over through the thread-local
 * gPendingCall, which CallFromInterpreter sets before update reaches RunOnce on the same thread.
 * Locals live in chunked atomic cells found by a lower-case windows-1251 key. The built-in
 * functions read their own arguments through the run.
 */
#include "program/HWProgram.h"

#include "HWUtilsStreams.h"
#include "MessagesU.h"
#include "engine/HWSystemDevice.h"
#include "items/HWClassRegistry.h"
#include "items/HWRoots.h"
#include "items/HWTreeNodes.h"
#include "rtl/CodePage.h"

#include <QTreeWidgetItem>
#include <cmath>
#include <numbers>
#include <random>

namespace {

// The hand-over of a program's call to the callee's run (same thread).
thread_local TBasicCall *gPendingCall = nullptr;

// Puts CR LF between lines and none after the last, e.g. {"a","b"} gives "a\r\nb"; an empty vector
// gives an empty string.
std::string JoinLines(const std::vector<std::string> &lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i)
      text += "\r\n";
    text += lines[i];
  }
  return text;
}

// Lines of a text with CR LF, CR or LF breaks (a final break adds no line).
std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      // A CR LF pair counts as one break, so "a\r\n\r\nb" gives "a", "" and "b".
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      line += c;
    }
  }
  // Text after the last break is still a line; nothing after a final break adds none, so "a\r\n"
  // gives only "a".
  if (!line.empty())
    lines.push_back(line);
  return lines;
}

// Turns each space into "_", e.g. "My unit" gives "My_unit"; other characters stay as they are,
// and CheckIdentifier may still reject the result.
std::string SymbolFromName(std::string name) {
  for (char &c : name)
    if (c == ' ')
      c = '_';
  return name;
}

// Set by the first StartBasicUnit and cleared by StopBasicUnit, so registration runs once per
// start.
std::atomic<bool> gUnitStarted{false};

} // namespace

SCADA_DEFINE_HWITEM_CLASS(THWUnit, THWItem)
SCADA_DEFINE_HWITEM_CLASS(THWProgram, THWUnit)

// ------------------------------------------------------------------ THWUnit
THWUnit::THWUnit(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()),
      FPrepared(std::make_shared<const TBasicPreparedText>()) {
  // The built-ins enter the registry before this item's symbol does, so a symbol equal to a
  // built-in name finds that entry present and RegisterFunction leaves it in place.
  TBasic::RegisterBuiltins();
  const THWItemClass own = cls ? cls : &StaticClass();
  // SetBasicSymbol checks the name with CheckIdentifier and raises the name error if it fails.
  SetBasicSymbol(SymbolFromName(own->DefaultName(GetID())));
}

THWUnit::~THWUnit() {
  // Removes the entry only while it refers to this item; an entry of the same name held by another
  // item stays.
  TBasic::UnregisterFunctionOf(BasicSymbol(), this);
}

std::string THWUnit::ClassDescription(THWItemClass) {
  return "Бейсик-функция";
}

std::string THWUnit::DefaultName(THWItemClass, int32_t id) {
  return Format("Функция%d", id);
}

bool THWUnit::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

bool THWUnit::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // A function item may sit only under a program item, i.e. THWProgram or a class derived from it.
  return parentClass && parentClass->InheritsFrom(&THWProgram::StaticClass());
}

void THWUnit::ReadExtra(TStream *stream) {
  THWItem::ReadExtra(stream);
  // WriteExtra ends every line with CR LF, so splitting here gives back the same lines, a last
  // empty one included.
  const std::vector<std::string> lines = SplitLines(ReadString(stream));
  std::lock_guard<std::mutex> g(FStateLock);
  FText = lines;
}

void THWUnit::WriteExtra(TStream *stream) {
  THWItem::WriteExtra(stream);
  // Every line ends with CR LF, so that a last line that is empty survives
  // the reader, which takes a final break for no line.
  std::string text;
  for (const std::string &line : Text())
    text += line + "\r\n";
  WriteString(stream, text);
}

void THWUnit::FillTreeNodes(QTreeWidget *nodes, QTreeWidgetItem *parentNode,
                            const TItemFilter &filter, const TItemNodeEvent &onNode) {
  THWItem::FillTreeNodes(
      nodes, parentNode, filter, [this, nodes, onNode](QTreeWidgetItem *node, THWItem *item) {
        // The view is the given widget or else the node's own; only this item's node in that view
        // gets DisplayText, which carries the symbol.
        QTreeWidget *view = nodes ? nodes : (node ? node->treeWidget() : nullptr);
        if (item == this && node && TreeNodes() && TreeNodes()->FindNode(view) == node)
          node->setText(0, QString::fromStdString(DisplayText()));
        if (onNode)
          onNode(node, item);
      });
}

int THWUnit::GetImageIndex() {
  return 66;
}

void THWUnit::PrepareText() {
  std::exception_ptr error;
  // The check pass starts from the Result the item holds now and leaves its own in result.
  double result = InterpreterResult();
  auto prepared = TBasic::Prepare(this, Utf8ToAnsi(TextCopy()), result, error);
  {
    // A run of the old text that is still going keeps its own Result.
    std::lock_guard<std::mutex> g(FStateLock);
    FPrepared = prepared;
    // After a failed check the Result the check pass left is kept. After a passed one the Result
    // restarts at 0 and the first-cycle flag is set again, so firstcycle() gives 1 on the next
    // run.
    FInterpreterResult = error ? result : 0;
    if (!error)
      FFirstCycle = true;
  }
  // The prepared text is published even when the check fails; RunOnce then runs it in check mode
  // because CheckPassed is false.
  if (error)
    std::rethrow_exception(error);
}

void THWUnit::Init() {
  // Only the first Init prepares the text; later calls only pass on to THWItem::Init.
  const bool first = !Initialised();
  THWItem::Init();
  if (!first)
    return;
  try {
    PrepareText();
  } catch (const TBasicException &e) {
    SetErrorMessage(e.Message());
    PostHookMessage(GetName() + ": " + e.Message(), 3, this, true);
  }
}

void THWUnit::Start() {
  // The text is prepared again only when the item becomes active; a check error is stored, not
  // thrown, so Start still goes on.
  if (!GetActive()) {
    try {
      PrepareText();
    } catch (const TBasicException &e) {
      SetErrorMessage(e.Message());
    }
  }
  THWItem::Start();
}

void THWUnit::update() {
  // Only a plain function item runs here. For THWProgram the class test fails, because
  // THWProgram::update has already run RunOnce before it calls this, so there is no second run.
  if (ClassType() == &THWUnit::StaticClass() && Enabled()) {
    BeforeUpdate();
    RunOnce();
  }
  THWItem::update();
}

// Function items do nothing on UpdateAll; they run only through update, e.g. from
// CallFromInterpreter.
void THWUnit::UpdateAll() {}

std::vector<std::string> THWUnit::Text() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FText;
}

std::string THWUnit::TextCopy() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return JoinLines(FText);
}

void THWUnit::SetText(const std::vector<std::string> &lines) {
  bool differs;
  {
    std::lock_guard<std::mutex> g(FStateLock);
    FErrorMessage.clear();
    // Listeners are told only when the lines differ, but the text is always prepared again.
    differs = FText != lines;
    FText = lines;
  }
  if (differs)
    Changed(this, IC_PROGRAM_TEXT);
  try {
    PrepareText();
  } catch (const TBasicException &e) {
    // A check failure is stored as the item's message and also rethrown to the caller of SetText.
    SetErrorMessage(e.Message());
    throw;
  }
}

QStringList THWUnit::TextProp() const {
  QStringList list;
  for (const std::string &line : Text())
    list << QString::fromStdString(line);
  return list;
}

void THWUnit::SetTextProp(const QStringList &lines) {
  std::vector<std::string> v;
  for (const QString &line : lines)
    v.push_back(line.toStdString());
  SetText(v);
}

double THWUnit::RunOnce() {
  // Takes the pending call and clears it, so that a function item this run calls does not see the
  // same hand-over.
  TBasicCall *call = gPendingCall;
  gPendingCall = nullptr;
  std::shared_ptr<const TBasicPreparedText> prepared;
  double start;
  {
    std::lock_guard<std::mutex> g(FStateLock);
    prepared = FPrepared;
    start = FInterpreterResult;
  }
  // The run is in check mode when the prepared text failed its check or when the caller runs in
  // check mode.
  const bool check = !prepared->CheckPassed || (call && call->CheckMode);
  TBasic run(this, prepared, check, call);
  run.SetResult(start);
  // The Result a run leaves is where the next run of the same text starts;
  // a new text has started from its own.
  auto keep = [&] {
    std::lock_guard<std::mutex> g(FStateLock);
    // The Result is kept only while the text this run used is still the published one; otherwise
    // the new text keeps the Result its own check left.
    if (FPrepared == prepared)
      FInterpreterResult = run.Result();
  };
  try {
    const double value = run.Run();
    {
      std::lock_guard<std::mutex> g(FStateLock);
      if (FPrepared == prepared)
        FInterpreterResult = value;
      // FResult takes the value whatever text is published now.
      FResult = value;
    }
    if (call) {
      // Ran tells the caller that this run took place and that Value is its own result.
      call->Ran = true;
      call->Value = value;
    }
    return value;
  } catch (const TBasicException &e) {
    keep();
    SetErrorMessage(e.Message());
    return 0;
  } catch (...) {
    keep();
    throw;
  }
}

void THWUnit::CallFromInterpreter(TBasicCall &call) {
  // The previous hand-over is restored on both paths, so that nested calls on one thread each find
  // their own. If update does not reach RunOnce (item disabled), call.Ran stays false.
  TBasicCall *previous = gPendingCall;
  gPendingCall = &call;
  try {
    update();
  } catch (...) {
    gPendingCall = previous;
    throw;
  }
  gPendingCall = previous;
}

double THWUnit::Result() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FResult;
}

void THWUnit::SetResult(double value) {
  std::lock_guard<std::mutex> g(FStateLock);
  FResult = value;
}

std::string THWUnit::BasicSymbol() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FBasicSymbol;
}

void THWUnit::SetBasicSymbol(const std::string &value) {
  // Surrounding blanks are trimmed; an empty name drops only this item's registration and clears
  // the symbol.
  const std::string symbol = Trim(value);
  const std::string old = BasicSymbol();
  if (symbol.empty()) {
    TBasic::UnregisterFunctionOf(old, this);
    std::lock_guard<std::mutex> g(FStateLock);
    FBasicSymbol.clear();
    return;
  }
  // A bad name throws here, before the symbol or the registry changes.
  TBasic::CheckIdentifier(symbol);
  // A name starting with "@" passes the check but returns here, so the old symbol and its
  // registration stay as they were.
  if (symbol[0] == '@')
    return;
  // Only this item's own entry leaves the registry: another item's or a
  // built-in's registration stays.
  TBasic::UnregisterFunctionOf(old, this);
  {
    std::lock_guard<std::mutex> g(FStateLock);
    FBasicSymbol = symbol;
  }
  // The symbol is stored even when RegisterFunction finds the name already taken, e.g. by a
  // built-in, and keeps that entry.
  TBasic::RegisterFunction(symbol, this);
}

std::string THWUnit::ErrorMessage() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FErrorMessage;
}

void THWUnit::SetErrorMessage(const std::string &text) {
  std::lock_guard<std::mutex> g(FStateLock);
  FErrorMessage = text;
}

std::string THWUnit::ArgumentList() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FArgumentList;
}

void THWUnit::SetArgumentList(const std::string &value) {
  // Argument lists belong only to plain function items; for any other class the call changes
  // nothing.
  if (ClassType() != &THWUnit::StaticClass())
    return;
  std::vector<std::string> names;
  if (!Trim(value).empty()) {
    size_t start = 0;
    for (;;) {
      const size_t comma = value.find(',', start);
      // Each comma-separated part is trimmed, e.g. " @a, @b " gives "@a" and "@b", while "@a,,"
      // also gives two empty names; a blank value gives no names.
      names.push_back(Trim(
          value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos)
        break;
      start = comma + 1;
    }
  }
  // While the tree loads, names are taken without checks.
  if (!TreeLoading()) {
    for (const std::string &n : names) {
      bool ok = !n.empty() && n[0] == '@';
      if (ok) {
        try {
          TBasic::CheckIdentifier(n);
        } catch (const TBasicException &) {
          ok = false;
        }
      }
      if (!ok)
        throw TBasicException(BasicErrorText(31), 0, 31);
    }
  }
  std::lock_guard<std::mutex> g(FStateLock);
  FArgumentList = value;
  FArgumentNames = names;
}

std::vector<std::string> THWUnit::ArgumentNames() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FArgumentNames;
}

std::string THWUnit::DisplayText() const {
  const std::string symbol = BasicSymbol();
  // Shows e.g. "Name [symbol]", or just the name when there is no symbol.
  return symbol.empty() ? GetName() : GetName() + " [" + symbol + "]";
}

bool THWUnit::FirstCycle() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FFirstCycle;
}

void THWUnit::SetFirstCycle(bool value) {
  std::lock_guard<std::mutex> g(FStateLock);
  FFirstCycle = value;
}

double THWUnit::InterpreterResult() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FInterpreterResult;
}

std::shared_ptr<const TBasicPreparedText> THWUnit::Prepared() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FPrepared;
}

// ---------------------------------------------------------------- locals
TLocalRef THWUnit::FindLocalKey(std::string_view key, bool upward) {
  {
    std::lock_guard<std::mutex> g(FStateLock);
    auto it = FLocalIndex.find(std::string(key));
    if (it != FLocalIndex.end()) {
      const int index = it->second;
      // The cell's address stays valid after the lock is released, because chunks are separate
      // arrays that never move when FLocalChunks grows.
      return {this, index, &FLocalChunks[index / LocalChunkSize][index % LocalChunkSize]};
    }
  }
  // An upward search goes on in the parent unit, e.g. a function item's program, and gives an
  // empty reference at the top.
  if (upward)
    if (auto *parent = dynamic_cast<THWUnit *>(Parent()))
      return parent->FindLocalKey(key, true);
  return {};
}

TLocalRef THWUnit::AddLocalKey(std::string_view key, double value) {
  std::lock_guard<std::mutex> g(FStateLock);
  const std::string k(key);
  auto it = FLocalIndex.find(k);
  int index;
  if (it != FLocalIndex.end()) {
    // A key that is already present keeps its value; the given value is then ignored.
    index = it->second; // another thread added it meanwhile
  } else {
    index = FLocalCount++;
    // A new chunk is added each time the count reaches a multiple of LocalChunkSize; the cells
    // already made keep their addresses.
    if (index % LocalChunkSize == 0)
      FLocalChunks.push_back(std::make_unique<std::atomic<double>[]>(LocalChunkSize));
    FLocalChunks[index / LocalChunkSize][index % LocalChunkSize].store(value);
    FLocalIndex.emplace(k, index);
  }
  return {this, index, &FLocalChunks[index / LocalChunkSize][index % LocalChunkSize]};
}

int THWUnit::FindLocal(const std::string &name, double &value, THWUnit **owner) {
  std::string key = Utf8ToAnsi(name);
  for (char &c : key) {
    const auto u = static_cast<unsigned char>(c);
    // Letters become lower case by adding 0x20: ASCII 'A' (0x41) becomes 'a' (0x61) and
    // windows-1251 capitals 0xC0..0xDF become 0xE0..0xFF; other bytes stay, so keys match
    // AddLocal's.
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDF))
      c = static_cast<char>(u + 0x20);
  }
  const TLocalRef ref = FindLocalKey(key, true);
  // owner gets the holding item, or nullptr when no unit up the chain has the name; -1 is then
  // returned and value is not changed.
  if (owner)
    *owner = ref.Item;
  if (!ref.Found())
    return -1;
  value = ref.Slot->load();
  return ref.Index;
}

int THWUnit::AddLocal(const std::string &name, double value) {
  std::string key = Utf8ToAnsi(name);
  for (char &c : key) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDF))
      c = static_cast<char>(u + 0x20);
  }
  return AddLocalKey(key, value).Index;
}

double THWUnit::GetLocal(int index) const {
  std::lock_guard<std::mutex> g(FStateLock);
  // An index out of range reads as 0; SetLocal ignores one.
  if (index < 0 || index >= FLocalCount)
    return 0;
  return FLocalChunks[index / LocalChunkSize][index % LocalChunkSize].load();
}

void THWUnit::SetLocal(int index, double value) {
  std::lock_guard<std::mutex> g(FStateLock);
  if (index >= 0 && index < FLocalCount)
    FLocalChunks[index / LocalChunkSize][index % LocalChunkSize].store(value);
}

int THWUnit::LocalCount() const {
  std::lock_guard<std::mutex> g(FStateLock);
  return FLocalCount;
}

// --------------------------------------------------------------- THWProgram
THWProgram::THWProgram(const std::string &name, THWItemClass cls)
    : THWUnit(name, cls ? cls : &StaticClass()) {}

std::string THWProgram::ClassDescription(THWItemClass) {
  return "Програмный модуль";
}

std::string THWProgram::DefaultName(THWItemClass, int32_t id) {
  return Format("Программа_%d", id);
}

bool THWProgram::CanAddChild(THWItemClass, THWItemClass childClass) {
  return childClass == &THWUnit::StaticClass();
}

bool THWProgram::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->InheritsFrom(&TSoftwareRoot::StaticClass());
}

int THWProgram::GetImageIndex() {
  return 65;
}

void THWProgram::update() {
  auto *sys = dynamic_cast<TVDevice *>(GetCurrentSysRoot());
  // A program runs only when a system device exists, the item is enabled and the system's first
  // update has happened.
  if (!sys || !Enabled() || !sys->FirstUpdateEvent().IsSet())
    return;
  BeforeUpdate();
  const uint64_t tick = SystemTickMs();
  if (tick < FNextRun.load())
    return;
  // The next time is set from this start, before the run, and a negative ExecPeriod counts as 0,
  // so the program then runs on every update.
  FNextRun.store(tick + static_cast<uint64_t>(std::max(0, ExecPeriod())));
  RunOnce();
  // THWUnit::update does not run the text again here, because its class test fails for a program.
  THWUnit::update();
}

void THWProgram::UpdateAll() {
  if (Enabled() && GetActive())
    update();
}

void THWProgram::Start() {
  if (!GetActive()) {
    // On becoming active the first run is due at once, firstcycle() gives 1 again and the old
    // error text is cleared; THWUnit::Start then prepares the text.
    FNextRun.store(SystemTickMs());
    SetFirstCycle(true);
    SetErrorMessage({});
  }
  THWUnit::Start();
}

// --------------------------------------------------------------- built-ins
const char *const TInternalBasicFunctions::Names[13] = {
    "not", "sin", "cos", "rnd", "pi", "exp", "abs", "int", "ln", "lg", "log", "round", "firstcycle",
};

namespace {

// Reads one argument as an expression from the run's current position.
double Argument(TBasic &b) {
  double x;
  b.EvalExpression(x);
  return x;
}

double CheckedLn(double x) {
  // !(x > 0) also rejects NaN, so zero, negative, NaN and infinite arguments all throw.
  if (!(x > 0) || !std::isfinite(x))
    throw EBasicMathError("Invalid floating point operation");
  return std::log(x);
}

struct TBuiltinEntry {
  const char *Name;
  TBasicBuiltin Method;
};

const TBuiltinEntry BuiltinMethods[] = {
    {"exec_not", &TInternalBasicFunctions::exec_not},
    {"exec_sin", &TInternalBasicFunctions::exec_sin},
    {"exec_cos", &TInternalBasicFunctions::exec_cos},
    {"exec_rnd", &TInternalBasicFunctions::exec_rnd},
    {"exec_pi", &TInternalBasicFunctions::exec_pi},
    {"exec_exp", &TInternalBasicFunctions::exec_exp},
    {"exec_abs", &TInternalBasicFunctions::exec_abs},
    {"exec_int", &TInternalBasicFunctions::exec_int},
    {"exec_ln", &TInternalBasicFunctions::exec_ln},
    {"exec_lg", &TInternalBasicFunctions::exec_lg},
    {"exec_log", &TInternalBasicFunctions::exec_log},
    {"exec_round", &TInternalBasicFunctions::exec_round},
    {"exec_firstCycle", &TInternalBasicFunctions::exec_firstCycle},
};

} // namespace

TBasicBuiltin TInternalBasicFunctions::FindMethod(std::string_view methodName) {
  for (const TBuiltinEntry &e : BuiltinMethods)
    if (SameText(methodName, e.Name))
      return e.Method;
  return nullptr;
}

double TInternalBasicFunctions::exec_not(TBasic &b) {
  return Argument(b) == 0 ? 1.0 : 0.0;
}
double TInternalBasicFunctions::exec_sin(TBasic &b) {
  return std::sin(Argument(b));
}
double TInternalBasicFunctions::exec_cos(TBasic &b) {
  return std::cos(Argument(b));
}
double TInternalBasicFunctions::exec_rnd(TBasic &b) {
  // One generator per thread, seeded once. The result is uniform in [0, x) for positive x, e.g.
  // rnd(10) lies from 0 up to but not including 10.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const double x = Argument(b);
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator) * x;
}
double TInternalBasicFunctions::exec_pi(TBasic &) {
  return std::numbers::pi;
}
double TInternalBasicFunctions::exec_exp(TBasic &b) {
  const double x = Argument(b);
  const double r = std::exp(x);
  // Only a finite argument that overflows throws; exp of infinity returns infinity, and a large
  // negative argument gives 0 without error.
  if (!std::isfinite(r) && std::isfinite(x))
    throw EBasicMathError("Floating point overflow");
  return r;
}
double TInternalBasicFunctions::exec_abs(TBasic &b) {
  return std::fabs(Argument(b));
}
double TInternalBasicFunctions::exec_int(TBasic &b) {
  // Truncates toward zero: int(-2.7) is -2.
  return std::trunc(Argument(b));
}
double TInternalBasicFunctions::exec_ln(TBasic &b) {
  return CheckedLn(Argument(b));
}
double TInternalBasicFunctions::exec_lg(TBasic &b) {
  // lg(1000) = ln 1000 / ln 10, which is 3 up to rounding.
  return CheckedLn(Argument(b)) / std::log(10.0);
}
double TInternalBasicFunctions::exec_log(TBasic &b) {
  int position = b.Position();
  const double base = Argument(b);
  // A base of 1 has ln 1 = 0, so it fails like a non-positive or infinite base; log(2, 8) gives ln
  // 8 / ln 2 = 3.
  const double lnBase = base > 0 && std::isfinite(base) ? std::log(base) : 0;
  if (lnBase == 0) {
    // The message shows the base's first token.
    b.MoveTo(position);
    b.GetToken();
    b.RaiseError(25);
  }
  b.GetToken();
  // The two arguments must be separated by a comma; anything else raises error 0.
  if (b.TokenType() != BT_DELIMITER || b.Token() != ",")
    b.RaiseError(0);
  position = b.Position();
  const double x = Argument(b);
  if (!(x > 0) || !std::isfinite(x)) {
    b.MoveTo(position);
    b.GetToken();
    b.RaiseError(25);
  }
  return std::log(x) / lnBase;
}
double TInternalBasicFunctions::exec_round(TBasic &b) {
  return static_cast<double>(Round(Argument(b)));
}
double TInternalBasicFunctions::exec_firstCycle(TBasic &b) {
  THWUnit *owner = b.Owner();
  if (!owner)
    return 0;
  const bool set = owner->FirstCycle();
  // A check pass reads the flag without clearing it, so only a real run uses up the single 1 that
  // follows preparing or starting.
  if (!b.CheckMode())
    owner->SetFirstCycle(false);
  return set ? 1.0 : 0.0;
}

// ---------------------------------------------------------------- the unit
void RegisterHWProgramClasses() {
  RegisterHWClass(&THWProgram::StaticClass());
  RegisterHWClass(&THWUnit::StaticClass());
}

void StartBasicUnit() {
  // Only the first caller after a stop registers; StopBasicUnit clears the flag so the next start
  // registers again.
  if (gUnitStarted.exchange(true))
    return;
  TBasic::RegisterBuiltins();
  RegisterHWProgramClasses();
}

void StopBasicUnit() {
  gUnitStarted.store(false);
}
