// The writer of THWDataBaser: the archive ring, the worker pass that drains it
// into the day tables, the statement queue and the periodic maintenance.
#include "db/HWDataBase.h"

#include "db/HWDataBaseSchema.h"

#include "HWUtilsFiles.h"
#include "engine/HWSystemDevice.h"
#include "tags/HWTags.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

// The sweep program is started with this process's environment through environ.
extern char **environ;

namespace {

// The number of writes counted since the start of a pass after which update commits the open write
// transaction.
constexpr int kCommitStatements = 500;
// Ten seconds as a fraction of a day, because TDateTime counts days; EnsureWriteTransaction adds
// it to the local time to get the commit deadline.
constexpr double kCommitSeconds = 10.0 / 86400.0;

// True when the statement has no attachment or its last ISC code is one of the network, shutdown
// or bad-handle codes. Callers then drop their statements and reattach instead of counting the row
// as bad.
bool LostConnection(const TSQLStatement &s) {
  if (!s.Attached())
    return true;
  const ISC_STATUS c = s.IscCode();
  return c == isc_code::network_error || c == isc_code::lost_db_connection ||
         c == isc_code::conn_lost || c == isc_code::shutdown || c == isc_code::unavailable ||
         c == isc_net_read_err || c == isc_net_write_err || c == isc_att_shutdown ||
         c == isc_bad_db_handle || c == isc_bad_trans_handle;
}

// The archiving thread's statement: the periodic rows, bound.
class THistoryArchiveStatement : public TArchiveStatement {
public:
  // Its own attachment by the device's connection string, so nothing here
  // refers to the device once it is gone.
  explicit THistoryArchiveStatement(THWDataBaser *db)
      : FDb(db), FStmt("", db->ParameterBlock(), db->ConnectionString()) {}
  // A non-finite value is skipped but reported as written, so the archiving thread moves on. The
  // SQL text is set only when it differs, so rows for the same table reuse the prepared statement.
  // The parameter order (time, ID, value, quality) matches the row's SQL.
  bool ExecPeriodicInsert(const TPeriodicRow &row) override {
    if (!std::isfinite(row.Value))
      return true;
    if (FStmt.SQL() != row.SQL)
      FStmt.SetSQL(row.SQL);
    FStmt.SetParams({TSQLParam::Time(row.Time), TSQLParam::Int(row.ID),
                     TSQLParam::Real(row.Value), TSQLParam::Int(row.Quality)});
    return FStmt.ExecSQL();
  }
  void Commit() override { FStmt.Commit(); }
  // The SQL is cleared after the rollback, so the next insert prepares its statement again.
  void DropTransaction() override {
    FStmt.Rollback();
    FStmt.SetSQL("");
  }
  THistoryDataBaseSeam *DataBase() override { return FDb; }

private:
  THWDataBaser *FDb;
  TSQLStatement FStmt;
};

} // namespace

// Each archiving thread gets a statement with an attachment of its own.
std::unique_ptr<TArchiveStatement> THWDataBaser::CreateStatement() {
  return std::make_unique<THistoryArchiveStatement>(this);
}

// Each history record is copied into a ring record as alarm, ID, quality, zero, time and value.
// When the ring is full, its oldest record is dropped and counted in FLost. Without a ring,
// nothing is queued.
void THWDataBaser::QueueRecords(const THistoryRecord *records, int count) {
  if (!FRing)
    return;
  // The ring's own put only tries its lock; here a put waits, so no record is
  // lost to a busy writer.
  FRing->Lock();
  for (int i = 0; i < count; ++i) {
    TRingRecord r{records[i].Alarm, records[i].ID, records[i].Quality, 0, records[i].ValueTime,
                  records[i].Value};
    if (FRing->Put(&r) == wpOldestDropped)
      FLost.fetch_add(1);
  }
  FRing->Unlock();
}

// A missing or detached statement is replaced by a fresh one on this device, so callers always get
// an attached statement. A fresh statement has empty SQL, and callers test for that before setting
// it.
TSQLStatement &THWDataBaser::Statement(std::unique_ptr<TSQLStatement> &stmt) {
  if (!stmt || !stmt->Attached())
    stmt = std::make_unique<TSQLStatement>("", this);
  return *stmt;
}

