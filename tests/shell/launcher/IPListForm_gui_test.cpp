// The plant and server list window as the settings dialog: the password
// field's mask, and its default and cancel buttons (Enter in a field
// confirms, Esc closes with Cancel).
#include "HWUtilsFiles.h"
#include "OwnDisplay.h"
#include "TestEnv.h"
#include "hints/HintManager.h"
#include "launcher/IPListForm.h"
#include "rtl/IniFiles.h"
#include "system/PlatformOS.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QCursor>
#include <QTreeWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace {

// With an X display the window runs on the real platform, on a server of
// its own: the pointer test moves the X server's pointer.
const bool gRealPlatform = [] {
  if (!scada_test::StartOwnDisplay() && getenv("DISPLAY"))
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}();

class IPListDialog : public ::testing::Test {
protected:
  void SetUp() override {
    OpenLauncherIni();
    std::remove(LauncherIni->FileName().c_str());
    std::string cache = GlobalFactoryCachePath();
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
    f->FView->setCurrentItem(c.ServerSelected ? plant->child(1) : plant);
    ASSERT_EQ(f->ChooseButton->isEnabled(), c.ServerSelected);
    ActiveServerItem = nullptr;
    TModalResult afterKey = mrNone;
    QTimer::singleShot(0, f, [&] {
      c.Target->setFocus();
      QKeyEvent key(QEvent::KeyPress, c.Key, c.Modifiers);
      QCoreApplication::sendEvent(c.Target, &key);
      afterKey = f->ModalResult();
      if (afterKey == mrNone)
        f->SetModalResult(mrAbort); // still open: end the dialog here
    });
    TModalResult result = f->ShowModal();
    EXPECT_EQ(afterKey, c.Expected);
    EXPECT_EQ(result, c.Expected == mrNone ? mrAbort : c.Expected);
    EXPECT_FALSE(f->isVisible());
    if (c.Expected == mrOk) {
      ASSERT_NE(ActiveServerItem, nullptr);
      EXPECT_EQ(ActiveServerItem->name, "S2");
    }
  }
  EXPECT_EQ(f->DefaultButton(), f->ChooseButton);
  EXPECT_EQ(f->CancelButton(), f->Button2);
  EXPECT_TRUE(f->ChooseButton->isDefault());
}

namespace {

// The visible controls of a window, in window coordinates; containers
// (panels, the group box around its radio buttons) only where they draw a
// caption of their own.
std::vector<QWidget *> VisibleControls(QWidget *window) {
  std::vector<QWidget *> out;
  for (QWidget *w : window->findChildren<QWidget *>()) {
    if (!w->isVisibleTo(window) || w->isWindow())
      continue;
    if (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w) ||
        qobject_cast<QLineEdit *>(w) || qobject_cast<QTreeWidget *>(w))
      out.push_back(w);
  }
  return out;
}

QRect InWindow(QWidget *w, QWidget *window) {
  return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

} // namespace

