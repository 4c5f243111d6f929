// The mimic-window base: designed files (components by class, dotted and
// referenced names, pictures, old names) following their tags, the shared
// context menu and its actions with and without a runtime main window, the
// refresh tick, access by user groups, the always-maximized mode, wheel
// forwarding and the refresh after re-binding.
#include "../../core/support/DataBaserDoubles.h"
#include "../../core/tags/TagTestPlant.h"

#include "DialogAnswer.h"
#include "HWUtilsFiles.h"
#include "ScadaSync.h"
#include "TestEnv.h"
#include "base/ScadaLimits.h"
#include "base/ScadaUtils.h"
#include "forms/MnemoFormUnit.h"
#include "runtime/MnemoPopup.h"
#include "forms/ScadaFormCopy.h"
#include "gauge/SGauge.h"
#include "hints/HintManager.h"
#include "items/HWUsers.h"
#include "lamps/SLights2.h"
#include "net/HWUtilsDownload.h"
#include "rtl/IniFiles.h"
#include "text/SLabel.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace tagtest;

namespace doubles {
// A trend chart by its class name, and a class derived from it.
class TTrand : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;
  // Counts the wheel events delivered straight to this widget.
  int Wheels = 0;

protected:
  void wheelEvent(QWheelEvent *e) override {
    ++Wheels;
    // Accepting the event stops it from reaching parent widgets, so any scroll-bar movement seen
    // in a test came from elsewhere.
    e->accept();
  }
};
// Its class name differs from TTrand's. The wheel test shows it gets no wheel events, so the match
// there is by exact class.
class TMyTrand : public TTrand {
  Q_OBJECT
public:
  using TTrand::TTrand;
};

// The runtime main window as the mimic window sees it.
class TMainDouble : public TForm, public TCustomMainFormSeam, public IMnemoMainWindow {
  Q_OBJECT
public:
  // Reports runtime mode rather than configurator mode to the mimic window.
  bool IsConfigurator() const override { return false; }
  void ShowToolBarAlarm(const std::string &, bool, TColor, bool) override {}
  // Records the component's name, the Y range truncated to int, and "new" for a new window. For
  // example: ShowTrand Level 10..50 new.
  void ShowTrand(QWidget *, QObject *component, int, int, double minY, double maxY,
                 bool newWindow) override {
    Calls.push_back("ShowTrand " + component->objectName().toStdString() + " " +
                    std::to_string(static_cast<int>(minY)) + ".." +
                    std::to_string(static_cast<int>(maxY)) + (newWindow ? " new" : ""));
  }
  // RemoteControl and ShowSettingsWindow record only the tag's name.
  void RemoteControl(TTag *tag) override { Calls.push_back("RemoteControl " + tag->GetName()); }
  void ShowSettingsWindow(TTag *tag) override {
    Calls.push_back("ShowSettingsWindow " + tag->GetName());
  }
  // Page and URL requests are recorded with a prefix, so the menu test can tell which of the two
  // was used.
  void OpenServerPage(const std::string &path) override { Calls.push_back("page " + path); }
  void OpenUrl(const std::string &url) override { Calls.push_back("url " + url); }
  TForm *ShowAlarmJournal() override { return nullptr; }
  // Counts the calls and then runs the optional hook, so a test can switch the logged-in user
  // during the call.
  void ChangeUser() override {
    ++UserChanges;
    if (OnChangeUser)
      OnChangeUser();
  }
  int UserChanges = 0;
  std::function<void()> OnChangeUser;
  std::vector<std::string> Calls;
};
} // namespace doubles