// The value, alarm, queue and tags statements are rolled back and destroyed, and no write
// transaction is marked open. The next write then starts on new statements.
void THWDataBaser::DropStatements() {
  for (auto *p : {&FValueStmt, &FAlarmStmt, &FQueueStmt, &FTagsStmt})
    if (*p) {
      (*p)->Rollback();
      p->reset();
    }
  FWriteOpen = false;
  FWriteOpenOut.store(false);
}

// Only the first write after a commit or drop sets the flag and the deadline, so the ten seconds
// count from the transaction's first write.
bool THWDataBaser::EnsureWriteTransaction() {
  if (!FWriteOpen) {
    FWriteOpen = true;
    FWriteOpenOut.store(true);
    FCommitDeadline = SystemLocalNow() + kCommitSeconds;
  }
  return true;
}

// Kind 1 writes to the alarms day table with the alarm type as a fifth parameter; kind 0 writes to
// the values day table. At most two attempts are made. A lost connection returns at once with
// connectionLost set. The first other failure commits, creates the day table and retries. The
// second failure counts the record as lost and logs it.
bool THWDataBaser::InsertRow(int kind, const TRingRecord &r, bool &connectionLost) {
  std::unique_ptr<TSQLStatement> &holder = kind == 1 ? FAlarmStmt : FValueStmt;
  // The table is chosen by the record's own time, so a record stamped just before midnight goes
  // into the previous day's table.
  const std::string table = DayTableName(kind, r.Time);
  const std::string sql =
      kind == 1 ? "insert into \"" + table +
                      "\" (gn,tm,id,val,qlt,atype) values (GEN_ID(A_gen,1),?,?,?,?,?)"
                : "insert into \"" + table + "\" (gn,tm,id,val,qlt) values(GEN_ID(H_gen,1),?,?,?,?)";
  for (int attempt = 0; attempt < 2; ++attempt) {
    TSQLStatement &s = Statement(holder);
    if (s.SQL() != sql)
      s.SetSQL(sql);
    std::vector<TSQLParam> p{TSQLParam::Time(r.Time), TSQLParam::Int(r.ID),
                             TSQLParam::Real(r.Value), TSQLParam::Int(r.Quality)};
    if (kind == 1)
      p.push_back(TSQLParam::Int(r.Alarm));
    s.SetParams(std::move(p));
    if (s.ExecSQL())
      return true;
    if (LostConnection(s)) {
      connectionLost = true;
      return false;
    }
    if (attempt == 1) {
      // Given up: the record counts as lost.
      FLost.fetch_add(1);
      WriteLog("THWDataBaser: " + table + " " + s.CheckError());
      return false;
    }
    // Normally the day table is missing: what is open goes first, then the
    // table (or another thread made it already), then the insert once more.
    const uint32_t errors = ErrorCount();
    // A failed commit is treated as a lost connection; CommitWrite has already moved the pending
    // records to FRewrite.
    if (!CommitWrite()) {
      connectionLost = true;
      return false;
    }
    std::string name;
    bool failed = false;
    CreateDayTable(kind, true, name, nullptr, &failed, r.Time);
    SetErrorCountValue(errors);
    EnsureWriteTransaction();
    // The statement was prepared against a table that did not exist, so the retry prepares a new
    // one.
    holder.reset();
  }
  return false;
}

