// The message log window over a real item tree: the lines of every framework
// notice, the hook from worker threads, showing a hidden window, the settings
// and the kept horizontal position, and the double click on a line's item.
#include "../core/tags/TagTestPlant.h"
#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "TestEnv.h"
#include "cflist/CFListSeam.h"
#include "items/HWTreeNodes.h"
#include "messages/MessagesTable.h"
#include "messages/MessagesUnit.h"
#include "rtl/IniFiles.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Stand-ins for the station's connection objects, told apart by class name.
namespace doubles {
// A connection double whose fields TPeers hands back to the log. Q_OBJECT gives each subclass its
// own class name, which is what tells the three kinds apart.
class TConnection : public QObject {
  Q_OBJECT
public:
  std::string Host, Conn, Server, Addr, User;
};
class THWDataBaser : public TConnection {
  Q_OBJECT
};
class THWUsersDataBaser : public THWDataBaser {
  Q_OBJECT
};
} // namespace doubles

namespace {

struct TPeers : IMessageLogPeers {
  // Every object given to the peers in these tests is one of the doubles, which this cast relies
  // on.
  static doubles::TConnection *C(QObject *o) { return static_cast<doubles::TConnection *>(o); }
  std::string SocketHost(QObject *o) override { return C(o)->Host; }
  std::string ConnectionString(QObject *o) override { return C(o)->Conn; }
  std::string ActiveServer(QObject *o) override { return C(o)->Server; }
  std::string RemoteAddress(QObject *o) override { return C(o)->Addr; }
  std::string UserName(QObject *o) override { return C(o)->User; }
};

struct TRowSeen {
  std::string Text;
  int Level;
  QObject *Data;
};

class MessagesLog : public ::testing::Test {
protected:
  void SetUp() override {
    // Deletes any log window left from before, so that the form made below is the one
    // MessagesForm() returns.
    delete MessagesForm();
    SetMessageLogPeers(&Peers);
    // The peers and the hook are in place before the form exists, so the form is built with them.
    InstallMessagesLogHook();
    Form = CreateForm<TMessagesForm>();
    Form->show();
    Folder = Plant.AddFolder("Котел");
    Tag = Plant.AddTag("Тиск", Folder);
    // IDs 17 and 23 appear in the expected ID texts of the notice cases.
    Tag->SetID(17);
    Item = Plant.AddFolder("Вузол", Folder);
    Item->SetID(23);
  }
  void TearDown() override {
    // Undoes SetUp in reverse order and clears any main form a test has set.
    delete MessagesForm();
    UninstallMessagesLogHook();
    SetMessageLogPeers(nullptr);
    SetMainForm(nullptr);
  }
  TMessagesTable *Table() { return MessagesForm()->MessagesTable(); }
  // Rows counts 0 while no log window exists, as after a test deletes it.
  int Rows() { return MessagesForm() ? Table()->Messages().Count() : 0; }
  bool WaitRows(int n) {
    // Pumps events for up to 20 seconds until n rows exist, then demands exactly n, so extra rows
    // also fail.
    return WaitProcessingMessages([&] { return Rows() >= n; }, 20000) && Rows() == n;
  }
  // What a notice adds once the posted lines are in.
  std::vector<TRowSeen> Deliver(uint32_t msg, WPARAM w, LPARAM l) {
    const int before = Rows();
    // Some notices arrive as posted events, so a few rounds of event processing come before the
    // new rows are read.
    NotifyListeners(w, msg, l);
    for (int i = 0; i < 5; ++i)
      QApplication::processEvents();
    std::vector<TRowSeen> out;
    for (int i = before; i < Rows(); ++i) {
      const TMessageItem &it = Table()->Messages()[i];
      out.push_back({it.Text.toStdString(), it.Level, it.Data.data()});
    }
    return out;
  }

  tagtest::TTagPlant Plant;
  TPeers Peers;
  TMessagesForm *Form = nullptr;
  THWItem *Folder = nullptr, *Item = nullptr;
  TTag *Tag = nullptr;
};

} // namespace

