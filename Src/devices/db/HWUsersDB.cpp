/*
 * Attaches a device to the users database and loads its categories, users, application entries,
 * user groups and shifts into the item tree. Login and logout events are written to USERS_LOG
 * through the history database. Setting the server or database name reconnects and reloads.
 * Connect falls back from the primary server to the secondary and creates a missing database when
 * allowed. LoadUsers hashes clear passwords found in old databases and writes the hashes back,
 * update watches for shift ends, and StartBackup spawns the backup tool and waits for it on a
 * thread.
 */
#include "db/HWUsersDB.h"

#include "db/HWDataBaseSchema.h"
#include "db/HWDeployment.h"
#include "db/HWUsersDBSchema.h"
#include "station/HWStationRequest.h"

#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "engine/HWSystemDevice.h"
#include "gui/Forms.h"
#include "gui/Messages.h"
#include "gui/ScadaMessages.h"
#include "items/HWClassRegistry.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "net/HWUtilsDownload.h"
#include "net/HWUtilsSockets.h"
#include "rtl/SysUtils.h"
#include "security/PasswordHash.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The backup tool's environment is built from this process's environment.
extern char **environ;

SCADA_DEFINE_HWITEM_CLASS(THWUsersDataBaser, TVDevice)

namespace {

// Default names of the two root folders; CreateRootFolders keeps the names of existing folders.
constexpr const char *kCategoriesFolder = "Категорії";
constexpr const char *kGroupsFolder = "Групи";
// The text after the ';' of the server name is cut to this many bytes.
constexpr size_t kMaxSecondary = 255;
// Shift rows beyond this count are read but not kept.
constexpr size_t kMaxShifts = 24;

// The last shift check, in seconds since the epoch of TDateTime.
std::atomic<double> gLastShiftCheck{0};

// An empty string is not star-only, so an empty password is accepted as a value.
bool StarOnly(const std::string &s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c == '*'; });
}

// A star-only value: the password is blocked.
constexpr const char *kBlockedPassword = "********";

// A clear password read from an old database, hashed away from its user.
struct TClearPassword {
  TClearPassword(TUserObject *user, std::string clear, bool simple)
      : User(user), Clear(std::move(clear)), Simple(simple) {}
  // The clear text is zeroed before its memory is freed.
  ~TClearPassword() { explicit_bzero(Clear.data(), Clear.size()); }
  TUserObject *User;
  std::string Clear;
  bool Simple;
  // Filled by a worker in HashClearPasswords; the user is assigned it afterwards on the calling
  // thread.
  TStoredPassword Hashed;
};

// The slow hash is the whole cost of converting an old database (each one
// takes a tenth of a second or more, by design), so the clear passwords are
// hashed on all cores at the usual cost. The workers touch only the entries;
// the calling thread processes events (pump) while it waits.
void HashClearPasswords(std::vector<std::unique_ptr<TClearPassword>> &list,
                        const std::function<void()> &pump) {
  // Workers take indices from the atomic counter, so each entry is hashed once. The calling thread
  // waits in 50 ms slices, pumping events between them. If pump throws, the first exception is
  // kept and pumping stops, but the wait goes on until every entry is hashed. The exception is
  // rethrown after the joins.
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::condition_variable cv;
  size_t done = 0;
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < list.size();) {
      TClearPassword &c = *list[i];
      c.Hashed.Assign(c.Clear, c.Simple);
      // Zeroed as soon as it is hashed, without waiting for the entry's destructor.
      explicit_bzero(c.Clear.data(), c.Clear.size());
      std::lock_guard<std::mutex> g(lock);
      ++done;
      cv.notify_one();
    }
  };
  // Each hash holds some 16 MB while it runs: a few workers at most.
  const size_t workers =
      std::min<size_t>(list.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error &) {
      break; // no more threads: those started (or this one) do the rest
    }
  }
  // The workers are joined whatever an event handler raises meanwhile.
  std::exception_ptr failure;
  // No thread could be started, so the calling thread hashes everything without pumping events.
  if (threads.empty()) {
    work();
  } else {
    std::unique_lock<std::mutex> g(lock);
    while (done < list.size()) {
      cv.wait_for(g, std::chrono::milliseconds(50));
      if (failure)
        continue;
      g.unlock();
      try {
        pump();
      } catch (...) {
        failure = std::current_exception();
      }
      g.lock();
    }
  }
  for (std::thread &t : threads)
    t.join();
  if (failure)
    std::rethrow_exception(failure);
}

// The comparison is case-insensitive through QString, so letters outside ASCII are folded too.
bool SameTextAscii(const std::string &a, const std::string &b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// Host and port of "host" or "host:port" (port 0 when none).
void SplitServer(const std::string &server, std::string &host, int &port) {
  host = server;
  port = 0;
  // The split is at the last colon: "db1:3050" gives host db1 and port 3050. A port that is not a
  // number gives 0 from atoi.
  auto p = server.rfind(':');
  if (p != std::string::npos) {
    host = server.substr(0, p);
    port = std::atoi(server.c_str() + p + 1);
  }
}

TSystemDevice *SystemOf(THWItem *item) {
  return item ? dynamic_cast<TSystemDevice *>(item->GetRoot()) : nullptr;
}

// Cuts a UTF-8 text to at most n characters.
std::string CutChars(const std::string &text, int n) {
  QString q = QString::fromStdString(text);
  return q.size() > n ? q.left(n).toStdString() : text;
}

// The remote address list as USERS_LOG keeps it: within 64 characters, up to
// the last comma when it had to be cut.
std::string CutIPList(const std::string &ip) {
  // For example, a 70-character list keeps 64 characters and then drops the partial address after
  // the last comma. With no comma, all 64 stay.
  QString q = QString::fromStdString(ip);
  if (q.size() <= 64)
    return ip;
  q = q.left(64);
  const auto comma = q.lastIndexOf(',');
  if (comma >= 0)
    q = q.left(comma);
  return q.toStdString();
}

void DecodeTimeOfDay(TDateTime t, uint16_t &h, uint16_t &m, uint16_t &s) {
  int hh = 0, mm = 0, ss = 0, ms = 0;
  DecodeTime(t, hh, mm, ss, ms);
  h = static_cast<uint16_t>(hh);
  m = static_cast<uint16_t>(mm);
  s = static_cast<uint16_t>(ss);
}

// A wait status becomes a log text: an exit code, a signal name such as SIGKILL, or the raw
// status.
std::string ExitText(int status) {
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    return code == 0 ? std::string(std::strerror(0)) : "exit code " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    const char *name = sigabbrev_np(WTERMSIG(status));
    return name ? std::string("SIG") + name : "signal " + std::to_string(WTERMSIG(status));
  }
  return "exit status " + std::to_string(status);
}

} // namespace

