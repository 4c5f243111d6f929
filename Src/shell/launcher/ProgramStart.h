// Program links of the portal: which links are programs, the progress display
// that DownloadFile drives (the status-bar gauge and the taskbar entry), and
// the start of a linked program through DownloadFile. The main window calls
// StartProgramLink from a zero-time timer, never inside the browser's
// navigation callback, because the download processes messages while it runs.
#pragma once

#include "gui/Graphics.h"

#include <cstdint>
#include <functional>
#include <string>

class TLauncherGauge;
class TTaskProgressBar;

// The gauge colours of the progress display.
constexpr TColor GaugeNormalColor = 0xFDC49D;
constexpr TColor GaugeClosingColor = clInfoBk;
constexpr TColor GaugeTerminatingColor = clYellow;
constexpr TColor GaugeErrorColor = clRed;
constexpr TColor GaugeStartingColor = 0xA4FFA4;

// The path part of url: after the scheme and host, before the first "?" and
// any "#fragment"; as written (not decoded).
std::string LinkPath(const std::string &url);
// The last segment of the link's path.
std::string LinkFileName(const std::string &url);
// A link to a program: its path ends in ".EXE", compared in upper case.
bool IsProgramLink(const std::string &url);
// A program link to the launcher itself: the file name without its ".EXE"
// equals ownName exactly.
bool IsOwnProgramLink(const std::string &url, const std::string &ownName);
// The launcher's own program name (its executable's file name).
std::string OwnProgramName();

// What the progress display works on. Pass runs one pass of a wait: pending
// messages are processed, then it sleeps sleepMs (0: no sleep). Changed, when
// set, is called after every change of the gauge (tests record it).
struct TProgressView {
  TLauncherGauge *Gauge = nullptr;
  TTaskProgressBar *Task = nullptr;
  std::function<void(int sleepMs)> Pass;
  std::function<void()> Changed;
};
// The standard pass: process messages, then sleep.
void ProgressPass(int sleepMs);

// One step of the display for DownloadFile's code, text, done and total.
void ShowDownloadProgress(TProgressView &view, uint8_t code, const std::string &text, int32_t done,
                          int32_t total);
// The taskbar position for done of total: 100 x done / total, halves to the
// even neighbour; 0 when total is 0.
int TaskbarPosition(int32_t done, int32_t total);
// The error flash's colour in pass (from 0) of its 1501 passes.
TColor ErrorFlashColor(int pass);

// The callback handed to DownloadFile: ShowDownloadProgress on the main
// window's view. Does nothing without a main window.
void DownloadProgress(uint8_t code, const std::string &text, int32_t done, int32_t total);

// Fetches and starts the program of a link (DownloadFile with the link as the
// page gave it, the cancel flag DownloadCancelled, the credentials, no mnemo).
// The taskbar shows normal progress from the start and none at the end, also
// when an exception leaves. A link to the launcher itself is ignored. True
// when DownloadFile reported success.
bool StartProgramLink(const std::string &url, const std::string &userName,
                      const std::string &password, TTaskProgressBar *task);
