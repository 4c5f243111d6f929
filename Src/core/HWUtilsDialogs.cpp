/*
 * Wraps Qt widgets to show message boxes, file and font dialogs and a one-line input box with
 * Ukrainian captions, and keeps the shared configuration image lists. It also places windows on
 * the monitor layout, closes named runtime forms, and draws menus and tool buttons through one
 * shared proxy style. It converts HSL colours, detects remote sessions, and reads lock keys and
 * the left mouse button. Every dialog entry point first checks CanShowWindows and otherwise
 * returns a cancel or false result. Modal dialogs are held in QPointer across exec(), because
 * their owner may destroy them while they run. StartHWUtilsDialogsUnit installs the error and
 * image-list hooks, and StopHWUtilsDialogsUnit removes them in reverse order before freeing the
 * lists, the style and the X connection.
 */
#include "HWUtilsDialogs.h"
#include "HWUtilsPointer.h"

#include "CoreUnits.h"
#include "HWIcons.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "MessagesU.h"
#include "rtl/SysUtils.h"
#include "system/PlatformOS.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyleOption>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace {

QString Q(const std::string &s) {
  return QString::fromStdString(s);
}
std::string S(const QString &s) {
  return s.toStdString();
}

// The system's texts end lines with "\r" as well as "\r\n".
QString LineBreaks(const std::string &text) {
  QString t = Q(text);
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return t;
}

// Prefers the main form and falls back to the application's main window. The result may be null,
// which gives a parentless dialog.
QWidget *OwnerWindow() {
  if (TForm *f = MainForm())
    return f;
  return ApplicationMainWindow();
}

// Widgets need a QApplication, not just a core or GUI application, and may only be created on the
// GUI thread. Each dialog below checks this first.
bool CanShowWindows() {
  return qobject_cast<QApplication *>(QCoreApplication::instance()) && IsGUIThread();
}

QColor Rgb(TColor c) {
  return ColorToQColor(c);
}

// Runs a routine once, when the watched widget is first shown.
class TShowNotifier : public QObject {
public:
  // The notifier is a child of the watched widget, so it is destroyed with it.
  TShowNotifier(QWidget *watched, std::function<void()> onShow)
      : QObject(watched), FOnShow(std::move(onShow)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject *obj, QEvent *e) override {
    if (e->type() == QEvent::Show && obj == parent() && FOnShow) {
      // The routine is moved out and cleared before it runs, so it fires only once, even if it
      // shows the widget again.
      auto f = std::move(FOnShow);
      FOnShow = nullptr;
      f();
    }
    // Returning false lets the show event reach the widget unchanged.
    return false;
  }

private:
  std::function<void()> FOnShow;
};

} // namespace

// ------------------------------------------------------------------ captions

std::string TranslatedButtonCaption(int id) {
  // Unknown ids give an empty string. AddButton then keeps the platform's caption, as it does for
  // IDTRYAGAIN and IDCONTINUE.
  switch (id) {
  case IDOK:
    return "OK";
  case IDYES:
    return "Так";
  case IDNO:
    return "Ні";
  case IDCANCEL:
    return "Відміна";
  case IDRETRY:
    return "Повторити";
  case IDABORT:
    return "Перервати";
  case IDIGNORE:
    return "Iгнорувати"; // a Latin capital I, as the system writes it
  case IDCLOSE:
    return "Закрити";
  case IDHELP:
    return "Допомога";
  default:
    return {};
  }
}

// ---------------------------------------------------------------- message box

namespace {

// Maps the message box's own buttons back to the dialog ids the callers pass and expect. FIds
// records which id each created button stands for. FOrder keeps the order of creation, which
// SetDefault indexes.
class TTranslatedBox : public QMessageBox {
public:
  TTranslatedBox(QWidget *owner, TMessageBoxCallback callback)
      : QMessageBox(owner), FCallback(std::move(callback)) {
    // Only clicks on buttons registered in FIds change the result. Any other way out leaves
    // FResult at IDCANCEL.
    connect(this, &QMessageBox::buttonClicked, this, [this](QAbstractButton *b) {
      auto it = FIds.find(b);
      if (it != FIds.end())
        FResult = it->second;
    });
  }

  // Unsupported ids return before anything is recorded, so FOrder holds only real buttons.
  void AddButton(int id) {
    QAbstractButton *b = nullptr;
    switch (id) {
    case IDOK:
      b = addButton(QMessageBox::Ok);
      break;
    case IDCANCEL:
      b = addButton(QMessageBox::Cancel);
      break;
    case IDABORT:
      b = addButton(QMessageBox::Abort);
      break;
    case IDRETRY:
      b = addButton(QMessageBox::Retry);
      break;
    case IDIGNORE:
      b = addButton(QMessageBox::Ignore);
      break;
    case IDYES:
      b = addButton(QMessageBox::Yes);
      break;
    case IDNO:
      b = addButton(QMessageBox::No);
      break;
    case IDCLOSE:
      b = addButton(QMessageBox::Close);
      break;
    case IDHELP:
      b = addButton(QMessageBox::Help);
      break;
    // Not in the translation table: the platform's own captions.
    case IDTRYAGAIN:
      b = addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
      break;
    case IDCONTINUE:
      b = addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
      break;
    default:
      return;
    }
    const std::string caption = TranslatedButtonCaption(id);
    if (!caption.empty())
      b->setText(Q(caption));
    FIds[b] = id;
    FOrder.push_back(b);
  }

  // The index counts buttons in the order they were added. An index out of range leaves the box's
  // own default.
  void SetDefault(int index) {
    if (index >= 0 && index < static_cast<int>(FOrder.size()))
      if (auto *pb = qobject_cast<QPushButton *>(FOrder[static_cast<size_t>(index)]))
        setDefaultButton(pb);
  }

