// The framework's windows under the offscreen platform, checked by their
// widget trees and pixels: the message box, the file, font and input
// dialogs, owner-drawn menus and tool bars, the form utilities and keys.
#include "DialogAnswer.h"
#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "RecordingHook.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <set>

using scada_test::ClickButton;
using scada_test::PressKey;
using scada_test::TDialogAnswer;
using scada_test::Then;

namespace {

// Collects the texts of visible buttons only, sorted, so comparisons do not depend on where each
// button sits in the layout.
QStringList ButtonTexts(QWidget *w) {
  QStringList out;
  for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
    if (b->isVisible())
      out << b->text();
  out.sort();
  return out;
}

QStringList Sorted(QStringList l) {
  l.sort();
  return l;
}

// QColor built from a QRgb ignores the alpha byte, so grabbed pixels compare equal to the opaque
// colours made by Rgb.
QColor Pixel(const QImage &img, int x, int y) {
  return QColor(img.pixel(x, y));
}
QColor Rgb(int r, int g, int b) {
  return QColor(r, g, b);
}

// Finds the button with the accept role in any button box of the dialog. Gives nullptr if there is
// none.
QAbstractButton *AcceptButton(QFileDialog *d) {
  for (QDialogButtonBox *box : d->findChildren<QDialogButtonBox *>())
    for (QAbstractButton *b : box->buttons())
      if (box->buttonRole(b) == QDialogButtonBox::AcceptRole)
        return b;
  return nullptr;
}

// What the user types into the file name field.
void TypeFileName(QFileDialog *d, const QString &name) {
  // "fileNameEdit" is the object name of the name field in Qt's own, non-native file dialog.
  d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->setText(name);
}

// Several rounds let queued calls that post further events run before a caption or state is read.
void Pump(int rounds = 5) {
  for (int i = 0; i < rounds; ++i)
    QCoreApplication::processEvents();
}

} // namespace

// ---------------------------------------------------------------- message box

TEST(TranslatedMessageBox, YesNoCancelShowsUkrainianButtons) {
  QStringList seen;
  // The answer is armed before the call, because the modal box returns only once it has been
  // dismissed. It first records the button texts, then clicks "Так".
  TDialogAnswer answer(Then([&](QWidget *w) { seen = ButtonTexts(w); }, ClickButton("Так")));
  EXPECT_EQ(TranslatedMessageBox("Зберегти зміни?", "Питання", MB_YESNOCANCEL | MB_ICONQUESTION),
            IDYES);
  EXPECT_TRUE(answer.Answered());
  EXPECT_EQ(seen, Sorted({"Так", "Ні", "Відміна"}));
}

TEST(TranslatedMessageBox, ButtonsAndResultsByType) {
  // Each case holds the flags, the captions expected on the box, the caption to click, and the
  // result that click must give.
  struct Case {
    uint32_t flags;
    QStringList captions;
    QString click;
    int result;
  } cases[] = {
      {MB_OK, {"OK"}, "OK", IDOK},
      {MB_OKCANCEL, {"OK", "Відміна"}, "Відміна", IDCANCEL},
      {MB_ABORTRETRYIGNORE, {"Перервати", "Повторити", "Iгнорувати"}, "Iгнорувати", IDIGNORE},
      {MB_YESNO, {"Так", "Ні"}, "Ні", IDNO},
      {MB_RETRYCANCEL, {"Повторити", "Відміна"}, "Повторити", IDRETRY},
      {MB_ABORTRETRYIGNORE, {"Перервати", "Повторити", "Iгнорувати"}, "Перервати", IDABORT},
      {MB_OK | MB_HELP, {"OK", "Допомога"}, "Допомога", IDHELP},
  };
  for (const Case &c : cases) {
    QStringList seen;
    // A fresh answer for each case, since each box is answered once.
    TDialogAnswer answer(Then([&](QWidget *w) { seen = ButtonTexts(w); }, ClickButton(c.click)));
    EXPECT_EQ(TranslatedMessageBox("Текст", "", c.flags), c.result) << c.flags;
    EXPECT_EQ(seen, Sorted(c.captions)) << c.flags;
  }
}

