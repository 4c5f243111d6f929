/*
 * Finds the centre of a slider's thumb in a top-level window's coordinates, including the window
 * frame. It asks the style for the handle rectangle using an option filled from the slider's
 * current state.
 */
#include "dialogs/ValuePlacement.h"

#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

QPoint ThumbCentreIn(QWidget *window, QSlider *bar) {
  QStyleOptionSlider opt;
  opt.initFrom(bar);
  opt.subControls = QStyle::SC_None;
  opt.activeSubControls = QStyle::SC_None;
  opt.orientation = bar->orientation();
  opt.maximum = bar->maximum();
  opt.minimum = bar->minimum();
  opt.tickPosition = bar->tickPosition();
  opt.tickInterval = bar->tickInterval();
  // This reads the slider's real direction from initFrom before the next line overwrites it, so
  // the two lines cannot be swapped.
  opt.upsideDown = bar->orientation() == Qt::Horizontal
                       ? bar->invertedAppearance() != (opt.direction == Qt::RightToLeft)
                       : !bar->invertedAppearance();
  opt.direction = Qt::LeftToRight;
  opt.sliderPosition = bar->sliderPosition();
  opt.sliderValue = bar->value();
  opt.singleStep = bar->singleStep();
  opt.pageStep = bar->pageStep();
  if (opt.orientation == Qt::Horizontal)
    opt.state |= QStyle::State_Horizontal;
  // With maximum = minimum the style puts the thumb at the start: no
  // division by the empty range.
  const QRect handle = bar->style()->subControlRect(QStyle::CC_Slider, &opt,
                                                    QStyle::SC_SliderHandle, bar);
  // The handle rectangle is in the slider's own coordinates, so it is mapped up to the window.
  const QPoint inWindow = bar->mapTo(window, handle.center());
  // The window is moved by its frame.
  return inWindow + (window->geometry().topLeft() - window->frameGeometry().topLeft());
}
