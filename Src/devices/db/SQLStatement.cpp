/*
 * Wraps the database client's C API in a statement object that owns its attachment, one
 * transaction, one prepared statement handle and an input and an output descriptor. Constructing
 * it attaches, either through a TSQLConnection (the history device when none is given) or through
 * an explicit parameter block and connection string. Open prepares the text, again only when it
 * has changed, then starts the transaction, binds the parameters and executes. Next walks the
 * cursor or yields a procedure's single row, and the Field readers decode the current row until
 * the next run or the end of the transaction hides it. ExecSQL runs either one bound statement or
 * a script that NextStatement splits. Texts cross the API in the ANSI code page, and every failure
 * text goes through CheckError to the connection's last-error sink.
 */
#include "db/SQLStatement.h"

#include "db/SQLScript.h"

#include "rtl/CodePage.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <ctime>

std::atomic<TSQLConnection *> HistoryDataBaser{nullptr};

namespace {

// SQL dialect 3 is used for every prepare, every immediate execution and database creation.
constexpr int kDialect = 3;
// 1858-11-17, the engine's day zero, as a TDateTime.
constexpr int kEngineDayOffset = 15018;
constexpr int64_t kTicksPerDay = 864000000; // 1/10000 s

// The low bit of sqltype is the nullable flag, so SQL_VARYING|1 and SQL_VARYING share one base
// type.
short BaseType(const XSQLVAR *v) {
  return static_cast<short>(v->sqltype & ~1);
}

// Gives the exact text of a scaled integer without going through a double. 12345 with scale -2
// gives "123.45", 5 with scale -3 is padded to "0005" and gives "0.005", -7 with scale -1 gives
// "-0.7", and 12 with scale 2 gives "1200".
std::string DecimalText(int64_t raw, int scale) {
  if (scale >= 0) {
    std::string s = std::to_string(raw);
    if (raw != 0)
      s.append(static_cast<size_t>(scale), '0');
    return s;
  }
  bool neg = raw < 0;
  // Through unsigned so that INT64_MIN survives.
  uint64_t mag = neg ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string digits = std::to_string(mag);
  size_t frac = static_cast<size_t>(-scale);
  if (digits.size() <= frac)
    digits.insert(0, frac + 1 - digits.size(), '0');
  digits.insert(digits.size() - frac, ".");
  return neg ? "-" + digits : digits;
}

// Splits whole days from the time of day, whose magnitude is rounded to milliseconds and scaled to
// 1/10000 s ticks. For 1.5: days 1, ticks 432,000,000, date 15019. A fraction that rounds to a
// full day, such as 0.9999999999, carries one day in the direction of the sign and leaves ticks 0.
// For -1.25 the date is 15017 and ticks are 216,000,000.
ISC_TIMESTAMP EncodeTimestamp(TDateTime dt) {
  double whole = std::trunc(dt);
  double frac = std::fabs(dt - whole);
  int64_t ticks = std::llround(frac * 86400000.0) * 10;
  int64_t days = static_cast<int64_t>(whole);
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    days += dt < 0 ? -1 : 1;
  }
  ISC_TIMESTAMP ts;
  ts.timestamp_date = static_cast<ISC_DATE>(days + kEngineDayOffset);
  ts.timestamp_time = static_cast<ISC_TIME>(ticks);
  return ts;
}

} // namespace

// An XSQLDA with its column buffers and null indicators.
struct TSQLStatement::TDescriptor {
  // Raw storage for the variable-length XSQLDA, counted in max_align_t units so the structure is
  // aligned; Da points into it.
  std::unique_ptr<std::max_align_t[]> Mem;
  XSQLDA *Da = nullptr;
  // One int64 buffer per column, so every sqldata pointer is 8-byte aligned.
  std::vector<std::vector<int64_t>> Data;
  std::vector<short> Nulls;
  std::vector<XSQLVAR> Described; // input: the types as described, before binding
  // One timestamp per input position. BindParams points a date-time parameter's sqldata here, so
  // the value lives as long as the descriptor.
  std::vector<ISC_TIMESTAMP> Stamps;

