// The mimic context menu prepared on a menu the test builds with the mimic
// menu's entries, over a real label and gauge and over trend and journal
// controls of the test's own; the instrument of a tag in the instrument
// table; the simulation switch tags over real ports and station clients.
#include "HWUtilsText.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "gauge/SGauge.h"
#include "modbus/HWModbusPort.h"
#include "net/HWUtilsDownload.h"
#include "runtime/MnemoPopup.h"
#include "runtime/RuntimeMainForm.h"
#include "serial/HWSerialPorts.h"
#include "station/HWClientSock.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"
#include "text/SLabel.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>
#include <memory>

namespace {

template <class T> T *Add(THWItem *parent, T *item) {
  THWItem *child = item;
  const std::string name = item->GetName();
  EXPECT_GE(parent->AddChild(child), 0) << name;
  return static_cast<T *>(child);
}

// A system device of its own, current while the test runs.
struct TSystem {
  std::unique_ptr<TSystemDevice> Sys = std::make_unique<TSystemDevice>("Система");
  THWVirtualDevice *Dev;
  TSystem() {
    Dev = Add(Sys->GetHardwareRoot(), new THWVirtualDevice("Вирт"));
    SetCurrentSysRoot(Sys.get());
  }
  ~TSystem() { SetCurrentSysRoot(nullptr); }
  TTag *Tag(THWItem *parent, const std::string &name, const std::string &nameDoc,
            TTagAlarm alarm = taNoAlarm, TVDevice *source = nullptr) {
    auto *t = Add(parent, new TTag(name));
    t->SetNameDoc(nameDoc);
    t->SetAlarm(alarm);
    t->SetSource(source ? source : Dev);
    return t;
  }
};

// The instrument table, row by row.
struct TRow {
  const char *Name, *Path, *Text, *Sub1, *Sub2, *Sub3, *Kind1, *Kind2, *Kind3;
};
void FillTable(const std::vector<TRow> &rows) {
  TIPDescription &d = IPDescription();
  for (TStringList *l : {&d.Names, &d.Field1, &d.Addresses, &d.Paths, &d.Sub1, &d.Sub2, &d.Sub3,
                         &d.Texts, &d.Kind1, &d.Kind2, &d.Kind3})
    l->Clear();
  for (const TRow &r : rows) {
    d.Names.Add(r.Name);
    d.Field1.Add("");
    d.Addresses.Add("10.0.0.1");
    d.Paths.Add(r.Path);
    d.Texts.Add(r.Text);
    d.Sub1.Add(r.Sub1);
    d.Sub2.Add(r.Sub2);
    d.Sub3.Add(r.Sub3);
    d.Kind1.Add(r.Kind1);
    d.Kind2.Add(r.Kind2);
    d.Kind3.Add(r.Kind3);
  }
}

const std::vector<TRow> kRows = {
    {"AT100", "pages/at100.htm", "", "TE1", "", "", "AO", "AI1", "AI2"},
    {"AT101", "pages/at101.htm", "Температура", "TE1~PE1", "", "", "AI1~AI2", "AI1", "AI2"},
    {"AT102", "pages\\sub\\at102.html", "", "TE1", "FT7", "QT1~QT2", "AO", "AI2", "X~Y"},
    {"ScadaApp", "p/app1.htm", "", "LT5", "", "", "AO", "AI1", "AI2"},
    {"scadaapp", "p/app2.htm", "Рівень", "LT5", "", "", "AO", "AI1", "AI2"},
    {"AT103", "pages/at103.htm", "", "A~B", "", "", "K1", "AI1", "AI2"},
};

// The mimic menu's entries (captions as the mimic window gives them).
struct TMenu {
  QMenu Menu;
  TMenu() {
    const char *captions[] = {"&Графік", "Графік в &новому вікні", "Повідомлення",
                              "Всі повідомлення", "Події", "&Звіт",
                              "Дистанційне керування...", "Регулятор...", "Вхід ПЛК - симуляція",
                              "Тег - симуляція", "-", "Допомога"};
    for (const char *c : captions) {
      if (std::string(c) == "-")
        Menu.addSeparator();
      else
        Menu.addAction(QString::fromUtf8(c));
    }
    for (const char *n : {"PLCInputMenu", "PLCOutputMenu", "VexaMenu", "VexaHintMenu"})
      Menu.addAction(n)->setObjectName(n);
  }
  QAction *operator()(const char *caption) {
    QAction *a = FindMenuEntry(&Menu, QString::fromUtf8(caption));
    if (!a)
      a = FindMenuEntryByName(&Menu, caption);
    EXPECT_NE(a, nullptr) << caption;
    return a;
  }
};

// Subsystem 6's controls, as far as the menu reads them.
class TSimpleTrand : public QWidget, public ITrendPopupSource {
  Q_OBJECT
  Q_PROPERTY(bool RegCtrl MEMBER Reg)
public:
  std::vector<TTag *> Series;
  int Hint = 0;
  bool Reg = false;
  int PopupSeriesCount() const override { return static_cast<int>(Series.size()); }
  TTag *PopupSeriesTag(int i) const override { return Series[i]; }
  int HintIndex() const override { return Hint; }
  double Max() const override { return 250; }
};
class TAlarmViewer : public QWidget, public IJournalPopupSource {
  Q_OBJECT
public:
  std::vector<TTag *> Rows; // row 1 is Rows[0]
  int PopupRowAt(QPoint p) const override { return p.y() / 10; }
  int PopupRowCount() const override { return static_cast<int>(Rows.size()); }
  TTag *PopupRowTag(int row) const override { return Rows[row - 1]; }
};

} // namespace