  int Result() const { return FResult; }

protected:
  void keyPressEvent(QKeyEvent *e) override {
    // Escape ends every box with Cancel, also boxes without a Cancel button.
    if (e->matches(QKeySequence::Cancel)) {
      FResult = IDCANCEL;
      done(QDialog::Rejected);
      return;
    }
    QMessageBox::keyPressEvent(e);
  }
  // Closing from the title bar also counts as Cancel.
  void closeEvent(QCloseEvent *e) override {
    FResult = IDCANCEL;
    QDialog::closeEvent(e);
  }
  // The callback runs after the base class has shown the box, with the box as its argument, and
  // only on the first show.
  void showEvent(QShowEvent *e) override {
    QMessageBox::showEvent(e);
    if (FCallback) {
      auto cb = std::move(FCallback);
      FCallback = nullptr;
      cb(this);
    }
  }

private:
  TMessageBoxCallback FCallback;
  std::map<QAbstractButton *, int> FIds;
  std::vector<QAbstractButton *> FOrder;
  // Stays IDCANCEL unless a mapped button is clicked.
  int FResult = IDCANCEL;
};

// Example: MB_YESNOCANCEL with MB_HELP gives Yes, No, Cancel, Help. Help always comes last. Any
// type value not listed gives a single OK button.
std::vector<int> ButtonsOfType(uint32_t flags) {
  std::vector<int> ids;
  switch (flags & MB_TYPEMASK) {
  case MB_OKCANCEL:
    ids = {IDOK, IDCANCEL};
    break;
  case MB_ABORTRETRYIGNORE:
    ids = {IDABORT, IDRETRY, IDIGNORE};
    break;
  case MB_YESNOCANCEL:
    ids = {IDYES, IDNO, IDCANCEL};
    break;
  case MB_YESNO:
    ids = {IDYES, IDNO};
    break;
  case MB_RETRYCANCEL:
    ids = {IDRETRY, IDCANCEL};
    break;
  case MB_CANCELTRYCONTINUE:
    ids = {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    break;
  default:
    ids = {IDOK};
    break;
  }
  if (flags & MB_HELP)
    ids.push_back(IDHELP);
  return ids;
}

} // namespace

int TranslatedMessageBox(const std::string &text, const std::string &caption, uint32_t flags,
                         const TMessageBoxCallback &callback) {
  // Without a widget GUI the text goes to the log and to debug output, prefixed with the caption
  // when there is one. The caller gets IDCANCEL.
  if (!CanShowWindows()) {
    WriteLog(caption.empty() ? text : caption + ": " + text);
    os::DebugOutput(caption.empty() ? text : caption + ": " + text);
    return IDCANCEL;
  }
  // QPointer is needed because the box is a child of the owner window. It becomes null if the
  // owner deletes it during exec().
  QPointer<TTranslatedBox> box = new TTranslatedBox(OwnerWindow(), callback);
  box->setWindowTitle(Q(caption));
  // Plain text, so markup-like characters in messages are shown literally.
  box->setTextFormat(Qt::PlainText);
  box->setText(LineBreaks(text));
  switch (flags & MB_ICONMASK) {
  case MB_ICONHAND:
    box->setIcon(QMessageBox::Critical);
    break;
  case MB_ICONQUESTION:
    box->setIcon(QMessageBox::Question);
    break;
  case MB_ICONEXCLAMATION:
    box->setIcon(QMessageBox::Warning);
    break;
  case MB_ICONASTERISK:
    box->setIcon(QMessageBox::Information);
    break;
  default:
    break;
  }
  for (int id : ButtonsOfType(flags))
    box->AddButton(id);
  // The default-button bits are shifted down by 8 to give a zero-based index into the buttons just
  // added. Example: a value of 0x100 in those bits makes the second button the default.
  box->SetDefault(static_cast<int>((flags & MB_DEFMASK) >> 8));
  box->exec();
  if (!box)
    return IDCANCEL; // the owner went away while the box was open
  const int result = box->Result();
  // The box is deleted here rather than left to its owner, so repeated calls do not pile up hidden
  // children.
  delete box.data();
  return result;
}

void ShowInfoBox(const std::string &text) {
  TranslatedMessageBox(text, "", MB_OK);
}

// --------------------------------------------------------------- file dialogs

namespace {

// Looks through the dialog's button boxes for the first button in the accept role. It returns null
// when there is none.
QAbstractButton *FileDialogAcceptButton(QFileDialog *dialog) {
  for (QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>())
    for (QAbstractButton *b : box->buttons())
      if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
        return b;
  return nullptr;
}

// "Text (*.txt)|*.txt;*.log|All|*.*" -> Qt's "Text (*.txt *.log)" filters.
QStringList NameFilters(const std::string &filter) {
  // Reads the text as pairs of description and masks separated by '|', with ';' between masks. A
  // trailing unpaired part is dropped. Example: "Logs|*.log;*.txt" gives "Logs (*.log *.txt)".
  // "Text (*.txt)|*.txt" keeps "Text (*.txt)", because the description already ends with its
  // masks.
  QStringList out;
  const QStringList parts = Q(filter).split(QLatin1Char('|'));
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString desc = parts[i].trimmed();
    QString masks = parts[i + 1].trimmed();
    masks.replace(QLatin1Char(';'), QLatin1Char(' '));
    const QString suffix = QLatin1String(" (") + masks + QLatin1Char(')');
    out << (desc.endsWith(QLatin1Char('(') + masks + QLatin1Char(')')) ? desc : desc + suffix);
  }
  return out;
}

// Standard buttons of the boxes the file dialog asks with (a file exists...).
// The boxes are created inside the dialog's own code, so they are caught as
// they are shown: an application-wide filter that lives as long as the dialog.
class TFileDialogBoxes : public QObject {
public:
  // The filter is application-wide because the question boxes are not known in advance. It goes
  // away when this object, a child of the dialog, is destroyed.
  explicit TFileDialogBoxes(QFileDialog *dialog) : QObject(dialog), FDialog(dialog) {
    setObjectName(Name());
    qApp->installEventFilter(this);
  }
  bool eventFilter(QObject *obj, QEvent *e) override {
    // Only message boxes parented to this dialog are touched. Their standard buttons get captions
    // from TranslatedButtonCaption.
    if (e->type() == QEvent::Show)
      if (auto *box = qobject_cast<QMessageBox *>(obj))
        if (box->parentWidget() == FDialog) {
          const std::pair<QMessageBox::StandardButton, int> map[] = {
              {QMessageBox::Yes, IDYES},
              {QMessageBox::No, IDNO},
              {QMessageBox::Ok, IDOK},
              {QMessageBox::Cancel, IDCANCEL}};
          for (auto &[button, id] : map)
            if (QAbstractButton *b = box->button(button))
              b->setText(Q(TranslatedButtonCaption(id)));
        }
    return false;
  }

  // Found by name: the class has no meta-object of its own.
  static QString Name() { return QStringLiteral("TFileDialogBoxes"); }

private:
  QFileDialog *FDialog;
};

} // namespace

// Can be called more than once on the same dialog. The name lookup keeps a second box filter from
// being added.
void TranslateFileDialog(QFileDialog *dialog, bool save) {
  if (!dialog)
    return;
  dialog->setLabelText(QFileDialog::Accept,
                       save ? QStringLiteral("Зберегти") : QStringLiteral("Відкрити"));
  dialog->setLabelText(QFileDialog::Reject, QStringLiteral("Відміна"));
  dialog->setLabelText(QFileDialog::LookIn, QStringLiteral("Папка"));
  dialog->setLabelText(QFileDialog::FileName, QStringLiteral("Iм'я файла"));
  dialog->setLabelText(QFileDialog::FileType, QStringLiteral("Типи файлів"));
  if (!dialog->findChild<QObject *>(TFileDialogBoxes::Name(), Qt::FindDirectChildrenOnly))
    new TFileDialogBoxes(dialog);
}

void TOpenDialog::DoShow(QFileDialog *) {}

// Returns true only when the dialog was accepted with at least one file. In that case Files,
// FileName and FilterIndex are updated, and nothing is written back otherwise.
bool TOpenDialog::Execute() {
  if (!CanShowWindows())
    return false;
  const bool save = IsSaveDialog();
  QPointer<QFileDialog> dlg = new QFileDialog(FOwner ? FOwner : OwnerWindow());
  // The widget-based dialog is required. Native dialogs have no child widgets for DoShow and
  // TranslateFileDialog to relabel.
  dlg->setOption(QFileDialog::DontUseNativeDialog, true);
  dlg->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Save dialogs accept any name. Open dialogs choose multi-select, must-exist or any name from
  // Options, with multi-select checked first.
  if (save)
    dlg->setFileMode(QFileDialog::AnyFile);
  else if (Options & ofAllowMultiSelect)
    dlg->setFileMode(QFileDialog::ExistingFiles);
  else if (Options & ofFileMustExist)
    dlg->setFileMode(QFileDialog::ExistingFile);
  else
    dlg->setFileMode(QFileDialog::AnyFile);
  if (save && !(Options & ofOverwritePrompt))
    dlg->setOption(QFileDialog::DontConfirmOverwrite, true);
  if (Options & ofForceShowHidden)
    dlg->setFilter(dlg->filter() | QDir::Hidden);
  if (!Title.empty())
    dlg->setWindowTitle(Q(Title));
  const QStringList filters = NameFilters(Filter);
  if (!filters.isEmpty()) {
    dlg->setNameFilters(filters);
    // FilterIndex counts from 1, so 2 selects the second filter. Values outside 1..count keep the
    // dialog's first filter.
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
      dlg->selectNameFilter(filters[FilterIndex - 1]);
  }
  if (!DefaultExt.empty())
    dlg->setDefaultSuffix(Q(DefaultExt.front() == '.' ? DefaultExt.substr(1) : DefaultExt));
  if (!InitialDir.empty())
    dlg->setDirectory(Q(InitialDir));
  if (!FileName.empty())
    dlg->selectFile(Q(FileName));
  // The hook runs DoShow once the dialog is first shown, when its child widgets exist. The
  // QPointer test skips it if the dialog is already gone.
  new TShowNotifier(dlg, [this, dlg] {
    if (dlg)
      DoShow(dlg);
  });
  const int rc = dlg->exec();
  if (!dlg)
    return false;
  bool ok = rc == QDialog::Accepted && !dlg->selectedFiles().isEmpty();
  if (ok) {
    Files.clear();
    for (const QString &f : dlg->selectedFiles())
      Files.push_back(S(f));
    // With multi-select, FileName becomes the first selected file.
    FileName = Files.front();
    // The selected filter is found in the list built above and stored back as a 1-based index. A
    // filter not in that list leaves FilterIndex as it was.
    const int fi = filters.indexOf(dlg->selectedNameFilter());
    if (fi >= 0)
      FilterIndex = fi + 1;
  }
  delete dlg.data();
  return ok;
}

