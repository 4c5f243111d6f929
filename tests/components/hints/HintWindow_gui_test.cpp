// The hint window drawn offscreen (the mark's colours, a rule on its own
// line, a superscript, the window size), live hints under QTest mouse moves
// on real tags, the application handler's rules and design-time hints.
#include "../core/tags/TagTestPlant.h"

#include "support/TestComponent.h"

#include "gauge/SGauge.h"
#include "hints/HintManager.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace tagtest;

namespace {

// Runs events until cond holds or 5 s pass.
bool WaitFor(const std::function<bool()> &cond) {
  // Polls the condition every 10 ms while Qt events run, and gives up after 5000 ms.
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > 5000)
      return false;
    QTest::qWait(10);
  }
  return true;
}

// Lays the hint out at a maximum width of 1000, shows it at (50, 50) and grabs it as an RGB32
// image.
QImage Render(TScadaHintWindow &w, const std::string &text) {
  QRect r = w.CalcHintRect(1000, text, nullptr);
  r.moveTopLeft(QPoint(50, 50));
  w.ActivateHint(r, text);
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Every channel must lie within tol of the other colour.
bool Near(QRgb a, QRgb b, int tol = 40) {
  return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
         std::abs(qBlue(a) - qBlue(b)) <= tol;
}

int CountNear(const QImage &img, QRgb c, int tol = 40) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      n += Near(img.pixel(x, y), c, tol);
  return n;
}

// The bounding box of the pixels that are not background, inside [x0, x1).
QRect InkBox(const QImage &img, QRgb bg, int x0, int x1) {
  // The outermost ring of pixels, where the frame is drawn, is skipped, and the x range is clipped
  // to the image.
  QRect box;
  for (int y = 1; y < img.height() - 1; ++y)
    for (int x = std::max(1, x0); x < std::min(img.width() - 1, x1); ++x)
      if (!Near(img.pixel(x, y), bg, 60))
        box = box.united(QRect(x, y, 1, 1));
  return box;
}

struct Markup {
  TMainFormDouble main; // a plant application's runtime main window reads markup
};

