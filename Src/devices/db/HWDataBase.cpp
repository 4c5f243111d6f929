/*
 * Runs the history database device over one Firebird client attachment, FDb, which every call in
 * this file shares under the recursive FConnLock. Each ISC call leaves its result in FStatus, and
 * CheckStatus turns that into the device status and a log line. Connect attaches, creates the
 * database after an I/O error when creation is enabled, and rebuilds the TAGS catalogue when the
 * stamp in its row 0 is missing or older than the project file. ExecSQL splits or binds
 * statements, runs them in one of several transaction modes, and may reconnect and retry once
 * after a lost connection. Init claims the history role and prepares the day tables, Start
 * connects, Stop commits what the worker left open, and Done stops cleanup and detaches.
 */
#include "db/HWDataBase.h"

#include "db/HWDataBaseSchema.h"
#include "db/HWDeployment.h"
#include "db/SQLScript.h"

#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "engine/HWSystemDevice.h"
#include "gui/ScadaMessages.h"
#include "items/HWClassRegistry.h"
#include "items/HWRoots.h"
#include "net/HWUtilsSockets.h"
#include "rtl/CodePage.h"
#include "tags/HWTags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

// Class record for THWDataBaser under TVDevice; the constructor falls back to StaticClass() and
// StartHWDataBaseUnit registers it.
SCADA_DEFINE_HWITEM_CLASS(THWDataBaser, TVDevice)

namespace {

// The SQL dialect passed to every prepare and execute-immediate call in this file.
constexpr int kDialect = 3;
// What the Password property reads. SetPassword ignores any non-empty all-star text, so writing
// this back leaves the real password in place.
constexpr const char *kStars = "********";

// The ISC codes after which the attachment is reconnected.
bool IsConnectionLost(ISC_STATUS code) {
  // ExecStatements uses this to choose reconnect-and-retry. A deadlock is handled there separately
  // and without a reconnect.
  return code == isc_bad_trans_handle || code == isc_att_shutdown || code == isc_net_read_err ||
         code == isc_net_write_err;
}

std::string StampNow() {
  TDateTime now = SystemLocalNow();
  int h, n, s, ms;
  DecodeTime(now, h, n, s, ms);
  // Tenths of a second come from ms / 100, so 873 ms prints as ".8". The result prefixes
  // SQLLastError and the update exception text.
  return FormatDateTime("yy.mm.dd hh:nn:ss", now) + "." + std::to_string(ms / 100);
}

const TDeploymentSettings &Deployment() {
  // Read once on first use (a function-local static) and shared by every device constructed
  // afterwards.
  static const TDeploymentSettings settings = ReadDeploymentSettings();
  return settings;
}

std::mt19937 &Random() {
  // Seeded once; ScheduleSweep draws from it to spread sweep times.
  static std::mt19937 gen{std::random_device{}()};
  return gen;
}

} // namespace

THWDataBaser::THWDataBaser(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  // The ring holds kRingCapacity (5000) records of sizeof(TRingRecord) bytes: four 32-bit ints and
  // two doubles.
  FRing = std::make_unique<TWriteBuffer>(static_cast<int>(sizeof(TRingRecord)), kRingCapacity);
  // The deployment values are only defaults; the property setters can replace them later.
  FPassword = Deployment().HistoryPassword;
  FSweepProgram = Deployment().SweepProgram;
}

void THWDataBaser::operator delete(THWDataBaser *p, std::destroying_delete_t) {
  // No caller holds this device past here, and no lookup finds it again.
  RetireHistoryDataBase(p);
  // The destructor is too late for a worker that does not end in time: it
  // would run on over freed members.
  if (p->FThreadHandle) {
    // Stop and KillThread may throw. The exception is swallowed so the base delete below still
    // runs.
    try {
      p->TVDevice::Stop();
      p->THWItem::KillThread();
    } catch (...) {
    }
  }
  // The base destroying delete then runs the destructor and releases the storage.
  TVDevice::operator delete(p, std::destroying_delete);
}

THWDataBaser::~THWDataBaser() {
  // Called here as well as in the destroying delete, so it is reached however the object is
  // destroyed.
  RetireHistoryDataBase(this);
  // Normally ended by the delete already. What the worker had written is
  // kept; records it never reached are counted lost.
  if (FThreadHandle) {
    try {
      TVDevice::Stop();
      THWItem::KillThread();
    } catch (...) {
    }
  }
  {
    // The open write transaction is committed under the connection lock before leftover records
    // are counted.
    std::lock_guard<std::recursive_mutex> g(FConnLock);
    try {
      if (FWriteOpen)
        CommitWrite();
    } catch (...) {
    }
    // For example, 30 records still in the ring plus 5 waiting to be rewritten add 35 to FLost.
    const int left = (FRing ? FRing->GetCount() : 0) + static_cast<int>(FRewrite.size());
    if (left > 0) {
      FLost.fetch_add(left);
      FLastLostLog = 0;
    }
    LogLost();
  }
  // The cleanup thread is stopped before the history pointer is cleared and the attachment closed.
  StopCleanup();
  TSQLConnection *self = this;
  // Clears the global pointer only if it still names this device. Another device that holds the
  // role is left alone.
  HistoryDataBaser.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard<std::recursive_mutex> g(FConnLock);
    // The statement is released while the attachment it ran on still exists.
    FTagsStmt.reset();
    if (FDb) {
      // All four transactions are rolled back first, because an open one makes the detach fail.
      RollbackTransaction(&FDefaultTr);
      RollbackTransaction(&FWriteTr);
      RollbackTransaction(&FTagsTr);
      RollbackTransaction(&FStatTr);
      // Without a loaded client the detach is skipped, but the handle is still cleared.
      if (const TFBClientApi *api = FBClient())
        api->isc_detach_database(FStatus, &FDb);
      FDb = 0;
    }
  }
}

