// Questions shared code asks of any control on a mimic form: is it
// tag-bound, which tag does it show at a point, which hint builder does it
// own. Each class answers through TTagBoundInterface; tree views of the item
// tree answer with their selected tag.
#pragma once

#include "HWUtilsFiles.h"

#include <QPoint>

#include <exception>
#include <functional>
#include <string>

class QObject;
class QWidget;
class THinter;
class TTag;

bool IsTagBoundComponent(const QObject *component);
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
