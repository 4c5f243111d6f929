// The runtime main window's trend and settings commands against registered
// window doubles: the trend of a mimic's control (its range, the mimic's own
// window and a new one, the setup file, a trend folder of the tag), the
// trend of a path or a list of items and the not-found box, and the settings
// window of a tag's recipe folder (the folder's own window class, an unknown
// class, a class of another kind, the shared window).
#include "../../core/tags/TagTestPlant.h"

#include "DialogAnswer.h"
#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "forms/MnemoFormUnit.h"
#include "items/HWDevices.h"
#include "rtl/IniFiles.h"
#include "runtime/RuntimeMainForm.h"
#include "tags/HWTagDirs.h"
#include "text/SLabel.h"

#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// The trend window by its class name: the chart's calls in order.
class TTrandForm : public TForm, public ITrandWindow, public ITrandChart {
  Q_OBJECT
public:
  std::vector<std::string> Calls;
  std::vector<std::string> Series; // the series' tags by parented name
  std::string Caption;
  double Min = 0, Max = 0;
  QWidget *Mnemo = nullptr;

  ITrandChart *Chart() override { return this; }
  void SetMnemoForm(QWidget *mnemo) override { Mnemo = mnemo; }
  void ApplyUserSettings() override { Calls.push_back("user settings"); }
  void SetCaption(const std::string &caption) override { Caption = caption; }
  double AxisLeftMin() const override { return Min; }
  double AxisLeftMax() const override { return Max; }
  void SetAxisLeftMin(double v) override { Min = v; }
  void SetAxisLeftMax(double v) override { Max = v; }
  int SeriesCount() const override { return static_cast<int>(Series.size()); }
  std::string SeriesName(int index) const override { return Series.at(index); }
  void AddTagSeries(TTag *tag, TColor color, double offset, double scale) override {
    Calls.push_back("series " + GetParentedName(tag) + " " + std::to_string(color) + " " +
                    std::to_string(offset) + " " + std::to_string(scale));
    Series.push_back(GetParentedName(tag));
  }
  TColor NextSeriesColor() const override { return 100 + SeriesCount(); }
  void LoadFromTrandFolder(TTrandFolder *folder) override {
    if (!folder)
      return;
    Calls.push_back("folder " + folder->GetName());
    std::lock_guard<TItemList> guard(folder->Children());
    for (THWItem *child : folder->Children().Items())
      if (auto *link = dynamic_cast<TTrandItemLink *>(child))
        if (auto *tag = dynamic_cast<TTag *>(link->Reference()))
          Series.push_back(GetParentedName(tag));
  }
  bool LoadSetupFile(const std::string &name) override {
    Calls.push_back("setup " + name);
    return false;
  }
  void SetFromArchive(bool on) override { Calls.push_back(on ? "archive" : "live"); }
};

// The recipe window base by its class name, and a plant's window of it.
class TReceptCustomForm : public TForm, public IReceptCustomForm {
  Q_OBJECT
public:
  std::vector<std::string> Binds;
  void BindFolder(THWItem *item, THWItem *folder, bool warnIfMissing) override {
    Binds.push_back((item ? item->GetName() : std::string("nil")) + " " +
                    (folder ? folder->GetName() : std::string("nil")) + " " +
                    (warnIfMissing ? "warn" : "quiet"));
  }
};
class TDosingForm : public TReceptCustomForm {
  Q_OBJECT
};
// The shared settings window.
class TReceptForm : public TReceptCustomForm {
  Q_OBJECT
};
// A window class that is no recipe window.
class TPlainForm : public TForm {
  Q_OBJECT
};

class TConfiguratorMainForm : public TRuntimeMainForm {
  Q_OBJECT
public:
  bool IsConfigurator() const override { return true; }
};