  // At least one XSQLVAR is always reserved, and the byte count is rounded up by one whole unit
  // and zero-filled. sqln is the capacity; describe later fills sqld with the real count.
  explicit TDescriptor(int n) {
    if (n < 1)
      n = 1;
    size_t bytes = XSQLDA_LENGTH(n);
    Mem.reset(new std::max_align_t[bytes / sizeof(std::max_align_t) + 1]());
    Da = reinterpret_cast<XSQLDA *>(Mem.get());
    Da->version = SQLDA_VERSION1;
    Da->sqln = static_cast<ISC_SHORT>(n);
  }

  // Zero-filled buffers by type; a null indicator for nullable columns.
  void Allocate() {
    // A VARYING needs sqllen plus its 2-byte length prefix, CHAR exactly sqllen, anything else at
    // least 8 bytes. size/8 + 1 words always leaves a spare word: sqllen 24 on a VARYING gives 26
    // bytes and 4 words. Only nullable columns get an indicator pointer.
    int n = Da->sqld;
    Data.assign(static_cast<size_t>(n), {});
    Nulls.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      XSQLVAR &v = Da->sqlvar[i];
      size_t size = 8;
      switch (BaseType(&v)) {
      case SQL_VARYING:
        size = static_cast<size_t>(v.sqllen) + 2;
        break;
      case SQL_TEXT:
        size = static_cast<size_t>(v.sqllen);
        break;
      default:
        size = std::max<size_t>(8, static_cast<size_t>(v.sqllen));
      }
      Data[i].assign(size / 8 + 1, 0);
      v.sqldata = reinterpret_cast<ISC_SCHAR *>(Data[i].data());
      v.sqlind = (v.sqltype & 1) ? &Nulls[i] : nullptr;
    }
  }
};

TSQLStatement::TSQLStatement(const std::string &sql, TSQLConnection *connection) {
  // A null connection falls back to the process-wide history device. If that is also null, the
  // constructor returns without attaching, storing the SQL or setting FConnection.
  TSQLConnection *c = connection ? connection : HistoryDataBaser.load();
  if (!c)
    return;
  FConnection = c;
  Attach(c->ParameterBlock(), c->ConnectionString());
  FSQL = sql;
}

TSQLStatement::TSQLStatement(const std::string &sql, const std::string &parameterBlock,
                             const std::string &connectionString) {
  // No FConnection is set here, so this statement's errors reach no last-error sink.
  Attach(parameterBlock, connectionString);
  FSQL = sql;
}

TSQLStatement::~TSQLStatement() {
  // Pending work is committed, not rolled back, before the statement is dropped and the attachment
  // detached.
  Commit();
  DropStatement();
  if (FDb) {
    FApi->isc_detach_database(FStatus, &FDb);
    FDb = 0;
    CheckError();
  }
}

void TSQLStatement::Attach(const std::string &dpb, const std::string &connectionString) {
  FApi = FBClient();
  if (!FApi) {
    SetLocalError("the database client library is not loaded");
    return;
  }
  // A failed attach leaves FDb 0, which makes Open, Next and ExecSQL return false; CheckError
  // records why.
  if (FApi->isc_attach_database(FStatus, static_cast<short>(connectionString.size()),
                                connectionString.c_str(), &FDb, static_cast<short>(dpb.size()),
                                dpb.data()))
    FDb = 0;
  CheckError();
}

bool TSQLStatement::Ok() const {
  // A status vector reports an error when element 0 is 1 and element 1 is nonzero; a local error
  // also counts as failure.
  return FLocalError.empty() && (FStatus[0] != 1 || FStatus[1] == 0);
}

void TSQLStatement::SetLocalError(const std::string &text) {
  FLocalError = text;
  if (FConnection)
    FConnection->SetSQLLastError(text);
}

void TSQLStatement::SetSQL(const std::string &sql) {
  // Setting the text clears the parameters, so SetParams must follow SetSQL. With auto-commit, the
  // previous transaction is committed first.
  if (FAutoCommit)
    Commit();
  FSQL = sql;
  FParams.clear();
}

void TSQLStatement::SetAutoCommit(bool value) {
  if (value == FAutoCommit)
    return;
  FAutoCommit = value;
  // Turning auto-commit on commits any open transaction at once.
  if (value)
    Commit();
}

void TSQLStatement::SetParams(std::vector<TSQLParam> params) {
  FParams = std::move(params);
}

