// Small interfaces through which core calls the window framework, the history
// database and the Modbus TCP server: the runtime main window (is there one,
// is it the configuration editor's, its tool-bar alarm), the history-database
// device (records, day tables, the archiving thread's statement) and the
// mirror server (its register image and its list of mirrored tags). The
// higher subsystems implement them; core never includes their headers. The
// history device and the mirror server are found among the software root's
// direct children, as the items that implement these interfaces.
#pragma once

#include "gui/Graphics.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>

class THWItem;
class TMemory;
class TTag;
class TVDevice;

// ------------------------------------------------------ runtime main window
// Implemented by the runtime main window (and the configuration editor's).
class TCustomMainFormSeam {
public:
  virtual bool IsConfigurator() const = 0;
  // show True: the text's first line in the tool-bar alarm label in that
  // colour, shown for a few clock ticks when temporary, else flashing and
  // then steady; show False hides it. GUI thread.
  virtual void ShowToolBarAlarm(const std::string &text, bool show, TColor color,
                                bool temporary) = 0;

protected:
  ~TCustomMainFormSeam() = default;
};
// True when the application's main window is a runtime main window.
bool IsCustomMainForm();
// The main window as a runtime main window, nil otherwise.
TCustomMainFormSeam *GetCustomMainFormSeam();

// ---------------------------------------------------------- history database
// One record of a tag's change for the history database's write buffer.
struct THistoryRecord {
  int32_t Alarm = 0;
  int32_t ID = 0;
  int32_t Quality = 0;
  TDateTime ValueTime = 0;
  double Value = 0;
  bool UserChange = false; // a user write (the database adds its user-change row)
};

// One periodic row: the insert runs with the four values bound as parameters.
struct TPeriodicRow {
  std::string Table;  // "H" + yymmdd, generated and checked
  std::string SQL;    // insert into "<Table>" (gn,tm,id,val,qlt) values(GEN_ID(H_gen,1),?,?,?,?)
  TDateTime Time = 0; // whole seconds
  int32_t ID = 0;
  double Value = 0;
  int32_t Quality = 0;
};

// An operator's change of a secured tag, for the database's change log
// (RC_HISTORY).
struct TUserChangeRow {
  TDateTime Time = 0; // the value time
  int32_t ID = 0;
  double Prev = 0;
  double Value = 0;
  std::string PrevText, ValueText;
  std::string UserName, HostName;
};

class THistoryDataBaseSeam;

// The statement of one archiving pass (the periodic rows of every tag).
class TArchiveStatement {
public:
  virtual ~TArchiveStatement() = default;
  // False when the insert failed (normally: the day table is missing).
  virtual bool ExecPeriodicInsert(const TPeriodicRow &row) = 0;
  // Frees result buffers and the statement handle and commits.
  virtual void Commit() = 0;
  // Forgets the statement's transaction, so the next statement starts anew.
  virtual void DropTransaction() = 0;
  virtual THistoryDataBaseSeam *DataBase() = 0;
};

// Implemented by the history-database device.
class THistoryDataBaseSeam {
public:
  virtual bool EnableWriteToDB() const = 0;
  // Queues records into the device's write buffer, in order.
  virtual void QueueRecords(const THistoryRecord *records, int count) = 0;
  // Names the day table of prefix (0 "H", 1 "A") for time and, with create,
  // creates it in a transaction of its own; true when that all succeeded.
  virtual bool CreateDayTable(int prefix, bool create, std::string &name, bool &created,
                              TDateTime time) = 0;
  virtual std::unique_ptr<TArchiveStatement> CreateStatement() = 0;
  // Queues the change-log row; also while writing to the database is off.
  virtual void QueueUserChange(const TUserChangeRow &row) = 0;
  // Records an operator's value entry now: its change-log row (the server's
  // time, row.Time unused) and the tag's stored value, in one transaction;
  // false, and nothing kept, when any step fails.
  virtual bool RecordOperatorChange(const TUserChangeRow &row) = 0;

protected:
  ~THistoryDataBaseSeam() = default;
};
// The history device of the current configuration, nil when there is none.
// The pointer is only safe while a THistoryDataBaseRef is held: calls from
// other threads go through one.
THistoryDataBaseSeam *FindHistoryDataBase();

// The history device found and held for a call: its destructor waits for
// every holder (RetireHistoryDataBase) and, once it is retired, no lookup
// finds it. A thread that already holds one may take another.
class THistoryDataBaseRef {
public:
  THistoryDataBaseRef();
  ~THistoryDataBaseRef();
  THistoryDataBaseRef(const THistoryDataBaseRef &) = delete;
  THistoryDataBaseRef &operator=(const THistoryDataBaseRef &) = delete;
  THistoryDataBaseSeam *get() const { return FDb; }
  THistoryDataBaseSeam *operator->() const { return FDb; }
  explicit operator bool() const { return FDb != nullptr; }

private:
  bool FLocked = false;
  THistoryDataBaseSeam *FDb = nullptr;
};

// Called first by a history device's destructor: waits until no
// THistoryDataBaseRef holds any history device and unlists item from its
// parent, so later lookups cannot reach it.
void RetireHistoryDataBase(THWItem *item);
// prefix 0 = "H" values, 1 = "A" alarms, followed by the date as "yymmdd".
std::string DayTableName(int prefix, TDateTime time);
// A day-table name: "H" or "A" followed by six digits.
bool IsDayTableName(const std::string &name);

// -------------------------------------------------------------- mirror server
// Implemented by the Modbus TCP server. While a tag is listed, a client's
// write to the tag's register makes the server call TTag::WriteFromMirror
// in its connection thread.
class TMirrorServerSeam {
public:
  virtual TVDevice *MirrorDevice() = 0;
  virtual TMemory *MirrorMemory() = 0;
  virtual void AddMirrorTag(TTag *tag) = 0; // no duplicates
  virtual void RemoveMirrorTag(TTag *tag) = 0;

protected:
  ~TMirrorServerSeam() = default;
};
// The first mirror server among the software root's direct children.
TMirrorServerSeam *FindMirrorServer();