std::string THWDataBaser::DefaultName(THWItemClass, int32_t id) {
  // Id 0 gives the bare name; any other id is appended, for example 3 gives the name with "_3".
  return id == 0 ? "База даних" : "База даних_" + std::to_string(id);
}
std::string THWDataBaser::ClassDescription(THWItemClass) {
  return "Елемент доступу до бази даних";
}
bool THWDataBaser::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}
bool THWDataBaser::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // The item may only sit under a software-root class; a null parent class is refused.
  return parentClass && parentClass->InheritsFrom(&TSoftwareRoot::StaticClass());
}

// ------------------------------------------------------------- properties

std::string THWDataBaser::DatabaseName() const {
  // Each string property is copied in and out under FPropLock, so a reader on another thread
  // always gets a whole string.
  std::lock_guard<std::mutex> g(FPropLock);
  return FDatabaseName;
}
void THWDataBaser::SetDatabaseName(const std::string &v) {
  std::lock_guard<std::mutex> g(FPropLock);
  FDatabaseName = v;
}
std::string THWDataBaser::UserName() const {
  std::lock_guard<std::mutex> g(FPropLock);
  return FUserName;
}
void THWDataBaser::SetUserName(const std::string &v) {
  std::lock_guard<std::mutex> g(FPropLock);
  FUserName = v;
}
std::string THWDataBaser::PasswordValue() const {
  std::lock_guard<std::mutex> g(FPropLock);
  return FPassword;
}
void THWDataBaser::SetPassword(const std::string &v) {
  // The getter shows stars: writing them back (a property editor, a copied
  // item) must not replace the real password.
  if (!v.empty() && v.find_first_not_of('*') == std::string::npos)
    return;
  // An empty value still clears the password; only a non-empty all-star text is dropped.
  std::lock_guard<std::mutex> g(FPropLock);
  FPassword = v;
}
QString THWDataBaser::PasswordProp() const {
  // The real password is never returned through the property.
  return QString::fromLatin1(kStars);
}
std::string THWDataBaser::ServerName() const {
  std::lock_guard<std::mutex> g(FPropLock);
  return FServerName;
}
void THWDataBaser::SetServerName(const std::string &v) {
  std::lock_guard<std::mutex> g(FPropLock);
  FServerName = v;
}
std::string THWDataBaser::SweepProgram() const {
  std::lock_guard<std::mutex> g(FPropLock);
  return FSweepProgram;
}
void THWDataBaser::SetSweepProgram(const std::string &v) {
  std::lock_guard<std::mutex> g(FPropLock);
  FSweepProgram = v;
}
void THWDataBaser::SetWaitTimeOut(int v) {
  // Kept between 15 and 3600 seconds: 5000 becomes 15000, and 7200000 becomes 3600000.
  FWaitTimeOut.store(std::clamp(v, 15000, 3600000));
}
void THWDataBaser::SetForceSweep(bool v) {
  // Modified is saved only on a false-to-true change, so repeated sets keep the first saved value.
  if (v && !FForceSweep.load())
    if (auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot()))
      FSavedModified = sys->Modified();
  FForceSweep.store(v);
}
std::string THWDataBaser::SQLLastError() const {
  std::lock_guard<std::mutex> g(FPropLock);
  return FSQLLastError;
}
void THWDataBaser::SetSQLLastError(const std::string &text) {
  std::lock_guard<std::mutex> g(FPropLock);
  FSQLLastError = text;
}

bool THWDataBaser::EnableWriteToDB() const {
  // Writing needs both the history role from Init and the EnableWriteToDB property.
  return FIsHistory.load() && FEnableWrite.load();
}

std::string THWDataBaser::GetConnectionString() const {
  std::string server = ServerName();
  // An empty ServerName gives the bare database path; otherwise the host and port are split out
  // and joined with the path.
  if (server.empty())
    return DatabaseName();
  std::string host;
  int32_t port = 0;
  SplitHostPort(server, host, port);
  return MakeConnectionString(host, port, DatabaseName());
}

bool THWDataBaser::LocalServer() const {
  std::string server = ServerName();
  if (server.empty())
    return true;
  std::string host;
  int32_t port = 0;
  SplitHostPort(server, host, port);
  return host == "localhost" || host == "127.0.0.1";
}

