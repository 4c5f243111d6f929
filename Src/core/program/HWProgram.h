// Items that carry program texts: THWUnit, the function item that programs
// call by its BasicSymbol, and THWProgram, the program item that the update
// pass of its worker thread runs every ExecPeriod milliseconds; and
// TInternalBasicFunctions, the 13 built-in functions of the language.
//
// Threads: a program runs in its worker's pass, a function item in the
// thread of its caller, the Text setter and the editor's run in the GUI
// thread. A text may be replaced while it runs: the item publishes its
// prepared text behind a shared_ptr and each run keeps the one it started
// with. Locals, Result, ErrorMessage and the first-cycle flag sit under a
// small lock of the item; a local's value cell is an atomic that never moves.
#pragma once

#include "items/HWDevices.h"
#include "program/BasicUnit.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class THWUnit : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  // The text travels in the extra data, not in the property record.
  Q_PROPERTY(QStringList Text READ TextProp WRITE SetTextProp STORED false)
  Q_PROPERTY(double Result READ Result WRITE SetResult)
  Q_PROPERTY(QString BasicSymbol READ BasicSymbolProp WRITE SetBasicSymbolProp)
  Q_PROPERTY(QString ErrorMessage READ ErrorMessageProp)
  Q_PROPERTY(int UpdateCount READ UpdateCount)
  Q_PROPERTY(uint UpdatePeriod READ UpdatePeriod)
  Q_PROPERTY(uint UpdateTime READ UpdateTime)
  Q_PROPERTY(QString ArgumentList READ ArgumentListProp WRITE SetArgumentListProp)
  Q_PROPERTY(int MaxUpdatePeriod READ MaxUpdatePeriod WRITE SetMaxUpdatePeriod)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)

public:
  explicit THWUnit(const std::string &name = {}, THWItemClass cls = nullptr);
  // Leaves BasicFunctions when its entry refers to this item.
  ~THWUnit() override;

  // ---- class operations
  static std::string ClassDescription(THWItemClass cls);        // "Бейсик-функция"
  static std::string DefaultName(THWItemClass cls, int32_t id); // "Функция<id>"
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass); // never
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  // ---- overrides
  void ReadExtra(TStream *stream) override;
  void WriteExtra(TStream *stream) override;
  void FillTreeNodes(QTreeWidget *nodes, QTreeWidgetItem *parentNode, const TItemFilter &filter,
                     const TItemNodeEvent &onNode) override;
  int GetImageIndex() override; // 66
  void Init() override;
  void update() override;
  void UpdateAll() override; // nothing: a function item runs when called
  void Start() override;

  // ---- the text (UTF-8 lines)
  std::vector<std::string> Text() const;
  // Clears ErrorMessage, stores the lines, sends Changed(4) when they
  // differ, and runs the check pass; its TBasicException is stored in
  // ErrorMessage and raised again.
  void SetText(const std::vector<std::string> &lines);
  // The lines joined with CR LF.
  std::string TextCopy() const;

  // ---- runs
  // Runs the current prepared text once and stores its value in Result. A
  // TBasicException goes to ErrorMessage (Result stays, 0 is returned);
  // other exceptions pass through.
  double RunOnce();
  // A call from a program: the callee's update operation runs with call;
  // a run it makes leaves its value in call.
  void CallFromInterpreter(TBasicCall &call);

  // ---- published fields
  double Result() const;
  void SetResult(double value);
  std::string BasicSymbol() const;
  // Trimmed; empty leaves the registry; else the name rules (name error to
  // the caller); "@..." changes nothing; otherwise this item's entry of the
  // old name leaves the registry and the new name is registered (a name
  // registered already keeps its item).
  void SetBasicSymbol(const std::string &value);
  std::string ErrorMessage() const;
  std::string ArgumentList() const;
  // Only on an item of exactly this class. Every name trimmed, valid and
  // beginning with "@", else TBasicException "Ошибка в параметрах функции"
  // and the old list stays; while a tree loads the value is taken as it is.
  void SetArgumentList(const std::string &value);
  std::vector<std::string> ArgumentNames() const;
  int MaxUpdatePeriod() const { return FMaxUpdatePeriod.load(); }
  void SetMaxUpdatePeriod(int value) { FMaxUpdatePeriod.store(value); }
  // "Name [Symbol]", or the Name without a symbol.
  std::string DisplayText() const;

  // ---- the interpreter's view
  bool FirstCycle() const;
  void SetFirstCycle(bool value);
  // The Result the next run of the current text starts from: the last one
  // a run or check pass of that text left, 0 after a check that passed.
  double InterpreterResult() const;
  void SetErrorMessage(const std::string &text);
  std::shared_ptr<const TBasicPreparedText> Prepared() const;

  // ---- locals (names UTF-8 here; lower-case windows-1251 keys below)
  // Searches this item, then its THWUnit parents; -1 when nobody holds it.
  // The index refers to the item where the name was found (owner).
  int FindLocal(const std::string &name, double &value, THWUnit **owner = nullptr);
  int AddLocal(const std::string &name, double value);
  double GetLocal(int index) const;
  void SetLocal(int index, double value);
  int LocalCount() const;
  TLocalRef FindLocalKey(std::string_view key, bool upward);
  TLocalRef AddLocalKey(std::string_view key, double value);

