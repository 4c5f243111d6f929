// The system device's messages to the application's forms (replay switches,
// user changes, stop and done), and exceptions that escape a widget's event
// handler: logged with the call stack, or sent to the hook for a password
// rule, through the application's handler slot that ShowExceptionDlg swaps.
#include "engine/HWSystemDevice.h"

#include "HWUtilsFiles.h"
#include "RecordingHook.h"
#include "TestEnv.h"
#include "gui/Forms.h"
#include "gui/ScadaMessages.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sysrunguitest {

// A form that records the framework notices it gets.
class TRecordingForm : public TForm {
public:
  TRecordingForm() { AfterConstruction(); }
  struct TEntry {
    uint32_t Msg;
    WPARAM WParam;
  };
  // Counts the entries whose message equals msg; the comparison adds 0 or 1.
  int Count(uint32_t msg) const {
    int n = 0;
    for (const TEntry &e : Entries)
      n += e.Msg == msg;
    return n;
  }
  // Gives the WParams of msg in arrival order, so a test can check both how many notices came and
  // which object each carried.
  std::vector<WPARAM> Params(uint32_t msg) const {
    std::vector<WPARAM> out;
    for (const TEntry &e : Entries)
      if (e.Msg == msg)
        out.push_back(e.WParam);
    return out;
  }
  std::vector<TEntry> Entries;

protected:
  // Records only what IsFrameworkNotice accepts, then hands every message to TForm so the form
  // still behaves as usual.
  void WndProc(TMessage &m) override {
    if (IsFrameworkNotice(m.Msg))
      Entries.push_back({m.Msg, m.WParam});
    TForm::WndProc(m);
  }
};

// Keeps the process's current system device as a test found it.
struct TCurrentSysRoot {
  // Saves the current system device before replacing it, and the destructor puts it back, so an
  // assertion that leaves the test early still restores it.
  explicit TCurrentSysRoot(THWItem *sys) : Saved(GetCurrentSysRoot()) { SetCurrentSysRoot(sys); }
  ~TCurrentSysRoot() { SetCurrentSysRoot(Saved); }
  THWItem *Saved;
};

// Three user event types, each making TThrowingWidget throw a different exception from inside its
// event handler.
constexpr QEvent::Type kThrowRuntime = static_cast<QEvent::Type>(QEvent::User + 1);
constexpr QEvent::Type kThrowPassword = static_cast<QEvent::Type>(QEvent::User + 2);
constexpr QEvent::Type kThrowLong = static_cast<QEvent::Type>(QEvent::User + 3);

class TThrowingWidget : public QWidget {
protected:
  bool event(QEvent *e) override {
    if (e->type() == kThrowRuntime)
      throw std::runtime_error("boom in handler");
    if (e->type() == kThrowPassword)
      throw EUserPasswordRestriction("У користувача Ivan некоректний пароль\r\rзамалий");
    // 3000 characters, more than the 2048 the log keeps, so the cut can be seen.
    if (e->type() == kThrowLong)
      throw std::logic_error(std::string(3000, 'x'));
    return QWidget::event(e);
  }
};

// One event delivery as the framework's application class makes it.
bool Deliver(QObject *receiver, QEvent::Type type) {
  // The event lives on this frame for the whole guarded call. QApplication::notify is named with
  // its class, so the call skips any override; the tests expect false back when the handler
  // throws.
  QEvent event(type);
  return DeliverEventGuarded(receiver, [&] {
    return static_cast<QApplication *>(QCoreApplication::instance())
        ->QApplication::notify(receiver, &event);
  });
}

// Reads the whole log file anew, with the text of earlier tests in it, so callers search for their
// own text instead of comparing.
std::string LogText() {
  return scada_test::ReadFileBytes(GetLogFileName());
}