// ----------------------------------------------------------- class operations
THWUsersDataBaser::THWUsersDataBaser(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()) {
  // Updates come at most once a second, which sets how often CheckShiftEnd runs.
  SetMinUpdatePeriod(1000);
  // The name, password, tool and folder come from the deployment file. An empty tool or folder
  // falls back to the default tool and Backup/ in the data folder.
  const TDeploymentSettings settings = ReadDeploymentSettings();
  FDatabaseName = settings.UsersDatabaseName;
  FPassword = settings.UsersPassword;
  FBackupTool = settings.BackupTool.empty() ? kDefaultBackupTool : settings.BackupTool;
  FBackupFolder =
      settings.BackupFolder.empty() ? GetScadaDataDir() + "Backup/" : settings.BackupFolder;
}

// The backup wait thread is joined first, since it writes fields of this object when it ends.
THWUsersDataBaser::~THWUsersDataBaser() {
  WaitBackupEnded();
  FDb.reset();
}

std::string THWUsersDataBaser::ClassDescription(THWItemClass) {
  return "Элемент доступа к базе данных пользователей SCADA";
}

std::string THWUsersDataBaser::DefaultName(THWItemClass, int32_t) {
  return "БД користувачів";
}

bool THWUsersDataBaser::CanAddChild(THWItemClass, THWItemClass childClass) {
  return childClass == &TGroupObject::StaticClass() || childClass == &THWItem::StaticClass();
}

// The device may only sit under the software root, and only once: a sibling of class
// THWUsersDataBaser refuses a second one.
bool THWUsersDataBaser::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *parent) {
  if (parentClass != &TSoftwareRoot::StaticClass())
    return false;
  if (parent)
    for (int i = 0; i < parent->GetChildCount(); ++i)
      if (THWItem *c = parent->GetChild(i); c && c->ClassName() == "THWUsersDataBaser")
        return false;
  return true;
}

int THWUsersDataBaser::GetImageIndex() {
  return 78;
}

void THWUsersDataBaser::SetStatus(int32_t code) {
  // The status text is set only for code 0; other codes keep the text already set.
  FStatus.store(code);
  if (code == 0)
    SetStatusStr("OK");
}

void THWUsersDataBaser::SetStatusFrom(TSQLStatement &statement) {
  const std::string text = statement.CheckError();
  FStatus.store(statement.Status());
  SetStatusStr(statement.Status() == 0 ? std::string("OK") : text);
}

// ----------------------------------------------------------------- properties
std::string THWUsersDataBaser::DatabaseName() const {
  std::lock_guard<std::mutex> g(FLock);
  return FDatabaseName;
}

// A reconnect happens only on a change. The lock is released first, because Reconnect reads these
// fields under the same lock.
void THWUsersDataBaser::SetDatabaseName(const std::string &value) {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FDatabaseName == value)
      return;
    FDatabaseName = value;
  }
  Reconnect();
}

std::string THWUsersDataBaser::UserName() const {
  std::lock_guard<std::mutex> g(FLock);
  return FUserName;
}

void THWUsersDataBaser::SetUserName(const std::string &value) {
  std::lock_guard<std::mutex> g(FLock);
  FUserName = value;
}

std::string THWUsersDataBaser::GetPassword() const {
  std::lock_guard<std::mutex> g(FLock);
  // A mask is returned, never the password. SetPassword ignores star-only values, so writing the
  // mask back leaves the password as it was.
  return FPassword.empty() ? std::string() : std::string("********");
}

void THWUsersDataBaser::SetPassword(const std::string &value) {
  // A mask read back from a window or a file is no password.
  if (StarOnly(value))
    return;
  std::lock_guard<std::mutex> g(FLock);
  FPassword = value;
}

std::string THWUsersDataBaser::ServerName() const {
  std::lock_guard<std::mutex> g(FLock);
  return FServerName;
}

// The value is split at the first ';' into primary and secondary, trimmed. For example, " a:3050 ;
// b " gives "a:3050" and "b".
void THWUsersDataBaser::SetServerName(const std::string &value) {
  const std::string v = Trim(value);
  {
    std::lock_guard<std::mutex> g(FLock);
    if (v == FServerName)
      return;
    FServerName = v;
    const auto p = v.find(';');
    FPrimary = Trim(v.substr(0, p));
    FSecondary = p == std::string::npos ? std::string() : Trim(v.substr(p + 1));
    if (FSecondary.size() > kMaxSecondary)
      FSecondary.resize(kMaxSecondary);
  }
  Reconnect();
}

// Nothing happens before Init or while the tree loads. The server choice is reset, so Connect
// tries the primary first.
void THWUsersDataBaser::Reconnect() {
  if (!Initialised() || TreeLoading())
    return;
  FServerNameUsed.store(NeedCheckConnetion);
  Disconnect();
  Connect();
  LoadUsers();
}

std::string THWUsersDataBaser::ServerNamePrimary() const {
  std::lock_guard<std::mutex> g(FLock);
  return FPrimary;
}

