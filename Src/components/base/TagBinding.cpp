#include "base/TagBinding.h"

#include "HWUtilsFiles.h"
#include "base/ScadaUtils.h"
#include "ScadaSync.h"
#include "base/SyncTimerUnit.h"
#include "gui/Forms.h"
#include "hints/HintManager.h"

#include <algorithm>
#include <exception>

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
  const auto end = std::remove_if(FCounts.begin(), FCounts.end(),
                                  [tag](const auto &e) { return e.first == tag; });
  const bool registered = end != FCounts.end();
  FCounts.erase(end, FCounts.end());
  // A dying tag hands its notice to one client at a time until each has
  // left its list: staying on it would keep the notice from the others.
  if (registered)
    Logged("TTag.RemoveClient", [&] { FListener.RemoveFrom(tag); });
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

// ---------------------------------------------------------------- TTagBinding

TTagBinding::TTagBinding(QWidget *control, TMessageReceiver *receiver)
    : FControl(control), FRegistrations(receiver) {
  FHinter = new THinter(control);
  FHinter->setParent(control);
}

TTagBinding::~TTagBinding() {
  End();
}

void TTagBinding::Bind(TTag *tag) {
  if (FDestroying)
    return;
  if (FTag)
    FRegistrations.Remove(FTag);
  FTag = tag;
  if (tag) {
    FTagName = GetParentedName(tag);
    FTagID = tag->GetID();
  }
}

bool TTagBinding::Register() {
  return FTag && !FDestroying && FRegistrations.Add(FTag);
}

bool TTagBinding::Forget(TTag *tag) {
  if (!tag)
    return false;
  FRegistrations.Forget(tag); // also while the registrations are being ended
  if (tag != FTag)
    return false;
  FTag = nullptr;
  return true;
}

void TTagBinding::End() {
  if (FDestroying)
    return;
  FDestroying = true;
  TSyncTimer::Cancel(FControl);
  // Every registration ends here, and the listener record waits for
  // deliveries still running in other threads.
  FRegistrations.Clear();
  FTag = nullptr;
}

void TTagBinding::RunInGUIThread(intptr_t param, const std::function<void(TTag *)> &step) {
  if (IsGUIThread()) {
    step(reinterpret_cast<TTag *>(param));
    return;
  }
  // The worker waits until the GUI thread ran the step; the control may be
  // gone by then, so the step holds only a guarded reference. The guards
  // (destroying, form creating, pending re-read) run there too, because the
  // pending-timer list has no lock.
  QPointer<QWidget> guard(FControl);
  SyncCallControl(
      param,
      [guard, step](QWidget *, intptr_t p) {
        if (guard)
          step(reinterpret_cast<TTag *>(p));
      },
      nullptr);
}

void TTagBinding::WriteTagValue(double value, const std::function<void()> &reRead) {
  if (!FTag)
    return;
  FTag->SetValue(value);
  ScheduleReRead(reRead);
}

void TTagBinding::ScheduleReRead(const std::function<void()> &reRead) {
  TVDevice *source = FTag ? FTag->Source() : nullptr;
  if (!source || !source->Memory() || FDestroying)
    return;
  const int interval = static_cast<int>(source->UpdatePeriod() * 11 / 10);
  TSyncTimer::Schedule(FControl, interval, [reRead](QWidget *) {
    if (reRead)
      reRead();
  });
}

bool TTagBinding::ReReadPending() const {
  return TSyncTimer::IsScheduled(FControl);
}
