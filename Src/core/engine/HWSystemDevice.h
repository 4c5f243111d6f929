// The system device: the parentless device at the top of every
// configuration. It owns the configuration-wide settings, hands out item
// IDs, is the sink of every change notice of the tree, builds (and, after a
// load, re-creates) the seven root folders below it, keeps the current user
// and answers rights checks. At run time it drives the clock tick, the
// periodic archiving pass and the update watchdog (each in a thread of its
// own), refuses to run a configuration twice (a lock file), waits for the
// devices' first updates after a start and gives the history replay its
// clock. The run-time part lives in HWSystemRun.cpp.
//
// Threads: the archiving and watchdog threads stop cooperatively (the pass
// looks at the stop request between items, the watchdog sleeps on it); one
// still running after the stop's wait is logged and left to finish, and the
// destructor waits for it before the tree is freed. The replay clock is read
// from every thread and kept under one lock.
#pragma once

#include "engine/HWVDevice.h"
#include "items/HWUsers.h"
#include "system/NamedSemaphore.h"

#include <QApplication>
#include <QChar>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TSystemDevice;
class TNoticeIndex;

// The clocks the system device reads, with seams so that grids, ticks and the
// replay clock can run on a fake clock. Local date-time and a 64-bit
// millisecond tick (monotonic, never wraps in practice).
using TLocalTimeSource = std::function<TDateTime()>;
using TTickSource = std::function<uint64_t()>;
// nullptr (an empty function) puts back the real clock for that source.
void SetSystemClockSources(TLocalTimeSource now, TTickSource tick);
TDateTime SystemLocalNow();
uint64_t SystemTickMs();

// ---- archiving seams (the tag module installs them)
// Called with the pass's statement variable (nil at first): the start hook
// opens a database statement there, the end hook closes it (also after an
// error of the pass).
using TArchiveHook = void (*)(TArchiveStatement *&statement);
extern std::atomic<TArchiveHook> ArchiveStartHook;
extern std::atomic<TArchiveHook> ArchiveEndHook;
// What one archiving pass hands down the tree.
struct TArchiveContext {
  TArchiveStatement *Statement = nullptr;
  TDateTime Moment = 0;                    // the grid moment of the pass
  const std::atomic<bool> *Stop = nullptr; // set: the pass ends before the next item
  int Errors = 0;                          // items whose Archive raised
  std::string FirstError;                  // the first of them, for the log
};
// THWItem::Archive on item and every item below it, parents before children;
// an error skips only that item. Each item's children are walked under its
// child lock, so the tree cannot change under the pass.
void ArchiveItems(THWItem *item, TArchiveContext &context);
// The walk the archiving thread runs over the tags root (ArchiveItems unless
// replaced).
using TArchiveItemsProc = void (*)(THWItem *item, TArchiveContext &context);
extern std::atomic<TArchiveItemsProc> ArchiveItemsProc;

// While the history replay window plays (its Play command sets it, Stop and
// closing the window clear it): ports stay closed, polling drivers exchange
// nothing and the history writer skips its maintenance.
extern std::atomic<bool> ReplayPlaying;

// ---- unhandled exceptions of event handlers
// The process-wide handler of an exception that escapes an event handler
// (the receiver as sender). An empty handler: the default, which logs the
// exception with the call stack and shows it in the core's error box.
using TApplicationExceptionHandler =
    std::function<void(QObject *sender, const std::exception_ptr &error)>;
// owner identifies who installed it (nullptr: nobody in particular).
void SetApplicationExceptionHandler(TApplicationExceptionHandler handler,
                                    const void *owner = nullptr);