void TSQLStatement::CloseCursor() {
  if (FStmt && FCursorOpen) {
    // A scratch status vector keeps a close failure out of FStatus, so the last real error text
    // survives.
    ISC_STATUS_ARRAY scratch{};
    // The cursor may already be closed by the end of its transaction.
    FApi->isc_dsql_free_statement(scratch, &FStmt, DSQL_close);
  }
  FCursorOpen = false;
  FSingletonPending = false;
}

void TSQLStatement::FreeOutput() {
  CloseCursor();
  FRowsVisible = false;
}

void TSQLStatement::DropStatement() {
  FreeOutput();
  if (FStmt) {
    ISC_STATUS_ARRAY scratch{};
    FApi->isc_dsql_free_statement(scratch, &FStmt, DSQL_drop);
    FStmt = 0;
  }
  // After a drop the handle, the descriptors and the prepared text are gone, so the next run
  // prepares from scratch.
  FPreparedSQL.clear();
  FOut.reset();
  FIn.reset();
  FStmtType = 0;
}

bool TSQLStatement::StartTransaction() {
  if (FTr)
    return true;
  // One transaction stays open across runs until Commit or Rollback. It starts with no parameter
  // block, so the client's defaults apply.
  if (FApi->isc_start_transaction(FStatus, &FTr, 1, &FDb, 0, nullptr)) {
    FTr = 0;
    CheckError();
    return false;
  }
  return true;
}

bool TSQLStatement::Prepare() {
  if (FApi->isc_dsql_allocate_statement(FStatus, &FDb, &FStmt)) {
    FStmt = 0;
    CheckError();
    return false;
  }
  // The first describe goes into a one-column descriptor. When more columns are reported, a
  // descriptor of that size is built and described again: the nine-column users select gives sqld
  // 9 > sqln 1.
  FOut = std::make_unique<TDescriptor>(1);
  std::string text = Utf8ToAnsi(FSQL);
  if (FApi->isc_dsql_prepare(FStatus, &FTr, &FStmt, 0, text.c_str(), kDialect, FOut->Da)) {
    CheckError();
    DropStatement();
    return false;
  }
  if (FApi->isc_dsql_describe(FStatus, &FStmt, SQLDA_VERSION1, FOut->Da)) {
    CheckError();
    DropStatement();
    return false;
  }
  if (FOut->Da->sqld > FOut->Da->sqln) {
    FOut = std::make_unique<TDescriptor>(FOut->Da->sqld);
    if (FApi->isc_dsql_describe(FStatus, &FStmt, SQLDA_VERSION1, FOut->Da)) {
      CheckError();
      DropStatement();
      return false;
    }
  }
  FOut->Allocate();

  FIn = std::make_unique<TDescriptor>(1);
  // Errors of either bind describe stay in FStatus and are caught by the Ok check below, which
  // then drops the statement.
  if (FApi->isc_dsql_describe_bind(FStatus, &FStmt, SQLDA_VERSION1, FIn->Da) == 0 &&
      FIn->Da->sqld > FIn->Da->sqln) {
    FIn = std::make_unique<TDescriptor>(FIn->Da->sqld);
    FApi->isc_dsql_describe_bind(FStatus, &FStmt, SQLDA_VERSION1, FIn->Da);
  }
  if (!Ok()) {
    CheckError();
    DropStatement();
    return false;
  }
  FIn->Allocate();
  // Keeps the described input types, so every BindParams call starts from them whatever an earlier
  // binding overwrote.
  FIn->Described.assign(FIn->Da->sqlvar, FIn->Da->sqlvar + FIn->Da->sqld);
  FIn->Stamps.assign(static_cast<size_t>(FIn->Da->sqld), ISC_TIMESTAMP{});

  static const char items[] = {isc_info_sql_stmt_type};
  char info[16] = {};
  FStmtType = 0;
  // The reply is the item byte, a two-byte length and a little-endian value of that length. The
  // type decides whether a run opens a cursor or returns one row.
  if (FApi->isc_dsql_sql_info(FStatus, &FStmt, sizeof items, items, sizeof info, info) == 0 &&
      info[0] == isc_info_sql_stmt_type) {
    short len = static_cast<short>(FApi->isc_vax_integer(info + 1, 2));
    FStmtType = static_cast<int>(FApi->isc_vax_integer(info + 3, len));
  }
  // RunPrepared compares this with FSQL to decide whether the handle can be reused.
  FPreparedSQL = FSQL;
  return true;
}

