// Plays a list of steps on modal windows, one step each time a modal window
// is shown (a dialog shown again by its own loop counts again), so a test
// can answer a dialog that refuses an entry and opens once more. A window
// shown when the steps are used up is rejected and counted as unexpected.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

namespace optest {

using TStep = std::function<void(QWidget *window)>;

class TModalScript : public QObject {
public:
  explicit TModalScript(std::vector<TStep> steps) : FSteps(std::move(steps)) {
    connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTimer.start(5);
    // A dialog's own loop may hide and show it again between two polls.
    qApp->installEventFilter(this);
  }
  ~TModalScript() override { qApp->removeEventFilter(this); }
  size_t Played() const { return FNext; }
  int Unexpected = 0;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Hide && watched == FLast.data())
      FHidden = true;
    return false;
  }

private:
  void Poll() {
    if (FLast && !FLast->isVisible())
      FHidden = true;
    QWidget *w = QApplication::activeModalWidget();
    if (!w || !w->isVisible() || (w == FLast && !FHidden))
      return;
    FLast = w;
    FHidden = false;
    if (FNext >= FSteps.size()) {
      ++Unexpected;
      if (auto *d = qobject_cast<QDialog *>(w))
        d->reject();
      return;
    }
    FSteps[FNext++](w);
  }
  std::vector<TStep> FSteps;
  size_t FNext = 0;
  QPointer<QWidget> FLast;
  bool FHidden = true;
  QTimer FTimer;
};

} // namespace optest