// ------------------------------------------------------------ the entries

TEST(MnemoMenuEntries, FoundByCaptionWithoutAmpersandAndCaseOrByName) {
  TMenu m;
  EXPECT_EQ(FindMenuEntry(&m.Menu, QString::fromUtf8("графік")), m.Menu.actions()[0]);
  EXPECT_EQ(FindMenuEntry(&m.Menu, QString::fromUtf8("ЗВІТ")), m.Menu.actions()[5]);
  EXPECT_EQ(FindMenuEntry(&m.Menu, QString::fromUtf8("Нема такого")), nullptr);
  EXPECT_EQ(FindMenuEntryByName(&m.Menu, "vexamenu")->objectName(), "VexaMenu");
  EXPECT_EQ(FindMenuEntry(nullptr, "x"), nullptr);
  TTag tag("T");
  QAction *a = m("Звіт");
  SetMenuEntryTag(a, &tag);
  EXPECT_EQ(MenuEntryTag(a), &tag);
  EXPECT_EQ(MenuEntryRow(a), -1);
  SetMenuEntryRow(a, 4);
  EXPECT_EQ(MenuEntryRow(a), 4);
  EXPECT_EQ(MenuEntryTag(a), nullptr);
  // The reference is guarded.
  auto *gone = new TTag("G");
  SetMenuEntryTag(a, gone);
  delete gone;
  EXPECT_EQ(MenuEntryTag(a), nullptr);
}

// ------------------------------------------------------ FindInstrumentOfTag

TEST(FindInstrumentOfTag, RowCaptionAndChannelKind) {
  TSystem s;
  FillTable(kRows);
  ProgramName = "ScadaApp";
  struct Case {
    const char *nameDoc;
    int row;
    const char *caption, *kind;
    int kindIndex;
  };
  const Case cases[] = {
      {"AT101.TE1", 1, "AT101.at101, Температура", "AI1", 1}, // the prefix row, though others list TE1
      {" at102 . TE1", -1, "", "", 0},                         // "TE1" with a blank: no cell
      {"AT102.TE1", 2, "AT102.at102", "AO", 1},
      {"TE1", 0, "at100", "AO", 1},          // no prefix, no program row: the first candidate
      {"PE1", 1, "at101, Температура", "AI2", 1},
      {"LT5", 4, "app2, Рівень", "AO", 1},   // the last program row
      {"FT7", 2, "at102", "AI2", 2},
      {"QT2", 2, "at102", "Y", 3},
      {"B", 5, "at103", "K1", 1},            // fewer kinds than names: the whole cell
      {"te1", -1, "", "", 0},                // cells are case-sensitive
      {"ZZ.TE1", -1, "", "", 0},             // not an instrument: no prefix
      {"XX9", -1, "", "", 0},
      {"", -1, "", "", 0},
  };
  for (const Case &c : cases) {
    TTag *tag = s.Tag(s.Sys->GetTagsRoot(), std::string("T") + std::to_string(&c - cases),
                      c.nameDoc);
    std::string caption = "old", kind = "old";
    int index = 9;
    EXPECT_EQ(FindInstrumentOfTag(tag, caption, kind, index), c.row) << c.nameDoc;
    EXPECT_EQ(caption, c.caption) << c.nameDoc;
    EXPECT_EQ(kind, c.kind) << c.nameDoc;
    EXPECT_EQ(index, c.kindIndex) << c.nameDoc;
  }
  std::string caption, kind;
  int index = 0;
  EXPECT_EQ(FindInstrumentOfTag(nullptr, caption, kind, index), -1);
}

