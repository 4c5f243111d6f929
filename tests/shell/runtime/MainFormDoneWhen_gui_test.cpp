// The runtime main window's menus over a plant main form that lacks some of
// its menus; the enabling by rights; every command against window doubles
// registered under the framework's class names (log line, instance, caption,
// main font); Shift over a simulated tag opening the real simulated-value
// dialog; the mimic menu's report and instrument pages through a recording
// xdg-open on PATH and a grab of the open popup.
#include "../../core/tags/TagTestPlant.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "TestEnv.h"
#include "db/HWUsersDB.h"
#include "dialogs/InputSimulValueUnit.h"
#include "engine/HWSystemDevice.h"
#include "forms/MnemoFormUnit.h"
#include "gui/Forms.h"
#include "items/HWUsers.h"
#include "mainform/ControlBarLayout.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "runtime/MnemoPopup.h"
#include "runtime/RuntimeMainForm.h"
#include "text/SLabel.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace tagtest;

// The framework's windows by their class names: plain windows that the
// commands open through the class registry.
class TAlarmForm : public TMultiForm {
  Q_OBJECT
};
// Each double has its own Q_OBJECT so that metaObject()->className() reports its own name and not
// that of TMultiForm, which FormsOfClass relies on.
class TAlarmForm2 : public TMultiForm {
  Q_OBJECT
};
class TEventForm : public TMultiForm {
  Q_OBJECT
};
class TReplayForm : public TMultiForm {
  Q_OBJECT
};
class TUsersHistoryForm : public TMultiForm {
  Q_OBJECT
};
class TConfigForm : public TMultiForm {
  Q_OBJECT
};
class TReceptForm : public TMultiForm {
  Q_OBJECT
};
class TTrandForm : public TMultiForm {
  Q_OBJECT
};
class TInfoForm : public TMultiForm {
  Q_OBJECT
};
class TWarnForm : public TMultiForm {
  Q_OBJECT
};
class TErrorForm : public TMultiForm {
  Q_OBJECT
};
// The remote-control window: the menu's command opens it in its full form.
class TManualCtrlForm : public TMultiForm, public IManualControlWindow {
  Q_OBJECT
public:
  std::vector<std::string> Calls;
  // The control argument is ignored here, and only the tag name is recorded.
  void ShowManualControl(TTag *tag, QWidget *) override {
    Calls.push_back("compact " + tag->GetName());
    show();
  }
  void SetManualControlFullMode() override { Calls.push_back("full"); }
};