namespace {

// item added below parent.
template <class T> T *AddTo(THWItem *parent, T *item) {
  THWItem *added = item;
  EXPECT_GE(parent->AddChild(added), 0);
  return item;
}

using TLines = std::vector<std::pair<std::string, int>>;

void RecordHook(void *receiver, const std::string &text, int32_t number, bool, QObject *) {
  static_cast<TLines *>(receiver)->emplace_back(text, number);
}

// The message hook's lines while it lives.
struct THookRecorder {
  THookRecorder() : FOld(GetMessageHook()), FOldReceiver(GetMessageHookReceiver()) {
    SetMessageHook(RecordHook, &Lines);
  }
  ~THookRecorder() { SetMessageHook(FOld, FOldReceiver); }
  TLines Lines;

private:
  TMessageHookProc FOld;
  void *FOldReceiver;
};

// The error box's title and text, answered with OK.
struct TBoxRecorder {
  QString Title, Text;
  scada_test::TDialogAnswer Answer{scada_test::Then(
                                       [this](QWidget *w) {
                                         if (auto *box = qobject_cast<QMessageBox *>(w)) {
                                           Title = box->windowTitle();
                                           Text = box->text();
                                         }
                                       },
                                       scada_test::ClickButton("OK")),
                                   5000};
};

QString BoxText(const std::string &text) {
  return QString::fromStdString(text).replace("\r\n", "\n").replace('\r', '\n');
}

// A plant with a tag directory "Цех", a runtime main window, the trend
// double registered, and a mimic window "Мнемо" with a label on tag A.
struct TTrendPlant {
  TTrendPlant() {
    Dir = Plant.AddTag<TTagDir>("Цех");
    A = Plant.AddTag("A", Dir);
    B = Plant.AddTag("B", Dir);
    RegisterFormClass("TTrandForm", [this]() -> TForm * {
      Made.push_back(CreateForm<TTrandForm>());
      return Made.back();
    });
    Main = CreateForm<TRuntimeMainForm>();
    SetMainForm(Main);
    Mimic = CreateForm<TMnemoForm>();
    Mimic->setWindowTitle("Мнемо");
    Label = new TScadaLabel(Mimic->Content());
    Label->setObjectName("Level");
    Label->setGeometry(10, 10, 80, 30);
    Label->SetTag(A);
    Mimic->resize(300, 200);
    Mimic->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Mimic));
    GetWindowsPropIni()->WriteBool("Настройки", "График из архива", false);
  }
  ~TTrendPlant() {
    for (QPointer<TTrandForm> &f : Made)
      delete f.data();
    delete Mimic.data();
    SetMainForm(nullptr);
    Main->SetCloseRequested(true);
    delete Main;
  }
  // ShowTrand over the label's middle.
  void Show(double minY, double maxY, bool newWindow) {
    const QPoint at = Label->mapToGlobal(Label->rect().center());
    Main->ShowTrand(Mimic, Label, at.x(), at.y(), minY, maxY, newWindow);
  }
  // A trend folder "name" under the trends root with a link to tag.
  TTrandFolder *AddTrandFolder(const std::string &name, TTag *tag) {
    auto *folder = AddTo(Plant.System->GetTrandsRoot(), new TTrandFolder(name));
    THWItem *item = tag;
    EXPECT_GE(folder->AddChildEx(item, false, false, false, false), 0);
    return folder;
  }

  tagtest::TTagPlant Plant;
  TTagDir *Dir = nullptr;
  TTag *A = nullptr, *B = nullptr;
  std::vector<QPointer<TTrandForm>> Made;
  TRuntimeMainForm *Main = nullptr;
  QPointer<TMnemoForm> Mimic;
  TScadaLabel *Label = nullptr;
};

} // namespace

TEST(MainFormTrends, ShowTrandRangeOnANewChartAndOnlyWideningOnAReusedOne) {
  const struct {
    double Low, High; // the tag's range
    double MinY, MaxY;
    bool NewWindow;
    double WantMin, WantMax;
    size_t Windows;
  } steps[] = {
      {0, 0, 0, 0, true, 0, 100, 1},       // no range anywhere
      {5, 50, 0, 0, true, 5, 50, 2},       // the tag's range
      {5, 50, 10, 20, true, 10, 20, 3},    // the given range
      {5, 50, 12, 18, false, 10, 20, 3},   // the reused chart has series: kept
      {5, 50, -10, 15, false, -10, 20, 3}, // only widened
      {5, 50, 30, 40, false, -10, 40, 3},  // the maximum alone
      {5, 50, 0, 300, false, -10, 300, 3}, // a range from 0
  };
  TTrendPlant p;
  for (const auto &s : steps) {
    p.A->SetValueLow(s.Low);
    p.A->SetValueHigh(s.High);
    p.Show(s.MinY, s.MaxY, s.NewWindow);
    ASSERT_EQ(p.Made.size(), s.Windows);
    TTrandForm *f = p.Made.back();
    EXPECT_DOUBLE_EQ(f->Min, s.WantMin) << s.MinY << ".." << s.MaxY;
    EXPECT_DOUBLE_EQ(f->Max, s.WantMax) << s.MinY << ".." << s.MaxY;
  }
}

