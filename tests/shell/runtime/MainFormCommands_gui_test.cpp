// The runtime main window's commands for other windows: server page
// addresses opened through a recording xdg-open on PATH, a refused address,
// and the proposed screenshot name.
#include "../../core/support/DataBaserDoubles.h"
#include "../../core/tags/TagTestPlant.h"

#include "DialogAnswer.h"
#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "forms/MnemoFormUnit.h"
#include "items/HWUsers.h"
#include "rtl/SysUtils.h"
#include "runtime/RuntimeMainForm.h"
#include "runtime/SplashUnit.h"
#include "text/SLabel.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <gtest/gtest.h>

TEST(MainFormCommandsPure, ServerPageAddresses) {
  const struct {
    const char *Path, *Want;
  } cases[] = {{"/plan.html", "http://h/plan.html"},
               {"R/plan.html", "http://h/P/www/plan.html"},
               {"plan.html", "http://h/P/plan.html"},
               {"Rplan.html", "http://h/P/Rplan.html"}};
  for (const auto &c : cases)
    EXPECT_EQ(ServerPageUrl(c.Path, "http://h", "P"), c.Want) << c.Path;
}

TEST(MainFormCommandsPure, ScreenshotNameDropsForbiddenCharacters) {
  const TDateTime t = EncodeDate(2024, 1, 31) + EncodeTime(8, 15, 30, 0);
  EXPECT_EQ(ScreenshotBaseName("A/B:C", t), "A_B_C 240131_0815");
  EXPECT_EQ(ScreenshotBaseName("a\\b*c?d<e>f\"g|h", t), "a_b_c_d_e_f_g_h 240131_0815");
}

// A shell script named xdg-open is put first on PATH, so the window's opener runs it instead of
// the desktop's. It appends its arguments to the "urls" file, one line per opened address.
TEST(MainFormCommands, ServerPagesOpenWithTheDesktopOpener) {
  tagtest::TTagPlant plant;
  QTemporaryDir bin;
  const QString record = bin.filePath("urls");
  QFile script(bin.filePath("xdg-open"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(("#!/bin/sh\necho \"$@\" >> '" + record + "'\n").toUtf8());
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // PATH may be unset, in which case getenv returns null and the empty string is kept. The saved
  // value is put back after the window's block so later tests see the old PATH.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.path().toStdString() + ":" + oldPath).c_str(), 1);
  {
    TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
    // The expected addresses are built from the same base URL and plant name that the window hands
    // to ServerPageUrl.
    const std::string base = plant.System->GetDataBaseURL();
    const std::string plantName = GetFactoryName();
    form->OpenServerPage("/plan.html");
    form->OpenServerPage("R/plan.html");
    form->OpenServerPage("plan.html");
    // An address starting with a dash is refused, so no fourth line is expected. If one appeared,
    // the sorted comparison below would fail.
    form->OpenUrl("-h");
    const std::string want = base + "/plan.html\n" + base + "/" + plantName + "/www/plan.html\n" +
                             base + "/" + plantName + "/plan.html\n";
    // The test waits up to 5 s until the record holds at least as many bytes as the three expected
    // lines.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return scada_test::ReadFileBytes(record.toStdString()).size() >= want.size(); },
        5000));
    QTest::qWait(200); // a refused address would come after them
    // The openers run side by side: their lines come in any order.
    auto sorted = [](const std::string &text) {
      QStringList lines = QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
      lines.sort();
      return lines.join('\n').toStdString();
    };
    EXPECT_EQ(sorted(scada_test::ReadFileBytes(record.toStdString())), sorted(want));
    // The log gets a line per opened page: the "/plan.html" page must appear there after the
    // "отчет, url=" prefix.
    EXPECT_NE(scada_test::ReadFileBytes(GetLogFileName()).find("отчет, url=" + base + "/plan.html"),
              std::string::npos);
    // Every test marks the window as close-requested before deleting it, and this one does the
    // same.
    form->SetCloseRequested(true);
    delete form;
  }
  // PATH is restored only after the window is gone.
  setenv("PATH", oldPath.c_str(), 1);
}

