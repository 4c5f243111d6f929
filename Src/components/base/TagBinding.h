// The binding of one control to one tag, shared by the widget base of the
// painted components and by the input controls that derive from Qt's own
// widgets (track bar, edit, combo box): the tag with its parented name and
// ID, the counted client registrations, the hand-over of a notice to the GUI
// thread with a guarded reference, the operator write with the delayed
// re-read, and the owned hint builder. GUI thread unless said otherwise.
#pragma once

#include "gui/Messages.h"
#include "tags/HWTags.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class THinter;

// Counts registrations per tag for one receiver: AddClient on the first,
// RemoveClient on the last, so a component stays a client while any of its
// bindings (own tag, range items, extra tags) still watches the tag.
// Failures are logged, never raised. GUI thread.
class TTagClientRegistrations {
public:
  explicit TTagClientRegistrations(TMessageReceiver *receiver) : FListener(receiver) {}
  ~TTagClientRegistrations() { Clear(); }
  TTagClientRegistrations(const TTagClientRegistrations &) = delete;
  TTagClientRegistrations &operator=(const TTagClientRegistrations &) = delete;

  // True when this was the first registration of the tag (AddClient ran).
  bool Add(TTag *tag);
  void Remove(TTag *tag);
  // The tag announced its end: forget it without calling it.
  void Forget(TTag *tag);
  // Leaves every tag; no message reaches the receiver afterwards.
  void Clear();
  int Count(TTag *tag) const;
  int TagCount() const { return static_cast<int>(FCounts.size()); }

private:
  TTagListenerRegistration FListener;
  std::vector<std::pair<TTag *, int>> FCounts;
};

class TTagBinding {
public:
  // control owns the binding and the hinter; receiver is its message side.
  TTagBinding(QWidget *control, TMessageReceiver *receiver);
  ~TTagBinding();
  TTagBinding(const TTagBinding &) = delete;
  TTagBinding &operator=(const TTagBinding &) = delete;

  TTag *Tag() const { return FTag; }
  const std::string &TagName() const { return FTagName; }
  void SetTagNameField(const std::string &name) { FTagName = name; }
  int32_t TagID() const { return FTagID; }
  void SetTagIDField(int32_t id) { FTagID = id; }
  THinter *Hinter() const { return FHinter; }
  TTagClientRegistrations &Registrations() { return FRegistrations; }
  bool Destroying() const { return FDestroying; }

  // Leaves the bound tag's registration and stores tag; a tag gives its
  // parented name and ID. Nothing while the control is being destroyed.
  void Bind(TTag *tag);
  // Registers the bound tag: true when AddClient ran (the tag sent its
  // WM_TAG_CHANGED at once), false when another binding held it already.
  bool Register();
  // The tag announced its end: forgotten, and unbound when it was the own tag.
  // True when it was the own tag.
  bool Forget(TTag *tag);
  // The control is going away: no more re-reads, every registration ends.
  void End();

  // step(tag of param) in the GUI thread: at once there, from another
  // thread through SyncCallControl, run only while the control lives.
  void RunInGUIThread(intptr_t param, const std::function<void(TTag *)> &step);
  // WM_TAG_DESTROYED: a destroyed own tag unbinds the control (unbind is
  // its SetTag(nullptr)), unless the control itself is going.
  void OnTagDestroyed(intptr_t param, const std::function<void()> &unbind) {
    RunInGUIThread(param, [this, unbind](TTag *tag) {
      if (Forget(tag) && !Destroying())
        unbind();
    });
  }
  // The tag the control shows anywhere on it.
  bool TagAt(TTag *&tag) const {
    if (!FTag)
      return false;
    tag = FTag;
    return true;
  }

  // An operator write: SetValue (with the current user's rights), then the
  // delayed re-read when the source device owns a memory image.
  void WriteTagValue(double value, const std::function<void()> &reRead);
  // The re-read after the source's UpdatePeriod × 11 / 10 ms; nothing when
  // the source has no memory image.
  void ScheduleReRead(const std::function<void()> &reRead);
  bool ReReadPending() const;

private:
  QWidget *FControl;
  TTag *FTag = nullptr;
  std::string FTagName;
  int32_t FTagID = 0;
  THinter *FHinter = nullptr; // owned (QObject child of the control)
  bool FDestroying = false;
  TTagClientRegistrations FRegistrations;
};