std::string THWDataBaser::ParameterBlock() {
  std::string dpb;
  // Built from the current user, password and connect timeout; Connect keeps the result in FDpb.
  BuildParameterBlock(UserName(), PasswordValue(), TimeoutToConnect(), dpb);
  return dpb;
}

bool THWDataBaser::Replaying() const {
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  // Either the global replay flag or the system device's replay mode counts. Init does not connect
  // while replaying.
  return ReplayPlaying.load() || (sys && sys->ReplayMode());
}

// ------------------------------------------------------------ connection

void THWDataBaser::CheckStatus() {
  const TFBClientApi *api = FBClient();
  // Without a client library the status is left as it was.
  if (!api)
    return;
  // A status vector counts as an error only when it starts with 1 and has a non-zero code in
  // FStatus[1]. Anything else reports OK.
  if (FStatus[0] != 1 || FStatus[1] == 0) {
    SetStatus(0);
    SetStatusStr("OK");
    return;
  }
  // The SQL code becomes the status. fb_interpret then advances p through each message, and the
  // messages are joined with "; ".
  SetStatus(static_cast<int32_t>(api->isc_sqlcode(FStatus)));
  std::string texts;
  const ISC_STATUS *p = FStatus;
  // fb_interpret cuts any single message to this 1024-byte buffer.
  char buf[1024];
  while (api->fb_interpret(buf, sizeof buf, &p) > 0) {
    if (!texts.empty())
      texts += "; ";
    texts += buf;
  }
  SetStatusStr(texts);
  // A time-stamped copy is kept for the SQLLastError property.
  SetSQLLastError(StampNow() + " " + texts);
  WriteLogWithStack(texts);
}

bool THWDataBaser::StartTransaction(isc_tr_handle *tr) {
  const TFBClientApi *api = FBClient();
  // The early return leaves *tr unchanged; past it the handle is cleared before starting.
  if (!api || !FDb)
    return false;
  *tr = 0;
  // One database and no parameter block, so the transaction starts with default options.
  return api->isc_start_transaction(FStatus, tr, 1, &FDb, 0, nullptr) == 0;
}

bool THWDataBaser::CommitTransaction(isc_tr_handle *tr) {
  const TFBClientApi *api = FBClient();
  // A null handle counts as a successful commit, so callers may commit without checking.
  if (!api || !*tr)
    return true;
  bool ok = api->isc_commit_transaction(FStatus, tr) == 0;
  if (!ok) {
    // A failed commit leaves the transaction open: it is undone, or the
    // handle would dangle and keep the detach from succeeding.
    ISC_STATUS_ARRAY st{};
    api->isc_rollback_transaction(st, tr);
  }
  *tr = 0;
  // The handle is cleared whether the commit or the rollback worked.
  return ok;
}

void THWDataBaser::RollbackTransaction(isc_tr_handle *tr) {
  const TFBClientApi *api = FBClient();
  if (!api || !*tr)
    return;
  // A local status vector, so an error already in FStatus survives for CheckStatus.
  ISC_STATUS_ARRAY st{};
  api->isc_rollback_transaction(st, tr);
  *tr = 0;
}

void THWDataBaser::Connect() {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  const TFBClientApi *api = FBClient();
  if (!api)
    return;
  // Creation is tried at most once per Connect: allowCreate is cleared before CreateDatabase, and
  // the next pass breaks on any result.
  bool allowCreate = FEnableCreate.load();
  FDpb = ParameterBlock();
  for (;;) {
    // Listeners are notified on every attempt, including the one after a creation.
    NotifyListeners(reinterpret_cast<WPARAM>(this), WM_DB_CONNECT, 0);
    // An earlier attachment is dropped with all its transactions before the new attach.
    if (FDb) {
      RollbackTransaction(&FDefaultTr);
      RollbackTransaction(&FWriteTr);
      RollbackTransaction(&FTagsTr);
      RollbackTransaction(&FStatTr);
      api->isc_detach_database(FStatus, &FDb);
      FDb = 0;
    }
    const std::string conn = GetConnectionString();
    // A failed attach leaves FDb at 0, so later steps see no attachment.
    if (api->isc_attach_database(FStatus, static_cast<short>(conn.size()), conn.c_str(), &FDb,
                                 static_cast<short>(FDpb.size()), FDpb.data()))
      FDb = 0;
    CheckStatus();
    // Only an I/O error with creation still allowed goes on to create the database.
    if (!(allowCreate && StatusHasCode(FStatus, isc_code::io_error)))
      break;
    PostHookMessage("THWDataBaser " + conn + " -ошибка I/O (335544344)", 3, this, true);
    allowCreate = false;
    // A failed creation turns off the EnableCreateNewDatabase property, so later connects do not
    // try again.
    if (CreateDatabase() != 0) {
      FEnableCreate.store(false);
      break;
    }
  }
  FDefaultTr = 0;
  // An error status or a missing attachment ends here, with no catalogue check.
  if (Status() != 0 || !FDb)
    return;
  // The configuration stamp: a catalogue older than the project file is rebuilt.
  double stamp = 0;
  {
    // Row ID 0 of TAGS holds the project file age that RebuildTagsTable wrote there.
    TSQLStatement s("select VAL from TAGS where ID=0", this);
    if (s.Attached() && s.Open() && s.Next() && !s.FieldIsNull(0))
      stamp = s.FieldAsFloat(0);
  }
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  const double age = sys ? sys->FileAge() : 0;
  // A missing row, or a stamp below 1 (the integer cast gives 0), or one older than the file
  // rebuilds TAGS.
  if (static_cast<int64_t>(stamp) == 0 || stamp < age)
    RebuildTagsTable();
}