TEST(TranslatedMessageBox, EscapeAlwaysGivesCancel) {
  // Escape gives IDCANCEL even for types with no Cancel button, such as MB_OK and MB_YESNO.
  for (uint32_t flags : {MB_OK, MB_YESNO, MB_YESNOCANCEL, MB_ABORTRETRYIGNORE, MB_OKCANCEL}) {
    TDialogAnswer answer(PressKey(Qt::Key_Escape));
    EXPECT_EQ(TranslatedMessageBox("Escape", "", flags), IDCANCEL) << flags;
    EXPECT_TRUE(answer.Answered());
  }
  // Closing the window counts the same.
  TDialogAnswer answer([](QWidget *w) { w->close(); });
  // Closing the window without a button gives IDCANCEL as well.
  EXPECT_EQ(TranslatedMessageBox("Close", "", MB_YESNO), IDCANCEL);
}

TEST(TranslatedMessageBox, PlainTextLineBreaksOwnerAndCallback) {
  TForm *main = CreateForm<TForm>();
  SetMainForm(main);
  QMessageBox *calledWith = nullptr;
  int calls = 0;
  bool visibleInCallback = false;
  QString labelText;
  Qt::TextFormat format = Qt::AutoText;
  QWidget *parent = nullptr;
  QString title;
  QString defaultText;
  TDialogAnswer answer(Then(
      [&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        labelText = label->text();
        format = label->textFormat();
        parent = box->parentWidget();
        title = box->windowTitle();
        defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
      },
      ClickButton("Так")));
  // "\r" and "\r\n" both become "\n". Because the label is PlainText, "<b>" and "&" show
  // literally. MB_DEFBUTTON2 makes the second button, "Ні", the default. The callback runs once,
  // while the box is already visible.
  const int rc = TranslatedMessageBox("Перший\rдругий\r\nтретій <b>x</b> & y", "Заголовок",
                                      MB_YESNO | MB_DEFBUTTON2, [&](QMessageBox *box) {
                                        calledWith = box;
                                        ++calls;
                                        visibleInCallback = box->isVisible();
                                      });
  EXPECT_EQ(rc, IDYES);
  EXPECT_EQ(labelText, "Перший\nдругий\nтретій <b>x</b> & y");
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(parent, main);
  EXPECT_EQ(title, "Заголовок");
  EXPECT_EQ(defaultText, "Ні");
  EXPECT_EQ(calls, 1);
  EXPECT_NE(calledWith, nullptr);
  EXPECT_TRUE(visibleInCallback);
  // The main form is cleared before it is deleted, so later boxes do not take a deleted form as
  // their owner.
  SetMainForm(nullptr);
  delete main;
}

TEST(TranslatedMessageBox, ShowInfoBoxHasEmptyCaptionAndOneOk) {
  QStringList seen;
  QString title = "unset";
  TDialogAnswer answer(Then(
      [&](QWidget *w) {
        seen = ButtonTexts(w);
        title = w->windowTitle();
      },
      ClickButton("OK")));
  ShowInfoBox("Інформація");
  EXPECT_EQ(seen, QStringList{"OK"});
  EXPECT_EQ(title, "");
}