bool TSQLStatement::BindParams() {
  int n = FIn ? FIn->Da->sqld : 0;
  // The number of parameters must equal the statement's placeholders; extra or missing ones fail
  // before anything runs.
  if (static_cast<int>(FParams.size()) != n) {
    SetLocalError("parameter count mismatch: " + std::to_string(n) + " expected, " +
                  std::to_string(FParams.size()) + " given");
    return false;
  }
  std::vector<std::string> texts(static_cast<size_t>(n));
  // All floats are checked before any variable is touched, so a rejected call changes nothing in
  // the descriptor.
  for (int i = 0; i < n; ++i) {
    const TSQLParam &p = FParams[static_cast<size_t>(i)];
    if (p.Kind == TSQLParam::pkFloat && !std::isfinite(p.FloatValue)) {
      SetLocalError("parameter " + std::to_string(i + 1) + " is not a finite number");
      return false;
    }
  }
  for (int i = 0; i < n; ++i) {
    const TSQLParam &p = FParams[static_cast<size_t>(i)];
    XSQLVAR &v = FIn->Da->sqlvar[i];
    const XSQLVAR &d = FIn->Described[static_cast<size_t>(i)];
    // Restoring the described variable undoes the type an earlier call set for this position.
    v = d;
    int64_t *buf = FIn->Data[static_cast<size_t>(i)].data();
    short &ind = FIn->Nulls[static_cast<size_t>(i)];
    v.sqlind = &ind;
    ind = 0;
    switch (p.Kind) {
    case TSQLParam::pkNull:
      // A null keeps the column's own type, with the nullable bit added and indicator -1.
      v.sqltype = static_cast<ISC_SHORT>(d.sqltype | 1);
      v.sqldata = reinterpret_cast<ISC_SCHAR *>(buf);
      ind = -1;
      break;
    case TSQLParam::pkInteger:
      // Numbers are sent as INT64, DOUBLE or TIMESTAMP whatever the column type, so the server
      // converts them to the column.
      v.sqltype = SQL_INT64 | 1;
      v.sqlscale = 0;
      v.sqllen = 8;
      v.sqlsubtype = 0;
      std::memcpy(buf, &p.IntValue, 8);
      v.sqldata = reinterpret_cast<ISC_SCHAR *>(buf);
      break;
    case TSQLParam::pkFloat:
      v.sqltype = SQL_DOUBLE | 1;
      v.sqlscale = 0;
      v.sqllen = 8;
      v.sqlsubtype = 0;
      std::memcpy(buf, &p.FloatValue, 8);
      v.sqldata = reinterpret_cast<ISC_SCHAR *>(buf);
      break;
    case TSQLParam::pkDateTime: {
      ISC_TIMESTAMP &ts = FIn->Stamps[static_cast<size_t>(i)];
      ts = EncodeTimestamp(p.FloatValue);
      v.sqltype = SQL_TIMESTAMP | 1;
      v.sqlscale = 0;
      v.sqllen = sizeof(ISC_TIMESTAMP);
      v.sqlsubtype = 0;
      v.sqldata = reinterpret_cast<ISC_SCHAR *>(&ts);
      break;
    }
    case TSQLParam::pkText: {
      std::string &t = texts[static_cast<size_t>(i)];
      // Text is converted to ANSI first, then cut to the declared byte length of a CHAR or VARCHAR
      // column, so a 30-byte value for a 24-byte column keeps its first 24 bytes. A non-text
      // column's subtype is cleared before the value is sent as CHAR.
      t = Utf8ToAnsi(p.TextValue);
      short base = BaseType(&d);
      if ((base == SQL_TEXT || base == SQL_VARYING) && t.size() > static_cast<size_t>(d.sqllen))
        t.resize(static_cast<size_t>(d.sqllen));
      if (base != SQL_TEXT && base != SQL_VARYING)
        v.sqlsubtype = 0;
      v.sqltype = SQL_TEXT | 1;
      v.sqlscale = 0;
      v.sqllen = static_cast<ISC_SHORT>(t.size());
      v.sqldata = const_cast<ISC_SCHAR *>(t.data());
      break;
    }
    }
  }
  // The texts live until the call below returns.
  FInTexts = std::move(texts);
  // Each text parameter points into FInTexts, a member, so its bytes stay valid through the
  // execute call and until the next binding.
  for (int i = 0; i < n; ++i)
    if (FParams[static_cast<size_t>(i)].Kind == TSQLParam::pkText)
      FIn->Da->sqlvar[i].sqldata = const_cast<ISC_SCHAR *>(FInTexts[static_cast<size_t>(i)].data());
  return true;
}

