// The runtime main window's commands that other windows call: server pages
// and addresses, the message journal of the mimic context menu, the change
// of user; the screenshot of the active window and its shortcut.
#include "runtime/RuntimeMainForm.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "ShellOpen.h"
#include "base/ScadaUtils.h"
#include "engine/HWSystemDevice.h"
#include "forms/MnemoFormUnit.h"
#include "hints/HintLayer.h"
#include "hints/HintManager.h"
#include "messages/MessagesUnit.h"
#include "rtl/SysUtils.h"
#include "runtime/MnemoPopup.h"
#include "system/PlatformOS.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPixmap>
#include <QTimer>

namespace {

// Null when there is no current root or it is not a TSystemDevice.
TSystemDevice *SystemDevice() {
  return dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
}

} // namespace

// "/a" gives base + "/a". "R/a.html" gives base/plant/www/a.html. "a.html" gives
// base/plant/a.html.
std::string ServerPageUrl(const std::string &path, const std::string &base,
                          const std::string &plant) {
  if (!path.empty() && path[0] == '/')
    return base + path;
  if (path.size() >= 2 && path[0] == 'R' && path[1] == '/')
    return base + "/" + plant + "/www/" + path.substr(2);
  return base + "/" + plant + "/" + path;
}

// Characters not allowed in file names become '_', and " YYMMDD_HHNN" is appended; a caption "A:B"
// gives "A_B" followed by the time.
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
  // Without a system device the page is not opened.
  OpenUrl(ServerPageUrl(path, sys->GetDataBaseURL(), GetFactoryName()));
}

void TCustomMainForm::OpenUrl(const std::string &url) {
  // Logged before the check, so a refused address appears in the log twice.
  LogUserAction("отчет, url=" + url);
  // An address that the opener would read as one of its options is refused.
  if (url.empty() || url[0] == '-') {
    WriteLog("OpenUrl refused: " + url);
    return;
  }
  ShellOpenDocument(url, ExtractFileName(GetProgramFileName()));
}

TForm *TCustomMainForm::ShowAlarmJournal() {
  LogUserAction("журнал сообщений из контекстного меню");
  // The main font is applied only when a form was actually shown.
  TForm *f = ShowFrameworkForm("TAlarmForm2", UserSettings().MessagesJournal, true);
  if (f)
    ApplyMainFont(f);
  return f;
}

void TCustomMainForm::ChangeUser() {
  TSystemDevice *sys = SystemDevice();
  // Nothing happens without a system device, without a users database device, or while the current
  // user is locked.
  if (!sys || !sys->FindUsersDataBaser(true) || sys->LockCurrentUser())
    return;
  if (OperatorHooks().ShowLogin)
    OperatorHooks().ShowLogin(false);
  // Broadcast to the forms whether or not a login dialog hook exists.
  BroadcastToForms(1);
}

void TCustomMainForm::SaveScreenshot() {
  // The active window is captured, falling back to the main window.
  QWidget *target = QApplication::activeWindow();
  if (!target)
    target = MainForm();
  if (!target)
    return;
  const std::string caption = target->windowTitle().toStdString();
  TSystemDevice *sys = SystemDevice();
  // The name uses the system device's time when there is one, otherwise the local clock.
  const std::string name = ScreenshotBaseName(caption, sys ? sys->GetCurrentTime() : Now());
  // The program's folder first; where it is not writable, the settings folder.
  std::string folder = ProgramFolder + "ScreenShots/";
  if (!os::ForceDirectories(folder) || !QFileInfo(QString::fromStdString(folder)).isWritable()) {
    folder = SettingsFolder + "ScreenShots/";
    os::ForceDirectories(folder);
  }
  TSSaveDialog dialog(this);
  dialog.Title = caption + " -сохранить графическую копию окна";
  dialog.DefaultExt = "png";
  dialog.Filter = "PNG|*.png";
  // After the first save the dialog reopens in the last chosen folder with a bare file name;
  // before that, it starts from the default folder with a full path.
  if (!FLastScreenshotFolder.empty()) {
    dialog.InitialDir = FLastScreenshotFolder;
    dialog.FileName = name;
  } else {
    dialog.InitialDir = folder;
    dialog.FileName = folder + name;
  }
  // The dialog is modal, and the target may close while it is open; the guard then becomes null
  // and nothing is grabbed.
  QPointer<QWidget> guard(target);
  if (!dialog.Execute() || !guard)
    return;
  // The folder is remembered even if the write below fails.
  FLastScreenshotFolder = ExtractFilePath(dialog.FileName);
  if (!guard->grab().save(QString::fromStdString(dialog.FileName), "PNG"))
    WriteLog("SaveScreenshot: cannot write " + dialog.FileName);
}