TEST_F(MessagesLog, LinesAreNumberedAndTimedAndSeparatorsAreNot) {
  // An empty line adds nothing. A "\r" line is a separator, with no time and no number, so
  // LineCounter counts only the two numbered lines.
  Form->AddLine("", 0, nullptr);
  EXPECT_EQ(Rows(), 0);
  Form->AddLine("перший", 0, nullptr);
  Form->AddLine("\r", 0, nullptr);
  Form->AddLine("другий", 1, Tag);
  ASSERT_EQ(Rows(), 3);
  const QString t0 = Table()->Messages()[0].Time;
  EXPECT_TRUE(t0.startsWith("001 ")) << t0.toStdString();
  // "001 " plus the 12 characters of hh:nn:ss.zzz gives 16, and index 6 is the colon after the
  // hours.
  EXPECT_EQ(t0.size(), 4 + 12); // "hh:nn:ss.zzz"
  EXPECT_EQ(t0.mid(6, 1), ":");
  EXPECT_EQ(Table()->Messages()[1].Time, "");
  EXPECT_TRUE(Table()->Messages()[2].Time.startsWith("002 "));
  EXPECT_EQ(Table()->Messages()[2].Data.data(), Tag);
  EXPECT_EQ(Form->LineCounter(), 2);
  // The line's group is the current message pass.
  BeginMessagePass();
  Form->AddLine("у проході", 0, nullptr);
  // A line added during a pass takes the pass number as its group.
  EXPECT_EQ(Table()->Messages()[3].GroupID, MessagePassNumber());
  ResetMessagePass();
}

