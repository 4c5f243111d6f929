// Tag-bound components: one notification pass of a tag to 1,000 bound
// components in the GUI thread, and binding and unbinding the 1,000 through
// their registration helpers.
#include "BenchPrint.h"
#include "ComponentsUnits.h"
#include "base/ScadaComponent.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A component whose update does what a small one does: store the value.
class TBenchComponent : public TScadaComponent {
public:
  double Shown = 0;

protected:
  // Storing the tag's value gives each notification real work to do.
  void OwnTagChanged(TTag *tag) override { Shown = tag->Value(); }
};

} // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartComponentsUnits();
  {
    auto system = std::make_unique<TSystemDevice>("Система");
    // Tag binding here goes through the current system root, so it is set before any tag exists
    // and cleared only after the system is gone.
    SetCurrentSysRoot(system.get());
    THWItem *item = new TTag("A");
    system->GetTagsRoot()->AddChild(item);
    auto *tag = static_cast<TTag *>(item);
    std::vector<std::unique_ptr<TBenchComponent>> components;
    for (int i = 0; i < 1000; ++i)
      components.push_back(std::make_unique<TBenchComponent>());

    // Each of the 5 rounds binds and then unbinds all 1000 components. The fastest round is
    // reported.
    double bindBest = 1e9;
    for (int round = 0; round < 5; ++round) {
      const auto t0 = Clock::now();
      for (auto &c : components)
        c->SetTag(tag);
      for (auto &c : components)
        c->SetTag(nullptr);
      bindBest = std::min(bindBest, Ms(Clock::now() - t0));
    }
    // All components are bound again so that the notification reaches all 1000.
    for (auto &c : components)
      c->SetTag(tag);
    double notifyBest = 1e9;
    // Each of the 50 passes notifies once. The minimum is kept so that stray delays are left out.
    for (int round = 0; round < 50; ++round) {
      const auto t0 = Clock::now();
      tag->NotifyValueChanged();
      notifyBest = std::min(notifyBest, Ms(Clock::now() - t0));
    }
    bench::Print("notify_1000_components_ms", notifyBest);
    bench::Print("bind_unbind_1000_components_ms", bindBest);
    // The components are released before the system that owns the tag.
    components.clear();
    system.reset();
    SetCurrentSysRoot(nullptr);
  }
  StopComponentsUnits();
  return 0;
}