TEST(FindInstrumentOfTag, AtMostFiftyCandidates) {
  TSystem s;
  std::vector<TRow> rows;
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i)
    names.push_back(i == 55 ? "ScadaApp" : "R" + std::to_string(i));
  for (int i = 0; i < 60; ++i)
    rows.push_back({names[i].c_str(), "x.htm", "", i >= 3 ? "CAP1" : "", "", "", "AO", "", ""});
  FillTable(rows);
  ProgramName = "ScadaApp";
  TTag *tag = s.Tag(s.Sys->GetTagsRoot(), "C", "CAP1");
  std::string caption, kind;
  int index = 0;
  // Row 55 (the program's) is the 53rd candidate: beyond the cap.
  EXPECT_EQ(FindInstrumentOfTag(tag, caption, kind, index), 3);
  rows[55].Sub1 = "";
  rows[10].Name = "ScadaApp";
  FillTable(rows);
  EXPECT_EQ(FindInstrumentOfTag(tag, caption, kind, index), 10);
}

// ------------------------------------------------------------ check

TEST(SimulTags, SwitchesByDevicePortAndStation) {
  TSystem s;
  THWItem *hw = s.Sys->GetHardwareRoot();
  // Two ports at one address, one at another; a device on each.
  auto *portA = Add(hw, new TSocket_Port("PortA"));
  auto *portA2 = Add(hw, new TSocket_Port("PortA2"));
  auto *portB = Add(hw, new TSocket_Port("PortB"));
  for (auto *p : {portA, portA2})
    p->SetIP_addres("10.0.0.7"), p->setProperty("Port", 502);
  portB->SetIP_addres("10.0.0.8");
  portB->setProperty("Port", 502);
  auto *devA = Add<TVDevice>(portA, new THWModbusPort("DevA"));
  auto *devA2 = Add<TVDevice>(portA2, new THWModbusPort("DevA2"));
  auto *devB = Add<TVDevice>(portB, new THWModbusPort("DevB"));
  // Two station clients with the stations' mirrored folders below them; the
  // remote devices hang below those folders by their parent link only (no
  // device class may sit in a mirrored folder), and go first.
  THWItem *soft = s.Sys->GetSoftwareRoot();
  auto *client1 = Add(soft, new THWClientSocket("Client1"));
  auto *client2 = Add(soft, new THWClientSocket("Client2"));
  auto *st1 = Add(client1, new THWItem("Station_1"));
  auto *st1b = Add(client2, new THWItem("Station_2"));
  auto *st2 = Add(client2, new THWItem("Other_1"));
  std::vector<std::unique_ptr<THWVirtualDevice>> remotes;
  auto remote = [&](THWItem *station, const std::string &name) {
    THWItem *group = Add(station, new THWItem("G" + name));
    remotes.push_back(std::make_unique<THWVirtualDevice>(name));
    SetItemParent(remotes.back().get(), group);
    return static_cast<TVDevice *>(remotes.back().get());
  };
  TVDevice *rem1 = remote(st1, "R1");
  TVDevice *rem1b = remote(st1b, "R2");
  TVDevice *rem2 = remote(st2, "R3");

  THWItem *tags = s.Sys->GetTagsRoot();
  TTag *onA = s.Tag(tags, "onA", "", taNoAlarm, devA);
  TTag *onA2 = s.Tag(tags, "onA2", "", taNoAlarm, devA2);
  TTag *onB = s.Tag(tags, "onB", "", taNoAlarm, devB);
  TTag *onRem1 = s.Tag(tags, "onRem1", "", taNoAlarm, rem1);
  TTag *onRem1b = s.Tag(tags, "onRem1b", "", taNoAlarm, rem1b);
  TTag *onRem2 = s.Tag(tags, "onRem2", "", taNoAlarm, rem2);
  TTag *noSource = Add(tags, new TTag("noSource"));

  TTag *swA = s.Tag(tags, "swA", "", taNoAlarm, devA);
  TTag *swOther = s.Tag(tags, "swOther", "", taNoAlarm, rem2);
  TTag *swRem = s.Tag(tags, "swRem", "", taNoAlarm, rem1b);
  for (TTag *t : {swA, swOther, swRem})
    t->SetValue(1);

  TGlobalSimulTagList list;
  EXPECT_FALSE(list.check(onA)); // an empty list
  list.Add(swA);
  EXPECT_TRUE(list.check(onA));   // the same device
  EXPECT_TRUE(list.check(onA2));  // a port of the same address and port number
  EXPECT_FALSE(list.check(onB));  // another address
  EXPECT_FALSE(list.check(nullptr));
  EXPECT_FALSE(list.check(noSource));
  swA->SetValue(0);
  EXPECT_FALSE(list.check(onA));
  // The first station switch names another station ("Other" against
  // "Station"): the search goes on to the next switch, which matches.
  list.Add(swOther);
  list.Add(swRem);
  EXPECT_TRUE(list.check(onRem1));
  EXPECT_TRUE(list.check(onRem2));
  EXPECT_TRUE(list.check(onRem1b));
  swRem->SetValue(0);
  EXPECT_FALSE(list.check(onRem1));
  list.Clear();
  for (TTag *t : {onRem1, onRem1b, onRem2, swOther, swRem})
    t->SetSource(nullptr);
  remotes.clear();
}

