// The smallest tag-bound component: it counts the messages it applies and
// the thread it applies them in, records the binding it saw in the last own
// tag notice, and owns one range collection.
#pragma once

#include "base/ScadaComponent.h"
#include "base/ScadaLimits.h"
#include "gui/Forms.h"

#include <atomic>
#include <string>
#include <vector>

class TTestComponent : public TScadaComponent {
public:
  explicit TTestComponent(QWidget *parent = nullptr) : TScadaComponent(parent) {
    Limits = new TLimits(this);
    AddRangeCollection(Limits);
    resize(40, 20);
  }
  ~TTestComponent() override { BeginDestroy(); }

  TLimits *Limits;
  std::atomic<int> OwnChanges{0};
  std::atomic<int> RangeChanges{0};
  std::atomic<int> ReReads{0};
  std::atomic<int> OutsideGUI{0};
  std::vector<TTag *> RangeTags;
  // The binding as the last own tag notice saw it (GUI thread only).
  TTag *SeenTag = nullptr;
  std::string SeenTagName;
  int32_t SeenTagID = -1;
  bool SeenBadQuality = false;

protected:
  void OwnTagChanged(TTag *tag) override {
    if (!IsGUIThread())
      OutsideGUI.fetch_add(1);
    OwnChanges.fetch_add(1);
    SeenTag = Tag();
    SeenTagName = TagName();
    SeenTagID = TagID();
    SeenBadQuality = BadQuality();
    TScadaComponent::OwnTagChanged(tag);
  }
  void RangeTagChanged(TTag *tag) override {
    if (!IsGUIThread())
      OutsideGUI.fetch_add(1);
    RangeChanges.fetch_add(1);
    RangeTags.push_back(tag);
  }
  void ReRead() override {
    ReReads.fetch_add(1);
    TScadaComponent::ReRead();
  }
};
