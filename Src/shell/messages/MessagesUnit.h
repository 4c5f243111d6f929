// The framework message log window "Повідомлення конфігуратора": one
// time-stamped line per framework notice and per hook message, from any
// thread. The programs that have a log (ScadaRuntime, the configuration
// tools) install the hook and the notice listener with
// InstallMessagesLogHook; the launcher does not, so its core lines keep going
// to the log file and stderr.
//
// Threads: the hook and the notice listener run in the sender's thread. They
// build the finished line there (names and addresses are read while the
// notice's objects are alive, no widget is touched) and post it to the GUI
// thread without waiting; the GUI thread creates the window when needed and
// adds the line. A line's item is a guarded reference.
#pragma once

#include "forms/MultiForm.h"
#include "rtl/SysUtils.h"

#include <QPointer>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class TMessagesTable;

// What the log reads of the station's connection objects (client sockets,
// database devices, station-server clients), which live in a subsystem above
// this one. The program that links both installs it; without one the texts
// get empty names.
class IMessageLogPeers {
public:
  virtual ~IMessageLogPeers() = default;
  virtual std::string SocketHost(QObject *clientSocket) = 0;
  virtual std::string ConnectionString(QObject *dataBaser) = 0;
  virtual std::string ActiveServer(QObject *usersDataBaser) = 0;
  virtual std::string RemoteAddress(QObject *serverClient) = 0;
  virtual std::string UserName(QObject *serverClient) = 0;
};
void SetMessageLogPeers(IMessageLogPeers *peers);

// True when obj's class or one of its bases carries the system class name
// (compared without a namespace).
bool ObjectOfClass(const QObject *obj, const char *className);

// One line ready for the table (MakeLogLine stamps it now).
struct TLogLine {
  std::string Text;
  uint8_t Level = 0;
  QPointer<QObject> Data;
  // Taken when the line is made, so a busy GUI thread shifts neither.
  TDateTime Stamp = 0;
  int32_t Pass = 0;
  TColor PassColor = 0;
  bool KeepHidden = false; // a hidden window stays hidden
};

TLogLine MakeLogLine(std::string text, uint8_t level, QObject *data);

// What a notice asks of the log: its lines, a re-read of the settings, or
// leaving the notice list (the system device is being deleted).
struct TNoticeLines {
  std::vector<TLogLine> Lines;
  bool ReadSettings = false;
  bool Unregister = false;
};
// Any thread; reads the notice's objects, touches no widget.
void BuildNoticeLines(const TMessage &m, TNoticeLines &out);

class TMessagesForm : public TMultiForm {
  Q_OBJECT
public:
  explicit TMessagesForm(QWidget *parent = nullptr);
  ~TMessagesForm() override;

  // GUI thread. The line's time is taken now.
  void AddLine(const std::string &text, uint8_t level, QObject *data);
  void AddLogLine(const TLogLine &line);
  // Section "Settings" of WindowsProp.ini; each missing key keeps the
  // table's current value.
  void ReadSettings();

  TMessagesTable *MessagesTable() const { return FTable; }
  int LineCounter() const { return FLineCounter; }
  const std::string &TimeFormat() const { return FTimeFormat; }

  void LoadPlacement(const std::string &section) override;
  void SavePlacement(const std::string &section) override;

protected:
  void WndProc(TMessage &Message) override;

private:
  TMessagesTable *FTable;
  int FLineCounter = 0;
  std::string FTimeFormat = "hh:nn:ss.zzz";
};

// The one window, or null.
TMessagesForm *MessagesForm();

// The hook routine (SetMessageHook): writes the log file line first when
// asked, then posts the line to the GUI thread.
void MessagesLogHook(void *receiver, const std::string &text, int32_t number, bool alsoLog,
                     QObject *sender);
// Posts a finished line to the GUI thread (any thread); there the window is
// created when there is none and the line added.
void PostLogLine(TLogLine line);

// The hook and the notice listener; call in the GUI thread.
void InstallMessagesLogHook();
void UninstallMessagesLogHook();

// The main window passes WM_LOG_INFO and WM_LOG_ERROR on to the log.
void PassMessageToLog(const TMessage &m);

void StartMessagesUnit();
void StopMessagesUnit();