void THWDataBaser::Disconnect() {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  const TFBClientApi *api = FBClient();
  // Without an attachment nothing is detached and no listener is notified.
  if (!api || !FDb)
    return;
  // An open transaction makes the detach fail and leaves the handle dangling.
  RollbackTransaction(&FDefaultTr);
  RollbackTransaction(&FWriteTr);
  RollbackTransaction(&FTagsTr);
  RollbackTransaction(&FStatTr);
  api->isc_detach_database(FStatus, &FDb);
  FDb = 0;
  CheckStatus();
  NotifyListeners(reinterpret_cast<WPARAM>(this), WM_DB_DISCONNECT, 0);
}

void THWDataBaser::Reconnect() {
  Disconnect();
  Connect();
}

ISC_STATUS THWDataBaser::CreateDatabase() {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  const TFBClientApi *api = FBClient();
  if (!api)
    return -1;
  // Only the default transaction is rolled back here before the detach.
  RollbackTransaction(&FDefaultTr);
  if (FDb) {
    api->isc_detach_database(FStatus, &FDb);
    FDb = 0;
  }
  const std::string conn = GetConnectionString();
  PostHookMessage("THWDataBaser " + conn + " -создание новой БД", 2, this, true);
  const std::string password = PasswordValue();
  const std::string text = HistoryCreateDatabaseText(conn, UserName(), password);
  std::string error;
  ISC_STATUS code = 0;
  bool ok = TSQLStatement::CreateDatabase(text, password, error, code);
  // Retried once only for an I/O error on a local server. create_directories returns false for a
  // folder that already exists, so in that case there is no retry.
  if (!ok && code == isc_code::io_error && LocalServer()) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(DatabaseName()).parent_path();
    if (!folder.empty() && std::filesystem::create_directories(folder, ec) && !ec) {
      PostHookMessage("THWDataBaser " + conn + " -создание новой БД", 2, this, true);
      ok = TSQLStatement::CreateDatabase(text, password, error, code);
    }
  }
  if (!ok) {
    SetStatus(-902);
    SetStatusStr(error);
    SetSQLLastError(StampNow() + " " + error);
    WriteLog("THWDataBaser " + conn + " " + error);
    // The engine's code is returned, or -1 when it gave none.
    return code ? code : -1;
  }
  {
    // The schema script runs on the new database through this connection. Only its first failure
    // is logged, and it is committed anyway.
    TSQLStatement script(kHistoryCreationScript, this);
    if (script.Attached()) {
      script.ExecSQL();
      if (script.FailureCount() > 0)
        WriteLog("THWDataBaser " + conn + " " + script.FirstFailure());
      script.Commit();
    }
  }
  // Re-entering Connect is possible because FConnLock is recursive.
  Connect();
  return 0;
}

// ------------------------------------------------------------ statements

namespace {

ISC_TIMESTAMP Timestamp(TDateTime t) {
  const double whole = std::floor(t);
  // Converts the day fraction to ISC units of 1/10000 s at millisecond precision. For example, t =
  // 45000.5 gives ticks 43200000*10 = 432000000 and date 45000 + 15018 = 60018.
  int64_t ticks = std::llround((t - whole) * 86400000.0) * 10;
  int64_t days = static_cast<int64_t>(whole);
  // A fraction that rounds up to a whole day, such as .9999999999, gives 864000000 and moves to
  // 0:00 of the next day.
  if (ticks >= 864000000) {
    ticks -= 864000000;
    ++days;
  }
  ISC_TIMESTAMP ts;
  ts.timestamp_date = static_cast<ISC_DATE>(days + 15018); // 17 Nov 1858 is day 0 there
  ts.timestamp_time = static_cast<ISC_TIME>(ticks);
  return ts;
}

} // namespace