void TSOpenDialog::DoShow(QFileDialog *dialog) {
  TOpenDialog::DoShow(dialog);
  TranslateFileDialog(dialog, false);
}

void TSSaveDialog::DoShow(QFileDialog *dialog) {
  TSaveDialog::DoShow(dialog);
  TranslateFileDialog(dialog, true);
  // The dialog puts its own caption on the default button while the user
  // browses (a folder selected shows "Open"); put ours back after each change.
  auto recaption = [dialog] {
    if (QAbstractButton *b = FileDialogAcceptButton(dialog))
      b->setText(QStringLiteral("Зберегти"));
  };
  // The connections are queued, so the caption is reset after the dialog's own update for the same
  // change has run. A direct connection would be overwritten straight away.
  QObject::connect(dialog, &QFileDialog::currentChanged, dialog, recaption, Qt::QueuedConnection);
  QObject::connect(dialog, &QFileDialog::directoryEntered, dialog, recaption, Qt::QueuedConnection);
  QObject::connect(dialog, &QFileDialog::filterSelected, dialog, recaption, Qt::QueuedConnection);
  // Typing a name also makes the dialog relabel its button, so each line edit is watched too.
  for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
    QObject::connect(edit, &QLineEdit::textChanged, dialog, recaption, Qt::QueuedConnection);
  recaption();
}

// ---------------------------------------------------------------- font dialog

void TFontDialog::DoShow(QDialog *) {}

// Returns true only when the dialog is accepted. Font is changed only then.
bool TFontDialog::Execute() {
  if (!CanShowWindows())
    return false;
  QPointer<QFontDialog> dlg = new QFontDialog(Font, FOwner ? FOwner : OwnerWindow());
  dlg->setOption(QFontDialog::DontUseNativeDialog, true);
  new TShowNotifier(dlg, [this, dlg] {
    if (dlg)
      DoShow(dlg);
  });
  const int rc = dlg->exec();
  if (!dlg)
    return false;
  const bool ok = rc == QDialog::Accepted;
  if (ok)
    Font = dlg->selectedFont();
  delete dlg.data();
  return ok;
}

void TSFontDialog::DoShow(QDialog *dialog) {
  TFontDialog::DoShow(dialog);
  // Removes '&' mnemonics, trims and lower-cases the text, so "&Font" and "Font" both match the
  // key "font".
  auto plain = [](QString t) { return t.remove(QLatin1Char('&')).trimmed().toLower(); };
  // The dialog's own labels, by their untranslated texts; the system's
  // captions are used exactly as they are written.
  const std::map<QString, QString> labels = {
      {QStringLiteral("font"), QStringLiteral("Шрифт:")},
      {QStringLiteral("font style"), QStringLiteral("Напис:")},
      {QStringLiteral("size"), QStringLiteral("Размір:")},
      {QStringLiteral("writing system"), QStringLiteral("Набір символів:")},
      {QStringLiteral("effects"), QStringLiteral("Видозміна:")},
      {QStringLiteral("sample"), QStringLiteral("Зразок:")},
      {QStringLiteral("underline"), QStringLiteral("Пікресленний")},
      {QStringLiteral("strikeout"), QStringLiteral("Закреленний:")},
  };
  // Returns false for texts not in the table, which are left as they are.
  auto lookup = [&](const QString &t, QString &out) {
    auto it = labels.find(plain(t));
    if (it == labels.end())
      return false;
    out = it->second;
    return true;
  };
  QString text;
  for (QLabel *l : dialog->findChildren<QLabel *>())
    if (lookup(l->text(), text))
      l->setText(text);
  for (QGroupBox *g : dialog->findChildren<QGroupBox *>())
    if (lookup(g->title(), text))
      g->setTitle(text);
  for (QCheckBox *c : dialog->findChildren<QCheckBox *>())
    if (lookup(c->text(), text))
      c->setText(text);
  // Dialog buttons are relabelled by their role, not their text, so any caption the style gives
  // them is replaced.
  for (QDialogButtonBox *box : dialog->findChildren<QDialogButtonBox *>())
    for (QAbstractButton *b : box->buttons()) {
      const auto role = box->buttonRole(b);
      if (role == QDialogButtonBox::AcceptRole)
        b->setText(QStringLiteral("OK"));
      else if (role == QDialogButtonBox::RejectRole)
        b->setText(QStringLiteral("Відміна"));
      else if (role == QDialogButtonBox::HelpRole)
        b->setText(QStringLiteral("Довідка"));
      else if (role == QDialogButtonBox::ApplyRole)
        b->setText(QStringLiteral("Застосувати"));
    }
}

// ----------------------------------------------------------------- input box

bool ShowInputQuery(const std::string &caption, const std::string &prompt, std::string &text) {
  if (!CanShowWindows())
    return false;
  // Falls back to the application font when there is no GUI object.
  const QFont guiFont = GUIClass ? GUIClass->Font() : QApplication::font();
  QPointer<QDialog> dlg = new QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint |
                                                   Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  dlg->setWindowTitle(Q(caption));

  auto *label = new QLabel(dlg);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(guiFont);
  label->setText(LineBreaks(prompt));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The layout is fixed in pixels. The label spans y 10 to 45, so with an edit 22 pixels high the
  // edit starts at 56 and ends at 77, the buttons start at 93, and the dialog is 93 + 24 + 13 =
  // 130 pixels tall.
  label->setGeometry(10, 10, 280, 36);

  auto *edit = new QLineEdit(dlg);
  edit->setObjectName(QStringLiteral("Edit"));
  edit->setFont(guiFont);
  // Input longer than 255 characters is refused by the edit itself.
  edit->setMaxLength(255);
  edit->setText(Q(text));
  edit->selectAll();
  const int editTop = label->geometry().bottom() + 1 + 10;
  edit->setGeometry(10, editTop, 280, edit->sizeHint().height());

  // The buttons keep the application's font, not the GUI font.
  const int buttonTop = edit->geometry().bottom() + 1 + 15;
  auto *ok = new QPushButton(QStringLiteral("OK"), dlg);
  ok->setFont(QApplication::font());
  ok->setGeometry(120, buttonTop, 80, 24);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::accept);
  auto *cancel = new QPushButton(QStringLiteral("Відміна"), dlg);
  cancel->setFont(QApplication::font());
  cancel->setGeometry(210, buttonTop, 80, 24);
  QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::reject);

  // The dialog has no parent, so it is centred on the primary screen by hand.
  dlg->setFixedSize(300, buttonTop + 24 + 13);
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    const QRect g = screen->geometry();
    dlg->move(g.left() + (g.width() - dlg->width()) / 2,
              g.top() + (g.height() - dlg->height()) / 2);
  }
  edit->setFocus();
  const int rc = dlg->exec();
  // A dialog destroyed during exec() gives false, and text is left as it was.
  if (!dlg)
    return false;
  const bool accepted = rc == QDialog::Accepted;
  // text is overwritten only on OK. Cancel keeps the caller's value.
  if (accepted)
    text = S(edit->text());
  delete dlg.data();
  return accepted;
}