protected:
  // Runs the text copy's check pass: published either way; a successful one
  // resets the interpreter's Result and sets the first-cycle flag.
  void PrepareText();

private:
  QStringList TextProp() const;
  void SetTextProp(const QStringList &lines);
  QString BasicSymbolProp() const { return QString::fromStdString(BasicSymbol()); }
  void SetBasicSymbolProp(const QString &v) { SetBasicSymbol(v.toStdString()); }
  QString ErrorMessageProp() const { return QString::fromStdString(ErrorMessage()); }
  QString ArgumentListProp() const { return QString::fromStdString(ArgumentList()); }
  void SetArgumentListProp(const QString &v) { SetArgumentList(v.toStdString()); }

  static constexpr int LocalChunkSize = 256;

  mutable std::mutex FStateLock;
  std::vector<std::string> FText;
  std::shared_ptr<const TBasicPreparedText> FPrepared;
  double FResult = 0;
  double FInterpreterResult = 0;
  bool FFirstCycle = true;
  std::string FBasicSymbol;
  std::string FErrorMessage;
  std::string FArgumentList;
  std::vector<std::string> FArgumentNames;
  std::atomic<int32_t> FMaxUpdatePeriod{1000};
  // Locals: name keys and value cells in chunks that never move.
  std::unordered_map<std::string, int> FLocalIndex;
  std::vector<std::unique_ptr<std::atomic<double>[]>> FLocalChunks;
  int FLocalCount = 0;
};

class THWProgram : public THWUnit {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int ExecPeriod READ ExecPeriod WRITE SetExecPeriod)

public:
  explicit THWProgram(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string ClassDescription(THWItemClass cls); // "Програмный модуль"
  static std::string DefaultName(THWItemClass cls, int32_t id);       // "Программа_<id>"
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass); // THWUnit only
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override; // 65
  // Runs at most once per ExecPeriod, only with a system device whose first
  // updates are done (tested without waiting), when enabled.
  void update() override;
  void UpdateAll() override;
  void Start() override;

  int ExecPeriod() const { return FExecPeriod.load(); }
  void SetExecPeriod(int value) { FExecPeriod.store(value); }
  uint64_t NextRunTime() const { return FNextRun.load(); }

private:
  std::atomic<int32_t> FExecPeriod{200};
  std::atomic<uint64_t> FNextRun{0}; // SystemTickMs when the next run is due
};

// The built-in functions: one method per name, "exec_" + name.
class TInternalBasicFunctions {
public:
  static double exec_not(TBasic &b);
  static double exec_sin(TBasic &b);
  static double exec_cos(TBasic &b);
  static double exec_rnd(TBasic &b);
  static double exec_pi(TBasic &b);
  static double exec_exp(TBasic &b);
  static double exec_abs(TBasic &b);
  static double exec_int(TBasic &b);
  static double exec_ln(TBasic &b);
  static double exec_lg(TBasic &b);
  static double exec_log(TBasic &b);
  static double exec_round(TBasic &b);
  static double exec_firstCycle(TBasic &b);

  // The built-in names in their registration order.
  static const char *const Names[13];
  // The method of that name, letter case ignored; nil when none.
  static TBasicBuiltin FindMethod(std::string_view methodName);
};

// Registers THWProgram and THWUnit (item-class registry).
void RegisterHWProgramClasses();

// Unit start and end: the function registry with its built-ins and the two
// item classes. Start after the item-tree module's classes are registered.
void StartBasicUnit();
void StopBasicUnit();
