// The users database device: loads the plant's users, categories, groups,
// application entries and work shifts from Firebird into the item tree,
// falls back to a secondary server, creates a missing database with its
// seed, fills the login tree, records logins and logouts in the history
// database, logs users out at the end of their shift and backs the database
// up with the server's backup tool.
//
// Threads: Init, Done, loading, the login tree and the property writers run
// on the GUI thread, which owns the users part of the tree. update runs on
// the worker and touches no user object: it reads the shift table (copied
// under a lock) and an atomic flag for the current user.
#pragma once

#include "db/SQLStatement.h"
#include "engine/HWVDevice.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class QTreeWidget;
class TUserObject;
class TGroupObject;

// One node of the login tree: a category with its allowed users.
struct TLoginTreeCategory {
  THWItem *Category = nullptr;
  std::string Name;
  std::vector<TUserObject *> Users;
};

// What a login or logout row records of a user (kept apart from the object,
// which a reload frees).
struct TUserEventData {
  int32_t UserID = 0;
  std::string Name, Prog, Host, IP;
};

class THWUsersDataBaser : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  enum TServerNameUsed { NeedCheckConnetion, SecondaryNotAvaiabled, Primary, Secondary };
  Q_ENUM(TServerNameUsed)

private:
  Q_PROPERTY(QString DatabaseName READ DatabaseNameProp WRITE SetDatabaseNameProp)
  Q_PROPERTY(QString UserName READ UserNameProp WRITE SetUserNameProp)
  // Read from old project files and used, never written to one.
  Q_PROPERTY(QString Password READ PasswordProp WRITE SetPasswordProp STORED false)
  Q_PROPERTY(QString ServerName READ ServerNameProp WRITE SetServerNameProp)
  Q_PROPERTY(QString ServerNamePrimary READ ServerNamePrimaryProp)
  Q_PROPERTY(QString ServerNameSecondary READ ServerNameSecondaryProp)
  Q_PROPERTY(TServerNameUsed ServerNameUsed READ ServerNameUsed)
  Q_PROPERTY(QString ActiveServerName READ ActiveServerNameProp)
  Q_PROPERTY(bool EnableCreateNewDatabase READ EnableCreateNewDatabase WRITE
                 SetEnableCreateNewDatabase)
  Q_PROPERTY(bool ForceEndPeriod READ ForceEndPeriod WRITE SetForceEndPeriod)
  Q_PROPERTY(int TimeoutToConnect READ TimeoutToConnect WRITE SetTimeoutToConnect)