std::string THWUsersDataBaser::ServerNameSecondary() const {
  std::lock_guard<std::mutex> g(FLock);
  return FSecondary;
}

std::string THWUsersDataBaser::ActiveServerName() const {
  const TServerNameUsed used = FServerNameUsed.load();
  return used == SecondaryNotAvaiabled || used == Secondary ? ServerNameSecondary()
                                                            : ServerNamePrimary();
}

// ------------------------------------------------------------------ database
std::string THWUsersDataBaser::GetConnectionString() const {
  std::string host;
  int port = 0;
  SplitServer(ActiveServerName(), host, port);
  return MakeConnectionString(host, port, DatabaseName());
}

std::string THWUsersDataBaser::GetParameterBlock() const {
  std::string dpb, user, password;
  {
    std::lock_guard<std::mutex> g(FLock);
    user = FUserName;
    password = FPassword;
  }
  BuildParameterBlock(user, password, FTimeoutToConnect.load(), dpb);
  return dpb;
}

// The attach is retried in a loop. On io_error, the database is created once when allowed, and
// creation is switched off if it fails. On a network error during a check, the secondary is tried
// once if one is set. For example, if both servers are down, the state becomes Secondary, then
// SecondaryNotAvaiabled, and the loop stops.
void THWUsersDataBaser::Connect() {
  bool mayCreate = FEnableCreate.load();
  const std::string dpb = GetParameterBlock();
  for (;;) {
    NotifyListeners(ObjectParam(this), WM_DB_CONNECT, 0);
    FDb.reset();
    FDb = std::make_unique<TSQLStatement>("", dpb, GetConnectionString());
    SetStatusFrom(*FDb);
    const ISC_STATUS code = FDb->IscCode();
    if (code == 0)
      break;
    if (code == isc_code::io_error && mayCreate) {
      mayCreate = false;
      FDb.reset();
      if (CreateDatabase() != 0) {
        FEnableCreate.store(false);
        break;
      }
      continue;
    }
    if (code == isc_code::network_error || code == isc_code::unavailable ||
        code == 335544722 /* failed to establish a connection */) {
      if (FServerNameUsed.load() != NeedCheckConnetion) {
        if (FServerNameUsed.load() == Secondary)
          FServerNameUsed.store(SecondaryNotAvaiabled);
        break;
      }
      if (ServerNameSecondary().empty())
        break;
      FServerNameUsed.store(Secondary);
      continue;
    }
    break;
  }
  // Only a pending check becomes Primary; a secondary state stays as it is.
  TServerNameUsed expected = NeedCheckConnetion;
  FServerNameUsed.compare_exchange_strong(expected, Primary);
}

// Listeners are told only if the device had been attached. SecondaryNotAvaiabled returns to a
// pending check, so the next Connect tries the primary again.
void THWUsersDataBaser::Disconnect() {
  if (FDb) {
    const bool attached = FDb->Attached();
    FDb->Rollback();
    FDb->Disconnect();
    if (attached) {
      SetStatusFrom(*FDb);
      NotifyListeners(ObjectParam(this), WM_DB_DISCONNECT, 0);
    }
    FDb.reset();
  }
  TServerNameUsed expected = SecondaryNotAvaiabled;
  FServerNameUsed.compare_exchange_strong(expected, NeedCheckConnetion);
}

ISC_STATUS THWUsersDataBaser::CreateDatabase() {
  if (FDb) {
    FDb->Rollback();
    FDb.reset();
  }
  std::string user, password;
  {
    std::lock_guard<std::mutex> g(FLock);
    user = FUserName;
    password = FPassword;
  }
  const std::string statement =
      UsersCreateDatabaseText(GetConnectionString(), user, password);
  std::string error;
  ISC_STATUS code = 0;
  bool ok = TSQLStatement::CreateDatabase(statement, password, error, code);
  if (!ok && code == isc_code::io_error) {
    // The folder is made only where it lies on this machine.
    std::string host;
    int port = 0;
    SplitServer(ActiveServerName(), host, port);
    if (host.empty() || host == "localhost" || host == "127.0.0.1") {
      std::error_code ec;
      std::filesystem::create_directories(
          std::filesystem::path(DatabaseName()).parent_path(), ec);
      ok = TSQLStatement::CreateDatabase(statement, password, error, code);
    }
  }
  if (!ok) {
    FStatus.store(-1);
    SetStatusStr(error);
    return code ? code : -1;
  }
  Connect();
  if (!Connected())
    return 0;
  // Mode 1 leaves the script's transaction open until the mode 3 commit.
  ExecSQL("", 2);
  ExecSQL(kUsersCreationScript, 1);
  ExecSQL("", 3);
  const TDeploymentSettings settings = ReadDeploymentSettings();
  std::vector<int> ids;
  if (WriteUsersSeed(*FDb, settings.Admins, ids, error)) {
    ExecSQL("", 3);
  } else {
    ExecSQL("", 4);
    WriteLog("THWUsersDataBaser: " + error);
  }
  return 0;
}

// Mode 2 does nothing, mode 3 commits, and mode 4 rolls back. Mode 0 runs the script and commits
// on success or rolls back on failure. Any other mode runs the script and leaves the transaction
// open. Without an attachment, the result is −902.
int THWUsersDataBaser::ExecSQL(const std::string &script, int mode) {
  if (!FDb)
    return -902;
  switch (mode) {
  case 2:
    return 0; // the transaction starts with the first statement
  case 3:
    FDb->Commit();
    SetStatusFrom(*FDb);
    return FDb->Status();
  case 4:
    FDb->Rollback();
    return 0;
  default:
    break;
  }
  FDb->SetSQL(script);
  FDb->ExecSQL();
  SetStatusFrom(*FDb);
  const int code = FDb->Status();
  if (mode == 0) {
    if (code == 0) {
      FDb->Commit();
      SetStatusFrom(*FDb);
    } else {
      FDb->Rollback();
    }
  }
  return code;
}