namespace {

// The menu bar as text: each menu's caption, then its items (name, caption,
// image, shortcut, hidden marks).
std::string DumpMenus(TCustomMainForm *form) {
  // Each top menu gives its caption on a line, and each item gives a two-space-indented line. A
  // separator shows as "-". An item shows its object name when it has one, its caption, its
  // ImageIndex property in brackets and its shortcut if set. Any hidden entry, separators
  // included, is marked "(hidden)".
  std::string out;
  for (QAction *top : form->MainMenu()->actions()) {
    out += top->text().toStdString() + "\n";
    // A top-level action without a submenu contributes only its caption line.
    if (!top->menu())
      continue;
    for (QAction *a : top->menu()->actions()) {
      out += "  ";
      if (a->isSeparator()) {
        out += "-";
      } else {
        if (!a->objectName().isEmpty())
          out += a->objectName().toStdString() + " ";
        out += a->text().toStdString() + " [" + a->property("ImageIndex").toString().toStdString() +
               "]";
        if (!a->shortcut().isEmpty())
          out += " " + a->shortcut().toString().toStdString();
      }
      if (!a->isVisible())
        out += " (hidden)";
      out += "\n";
    }
  }
  return out;
}

} // namespace

// The golden text fixes each runtime item's caption, image index, shortcut and visibility. After a
// second UpdateMenus the dump must be identical, so UpdateMenus must not add its items twice.
TEST(MainFormMenus, GoldenDumpAndASecondRunChangesNothing) {
  tagtest::TTagPlant plant;
  TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
  form->UpdateMenus();
  const std::string dump = DumpMenus(form);
  EXPECT_EQ(dump, "Система\n"
                  "  Опції... [0]\n"
                  "  -\n"
                  "  Журнал повідомлень [1]\n"
                  "  Журнал подій [2]\n"
                  "  Програвач архіву [21]\n"
                  "  -\n"
                  "  Звуковий супровід подій [3]\n"
                  "  -\n"
                  "  Зміна користувача [4]\n"
                  "  Адміністрування користувачів [5]\n"
                  "  Історія реєстрації користувачів [6]\n"
                  "  -\n"
                  "  Системний лог [20]\n"
                  "  Моніторинг пристроїв [41]\n"
                  "  ConfigMenu Конфігурація [7]\n"
                  "  - (hidden)\n"
                  "  Відключити всіх користувачів [8] (hidden)\n"
                  "  Рестарт конфігурації [9] (hidden)\n"
                  "  -\n"
                  "Вікна\n"
                  "  Каскадом [55] (hidden)\n"
                  "  По горизонталі [56] (hidden)\n"
                  "  По вертикалі [57] (hidden)\n"
                  "  Вибудувати значки [58] (hidden)\n"
                  "  Закрити все [59]\n"
                  "  - (hidden)\n"
                  "Технологія\n"
                  "  Налаштування [11]\n"
                  "  -\n"
                  "  RemoteMenu Дистанційне управління [10]\n"
                  "Графіки\n"
                  "  Новий графік... [12]\n"
                  "Вигляд\n"
                  "  Інформаційні повідомлення [13]\n"
                  "  Попереджувальні повідомлення [19]\n"
                  "  Аварійні повідомлення [14]\n"
                  "  -\n"
                  "  Вихід [-1] Alt+X\n"
                  "Допомога\n"
                  "  HelpMenu Допомога [16] F1\n"
                  "  -\n"
                  "  AboutMenu Про програму [-1]\n");
  form->UpdateMenus();
  EXPECT_EQ(DumpMenus(form), dump);
  // A tool button takes its menu item.
  QToolButton *settings = form->SystemToolBar()->Button(sbSettings);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->defaultAction(), form->FindCommand(QString::fromUtf8("Налаштування")));
  form->SetCloseRequested(true);
  delete form;
}