TEST_F(MessagesLog, EveryNoticeWritesItsLine) {
  doubles::TConnection socket;
  socket.Host = "10.1.1.1";
  doubles::THWDataBaser db;
  db.Conn = "host:/db/history.fdb";
  doubles::THWUsersDataBaser users;
  users.Conn = "host:/db/users.fdb";
  users.Server = "srv2";
  doubles::TConnection client;
  client.Addr = "10.0.0.5";
  client.User = "ivan";
  THWItem *user = Plant.AddFolder("Іван");
  const std::string tagName = GetParentedName(Tag);
  const std::string itemPath = GetItemPath(Item, Plant.System.get());
  const char *text = "рядок тексту";
  const char *status = "\xC3\xBF" "стан"; // flag 255, two bytes in UTF-8
  const char *status1 = "\x01стан";
  // Packs pointers into the message parameters the notices carry.
  auto W = [](const void *p) { return reinterpret_cast<WPARAM>(p); };
  auto L = [](const void *p) { return reinterpret_cast<LPARAM>(p); };
  struct TCase {
    uint32_t Msg;
    WPARAM W;
    LPARAM L;
    std::vector<TRowSeen> Rows;
  };
  // Minus 90 seconds expressed as a fraction of a day; the WM_TIME_OFFSET case expects the same
  // -90 through offset.
  Plant.System->SetClientServerTimeOffset(-90.0 / 86400.0);
  const int offset = Plant.System->ClientServerTimeOffsetSeconds();
  // For item notices, L 0 means added, 4 and 7 mean updated, and 8 means changed; only the low
  // byte counts, so 0x308 acts as 8, and every other code adds nothing. A tag is named by its
  // parented name, and an item by its path. The ID texts are split at their first "=", and ID
  // conflicts put level 2 only on the first row. Database lines carry their connection, but the
  // client-disconnected line carries none.
  const std::vector<TCase> cases = {
      {WM_ITEM_CHANGED, W(Tag), 0, {{"+Доданий \"" + tagName + "\"", 0, Tag}}},
      {WM_ITEM_CHANGED, W(Item), 0, {{"+Доданий \"" + itemPath + "\"", 0, Item}}},
      {WM_ITEM_CHANGED, W(Tag), 1, {}},
      {WM_ITEM_CHANGED, W(Tag), 2, {}},
      {WM_ITEM_CHANGED, W(Tag), 3, {}},
      {WM_ITEM_CHANGED, W(Tag), 4, {{"*Оновлення \"" + tagName + "\"", 0, Tag}}},
      {WM_ITEM_CHANGED, W(Tag), 5, {}},
      {WM_ITEM_CHANGED, W(Tag), 6, {}},
      {WM_ITEM_CHANGED, W(Tag), 7, {{"*Оновлення \"" + tagName + "\"", 0, Tag}}},
      {WM_ITEM_CHANGED, W(Tag), 0x308, {{"*Зміна \"" + tagName + "\"", 0, Tag}}}, // low byte
      {WM_ITEM_CHANGED, W(Tag), 9, {}},
      {WM_ITEM_CHANGED, W(Tag), 10, {}},
      {WM_ITEM_CHANGED, 0, 0, {}},
      {WM_CONFIG_LOADING, 0, 0, {{"", 0, nullptr}, {"Завантаження конфігурації...", 0, nullptr}}},
      {WM_INIT_ALL, 0, 0, {{"Ініціалізація пристроїв...", 0, nullptr}}},
      {WM_INIT_ALL, 0, 1, {{"Ініціалізація завершена", 0, nullptr}}},
      {WM_INIT_ALL, 0, 2, {}},
      {WM_START_BEGIN, 0, 0, {{"Старт...", 0, nullptr}}},
      {WM_START_DONE, 0, 0, {{"Старт виконаний", 0, nullptr}}},
      {WM_STOP_BEGIN, 0, 0, {{"Стоп ...", 0, nullptr}}},
      {WM_SERVER_CONNECT, W(&socket), 0, {{"Підключення до сервера 10.1.1.1", 0, nullptr}}},
      {WM_SERVER_CONNECT, W(&socket), 1, {{"Підключено до сервера 10.1.1.1", 0, nullptr}}},
      {WM_SERVER_CONNECT, W(&socket), 2, {{"Сервер 10.1.1.1 недоступний", 0, nullptr}}},
      {WM_SERVER_CONNECT, W(&socket), 3, {}},
      {WM_TAGLIST_REQUEST, 0, 0, {{"Отримання списку тегів...", 0, nullptr}}},
      {WM_SERVER_DISCONNECT, 0, 0, {{"Відключення від сервера...", 0, nullptr}}},
      {WM_START_PROGRESS, 0, 3, {{"Старт •••", 0, nullptr}}},
      {WM_START_PROGRESS, 0, 0, {{"Старт ", 0, nullptr}}},
      {WM_CONFIG_BEFORE_LOAD, 0, 0, {{"Закриття конфігурації", 0, nullptr}}},
      {WM_CONFIG_NOTE, 0, 0, {{"Збереження конфігурації...", 0, nullptr}}},
      {WM_CONFIG_NOTE, 0, 1, {{"Оновлення бази даних...", 0, nullptr}}},
      {WM_CONFIG_NOTE, 0, 2, {{"Конфігурація збережена", 0, nullptr}}},
      {WM_CONFIG_NOTE, 0, 3, {}},
      {WM_STATUS_TEXT, 0, L(status), {{"стан", 3, nullptr}}},
      {WM_STATUS_TEXT, 0, L(status1), {{"стан", 3, nullptr}}},
      {WM_STATUS_TEXT, 0, 0, {}},
      {WM_LOGIN_START, 0, 0, {{"Реєстрація користувача...", 0, nullptr}}},
      {WM_USER_CHANGED, W(user), 0, {{"Вхід користувача \"Іван\"", 0, user}}},
      {WM_USER_CHANGED, 0, 0, {}},
      {WM_SETTINGS_REQUEST, 0, 0, {{"Отримання установок...", 0, nullptr}}},
      {WM_ADDRESS_DENIED, 0, 0,
       {{"Помилка: Мережевий адрес Вашого комп'ютера не знаходиться в списку дозволених адрес", 2,
         nullptr}}},
      {WM_SHIFT_LOGOUT, 0, 0, {{"-- Выход пользователя по окончанию смены", 0, nullptr}}},
      {WM_USERLIST_REQUEST, W(&users), 0, {{"Отримання списку користувачів, хост srv2", 0, nullptr}}},
      {WM_USERLIST_REQUEST, W(&db), 0, {{"Отримання списку користувачів", 0, nullptr}}},
      {WM_STOP_DONE, 0, 0, {{"Стоп завершено", 0, nullptr}}},
      // The table cuts a first line at its first "=".
      {WM_ID_REASSIGNED, W(Tag), 5, {{"\"" + tagName + "\" новый ID", 0, Tag}, {"17, старый ID=5", 0, Tag}}},
      {WM_ID_REASSIGNED, W(Item), 6, {{"\"Вузол\" новый ID", 0, Item}, {"23, старый ID=6", 0, Item}}},
      {WM_DONE_BEGIN, 0, 0, {{"Деініціалізація ...", 0, nullptr}}},
      {WM_DONE_END, 0, 0, {{"Деініціалізація завершена", 0, nullptr}}},
      {WM_DB_CONNECT, W(&db), 0, {{"Підключення до БД host:/db/history.fdb", 0, &db}}},
      {WM_DB_CONNECT, W(&users), 0, {{"Підключення до БД користувачів host:/db/users.fdb", 0, &users}}},
      {WM_DB_CONNECT, W(&socket), 0, {}},
      {WM_LOG_ERROR, W(text), 0, {{text, 3, nullptr}}},
      {WM_LOG_ERROR, 0, 0, {}},
      {WM_DB_DISCONNECT, W(&db), 0, {{"Відключення від БД host:/db/history.fdb", 0, &db}}},
      {WM_DB_DISCONNECT, W(&users), 0, {{"Відключення від БД користувачів host:/db/users.fdb", 0, &users}}},
      {WM_TIME_OFFSET, 0, 0, {{"Зміщення часу у клієнта: " + std::to_string(offset) + " сек", 0, nullptr}}},
      {WM_CLIENT_CONNECTED, W(&client), 0, {{"Підключений новий кліент, хост 10.0.0.5", 0, &client}}},
      {WM_CLIENT_LOGIN, W(&client), 0, {{"++ Пользователь ivan, хост 10.0.0.5", 0, &client}}},
      {WM_CLIENT_LOGOUT, W(&client), 0, {{"-- Пользователь ivan, хост 10.0.0.5", 0, &client}}},
      {WM_CLIENT_DISCONNECTED, W(&client), 0, {{"Кліент 10.0.0.5, користувач ivan відключений", 0, nullptr}}},
      {WM_CLIENT_USERLIST, W("10.0.0.9"), 0, {{"Хост 10.0.0.9 - запит списку користувачів", 0, nullptr}}},
      {WM_CLIENT_USERLIST, 0, 0, {}},
      {WM_SERVER_TEXT, W(text), 0, {{text, 3, nullptr}}},
      {WM_ID_CONFLICT, W(Tag), 0, {{"\tконфликт \"" + tagName + "\", ID", 2, Tag}, {"17", 0, Tag}}},
      {WM_ID_CONFLICT, W(Item), 0, {{"\tконфликт \"" + itemPath + "\", ID", 2, Item}, {"23", 0, Item}}},
      {WM_TAG_TEXT, W(text), 0, {{text, 3, nullptr}}},
      {WM_SMS_TEXT, W(text), 0, {{text, 0, nullptr}}},
      {WM_SMS_TEXT, 0, 0, {}},
      {WM_LOG_TEXT, W(text), 0, {{text, 2, nullptr}}},
      {WM_LOG_INFO, W(text), 0, {{text, 1, nullptr}}},
      {WM_SETTINGS_CHANGED, 0, 0, {}},
      {WM_TAG_CHANGED, W(Tag), 0, {}},
  };
  ASSERT_EQ(offset, -90);
  for (const TCase &c : cases) {
    const std::vector<TRowSeen> got = Deliver(c.Msg, c.W, c.L);
    // Tags each failure with the notice and its L value.
    const std::string what = std::to_string(c.Msg) + "/" + std::to_string(c.L);
    ASSERT_EQ(got.size(), c.Rows.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Text, c.Rows[i].Text) << what;
      EXPECT_EQ(got[i].Level, c.Rows[i].Level) << what;
      EXPECT_EQ(got[i].Data, c.Rows[i].Data) << what;
    }
  }
}

