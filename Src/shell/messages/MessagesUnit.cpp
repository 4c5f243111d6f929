/*
 * Turns framework notices and message-hook calls into numbered, time-stamped lines in one log
 * window, TMessagesForm. Notices reach BuildNoticeLines by two routes. The first is a listener
 * whose Dispatch runs in the sender's thread and posts finished lines with PostLogLine. The second
 * is the form's WndProc, which runs in the GUI thread and adds lines directly. Hook lines also go
 * through PostLogLine; in the GUI thread AddToForm creates the window on demand and hands the line
 * to AddLogLine. The shared state is gForm (set by the constructor, cleared by the destructor),
 * gListener (made by StartMessagesUnit, deleted by StopMessagesUnit) and the atomic gPeers.
 */
#include "messages/MessagesUnit.h"

#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "engine/HWSystemDevice.h"
#include "items/HWDevices.h"
#include "messages/MessagesTable.h"
#include "rtl/IniFiles.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QMetaObject>
#include <atomic>
#include <cstring>
#include <exception>

namespace {

// Atomic because listener threads read it through PeerText while SetMessageLogPeers may replace
// it.
std::atomic<IMessageLogPeers *> gPeers{nullptr};
// Set by the constructor and cleared by the destructor; the listener never reads it in the
// sender's thread, only inside lambdas queued to the GUI thread.
TMessagesForm *gForm = nullptr;

const char *const SETTINGS = "Settings";

// Wraps a C string in std::string so that a literal can start a + chain.
std::string U(const char *s) {
  return s;
}

// For example, Pump1 becomes "Pump1" with the quotes.
std::string Quoted(const std::string &s) {
  return "\"" + s + "\"";
}

// A tag by its parented name, any other item by its path from the system
// device.
std::string ItemLogName(THWItem *item, THWItem *sys) {
  // qobject_cast gives null for anything that is not a TTag, so every other item falls through to
  // the path.
  if (auto *tag = qobject_cast<TTag *>(item))
    return GetParentedName(tag);
  return GetItemPath(item, sys);
}

// get is a pointer to one of the peer interface's readers. The result is empty when no peers are
// installed or obj is null, so the message keeps its fixed words around an empty name. The pointer
// is loaded once, so the same peers object serves the whole call.
std::string PeerText(std::string (IMessageLogPeers::*get)(QObject *), QObject *obj) {
  IMessageLogPeers *peers = gPeers.load();
  return peers && obj ? (peers->*get)(obj) : std::string();
}

// The text after the status flag: one character, which may take two bytes.
std::string DropFirstChar(const char *s) {
  // A lead byte of 0xC0 or above starts a multi-byte UTF-8 character, so its continuation bytes
  // (10xxxxxx) are skipped as well. For example, "!Text" gives "Text", and a two-byte flag
  // followed by "Text" also gives "Text". An empty string gives an empty result.
  const auto lead = static_cast<unsigned char>(s[0]);
  if (!lead)
    return {};
  size_t n = 1;
  if (lead >= 0xC0) {
    while ((static_cast<unsigned char>(s[n]) & 0xC0) == 0x80 && n < 4)
      ++n;
  }
  return s + n;
}

// Listener whose Dispatch may run in the sender's thread, as ThreadSafeDispatch returns true. It
// builds the lines there, posts each one, and defers the settings re-read to the GUI thread,
// because that re-read touches widgets.
class TMessagesNoticeListener : public QObject, public TMessageReceiver {
public:
  bool ThreadSafeDispatch() const override { return true; }
  void Dispatch(TMessage &m) override {
    TNoticeLines out;
    // A throwing notice is logged and dropped whole, so none of its lines are posted.
    try {
      BuildNoticeLines(m, out);
    } catch (const std::exception &e) {
      WriteLog(std::string("MessagesForm notice: ") + e.what());
      return;
    }
    for (TLogLine &l : out.Lines)
      PostLogLine(std::move(l));
    // Queued on qApp so ReadSettings runs in the GUI thread; gForm is checked there because the
    // window may be gone by the time the call runs.
    if (out.ReadSettings)
      QMetaObject::invokeMethod(
          qApp, [] {
            if (gForm)
              gForm->ReadSettings();
          },
          Qt::QueuedConnection);
    // Set when the system device itself is being deleted, so this listener leaves the notice list.
    if (out.Unregister)
      UnregisterNotifyListener(this);
  }
};

// Lives as long as the unit, so a worker inside its handler never meets a
// destroyed listener.
TMessagesNoticeListener *gListener = nullptr;

// Runs only in the GUI thread through PostLogLine. ShowForm creates the window from the class
// registered in StartMessagesUnit, and its constructor sets gForm, which the second check then
// sees. If no window results, the line is dropped.
void AddToForm(const TLogLine &line) {
  if (!gForm)
    ShowForm("TMessagesForm");
  if (gForm)
    gForm->AddLogLine(line);
}

} // namespace

