/*
 * Runs the plant list window: it parses the dates of plant list files, refreshes the cached list
 * from the built-in resource when the resource is newer, fills a tree through the sink methods,
 * and keeps the launcher's settings file in step with the check boxes. The constructor opens
 * LauncherIni and then runs LoadList, which reads its settings from that file. Each tree node
 * holds a raw pointer to its list entry in Qt::UserRole. SelectedEntry, NodeOf and NodeHint read
 * that pointer back, and ClearNodes and DropEntries reset it. The shown server is found again by
 * plant and server name after each reload.
 */
#include "launcher/IPListForm.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "hints/HintLayer.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "rtl/TypInfo.h"
#include "system/PlatformOS.h"
#include "system/Process.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <cctype>
#include <cstdio>

const char *const GlobalFactoryResource = ":/text/GLOBALFACTORY";
const char *const LauncherSection = "Torvasso";
// The destructor sets this back to null when it points at the form being destroyed.
TIPListForm *IPListForm = nullptr;
TIniFile *LauncherIni = nullptr;
// showEvent moves the tree's selection to this server's node when another server is selected.
TServerItem *CurrentServerItem = nullptr;

namespace {

QString Q(const std::string &s) {
  return QString::fromStdString(s);
}

std::string ProgramFullPath() {
  return QCoreApplication::applicationFilePath().toStdString();
}

// The password field shows "*" for each character. Its look is the
// application style's; every hint but the mask character comes from that
// style too (the tooltip pause among them).
class TPasswordCharStyle : public QProxyStyle {
public:
  // The proxy's base is a new instance of the application style, made by name, so the proxy owns a
  // base of its own and does not share the application's.
  TPasswordCharStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
  int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                QStyleHintReturn *ret) const override {
    if (hint == SH_LineEdit_PasswordCharacter)
      return '*';
    return QApplication::style()->styleHint(hint, option, widget, ret);
  }
};