TEST(TranslatedMessageBox, CoreSeamsGoToTheBoxAndTheHook) {
  // The unit is started first. After that, CoreErrorBox shows an untitled box with one OK, and
  // CoreErrorOutput writes one hook line numbered 3 that also goes to the log.
  StartHWUtilsDialogsUnit();
  QString text;
  QStringList seen;
  QString title = "unset";
  TDialogAnswer answer(Then(
      [&](QWidget *w) {
        text = qobject_cast<QMessageBox *>(w)->text();
        seen = ButtonTexts(w);
        title = w->windowTitle();
      },
      ClickButton("OK")));
  CoreErrorBox("HWUtils except");
  EXPECT_EQ(text, "HWUtils except");
  EXPECT_EQ(seen, QStringList{"OK"});
  EXPECT_EQ(title, "");

  scada_test::TRecordingHook hook;
  CoreErrorOutput("Не задан файл описания IP адресов");
  ASSERT_EQ(hook.Count(), 1u);
  EXPECT_EQ(hook.Lines()[0].Text, "Не задан файл описания IP адресов");
  EXPECT_EQ(hook.Lines()[0].Number, 3);
  EXPECT_TRUE(hook.Lines()[0].AlsoLog);
}

// --------------------------------------------------------------- file dialogs

namespace {

// Temporary folder with a subfolder "sub" and a one-byte file "a.txt". Names are appended to root
// with no separator added.
struct TFolder {
  QString root = QString::fromStdString(scada_test::MakeTempDir("dlg"));
  TFolder() {
    QDir(root).mkdir("sub");
    QFile f(root + "a.txt");
    f.open(QIODevice::WriteOnly);
    f.write("x");
  }
};

} // namespace

// The dialog must be the Qt widget dialog, since the test walks its child widgets and button
// captions.
TEST(TSSaveDialog, KeepsSaveCaptionAfterFolderChanges) {
  TFolder folder;
  TSSaveDialog dlg;
  dlg.InitialDir = folder.root.toStdString();
  dlg.Filter = "Текст|*.txt|Усі|*.*";
  QStringList captions;
  QString afterSelect, afterSelectPumped, afterEnter, labels;
  TDialogAnswer answer([&](QWidget *w) {
    auto *d = qobject_cast<QFileDialog *>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->testOption(QFileDialog::DontUseNativeDialog));
    captions = ButtonTexts(d);
    labels = d->labelText(QFileDialog::LookIn) + "|" + d->labelText(QFileDialog::FileName) + "|" +
             d->labelText(QFileDialog::FileType);
    // Selecting a folder makes the dialog put its own caption on the button...
    TypeFileName(d, "sub");
    // Read before any events run, so it shows the caption the dialog set itself on selecting a
    // folder.
    afterSelect = AcceptButton(d)->text();
    // ... and the queued call puts "Зберегти" back.
    Pump();
    afterSelectPumped = AcceptButton(d)->text();
    d->setDirectory(folder.root + "sub");
    Pump();
    afterEnter = AcceptButton(d)->text();
    TypeFileName(d, "out.txt");
    Pump();
    // Virtual dispatch still reaches QFileDialog::accept. The dialog then closes with the typed
    // name, resolved inside the folder it has entered.
    static_cast<QDialog *>(d)->accept(); // QFileDialog's own accept
  });
  ASSERT_TRUE(dlg.Execute());
  EXPECT_TRUE(captions.contains("Зберегти")) << captions.join(",").toStdString();
  EXPECT_TRUE(captions.contains("Відміна"));
  EXPECT_EQ(labels, "Папка|Iм'я файла|Типи файлів");
  EXPECT_NE(afterSelect, "Зберегти"); // the reset this guards against happened
  EXPECT_EQ(afterSelectPumped, "Зберегти");
  EXPECT_EQ(afterEnter, "Зберегти");
  // The chosen file is the full path inside "sub", the folder entered before the name was typed.
  EXPECT_EQ(dlg.FileName, QDir(folder.root + "sub").filePath("out.txt").toStdString());
}