namespace {

// The class name is registered with a factory that creates T through CreateForm and hands it back
// as a plain TForm.
template <class T> void RegisterDouble(const char *className) {
  RegisterFormClass(className, [] { return static_cast<TForm *>(CreateForm<T>()); });
}

// All twelve class names used by the commands test are registered, and the same call can run again
// to re-register them.
void RegisterDoubles() {
  RegisterDouble<TAlarmForm>("TAlarmForm");
  RegisterDouble<TAlarmForm2>("TAlarmForm2");
  RegisterDouble<TEventForm>("TEventForm");
  RegisterDouble<TReplayForm>("TReplayForm");
  RegisterDouble<TUsersHistoryForm>("TUsersHistoryForm");
  RegisterDouble<TConfigForm>("TConfigForm");
  RegisterDouble<TReceptForm>("TReceptForm");
  RegisterDouble<TTrandForm>("TTrandForm");
  RegisterDouble<TInfoForm>("TInfoForm");
  RegisterDouble<TWarnForm>("TWarnForm");
  RegisterDouble<TErrorForm>("TErrorForm");
  RegisterDouble<TManualCtrlForm>("TManualCtrlForm");
}

// The application's form list is scanned, keeping each form whose meta class name matches exactly.
std::vector<TForm *> FormsOfClass(const char *className) {
  std::vector<TForm *> out;
  for (int i = 0; i < FormCount(); ++i)
    if (TForm *f = Forms(i); f && std::string(f->metaObject()->className()) == className)
      out.push_back(f);
  return out;
}

// The matching forms are collected before any is deleted, so deleting does not upset the index
// scan over the form list.
void DeleteFormsOfClass(const char *className) {
  for (TForm *f : FormsOfClass(className))
    delete f;
}

// A plant's own main form: the menus it designs (by name), a control bar
// and the window's controls built on them.
class TPlantMainForm : public TCustomMainForm {
  Q_OBJECT
public:
  // One menu is built per given name, with the name as both caption and object name, and each menu
  // gets a "Plant item" of its own. CreateControls then adds the runtime items and toolbar buttons
  // on top of these menus and the "ControlBar". An absent name leaves the object name unset.
  TPlantMainForm(const std::vector<const char *> &menus, const char *name) {
    if (name)
      setObjectName(name);
    FMenuBar = new QMenuBar(this);
    for (const char *menu : menus) {
      QMenu *m = FMenuBar->addMenu(QString::fromLatin1(menu));
      m->setObjectName(QString::fromLatin1(menu));
      // A design-time item of the plant's own.
      m->addAction(QStringLiteral("Plant item"));
    }
    auto *bar = new TControlBar(this);
    bar->setObjectName("ControlBar");
    CreateControls();
  }
};

struct TFormDeleter {
  // The form is marked close-requested, dropped as main form if it is the current one, then
  // deleted. As the deleter of Owned, it also runs when an ASSERT leaves a test early.
  void operator()(TCustomMainForm *f) const {
    f->SetCloseRequested(true);
    if (MainForm() == f)
      SetMainForm(nullptr);
    delete f;
  }
};
template <class T> using Owned = std::unique_ptr<T, TFormDeleter>;

// Only the log text written after the offset is returned, and an empty string comes back when the
// log has not grown past it.
std::string LogSince(size_t offset) {
  const std::string log = scada_test::ReadFileBytes(GetLogFileName());
  return offset < log.size() ? log.substr(offset) : std::string();
}
size_t LogSize() {
  return scada_test::ReadFileBytes(GetLogFileName()).size();
}

// A recording xdg-open first on PATH while the object lives.
struct TRecordingOpener {
  QTemporaryDir Bin;
  QString Record;
  std::string OldPath;
  // This does the same as the command test's inline setup: an appending xdg-open script goes first
  // on PATH, and the old PATH is kept for the destructor.
  TRecordingOpener() {
    Record = Bin.filePath("urls");
    QFile script(Bin.filePath("xdg-open"));
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\necho \"$@\" >> '" + Record + "'\n").toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    OldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (Bin.path().toStdString() + ":" + OldPath).c_str(), 1);
  }
  ~TRecordingOpener() { setenv("PATH", OldPath.c_str(), 1); }
  std::string Text() const { return scada_test::ReadFileBytes(Record.toStdString()); }
};

} // namespace

