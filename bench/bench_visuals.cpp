// The window framework's drawing: a full-HD background with the design grid
// tile, the same over a PNG with transparency and grid dots, and one clock
// tick of the runtime main window's tool-bar dock (new clock text and
// indicator counter, both repainted).
#include "BenchPrint.h"
#include "ShellUnits.h"
#include "forms/BackgroundImageUnit.h"
#include "forms/MultiForm.h"
#include "mainform/ControlBarLayout.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <vector>

namespace {

double MedianPaintMs(TMultiForm &form, QImage &target, int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = bench::Clock::now();
    QPainter p(&target);
    form.BackgroundImage()->Paint(p);
    p.end();
    ms.push_back(bench::Millis(bench::Clock::now() - t0));
  }
  return bench::Median(ms);
}

} // namespace

int main(int argc, char **argv) {
  bench::PrivateHome();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  StartShellUnits();
  {
    QImage target(1920, 1080, QImage::Format_RGB32);
    TMultiForm form;
    form.AfterConstruction();
    form.resize(1920, 1080);
    TBackgroundImage *bg = form.BackgroundImage();
    bg->SetAlwaysShowGrid(true);
    bg->SetVisible(false);
    bench::Print("bg_paint_grid_1080p_ms", MedianPaintMs(form, target, 100));

    QImage png(1600, 900, QImage::Format_ARGB32);
    png.fill(Qt::white);
    {
      QPainter p(&png);
      for (int y = 0; y < 900; y += 50)
        p.fillRect(0, y, 1600, 25, QColor(40, 90, 160, 200));
    }
    TScadaPicture pic;
    pic.SetImage(png);
    bg->SetVisible(true);
    bg->SetTransparent(true);
    bg->Margins()->SetLeft(10);
    bg->Margins()->SetTop(10);
    bg->SetPicture(pic, pkPng);
    bg->GetDrawGraphic(); // the cache is built before the runs
    bench::Print("bg_paint_png_1080p_ms", MedianPaintMs(form, target, 100));
  }
  {
    QWidget form;
    form.resize(1920, 200);
    auto *dock = new TControlBar(&form);
    dock->setGeometry(0, 0, 1920, 38);
    TMainFormControls c = CreateMainFormControls(&form, dock, true, nullptr);
    c.DateTimePanel->Indicator()->setEnabled(true);
    form.show();
    QApplication::processEvents();
    std::vector<double> us;
    for (int i = 0; i < 2000; ++i) {
      const QString text = QString::number(i / 60 % 24).rightJustified(2, '0') + ":" +
                           QString::number(i % 60).rightJustified(2, '0');
      const auto t0 = bench::Clock::now();
      c.DateTimePanel->Clock()->SetText(text);
      c.DateTimePanel->Indicator()->SetCounter(i);
      QApplication::processEvents(); // the repaints they asked for
      us.push_back(bench::Millis(bench::Clock::now() - t0) * 1000);
    }
    bench::Print("tick_update_us", bench::Median(us));
  }
  StopShellUnits();
  return 0;
}
