// Loading a configuration: see LoadSysRoot in HWSystemDevice.h.
#include "engine/HWSystemDevice.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "items/HWClassRegistry.h"
#include "items/HWIniOverrides.h"
#include "items/HWProjectFile.h"
#include "net/HWUtilsSockets.h"
#include "rtl/TypInfo.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

// Port put after the station host in a THWDataBaser server name when no THWUsersDataBaser child
// gives a valid port of its own.
constexpr int32_t kDefaultDataBasePort = 3050;

// Reads the whole file; false with the system's error text when it cannot.
bool ReadWholeFile(const std::string &path, std::string &bytes, std::string &error) {
  // O_CLOEXEC keeps the descriptor out of child processes; the descriptor is closed on every path
  // after a successful open, including a read error.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  bytes.clear();
  // The file is read in 64 KiB chunks and appended until read returns 0; a read cut short by a
  // signal (EINTR) is retried rather than failing the load.
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0)
      break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

// An absolute, lexically normalised path; when absolute() fails, the name comes back unchanged.
// For example, "a/../b.hrd" under /home/x gives "/home/x/b.hrd".
std::string FullPath(const std::string &name) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(name), ec);
  return ec ? name : p.lexically_normal().string();
}

// The registered class of exactly that name, as creating by name finds it.
THWItemClass ExactClass(const std::string &name) {
  // Linear scan by index over the registered classes; the first exact name match wins, and null
  // means no class has that name.
  for (int32_t i = 0; i < GetHWClassCount(); ++i) {
    std::string n;
    GetHWClassName(i, n);
    if (n == name)
      return GetHWClass(i);
  }
  return nullptr;
}

// Empty text when the object has no property list or no published property of that name, so a
// missing property reads like an empty one.
std::string PublishedText(QObject *obj, const char *name) {
  const TPropList *list = GetPropList(obj);
  const TPropInfo *p = list ? list->Find(name) : nullptr;
  return p ? p->GetStr(obj) : std::string();
}

bool HasPublished(QObject *obj, const char *name) {
  const TPropList *list = GetPropList(obj);
  return list && list->Find(name);
}

// Splits "host:port"; a port that is no number is reported (the load goes
// on) and gives -1 with the host part still set.
void SplitReported(const std::string &text, std::string &host, int32_t &port) {
  try {
    SplitHostPort(text, host, port);
  } catch (const std::exception &e) {
    // "db:abc" gives host "db" and port -1; text with no ':' keeps all of it as the host, because
    // find returns npos.
    host = text.substr(0, text.find(':'));
    port = -1;
    PostHookMessage(text + "\r" + e.what(), 3, nullptr, true);
  }
}

// Two passes over the software root's children. The first sets the users database server, takes
// the database port from its ServerNamePrimary (the last valid one wins) and sets Host wherever it
// is published. The second needs that port, so it runs after the first.
void ApplyServerOverrides(TSystemDevice *sys, const std::string &stationHost,
                          const std::string &usersDataBaseServer) {
  THWItem *software = sys->GetSoftwareRoot();
  if (!software)
    return;
  int32_t dbPort = kDefaultDataBasePort;
  for (int i = 0; i < software->GetChildCount(); ++i) {
    THWItem *child = software->GetChild(i);
    if (!child)
      continue;
    if (!usersDataBaseServer.empty() && child->ClassName() == "THWUsersDataBaser") {
      SetPublishedPropertyText(child, "ServerName", usersDataBaseServer);
      std::string host;
      int32_t port = -1;
      SplitReported(PublishedText(child, "ServerNamePrimary"), host, port);
      if (port != -1)
        dbPort = port;
    }
    if (!stationHost.empty() && HasPublished(child, "Host"))
      SetPublishedPropertyText(child, "Host", stationHost);
  }
  for (int i = 0; i < software->GetChildCount(); ++i) {
    THWItem *child = software->GetChild(i);
    if (!child || stationHost.empty() || child->ClassName() != "THWDataBaser")
      continue;
    // The station host's own port is not the database's: only the host counts.
    std::string host;
    int32_t port = -1;
    SplitReported(stationHost, host, port);
    SetPublishedPropertyText(child, "ServerName", host + ":" + std::to_string(dbPort));
  }
}

// Puts the tree-loading flag back as it was, whichever way the load ends.
struct TTreeLoadingRestore {
  // Captured at construction, so the flag is restored even when the load returns early or throws.
  bool Saved = TreeLoading();
  ~TTreeLoadingRestore() { SetTreeLoading(Saved); }
};

} // namespace