TEST(TSSaveDialog, OverwriteQuestionHasUkrainianButtons) {
  TFolder folder;
  TSSaveDialog dlg;
  dlg.InitialDir = folder.root.toStdString();
  // "a.txt" exists, so accepting it raises the overwrite question.
  dlg.Options |= ofOverwritePrompt;
  QStringList question;
  TDialogAnswer answer([&](QWidget *w) {
    auto *d = qobject_cast<QFileDialog *>(w);
    TypeFileName(d, "a.txt");
    Pump();
    // The inner answer is armed before accept, because the question is modal and opens from inside
    // accept. "Так" lets the existing file be chosen.
    TDialogAnswer inner(
        Then([&](QWidget *box) { question = ButtonTexts(box); }, ClickButton("Так")));
    static_cast<QDialog *>(d)->accept(); // QFileDialog's own accept
  });
  ASSERT_TRUE(dlg.Execute());
  EXPECT_EQ(question, Sorted({"Так", "Ні"}));
  EXPECT_EQ(dlg.FileName, (folder.root + "a.txt").toStdString());
}

TEST(TSOpenDialog, OpenCaptionFilterIndexAndCancel) {
  TFolder folder;
  TSOpenDialog dlg;
  dlg.InitialDir = folder.root.toStdString();
  dlg.Filter = "Текст (*.txt)|*.txt|Усі|*.*";
  // FilterIndex counts from 1, so 2 selects the second filter, "Усі". The test expects "(*.*)" to
  // be added to its description, while the first filter already carries its own pattern.
  dlg.FilterIndex = 2;
  QStringList captions;
  QString filter;
  TDialogAnswer answer([&](QWidget *w) {
    auto *d = qobject_cast<QFileDialog *>(w);
    captions = ButtonTexts(d);
    filter = d->selectedNameFilter();
    TypeFileName(d, "a.txt");
    Pump();
    static_cast<QDialog *>(d)->accept(); // QFileDialog's own accept
  });
  ASSERT_TRUE(dlg.Execute());
  EXPECT_TRUE(captions.contains("Відкрити")) << captions.join(",").toStdString();
  EXPECT_TRUE(captions.contains("Відміна"));
  EXPECT_EQ(filter, "Усі (*.*)");
  EXPECT_EQ(dlg.FilterIndex, 2);
  EXPECT_EQ(dlg.FileName, (folder.root + "a.txt").toStdString());

  // Cancelling returns false and leaves FileName empty.
  TDialogAnswer cancel(ClickButton("Відміна"));
  dlg.FileName.clear();
  EXPECT_FALSE(dlg.Execute());
  EXPECT_TRUE(dlg.FileName.empty());
}

TEST(TSFontDialog, LabelsSetExactlyAsWritten) {
  TSFontDialog dlg;
  dlg.Font = QApplication::font();
  std::set<QString> texts;
  // Texts from labels, group-box titles and buttons go into one set. The test then checks each
  // expected string against that set, character for character.
  TDialogAnswer answer(Then(
      [&](QWidget *w) {
        EXPECT_NE(qobject_cast<QFontDialog *>(w), nullptr);
        for (QLabel *l : w->findChildren<QLabel *>())
          texts.insert(l->text());
        for (QGroupBox *g : w->findChildren<QGroupBox *>())
          texts.insert(g->title());
        for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
          texts.insert(b->text());
      },
      ClickButton("Відміна")));
  EXPECT_FALSE(dlg.Execute());
  for (const char *t : {"Шрифт:", "Напис:", "Размір:", "Видозміна:", "Зразок:", "Пікресленний",
                        "Закреленний:", "Набір символів:", "OK", "Відміна"})
    EXPECT_TRUE(texts.count(QString::fromUtf8(t))) << t;
}

// ------------------------------------------------------------------ input box