// The hint texts use "\r" as the line break.
QString HintText(const char *text) {
  return QString::fromUtf8(text).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// The tree's 24 x 24 pictures: plant, server, application.
QIcon NodeIcon(int index) {
  // Each picture is drawn once, on its first request, and cached. The index must be 0 to 2;
  // AddNode clamps it before it gets here.
  static QIcon icons[3];
  if (icons[index].isNull()) {
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    if (index == 0) { // a works building with a chimney
      p.setBrush(QColor(0xB0, 0x70, 0x40));
      p.drawRect(3, 10, 18, 11);
      p.drawRect(15, 3, 4, 7);
    } else if (index == 1) { // a server box with two drive slots
      p.setBrush(QColor(0x70, 0x90, 0xC0));
      p.drawRect(6, 2, 12, 20);
      p.setBrush(QColor(0x30, 0xD0, 0x30));
      p.drawRect(9, 6, 6, 2);
      p.drawRect(9, 11, 6, 2);
    } else { // an application window
      p.setBrush(Qt::white);
      p.drawRect(2, 4, 20, 16);
      p.setBrush(QColor(0x20, 0x40, 0xA0));
      p.drawRect(2, 4, 20, 4);
    }
    icons[index] = QIcon(pm);
  }
  return icons[index];
}

const char *const HintRedefineIP =
    "Переназначення адреси сервера.\r\rЗалиште це поле пустим, якщо потрібно "
    "\rвикористовувати адресу зі списку";
const char *const HintConnectionType =
    "Автоматично - на розсуд системи\rЛокальна мережа - підключення до сервера по локальній "
    "мережі\rIнтернет - підключення до сервера через шлюз";
const char *const HintPing = "Запуск системної утиліти ping\rдля перевірки з'язку з сервером";
const char *const HintAutoSelect =
    "Автоматичний вибір іншого сервера\rзаводу, якщо поточний недоступний";
const char *const HintCheckResTime =
    "При включенной опции используется кеширование загружаемых ресурсов,\rпри выключенной "
    "ресурсы загружаются всегда";

// Reads at most maxDigits decimal digits starting at pos and moves pos past them; true when at
// least one digit was read. For example, "12345" with maxDigits 2 gives 12 and pos 2. There is no
// sign, and four digits cannot overflow an int.
bool ReadNumber(const std::string &s, size_t &pos, int maxDigits, int &out) {
  size_t start = pos;
  out = 0;
  while (pos < s.size() && pos - start < static_cast<size_t>(maxDigits) &&
         isdigit(static_cast<unsigned char>(s[pos])))
    out = out * 10 + (s[pos++] - '0');
  return pos > start;
}

// Consumes c only when it is the next character; otherwise pos stays where it was.
bool Expect(const std::string &s, size_t &pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// An optional " h:n[:s]" after the date; true when the rest is valid.
bool ReadTime(const std::string &s, size_t pos, int &h, int &n, int &sec) {
  h = n = sec = 0;
  while (pos < s.size() && s[pos] == ' ')
    ++pos;
  // A date with no time part means midnight.
  if (pos == s.size())
    return true;
  if (!ReadNumber(s, pos, 2, h) || !Expect(s, pos, ':') || !ReadNumber(s, pos, 2, n))
    return false;
  // The seconds are optional, but a second ":" with no digits after it rejects the time.
  if (Expect(s, pos, ':') && !ReadNumber(s, pos, 2, sec))
    return false;
  while (pos < s.size() && s[pos] == ' ')
    ++pos;
  // Anything but spaces after the time rejects the whole date.
  return pos == s.size();
}

} // namespace

std::string GlobalFactoryCachePath() {
  return GetScadaDataDir() + "ProgramCache/GlobalFactory.php";
}

TDateTime ParseListDate(const std::string &raw) {
  std::string s = Trim(raw);
  int d, m, y, h, n, sec;
  // Any exception from EncodeDateTime is swallowed, so the text moves on to the second format.
  try {
    size_t pos = 0;
    // dd.mm.yyyy [hh:nn[:ss]]
    if (ReadNumber(s, pos, 2, d) && Expect(s, pos, '.') && ReadNumber(s, pos, 2, m) &&
        Expect(s, pos, '.') && ReadNumber(s, pos, 4, y) && pos >= 6 && s[pos - 1] != '.' &&
        ReadTime(s, pos, h, n, sec))
      return EncodeDateTime(y, m, d, h, n, sec, 0);
  } catch (...) {
  }
  try {
    size_t pos = 0;
    // yyyy.mm.dd [hh:nn[:ss]]
    if (ReadNumber(s, pos, 4, y) && Expect(s, pos, '.') && ReadNumber(s, pos, 2, m) &&
        Expect(s, pos, '.') && ReadNumber(s, pos, 2, d) && ReadTime(s, pos, h, n, sec))
      return EncodeDateTime(y, m, d, h, n, sec, 0);
  } catch (...) {
  }
  // 0 when neither format matches. The version comparison in LoadList treats 0 as older than any
  // dated list.
  return 0;
}

TDateTime TextListVersion(const std::string &bytes) {
  TStringList lines;
  lines.SetText(bytes);
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string &l = lines[i];
    // rfind with start 0 tests for a prefix, so "VersionDate=..." counts as well as "Version=...".
    if (l.rfind("Version", 0) != 0)
      continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos)
      continue;
    std::string value = l.substr(eq + 1);
    size_t eq2 = value.find('=');
    // Text after a second "=" is cut off. For example, "Version=01.02.2024=x" leaves "01.02.2024".
    if (eq2 != std::string::npos)
      value.resize(eq2);
    // Only the first matching line counts; if its date does not parse, the result is 0 and later
    // lines are not tried.
    return ParseListDate(value);
  }
  return 0;
}

TDateTime FileListVersion(const std::string &path) {
  std::string bytes;
  // An unreadable or missing file gives 0, so it is older than any dated built-in list.
  if (!os::ReadFileBytes(path, bytes))
    return 0;
  return TextListVersion(bytes);
}

std::vector<std::string> DescribeNodeObject(const QObject *entry) {
  std::vector<std::string> lines;
  if (!entry)
    return lines;
  // A null entry, or an object without a property list, gives no lines.
  const TPropList *list = GetPropList(entry);
  if (!list)
    return lines;
  for (const TPropInfo &p : list->Props) {
    char name[64];
    // Names are padded on the right to 14 characters; longer names pass through unpadded, up to
    // the 63 characters the buffer holds.
    snprintf(name, sizeof name, "%-14s", p.Name.c_str());
    lines.push_back(std::string(name) + " = " + p.GetStr(entry));
  }
  return lines;
}

