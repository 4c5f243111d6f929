// Program and function items in a configuration: the classes, a project file
// that keeps every text, the program schedule on the system device's passes
// (driven here on a fake tick), first-cycle, Init errors through the hook and
// program writes to tags.
#include "RecordingHook.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWClassRegistry.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "program/BasicUnit.h"
#include "program/HWProgram.h"
#include "tags/HWTags.h"

#include <cmath>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace {

template <class T> T *Add(THWItem *parent, const std::string &name) {
  THWItem *item = new T(name);
  EXPECT_GE(parent->AddChild(item), 0) << name;
  return static_cast<T *>(item);
}

TEST(Program, ClassesNamesAndRegistration) {
  StartBasicUnit();
  EXPECT_EQ(FindHWClass("THWProgram"), &THWProgram::StaticClass());
  EXPECT_EQ(FindHWClass("THWUnit"), &THWUnit::StaticClass());
  THWProgram p;
  THWUnit u;
  EXPECT_EQ(THWProgram::StaticClass().ClassDescription(), "Програмный модуль");
  EXPECT_EQ(THWUnit::StaticClass().ClassDescription(), "Бейсик-функция");
  EXPECT_EQ(THWProgram::StaticClass().DefaultName(3), "Программа_3");
  EXPECT_EQ(THWUnit::StaticClass().DefaultName(3), "Функция3");
  EXPECT_EQ(p.BasicSymbol(), "Программа_0");
  EXPECT_EQ(p.GetImageIndex(), 65);
  EXPECT_EQ(u.GetImageIndex(), 66);
  EXPECT_TRUE(THWProgram::StaticClass().CanAddChild(&THWUnit::StaticClass()));
  EXPECT_FALSE(THWProgram::StaticClass().CanAddChild(&THWProgram::StaticClass()));
  EXPECT_FALSE(THWUnit::StaticClass().CanAddChild(&THWUnit::StaticClass()));
  EXPECT_TRUE(THWProgram::StaticClass().CanBeChildOf(&TSoftwareRoot::StaticClass(), nullptr));
  EXPECT_TRUE(THWUnit::StaticClass().CanBeChildOf(&THWProgram::StaticClass(), nullptr));
  EXPECT_EQ(p.MaxUpdatePeriod(), 1000);
  EXPECT_EQ(p.ExecPeriod(), 200);
  u.SetBasicSymbol("Калк");
  EXPECT_EQ(u.DisplayText(), u.GetName() + " [Калк]");
}

TEST(Program, ArgumentListRules) {
  THWUnit u("U");
  u.SetArgumentList(" @a , @b ");
  EXPECT_EQ(u.ArgumentNames(), (std::vector<std::string>{"@a", "@b"}));
  try {
    u.SetArgumentList("@a, b");
    FAIL();
  } catch (const TBasicException &e) {
    EXPECT_EQ(e.Message(), "Ошибка в параметрах функции");
  }
  EXPECT_EQ(u.ArgumentList(), " @a , @b ");
  const bool was = SetTreeLoading(true);
  u.SetArgumentList("@a, b");
  SetTreeLoading(was);
  EXPECT_EQ(u.ArgumentList(), "@a, b");
  THWProgram p("P");
  p.SetArgumentList("@x");
  EXPECT_EQ(p.ArgumentList(), "");
}

