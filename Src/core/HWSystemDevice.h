// The system device: the parentless device at the top of every
// configuration. It owns the configuration-wide settings, hands out item
// IDs, is the sink of every change notice of the tree and builds (and, after
// a load, re-creates) the seven root folders below it.
//
// Built so far: the stored settings with their setter rules, ID handing, the
// change sink without the user log-in and log-out steps, the modified flag,
// notice forwarding to the notification window, the file name with its date
// stamp, and the project-file hooks (extra data, Loaded, the saving flag).
// The clock, archiving, watchdog, start and stop, the users and rights and
// the replay clock come with the users and run-time work; until then no user
// can be current, so a configuration is never read-only.
#pragma once

#include "HWVDevice.h"

#include <QChar>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <string>

class TSystemDevice : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_CLASSINFO("kind:PathSeparator", "2")
  Q_CLASSINFO("default:ShowExceptionDlg", "1")
  Q_CLASSINFO("default:LockCurrentUser", "0")

public:
  enum TProjectLang { RU, UA, EN };
  Q_ENUM(TProjectLang)
  // Processor n is bit n of the mask.
  enum TProcessorMasks : uint32_t {
    CPU0 = 1u << 0,
    CPU1 = 1u << 1,
    CPU2 = 1u << 2,
    CPU3 = 1u << 3,
    CPU4 = 1u << 4,
    CPU5 = 1u << 5,
    CPU6 = 1u << 6,
    CPU7 = 1u << 7,
    CPU8 = 1u << 8,
    CPU9 = 1u << 9,
    CPU10 = 1u << 10,
    CPU11 = 1u << 11,
    CPU12 = 1u << 12,
    CPU13 = 1u << 13,
    CPU14 = 1u << 14,
    CPU15 = 1u << 15,
    CPU16 = 1u << 16,
    CPU17 = 1u << 17,
    CPU18 = 1u << 18,
    CPU19 = 1u << 19,
    CPU20 = 1u << 20,
    CPU21 = 1u << 21,
    CPU22 = 1u << 22,
    CPU23 = 1u << 23,
    CPU24 = 1u << 24,
    CPU25 = 1u << 25,
    CPU26 = 1u << 26,
    CPU27 = 1u << 27,
    CPU28 = 1u << 28,
    CPU29 = 1u << 29,
    CPU30 = 1u << 30,
    CPU31 = 1u << 31
  };
  Q_DECLARE_FLAGS(TProcessorMasksSet, TProcessorMasks)
  Q_FLAG(TProcessorMasksSet)

private:
  Q_PROPERTY(int TimerInterval READ TimerInterval WRITE SetTimerInterval)
  Q_PROPERTY(double ArchivatePeriod READ ArchivatePeriod WRITE SetArchivatePeriod)
  Q_PROPERTY(float ArchivateTrashHold READ ArchivateTrashHold WRITE SetArchivateTrashHold)
  Q_PROPERTY(double ArchivatePeriod2 READ ArchivatePeriod2 WRITE SetArchivatePeriod2)
  Q_PROPERTY(QChar PathSeparator READ PathSeparatorProp WRITE SetPathSeparatorProp)
  Q_PROPERTY(double CurrentTime READ GetCurrentTime)
  Q_PROPERTY(bool ShowExceptionDlg READ ShowExceptionDlg WRITE SetShowExceptionDlg)
  Q_PROPERTY(bool LockCurrentUser READ LockCurrentUser WRITE SetLockCurrentUser)
  Q_PROPERTY(TProcessorMasksSet SystemAffinityMask READ SystemAffinityMask)
  Q_PROPERTY(
      TProcessorMasksSet ProcessAffinityMask READ ProcessAffinityMask WRITE SetProcessAffinityMask)
  Q_PROPERTY(
      double ArchivateTrashHoldRate READ ArchivateTrashHoldRate WRITE SetArchivateTrashHoldRate)
  Q_PROPERTY(
      bool HardwareCheckerEnabled READ HardwareCheckerEnabled WRITE SetHardwareCheckerEnabled)
  Q_PROPERTY(int HardwareCheckerTimeout READ HardwareCheckerTimeout WRITE SetHardwareCheckerTimeout)
  Q_PROPERTY(bool HardwareCheckerOK READ HardwareCheckerOK)
  Q_PROPERTY(THWItem *CurrentUser READ GetCurrentUser STORED false)
  Q_PROPERTY(QString DefaultUserName READ DefaultUserNameProp WRITE SetDefaultUserNameProp)
  Q_PROPERTY(
      QString DefaultUserPassword READ DefaultUserPasswordProp WRITE SetDefaultUserPasswordProp)
  Q_PROPERTY(double StartTime READ GetStartTime STORED false)
  Q_PROPERTY(double WorkTime READ WorkTime STORED false)
  Q_PROPERTY(int ProjectID READ ProjectID WRITE SetProjectID)
  Q_PROPERTY(int ClientServerTimeOffsetSeconds READ ClientServerTimeOffsetSeconds STORED false)
  Q_PROPERTY(double ClientServerTimeOffset READ ClientServerTimeOffset STORED false)
  Q_PROPERTY(int httpPort READ HttpPort WRITE SetHttpPort)
  Q_PROPERTY(bool Modified READ Modified)
  Q_PROPERTY(TProjectLang ProjectLang READ ProjectLang WRITE SetProjectLang)