// ------------------------------------------------------ PrepareMnemoPopupMenu

TEST(PrepareMnemoPopupMenu, LabelWithInstrumentAndChannels) {
  TSystem s;
  FillTable(kRows);
  THWItem *dir = Add(s.Sys->GetTagsRoot(), new TTagDir("Dir"));
  TTag *tag = s.Tag(dir, "TE", "AT101.TE1");
  tag->SetSecurityLevel(Security_Technolog);
  s.Tag(dir, "Alarm", "", taWarningAlarm);
  TScadaLabel label;
  label.SetTag(tag);
  label.SetMaxY(80);
  label.SetMinY(-20);
  label.SetManualCtrl(true);
  label.setProperty("HelpKeyword", " topic ");
  ChannelHooks().AnalogInputChannelName = [tag](TTag *t, std::string &name) {
    name = "AI 3.1";
    return t == tag;
  };
  TMenu m;
  for (QAction *a : m.Menu.actions())
    a->setVisible(false);
  double maxY = 0, minY = 0;
  PrepareMnemoPopupMenu(nullptr, &m.Menu, &label, QPoint(1, 1), maxY, minY);
  ChannelHooks().AnalogInputChannelName = nullptr;
  EXPECT_EQ(maxY, 80);
  EXPECT_EQ(minY, -20);
  EXPECT_TRUE(m("Графік")->isVisible());
  EXPECT_FALSE(m("Всі повідомлення")->isVisible());
  EXPECT_TRUE(m("Звіт")->isVisible());
  EXPECT_EQ(MenuEntryTag(m("Звіт")), tag);
  EXPECT_TRUE(m("Дистанційне керування...")->isVisible());
  EXPECT_FALSE(m("Регулятор...")->isVisible());
  EXPECT_EQ(MenuEntryTag(m("Регулятор...")), tag);
  EXPECT_TRUE(m("PLCInputMenu")->isVisible());
  EXPECT_EQ(m("PLCInputMenu")->text().toStdString(), "AT101.TE1 Вхід ПЛК  AI 3.1");
  EXPECT_FALSE(m("PLCOutputMenu")->isVisible());
  EXPECT_TRUE(m("VexaMenu")->isVisible());
  EXPECT_EQ(m("VexaMenu")->text().toStdString(), "   ВЕКС AT101.at101, Температура");
  EXPECT_EQ(m("VexaMenu")->toolTip().toStdString(), "AI1");
  EXPECT_EQ(MenuEntryRow(m("VexaMenu")), 1);
  EXPECT_TRUE(m("VexaHintMenu")->isVisible());
  EXPECT_EQ(MenuEntryImage(m("VexaHintMenu")), 80);
  EXPECT_EQ(m("VexaHintMenu")->text().toStdString(), "AT101.TE1 AI1");
  // No main window, no switch tags: both simulation entries hidden.
  EXPECT_FALSE(m("Вхід ПЛК - симуляція")->isVisible());
  EXPECT_FALSE(m("Тег - симуляція")->isVisible());
  // The tag's folder holds a warning tag.
  EXPECT_TRUE(m("Повідомлення")->isVisible());
  EXPECT_TRUE(m("Допомога")->isVisible());

  // No instrument, no help keyword, no alarm tag near, no security.
  TTag *plain = s.Tag(Add(s.Sys->GetTagsRoot(), new TTagDir("Quiet")), "Plain", "NOPE");
  label.SetTag(plain);
  label.setProperty("HelpKeyword", "  ");
  PrepareMnemoPopupMenu(nullptr, &m.Menu, &label, QPoint(1, 1), maxY, minY);
  EXPECT_FALSE(m("VexaMenu")->isVisible());
  EXPECT_FALSE(m("VexaHintMenu")->isVisible());
  EXPECT_FALSE(m("Звіт")->isVisible());
  EXPECT_FALSE(m("Повідомлення")->isVisible());
  EXPECT_FALSE(m("Допомога")->isVisible());
  EXPECT_FALSE(m.Menu.actions()[10]->isVisible()); // the separator before it
  EXPECT_FALSE(m("PLCInputMenu")->isVisible());
}

