// The icons behind the shared image lists: every index of both tables names
// an icon that is there, and a tree view with a few item classes shows those
// icons, not the numbered tiles of the picture strips.
#include "HWIcons.h"

#include "HWUtilsDialogs.h"
#include "ImgListUnit.h"
#include "engine/HWSystemDevice.h"
#include "items/HWRoots.h"
#include "items/HWTreeNodes.h"
#include "items/HWUsers.h"
#include "program/HWProgram.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTreeWidget>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The numbered tiles of the strips, as the lists held them before the icons.
std::unique_ptr<TImageList> Placeholders16() {
  auto list = std::make_unique<TImageList>("Placeholders", 16, 16, 64);
  for (const char *name : {"HWCFGBMP", "HWCFGBMP2", "HWCFGBMP3"})
    LoadImageStrip(list.get(), name, false);
  return list;
}

// Whether the opaque pixels of image (its mask applied) appear unchanged
// somewhere inside the rectangle of the grab.
bool Shows(const QImage &grab, const QRect &area, const QImage &image, const QImage &mask) {
  const QRect r = area.intersected(grab.rect());
  for (int y = r.top(); y + image.height() <= r.bottom() + 1; ++y)
    for (int x = r.left(); x + image.width() <= r.right() + 1; ++x) {
      bool same = true;
      int opaque = 0;
      for (int py = 0; py < image.height() && same; ++py)
        for (int px = 0; px < image.width() && same; ++px) {
          if (mask.pixelIndex(px, py) != 0)
            continue;
          ++opaque;
          same = (grab.pixel(x + px, y + py) | 0xFF000000u) == (image.pixel(px, py) | 0xFF000000u);
        }
      if (same && opaque > 0)
        return true;
    }
  return false;
}

} // namespace

TEST(HWIcons, EveryIndexOfBothListsNamesAnIconThatIsThere) {
  if (BreezeIconFolder().isEmpty())
    GTEST_SKIP() << "the Breeze icon theme is not installed";
  struct Case {
    const std::vector<std::string> &Names;
    size_t Count;
    int Size;
  } const cases[] = {{CfgIconNames16(), 192, 16}, {CfgIconNames24(), 96, 24}};
  for (const Case &c : cases) {
    ASSERT_EQ(c.Names.size(), c.Count);
    for (size_t i = 0; i < c.Names.size(); ++i) {
      SCOPED_TRACE(testing::Message() << c.Size << " px, index " << i << ": " << c.Names[i]);
      EXPECT_FALSE(IconFile(c.Names[i], c.Size).isEmpty());
      const QImage icon = RenderIcon(c.Names[i], c.Size);
      ASSERT_EQ(icon.size(), QSize(c.Size, c.Size));
      int opaque = 0;
      for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
          opaque += qAlpha(icon.pixel(x, y)) >= 128;
      EXPECT_GE(opaque, c.Size / 2); // something is drawn (thin arrows have little)
    }
  }
  // The lists keep their sizes and counts.
  EXPECT_EQ(GetCfgImageList()->Count(), 192);
  EXPECT_EQ(GetCfgImageList()->Width(), 16);
  EXPECT_EQ(GetCfgImageList24()->Count(), 96);
  EXPECT_EQ(GetCfgImageList24()->Width(), 24);
  EXPECT_EQ(GetCfgDisabledImageList24()->Count(), 96);
  // The own SVG files come from the core's resources.
  EXPECT_EQ(IconFile("own:scales", 16), QString(":/images/icons/scales.svg"));
  EXPECT_TRUE(IconFile("own:none-such", 16).isEmpty());
  EXPECT_TRUE(IconFile("actions/none-such", 16).isEmpty());
}

TEST(HWIcons, TreeShowsRealIconsNotTheNumberedTiles) {
  if (BreezeIconFolder().isEmpty())
    GTEST_SKIP() << "the Breeze icon theme is not installed";
  TSystemDevice sys("Система");
  SetCurrentSysRoot(&sys);
  THWItem *tag = new TTag("Клапан");
  ASSERT_GE(sys.GetTagsRoot()->AddChild(tag), 0);
  THWItem *program = new THWProgram("Програма");
  ASSERT_GE(sys.GetSoftwareRoot()->AddChild(program), 0);
  THWItem *users = new TUsersRoot("Users");
  ASSERT_GE(sys.AddChild(users), 0);
  THWItem *user = new TUserObject("Іван");
  ASSERT_GE(users->AddChild(user), 0);
  THWItem *group = new TGroupObject("Оператори");
  ASSERT_GE(users->AddChild(group), 0);
  sys.SetExpanded(true);
  sys.GetTagsRoot()->SetExpanded(true);
  sys.GetSoftwareRoot()->SetExpanded(true);
  users->SetExpanded(true);

  QTreeWidget view;
  view.resize(400, 600);
  view.setIconSize(QSize(16, 16));
  sys.updateTreeList(&view, nullptr, SetNodeImage);
  view.show();
  QApplication::processEvents();
  const QImage grab = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

  TImageList *list = GetCfgImageList();
  const std::unique_ptr<TImageList> tiles = Placeholders16();
  ASSERT_EQ(tiles->Count(), 192);
  std::set<int> shown;
  for (THWItem *item : {static_cast<THWItem *>(&sys), tag, program, user, group}) {
    THWTreeNode *node = item->TreeNodes()->FindNode(&view);
    ASSERT_NE(node, nullptr) << item->GetName();
    const int index = NodeImageIndex(node, item);
    SCOPED_TRACE(testing::Message() << item->GetName() << " image " << index);
    shown.insert(index);
    const QRect row = view.visualItemRect(node);
    ASSERT_FALSE(row.isEmpty());
    EXPECT_TRUE(Shows(grab, row, list->Image(index), list->Mask(index)));
    EXPECT_FALSE(Shows(grab, row, tiles->Image(index), tiles->Mask(index)));
    EXPECT_NE(list->Image(index), tiles->Image(index));
  }
  EXPECT_EQ(shown.size(), 5u); // five classes, five pictures
  SetCurrentSysRoot(nullptr);
}