// This form never ends the transaction; the caller commits or rolls back.
int THWUsersDataBaser::ExecSQL(const std::string &statement,
                               const std::vector<TSQLParam> &params) {
  if (!FDb)
    return -902;
  FDb->SetSQL(statement);
  FDb->SetParams(params);
  FDb->ExecSQL();
  SetStatusFrom(*FDb);
  return FDb->Status();
}

// --------------------------------------------------------------- the tree
void THWUsersDataBaser::CreateRootFolders() {
  // The names of the first two children are kept, even if renamed, and both folders are rebuilt
  // empty.
  std::string categories = kCategoriesFolder, groups = kGroupsFolder;
  if (THWItem *c = GetChild(0))
    categories = c->GetName();
  if (THWItem *c = GetChild(1))
    groups = c->GetName();
  DeleteAllChildren();
  for (const std::string &name : {categories, groups}) {
    THWItemHandle h(new THWItem(name));
    AddChildEx(h, false, false, false, false);
  }
}

// The tree is rebuilt from four queries on an attachment of its own: categories and users,
// applications, groups with user references, and shifts. A user row whose category has not yet
// been added is dropped, so categories must come before their users in that query. The current
// user is selected again by path and ID afterwards.
void THWUsersDataBaser::LoadUsers() {
  TSystemDevice *sys = SystemOf(this);
  auto *current = sys ? dynamic_cast<TUserObject *>(sys->GetCurrentUser()) : nullptr;
  std::string currentPath;
  TUserEventData currentData;
  if (current && HasDescendant(current)) {
    currentPath = GetItemPath(current, this);
    currentData = {current->GetID(), current->GetName(), current->PROG(), current->HOST(),
                   current->IP_REMOTE()};
  }
  NotifyListeners(ObjectParam(this), WM_USERLIST_REQUEST, 0);
  // The configuration's modified flag is saved so the load can restore it at the end.
  const bool modified = sys ? sys->Modified() : false;
  FLoading = true;
  CreateRootFolders();
  const bool gui = IsGUIThread();
  auto pump = [gui] {
    if (gui)
      ProcessMessages();
  };

  THWItem *categories = CategoriesFolder();
  THWItem *groups = GroupsFolder();
  TSQLStatement s(kSelectUsersSQL, GetParameterBlock(), GetConnectionString());
  std::vector<std::unique_ptr<TClearPassword>> clear;
  if (s.Open()) {
    while (s.Next()) {
      const int id = static_cast<int>(s.FieldAsInteger(0));
      const std::string name = s.FieldAsString(1);
      const int catId = static_cast<int>(s.FieldAsInteger(5));
      if (catId == 0) {
        auto *g = new TGroupObject(name);
        g->SetRIGHTS(s.FieldAsString(6));
        THWItemHandle h(g);
        if (categories->AddChildEx(h, false, true, false, false) >= 0) {
          h.get()->SetID(id);
          Changed(h.get(), IC_ADDED);
        }
      } else if (THWItem *cat = FindChildByID(categories, catId)) {
        auto *u = new TUserObject(name);
        u->SetFIO(s.FieldAsString(3));
        u->SetAREAL(s.FieldAsString(4));
        u->SetCAT_ID(s.FieldAsString(5));
        // RIGHTS first: a layout-tolerant user's second hash depends on it.
        u->SetRIGHTS(s.FieldAsString(6));
        std::string pwd = s.FieldAsString(2);
        // PWD holds a hash, optionally followed by a blank and a second hash; anything else that
        // is not empty or a mask is a clear password.
        const auto blank = pwd.find(' ');
        const std::string first = pwd.substr(0, blank);
        if (IsPasswordHash(first)) {
          u->Password().AssignHashes(first,
                                     blank == std::string::npos ? "" : pwd.substr(blank + 1));
        } else if (pwd.empty() || StarOnly(pwd)) {
          u->Password().Assign(pwd, false);
        } else {
          // A clear password: hashed with the others below, blocked until then.
          u->Password().Assign(kBlockedPassword, false);
          clear.push_back(std::make_unique<TClearPassword>(
              u, std::move(pwd), u->HasRight(UR_SIMPLE_PASSWORD, true)));
        }
        u->SetHELLO_TEXT(s.FieldAsString(7));
        u->SetPHOTO(s.FieldAsString(8));
        u->SetID(id);
        THWItemHandle h(u);
        if (cat->AddChildEx(h, false, true, false, false) >= 0) {
          h.get()->SetID(id);
          Changed(h.get(), IC_ADDED);
        } else if (!clear.empty() && clear.back()->User == u) {
          clear.pop_back();
        }
      }
      pump();
    }
  }
  s.Commit();
  std::vector<TUserObject *> rehashed;
  if (!clear.empty()) {
    HashClearPasswords(clear, pump);
    // Users whose password reports Rehashed have their new hashes written back by
    // ConvertClearPasswords.
    for (const auto &c : clear) {
      c->User->Password().AssignFrom(c->Hashed);
      if (c->User->Password().Rehashed())
        rehashed.push_back(c->User);
    }
    clear.clear();
  }

  std::vector<TUserObject *> users;
  CollectUsers(users, false);
  auto userById = [&users](int id) -> TUserObject * {
    for (TUserObject *u : users)
      if (u->GetID() == id)
        return u;
    return nullptr;
  };

  s.SetSQL(kSelectAppsSQL);
  if (s.Open()) {
    while (s.Next()) {
      TUserObject *u = userById(static_cast<int>(s.FieldAsInteger(3)));
      if (!u)
        continue;
      auto *a = new TUserAppObject(s.FieldAsString(1));
      a->SetUSER_ID(static_cast<int>(s.FieldAsInteger(3)));
      a->SetRIGHTS(s.FieldAsString(2));
      THWItemHandle h(a);
      if (u->AddChildEx(h, false, true, false, false) >= 0) {
        h.get()->SetID(static_cast<int>(s.FieldAsInteger(0)));
        Changed(h.get(), IC_ADDED);
        u->MergeAppRights();
      }
      pump();
    }
  }
  s.Commit();

  s.SetSQL(kSelectGroupsSQL);
  if (s.Open()) {
    while (s.Next()) {
      const int id = static_cast<int>(s.FieldAsInteger(0));
      const int groupId = static_cast<int>(s.FieldAsInteger(2));
      if (groupId == 0) {
        THWItemHandle h(new TGroupObject(s.FieldAsString(1)));
        if (groups->AddChildEx(h, false, true, false, false) >= 0) {
          h.get()->SetID(id);
          Changed(h.get(), IC_ADDED);
        }
      } else if (auto *g = dynamic_cast<TGroupObject *>(FindChildByID(groups, groupId))) {
        auto *r = new TUserRefObject(s.FieldAsString(1));
        // The user may be missing, in which case the reference is given a null user.
        r->SetUserRef(userById(static_cast<int>(s.FieldAsInteger(3))));
        THWItemHandle h(r);
        if (g->AddChildEx(h, false, true, false, false) >= 0) {
          h.get()->SetID(id);
          Changed(h.get(), IC_ADDED);
        }
      }
      pump();
    }
  }
  s.Commit();

  std::vector<TShift> shifts;
  s.SetSQL(kSelectPeriodsSQL);
  if (s.Open()) {
    while (s.Next()) {
      if (shifts.size() < kMaxShifts) {
        TShift t;
        DecodeTimeOfDay(s.FieldAsDateTime(2), t.BeginHour, t.BeginMin, t.BeginSec);
        DecodeTimeOfDay(s.FieldAsDateTime(3), t.EndHour, t.EndMin, t.EndSec);
        shifts.push_back(t);
      }
      pump();
    }
  }
  s.Commit();
  s.Disconnect();
  {
    std::lock_guard<std::mutex> g(FShiftLock);
    FShifts = std::move(shifts);
  }

  if (!rehashed.empty())
    ConvertClearPasswords(rehashed);

  // If the user is gone or has another ID, FLoading is cleared before the logout is logged. The
  // SetCurrentUser(nullptr) call above, made while FLoading was set, does not log it a second time
  // through NoticeReaction.
  if (!currentPath.empty()) {
    auto *again = dynamic_cast<TUserObject *>(FindItem(this, currentPath));
    if (again && again->GetID() == currentData.UserID) {
      sys->SetCurrentUser(again, false);
    } else {
      if (sys->GetCurrentUser())
        sys->SetCurrentUser(nullptr, false);
      FLoading = false;
      LogUserEvent(currentData, 2);
      WriteLog("-- THWUsersDataBaser: Выход пользователя " + currentData.Name);
    }
  }
  FLoading = false;
  UpdateShiftFlag(sys ? sys->GetCurrentUser() : nullptr);
  Changed(this, IC_MBSERVER_RESET);
  // A load is no edit of the configuration.
  if (sys)
    sys->SetModified(modified);
}