TEST(ShowInputQuery, LayoutAndLengthLimit) {
  // 150 'a' followed by 150 'b'. With the 255 limit the edit keeps all 150 'a' and the first 105
  // 'b'.
  const std::string long300 = std::string(150, 'a') + std::string(150, 'b');
  std::string text = long300;
  QRect label, edit, ok, cancel;
  QSize client, grabbed;
  int maxLength = 0;
  QString editText, selected;
  QFont okFont, editFont;
  TDialogAnswer answer(Then(
      [&](QWidget *w) {
        client = w->size();
        grabbed = w->grab().size();
        label = w->findChild<QLabel *>()->geometry();
        auto *e = w->findChild<QLineEdit *>();
        edit = e->geometry();
        maxLength = e->maxLength();
        editText = e->text();
        selected = e->selectedText();
        editFont = e->font();
        for (QPushButton *b : w->findChildren<QPushButton *>()) {
          if (b->text() == "OK") {
            ok = b->geometry();
            okFont = b->font();
          }
          if (b->text() == "Відміна")
            cancel = b->geometry();
        }
      },
      ClickButton("OK")));
  ASSERT_TRUE(ShowInputQuery("Заголовок", "Введіть значення", text));
  // Label at 10,10, size 280x36, and the edit 10 px under it at y 56. In a 300 px client, Cancel
  // sits at 300 − 10 − 80 = 210 and OK at 210 − 10 − 80 = 120, both 15 px under the edit. The
  // client ends 13 px under them.
  EXPECT_EQ(label, QRect(10, 10, 280, 36));
  EXPECT_EQ(edit.left(), 10);
  EXPECT_EQ(edit.top(), 56);
  EXPECT_EQ(edit.width(), 280);
  EXPECT_EQ(ok, QRect(120, edit.bottom() + 1 + 15, 80, 24));
  EXPECT_EQ(cancel, QRect(210, edit.bottom() + 1 + 15, 80, 24));
  EXPECT_EQ(client, QSize(300, ok.bottom() + 1 + 13));
  EXPECT_EQ(grabbed, client);
  EXPECT_EQ(maxLength, 255);
  EXPECT_EQ(editText.toStdString(), long300.substr(0, 255));
  // The whole initial text starts selected.
  EXPECT_EQ(selected, editText);
  EXPECT_EQ(text, long300.substr(0, 255));
  // The edit font is checked only when GUIClass exists.
  if (GUIClass) {
    EXPECT_EQ(editFont, GUIClass->Font());
  }
  EXPECT_EQ(okFont, QApplication::font());

  // Cancel leaves the variable unchanged even though the edit was changed. Return accepts and
  // stores the new text.
  std::string kept = "старе";
  TDialogAnswer cancelAnswer(Then([](QWidget *w) { w->findChild<QLineEdit *>()->setText("нове"); },
                                  ClickButton("Відміна")));
  EXPECT_FALSE(ShowInputQuery("Заголовок", "Введіть", kept));
  EXPECT_EQ(kept, "старе");

  TDialogAnswer edited(Then([](QWidget *w) { w->findChild<QLineEdit *>()->setText("нове"); },
                            PressKey(Qt::Key_Return)));
  EXPECT_TRUE(ShowInputQuery("Заголовок", "Введіть", kept));
  EXPECT_EQ(kept, "нове");
}

// ------------------------------------------------------------ owner-drawn look