TEST(PrepareMnemoPopupMenu, GaugeGivesNoMinYAndSimulationFollowsTheSwitch) {
  TSystem s;
  FillTable({});
  TTag *tag = s.Tag(s.Sys->GetTagsRoot(), "G", "G1");
  TTag *sw = s.Tag(s.Sys->GetTagsRoot(), "SW", "");
  sw->SetValue(1);
  TScadaGauge gauge;
  gauge.SetTag(tag);
  gauge.SetMaxY(40);
  gauge.SetRegCtrl(true);
  TRuntimeMainForm *main = CreateForm<TRuntimeMainForm>();
  main->SimulTags()->Add(sw);
  TMenu m;
  double maxY = 0, minY = 5;
  PrepareMnemoPopupMenu(main, &m.Menu, &gauge, QPoint(1, 1), maxY, minY);
  EXPECT_EQ(maxY, 40);
  EXPECT_EQ(minY, 0);
  EXPECT_TRUE(m("Регулятор...")->isVisible());
  EXPECT_FALSE(m("Дистанційне керування...")->isVisible());
  EXPECT_TRUE(m("Тег - симуляція")->isVisible());
  EXPECT_EQ(MenuEntryTag(m("Тег - симуляція")), tag);
  EXPECT_FALSE(m("Вхід ПЛК - симуляція")->isVisible()); // no input channel
  // UpdateMenus empties the switch list.
  main->UpdateMenus();
  PrepareMnemoPopupMenu(main, &m.Menu, &gauge, QPoint(1, 1), maxY, minY);
  EXPECT_FALSE(m("Тег - симуляція")->isVisible());
  main->SetCloseRequested(true);
  delete main;
  // Without "Регулятор..." the settings entry takes its part.
  QMenu other;
  QAction *settings = other.addAction(QString::fromUtf8("&Налаштування..."));
  PrepareMnemoPopupMenu(nullptr, &other, &gauge, QPoint(1, 1), maxY, minY);
  EXPECT_TRUE(settings->isVisible());
  EXPECT_EQ(MenuEntryTag(settings), tag);
}

