// The runtime main window's commands that other windows call: server pages
// and addresses, the message journal of the mimic context menu, the change
// of user; and the pure pieces of the screenshot name.
#include "runtime/RuntimeMainForm.h"

#include "HWUtilsFiles.h"
#include "engine/HWSystemDevice.h"
#include "ShellOpen.h"
#include "rtl/SysUtils.h"

namespace {

TSystemDevice *SystemDevice() {
  return dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
}

// The user-action line of a command: the current user first.
void LogCommand(const std::string &text) {
  TSystemDevice *sys = SystemDevice();
  const std::string user = sys ? sys->GetCurrentUserName() : std::string();
  WriteLog((user.empty() ? std::string() : user + ": ") + text);
}

} // namespace

std::string ServerPageUrl(const std::string &path, const std::string &base,
                          const std::string &plant) {
  if (!path.empty() && path[0] == '/')
    return base + path;
  if (path.size() >= 2 && path[0] == 'R' && path[1] == '/')
    return base + "/" + plant + "/www/" + path.substr(2);
  return base + "/" + plant + "/" + path;
}

std::string ScreenshotBaseName(const std::string &caption, TDateTime t) {
  std::string name = caption;
  for (char &c : name)
    if (std::string_view("/\\:*?<>\"|").find(c) != std::string_view::npos)
      c = '_';
  return name + FormatDateTime(" YYMMDD_HHNN", t);
}

void TCustomMainForm::OpenServerPage(const std::string &path) {
  TSystemDevice *sys = SystemDevice();
  if (!sys)
    return;
  OpenUrl(ServerPageUrl(path, sys->GetDataBaseURL(), GetFactoryName()));
}

void TCustomMainForm::OpenUrl(const std::string &url) {
  LogCommand("отчет, url=" + url);
  // An address that the opener would read as one of its options is refused.
  if (url.empty() || url[0] == '-') {
    WriteLog("OpenUrl refused: " + url);
    return;
  }
  ShellOpenDocument(url, ExtractFileName(GetProgramFileName()));
}

TForm *TCustomMainForm::ShowAlarmJournal() {
  LogCommand("журнал сообщений из контекстного меню");
  TForm *f = ShowFrameworkForm("TAlarmForm2", UserSettings().MessagesJournal, true);
  if (f)
    ApplyMainFont(f);
  return f;
}

void TCustomMainForm::ChangeUser() {
  TSystemDevice *sys = SystemDevice();
  if (!sys || !sys->FindUsersDataBaser(true) || sys->LockCurrentUser())
    return;
  if (OperatorHooks().ShowLogin)
    OperatorHooks().ShowLogin(false);
  BroadcastToForms(1);
}