// Dropping a menu takes its runtime items and buttons with it. Without HlpMenu the help actions
// are gone, without TechMenu the settings button is hidden, and without TrandsMenu the new-trend
// button is hidden. Without ViewMenu both the journal buttons and the journal items go. A form
// named DesignerMainForm keeps the journal buttons but gets no journal items.
TEST(MainFormMenusPlant, AMissingMenuTakesItsItemsAndButtonsAlong) {
  const std::vector<const char *> all = {"SystemMenu", "TechMenu", "TrandsMenu", "ViewMenu",
                                         "HlpMenu"};
  auto without = [&](const char *gone) {
    std::vector<const char *> out;
    for (const char *m : all)
      if (std::string(m) != gone)
        out.push_back(m);
    return out;
  };
  struct Case {
    const char *Missing; // nullptr: every menu
    const char *Name;    // the form's Name
    bool Help, Settings, NewTrend, Journals, JournalItems;
  };
  const Case cases[] = {
      {nullptr, nullptr, true, true, true, true, true},
      {"HlpMenu", nullptr, false, true, true, true, true},
      {"TechMenu", nullptr, true, false, true, true, true},
      {"TrandsMenu", nullptr, true, true, false, true, true},
      {"ViewMenu", nullptr, true, true, true, false, false},
      // The designer's main form gets no journal items, the buttons stay.
      {nullptr, "DesignerMainForm", true, true, true, true, false},
  };
  // Both hint levels are switched on for the loop and off again after it, since they are shared
  // settings.
  SetHintLevel1Enabled(true);
  SetHintLevel2Enabled(true);
  for (const Case &c : cases) {
    TTagPlant plant;
    const std::string what = c.Missing ? c.Missing : (c.Name ? c.Name : "all");
    // Owned deletes each case's form at the end of its iteration, before the next plant is built.
    Owned<TPlantMainForm> form(
        CreateForm<TPlantMainForm>(c.Missing ? without(c.Missing) : all, c.Name));
    TSystemToolBar *bar = form->SystemToolBar();
    ASSERT_NE(bar, nullptr) << what;
    for (const char *name : {"HelpMenu", "AboutMenu", "HelpLevel1Menu", "HelpLevel2Menu"})
      EXPECT_EQ(form->MainMenu()->findChild<QAction *>(name) != nullptr, c.Help) << what << name;
    // The hint-level buttons exist whether or not the Help menu does.
    EXPECT_NE(bar->Button(sbHintLevel1), nullptr) << what;
    EXPECT_NE(bar->Button(sbHintLevel2), nullptr) << what;
    EXPECT_EQ(!bar->Button(sbSettings)->isHidden(), c.Settings) << what;
    EXPECT_EQ(!bar->Button(sbNewTrend)->isHidden(), c.NewTrend) << what;
    for (TSystemButton b : {sbInfoJournal, sbWarningJournal, sbFailureJournal})
      EXPECT_EQ(!bar->Button(b)->isHidden(), c.Journals) << what << " button " << b;
    EXPECT_EQ(form->FindCommand(QString::fromUtf8("Аварійні повідомлення")) != nullptr,
              c.JournalItems)
        << what;
    // The help menu starts with HelpLevel2Menu, and the plant's "Plant item" is removed from it.
    if (QMenu *help = form->FindMenu("HlpMenu")) {
      // The plant's design-time help item is gone outside the configurator.
      EXPECT_EQ(help->actions().first()->objectName(), QLatin1String("HelpLevel2Menu")) << what;
      for (QAction *a : help->actions())
        EXPECT_NE(a->text(), QLatin1String("Plant item")) << what;
    }
    // In the tech menu the runtime items come before the plant's own item, which is kept last.
    if (QMenu *tech = form->FindMenu("TechMenu")) {
      // Settings, a separator, remote control, a separator, the plant's own.
      const QList<QAction *> items = tech->actions();
      ASSERT_EQ(items.size(), 5) << what;
      EXPECT_EQ(items[0]->text(), QString::fromUtf8("Налаштування"));
      EXPECT_TRUE(items[1]->isSeparator());
      EXPECT_EQ(items[2]->objectName(), QLatin1String("RemoteMenu"));
      EXPECT_TRUE(items[3]->isSeparator());
      EXPECT_EQ(items[4]->text(), QLatin1String("Plant item"));
    }
  }
  SetHintLevel1Enabled(false);
  SetHintLevel2Enabled(false);
}

// Without a users database both items are enabled. With one, the configuration item needs 0x40 and
// remote control needs 0x08: 0x48 gives both, 0x80 and 0 give neither.
TEST(MainFormRightsTable, BroadcastFollowsTheUsersRights) {
  struct Case {
    bool UsersDb;
    int32_t Rights;
    bool Config, Remote;
  };
  const Case cases[] = {{false, 0, true, true},     {true, 0, false, false},
                        {true, 0x08, false, true},  {true, 0x40, true, false},
                        {true, 0x80, false, false}, {true, 0x48, true, true}};
  for (const Case &c : cases) {
    TTagPlant plant;
    if (c.UsersDb) {
      AddSoftwareItem(plant, new THWUsersDataBaser("Users"));
      auto *user = AddSoftwareItem(plant, new TUserObject("Оператор"));
      user->SetRIGHTS(std::to_string(c.Rights));
      plant.System->SetCurrentUser(user, false);
    }
    Owned<TRuntimeMainForm> form(CreateForm<TRuntimeMainForm>());
    QAction *config = form->FindCommand(QString::fromUtf8("Конфігурація"));
    QAction *remote = form->FindCommand(QString::fromUtf8("Дистанційне управління"));
    ASSERT_TRUE(config && remote);
    // Each form is broadcast enable then disable, and the configuration item must not follow the
    // flag. Remote control, "Опції..." and the view menu do follow it, while Help and About stay
    // on.
    for (WPARAM enable : {WPARAM(1), WPARAM(0)}) {
      form->BroadcastToForms(enable);
      const std::string row =
          std::to_string(c.UsersDb) + "/" + std::to_string(c.Rights) + "/" + std::to_string(enable);
      EXPECT_EQ(config->isEnabled(), c.Config) << row;
      EXPECT_EQ(remote->isEnabled(), c.Remote && enable) << row;
      EXPECT_EQ(form->FindCommand(QString::fromUtf8("Опції..."))->isEnabled(), enable != 0) << row;
      EXPECT_TRUE(form->FindMenu("HlpMenu")->menuAction()->isEnabled()) << row;
      EXPECT_TRUE(form->MainMenu()->findChild<QAction *>("HelpMenu")->isEnabled()) << row;
      EXPECT_TRUE(form->MainMenu()->findChild<QAction *>("AboutMenu")->isEnabled()) << row;
      EXPECT_EQ(form->FindMenu("ViewMenu")->menuAction()->isEnabled(), enable != 0) << row;
    }
  }
}