// An alarm record goes into both the alarms and the values tables; a plain record goes only into
// values. The tag's current value is then written to tags. The method returns false only when the
// connection is lost. A non-finite value is skipped with a log line limited per tag ID by
// FNonFiniteLog.
bool THWDataBaser::WriteRecord(const TRingRecord &r) {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  if (!std::isfinite(r.Value)) {
    if (FNonFiniteLog.Due(r.ID, SystemTickMs()))
      WriteLog("THWDataBaser: tag " + std::to_string(r.ID) + " non-finite value skipped");
    return true;
  }
  EnsureWriteTransaction();
  bool lost = false;
  if (r.Alarm != 0) {
    InsertRow(1, r, lost);
    // The alarm insert counts as a write even when it failed without losing the connection.
    FWriteCount.fetch_add(1);
  }
  if (!lost)
    InsertRow(0, r, lost);
  if (lost) {
    // The transaction's records go back to the front, this one after them.
    CountError();
    FRewrite.push_front(r);
    // Pushing the pending records to the front in reverse keeps them in order ahead of r. For
    // example, pending A, B with r gives A, B, r.
    for (auto it = FPending.rbegin(); it != FPending.rend(); ++it)
      FRewrite.push_front(*it);
    FPending.clear();
    DropStatements();
    return false;
  }
  // The record is kept until commit, so a rolled-back transaction can be written again.
  FPending.push_back(r);
  if (TTag *tag = FindTagByID(r.ID)) {
    const double value = tag->Snapshot().Value;
    if (std::isfinite(value)) {
      // The tags update is best effort: its result is not checked, and it is committed apart from
      // the day-table inserts.
      TSQLStatement &t = Statement(FTagsStmt);
      if (t.SQL().empty())
        t.SetSQL("update tags set val=? where ID=?");
      t.SetParams({TSQLParam::Real(value), TSQLParam::Int(r.ID)});
      t.ExecSQL();
    }
  }
  FWriteCount.fetch_add(1);
  const uint64_t now = SystemTickMs();
  // The ticks between written records add up in FCleanupClock; Maintenance starts a cleanup once
  // it exceeds the cleanup period in hours.
  FCleanupClock += now - FCleanupTick;
  FCleanupTick = now;
  return true;
}

// Every write statement with an open transaction is committed, and the open-transaction flags are
// cleared whatever the outcome. On success, the pending records are forgotten. On any failure,
// they return to the front of FRewrite and all statements are dropped. The tags statement is
// committed last, and its outcome does not affect the result.
bool THWDataBaser::CommitWrite() {
  std::lock_guard<std::recursive_mutex> g(FConnLock);
  bool ok = true;
  for (auto *p : {&FValueStmt, &FAlarmStmt, &FQueueStmt})
    if (*p && !(*p)->TransactionClosed() && !(*p)->Commit())
      ok = false;
  if (FWriteOpen) {
    FCommitCount.fetch_add(1);
    FWriteOpen = false;
    FWriteOpenOut.store(false);
  }
  if (ok) {
    FPending.clear();
  } else {
    // Rolled back: the records are written again first.
    CountError();
    for (auto it = FPending.rbegin(); it != FPending.rend(); ++it)
      FRewrite.push_front(*it);
    FPending.clear();
    DropStatements();
  }
  if (FTagsStmt && !FTagsStmt->TransactionClosed())
    FTagsStmt->Commit();
  return ok;
}

// Up to max queued statements run in order. The front entry is copied under the queue lock and
// removed only after it ran, so a lost connection leaves it queued for the next pass. A statement
// failing for any other reason is logged and removed anyway.
void THWDataBaser::RunQueued(size_t max) {
  for (size_t n = 0; n < max; ++n) {
    TQueuedStatement q;
    {
      std::lock_guard<std::mutex> g(FQueueLock);
      if (FQueue.empty())
        return;
      q = FQueue.front();
    }
    std::lock_guard<std::recursive_mutex> c(FConnLock);
    EnsureWriteTransaction();
    TSQLStatement &s = Statement(FQueueStmt);
    s.SetSQL(q.SQL);
    if (!q.Params.empty())
      s.SetParams(q.Params);
    bool ok = s.ExecSQL();
    if (!ok && LostConnection(s)) {
      DropStatements();
      return; // stays queued
    }
    if (!ok)
      WriteLog("THWDataBaser: '" + q.SQL + "' " + s.CheckError());
    FWriteCount.fetch_add(1);
    std::lock_guard<std::mutex> g(FQueueLock);
    if (!FQueue.empty())
      FQueue.pop_front();
  }
}