// No ownership is taken; the object must outlive every thread that may still call PeerText.
void SetMessageLogPeers(IMessageLogPeers *peers) {
  gPeers = peers;
}

// Walks the metaObject chain from the object's class up to QObject. strrchr strips any namespace,
// so ns::THWDataBaser matches THWDataBaser. A null obj gives false.
bool ObjectOfClass(const QObject *obj, const char *className) {
  if (!obj)
    return false;
  for (const QMetaObject *mo = obj->metaObject(); mo; mo = mo->superClass()) {
    const char *name = mo->className();
    const char *colon = std::strrchr(name, ':');
    if (std::strcmp(colon ? colon + 1 : name, className) == 0)
      return true;
  }
  return false;
}

// Stamp and pass are taken in the caller's thread, so a line waiting in the GUI queue keeps its
// real time.
TLogLine MakeLogLine(std::string text, uint8_t level, QObject *data) {
  TLogLine l;
  l.Text = std::move(text);
  l.Level = level;
  l.Data = data;
  l.Stamp = Now();
  l.Pass = MessagePassNumber();
  l.PassColor = MessagePassColor();
  return l;
}

// Each case appends zero or more lines or sets a flag. An unknown message leaves out empty.
void BuildNoticeLines(const TMessage &m, TNoticeLines &out) {
  auto line = [&](std::string text, uint8_t level = 0, QObject *data = nullptr) {
    out.Lines.push_back(MakeLogLine(std::move(text), level, data));
  };
  // WParam's text at the given level; a zero WParam adds nothing.
  auto textAtW = [&](uint8_t level) {
    if (m.WParam)
      line(ParamText(m.WParam), level);
  };
  // May be null; each case either casts and checks it or passes it to PeerText, which copes with
  // null.
  QObject *wobj = ParamQObject(m.WParam);
  switch (m.Msg) {
  case WM_ITEM_CHANGED: {
    TSystemDevice *sys = CurrentTagSystem();
    auto *item = qobject_cast<THWItem *>(wobj);
    // Only the low byte of LParam counts. For example, 0x0104 gives action 4, an update line.
    // Actions 1, 3, 5, 6 and 9 find no format and give no line, and anything above 9 is ignored.
    const unsigned action = static_cast<unsigned>(m.LParam) & 0xFF;
    if (!sys || sys->Initialising() || !item || action > 9)
      return;
    // Action 2 on the system device itself asks to unregister; on any other item it does nothing.
    if (action == 2) {
      out.Unregister = item == sys;
      return;
    }
    const char *format = nullptr;
    if (action == 0)
      format = "+Доданий ";
    else if (action == 4 || action == 7)
      format = "*Оновлення ";
    else if (action == 8)
      format = "*Зміна ";
    if (!format)
      return;
    // An item with an empty name gives no line.
    const std::string name = ItemLogName(item, sys);
    if (!name.empty())
      line(format + Quoted(name), 0, item);
    return;
  }
  case WM_CONFIG_LOADING:
    // A "\r" line gets neither a number nor a time in AddLogLine and does not advance the counter.
    line("\r");
    line("Завантаження конфігурації...");
    return;
  case WM_INIT_ALL:
    if (m.LParam == 0)
      line("Ініціалізація пристроїв...");
    else if (m.LParam == 1)
      line("Ініціалізація завершена");
    return;
  case WM_START_BEGIN:
    line("Старт...");
    return;
  case WM_START_DONE:
    line("Старт виконаний");
    return;
  case WM_STOP_BEGIN:
    line("Стоп ...");
    return;
  case WM_SERVER_CONNECT: {
    const std::string host = PeerText(&IMessageLogPeers::SocketHost, wobj);
    if (m.LParam == 0)
      line("Підключення до сервера " + host);
    else if (m.LParam == 1)
      line("Підключено до сервера " + host);
    else if (m.LParam == 2)
      line("Сервер " + host + " недоступний");
    return;
  }
  case WM_TAGLIST_REQUEST:
    line("Отримання списку тегів...");
    return;
  case WM_SERVER_DISCONNECT:
    line("Відключення від сервера...");
    return;
  case WM_START_PROGRESS: {
    std::string bullets;
    // A count beyond any progress bar is a sender's fault, not a reason to
    // allocate without bound.
    for (LPARAM i = 0; i < m.LParam && i < 1000; ++i)
      bullets += "\u2022";
    line("Старт " + bullets);
    return;
  }
  case WM_CONFIG_BEFORE_LOAD:
    line("Закриття конфігурації");
    return;
  case WM_CONFIG_NOTE:
    if (m.LParam == 0)
      line("Збереження конфігурації...");
    else if (m.LParam == 1)
      line("Оновлення бази даних...");
    else if (m.LParam == 2)
      line("Конфігурація збережена");
    return;
  case WM_STATUS_TEXT:
    // LParam is read as text whose first character is a status flag; the rest is logged at level
    // 3.
    if (m.LParam)
      line(DropFirstChar(ParamText(static_cast<uintptr_t>(m.LParam))), 3);
    return;
  case WM_LOGIN_START:
    line("Реєстрація користувача...");
    return;
  case WM_USER_CHANGED:
    if (auto *user = qobject_cast<THWItem *>(wobj))
      line("Вхід користувача " + Quoted(user->GetName()), 0, user);
    return;
  case WM_SETTINGS_REQUEST:
    line("Отримання установок...");
    return;
  case WM_ADDRESS_DENIED:
    line("Помилка: Мережевий адрес Вашого комп'ютера не знаходиться в списку дозволених адрес", 2);
    return;
  case WM_SHIFT_LOGOUT:
    line("-- Выход пользователя по окончанию смены");
    return;
  case WM_USERLIST_REQUEST:
    if (ObjectOfClass(wobj, "THWUsersDataBaser"))
      line("Отримання списку користувачів, хост " +
           PeerText(&IMessageLogPeers::ActiveServer, wobj));
    else
      line("Отримання списку користувачів");
    return;
  case WM_STOP_DONE:
    line("Стоп завершено");
    return;
  case WM_ID_REASSIGNED:
    if (auto *item = qobject_cast<THWItem *>(wobj)) {
      auto *tag = qobject_cast<TTag *>(item);
      const std::string name = tag ? GetParentedName(tag) : item->GetName();
      // The old ID comes from LParam as a signed 32-bit value, the new one from the item.
      line(Format("\"%s\" новый ID=%d, старый ID=%d", name, item->GetID(),
                  static_cast<int32_t>(m.LParam)),
           0, item);
    }
    return;
  case WM_DONE_BEGIN:
    line("Деініціалізація ...");
    return;
  case WM_DONE_END:
    line("Деініціалізація завершена");
    return;
  case WM_DB_CONNECT:
  case WM_DB_DISCONNECT: {
    // Both messages share one case; connect picks the prefix. An object of neither class gives no
    // line.
    const bool connect = m.Msg == WM_DB_CONNECT;
    // The users' database device is a database device too: asked first.
    const char *prefix = nullptr;
    if (ObjectOfClass(wobj, "THWUsersDataBaser"))
      prefix = connect ? "Підключення до БД користувачів " : "Відключення від БД користувачів ";
    else if (ObjectOfClass(wobj, "THWDataBaser"))
      prefix = connect ? "Підключення до БД " : "Відключення від БД ";
    if (prefix)
      line(prefix + PeerText(&IMessageLogPeers::ConnectionString, wobj), 0, wobj);
    return;
  }
  case WM_LOG_ERROR:
    textAtW(3);
    return;
  case WM_TIME_OFFSET:
    // Without a current system device there is no line.
    if (TSystemDevice *sys = CurrentTagSystem())
      line(Format("Зміщення часу у клієнта: %d сек", sys->ClientServerTimeOffsetSeconds()));
    return;
  case WM_CLIENT_CONNECTED:
    line("Підключений новий кліент, хост " + PeerText(&IMessageLogPeers::RemoteAddress, wobj), 0,
         wobj);
    return;
  case WM_CLIENT_LOGIN:
  case WM_CLIENT_LOGOUT:
    // "++" marks a login, "--" a logout.
    line(std::string(m.Msg == WM_CLIENT_LOGIN ? "++" : "--") + " Пользователь " +
             PeerText(&IMessageLogPeers::UserName, wobj) + ", хост " +
             PeerText(&IMessageLogPeers::RemoteAddress, wobj),
         0, wobj);
    return;
  case WM_CLIENT_DISCONNECTED:
    line("Кліент " + PeerText(&IMessageLogPeers::RemoteAddress, wobj) + ", користувач " +
         PeerText(&IMessageLogPeers::UserName, wobj) + " відключений");
    return;
  case WM_CLIENT_USERLIST:
    if (m.WParam)
      line(U("Хост ") + ParamText(m.WParam) + " - запит списку користувачів");
    return;
  case WM_SERVER_TEXT:
  case WM_TAG_TEXT:
    textAtW(3);
    return;
  case WM_ID_CONFLICT:
    if (auto *item = qobject_cast<THWItem *>(wobj)) {
      // Level 2 would normally show a hidden window; KeepHidden on this line stops that.
      line(Format("\tконфликт \"%s\", ID=%d", ItemLogName(item, CurrentTagSystem()),
                  item->GetID()),
           2, item);
      // back() is the line just pushed by line().
      out.Lines.back().KeepHidden = true;
    }
    return;
  case WM_SMS_TEXT:
    textAtW(0);
    return;
  case WM_LOG_TEXT:
    textAtW(2);
    return;
  case WM_LOG_INFO:
    textAtW(1);
    return;
  case WM_SETTINGS_CHANGED:
    // No line, only the request to re-read the settings.
    out.ReadSettings = true;
    return;
  default:
    return;
  }
}