// Prepares statement on the shared attachment, binds params as the engine
// described them and executes it; the call's result as isc_dsql_* gives it.
int THWDataBaser::ExecuteBound(const std::string &statement, const std::vector<TSQLParam> &params,
                               isc_tr_handle *tr) {
  // Callers must have checked FBClient(); ExecStatements does so before calling here.
  const TFBClientApi *api = FBClient();
  isc_stmt_handle h = 0;
  // When allocation fails, 1 is returned with the error left in FStatus.
  if (api->isc_dsql_allocate_statement(FStatus, &FDb, &h))
    return 1;
  const size_t n = params.size();
  // The descriptor gets room for at least one variable, so sqln is never 0.
  std::vector<char> mem(XSQLDA_LENGTH(std::max<size_t>(n, 1)), 0);
  auto *da = reinterpret_cast<XSQLDA *>(mem.data());
  da->version = SQLDA_VERSION1;
  da->sqln = static_cast<ISC_SHORT>(std::max<size_t>(n, 1));
  int rc = api->isc_dsql_prepare(FStatus, tr, &h, 0, statement.c_str(), kDialect, nullptr);
  if (rc == 0)
    rc = api->isc_dsql_describe_bind(FStatus, &h, SQLDA_VERSION1, da);
  std::vector<std::string> texts(n);
  std::vector<int64_t> numbers(n);
  std::vector<ISC_TIMESTAMP> stamps(n);
  std::vector<short> nulls(n, 0);
  // For example, a statement with three "?" marks given two values fails here with the descriptor
  // error code.
  if (rc == 0 && static_cast<size_t>(da->sqld) != n) {
    // A caller's fault: reported as the engine reports a wrong message.
    FStatus[0] = isc_arg_gds;
    FStatus[1] = isc_dsql_sqlda_err;
    FStatus[2] = isc_arg_end;
    rc = 1;
  }
  // Each value replaces the described type with its own. The buffers stay alive until execute,
  // because sqldata points into them.
  for (size_t i = 0; rc == 0 && i < n; ++i) {
    const TSQLParam &p = params[i];
    XSQLVAR &v = da->sqlvar[i];
    // The described type without its null bit; only the text case uses it.
    const short base = static_cast<short>(v.sqltype & ~1);
    v.sqlind = &nulls[i];
    v.sqlscale = 0;
    switch (p.Kind) {
    case TSQLParam::pkNull:
      // The null flag on the type makes the engine read the -1 indicator; the zero int64 is only a
      // placeholder.
      v.sqltype = static_cast<ISC_SHORT>(v.sqltype | 1);
      v.sqldata = reinterpret_cast<ISC_SCHAR *>(&numbers[i]);
      nulls[i] = -1;
      break;
    case TSQLParam::pkInteger:
    case TSQLParam::pkFloat:
      // NaN or infinity is refused with a value error, and rc = 1 ends the loop.
      if (p.Kind == TSQLParam::pkFloat && !std::isfinite(p.FloatValue)) {
        FStatus[0] = isc_arg_gds;
        FStatus[1] = isc_dsql_sqlda_value_err;
        FStatus[2] = isc_arg_end;
        rc = 1;
        break;
      }
      // Int64 and double are both 8 bytes and are copied as raw bytes.
      v.sqltype = p.Kind == TSQLParam::pkInteger ? SQL_INT64 | 1 : SQL_DOUBLE | 1;
      v.sqllen = 8;
      v.sqlsubtype = 0;
      std::memcpy(&numbers[i], p.Kind == TSQLParam::pkInteger
                                   ? static_cast<const void *>(&p.IntValue)
                                   : static_cast<const void *>(&p.FloatValue),
                  8);
      v.sqldata = reinterpret_cast<ISC_SCHAR *>(&numbers[i]);
      break;
    case TSQLParam::pkDateTime:
      stamps[i] = Timestamp(p.FloatValue);
      v.sqltype = SQL_TIMESTAMP | 1;
      v.sqllen = sizeof(ISC_TIMESTAMP);
      v.sqlsubtype = 0;
      v.sqldata = reinterpret_cast<ISC_SCHAR *>(&stamps[i]);
      break;
    case TSQLParam::pkText:
      // The value is converted to the ANSI code page first. For a text column it is then cut to
      // the described byte length, so 30 bytes into VARCHAR(24) keeps 24.
      texts[i] = Utf8ToAnsi(p.TextValue);
      if ((base == SQL_TEXT || base == SQL_VARYING) && texts[i].size() > static_cast<size_t>(v.sqllen))
        texts[i].resize(static_cast<size_t>(v.sqllen));
      // Text always goes as SQL_TEXT with its own length; for a non-text column the subtype is
      // reset to 0.
      if (base != SQL_TEXT && base != SQL_VARYING)
        v.sqlsubtype = 0;
      v.sqltype = SQL_TEXT | 1;
      v.sqllen = static_cast<ISC_SHORT>(texts[i].size());
      v.sqldata = texts[i].data();
      break;
    }
  }
  if (rc == 0)
    rc = api->isc_dsql_execute(FStatus, tr, &h, SQLDA_VERSION1, n ? da : nullptr);
  // A throwaway status keeps the execute result in FStatus for CheckStatus.
  ISC_STATUS_ARRAY ignored{};
  api->isc_dsql_free_statement(ignored, &h, DSQL_drop);
  return rc;
}

ISC_STATUS THWDataBaser::ExecSQL(const std::string &script, int mode, isc_tr_handle *transaction) {
  return ExecStatements(script, nullptr, mode, transaction);
}

ISC_STATUS THWDataBaser::ExecSQL(const std::string &statement, const std::vector<TSQLParam> &params,
                                 int mode, isc_tr_handle *transaction) {
  return ExecStatements(statement, &params, mode, transaction);
}

