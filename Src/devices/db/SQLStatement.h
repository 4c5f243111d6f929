// One SQL statement, or a script of statements, on an attachment and a
// transaction of its own, with typed readers for the columns of the current
// row and "?" parameters bound by value. Database errors never raise: every
// call's outcome stays in the status vector (SQL code and ISC code).
#pragma once

#include "db/FBClient.h"
#include "db/SQLConnection.h"

#include "rtl/SysUtils.h"
#include "rtl/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A value for one "?" marker.
struct TSQLParam {
  enum TKind { pkNull, pkInteger, pkFloat, pkText, pkDateTime };
  TKind Kind = pkNull;
  int64_t IntValue = 0;
  double FloatValue = 0; // also the TDateTime
  std::string TextValue; // UTF-8

  static TSQLParam Null() { return {}; }
  static TSQLParam Int(int64_t v) { return {pkInteger, v, 0, {}}; }
  static TSQLParam Real(double v) { return {pkFloat, 0, v, {}}; }
  static TSQLParam Str(std::string v) { return {pkText, 0, 0, std::move(v)}; }
  static TSQLParam Time(TDateTime v) { return {pkDateTime, 0, v, {}}; }
};

class TSQLStatement {
public:
  // Attaches with connection's string and parameter block; nil takes the
  // process-wide HistoryDataBaser. With neither the statement stays unattached
  // and keeps no SQL text.
  explicit TSQLStatement(const std::string &sql, TSQLConnection *connection = nullptr);
  // Attaches with exactly these; no device receives the error texts.
  TSQLStatement(const std::string &sql, const std::string &parameterBlock,
                const std::string &connectionString);
  ~TSQLStatement();
  TSQLStatement(const TSQLStatement &) = delete;
  TSQLStatement &operator=(const TSQLStatement &) = delete;

  const std::string &SQL() const { return FSQL; }
  // The statement's own attachment (0 when unattached), for a cancel from
  // another thread.
  isc_db_handle DbHandle() const { return FDb; }
  // With AutoCommit on, commits first. Clears the parameters.
  void SetSQL(const std::string &sql);
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool value);

  // Values for the "?" markers of the next Open or ExecSQL, in order.
  void SetParams(std::vector<TSQLParam> params);
  void ClearParams() { FParams.clear(); }

  // Prepares and executes SQL as one statement. A select opens its rows; a
  // singleton result (INSERT ... RETURNING, EXECUTE PROCEDURE) is the one row
  // Next then yields.
  bool Open();
  bool Next();
  // Runs SQL as a script (parameters given: as one statement); every
  // statement runs, also after a failure; True when the last one succeeded.
  // The transaction stays open.
  bool ExecSQL();
  int FailureCount() const { return FFailures; }
  const std::string &FirstFailure() const { return FFirstFailure; }

  // A failed commit rolls back, keeps the error texts and gives False.
  bool Commit();
  void Rollback();
  bool TransactionClosed() const { return FTr == 0; }
  void Disconnect();
  bool Attached() const { return FDb != 0; }

  // The error texts of the status vector joined by "; " ("" for SQL code 0);
  // also handed to the device.
  std::string CheckError();
  // isc_sqlcode of the last call (0 success; -902 for any refused attachment).
  int Status() const;
  // The first ISC error code of the last call (status[1]); 0 after success.
  ISC_STATUS IscCode() const;
  bool HasIscCode(ISC_STATUS code) const;

  int FieldCount() const;
  std::string FieldName(int index) const;
  int FieldDisplayWidth(int index) const;
  bool IsNumericField(int index) const;
  bool FieldIsNull(int index) const;
  int64_t FieldAsInteger(int index) const;
  double FieldAsFloat(int index) const;
  std::string FieldAsString(int index) const;
  TDateTime FieldAsDateTime(int index) const;
  TVariant FieldAsVariant(int index) const;

  // Runs CREATE DATABASE (never split, never logged); the password is kept
  // out of the error text. True when the database was created.
  static bool CreateDatabase(const std::string &statement, const std::string &password,
                             std::string &error, ISC_STATUS &iscCode);

  std::string DateFormat = "yyyy.mm.dd";
  std::string TimeFormat = "hh:nn:ss";
  std::string TimeFormatMs = "hh:nn:ss.zzz";
  std::string DateTimeFormat = "yyyy.mm.dd hh:nn:ss";
  std::string DateTimeFormatMs = "yyyy.mm.dd hh:nn:ss.zzz";

private:
  struct TDescriptor;
  void Attach(const std::string &dpb, const std::string &connectionString);
  bool Ok() const;
  void SetLocalError(const std::string &text);
  void DropStatement();
  void CloseCursor();
  void FreeOutput();
  bool StartTransaction();
  bool Prepare();
  bool BindParams();
  bool RunPrepared();
  const XSQLVAR *Var(int index) const;
  bool VarIsNull(const XSQLVAR *v) const;
  double ScaledValue(const XSQLVAR *v, int64_t raw) const;
  int64_t RawInteger(const XSQLVAR *v) const;

  const TFBClientApi *FApi = nullptr;
  TSQLConnection *FConnection = nullptr;
  std::string FSQL;
  std::vector<TSQLParam> FParams;
  ISC_STATUS_ARRAY FStatus{};
  std::string FLocalError;
  isc_db_handle FDb = 0;
  isc_tr_handle FTr = 0;
  isc_stmt_handle FStmt = 0;
  std::string FPreparedSQL;
  int FStmtType = 0;
  bool FCursorOpen = false;
  bool FSingletonPending = false;
  bool FRowsVisible = false; // the result descriptor is readable
  std::unique_ptr<TDescriptor> FOut, FIn;
  std::vector<std::string> FInTexts;
  bool FAutoCommit = false;
  int FFailures = 0;
  std::string FFirstFailure;
};
