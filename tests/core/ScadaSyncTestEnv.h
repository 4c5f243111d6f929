// Shared by the marshalling tests: the module runs for the whole test program
// (counted, so it does not matter whether the core's start sequence starts it
// too), and a scope that ends it for a test and starts it again afterwards.
#pragma once

#include "ScadaSync.h"

#include <gtest/gtest.h>

namespace scada_test {

class TSyncUnitEnvironment : public testing::Environment {
public:
  void SetUp() override { StartScadaSyncUnit(); }
  void TearDown() override { StopScadaSyncUnit(); }
};

// Include once per test program.
[[maybe_unused]] inline testing::Environment *const g_syncUnitEnvironment =
    testing::AddGlobalTestEnvironment(new TSyncUnitEnvironment);

// Ends the module (however often it was started) for the scope and starts it
// again as often afterwards.
class TModuleEnded {
public:
  TModuleEnded() {
    while (ScadaSyncUnitRunning()) {
      StopScadaSyncUnit();
      ++FStops;
    }
  }
  ~TModuleEnded() {
    for (int i = 0; i < FStops; ++i)
      StartScadaSyncUnit();
  }
  TModuleEnded(const TModuleEnded &) = delete;
  TModuleEnded &operator=(const TModuleEnded &) = delete;

private:
  int FStops = 0;
};

} // namespace scada_test