bool PingAddressAllowed(const std::string &address) {
  // An empty address is refused. A leading "-" is refused so the address is never read as a ping
  // option.
  if (address.empty() || address[0] == '-')
    return false;
  // ":" is allowed so that addresses with colons pass.
  for (unsigned char c : address)
    if (!isalnum(c) && c != '.' && c != '-' && c != ':')
      return false;
  return true;
}

std::vector<std::string> PingArguments(const std::string &address) {
  // The terminal gets "-e" followed by the command; "--" ends ping's options before the address.
  return {"-e", "ping", "--", address};
}

void OpenLauncherIni() {
  if (LauncherIni)
    return;
  std::string folder = GetScadaDataDir() + "Torvasso/";
  os::ForceDirectories(folder);
  LauncherIni = new TIniFile(folder + "Torvasso.ini");
}

// Deleting null does nothing. Resetting the pointer lets a later OpenLauncherIni open the file
// again.
void CloseLauncherIni() {
  delete LauncherIni;
  LauncherIni = nullptr;
}

// ------------------------------------------------------------- the window

TIPListForm::TIPListForm(QWidget *parent) : TMultiForm(parent) {
  // Must come first: LoadList, called at the end of the constructor, reads and writes LauncherIni.
  OpenLauncherIni();
  setWindowTitle(QString::fromUtf8("Список заводів"));
  // CustomizeWindowHint with only a title hint leaves the title bar without a close button, so the
  // window closes through its own buttons or Esc.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(570, 620);
  setMinimumSize(550, 450);

  auto *root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  FView = new QTreeWidget(this);
  FView->setHeaderHidden(true);
  FView->setFrameShape(QFrame::NoFrame);
  FView->setIconSize(QSize(24, 24));
  FView->setIndentation(27);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QFont tf(QStringLiteral("Liberation Sans"));
  tf.setPointSize(10);
  FView->setFont(tf);
  // Without mouse tracking the viewport would get MouseMove only while a button is held, and node
  // hints would not follow the pointer.
  FView->setMouseTracking(true);
  // Routes the viewport's mouse events to eventFilter, for node hints and for Ctrl + middle click.
  FView->viewport()->installEventFilter(this);
  root->addWidget(FView, 1);

  // The panels take the height their rows need at the font in use.
  auto *info = new QWidget(this);
  info->setObjectName(QStringLiteral("InfoPanel"));
  auto *grid = new QGridLayout(info);
  FactoryLabel = new QLabel(info);
  QFont lf = FactoryLabel->font();
  lf.setPointSize(10);
  FactoryLabel->setFont(lf);
  grid->addWidget(FactoryLabel, 0, 0, 1, 3);
  autoSelectServerCheckBox =
      new QCheckBox(QString::fromUtf8("Автоматичний вибір доступного сервера"), info);
  grid->addWidget(autoSelectServerCheckBox, 1, 0, 1, 2);
  CheckResTimeBox = new QCheckBox(QString::fromUtf8("Кешувати ресурси"), info);
  grid->addWidget(CheckResTimeBox, 1, 2);
  ServerLabel = new QLabel(info);
  ServerLabel->setToolTip(QString::fromUtf8("Адреса вибраного сервера"));
  grid->addWidget(ServerLabel, 2, 0, 1, 2);
  RedefineIPEdit = new QLineEdit(info);
  grid->addWidget(RedefineIPEdit, 3, 0, 1, 2);
  ConnectionType = new QGroupBox(QString::fromUtf8(" Вид з'єднання "), info);
  // The button group is not a widget, so the form is its parent.
  ConnectionButtons = new QButtonGroup(this);
  auto *cl = new QVBoxLayout(ConnectionType);
  const char *items[] = {"Автоматично", "Локальна мережа", "Iнтернет"};
  for (int i = 0; i < 3; ++i) {
    auto *rb = new QRadioButton(QString::fromUtf8(items[i]), ConnectionType);
    // The button ids 0 to 2 are the connection index. Id 2 is the one ConnectionTypeClick and
    // PingButtonClick pass on as true to FormatServerAddress.
    ConnectionButtons->addButton(rb, i);
    cl->addWidget(rb);
  }
  // The connection group spans rows 2 to 4 of the third column, beside the address label, the
  // override field and the ping button.
  grid->addWidget(ConnectionType, 2, 2, 3, 1);
  PingButton = new QPushButton(QStringLiteral("ping"), info);
  grid->addWidget(PingButton, 4, 1);
  grid->addWidget(new QLabel(QString::fromUtf8("Користувач"), info), 5, 0);
  UserEdit = new QLineEdit(info);
  UserEdit->setMaxLength(24);
  UserEdit->setToolTip(QString::fromUtf8("Ім'я користувача Scada-системи"));
  grid->addWidget(UserEdit, 5, 1);
  grid->addWidget(new QLabel(QString::fromUtf8("Пароль"), info), 6, 0);
  PassEdit = new QLineEdit(info);
  PassEdit->setMaxLength(16);
  PassEdit->setEchoMode(QLineEdit::Password);
  // The form owns the style; its children before it (the field among them)
  // go first.
  auto *starStyle = new TPasswordCharStyle;
  starStyle->setParent(this);
  PassEdit->setStyle(starStyle);
  PassEdit->setToolTip(QString::fromUtf8("Пароль користувача"));
  grid->addWidget(PassEdit, 6, 1);
  root->addWidget(info);

  auto *panel1 = new QWidget(this);
  panel1->setObjectName(QStringLiteral("Panel1"));
  auto *pl = new QHBoxLayout(panel1);
  VersionLabel = new QLabel(panel1);
  pl->addWidget(VersionLabel, 1);
  ChooseButton = new QPushButton(QStringLiteral("OK"), panel1);
  // Lets eventFilter see key presses on OK, to record Ctrl and to confirm on Enter.
  ChooseButton->installEventFilter(this);
  pl->addWidget(ChooseButton);
  Button2 = new QPushButton(QString::fromUtf8("Закрити"), panel1);
  pl->addWidget(Button2);
  root->addWidget(panel1);
  // Enter in the fields confirms, Esc closes with Cancel.
  SetDefaultButton(ChooseButton);
  SetCancelButton(Button2);

  connect(FView, &QTreeWidget::currentItemChanged, this, [this] { FViewChange(); });
  // A double click confirms only while OK is enabled, which FViewChange allows for server nodes
  // only.
  connect(FView, &QTreeWidget::itemDoubleClicked, this, [this] {
    if (ChooseButton->isEnabled()) {
      ChooseButtonClick();
      SetModalResult(mrOk);
    }
  });
  // ChooseButtonClick records the selected server as ActiveServerItem before the dialog closes
  // with OK.
  connect(ChooseButton, &QPushButton::clicked, this, [this] {
    ChooseButtonClick();
    SetModalResult(mrOk);
  });
  connect(Button2, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  connect(autoSelectServerCheckBox, &QCheckBox::clicked, this,
          [this] { autoSelectServerCheckBoxClick(); });
  connect(CheckResTimeBox, &QCheckBox::clicked, this, [this] { CheckResTimeClick(); });
  connect(ConnectionButtons, &QButtonGroup::idClicked, this, [this] { ConnectionTypeClick(); });
  connect(RedefineIPEdit, &QLineEdit::textChanged, this, [this] { RedefineIPEditChange(); });
  connect(PingButton, &QPushButton::clicked, this, [this] { PingButtonClick(); });

  // LoadList runs before the minimum size is fixed because it shows or hides the version label,
  // which changes the height the rows need.
  LoadList();
  // Never smaller than its rows need at the font in use.
  setMinimumSize(QSize(550, 450).expandedTo(root->totalMinimumSize()));
}

TIPListForm::~TIPListForm() {
  // When a list exists, it is handed this form through DetachNodes before the form's widgets go
  // away.
  if (FactoryList)
    FactoryList->DetachNodes(this);
  if (IPListForm == this)
    IPListForm = nullptr;
}

int TIPListForm::ConnectionIndex() const {
  // -1 when no button is checked.
  return ConnectionButtons->checkedId();
}

// An index without a button, such as -1 or 3, leaves no button checked. An exclusive group will
// not uncheck its checked button, so exclusivity is switched off just for that step.
void TIPListForm::SetConnectionIndex(int index) {
  if (QAbstractButton *b = ConnectionButtons->button(index))
    b->setChecked(true);
  else if (QAbstractButton *c = ConnectionButtons->checkedButton()) {
    ConnectionButtons->setExclusive(false);
    c->setChecked(false);
    ConnectionButtons->setExclusive(true);
  }
}

// ------------------------------------------------------------- the sink

TFactoryTreeNode TIPListForm::AddNode(TFactoryTreeNode parent, const std::string &text,
                                      TAbstractItem *entry, int imageIndex) {
  // A null parent makes a top-level node. A TFactoryTreeNode is always one of this tree's items.
  QTreeWidgetItem *item = parent ? new QTreeWidgetItem(static_cast<QTreeWidgetItem *>(parent))
                                 : new QTreeWidgetItem(FView);
  item->setText(0, Q(text));
  // The clamp maps any image index onto the three pictures, so NodeIcon's array is never indexed
  // out of range.
  item->setIcon(0, NodeIcon(std::clamp(imageIndex, 0, 2)));
  // The node holds the entry's address only; it does not own the entry.
  item->setData(0, Qt::UserRole, QVariant::fromValue<void *>(entry));
  return item;
}

void TIPListForm::SetNodeText(TFactoryTreeNode node, const std::string &text) {
  static_cast<QTreeWidgetItem *>(node)->setText(0, Q(text));
}

void TIPListForm::ClearNodes() {
  // The hint node is about to be deleted, so the cached pointer to it is dropped first.
  FHintNode = nullptr;
  // Blocking signals keeps the clear from raising currentItemChanged, and so FViewChange, while
  // nodes are being deleted.
  QSignalBlocker block(FView);
  FView->clear();
}

// Keeps the nodes but forgets their entries. Afterwards SelectedEntry and NodeOf find nothing, and
// a rebuilt hint has no lines.
void TIPListForm::DropEntries() {
  FHintNode = nullptr;
  QTreeWidgetItemIterator it(FView);
  for (; *it; ++it)
    (*it)->setData(0, Qt::UserRole, QVariant::fromValue<void *>(nullptr));
}

TAbstractItem *TIPListForm::SelectedEntry() const {
  QTreeWidgetItem *n = FView->currentItem();
  // A current item that is not selected counts as no selection, as after ToggleShowAllFactories
  // clears the selection.
  if (!n || !n->isSelected())
    return nullptr;
  return static_cast<TAbstractItem *>(n->data(0, Qt::UserRole).value<void *>());
}

TServerItem *TIPListForm::SelectedServer() const {
  // Null for plant and application nodes, because qobject_cast fails on them.
  return qobject_cast<TServerItem *>(SelectedEntry());
}

// Walks every node in tree order and returns the first whose entry matches; null when none does.
QTreeWidgetItem *TIPListForm::NodeOf(const TAbstractItem *entry) const {
  QTreeWidgetItemIterator it(FView);
  for (; *it; ++it)
    if ((*it)->data(0, Qt::UserRole).value<void *>() == entry)
      return *it;
  return nullptr;
}

// ------------------------------------------------------------- loading

void TIPListForm::LoadList() {
  RedefineIPEdit->setToolTip(HintText(HintRedefineIP));
  ConnectionType->setToolTip(HintText(HintConnectionType));
  PingButton->setToolTip(HintText(HintPing));
  autoSelectServerCheckBox->setToolTip(HintText(HintAutoSelect));
  CheckResTimeBox->setToolTip(HintText(HintCheckResTime));

  // The stored value is three-state: -1 (written while the box is disabled) gives a disabled,
  // unchecked box; 0 gives enabled and unchecked; 1, the default, gives checked.
  int autoSel = LauncherIni->ReadInteger(LauncherSection, "AutoSelectServer", 1);
  autoSelectServerCheckBox->setChecked(autoSel > 0);
  autoSelectServerCheckBox->setEnabled(autoSel >= 0);
  bool showAll = LauncherIni->ReadBool(LauncherSection, "ShowAllFactories", false);
  CheckResTimeBox->setChecked(LauncherIni->ReadBool(LauncherSection, "CheckResTime", true));
  CheckResTime = CheckResTimeBox->isChecked();

  QFile res(QString::fromLatin1(GlobalFactoryResource));
  // Without the resource nothing is loaded, and the tree stays as it was.
  if (!res.open(QIODevice::ReadOnly)) {
    TranslatedMessageBox("Ресурс GLOBALFACTORY не знайдено", ProgramFullPath(), MB_ICONERROR);
    return;
  }
  QByteArray builtIn = res.readAll();
  std::string builtInBytes(builtIn.constData(), static_cast<size_t>(builtIn.size()));
  std::string cache = GlobalFactoryCachePath();
  // The cache is rewritten only when it is strictly older. For example, a cache dated 01.03.2023
  // against a built-in list dated 01.02.2024 is replaced, while a cache of the same or a later
  // date is kept.
  if (FileListVersion(cache) < TextListVersion(builtInBytes)) {
    os::ForceDirectories(ExtractFilePath(cache));
    std::string error;
    // A failed write is only logged; loading still goes ahead from whatever cache file exists.
    if (os::AtomicWriteFile(cache, builtInBytes, &error))
      WriteLog("! файл " + cache +
               " отсутствует или устарел, сформирован из ресурса GLOBALFACTORY");
    else
      WriteLog("TIPListForm.LoadList " + cache + " - " + error);
  }
  // The shown server's entry goes with the old list: find it again by name.
  std::string currentPlant, currentServer;
  if (CurrentServerItem && CurrentServerItem->Factory) {
    currentPlant = CurrentServerItem->Factory->name.toStdString();
    currentServer = CurrentServerItem->name.toStdString();
  }
  try {
    // Signals are blocked so that adding nodes does not run FViewChange for each one. A failed
    // load is logged and may leave a partly filled tree.
    QSignalBlocker block(FView);
    LoadFactoriesFromFile(this, cache, showAll);
  } catch (const std::exception &e) {
    WriteLogWithStack(std::string("TIPListForm.LoadList ") + e.what());
  }
  CurrentServerItem = nullptr;
  // There is no break, so when names repeat, the last matching server is kept.
  if (!currentPlant.empty() && FactoryList)
    for (const auto &f : *FactoryList)
      if (f->name.toStdString() == currentPlant)
        for (const auto &srv : f->Servers)
          if (srv->name.toStdString() == currentServer)
            CurrentServerItem = srv.get();

  bool several = ActiveServerItem && ActiveServerItem->Factory &&
                 ActiveServerItem->Factory->Servers.Count() > 1;
  // With no active server, or a plant with only one server, automatic choice is switched off and
  // -1 is stored through autoSelectServerCheckBoxClick.
  if (!several) {
    autoSelectServerCheckBox->setEnabled(false);
    autoSelectServerCheckBox->setChecked(false);
    autoSelectServerCheckBoxClick();
  }

  if (!Version.empty()) {
    VersionLabel->setText(
        Q("Версія списку: " + ActiveFactory + "." + ActiveServer + ", " + Version));
    VersionLabel->show();
  } else {
    VersionLabel->hide();
  }
  int nodes = 0;
  for (QTreeWidgetItemIterator it(FView); *it; ++it)
    ++nodes;
  // The node count is tested first, so topLevelItem(0) is only read when the tree has at least two
  // nodes. Trace: an empty tree is plural; a plant with a single server has childCount 1 and is
  // plural; a plant with three servers has childCount 3 and is singular.
  bool plural = nodes < 2 || FView->topLevelItem(0)->childCount() < 2;
  // "заводів" for a plant with several servers reads inverted, and is what
  // users know.
  setWindowTitle(QString::fromUtf8(plural ? "Параметри заводів" : "Параметри заводу"));
}

// ------------------------------------------------------------- handlers

void TIPListForm::FViewChange() {
  TAbstractItem *e = SelectedEntry();
  bool isServer = false;
  // Each entry kind writes its own label text. Only a server enables OK and refreshes the address
  // label and the automatic choice box.
  if (auto *f = qobject_cast<TFactoryItem *>(e)) {
    FactoryLabel->setText(f->caption);
  } else if (auto *s = qobject_cast<TServerItem *>(e)) {
    isServer = true;
    ChooseButton->setEnabled(true);
    FactoryLabel->setText(s->caption + ", " + (s->Factory ? s->Factory->caption : QString()));
    ConnectionTypeClick();
    autoSelectServerCheckBox->setEnabled(s->Factory && s->Factory->Servers.Count() > 1);
  } else if (auto *a = qobject_cast<TAppItem *>(e)) {
    TServerItem *s = a->Server;
    FactoryLabel->setText(a->caption + ", " + (s ? s->caption : QString()) + ", " +
                          (s && s->Factory ? s->Factory->caption : QString()));
  }
  if (!isServer)
    ChooseButton->setEnabled(false);
  // Updates the address label's enabled state for the override field's current text.
  RedefineIPEditChange();
}

void TIPListForm::RedefineIPEditChange() {
  // The address label is greyed while the override field holds text; whitespace alone counts as
  // empty.
  ServerLabel->setEnabled(RedefineIPEdit->text().trimmed().isEmpty());
}

void TIPListForm::ConnectionTypeClick() {
  TServerItem *s = SelectedServer();
  if (!s)
    return;
  try {
    // Connection index 2 passes true. The third argument is false here for display;
    // PingButtonClick passes true. A throw puts its message in the label.
    ServerLabel->setText(Q("Адреса: " + FormatServerAddress(s, ConnectionIndex() == 2, false)));
  } catch (const std::exception &e) {
    ServerLabel->setText(Q(std::string("Адреса: ") + e.what()));
  }
}

void TIPListForm::ChooseButtonClick() {
  // Cleared first, so confirming with no server selected leaves no active server.
  ActiveServerItem = nullptr;
  TServerItem *s = SelectedServer();
  if (!s)
    return;
  ActiveServerItem = s;
  bool several = s->Factory && s->Factory->Servers.Count() > 1;
  autoSelectServerCheckBox->setEnabled(several);
  if (!several)
    autoSelectServerCheckBox->setChecked(false);
  autoSelectServerCheckBoxClick();
}

void TIPListForm::autoSelectServerCheckBoxClick() {
  // The same three states that LoadList reads: -1 disabled, 1 checked, 0 unchecked.
  int v =
      !autoSelectServerCheckBox->isEnabled() ? -1 : (autoSelectServerCheckBox->isChecked() ? 1 : 0);
  try {
    // A failed write is only logged; the box keeps its new state.
    LauncherIni->WriteInteger(LauncherSection, "AutoSelectServer", v);
  } catch (const std::exception &e) {
    WriteLog(std::string("TIPListForm.autoSelectServerCheckBoxClick ") + e.what());
  }
}

void TIPListForm::CheckResTimeClick() {
  CheckResTime = CheckResTimeBox->isChecked();
  try {
    LauncherIni->WriteBool(LauncherSection, "CheckResTime", CheckResTime);
  } catch (const std::exception &e) {
    WriteLog(std::string("TIPListForm.CheckResTimeClick ") + e.what());
  }
}

void TIPListForm::ToggleShowAllFactories() {
  // The setting is flipped on disk before the reload, because LoadList reads it from there.
  bool v = !LauncherIni->ReadBool(LauncherSection, "ShowAllFactories", false);
  LauncherIni->WriteBool(LauncherSection, "ShowAllFactories", v);
  LoadList();
  // Clearing the selection makes FViewChange see no entry, so OK is disabled until a node is
  // chosen again.
  FView->clearSelection();
  FView->setCurrentItem(nullptr);
  FViewChange();
}

void TIPListForm::PingButtonClick() {
  TServerItem *s = SelectedServer();
  if (!s)
    return;
  std::string address = RedefineIPEdit->text().trimmed().toStdString();
  try {
    // A non-empty override is pinged exactly as typed. Otherwise the address comes from the
    // server, and any throw ends the ping without a message.
    if (address.empty())
      address = FormatServerAddress(s, ConnectionIndex() == 2, true);
  } catch (...) {
    return;
  }
  // A refused address is dropped silently.
  if (!PingAddressAllowed(address))
    return;
  std::string terminal =
      LauncherIni->ReadString(LauncherSection, "Terminal", "x-terminal-emulator");
  std::vector<std::string> args = PingArguments(address);
  // The terminal setting is looked up on the search path; an empty result means it was not found.
  std::string path = QStandardPaths::findExecutable(Q(terminal)).toStdString();
  std::string error;
  if (path.empty())
    error = "not found";
  else if (ProcSpawn(path, args, error) > 0)
    return;
  std::string line = terminal;
  for (const std::string &a : args)
    line += " " + a;
  TranslatedMessageBox(line + "\r" + error, "", MB_ICONERROR);
}

QString TIPListForm::NodeHint(QTreeWidgetItem *node) {
  // One text is shared by all calls and kept for the last node, so moving within a node does not
  // rebuild it; FHintBuilds counts the rebuilds.
  static QString text;
  if (!node) {
    // A null node clears the cache, so the next node always gets a fresh build.
    FHintNode = nullptr;
    text.clear();
    return text;
  }
  if (node == FHintNode)
    return text;
  FHintNode = node;
  ++FHintBuilds;
  auto *entry = static_cast<TAbstractItem *>(node->data(0, Qt::UserRole).value<void *>());
  std::string hint;
  for (const std::string &l : DescribeNodeObject(entry))
    hint += l + "\r";
  text = Q(hint).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

void TIPListForm::ShowNodeHint(QTreeWidgetItem *node, QPoint globalPos, const QString &hint) {
  // It stays while the pointer is over the node (the rectangle), however
  // long it rests there; the viewport's hint brings it back after a click.
  constexpr int UntilTheNodeIsLeftMs = 24 * 3600 * 1000;
  QString text = hint;
  // The shared hint text uses "\n"; the tooltip and HintLayer get "\r" line breaks.
  text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
  FView->viewport()->setToolTip(text);
  HintLayer::ActivateHint(FView->viewport(), globalPos, text.toStdString(),
                          FView->visualItemRect(node), UntilTheNodeIsLeftMs);
}

bool TIPListForm::eventFilter(QObject *watched, QEvent *event) {
  if (watched == ChooseButton && event->type() == QEvent::KeyPress) {
    auto *k = static_cast<QKeyEvent *>(event);
    // FSavePassword follows Ctrl on every key press that reaches OK, not only on Enter.
    FSavePassword = (k->modifiers() & Qt::ControlModifier) != 0;
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && ChooseButton->isEnabled()) {
      ChooseButton->click();
      // The key is consumed so the default-button handling does not confirm a second time.
      return true;
    }
  } else if (watched == FView->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      auto *m = static_cast<QMouseEvent *>(event);
      QTreeWidgetItem *node = FView->itemAt(m->position().toPoint());
      // Saved before NodeHint, because NodeHint replaces FHintNode.
      QTreeWidgetItem *before = FHintNode;
      QString hint = NodeHint(node);
      if (!node) {
        FView->viewport()->setToolTip(QString());
        HintLayer::CancelHint();
      } else if (node != before) {
        ShowNodeHint(node, m->globalPosition().toPoint(), hint);
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto *m = static_cast<QMouseEvent *>(event);
      // Ctrl + middle release is consumed so the tree does not handle it as well.
      if (m->button() == Qt::MiddleButton && (m->modifiers() & Qt::ControlModifier)) {
        ToggleShowAllFactories();
        return true;
      }
    }
  }
  return TMultiForm::eventFilter(watched, event);
}

void TIPListForm::LoadPlacement(const std::string &section) {
  // The window is centred over the main window first; a stored placement, applied next, takes
  // precedence.
  if (TForm *main = MainForm(); main && main != this) {
    QRect m = main->frameGeometry();
    move(m.center() - QPoint(width() / 2, height() / 2));
  }
  TMultiForm::LoadPlacement(section);
}

void TIPListForm::showEvent(QShowEvent *e) {
  TMultiForm::showEvent(e);
  TServerItem *s = SelectedServer();
  // Runs only when a server is selected and it differs from the shown one. setCurrentItem is not
  // blocked, so FViewChange also runs for the new node. An address that fails to format leaves the
  // label as FViewChange set it.
  if (s && CurrentServerItem && s != CurrentServerItem) {
    if (QTreeWidgetItem *n = NodeOf(CurrentServerItem)) {
      FView->setCurrentItem(n);
      try {
        ServerLabel->setText(
            Q("Адреса: " + FormatServerAddress(CurrentServerItem, ConnectionIndex() == 2, false)));
      } catch (...) {
      }
    }
  }
}
