// Questions shared code asks of any control on a mimic form: is it
// tag-bound, which tag does it show at a point, which hint builder does it
// own. Each class answers through TTagBoundInterface; tree views of the item
// tree answer with their selected tag.
#pragma once

#include <QPoint>

#include <functional>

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
