// The form class: the form list, the creating and destroying flags, Release,
// the main form and the modal result.
#include "gui/Forms.h"

#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A form that counts WM_FORM_BROADCAST messages and, when given a flag, stores in its destructor
// what IsDestroying reported at that point; the flag must outlive the form.
class TFlagForm : public TForm {
public:
  explicit TFlagForm(bool *destroyingSeen = nullptr) : FSeen(destroyingSeen) {}
  ~TFlagForm() override {
    if (FSeen)
      *FSeen = IsDestroying();
  }
  int Handled = 0;

protected:
  // WM_FORM_BROADCAST is answered with WParam plus one, so Perform(WM_FORM_BROADCAST, 1, 0)
  // returns 2; every other message goes on to TForm's handler.
  void WndProc(TMessage &m) override {
    if (m.Msg == WM_FORM_BROADCAST) {
      ++Handled;
      m.Result = static_cast<LRESULT>(m.WParam) + 1;
      return;
    }
    TForm::WndProc(m);
  }

private:
  bool *FSeen;
};

} // namespace

// Indices are taken from base because earlier forms may still be registered; once b goes, c moves
// into b's slot, so the list stays packed in creation order, and indices outside it on either side
// give null.
TEST(FormList, FormsRegisterInCreationOrderAndLeaveWhenDestroyed) {
  const int base = FormCount();
  auto a = std::make_unique<TFlagForm>();
  auto b = std::make_unique<TFlagForm>();
  auto c = std::make_unique<TFlagForm>();
  EXPECT_EQ(FormCount(), base + 3);
  EXPECT_EQ(Forms(base), a.get());
  EXPECT_EQ(Forms(base + 1), b.get());
  EXPECT_EQ(Forms(base + 2), c.get());
  EXPECT_EQ(Forms(base + 3), nullptr);
  EXPECT_EQ(Forms(-1), nullptr);
  b.reset();
  EXPECT_EQ(FormCount(), base + 2);
  EXPECT_EQ(Forms(base + 1), c.get());
}

// A form built directly stays in the creating state until AfterConstruction is called, while
// CreateForm is expected to return one that has already left it.
TEST(Form, CreatingUntilConstructionEnds) {
  TFlagForm plain;
  EXPECT_TRUE(plain.IsCreating());
  plain.AfterConstruction();
  EXPECT_FALSE(plain.IsCreating());
  std::unique_ptr<TFlagForm> made(CreateForm<TFlagForm>());
  EXPECT_FALSE(made->IsCreating());
  EXPECT_FALSE(made->IsDestroying());
}

// Release only schedules the delete: the form stays alive and listed until ProcessMessages runs,
// and the repeated Release must not queue a second delete, which the last empty pass would then
// run.
TEST(Form, ReleaseDeletesWhenMessagesAreProcessed) {
  bool destroyingSeen = false;
  auto *f = new TFlagForm(&destroyingSeen);
  QPointer<TForm> guard(f);
  const int count = FormCount();
  f->Release();
  f->Release(); // a second call adds nothing
  EXPECT_FALSE(guard.isNull());
  EXPECT_EQ(FormCount(), count);
  ProcessMessages();
  EXPECT_TRUE(guard.isNull());
  EXPECT_TRUE(destroyingSeen);
  EXPECT_EQ(FormCount(), count - 1);
  ProcessMessages(); // nothing left to run
}

// The Release runs inside a timer handler owned by the form itself, so the delete has to wait
// until that handler has returned.
TEST(Form, ReleasedFromItsOwnHandler) {
  auto *f = new TFlagForm;
  QPointer<TForm> guard(f);
  QTimer::singleShot(0, f, [f] { f->Release(); });
  EXPECT_TRUE(WaitProcessingMessages([&] { return guard.isNull(); }, 5000));
}

TEST(Form, PerformCallsTheHandlerAndReturnsItsResult) {
  TFlagForm f;
  EXPECT_EQ(f.Perform(WM_FORM_BROADCAST, 1, 0), 2);
  EXPECT_EQ(f.Perform(WM_NULL, 0, 0), 0);
  EXPECT_EQ(f.Handled, 1);
}

TEST(Form, APostedMessageRunsWhenMessagesAreProcessed) {
  TFlagForm f;
  f.PostMessage(WM_FORM_BROADCAST, 0, 0);
  EXPECT_EQ(f.Handled, 0);
  ProcessMessages();
  EXPECT_EQ(f.Handled, 1);
  // A message posted to a form that is gone by then is dropped.
  auto *g = new TFlagForm;
  g->PostMessage(WM_FORM_BROADCAST, 0, 0);
  // The form is deleted while its message is still pending, and the test passes only if the
  // following pass neither crashes nor runs the handler.
  delete g;
  ProcessMessages();
}

TEST(MainForm, IsClearedWhenTheFormGoes) {
  // ASSERT ends the test at once if an earlier test left a main form set.
  ASSERT_EQ(MainForm(), nullptr);
  auto *f = new TFlagForm;
  SetMainForm(f);
  EXPECT_EQ(MainForm(), f);
  delete f;
  EXPECT_EQ(MainForm(), nullptr);
}

// The timer fires from inside ShowModal's own loop; closing the window with no result set is
// expected to end the loop with mrCancel.
TEST(Form, ShowModalReturnsTheModalResult) {
  const struct {
    TModalResult Set;
    bool Close;
    TModalResult Expected;
  } cases[] = {{mrOk, false, mrOk}, {mrIgnore, false, mrIgnore}, {mrNone, true, mrCancel}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Expected);
    TFlagForm f;
    QTimer::singleShot(10, &f, [&f, &c] {
      if (c.Close)
        f.close();
      else
        f.SetModalResult(c.Set);
    });
    EXPECT_EQ(f.ShowModal(), c.Expected);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.ModalResult(), c.Expected);
  }
  EXPECT_EQ(mrNone, 0);
  EXPECT_EQ(mrCancel, 2);
  EXPECT_EQ(mrNo, 7);
}
