/*
 * Base widget for tag-bound components. FBinding holds the tag, its registrations and the hint
 * history. SetTag and the name and ID variants bind through it. Tag notices arrive as messages in
 * Dispatch, which the binding runs on the GUI thread in a Handle method. Each handler returns
 * early while the component is being destroyed, and most of them also while its form is still
 * being created. Range collections added with AddRangeCollection are searched for tag changes and
 * blink steps, and Loaded joins the clock only when something blinks. Mouse events feed the tag
 * drag source, and the free routines bind components and rename tag-name properties.
 */
#include "base/ScadaComponent.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "ScadaSync.h"
#include "base/ScadaLimits.h"
#include "base/SyncTimerUnit.h"
#include "gui/Forms.h"
#include "hints/HintManager.h"
#include "rtl/TypInfo.h"

#include <QMetaProperty>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <exception>

// ------------------------------------------------------------ TScadaComponent

TScadaComponent::TScadaComponent(QWidget *parent) : QWidget(parent) {}

void TScadaComponent::mousePressEvent(QMouseEvent *event) {
  // The press is recorded with the current tag before the base class sees it.
  FDrag.Press(event, Tag());
  QWidget::mousePressEvent(event);
}

void TScadaComponent::mouseMoveEvent(QMouseEvent *event) {
  QWidget::mouseMoveEvent(event);
  QPointer<TScadaComponent> guard(this);
  // Move may carry out a drag whose drop handler destroys this component, so the guard is taken
  // first.
  const TTagDragSource::TDragEnd end = FDrag.Move(event, Tag());
  if (end == TTagDragSource::deNone)
    return;
  // Taken: an ignored move would travel on through a component that a drop
  // handler may have destroyed.
  event->accept();
  // A drag that found no target counts as a click, but only while the component still exists.
  if (end == TTagDragSource::deNoTarget && guard)
    Click();
}

void TScadaComponent::mouseReleaseEvent(QMouseEvent *event) {
  // A release before the drag distance is the class's own click.
  FDrag.Release(event);
  QWidget::mouseReleaseEvent(event);
}

TScadaComponent::~TScadaComponent() {
  // Also callable earlier; once the binding reports it is destroying, a second call does nothing.
  BeginDestroy();
}

void TScadaComponent::BeginDestroy() {
  if (FBinding.Destroying())
    return;
  if (FClockListener)
    UnregisterClockListener(this);
  FClockListener = false;
  // Each range collection is detached and the list is emptied, so later handlers find no ranges.
  for (TLimitCollection *c : FRanges)
    c->DetachOwnerComponent();
  FRanges.clear();
  // Own tag, range items' tags and any extra tag: every registration ends.
  FBinding.End();
}

void TScadaComponent::SetTag(TTag *tag) {
  if (FBinding.Destroying())
    return;
  const int32_t oldID = FBinding.TagID();
  FBinding.Bind(tag);
  if (tag) {
    // The first registration makes the tag send WM_TAG_CHANGED at once;
    // when another binding holds it already, the component asks itself.
    // That notice comes before the ID and the quality flag are taken.
    FBinding.SetTagIDField(oldID);
    if (!FBinding.Register())
      Perform(WM_TAG_CHANGED, reinterpret_cast<WPARAM>(tag), 0);
    // A handler that bound another tag meanwhile keeps that binding's data.
    if (FBinding.Tag() == tag) {
      FBinding.SetTagIDField(tag->GetID());
      FBadQuality = tag->Quality() == Q_BAD;
    }
    update();
  }
  // Runs for a null tag too, so unbinding also clears the history when the class asks for it.
  if (ClearsHistoryOnBind())
    FBinding.Hinter()->ClearHistory();
}

void TScadaComponent::SetTagName(const std::string &name) {
  // An empty name unbinds. The name field is written after binding, so it keeps the given text
  // whatever the lookup found.
  SetTag(name.empty() ? nullptr : FindTagByName(name));
  FBinding.SetTagNameField(name);
}

void TScadaComponent::SetTagID(int32_t id) {
  // Stored first, so SetTag reads it as the old ID and writes it back after Bind.
  FBinding.SetTagIDField(id);
  SetTag(FindTagByID(id));
}

void TScadaComponent::Dispatch(TMessage &message) {
  // For the tag messages WParam carries the tag pointer, as ReRead and SetTag pass it; the tick
  // passes 0.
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
  // The binding decides how the call reaches the GUI thread; the member pointer is wrapped in a
  // lambda that captures this.
  FBinding.RunInGUIThread(param, [this, handler](TTag *tag) { (this->*handler)(tag); });
}

void TScadaComponent::HandleTagChanged(TTag *tag) {
  if (FBinding.Destroying() || !tag)
    return;
  // Notices during form creation are dropped, not queued.
  if (GuardsFormCreating() && IsFormCreating(this, FFormCache))
    return;
  if (tag == FBinding.Tag()) {
    // A value the operator has just written is not overwritten by the
    // device's old value before the device has been read again.
    if (FBinding.ReReadPending())
      return;
    FBadQuality = tag->Quality() == Q_BAD;
    FBinding.Hinter()->AddHistory(tag);
    OwnTagChanged(tag);
  } else if (FBinding.Registrations().Count(tag) > 0) {
    RangeTagChanged(tag);
  }
}