void LoadSysRoot(QObject *notifyWindow, const std::string &fileName, bool init,
                 const std::string &stationHost, const std::string &usersDataBaseServer,
                 int32_t httpPort, bool runtimeMode, const std::string &iniFileName,
                 const std::string &configText, bool noMainWindow) {
  // Forms are told before the old root goes, and it stops being current before it is deleted.
  // Exceptions from both are swallowed so the new load always starts.
  if (THWItem *old = GetCurrentSysRoot()) {
    try {
      PostToAllForms(ObjectParam(old), WM_CONFIG_BEFORE_LOAD, 0);
    } catch (...) {
    }
    SetCurrentSysRoot(nullptr);
    try {
      delete old;
    } catch (...) {
    }
  }
  try {
    std::string bytes, openError;
    bool opened = false;
    // An empty name loads the built-in ":/config/CLIENT" resource. "*" reads nothing and yields an
    // empty system device with no message. Any other name is read from disk.
    const std::string fullPath = fileName.empty() ? std::string() : FullPath(fileName);
    if (fileName.empty()) {
      QFile resource(QStringLiteral(":/config/CLIENT"));
      // The old root is already gone, so a missing resource leaves no current root at all.
      if (!resource.open(QIODevice::ReadOnly))
        return;
      const QByteArray data = resource.readAll();
      bytes.assign(data.constData(), static_cast<size_t>(data.size()));
      opened = true;
    } else if (fileName != "*") {
      opened = ReadWholeFile(fullPath, bytes, openError);
    }

    // A record too large to inflate is reported as a file that cannot be read.
    std::string recordBytes;
    // Only the project record is kept; a record too large to inflate takes the same path as an
    // unreadable file.
    if (opened) {
      try {
        TMemoryStream source(std::move(bytes));
        recordBytes = ReadProjectRecordBytes(&source);
      } catch (const EProjectRecordTooLarge &e) {
        opened = false;
        openError = e.what();
      }
    }

    TSystemDevice *sys = nullptr;
    // The empty device becomes current and gets its notify window before WM_CONFIG_LOADING goes
    // out, so forms that react to it can reach it.
    if (!opened) {
      sys = new TSystemDevice("Система");
      SetCurrentSysRoot(sys);
      if (notifyWindow)
        sys->SetNotifyWindow(notifyWindow);
      sys->SetRuntimeMode(runtimeMode);
      PostToAllForms(ObjectParam(sys), WM_CONFIG_LOADING, 0);
      sys->SetFileName(fullPath.empty() ? FullPath(fileName) : fullPath);
      // No message for "*" or for the default new-configuration file name, where a missing file is
      // expected.
      if (fileName != "*" && ExtractFileName(fileName) != "Нова конфігурація.hrd")
        PostHookMessage(fullPath + "\r" + openError, 3, nullptr, true);
    } else {
      TTreeLoadingRestore restore;
      TMemoryStream record(std::move(recordBytes));
      // The record starts with the root's class name. It is checked first so that a record whose
      // root is not a system device is reported rather than loaded; the stream is then rewound so
      // THWItem::Load reads the name again.
      const std::string className = ReadString(&record);
      THWItemClass cls = ExactClass(className);
      if (!cls || !cls->InheritsFrom(&TSystemDevice::StaticClass())) {
        PostHookMessage(Format("LoadSysRoot: %s holds no system device (root class '%s')",
                               fullPath.empty() ? std::string(":/config/CLIENT") : fullPath,
                               className),
                        3, nullptr, true);
        return;
      }
      record.SetPosition(0);
      // The unique_ptr frees the loaded tree if it turns out not to be a TSystemDevice; ownership
      // is released only once the cast succeeds and the root is made current.
      std::unique_ptr<THWItem> item(THWItem::Load(&record, nullptr));
      sys = dynamic_cast<TSystemDevice *>(item.get());
      if (!sys)
        return;
      item.release();
      SetCurrentSysRoot(sys);
      sys->SetRuntimeMode(runtimeMode);
      sys->SetFileName(fullPath);
      sys->SetHttpPort(httpPort);
    }

    // These run for both branches. ApplyIniOverrides works on the current root's file name, so it
    // must follow SetCurrentSysRoot and SetFileName.
    ApplyServerOverrides(sys, stationHost, usersDataBaseServer);
    ApplyIniOverrides(iniFileName);
    if (MainForm() && !noMainWindow) {
      SendToMainWindow(WM_CONFIG_LOADED, 0, 0);
      SendToMainWindow(WM_CONFIG_TEXT, TextParam(configText.c_str()),
                       static_cast<LPARAM>(configText.size()));
    }
    // The loaded branch has no notify window yet, so it is set here; for the empty device it is
    // set again.
    if (notifyWindow)
      sys->SetNotifyWindow(notifyWindow);
    if (init)
      sys->initAll();
  } catch (...) {
    // Any failure after the old root is gone is only logged; whatever root was set by then stays
    // current.
    WriteLogWithStack("LoadSysRoot: " + ExceptionMessage(std::current_exception()));
  }
}

void ApplyIniOverrides(const std::string &iniFileName) {
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  // Nothing happens when there is no current root, the root is not a system device, or no ini file
  // is named.
  if (!sys || iniFileName.empty())
    return;
  ApplyIniOverridesTo(sys, sys->FileName(), iniFileName);
}