namespace {

// The station client as the server commands reach it: two one-shot flags.
class TClientDouble : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool ForceDisconnectAllUsers MEMBER ForceDisconnectAllUsers)
  Q_PROPERTY(bool ForceRestartConfig MEMBER ForceRestartConfig)
public:
  bool ForceDisconnectAllUsers = false, ForceRestartConfig = false;
};

} // namespace

// Without the question, right 0x40 alone decides, and 0xFF contains it. 0, 0x08 and 0x80 set
// neither flag.
TEST(MainFormRightsTable, ADirectServerCommandNeedsRight40) {
  const struct {
    int32_t Rights;
    bool Sets;
  } cases[] = {{0, false}, {0x08, false}, {0x80, false}, {0x40, true}, {0xFF, true}};
  for (const auto &c : cases) {
    TTagPlant plant;
    AddSoftwareItem(plant, new THWUsersDataBaser("Users"));
    auto *user = AddSoftwareItem(plant, new TUserObject("Оператор"));
    user->SetRIGHTS(std::to_string(c.Rights));
    plant.System->SetCurrentUser(user, false);
    TClientDouble client;
    Owned<TRuntimeMainForm> form(CreateForm<TRuntimeMainForm>());
    // The client is connected for the commands and detached before the form is deleted.
    form->Perform(WM_SERVER_CONNECT, reinterpret_cast<WPARAM>(&client), 1);
    // Without the question: only the right decides.
    form->ServerCommand(true, false);
    form->ServerCommand(false, false);
    EXPECT_EQ(client.ForceDisconnectAllUsers, c.Sets) << c.Rights;
    EXPECT_EQ(client.ForceRestartConfig, c.Sets) << c.Rights;
    form->Perform(WM_SERVER_CONNECT, 0, 1);
  }
}

