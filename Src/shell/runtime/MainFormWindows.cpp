// The runtime main window's menu images (the icons copied once from the
// shared list into the menu's own list, the tool bar's grey copy), the
// system log command with the crash report, and the window menu's own
// commands: "Закрити все", a window entry's click and the check mark that
// follows the active MDI child.
#include "runtime/RuntimeMainForm.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ShellOpen.h"
#include "base/ScadaUtils.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "runtime/MnemoPopup.h"
#include "system/PlatformOS.h"
#include "system/Process.h"

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <unistd.h>

// ------------------------------------------------------------------ images

int TCustomMainForm::MenuImageIndex(int index) {
  try {
    TImageList *shared = GetCfgImageList24();
    if (!shared || index < 0 || index >= shared->Count())
      return index < 1000 ? -1 : index - 1000;
    if (!FMenuBar)
      return -1;
    if (const auto it = FMenuImageCopies.find(index); it != FMenuImageCopies.end())
      return it->second;
    if (!FMenuImages)
      FMenuImages =
          std::make_unique<TImageList>("MainMenuImages", shared->Width(), shared->Height(), 4);
    const int copy = FMenuImages->Add(shared->Image(index), shared->Mask(index));
    if (copy < 0)
      return -1;
    FMenuImageCopies.emplace(index, copy);
    return copy;
  } catch (...) {
    return -1;
  }
}

void TCustomMainForm::SetCommandImage(QAction *action, int image) {
  const int at = MenuImageIndex(image);
  action->setProperty("MenuImageIndex", at);
  if (!FMenuImages || at < 0 || at >= FMenuImages->Count()) {
    action->setIcon(QIcon());
    return;
  }
  QIcon icon;
  const QPixmap normal = FMenuImages->Pixmap(at, true);
  icon.addPixmap(normal, QIcon::Normal);
  icon.addPixmap(normal, QIcon::Active);
  icon.addPixmap(normal, QIcon::Selected);
  // The tool bar's disabled look is its grey copy once it has one; an image
  // copied since joins it.
  if (FDisabledMenuImages && FDisabledMenuImages->Count() != FMenuImages->Count())
    CopyImageListAsGray(FMenuImages.get(), FDisabledMenuImages.get());
  const bool grey = FDisabledMenuImages && at < FDisabledMenuImages->Count();
  icon.addPixmap(grey ? FDisabledMenuImages->Pixmap(at, true) : FMenuImages->Pixmap(at, false),
                 QIcon::Disabled);
  action->setIcon(icon);
}

void TCustomMainForm::ApplyMenuImages() {
  if (!FMenuBar)
    return;
  TSystemToolBar *bar = FControls.ToolBar;
  if (bar && bar->parentWidget() && FMenuImages &&
      (!FDisabledMenuImages || FDisabledMenuImages->Count() != FMenuImages->Count())) {
    if (!FDisabledMenuImages)
      FDisabledMenuImages = std::make_unique<TImageList>("MainMenuDisabledImages");
    CopyImageListAsGray(FMenuImages.get(), FDisabledMenuImages.get());
    // The commands take the grey images; the bound buttons follow them.
    for (QAction *a : FMenuBar->findChildren<QAction *>()) {
      bool known = false;
      a->property("MenuImageIndex").toInt(&known);
      if (known)
        SetCommandImage(a, a->property("ImageIndex").toInt());
    }
  }
  SetMenuOwnerDraw(GUIClass, FMenuBar);
}

// -------------------------------------------------------------- system log

namespace {

// The viewer of the setting: a path to an executable file, or a program
// name looked up on PATH; "" when it is not set or not there.
std::string CrashReportViewer() {
  const std::string viewer =
      Trim(GetWindowsPropIni()->ReadString("Настройки", "CrashReportViewer", ""));
  if (viewer.empty() || viewer[0] == '-')
    return {};
  if (viewer.find('/') == std::string::npos)
    return FindOnPath(viewer);
  return access(viewer.c_str(), X_OK) == 0 && os::FileExists(viewer) ? viewer : std::string();
}

// The desktop's opener for a file; a name it would read as an option is
// refused.
void OpenWithShell(const std::string &path) {
  if (path.empty() || path[0] == '-') {
    WriteLog("ShowSystemLog refused: " + path);
    return;
  }
  ShellOpenDocument(path, ExtractFileName(GetProgramFileName()));
}

} // namespace

void TCustomMainForm::ShowSystemLog() {
  LogUserAction("показать системный лог");
  if (QApplication::keyboardModifiers() & Qt::ControlModifier) {
    ShowFrameworkForm("TMessagesForm", 1, true);
    return;
  }
  const std::string log = GetLogFileName();
  if (log.empty())
    return;
  const std::string report =
      ExtractFilePath(log) + ExtractFileName(GetProgramFileName()) + ".bugreport.txt";
  // No report, nothing to open: the opener would only report a missing file.
  if (os::FileExists(report)) {
    const std::string viewer = CrashReportViewer();
    std::string error;
    if (viewer.empty() || ProcSpawn(viewer, {report}, error) <= 0) {
      if (!viewer.empty())
        WriteLog("CrashReportViewer " + viewer + ": " + error);
      OpenWithShell(report);
    }
  }
  OpenWithShell(log);
}

// ------------------------------------------------------------- window menu

void TCustomMainForm::CloseAllWindows() {
  if (FMDIClient) {
    // A window's end may take others with it: each is looked at afresh.
    QList<QPointer<QMdiSubWindow>> subs;
    for (QMdiSubWindow *sub : FMDIClient->subWindowList())
      subs.append(sub);
    for (const QPointer<QMdiSubWindow> &sub : subs) {
      try {
        if (!sub)
          continue;
        delete sub->widget();
        if (sub)
          delete sub.data();
      } catch (const std::exception &e) {
        WriteLog(std::string("Закрити все: ") + e.what());
      } catch (...) {
        WriteLog("Закрити все: помилка");
      }
    }
  }
  CloseRuntimeWindows();
}

void TCustomMainForm::ActivateWindowEntry(QAction *entry) {
  if (!entry)
    return;
  QPointer<QWidget> w = qobject_cast<QWidget *>(entry->data().value<QObject *>());
  if (!w)
    return;
  auto *sub = qobject_cast<QMdiSubWindow *>(w->parentWidget());
  QWidget *frame = sub ? static_cast<QWidget *>(sub) : w.data();
  w->show();
  if (frame->isMinimized())
    frame->showNormal();
  else
    frame->show();
  if (!w)
    return;
  if (sub && FMDIClient)
    FMDIClient->setActiveSubWindow(sub);
  else {
    w->raise();
    w->activateWindow();
  }
  if (w)
    w->setFocus(Qt::OtherFocusReason);
  CheckWindowEntries(sub ? sub : (FMDIClient ? FMDIClient->activeSubWindow() : nullptr));
}

void TCustomMainForm::CheckWindowEntries(QMdiSubWindow *active) {
  // The frame's own deactivation (null) keeps the last active entry checked.
  if (!active || !FWindowsMenu)
    return;
  QWidget *window = active->widget();
  for (QAction *a : FWindowsMenu->actions()) {
    QObject *held = a->data().value<QObject *>();
    if (held)
      a->setChecked(held == window);
  }
  if (auto *f = qobject_cast<TCustomMultiForm *>(window))
    f->RepaintDockCaptions();
}