// ------------------------------------------------------------ TMessagesForm
TMessagesForm::TMessagesForm(QWidget *parent) : TMultiForm(parent) {
  // The defaults set below (font, size, warning colour) are overridden by ReadSettings at the end
  // when the ini has them.
  setObjectName(QStringLiteral("MessagesForm"));
  setWindowTitle(QString::fromUtf8("Повідомлення конфігуратора"));
  // A tool window with the system menu only.
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  SetUndockFlags(windowFlags());
  resize(633, 313);
  QFont f(SubstituteFontFamily(QStringLiteral("Lucida Console")));
  f.setPixelSize(11);
  setFont(f);
  FTable = new TMessagesTable(this);
  FTable->setFont(f);
  FTable->SetMsgWarningColor(clNavy);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FTable);
  // gForm is set before the listener registers, so the listener's queued lambdas already find this
  // form.
  gForm = this;
  SetFormStyle(fsStayOnTop);
  SetDockable(true);
  // Registers only when StartMessagesUnit has made a listener; InstallMessagesLogHook registers it
  // otherwise once a form exists.
  if (gListener)
    RegisterNotifyListener(gListener);
  ReadSettings();
}

TMessagesForm::~TMessagesForm() {
  // The focus leaves while the window is whole: the window base follows
  // focus changes, and one sent from the table's own destruction would reach
  // a half-destroyed base.
  if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
    focus->clearFocus();
  // No notice is dispatched to the listener after this; gForm is cleared only while it still
  // points at this form.
  if (gListener)
    UnregisterNotifyListener(gListener);
  if (gForm == this)
    gForm = nullptr;
}

