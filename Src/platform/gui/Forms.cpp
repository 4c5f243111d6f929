/*
 * Keeps the GUI-thread helpers, posted-message copies and the form registry that TForm builds on.
 * WaitProcessingMessages drives the Qt event loop until a condition holds, and both
 * SleepProcessingMessages and ShowModal are built on it. TPostedMessage copies a message's pointer
 * parameters at post time, following MessageParamKinds, and PostMessageCopy queues a call on the
 * application object that materializes that copy and dispatches it later, dropping it if the
 * target is gone. Each TForm enters a mutex-guarded list when constructed and leaves it when its
 * destruction begins, through the destructor or ReleaseFormNow.
 */
#include "gui/Forms.h"

#include "rtl/Classes.h"

#include <QAbstractEventDispatcher>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cassert>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

// ------------------------------------------------------------ GUI thread

bool IsGUIThread() {
  QCoreApplication *app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void ProcessMessages() {
  // Without an application or an event dispatcher there is no loop to run, so the call does
  // nothing.
  if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance())
    return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WaitProcessingMessages(const std::function<bool()> &done, int64_t timeoutMs) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // A negative timeout never expires; with timeoutMs 0 the first check already fires, so no event
  // pass runs at all.
  auto timedOut = [&] {
    return timeoutMs >= 0 && clock::now() - start >= std::chrono::milliseconds(timeoutMs);
  };
  if (done())
    return true;
  // No event loop is available here, so done() is polled every 200 microseconds instead.
  if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance()) {
    while (!done()) {
      if (timedOut())
        return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // The timer bounds each blocking pass, so done() is checked again at least
  // every few milliseconds even when it turns true without an event; posted
  // events wake the loop at once.
  QTimer wake;
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(2);
  while (!done()) {
    if (timedOut())
      return false;
    // WaitForMoreEvents blocks until an event or the 2 ms timer fires; the timer is local and
    // stops when the function returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void SleepProcessingMessages(int64_t ms) {
  // done() is never true, so this always runs until the timeout; a negative ms becomes 0, which
  // returns without processing anything.
  WaitProcessingMessages([] { return false; }, ms < 0 ? 0 : ms);
}

// -------------------------------------------------------- posted messages

struct TPostedMessage::TParamCopy {
  TMsgParamKind Kind = TMsgParamKind::Value;
  // A zero parameter is recorded as null and turned back into 0, not into a pointer to an empty
  // copy.
  bool Null = true;
  std::string Text;
  QPointer<QObject> Object;
  // The object's address at post time, kept even after Object is cleared.
  uintptr_t Key = 0;
  std::unique_ptr<TMemoryStream> Stream;
};

namespace {

std::unique_ptr<TPostedMessage::TParamCopy> CopyParam(TMsgParamKind kind, uintptr_t value,
                                                      intptr_t lparam);

} // namespace

TPostedMessage::TPostedMessage(const TMessage &m) : FMsg(m) {
  const TMessageParamKinds kinds = MessageParamKinds(m.Msg);
  // The W copy takes LParam as its length for TextOfLen; the L copy gets no length.
  FW = CopyParam(kinds.W, m.WParam, m.LParam);
  FL = CopyParam(kinds.L, static_cast<uintptr_t>(m.LParam), 0);
  // A key that the sender's copy already carried (a re-post of a posted
  // message) stays the key.
  if (FW && FW->Kind == TMsgParamKind::Object && m.WKey)
    FW->Key = m.WKey;
}

TPostedMessage::~TPostedMessage() = default;

namespace {

std::unique_ptr<TPostedMessage::TParamCopy> CopyParam(TMsgParamKind kind, uintptr_t value,
                                                      intptr_t lparam) {
  // Plain values get no copy record; a null FW or FL tells ParamValue to pass the original integer
  // through.
  if (kind == TMsgParamKind::Value)
    return nullptr;
  auto c = std::make_unique<TPostedMessage::TParamCopy>();
  c->Kind = kind;
  c->Null = value == 0;
  if (c->Null)
    return c;
  switch (kind) {
  case TMsgParamKind::Text:
    c->Text = ParamText(value);
    break;
  case TMsgParamKind::TextOfLen:
    // Copies exactly lparam bytes, zeros included; e.g. "abcdef" with LParam 3 stores "abc", and a
    // non-positive length stores an empty text.
    c->Text.assign(ParamText(value), lparam > 0 ? static_cast<size_t>(lparam) : 0);
    break;
  case TMsgParamKind::Object:
    c->Object = ParamQObject(value);
    c->Key = value;
    break;
  case TMsgParamKind::Stream: {
    TStream *src = reinterpret_cast<TStream *>(value);
    c->Stream = std::make_unique<TMemoryStream>();
    const int64_t pos = src->Position();
    // The source is rewound for the copy and put back afterwards; the copy gets the same position,
    // so the handler reads from where the sender stood.
    src->SetPosition(0);
    c->Stream->CopyFrom(*src, 0);
    src->SetPosition(pos);
    c->Stream->SetPosition(pos);
    break;
  }
  case TMsgParamKind::Value:
    break;
  }
  return c;
}

uintptr_t ParamValue(const TPostedMessage::TParamCopy *c, uintptr_t original) {
  // No record means a Value parameter, which returns its original integer; a record of a null
  // parameter yields 0.
  if (!c || c->Null)
    return c ? 0 : original;
  switch (c->Kind) {
  case TMsgParamKind::Text:
  case TMsgParamKind::TextOfLen:
    return reinterpret_cast<uintptr_t>(c->Text.c_str());
  case TMsgParamKind::Object:
    // Yields 0 once the object has been destroyed; its identity survives in WKey.
    return reinterpret_cast<uintptr_t>(c->Object.data());
  case TMsgParamKind::Stream:
    return reinterpret_cast<uintptr_t>(static_cast<TStream *>(c->Stream.get()));
  case TMsgParamKind::Value:
    break;
  }
  return original;
}

} // namespace

TMessage TPostedMessage::Materialize() const {
  TMessage m;
  m.Msg = FMsg.Msg;
  m.WParam = ParamValue(FW.get(), FMsg.WParam);
  m.LParam = static_cast<LPARAM>(ParamValue(FL.get(), static_cast<uintptr_t>(FMsg.LParam)));
  m.Result = 0;
  // WKey is only set for object parameters, so WParamKey falls back to WParam for all others.
  m.WKey = FW && FW->Kind == TMsgParamKind::Object ? FW->Key : 0;
  return m;
}

void PostMessageCopy(QObject *target, TMessageReceiver *receiver, const TMessage &m) {
  if (!target || !receiver)
    return;
  QCoreApplication *app = QCoreApplication::instance();
  // With no application there is no queue: the message is dispatched at once in the caller's
  // thread, with its original pointers rather than copies.
  if (!app) {
    TMessage copy = m;
    receiver->Dispatch(copy);
    return;
  }
  // Shared into the lambda so the copies outlive the queued call's dispatch.
  auto posted = std::make_shared<TPostedMessage>(m);
  QPointer<QObject> guard(target);
  // Queued on the application object, so the call runs in the application's thread whichever
  // thread posts it.
  QMetaObject::invokeMethod(
      app,
      [guard, receiver, posted] {
        if (!guard)
          return;
        TMessage msg = posted->Materialize();
        try {
          receiver->Dispatch(msg);
        } catch (...) {
          // A posted message has no sender left to tell.
        }
      },
      Qt::QueuedConnection);
}

// ------------------------------------------------------------- form list

namespace {

// Guards g_forms only; g_mainForm is read and written without it.
std::mutex g_formsLock;
std::vector<TForm *> g_forms;
QPointer<TForm> g_mainForm;

void RemoveForm(TForm *f) {
  std::lock_guard<std::mutex> lock(g_formsLock);
  g_forms.erase(std::remove(g_forms.begin(), g_forms.end(), f), g_forms.end());
}

} // namespace

int FormCount() {
  std::lock_guard<std::mutex> lock(g_formsLock);
  return static_cast<int>(g_forms.size());
}

TForm *Forms(int index) {
  std::lock_guard<std::mutex> lock(g_formsLock);
  if (index < 0 || index >= static_cast<int>(g_forms.size()))
    return nullptr;
  return g_forms[static_cast<size_t>(index)];
}

TForm *MainForm() {
  return g_mainForm.data();
}

void SetMainForm(TForm *form) {
  g_mainForm = form;
}

// ------------------------------------------------------------------ TForm

TForm::TForm(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  // The form is listed once its QWidget base exists, before any derived constructor has run.
  std::lock_guard<std::mutex> lock(g_formsLock);
  g_forms.push_back(this);
}

TForm::~TForm() {
  // Set before removal so code that still reaches the form during its teardown sees it as
  // destroying.
  FDestroying = true;
  RemoveForm(this);
}

void TForm::AfterConstruction() {
  FCreating = false;
}

void TForm::Dispatch(TMessage &Message) {
  // A notice from a worker is copied and posted rather than running widget code off the GUI
  // thread; without an application, every message is handled directly.
  if (IsFrameworkNotice(Message.Msg) && !IsGUIThread() && QCoreApplication::instance()) {
    PostMessageCopy(this, this, Message);
    return;
  }
  // Widgets belong to the GUI thread; only notices may arrive elsewhere.
  assert(IsGUIThread() || !QCoreApplication::instance());
  WndProc(Message);
}

void TForm::PostMessage(uint32_t Msg, WPARAM WParam, LPARAM LParam) {
  TMessage m;
  m.Msg = Msg;
  m.WParam = WParam;
  m.LParam = LParam;
  PostMessageCopy(this, this, m);
}

void TForm::WndProc(TMessage &Message) {
  DefaultHandler(Message);
}

void TForm::DefaultHandler(TMessage &) {}

void ReleaseFormNow(TForm *form) {
  // Removed here, so the destructor's own RemoveForm finds nothing left to erase.
  form->FDestroying = true;
  RemoveForm(form);
  delete form;
}

void TForm::Release() {
  // Repeated calls queue only one deletion.
  if (FReleasing)
    return;
  FReleasing = true;
  QCoreApplication *app = QCoreApplication::instance();
  // Without an application the form is deleted at once, inside this call.
  if (!app) {
    ReleaseFormNow(this);
    return;
  }
  // The application object is the context, not the form: the form must not
  // be deleted from inside its own event handling.
  QPointer<TForm> self(this);
  QMetaObject::invokeMethod(
      app,
      [self] {
        // Drops the deletion if the form was destroyed another way after Release.
        if (self)
          ReleaseFormNow(self.data());
      },
      Qt::QueuedConnection);
}

bool TForm::event(QEvent *e) {
  // A deleteLater marks the form as destroying before QWidget handles the deletion.
  if (e->type() == QEvent::DeferredDelete)
    FDestroying = true;
  return QWidget::event(e);
}

void TForm::closeEvent(QCloseEvent *e) {
  // A modal form closed without a result reports mrCancel.
  if (FModalResult == mrNone && isModal())
    FModalResult = mrCancel;
  QWidget::closeEvent(e);
}

TModalResult TForm::ShowModal() {
  // Detects the form being deleted inside the nested event loop, after which this is dangling.
  QPointer<TForm> self(this);
  FModalResult = mrNone;
  setWindowModality(Qt::ApplicationModal);
  show();
  WaitProcessingMessages(
      [&] { return !self || self->FModalResult != mrNone || !self->isVisible(); }, -1);
  if (!self)
    return mrCancel;
  // Hidden without a result, for example by hide() from a handler, also gives mrCancel.
  TModalResult result = FModalResult == mrNone ? mrCancel : FModalResult;
  hide();
  setWindowModality(Qt::NonModal);
  // Replaces mrNone with mrCancel so that ModalResult() matches the returned value.
  FModalResult = result;
  return result;
}

void TForm::SetDefaultButton(QAbstractButton *button) {
  // Only push buttons have a default look; other buttons are stored but drawn as before.
  if (auto *old = qobject_cast<QPushButton *>(FDefaultButton.data()))
    old->setDefault(false);
  FDefaultButton = button;
  // Drawn as the default, as a dialog draws it.
  if (auto *b = qobject_cast<QPushButton *>(button))
    b->setDefault(true);
}

void TForm::SetCancelButton(QAbstractButton *button) {
  FCancelButton = button;
}

QAbstractButton *TForm::DefaultButton() const {
  return FDefaultButton.data();
}

QAbstractButton *TForm::CancelButton() const {
  return FCancelButton.data();
}

void TForm::keyPressEvent(QKeyEvent *e) {
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  // Keypad Enter carries KeypadModifier, so that modifier alone still counts as plain.
  const bool plain = e->modifiers() == Qt::NoModifier ||
                     (e->modifiers() == Qt::KeypadModifier && e->key() == Qt::Key_Enter);
  QAbstractButton *target = nullptr;
  if (plain && enter) {
    auto *focused = qobject_cast<QPushButton *>(focusWidget());
    // A focused push button inside this form wins; e.g. Enter on a focused Cancel button clicks
    // Cancel, not the default.
    target = focused && isAncestorOf(focused) ? focused : FDefaultButton.data();
  } else if (plain && e->key() == Qt::Key_Escape) {
    target = FCancelButton.data();
  }
  // A button outside this form is not clicked; the key then goes to QWidget's own handling.
  if (target && target->isVisible() && target->isEnabled() && isAncestorOf(target)) {
    e->accept();
    target->click();
    return;
  }
  QWidget::keyPressEvent(e);
}
