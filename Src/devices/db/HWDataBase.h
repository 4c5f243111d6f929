// THWDataBaser: the history database device. It owns one attachment shared by
// its own calls (ExecSQL, day tables, the writer), creates the database when
// it is missing, keeps the tag catalogue TAGS in step with the configuration
// and, in its worker thread, drains the archive ring into the day tables.
#pragma once

#include "HWCoreSeams.h"
#include "HWUtilsFiles.h"
#include "db/FBClient.h"
#include "db/SQLConnection.h"
#include "db/SQLStatement.h"
#include "engine/HWDevMemory.h"
#include "engine/HWVDevice.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>



// One queued statement with its "?" values.
struct TQueuedStatement {
  std::string SQL;
  std::vector<TSQLParam> Params;
};

class THWDataBaser : public TVDevice, public THistoryDataBaseSeam, public TSQLConnection {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString DatabaseName READ DatabaseNameProp WRITE SetDatabaseNameProp)
  Q_PROPERTY(QString UserName READ UserNameProp WRITE SetUserNameProp)
  Q_PROPERTY(QString Password READ PasswordProp WRITE SetPasswordProp)
  Q_PROPERTY(QString ServerName READ ServerNameProp WRITE SetServerNameProp)
  Q_PROPERTY(bool EnableCreateNewDatabase READ EnableCreateNewDatabase WRITE
                 SetEnableCreateNewDatabase)
  Q_PROPERTY(bool EnableWriteToDB READ EnableWriteToDBProp WRITE SetEnableWriteToDB)
  Q_PROPERTY(int WriteBufferUsed READ WriteBufferUsed STORED false)
  Q_PROPERTY(uint ErrorCount READ ErrorCount STORED false)
  Q_PROPERTY(int HistoryDepth READ HistoryDepth WRITE SetHistoryDepth)
  Q_PROPERTY(int CleanupHistoryPeriod READ CleanupHistoryPeriod WRITE SetCleanupHistoryPeriod)
  Q_PROPERTY(int WaitTimeOut READ WaitTimeOut WRITE SetWaitTimeOut)
  Q_PROPERTY(uint CleanupThreadID READ CleanupThreadID STORED false)
  Q_PROPERTY(uint TransactionHandle READ TransactionHandle STORED false)
  Q_PROPERTY(int TransactionCommitCount READ TransactionCommitCount STORED false)
  Q_PROPERTY(uint WriteCount READ WriteCount STORED false)
  Q_PROPERTY(int SweepPeriod READ SweepPeriod WRITE SetSweepPeriod)
  Q_PROPERTY(QString SweepProgram READ SweepProgramProp WRITE SetSweepProgramProp)
  Q_PROPERTY(bool ForceSweep READ ForceSweep WRITE SetForceSweep)
  Q_PROPERTY(TWriteBuffer *WriteBuffer READ WriteBuffer STORED false)
  Q_PROPERTY(uint DBHandle READ DBHandle STORED false)
  Q_PROPERTY(QString SQLLastError READ SQLLastErrorProp STORED false)
  Q_PROPERTY(int TimeoutToConnect READ TimeoutToConnect WRITE SetTimeoutToConnect)

