// The widget base of the tag-bound mimic components and their binding to
// tags: one counted registration helper per component, the four tag
// messages (handed over to the GUI thread when they arrive in another one),
// the blink step on the system clock, the write followed by the delayed
// re-read, and the owned hint builder. The component classes derive from
// TScadaComponent and override the hooks they need.
#pragma once

#include "base/ScadaTypes.h"
#include "base/TagDrag.h"
#include "base/TagBinding.h"
#include "gui/Messages.h"
#include "hints/HintLayer.h"
#include "tags/HWTags.h"

#include <QPoint>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TForm;
class THinter;
Q_MOC_INCLUDE("hints/HintManager.h")
class TLimitCollection;

// What shared code asks of a component without knowing its class.
class TTagBoundInterface {
public:
  virtual bool IsTagBound() const = 0;
  // Stores the tag the component shows at the client point; false (tag
  // untouched) when there is none.
  virtual bool TagAtPoint(const QPoint &point, TTag *&tag) = 0;
  virtual THinter *OwnedHinter() = 0;
  // May the control be dragged to hand its tag on (to a trend, say)? The
  // tag-bound controls that act on a press (speed button, track bar) say no.
  virtual bool IsTagDragSource() const { return IsTagBound(); }
  // A copied or renamed control moves to other tags: the first occurrence
  // of oldText (case-sensitive) in each non-empty tag name it holds is
  // replaced and assigned through the setter, so it rebinds.
  virtual void RenameTagNames(const std::string &oldText, const std::string &newText);
  // What follows the renaming: the loaded step again unless keepLoaded.
  virtual void AfterCopyStep(bool keepLoaded) { (void)keepLoaded; }

protected:
  ~TTagBoundInterface() = default;
};

// The renaming over the published names: each item of its collections
// (range collections inside one BeginUpdate/EndUpdate), then TagName,
// TagNameMin, TagNameMax and TagNameSetPoint where the class has them.
void RenameObjectTagNames(QObject *object, const std::string &oldText, const std::string &newText);