namespace {

// A mimic window that counts its refreshes.
class TCountingMnemo : public TMnemoForm {
  Q_OBJECT
public:
  using TMnemoForm::TMnemoForm;
  // Refreshes counts WM_TAG_REFRESH messages; DoRefreshes counts DoRefresh calls.
  int Refreshes = 0, DoRefreshes = 0;
  // Replaces the base DoRefresh body with a counter only.
  void DoRefresh() override { ++DoRefreshes; }

protected:
  void WndProc(TMessage &m) override {
    if (m.Msg == WM_TAG_REFRESH)
      ++Refreshes;
    // Counting happens before the base handler runs, so the message is still processed normally.
    TMnemoForm::WndProc(m);
  }
};

struct TFormDeleter {
  // Deletes through a TForm pointer. Owned<T> wraps forms in unique_ptr with this deleter.
  void operator()(TForm *f) const { delete f; }
};
template <class T> using Owned = std::unique_ptr<T, TFormDeleter>;

void Tick(TForm *f) {
  TMessage m;
  // Dispatch delivers the tick synchronously to the form's handler, without going through the
  // event queue.
  m.Msg = WM_TAG_TICK;
  f->Dispatch(m);
}

std::string ReadLogTail() {
  // Returns the whole log file. The design test searches it for the names of properties that could
  // not be applied.
  return scada_test::ReadFileBytes(GetLogFileName());
}

void WriteText(const std::string &path, const std::string &text) {
  scada_test::WriteFileBytes(path, text);
}

// A mimic plant: a word device with tags "A" (ID 101), "B" (102), "C" (103).
struct TMimicPlant {
  // Tags A, B and C are words 0, 1 and 2 of little-endian word memory on device V. Their IDs 101
  // to 103 match the TagID values in the design.
  TMimicPlant() {
    device = plant.AddDevice<TImageDevice>("V");
    mem = device->UseMemory(memWord, BO_LittleEndian, 8);
    MakeGood(*mem);
    a = BindTag(plant, device, 0, DtWord, DtWord, "A");
    b = BindTag(plant, device, 1, DtWord, DtWord, "B");
    c = BindTag(plant, device, 2, DtWord, DtWord, "C");
    a->SetID(101);
    b->SetID(102);
    c->SetID(103);
  }
  void Put(int address, uint16_t v) {
    // The value is split low byte first at byte offset address*2. Put(1, 40) writes 0x28, 0x00 at
    // offset 2. The update object is created after the write, and tests then process events to see
    // components follow.
    PutBytes(*mem, address * 2, {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
    TMemoryUpdate u(*mem);
  }
  TTagPlant plant;
  TImageDevice *device;
  TMemory *mem;
  TTag *a, *b, *c;
};

// Test design: tag-bound components with dotted Limits.N names, a picture list referenced by name
// through Limits.N.@ImageList, an unknown NoSuchName that should be logged, a BiDiMode that should
// not be, and a plain QLabel with a Tag.
const char *kDesign = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>Mimic</class>
 <widget class="QWidget" name="Mimic">
  <property name="geometry"><rect><x>0</x><y>0</y><width>400</width><height>300</height></rect></property>
  <property name="windowTitle"><string>Котельня</string></property>
  <property name="UsersGroupToView"><string></string></property>
  <widget class="TScadaImageList" name="Pictures">
   <property name="Images.0.Image"><string>red.png</string></property>
   <property name="Images.1.Image"><string>green.png</string></property>
  </widget>
  <widget class="TScadaLabel" name="Level">
   <property name="geometry"><rect><x>10</x><y>10</y><width>80</width><height>20</height></rect></property>
   <property name="TagID"><number>101</number></property>
   <property name="TextFormat"><string>%d</string></property>
   <property name="Hinter.HintFormat"><string>рівень</string></property>
   <property name="Limits.0.LowLimit"><double>10</double></property>
   <property name="Limits.0.HighLimit"><double>20</double></property>
   <property name="Limits.0.Color"><number>255</number></property>
   <property name="BiDiMode"><number>0</number></property>
  </widget>
  <widget class="TScadaGauge" name="Bar">
   <property name="geometry"><rect><x>10</x><y>40</y><width>20</width><height>100</height></rect></property>
   <property name="TagID"><number>102</number></property>
   <property name="MaxValue"><double>100</double></property>
  </widget>
  <widget class="TScadaLight2" name="Lamp">
   <property name="geometry"><rect><x>50</x><y>40</y><width>20</width><height>20</height></rect></property>
   <property name="TagID"><number>103</number></property>
   <property name="Limits.0.LowLimit"><double>0</double></property>
   <property name="Limits.0.HighLimit"><double>1</double></property>
   <property name="Limits.0.Color"><number>255</number></property>
   <property name="Limits.1.LowLimit"><double>1</double></property>
   <property name="Limits.1.HighLimit"><double>2</double></property>
   <property name="Limits.1.Color"><number>65280</number></property>
  </widget>
  <widget class="TScadaImage" name="Valve">
   <property name="geometry"><rect><x>90</x><y>40</y><width>16</width><height>16</height></rect></property>
   <property name="TagID"><number>103</number></property>
   <property name="Limits.0.LowLimit"><double>0</double></property>
   <property name="Limits.0.HighLimit"><double>1</double></property>
   <property name="Limits.0.@ImageList"><string>Pictures</string></property>
   <property name="Limits.0.ImageIndex"><number>0</number></property>
   <property name="Limits.1.LowLimit"><double>1</double></property>
   <property name="Limits.1.HighLimit"><double>2</double></property>
   <property name="Limits.1.@ImageList"><string>Pictures</string></property>
   <property name="Limits.1.ImageIndex"><number>1</number></property>
   <property name="NoSuchName"><number>1</number></property>
  </widget>
  <widget class="QLabel" name="Note">
   <property name="geometry"><rect><x>200</x><y>10</y><width>80</width><height>20</height></rect></property>
   <property name="text"><string>Примітка</string></property>
   <property name="Tag"><number>7</number></property>
  </widget>
 </widget>
</ui>
)";

// Writes the two pictures next to the design so the picture list finds them by their bare file
// names. dir is concatenated directly and must end with a separator.
std::string WriteDesign(const std::string &dir) {
  QImage red(4, 4, QImage::Format_RGB32);
  red.fill(Qt::red);
  red.save(QString::fromStdString(dir + "red.png"));
  QImage green(4, 4, QImage::Format_RGB32);
  green.fill(Qt::green);
  green.save(QString::fromStdString(dir + "green.png"));
  WriteText(dir + "Mimic.ui", kDesign);
  return dir + "Mimic.ui";
}

} // namespace

TEST(MnemoPure, TickLimitAndGroupTexts) {
  // The limit is 1000 divided by the interval, using integer division: 200 gives 5, 1500 gives 0
  // and 2 gives 500. Zero or negative intervals give 5.
  EXPECT_EQ(MnemoTickLimit(200), 5);
  EXPECT_EQ(MnemoTickLimit(1000), 1);
  EXPECT_EQ(MnemoTickLimit(1500), 0);
  EXPECT_EQ(MnemoTickLimit(0), 5);
  EXPECT_EQ(MnemoTickLimit(-3), 5);
  EXPECT_EQ(MnemoTickLimit(2), 500);
  // Splitting on ';' trims spaces and drops empty parts. The question lists several groups,
  // separated by \r pairs, or names a single group in quotes.
  EXPECT_EQ(SplitUsersGroups("A; B;;"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(GroupRefusalQuestion("ivan", {"A", "B"}, "W"),
            "Користувач ivan не належить групам:\r\rA\r\rB\r\r\rЗаборонено доступ до вікна "
            "\"W\"\r\rЗмінити користувача?");
  EXPECT_EQ(GroupRefusalQuestion("ivan", {"A"}, "W"),
            "Користувач ivan не належить групі \"A\".\r\rЗаборонено доступ до вікна "
            "\"W\"\r\rЗмінити користувача?");
  EXPECT_EQ(GroupRefusalText("ivan", "W"),
            "Користувачеві ivan \r  заборонений перегляд вікна \"W\"");
}

TEST(MnemoDesign, LoadsComponentsThatFollowTheirTags) {
  TMimicPlant p;
  const std::string path = WriteDesign(scada_test::MakeTempDir("mnemo"));
  Owned<TMnemoForm> form(LoadMnemoForm(path));
  ASSERT_TRUE(form);
  EXPECT_FALSE(form->IsCreating());
  EXPECT_EQ(form->windowTitle(), "Котельня");
  EXPECT_EQ(form->objectName(), "Mimic");
  // The settings section and the content widget's name both come from the design's names.
  EXPECT_EQ(form->GetSettingsSection(), "TMimic1");
  EXPECT_EQ(form->Content()->objectName(), "Mimic");
  // The owned components in document order; the picture list belongs to the form.
  std::vector<std::string> names;
  for (QObject *c : OwnedComponents(form.get()))
    names.push_back(c->objectName().toStdString());
  // The owned components come in document order. The picture list is parented to the form itself,
  // not to the content widget.
  EXPECT_EQ(names, (std::vector<std::string>{"Pictures", "Level", "Bar", "Lamp", "Valve", "Note"}));
  auto *pictures = qobject_cast<TScadaImageList *>(FindFormComponent(form.get(), "Pictures"));
  ASSERT_NE(pictures, nullptr);
  EXPECT_EQ(pictures->parent(), form.get());
  EXPECT_EQ(pictures->getCount(), 2);

  auto *label = form->findChild<TScadaLabel *>("Level");
  auto *gauge = form->findChild<TScadaGauge *>("Bar");
  auto *lamp = form->findChild<TScadaLight2 *>("Lamp");
  auto *valve = form->findChild<TScadaImage *>("Valve");
  ASSERT_TRUE(label && gauge && lamp && valve);
  EXPECT_EQ(label->Tag(), p.a);
  EXPECT_EQ(gauge->Tag(), p.b);
  EXPECT_EQ(lamp->Tag(), p.c);
  EXPECT_EQ(label->Hinter()->HintFormat(), QString("рівень"));
  ASSERT_EQ(label->Limits()->Count(), 1);
  ASSERT_EQ(lamp->Limits()->Count(), 2);
  EXPECT_EQ(valve->Limits()->GetItem(1)->ImageList(), pictures);
  // The stored names were applied and removed; a plain widget keeps its own.
  EXPECT_TRUE(label->dynamicPropertyNames().isEmpty());
  EXPECT_TRUE(valve->dynamicPropertyNames().isEmpty());
  EXPECT_EQ(GetControlTag(form->findChild<QLabel *>("Note")), 7);
  EXPECT_NE(ReadLogTail().find("Valve.NoSuchName"), std::string::npos);
  EXPECT_EQ(ReadLogTail().find("Level.BiDiMode"), std::string::npos);

  // A=15 falls in the label's 10..20 limit and gives colour 255. C=1 selects the second limit,
  // both for the lamp colour and for the valve's picture 1. C=0 then switches both to the first
  // limit.
  p.Put(0, 15);
  p.Put(1, 40);
  p.Put(2, 1);
  QApplication::processEvents();
  EXPECT_EQ(label->GetValueText(), "15");
  EXPECT_EQ(label->Color(), 255);
  EXPECT_DOUBLE_EQ(gauge->Value(), 40);
  EXPECT_EQ(lamp->BrushColor(), 65280);
  ASSERT_NE(valve->CurrentPicture(), nullptr);
  EXPECT_EQ(valve->CurrentPicture(), pictures->GetPicture(1));
  p.Put(2, 0);
  QApplication::processEvents();
  EXPECT_EQ(lamp->BrushColor(), 255);
  EXPECT_EQ(valve->CurrentPicture(), pictures->GetPicture(0));
}

TEST(MnemoDesign, OpenByPlainNameOnly) {
  TMimicPlant p;
  const std::string dir = scada_test::MakeTempDir("mnemo");
  WriteDesign(dir);
  Owned<TMnemoForm> form(OpenMnemoFormByName("Mimic", dir));
  EXPECT_TRUE(form);
  // Only a plain name is accepted: a relative path such as ../Mimic and a name with no file both
  // return null.
  EXPECT_EQ(OpenMnemoFormByName("../Mimic", dir), nullptr);
  EXPECT_EQ(OpenMnemoFormByName("Missing", dir), nullptr);
}

TEST(MnemoMenu, EntriesAndTheControlsThatGetThem) {
  TMimicPlant p;
  Owned<TMnemoForm> form(LoadMnemoForm(WriteDesign(scada_test::MakeTempDir("mnemo"))));
  ASSERT_TRUE(form);
  std::string dump;
  // Each line reads objectName|text|i, where a separator's text shows as - and i marks an icon.
  // Unnamed separators therefore begin with |.
  for (QAction *a : form->PopupMenu()->actions())
    dump += a->objectName().toStdString() + "|" +
            (a->isSeparator() ? std::string("-") : a->text().toStdString()) + "|" +
            (a->icon().isNull() ? "" : "i") + "\n";
  EXPECT_EQ(dump, "TrandMenu|Графік|i\n"
                  "TrandMenuNew|Графік в новому вікні|\n"
                  "menuSeparator|-|\n"
                  "CtrlMenu|Дистанційне керування...|i\n"
                  "|-|\n"
                  "RegMenu|Налаштування...|i\n"
                  "PLCInputMenu|Вхід ПЛК|i\n"
                  "PLCOutputMenu|Вихід ПЛК|i\n"
                  "VexaHintMenu|ВЕКСHint|i\n"
                  "VexaMenu|ВЕКС|i\n"
                  "SimulateMenu|Вхід ПЛК - симуляція|i\n"
                  "SimulateMenu2|Тег - симуляція|i\n"
                  "|-|\n"
                  "AlarmMenu|Повідомлення|i\n"
                  "AlarmAllMenu|Всі повідомлення|i\n"
                  "EventMenu|Події|i\n"
                  "ReportMenu|Звіт|i\n"
                  "|-|\n"
                  "HelpMenu|Допомога|i\n");
  // Only tag-bound components receive the custom context menu; the plain QLabel keeps the default
  // menu policy.
  for (const char *name : {"Level", "Bar", "Lamp", "Valve"})
    EXPECT_EQ(form->findChild<QWidget *>(name)->contextMenuPolicy(), Qt::CustomContextMenu) << name;
  EXPECT_EQ(form->findChild<QWidget *>("Note")->contextMenuPolicy(), Qt::DefaultContextMenu);
}

TEST(MnemoMenu, ActionsWithAndWithoutTheMainWindow) {
  TMimicPlant p;
  Owned<TMnemoForm> form(LoadMnemoForm(WriteDesign(scada_test::MakeTempDir("mnemo"))));
  ASSERT_TRUE(form);
  auto *label = form->findChild<TScadaLabel *>("Level");
  std::vector<std::string> simulated;
  // The hook records tag, component and mode. The test shows SimulateMenu2 passing mode 0 and
  // SimulateMenu passing mode 1.
  MnemoHooks().ShowSimulatedValue = [&](TTag *tag, QWidget *c, int mode) {
    simulated.push_back(tag->GetName() + " " + c->objectName().toStdString() + " " +
                        std::to_string(mode));
  };
  // A launcher-like main form: nothing is prepared, simulation still opens.
  TForm launcher;
  // A plain TForm as main form offers no main-window interface. Of the two entries run, only
  // simulation reaches the hook, and with no MaxY on the label PopupMaxY reads 100.
  SetMainForm(&launcher);
  form->PopupFor(label, QPoint(5, 5));
  form->PopupMenu()->hide();
  SetMenuEntryTag(form->MenuItem("SimulateMenu2"), p.a);
  SetMenuEntryTag(form->MenuItem("ReportMenu"), p.a);
  form->RunMenuItem("SimulateMenu2");
  form->RunMenuItem("ReportMenu");
  EXPECT_EQ(simulated, (std::vector<std::string>{"A Level 0"}));
  EXPECT_DOUBLE_EQ(form->PopupMaxY, 100);

  doubles::TMainDouble main;
  // The MinY and MaxY dynamic properties on the label feed both the Y range passed to ShowTrand
  // and PopupMaxY.
  label->setProperty("MaxY", 50.0);
  label->setProperty("MinY", 10.0);
  SetMainForm(&main);
  form->PopupFor(label, QPoint(5, 5));
  form->PopupMenu()->hide();
  // The popup preparation gave every entry the label's tag.
  EXPECT_EQ(MenuEntryTag(form->MenuItem("CtrlMenu")), p.a);
  EXPECT_DOUBLE_EQ(form->PopupMaxY, 50);
  for (const char *name : {"TrandMenu", "TrandMenuNew", "ReportMenu", "CtrlMenu", "RegMenu",
                           "SimulateMenu", "HelpMenu"})
    form->RunMenuItem(name);
  // Setting ProgramName changes the report page path to R/PlantRCP.php with the same query string.
  ProgramName = "Plant";
  form->RunMenuItem("ReportMenu");
  // Seven entries are run, but the first six calls are checked by position and only the last by
  // back(). So the count is only bounded from below.
  ASSERT_GE(main.Calls.size(), 6u);
  EXPECT_EQ(main.Calls[0], "ShowTrand Level 10..50");
  EXPECT_EQ(main.Calls[1], "ShowTrand Level 10..50 new");
  EXPECT_NE(main.Calls[2].find("RCP.php?tagID=101&tmstep=240"), std::string::npos);
  EXPECT_EQ(main.Calls[3], "RemoteControl A");
  EXPECT_EQ(main.Calls[4], "ShowSettingsWindow A");
  EXPECT_EQ(main.Calls.back(), "page R/PlantRCP.php?tagID=101&tmstep=240");
  EXPECT_EQ(simulated.back(), "A Level 1");
  // An entry whose tag went does nothing.
  main.Calls.clear();
  // Once the tag is deleted from the plant, its menu entry no longer reaches the main window.
  p.plant.Delete(p.a);
  form->RunMenuItem("CtrlMenu");
  EXPECT_TRUE(main.Calls.empty());
  // The main form and the simulation hook are global, so both are cleared before later tests run.
  SetMainForm(nullptr);
  MnemoHooks().ShowSimulatedValue = nullptr;
}

TEST(MnemoTick, RefreshEveryNthTickByTimerInterval) {
  struct Case {
    int interval; // 0: no system device
    int ticks, refreshes;
  };
  for (const Case &c :
       {Case{200, 10, 2}, Case{1000, 3, 3}, Case{1500, 3, 3}, Case{0, 10, 2}, Case{2, 1000, 2}}) {
    std::unique_ptr<TTagPlant> plant;
    if (c.interval) {
      plant = std::make_unique<TTagPlant>();
      plant->System->SetTimerInterval(c.interval);
    }
    Owned<TCountingMnemo> form(CreateForm<TCountingMnemo>());
    const bool phase = form->BlinkPhase();
    for (int i = 0; i < c.ticks; ++i)
      Tick(form.get());
    EXPECT_EQ(form->Refreshes, c.refreshes) << c.interval;
    // The blink phase flips on each refresh, so an odd refresh count leaves it inverted.
    EXPECT_EQ(form->BlinkPhase(), c.refreshes % 2 ? !phase : phase) << c.interval;
  }
}

TEST(MnemoTick, TheClockReachesItAndAClosedWindowGetsNone) {
  TTagPlant plant;
  plant.System->SetTimerInterval(1000);
  QPointer<TCountingMnemo> form = CreateForm<TCountingMnemo>();
  // The clock reaches the window through the event loop. The refresh is counted only after
  // processEvents.
  NotifyClockListeners(1);
  QApplication::processEvents();
  EXPECT_EQ(form->Refreshes, 1);
  form->show();
  form->close();
  QApplication::processEvents();
  // Flushing deferred deletes destroys the closed window, which the null QPointer confirms before
  // the clock fires again.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  NotifyClockListeners(2); // a freed listener would be touched here
  QApplication::processEvents();
}

namespace {

// A users database with groups A and B; "ivan" in B, "petro" in neither.
struct TGroupPlant {
  // Builds a users database with Users and Groups folders. Only group B holds a reference, set to
  // point at ivan.
  TGroupPlant() {
    auto *db = AddSoftwareItem(plant, new THWUsersDataBaser("Users"));
    THWItem *users = new THWItem("Users");
    db->AddChild(users);
    THWItem *groups = new THWItem("Groups");
    db->AddChild(groups);
    ivan = new TUserObject("ivan");
    petro = new TUserObject("petro");
    THWItem *iu = ivan, *pu = petro;
    users->AddChild(iu);
    users->AddChild(pu);
    THWItem *ga = new TGroupObject("A");
    THWItem *gb = new TGroupObject("B");
    groups->AddChild(ga);
    groups->AddChild(gb);
    THWItem *ref = new TUserRefObject("ivan");
    gb->AddChild(ref);
    static_cast<TUserRefObject *>(ref)->SetUserRef(ivan);
  }
  TTagPlant plant;
  TUserObject *ivan, *petro;
};

} // namespace

TEST(MnemoGroups, MemberOpensQuietlyOthersAreAskedAndClosed) {
  TGroupPlant g;
  doubles::TMainDouble main;
  SetMainForm(&main);
  {
    // Ivan is in B, so the window opens with no dialog and stays visible.
    g.plant.System->SetCurrentUser(g.ivan, false);
    QPointer<TMnemoForm> form = CreateForm<TMnemoForm>();
    form->SetUsersGroupToView("a;B");
    form->setWindowTitle("W");
    EXPECT_TRUE(form->UserMayView());
    form->show();
    QApplication::processEvents();
    EXPECT_TRUE(form && form->isVisible());
    delete form;
  }
  {
    g.plant.System->SetCurrentUser(g.petro, false);
    QPointer<TMnemoForm> form = CreateForm<TMnemoForm>();
    form->SetUsersGroupToView("A;B");
    form->setWindowTitle("W");
    QString text;
    // The answer helper captures the box text before clicking No. The box shows the group list
    // separated by line feeds.
    scada_test::TDialogAnswer no(scada_test::Then(
        [&](QWidget *w) {
          if (auto *box = qobject_cast<QMessageBox *>(w))
            text = box->text();
        },
        scada_test::ClickButton("Ні")));
    form->show();
    QTRY_VERIFY(no.Answered());
    EXPECT_NE(text.indexOf("групам:\n\nA\n\nB\n"), -1) << text.toStdString();
    // Answering No closes the window until it is deleted, without asking the main window to change
    // the user.
    QTRY_VERIFY(form.isNull());
    EXPECT_EQ(main.UserChanges, 0);
  }
  {
    // Yes: the login switches to a member, and the window stays.
    g.plant.System->SetCurrentUser(g.petro, false);
    // The hook switches the login to ivan inside ChangeUser. The re-check after Yes then passes,
    // and the window stays.
    main.OnChangeUser = [&] { g.plant.System->SetCurrentUser(g.ivan, false); };
    QPointer<TMnemoForm> form = CreateForm<TMnemoForm>();
    form->SetUsersGroupToView("B");
    scada_test::TDialogAnswer yes(scada_test::ClickButton("Так"));
    form->show();
    QTRY_VERIFY(yes.Answered());
    QApplication::processEvents();
    EXPECT_EQ(main.UserChanges, 1);
    ASSERT_FALSE(form.isNull());
    EXPECT_TRUE(form->isVisible());
    // A change to a user outside the group closes it after the error box.
    main.OnChangeUser = nullptr;
    scada_test::TDialogAnswer ok(scada_test::ClickButton("OK"));
    // Switching to a non-member while the window is open shows an error box, and the window closes
    // after OK.
    g.plant.System->SetCurrentUser(g.petro, false); // WM_USER_CHANGED to every form
    QTRY_VERIFY(ok.Answered());
    QTRY_VERIFY(form.isNull());
  }
  SetMainForm(nullptr);
}

TEST(MnemoWindow, AlwaysMaximizedIgnoresStoredPlacement) {
  TIniFile *ini = GetWindowsPropIni();
  Owned<TCountingMnemo> form(CreateForm<TCountingMnemo>());
  const std::string section = form->GetSettingsSection();
  // The stored width of 333 is ignored while the window is always maximized and applied once the
  // mode is off. Two activations of the maximized window refresh it only once.
  ini->WriteInteger(section, "Width", 333);
  form->resize(200, 150);
  form->SetAlwaysMaximized(true);
  form->LoadPlacement(section);
  EXPECT_EQ(form->width(), 200);
  form->SetAlwaysMaximized(false);
  form->LoadPlacement(section);
  EXPECT_EQ(form->width(), 333);
  form->SetAlwaysMaximized(true);
  form->show();
  form->Activate();
  form->Activate();
  EXPECT_TRUE(form->isMaximized());
  EXPECT_EQ(form->DoRefreshes, 1); // the first activation only
}

TEST(MnemoWindow, WheelReachesTrandButNotADerivedClass) {
  Owned<TMnemoForm> form(CreateForm<TMnemoForm>());
  // Content of 400x800 in a 300x250 window gives the scroll area room to scroll vertically.
  form->Content()->resize(400, 800);
  auto *trand = new doubles::TTrand(form->Content());
  trand->setGeometry(0, 0, 100, 100);
  auto *mine = new doubles::TMyTrand(form->Content());
  mine->setGeometry(0, 200, 100, 100);
  form->resize(300, 250);
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  auto wheel = [&](QWidget *target) {
    const QPoint local(50, 50);
    // A wheel step of -120 scrolls down. The derived chart gets none of it, while the scroll
    // area's value grows.
    QWheelEvent e(local, target->mapToGlobal(QPointF(local)), QPoint(), QPoint(0, -120),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &e);
  };
  wheel(trand);
  EXPECT_EQ(trand->Wheels, 1);
  const int before = form->ScrollArea()->verticalScrollBar()->value();
  wheel(mine);
  EXPECT_EQ(mine->Wheels, 0);
  EXPECT_GT(form->ScrollArea()->verticalScrollBar()->value(), before);
}

TEST(MnemoWindow, RefreshAfterRebindAndBroadcastRights) {
  TTagPlant plant;
  Owned<TCountingMnemo> form(CreateForm<TCountingMnemo>());
  TMessage m;
  m.Msg = WM_TAGS_REBIND;
  m.LParam = 2;
  // The rebind message with LParam 2 triggers exactly one DoRefresh.
  form->Dispatch(m);
  EXPECT_EQ(form->DoRefreshes, 1);
  // No users database: every right; WParam 0 disables.
  TMessage b;
  b.Msg = WM_FORM_BROADCAST;
  b.WParam = 1;
  form->Dispatch(b);
  EXPECT_TRUE(form->MenuItem("RegMenu")->isEnabled());
  EXPECT_TRUE(form->MenuItem("CtrlMenu")->isEnabled());
  b.WParam = 0;
  form->Dispatch(b);
  EXPECT_FALSE(form->MenuItem("RegMenu")->isEnabled());
  EXPECT_FALSE(form->MenuItem("CtrlMenu")->isEnabled());
}

#include "MnemoForm_gui_test.moc"