// After BroadcastToForms(0), only the "Система" menu and the menu whose object name is "HlpMenu"
// stay enabled at the top. Inside "Система", "Опції..." is disabled.
TEST(MainFormMenus, BroadcastDisablesAllButTheHelpItems) {
  tagtest::TTagPlant plant;
  TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
  form->UpdateMenus();
  form->BroadcastToForms(0);
  for (QAction *top : form->MainMenu()->actions()) {
    // Every top-level entry here has a submenu (see the golden dump), so top->menu() is never null
    // in this loop.
    const bool stays = top->text() == QString::fromUtf8("Система") ||
                       top->menu()->objectName() == QLatin1String("HlpMenu");
    EXPECT_EQ(top->isEnabled(), stays) << top->text().toStdString();
  }
  EXPECT_TRUE(form->MainMenu()->findChild<QAction *>("HelpMenu")->isEnabled());
  EXPECT_TRUE(form->MainMenu()->findChild<QAction *>("AboutMenu")->isEnabled());
  EXPECT_FALSE(form->FindCommand(QString::fromUtf8("Опції..."))->isEnabled());
  // No users database: every right, so the configuration stays enabled.
  EXPECT_TRUE(form->FindCommand(QString::fromUtf8("Конфігурація"))->isEnabled());
  // BroadcastToForms(1) enables the items again, the remote-control item included.
  form->BroadcastToForms(1);
  EXPECT_TRUE(form->FindCommand(QString::fromUtf8("Опції..."))->isEnabled());
  EXPECT_TRUE(form->FindCommand(QString::fromUtf8("Дистанційне управління"))->isEnabled());
  form->SetCloseRequested(true);
  delete form;
}

// The plant clock fixes the time part of the proposed name, and SetMainForm lets the main window
// handle a key pressed in another window.
TEST(MainFormScreenshot, CtrlAltGSavesTheActiveWindowUnderItsCaption) {
  tagtest::TTagPlant plant;
  plant.Clock = EncodeDate(2024, 1, 31) + EncodeTime(8, 15, 0, 0);
  TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
  SetMainForm(form);
  TForm window;
  window.setWindowTitle("A/B:C");
  window.resize(230, 170);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The file is removed first so that its existence afterwards proves a new save.
  const std::string file = ProgramFolder + "ScreenShots/A_B_C 240131_0815.png";
  QFile::remove(QString::fromStdString(file));
  QString title;
  // The dialog handler records the save dialog's title, then presses Return to accept the proposed
  // name.
  scada_test::TDialogAnswer save(scada_test::Then([&](QWidget *w) { title = w->windowTitle(); },
                                                  scada_test::PressKey(Qt::Key_Return)));
  QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return save.Answered(); }, 10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(file)); }, 5000));
  // The dialog title is the window caption followed by a fixed suffix.
  EXPECT_EQ(title, QString::fromUtf8("A/B:C -сохранить графическую копию окна"));
  const QImage shot(QString::fromStdString(file));
  // The saved image has the same size as the grab of the test window, so the active window was
  // captured and not the main window.
  EXPECT_EQ(shot.size(), window.grab().size());
  QFile::remove(QString::fromStdString(file));
  // Ctrl+G alone, without Alt, is not the screenshot key.
  EXPECT_FALSE(TCustomMainForm::IsScreenshotKey(Qt::Key_G, Qt::ControlModifier));
  SetMainForm(nullptr);
  form->SetCloseRequested(true);
  delete form;
}

namespace {

// The station client as the server commands reach it: two one-shot flags.
class TClientDouble : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool ForceDisconnectAllUsers MEMBER ForceDisconnectAllUsers)
  Q_PROPERTY(bool ForceRestartConfig MEMBER ForceRestartConfig)
public:
  // The server commands set these flags on the connected client object. Both start false, so a
  // true value proves that a command went through.
  bool ForceDisconnectAllUsers = false, ForceRestartConfig = false;
};

} // namespace