// At most once a minute, the number of records lost since the last line is logged; for example,
// 130 lost with 100 already logged gives 30. FLastLostLog of 0 means nothing was logged yet, so
// the first loss is reported at once.
void THWDataBaser::LogLost() {
  const int lost = FLost.load();
  const uint64_t now = SystemTickMs();
  if (lost != FLostLogged && (FLastLostLog == 0 || now - FLastLostLog >= 60000)) {
    WriteLog(Format("THWDataBaser: втрачено %d архівних записів", lost - FLostLogged));
    FLostLogged = lost;
    FLastLostLog = now;
  }
}

// One worker pass. With writing on, it writes up to kPassRecords records before the deadline,
// rewrites first and then the ring. It then runs up to 20 queued statements and commits when the
// thresholds are reached. With writing off, only queued statements run and the ring is emptied.
// More than five errors or an overrun then resets the counters, reports the overrun, commits,
// brings the cleanup and sweep forward and reattaches.
void THWDataBaser::update() {
  FirstUpdateEvent().Set();
  BeforeUpdate();
  const uint64_t deadline = SystemTickMs() + static_cast<uint64_t>(WaitTimeOut());
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  const bool writing = sys && FIsHistory.load() && FEnableWrite.load() && !Replaying();
  if (writing) {
    // The write count is marked when records wait, so kCommitStatements counts this pass's writes.
    if (FRing->GetCount() > 0 || !FRewrite.empty())
      FCountAtRecords = WriteCount();
    for (int n = 0; n < kPassRecords && GetActive() && SystemTickMs() < deadline; ++n) {
      TRingRecord r;
      if (!FRewrite.empty()) {
        r = FRewrite.front();
        FRewrite.pop_front();
      } else {
        FRing->Lock();
        const int got = FRing->Get(&r);
        FRing->Unlock();
        if (got == 0)
          break;
      }
      if (!WriteRecord(r)) {
        // The connection is gone: reattach and go on next pass.
        std::lock_guard<std::recursive_mutex> g(FConnLock);
        Reconnect();
        break;
      }
    }
    RunQueued(20);
    // The commit happens after 500 writes since the mark, after the ten-second deadline, or when
    // the device stops; otherwise only the tags update is committed.
    if (FWriteOpen && (WriteCount() - FCountAtRecords >= kCommitStatements ||
                       SystemLocalNow() > FCommitDeadline || !GetActive()))
      CommitWrite();
    else if (FTagsStmt && !FTagsStmt->TransactionClosed())
      FTagsStmt->Commit();
    // A 10 ms pause that a stop request ends early.
    StopRequestEvent().Wait(10);
    if (!ReplayPlaying.load() && Enabled() && !Replaying())
      Maintenance();
  } else {
    StopRequestEvent().Wait(5);
    bool any;
    {
      std::lock_guard<std::mutex> g(FQueueLock);
      any = !FQueue.empty();
    }
    if (any) {
      RunQueued(static_cast<size_t>(-1));
      CommitWrite();
    }
    // Writing switched on during this pass: its records are the next pass's.
    if (!(sys && FIsHistory.load() && FEnableWrite.load() && !Replaying()))
      FRing->Clear();
  }
  LogLost();
  TVDevice::update();
  if (ErrorCount() > 5 || SystemTickMs() > deadline) {
    SetErrorCountValue(0);
    FUpdateCount.store(0);
    SetUpdateException("Превышено время цикла");
    // The waiting records stay: they are written by the next passes.
    if (Enabled()) {
      CommitWrite();
      // 3150000 ms per period hour puts the clock at 87.5% of the 3600000-per-hour threshold in
      // Maintenance. For example, a 24-hour period gives 75600000 against 86400000, so a cleanup
      // starts after three more hours of writing.
      FCleanupClock = static_cast<uint64_t>(CleanupHistoryPeriod()) * 3150000;
      ScheduleSweep();
      if (FEnableCreate.load() && sys && !Replaying()) {
        std::lock_guard<std::recursive_mutex> g(FConnLock);
        Reconnect();
      }
    }
  }
}