TEST_F(MessagesLog, ItemNoticesNeedTheSystemDevice) {
  // With no current system root, item notices write nothing.
  SetCurrentSysRoot(nullptr);
  EXPECT_TRUE(Deliver(WM_ITEM_CHANGED, ObjectParam(Tag), 0).empty());
  SetCurrentSysRoot(Plant.System.get());
  EXPECT_EQ(Deliver(WM_ITEM_CHANGED, ObjectParam(Tag), 0).size(), 1u);
  // Deleting the system device takes the window off the notice list.
  const int listeners = NotifyListenerCount();
  // Notice 2 on the system device itself writes nothing but removes the window from the listeners,
  // after which even a start notice adds no row.
  EXPECT_TRUE(Deliver(WM_ITEM_CHANGED, ObjectParam(Plant.System.get()), 2).empty());
  EXPECT_EQ(NotifyListenerCount(), listeners - 1);
  EXPECT_TRUE(Deliver(WM_START_BEGIN, 0, 0).empty());
}

TEST_F(MessagesLog, WarningsShowAHiddenWindowButIDConflictsDoNot) {
  Form->hide();
  // An ID conflict (level 2) and a plain start notice (level 0) both leave the hidden window
  // hidden.
  Deliver(WM_ID_CONFLICT, ObjectParam(Tag), 0);
  EXPECT_FALSE(Form->isVisible());
  Deliver(WM_START_BEGIN, 0, 0);
  EXPECT_FALSE(Form->isVisible());
  // The application minimised: the window stays hidden.
  TForm main;
  SetMainForm(&main);
  main.showMinimized();
  // The address-denied warning shows the window only while the main form is not minimised.
  Deliver(WM_ADDRESS_DENIED, 0, 0);
  EXPECT_FALSE(Form->isVisible());
  main.showNormal();
  Deliver(WM_ADDRESS_DENIED, 0, 0);
  EXPECT_TRUE(Form->isVisible());
  SetMainForm(nullptr);
  // Closing only hides.
  QPointer<TMessagesForm> guard(Form);
  Form->close();
  QApplication::processEvents();
  ASSERT_TRUE(guard);
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(MessagesLog, HookLinesFromWorkersArriveInOrderWithoutGaps) {
  // The 20000 rows expected would be pruned under the default limit of 5000.
  Table()->SetMaxMessagesCount(100000);
  constexpr int kThreads = 4, kEach = 2500;
  std::vector<std::thread> workers;
  for (int k = 0; k < kThreads; ++k)
    workers.emplace_back([k] {
      for (int i = 0; i < kEach; ++i) {
        PostHookMessage("H" + std::to_string(k) + " " + std::to_string(i), 0);
        const std::string n = "N" + std::to_string(k) + " " + std::to_string(i);
        NotifyListeners(TextParam(n.c_str()), WM_SMS_TEXT, 0);
      }
    });
  // The wait starts at once, while the workers are still posting, so the GUI thread takes rows as
  // they come; the workers are joined only after.
  const bool all = WaitRows(kThreads * kEach * 2);
  for (auto &w : workers)
    w.join();
  ASSERT_TRUE(all) << Rows();
  int next[kThreads] = {};
  for (int r = 0; r < Rows(); ++r) {
    const TMessageItem &it = Table()->Messages()[r];
    // The leading number of each time is the running line count, so rows must be numbered 1, 2, 3
    // and on, with no gap.
    EXPECT_EQ(it.Time.section(' ', 0, 0).toInt(), r + 1);
    const std::string s = it.Text.toStdString();
    // In "H2 17", s[1] is the worker 2 and the text from index 3 is 17. Within one worker, even
    // positions must be H and odd ones N, both carrying position / 2.
    const int k = s[1] - '0';
    const int i = std::stoi(s.substr(3));
    const int expected = next[k]++;
    ASSERT_EQ(s[0], expected % 2 == 0 ? 'H' : 'N') << s;
    ASSERT_EQ(i, expected / 2) << s;
  }
}

TEST_F(MessagesLog, ALineKeepsThePassItWasMadeIn) {
  BeginMessagePass();
  const int pass = MessagePassNumber();
  const TColor colour = MessagePassColor();
  std::thread([] {
    PostHookMessage("перевірка 1", 0);
    PostHookMessage("перевірка 2", 2);
  }).join();
  // The pass ends before the GUI thread adds the lines, so group and colour must have been taken
  // when the lines were posted.
  ResetMessagePass(); // before the GUI thread adds the lines
  ASSERT_TRUE(WaitRows(2));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Table()->Messages()[i].GroupID, pass);
    EXPECT_EQ(Table()->Messages()[i].GroupColor, colour);
  }
  // The two lines share the pass group, so the first is marked as head.
  EXPECT_TRUE(Table()->Messages()[0].GroupHead);
}

