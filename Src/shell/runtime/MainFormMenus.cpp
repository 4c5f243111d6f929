// The runtime main window's menus: the framework's commands added to the
// plant menu's System, Technology, Trends, View and Help menus and the
// window menu "Вікна", the tool-bar buttons bound to them, and the enabling
// that follows the user's rights (BroadcastToForms).
#include "runtime/RuntimeMainForm.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ImgListUnit.h"
#include "ShellOpen.h"
#include "base/ScadaUtils.h"
#include "engine/HWSystemDevice.h"
#include "hints/HintManager.h"
#include "rtl/SysUtils.h"
#include "runtime/MnemoPopup.h"
#include "runtime/SplashUnit.h"

#include <QApplication>

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

namespace {

TSystemDevice *SystemDevice() {
  return dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
}

// These captions are also lookup keys. FindCommand matches a command by its exact text, so both
// the build-once test for the System menu and the per-run visibility pass at the end of
// BuildFrameworkMenus depend on these strings staying the same.
const char *kDisconnectCaption = "Відключити всіх користувачів";
const char *kRestartCaption = "Рестарт конфігурації";

} // namespace

// The action is parented to the menu bar when there is one, so FindCommand's findChildren search
// over the bar can reach it; otherwise the form owns it. The raw image number is kept in
// "ImageIndex" so the icon can be redone later. A given name becomes the object name that the
// Help-menu guard and BroadcastToForms look up.
QAction *TCustomMainForm::MakeCommand(const char *caption, int image, const char *name) {
  auto *a =
      new QAction(QString::fromUtf8(caption), FMenuBar ? static_cast<QObject *>(FMenuBar) : this);
  a->setToolTip(a->text());
  a->setStatusTip(a->text());
  a->setProperty("ImageIndex", image);
  SetCommandImage(a, image);
  if (name)
    a->setObjectName(QString::fromLatin1(name));
  return a;
}

// This is a linear search by visible text over every action under the bar, and the first match
// wins. Renaming a caption breaks every lookup by that caption. With no menu bar it finds nothing.
QAction *TCustomMainForm::FindCommand(const QString &caption) const {
  if (!FMenuBar)
    return nullptr;
  for (QAction *a : FMenuBar->findChildren<QAction *>())
    if (a->text() == caption)
      return a;
  return nullptr;
}

// With no tool bar, or a bar lacking that button, nothing happens. A null action hides the button,
// which is how an absent menu takes its buttons away.
void TCustomMainForm::BindButton(TSystemButton button, QAction *action) {
  if (TSystemToolBar *bar = FControls.ToolBar)
    if (QToolButton *b = bar->Button(button)) {
      if (action)
        b->setDefaultAction(action);
      else
        b->hide();
    }
}