struct TPlant {
  TPlant() {
    StartBasicUnit();
    SetSystemClockSources(nullptr, [this] { return Tick.load(); });
  }
  ~TPlant() {
    if (Sys) {
      Sys->StopAll();
      Sys->KillAll();
      Sys->DoneAll();
    }
    Sys.reset();
    SetCurrentSysRoot(nullptr);
    SetSystemClockSources(nullptr, nullptr);
  }
  // Builds the configuration (extra adds to it), saves it and loads it back
  // as the current one.
  void BuildSaveLoad(const std::function<void(TSystemDevice *)> &extra = {}) {
    auto sys = std::make_unique<TSystemDevice>("Система");
    auto *device = Add<THWVirtualDevice>(sys->GetHardwareRoot(), "Вирт");
    auto *tag = Add<TTag>(sys->GetTagsRoot(), "Уровень");
    tag->SetSource(device);
    tag->SetAddres(0);
    tag->SetBasicSymbol("Уровень");
    auto *prog = Add<THWProgram>(sys->GetSoftwareRoot(), "Прог");
    prog->SetBasicSymbol("Prog");
    auto *func = Add<THWUnit>(prog, "Функ");
    func->SetBasicSymbol("Twice");
    func->SetArgumentList("@v");
    func->SetText({"// удвоение", "@result = @v * 2;"});
    prog->SetText({"let @runs = 0;", "@runs = @runs + 1; // счёт", "@first = firstcycle();",
                   "Уровень = Twice(21);"});
    auto *off = Add<THWProgram>(sys->GetSoftwareRoot(), "Выкл");
    off->SetEnabled(false);
    off->SetText({"@n = 1;"});
    if (extra)
      extra(sys.get());
    const std::string path = scada_test::MakeTempDir("prog") + "plant.hrd";
    SaveProjectFile(sys.get(), path);
    sys.reset();
    const std::string bytes = scada_test::ReadFileBytes(path);
    TMemoryStream stream;
    stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    Sys.reset(dynamic_cast<TSystemDevice *>(LoadProjectRecord(&stream, nullptr)));
    ASSERT_TRUE(Sys);
    SetCurrentSysRoot(Sys.get());
    Prog = dynamic_cast<THWProgram *>(Sys->GetSoftwareRoot()->FindItem(nullptr, "Прог", true));
    Off = dynamic_cast<THWProgram *>(Sys->GetSoftwareRoot()->FindItem(nullptr, "Выкл", true));
    Func = dynamic_cast<THWUnit *>(Sys->GetSoftwareRoot()->FindItem(nullptr, "Функ", true));
    Tag = dynamic_cast<TTag *>(Sys->GetTagsRoot()->FindItem(nullptr, "Уровень", true));
    ASSERT_TRUE(Prog && Off && Func && Tag);
  }
  // The programs' part of the system device's pass.
  void Pass() {
    Tick += 50;
    Sys->GetSoftwareRoot()->UpdateAll();
  }
  double Local(THWUnit *u, const char *name) {
    double v = -1;
    u->FindLocal(name, v);
    return v;
  }

  std::atomic<uint64_t> Tick{1000000};
  std::unique_ptr<TSystemDevice> Sys;
  THWProgram *Prog = nullptr;
  THWProgram *Off = nullptr;
  THWUnit *Func = nullptr;
  TTag *Tag = nullptr;
};

TEST(Program, ProjectFileKeepsTextsAndSettings) {
  TPlant plant;
  plant.BuildSaveLoad();
  EXPECT_EQ(plant.Prog->Text(),
            (std::vector<std::string>{"let @runs = 0;", "@runs = @runs + 1; // счёт",
                                      "@first = firstcycle();", "Уровень = Twice(21);"}));
  EXPECT_EQ(plant.Func->TextCopy(), "// удвоение\r\n@result = @v * 2;");
  EXPECT_EQ(plant.Func->ArgumentList(), "@v");
  EXPECT_EQ(plant.Func->BasicSymbol(), "Twice");
  EXPECT_FALSE(plant.Off->Enabled());
  // Loading runs no check pass.
  EXPECT_EQ(plant.Prog->ErrorMessage(), "");
  EXPECT_EQ(plant.Prog->LocalCount(), 0);
}

// Empty lines at the end of a text are the author's: they survive a save and
// a load like any other line.
TEST(Program, ProjectFileKeepsEmptyLastLines) {
  const std::vector<std::vector<std::string>> texts = {
      {"@a = 1;", ""}, {"@a = 1;", "", ""}, {""}, {"", "@a = 1;"}, {}};
  TPlant plant;
  plant.BuildSaveLoad([&](TSystemDevice *sys) {
    for (size_t i = 0; i < texts.size(); ++i)
      Add<THWProgram>(sys->GetSoftwareRoot(), "Текст" + std::to_string(i))->SetText(texts[i]);
  });
  for (size_t i = 0; i < texts.size(); ++i) {
    auto *p = dynamic_cast<THWProgram *>(
        plant.Sys->GetSoftwareRoot()->FindItem(nullptr, "Текст" + std::to_string(i), true));
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(p->Text(), texts[i]) << i;
  }
}