TEST_F(MessagesLog, HookWithoutAWindowOpensOne) {
  delete MessagesForm();
  ASSERT_EQ(MessagesForm(), nullptr);
  // A hook line posted while no window exists makes one, and the line lands in it as its only row.
  std::thread([] { PostHookMessage("з потоку", 3); }).join();
  ASSERT_TRUE(WaitProcessingMessages([] { return MessagesForm() != nullptr; }, 5000));
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Table()->Messages()[0].Text, QString::fromUtf8("з потоку"));
  EXPECT_EQ(Table()->Messages()[0].Level, 3);
}

TEST_F(MessagesLog, AConnectionFreedRightAfterItsNoticeStillGetsItsLine) {
  std::thread([] {
    auto *client = new doubles::TConnection;
    client->Addr = "10.0.0.7";
    client->User = "olena";
    // The connection is deleted as soon as the notice returns, before the GUI thread adds
    // anything, yet the line still holds its address and user.
    NotifyListeners(ObjectParam(client), WM_CLIENT_DISCONNECTED, 0);
    delete client;
  }).join();
  ASSERT_TRUE(WaitRows(1));
  EXPECT_EQ(Table()->Messages()[0].Text.toStdString(), "Кліент 10.0.0.7, користувач olena відключений");
}

TEST_F(MessagesLog, StatusTextFromAWorkerLosesItsFlagCharacter) {
  std::thread([] {
    std::string text = "\xC3\xBF" "Зв'язок втрачено";
    PostToAllForms(0, WM_STATUS_TEXT, reinterpret_cast<LPARAM>(text.c_str()));
    // The text is overwritten straight after the post; the row must still hold the original text
    // without its flag character, at level 3.
    text.assign(text.size(), 'x'); // the sender's buffer changes at once
  }).join();
  ASSERT_TRUE(WaitRows(1));
  EXPECT_EQ(Table()->Messages()[0].Text.toStdString(), "Зв'язок втрачено");
  EXPECT_EQ(Table()->Messages()[0].Level, 3);
}