bool TSQLStatement::RunPrepared() {
  // Changed text drops and re-prepares the handle; the same text only closes the previous cursor
  // and reuses the handle.
  if (FStmt && FPreparedSQL != FSQL)
    DropStatement();
  else
    FreeOutput();
  if (!StartTransaction())
    return false;
  if (!FStmt && !Prepare())
    return false;
  if (!BindParams())
    return false;
  XSQLDA *in = FIn->Da->sqld > 0 ? FIn->Da : nullptr;
  // An executable statement with outputs, such as an insert with RETURNING, gets its one row
  // straight into FOut from execute2. FSingletonPending then lets Next yield that row once. Only
  // selects open a cursor.
  bool singleton = FStmtType == isc_info_sql_stmt_exec_procedure && FOut->Da->sqld > 0;
  ISC_STATUS rc = FApi->isc_dsql_execute2(FStatus, &FTr, &FStmt, SQLDA_VERSION1, in,
                                          singleton ? FOut->Da : nullptr);
  if (rc) {
    CheckError();
    return false;
  }
  FRowsVisible = true;
  FSingletonPending = singleton;
  FCursorOpen =
      FStmtType == isc_info_sql_stmt_select || FStmtType == isc_info_sql_stmt_select_for_upd;
  return true;
}

bool TSQLStatement::Open() {
  FLocalError.clear();
  if (!FDb)
    return false;
  // With auto-commit, the previous transaction is committed before the run. A text of only blanks
  // returns false without reaching the server.
  if (FAutoCommit)
    Commit();
  bool blank = FSQL.find_first_not_of(" \t\r\n") == std::string::npos;
  if (blank)
    return false;
  return RunPrepared();
}

bool TSQLStatement::Next() {
  if (!FDb || !FOut)
    return false;
  if (FSingletonPending) {
    FSingletonPending = false;
    return true;
  }
  if (!FCursorOpen)
    return false;
  // Fetch code 100 marks the end of the cursor and is not reported; any other nonzero code is.
  ISC_STATUS rc = FApi->isc_dsql_fetch(FStatus, &FStmt, SQLDA_VERSION1, FOut->Da);
  if (rc == 0)
    return true;
  if (rc != 100)
    CheckError();
  return false;
}

bool TSQLStatement::ExecSQL() {
  FLocalError.clear();
  // The counters reset on each call. A script is split with NextStatement and each piece runs
  // immediately in the one transaction, continuing past failures. FFailures counts the failures
  // and FFirstFailure keeps the first text. The result is true when at least one statement ran and
  // the last succeeded: for "a; b; c" with b failing it is true with FFailures 1.
  FFailures = 0;
  FFirstFailure.clear();
  if (!FDb)
    return false;
  if (!FParams.empty()) {
    // A statement with parameters is one statement: never split.
    bool ok = FSQL.find_first_not_of(" \t\r\n") != std::string::npos && RunPrepared();
    if (!ok) {
      FFailures = 1;
      FFirstFailure = CheckError();
    }
    return ok;
  }
  std::string work = FSQL;
  std::string separator = ";";
  bool any = false, last = false;
  for (;;) {
    std::string stmt = NextStatement(work, separator);
    if (stmt.empty())
      break;
    any = true;
    FLocalError.clear();
    last = StartTransaction();
    if (last) {
      std::string text = Utf8ToAnsi(stmt);
      last = FApi->isc_dsql_execute_immediate(FStatus, &FDb, &FTr, 0, text.c_str(), kDialect,
                                              nullptr) == 0;
    }
    if (!last && FFailures++ == 0)
      FFirstFailure = CheckError();
  }
  return any && last;
}

bool TSQLStatement::Commit() {
  // Open output is closed either way. With no transaction open, nothing is committed and the
  // result is true.
  FreeOutput();
  if (!FTr)
    return true;
  if (FApi->isc_commit_transaction(FStatus, &FTr) == 0) {
    FTr = 0;
    return true;
  }
  // The work is lost; say so and leave no transaction open on the server.
  CheckError();
  ISC_STATUS_ARRAY scratch{};
  FApi->isc_rollback_transaction(scratch, &FTr);
  FTr = 0;
  return false;
}

