// Associated-label lookup: FindItem on a 1,000-entry label (one entry per
// unit, every fourth one masked), with values spread over the range and a
// value that matches nothing, averaged per call. Prints "name: value" lines.
#include "BenchPrint.h"
#include "tags/HWAccLab.h"

#include <QCoreApplication>
#include <chrono>
#include <string>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  TAccociateLabel label;
  for (int i = 0; i < 1000; ++i) {
    TAccocLabelItem *item = label.AccociateList()->AddItem();
    item->SetTextFormat("entry " + std::to_string(i));
    if (i % 4 == 3)
      item->SetMask(0x7FFFFFFF);
  }
  const int kRounds = 2000;
  volatile int sink = 0;
  int calls = 0;
  const auto start = bench::Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (int v = 0; v < 1000; v += 37) {
      sink = sink + (label.FindItem(v + 0.25) != nullptr);
      ++calls;
    }
    sink = sink + (label.FindItem(5000.5) != nullptr); // matches nothing
    ++calls;
  }
  const double us = bench::Seconds(bench::Clock::now() - start) * 1e6 / calls;
  bench::Print("finditem_1000_us", us);
  return sink == 12345 ? 1 : 0;
}
