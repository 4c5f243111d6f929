// Where a value window goes so that its track bar's thumb lies under the
// mouse: the thumb's centre as the style draws it, in the window's own
// coordinates (its frame's top-left corner as origin).
#pragma once

#include <QPoint>

class QSlider;
class QWidget;

QPoint ThumbCentreIn(QWidget *window, QSlider *bar);