void TSQLStatement::Rollback() {
  FreeOutput();
  if (!FTr)
    return;
  // A rollback failure stays in FStatus but is not passed to CheckError.
  FApi->isc_rollback_transaction(FStatus, &FTr);
  FTr = 0;
}

void TSQLStatement::Disconnect() {
  Commit();
  DropStatement();
  // Afterwards FDb is 0, so the object remains but every later run returns false.
  if (FDb) {
    FApi->isc_detach_database(FStatus, &FDb);
    FDb = 0;
    CheckError();
  }
}

std::string TSQLStatement::CheckError() {
  std::string result;
  // A local error takes precedence. Otherwise the status vector is read only when its SQL code is
  // nonzero, and each interpreted message is converted from ANSI and joined with "; ". The result
  // is passed on even when empty, which clears the sink's text after a success.
  if (!FLocalError.empty()) {
    result = FLocalError;
  } else if (FApi && FApi->isc_sqlcode(FStatus) != 0) {
    const ISC_STATUS *p = FStatus;
    char buf[1024];
    while (FApi->fb_interpret(buf, sizeof buf, &p) > 0) {
      if (!result.empty())
        result += "; ";
      result += AnsiToUtf8(buf);
    }
  }
  if (FConnection)
    FConnection->SetSQLLastError(result);
  return result;
}

int TSQLStatement::Status() const {
  // -1 stands for a local error or a missing client library; otherwise the value is the status
  // vector's SQL code.
  if (!FLocalError.empty())
    return -1;
  return FApi ? static_cast<int>(FApi->isc_sqlcode(FStatus)) : -1;
}

ISC_STATUS TSQLStatement::IscCode() const {
  // The first error code of the status vector, or 0 when it holds no error.
  return (FStatus[0] == 1) ? FStatus[1] : 0;
}

bool TSQLStatement::HasIscCode(ISC_STATUS code) const {
  return StatusHasCode(FStatus, code);
}

// ------------------------------------------------------------------ readers

const XSQLVAR *TSQLStatement::Var(int index) const {
  // Returns null outside a visible row set. FreeOutput clears FRowsVisible on every commit,
  // rollback and new run, so the readers then return their defaults.
  if (!FRowsVisible || !FOut || index < 0 || index >= FOut->Da->sqld)
    return nullptr;
  return &FOut->Da->sqlvar[index];
}

bool TSQLStatement::VarIsNull(const XSQLVAR *v) const {
  // A missing variable counts as null; otherwise only a nullable column whose indicator is -1 is
  // null.
  return !v || ((v->sqltype & 1) && v->sqlind && *v->sqlind == -1);
}

int64_t TSQLStatement::RawInteger(const XSQLVAR *v) const {
  // The unscaled value of an integer or boolean column; every other type yields 0.
  switch (BaseType(v)) {
  case SQL_SHORT: {
    int16_t x;
    std::memcpy(&x, v->sqldata, 2);
    return x;
  }
  case SQL_LONG: {
    int32_t x;
    std::memcpy(&x, v->sqldata, 4);
    return x;
  }
  case SQL_INT64: {
    int64_t x;
    std::memcpy(&x, v->sqldata, 8);
    return x;
  }
  case SQL_BOOLEAN:
    return v->sqldata[0] ? 1 : 0;
  }
  return 0;
}

double TSQLStatement::ScaledValue(const XSQLVAR *v, int64_t raw) const {
  // A negative scale divides by a power of ten, so raw 12345 with scale -2 gives 123.45. A scale
  // of 0 or above returns raw unchanged.
  return v->sqlscale < 0 ? static_cast<double>(raw) / std::pow(10.0, -v->sqlscale)
                         : static_cast<double>(raw);
}

int TSQLStatement::FieldCount() const {
  return (FRowsVisible && FOut) ? FOut->Da->sqld : 0;
}

std::string TSQLStatement::FieldName(int index) const {
  const XSQLVAR *v = Var(index);
  return v ? AnsiToUtf8(std::string_view(v->sqlname, static_cast<size_t>(v->sqlname_length))) : "";
}