// Restores the process's handler slot whatever a test did to it.
struct THandlerSlotGuard {
  // Both values are read when the guard is built, before the test changes the slot.
  TApplicationExceptionHandler Saved = GetApplicationExceptionHandler();
  const void *Owner = ApplicationExceptionHandlerOwner();
  ~THandlerSlotGuard() { SetApplicationExceptionHandler(Saved, Owner); }
};

} // namespace sysrunguitest

using namespace sysrunguitest;

// Setting the same value twice sends one notice: speeds 2, 2, 4 give two WM_REPLAY_SPEED, and on,
// on, off, off give one of each.
TEST(SystemDeviceForms, ReplaySwitchesAreSentOnce) {
  TRecordingForm form;
  TSystemDevice sys;
  TCurrentSysRoot current(&sys);
  sys.SetReplayMode(true);
  sys.SetReplayMode(true);
  // The notice's WParam is the system device as ObjectParam encodes it.
  EXPECT_EQ(form.Params(WM_REPLAY_ON), std::vector<WPARAM>{ObjectParam(&sys)});
  sys.SetReplaySpeed(2);
  sys.SetReplaySpeed(2);
  sys.SetReplaySpeed(4);
  EXPECT_EQ(form.Count(WM_REPLAY_SPEED), 2);
  sys.SetReplayMode(false);
  sys.SetReplayMode(false);
  EXPECT_EQ(form.Count(WM_REPLAY_OFF), 1);
  EXPECT_EQ(form.Count(WM_REPLAY_ON), 1);
}

// Login, logout, login and deletion of the logged-in user give four WM_USER_CHANGED, with WParams
// of the user, 0, the user, 0.
TEST(SystemDeviceForms, UserChangesReachEveryForm) {
  TRecordingForm form;
  TSystemDevice sys;
  THWItem *users = new TUsersRoot("Users");
  sys.GetSoftwareRoot()->AddChild(users);
  THWItem *user = new TUserObject("Ivan");
  users->AddChild(user);
  sys.SetCurrentUser(user, false);
  sys.SetCurrentUser(nullptr, false);
  sys.SetCurrentUser(user, false);
  users->DeleteChild(user); // logged out
  EXPECT_EQ(form.Params(WM_USER_CHANGED),
            (std::vector<WPARAM>{ObjectParam(user), 0, ObjectParam(user), 0}));
  EXPECT_EQ(sys.GetCurrentUser(), nullptr);
}

TEST(SystemDeviceForms, StopAndDoneAreAnnounced) {
  TRecordingForm form;
  auto sys = std::make_unique<TSystemDevice>();
  TCurrentSysRoot current(sys.get());
  sys->SetProcessAffinityMask({});
  sys->initAll();
  sys->StartAll();
  ASSERT_TRUE(sys->GetActive());
  EXPECT_EQ(form.Count(WM_STOP_BEGIN), 0);
  // The first StopAll of an active device sends WM_STOP_BEGIN; KillAll later sends WM_STOP_DONE.
  sys->StopAll();
  sys->StopAll(); // not active any more: nothing
  EXPECT_EQ(form.Params(WM_STOP_BEGIN), std::vector<WPARAM>{ObjectParam(sys.get())});
  sys->KillAll();
  EXPECT_EQ(form.Params(WM_STOP_DONE), std::vector<WPARAM>{ObjectParam(sys.get())});
  // Cleared so that only DoneAll's own notices are counted: exactly done begin, then done end.
  form.Entries.clear();
  sys->DoneAll();
  ASSERT_EQ(form.Entries.size(), 2u);
  EXPECT_EQ(form.Entries[0].Msg, WM_DONE_BEGIN);
  EXPECT_EQ(form.Entries[1].Msg, WM_DONE_END);
}

