#include "base/ScadaComponent.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ScadaSync.h"
#include "base/ScadaLimits.h"
#include "base/SyncTimerUnit.h"
#include "gui/Forms.h"
#include "hints/HintManager.h"

#include <QPointer>
#include <algorithm>
#include <exception>

namespace {

template <class F> void Logged(const char *what, F step) {
  try {
    step();
  } catch (const std::exception &e) {
    WriteLog(std::string(what) + " except: " + e.what());
  } catch (...) {
    WriteLog(std::string(what) + " except");
  }
}

TTag *TagOfParam(intptr_t param) {
  return reinterpret_cast<TTag *>(param);
}

} // namespace

// ---------------------------------------------------- TTagClientRegistrations

bool TTagClientRegistrations::Add(TTag *tag) {
  if (!tag)
    return false;
  for (auto &entry : FCounts)
    if (entry.first == tag) {
      ++entry.second;
      return false;
    }
  FCounts.emplace_back(tag, 1);
  Logged("TTag.AddClient", [&] { FListener.AddTo(tag); });
  return true;
}

void TTagClientRegistrations::Remove(TTag *tag) {
  for (size_t i = 0; i < FCounts.size(); ++i)
    if (FCounts[i].first == tag) {
      if (--FCounts[i].second == 0) {
        FCounts.erase(FCounts.begin() + static_cast<std::ptrdiff_t>(i));
        Logged("TTag.RemoveClient", [&] { FListener.RemoveFrom(tag); });
      }
      return;
    }
}

void TTagClientRegistrations::Forget(TTag *tag) {
  FCounts.erase(std::remove_if(FCounts.begin(), FCounts.end(),
                               [tag](const auto &e) { return e.first == tag; }),
                FCounts.end());
}

void TTagClientRegistrations::Clear() {
  // Taken one at a time from the live list: a removal may process events,
  // and a tag destroyed meanwhile leaves the list through Forget.
  while (!FCounts.empty()) {
    TTag *tag = FCounts.back().first;
    FCounts.pop_back();
    Logged("TTag.RemoveClient", [&] { FListener.RemoveFrom(tag); });
  }
  Logged("TTagListenerRegistration.Reset", [&] { FListener.Reset(); });
}

int TTagClientRegistrations::Count(TTag *tag) const {
  for (const auto &entry : FCounts)
    if (entry.first == tag)
      return entry.second;
  return 0;
}

// ------------------------------------------------------------ TScadaComponent

TScadaComponent::TScadaComponent(QWidget *parent) : QWidget(parent) {
  FHinter = new THinter(this);
  FHinter->setParent(this);
}

TScadaComponent::~TScadaComponent() {
  BeginDestroy();
}

void TScadaComponent::BeginDestroy() {
  if (FDestroying)
    return;
  FDestroying = true;
  TSyncTimer::Cancel(this);
  if (FClockListener)
    UnregisterClockListener(this);
  FClockListener = false;
  for (TLimitCollection *c : FRanges)
    c->DetachOwnerComponent();
  FRanges.clear();
  // Own tag, range items' tags and any extra tag: every registration ends
  // here, and the listener record waits for deliveries still running.
  FRegistrations.Clear();
  FTag = nullptr;
}

void TScadaComponent::SetTag(TTag *tag) {
  if (FDestroying)
    return;
  if (FTag)
    FRegistrations.Remove(FTag);
  FTag = tag;
  if (tag) {
    FTagName = GetParentedName(tag);
    // The first registration makes the tag send WM_TAG_CHANGED at once;
    // when another binding holds it already, the component asks itself.
    // That notice comes before the ID and the quality flag are taken.
    if (!FRegistrations.Add(tag))
      Perform(WM_TAG_CHANGED, reinterpret_cast<WPARAM>(tag), 0);
    // A handler that bound another tag meanwhile keeps that binding's data.
    if (FTag == tag) {
      FTagID = tag->GetID();
      FBadQuality = tag->Quality() == Q_BAD;
    }
    update();
  }
  if (ClearsHistoryOnBind())
    FHinter->ClearHistory();
}

void TScadaComponent::SetTagName(const std::string &name) {
  SetTag(name.empty() ? nullptr : FindTagByName(name));
  FTagName = name;
}

void TScadaComponent::SetTagID(int32_t id) {
  FTagID = id;
  SetTag(FindTagByID(id));
}

void TScadaComponent::Dispatch(TMessage &message) {
  const auto param = static_cast<intptr_t>(message.WParam);
  switch (message.Msg) {
  case WM_TAG_CHANGED:
    RunInGUIThread(param, &TScadaComponent::HandleTagChanged);
    break;
  case WM_TAG_DESTROYED:
    RunInGUIThread(param, &TScadaComponent::HandleTagDestroyed);
    break;
  case WM_TAG_UPDATE:
    RunInGUIThread(param, &TScadaComponent::HandleTagUpdate);
    break;
  case WM_TAG_TICK:
    RunInGUIThread(0, &TScadaComponent::HandleTick);
    break;
  default:
    break;
  }
}