// With a users database, only rights containing 0x40 show the two server items: 0x08, 0x80 and 0
// hide them. Without a connected client the items are hidden even with every right.
TEST(MainFormRights, ServerCommandsFollowRightAndClient) {
  struct Case {
    bool UsersDb;
    int32_t Rights; // -1: nobody logged in
    bool Client;
    bool Visible;
  };
  const Case cases[] = {{false, -1, true, true},
                        {false, -1, false, false},
                        {true, 0x40, true, true},
                        {true, 0x08, true, false},
                        {true, 0x80, true, false},
                        {true, 0, true, false},
                        // nobody logged in: CheckRight takes 0x40 alone as granted
                        {true, -1, true, true}};
  for (const Case &c : cases) {
    tagtest::TTagPlant plant;
    if (c.UsersDb)
      tagtest::AddSoftwareItem(plant, new THWUsersDataBaser("Users"));
    // Rights of -1 leave no current user at all.
    if (c.Rights >= 0) {
      auto *user = tagtest::AddSoftwareItem(plant, new TUserObject("Оператор"));
      user->SetRIGHTS(std::to_string(c.Rights));
      plant.System->SetCurrentUser(user, false);
    }
    TClientDouble client;
    TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
    // WM_SERVER_CONNECT with the client's address as wparam connects it. The same message with 0
    // (below) detaches it before the window goes.
    if (c.Client)
      form->Perform(WM_SERVER_CONNECT, reinterpret_cast<WPARAM>(&client), 1);
    form->UpdateMenus();
    const QString disconnect = QString::fromUtf8("Відключити всіх користувачів");
    EXPECT_EQ(form->FindCommand(disconnect)->isVisible(), c.Visible) << c.Rights << c.Client;
    EXPECT_EQ(form->FindCommand(QString::fromUtf8("Рестарт конфігурації"))->isVisible(), c.Visible);
    if (c.Client) {
      // A direct call without the right does nothing; with it the answer decides.
      {
        // The handler answers "Ні" to any question within 3 s. Whether the user lacks the right or
        // declines, the disconnect flag stays false.
        scada_test::TDialogAnswer no(scada_test::ClickButton("Ні"), 3000);
        form->ServerCommand(true, true);
      }
      EXPECT_FALSE(client.ForceDisconnectAllUsers);
      // Only where the items are visible is the restart question answered "Так". The flag then has
      // to match visibility in both directions.
      if (c.Visible) {
        scada_test::TDialogAnswer yes(scada_test::ClickButton("Так"), 3000);
        form->ServerCommand(false, true);
        EXPECT_TRUE(yes.Answered());
      }
      EXPECT_EQ(client.ForceRestartConfig, c.Visible);
      form->Perform(WM_SERVER_CONNECT, 0, 1);
    }
    form->SetCloseRequested(true);
    delete form;
  }
}

// The login hook only counts calls and never changes the current user. The TUsersAdminForm factory
// records that it was asked for and returns nullptr.
TEST(MainFormRights, UsersAdministrationNeedsALoginWithRight80) {
  tagtest::TTagPlant plant;
  tagtest::AddSoftwareItem(plant, new THWUsersDataBaser("Users"));
  auto *user = tagtest::AddSoftwareItem(plant, new TUserObject("Оператор"));
  user->SetRIGHTS("8");
  int logins = 0;
  OperatorHooks().ShowLogin = [&](bool) {
    ++logins;
    return true;
  };
  bool opened = false;
  RegisterFormClass("TUsersAdminForm", [&]() -> TForm * {
    opened = true;
    return nullptr;
  });
  TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
  {
    // Nobody logs in: the login, then the warning.
    QString text;
    scada_test::TDialogAnswer ok(scada_test::Then(
        [&](QWidget *w) {
          if (auto *box = qobject_cast<QMessageBox *>(w))
            text = box->text();
        },
        scada_test::ClickButton("OK")));
    // With nobody logged in, the login comes first, and since nobody is logged in afterwards
    // either, the warning follows.
    form->UsersAdministration();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(text,
              QString::fromUtf8("Для адміністрування користувачів необхідно зареєструватися"));
  }
  {
    // A logged-in user with rights 8 still gets the login first, and then a message naming that
    // user.
    plant.System->SetCurrentUser(user, false);
    QString text;
    scada_test::TDialogAnswer ok(scada_test::Then(
        [&](QWidget *w) {
          if (auto *box = qobject_cast<QMessageBox *>(w))
            text = box->text();
        },
        scada_test::ClickButton("OK")));
    form->UsersAdministration();
    EXPECT_EQ(logins, 2);
    EXPECT_NE(text.indexOf(QString::fromUtf8("У користувача 'Оператор'")), -1)
        << text.toStdString();
  }
  EXPECT_FALSE(opened);
  // With 0x80 the window opens without a login, so the login count stays at 2.
  user->SetRIGHTS(std::to_string(0x80));
  form->UsersAdministration();
  EXPECT_EQ(logins, 2);
  EXPECT_TRUE(opened);
  // The hook captures this test's locals, so it is cleared before they go.
  OperatorHooks().ShowLogin = nullptr;
  form->SetCloseRequested(true);
  delete form;
}

