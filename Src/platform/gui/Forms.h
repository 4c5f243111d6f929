// The form class every framework window derives from, the application's form
// list (creation order) and main form, posted messages that carry their own
// copies, and the two routines that process pending messages: one pass, and
// a wait that keeps processing them. Every GUI-thread wait for a worker goes
// through the wait, so calls that workers marshal into the GUI thread still run.
#pragma once

#include "gui/Messages.h"
#include "gui/ScadaMessages.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAbstractButton;
class QEvent;
class QKeyEvent;
class TStream;

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

// True in the thread of the application object (the GUI thread); false in
// every thread when no application object exists.
bool IsGUIThread();

// Processes the pending events of the calling thread once, without waiting.
void ProcessMessages();
// Processes events until done() is true or timeoutMs milliseconds passed
// (timeoutMs < 0: no limit); true when done() became true. Events that arrive
// are handled at once, so a worker's marshalled call waits only as long as
// the GUI thread takes to run it. In a thread without an event loop it just
// polls done().
bool WaitProcessingMessages(const std::function<bool()> &done, int64_t timeoutMs);
// Processes events for ms milliseconds.
void SleepProcessingMessages(int64_t ms);

// A copy of a message that stays valid after its sender returned: texts are
// copied (the parameter points to the copy), objects are held by a guarded
// reference (cleared when the object is destroyed, the address kept as the
// key), streams are copied byte for byte. Which parameter is which comes from
// MessageParamKinds.
class TPostedMessage {
public:
  explicit TPostedMessage(const TMessage &m);
  ~TPostedMessage();
  TPostedMessage(const TPostedMessage &) = delete;
  TPostedMessage &operator=(const TPostedMessage &) = delete;
  // The message to hand to a handler; its pointers stay valid while this
  // copy lives. Call in the thread that delivers.
  TMessage Materialize() const;
  uint32_t Msg() const { return FMsg.Msg; }
  struct TParamCopy; // one copied parameter (defined with the implementation)

private:
  TMessage FMsg;
  std::unique_ptr<TParamCopy> FW, FL;
};

// Queues a copy of m for receiver in the GUI thread and returns at once. The
// copy is dropped when target (the receiver's QObject) is gone by then.
void PostMessageCopy(QObject *target, TMessageReceiver *receiver, const TMessage &m);

// The stand-in for the platform's form class.
class TForm : public QWidget, public TMessageReceiver {
  Q_OBJECT
public:
  explicit TForm(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::Window);
  ~TForm() override;

  // A framework notice (0x855-0x896) that arrives on a thread other than the
  // GUI thread is re-posted to this form as a copy, without waiting, and the
  // call returns (Result stays 0). Everything else goes to WndProc in the
  // caller's thread, which must be the GUI thread for a widget.
  void Dispatch(TMessage &Message) override;
  // Queues a copy of the message for this form (any thread).
  void PostMessage(uint32_t Msg, WPARAM WParam, LPARAM LParam);

  // Set from construction until the creator finished building and loading
  // the form (AfterConstruction, called by CreateForm).
  bool IsCreating() const { return FCreating; }
  void SetCreating(bool value) { FCreating = value; }
  virtual void AfterConstruction();
  // Set once the form's destruction began (Release, deferred delete or delete).
  bool IsDestroying() const { return FDestroying; }

  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult value) { FModalResult = value; }
  // Shows the form application-modal and processes messages until the modal
  // result is set, the form is hidden or it is destroyed; returns the result
  // (mrCancel when the window was closed without one).
  TModalResult ShowModal();
  // Deferred delete: the form is destroyed when the GUI thread next processes
  // messages. Safe to call from the form's own handlers; a second call does
  // nothing more.
  void Release();

  // The form's default and cancel buttons, as a dialog has them. Enter
  // without modifiers that no control of the form took (an edit field, the
  // tree, a check box pass it on) clicks the focused push button, else the
  // default button; Esc clicks the cancel button. A button that is hidden or
  // disabled is not clicked. Null clears; a destroyed button clears itself.
  void SetDefaultButton(QAbstractButton *button);
  void SetCancelButton(QAbstractButton *button);
  QAbstractButton *DefaultButton() const;
  QAbstractButton *CancelButton() const;

protected:
  // The message handlers; the default passes to DefaultHandler.
  virtual void WndProc(TMessage &Message);
  // Messages no handler took; does nothing (Result stays as it is).
  virtual void DefaultHandler(TMessage &Message);
  bool event(QEvent *e) override;
  void closeEvent(QCloseEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

private:
  friend void ReleaseFormNow(TForm *form);
  bool FCreating = true;
  bool FDestroying = false;
  bool FReleasing = false;
  TModalResult FModalResult = mrNone;
  QPointer<QAbstractButton> FDefaultButton, FCancelButton;
};

// Creates a form and ends its creating state; use it where the form's
// construction and loading are complete once its constructor returned.
template <class T, class... A> T *CreateForm(A &&...args) {
  T *f = new T(std::forward<A>(args)...);
  f->AfterConstruction();
  return f;
}

// The application's forms in creation order (the screen's form list). GUI
// thread; a form leaves the list when its destruction begins.
int FormCount();
TForm *Forms(int index); // nullptr outside 0..FormCount()-1
// The application's main window, if one is set; cleared when it is destroyed.
TForm *MainForm();
void SetMainForm(TForm *form);