TEST(SetMenuOwnerDraw, PopupMenuColoursAndSeparator) {
  TImageList *images = GetCfgImageList();
  QMenu menu;
  QAction *first = menu.addAction(images->Icon(3), "Перший");
  QAction *hot = menu.addAction(images->Icon(4), "Другий");
  QAction *sep = menu.addSeparator();
  QAction *checked = menu.addAction("Третій");
  checked->setCheckable(true);
  checked->setChecked(true);
  SetMenuOwnerDraw(GUIClass, &menu);
  menu.popup(QPoint(20, 20));
  Pump();
  menu.setActiveAction(hot);
  Pump();
  const QImage img = menu.grab().toImage();

  // The separator row is 8 px high.
  EXPECT_EQ(menu.actionGeometry(sep).height(), 8);
  const QRect h = menu.actionGeometry(hot);
  // The hot item is filled with (145, 201, 247) and edged with (113, 169, 215).
  EXPECT_EQ(Pixel(img, h.right() - 3, h.center().y()), Rgb(145, 201, 247));
  EXPECT_EQ(Pixel(img, h.left(), h.center().y()), Rgb(113, 169, 215));
  const QColor column = ColorToQColor(MenuIconColumnColor(clMenu));
  const QRect f = menu.actionGeometry(first);
  // The icon column is the 16 px image width plus 6. Its colour is derived from clMenu, and the
  // separator also starts inside it.
  const int columnWidth = 16 + 6;
  EXPECT_EQ(Pixel(img, f.left() + columnWidth - 2, f.top() + 1), column);
  EXPECT_EQ(Pixel(img, f.right() - 3, f.center().y()), ColorToQColor(clMenu));
  const QRect s = menu.actionGeometry(sep);
  EXPECT_EQ(Pixel(img, s.left() + 2, s.top() + 1), column);
  // A checked item without an icon in a menu with images: the check box.
  const QRect c = menu.actionGeometry(checked);
  // A checked item without an icon gets a check box drawn in the hot colours.
  EXPECT_EQ(Pixel(img, c.left() + 2, c.top() + 2), Rgb(145, 201, 247));
  EXPECT_EQ(Pixel(img, c.left() + 1, c.top() + 1), Rgb(113, 169, 215));
  // Items are as high as the images + 6 or 1.5 font heights.
  EXPECT_EQ(f.height(), std::max(22, QFontInfo(menu.font()).pixelSize() * 3 / 2));
  menu.hide();
}

TEST(SetMenuOwnerDraw, ReachesSubmenusAtEveryDepth) {
  QMenuBar bar;
  QMenu *m1 = bar.addMenu("Система");
  QMenu *m2 = m1->addMenu("Вікна");
  QMenu *m3 = m2->addMenu("Ще");
  QMenu *other = bar.addMenu("Довідка");
  // Setting the style once on the bar must reach submenus three levels deep and the other top
  // menu.
  SetMenuOwnerDraw(GUIClass, &bar);
  for (QWidget *w : std::initializer_list<QWidget *>{&bar, m1, m2, m3, other})
    EXPECT_EQ(w->style(), GUIOwnerDrawStyle());
}

TEST(SetToolBarOwnerDraw, CheckedButtonIsFilled) {
  TImageList *images = GetCfgImageList24();
  QToolBar bar;
  bar.setIconSize(QSize(24, 24));
  // The style is set before any action is added, and buttons created later still carry it.
  SetToolBarOwnerDraw(GUIClass, &bar);
  QAction *on = bar.addAction(images->Icon(5), "Увімкнено");
  on->setCheckable(true);
  on->setChecked(true);
  QAction *off = bar.addAction(images->Icon(6), "Вимкнено");
  off->setCheckable(true);
  bar.show();
  Pump();
  const QImage img = bar.grab().toImage();
  const QRect onRect = bar.widgetForAction(on)->geometry();
  const QRect offRect = bar.widgetForAction(off)->geometry();
  EXPECT_EQ(bar.widgetForAction(on)->style(), GUIOwnerDrawStyle());
  // The checked button is filled to its inner corners. The unchecked one is not.
  EXPECT_EQ(Pixel(img, onRect.left() + 1, onRect.top() + 1), Rgb(145, 201, 247));
  EXPECT_EQ(Pixel(img, onRect.right() - 1, onRect.bottom() - 1), Rgb(145, 201, 247));
  EXPECT_NE(Pixel(img, offRect.left() + 1, offRect.top() + 1), Rgb(145, 201, 247));
}

// ---------------------------------------------------------------------- forms

namespace {
// Counts forms destroyed while their ModalResult is mrIgnore.
int gIgnoredOnDestroy = 0;
}

