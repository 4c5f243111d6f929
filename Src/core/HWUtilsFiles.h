// The per-user data folder, the program's log, the shared WindowsProp.ini,
// dock-layout files and the global GUI settings object. Started and ended by
// CoreUnits; the log works in any thread from the first statement on.
#pragma once

#include "rtl/Classes.h"
#include "rtl/IniFiles.h"
#include "system/PlatformOS.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

// "$XDG_DATA_HOME/Scada/" (else "~/.local/share/Scada/"), created on every call.
std::string GetScadaDataDir();
// Data folder + trimmed program name + "/"; valid after the core's start.
extern std::string SettingsFolder;
// The folder of the program file, with a trailing "/".
extern std::string ProgramFolder;
// Settings folder + "Графики/" (trend settings files).
std::string GetChartsFolder();

// The program file's name without folder and extension (untrimmed). Tests may
// set it before the core's start to exercise names with blanks.
std::string GetProgramFileName();
void SetProgramFileNameForStart(const std::string &name);

// The folders that follow from a program name: the log keeps the name as it
// is, the settings folder takes it trimmed.
struct TProgramFolders {
  std::string LogFolder;      // dataDir + name + "/"
  std::string LogFileName;    // LogFolder + name + ".log"
  std::string SettingsFolder; // dataDir + Trim(name) + "/"
};
TProgramFolders MakeFolderNames(const std::string &dataDir, const std::string &programName);

// Appends one line to the program's log; never raises.
void WriteLog(const std::string &text);
// data == nullptr: no data block. A length <= 0 with a block still writes
// " BuffSize=" and the length, without bytes.
void WriteLogData(const std::string &text, const void *data, int length);
void WriteLogWithStack(const std::string &text);
// For lines that could come on every pass (a tag stuck at a non-number): one
// per key and hour. Thread-safe.
class THourlyLogGate {
public:
  // True, and the key's hour starts at nowMs, when the key had no line in
  // the hour before.
  bool Due(int64_t key, uint64_t nowMs);

private:
  std::mutex FLock;
  std::unordered_map<int64_t, uint64_t> FLast;
};
std::string GetStackTraceText();
// The log file path fixed at the first line ("" before it).
std::string GetLogFileName();
// The bytes WriteLogData appends for a line written at the given time.
std::string FormatLogLine(const os::TLocalTime &stamp, const std::string &text, const void *data,
                          int length);

// The shared settings file, created on first call and kept for the run.
TIniFile *GetWindowsPropIni();
// Writes the built-in WindowsProp text to path when the file is missing or
// holds at most 4 bytes; raises EFCreateError when that fails.
void EnsureWindowsPropFile(const std::string &path);

// The layout file of dock panel 0..4 (letters L, T, R, B, C).
class TDockFileStream : public THandleStream {
public:
  explicit TDockFileStream(int index);
  ~TDockFileStream() override;
  // A read at the end of the file zero-fills the buffer and raises EReadError.
  int64_t Read(void *buffer, int64_t count) override;
  void CloseFile();
  void Reopen();
  const std::string &FileName() const { return FFileName; }
  int Index() const { return FIndex; }

private:
  int FIndex;
  std::string FFileName;
};

// The one global object with the common window font and UpdateInterval.
class TGUIClass : public QObject {
  Q_OBJECT
public:
  TGUIClass();
  ~TGUIClass() override;
  void LoadFromIni(TIniFile *ini);
  void FontChanged();
  const QFont &Font() const { return FFont; }
  // The system's font name ("Tahoma"), before substitution.
  const std::string &FontName() const { return FFontName; }
  void SetFont(const QFont &f);
  // Sets the font from a system font name, size in points and weight.
  void SetFont(const std::string &name, int size, bool bold);
  int UpdateInterval = 1000;

private:
  QFont FFont;
  std::string FFontName;
};
extern TGUIClass *GUIClass;

// True when the framework is hosted by a design-time environment: never here.
bool IsInsideIDE();

// The application's main window (cleared automatically when it goes away).
QWidget *ApplicationMainWindow();
void SetApplicationMainWindow(QWidget *w);

// The unit's start and end (called by StartCoreUnits/StopCoreUnits).
void StartHWUtilsFiles();
// Creates TGUIClass (which opens WindowsProp.ini); a separate step of the start order.
void StartGUIClass();
// Frees TGUIClass and the shared ini file; raises what freeing raised.
void StopHWUtilsFiles();
// Clears the global texts (settings and program folder, log name).
void ClearHWUtilsFilesTexts();