// ----------------------------------------------------------------- image lists

static void InitCoreImages() {
  Q_INIT_RESOURCE(core_images);
}

namespace {

void EnsureImageResources() {
  // The resource is registered once per process, however many of the loaders below run first.
  static std::once_flag once;
  std::call_once(once, InitCoreImages);
}

std::unique_ptr<TImageList> gCfgImageList;
std::unique_ptr<TImageList> gCfgImageList24;
std::unique_ptr<TImageList> gCfgDisabledImageList24;

} // namespace

// Cuts a horizontal strip into square images, each as wide as the strip is high, and adds each one
// with a mask. Example: a 160x16 strip gives ten 16x16 images. A strip narrower than it is high
// adds nothing.
void AddImageStrip(TImageList *list, const QImage &picture, bool grey, TColor transparent) {
  if (!list || picture.isNull() || picture.height() <= 0)
    return;
  QImage pic = picture.convertToFormat(QImage::Format_ARGB32);
  const int w = pic.width();
  const int h = pic.height();
  // The alpha test uses the original picture. After conversion to ARGB32 every image has an alpha
  // channel.
  const bool ownAlpha = picture.hasAlphaChannel();
  QRgb key = 0;
  bool useKey = true;
  // The transparent colour is an explicit colour if one is given. Otherwise it is the bottom-left
  // pixel for pictures without alpha. Pictures with their own alpha use alpha alone.
  if (transparent != clNone) {
    const TColor rgb = ColorToRGB(transparent);
    key = qRgb(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
  } else if (!ownAlpha) {
    key = pic.pixel(0, h - 1) | 0xFF000000u; // the picture's own transparent colour
  } else {
    useKey = false;
  }
  QImage mask(w, h, QImage::Format_Mono);
  mask.setColorCount(2);
  mask.setColor(0, qRgb(0, 0, 0));
  mask.setColor(1, qRgb(255, 255, 255));
  // A mask bit of 1 marks a transparent pixel. That is alpha below 128, or a colour equal to the
  // key once alpha is ignored.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb p = pic.pixel(x, y);
      const bool clear = qAlpha(p) < 128 || (useKey && (p | 0xFF000000u) == key);
      mask.setPixel(x, y, clear ? 1 : 0);
    }
  // Greying comes after the mask is built, so transparency is judged on the original colours.
  if (grey)
    MakeBitmapGray(pic);
  const int count = w / h;
  if (count <= 0)
    return;
  const int iw = w / count;
  // Every strip added to the list resets its image size to this strip's size.
  list->SetSize(iw, h);
  for (int i = 0; i < count; ++i)
    list->Add(pic.copy(i * iw, 0, iw, h), mask.copy(i * iw, 0, iw, h));
}

void LoadImageStrip(TImageList *list, const std::string &resourceName, bool grey,
                    TColor transparent) {
  if (!list)
    return;
  EnsureImageResources();
  // A PNG resource is preferred, with BMP tried under the same name. A missing resource gives a
  // null image, which AddImageStrip ignores.
  QImage picture(Q(":/images/" + resourceName + ".png"));
  if (picture.isNull())
    picture = QImage(Q(":/images/" + resourceName + ".bmp"));
  AddImageStrip(list, picture, grey, transparent);
}

// Built on first use and kept until FreeCfgImageLists. The strips are loaded in a fixed order, so
// image indices run through them in sequence before ApplyIconTable is applied.
TImageList *GetCfgImageList() {
  if (!gCfgImageList) {
    auto l = std::make_unique<TImageList>("CFGImageList", 16, 16, 64);
    l->Masked = true;
    l->DrawingStyle = dsTransparent;
    l->ShareImages = true;
    for (const char *name : {"HWCFGBMP", "HWCFGBMP2", "HWCFGBMP3"})
      LoadImageStrip(l.get(), name, false);
    ApplyIconTable(l.get(), CfgIconNames16());
    gCfgImageList = std::move(l);
  }
  return gCfgImageList.get();
}

TImageList *GetCfgImageList24() {
  if (!gCfgImageList24) {
    auto l = std::make_unique<TImageList>("CFGImageList24", 24, 24, 96);
    l->Masked = true;
    l->DrawingStyle = dsTransparent;
    l->ShareImages = true;
    for (const char *name : {"HWCFGBMP24_0_15", "HWCFGBMP24_16_31", "HWCFGBMP24_32_47",
                             "HWCFGBMP24_48_63", "HWCFGBMP24_64_79", "HWCFGBMP24_80_95"})
      LoadImageStrip(l.get(), name, false);
    ApplyIconTable(l.get(), CfgIconNames24());
    gCfgImageList24 = std::move(l);
  }
  return gCfgImageList24.get();
}

// Built as a grey copy of the 24-pixel list, which it creates first if needed.
TImageList *GetCfgDisabledImageList24() {
  if (!gCfgDisabledImageList24) {
    auto l = std::make_unique<TImageList>("CFGDisabledImageList24", 24, 24, 4);
    CopyImageListAsGray(GetCfgImageList24(), l.get());
    gCfgDisabledImageList24 = std::move(l);
  }
  return gCfgDisabledImageList24.get();
}

void CreateCfgImageLists() {
  GetCfgImageList();
  GetCfgImageList24();
  GetCfgDisabledImageList24();
}

// Later getter calls rebuild the lists. Pointers returned earlier become dangling.
void FreeCfgImageLists() {
  gCfgImageList.reset();
  gCfgImageList24.reset();
  gCfgDisabledImageList24.reset();
}

// ------------------------------------------------------------------ placement

namespace {

// The platform's rectangle tests: right and bottom edges are outside.
bool PtIn(const QRect &r, QPoint p) {
  // A point on the right or bottom edge counts as outside: for a rect at 0 that is 100 wide, x =
  // 100 is outside.
  return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() >= r.top() &&
         p.y() < r.top() + r.height();
}

// Squared distance from the point to the nearest pixel inside the rect, and 0 when the point is
// inside. Example: a 100x100 rect at the origin and p = (110, 50) give dx = 110 - 99 = 11, dy = 0,
// distance 121.
int64_t DistanceSq(const QRect &r, QPoint p) {
  const int64_t dx = p.x() < r.left()                ? r.left() - p.x()
                     : p.x() >= r.left() + r.width() ? p.x() - (r.left() + r.width() - 1)
                                                     : 0;
  const int64_t dy = p.y() < r.top()                 ? r.top() - p.y()
                     : p.y() >= r.top() + r.height() ? p.y() - (r.top() + r.height() - 1)
                                                     : 0;
  return dx * dx + dy * dy;
}

} // namespace