TEST(MainFormTrends, ShowTrandFillsANewWindowAndReusesTheMimicsOwn) {
  TTrendPlant p;
  GetWindowsPropIni()->WriteBool("Настройки", "График из архива", true);
  p.Show(0, 0, false);
  ASSERT_EQ(p.Made.size(), 1u);
  QPointer<TTrandForm> first = p.Made[0];
  EXPECT_EQ(p.Mimic->TrandForm, first.data());
  EXPECT_EQ(first->Mnemo, p.Mimic.data());
  EXPECT_EQ(first->Caption, "Графіки: Мнемо");
  EXPECT_TRUE(first->isVisible());
  // The series, then the archive switch, then the setup file of the series.
  EXPECT_EQ(first->Calls, (std::vector<std::string>{"series Цех\\A 100 0.000000 1.000000",
                                                    "archive", "setup Цех_A"}));

  // The mimic's window again, through its menu: the series is added, the
  // archive switch re-applied, no setup file read.
  GetWindowsPropIni()->WriteBool("Настройки", "График из архива", false);
  first->showMinimized();
  p.Label->SetTag(p.B);
  p.Mimic->PopupFor(p.Label, p.Label->mapToGlobal(QPoint(5, 5)));
  p.Mimic->PopupMenu()->hide();
  p.Mimic->RunMenuItem("TrandMenu");
  ASSERT_EQ(p.Made.size(), 1u);
  EXPECT_EQ(first->Calls, (std::vector<std::string>{
                              "series Цех\\A 100 0.000000 1.000000", "archive", "setup Цех_A",
                              "series Цех\\B 101 0.000000 1.000000", "live"}));
  EXPECT_FALSE(first->isMinimized());

  // "Графік в новому вікні": another window becomes the mimic's.
  p.Mimic->RunMenuItem("TrandMenuNew");
  ASSERT_EQ(p.Made.size(), 2u);
  EXPECT_EQ(p.Mimic->TrandForm, p.Made[1].data());
  EXPECT_EQ(p.Made[1]->Calls, (std::vector<std::string>{"series Цех\\B 100 0.000000 1.000000",
                                                        "live", "setup Цех_B"}));

  // A reused chart without series takes the tag's trend folder.
  p.AddTrandFolder("Рівні", p.B);
  p.Made[1]->Series.clear();
  p.Made[1]->Calls.clear();
  p.Mimic->RunMenuItem("TrandMenu");
  EXPECT_EQ(p.Made[1]->Calls, (std::vector<std::string>{"folder Рівні", "live"}));
}

TEST(MainFormTrends, SetupFileNameReplacesEitherSeparator) {
  for (char separator : {'\\', '/'}) {
    TTrendPlant p;
    SetPathSeparator(separator);
    p.Show(0, 0, true);
    SetPathSeparator('\\');
    ASSERT_EQ(p.Made.size(), 1u);
    EXPECT_EQ(p.Made[0]->Calls.back(), "setup Цех_A") << separator;
  }
}