void TScadaComponent::HandleTagDestroyed(TTag *tag) {
  if (!tag)
    return;
  const bool own = tag == FBinding.Tag();
  FBinding.Registrations().Forget(tag); // also while the registrations are being ended
  if (FBinding.Destroying())
    return;
  // Unbinding through SetTag also clears the history when the class asks for it.
  if (own)
    SetTag(nullptr);
  for (TLimitCollection *c : FRanges)
    for (int i = 0; i < c->Count(); ++i) {
      TCustomLimit *item = c->Limit(i);
      // Range items bound to the destroyed tag lose it as well.
      if (item->Tag() == tag)
        item->SetTag(nullptr);
    }
  OtherTagDestroyed(tag);
}

void TScadaComponent::HandleTagUpdate(TTag *tag) {
  if (!FBinding.Destroying())
    TagUpdate(tag);
}

void TScadaComponent::HandleTick(TTag *) {
  if (FBinding.Destroying())
    return;
  if (GuardsFormCreating() && IsFormCreating(this, FFormCache))
    return;
  if (!TakesTick())
    return;
  // A blink change repaints and calls BlinkChanged; RepaintsEveryTick repaints even without one;
  // ClockTick runs on every tick that gets this far.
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
  // Re-reads the value synchronously, as a changed notice; with no tag nothing happens.
  if (TTag *tag = FBinding.Tag())
    Perform(WM_TAG_CHANGED, reinterpret_cast<WPARAM>(tag), 0);
}

void TScadaComponent::WriteTagValue(double value) {
  // ReRead is handed to the binding as the step it runs once the value has been written.
  FBinding.WriteTagValue(value, [this] { ReRead(); });
}

void TScadaComponent::ScheduleReRead() {
  FBinding.ScheduleReRead([this] { ReRead(); });
}

void TScadaComponent::AddRangeCollection(TLimitCollection *collection) {
  // Null and duplicate collections are ignored.
  if (collection && std::find(FRanges.begin(), FRanges.end(), collection) == FRanges.end()) {
    FRanges.push_back(collection);
    collection->SetOwnerComponent(this);
  }
}

void TScadaComponent::Loaded() {
  // The clock is needed when the class blinks beyond its ranges or any range item has Flash above
  // 0.
  bool blinks = BlinksBeyondRanges();
  for (TLimitCollection *c : FRanges)
    for (int i = 0; i < c->Count(); ++i)
      blinks = blinks || c->Limit(i)->Flash() > 0;
  if (blinks && !FClockListener) {
    // A negative result leaves the flag false, so a later Loaded tries to register again.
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

// By default the point is ignored, and the own tag is reported anywhere on the component.
bool TScadaComponent::TagAtPoint(const QPoint &, TTag *&tag) {
  if (!FBinding.Tag())
    return false;
  tag = FBinding.Tag();
  return true;
}

// ------------------------------------------------------------ free routines

void BindComponentToTag(TScadaComponent *component, TTag *tag) {
  if (!component)
    return;
  component->SetTag(tag);
  // SetTag repaints only for a non-null tag, so this also repaints after unbinding.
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

// ------------------------------------------------------------ renaming

namespace {
void RenameNameProperty(QObject *object, const char *name, const QString &oldText,
                        const QString &newText) {
  const QMetaObject *meta = object->metaObject();
  const int index = meta->indexOfProperty(name);
  if (index < 0)
    return;
  const QMetaProperty prop = meta->property(index);
  QString value = prop.read(object).toString();
  // Only the first case-sensitive match is replaced. Example: old "Pump1" and new "P2" turn
  // "Pump1.Pump1Flow" into "P2.Pump1Flow". An empty value is skipped.
  const qsizetype at = value.isEmpty() ? -1 : value.indexOf(oldText, 0, Qt::CaseSensitive);
  if (at < 0)
    return;
  value.replace(at, oldText.size(), newText);
  // Written back through the property's WRITE accessor, so whatever that setter does runs here.
  prop.write(object, value);
}
} // namespace

void RenameObjectTagNames(QObject *object, const std::string &oldText, const std::string &newText) {
  // An empty old text would match anywhere and is skipped.
  if (!object || oldText.empty())
    return;
  const QString from = QString::fromStdString(oldText), to = QString::fromStdString(newText);
  if (const TPropList *list = GetPropList(object))
    for (const TPropInfo &p : list->Props) {
      // Only class-typed properties that hold a collection have their items renamed.
      if (p.Kind != tkClass)
        continue;
      auto *collection = qobject_cast<TCollection *>(p.GetObject(object));
      if (!collection)
        continue;
      auto *ranges = qobject_cast<TLimitCollection *>(collection);
      if (ranges)
        ranges->BeginUpdate();
      // On an exception EndUpdate still pairs with BeginUpdate before the exception goes on.
      try {
        for (int i = 0; i < collection->Count(); ++i)
          RenameNameProperty(collection->Items(i), "TagName", from, to);
      } catch (...) {
        if (ranges)
          ranges->EndUpdate();
        throw;
      }
      if (ranges)
        ranges->EndUpdate();
    }
  // Then the object's own tag-name properties, each only if the class declares it.
  for (const char *name : {"TagName", "TagNameMin", "TagNameMax", "TagNameSetPoint"})
    RenameNameProperty(object, name, from, to);
}

void TTagBoundInterface::RenameTagNames(const std::string &oldText, const std::string &newText) {
  // When the implementing object is not a QObject, the cast gives null and nothing is renamed.
  RenameObjectTagNames(dynamic_cast<QObject *>(this), oldText, newText);
}