ISC_STATUS THWDataBaser::ExecStatements(const std::string &scriptText,
                                        const std::vector<TSQLParam> *params, int mode,
                                        isc_tr_handle *transaction) {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  const TFBClientApi *api = FBClient();
  // Mode 0 runs each statement in its own transaction, committed on success and rolled back on
  // failure. Mode 1 runs all statements without opening or closing anything. Modes 2, 3 and 4 run
  // one statement; mode 2 first starts a new transaction, 3 commits afterwards, 4 rolls back. Any
  // other mode leaves the transaction open.
  isc_tr_handle *tr = transaction ? transaction : &FDefaultTr;
  ISC_STATUS result = 0;
  if (!api)
    return -1;
  try {
    std::string script = scriptText, separator = ";";
    for (;;) {
      // With values, the whole text is one statement and the script is emptied, so the loop ends
      // after it.
      std::string stmt = params ? std::exchange(script, std::string())
                                : NextStatement(script, separator);
      if (FDb && ((mode == 0 && !*tr && !stmt.empty()) || mode == 2)) {
        // A failed start is logged and counted, then the device reconnects and tries once more;
        // the sweep is rescheduled.
        if (!StartTransaction(tr)) {
          CheckStatus();
          CommitTransaction(tr);
          CountError();
          Reconnect();
          *tr = 0;
          StartTransaction(tr);
          CheckStatus();
          ScheduleSweep();
        }
      }
      // The retry below happens only when the reconnect's own CountError is the only error counted
      // since here. For example, a count of 4 gives a base of 5; a first loss counts 5 and
      // retries, a second loss counts 6 and does not.
      const uint32_t errorBase = ErrorCount() + 1;
      while (!stmt.empty()) {
        if ((params ? ExecuteBound(stmt, *params, tr)
                    : api->isc_dsql_execute_immediate(FStatus, &FDb, tr, 0, stmt.c_str(), kDialect,
                                                      nullptr)) == 0)
          FStatus[1] = 0;
        // A zero return clears FStatus[1], so a stale code is not taken for this statement's
        // result.
        CheckStatus();
        result = FStatus[1];
        if (result == 0)
          break;
        const std::string line = "'" + stmt + "'   " + StatusStr() + " Result=" + std::to_string(result);
        // A deadlock is retried only in a caller's transaction, and without reconnecting.
        if (IsConnectionLost(result) || (result == isc_code::deadlock && transaction)) {
          WriteLogWithStack(line);
          CountError();
          CommitTransaction(tr);
          if (result != isc_code::deadlock)
            Reconnect();
          *tr = 0;
          result = StartTransaction(tr) ? 0 : FStatus[1];
          CheckStatus();
          ScheduleSweep();
          if (ErrorCount() == errorBase && result == 0)
            continue; // the call's first error: once more
          if (result == 0)
            result = isc_code::lost_db_connection;
        }
        // Returned without being counted or logged, but only while ErrorCount is still 0.
        if (result == isc_code::dsql_error && ErrorCount() == 0)
          break; // a missing table: the caller creates it and retries
        CountError();
        const uint32_t ec = ErrorCount();
        // Below ten errors each is logged except a bad transaction handle, and the first is logged
        // unless it is a DSQL error. The tenth logs one summary and reschedules the sweep; later
        // errors are silent.
        if ((result != isc_bad_trans_handle && ec < 10) ||
            (result != isc_code::dsql_error && ec == 1))
          WriteLogWithStack(line);
        else if (result != isc_bad_trans_handle && ec == 10 && FDb && *tr) {
          WriteLog(GetName() + ": Ошибок более 10. Result=" + std::to_string(result));
          ScheduleSweep();
        }
        break;
      }
      if (FDb && *tr) {
        bool closed = true;
        if (mode == 0 && result == 0)
          CommitTransaction(tr);
        else if (mode == 0)
          RollbackTransaction(tr);
        else if (mode == 3)
          CommitTransaction(tr);
        else if (mode == 4)
          RollbackTransaction(tr);
        else
          closed = false;
        if (closed)
          CheckStatus();
      }
      // Only modes 0 and 1 go on to the next statement.
      if ((mode != 0 && mode != 1) || script.empty())
        break;
    }
  } catch (const std::exception &e) {
    // The exception text is stored, and the result reached so far is returned.
    SetUpdateException(StampNow() + " " + e.what());
  }
  return result;
}

void THWDataBaser::CreateDayTable(int kind, bool create, std::string &name,
                                  isc_tr_handle *transaction, bool *failed, TDateTime day) {
  // The name is set even when nothing is created.
  name = DayTableName(kind, day);
  if (failed)
    *failed = false;
  if (!create)
    return;
  const std::vector<std::string> statements = DayTableStatements(kind, name);
  // Two threads never create the same table at once.
  std::lock_guard<TItemList> children(Children());
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  const TFBClientApi *api = FBClient();
  isc_tr_handle local = 0;
  isc_tr_handle *tr = transaction ? transaction : &local;
  // An empty statement list counts as a failure.
  bool anyFailed = statements.empty();
  if (!api || !FDb) {
    if (failed)
      *failed = true;
    return;
  }
  // An open transaction, such as the writer's FWriteTr from Init, is committed first. The
  // statements then run in a fresh one that is committed straight after.
  if (*tr) {
    CommitTransaction(tr);
    CheckStatus();
  }
  StartTransaction(tr);
  CheckStatus();
  // Every statement is run even after one fails; a failure only sets the flag.
  for (const std::string &s : statements)
    if (api->isc_dsql_execute_immediate(FStatus, &FDb, tr, 0, s.c_str(), kDialect, nullptr))
      anyFailed = true;
  if (*tr) {
    CommitTransaction(tr);
    CheckStatus();
  }
  if (failed)
    *failed = anyFailed;
}