class TPassForm : public TForm {
  Q_OBJECT
public:
  ~TPassForm() override {
    if (ModalResult() == mrIgnore)
      ++gIgnoredOnDestroy;
  }
};
namespace plant {
// Its name differs from TFindRefForm only in letter order, and it sits in a namespace. Class-name
// matching has to strip the namespace and still tell the two apart.
class TFidnRefForm : public TForm {
  Q_OBJECT
public:
  ~TFidnRefForm() override {
    if (ModalResult() == mrIgnore)
      ++gIgnoredOnDestroy;
  }
};
} // namespace plant
class TFindRefForm : public TForm {
  Q_OBJECT
};

TEST(Forms, FindParentFormAndIsFormCreating) {
  TForm *outer = new TForm;
  QWidget *panel = new QWidget(outer);
  QWidget *control = new QWidget(panel);
  TForm *inner = new TForm(panel, Qt::Widget);
  QWidget *innerControl = new QWidget(inner);
  // The nearest enclosing TForm wins. A form itself, and null, give nullptr.
  EXPECT_EQ(FindParentForm(control), outer);
  EXPECT_EQ(FindParentForm(innerControl), inner);
  EXPECT_EQ(FindParentForm(outer), nullptr);
  EXPECT_EQ(FindParentForm(nullptr), nullptr);

  TForm *cached = nullptr;
  // Before AfterConstruction the form is still being built, and the empty variable is filled with
  // the found form.
  EXPECT_TRUE(IsFormCreating(control, cached)); // still being built
  EXPECT_EQ(cached, outer);
  outer->AfterConstruction();
  EXPECT_FALSE(IsFormCreating(control, cached));
  TForm *other = CreateForm<TForm>();
  TForm *given = other; // a filled variable is used as it is
  // A filled variable is not looked up again. Its form, already constructed, gives false.
  EXPECT_FALSE(IsFormCreating(control, given));
  EXPECT_EQ(given, other);

  QWidget loose;
  TForm *none = nullptr;
  // A widget with no form counts as creating and leaves the variable null.
  EXPECT_TRUE(IsFormCreating(&loose, none));
  EXPECT_EQ(none, nullptr);
  delete other;
  delete outer;
}

TEST(Forms, CloseRuntimeWindowsByExactClassName) {
  gIgnoredOnDestroy = 0;
  QPointer<TForm> pass = CreateForm<TPassForm>();
  QPointer<TForm> fidn = CreateForm<plant::TFidnRefForm>();
  QPointer<TForm> find = CreateForm<TFindRefForm>();
  EXPECT_EQ(FormClassName(fidn), "TFidnRefForm");
  // Only TPassForm and TFidnRefForm are closed, and both are destroyed with mrIgnore, giving 2.
  // QPointer becomes null on deletion.
  CloseRuntimeWindows();
  EXPECT_TRUE(pass.isNull());
  EXPECT_TRUE(fidn.isNull());
  ASSERT_FALSE(find.isNull());
  EXPECT_EQ(gIgnoredOnDestroy, 2);

  CloseFormsByClassName({"TFindRefForm"});
  EXPECT_TRUE(find.isNull());
  CloseFormsByClassName({}); // nothing open of those: nothing happens
}

TEST(PlaceControlOnScreen, MovesWindowByTheCurrentScreens) {
  QWidget w;
  w.resize(300, 100);
  const TScreenLayout screens = CurrentScreenLayout();
  ASSERT_FALSE(screens.Monitors.empty());
  // Asking for x = desktop width − 100 pushes the 300 px window left. On a 1024 px desktop it
  // lands at 1024 − 300 − 8 = 716.
  const QPoint want(screens.Desktop.width() - 100, 50);
  PlaceControlOnScreen(&w, want, want);
  EXPECT_EQ(w.pos(), PlaceOnScreen(screens, w.frameGeometry().size(), want, want));
  EXPECT_EQ(w.pos().x(), screens.Desktop.width() - 300 - 8);
}

// ------------------------------------------------------------------------ keys