// First keeps the control inside the desktop size with an 8-pixel margin. Example: a 1920-wide
// desktop, a 200-wide control and x = 1800 give x = 1712. Then the monitor that contains ref pulls
// the point in with a 1-pixel margin.
QPoint PlaceOnScreen(const TScreenLayout &screens, QSize control, QPoint p, QPoint ref) {
  const int w = control.width();
  const int h = control.height();
  const QRect &desk = screens.Desktop;
  if (p.x() + w > desk.width())
    p.setX(desk.width() - w - 8);
  if (p.y() + h > desk.height())
    p.setY(desk.height() - h - 8);
  p.setX(std::max(p.x(), desk.left()));
  p.setY(std::max(p.y(), desk.top()));

  // The monitor nearest the clamped point decides only one thing: when it is the primary, the
  // primary's work area is used in place of the whole monitor.
  int nearest = -1;
  int64_t best = 0;
  for (size_t i = 0; i < screens.Monitors.size(); ++i) {
    const int64_t d = DistanceSq(screens.Monitors[i], p);
    if (nearest < 0 || d < best) {
      nearest = static_cast<int>(i);
      best = d;
    }
  }
  for (const QRect &monitor : screens.Monitors) {
    if (!PtIn(monitor, ref))
      continue;
    const QRect r = nearest == screens.Primary ? screens.PrimaryWorkArea : monitor;
    const int right = r.left() + r.width();
    const int bottom = r.top() + r.height();
    // A control already inside the chosen area is left where it is.
    if (PtIn(r, p) && PtIn(r, QPoint(p.x() + w, p.y() + h)))
      break;
    if (p.x() + w > right)
      p.setX(right - w - 1);
    if (p.y() + h > bottom)
      p.setY(bottom - h - 1);
    p.setX(std::max(p.x(), r.left()));
    p.setY(std::max(p.y(), r.top()));
  }
  return p;
}

// With no primary screen it returns the default layout. Monitors are listed in Qt's screen order,
// and Primary is the index of the primary screen in that list.
TScreenLayout CurrentScreenLayout() {
  TScreenLayout s;
  QScreen *primary = QGuiApplication::primaryScreen();
  if (!primary)
    return s;
  s.Desktop = primary->virtualGeometry();
  s.PrimaryWorkArea = primary->availableGeometry();
  const auto list = QGuiApplication::screens();
  for (int i = 0; i < list.size(); ++i) {
    if (list[i] == primary)
      s.Primary = i;
    s.Monitors.push_back(list[i]->geometry());
  }
  return s;
}

void PlaceControlOnScreen(QWidget *control, QPoint p, QPoint ref) {
  if (!control)
    return;
  // Windows are measured with their frame, so the title bar is kept on screen as well.
  const QSize size = control->isWindow() ? control->frameGeometry().size() : control->size();
  control->move(PlaceOnScreen(CurrentScreenLayout(), size, p, ref));
}

// ---------------------------------------------------------------------- forms

TForm *FindParentForm(QWidget *control) {
  try {
    // The search starts at the parent, so a form passed in itself is not returned.
    for (QWidget *w = control ? control->parentWidget() : nullptr; w; w = w->parentWidget())
      if (auto *f = qobject_cast<TForm *>(w))
        return f;
  } catch (...) {
  }
  return nullptr;
}

// Fills form when the caller passed null. It reports true when there is no form or the form is
// still being created, and also when an exception is thrown.
bool IsFormCreating(QWidget *control, TForm *&form) {
  try {
    if (!form)
      form = FindParentForm(control);
    return !form || form->IsCreating();
  } catch (...) {
    return true;
  }
}