// Stamps the line now, in the GUI thread.
void TMessagesForm::AddLine(const std::string &text, uint8_t level, QObject *data) {
  AddLogLine(MakeLogLine(text, level, data));
}

void TMessagesForm::AddLogLine(const TLogLine &line) {
  // Empty text adds nothing.
  if (line.Text.empty())
    return;
  QString time;
  if (line.Text != "\r") {
    // The counter is padded to three digits: 7 becomes "007 " and 1234 becomes "1234 ". The time
    // follows, in FTimeFormat.
    ++FLineCounter;
    time = QStringLiteral("%1 ").arg(FLineCounter, 3, 10, QLatin1Char('0')) +
           QString::fromStdString(FormatDateTime(FTimeFormat, line.Stamp));
  }
  // A hidden window pops up for any non-zero level unless KeepHidden is set, and stays hidden
  // while the main window is minimised.
  if (!isVisible() && line.Level != 0 && !line.KeepHidden) {
    TForm *main = MainForm();
    if (!(main && main->isMinimized()))
      show();
  }
  FTable->AddMessage(time, QString::fromStdString(line.Text), line.Level, line.Data.data(),
                     line.Pass, line.PassColor);
}

// Each key is read with the current value as its default, so a missing key changes nothing. On an
// exception, the values set before it stay applied.
void TMessagesForm::ReadSettings() {
  try {
    TIniFile *ini = GetWindowsPropIni();
    QFont f = FTable->font();
    const std::string family = f.family().toStdString();
    const std::string name = ini->ReadString(SETTINGS, "ParamValue9", family);
    // The family changes only when the ini names a different one, and it goes through font
    // substitution.
    if (name != family)
      f.setFamily(SubstituteFontFamily(QString::fromStdString(name)));
    // Pixel size is converted to points at 96 dpi: 11 px gives 11*72/96 = 8. If the ini also says
    // 8, the font stays in pixels; any other positive value switches it to that point size.
    const int size = f.pixelSize() > 0 ? f.pixelSize() * 72 / 96 : f.pointSize();
    const int newSize = ini->ReadInteger(SETTINGS, "ParamValue10", size);
    if (newSize != size && newSize > 0)
      f.setPointSize(newSize);
    f.setBold(ini->ReadBool(SETTINGS, "ParamValue11", f.bold()));
    FTable->setFont(f);
    FTable->SetColor(ini->ReadInteger(SETTINGS, "ParamValue12", FTable->Color()));
    FTable->SetTimeColor(ini->ReadInteger(SETTINGS, "ParamValue13", FTable->TimeColor()));
    FTable->SetMsgSimpleColor(ini->ReadInteger(SETTINGS, "ParamValue14", FTable->MsgSimpleColor()));
    FTable->SetMsgInfoColor(ini->ReadInteger(SETTINGS, "ParamValue15", FTable->MsgInfoColor()));
    FTable->SetMsgWarningColor(
        ini->ReadInteger(SETTINGS, "ParamValue16", FTable->MsgWarningColor()));
    FTable->SetMsgErrorColor(ini->ReadInteger(SETTINGS, "ParamValue17", FTable->MsgErrorColor()));
    FTimeFormat = ini->ReadString(SETTINGS, "ParamValue19", FTimeFormat);
  } catch (const std::exception &e) {
    WriteLog(std::string("MessagesForm settings: ") + e.what());
  }
}