// The settings part of the window is laid out by its content: at the
// window's design and minimum sizes, and with a larger font, no two visible
// controls overlap and every caption has the room it asks for.
TEST_F(IPListDialog, ControlsNeitherOverlapNorClipTheirCaptions) {
  struct {
    const char *Case;
    QSize Size;
    int FontPt; // 0: the system font
  } cases[] = {{"design size", QSize(570, 620), 0},
               {"minimum size", QSize(550, 450), 0},
               {"large font", QSize(570, 620), 12}};
  const QFont appFont = QApplication::font();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    delete IPListForm;
    if (c.FontPt) {
      QFont f = appFont;
      f.setPointSize(c.FontPt);
      QApplication::setFont(f);
    }
    IPListForm = CreateForm<TIPListForm>();
    TIPListForm *f = IPListForm;
    f->FView->setCurrentItem(f->FView->topLevelItem(0)->child(0));
    f->show();
    f->resize(c.Size.expandedTo(f->minimumSize()));
    WaitProcessingMessages([] { return false; }, 100);
    EXPECT_GE(f->height(), c.Size.height());
    std::vector<QWidget *> controls = VisibleControls(f);
    ASSERT_GE(controls.size(), 15u);
    for (size_t i = 0; i < controls.size(); ++i) {
      QWidget *a = controls[i];
      QRect ra = InWindow(a, f);
      EXPECT_TRUE(f->rect().contains(ra)) << a->metaObject()->className() << " " << a->objectName().toStdString();
      for (size_t j = i + 1; j < controls.size(); ++j) {
        QWidget *b = controls[j];
        if (a->isAncestorOf(b) || b->isAncestorOf(a))
          continue;
        QRect rb = InWindow(b, f);
        EXPECT_FALSE(ra.intersects(rb))
            << a->metaObject()->className() << " '" << a->property("text").toString().toStdString()
            << "' " << ra.x() << "," << ra.y() << " " << ra.width() << "x" << ra.height() << " and "
            << b->metaObject()->className() << " '" << b->property("text").toString().toStdString()
            << "' " << rb.x() << "," << rb.y() << " " << rb.width() << "x" << rb.height();
      }
      QString text = a->property("text").toString();
      if ((qobject_cast<QLabel *>(a) || qobject_cast<QAbstractButton *>(a)) && !text.isEmpty()) {
        QSize want = a->minimumSizeHint().expandedTo(a->sizeHint());
        if (auto *l = qobject_cast<QLabel *>(a); l && l->wordWrap())
          want = QSize(0, l->heightForWidth(l->width()));
        EXPECT_GE(a->width(), want.width()) << text.toStdString();
        EXPECT_GE(a->height(), want.height()) << text.toStdString();
      }
    }
    // The group box's caption and its three items.
    QGroupBox *g = f->ConnectionType;
    EXPECT_GE(g->height(), g->minimumSizeHint().height());
    EXPECT_GE(g->width(), g->minimumSizeHint().width());
    f->hide();
    QApplication::setFont(appFont);
  }
}

// The node's hint with the real pointer (the X server moves it and sends the
// motion): it appears over a server node in the application's hint window,
// stays however long the pointer rests there, and goes when the pointer
// leaves the node; Qt's own tool tip never opens.
TEST_F(IPListDialog, NodeHintStaysUntilThePointerLeavesTheNode) {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    GTEST_SKIP() << "needs an X display (xvfb-run)";
  TIPListForm *f = IPListForm;
  f->FView->expandAll();
  f->move(40, 40);
  f->show();
  f->activateWindow();
  ASSERT_TRUE(WaitProcessingMessages([&] { return f->isActiveWindow(); }, 5000));
  QTreeWidgetItem *node = f->FView->topLevelItem(0)->child(1);
  QRect r = f->FView->visualItemRect(node);
  QWidget *vp = f->FView->viewport();
  auto open = [] { return HintLayer::CurrentHintWindow() != nullptr; };
  QCursor::setPos(vp->mapToGlobal(QPoint(r.left() + 10, r.center().y())));
  ASSERT_TRUE(WaitProcessingMessages(open, 3000));
  const std::string hint = HintLayer::CurrentHintWindow()->HintText();
  EXPECT_EQ(hint.rfind("caption        = Two\r", 0), 0u) << hint;
  EXPECT_NE(dynamic_cast<TScadaHintWindow *>(HintLayer::CurrentHintWindow()), nullptr);
  // Past the view's own tooltip pause (0.7 s) and more.
  SleepProcessingMessages(2500);
  ASSERT_TRUE(open());
  EXPECT_EQ(HintLayer::CurrentHintWindow()->HintText(), hint);
  EXPECT_FALSE(QToolTip::isVisible());
  EXPECT_EQ(f->HintBuilds(), 1);
  // A small move on the same node changes nothing.
  QCursor::setPos(vp->mapToGlobal(QPoint(r.left() + 30, r.center().y())));
  SleepProcessingMessages(500);
  EXPECT_TRUE(open());
  EXPECT_EQ(f->HintBuilds(), 1);
  // Below the last node: no node, no hint.
  QCursor::setPos(vp->mapToGlobal(QPoint(r.left() + 10, vp->height() - 5)));
  EXPECT_TRUE(WaitProcessingMessages([&] { return !open(); }, 3000));
  EXPECT_FALSE(QToolTip::isVisible());
}