TEST(SystemDeviceExceptions, AnExceptionInAnEventHandlerIsLoggedWithTheStack) {
  THandlerSlotGuard slot;
  TSystemDevice sys;
  // With the dialog off the device takes the application's handler slot, so a throw is logged
  // instead of shown.
  sys.SetShowExceptionDlg(false);
  EXPECT_EQ(ApplicationExceptionHandlerOwner(), &sys);
  TThrowingWidget widget;
  EXPECT_FALSE(Deliver(&widget, kThrowRuntime));
  const std::string log = LogText();
  // This text is 39 characters long and ends with the first indented stack line; searching again
  // from at + 40 must find a second one.
  const size_t at = log.find("std::runtime_error: boom in handler\r\n\t\t");
  ASSERT_NE(at, std::string::npos);
  // The call stack follows on indented lines.
  EXPECT_NE(log.find("\r\n\t\t", at + 40), std::string::npos);

  // The platform's text is cut at 2048 characters.
  EXPECT_FALSE(Deliver(&widget, kThrowLong));
  const std::string longLog = LogText();
  // The prefix "std::logic_error: " has 18 characters, so 18 + 2030 x's make the 2048 kept, and
  // the stack's line break must follow at once.
  const std::string cut = "std::logic_error: " + std::string(2048 - 18, 'x');
  const size_t longAt = longLog.find(cut);
  ASSERT_NE(longAt, std::string::npos);
  EXPECT_EQ(longLog.compare(longAt + cut.size(), 4, "\r\n\t\t"), 0);
  // Ordinary events go through untouched.
  EXPECT_NO_THROW(Deliver(&widget, QEvent::User));
}

TEST(SystemDeviceExceptions, PasswordRuleGoesToTheHookAndReleasesTheMouse) {
  THandlerSlotGuard slot;
  TSystemDevice sys;
  sys.SetShowExceptionDlg(false);
  TThrowingWidget widget;
  widget.show();
  widget.grabMouse();
  // The grab may fail where no pointer is available, so the release is checked only when the grab
  // took.
  const bool grabbed = QWidget::mouseGrabber() == &widget;
  scada_test::TRecordingHook hook;
  // The password rule goes to the hook with the exception's text, the widget as sender, and the
  // grab released.
  EXPECT_FALSE(Deliver(&widget, kThrowPassword));
  ASSERT_EQ(hook.Count(), 1u);
  const auto line = hook.Lines()[0];
  EXPECT_EQ(line.Text, "У користувача Ivan некоректний пароль\r\rзамалий");
  EXPECT_EQ(line.Number, 3);
  EXPECT_TRUE(line.AlsoLog);
  EXPECT_EQ(line.Sender, &widget);
  if (grabbed) {
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  }
  widget.releaseMouse();
}

TEST(SystemDeviceExceptions, ShowExceptionDlgSwapsTheApplicationHandler) {
  THandlerSlotGuard slot;
  int mine = 0;
  // Only the address of marker is used, as an owner identity distinct from the device.
  const int marker = 0;
  SetApplicationExceptionHandler([&](QObject *, const std::exception_ptr &) { ++mine; }, &marker);
  TThrowingWidget widget;
  {
    TSystemDevice sys;
    // The dialog setting is on by default and the application's own handler stays in the slot, so
    // the first throw reaches it.
    EXPECT_TRUE(sys.ShowExceptionDlg());
    EXPECT_FALSE(Deliver(&widget, kThrowRuntime));
    EXPECT_EQ(mine, 1);
    sys.SetShowExceptionDlg(false);
    EXPECT_EQ(ApplicationExceptionHandlerOwner(), &sys);
    EXPECT_FALSE(Deliver(&widget, kThrowRuntime));
    EXPECT_EQ(mine, 1); // HandleException took it
    sys.SetShowExceptionDlg(true);
    // Switching back returns the slot to the owner it had before, marker.
    EXPECT_EQ(ApplicationExceptionHandlerOwner(), &marker);
    EXPECT_FALSE(Deliver(&widget, kThrowRuntime));
    EXPECT_EQ(mine, 2);
    sys.SetShowExceptionDlg(false);
  }
  // A system device that goes away gives the slot back.
  EXPECT_EQ(ApplicationExceptionHandlerOwner(), &marker);
  EXPECT_FALSE(Deliver(&widget, kThrowRuntime));
  EXPECT_EQ(mine, 3);
}