std::string FormClassName(const QObject *form) {
  if (!form)
    return {};
  // The namespace is dropped: "ns::TAlarmForm" gives "TAlarmForm".
  std::string name = form->metaObject()->className();
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

void CloseFormsByClassName(const std::vector<std::string> &names) {
  try {
    // The matching forms are collected first. Releasing a form while walking Forms() would change
    // the indices. QPointer skips forms that have already gone.
    std::vector<QPointer<TForm>> found;
    for (int i = 0; i < FormCount(); ++i) {
      TForm *f = Forms(i);
      if (f && std::find(names.begin(), names.end(), FormClassName(f)) != names.end())
        found.emplace_back(f);
    }
    for (const QPointer<TForm> &f : found) {
      try {
        if (!f)
          continue;
        f->SetModalResult(mrIgnore);
        f->Release();
        // Events are processed 51 times after each release, so the posted deletion can happen
        // before the next form is handled.
        for (int i = 0; i < 51; ++i)
          ProcessMessages();
      } catch (...) {
        // A form that cannot be released stays open.
      }
    }
  } catch (...) {
  }
}

// Class names matched exactly, including the namespace-free spelling from FormClassName.
const std::vector<std::string> &RuntimeWindowClassNames() {
  static const std::vector<std::string> names = {
      "TMemoryViewForm",    "TTagGroupViewForm",  "TDevGroupViewForm", "TProgViewForm",
      "TReceptForm",        "TManualCtrlForm",    "TTrandForm",        "TPrjChkForm",
      "TCollectForm",       "TPassForm",          "TFidnRefForm",      "THWPropFilterForm",
      "THWPropMenuForm",    "TConsoleForm",       "TImportPL7Form",    "TLogFileForm",
      "TPreviewForm",       "TReceptHistoryForm", "TReplayForm",       "TDataBaseCtrlForm",
      "TBxCalibrationForm", "TErrorForm",         "TAlarmForm",        "TAlarmForm2",
      "TInfoForm",          "TEventForm",         "TEventForm2",       "TWarnForm",
      "TUsersHistoryForm",  "TChatForm"};
  return names;
}

void CloseRuntimeWindows() {
  CloseFormsByClassName(RuntimeWindowClassNames());
}
void CloseRuntimeWindowsProc() {
  CloseRuntimeWindows();
}

// ----------------------------------------------------------- owner-drawn look

TColor MenuIconColumnColor(TColor menuColor) {
  // Each channel is darkened by 24 and floored at 0: (240, 240, 240) gives (216, 216, 216), and
  // (10, 100, 200) gives (0, 76, 176).
  const TColor c = ColorToRGB(menuColor);
  auto less = [](int v) { return std::max(0, v - 24); };
  return RGBToColor(less(GetRValue(c)), less(GetGValue(c)), less(GetBValue(c)));
}

namespace {

const int SeparatorHeight = 8;

bool MenuHasImages(const QStyleOptionMenuItem *mi) {
  return mi->maxIconWidth > 0;
}

int MenuImageSize(const QStyle *style, const QWidget *w) {
  return style->pixelMetric(QStyle::PM_SmallIconSize, nullptr, w);
}

// With images the column is the icon size plus 6 pixels (22 for 16-pixel icons). Without images it
// is the item height plus 4 pixels.
int IconColumnWidth(const QStyleOptionMenuItem *mi, const QStyle *style, const QWidget *w,
                    int itemHeight) {
  return MenuHasImages(mi) ? MenuImageSize(style, w) + 6 : itemHeight + 4;
}

int AbsFontHeight(const QFont &f) {
  return QFontInfo(f).pixelSize();
}

// A separator is 8 pixels high. Other items are 1.5 times the font's pixel height, at least icon
// plus 6 when the menu has images. Example: a 12-pixel font with 16-pixel icons gives max(18, 22)
// = 22.
int MenuItemHeight(const QStyleOptionMenuItem *mi, const QStyle *style, const QWidget *w) {
  if (mi->menuItemType == QStyleOptionMenuItem::Separator)
    return SeparatorHeight;
  int h = AbsFontHeight(mi->font) * 3 / 2;
  if (MenuHasImages(mi))
    h = std::max(h, MenuImageSize(style, w) + 6);
  return h;
}

} // namespace

TGUIOwnerDrawStyle::TGUIOwnerDrawStyle() {
  setObjectName(QStringLiteral("TGUIOwnerDrawStyle"));
}

// Icons are fixed at 16 pixels, and menu margins are removed so the drawn rows reach the one-pixel
// frame.
int TGUIOwnerDrawStyle::pixelMetric(PixelMetric m, const QStyleOption *opt,
                                    const QWidget *w) const {
  switch (m) {
  case PM_SmallIconSize:
    return 16;
  case PM_MenuHMargin:
  case PM_MenuVMargin:
    return 0;
  case PM_MenuPanelWidth:
    return 1;
  default:
    return QProxyStyle::pixelMetric(m, opt, w);
  }
}

QSize TGUIOwnerDrawStyle::sizeFromContents(ContentsType ct, const QStyleOption *opt,
                                           const QSize &size, const QWidget *w) const {
  if (ct == CT_MenuItem) {
    if (const auto *mi = qstyleoption_cast<const QStyleOptionMenuItem *>(opt)) {
      const int h = MenuItemHeight(mi, this, w);
      if (mi->menuItemType == QStyleOptionMenuItem::Separator)
        return QSize(size.width(), h);
      // Example: a 22-pixel row with images and a caption 100 pixels wide gives 22 + 4 + 100 + 24
      // + 4 = 154 pixels.
      const int column = IconColumnWidth(mi, this, w, h);
      // Icon column, 4 pixels, the caption, room for the shortcut gap and
      // the submenu arrow, 4 pixels.
      return QSize(column + 4 + size.width() + 24 + 4, h);
    }
  }
  if (ct == CT_MenuBarItem) {
    if (const auto *mi = qstyleoption_cast<const QStyleOptionMenuItem *>(opt)) {
      const QFontMetrics fm(mi->font);
      // The width ignores '&', because mnemonics are not drawn as characters.
      const int textWidth = fm.horizontalAdvance(QString(mi->text).remove(QLatin1Char('&')));
      QSize base = QProxyStyle::sizeFromContents(ct, opt, size, w);
      return QSize(std::max(base.width(), textWidth + 12),
                   std::max(base.height(), AbsFontHeight(mi->font) * 3 / 2));
    }
  }
  return QProxyStyle::sizeFromContents(ct, opt, size, w);
}

void TGUIOwnerDrawStyle::drawPrimitive(PrimitiveElement pe, const QStyleOption *opt, QPainter *p,
                                       const QWidget *w) const {
  if (pe == PE_PanelMenu) {
    p->fillRect(opt->rect, Rgb(clMenu));
    return;
  }
  if (pe == PE_FrameMenu) {
    p->save();
    p->setPen(Rgb(clBtnShadow));
    p->setBrush(Qt::NoBrush);
    p->drawRect(opt->rect.adjusted(0, 0, -1, -1));
    p->restore();
    return;
  }
  if (pe == PE_PanelMenuBar) {
    p->fillRect(opt->rect, Rgb(clMenuBar));
    return;
  }
  QProxyStyle::drawPrimitive(pe, opt, p, w);
}

void TGUIOwnerDrawStyle::drawControl(ControlElement ce, const QStyleOption *opt, QPainter *p,
                                     const QWidget *w) const {
  switch (ce) {
  case CE_MenuItem:
    DrawMenuItem(opt, p, w);
    return;
  case CE_MenuBarItem:
    DrawMenuBarItem(opt, p, w);
    return;
  case CE_MenuEmptyArea:
    p->fillRect(opt->rect, Rgb(clMenu));
    return;
  case CE_MenuBarEmptyArea:
    p->fillRect(opt->rect, Rgb(clMenuBar));
    return;
  default:
    QProxyStyle::drawControl(ce, opt, p, w);
  }
}

void TGUIOwnerDrawStyle::DrawMenuItem(const QStyleOption *opt, QPainter *p,
                                      const QWidget *w) const {
  const auto *mi = qstyleoption_cast<const QStyleOptionMenuItem *>(opt);
  // Scrollers, tear-offs and empty areas are left to the base style.
  if (!mi || mi->menuItemType == QStyleOptionMenuItem::Scroller ||
      mi->menuItemType == QStyleOptionMenuItem::TearOff ||
      mi->menuItemType == QStyleOptionMenuItem::EmptyArea) {
    QProxyStyle::drawControl(CE_MenuItem, opt, p, w);
    return;
  }
  p->save();
  const QRect r = mi->rect;
  const bool enabled = mi->state & State_Enabled;
  const bool selected =
      (mi->state & State_Selected) && mi->menuItemType != QStyleOptionMenuItem::Separator;
  const bool checked = mi->checkType != QStyleOptionMenuItem::NotCheckable && mi->checked;
  // The icon box is a square one pixel inside the row's left end, with a side of the row height
  // minus 2.
  const QRect iconBox(r.left() + 1, r.top() + 1, r.height() - 2, r.height() - 2);
  const int column = IconColumnWidth(mi, this, w, r.height());
  const QRect columnRect(r.left(), r.top(), column, r.height());
  const QRect textArea(r.left() + column, r.top(), r.width() - column, r.height());

  p->fillRect(columnRect, Rgb(MenuIconColumnColor(clMenu)));
  // A selected row gets a bordered highlight over its whole width, icon column included. An
  // unselected row fills only the text area, leaving the darker column.
  if (selected) {
    p->setPen(Rgb(MenuBorderColor));
    p->setBrush(Rgb(MenuHighlightColor));
    p->drawRect(r.adjusted(0, 0, -1, -1));
  } else {
    p->fillRect(textArea, Rgb(clMenu));
  }

  if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
    // The etched line across the text area.
    const int y = r.top() + r.height() / 2 - 1;
    p->setPen(Rgb(clBtnShadow));
    p->drawLine(textArea.left(), y, r.right(), y);
    p->setPen(Rgb(clBtnHighlight));
    p->drawLine(textArea.left(), y + 1, r.right(), y + 1);
    p->restore();
    return;
  }

  auto checkBox = [&] {
    const TColor fill = !enabled   ? clInactiveCaption
                        : selected ? MenuBorderColor
                                   : MenuHighlightColor;
    p->setPen(Rgb(MenuBorderColor));
    p->setBrush(Rgb(fill));
    p->drawRect(iconBox.adjusted(0, 0, -1, -1));
  };
  const bool hasImages = MenuHasImages(mi);
  // An item with an icon shows its check state as a box behind the icon. An item without an icon
  // in a menu that has images gets the box plus the style's check mark.
  if (hasImages && !mi->icon.isNull()) {
    if (checked)
      checkBox();
    const int side = MenuImageSize(this, w);
    const QPixmap pm =
        mi->icon.pixmap(QSize(side, side), enabled ? QIcon::Normal : QIcon::Disabled);
    const QSize ps = pm.deviceIndependentSize().toSize();
    p->drawPixmap(iconBox.left() + (iconBox.width() - ps.width()) / 2,
                  iconBox.top() + (iconBox.height() - ps.height()) / 2, pm);
  } else if (hasImages && checked) {
    checkBox();
    QStyleOptionMenuItem mark = *mi;
    mark.rect = iconBox;
    // Only the enabled flag is kept from the item's state, and it is forced on, so the base style
    // draws the mark as checked.
    mark.state = (mi->state & State_Enabled) | State_On;
    const QColor markColor = Rgb(enabled ? clMenuText : clGrayText);
    // Every text-like role gets the mark colour, because base styles differ in which role they
    // paint the mark with.
    for (QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText})
      mark.palette.setColor(role, markColor);
    QProxyStyle::drawPrimitive(PE_IndicatorMenuCheckMark, &mark, p, w);
  }

  // Caption and shortcut.
  QString caption = mi->text;
  QString shortcut;
  // The shortcut follows a tab in the text. It is drawn right-aligned 4 pixels from the edge, the
  // caption left-aligned after the column.
  const qsizetype tab = caption.indexOf(QLatin1Char('\t'));
  if (tab >= 0) {
    shortcut = caption.mid(tab + 1);
    caption = caption.left(tab);
  }
  int flags = Qt::TextSingleLine | Qt::AlignVCenter | Qt::TextExpandTabs;
  // Mnemonic underlines follow the style hint, so they appear only when the platform asks for
  // them, for example while Alt is held.
  if (!proxy()->styleHint(SH_UnderlineShortcut, mi, w))
    flags |= Qt::TextHideMnemonic;
  else
    flags |= Qt::TextShowMnemonic;
  p->setFont(mi->font);
  p->setPen(Rgb(enabled ? clMenuText : clGrayText));
  const QRect captionRect(textArea.left() + 4, r.top(), textArea.width() - 8, r.height());
  p->drawText(captionRect, flags | Qt::AlignLeft, caption);
  if (!shortcut.isEmpty()) {
    const QRect sc(r.left(), r.top(), r.width() - 4, r.height());
    p->drawText(sc, Qt::TextSingleLine | Qt::AlignVCenter | Qt::AlignRight, shortcut);
  }
  if (mi->menuItemType == QStyleOptionMenuItem::SubMenu) {
    QStyleOptionMenuItem arrow = *mi;
    const int a = r.height() / 2;
    // The arrow is a square half the row height, set against the right edge and centred
    // vertically.
    arrow.rect = QRect(r.right() - a, r.top() + (r.height() - a) / 2, a, a);
    arrow.palette.setColor(QPalette::ButtonText, Rgb(enabled ? clMenuText : clGrayText));
    QProxyStyle::drawPrimitive(PE_IndicatorArrowRight, &arrow, p, w);
  }
  p->restore();
}