TEST(MainFormCommandsTable, EachCommandLogsOpensItsClassAndInstance) {
  TTagPlant plant;
  AddSoftwareItem(plant, new THWUsersDataBaser("Users"));
  auto *user = AddSoftwareItem(plant, new TUserObject("Оператор"));
  // Rights 255 give every right, so no command is refused.
  user->SetRIGHTS("255");
  plant.System->SetCurrentUser(user, false);
  RegisterDoubles();
  // ProgramName starts the titles of the three message journals, as in "Завод - Аварійні
  // повідомлення".
  ProgramName = "Завод";
  // Instance 2 where the user settings choose it.
  TIniFile *ini = GetWindowsPropIni();
  for (const char *key : {"Журнал сообщений", "Журнал событий", "Настройки"})
    ini->WriteInteger("Настройки", key, 2);
  const QFont oldFont = GUIClass->Font();
  QFont mainFont = oldFont;
  mainFont.setPointSize(17);
  // The main font is set to 17 points so that windows given the main font can be told apart by
  // size.
  GUIClass->SetFont(mainFont);
  Owned<TRuntimeMainForm> form(CreateForm<TRuntimeMainForm>());
  SetMainForm(form.get());
  form->LoadSettings();
  struct Case {
    const char *Caption; // nullptr: the context menu's message journal
    const char *Class;
    int Instance;
    const char *Log;
    bool Font;
    const char *Title; // nullptr: not set
  };
  const Case cases[] = {
      {"Журнал повідомлень", "TAlarmForm", 2, "окно Журнал Сообщений", true, "Журнал повідомлень"},
      {"Журнал подій", "TEventForm", 2, "окно Журнал Событий", true, nullptr},
      {"Програвач архіву", "TReplayForm", 1, "окно Проигрыватель архива", false, nullptr},
      {"Історія реєстрації користувачів", "TUsersHistoryForm", 1, "окно История пользователей",
       true, nullptr},
      {"Конфігурація", "TConfigForm", 1, "окно Конфигурация", false, nullptr},
      {"Налаштування", "TReceptForm", 2, "открыть окно Настройки", true, nullptr},
      {"Новий графік...", "TTrandForm", 0, "открыть Новый график", false, nullptr},
      {"Інформаційні повідомлення", "TInfoForm", 1, "журнал информационных сообщений", true,
       "Завод - Інформаційні повідомлення"},
      {"Попереджувальні повідомлення", "TWarnForm", 1, "журнал предупреждающих сообщений", true,
       "Завод - Попереджувальні повідомлення"},
      {"Аварійні повідомлення", "TErrorForm", 1, "журнал тревожных сообщений", true,
       "Завод - Аварійні повідомлення"},
      {"Дистанційне управління", "TManualCtrlForm", 1, "окно Дистранционное Управление", false,
       nullptr},
      {nullptr, "TAlarmForm2", 2, "журнал сообщений из контекстного меню", true, nullptr},
  };
  for (const Case &c : cases) {
    const std::string what = c.Caption ? c.Caption : c.Class;
    // One window of the class is open already: instance 1 takes it, instance
    // 2 makes a second, 0 (a new trend) always a new one.
    ShowFormOfClass(c.Class, 1, false);
    ASSERT_EQ(FormsOfClass(c.Class).size(), 1u) << what;
    TForm *first = FormsOfClass(c.Class).front();
    const size_t at = LogSize();
    if (c.Caption) {
      QAction *a = form->FindCommand(QString::fromUtf8(c.Caption));
      ASSERT_NE(a, nullptr) << what;
      a->trigger();
    } else {
      form->ShowAlarmJournal();
    }
    const std::vector<TForm *> made = FormsOfClass(c.Class);
    // Instance 1 must reuse the open window. Instances 2 and 0 must add a second one.
    EXPECT_EQ(made.size(), c.Instance == 1 ? 1u : 2u) << what;
    TForm *opened = made.back();
    EXPECT_EQ(opened == first, c.Instance == 1) << what;
    EXPECT_TRUE(opened->isVisible()) << what;
    // The command writes a log line, prefixed with the user name, after the offset taken before
    // it.
    EXPECT_NE(LogSince(at).find(std::string("Оператор: ") + c.Log), std::string::npos)
        << what << "\n"
        << LogSince(at);
    EXPECT_EQ(opened->font().pointSize() == 17, c.Font) << what;
    if (c.Title)
      EXPECT_EQ(opened->windowTitle(), QString::fromUtf8(c.Title)) << what;
    // The menu command goes straight to full mode, with no compact call before it.
    if (std::string(c.Class) == "TManualCtrlForm")
      EXPECT_EQ(static_cast<TManualCtrlForm *>(opened)->Calls, std::vector<std::string>{"full"});
    // The case's windows are deleted so they do not stay in the form list for later cases.
    DeleteFormsOfClass(c.Class);
  }
  // The font and the ini keys are put back for other tests.
  GUIClass->SetFont(oldFont);
  for (const char *key : {"Журнал сообщений", "Журнал событий", "Настройки"})
    ini->DeleteKey("Настройки", key);
}