TEST_F(MessagesLog, SettingsChangedAppliesFontColoursAndTimeFormat) {
  TIniFile *ini = GetWindowsPropIni();
  ini->WriteString("Settings", "ParamValue9", "Courier New");
  ini->WriteInteger("Settings", "ParamValue10", 12);
  ini->WriteBool("Settings", "ParamValue11", true);
  // ParamValue12 to ParamValue17 map in order to the background, time, simple, info, warning and
  // error colours. Keys 9 to 11 set the font, and 19 sets the time format.
  const int colours[] = {0x101010, 0x202020, 0x303030, 0x404040, 0x505050, 0x606060};
  for (int i = 0; i < 6; ++i)
    ini->WriteInteger("Settings", "ParamValue" + std::to_string(12 + i), colours[i]);
  ini->WriteInteger("Settings", "ParamValue18", 0x777777); // not a setting of the log
  ini->WriteString("Settings", "ParamValue19", "hh:nn");
  Deliver(WM_SETTINGS_CHANGED, 0, 0);
  // Waits until the new time format has been applied, then checks the font and the colours.
  WaitProcessingMessages([&] { return Form->TimeFormat() == "hh:nn"; }, 5000);
  TMessagesTable *t = Table();
  // The family is compared after the same substitution the table applies to the stored name.
  EXPECT_EQ(t->font().family(), SubstituteFontFamily("Courier New"));
  EXPECT_EQ(t->font().pointSize(), 12);
  EXPECT_TRUE(t->font().bold());
  EXPECT_EQ(t->Color(), colours[0]);
  EXPECT_EQ(t->TimeColor(), colours[1]);
  EXPECT_EQ(t->MsgSimpleColor(), colours[2]);
  EXPECT_EQ(t->MsgInfoColor(), colours[3]);
  EXPECT_EQ(t->MsgWarningColor(), colours[4]);
  EXPECT_EQ(t->MsgErrorColor(), colours[5]);
  EXPECT_EQ(Form->TimeFormat(), "hh:nn");
  Form->AddLine("x", 0, nullptr);
  // "001 " plus the five characters of "hh:nn".
  EXPECT_EQ(t->Messages()[0].Time.size(), 4 + 5);
  // Erasing the section leaves the defaults for the tests that follow.
  ini->EraseSection("Settings");
}