TEST(Program, ScheduleFirstCycleAndWrites) {
  TPlant plant;
  plant.BuildSaveLoad();
  plant.Sys->initAll();
  EXPECT_EQ(plant.Prog->ErrorMessage(), "");
  plant.Prog->Start();
  plant.Func->Start();
  plant.Off->Start();
  // Nothing before the system device's first updates.
  plant.Pass();
  EXPECT_EQ(plant.Prog->UpdateCount(), 0);
  plant.Sys->FirstUpdateEvent().Set();
  for (int i = 0; i < 8; ++i)
    plant.Pass();
  EXPECT_EQ(plant.Prog->UpdateCount(), 2); // every fourth 50 ms pass
  EXPECT_EQ(plant.Local(plant.Prog, "@runs"), 2);
  EXPECT_EQ(plant.Local(plant.Prog, "@first"), 0);
  EXPECT_EQ(plant.Tag->Value(), 42);
  EXPECT_EQ(plant.Off->UpdateCount(), 0);
  EXPECT_EQ(plant.Local(plant.Off, "@n"), 1); // created by the check pass only
  plant.Prog->SetExecPeriod(0);
  for (int i = 0; i < 3; ++i)
    plant.Pass();
  EXPECT_EQ(plant.Prog->UpdateCount(), 5);
  // A new text sets the first-cycle flag again.
  plant.Prog->SetText({"@first = firstcycle();"});
  plant.Pass();
  EXPECT_EQ(plant.Local(plant.Prog, "@first"), 1);
  plant.Pass();
  EXPECT_EQ(plant.Local(plant.Prog, "@first"), 0);
  // And so does a new start.
  plant.Prog->Stop();
  plant.Prog->Start();
  plant.Pass();
  EXPECT_EQ(plant.Local(plant.Prog, "@first"), 1);
}

TEST(Program, InitErrorsGoToTheHookAndRunErrorsToErrorMessage) {
  TPlant plant;
  plant.BuildSaveLoad();
  scada_test::TRecordingHook hook;
  THWProgram *bad = Add<THWProgram>(plant.Sys->GetSoftwareRoot(), "Плохая");
  try {
    bad->SetText({"@x = ;"});
  } catch (const TBasicException &) {
  }
  bad->Init(); // the first Init checks the text again
  bool found = false;
  for (const auto &line : hook.Lines())
    if (line.Text == "Плохая: Строка 1: \";\" - Синтаксическая ошибка" && line.Number == 3 &&
        line.Sender == bad && line.AlsoLog)
      found = true;
  EXPECT_TRUE(found);
  // A run-time error keeps Result and lands in ErrorMessage.
  plant.Prog->SetText({"@result = 5;"});
  plant.Prog->RunOnce();
  plant.Prog->SetText({"@result = 6;", "@y = 1 div 0;"});
  EXPECT_EQ(plant.Prog->RunOnce(), 0);
  EXPECT_EQ(plant.Prog->Result(), 5);
  EXPECT_EQ(plant.Prog->ErrorMessage(), "Строка 2: - Division by zero");
}

// A built-in's bad argument in a check pass (a tag reads 0 before its first
// poll) is that program's error: it lands in its ErrorMessage and the hook,
// and the items after it are initialised as usual.
// A tag reads 0 before its first poll: a logarithm of it in the check pass
// fails neither the text nor the initialisation of the items after it, and
// the program computes once the tag has a value.
TEST(Program, MathErrorInACheckPassStopsNoOtherItem) {
  TPlant plant;
  plant.BuildSaveLoad([](TSystemDevice *sys) {
    auto *ln = Add<THWProgram>(sys->GetSoftwareRoot(), "Логарифм");
    ln->SetText({"@x = ln(Уровень);"});
    auto *after = Add<THWProgram>(sys->GetSoftwareRoot(), "После");
    after->SetText({"let @ready = 1;"});
  });
  auto *ln =
      dynamic_cast<THWProgram *>(plant.Sys->GetSoftwareRoot()->FindItem(nullptr, "Логарифм", true));
  auto *after =
      dynamic_cast<THWProgram *>(plant.Sys->GetSoftwareRoot()->FindItem(nullptr, "После", true));
  ASSERT_TRUE(ln && after);
  ASSERT_EQ(plant.Tag->Value(), 0);
  plant.Sys->initAll();
  EXPECT_EQ(ln->ErrorMessage(), "");
  EXPECT_TRUE(ln->Initialised());
  EXPECT_TRUE(after->Initialised());
  EXPECT_EQ(plant.Local(after, "@ready"), 1);
  EXPECT_TRUE(plant.Func->Initialised());
  plant.Tag->SetValue(10);
  ln->RunOnce();
  EXPECT_DOUBLE_EQ(plant.Local(ln, "@x"), std::log(10.0));
}

} // namespace
