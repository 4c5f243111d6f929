// Disabled images in real widgets: a tool bar and a menu draw the list's grey
// pixels (Y = (77 R + 150 G + 29 B) >> 8) where the image is opaque and leave
// the background exactly as it is where the image is transparent, whatever
// the style would do for a disabled icon of its own.
#include "HWUtilsDialogs.h"
#include "ImgListUnit.h"

#include <QApplication>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

void Pump() {
  for (int i = 0; i < 5; ++i)
    QCoreApplication::processEvents();
}

QIcon EmptyIcon(int side) {
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  return QIcon(pm);
}

// Compares the widget drawn with the disabled icon against the same widget
// with a fully transparent icon: inside the image every opaque pixel is grey
// by the formula, every transparent one equals the background.
void ExpectGreyOverBackground(const QImage &withIcon, const QImage &background,
                              const TImageList &list, int index, const QRect &area) {
  ASSERT_EQ(withIcon.size(), background.size());
  const QImage image = list.Image(index);
  const QImage mask = list.Mask(index);
  // Where the icon landed: the first differing pixel lines up with the first
  // opaque pixel of the image.
  QPoint firstDiff(-1, -1), firstOpaque(-1, -1);
  for (int y = area.top(); y <= area.bottom() && firstDiff.x() < 0; ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (withIcon.pixel(x, y) != background.pixel(x, y)) {
        firstDiff = QPoint(x, y);
        break;
      }
  for (int y = 0; y < mask.height() && firstOpaque.x() < 0; ++y)
    for (int x = 0; x < mask.width(); ++x)
      if (mask.pixelIndex(x, y) == 0) {
        firstOpaque = QPoint(x, y);
        break;
      }
  ASSERT_GE(firstDiff.x(), 0) << "the icon was not drawn";
  const QPoint origin = firstDiff - firstOpaque;
  int opaque = 0, clear = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QPoint at = origin + QPoint(x, y);
      const QRgb got = withIcon.pixel(at) | 0xFF000000u;
      if (mask.pixelIndex(x, y) == 0) {
        const QRgb p = image.pixel(x, y);
        const int g = GrayLevel(qRed(p), qGreen(p), qBlue(p));
        EXPECT_EQ(got, qRgb(g, g, g)) << "opaque " << x << "," << y;
        ++opaque;
      } else {
        EXPECT_EQ(got, background.pixel(at) | 0xFF000000u) << "transparent " << x << "," << y;
        ++clear;
      }
    }
  EXPECT_GT(opaque, 0);
  EXPECT_GT(clear, 0);
}

QImage GrabToolBar(const QIcon &icon, bool ownerDraw, QRect *buttonRect) {
  QToolBar bar;
  bar.setIconSize(QSize(24, 24));
  if (ownerDraw)
    SetToolBarOwnerDraw(nullptr, &bar);
  bar.addAction(GetCfgImageList24()->Icon(1), "Перший");
  QAction *disabled = bar.addAction(icon, "Вимкнений");
  disabled->setEnabled(false);
  bar.show();
  Pump();
  *buttonRect = bar.widgetForAction(disabled)->geometry();
  return bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

TEST(DisabledImages, ToolBarButtonShowsGreyImage) {
  const TImageList &list = *GetCfgImageList24();
  for (bool ownerDraw : {false, true}) {
    QRect button, button2;
    const QImage with = GrabToolBar(list.Icon(37), ownerDraw, &button);
    const QImage without = GrabToolBar(EmptyIcon(24), ownerDraw, &button2);
    ASSERT_EQ(button, button2);
    SCOPED_TRACE(ownerDraw ? "owner-drawn" : "plain style");
    ExpectGreyOverBackground(with, without, list, 37, button);
  }
}

TEST(DisabledImages, MenuItemShowsGreyImage) {
  const TImageList &list = *GetCfgImageList();
  auto grab = [&](const QIcon &icon, QRect *itemRect) {
    QMenu menu;
    menu.addAction(list.Icon(2), "Перший");
    QAction *off = menu.addAction(icon, "Вимкнений");
    off->setEnabled(false);
    menu.popup(QPoint(10, 10));
    Pump();
    *itemRect = menu.actionGeometry(off);
    QImage img = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    menu.hide();
    return img;
  };
  QRect item, item2;
  const QImage with = grab(list.Icon(21), &item);
  const QImage without = grab(EmptyIcon(16), &item2);
  ASSERT_EQ(item, item2);
  ExpectGreyOverBackground(with, without, list, 21, item);
}
