// Hints: one 500 ms refresh of an open hint (a 30-line template with
// variables, five conditions, three values of other tags and a 32-entry
// history, then the mini-HTML parse and measure), and the global macros of a
// 200-line list over a 2 KB text.
#include "BenchPrint.h"
#include "ComponentsUnits.h"
#include "HWCoreSeams.h"
#include "base/ScadaComponent.h"
#include "engine/HWSystemDevice.h"
#include "gui/Forms.h"
#include "hints/HintManager.h"
#include "items/HWRoots.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A fake main form that is not the configurator is registered first, so hints read markup. A
// system root is made current, holding a directory of four tags; a component bound to the first
// tag owns the hinter. The hinter's history is filled past its capacity, and then its format is
// set to a 30-line template. Each of 200 rounds times building the hint text together with
// measuring it in the hint window, and prints the median in microseconds. A second loop times
// applying 200 macros to a copy of a roughly 2 KB text. Teardown runs in reverse order: component,
// system, root, main form.
class TBenchComponent : public TScadaComponent {};

// A plant application's main window: hints read markup.
class TBenchMainForm : public TForm, public TCustomMainFormSeam {
public:
  bool IsConfigurator() const override { return false; }
  void ShowToolBarAlarm(const std::string &, bool, TColor, bool) override {}
};

// Lines end in \r. The fixed lines and the five conditions make 16 lines, filler lines bring the
// count to 29, and the history list adds the 30th line without a trailing \r.
std::string Template() {
  std::string t;
  t += "<VAR HEAD=<b><TAG_NAME></b>>\r";
  t += "<VAR UNIT=<TAG_DIM>>\r";
  t += "// the header\r";
  t += "<HEAD>: <color=#0000ff><TAG_VALUE></color> <UNIT>\r";
  t += "<TAG_COMMENT>\r";
  t += "<hr>\r";
  for (int i = 0; i < 5; ++i)
    t += "<IF><TAG_VALUE> > " + std::to_string(i * 10) + "<THEN>вище " + std::to_string(i * 10) +
         "<ELSE>нижче<END_IF>\r";
  t += "Сусід 1: <VALUE_FROM_TAG .\\Тег_1> <size=+2>Сусід 2: <VALUE_FROM_TAG .\\Тег_2></size>\r";
  t += "Сусід 3: <VALUE_FROM_TAG ..\\Тег_3>\r";
  t += "Стоїть <TAG_DURATION>\r";
  t += "<L1>Довідка рівня 1</L1>\r";
  t += "<L2>Довідка рівня 2</L2>\r";
  while (std::count(t.begin(), t.end(), '\r') < 29)
    t += "<i>Рядок</i> <TAG_FULL_NAME> &deg; <TAG_VALUE0>\r";
  t += "<HISTORY_LIST>";
  return t;
}

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  bench::PrivateHome();
  QApplication app(argc, argv);
  StartComponentsUnits();
  {
    TBenchMainForm main;
    SetMainForm(&main);
    auto system = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(system.get());
    THWItem *dir = new TTagDir("Цех");
    system->GetTagsRoot()->AddChild(dir);
    std::vector<TTag *> tags;
    for (int i = 0; i < 4; ++i) {
      THWItem *item = new TTag("Тег_" + std::to_string(i));
      dir->AddChild(item);
      auto *tag = static_cast<TTag *>(item);
      tag->SetDimension("м3/год");
      tag->SetComment("Витрата пари");
      tags.push_back(tag);
    }
    auto comp = std::make_unique<TBenchComponent>();
    comp->SetTag(tags[0]);
    THinter *h = comp->Hinter();
    // Forty additions against a capacity of 32 fill the history completely.
    h->SetHistoryCapacity(32);
    h->SetHistoryFormat("<TIME> <TAG_VALUE> <TAG_DIM> (<TAG_DURATION>)");
    for (int i = 0; i < 40; ++i) {
      tags[0]->SetValue(i);
      h->AddHistory(tags[0]);
    }
    h->SetHintFormat(QString::fromStdString(Template()));
    TScadaHintWindow window;
    std::vector<double> runs;
    size_t length = 0;
    for (int round = 0; round < 200; ++round) {
      const auto t0 = bench::Clock::now();
      TTag *tag = nullptr;
      THintInfo info;
      info.HintControl = comp.get();
      const std::string text = h->BuildHintText(tag, info);
      // The measure is part of the timed step, with 1000 as the width limit.
      const QRect r = window.CalcHintRect(1000, text, nullptr);
      runs.push_back(bench::Millis(bench::Clock::now() - t0) * 1000);
      // Adding the width test makes the rectangle's result used; only the last round's length is
      // checked against 500.
      length = text.size() + static_cast<size_t>(r.width() > 0);
    }
    bench::Print("hint_refresh_us", bench::Median(runs), 1);
    if (length < 500)
      std::fprintf(stderr, "bench_hints: the hint came out short (%zu)\n", length);

    TStringList list;
    for (int i = 0; i < 200; ++i)
      list.Add("<M" + std::to_string(i) + "> <b>значення " + std::to_string(i) + "</b>");
    std::string base;
    for (int i = 0; base.size() < 2048; ++i)
      base += "Рядок підказки <M" + std::to_string(i * 7 % 200) + "> і ще трохи тексту\r";
    runs.clear();
    for (int round = 0; round < 200; ++round) {
      // The copy is made before the clock starts, so each round expands the original text.
      std::string text = base;
      const auto t0 = bench::Clock::now();
      ApplyMacroList(list, text);
      runs.push_back(bench::Millis(bench::Clock::now() - t0) * 1000);
    }
    bench::Print("apply_macros_200_us", bench::Median(runs), 1);
    // The component goes first, while its tag's system still exists.
    comp.reset();
    system.reset();
    SetCurrentSysRoot(nullptr);
    SetMainForm(nullptr);
  }
  StopComponentsUnits();
  return 0;
}
