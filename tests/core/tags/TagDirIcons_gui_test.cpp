// Trend icons drawn offscreen into the shared image list: a trend folder, an
// analog and a digital trend link, checked pixel by pixel; the shared list
// keeps its size while a configuration is loaded and shown again and again.
#include "HWUtilsDialogs.h"
#include "HWUtilsStreams.h"
#include "ImgListUnit.h"
#include "engine/HWSystemDevice.h"
#include "items/HWProjectFile.h"
#include "items/HWRoots.h"
#include "items/HWTreeNodes.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

QRgb Rgb(TColor c) {
  return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

struct TIconPlant {
  TIconPlant() {
    System = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(System.get());
    THWItem *item = new TTrandFolder("T");
    EXPECT_GE(System->GetTrandsRoot()->AddChild(item), 0);
    Folder = static_cast<TTrandFolder *>(item);
  }
  ~TIconPlant() {
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  TTrandItemLink *Pen(TTagType type) {
    THWItem *tag = new TTag(type == Tag_Analog ? "A" : "D");
    EXPECT_GE(System->GetTagsRoot()->AddChild(tag), 0);
    static_cast<TTag *>(tag)->SetTagType(type);
    THWItem *link = tag;
    EXPECT_GE(Folder->AddChild(link), 0);
    return dynamic_cast<TTrandItemLink *>(link);
  }
  std::unique_ptr<TSystemDevice> System;
  TTrandFolder *Folder = nullptr;
};

TEST(TagDirIcons, TrendFolderHasBorderBackAndGrid) {
  TIconPlant plant;
  TImageList *list = GetCfgImageList();
  ASSERT_NE(list, nullptr);
  plant.Folder->SetTrandBackColor(0x000080); // dark red
  plant.Folder->SetTrandGridColor(0x00FF00);
  const int index = plant.Folder->GetImageIndex();
  ASSERT_GE(index, 0);
  const QImage img = list->Image(index);
  const int h = list->Height(), step = (h + 3) / 3;
  EXPECT_EQ(img.pixel(0, 0), Rgb(ColorToRGB(clBtnFace)));
  EXPECT_EQ(img.pixel(h - 1, h / 2 + 1), Rgb(ColorToRGB(clBtnFace)));
  EXPECT_EQ(img.pixel(2, 2), Rgb(0x000080));
  EXPECT_EQ(img.pixel(3, h - 1 - step), Rgb(0x00FF00)); // a horizontal grid line
  EXPECT_EQ(img.pixel(1 + step, 2), Rgb(0x00FF00));     // a vertical one
  plant.Folder->Loaded();
  EXPECT_EQ(plant.Folder->ImageNumber(), -1);
}

TEST(TagDirIcons, AnalogAndDigitalPens) {
  TIconPlant plant;
  TImageList *list = GetCfgImageList();
  ASSERT_NE(list, nullptr);
  TTrandItemLink *analog = plant.Pen(Tag_Analog);
  TTrandItemLink *digital = plant.Pen(Tag_Digital);
  ASSERT_NE(analog, nullptr);
  ASSERT_NE(digital, nullptr);
  EXPECT_EQ(TTrandItemLink().ImageNumber(), -1); // drawn when first asked
  const QImage a = list->Image(analog->GetImageIndex());
  const QImage d = list->Image(digital->GetImageIndex());
  const int w = list->Width() - 2, h = list->Height() - 2; // the inner rectangle
  const int left = 1, bottom = 1 + h;
  EXPECT_EQ(a.pixel(0, 0), Rgb(ColorToRGB(clBtnFace)));
  EXPECT_EQ(a.pixel(left, bottom - 1), Rgb(0x0000FF)); // the first pen is red
  // The peak: MulDiv (14, 3, 4) is 11 (10.5 away from zero).
  const int peakY = bottom - static_cast<int>(std::lround(w * 3.0 / 4));
  EXPECT_EQ(a.pixel(left + h / 2, peakY), Rgb(0x0000FF));
  EXPECT_EQ(a.pixel(left + 2, 2), Rgb(0)); // back colour (black) away from the pen
  // The digital step.
  EXPECT_EQ(d.pixel(left + 4, bottom - 5), Rgb(0x00FF00)); // the second pen is green
  EXPECT_EQ(d.pixel(left + 6, bottom - 9), Rgb(0x00FF00));
  EXPECT_EQ(d.pixel(left + 6, bottom - 3), Rgb(0));
  // A wider pen redraws in place.
  const int before = digital->ImageNumber();
  digital->SetTrandPenWidth(3);
  EXPECT_EQ(digital->ImageNumber(), before);
  EXPECT_EQ(list->Image(before).pixel(left + 5, bottom - 5), Rgb(0x00FF00));
  // Without a folder the back is red.
  TTrandItemLink alone;
  const QImage r = list->Image(alone.GetImageIndex());
  EXPECT_EQ(r.pixel(left + 10, 3), Rgb(0x0000FF));
}

TEST(TagDirIcons, ReloadingAndShowingKeepsTheImageCount) {
  TImageList *list = GetCfgImageList();
  ASSERT_NE(list, nullptr);
  std::string saved;
  {
    TIconPlant plant;
    THWItem *tag = new TTag("A");
    ASSERT_GE(plant.System->GetTagsRoot()->AddChild(tag), 0);
    THWItem *first = tag;
    ASSERT_GE(plant.Folder->AddChild(first), 0);
    for (int i = 1; i < 10; ++i) { // ten trend folders with a trend link each
      THWItem *item = new TTrandFolder("F" + std::to_string(i));
      ASSERT_GE(plant.System->GetTrandsRoot()->AddChild(item), 0);
      auto *folder = static_cast<TTrandFolder *>(item);
      folder->SetTrandBackColor(0x000080 + i);
      THWItem *link = tag;
      ASSERT_GE(folder->AddChild(link), 0);
    }
    TMemoryStream s;
    SaveProjectRecord(&s, plant.System.get());
    saved = s.Bytes();
  }
  std::vector<int> counts;
  for (int round = 0; round < 4; ++round) {
    TMemoryStream source(saved);
    std::unique_ptr<THWItem> root(LoadProjectRecord(&source, nullptr));
    auto *sys = dynamic_cast<TSystemDevice *>(root.get());
    ASSERT_NE(sys, nullptr);
    SetCurrentSysRoot(sys);
    QTreeWidget view;
    sys->updateTreeList(&view, nullptr, SetNodeImage); // as the windows show it
    view.expandAll();
    view.show();
    // Every trend item shows an image of its own, one per item.
    std::vector<int> own;
    ASSERT_EQ(sys->GetTrandsRoot()->GetChildCount(), 10);
    for (int i = 0; i < sys->GetTrandsRoot()->GetChildCount(); ++i) {
      THWItem *folder = sys->GetTrandsRoot()->GetChild(i);
      ASSERT_EQ(folder->GetChildCount(), 1) << folder->GetName();
      own.push_back(folder->OwnImage());
      own.push_back(folder->GetChild(0)->OwnImage());
    }
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own.size(), 20u);
    EXPECT_EQ(std::adjacent_find(own.begin(), own.end()), own.end());
    EXPECT_GE(own.front(), 192);
    counts.push_back(list->Count());
    root.reset();
    SetCurrentSysRoot(nullptr);
  }
  EXPECT_EQ(counts[1], counts[0]);
  EXPECT_EQ(counts[2], counts[0]);
  EXPECT_EQ(counts[3], counts[0]);
}

} // namespace