// Old databases hold clear passwords: their hashes are written back once,
// after widening a column too narrow for them.
void THWUsersDataBaser::ConvertClearPasswords(const std::vector<TUserObject *> &users) {
  // The PWD width in characters is its byte length divided by bytes per character. Below 255, the
  // column is widened first. All users are then updated in one transaction. On any failure, a log
  // line is written and the Rehashed marks stay set.
  const std::string dpb = GetParameterBlock(), conn = GetConnectionString();
  {
    TSQLStatement width("select f.RDB$FIELD_LENGTH / coalesce(nullif(c.RDB$BYTES_PER_CHARACTER, 0), 1) "
                        "from RDB$RELATION_FIELDS r join RDB$FIELDS f on f.RDB$FIELD_NAME = "
                        "r.RDB$FIELD_SOURCE left join RDB$CHARACTER_SETS c on "
                        "c.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID where "
                        "r.RDB$RELATION_NAME = 'USERS' and r.RDB$FIELD_NAME = 'PWD'",
                        dpb, conn);
    // With no row, the width is taken as 255, so nothing is altered.
    int64_t chars = 255;
    if (width.Open() && width.Next())
      chars = width.FieldAsInteger(0);
    width.Commit();
    if (chars < 255) {
      width.SetSQL("ALTER TABLE USERS ALTER COLUMN PWD TYPE VARCHAR(255)");
      if (!width.ExecSQL() || !width.Commit()) {
        const std::string error = width.CheckError();
        width.Rollback();
        WriteLog("THWUsersDataBaser: паролі користувачів не перетворено на хеші, стовпець PWD "
                 "не розширено: " +
                 error);
        return;
      }
    }
  }
  TSQLStatement s("update USERS set PWD=? where ID=?", dpb, conn);
  for (TUserObject *u : users) {
    std::string stored = u->Password().Stored();
    // Stored as "hash simplehash", the form LoadUsers splits at the first blank.
    if (u->Password().HasSimpleHash())
      stored += " " + u->Password().SimpleStored();
    s.SetSQL("update USERS set PWD=? where ID=?");
    s.SetParams({TSQLParam::Str(stored), TSQLParam::Int(u->GetID())});
    if (!s.ExecSQL()) {
      const std::string error = s.CheckError();
      s.Rollback();
      WriteLog("THWUsersDataBaser: паролі користувачів не перетворено на хеші: " + error);
      return;
    }
  }
  if (!s.Commit()) {
    WriteLog("THWUsersDataBaser: паролі користувачів не перетворено на хеші: " + s.CheckError());
    return;
  }
  for (TUserObject *u : users)
    u->Password().ClearRehashed();
}