TEST(MainFormTrends, ErrorsGoToTheHookAndABox) {
  const struct {
    const char *Path; // nil: ShowTrand without a mimic window
    const char *Text, *Caption;
  } cases[] = {
      {nullptr, "TCustomMainForm.ShowTrand, Form.ClassName=", "Ошибка проектирования"},
      {"Нема", "'Нема'\r -об'єкт не знайдено", "TCustomMainForm.TrandFromPath"},
      {"Цех\\Нема", "'Цех\\Нема'\r -об'єкт не знайдено", "TCustomMainForm.TrandFromPath"},
  };
  TTrendPlant p;
  for (const auto &c : cases) {
    THookRecorder hook;
    QPointer<TForm> window;
    {
      TBoxRecorder box;
      if (c.Path)
        p.Main->TrandFromPath(c.Path, &window, nullptr);
      else
        p.Main->ShowTrand(nullptr, p.Label, 0, 0, 0, 0, false);
      EXPECT_TRUE(box.Answer.Answered());
      EXPECT_EQ(box.Title, QString::fromUtf8(c.Caption));
      EXPECT_EQ(box.Text, BoxText(c.Text));
    }
    EXPECT_EQ(hook.Lines, (TLines{{c.Text, 3}}));
    EXPECT_TRUE(p.Made.empty());
    EXPECT_TRUE(window.isNull());
  }
}

TEST(MainFormTrends, TrandFromPathFillsTheCallersWindow) {
  TTrendPlant p;
  TTrandFolder *folder = p.AddTrandFolder("Рівні", p.A);
  p.B->SetValueLow(5);
  p.B->SetValueHigh(50);
  QPointer<TForm> window;
  // A trend folder's path: a new window with the user settings, the folder.
  p.Main->TrandFromPath("Рівні", &window, nullptr);
  ASSERT_EQ(p.Made.size(), 1u);
  EXPECT_EQ(window.data(), p.Made[0].data());
  EXPECT_EQ(p.Made[0]->Calls, (std::vector<std::string>{"user settings", "folder Рівні"}));
  EXPECT_TRUE(p.Made[0]->isVisible());
  // A tag's path without a trend folder, into the same window.
  p.Main->TrandFromPath("Цех\\B", &window, nullptr);
  ASSERT_EQ(p.Made.size(), 1u);
  EXPECT_EQ(p.Made[0]->Calls.back(), "series Цех\\B 101 0.000000 1.000000");
  EXPECT_EQ(p.Made[0]->Caption, "Цех\\B");

  struct TListCase {
    std::vector<THWItem *> Items;
    std::vector<std::string> Calls;
    std::string Caption;
    double Min, Max;
  };
  const TListCase lists[] = {
      // One tag: its series, its name, exactly its range.
      {{p.B}, {"user settings", "series Цех\\B 100 0.000000 1.000000"}, "Цех\\B", 5, 50},
      // One tag with a trend folder: the folder.
      {{p.A}, {"user settings", "folder Рівні"}, "", 0, 0},
      // Several items: the tags are simply added; the path is ignored.
      {{folder, p.B},
       {"user settings", "folder Рівні", "series Цех\\B 101 0.000000 1.000000"},
       "",
       0,
       0},
  };
  for (const TListCase &c : lists) {
    TItemList items;
    for (THWItem *item : c.Items)
      items.Add(item);
    QPointer<TForm> own;
    const size_t before = p.Made.size();
    p.Main->TrandFromPath("Нема", &own, &items);
    ASSERT_EQ(p.Made.size(), before + 1);
    TTrandForm *f = p.Made.back();
    EXPECT_EQ(own.data(), f);
    EXPECT_EQ(f->Calls, c.Calls);
    EXPECT_EQ(f->Caption, c.Caption);
    EXPECT_DOUBLE_EQ(f->Min, c.Min);
    EXPECT_DOUBLE_EQ(f->Max, c.Max);
  }
}