void TMessagesForm::LoadPlacement(const std::string &section) {
  TMultiForm::LoadPlacement(section);
  // The scroll position is kept pending, defaulting to 0, and applied by the table.
  FTable->SetPendingHScroll(GetWindowsPropIni()->ReadInteger(section, "HScrollPosition", 0));
}

void TMessagesForm::SavePlacement(const std::string &section) {
  TMultiForm::SavePlacement(section);
  try {
    // The base placement is already saved; a failure here only loses the scroll position and is
    // logged.
    GetWindowsPropIni()->WriteInteger(section, "HScrollPosition", FTable->HScrollPosition());
  } catch (const std::exception &e) {
    WriteLog(std::string("MessagesForm placement: ") + e.what());
  }
}

// The base runs first. Here lines are added directly and settings re-read at once, because this
// runs in the GUI thread.
void TMessagesForm::WndProc(TMessage &Message) {
  TMultiForm::WndProc(Message);
  // Notices sent to every form reach the log here (in the GUI thread, as
  // copies when they came from a worker).
  if (!IsFrameworkNotice(Message.Msg))
    return;
  TNoticeLines out;
  try {
    BuildNoticeLines(Message, out);
  } catch (const std::exception &e) {
    WriteLog(std::string("MessagesForm notice: ") + e.what());
    return;
  }
  for (const TLogLine &l : out.Lines)
    AddLogLine(l);
  if (out.ReadSettings)
    ReadSettings();
  // Same meaning as in the listener: the system device is going away.
  if (out.Unregister && gListener)
    UnregisterNotifyListener(gListener);
}