// Only users directly under a category are collected.
void THWUsersDataBaser::CollectUsers(std::vector<TUserObject *> &list, bool onlyAllowed) {
  list.clear();
  THWItem *categories = CategoriesFolder();
  if (!categories)
    return;
  const bool internet = onlyAllowed && OverInternet();
  for (int i = 0; i < categories->GetChildCount(); ++i) {
    THWItem *cat = categories->GetChild(i);
    for (int j = 0; j < ::GetChildCount(cat); ++j)
      if (auto *u = dynamic_cast<TUserObject *>(cat->GetChild(j)))
        if (!onlyAllowed || UserAllowed(u, internet))
          list.push_back(u);
  }
}

TUserObject *THWUsersDataBaser::FindUserByName(const std::string &name) {
  std::vector<TUserObject *> users;
  CollectUsers(users, false);
  for (TUserObject *u : users)
    if (u->GetName() == name)
      return u;
  return nullptr;
}

// True only for a named host that IsLocalNetworkHost does not accept.
bool THWUsersDataBaser::OverInternet() const {
  std::string host;
  int port = 0;
  SplitServer(ActiveServerName(), host, port);
  // The embedded engine is this machine.
  if (host.empty())
    return false;
  return !IsLocalNetworkHost(ActiveServerName());
}

// A user with no application entries is denied, even with admin rights. An entry "*" or the
// program's name allows access. The configuration editor is also allowed by the config-edit or
// users-admin right. Over the internet, UR_INTERNET is required as well.
bool THWUsersDataBaser::UserAllowed(TUserObject *user, bool internet) const {
  bool hasEntries = false, allowed = false;
  const std::string prog = user->PROG();
  for (int i = 0; i < user->GetChildCount(); ++i) {
    auto *a = dynamic_cast<TUserAppObject *>(user->GetChild(i));
    if (!a)
      continue;
    hasEntries = true;
    if (a->GetName() == "*" || SameTextAscii(a->GetName(), prog))
      allowed = true;
  }
  if (!hasEntries)
    return false;
  if (!allowed && SameTextAscii(prog, kConfigEditorProgram))
    allowed = user->HasRight(UR_CONFIG_EDIT | UR_USERS_ADMIN, true);
  if (allowed && internet)
    allowed = user->HasRight(UR_INTERNET, true);
  return allowed;
}

// Only categories with at least one listed user appear. selected receives the current user when
// that user is listed.
std::vector<TLoginTreeCategory> THWUsersDataBaser::ComputeUsersTree(bool onlyAllowed,
                                                                    TUserObject **selected) {
  std::vector<TLoginTreeCategory> tree;
  if (selected)
    *selected = nullptr;
  THWItem *categories = CategoriesFolder();
  if (!categories)
    return tree;
  const bool internet = OverInternet();
  TSystemDevice *sys = SystemOf(this);
  THWItem *current = sys ? sys->GetCurrentUser() : nullptr;
  for (int i = 0; i < categories->GetChildCount(); ++i) {
    THWItem *cat = categories->GetChild(i);
    if (!dynamic_cast<TGroupObject *>(cat))
      continue;
    TLoginTreeCategory node{cat, cat->GetName(), {}};
    for (int j = 0; j < cat->GetChildCount(); ++j) {
      auto *u = dynamic_cast<TUserObject *>(cat->GetChild(j));
      if (!u || (onlyAllowed && !UserAllowed(u, internet)))
        continue;
      node.Users.push_back(u);
      if (selected && u == current)
        *selected = u;
    }
    if (!node.Users.empty())
      tree.push_back(std::move(node));
  }
  return tree;
}

void THWUsersDataBaser::FillUsersTree(QTreeWidget *nodes, bool onlyAllowed) {
  TUserObject *selected = nullptr;
  const std::vector<TLoginTreeCategory> tree = ComputeUsersTree(onlyAllowed, &selected);
  nodes->clear();
  for (const TLoginTreeCategory &cat : tree) {
    auto *root = new QTreeWidgetItem(nodes, QStringList(QString::fromStdString(cat.Name)));
    root->setData(0, Qt::UserRole, QVariant::fromValue<QObject *>(cat.Category));
    for (TUserObject *u : cat.Users) {
      auto *node = new QTreeWidgetItem(root, QStringList(QString::fromStdString(u->GetName())));
      node->setData(0, Qt::UserRole, QVariant::fromValue<QObject *>(u));
      if (u == selected) {
        nodes->setCurrentItem(node);
        root->setExpanded(true);
      }
    }
  }
}

// --------------------------------------------------------------- login log
void THWUsersDataBaser::LogUserEvent(TUserObject *user, int event) {
  if (!user)
    return;
  LogUserEvent(TUserEventData{user->GetID(), user->GetName(), user->PROG(), user->HOST(),
                              user->IP_REMOTE()},
               event);
}

// Nothing is logged without a history connection. The last event for the same user, program and
// host is read, and a row is inserted only when the new event differs. A repeated login from the
// same program and host therefore adds no row.
void THWUsersDataBaser::LogUserEvent(const TUserEventData &user, int event) {
  TSQLConnection *history = HistoryDataBaser.load();
  if (!history)
    return;
  // Only the low two bits are kept; for example, 5 becomes 1.
  event &= 3;
  // Each text is cut to its USERS_LOG column.
  const std::string name = CutChars(user.Name, 24), prog = CutChars(user.Prog, 24),
                    host = CutChars(user.Host, 32), ip = CutIPList(user.IP);
  TSQLStatement s("select event from users_log where id=(select max(id) from users_log where "
                  "user_id=? and prog=? and host=?)",
                  history);
  s.SetParams({TSQLParam::Int(user.UserID), TSQLParam::Str(prog), TSQLParam::Str(host)});
  int last = -1;
  if (s.Open() && s.Next())
    last = static_cast<int>(s.FieldAsInteger(0));
  s.Commit();
  if (last != event) {
    s.SetSQL("insert into users_log (user_id, name, tm, event, prog, host, ip) values "
             "(?, ?, 'NOW', ?, ?, ?, ?)");
    s.SetParams({TSQLParam::Int(user.UserID), TSQLParam::Str(name), TSQLParam::Int(event),
                 TSQLParam::Str(prog), TSQLParam::Str(host), TSQLParam::Str(ip)});
    s.ExecSQL();
    SetStatusStr(s.CheckError());
    s.Commit();
  }
  s.Disconnect();
}