// A login happens only with a users database and without a lock on the current user.
TEST(MainFormCommandsTable, ChangeUserNeedsAUsersDatabaseAndNoLock) {
  const struct {
    bool UsersDb, Locked;
    int Logins;
  } cases[] = {{true, false, 1}, {true, true, 0}, {false, false, 0}};
  for (const auto &c : cases) {
    TTagPlant plant;
    if (c.UsersDb)
      AddSoftwareItem(plant, new THWUsersDataBaser("Users"));
    plant.System->SetLockCurrentUser(c.Locked);
    int logins = 0;
    OperatorHooks().ShowLogin = [&](bool) {
      ++logins;
      return true;
    };
    Owned<TRuntimeMainForm> form(CreateForm<TRuntimeMainForm>());
    // The broadcast disables the menus first, so the login's own broadcast can be seen enabling
    // them again.
    form->BroadcastToForms(0);
    form->FindCommand(QString::fromUtf8("Зміна користувача"))->trigger();
    EXPECT_EQ(logins, c.Logins) << c.UsersDb << c.Locked;
    // After the login every form hears of the change: the menus enable.
    EXPECT_EQ(form->FindCommand(QString::fromUtf8("Опції..."))->isEnabled(), c.Logins == 1)
        << c.UsersDb << c.Locked;
    // The hook captures this iteration's counter, so it is cleared before the counter goes.
    OperatorHooks().ShowLogin = nullptr;
  }
}

namespace {

// A word device with a level tag and a simulation switch tag.
struct TSimPlant {
  // Level, switch and raw are bound to word indexes 0, 1 and 2 of the device memory. Level spans
  // 0..50 and raw spans 0..1000.
  TSimPlant() {
    device = plant.AddDevice<TImageDevice>("V");
    mem = device->UseMemory(memWord, BO_LittleEndian, 8);
    MakeGood(*mem);
    level = BindTag(plant, device, 0, DtWord, DtWord, "Рівень");
    level->SetValueLow(0);
    level->SetValueHigh(50);
    sw = BindTag(plant, device, 1, DtWord, DtWord, "Симуляція");
    raw = BindTag(plant, device, 2, DtWord, DtWord, "AI_1");
    raw->SetValueLow(0);
    raw->SetValueHigh(1000);
    // The level is fed by an analog input channel whose raw value is AI_1.
    SetFindAnalogInputChannel([this](TTag *t) -> std::optional<TAnalogInputChannel> {
      if (t == level)
        return TAnalogInputChannel{level, raw};
      return std::nullopt;
    });
    StartInputSimulValueUnit();
  }
  // The channel finder is cleared and the dialog unit stopped, undoing the constructor's setup.
  ~TSimPlant() {
    SetFindAnalogInputChannel(nullptr);
    StopInputSimulValueUnit();
  }
  // Word 1 is the switch, and it sits at byte offset 2. The value is written little-endian as a
  // low byte and a zero, so only 0..255 arrive intact. processEvents lets the update reach the
  // tags.
  void Switch(uint16_t v) {
    PutBytes(*mem, 2, {static_cast<uint8_t>(v), 0});
    TMemoryUpdate u(*mem);
    QApplication::processEvents();
  }
  TTagPlant plant;
  TImageDevice *device;
  TMemory *mem;
  TTag *level, *sw, *raw;
};

} // namespace

TEST(MainFormKeysShift, ShiftOverASimulatedTagOpensTheSimulatedValueDialog) {
  TSimPlant p;
  Owned<TRuntimeMainForm> form(CreateForm<TRuntimeMainForm>());
  SetMainForm(form.get());
  // The switch tag goes on the window's list: the level counts as simulated only while the switch
  // reads non-zero.
  form->SimulTags()->Add(p.sw);
  TForm window;
  window.resize(200, 100);
  auto *label = new TScadaLabel(&window);
  label->setObjectName("Level");
  label->setGeometry(10, 10, 80, 30);
  label->SetTag(p.level);
  form->hide();
  window.show();
  window.raise();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCursor::setPos(label->mapToGlobal(label->rect().center()));
  ASSERT_EQ(FindControlAt(QCursor::pos()), label);

  // The switch is off: the tag is not simulated.
  p.Switch(0);
  QTest::keyPress(&window, Qt::Key_Shift);
  QTest::keyRelease(&window, Qt::Key_Shift);
  EXPECT_EQ(FindSimulatedValueForm(p.level), nullptr);

  p.Switch(1);
  QTest::keyPress(&window, Qt::Key_Shift);
  // A QPointer is used because the dialog deletes itself on close, which leaves the pointer null.
  QPointer<TInputSimulValueForm> dialog = FindSimulatedValueForm(p.level);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  // The check box as remembered (on when never stored): the PLC input.
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Вхід ПЛК - симуляція"));
  EXPECT_EQ(dialog->BoundTag(), p.raw);
  // The user turns it off and closes the window, which frees it.
  dialog->AICheckBox->setChecked(false);
  dialog->Fill();
  dialog->close();
  QTRY_VERIFY(dialog.isNull());
  // The key's repeat while held opens nothing.
  QTest::keyPress(&window, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_EQ(FindSimulatedValueForm(p.level), nullptr);
  // Released, the next press opens a new window with the box as left.
  QTest::keyRelease(&window, Qt::Key_Shift);
  QTest::keyPress(&window, Qt::Key_Shift);
  dialog = FindSimulatedValueForm(p.level);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("Тег - симуляція"));
  EXPECT_EQ(dialog->BoundTag(), p.level);
  QTest::keyRelease(&window, Qt::Key_Shift);
  dialog->close();
  QTRY_VERIFY(dialog.isNull());
  // UpdateMenus empties the switch list: no longer simulated.
  form->UpdateMenus();
  QTest::keyPress(&window, Qt::Key_Shift);
  QTest::keyRelease(&window, Qt::Key_Shift);
  EXPECT_EQ(FindSimulatedValueForm(p.level), nullptr);
}