// ------------------------------------------------------------ maintenance

void THWDataBaser::Maintenance() {
  // The cleanup thread mark is cleared once its thread has ended. A cleanup starts when the clock
  // passes the period, and the sweep program runs when forced or due. On every 200th update, index
  // statistics of today's tables are refreshed in minute 59, and tomorrow's tables are created at
  // 12:00–12:01 and 23:00–23:01.
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  const int period = CleanupHistoryPeriod();
  if (FCleanupState && FCleanupThreadID.load() != 0) {
    std::lock_guard<std::mutex> g(FCleanupState->Lock);
    if (!FCleanupState->Running)
      FCleanupThreadID.store(0);
  }
  if (period > 0 && FCleanupClock > static_cast<uint64_t>(period) * 3600000) {
    FCleanupClock = 0;
    StartCleanup();
  }
  const uint64_t tick = SystemTickMs();
  if (FForceSweep.load() ||
      (tick > FNextSweep && SweepPeriod() >= 1 && !SweepProgram().empty())) {
    const bool forced = FForceSweep.load();
    if (sys && forced)
      sys->SetModified(FSavedModified);
    // A forced sweep leaves the next one due within 10 s. A periodic sweep adds up to two random
    // minutes to the period; for example, a 6-hour period gives 21600000 to 21719999 ms.
    FNextSweep = tick + (forced ? std::rand() % 10000
                                : static_cast<uint64_t>(SweepPeriod()) * 3600000 +
                                      std::rand() % 120000);
    FForceSweep.store(false);
    FSavedModified = false;
    RunSweep();
  }
  if (UpdateCount() % 200 != 0)
    return;
  const TDateTime now = SystemLocalNow();
  int h, n, s, ms;
  DecodeTime(now, h, n, s, ms);
  // FLastStatMinute limits the refresh to one run per minute 59, and only when a 200th update
  // falls in that minute.
  if (n != FLastStatMinute && n == 59) {
    std::lock_guard<std::recursive_mutex> g(FConnLock);
    const TFBClientApi *api = FBClient();
    if (api && FDb) {
      if (!FStatTr)
        StartTransaction(&FStatTr);
      CheckStatus();
      for (int kind : {0, 1}) {
        const std::string text =
            "execute block as declare variable iname varchar(32); begin  for select "
            "RDB$INDEX_NAME from rdb$indices    where rdb$relation_name='" +
            DayTableName(kind, now) +
            "' into :iname do begin     execute statement 'SET STATISTICS INDEX ' || iname;  "
            "end end";
        // The statement runs with SQL dialect 3 and no output.
        api->isc_dsql_execute_immediate(FStatus, &FDb, &FStatTr, 0, text.c_str(), 3, nullptr);
        CheckStatus();
      }
      CommitTransaction(&FStatTr);
      CheckStatus();
    }
  }
  // Two hours and two minutes each give creation several chances. Errors are swallowed, because
  // the tables may already exist.
  if ((h == 12 || h == 23) && (n == 0 || n == 1) && n != FLastStatMinute) {
    try {
      std::string name;
      // floor(now) + 1 is the next midnight, so tomorrow's tables exist before that day's first
      // record.
      const TDateTime tomorrow = std::floor(now) + 1;
      CreateDayTable(1, true, name, &FStatTr, nullptr, tomorrow);
      CreateDayTable(0, true, name, &FStatTr, nullptr, tomorrow);
    } catch (...) {
    }
  }
  FLastStatMinute = n;
}