void THWUsersDataBaser::UpdateShiftFlag(THWItem *user) {
  auto *u = dynamic_cast<TUserObject *>(user);
  FUserLogsOutAtShiftEnd.store(u && u->HasRight(UR_SHIFT_LOGOUT, true));
}

TNoticeInterest THWUsersDataBaser::NoticeInterest() {
  const uint32_t ops =
      NoticeBit(IC_ADDED) | NoticeBit(IN_USER_LOGGING_OFF) | NoticeBit(IN_USER_LOGGED_ON);
  return {ops, NoticeBit(IN_USER_LOGGING_OFF) | NoticeBit(IN_USER_LOGGED_ON)};
}

// Only logins and logouts of the current user, not blocked and outside another notice, are logged.
// The shift flag follows the user logging on, or is cleared on logoff.
TNoticeAnswer THWUsersDataBaser::NoticeReaction(TNotifyItem item, int operation) {
  TSystemDevice *sys = SystemOf(this);
  if ((operation == IN_USER_LOGGED_ON || operation == IN_USER_LOGGING_OFF) && item.Item &&
      !item.Block && sys && item.Item == sys->GetCurrentUser() && !sys->InNotice()) {
    UpdateShiftFlag(operation == IN_USER_LOGGED_ON ? item.Item : nullptr);
    // A reload re-selects its own users: no logout or login happened.
    if (FLoading)
      return naHandled;
    auto *user = dynamic_cast<TUserObject *>(item.Item);
    const bool on = operation == IN_USER_LOGGED_ON;
    LogUserEvent(user, on ? 1 : 2);
    WriteLog(std::string(on ? "++ THWUsersDataBaser: Вход пользователя "
                            : "-- THWUsersDataBaser: Выход пользователя ") +
             item.Item->GetName());
    return naHandled;
  }
  // Added users stop here instead of reaching TVDevice's handling.
  if (operation == IC_ADDED && item.Item && !item.Block &&
      dynamic_cast<TUserObject *>(item.Item))
    return naHandled;
  return TVDevice::NoticeReaction(item, operation);
}

// ------------------------------------------------------------------- shifts
std::vector<THWUsersDataBaser::TShift> THWUsersDataBaser::Shifts() const {
  std::lock_guard<std::mutex> g(FShiftLock);
  return FShifts;
}

// Stored in seconds, so the first check afterwards only looks at shift ends after now.
void THWUsersDataBaser::ResetShiftCheck(TDateTime now) {
  gLastShiftCheck.store(now * 86400.0);
}

// A logout is posted when a shift end falls in (last, now]. For example, with an 08:00 end (28800
// s), a last check at 07:59:59 and now at 08:00:01, today's 08:00 lies in between. Nothing happens
// on the same second, a clock moved back, or when the current user lacks UR_SHIFT_LOGOUT.
void THWUsersDataBaser::CheckShiftEnd(TDateTime now) {
  if (FForceEndPeriod.exchange(false))
    PostToAllForms(ObjectParam(this), WM_SHIFT_LOGOUT, 0);
  // The 1e-6 keeps rounding from putting a whole second one below.
  const double nowSec = std::floor(now * 86400.0 + 1e-6);
  const double last = gLastShiftCheck.exchange(nowSec);
  if (last <= 0 || last >= nowSec || !FUserLogsOutAtShiftEnd.load())
    return;
  for (const TShift &shift : Shifts()) {
    const double end = shift.EndHour * 3600.0 + shift.EndMin * 60.0 + shift.EndSec;
    // The latest moment of that time of day not after now.
    const double day = std::floor((nowSec - end) / 86400.0);
    const double at = day * 86400.0 + end;
    if (at > last && at <= nowSec) {
      PostToAllForms(ObjectParam(this), WM_SHIFT_LOGOUT, 0);
      return;
    }
  }
}

void THWUsersDataBaser::update() {
  TVDevice::update();
  CheckShiftEnd(SystemLocalNow());
}

// ------------------------------------------------------------------- backup
bool THWUsersDataBaser::BackupRunning() const {
  std::lock_guard<std::mutex> g(FBackupLock);
  return FBackupRunning;
}

std::string THWUsersDataBaser::BackupStatus() const {
  std::lock_guard<std::mutex> g(FBackupLock);
  return FBackupStatus;
}

std::vector<std::string> THWUsersDataBaser::LastBackupArgv() const {
  std::lock_guard<std::mutex> g(FBackupLock);
  return FLastBackupArgv;
}

std::string THWUsersDataBaser::BackupTool() const {
  std::lock_guard<std::mutex> g(FBackupLock);
  return FBackupTool;
}

void THWUsersDataBaser::SetBackupTool(const std::string &tool) {
  std::lock_guard<std::mutex> g(FBackupLock);
  FBackupTool = tool;
}

std::string THWUsersDataBaser::BackupFolder() const {
  std::lock_guard<std::mutex> g(FBackupLock);
  return FBackupFolder;
}

void THWUsersDataBaser::SetBackupFolder(const std::string &folder) {
  std::lock_guard<std::mutex> g(FBackupLock);
  FBackupFolder = folder;
}

// The thread is moved out under the lock and joined outside it, because BackupWait takes
// FBackupLock at its end.
void THWUsersDataBaser::WaitBackupEnded() {
  std::thread t;
  {
    std::lock_guard<std::mutex> g(FBackupLock);
    t = std::move(FBackupThread);
  }
  if (t.joinable())
    t.join();
}