int TSQLStatement::FieldDisplayWidth(int index) const {
  const XSQLVAR *v = Var(index);
  // Character columns use their declared length and other types a fixed width per type. An unknown
  // type or an index outside the row gives 1.
  if (!v)
    return 1;
  switch (BaseType(v)) {
  case SQL_VARYING:
    return v->sqllen - 2;
  case SQL_TEXT:
    return v->sqllen;
  case SQL_DOUBLE:
  case SQL_D_FLOAT:
    return 17;
  case SQL_FLOAT:
    return 9;
  case SQL_LONG:
    return 11;
  case SQL_SHORT:
    return 6;
  case SQL_TIMESTAMP:
    return 21;
  case SQL_TYPE_TIME:
    return 11;
  case SQL_TYPE_DATE:
    return 10;
  case SQL_INT64:
    return 20;
  case SQL_BOOLEAN:
    return 5;
  }
  return 1;
}

bool TSQLStatement::IsNumericField(int index) const {
  const XSQLVAR *v = Var(index);
  if (!v)
    return false;
  switch (BaseType(v)) {
  case SQL_DOUBLE:
  case SQL_FLOAT:
  case SQL_D_FLOAT:
  case SQL_LONG:
  case SQL_SHORT:
  case SQL_INT64:
    return true;
  }
  return false;
}

bool TSQLStatement::FieldIsNull(int index) const {
  return VarIsNull(Var(index));
}

int64_t TSQLStatement::FieldAsInteger(int index) const {
  const XSQLVAR *v = Var(index);
  // Scaled numerics and floats are rounded half away from zero, so 2.5 gives 3 and -2.5 gives -3.
  // Text and date types go through the variant, and a failed conversion gives 0.
  if (VarIsNull(v))
    return 0;
  switch (BaseType(v)) {
  case SQL_SHORT:
  case SQL_LONG:
  case SQL_INT64:
    if (v->sqlscale < 0)
      return std::llround(ScaledValue(v, RawInteger(v)));
    return RawInteger(v);
  case SQL_BOOLEAN:
    return RawInteger(v);
  case SQL_DOUBLE:
  case SQL_FLOAT:
  case SQL_D_FLOAT:
    return std::llround(FieldAsFloat(index));
  }
  try {
    return FieldAsVariant(index).AsInt64();
  } catch (...) {
    return 0;
  }
}

double TSQLStatement::FieldAsFloat(int index) const {
  const XSQLVAR *v = Var(index);
  // Date and time types give their TDateTime value; unknown types go through the variant, with 0.0
  // on failure.
  if (VarIsNull(v))
    return 0.0;
  switch (BaseType(v)) {
  case SQL_DOUBLE:
  case SQL_D_FLOAT: {
    double x;
    std::memcpy(&x, v->sqldata, 8);
    return x;
  }
  case SQL_FLOAT: {
    float x;
    std::memcpy(&x, v->sqldata, 4);
    return x;
  }
  case SQL_SHORT:
  case SQL_LONG:
  case SQL_INT64:
  case SQL_BOOLEAN:
    return ScaledValue(v, RawInteger(v));
  case SQL_TIMESTAMP:
  case SQL_TYPE_TIME:
  case SQL_TYPE_DATE:
    return FieldAsDateTime(index);
  }
  try {
    return FieldAsVariant(index).AsDouble();
  } catch (...) {
    return 0.0;
  }
}

std::string TSQLStatement::FieldAsString(int index) const {
  const XSQLVAR *v = Var(index);
  // A VARYING length prefix larger than the buffer is clamped to sqllen. CHAR columns come back at
  // full declared length with their padding, and integers use DecimalText so scaled values keep
  // exact digits.
  if (VarIsNull(v))
    return {};
  switch (BaseType(v)) {
  case SQL_VARYING: {
    uint16_t len;
    std::memcpy(&len, v->sqldata, 2);
    if (len > static_cast<uint16_t>(v->sqllen))
      len = static_cast<uint16_t>(v->sqllen);
    return AnsiToUtf8(std::string_view(v->sqldata + 2, len));
  }
  case SQL_TEXT:
    return AnsiToUtf8(std::string_view(v->sqldata, static_cast<size_t>(v->sqllen)));
  case SQL_SHORT:
  case SQL_LONG:
  case SQL_INT64:
    return DecimalText(RawInteger(v), v->sqlscale);
  case SQL_BOOLEAN:
    return RawInteger(v) ? "True" : "False";
  }
  try {
    return FieldAsVariant(index).AsString();
  } catch (...) {
    return {};
  }
}