TEST(MainFormTrends, ShowSettingsWindowOpensTheFoldersWindowClass) {
  const struct {
    const char *FormClass;
    bool Configurator;
    const char *Bound; // the bind of the folder's window; nil: a box
    const char *BoxStart;
  } cases[] = {
      {" TDosingForm ", false, "A Дозування warn", nullptr},
      {"TDosingForm", true, "A Дозування quiet", nullptr},
      {"TNoSuchForm", false, nullptr,
       "Папка \"Лінія\\Дозування\", свойство FormClass\r\n- в системе не найден класс "
       "TNoSuchForm\r\n\r\nВозможно юнит класса не подключен к проекту или в коде в юнита формы "
       "отсутствует:\r\n\r\ninitialization\r\n  RegisterClass(TNoSuchForm);\r\nend."},
      {"TPlainForm", false, nullptr,
       "Папка \"Лінія\\Дозування\", свойство FormClass\r\n- класс TPlainForm должен быть "
       "наследником TReceptCustomForm"},
  };
  for (const auto &c : cases) {
    tagtest::TTagPlant plant;
    TTag *a = plant.AddTag("A");
    THWItem *recepts = plant.System->GetReceptsRoot();
    // Depth first: the nested folder comes before the later top-level one.
    auto *line = AddTo(recepts, new TFolder("Лінія"));
    auto *dosing = AddTo(line, new TFolder("Дозування"));
    auto *later = AddTo(recepts, new TFolder("Пізніша"));
    for (THWItem *folder : {static_cast<THWItem *>(later), static_cast<THWItem *>(dosing)}) {
      THWItem *item = a;
      ASSERT_GE(folder->AddChildEx(item, false, false, false, false), 0);
    }
    dosing->SetFormClass(c.FormClass);
    later->SetFormClass("TDosingForm");
    QPointer<TReceptCustomForm> made;
    RegisterFormClass("TDosingForm", [&]() -> TForm * {
      made = CreateForm<TDosingForm>();
      return made;
    });
    QPointer<TForm> plain;
    RegisterFormClass("TPlainForm", [&]() -> TForm * {
      plain = CreateForm<TPlainForm>();
      return plain;
    });
    TRuntimeMainForm *form =
        c.Configurator ? CreateForm<TConfiguratorMainForm>() : CreateForm<TRuntimeMainForm>();
    SetMainForm(form);
    THookRecorder hook;
    {
      TBoxRecorder box;
      ASSERT_NE(GetMnemoMainWindow(), nullptr);
      GetMnemoMainWindow()->ShowSettingsWindow(a); // as the mimic menu calls it
      if (c.Bound) {
        ASSERT_TRUE(made);
        EXPECT_EQ(made->Binds, (std::vector<std::string>{c.Bound}));
        EXPECT_TRUE(made->isVisible());
        EXPECT_FALSE(box.Answer.Answered());
        EXPECT_TRUE(hook.Lines.empty());
      } else {
        EXPECT_TRUE(box.Answer.Answered());
        EXPECT_TRUE(box.Text.startsWith(BoxText(c.BoxStart))) << box.Text.toStdString();
        ASSERT_EQ(hook.Lines.size(), 1u);
        EXPECT_EQ(hook.Lines[0].first.rfind(c.BoxStart, 0), 0u) << hook.Lines[0].first;
        EXPECT_EQ(hook.Lines[0].second, 3);
        EXPECT_TRUE(plain.isNull()); // the window made to look at is gone
      }
    }
    delete made.data();
    SetMainForm(nullptr);
    form->SetCloseRequested(true);
    delete form;
  }
}

TEST(MainFormTrends, ShowSettingsWindowWithoutAFormClassBindsTheSharedWindow) {
  tagtest::TTagPlant plant;
  TTag *a = plant.AddTag("A");
  TTag *loose = plant.AddTag("Вільний");
  auto *folder = AddTo(plant.System->GetReceptsRoot(), new TFolder("Дозування"));
  THWItem *item = a;
  ASSERT_GE(folder->AddChildEx(item, false, false, false, false), 0);
  QPointer<TReceptForm> shared;
  int made = 0;
  RegisterFormClass("TReceptForm", [&]() -> TForm * {
    ++made;
    shared = CreateForm<TReceptForm>();
    return shared;
  });
  TRuntimeMainForm *form = CreateForm<TRuntimeMainForm>();
  SetMainForm(form);
  form->ShowSettingsWindow(a);
  form->ShowSettingsWindow(loose);
  form->ShowSettingsWindow(nullptr);
  ASSERT_TRUE(shared);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(shared->isVisible());
  EXPECT_EQ(shared->Binds,
            (std::vector<std::string>{"A Дозування warn", "Вільний nil warn", "nil nil warn"}));
  const std::string log = scada_test::ReadFileBytes(GetLogFileName());
  EXPECT_NE(log.find("окно Настройки; Tag=" + GetParentedName(a)), std::string::npos);
  delete shared.data();
  SetMainForm(nullptr);
  form->SetCloseRequested(true);
  delete form;
}

#include "MainFormTrends_gui_test.moc"
