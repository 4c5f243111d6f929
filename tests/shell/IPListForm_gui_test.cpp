// The plant and server list window as the settings dialog: the password
// field's mask, and its default and cancel buttons (Enter in a field
// confirms, Esc closes with Cancel).
#include "HWUtilsFiles.h"
#include "IPListForm.h"
#include "IniFiles.h"
#include "PlatformOS.h"
#include "TestEnv.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Each test starts from a removed launcher settings file and a plant cache listing plant P with
// servers S1 and S2. It creates the global list form after the cache is written, and TearDown
// deletes the form and clears the global pointer.
class IPListDialog : public ::testing::Test {
protected:
  void SetUp() override {
    OpenLauncherIni();
    std::remove(LauncherIni->FileName().c_str());
    std::string cache = GlobalFactoryCachePath();
    // The cache folder may not exist yet.
    os::ForceDirectories(ExtractFilePath(cache));
    scada_test::WriteFileBytes(
        cache, "ActiveFactory=P\r\nActiveServer=S1\r\nVersion=01.01.2030 00:00:00\r\n"
               "P\r\n\tcaption=Plant P\r\n"
               "\t\tS1\r\n\t\t\tcaption=One\r\n\t\t\tip_pc=127.0.0.1\r\n\t\t\tport_http=9001\r\n"
               "\t\tS2\r\n\t\t\tcaption=Two\r\n\t\t\tip_pc=127.0.0.1\r\n\t\t\tport_http=9002\r\n");
    IPListForm = CreateForm<TIPListForm>();
  }
  void TearDown() override {
    delete IPListForm;
    IPListForm = nullptr;
  }
};

} // namespace

TEST_F(IPListDialog, PasswordFieldShowsStars) {
  // Five characters, one of them non-ASCII, give five stars, while text() keeps the real value.
  IPListForm->PassEdit->setText(QStringLiteral("pw-1ї"));
  EXPECT_EQ(IPListForm->PassEdit->displayText(), QStringLiteral("*****"));
  EXPECT_EQ(IPListForm->PassEdit->text(), QStringLiteral("pw-1ї"));
  EXPECT_EQ(IPListForm->PassEdit->maxLength(), 16);
  EXPECT_EQ(IPListForm->UserEdit->maxLength(), 24);
}

TEST_F(IPListDialog, EnterConfirmsAndEscCancels) {
  TIPListForm *f = IPListForm;
  struct {
    const char *Case;
    QWidget *Target;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    bool ServerSelected;
    TModalResult Expected; // mrNone: the dialog stays open
  } cases[] = {
      {"Enter in the user field", f->UserEdit, Qt::Key_Return, Qt::NoModifier, true, mrOk},
      {"keypad Enter in the password field", f->PassEdit, Qt::Key_Enter, Qt::KeypadModifier, true,
       mrOk},
      {"Enter in the tree", f->FView, Qt::Key_Return, Qt::NoModifier, true, mrOk},
      {"Enter with OK disabled", f->RedefineIPEdit, Qt::Key_Return, Qt::NoModifier, false, mrNone},
      {"Ctrl+Enter in a field", f->UserEdit, Qt::Key_Return, Qt::ControlModifier, true, mrNone},
      {"Enter on the focused close button", f->Button2, Qt::Key_Return, Qt::NoModifier, true,
       mrCancel},
      {"Esc in the user field", f->UserEdit, Qt::Key_Escape, Qt::NoModifier, true, mrCancel},
      {"Esc in the tree", f->FView, Qt::Key_Escape, Qt::NoModifier, false, mrCancel},
  };
  QTreeWidgetItem *plant = f->FView->topLevelItem(0);
  ASSERT_NE(plant, nullptr);
  ASSERT_EQ(plant->childCount(), 2);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    // child(1) is S2; selecting the plant itself chooses no server and disables OK.
    f->FView->setCurrentItem(c.ServerSelected ? plant->child(1) : plant);
    ASSERT_EQ(f->ChooseButton->isEnabled(), c.ServerSelected);
    // Cleared so that a chosen server is seen only if this key set it.
    ActiveServerItem = nullptr;
    TModalResult afterKey = mrNone;
    // The zero-delay timer runs inside ShowModal's event loop, so the key reaches a dialog that is
    // already open.
    QTimer::singleShot(0, f, [&] {
      c.Target->setFocus();
      QKeyEvent key(QEvent::KeyPress, c.Key, c.Modifiers);
      QCoreApplication::sendEvent(c.Target, &key);
      // Read right after the key, before the modal loop returns.
      afterKey = f->ModalResult();
      if (afterKey == mrNone)
        f->SetModalResult(mrAbort); // still open: end the dialog here
    });
    TModalResult result = f->ShowModal();
    EXPECT_EQ(afterKey, c.Expected);
    // Cases that leave the dialog open end with the timer's mrAbort.
    EXPECT_EQ(result, c.Expected == mrNone ? mrAbort : c.Expected);
    EXPECT_FALSE(f->isVisible());
    if (c.Expected == mrOk) {
      ASSERT_NE(ActiveServerItem, nullptr);
      // Accepting selects the highlighted server, S2.
      EXPECT_EQ(ActiveServerItem->name, "S2");
    }
  }
  // After every case the default and cancel buttons are still OK and the close button.
  EXPECT_EQ(f->DefaultButton(), f->ChooseButton);
  EXPECT_EQ(f->CancelButton(), f->Button2);
  EXPECT_TRUE(f->ChooseButton->isDefault());
}