TMessagesForm *MessagesForm() {
  return gForm;
}

void PostLogLine(TLogLine line) {
  // Without an application object the line is dropped.
  if (!qApp)
    return;
  // The line is moved into the lambda and queued to the GUI thread; the caller does not wait.
  QMetaObject::invokeMethod(
      qApp,
      [line = std::move(line)] {
        try {
          AddToForm(line);
        } catch (const std::exception &e) {
          WriteLog(std::string("MessagesForm line: ") + e.what());
        }
      },
      Qt::QueuedConnection);
}

// The receiver argument is unused. number is cast to uint8_t, so 258 becomes level 2.
void MessagesLogHook(void *, const std::string &text, int32_t number, bool alsoLog,
                     QObject *sender) {
  try {
    if (alsoLog)
      WriteLog(text);
    PostLogLine(MakeLogLine(text, static_cast<uint8_t>(number), sender));
  } catch (const std::exception &e) {
    WriteLog(std::string("MessagesForm hook: ") + e.what());
  }
}

void InstallMessagesLogHook() {
  // Replaces whatever hook was set before.
  SetMessageHook(&MessagesLogHook, nullptr);
  // Without a form, the listener is registered later by the form's constructor.
  if (gListener && gForm)
    RegisterNotifyListener(gListener);
}

void UninstallMessagesLogHook() {
  // Cleared only while the hook is still this one, so a hook installed by someone else is left
  // alone.
  if (GetMessageHook() == &MessagesLogHook)
    SetMessageHook(nullptr, nullptr);
  if (gListener)
    UnregisterNotifyListener(gListener);
}

void PassMessageToLog(const TMessage &m) {
  // Only these two messages pass; lines are posted, so the call behaves the same from any thread.
  if (m.Msg != WM_LOG_INFO && m.Msg != WM_LOG_ERROR)
    return;
  TNoticeLines out;
  BuildNoticeLines(m, out);
  for (TLogLine &l : out.Lines)
    PostLogLine(std::move(l));
}

void StartMessagesUnit() {
  // Created once; repeated calls reuse the same listener.
  if (!gListener)
    gListener = new TMessagesNoticeListener;
  // The factory that AddToForm's ShowForm uses to create the window.
  RegisterFormClass("TMessagesForm", [] { return CreateForm<TMessagesForm>(); });
}

void StopMessagesUnit() {
  // The hook goes and the listener leaves the list before the form is deleted. The form's
  // destructor then clears gForm, and the listener is deleted last.
  UninstallMessagesLogHook();
  delete gForm;
  delete gListener;
  gListener = nullptr;
}
