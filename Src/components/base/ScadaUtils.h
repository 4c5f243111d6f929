// Questions shared code asks of any control on a mimic form: is it
// tag-bound, which tag does it show at a point, which hint builder does it
// own. Each class answers through TTagBoundInterface; tree views of the item
// tree answer with their selected tag.
#pragma once

#include "HWUtilsFiles.h"
#include "items/HWDevices.h"

#include <QPoint>

#include <exception>
#include <functional>
#include <string>

class QObject;
class QWidget;
class THinter;
class TTag;

// A list of tags (the runtime's simulated tags derive from it).
class TTagList : public TItemList {
public:
  using TItemList::TItemList;
  // The entry as a tag; nil when it is some other item.
  TTag *GetTag(int index) const;
};

// The form's own number of a component or plain widget ("Tag"): the
// published property where the class has one, else the dynamic property a
// .ui file gives; 0 when neither is set.
int GetControlTag(const QObject *control);
void SetControlTag(QObject *control, int value);

bool IsTagBoundComponent(const QObject *component);
// Controls that may be dragged to pass their tag on: the tag-bound ones
// that say so, and every tree view.
bool IsTagDragSource(const QObject *control);
// Switches tag dragging of the form's direct child controls: their
// "DragMode" (1 automatic, 0 manual), a tree view's drag enabling.
void SetFormTagDragMode(QWidget *form, bool automatic);
// tag stays as it was when the component shows none there.
void GetTagAtPoint(QWidget *component, TTag *&tag, const QPoint &point);
THinter *GetComponentHinter(QObject *component);

// The value-entry dialog belongs to the runtime shell; components only call
// it. It answers True only when a value was written. Until the shell installs
// its dialog, EditTagValue writes nothing and answers False. GUI thread only.
using TEditTagValueHandler = std::function<bool(TTag *tag, QWidget *control)>;
void SetEditTagValueHandler(TEditTagValueHandler handler);
bool EditTagValue(TTag *tag, QWidget *control);


// Runs step; a failure is logged under what and goes no further, so one
// handler's fault cannot stop the notices that follow it.
template <class F> void Logged(const char *what, F step) {
  try {
    step();
  } catch (const std::exception &e) {
    WriteLog(std::string(what) + " except: " + e.what());
  } catch (...) {
    WriteLog(std::string(what) + " except");
  }
}
