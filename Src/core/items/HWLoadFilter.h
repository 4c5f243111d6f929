// The class filter of item records read from outside the station.
#pragma once

#include <string>
#include <vector>

// While one lives in a thread, THWItem::LoadItem of that thread creates only
// the classes it names: any other class name raises EScadaError before the
// item is created (records from the network carry a known set of classes).
class TLoadClassFilter {
public:
  explicit TLoadClassFilter(std::vector<std::string> classNames);
  ~TLoadClassFilter();
  TLoadClassFilter(const TLoadClassFilter &) = delete;
  TLoadClassFilter &operator=(const TLoadClassFilter &) = delete;
  // True without a filter in this thread.
  static bool Allows(const std::string &className);

private:
  std::vector<std::string> FNames;
  TLoadClassFilter *FPrevious;
};