void TScadaComponent::RunInGUIThread(intptr_t param, void (TScadaComponent::*handler)(TTag *)) {
  if (IsGUIThread()) {
    (this->*handler)(TagOfParam(param));
    return;
  }
  // The worker waits until the GUI thread ran the step; the component may
  // be gone by then, so the step holds only a guarded reference. The guards
  // (destroying, form creating, pending re-read) run there too, because the
  // pending-timer list has no lock.
  QPointer<TScadaComponent> guard(this);
  SyncCallControl(
      param,
      [guard, handler](QWidget *, intptr_t p) {
        if (TScadaComponent *c = guard.data())
          (c->*handler)(TagOfParam(p));
      },
      nullptr);
}

void TScadaComponent::HandleTagChanged(TTag *tag) {
  if (FDestroying || !tag)
    return;
  if (GuardsFormCreating() && IsFormCreating(this, FFormCache))
    return;
  if (tag == FTag) {
    // A value the operator has just written is not overwritten by the
    // device's old value before the device has been read again.
    if (TSyncTimer::IsScheduled(this))
      return;
    FBadQuality = tag->Quality() == Q_BAD;
    FHinter->AddHistory(tag);
    OwnTagChanged(tag);
  } else if (FRegistrations.Count(tag) > 0) {
    RangeTagChanged(tag);
  }
}

void TScadaComponent::HandleTagDestroyed(TTag *tag) {
  if (!tag)
    return;
  FRegistrations.Forget(tag); // also while the registrations are being ended
  if (FDestroying)
    return;
  if (tag == FTag)
    SetTag(nullptr);
  for (TLimitCollection *c : FRanges)
    for (int i = 0; i < c->Count(); ++i) {
      TCustomLimit *item = c->Limit(i);
      if (item->Tag() == tag)
        item->SetTag(nullptr);
    }
  OtherTagDestroyed(tag);
}

void TScadaComponent::HandleTagUpdate(TTag *tag) {
  if (!FDestroying)
    TagUpdate(tag);
}

void TScadaComponent::HandleTick(TTag *) {
  if (FDestroying)
    return;
  if (GuardsFormCreating() && IsFormCreating(this, FFormCache))
    return;
  if (!TakesTick())
    return;
  const bool changed = BlinkStep();
  if (changed || RepaintsEveryTick())
    update();
  if (changed)
    BlinkChanged();
  ClockTick();
}

void TScadaComponent::OwnTagChanged(TTag *) {
  update();
}

void TScadaComponent::RangeTagChanged(TTag *) {
  update();
}

void TScadaComponent::ReRead() {
  if (FTag)
    Perform(WM_TAG_CHANGED, reinterpret_cast<WPARAM>(FTag), 0);
}

void TScadaComponent::WriteTagValue(double value) {
  if (!FTag)
    return;
  FTag->SetValue(value);
  ScheduleReRead();
}

void TScadaComponent::ScheduleReRead() {
  TVDevice *source = FTag ? FTag->Source() : nullptr;
  if (!source || !source->Memory())
    return;
  const int interval = static_cast<int>(source->UpdatePeriod() * 11 / 10);
  TSyncTimer::Schedule(this, interval, [](QWidget *control) {
    if (auto *c = dynamic_cast<TScadaComponent *>(control))
      c->ReRead();
  });
}

void TScadaComponent::AddRangeCollection(TLimitCollection *collection) {
  if (collection && std::find(FRanges.begin(), FRanges.end(), collection) == FRanges.end()) {
    FRanges.push_back(collection);
    collection->SetOwnerComponent(this);
  }
}

void TScadaComponent::Loaded() {
  bool blinks = BlinksBeyondRanges();
  for (TLimitCollection *c : FRanges)
    for (int i = 0; i < c->Count(); ++i)
      blinks = blinks || c->Limit(i)->Flash() > 0;
  if (blinks && !FClockListener) {
    FClockListener = RegisterClockListener(this) >= 0;
  }
}

bool TScadaComponent::BlinkStep() {
  bool changed = false;
  for (TLimitCollection *c : FRanges)
    for (int i = 0; i < c->Count(); ++i)
      changed = c->Limit(i)->FlashStep() || changed;
  return changed;
}

bool TScadaComponent::TagAtPoint(const QPoint &, TTag *&tag) {
  if (!FTag)
    return false;
  tag = FTag;
  return true;
}

// ------------------------------------------------------------ free routines

void BindComponentToTag(TScadaComponent *component, TTag *tag) {
  if (!component)
    return;
  component->SetTag(tag);
  component->update();
}

void BindComponentToTagName(TScadaComponent *component, const std::string &name) {
  if (component)
    component->SetTagName(name);
}

void BindComponentToTagID(TScadaComponent *component, int32_t id) {
  if (component)
    component->SetTagID(id);
}