public:
  explicit THWDataBaser(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWDataBaser() override;
  // Deleted while running: the worker ends first, while the members its
  // passes use are whole. One that outlasts the engine's wait is left
  // running, and the base hands it the device to free when it ends.
  static void operator delete(THWDataBaser *p, std::destroying_delete_t);

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override { return 12; }
  bool HasOwnThread() override { return true; }
  void Init() override;
  void Done() override;
  void update() override;
  void Start() override;
  void Stop() override;

  // ---- the connection seam
  std::string ConnectionString() override { return GetConnectionString(); }
  std::string ParameterBlock() override;
  void SetSQLLastError(const std::string &text) override;

  // ---- the history seam
  bool EnableWriteToDB() const override;
  void QueueRecords(const THistoryRecord *records, int count) override;
  bool CreateDayTable(int prefix, bool create, std::string &name, bool &created,
                      TDateTime time) override;
  std::unique_ptr<TArchiveStatement> CreateStatement() override;
  void QueueUserChange(const TUserChangeRow &row) override;
  bool RecordOperatorChange(const TUserChangeRow &row) override;

  // host "/" port ":" DatabaseName; a bare path with an empty ServerName.
  std::string GetConnectionString() const;
  void Connect();
  void Disconnect();
  // The CREATE DATABASE result (0 = created).
  ISC_STATUS CreateDatabase();
  // Modes 0..4; transaction nil: the device's default transaction. The ISC
  // code of the last statement (0 = success).
  ISC_STATUS ExecSQL(const std::string &script, int mode, isc_tr_handle *transaction = nullptr);
  // One statement (not split at ";") with its "?" values bound, in the same
  // modes and with the same retries.
  ISC_STATUS ExecSQL(const std::string &statement, const std::vector<TSQLParam> &params, int mode,
                     isc_tr_handle *transaction = nullptr);
  static std::string DayTableName(int kind, TDateTime day) { return ::DayTableName(kind, day); }
  // The device's form: in transaction (a local one when nil); failed tells
  // whether any of the three statements failed.
  void CreateDayTable(int kind, bool create, std::string &name, isc_tr_handle *transaction,
                      bool *failed, TDateTime day);
  // Rewrites TAGS in one transaction; rolled back whole on any failure.
  bool RebuildTagsTable();
  // Appends a statement with its values; any thread.
  void QueueStatement(const std::string &sql, std::vector<TSQLParam> params = {});
  void ScheduleSweep();

  // ---- properties
  std::string DatabaseName() const;
  void SetDatabaseName(const std::string &v);
  std::string UserName() const;
  void SetUserName(const std::string &v);
  // The real password; the property only ever shows stars.
  std::string PasswordValue() const;
  void SetPassword(const std::string &v);
  std::string ServerName() const;
  void SetServerName(const std::string &v);
  bool EnableCreateNewDatabase() const { return FEnableCreate.load(); }
  void SetEnableCreateNewDatabase(bool v) { FEnableCreate.store(v); }
  bool EnableWriteToDBProp() const { return FEnableWrite.load(); }
  void SetEnableWriteToDB(bool v) { FEnableWrite.store(v); }
  int WriteBufferUsed() const { return FRing ? FRing->GetCount() : 0; }
  int HistoryDepth() const { return FHistoryDepth.load(); }
  void SetHistoryDepth(int v) { FHistoryDepth.store(v); }
  int CleanupHistoryPeriod() const { return FCleanupPeriod.load(); }
  void SetCleanupHistoryPeriod(int v) { FCleanupPeriod.store(v); }
  int WaitTimeOut() const { return FWaitTimeOut.load(); }
  void SetWaitTimeOut(int v);
  uint CleanupThreadID() const { return FCleanupThreadID.load(); }
  uint TransactionHandle() const { return FWriteOpenOut.load() ? 1u : 0u; }
  int TransactionCommitCount() const { return FCommitCount.load(); }
  int SweepPeriod() const { return FSweepPeriod.load(); }
  void SetSweepPeriod(int v) { FSweepPeriod.store(v); }
  std::string SweepProgram() const;
  void SetSweepProgram(const std::string &v);
  bool ForceSweep() const { return FForceSweep.load(); }
  void SetForceSweep(bool v);
  TWriteBuffer *WriteBuffer() const { return FRing.get(); }
  uint DBHandle() const { return FDb; }
  std::string SQLLastError() const;
  int TimeoutToConnect() const { return FTimeoutToConnect.load(); }
  void SetTimeoutToConnect(int v) { FTimeoutToConnect.store(v); }
  // Archive records dropped by a full ring, and rows the writer gave up.
  int LostRecords() const { return FLost.load(); }
  std::recursive_mutex &ConnectionLock() { return FConnLock; }

  // The ring record: the core's record without a tag pointer.
  static constexpr int kRingCapacity = 5000;
  static constexpr int kPassRecords = 1250;

private:
  QString DatabaseNameProp() const { return QString::fromStdString(DatabaseName()); }
  void SetDatabaseNameProp(const QString &v) { SetDatabaseName(v.toStdString()); }
  QString UserNameProp() const { return QString::fromStdString(UserName()); }
  void SetUserNameProp(const QString &v) { SetUserName(v.toStdString()); }
  QString PasswordProp() const;
  void SetPasswordProp(const QString &v) { SetPassword(v.toStdString()); }
  QString ServerNameProp() const { return QString::fromStdString(ServerName()); }
  void SetServerNameProp(const QString &v) { SetServerName(v.toStdString()); }
  QString SweepProgramProp() const { return QString::fromStdString(SweepProgram()); }
  void SetSweepProgramProp(const QString &v) { SetSweepProgram(v.toStdString()); }
  QString SQLLastErrorProp() const { return QString::fromStdString(SQLLastError()); }

  void CheckStatus();
  void CountError() { FErrorCount.fetch_add(1); }
  void SetErrorCountValue(uint32_t v) { FErrorCount.store(v); }
  ISC_STATUS ExecStatements(const std::string &script, const std::vector<TSQLParam> *params,
                            int mode, isc_tr_handle *transaction);
  int ExecuteBound(const std::string &statement, const std::vector<TSQLParam> &params,
                   isc_tr_handle *tr);
  bool StartTransaction(isc_tr_handle *tr);
  bool CommitTransaction(isc_tr_handle *tr);
  void RollbackTransaction(isc_tr_handle *tr);
  bool EnsureWriteTransaction();
  bool Replaying() const;
  bool LocalServer() const;
  void Reconnect();

  // ---- writer
  struct TRingRecord {
    int32_t Alarm, ID, Quality, Pad;
    double Time, Value;
  };
  void WriterPass(bool writing);
  bool WriteRecord(const TRingRecord &r);
  bool InsertRow(int kind, const TRingRecord &r, bool &connectionLost);
  TSQLStatement &Statement(std::unique_ptr<TSQLStatement> &stmt);
  void DropStatements();
  bool CommitWrite();
  void RunQueued(size_t max);
  void Maintenance();
  void StartCleanup();
  void RunSweep();
  void LogLost();

  mutable std::mutex FPropLock;
  std::string FDatabaseName, FUserName = "sysdba", FPassword, FServerName = "localhost",
                             FSweepProgram, FSQLLastError;
  std::atomic<bool> FEnableCreate{false}, FEnableWrite{false}, FForceSweep{false};
  std::atomic<int> FHistoryDepth{0}, FCleanupPeriod{24}, FWaitTimeOut{60000}, FSweepPeriod{24},
      FTimeoutToConnect{60};
  std::atomic<uint> FCleanupThreadID{0};
  std::atomic<int> FCommitCount{0};
  std::atomic<int> FLost{0};
  std::atomic<bool> FIsHistory{false};
  std::atomic<bool> FWriteOpenOut{false};

  std::recursive_mutex FConnLock;
  ISC_STATUS_ARRAY FStatus{};
  isc_db_handle FDb = 0;
  isc_tr_handle FDefaultTr = 0, FWriteTr = 0, FTagsTr = 0, FStatTr = 0;
  std::string FDpb;

  std::unique_ptr<TWriteBuffer> FRing;
  std::mutex FQueueLock;
  std::deque<TQueuedStatement> FQueue;

  // Records of the open write transaction, written again after a failed commit.
  std::vector<TRingRecord> FPending;
  std::deque<TRingRecord> FRewrite;
  THourlyLogGate FNonFiniteLog; // the writer's lines for non-numbers
  std::unique_ptr<TSQLStatement> FTagsStmt, FValueStmt, FAlarmStmt, FQueueStmt;
  bool FWriteOpen = false;
  TDateTime FCommitDeadline = 0;
  uint32_t FCountAtRecords = 0;
  uint64_t FCleanupClock = 0, FCleanupTick = 0, FNextSweep = 0;
  int FLastStatMinute = -1;
  bool FSavedModified = false;
  uint64_t FLastLostLog = 0;
  int FLostLogged = 0;
  // What the cleanup thread uses: shared with it, so a thread left to finish
  // after the stop's time limit outlives the device safely.
  struct TCleanupState {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Running = true;
    std::atomic<bool> Stop{false};
    isc_db_handle Db = 0; // its attachment while it has one, under Lock
  };
  void StopCleanup();
  std::shared_ptr<TCleanupState> FCleanupState;
  std::thread FCleanup;
};

// The history device's unit start: registers the class.
void StartHWDataBaseUnit();