TEST(PrepareMnemoPopupMenu, TrendSeriesAtTheHintIndex) {
  TSystem s;
  FillTable({});
  TTag *a = s.Tag(s.Sys->GetTagsRoot(), "A", "A");
  TTag *b = s.Tag(s.Sys->GetTagsRoot(), "B", "B");
  b->SetSecurityLevel(Security_Administrator);
  TSimpleTrand trend;
  trend.Series = {a, b};
  trend.Hint = 1;
  trend.Reg = true;
  TMenu m;
  double maxY = 0, minY = 0;
  PrepareMnemoPopupMenu(nullptr, &m.Menu, &trend, QPoint(1, 1), maxY, minY);
  EXPECT_EQ(maxY, 250);
  EXPECT_EQ(MenuEntryTag(m("Звіт")), b);
  EXPECT_TRUE(m("Звіт")->isVisible());
  EXPECT_TRUE(m("Регулятор...")->isVisible());
  EXPECT_FALSE(m("Дистанційне керування...")->isVisible());
  // The first two entries, the messages and the events are hidden.
  EXPECT_FALSE(m.Menu.actions()[0]->isVisible());
  EXPECT_FALSE(m.Menu.actions()[1]->isVisible());
  EXPECT_FALSE(m("Повідомлення")->isVisible());
  EXPECT_FALSE(m("Події")->isVisible());
  trend.Hint = 2; // beyond the series: no tag
  PrepareMnemoPopupMenu(nullptr, &m.Menu, &trend, QPoint(1, 1), maxY, minY);
  EXPECT_EQ(MenuEntryTag(m("Звіт")), nullptr);
  EXPECT_FALSE(m("Звіт")->isVisible());
}

TEST(PrepareMnemoPopupMenu, JournalRowOrEmptyArea) {
  TSystem s;
  FillTable({});
  THWItem *dir = Add(s.Sys->GetTagsRoot(), new TTagDir("Dir"));
  TTag *a = s.Tag(dir, "A", "A", taErrorAlarm);
  TAlarmViewer viewer;
  viewer.Rows = {a};
  // A recipe folder links the tag: the regulator entry shows.
  THWItem *recipes = s.Sys->GetReceptsRoot();
  ASSERT_NE(recipes, nullptr);
  THWItem *folder = Add(recipes, new TFolder("Рецепт"));
  auto *link = Add(folder, new TItemLink("Link"));
  ASSERT_NE(link, nullptr);
  link->SetReference(a);
  TMenu m;
  double maxY = 0, minY = 0;
  PrepareMnemoPopupMenu(nullptr, &m.Menu, &viewer, QPoint(5, 15), maxY, minY); // row 1
  EXPECT_TRUE(m("Графік")->isEnabled());
  EXPECT_TRUE(m("Повідомлення")->isVisible());
  EXPECT_FALSE(m("Всі повідомлення")->isVisible());
  EXPECT_TRUE(m("Регулятор...")->isVisible());
  EXPECT_EQ(MenuEntryTag(m("Регулятор...")), a);
  // Below the last row (row 2 of 1): the empty area.
  PrepareMnemoPopupMenu(nullptr, &m.Menu, &viewer, QPoint(5, 25), maxY, minY);
  EXPECT_FALSE(m("Графік")->isEnabled());
  EXPECT_FALSE(m("Графік в новому вікні")->isEnabled());
  EXPECT_FALSE(m("Повідомлення")->isVisible());
  EXPECT_TRUE(m("Всі повідомлення")->isVisible());
  EXPECT_FALSE(m("Події")->isEnabled());
  EXPECT_FALSE(m("Регулятор...")->isVisible());
  // The header row 0 is no row either.
  PrepareMnemoPopupMenu(nullptr, &m.Menu, &viewer, QPoint(5, 5), maxY, minY);
  EXPECT_TRUE(m("Всі повідомлення")->isVisible());
}

#include "MnemoPopup_gui_test.moc"