public:
  // Builds the seven root folders (IDs 1 to 7) and the initial settings.
  explicit TSystemDevice(const std::string &name = {}, THWItemClass cls = nullptr);
  ~TSystemDevice() override;

  static std::string ClassDescription(THWItemClass cls); // "Кореневий системний пристрій"

  // ---- overrides
  void ReadExtra(TStream *stream) override;
  void WriteExtra(TStream *stream) override;
  // Every notice of the tree ends here: modified flag, down the tree, then
  // forwarded to the notification window (or counted as pending).
  void Changed(THWItem *item, uint8_t action) override;
  // With keepExisting, no force and a non-zero ID the item keeps it (and the
  // counter moves past it); otherwise it gets the next ID.
  void AssignID(THWItem *item, bool force, bool keepExisting) override;
  // Re-creates missing roots, clears the tree-loading flag and Modified,
  // then the children's Loaded.
  void Loaded() override;
  void SaveToStream(TStream *stream) override; // with the saving flag set
  int GetImageIndex() override;                // 3
  THWItem *GetSoftwareRoot() override;
  THWItem *GetTagsRoot() override;
  THWItem *GetCurrentUser() override;
  // Sets Modified and, unless inside a notice, sends Changed(self, 6).
  // Returns the previous value.
  bool SetModified(bool value) override;

  // ---- roots
  // The first direct child of that class or of a class derived from it.
  THWItem *FindRoot(THWItemClass cls);
  THWItem *GetHardwareRoot();
  THWItem *GetAccocLabRoot();
  THWItem *GetManualCtrlRoot();
  THWItem *GetReceptsRoot();
  THWItem *GetTrandsRoot();

  // ---- notices
  // The receiver of WM_ITEM_CHANGED (a TMessageReceiver); nil for none.
  void SetNotifyWindow(QObject *window);
  QObject *NotifyWindow() const { return FNotifyWindow.data(); }
  // Switches forwarding; switching it on while notices are pending sends one
  // Changed(nil, 1) and clears the count. Returns value.
  bool SetNotifyEnabled(bool value);
  bool NotifyEnabled() const { return FNotifyEnabled.load(); }
  int32_t PendingNotices() const { return FPendingNotices.load(); }

  // ---- files and flags
  // The project file's full path; the file's date stamp is taken with it
  // (-1 when the file does not exist).
  void SetFileName(const std::string &name);
  const std::string &FileName() const { return FFileName; }
  int32_t FileAge() const { return FFileAge; }
  bool RuntimeMode() const { return FRuntimeMode; }
  void SetRuntimeMode(bool value) { FRuntimeMode = value; }
  bool Saving() const { return FSaving.load(); }
  int32_t IDCounter() const { return FIDCounter.load(); }

  // ---- published settings
  int TimerInterval() const { return FTimerInterval; }
  void SetTimerInterval(int value) { FTimerInterval = value; }
  double ArchivatePeriod() const { return FArchivatePeriod; }
  void SetArchivatePeriod(double value) { FArchivatePeriod = value; }
  float ArchivateTrashHold() const { return FArchivateTrashHold; }
  void SetArchivateTrashHold(float value) { FArchivateTrashHold = value; }
  double ArchivatePeriod2() const { return FArchivatePeriod2; }
  void SetArchivatePeriod2(double value) { FArchivatePeriod2 = value; }
  // One process-wide separator; only one of "\/.|~@" is taken.
  char PathSeparator() const { return GetPathSeparator(); }
  void SetPathSeparatorChar(char value) { SetPathSeparator(value); }
  TDateTime GetCurrentTime() const;
  bool ShowExceptionDlg() const { return FShowExceptionDlg; }
  void SetShowExceptionDlg(bool value) { FShowExceptionDlg = value; }
  bool LockCurrentUser() const { return FLockCurrentUser; }
  void SetLockCurrentUser(bool value) { FLockCurrentUser = value; }
  TProcessorMasksSet SystemAffinityMask() const { return FSystemAffinityMask; }
  TProcessorMasksSet ProcessAffinityMask() const { return FProcessAffinityMask; }
  void SetProcessAffinityMask(TProcessorMasksSet value) { FProcessAffinityMask = value; }
  double ArchivateTrashHoldRate() const { return FArchivateTrashHoldRate; }
  void SetArchivateTrashHoldRate(double value); // below 5 stores 5
  bool HardwareCheckerEnabled() const { return FHardwareCheckerEnabled; }
  void SetHardwareCheckerEnabled(bool value) { FHardwareCheckerEnabled = value; }
  int HardwareCheckerTimeout() const { return FHardwareCheckerTimeout; }
  void SetHardwareCheckerTimeout(int value) { FHardwareCheckerTimeout = value; }
  bool HardwareCheckerOK() const { return FHardwareCheckerOK.load(); }
  const std::string &DefaultUserName() const { return FDefaultUserName; }
  void SetDefaultUserName(const std::string &value) { FDefaultUserName = value; }
  // The stored text while the tree is saved, otherwise as many stars.
  std::string GetDefaultUserPassword() const;
  void SetDefaultUserPassword(const std::string &value) { FDefaultUserPassword = value; }
  TDateTime GetStartTime() const { return FStartMoment + FClientServerTimeOffset; }
  double WorkTime() const { return FWorkTime; }
  int ProjectID() const { return FProjectID; }
  void SetProjectID(int value) { FProjectID = value; }
  int ClientServerTimeOffsetSeconds() const { return FClientServerTimeOffsetSeconds; }
  double ClientServerTimeOffset() const { return FClientServerTimeOffset; }
  int HttpPort() const { return FHttpPort; }
  void SetHttpPort(int value) { FHttpPort = value; }
  bool Modified() const { return FModified.load(); }
  TProjectLang ProjectLang() const { return FProjectLang; }
  void SetProjectLang(TProjectLang value) { FProjectLang = value; }