// TrandRange keeps a non-empty preset minY..maxY, as in 10..20 or -3..0. With a 0..0 preset it
// takes the tag's Low..High when there is a tag and Low < High, so 5,50 gives 5..50. Otherwise it
// falls back to 0..100: for Low == High, for reversed limits, or without a tag.
TEST(MainFormCommandsPure, TrandRangeCases) {
  const struct {
    double Low, High;
    bool Tag;
    double Min, Max, WantMin, WantMax;
  } cases[] = {{0, 0, true, 0, 0, 0, 100},    {5, 50, true, 0, 0, 5, 50},
               {50, 5, true, 0, 0, 0, 100},   {5, 50, false, 0, 0, 0, 100},
               {5, 50, true, 10, 20, 10, 20}, {5, 50, true, -3, 0, -3, 0}};
  for (const auto &c : cases) {
    double minY = c.Min, maxY = c.Max;
    TrandRange(c.Low, c.High, c.Tag, minY, maxY);
    EXPECT_DOUBLE_EQ(minY, c.WantMin) << c.Low << ".." << c.High;
    EXPECT_DOUBLE_EQ(maxY, c.WantMax) << c.Low << ".." << c.High;
  }
}

// The remote-control window by its class name (found by the exact name).
class TManualCtrlForm : public TForm, public IManualControlWindow {
  Q_OBJECT
public:
  std::vector<std::string> Calls;
  // The call is recorded as "compact <tag name>", plus " at <control name>" when a control is
  // given. The window then shows itself so tests can watch its visibility.
  void ShowManualControl(TTag *tag, QWidget *control) override {
    Calls.push_back("compact " + tag->GetName() +
                    (control ? " at " + control->objectName().toStdString() : std::string()));
    show();
  }
  // The switch to full mode is recorded, and the order of calls shows which mode came last.
  void SetManualControlFullMode() override { Calls.push_back("full"); }
};
using TManualDouble = TManualCtrlForm;

// A plant with a users database and a logged-in user without rights, a
// tag, the remote-control double registered and the main window.
struct TRemotePlant {
  TRemotePlant() {
    tagtest::AddSoftwareItem(Plant, new THWUsersDataBaser("Users"));
    User = tagtest::AddSoftwareItem(Plant, new TUserObject("Оператор"));
    Plant.System->SetCurrentUser(User, false);
    Tag = Plant.AddTag("Клапан");
    // The factory keeps the window it makes in Manual, so a test sees whether and when the
    // remote-control window was created.
    RegisterFormClass("TManualCtrlForm", [this]() -> TForm * {
      Manual = CreateForm<TManualDouble>();
      return Manual;
    });
    Form = CreateForm<TRuntimeMainForm>();
    SetMainForm(Form);
  }
  // Close returns early once Form is null, so an explicit Close followed by the destructor deletes
  // nothing twice.
  ~TRemotePlant() { Close(); }
  // The double and the main window go.
  void Close() {
    if (!Form)
      return;
    // The remote-control double goes first, then the main window is unset and deleted.
    delete Manual;
    Manual = nullptr;
    SetMainForm(nullptr);
    Form->SetCloseRequested(true);
    delete Form;
    Form = nullptr;
  }
  tagtest::TTagPlant Plant;
  TUserObject *User = nullptr;
  TTag *Tag = nullptr;
  TManualDouble *Manual = nullptr;
  TRuntimeMainForm *Form = nullptr;
};

// With rights 0, RemoteControl creates no window and puts a refusal on the system toolbar.
TEST(MainFormRights, RemoteControlNeedsRight8) {
  TRemotePlant p;
  TUserObject *user = p.User;
  TTag *tag = p.Tag;
  TManualDouble *&manual = p.Manual;
  TRuntimeMainForm *form = p.Form;
  user->SetRIGHTS("0");
  form->RemoteControl(tag);
  EXPECT_EQ(manual, nullptr);
  EXPECT_EQ(form->SystemToolBar()->MessageText().trimmed(),
            QString::fromUtf8("Дистанційне керування заборонено"));
  user->SetRIGHTS("8");
  // Through the mimic window's seam, as its menu calls it.
  ASSERT_NE(GetMnemoMainWindow(), nullptr);
  // With rights 8, the call through the mimic seam opens the compact view for the tag.
  // RemoteControl(nullptr) then turns the same window to full mode.
  GetMnemoMainWindow()->RemoteControl(tag);
  ASSERT_NE(manual, nullptr);
  form->RemoteControl(nullptr);
  EXPECT_EQ(manual->Calls, (std::vector<std::string>{"compact Клапан", "full"}));
  p.Close();
  // After Close the seam returns null, so it follows the main window's lifetime.
  EXPECT_EQ(GetMnemoMainWindow(), nullptr);
}

