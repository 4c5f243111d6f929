// Questions shared code asks of any control on a mimic form: is it
// tag-bound, which tag does it show at a point, which hint builder does it
// own. Each class answers through TTagBoundInterface; tree views of the item
// tree answer with their selected tag.
#pragma once

#include <QPoint>

class QObject;
class QWidget;
class THinter;
class TTag;

bool IsTagBoundComponent(const QObject *component);
// tag stays as it was when the component shows none there.
void GetTagAtPoint(QWidget *component, TTag *&tag, const QPoint &point);
THinter *GetComponentHinter(QObject *component);