TApplicationExceptionHandler GetApplicationExceptionHandler();
const void *ApplicationExceptionHandlerOwner();
// Runs deliver (one event delivery) and passes an exception that escapes it
// to the handler; false then.
bool DeliverEventGuarded(QObject *receiver, const std::function<bool()> &deliver);
// The application class of the framework's programs: every event delivery
// goes through DeliverEventGuarded.
class TScadaApplication : public QApplication {
public:
  TScadaApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
};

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
  void WriteExtra(TStream *stream) override; // the read-only byte: IsReadOnly()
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
  // Run time (HWSystemRun.cpp).
  void update() override;     // archive schedule, clock tick, WorkTime
  void Start() override;      // start moment, archive grid, clock
  void Stop() override;       // WM_STOP_BEGIN, threads ended, run lock released
  void KillThread() override; // then WM_STOP_DONE
  // Affinity, WM_INIT_ALL 0, the tree's initAll, WM_INIT_ALL 1, Modified
  // cleared. An error is logged, not passed on.
  void initAll() override;
  void DoneAll() override; // between WM_DONE_BEGIN and WM_DONE_END
  // With the run-time flag the run lock first: a configuration that runs
  // elsewhere already is refused (logged, hook message) and stays stopped.
  void StartAll() override;

  // ---- roots
  // The first direct child of that class or of a class derived from it.
  // The seven root folders are found without the child lock.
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

  // Changed(self, 8), then Modified; run by the associated-label timer.
  void LabelsReloaded();

  // ---- users and rights
  // Makes user (or nil) current: the old user's log-out and the new one's
  // log-in notices (not from inside a notice), a new login time for an ID
  // other than the last one, WM_USER_CHANGED to every form. forgetID
  // forgets the last user ID.
  void SetCurrentUser(THWItem *user, bool forgetID);
  std::string GetCurrentUserName();
  int32_t LastUserID() const { return FLastUserID.load(); }
  // The current user's rights (see the three-argument form).
  bool CheckRight(int32_t mask, bool any);
  // With a user: its HasRight(mask, any). Without one: True when the
  // configuration has no users database, or mask is exactly UR_CONFIG_EDIT.
  bool CheckRight(int32_t mask, bool any, THWItem *user);
  // The first direct child of the software root of class
  // "THWUsersDataBaser"; nil, with showError reported to the hook.
  THWItem *FindUsersDataBaser(bool showError);
  // A current user without the configuration-editing right.
  bool IsReadOnly();

  // ---- clock, archiving, watchdog
  // In the GUI thread: WM_TAG_TICK (tick counter, 0) to the clock listeners.
  void SendClockTick();
  int32_t TickCounter() const { return FTickCounter.load(); }
  // SystemTickMs of the next clock tick; a window may move it to postpone ticks.
  uint64_t NextTickTime() const { return FNextTickTime.load(); }
  void SetNextTickTime(uint64_t value) { FNextTickTime.store(value); }
  TDateTime NextArchiveMoment() const { return FNextArchiveMoment.load(); }
  bool ArchiveThreadRunning() const;
  bool WatchdogRunning() const;
  // Ends a watchdog that runs (2000 ms wait) and starts a new one.
  void RestartWatchdog();
  // The sleep the watchdog asked for last (T div 10 ms; 0 before any).
  uint32_t LastWatchdogSleepMs() const { return FLastWatchdogSleep.load(); }
  bool Initialising() const { return FInitialising.load(); }

  // ---- replay (the history replay window drives it)
  bool ReplayMode() const { return FReplayMode.load(); }
  // Nothing when unchanged; else WM_REPLAY_ON / WM_REPLAY_OFF to every form
  // and OnReplayStart / OnReplayStop in the GUI thread (errors ignored).
  void SetReplayMode(bool on);
  bool ReplaySwitching() const { return FReplaySwitching.load(); }
  float ReplaySpeed() const;
  void SetReplaySpeed(float speed); // WM_REPLAY_SPEED when it changes
  TDateTime ReplayTime() const;
  void SetReplayTime(TDateTime value);
  // The real time at which the replay clock was last advanced.
  TDateTime ReplayRealStart() const;
  void SetReplayRealStart(TDateTime value);
  // A seek: both replay clocks at once.
  void SetReplayClock(TDateTime replayTime, TDateTime realStart);
  bool ReplayPaused() const;
  void SetReplayPaused(bool value);
  using TReplayHandler = std::function<void()>;
  void SetOnReplayTick(TReplayHandler handler);
  void SetOnReplayStart(TReplayHandler handler);
  void SetOnReplayStop(TReplayHandler handler);

  // ---- database address, exceptions
  // "http://" + the host of the first "THWDataBaser"'s ServerName + ":" +
  // httpPort; "http://localhost" without one.
  std::string GetDataBaseURL();
  // An EUserPasswordRestriction goes to the hook (the mouse grab released
  // first); any other exception is logged with the call stack.
  void HandleException(QObject *sender, const std::exception_ptr &error);

  // ---- files and flags
  // The project file's full path; the file's date stamp is taken with it
  // (-1 when the file does not exist).
  void SetFileName(const std::string &name);
  const std::string &FileName() const { return FFileName; }
  int32_t FileAge() const { return FFileAge; }
  bool RuntimeMode() const { return FRuntimeMode; }
  void SetRuntimeMode(bool value) { FRuntimeMode = value; }
  // Set by the configuration editor while a cut is pending: the items taken
  // out are coming back, so references to them are not reported as lost.
  bool CutPending() const { return FCutPending.load(); }
  void SetCutPending(bool value) { FCutPending.store(value); }
  bool Saving() const { return FSaving.load(); }
  int32_t IDCounter() const { return FIDCounter.load(); }

  // ---- published settings
  int TimerInterval() const { return FTimerInterval.load(); }
  void SetTimerInterval(int value) { FTimerInterval.store(value); }
  double ArchivatePeriod() const { return FArchivatePeriod; }
  void SetArchivatePeriod(double value) { FArchivatePeriod = value; }
  float ArchivateTrashHold() const { return FArchivateTrashHold; }
  void SetArchivateTrashHold(float value) { FArchivateTrashHold = value; }
  double ArchivatePeriod2() const { return FArchivatePeriod2.load(); }
  void SetArchivatePeriod2(double value) { FArchivatePeriod2.store(value); }
  // One process-wide separator; only one of "\/.|~@" is taken.
  char PathSeparator() const { return GetPathSeparator(); }
  void SetPathSeparatorChar(char value) { SetPathSeparator(value); }
  // Local time + ClientServerTimeOffset; in replay mode the replay clock,
  // advanced on every reading.
  TDateTime GetCurrentTime() const;
  bool ShowExceptionDlg() const { return FShowExceptionDlg; }
  // False installs HandleException as the application's handler (the
  // present one saved); True puts the saved one back.
  void SetShowExceptionDlg(bool value);
  bool LockCurrentUser() const { return FLockCurrentUser; }
  void SetLockCurrentUser(bool value) { FLockCurrentUser = value; }
  TProcessorMasksSet SystemAffinityMask() const { return FSystemAffinityMask; }
  TProcessorMasksSet ProcessAffinityMask() const { return FProcessAffinityMask; }
  void SetProcessAffinityMask(TProcessorMasksSet value) { FProcessAffinityMask = value; }
  double ArchivateTrashHoldRate() const { return FArchivateTrashHoldRate; }
  void SetArchivateTrashHoldRate(double value); // below 5 stores 5
  bool HardwareCheckerEnabled() const { return FHardwareCheckerEnabled.load(); }
  void SetHardwareCheckerEnabled(bool value) { FHardwareCheckerEnabled.store(value); }
  int HardwareCheckerTimeout() const { return FHardwareCheckerTimeout.load(); }
  void SetHardwareCheckerTimeout(int value) { FHardwareCheckerTimeout.store(value); }
  bool HardwareCheckerOK() const { return FHardwareCheckerOK.load(); }
  const std::string &DefaultUserName() const { return FDefaultUserName; }
  void SetDefaultUserName(const std::string &value) { FDefaultUserName = value; }
  // Kept as a password hash (TStoredPassword): the stored form while the
  // tree is saved, otherwise "********" (empty when there is none).
  std::string GetDefaultUserPassword() const;
  // A hash is kept as it is, a clear password is hashed at once, a
  // star-only mask blocks it.
  void SetDefaultUserPassword(const std::string &value);
  const TStoredPassword &DefaultUserPasswordStore() const { return FDefaultUserPassword; }
  TDateTime GetStartTime() const { return FStartMoment.load() + FClientServerTimeOffset.load(); }
  double WorkTime() const { return FWorkTime.load(); }
  int ProjectID() const { return FProjectID; }
  // A change outside tree loading re-initialises the tag-related roots.
  void SetProjectID(int value);
  int ClientServerTimeOffsetSeconds() const { return FClientServerTimeOffsetSeconds.load(); }
  double ClientServerTimeOffset() const { return FClientServerTimeOffset.load(); }
  // Written by the station client: the server's clock minus this computer's.
  void SetClientServerTimeOffset(double days);
  int HttpPort() const { return FHttpPort; }
  void SetHttpPort(int value) { FHttpPort = value; }
  bool Modified() const { return FModified.load(); }
  TProjectLang ProjectLang() const { return FProjectLang; }
  // A change outside tree loading re-initialises the tag-related roots.
  void SetProjectLang(TProjectLang value);

  // The index through which the sink delivers notices (see HWNoticeIndex.h).
  TNoticeIndex *NoticeIndex() const { return FNotices.get(); }