TDateTime TSQLStatement::FieldAsDateTime(int index) const {
  const XSQLVAR *v = Var(index);
  // Non-date types go through FieldAsFloat; any exception while decoding or encoding gives 0.0.
  if (VarIsNull(v))
    return 0.0;
  try {
    struct tm t {};
    switch (BaseType(v)) {
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP ts;
      std::memcpy(&ts, v->sqldata, sizeof ts);
      FApi->isc_decode_timestamp(&ts, &t);
      // The decoder drops the fraction of a second: take it from the raw value.
      int ms = static_cast<int>((ts.timestamp_time % 10000) / 10);
      TDateTime date = EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
      TDateTime time = EncodeTime(t.tm_hour, t.tm_min, t.tm_sec, ms);
      // Before day zero the time is subtracted, mirroring EncodeTimestamp, so date -1 at 06:00
      // gives -1.25.
      return date >= 0 ? date + time : date - time;
    }
    case SQL_TYPE_TIME: {
      ISC_TIME tm;
      std::memcpy(&tm, v->sqldata, sizeof tm);
      FApi->isc_decode_sql_time(&tm, &t);
      return EncodeTime(t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>((tm % 10000) / 10));
    }
    case SQL_TYPE_DATE: {
      ISC_DATE d;
      std::memcpy(&d, v->sqldata, sizeof d);
      FApi->isc_decode_sql_date(&d, &t);
      return EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    }
    }
    return FieldAsFloat(index);
  } catch (...) {
    return 0.0;
  }
}

TVariant TSQLStatement::FieldAsVariant(int index) const {
  const XSQLVAR *v = Var(index);
  if (VarIsNull(v))
    return {};
  // Scaled integers become doubles, SHORT and LONG become int, and INT64 stays 64-bit. Date and
  // time types become formatted text; an unknown type or a null gives an empty variant.
  switch (BaseType(v)) {
  case SQL_SHORT:
  case SQL_LONG:
    if (v->sqlscale < 0)
      return TVariant(FieldAsFloat(index));
    return TVariant(static_cast<int>(RawInteger(v)));
  case SQL_INT64:
    if (v->sqlscale < 0)
      return TVariant(FieldAsFloat(index));
    return TVariant(RawInteger(v));
  case SQL_TEXT:
  case SQL_VARYING:
    return TVariant(FieldAsString(index));
  case SQL_DOUBLE:
  case SQL_FLOAT:
  case SQL_D_FLOAT:
    return TVariant(FieldAsFloat(index));
  case SQL_TIMESTAMP:
    return TVariant(FormatDateTime(DateTimeFormatMs, FieldAsDateTime(index)));
  case SQL_TYPE_TIME:
    return TVariant(FormatDateTime(TimeFormatMs, FieldAsDateTime(index)));
  case SQL_TYPE_DATE:
    return TVariant(FormatDateTime(DateFormat, FieldAsDateTime(index)));
  case SQL_BOOLEAN:
    return TVariant(RawInteger(v) != 0);
  }
  return {};
}

bool TSQLStatement::CreateDatabase(const std::string &statement, const std::string &password,
                                   std::string &error, ISC_STATUS &iscCode) {
  // Needs only the loaded client library, not an attachment. The zero database handle is filled
  // with an attachment to the new database, which is then detached with a scratch status. On
  // failure, iscCode takes the first error code and error the interpreted texts, with each
  // occurrence of password replaced by "***".
  error.clear();
  iscCode = 0;
  const TFBClientApi *api = FBClient();
  if (!api) {
    error = "the database client library is not loaded";
    return false;
  }
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  std::string text = Utf8ToAnsi(statement);
  if (api->isc_dsql_execute_immediate(status, &db, &tr, 0, text.c_str(), kDialect, nullptr)) {
    iscCode = status[1];
    const ISC_STATUS *p = status;
    char buf[1024];
    while (api->fb_interpret(buf, sizeof buf, &p) > 0) {
      if (!error.empty())
        error += "; ";
      error += AnsiToUtf8(buf);
    }
    // An empty password is skipped, since finding an empty string succeeds at every position and
    // the loop would never end.
    if (!password.empty())
      for (size_t at; (at = error.find(password)) != std::string::npos;)
        error.replace(at, password.size(), "***");
    return false;
  }
  ISC_STATUS_ARRAY scratch{};
  api->isc_detach_database(scratch, &db);
  return true;
}