// Each section first checks for one of its own commands, so a repeated call adds nothing twice.
// The tail, which sets the visibility of the server commands and applies the images, runs on every
// call.
void TCustomMainForm::BuildFrameworkMenus() {
  if (!FMenuBar)
    return;
  // Every handler is wrapped so that a std::exception thrown by a command is logged instead of
  // leaving the Qt slot. Other exception types are not caught here.
  auto run = [this](QAction *a, std::function<void()> f) {
    connect(a, &QAction::triggered, this, [f = std::move(f)] {
      try {
        f();
      } catch (const std::exception &e) {
        WriteLog(std::string("command: ") + e.what());
      }
    });
  };
  // ---- System menu, once
  if (FSystemMenu && !FindCommand(QString::fromUtf8(kDisconnectCaption))) {
    QMenu *m = FSystemMenu;
    QAction *a = MakeCommand("Опції...", 0);
    run(a, [this] {
      if (TForm *f = ShowFrameworkForm("TSetup", 1, false)) {
        // Settings are reloaded only when the options dialog closes with OK; the form is released
        // either way.
        if (f->ShowModal() == mrOk)
          LoadSettings();
        f->Release();
      }
    });
    m->addAction(a);
    m->addSeparator();
    a = MakeCommand("Журнал повідомлень", 1);
    run(a, [this] {
      LogUserAction("окно Журнал Сообщений");
      if (TForm *f = ShowFrameworkForm("TAlarmForm", UserSettings().MessagesJournal, true)) {
        ApplyMainFont(f);
        f->setWindowTitle(QString::fromUtf8("Журнал повідомлень"));
      }
    });
    m->addAction(a);
    BindButton(sbMessageJournal, a);
    a = MakeCommand("Журнал подій", 2);
    run(a, [this] {
      LogUserAction("окно Журнал Событий");
      if (TForm *f = ShowFrameworkForm("TEventForm", UserSettings().EventsJournal, true))
        ApplyMainFont(f);
    });
    m->addAction(a);
    BindButton(sbEventJournal, a);
    a = MakeCommand("Програвач архіву", 21);
    run(a, [] {
      LogUserAction("окно Проигрыватель архива");
      ShowFrameworkForm("TReplayForm", 1, true);
    });
    m->addAction(a);
    m->addSeparator();
    // The icon follows the sound state: 17 when on, 3 when off. The handler is bound to toggled
    // rather than wrapped by run, so the bound tool-bar button flips the same checked state, icon
    // and MainFormSound setting.
    a = MakeCommand("Звуковий супровід подій", MainFormSound()->Enabled() ? 17 : 3);
    a->setCheckable(true);
    a->setChecked(MainFormSound()->Enabled());
    connect(a, &QAction::toggled, this, [this, a](bool on) {
      a->setProperty("ImageIndex", on ? 17 : 3);
      SetCommandImage(a, on ? 17 : 3);
      MainFormSound()->SetEnabled(on);
    });
    m->addAction(a);
    BindButton(sbSound, a);
    m->addSeparator();
    a = MakeCommand("Зміна користувача", 4);
    run(a, [this] { ChangeUser(); });
    m->addAction(a);
    BindButton(sbChangeUser, a);
    a = MakeCommand("Адміністрування користувачів", 5);
    run(a, [this] { UsersAdministration(); });
    m->addAction(a);
    a = MakeCommand("Історія реєстрації користувачів", 6);
    run(a, [this] {
      LogUserAction("окно История пользователей");
      // The history window opens only when the system device exists and reports a users database.
      TSystemDevice *sys = SystemDevice();
      if (sys && sys->FindUsersDataBaser(true))
        if (TForm *f = ShowFrameworkForm("TUsersHistoryForm", 1, true))
          ApplyMainFont(f);
    });
    m->addAction(a);
    m->addSeparator();
    a = MakeCommand("Системний лог", 20);
    run(a, [this] { ShowSystemLog(); });
    m->addAction(a);
    a = MakeCommand("Моніторинг пристроїв", 41);
    run(a, [] { ShowFrameworkForm("TDevGroupView", 1, true); });
    m->addAction(a);
    a = MakeCommand("Конфігурація", 7);
    a->setObjectName(QStringLiteral("ConfigMenu"));
    run(a, [] {
      TSystemDevice *sys = SystemDevice();
      // The menu's state is no rights check: the right is asked again here.
      if (!sys || !sys->CheckRight(0x40, false))
        return;
      LogUserAction("окно Конфигурация");
      ShowFrameworkForm("TConfigForm", 1, true);
    });
    m->addAction(a);
    // The separator is kept so the tail can hide it together with the two server commands.
    FServerSeparator = m->addSeparator();
    a = MakeCommand(kDisconnectCaption, 8);
    run(a, [this] { ServerCommand(true, true); });
    m->addAction(a);
    a = MakeCommand(kRestartCaption, 9);
    run(a, [this] { ServerCommand(false, true); });
    m->addAction(a);
    m->addSeparator();
  }
  // ---- Technology menu, once
  if (FTechMenu && !FindCommand(QString::fromUtf8("Налаштування"))) {
    QMenu *m = FTechMenu;
    // The new commands go in front of the existing items. A separator is inserted before the first
    // old item, "Дистанційне управління" goes before that separator, and "Налаштування" goes above
    // a further separator. The result is: settings, separator, remote, separator, old items. In an
    // empty menu, first is null and the inserts append.
    QAction *first = m->actions().isEmpty() ? nullptr : m->actions().first();
    if (first)
      first = m->insertSeparator(first);
    QAction *remote = MakeCommand("Дистанційне управління", 10, "RemoteMenu");
    run(remote, [this] { RemoteControl(nullptr); });
    m->insertAction(first, remote);
    QAction *sep = m->insertSeparator(remote);
    QAction *settings = MakeCommand("Налаштування", 11);
    run(settings, [this] {
      LogUserAction("открыть окно Настройки");
      if (TForm *f = ShowSettingsForm())
        ApplyMainFont(f);
    });
    m->insertAction(sep, settings);
    BindButton(sbSettings, settings);
  }
  // With no Technology menu, the settings button is hidden; the Trends and View menus do the same
  // for their buttons below.
  if (!FTechMenu)
    BindButton(sbSettings, nullptr);
  // ---- Trends menu, once
  if (FTrandsMenu && !FindCommand(QString::fromUtf8("Новий графік..."))) {
    QMenu *m = FTrandsMenu;
    QAction *first = m->actions().isEmpty() ? nullptr : m->actions().first();
    if (first)
      first = m->insertSeparator(first);
    QAction *a = MakeCommand("Новий графік...", 12);
    run(a, [] {
      LogUserAction("открыть Новый график");
      ShowFrameworkForm("TTrandForm", 0, true);
    });
    m->insertAction(first, a);
    BindButton(sbNewTrend, a);
  }
  if (!FTrandsMenu)
    BindButton(sbNewTrend, nullptr);
  // ---- View menu, once
  if (FViewMenu && !FindCommand(QString::fromUtf8("Вихід"))) {
    QMenu *m = FViewMenu;
    if (!m->actions().isEmpty())
      m->addSeparator();
    // The three journal commands are skipped for a form named "DesignerMainForm"; "Вихід" is added
    // in every case.
    if (objectName() != QLatin1String("DesignerMainForm")) {
      QAction *a = MakeCommand("Інформаційні повідомлення", 13);
      run(a, [this] { ShowInfoJournal(); });
      m->addAction(a);
      BindButton(sbInfoJournal, a);
      a = MakeCommand("Попереджувальні повідомлення", 19);
      run(a, [this] { ShowWarningJournal(); });
      m->addAction(a);
      BindButton(sbWarningJournal, a);
      a = MakeCommand("Аварійні повідомлення", 14);
      run(a, [this] { ShowFailureJournal(); });
      m->addAction(a);
      BindButton(sbFailureJournal, a);
      m->addSeparator();
    }
    QAction *exit = MakeCommand("Вихід", -1);
    exit->setShortcut(QKeySequence(QStringLiteral("Alt+X")));
    run(exit, [this] {
      // The close-request flag is set before close() so it is already in place while the close
      // runs.
      SetCloseRequested(true);
      close();
    });
    m->addAction(exit);
  }
  if (!FViewMenu)
    for (TSystemButton b : {sbInfoJournal, sbWarningJournal, sbFailureJournal})
      BindButton(b, nullptr);
  // ---- Help menu, once
  if (FHlpMenu && !FHlpMenu->findChild<QAction *>(QStringLiteral("AboutMenu"))) {
    QMenu *m = FHlpMenu;
    // Outside configurator mode, the menu's existing items are dropped first.
    if (!IsConfigurator())
      m->clear();
    if (HintLevel2Enabled()) {
      // The icon pair 86/85 tracks HintLevel2 in the same way the sound command tracks its state;
      // the same pattern with 88/87 follows for HintLevel1.
      QAction *a = MakeCommand("Технологічні підсказки", HintLevel2 ? 86 : 85, "HelpLevel2Menu");
      a->setToolTip(QString::fromUtf8("Відображати в підсказках\rтехнологічну інформацію"));
      a->setCheckable(true);
      a->setChecked(HintLevel2);
      connect(a, &QAction::toggled, this, [this, a](bool on) {
        HintLevel2 = on;
        a->setProperty("ImageIndex", on ? 86 : 85);
        SetCommandImage(a, on ? 86 : 85);
      });
      m->addAction(a);
      BindButton(sbHintLevel2, a);
    }
    if (HintLevel1Enabled()) {
      QAction *a =
          MakeCommand("Підсказки по системі управління", HintLevel1 ? 88 : 87, "HelpLevel1Menu");
      a->setToolTip(
          QString::fromUtf8("Відображати в підсказках інформацію\rпо системі управління"));
      a->setCheckable(true);
      a->setChecked(HintLevel1);
      connect(a, &QAction::toggled, this, [this, a](bool on) {
        HintLevel1 = on;
        a->setProperty("ImageIndex", on ? 88 : 87);
        SetCommandImage(a, on ? 88 : 87);
      });
      m->addAction(a);
      BindButton(sbHintLevel1, a);
    }
    QAction *help = MakeCommand("Допомога", 16, "HelpMenu");
    help->setShortcut(QKeySequence(Qt::Key_F1));
    run(help, [this] { ShowHelp(); });
    m->addAction(help);
    m->addSeparator();
    QAction *about = MakeCommand("Про програму", -1, "AboutMenu");
    run(about, [this] { ShowSplash(FSplashScreen, true, false); });
    m->addAction(about);
  }
  // ---- the window menu, once the System menu exists
  if (FSystemMenu && !FWindowsMenu) {
    // The window menu is made once; FWindowsMenu stays non-null afterwards. It sits right after
    // the System menu in the bar, or at the end when System is last or not found, because a null
    // "before" appends.
    FWindowsMenu = new QMenu(QString::fromUtf8("Вікна"), FMenuBar);
    FWindowsMenu->setObjectName(QStringLiteral("WindowsMenu"));
    const QList<QAction *> top = FMenuBar->actions();
    const int at = top.indexOf(FSystemMenu->menuAction());
    QAction *before = at >= 0 && at + 1 < top.size() ? top[at + 1] : nullptr;
    FMenuBar->insertMenu(before, FWindowsMenu);
    const struct {
      const char *Caption;
      int Image;
      std::function<void(QMdiArea *)> Run;
    } items[] = {
        {"Каскадом", 55, [](QMdiArea *a) { a->cascadeSubWindows(); }},
        {"По горизонталі", 56, [](QMdiArea *a) { a->tileSubWindows(); }},
        {"По вертикалі", 57, [](QMdiArea *a) { a->tileSubWindows(); }},
        {"Вибудувати значки", 58, [](QMdiArea *) {}},
    };
    for (const auto &item : items) {
      QAction *a = MakeCommand(item.Caption, item.Image);
      a->setVisible(false);
      auto f = item.Run;
      // FMDIClient is read at click time, not captured, so a click with no MDI area does nothing.
      run(a, [this, f] {
        if (FMDIClient)
          f(FMDIClient);
      });
      FWindowsMenu->addAction(a);
    }
    QAction *closeAll = MakeCommand("Закрити все", 59);
    run(closeAll, [this] { CloseAllWindows(); });
    FWindowsMenu->addAction(closeAll);
    FWindowsMenu->addSeparator()->setVisible(false);
    // The window base adds an entry per MDI child; a click on one brings its
    // window, an MDI activation checks its entry.
    connect(FWindowsMenu, &QMenu::triggered, this, [this](QAction *a) {
      try {
        ActivateWindowEntry(a);
      } catch (const std::exception &e) {
        WriteLog(std::string("window entry: ") + e.what());
      }
    });
    // Children that existed before this menu get their entries now, and the active one is checked.
    if (FMDIClient) {
      connect(FMDIClient, &QMdiArea::subWindowActivated, this,
              [this](QMdiSubWindow *sub) { CheckWindowEntries(sub); });
      for (QMdiSubWindow *sub : FMDIClient->subWindowList())
        if (auto *f = qobject_cast<TCustomMultiForm *>(sub->widget()))
          f->AddToWindowMenu();
      CheckWindowEntries(FMDIClient->activeSubWindow());
    }
  }
  // ---- every run: the server commands follow the right and the client
  TSystemDevice *sys = SystemDevice();
  // Both server commands and their separator show only with right 0x40 and a client socket. This
  // is recomputed on every call, so a change of user shows up after the next call.
  const bool server = sys && sys->CheckRight(0x40, false) && !FClientSocket.isNull();
  for (const char *caption : {kDisconnectCaption, kRestartCaption})
    if (QAction *a = FindCommand(QString::fromUtf8(caption)))
      a->setVisible(server);
  if (FServerSeparator)
    FServerSeparator->setVisible(server);
  // Images are applied last, once every command exists.
  ApplyMenuImages();
}