TEST_F(MessagesLog, DefaultsAreTheTablesOwn) {
  TMessagesTable *t = Table();
  EXPECT_EQ(t->font().pixelSize(), 11);
  EXPECT_EQ(t->RowHeight(), 14);
  EXPECT_EQ(t->MsgWarningColor(), clNavy);
  // 21760 is 0x5500, green 0x55 in this colour layout.
  EXPECT_EQ(t->MsgInfoColor(), 21760);
  EXPECT_EQ(t->MsgErrorColor(), 255);
  EXPECT_EQ(t->Color(), clWhite);
  EXPECT_EQ(t->MaxMessagesCount(), 5000);
  EXPECT_EQ(Form->TimeFormat(), "hh:nn:ss.zzz");
  EXPECT_EQ(Form->windowTitle(), QString::fromUtf8("Повідомлення конфігуратора"));
  EXPECT_EQ(Form->FormStyle(), fsStayOnTop);
  EXPECT_TRUE(Form->Dockable());
  // One log window at a time: the test form is deleted before a second is built.
  delete Form; // the one instance goes before another is made
  TMessagesForm designed; // before any stored placement
  EXPECT_EQ(designed.size(), QSize(633, 313));
  EXPECT_TRUE(designed.windowFlags() & Qt::Tool);
}

TEST_F(MessagesLog, HorizontalPositionRoundTripsThroughThePlacement) {
  Form->resize(300, 200);
  // A line wider than the 300-pixel window, so the horizontal bar gets a range once the paint
  // below measures the line.
  Form->AddLine(std::string(300, 'w'), 0, nullptr);
  QApplication::processEvents();
  QImage img(Table()->viewport()->size(), QImage::Format_RGB32);
  QPainter p(&img);
  Table()->PaintRows(p, img.size());
  ASSERT_GT(Table()->horizontalScrollBar()->maximum(), 50);
  Table()->horizontalScrollBar()->setValue(50);
  const std::string section = Form->GetSettingsSection();
  Form->SavePlacement(section);
  // The position is stored under the window's settings section, and the raw file is checked as
  // well.
  EXPECT_EQ(GetWindowsPropIni()->ReadInteger(section, "HScrollPosition", -1), 50);
  const std::string file = scada_test::ReadFileBytes(GetWindowsPropIni()->FileName());
  EXPECT_NE(file.find("HScrollPosition=50"), std::string::npos);
  delete Form;
  Form = CreateForm<TMessagesForm>();
  Form->LoadPlacement(section);
  // A reloaded position waits as pending until content exists, as in the table's pending-position
  // test.
  EXPECT_EQ(Form->MessagesTable()->PendingHScroll(), 50);
}