void TGUIOwnerDrawStyle::DrawMenuBarItem(const QStyleOption *opt, QPainter *p,
                                         const QWidget *w) const {
  const auto *mi = qstyleoption_cast<const QStyleOptionMenuItem *>(opt);
  if (!mi) {
    QProxyStyle::drawControl(CE_MenuBarItem, opt, p, w);
    return;
  }
  p->save();
  const QRect r = mi->rect;
  // Hovered or pressed items are highlighted, but only when enabled.
  const bool hot = (mi->state & State_Selected) || (mi->state & State_Sunken);
  if (hot && (mi->state & State_Enabled)) {
    p->setPen(Rgb(MenuBorderColor));
    p->setBrush(Rgb(MenuBarHighlightColor));
    p->drawRect(r.adjusted(0, 0, -1, -1));
  } else {
    p->fillRect(r, Rgb(clMenuBar));
  }
  int flags = Qt::TextSingleLine | Qt::AlignVCenter | Qt::AlignLeft | Qt::TextExpandTabs;
  flags |=
      proxy()->styleHint(SH_UnderlineShortcut, mi, w) ? Qt::TextShowMnemonic : Qt::TextHideMnemonic;
  p->setFont(mi->font);
  p->setPen(Rgb((mi->state & State_Enabled) ? clMenuText : clGrayText));
  p->drawText(r.adjusted(6, 0, 0, 0), flags, mi->text);
  p->restore();
}

void TGUIOwnerDrawStyle::drawComplexControl(ComplexControl cc, const QStyleOptionComplex *opt,
                                            QPainter *p, const QWidget *w) const {
  if (cc == CC_ToolButton) {
    if (const auto *tb = qstyleoption_cast<const QStyleOptionToolButton *>(opt)) {
      if (tb->state & State_On) {
        // A checked button: our fill, then the normal drawing without the
        // style's own pressed panel, which would cover it.
        p->fillRect(tb->rect, Rgb(MenuHighlightColor));
        // The copy drops the checked, pressed and hover states and adds auto-raise, so the base
        // style draws the button flat over the fill.
        QStyleOptionToolButton plain = *tb;
        plain.state &= ~(State_On | State_Sunken | State_MouseOver);
        plain.state |= State_AutoRaise;
        QProxyStyle::drawComplexControl(cc, &plain, p, w);
        return;
      }
    }
  }
  QProxyStyle::drawComplexControl(cc, opt, p, w);
}

namespace {

// QPointer, so deleting the style in StopHWUtilsDialogsUnit lets GUIOwnerDrawStyle create a new
// one later.
QPointer<TGUIOwnerDrawStyle> gOwnerDrawStyle;

void SetMenuStyleDeep(QWidget *menu, QStyle *style, int depth) {
  // Recursion stops at depth 64, so a submenu that refers back to a parent menu cannot recurse
  // forever.
  if (!menu || depth > 64)
    return;
  if (menu->style() != style)
    menu->setStyle(style);
  for (QAction *a : menu->actions())
    if (QMenu *sub = a->menu())
      SetMenuStyleDeep(sub, style, depth + 1);
}

// Gives the tool bar's buttons the shared drawing as they come.
class TToolBarDrawHook : public QObject {
public:
  explicit TToolBarDrawHook(QToolBar *bar) : QObject(bar) {
    setObjectName(Name());
    bar->installEventFilter(this);
  }
  // Found by name: the class has no meta-object of its own.
  static QString Name() { return QStringLiteral("TToolBarDrawHook"); }
  bool eventFilter(QObject *obj, QEvent *e) override {
    // ChildPolished covers tool buttons added to the bar after the hook is installed.
    if (e->type() == QEvent::ChildPolished && obj == parent())
      if (auto *b = qobject_cast<QToolButton *>(static_cast<QChildEvent *>(e)->child()))
        if (b->style() != GUIOwnerDrawStyle())
          b->setStyle(GUIOwnerDrawStyle());
    return false;
  }
};

} // namespace

TGUIOwnerDrawStyle *GUIOwnerDrawStyle() {
  if (!gOwnerDrawStyle)
    gOwnerDrawStyle = new TGUIOwnerDrawStyle();
  return gOwnerDrawStyle;
}

void SetMenuOwnerDraw(TGUIClass *, QWidget *menu) {
  if (!menu || !CanShowWindows())
    return;
  SetMenuStyleDeep(menu, GUIOwnerDrawStyle(), 0);
}

void SetToolBarOwnerDraw(TGUIClass *, QToolBar *toolBar) {
  if (!toolBar || !CanShowWindows())
    return;
  if (!toolBar->findChild<QObject *>(TToolBarDrawHook::Name(), Qt::FindDirectChildrenOnly))
    new TToolBarDrawHook(toolBar);
  // Buttons that already exist are switched here, and later ones through the hook.
  for (QToolButton *b : toolBar->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly))
    if (b->style() != GUIOwnerDrawStyle())
      b->setStyle(GUIOwnerDrawStyle());
}

// -------------------------------------------------------------------- colours

int HueToRGBComponent(double m1, double m2, double h) {
  // The hue is wrapped into 0..1 once, which covers the offsets of plus or minus one third that
  // HSLToRGB adds.
  if (h < 0)
    h += 1;
  else if (h > 1)
    h -= 1;
  double v;
  if (6 * h < 1)
    v = m1 + (m2 - m1) * h * 6;
  else if (2 * h < 1)
    v = m2;
  else if (3 * h < 2)
    v = m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  else
    v = m1;
  // Example: HSLToRGB(0, 1, 0.5) has m2 = 1 and m1 = 0. Red at h = 1/3 takes the m2 branch and
  // gives 255. Green at h = 0 gives 0. Blue at h = 2/3 falls to m1 and gives 0, so the result is
  // pure red.
  return static_cast<int>(std::clamp<int64_t>(Round(v * 255), 0, 255));
}

