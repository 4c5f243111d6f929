/*
 * Recognises program links by the path of their URL, shows a download's progress on the status-bar
 * gauge and the taskbar entry, and starts a linked program through DownloadFile. StartProgramLink
 * sets the taskbar to normal progress and refuses links to the launcher itself. It then hands
 * DownloadFile the DownloadProgress callback, which forwards each report to ShowDownloadProgress
 * on the main window's view. Each report code shows one gauge state and then runs a fixed number
 * of passes, each processing messages and possibly sleeping, so the callback holds the display for
 * a while before returning.
 */
#include "launcher/ProgramStart.h"

#include "HWUtilsFiles.h"
#include "launcher/LauncherGauge.h"
#include "launcher/LauncherMainForm.h"
#include "launcher/TaskProgressBar.h"
#include "net/HWUtilsDownload.h"
#include "rtl/SysUtils.h"
#include "system/PlatformOS.h"
#include "text/TextFormatUnit.h"

#include <chrono>
#include <cmath>
#include <thread>

std::string LinkPath(const std::string &url) {
  size_t start = 0;
  size_t scheme = url.find("://");
  size_t stop = url.find_first_of("?#");
  if (scheme != std::string::npos && (stop == std::string::npos || scheme < stop)) {
    size_t slash = url.find('/', scheme + 3);
    if (slash == std::string::npos || (stop != std::string::npos && slash > stop))
      return "/";
    start = slash;
  }
  return url.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
}