namespace {

// A designer form with one TScadaLabel named Level whose TagID is 101, the ID the tests give their
// tag.
const char *kMimic = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Panel</class>
 <widget class="QWidget" name="Panel">
  <property name="geometry"><rect><x>0</x><y>0</y><width>300</width><height>200</height></rect></property>
  <property name="windowTitle"><string>Панель</string></property>
  <widget class="TScadaLabel" name="Level">
   <property name="geometry"><rect><x>10</x><y>10</y><width>80</width><height>20</height></rect></property>
   <property name="TagID"><number>101</number></property>
  </widget>
 </widget>
</ui>
)";

} // namespace

TEST(MainFormMimicPages, ReportAndInstrumentOpenWithTheDesktopOpener) {
  TTagPlant plant;
  TImageDevice *device = plant.AddDevice<TImageDevice>("V");
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord, "A");
  tag->SetID(101);
  TRecordingOpener opener;
  Owned<TRuntimeMainForm> form(CreateForm<TRuntimeMainForm>());
  SetMainForm(form.get());
  // The window loaded the instrument table (none here): one row of ours.
  TIPDescription &table = IPDescription();
  table.Addresses.Clear();
  table.Addresses.Add("10.0.0.7");
  const std::string dir = scada_test::MakeTempDir("pages");
  scada_test::WriteFileBytes(dir + "Panel.ui", kMimic);
  std::unique_ptr<TMnemoForm> mimic(LoadMnemoForm(dir + "Panel.ui"));
  ASSERT_TRUE(mimic);
  auto *label = mimic->findChild<TScadaLabel *>("Level");
  ASSERT_NE(label, nullptr);
  ProgramName = "Plant";
  // Building the popup for the label prepares its entries, and the menu is hidden because only its
  // items are run directly.
  mimic->PopupFor(label, QPoint(5, 5));
  mimic->PopupMenu()->hide();
  // The report page takes the tag's ID and a fixed time step in its query. The instrument page
  // takes the table's address for the row.
  SetMenuEntryTag(mimic->MenuItem("ReportMenu"), tag);
  mimic->RunMenuItem("ReportMenu");
  SetMenuEntryRow(mimic->MenuItem("VexaMenu"), 0);
  mimic->RunMenuItem("VexaMenu");
  // A row outside the table opens nothing.
  SetMenuEntryRow(mimic->MenuItem("VexaMenu"), 1);
  mimic->RunMenuItem("VexaMenu");
  const std::string base = plant.System->GetDataBaseURL() + "/" + GetFactoryName() + "/www/";
  const std::string report = base + "PlantRCP.php?tagID=101&tmstep=240\n";
  const std::string instrument = base + "kip/vexa/index.html?ip=10.0.0.7\n";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return opener.Text().size() >= report.size() + instrument.size(); }, 5000));
  QTest::qWait(200); // a third page would come after them
  const std::string got = opener.Text();
  // The record must hold exactly the two lines, in either order, and no third page.
  EXPECT_EQ(got.size(), report.size() + instrument.size()) << got;
  EXPECT_NE(got.find(report), std::string::npos) << got;
  EXPECT_NE(got.find(instrument), std::string::npos) << got;
  // The shared instrument table is emptied again for other tests.
  table.Addresses.Clear();
}