class TScadaComponent : public QWidget,
                        public TMessageReceiver,
                        public TTagBoundInterface,
                        public THintHitTest {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:TagID", "0")
  Q_CLASSINFO("default:DragMode", "0")
  Q_CLASSINFO("default:Tag", "0")
  Q_PROPERTY(QString TagName READ TagNameProp WRITE SetTagNameProp STORED false)
  Q_PROPERTY(int TagID READ TagID WRITE SetTagID)
  Q_PROPERTY(THinter *Hinter READ Hinter)
  Q_PROPERTY(ScadaComponentEnums::TDragMode DragMode READ DragMode WRITE SetDragMode)
  // The form's own number for the control (Tag() is the bound tag).
  Q_PROPERTY(int Tag READ ComponentTag WRITE SetComponentTag)

public:
  explicit TScadaComponent(QWidget *parent = nullptr);
  ~TScadaComponent() override;

  // ---- binding
  TTag *Tag() const { return FBinding.Tag(); }
  // Leaves the old tag, binds the new one (one WM_TAG_CHANGED at once),
  // takes its parented name and ID; nil keeps TagName and TagID.
  virtual void SetTag(TTag *tag);
  const std::string &TagName() const { return FBinding.TagName(); }
  void SetTagName(const std::string &name);
  int32_t TagID() const { return FBinding.TagID(); }
  void SetTagID(int32_t id);
  bool BadQuality() const { return FBadQuality; }
  int ComponentTag() const { return FComponentTag; }
  void SetComponentTag(int value) { FComponentTag = value; }

  THinter *Hinter() const { return FBinding.Hinter(); }
  TTagClientRegistrations &Registrations() { return FBinding.Registrations(); }
  TTagBinding &Binding() { return FBinding; }

  // No form designer here: the flag keeps design-time behaviour reachable.
  bool Designing() const { return FDesigning; }
  void SetDesigning(bool value) { FDesigning = value; }
  bool Destroying() const { return FBinding.Destroying(); }

  // ---- mouse: dmAutomatic drags the bound tag once the press has moved
  // past the drag distance; a drag that ends on no target is a click.
  TDragMode DragMode() const { return FDrag.DragMode(); }
  void SetDragMode(TDragMode mode) { FDrag.SetDragMode(mode); }
  // What a click does (the class's own steps).
  virtual void Click() {}

  // ---- messages (any thread)
  void Dispatch(TMessage &message) override;

  // ---- operator input: SetValue with the current user's rights, then the
  // delayed re-read when the source device owns a memory image.
  void WriteTagValue(double value);
  void ScheduleReRead();

  // ---- range collections the component owns (their tags, blink, updates)
  void AddRangeCollection(TLimitCollection *collection);
  const std::vector<TLimitCollection *> &RangeCollections() const { return FRanges; }
  // After the form is read: joins the clock list when an item blinks.
  virtual void Loaded();
  // The clock step: shifts every item's pattern; true when some bit 0 changed.
  bool BlinkStep();
  // A range of one of the collections changed (add, delete, a setter).
  virtual void RangesChanged() { update(); }

  // ---- TTagBoundInterface
  bool IsTagBound() const override { return true; }
  bool TagAtPoint(const QPoint &point, TTag *&tag) override;
  THinter *OwnedHinter() override { return FBinding.Hinter(); }
  void AfterCopyStep(bool keepLoaded) override {
    if (!keepLoaded)
      Loaded();
  }
  // ---- THintHitTest: the whole rectangle unless a class answers by its outline
  bool HintHitTest(const QPoint &) const override { return true; }

protected:
  // A derived class whose handlers use its own members calls this first in
  // its destructor; the base destructor calls it too.
  void BeginDestroy();

  // Per-class choices.
  virtual bool ClearsHistoryOnBind() const { return true; }
  virtual bool GuardsFormCreating() const { return false; }
  virtual bool RepaintsEveryTick() const { return false; }
  // The own tag changed (GUI thread, not held back): default repaints.
  virtual void OwnTagChanged(TTag *tag);
  // A range item's tag changed: re-evaluate the ranges bound to it.
  virtual void RangeTagChanged(TTag *tag);
  virtual void TagUpdate(TTag *) { update(); }
  // A tag other than the own one and the range items' announced its end.
  virtual void OtherTagDestroyed(TTag *) {}
  // Loaded joins the clock list for a reason of the class's own as well.
  virtual bool BlinksBeyondRanges() const { return false; }
  virtual void ClockTick() {}
  // Whether this tick steps the blink patterns at all (the lamp only while
  // it blinks, the picture not while its re-read is pending).
  virtual bool TakesTick() const { return true; }
  // The tick changed bit 0 of some item's pattern.
  virtual void BlinkChanged() {}
  // What the delayed re-read runs: the own tag's value shown again.
  virtual void ReRead();

  // Derived handlers call these first: they arm and run the tag drag.
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  // The current press became a tag drag: its release is no click.
  bool TagDragged() const { return FDrag.Dragged(); }

private:
  QString TagNameProp() const { return QString::fromStdString(FBinding.TagName()); }
  void SetTagNameProp(const QString &v) { SetTagName(v.toStdString()); }
  void HandleTagChanged(TTag *tag);
  void HandleTagDestroyed(TTag *tag);
  void HandleTagUpdate(TTag *tag);
  void HandleTick(TTag *);
  void RunInGUIThread(intptr_t param, void (TScadaComponent::*handler)(TTag *));

  bool FBadQuality = false;
  int FComponentTag = 0;
  TForm *FFormCache = nullptr;
  bool FDesigning = false;
  bool FClockListener = false;
  std::vector<TLimitCollection *> FRanges; // owned by the derived class
  TTagBinding FBinding{this, this};
  TTagDragSource FDrag{this};
};

// The binding steps as free routines (then the component is repainted).
void BindComponentToTag(TScadaComponent *component, TTag *tag);
void BindComponentToTagName(TScadaComponent *component, const std::string &name);
void BindComponentToTagID(TScadaComponent *component, int32_t id);