std::string LinkFileName(const std::string &url) {
  std::string path = LinkPath(url);
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsProgramLink(const std::string &url) {
  std::string path = LinkPath(url);
  // Example: ".../Setup.exe" and ".../SETUP.Exe" both count; a path shorter than 4 characters
  // never does.
  return path.size() >= 4 && UpperCase(path.substr(path.size() - 4)) == ".EXE";
}

bool IsOwnProgramLink(const std::string &url, const std::string &ownName) {
  if (!IsProgramLink(url))
    return false;
  std::string name = LinkFileName(url);
  // The file name ends in the same 4 characters as the path, so cutting them never underflows; the
  // comparison with ownName is case-sensitive.
  return name.substr(0, name.size() - 4) == ownName;
}

std::string OwnProgramName() {
  return ExtractFileName(os::ProgramFilePath());
}

void ProgressPass(int sleepMs) {
  ProcessMessages();
  if (sleepMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
}

int TaskbarPosition(int32_t done, int32_t total) {
  if (total == 0)
    return 0;
  // Multiplying by 100.0 makes the product a double, so large done values cannot overflow int32.
  // Example: 1 of 3 is 33.33, giving 33; 1 of 8 is 12.5, giving 12 (even); 3 of 8 is 37.5, giving
  // 38.
  return static_cast<int>(RoundHalfEven(100.0 * done / total));
}

TColor ErrorFlashColor(int pass) {
  // Blocks of 100 passes cycle normal, normal, error: passes 200–299, 500–599, 800–899, 1100–1199
  // and 1400–1499 show the error colour, five flashes in the 1501 passes; pass 1500 is normal
  // again.
  return (pass / 100) % 3 == 2 ? GaugeErrorColor : GaugeNormalColor;
}

namespace {

// A view's own Pass replaces the standard one, so tests can count passes without waiting.
void Passes(TProgressView &view, int count, int sleepMs) {
  for (int i = 0; i < count; ++i)
    if (view.Pass)
      view.Pass(sleepMs);
    else
      ProgressPass(sleepMs);
}

void Changed(TProgressView &view) {
  if (view.Changed)
    view.Changed();
}

void SetGauge(TProgressView &view, double value, const TColor *color) {
  view.Gauge->SetValue(value);
  // The colour is set only when it differs, but Changed runs after every call.
  if (color && view.Gauge->ForeColor() != *color)
    view.Gauge->SetForeColor(*color);
  Changed(view);
}

} // namespace

void ShowDownloadProgress(TProgressView &view, uint8_t code, const std::string &text, int32_t done,
                          int32_t total) {
  if (!view.Gauge)
    return;
  // The text is applied for every code, unknown ones included, before the switch picks the gauge
  // state.
  view.Gauge->SetTextFormat(PlainTextToFormat(text));
  switch (code) {
  // Codes 0, 1 and 4 fill the gauge in their own colour and hold it for 21 passes without sleep,
  // 101 passes of 2 ms, and 51 passes of 1 ms respectively.
  case 0:
    SetGauge(view, 100, &GaugeClosingColor);
    Passes(view, 21, 0);
    break;
  case 1:
    SetGauge(view, 100, &GaugeTerminatingColor);
    Passes(view, 101, 2);
    break;
  case 2: {
    // The gauge uses its own MaxValue as the scale, the taskbar uses percent. Example: 50 of 200
    // with MaxValue 1000 sets the gauge to 250 and the taskbar to 25. Computing in double keeps
    // done × MaxValue from overflowing.
    double value = total == 0 ? 0.0 : static_cast<double>(done) * view.Gauge->MaxValue() / total;
    SetGauge(view, value, &GaugeNormalColor);
    if (view.Task)
      view.Task->SetPosition(TaskbarPosition(done, total));
    Passes(view, 11, 0);
    break;
  }
  case 3:
    SetGauge(view, 100, nullptr);
    if (view.Task) {
      view.Task->SetPosition(100);
      // Nothing here clears the error state; StartProgramLink's TTaskbarReset sets none when it
      // ends.
      view.Task->SetState(TBS_Error);
    }
    // About 1501 passes of 3 ms each, roughly 4.5 s plus message processing. The gauge stays at
    // 100 while only its colour flashes, then it returns to empty in the normal colour.
    for (int pass = 0; pass < 1501; ++pass) {
      TColor c = ErrorFlashColor(pass);
      if (view.Gauge->ForeColor() != c) {
        view.Gauge->SetForeColor(c);
        Changed(view);
      }
      Passes(view, 1, 3);
    }
    SetGauge(view, 0, &GaugeNormalColor);
    break;
  case 4:
    SetGauge(view, 100, &GaugeStartingColor);
    Passes(view, 51, 1);
    break;
  case 5:
    // A null colour keeps the gauge's current one.
    SetGauge(view, 0, nullptr);
    Passes(view, 101, 1);
    break;
  default:
    // Unknown codes only apply the text.
    Changed(view);
    break;
  }
}

void DownloadProgress(uint8_t code, const std::string &text, int32_t done, int32_t total) {
  // Without a main form the report is dropped.
  if (MainFormInstance)
    ShowDownloadProgress(MainFormInstance->ProgressView(), code, text, done, total);
}

namespace {

// The taskbar goes back to no progress however the handling ends.
class TTaskbarReset {
public:
  explicit TTaskbarReset(TTaskProgressBar *task) : FTask(task) {}
  // Runs on every way out of StartProgramLink, the early return and exceptions included.
  ~TTaskbarReset() {
    if (FTask)
      FTask->SetState(TBS_None);
  }
  TTaskbarReset(const TTaskbarReset &) = delete;
  TTaskbarReset &operator=(const TTaskbarReset &) = delete;

private:
  TTaskProgressBar *FTask;
};

} // namespace

bool StartProgramLink(const std::string &url, const std::string &userName,
                      const std::string &password, TTaskProgressBar *task) {
  if (task) {
    task->SetState(TBS_Normal);
    task->SetPosition(0);
  }
  // Constructed after the initial state is set, so the reset also undoes it when the link is
  // refused.
  TTaskbarReset reset(task);
  // Lets the normal state reach the taskbar before the link check and the download run.
  ProcessMessages();
  // A link to the launcher's own executable is refused and reported as false, like a failed
  // download.
  if (IsOwnProgramLink(url, OwnProgramName())) {
    WriteLog("Program link to the launcher itself ignored: " + url);
    return false;
  }
  std::string local;
  return DownloadFile(url, DownloadCancelled, DownloadProgress, true, local, userName, password, "",
                      INTERNET_FLAG_RESYNCHRONIZE);
}