TEST(MainFormMimicPages, TheOpenPopupIsDrawn) {
  TTagPlant plant;
  TImageDevice *device = plant.AddDevice<TImageDevice>("V");
  TTag *tag = BindTag(plant, device, 0, DtWord, DtWord, "A");
  tag->SetID(101);
  Owned<TRuntimeMainForm> form(CreateForm<TRuntimeMainForm>());
  SetMainForm(form.get());
  const std::string dir = scada_test::MakeTempDir("popup");
  scada_test::WriteFileBytes(dir + "Panel.ui", kMimic);
  std::unique_ptr<TMnemoForm> mimic(LoadMnemoForm(dir + "Panel.ui"));
  ASSERT_TRUE(mimic);
  mimic->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(mimic.get()));
  auto *label = mimic->findChild<TScadaLabel *>("Level");
  mimic->PopupFor(label, label->mapToGlobal(QPoint(5, 5)));
  QMenu *menu = mimic->PopupMenu();
  ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 3000));
  const QImage shot = menu->grab().toImage();
  // Setting SCADA_KEEP_SHOT saves the grab under that prefix for a look by hand.
  if (const char *keep = std::getenv("SCADA_KEEP_SHOT"))
    shot.save(QString::fromUtf8(keep) + "-popup.png");
  EXPECT_EQ(shot.size(), menu->size());
  // Every visible entry has a row of its own, so the popup is as tall as
  // its entries, and it is not one flat colour.
  int visible = 0;
  for (QAction *a : menu->actions())
    if (a->isVisible() && !a->isSeparator())
      ++visible;
  EXPECT_GE(visible, 3);
  // Each visible non-separator entry takes at least one font line, which gives the popup its lower
  // height bound.
  EXPECT_GE(menu->height(), visible * QFontMetrics(menu->font()).height());
  bool varied = false;
  // Every second pixel in both directions is compared with the pixel at (1,1). Any difference
  // counts as a drawn popup.
  const QRgb corner = shot.pixel(1, 1);
  for (int y = 0; y < shot.height() && !varied; y += 2)
    for (int x = 0; x < shot.width() && !varied; x += 2)
      varied = shot.pixel(x, y) != corner;
  EXPECT_TRUE(varied);
  // A bound label's menu: the two trend entries and the events.
  for (const char *name : {"TrandMenu", "TrandMenuNew", "EventMenu"})
    EXPECT_TRUE(mimic->MenuItem(name)->isVisible()) << name;
  EXPECT_EQ(label->Tag(), tag);
  menu->hide();
}

TEST(MainFormMimicPages, AControlWithAMenuOfItsOwnKeepsIt) {
  TTagPlant plant;
  TImageDevice *device = plant.AddDevice<TImageDevice>("V");
  BindTag(plant, device, 0, DtWord, DtWord, "A")->SetID(101);
  std::string design = kMimic;
  // A second bound label whose design gives it its own actions as its menu.
  const std::string own = R"(  <widget class="TScadaLabel" name="Own">
   <property name="geometry"><rect><x>10</x><y>40</y><width>80</width><height>20</height></rect></property>
   <property name="contextMenuPolicy"><enum>Qt::ActionsContextMenu</enum></property>
   <property name="TagID"><number>101</number></property>
  </widget>
 </widget>
</ui>
)";
  // rfind finds the last " </widget>", the one that closes Panel. That line and the rest are
  // replaced, so Own becomes Panel's second child before the closing tags.
  design.replace(design.rfind(" </widget>"), std::string::npos, own);
  const std::string dir = scada_test::MakeTempDir("ownmenu");
  scada_test::WriteFileBytes(dir + "Panel.ui", design);
  std::unique_ptr<TMnemoForm> mimic(LoadMnemoForm(dir + "Panel.ui"));
  ASSERT_TRUE(mimic);
  // The loader gives an ordinary bound label a custom context menu for the mimic popup, while the
  // label designed with ActionsContextMenu keeps that policy.
  EXPECT_EQ(mimic->findChild<QWidget *>("Level")->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_EQ(mimic->findChild<QWidget *>("Own")->contextMenuPolicy(), Qt::ActionsContextMenu);
}

#include "MainFormDoneWhen_gui_test.moc"