public:
  explicit THWUsersDataBaser(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWUsersDataBaser() override;

  static std::string ClassDescription(THWItemClass cls);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
  static TNoticeInterest NoticeInterest();
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override;

  int GetImageIndex() override; // 78
  bool HasOwnThread() override { return true; }
  void Init() override;
  void Done() override;
  void update() override;
  void SetStatus(int32_t code) override;

  // ---- properties
  std::string DatabaseName() const;
  void SetDatabaseName(const std::string &value);
  std::string UserName() const;
  void SetUserName(const std::string &value);
  // "********" when a password is held; a star-only value never replaces it.
  std::string GetPassword() const;
  void SetPassword(const std::string &value);
  std::string ServerName() const;
  void SetServerName(const std::string &value);
  std::string ServerNamePrimary() const;
  std::string ServerNameSecondary() const;
  TServerNameUsed ServerNameUsed() const { return FServerNameUsed.load(); }
  std::string ActiveServerName() const;
  bool EnableCreateNewDatabase() const { return FEnableCreate.load(); }
  void SetEnableCreateNewDatabase(bool value) { FEnableCreate.store(value); }
  bool ForceEndPeriod() const { return FForceEndPeriod.load(); }
  void SetForceEndPeriod(bool value) { FForceEndPeriod.store(value); }
  int TimeoutToConnect() const { return FTimeoutToConnect.load(); }
  void SetTimeoutToConnect(int value) { FTimeoutToConnect.store(value); }

  // ---- the database
  // "host/port:DatabaseName" of ActiveServerName (port 3050 when none); the
  // bare DatabaseName for an empty server name (the embedded engine).
  std::string GetConnectionString() const;
  // The parameter block other windows' statements take.
  std::string GetParameterBlock() const;
  void Connect();
  void Disconnect();
  bool Connected() const { return FDb && FDb->Attached(); }
  // The CREATE DATABASE statement's ISC code (0: created).
  ISC_STATUS CreateDatabase();
  // Modes: 0 automatic (commit after), 1 in the open transaction, 2 start,
  // 3 commit, 4 rollback. The SQL code of the last statement.
  int ExecSQL(const std::string &script, int mode);
  // One statement with bound parameters, in the open transaction.
  int ExecSQL(const std::string &statement, const std::vector<TSQLParam> &params);
  void CreateRootFolders();
  void LoadUsers();
  THWItem *CategoriesFolder() const { return GetChild(0); }
  THWItem *GroupsFolder() const { return GetChild(1); }

  // ---- users
  // Every user object (with onlyAllowed, those the login tree lists).
  void CollectUsers(std::vector<TUserObject *> &list, bool onlyAllowed);
  // The login tree without a display; Selected is the current user when listed.
  std::vector<TLoginTreeCategory> ComputeUsersTree(bool onlyAllowed, TUserObject **selected);
  void FillUsersTree(QTreeWidget *nodes, bool onlyAllowed);
  // Whether the host of ActiveServerName lies outside the local network.
  bool OverInternet() const;
  bool UserAllowed(TUserObject *user, bool internet) const;
  // The loaded user of exactly that name; GUI thread.
  TUserObject *FindUserByName(const std::string &name);
  void LogUserEvent(TUserObject *user, int event);
  void LogUserEvent(const TUserEventData &user, int event);

  // ---- shifts
  struct TShift {
    uint16_t BeginHour = 0, BeginMin = 0, BeginSec = 0;
    uint16_t EndHour = 0, EndMin = 0, EndSec = 0;
  };
  std::vector<TShift> Shifts() const;
  // One pass of the shift check at now (update uses the clock).
  void CheckShiftEnd(TDateTime now);
  // The last check time is process-wide; the device's start sets it.
  static void ResetShiftCheck(TDateTime now);

  // ---- backup
  void StartBackup(bool start);
  bool BackupRunning() const;
  std::string BackupStatus() const;
  // Waits for a running backup's wait thread to end.
  void WaitBackupEnded();
  // The tool's wait in ms (300,000 by default; tests shorten it).
  void SetBackupWaitMs(int ms) { FBackupWaitMs.store(ms); }
  // The argument vector of the last start (for checks: it never holds the password).
  std::vector<std::string> LastBackupArgv() const;
  std::string BackupTool() const;
  void SetBackupTool(const std::string &tool);
  std::string BackupFolder() const;
  void SetBackupFolder(const std::string &folder);

private:
  QString DatabaseNameProp() const { return QString::fromStdString(DatabaseName()); }
  void SetDatabaseNameProp(const QString &v) { SetDatabaseName(v.toStdString()); }
  QString UserNameProp() const { return QString::fromStdString(UserName()); }
  void SetUserNameProp(const QString &v) { SetUserName(v.toStdString()); }
  QString PasswordProp() const { return QString::fromStdString(GetPassword()); }
  void SetPasswordProp(const QString &v) { SetPassword(v.toStdString()); }
  QString ServerNameProp() const { return QString::fromStdString(ServerName()); }
  void SetServerNameProp(const QString &v) { SetServerName(v.toStdString()); }
  QString ServerNamePrimaryProp() const { return QString::fromStdString(ServerNamePrimary()); }
  QString ServerNameSecondaryProp() const {
    return QString::fromStdString(ServerNameSecondary());
  }
  QString ActiveServerNameProp() const { return QString::fromStdString(ActiveServerName()); }

  void SetStatusFrom(TSQLStatement &statement);
  void Reconnect();
  void ConvertClearPasswords(const std::vector<TUserObject *> &users);
  void UpdateShiftFlag(THWItem *user);
  void BackupWait(pid_t pid, int waitMs);

  mutable std::mutex FLock; // the text properties
  std::string FDatabaseName, FUserName = "sysdba", FPassword, FServerName = "localhost";
  std::string FPrimary = "localhost", FSecondary;
  std::atomic<TServerNameUsed> FServerNameUsed{NeedCheckConnetion};
  std::atomic<bool> FEnableCreate{false}, FForceEndPeriod{false};
  std::atomic<int> FTimeoutToConnect{60};
  std::unique_ptr<TSQLStatement> FDb; // the device's own attachment

  mutable std::mutex FShiftLock;
  std::vector<TShift> FShifts;
  std::atomic<bool> FUserLogsOutAtShiftEnd{false};
  bool FLoading = false; // notices of the reload's own user changes are not booked

  mutable std::mutex FBackupLock;
  bool FBackupRunning = false;
  std::string FBackupStatus, FBackupTool, FBackupFolder;
  std::vector<std::string> FLastBackupArgv;
  std::thread FBackupThread;
  std::atomic<int> FBackupWaitMs{300000};
};

// The name of the configuration editor, whose login tree also lists users
// with the configuration-editing or administration right.
inline constexpr const char *kConfigEditorProgram = "Brelmont";
// The backup tool when the deployment names none.
inline constexpr const char *kDefaultBackupTool = "/usr/bin/gbak";

void RegisterUsersDataBaserClass();