TEST(MainFormKeys, CtrlOverAManualControlLabelOpensRemoteControlAtIt) {
  TRemotePlant p;
  TUserObject *user = p.User;
  TTag *tag = p.Tag;
  TManualDouble *&manual = p.Manual;
  TRuntimeMainForm *form = p.Form;
  TForm window;
  window.resize(200, 100);
  auto *label = new TScadaLabel(&window);
  label->setObjectName("Level");
  label->setGeometry(10, 10, 80, 30);
  label->SetManualCtrl(true);
  label->SetTag(tag);
  form->hide(); // the main window stays out of the way of the cursor
  window.show();
  window.raise();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The cursor is placed at the label's centre, since the label's size follows its text.
  QCursor::setPos(label->mapToGlobal(label->rect().center())); // the label sizes to its text
  label->setEnabled(false);                                    // found all the same
  ASSERT_EQ(FindControlAt(QCursor::pos()), label);

  // With rights 0, a Ctrl press and release over a ManualCtrl label opens nothing and shows the
  // refusal.
  user->SetRIGHTS("0");
  QTest::keyPress(&window, Qt::Key_Control);
  QTest::keyRelease(&window, Qt::Key_Control);
  EXPECT_EQ(manual, nullptr);
  EXPECT_EQ(form->SystemToolBar()->MessageText().trimmed(),
            QString::fromUtf8("Дистанційне керування заборонено"));

  user->SetRIGHTS("8");
  // With rights 8, the press alone opens the compact view at the label, and the view stays visible
  // while the key is held.
  QTest::keyPress(&window, Qt::Key_Control);
  ASSERT_NE(manual, nullptr);
  EXPECT_TRUE(manual->isVisible());
  // The auto-repeat press carries ControlModifier, and it adds no second call.
  QTest::keyPress(&window, Qt::Key_Control, Qt::ControlModifier); // the key's repeat
  EXPECT_EQ(manual->Calls, (std::vector<std::string>{"compact Клапан at Level"}));
  // Releasing Ctrl hides the compact view again.
  QTest::keyRelease(&window, Qt::Key_Control);
  EXPECT_FALSE(manual->isVisible());
  // A label without ManualCtrl opens nothing.
  label->SetManualCtrl(false);
  QTest::keyPress(&window, Qt::Key_Control);
  QTest::keyRelease(&window, Qt::Key_Control);
  EXPECT_EQ(manual->Calls.size(), 1u);
  TTag *found = nullptr;
  // GetControlManualCtrl reports false for a label without ManualCtrl, and leaves nothing to open.
  EXPECT_FALSE(GetControlManualCtrl(&window, QCursor::pos(), found));
}

// A 20 ms timer watches for the splash form being modal and visible, records its title and closes
// it. trigger() runs the modal box and returns only after that close, so modal is already set when
// it returns.
TEST(MainFormMenus, AboutOpensTheAboutBox) {
  tagtest::TTagPlant plant;
  TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
  form->UpdateMenus();
  auto *about = form->MainMenu()->findChild<QAction *>("AboutMenu");
  ASSERT_NE(about, nullptr);
  QString title;
  bool modal = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    TSplashForm *f = SplashForm();
    if (!f || !f->isModal() || !f->isVisible())
      return;
    poll.stop();
    modal = true;
    title = f->windowTitle();
    f->close();
  });
  poll.start(20);
  about->trigger();
  EXPECT_TRUE(modal);
  EXPECT_EQ(title, QString::fromUtf8("Про програму"));
  form->SetCloseRequested(true);
  delete form;
}

#include "MainFormCommands_gui_test.moc"