// Outside runtime, the request "$" goes to the station instead. Otherwise the backup is marked
// running and the last wait thread is joined. The tool is spawned with "-b -g -l" and the
// connection and file, and a thread waits for it. A failed spawn clears the running mark and
// reports the error.
void THWUsersDataBaser::StartBackup(bool start) {
  if (!start)
    return;
  TSystemDevice *sys = SystemOf(this);
  if (!sys || !sys->RuntimeMode()) {
    if (IStationPendingRequest *client = FindStationPendingRequest(this))
      client->SetPendingRequest("$");
    return;
  }
  std::string tool, folder;
  {
    std::lock_guard<std::mutex> g(FBackupLock);
    if (FBackupRunning)
      return;
    FBackupRunning = true;
    FBackupStatus = "Бэкап в процессе...";
    tool = FBackupTool;
    folder = FBackupFolder;
  }
  // A finished wait thread of the last backup.
  {
    std::thread old;
    {
      std::lock_guard<std::mutex> g(FBackupLock);
      old = std::move(FBackupThread);
    }
    if (old.joinable())
      old.join();
  }
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  // For example, /data/users.fdb with folder /backup/ gives /backup/users.gbk.
  const std::string file =
      folder + ChangeFileExt(ExtractFileName(DatabaseName()), ".gbk");
  const std::string conn = GetConnectionString();
  const std::string arguments = " -b -g -l \"" + conn + "\" \"" + file + "\"";
  WriteLog("ForceBackupThreadFunc " + tool + " " + arguments);
  PostHookMessage("Создание бэкапа базы пользователей " + file, 1);

  std::vector<std::string> argv = {tool, "-b", "-g", "-l", conn, file};
  // The credentials travel in the tool's environment, never on its command line.
  std::vector<std::string> env;
  // Inherited ISC_USER and ISC_PASSWORD are removed, so the device's own credentials are the only
  // ones.
  for (char **e = environ; e && *e; ++e)
    if (std::strncmp(*e, "ISC_USER=", 9) != 0 && std::strncmp(*e, "ISC_PASSWORD=", 13) != 0)
      env.emplace_back(*e);
  {
    std::lock_guard<std::mutex> g(FLock);
    env.push_back("ISC_USER=" + FUserName);
    env.push_back("ISC_PASSWORD=" + FPassword);
  }
  std::vector<char *> cargv, cenv;
  for (std::string &a : argv)
    cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string &e : env)
    cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, tool.c_str(), nullptr, nullptr, cargv.data(), cenv.data());
  // The password entry, always the last, is overwritten once the tool has its copy.
  std::fill(env.back().begin(), env.back().end(), '\0');
  std::lock_guard<std::mutex> g(FBackupLock);
  FLastBackupArgv = argv;
  if (rc != 0) {
    FBackupRunning = false;
    FBackupStatus = std::string(std::strerror(rc)) + ": " + tool + arguments;
    WriteLog("ForceBackupThreadFunc " + FBackupStatus);
    PostHookMessage(file + " " + FBackupStatus, 3);
    return;
  }
  const int waitMs = FBackupWaitMs.load();
  FBackupThread = std::thread([this, pid, waitMs] { BackupWait(pid, waitMs); });
}

// The method waits up to waitMs, by polling a process descriptor or by checking with WNOHANG. A
// tool that ended yields its exit text. One still running is killed and reaped. Only then are the
// status set and the running mark cleared.
void THWUsersDataBaser::BackupWait(pid_t pid, int waitMs) {
  int status = 0;
  bool ended = false;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do
      r = poll(&p, 1, waitMs);
    while (r < 0 && errno == EINTR);
    ended = r > 0;
    close(fd);
  } else {
    // No process descriptor: look at the child every 50 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!(ended = waitpid(pid, &status, WNOHANG) == pid) &&
           std::chrono::steady_clock::now() < deadline)
      usleep(50000);
  }
  std::string text;
  if (ended) {
    // poll only reports the end, so waitpid reaps the child and reads its status. The fallback
    // loop has already reaped it.
    if (fd >= 0)
      waitpid(pid, &status, 0);
    text = ExitText(status);
  } else {
    // A still-running tool would go on writing the same file as the next
    // backup: it is ended and waited for before the mark is cleared.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    text = "час очікування бекапу вичерпано (" + std::to_string(waitMs) + " мс)";
  }
  WriteLog("ForceBackupThreadFunc " + text);
  PostHookMessage("Бэкапа базы пользователей: " + text, 1);
  std::lock_guard<std::mutex> g(FBackupLock);
  FBackupStatus = text;
  FBackupRunning = false;
}

// ---------------------------------------------------------------- lifecycle
void THWUsersDataBaser::Init() {
  // Without the client library, the device is disabled. The root folders are made without marking
  // the configuration modified, and the shift check starts at now. An enabled device loads its
  // users and then detaches.
  TVDevice::Init();
  if (!LoadClientLibrary()) {
    SetEnabled(false);
    SetStatusStr(kClientLibraryMissingText);
    return;
  }
  FServerNameUsed.store(NeedCheckConnetion);
  TSystemDevice *sys = SystemOf(this);
  const bool modified = sys ? sys->Modified() : false;
  CreateRootFolders();
  if (sys)
    sys->SetModified(modified);
  ResetShiftCheck(SystemLocalNow());
  if (Enabled()) {
    Connect();
    LoadUsers();
    Disconnect();
  }
}

void THWUsersDataBaser::Done() {
  Disconnect();
  // The next Connect starts with a check of the primary.
  FServerNameUsed.store(NeedCheckConnetion);
  TVDevice::Done();
}

void RegisterUsersDataBaserClass() {
  RegisterHWClass(&THWUsersDataBaser::StaticClass());
}