bool TCustomMainForm::IsScreenshotKey(int key, Qt::KeyboardModifiers modifiers) {
  // Parsed once. Only Ctrl, Alt, Shift and Meta are compared, so Ctrl+Alt+Shift+G does not match,
  // while keypad or similar flags are ignored.
  static const QKeyCombination shortcut = QKeySequence(QStringLiteral("Ctrl+Alt+G"))[0];
  return key == shortcut.key() &&
         (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier |
                       Qt::MetaModifier)) == shortcut.keyboardModifiers();
}

namespace {

// Application-wide event filter owned by the form as its QObject parent; every key event goes
// through KeyboardHook.
class TMainFormKeyHook : public QObject {
public:
  explicit TMainFormKeyHook(TCustomMainForm *form) : QObject(form), FForm(form) {
    qApp->installEventFilter(this);
  }

protected:
  bool eventFilter(QObject *watched, QEvent *e) override {
    try {
      return FForm->KeyboardHook(watched, e);
    } catch (...) {
      return false; // the hook never stands in the key's way
    }
  }

private:
  TCustomMainForm *FForm;
};

} // namespace

void TCustomMainForm::InstallKeyboardHook() {
  // At most one filter per form.
  if (qApp && !FKeyHook)
    FKeyHook = new TMainFormKeyHook(this);
}

bool TCustomMainForm::KeyboardHook(QObject *watched, QEvent *e) {
  // Watches only: the key goes on to its window whatever happens here.
  const bool press = e->type() == QEvent::KeyPress;
  if (!press && e->type() != QEvent::KeyRelease)
    return false;
  // One event reaches the filter once per receiver on its way up; only the
  // window's own delivery counts.
  if (!watched || !watched->isWidgetType())
    return false;
  auto *k = static_cast<QKeyEvent *>(e);
  // FCtrlFlag is set only when the remote control window opens, so later repeats are ignored;
  // until then, each press retries. Release hides that window and resets the flag.
  if (k->key() == Qt::Key_Control) {
    if (!press) {
      if (FRemoteControlForm)
        FRemoteControlForm->hide();
      FCtrlFlag = false;
    } else if (!FCtrlFlag) {
      HandleControlKey(FindControlAt(QCursor::pos()), Qt::Key_Control,
                       k->modifiers() | Qt::ControlModifier);
    }
  } else if (k->key() == Qt::Key_Shift) {
    // FShiftFlag works the same way for the simulated value dialog.
    if (!press)
      FShiftFlag = false;
    else if (!FShiftFlag)
      HandleControlKey(FindControlAt(QCursor::pos()), Qt::Key_Shift,
                       k->modifiers() | Qt::ShiftModifier);
  } else if (press && !k->isAutoRepeat() && IsScreenshotKey(k->key(), k->modifiers())) {
    // Deferred through the event loop, so the modal dialog opens after this key event has finished
    // being filtered.
    QTimer::singleShot(0, this, [this] { SaveScreenshot(); });
  }
  return false;
}

// Starts from widgetAt's result and descends: children are scanned last-first, as the last child
// lies on top, taking the first visible non-window child whose geometry holds the point, until
// none does.
QWidget *FindControlAt(QPoint globalPos) {
  QWidget *w = QApplication::widgetAt(globalPos);
  // widgetAt passes over the controls transparent for the mouse (the
  // painted components) and the disabled ones' children: walk down.
  while (w) {
    QWidget *hit = nullptr;
    const QObjectList &kids = w->children();
    for (auto it = kids.rbegin(); it != kids.rend() && !hit; ++it) {
      auto *c = qobject_cast<QWidget *>(*it);
      if (c && !c->isWindow() && c->isVisible() &&
          c->geometry().contains(w->mapFromGlobal(globalPos)))
        hit = c;
    }
    if (!hit)
      break;
    w = hit;
  }
  return w;
}

// Walks up from control to its window. The first ancestor matching one of the classes decides: the
// tag comes from GetTagAtPoint, and the result from the ManualCtrl property, which is false when
// absent.
bool GetControlManualCtrl(QWidget *control, QPoint globalPos, TTag *&tag) {
  tag = nullptr;
  static const char *const kClasses[] = {"TScadaLabel", "TScadaGauge", "TScadaImage",
                                         "TScadaLight2", "TScadaSpeedButton"};
  for (QWidget *w = control; w; w = w->parentWidget()) {
    for (const char *cls : kClasses) {
      if (!ObjectOfClass(w, cls))
        continue;
      const QVariant flag = w->property("ManualCtrl");
      GetTagAtPoint(w, tag, w->mapFromGlobal(globalPos));
      return flag.isValid() && flag.toBool();
    }
    if (w->isWindow())
      break;
  }
  return false;
}