bool THWDataBaser::CreateDayTable(int prefix, bool create, std::string &name, bool &created,
                                  TDateTime time) {
  bool failed = false;
  CreateDayTable(prefix, create, name, nullptr, &failed, time);
  // Created only when it was requested and nothing failed; with create false this returns true.
  created = create && !failed;
  return !failed;
}

namespace {

void CollectTags(THWItem *item, std::vector<TTag *> &tags) {
  std::lock_guard<TItemList> g(item->Children());
  // Depth first, with each parent's list locked while its subtree is walked. Tags nested inside
  // tags are collected too.
  for (THWItem *child : item->Children().Items()) {
    if (auto *tag = dynamic_cast<TTag *>(child))
      tags.push_back(tag);
    CollectTags(child, tags);
  }
}

// The first max characters of a UTF-8 text: a column's length counts
// characters, and a cut inside a character would make the text invalid.
std::string Cut(std::string text, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == max) {
      text.resize(i);
      break;
    }
  return text;
}

} // namespace

bool THWDataBaser::RebuildTagsTable() {
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  THWItem *root = sys ? sys->GetTagsRoot() : nullptr;
  // Needs the history role, an enabled device and a tag root with children.
  if (!FIsHistory.load() || !Enabled() || !root || root->Children().Count() == 0)
    return false;
  std::vector<TTag *> tags;
  CollectTags(root, tags);
  PostHookMessage("Обновление таблицы тегов в БД", 1, this, true);
  TSQLStatement s("select VAL from TAGS where ID=?", this);
  if (!s.Attached())
    return false;
  // Current database values are read back into the tags first, so they survive the delete below
  // and are written again. A tag with no row keeps its own value.
  for (TTag *tag : tags) {
    s.SetParams({TSQLParam::Int(tag->GetID())});
    if (s.Open() && s.Next() && !s.FieldIsNull(0))
      tag->SetInternalValue(s.FieldAsFloat(0));
  }
  auto fail = [&](const std::string &what) {
    PostHookMessage(what, 3, this, true);
    PostHookMessage(s.CheckError(), 3, this, true);
    s.Rollback();
    return false;
  };
  // The delete, the generator reset and the inserts share one transaction; fail rolls all of it
  // back.
  s.SetSQL("delete from tags");
  if (!s.ExecSQL())
    return fail(s.SQL());
  s.SetSQL("set generator Tags_gen to 0");
  if (!s.ExecSQL())
    return fail(s.SQL());
  const std::string insert =
      "insert into tags(id,parentid,sname,fname,val,dim,comment) values (?,?,?,?,?,?,?)";
  s.SetSQL(insert);
  // Row 0 carries the system name and the file age, which is the stamp Connect compares.
  s.SetParams({TSQLParam::Int(0), TSQLParam::Int(0), TSQLParam::Str(Cut(sys->GetName(), 128)),
               TSQLParam::Str(""), TSQLParam::Real(sys->FileAge()), TSQLParam::Str(""),
               TSQLParam::Str("")});
  if (!s.ExecSQL())
    return fail(insert);
  for (TTag *tag : tags) {
    std::string comment = tag->GetComment();
    // Semicolons in comments become spaces.
    std::replace(comment.begin(), comment.end(), ';', ' ');
    THWItem *parent = tag->Parent();
    // Texts are cut to characters: 128 for the short name, 256 for the path, 16 for the unit and
    // 128 for the comment.
    s.SetParams({TSQLParam::Int(tag->GetID()), TSQLParam::Int(parent ? parent->GetID() : 0),
                 TSQLParam::Str(Cut(GetParentedName(tag), 128)),
                 TSQLParam::Str(Cut(GetItemPath(tag, root), 256)),
                 TSQLParam::Real(tag->InternalValue()), TSQLParam::Str(Cut(tag->Dimension(), 16)),
                 TSQLParam::Str(Cut(comment, 128))});
    if (!s.ExecSQL())
      return fail(insert + " " + GetParentedName(tag));
  }
  if (!s.Commit()) {
    PostHookMessage(s.CheckError(), 3, this, true);
    return false;
  }
  return true;
}

void THWDataBaser::QueueStatement(const std::string &sql, std::vector<TSQLParam> params) {
  std::lock_guard<std::mutex> g(FQueueLock);
  // Only appends under FQueueLock, so any thread may call it; the statement runs later, not here.
  FQueue.push_back({sql, std::move(params)});
}