namespace {
// A list-window double: a real tree for the selection, and a counter of focus requests.
struct TCFWindow : ICFListWindow {
  QTreeWidget Tree;
  int Focused = 0;
  QTreeWidget *TreeView() override { return &Tree; }
  void TakeFocus() override { ++Focused; }
};
} // namespace

TEST_F(MessagesLog, DoubleClickSelectsTheLiveItemAndIgnoresADeletedOne) {
  TCFWindow cf;
  Plant.System->GetTagsRoot()->updateTreeList(&cf.Tree, {}, {});
  // The log finds the list window through this source, which hands back the double.
  SetCurrentCFWindowSource([&cf] { return static_cast<ICFListWindow *>(&cf); });
  TTag *doomed = Plant.AddTag("Тимчасовий", Folder);
  Form->AddLine("живий", 0, Tag);
  Form->AddLine("видалений", 0, doomed);
  QImage img(Table()->viewport()->size(), QImage::Format_RGB32);
  {
    QPainter p(&img);
    // Paints so the rows are laid out before the double-clicks hit-test them.
    Table()->PaintRows(p, img.size());
  }
  const int h = Table()->RowHeight();
  Plant.Delete(doomed);
  // Row 1 belongs to the deleted tag: the double-click neither focuses the list nor selects
  // anything.
  QTest::mouseDClick(Table()->viewport(), Qt::LeftButton, {}, QPoint(200, h + 2 + h / 2));
  EXPECT_EQ(cf.Focused, 0);
  EXPECT_TRUE(cf.Tree.selectedItems().isEmpty());
  // Row 0's live tag focuses the list once and selects the tree node of that tag.
  QTest::mouseDClick(Table()->viewport(), Qt::LeftButton, {}, QPoint(200, 2 + h / 2));
  EXPECT_EQ(cf.Focused, 1);
  ASSERT_EQ(cf.Tree.selectedItems().size(), 1);
  EXPECT_EQ(NodeItem(cf.Tree.selectedItems()[0]), Tag);
  SetCurrentCFWindowSource(nullptr);
}

TEST_F(MessagesLog, MainWindowPassesLogTextsOn) {
  const char *info = "інфо", *error = "помилка";
  TMessage m;
  m.Msg = WM_LOG_INFO;
  m.WParam = TextParam(info);
  // Info and error texts pass on to the log at levels 1 and 3. An SMS text does not, so exactly
  // two rows appear.
  PassMessageToLog(m);
  m.Msg = WM_LOG_ERROR;
  m.WParam = TextParam(error);
  PassMessageToLog(m);
  m.Msg = WM_SMS_TEXT;
  PassMessageToLog(m);
  ASSERT_TRUE(WaitRows(2));
  EXPECT_EQ(Table()->Messages()[0].Level, 1);
  EXPECT_EQ(Table()->Messages()[1].Level, 3);
  EXPECT_EQ(Table()->Messages()[1].Text, QString::fromUtf8("помилка"));
}

// Fills the log with split, cut, grouped and level-coloured lines and saves a grab of the window
// at its designed size, for viewing only.
TEST_F(MessagesLog, ScreenshotOfTheWindow) {
  BeginMessagePass();
  PostHookMessage("Перевірка конфігурації\rдругий рядок", 0);
  PostHookMessage("Попередження=подробиці", 2);
  ResetMessagePass();
  Deliver(WM_CONFIG_LOADING, 0, 0);
  Deliver(WM_START_PROGRESS, 0, 3);
  Deliver(WM_ID_CONFLICT, ObjectParam(Tag), 0);
  const char *err = "Помилка зв'язку з пристроєм";
  Deliver(WM_LOG_ERROR, TextParam(err), 0);
  Deliver(WM_LOG_INFO, TextParam("Старт виконаний"), 0);
  QApplication::processEvents();
  ASSERT_GE(Rows(), 8);
  Form->resize(633, 313);
  QApplication::processEvents();
  Table()->horizontalScrollBar()->setValue(0);
  const QImage shot = Form->grab().toImage();
  EXPECT_TRUE(shot.save("/tmp/m26-messagesform.png"));
}

#include "MessagesUnit_gui_test.moc"
