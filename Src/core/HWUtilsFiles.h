// The per-user data folder, the program's log, the shared WindowsProp.ini,
// dock-layout files and the global GUI settings object.
#pragma once

#include "Classes.h"
#include "IniFiles.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <string>

// "$XDG_DATA_HOME/Scada/" (else "~/.local/share/Scada/"), created on every call.
std::string GetScadaDataDir();
// Data folder + trimmed program name + "/"; valid after the core's start.
extern std::string SettingsFolder;
// The folder of the program file, with a trailing "/".
extern std::string ProgramFolder;

// The program file's name without folder and extension (untrimmed). Tests may
// set it before the core's start to exercise names with blanks.
std::string GetProgramFileName();
void SetProgramFileNameForStart(const std::string &name);

// Appends one line to the program's log; never raises.
void WriteLog(const std::string &text);
void WriteLogData(const std::string &text, const void *data, int length);
void WriteLogWithStack(const std::string &text);
std::string GetStackTraceText();
// The log file path fixed at the first line ("" before it).
std::string GetLogFileName();

// The shared settings file, created on first call and kept for the run.
TIniFile *GetWindowsPropIni();

// The layout file of dock panel 0..4 (letters L, T, R, B, C).
class TDockFileStream : public THandleStream {
public:
  explicit TDockFileStream(int index);
  ~TDockFileStream() override;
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
  void SetFont(const QFont &f);
  int UpdateInterval = 1000;

private:
  QFont FFont;
};
extern TGUIClass *GUIClass;

// True when the framework is hosted by a design-time environment: never here.
bool IsInsideIDE();

// The application's main window (cleared automatically when it goes away).
QWidget *ApplicationMainWindow();
void SetApplicationMainWindow(QWidget *w);