void THWDataBaser::QueueUserChange(const TUserChangeRow &row) {
  // Uses the row's own time with rc_id -1; texts are cut to 24, 24, 24 and 32 characters.
  QueueStatement("insert into rc_history(tm,rc_id,id,prev,val,tprev,tval,username,hostname) "
                 "values (?,?,?,?,?,?,?,?,?)",
                 {TSQLParam::Time(row.Time), TSQLParam::Int(-1), TSQLParam::Int(row.ID),
                  TSQLParam::Real(row.Prev), TSQLParam::Real(row.Value),
                  TSQLParam::Str(Cut(row.PrevText, 24)), TSQLParam::Str(Cut(row.ValueText, 24)),
                  TSQLParam::Str(Cut(row.UserName, 24)), TSQLParam::Str(Cut(row.HostName, 32))});
}

bool THWDataBaser::RecordOperatorChange(const TUserChangeRow &row) {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  isc_tr_handle tr = 0;
  // Mode 2 with an empty text only starts the transaction.
  ISC_STATUS r = ExecSQL("", 2, &tr);
  // With no attachment, ExecSQL returns 0 without starting anything, so a missing handle is
  // treated as a failure.
  if (r == 0 && !tr)
    r = -1;
  // Unlike QueueUserChange, this row takes the server's 'NOW' as its time.
  if (r == 0)
    r = ExecSQL("insert into rc_history(tm,rc_id,id,prev,val,tprev,tval,username,hostname) "
                "values ('NOW',-1,?,?,?,?,?,?,?)",
                {TSQLParam::Int(row.ID), TSQLParam::Real(row.Prev), TSQLParam::Real(row.Value),
                 TSQLParam::Str(Cut(row.PrevText, 24)), TSQLParam::Str(Cut(row.ValueText, 24)),
                 TSQLParam::Str(Cut(row.UserName, 24)), TSQLParam::Str(Cut(row.HostName, 32))},
                1, &tr);
  // The history row and the tag value are committed together or not at all.
  if (r == 0)
    r = ExecSQL("update tags set val=? where ID=?",
                {TSQLParam::Real(row.Value), TSQLParam::Int(row.ID)}, 1, &tr);
  // The commit itself, so that its failure counts too.
  if (r == 0 && CommitTransaction(&tr))
    return true;
  // On any failure both statements are undone, for example the insert when the update fails.
  if (tr)
    RollbackTransaction(&tr);
  return false;
}

void THWDataBaser::ScheduleSweep() {
  // Half the sweep period in milliseconds: 24 hours gives 43200000.
  const int64_t range = static_cast<int64_t>(SweepPeriod()) * 3600000 / 2;
  int64_t r = 0;
  if (range > 0)
    r = std::uniform_int_distribution<int64_t>(0, range - 1)(Random());
  // The next sweep falls between one minute and one minute plus that range from now; a period of 0
  // or less gives exactly one minute.
  FNextSweep = SystemTickMs() + static_cast<uint64_t>(r) + 60000;
}

// ------------------------------------------------------------ life cycle

void THWDataBaser::Init() {
  // Without the client library the device is disabled, but the base Init still runs.
  if (!LoadClientLibrary()) {
    SetEnabled(false);
    SetStatusStr(kClientLibraryMissingText);
    TVDevice::Init();
    return;
  }
  TSQLConnection *none = nullptr;
  // The first device initialised with the library is the history database.
  if (HistoryDataBaser.compare_exchange_strong(none, this) || HistoryDataBaser.load() == this)
    FIsHistory.store(true);
  // Only with creation enabled and not replaying are the day tables for today and tomorrow, kinds
  // 1 and 0, prepared now.
  if (Enabled() && FEnableCreate.load() && !Replaying()) {
    Connect();
    Disconnect();
    Connect();
    const TDateTime today = std::floor(SystemLocalNow());
    std::string name;
    CreateDayTable(1, true, name, &FWriteTr, nullptr, today);
    CreateDayTable(0, true, name, &FWriteTr, nullptr, today);
    CreateDayTable(1, true, name, &FWriteTr, nullptr, today + 1);
    CreateDayTable(0, true, name, &FWriteTr, nullptr, today + 1);
  }
  TVDevice::Init();
}

void THWDataBaser::Start() {
  // Runs only when enabled and not yet active; the cleanup schedule starts from the current tick.
  if (Enabled() && !GetActive()) {
    SetUpdateException("");
    FCleanupClock = static_cast<uint64_t>(CleanupHistoryPeriod()) * 3150000;
    FCleanupTick = SystemTickMs();
    ScheduleSweep();
    Connect();
  }
  TVDevice::Start();
}

void THWDataBaser::Stop() {
  // The base stop comes first, so the writer's transactions are closed only after the worker is
  // done with them.
  TVDevice::Stop();
  if (Enabled()) {
    // The worker has ended: what it left open is committed here.
    std::lock_guard<std::recursive_mutex> g(FConnLock);
    CommitWrite();
    CommitTransaction(&FStatTr);
    CheckStatus();
  }
}

void THWDataBaser::Done() {
  // The cleanup thread is stopped before the attachment it may share goes away.
  StopCleanup();
  Disconnect();
  TVDevice::Done();
}

void StartHWDataBaseUnit() {
  RegisterHWClass(&THWDataBaser::StaticClass());
}