void TCustomMainForm::ServerCommand(bool disconnect, bool ask) {
  TSystemDevice *sys = SystemDevice();
  // The menu's state is no rights check: the right is asked again here.
  if (!sys || !sys->CheckRight(0x40, false) || FClientSocket.isNull())
    return;
  LogUserAction(disconnect ? "команда Отключить пользователей" : "команда Рестарт конфигурации");
  const char *caption = disconnect ? kDisconnectCaption : kRestartCaption;
  const char *question =
      disconnect ? "Після позитивної відповіді кожному користувачеві \rбуде дана команда виходу "
                   "зі SCADA-системи. \r\rВикористовується для перезапуску користувачами "
                   "оновленої мнемосхеми"
                 : "Після позитивної відповіді буде проведений перезапуск конфігурації на "
                   "сервері: \r\r- Зупинення виконання поточної конфігурації \r- Повторне "
                   "завантаження конфігурації з файлу \r- Запуск конфігурації";
  // Only an IDYES answer proceeds. With ask false, no question is shown.
  if (ask && TranslatedMessageBox(question, caption, MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  // The command is only a flag property set on the client socket; nothing more happens here.
  FClientSocket->setProperty(disconnect ? "ForceDisconnectAllUsers" : "ForceRestartConfig", true);
}

void TCustomMainForm::UsersAdministration() {
  LogUserAction("окно Администрирование пользователей");
  TSystemDevice *sys = SystemDevice();
  // With no users database, the checks below are skipped and the window opens for anyone.
  THWItem *db = sys ? sys->FindUsersDataBaser(false) : nullptr;
  if (db) {
    // Safe form: with a users database the window opens only for a user
    // with right 0x80, whether or not the users list is loaded.
    THWItem *user = sys->GetCurrentUser();
    if ((!user || !sys->CheckRight(0x80, false, user)) && OperatorHooks().ShowLogin)
      OperatorHooks().ShowLogin(false);
    // The user is read again because the login prompt may have changed it.
    user = sys->GetCurrentUser();
    if (!user) {
      TranslatedMessageBox("Для адміністрування користувачів необхідно зареєструватися", "",
                           MB_OK | MB_ICONWARNING);
      return;
    }
    if (!sys->CheckRight(0x80, false, user)) {
      TranslatedMessageBox(Format("У користувача '%s' \rнемає прав на зміну бази даних "
                                  "користувачів",
                                  sys->GetCurrentUserName()),
                           "", MB_OK | MB_ICONERROR);
      return;
    }
  }
  if (TForm *f = ShowFrameworkForm("TUsersAdminForm", 1, false)) {
    if (f->isMinimized())
      f->showNormal();
    f->ShowModal();
  }
}

LRESULT TCustomMainForm::BroadcastToForms(WPARAM enable) {
  // The order matters. Named commands are set first, then every top-level menu except System
  // follows enable, and finally the help items are forced back on. "Конфігурація" follows only
  // right 0x40; remote control needs both enable and right 8.
  if (FMenuBar) {
    TSystemDevice *sys = SystemDevice();
    if (FSystemMenu)
      FSystemMenu->menuAction()->setEnabled(true);
    for (const char *caption : {"Опції...", "Журнал подій", "Новий графік...", "Налаштування"})
      if (QAction *a = FindCommand(QString::fromUtf8(caption)))
        a->setEnabled(enable != 0);
    if (QAction *a = FindCommand(QString::fromUtf8("Конфігурація")))
      a->setEnabled(sys && sys->CheckRight(0x40, false));
    if (QAction *a = FindCommand(QString::fromUtf8("Дистанційне управління")))
      a->setEnabled(enable != 0 && sys && sys->CheckRight(8, false));
    for (QAction *top : FMenuBar->actions()) {
      if (top == (FSystemMenu ? FSystemMenu->menuAction() : nullptr))
        continue;
      top->setEnabled(enable != 0);
    }
    // The help items stay reachable whoever is logged in.
    for (const char *name :
         {"HlpMenu", "HelpMenu", "HelpLevel1Menu", "HelpLevel2Menu", "AboutMenu"}) {
      // Each name is tried both as a menu and as actions; any of them may be absent.
      if (QMenu *m = FindMenu(QString::fromLatin1(name)))
        m->menuAction()->setEnabled(true);
      for (QAction *a : FMenuBar->findChildren<QAction *>(QString::fromLatin1(name)))
        a->setEnabled(true);
    }
  }
  // The base class then passes the same value on.
  return TCustomMultiForm::BroadcastToForms(enable);
}