TColor HSLToRGB(double h, double s, double l) {
  const double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
  const double m1 = 2 * l - m2;
  return RGBToColor(HueToRGBComponent(m1, m2, h + 1.0 / 3.0), HueToRGBComponent(m1, m2, h),
                    HueToRGBComponent(m1, m2, h - 1.0 / 3.0));
}

TColor HSLToColor(int h, int s, int l) {
  // Each 0..255 input is scaled to 0..1, so HSLToColor(0, 255, 128) is close to pure red.
  return HSLToRGB(h / 255.0, s / 255.0, l / 255.0);
}

// ------------------------------------------------------------ remote session

bool IsRemoteSessionEnv(const std::function<const char *(const char *)> &getEnv,
                        const std::string &hostName) {
  // Variables that are set but empty count as unset.
  auto isSet = [&](const char *name) {
    const char *v = getEnv(name);
    return v && *v;
  };
  if (isSet("SSH_CONNECTION") || isSet("XRDP_SESSION"))
    return true;
  // Only a SESSIONNAME starting with "RDP" counts.
  if (const char *s = getEnv("SESSIONNAME"))
    if (std::string(s).rfind("RDP", 0) == 0)
      return true;
  if (const char *d = getEnv("DISPLAY")) {
    const std::string display = d;
    const size_t colon = display.rfind(':');
    // The host is the text before the last colon. ":0" gives an empty host, which counts as local.
    // "remote:10.0" gives "remote", which is remote unless it equals hostName ignoring case.
    const std::string host = colon == std::string::npos ? std::string() : display.substr(0, colon);
    if (!host.empty() && host != "unix" && host != "localhost" && host != "127.0.0.1" &&
        host != "::1" && !SameText(host, hostName))
      return true;
  }
  return false;
}

bool IsRemoteSession() {
  // The environment reader is passed in, so IsRemoteSessionEnv can be called with any lookup
  // function.
  return IsRemoteSessionEnv([](const char *n) { return std::getenv(n); }, os::HostName());
}

// ---------------------------------------------------------------- start, end

namespace {

void CoreBox(const std::string &text) {
  TranslatedMessageBox(text, "", MB_OK);
}
void CoreErrorLine(const std::string &text) {
  // Until the message log installs its hook, errors still reach the log and
  // stderr rather than being lost.
  if (GetMessageHook()) {
    // 3 is the level passed to the hook, and the final true is passed as given.
    PostHookMessage(text, 3, nullptr, true);
  } else {
    WriteLog(text);
    IDEDebugOutput(text);
  }
}
// Declared here so StopHWUtilsDialogsUnit can call it. Both branches of the keyboard section below
// define it.
void CloseKeyboardDisplay();

} // namespace

void StartHWUtilsDialogsUnit() {
  EnsureImageResources();
  // Core errors then appear as message boxes, or in the log when no window can be shown.
  SetCoreErrorBox(&CoreBox);
  SetCoreErrorOutput(&CoreErrorLine);
  SetImageListsUnitHooks(&CreateCfgImageLists, &FreeCfgImageLists);
}

void StopHWUtilsDialogsUnit() {
  // The hooks are removed before the lists are freed, so no hook can reach freed lists.
  SetImageListsUnitHooks(nullptr, nullptr);
  SetCoreErrorOutput(nullptr);
  SetCoreErrorBox(nullptr);
  FreeCfgImageLists();
  delete gOwnerDrawStyle.data();
  CloseKeyboardDisplay();
}

// ------------------------------------------------------------------------ keys
// Last in the file: the X headers define macros (None, Bool, Status ...) that
// would clash with the Qt headers above.

#if defined(SCADA_HAVE_X11)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

std::mutex gKeyboardLock;
Display *gKeyboardDisplay = nullptr;
bool gKeyboardTried = false;

// The X server's keyboard, reached through a connection of our own, so that
// it works whichever platform plugin the application runs on.
Display *KeyboardDisplay() {
  // The caller must hold gKeyboardLock. A failed or skipped open is remembered, so no further
  // attempt is made until CloseKeyboardDisplay resets the flag.
  if (!gKeyboardTried) {
    gKeyboardTried = true;
    const char *d = std::getenv("DISPLAY");
    if (d && *d)
      gKeyboardDisplay = XOpenDisplay(nullptr);
  }
  return gKeyboardDisplay;
}

void CloseKeyboardDisplay() {
  std::lock_guard<std::mutex> g(gKeyboardLock);
  if (gKeyboardDisplay)
    XCloseDisplay(gKeyboardDisplay);
  gKeyboardDisplay = nullptr;
  // Resetting the flag lets a later query open a new connection.
  gKeyboardTried = false;
}

bool LockKeyActive(int vk) {
  std::lock_guard<std::mutex> g(gKeyboardLock);
  Display *dpy = KeyboardDisplay();
  if (!dpy)
    return false;
  // Any key other than Caps Lock and Num Lock is treated as Scroll Lock.
  const KeySym sym = vk == VK_CAPITAL   ? XK_Caps_Lock
                     : vk == VK_NUMLOCK ? XK_Num_Lock
                                        : XK_Scroll_Lock;
  // Down: the key's bit in the key map.
  char keys[32] = {};
  XQueryKeymap(dpy, keys);
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  // The key map has one bit per keycode, eight to a byte. Keycode 66 is bit 2 of byte 8.
  if (code && (keys[code / 8] & (1 << (code % 8))))
    return true;
  // Toggled: the locked modifiers, or the indicator of Scroll Lock.
  if (vk == VK_SCROLL) {
    Bool on = False;
    const Atom name = XInternAtom(dpy, "Scroll Lock", False);
    // Scroll Lock is read from the XKB indicator named "Scroll Lock". It is off if the indicator
    // cannot be read.
    return XkbGetNamedIndicator(dpy, name, nullptr, &on, nullptr, nullptr) && on;
  }
  XkbStateRec state{};
  if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success)
    return false;
  // Caps Lock uses the core Lock modifier. Num Lock's modifier is looked up from its keysym, and a
  // mask of 0 means not locked.
  const unsigned mask = vk == VK_CAPITAL ? LockMask : XkbKeysymToModifiers(dpy, XK_Num_Lock);
  return mask && (state.locked_mods & mask);
}

// -1 without an X server to ask.
int PointerButtonDown() {
  std::lock_guard<std::mutex> g(gKeyboardLock);
  Display *dpy = KeyboardDisplay();
  if (!dpy)
    return -1;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask))
    return -1;
  // Only the first button is reported: 1 when it is held, 0 otherwise.
  return (mask & Button1Mask) ? 1 : 0;
}

} // namespace

#else

namespace {
void CloseKeyboardDisplay() {}
bool LockKeyActive(int) {
  return false;
}
int PointerButtonDown() {
  return -1;
}
} // namespace

#endif

bool IsLeftButtonDown() {
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    return false;
  const int down = PointerButtonDown();
  // The X server's answer is preferred. Qt's own button state is used only when no X display is
  // available.
  return down < 0 ? bool(QGuiApplication::mouseButtons() & Qt::LeftButton) : down == 1;
}

bool IsKeyActive(int virtualKey) {
  if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    return false;
  switch (virtualKey) {
  case VK_SHIFT:
  case VK_LSHIFT:
  case VK_RSHIFT:
    // Left and right variants map to the same modifier, so the side of the key cannot be told
    // apart.
    return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
  case VK_CONTROL:
  case VK_LCONTROL:
  case VK_RCONTROL:
    return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
  case VK_MENU:
  case VK_LMENU:
  case VK_RMENU:
    return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier;
  case VK_CAPITAL:
  case VK_NUMLOCK:
  case VK_SCROLL:
    // Lock keys report true while held down or while locked. Keys not listed here always report
    // false.
    return LockKeyActive(virtualKey);
  default:
    return false;
  }
}
