// Press-and-hold on a value dialog's step buttons: nothing repeats before
// the first delay, a held button repeats with itself as the step's button
// and "Tag" 1, a release stops the repeat.
#include "dialogs/StepRepeat.h"

#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct Buttons {
  Buttons() {
    form.resize(200, 60);
    left = new QToolButton(&form);
    left->setGeometry(0, 0, 60, 40);
    right = new QToolButton(&form);
    right->setGeometry(100, 0, 60, 40);
    new TStepRepeat(&form, {left, right}, [this](QToolButton *b) {
      steps.push_back(b);
      tags.push_back(b->property("Tag").toInt());
    });
    form.show();
  }
  QWidget form;
  QToolButton *left, *right;
  std::vector<QToolButton *> steps;
  std::vector<int> tags;
};

} // namespace

TEST(StepRepeat, HeldButtonRepeatsUntilReleased) {
  Buttons b;
  QTest::mousePress(b.right, Qt::LeftButton);
  EXPECT_EQ(b.right->property("Tag").toInt(), 0);
  EXPECT_TRUE(b.steps.empty()); // the first delay has not passed
  ASSERT_TRUE(QTest::qWaitFor([&] { return b.steps.size() >= 3; }, 3000));
  QTest::mouseRelease(b.right, Qt::LeftButton);
  const size_t held = b.steps.size();
  for (size_t i = 0; i < held; ++i) {
    EXPECT_EQ(b.steps[i], b.right);
    EXPECT_EQ(b.tags[i], 1);
  }
  QTest::qWait(120); // two repeat periods
  EXPECT_EQ(b.steps.size(), held);
}