private:
  // An archiving or watchdog thread.
  struct TAuxThread {
    std::thread Thread;
    Event Finished;  // the routine has returned
    Event StopEvent; // the watchdog sleeps on it
    std::atomic<bool> StopRequested{false};
    void RequestStop() {
      StopRequested.store(true);
      StopEvent.Set();
    }
  };
  // DoneAll, then initAll, on the tags, labels, remote-control, settings and
  // trends roots; then Changed(self, 1).
  void ReinitProjectRoots();
  void StartArchivePass(TDateTime moment);
  void ArchiveThreadProc(TAuxThread &thread, TDateTime moment);
  void WatchdogThreadProc(TAuxThread &thread);
  // Waits for a thread's end (tries of waitMs, events processed in the GUI
  // thread); true when it ended and was joined.
  bool EndAuxThread(std::unique_ptr<TAuxThread> &thread, int tries, int waitMs);
  void StopWatchdog();

  QChar PathSeparatorProp() const { return QChar(static_cast<char16_t>(PathSeparator())); }
  void SetPathSeparatorProp(QChar value);
  QString DefaultUserNameProp() const { return QString::fromStdString(FDefaultUserName); }
  void SetDefaultUserNameProp(const QString &v) { FDefaultUserName = v.toStdString(); }
  QString DefaultUserPasswordProp() const {
    return QString::fromStdString(GetDefaultUserPassword());
  }
  void SetDefaultUserPasswordProp(const QString &v) { SetDefaultUserPassword(v.toStdString()); }

  std::unique_ptr<TNoticeIndex> FNotices;
  std::atomic<int> FTimerInterval{200};
  double FArchivatePeriod = 1.0 / 24 / 60;
  float FArchivateTrashHold = 1.0f;
  std::atomic<double> FArchivatePeriod2{1.0 / 24};
  bool FShowExceptionDlg = true;
  bool FLockCurrentUser = false;
  TProcessorMasksSet FSystemAffinityMask;
  TProcessorMasksSet FProcessAffinityMask;
  double FArchivateTrashHoldRate = 20.0;
  std::atomic<bool> FHardwareCheckerEnabled{false};
  std::atomic<int> FHardwareCheckerTimeout{10000};
  std::atomic<bool> FHardwareCheckerOK{false};
  std::atomic<THWItem *> FCurrentUser{nullptr};
  std::string FDefaultUserName;
  TStoredPassword FDefaultUserPassword;
  std::atomic<TDateTime> FStartMoment{0};
  std::atomic<double> FWorkTime{0};
  int FProjectID = 0;
  std::atomic<int> FClientServerTimeOffsetSeconds{0};
  std::atomic<double> FClientServerTimeOffset{0};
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
  std::atomic<bool> FCutPending{false};
  // The root folders in creation order, kept by RememberRoots and cleared
  // when one is deleted.
  std::array<std::atomic<THWItem *>, 7> FRoots{};
  void RememberRoots();

  // Run time.
  std::atomic<int32_t> FTickCounter{0};
  std::atomic<uint64_t> FNextTickTime{0}; // 64-bit: never wraps
  std::atomic<TDateTime> FNextArchiveMoment{0};
  std::atomic<int32_t> FLastUserID{0};
  std::atomic<bool> FInitialising{false};
  mutable std::mutex FThreadsLock; // the archiving and watchdog threads
  std::unique_ptr<TAuxThread> FArchiveThread;
  std::unique_ptr<TAuxThread> FWatchdogThread;
  std::vector<std::unique_ptr<TAuxThread>> FLeftRunning; // joined by the destructor
  std::atomic<uint32_t> FLastWatchdogSleep{0};
  std::unique_ptr<TExclusiveNamedSemaphore> FRunLock;
  TApplicationExceptionHandler FSavedExceptionHandler;
  const void *FSavedExceptionHandlerOwner = nullptr;

  // Replay: one lock for the clocks, the speed, the pause and the handlers.
  mutable std::mutex FReplayLock;
  std::atomic<bool> FReplayMode{false};
  std::atomic<bool> FReplaySwitching{false};
  float FReplaySpeed = 1.0f;
  mutable TDateTime FReplayRealStart = 0;
  mutable TDateTime FReplayTime = 0;
  bool FReplayPaused = false;
  TReplayHandler FOnReplayTick, FOnReplayStart, FOnReplayStop;
  // Set while a tick is marshalled or runs: at most one pending, no re-entry.
  mutable std::atomic<bool> FReplayTickPending{false};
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

// After a start: waits (up to 20 s, processing the GUI thread's events) for
// the first update of at most 100 enabled threaded devices, parents first,
// announcing WM_START_PROGRESS 6 .. 10 and WM_START_DONE (result), then
// Notify(sys, 9) and, with HardwareCheckerEnabled, the watchdog. 0 when all
// completed (or at once, sending nothing, when sys is not active), else 258.
int WaitDevicesStarted(TSystemDevice *sys);
// The first-update events WaitDevicesStarted waits for, parents first.
void CollectStartEvents(THWItem *item, std::vector<Event *> &events);
// One watchdog walk over item's children (then theirs): an enabled, active
// device whose last update ended more than limitMs ago, or whose
// UpdatePeriod exceeds it, is reported to the hook and clears ok.
void CheckDeviceTimes(THWItem *item, uint32_t limitMs, bool &ok);
// The first plant's name of the plant list (read from its resource when
// empty); "UNKNOW_FACTORY_NAME" without plants.
std::string GetFactoryName();
// The object's published ProjectLang as text: "RU", "UA" or "EN".
std::string ReadProjectLang(QObject *object);