private:
  QChar PathSeparatorProp() const { return QChar(static_cast<char16_t>(PathSeparator())); }
  void SetPathSeparatorProp(QChar value);
  QString DefaultUserNameProp() const { return QString::fromStdString(FDefaultUserName); }
  void SetDefaultUserNameProp(const QString &v) { FDefaultUserName = v.toStdString(); }
  QString DefaultUserPasswordProp() const {
    return QString::fromStdString(GetDefaultUserPassword());
  }
  void SetDefaultUserPasswordProp(const QString &v) { FDefaultUserPassword = v.toStdString(); }

  int FTimerInterval = 200;
  double FArchivatePeriod = 1.0 / 24 / 60;
  float FArchivateTrashHold = 1.0f;
  double FArchivatePeriod2 = 1.0 / 24;
  bool FShowExceptionDlg = true;
  bool FLockCurrentUser = false;
  TProcessorMasksSet FSystemAffinityMask;
  TProcessorMasksSet FProcessAffinityMask;
  double FArchivateTrashHoldRate = 20.0;
  bool FHardwareCheckerEnabled = false;
  int FHardwareCheckerTimeout = 10000;
  std::atomic<bool> FHardwareCheckerOK{false};
  THWItem *FCurrentUser = nullptr;
  std::string FDefaultUserName;
  std::string FDefaultUserPassword;
  TDateTime FStartMoment = 0;
  double FWorkTime = 0;
  int FProjectID = 0;
  int FClientServerTimeOffsetSeconds = 0;
  double FClientServerTimeOffset = 0;
  int FHttpPort = 80;
  std::atomic<bool> FModified{false};
  TProjectLang FProjectLang = RU;

  std::atomic<int32_t> FPendingNotices{0};
  std::atomic<bool> FSaving{false};
  QPointer<QObject> FNotifyWindow;
  std::string FFileName;
  std::atomic<int32_t> FIDCounter{0};
  std::atomic<bool> FNotifyEnabled{true};
  int32_t FFileAge = -1;
  bool FRuntimeMode = false;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(TSystemDevice::TProcessorMasksSet)

// Replaces the current system device by the configuration of fileName (the
// built-in ":/config/CLIENT" resource for an empty name; "*" or a missing
// file gives a new empty "Система") and applies the overrides: the users
// database's server, the station host (published "Host" properties), the
// history database's server with the users database's port (3050 when it
// gives none) and the overrides file iniFileName. Then the main window
// (unless noMainWindow) gets WM_CONFIG_LOADED and WM_CONFIG_TEXT (configText,
// its byte length), notifyWindow becomes the notification window, and with
// init the tree is initialised. A root record that is no system device is
// refused (reported and logged) before anything is created; a port that is no
// number is reported and loading goes on. Nothing is raised: an error is
// logged with the call stack under "LoadSysRoot", and the tree-loading flag
// is restored whatever happens.
void LoadSysRoot(QObject *notifyWindow, const std::string &fileName, bool init,
                 const std::string &stationHost, const std::string &usersDataBaseServer,
                 int32_t httpPort, bool runtimeMode, const std::string &iniFileName,
                 const std::string &configText, bool noMainWindow);
// The overrides file iniFileName (in the project's folder) applied to the
// current configuration; nothing without one or without a name.
void ApplyIniOverrides(const std::string &iniFileName);