TEST(IsKeyActive, ModifiersUpWithoutInput) {
  // With no input, the modifiers read as up. 0x41 is not tracked and also gives false.
  EXPECT_FALSE(IsKeyActive(VK_CONTROL));
  EXPECT_FALSE(IsKeyActive(VK_SHIFT));
  EXPECT_FALSE(IsKeyActive(VK_MENU));
  EXPECT_FALSE(IsKeyActive(0x41)); // a letter: not tracked
}

namespace {

// The X calls the test needs, loaded at run time so the test builds anywhere.
struct TXTest {
  // X types are passed as void* and plain integers, so no X headers are needed.
  void *x11 = nullptr, *xtst = nullptr;
  void *(*OpenDisplay)(const char *) = nullptr;
  int (*CloseDisplay)(void *) = nullptr;
  unsigned char (*KeysymToKeycode)(void *, unsigned long) = nullptr;
  int (*Sync)(void *, int) = nullptr;
  int (*QueryKeymap)(void *, char *) = nullptr;
  int (*FakeKeyEvent)(void *, unsigned, int, unsigned long) = nullptr;
  // Both libraries and all six symbols must resolve. Otherwise the test skips.
  bool Load() {
    x11 = dlopen("libX11.so.6", RTLD_NOW);
    xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst)
      return false;
    OpenDisplay = reinterpret_cast<decltype(OpenDisplay)>(dlsym(x11, "XOpenDisplay"));
    CloseDisplay = reinterpret_cast<decltype(CloseDisplay)>(dlsym(x11, "XCloseDisplay"));
    KeysymToKeycode = reinterpret_cast<decltype(KeysymToKeycode)>(dlsym(x11, "XKeysymToKeycode"));
    Sync = reinterpret_cast<decltype(Sync)>(dlsym(x11, "XSync"));
    QueryKeymap = reinterpret_cast<decltype(QueryKeymap)>(dlsym(x11, "XQueryKeymap"));
    FakeKeyEvent = reinterpret_cast<decltype(FakeKeyEvent)>(dlsym(xtst, "XTestFakeKeyEvent"));
    return OpenDisplay && CloseDisplay && KeysymToKeycode && Sync && QueryKeymap && FakeKeyEvent;
  }
};

} // namespace

// Run under "xvfb-run -a": Caps Lock pressed and released through XTest
// reads as active while the key is up.
TEST(IsKeyActive, CapsLockToggledWhileKeyUp) {
  const char *display = getenv("DISPLAY");
  if (!display || !*display)
    GTEST_SKIP() << "no X display (run under xvfb-run -a)";
  TXTest x;
  if (!x.Load())
    GTEST_SKIP() << "libX11/libXtst not available";
  void *dpy = x.OpenDisplay(nullptr);
  if (!dpy)
    GTEST_SKIP() << "X display cannot be opened";
  // Keycode 0 means Caps Lock has no key on this display.
  const unsigned caps = x.KeysymToKeycode(dpy, 0xFFE5); // XK_Caps_Lock
  ASSERT_NE(caps, 0u);
  // Press, release, then XSync, so the server has handled both before the state is read.
  auto tap = [&] {
    x.FakeKeyEvent(dpy, caps, 1, 0);
    x.FakeKeyEvent(dpy, caps, 0, 0);
    x.Sync(dpy, 0);
  };
  const bool before = IsKeyActive(VK_CAPITAL);
  tap();
  // XQueryKeymap fills a 256-bit map with one bit per keycode. For example, keycode 66 is bit 2 of
  // byte 8.
  char keys[32] = {};
  x.QueryKeymap(dpy, keys);
  EXPECT_FALSE(keys[caps / 8] & (1 << (caps % 8))); // the key is up
  EXPECT_NE(IsKeyActive(VK_CAPITAL), before);
  if (!before) {
    EXPECT_TRUE(IsKeyActive(VK_CAPITAL));
  }
  // A second tap restores the starting toggle state.
  tap();
  EXPECT_EQ(IsKeyActive(VK_CAPITAL), before);
  x.CloseDisplay(dpy);
}

#include "HWUtilsDialogs_gui_test.moc"