void TCustomMainForm::HandleControlKey(QWidget *control, int key, Qt::KeyboardModifiers modifiers) {
  const QPoint at = QCursor::pos();
  if (key == Qt::Key_Control) {
    // A Ctrl event without the Ctrl modifier resets the state and hides the window.
    if (!(modifiers & Qt::ControlModifier)) {
      FCtrlFlag = false;
      if (FRemoteControlForm)
        FRemoteControlForm->hide();
      return;
    }
    TTag *tag = nullptr;
    // Acts only on a control allowing manual control, and only when the remote control window is
    // not already showing.
    if (control && GetControlManualCtrl(control, at, tag) &&
        (!FRemoteControlForm || !FRemoteControlForm->isVisible())) {
      TSystemDevice *sys = SystemDevice();
      if (sys && sys->CheckRight(8, false)) {
        HintLayer::CancelHint();
        FCtrlFlag = true;
        LogUserAction(std::string("окно Дистранционное Управление") +
                      (tag ? "; Tag=" + GetParentedName(tag) : std::string()));
        TForm *f = ShowFrameworkForm("TManualCtrlForm", UserSettings().RemoteControl, false);
        FRemoteControlForm = f;
        if (auto *w = dynamic_cast<IManualControlWindow *>(f))
          w->ShowManualControl(tag, control);
      } else {
        ShowToolBarAlarm("Дистанційне керування заборонено", true, 200, true);
      }
    }
    // The hint is cancelled in every Ctrl case, shown or refused.
    HintLayer::CancelHint();
    return;
  }
  if (key == Qt::Key_Shift && (modifiers & Qt::ShiftModifier) && control) {
    TTag *tag = nullptr;
    GetTagAtPoint(control, tag, control->mapFromGlobal(at));
    // Only for a tag in FSimulTags, and only when the mimic hook exists.
    if (tag && FSimulTags->check(tag) && MnemoHooks().ShowSimulatedValue) {
      FShiftFlag = true;
      // Mode 2: the dialog's check box as the user last left it.
      MnemoHooks().ShowSimulatedValue(tag, control, 2);
    }
  }
}

// Logged before the right check, so refused attempts are logged too.
void TCustomMainForm::RemoteControl(TTag *tag) {
  LogUserAction(std::string("окно Дистранционное Управление") +
             (tag ? "; Tag=" + GetParentedName(tag) : std::string()));
  TSystemDevice *sys = SystemDevice();
  if (!sys || !sys->CheckRight(8, false)) {
    ShowToolBarAlarm("Дистанційне керування заборонено", true, 200, true);
    return;
  }
  HintLayer::CancelHint();
  TForm *f = ShowFrameworkForm("TManualCtrlForm", UserSettings().RemoteControl, false);
  FRemoteControlForm = f;
  auto *w = dynamic_cast<IManualControlWindow *>(f);
  // With a tag, the window shows that tag's control. Without one, it switches to full mode and is
  // shown; a window not implementing the interface is only shown.
  if (w && tag) {
    w->ShowManualControl(tag, nullptr);
  } else if (f && !tag) {
    if (w)
      w->SetManualControlFullMode();
    f->show();
  }
  HintLayer::CancelHint();
}

namespace {

// What the mimic windows' menu asks of the runtime main window.
class TMnemoMainWindowSeam : public QObject, public IMnemoMainWindow {
public:
  explicit TMnemoMainWindowSeam(TCustomMainForm *form) : QObject(form), FForm(form) {
    // Becomes the mimic windows' main window on creation; InstallMnemoSeam also records it as
    // Current.
    SetMnemoMainWindow(this);
  }
  ~TMnemoMainWindowSeam() override {
    // The global is cleared only while this seam is still Current, so a newer seam stays
    // installed.
    if (GetMnemoMainWindowSeamOwner() == this) {
      SetMnemoMainWindow(nullptr);
      Current() = nullptr;
    }
  }
  static TMnemoMainWindowSeam *&Current() {
    static TMnemoMainWindowSeam *c = nullptr;
    return c;
  }
  static TMnemoMainWindowSeam *GetMnemoMainWindowSeamOwner() { return Current(); }

  void ShowTrand(QWidget *mnemo, QObject *component, int x, int y, double minY, double maxY,
                 bool newWindow) override {
    FForm->ShowTrand(mnemo, component, x, y, minY, maxY, newWindow);
  }
  void RemoteControl(TTag *tag) override { FForm->RemoteControl(tag); }
  void ShowSettingsWindow(TTag *tag) override { FForm->ShowSettingsWindow(tag); }
  void OpenServerPage(const std::string &path) override { FForm->OpenServerPage(path); }
  void OpenUrl(const std::string &url) override { FForm->OpenUrl(url); }
  TForm *ShowAlarmJournal() override { return FForm->ShowAlarmJournal(); }
  void ChangeUser() override { FForm->ChangeUser(); }

private:
  TCustomMainForm *FForm;
};

} // namespace

void TCustomMainForm::InstallMnemoSeam() {
  // Created once per form and owned by it as a QObject child.
  if (!FMnemoSeam) {
    auto *seam = new TMnemoMainWindowSeam(this);
    TMnemoMainWindowSeam::Current() = seam;
    FMnemoSeam = seam;
  }
}