// The mark's dark-red background must cover more than 50 pixels and its yellow text more than 20.
// Both corners are black.
TEST(HintWindow, MissingTagMarkIsYellowBoldOnDarkRed) {
  Markup m;
  TScadaHintWindow w;
  const QImage img = Render(w, HintManager::MissingTagMark("VALUE_FROM_TAG", "Цех\\Nope"));
  EXPECT_GT(CountNear(img, qRgb(0x80, 0, 0), 10), 50);
  EXPECT_GT(CountNear(img, qRgb(0xff, 0xff, 0), 60), 20);
  // The 1-px black frame inside the outer size.
  EXPECT_EQ(img.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(img.pixel(img.width() - 1, img.height() - 1), qRgb(0, 0, 0));
}

TEST(HintWindow, RuleOfTwoPixelsOnItsOwnLine) {
  Markup m;
  TScadaHintWindow w;
  const QImage img = Render(w, "Верх<hr=2>Низ");
  const QRgb bg = ColorToQColor(ColorToRGB(GlobalHinterProperties()->Color())).rgb();
  const int mid = img.width() / 2;
  std::vector<int> ruleRows;
  // A row counts as part of the rule when nearly every pixel between the 6-px margins differs from
  // the background. One missing pixel is allowed, since the threshold is width - 12 - 1.
  for (int y = 1; y < img.height() - 1; ++y) {
    int ink = 0;
    for (int x = 6; x < img.width() - 6; ++x)
      ink += !Near(img.pixel(x, y), bg, 10);
    if (ink >= img.width() - 12 - 1)
      ruleRows.push_back(y);
  }
  // A two-pixel rule shows as exactly two adjacent rows.
  ASSERT_EQ(ruleRows.size(), 2u);
  EXPECT_EQ(ruleRows[1], ruleRows[0] + 1);
  // Text above the rule and text below it, none on its rows.
  const QRect top = InkBox(img.copy(0, 0, img.width(), ruleRows[0]), bg, 0, mid * 2);
  const QRect bottom = InkBox(img.copy(0, ruleRows[1] + 1, img.width(), img.height() - ruleRows[1] - 1),
                              bg, 0, mid * 2);
  EXPECT_FALSE(top.isEmpty());
  EXPECT_FALSE(bottom.isEmpty());
}

TEST(HintWindow, SuperscriptIsSmallerAndHigher) {
  Markup m;
  TScadaHintWindow w;
  const QImage img = Render(w, "<sup>8</sup>8");
  const QRgb bg = ColorToQColor(ColorToRGB(GlobalHinterProperties()->Color())).rgb();
  const QRect all = InkBox(img, bg, 1, img.width() - 1);
  // The two glyphs, split at the first column without ink after the first.
  int split = all.left();
  // Moves right while a column still has ink; the first empty column ends the superscript glyph.
  while (split < all.right() && InkBox(img, bg, split, split + 1).isEmpty() == false)
    ++split;
  const QRect sup = InkBox(img, bg, all.left(), split);
  const QRect normal = InkBox(img, bg, split, all.right() + 1);
  ASSERT_FALSE(sup.isEmpty());
  ASSERT_FALSE(normal.isEmpty());
  // The superscript glyph is shorter and ends higher up.
  EXPECT_LT(sup.height(), normal.height());
  EXPECT_LT(sup.bottom(), normal.bottom());
}

TEST(HintWindow, SizeFollowsTheLayoutFormula) {
  Markup m;
  TScadaHintWindow w;
  const struct {
    const char *Text;
    const char *Widest;
    int Lines;
  } cases[] = {{"abc", "abc", 1}, {"abc\rlonger line", "longer line", 2},
               {"a\tb", nullptr, 1}, {"x\ry\rz  ", "z  ", 3}};
  for (const auto &c : cases) {
    QRect r = w.CalcHintRect(1000, c.Text, nullptr);
    const QFontMetrics fm(w.font());
    const int lh = fm.height();
    const int widest = c.Widest ? fm.horizontalAdvance(QString::fromUtf8(c.Widest))
                                : 4 * fm.averageCharWidth() + fm.horizontalAdvance("b");
    // The width is 6 + the widest line + 16. A tab counts as four average characters, and trailing
    // spaces count.
    EXPECT_EQ(r.width(), 6 + widest + 16) << c.Text;
    // One line gives lh + 6, and more lines give 2 + lines*lh + 6, so three lines at lh 15 give
    // 53.
    const int height = c.Lines == 1 ? lh + 6 : 2 + c.Lines * lh + 6;
    EXPECT_EQ(r.height(), height) << c.Text;
  }
}

// ------------------------------------------------------------ live hints

struct LivePlant {
  // Tag A is word 0 of the device and holds 5. The form is sized and placed so that hovers land on
  // its children.
  LivePlant() {
    device = plant.AddDevice<TImageDevice>("V");
    mem = device->UseMemory(memWord, BO_LittleEndian, 16);
    MakeGood(*mem);
    tag = BindTag(plant, device, 0, DtWord, DtWord, "A");
    Put(0, 5);
    form.SetCreating(false);
    form.resize(300, 200);
    form.move(100, 100);
  }
  void Put(int address, uint16_t v) {
    PutBytes(*mem, address * 2, {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
    TMemoryUpdate u(*mem);
  }
  void Show() {
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  TTagPlant plant;
  TImageDevice *device;
  TMemory *mem;
  TTag *tag;
  TForm form;
};

// Cancels any open hint, then moves one pixel away and back so that a real move arrives at pos.
void Hover(QWidget *w, QPoint pos = QPoint(10, 10)) {
  HintLayer::CancelHint();
  QTest::mouseMove(w, pos + QPoint(1, 0));
  QTest::mouseMove(w, pos);
}

std::string OpenHintText() {
  THintWindow *w = HintLayer::CurrentHintWindow();
  // The text is empty when no hint window is open.
  return w ? w->HintText() : std::string();
}

// The open hint follows the tag from 5 to 9 while Qt's own tool tip never appears. A click on the
// gauge closes the hint.
TEST(LiveHints, GaugeShowsItsTagAndFollowsItsValue) {
  LivePlant p;
  auto *gauge = new TScadaGauge(&p.form);
  gauge->setGeometry(20, 20, 120, 40);
  gauge->Hinter()->SetHintFormat("<TAG_NAME>: <TAG_VALUE>");
  gauge->SetTag(p.tag);
  p.Show();
  bool toolTip = false;
  Hover(gauge);
  ASSERT_TRUE(WaitFor([] { return HintLayer::CurrentHintWindow() != nullptr; }));
  EXPECT_NE(dynamic_cast<TScadaHintWindow *>(HintLayer::CurrentHintWindow()), nullptr);
  EXPECT_EQ(OpenHintText(), "A: 5");
  p.Put(0, 9);
  EXPECT_TRUE(WaitFor([&] {
    toolTip = toolTip || QToolTip::isVisible();
    return OpenHintText() == "A: 9";
  })) << OpenHintText();
  EXPECT_FALSE(toolTip);
  // A click closes it.
  QTest::mouseClick(gauge, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(HintLayer::CurrentHintWindow(), nullptr);
  HintLayer::CancelHint();
}

// An ordinary tool tip also opens in the SCADA hint window, and a ToolTip help event sent directly
// shows no Qt tool tip.
TEST(LiveHints, PlainToolTipsOpenInTheHintWindow) {
  LivePlant p;
  auto *label = new QLabel("метка", &p.form);
  label->setGeometry(150, 20, 100, 30);
  label->setToolTip("Звичайна підказка");
  p.Show();
  Hover(label);
  ASSERT_TRUE(WaitFor([] { return HintLayer::CurrentHintWindow() != nullptr; }));
  EXPECT_NE(dynamic_cast<TScadaHintWindow *>(HintLayer::CurrentHintWindow()), nullptr);
  EXPECT_EQ(OpenHintText(), "Звичайна підказка");
  // Qt's own tool-tip request is swallowed.
  QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(label, &help);
  QTest::qWait(20);
  EXPECT_FALSE(QToolTip::isVisible());
  // A key closes it.
  QTest::keyClick(&p.form, Qt::Key_A);
  EXPECT_EQ(HintLayer::CurrentHintWindow(), nullptr);
  HintLayer::CancelHint();
}

// A string value containing markup, "<size=x>", is shown literally and does not end the scan. The
// 11 bytes are followed by a null terminator.
TEST(LiveHints, StringValuesShowLiterally) {
  Markup m;
  LivePlant p;
  auto *sdev = p.plant.AddDevice<TImageDevice>("S");
  TMemory *smem = sdev->UseMemory(memWord, BO_LittleEndian, 16);
  MakeGood(*smem);
  TTag *text = BindTag(p.plant, sdev, 0, DtSmallInt, DtString, "Text");
  const std::string raw("<size=x>abc", 11);
  std::vector<uint8_t> bytes(raw.begin(), raw.end());
  bytes.push_back(0);
  PutBytes(*smem, 0, bytes);
  { TMemoryUpdate u(*smem); }
  ASSERT_EQ(text->ValueString(), raw);
  auto *gauge = new TScadaGauge(&p.form);
  gauge->setGeometry(20, 80, 120, 40);
  gauge->Hinter()->SetHintFormat("<b><TAG_VALUE></b>!");
  gauge->SetTag(text);
  p.Show();
  Hover(gauge);
  ASSERT_TRUE(WaitFor([] { return HintLayer::CurrentHintWindow() != nullptr; }));
  EXPECT_EQ(OpenHintText(), "<size=x>abc!");
  HintLayer::CancelHint();
}

// The handler builds "5" from the tag and sets ReshowTimeout to 500.
TEST(LiveHints, HandlerRules) {
  LivePlant p;
  TTestComponent comp(&p.form);
  comp.SetTag(p.tag);
  comp.Hinter()->SetHintFormat("<TAG_VALUE>");
  THintInfo info;
  info.HintControl = &comp;
  std::string hint = "old";
  bool canShow = true;
  HintManagerShowHint(hint, canShow, info);
  EXPECT_EQ(hint, "5");
  EXPECT_TRUE(canShow);
  EXPECT_EQ(info.ReshowTimeout, 500);

  // The event sees no tag; CanShow False stops the hint.
  int calls = 0;
  // OnShowHint is called once with a null tag. Its false stops the hint and leaves both the text
  // and the timeout alone.
  comp.Hinter()->OnShowHint = [&](QObject *sender, TTag *&tag, std::string &, bool &show,
                                  THintInfo &) {
    ++calls;
    EXPECT_EQ(sender, &comp);
    EXPECT_EQ(tag, nullptr);
    show = false;
  };
  hint = "old";
  info.ReshowTimeout = 7;
  HintManagerShowHint(hint, canShow, info);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(canShow);
  EXPECT_EQ(hint, "old");
  EXPECT_EQ(info.ReshowTimeout, 7);
  comp.Hinter()->OnShowHint = nullptr;

  // The hint-enabled flag decides CanShow; an empty text is not asked again.
  comp.Hinter()->SetHintEnabled(false);
  comp.Hinter()->SetHintFormat("");
  canShow = true;
  HintManagerShowHint(hint, canShow, info);
  EXPECT_FALSE(canShow);
  EXPECT_EQ(info.ReshowTimeout, 0);

  // A control without a builder keeps its ordinary hint.
  QWidget plain;
  info.HintControl = &plain;
  hint = "plain";
  canShow = true;
  HintManagerShowHint(hint, canShow, info);
  EXPECT_EQ(hint, "plain");
  EXPECT_TRUE(canShow);
}

// The handler installed on the hint layer before the unit starts runs first and can change the
// text. The unit sets the pauses to 100, 100 and 60000 ms, and is restarted at the end for later
// tests.
TEST(LiveHints, TheHandlerInstalledBeforeRunsFirst) {
  StopHintManagerUnit();
  HintLayer::StartHintLayer();
  std::vector<std::string> order;
  HintLayer::SetOnShowHint([&](std::string &hint, bool &, THintInfo &) {
    order.push_back("previous:" + hint);
    hint = "from previous";
  });
  StartHintManagerUnit();
  EXPECT_EQ(HintLayer::HintPause(), 100);
  EXPECT_EQ(HintLayer::HintShortPause(), 100);
  EXPECT_EQ(HintLayer::HintHidePause(), 60000);
  QWidget plain;
  THintInfo info;
  info.HintControl = &plain;
  std::string hint = "own";
  bool canShow = true;
  HintLayer::OnShowHint()(hint, canShow, info);
  EXPECT_EQ(order, std::vector<std::string>{"previous:own"});
  EXPECT_EQ(hint, "from previous");
  StopHintManagerUnit();
  StartHintManagerUnit();
}

// Outside design mode, entering starts no timer.
TEST(DesignHints, OpenAfterTheirPauseAndCloseOnTheCancelTick) {
  LivePlant p;
  TTestComponent comp(&p.form);
  comp.setGeometry(30, 30, 60, 30);
  comp.SetTag(p.tag);
  comp.Hinter()->SetHintFormat("<TAG_NAME>=<TAG_VALUE>");
  p.Show();
  // Outside the designer nothing happens.
  HintMouseEnter(&comp);
  EXPECT_TRUE(HintOnDesignTimer() == nullptr || !HintOnDesignTimer()->isActive());

  comp.SetDesigning(true);
  QCursor::setPos(comp.mapToGlobal(QPoint(5, 5)));
  // In design mode, entering starts a 400 ms pause, and leaving stops it.
  HintMouseEnter(&comp);
  ASSERT_NE(HintOnDesignTimer(), nullptr);
  EXPECT_TRUE(HintOnDesignTimer()->isActive());
  EXPECT_EQ(HintOnDesignTimer()->interval(), 400);
  // Leaving stops it.
  HintMouseLeave(&comp);
  EXPECT_FALSE(HintOnDesignTimer()->isActive());

  HintMouseEnter(&comp);
  ASSERT_TRUE(WaitFor([] { return ScadaHintWindowOnDesign() && ScadaHintWindowOnDesign()->isVisible(); }));
  TScadaHintWindow *w = ScadaHintWindowOnDesign();
  EXPECT_EQ(w->HintText(), "A=5");
  // The window opens at the cursor plus (8, 16) and starts a 20 s cancel timer.
  EXPECT_EQ(w->geometry().topLeft(), QCursor::pos() + QPoint(8, 16));
  ASSERT_NE(CancelHintOnDesignTimer(), nullptr);
  EXPECT_TRUE(CancelHintOnDesignTimer()->isActive());
  EXPECT_EQ(CancelHintOnDesignTimer()->interval(), 20000);
  // While it shows, entering again starts nothing.
  HintMouseEnter(&comp);
  EXPECT_FALSE(HintOnDesignTimer()->isActive());
  // The cancel tick frees the window.
  CancelHintOnDesignTimer()->start(1);
  EXPECT_TRUE(WaitFor([] { return ScadaHintWindowOnDesign() == nullptr; }));
  EXPECT_FALSE(CancelHintOnDesignTimer()->isActive());
}

} // namespace

namespace {

// The gauge's own enter and leave events start and stop the design pause.
TEST(DesignHints, GaugeCallsTheHooksOnEnterAndLeave) {
  LivePlant p;
  auto *gauge = new TScadaGauge(&p.form);
  gauge->setGeometry(20, 20, 120, 40);
  gauge->SetTag(p.tag);
  gauge->SetDesigning(true);
  p.Show();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), gauge->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(gauge, &enter);
  ASSERT_NE(HintOnDesignTimer(), nullptr);
  EXPECT_TRUE(HintOnDesignTimer()->isActive());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(gauge, &leave);
  EXPECT_FALSE(HintOnDesignTimer()->isActive());
  // ShowTextInHint turns the control's hint on.
  HintLayer::SetControlShowHint(gauge, false);
  // Setting ShowTextInHint also turns the control's hint on.
  gauge->SetShowTextInHint(true);
  EXPECT_TRUE(HintLayer::ControlShowHint(gauge));
}

// CheckTemplate reports the missing tag and the unknown tag with their paths. The hint layer's
// shown count is unchanged and no visible hint window remains.
TEST(HintWindow, CheckTemplateReportsAndShowsNothing) {
  Markup m;
  LivePlant p;
  TTestComponent comp(&p.form);
  comp.setObjectName("Comp1");
  p.form.setObjectName("Form1");
  comp.SetTag(p.tag);
  comp.SetDesigning(true);
  comp.Hinter()->SetHintFormat("<VALUE_FROM_TAG Nope> <blink>");
  const int shown = HintLayer::ShownCount();
  testing::internal::CaptureStderr();
  comp.Hinter()->CheckTemplate();
  QTest::qWait(20);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("'Nope' тег не найден. Компонент Form1.Comp1.Hinter"), std::string::npos) << err;
  EXPECT_NE(err.find("HTMLParser: '<blink>' - неопределенный тег Form1.Comp1, Теги\\A"), std::string::npos)
      << err;
  EXPECT_EQ(HintLayer::ShownCount(), shown);
  for (QWidget *w : QApplication::topLevelWidgets())
    EXPECT_FALSE(dynamic_cast<TScadaHintWindow *>(w) && w->isVisible());
}

} // namespace
