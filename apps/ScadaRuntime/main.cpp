// The framework's plant application: the runtime main window over a project
// file from the command line (see RuntimeArgs for the switches).
#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "OperatorUnits.h"
#include "engine/HWSystemDevice.h"
#include "hints/HintLayer.h"
#include "messages/MessagesUnit.h"
#include "net/HWUtilsDownload.h"
#include "gui/TermSignals.h"
#include "rtl/SysUtils.h"
#include "runtime/RuntimeArgs.h"
#include "runtime/RuntimeMainForm.h"
#include "system/NamedSemaphore.h"
#include "system/PlatformOS.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace {

// True only for an existing regular file, so a directory or a missing path both fail.
bool FileExists(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The usage and the demo's path, on stderr and, unless SCADA_NO_ERROR_BOX is
// set (scripts and tests), in a box.
int Refuse(const std::string &why) {
  // The demo project is looked for beside the running program's executable.
  const std::string demo = ExtractFilePath(os::ProgramFilePath()) + "Demo.hrd";
  const std::string text = why + "\r\rScadaRuntime <project.hrd> [/mnemo <window>] [/user <name> "
                                 "/pass <password>]\r\rDemo: " + demo;
  // The box text uses "\r" breaks. The stderr copy turns them into "\n".
  std::string plain = text;
  for (char &c : plain)
    if (c == '\r')
      c = '\n';
  fprintf(stderr, "%s\n", plain.c_str());
  WriteLog(" ! " + why);
  if (!getenv("SCADA_NO_ERROR_BOX"))
    TranslatedMessageBox(text, "ScadaRuntime", MB_OK | MB_ICONERROR);
  // Every refusal exits with 1.
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  // Before anything copies argv: the password leaves the argument memory.
  TRuntimeArgs args = ParseRuntimeArgs(argc, argv, true);
  TScadaApplication app(argc, argv);
  StartOperatorUnits();
  HintLayer::SetHintPause(400);
  InstallMessagesLogHook();
  // Switches that ParseRuntimeArgs did not consume go to the runtime settings.
  SetRuntimeSwitches(args.Others);

  // The exit code is 0 on a normal end, 1 on a refusal and 2 when the system does not start.
  int rc = 0;
  std::string error = args.Error;
  std::string project = args.ProjectFile;
  // A Cfg name, when given, replaces ProjectFile. It is resolved against the program folder and
  // SettingsFolder and may set error itself. Each later check runs only while error is empty, so
  // the first error is the one reported.
  if (error.empty() && !args.Cfg.empty())
    project = ResolveCfgName(args.Cfg, ExtractFilePath(os::ProgramFilePath()), SettingsFolder, error);
  if (error.empty() && project.empty())
    error = "Не задано файл конфігурації";
  if (error.empty() && !FileExists(project))
    error = "Файл конфігурації не знайдено: " + project;
  // The password is wiped on every path before the program returns.
  if (!error.empty()) {
    WipeString(args.Password);
    rc = Refuse(error);
  } else {
    TNamedSemaphore announcement("Global\\Semaphore_" + ProgramName + "_");
    auto *main = CreateForm<TRuntimeMainForm>();
    SetMainForm(main);
    auto *copyData = new TCopyDataServer(main);
    (void)copyData;
    // An end asked for during the start is kept until the event loop would run.
    bool ended = false;
    // The termination-signal handler and the session manager's commitDataRequest both end up here.
    // ended lets the code below skip showing the window and running the event loop.
    auto endSession = [main, &ended] {
      ended = true;
      main->QueryEndSession();
    };
    InstallTermSignalHandler(main, endSession);
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, main, endSession);
    LoadSysRoot(nullptr, project, true, args.Host, args.UsersDataBase, args.HttpPort, true,
                args.Ini, "", false);
    // LoadSysRoot leaves its result as the current system root. Anything that is not a
    // TSystemDevice with a hardware root is refused.
    auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
    if (!sys || sys->GetHardwareRoot() == nullptr) {
      WipeString(args.Password);
      rc = Refuse("Файл не містить системного пристрою: " + project);
    } else {
      // When the system is not active after StartAll, the code still falls through to StopAll,
      // DoneAll and the delete below.
      sys->StartAll();
      if (!sys->GetActive()) {
        WriteLog(" ! ScadaRuntime: старт відхилено");
        rc = 2;
      } else {
        // Devices are waited for before the command-line login runs.
        WaitDevicesStarted(sys);
        // Without a users database nothing is logged. A missing or failing Login hook is logged.
        // Only a successful login passes the password on to the station hook.
        if (!args.User.empty()) {
          if (!sys->FindUsersDataBaser(false)) {
            // Without a users database nobody logs in.
          } else if (!OperatorHooks().Login ||
                     !OperatorHooks().Login(args.User, args.Password)) {
            WriteLog("Вхід користувача " + args.User + " з командного рядка не виконано");
          } else if (DeviceHooks().StationPassword) {
            DeviceHooks().StationPassword(args.Password);
          }
        }
        // The password is wiped once the login no longer needs it.
        WipeString(args.Password);
        if (!ended)
          main->show();
        if (!ended && !args.Mnemo.empty() && !main->OpenFormByName(args.Mnemo))
          WriteLog("/mnemo: вікно " + args.Mnemo + " не знайдено");
        // RestoreWindows runs even when an end was already asked for.
        main->RestoreWindows();
        // An end requested during startup returns 0 without entering the event loop.
        rc = ended ? 0 : app.exec();
      }
      // An exception in StopAll or DoneAll is logged rather than propagated, so the root is still
      // cleared and deleted.
      try {
        sys->StopAll();
        sys->DoneAll();
      } catch (const std::exception &e) {
        WriteLog(std::string("ScadaRuntime stop: ") + e.what());
      }
      // The current root is cleared before sys is deleted, so nothing reaches a deleted root
      // through it.
      SetCurrentSysRoot(nullptr);
      delete sys;
    }
    // The main form is unregistered before it is deleted.
    SetMainForm(nullptr);
    delete main;
  }
  UninstallMessagesLogHook();
  StopOperatorUnits();
  return rc;
}