// Nothing starts while a cleanup runs; otherwise the previous thread is joined and a new one
// starts, sharing a TCleanupState with the device. The thread drops the alarms and values day
// tables of ten days, going back from now minus the history depth. It publishes its attachment in
// the state so StopCleanup can cancel it, and marks its end under the state lock.
void THWDataBaser::StartCleanup() {
  if (FCleanupState) {
    {
      std::lock_guard<std::mutex> g(FCleanupState->Lock);
      if (FCleanupState->Running)
        return;
    }
    if (FCleanup.joinable())
      FCleanup.join();
  }
  auto state = std::make_shared<TCleanupState>();
  FCleanupState = state;
  // The value 1 only marks that a cleanup is running; Maintenance clears it when the thread has
  // ended.
  FCleanupThreadID.store(1);
  const int depth = HistoryDepth();
  // The thread's own attachment, by connection string: it refers to nothing
  // of the device, and its errors count nowhere.
  const std::string dpb = ParameterBlock(), conn = GetConnectionString();
  FCleanup = std::thread([state, depth, dpb, conn] {
    setpriority(PRIO_PROCESS, 0, 5); // below normal, best effort
    if (depth > 0 && !state->Stop.load()) {
      try {
        TSQLStatement s("", dpb, conn);
        {
          std::lock_guard<std::mutex> g(state->Lock);
          state->Db = s.DbHandle();
        }
        // For example, a depth of 30 drops the tables of days now−30 down to now−39.
        const TDateTime d0 = SystemLocalNow() - depth;
        for (int i = 0; i < 10 && !state->Stop.load(); ++i) {
          const TDateTime d = d0 - i;
          s.SetSQL(" drop table \"" + DayTableName(1, d) + "\"");
          if (s.ExecSQL())
            s.Commit();
          else
            s.Rollback();
          // A stop cancels the statement running: the next one must not
          // start and wait again.
          if (state->Stop.load())
            break;
          s.SetSQL(" drop table \"" + DayTableName(0, d) + "\"");
          // A values table that cannot be dropped ends the run, while a failed alarms drop only
          // rolls back.
          if (!s.ExecSQL()) {
            s.Rollback();
            break;
          }
          s.Commit();
        }
        std::lock_guard<std::mutex> g(state->Lock);
        state->Db = 0;
      } catch (...) {
      }
    }
    std::lock_guard<std::mutex> g(state->Lock);
    state->Db = 0;
    state->Running = false;
    state->Ended.notify_all();
  });
}

// The state is taken from the device, Stop is set, the thread's running statement is cancelled,
// and the method waits up to 20 s. A thread that ended is joined. One still running is detached
// with a log line and keeps its shared state. Without a state, only an older thread is joined.
void THWDataBaser::StopCleanup() {
  std::shared_ptr<TCleanupState> state = std::move(FCleanupState);
  if (!state) {
    if (FCleanup.joinable())
      FCleanup.join();
    return;
  }
  state->Stop.store(true);
  std::unique_lock<std::mutex> g(state->Lock);
  // The statement running now is cancelled on the thread's own attachment.
  if (state->Db)
    if (const TFBClientApi *api = FBClient()) {
      ISC_STATUS_ARRAY st{};
      isc_db_handle h = state->Db;
      // fb_cancel_raise makes the statement running on the thread's attachment fail, so the thread
      // reaches its Stop check.
      api->fb_cancel_operation(st, &h, fb_cancel_raise);
    }
  const bool ended = state->Ended.wait_for(g, std::chrono::seconds(20), [&] { return !state->Running; });
  g.unlock();
  if (ended) {
    if (FCleanup.joinable())
      FCleanup.join();
  } else {
    WriteLog("THWDataBaser: очищення бази даних не закінчилося за 20 с");
    if (FCleanup.joinable())
      FCleanup.detach(); // it keeps its own state alive
  }
  FCleanupThreadID.store(0);
}

// The sweep program is spawned with the connection string as its only argument and this process's
// environment. A failed spawn is logged, and a detached thread reaps the child so that no zombie
// stays.
void THWDataBaser::RunSweep() {
  const std::string program = SweepProgram();
  if (program.empty())
    return;
  const std::string conn = GetConnectionString();
  std::vector<char *> argv{const_cast<char *>(program.c_str()), const_cast<char *>(conn.c_str()),
                           nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    WriteLog("THWDataBaser: " + program + " не запущено");
    return;
  }
  // Reaped in the background so the writer never waits on it.
  std::thread([pid] {
    int st = 0;
    waitpid(pid, &st, 0);
  }).detach();
}
