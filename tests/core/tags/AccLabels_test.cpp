// Associated labels: matching, formatting, recalculation, the Modbus label,
// names and registrations, and readers in other threads.
#include "engine/HWSystemDevice.h"
#include "items/HWClassRegistry.h"
#include "items/HWRoots.h"
#include "tags/HWAccLab.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <QMetaClassInfo>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Only the label unit is needed here; no test in this file uses the sync unit.
class TLabelUnitEnvironment : public testing::Environment {
public:
  void SetUp() override { StartHWAccLabUnit(); }
  void TearDown() override { StopHWAccLabUnit(); }
};
[[maybe_unused]] testing::Environment *const g_env =
    testing::AddGlobalTestEnvironment(new TLabelUnitEnvironment);

// Appends one entry covering [min, max) with the given format. Mask -1 matches the default of a
// new entry, and clNone colours fall back to the label's defaults.
TAccocLabelItem *AddEntry(TAccociateLabel &label, double min, double max, const std::string &fmt,
                          int mask = -1, TColor color = clNone, TColor font = clNone) {
  TAccocLabelItem *item = label.AccociateList()->AddItem();
  item->SetMinValue(min);
  item->SetMaxValue(max);
  item->SetTextFormat(fmt);
  item->SetMask(mask);
  item->SetColor(color);
  item->SetFontColor(font);
  return item;
}

// Index -1 means no entry matches. Text is compared only when a match is expected.
struct TMatchCase {
  const char *What;
  double Min, Max;
  int Mask;
  const char *Format;
  double Value;
  int Index; // -1: no match
  const char *Text;
};

TEST(AccLabels, MatchingAndFormattingTable) {
  // With a mask, the value is rounded to an integer, ANDed with the mask, and the result is
  // range-checked and formatted. For example, 6 & 4 = 4 lies in [4,5) and prints "4", while 8 & 4
  // = 0 misses. Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The negative mask
  // keeps its high bits: -5 & -8 = -8, which lies in [-8,-7).
  const TMatchCase cases[] = {
      {"mask 4 on [4,5): 4", 4, 5, 4, "%d", 4, 0, "4"},
      {"mask 4 on [4,5): 5", 4, 5, 4, "%d", 5, 0, "4"},
      {"mask 4 on [4,5): 6", 4, 5, 4, "%d", 6, 0, "4"},
      {"mask 4 on [4,5): 7", 4, 5, 4, "%d", 7, 0, "4"},
      {"mask 4 on [4,5): 12", 4, 5, 4, "%d", 12, 0, "4"},
      {"mask 4 on [4,5): 15", 4, 5, 4, "%d", 15, 0, "4"},
      {"mask 4 on [4,5): 3", 4, 5, 4, "%d", 3, -1, ""},
      {"mask 4 on [4,5): 8", 4, 5, 4, "%d", 8, -1, ""},
      {"2.5 without mask", 2, 3, -1, "%g", 2.5, 0, "2.5"},
      {"2.5 with mask 255 is 2", 2, 3, 255, "%d", 2.5, 0, "2"},
      {"3.5 with mask 255 is 4", 2, 3, 255, "%d", 3.5, -1, ""},
      {"2.5 with mask 255 on [2.5,3)", 2.5, 3, 255, "%d", 2.5, -1, ""},
      {"percent", 0, 10, -1, "%d%%", 7.6, 0, "8%"},
      {"real format", 0, 10, -1, "%5.1f", 7.26, 0, "  7.3"},
      {"plain text", 0, 10, -1, "Open", 3, 0, "Open"},
      {"empty format is the value", 0, 10, -1, "", 7.25, 0, "7.25"},
      {"bad format is the format", 0, 10, -1, "%s %d", 1, 0, "%s %d"},
      {"upper bound is exclusive", 0, 10, -1, "x", 10, -1, ""},
      {"negative mask sign-extends", -8, -7, -8, "%d", -5.0, 0, "-8"},
  };
  // Each case uses a fresh label with one entry. Evaluate, FindIndex, FindItem and SetValue with
  // ItemIndex and Text must all agree.
  for (const TMatchCase &c : cases) {
    SCOPED_TRACE(c.What);
    TAccociateLabel label;
    AddEntry(label, c.Min, c.Max, c.Format, c.Mask);
    const TLabelEvaluation r = label.Evaluate(c.Value);
    EXPECT_EQ(r.Index, c.Index);
    EXPECT_EQ(r.Matched, c.Index >= 0);
    if (c.Index >= 0) {
      EXPECT_EQ(r.Text, c.Text);
    }
    EXPECT_EQ(label.FindIndex(c.Value), c.Index);
    EXPECT_EQ(label.FindItem(c.Value) != nullptr, c.Index >= 0);
    label.SetValue(c.Value);
    EXPECT_EQ(label.ItemIndex(), c.Index);
    if (c.Index >= 0) {
      EXPECT_EQ(label.Text(), c.Text);
    }
  }
}

// Overlapping entries are resolved by list order, not by which range is narrower.
TEST(AccLabels, FirstMatchInListOrderWins) {
  TAccociateLabel label;
  AddEntry(label, 0, 10, "wide");
  AddEntry(label, 2, 3, "narrow");
  EXPECT_EQ(label.Evaluate(2).Text, "wide");
  EXPECT_EQ(label.Evaluate(2).Index, 0);
}

// A SetValue that matches nothing keeps the previous text and colours, while Evaluate reports
// empty text and clNone.
TEST(AccLabels, NoMatchWithoutDefaultKeepsTextAndColours) {
  TAccociateLabel label;
  AddEntry(label, 1, 2, "one", -1, clBlue, clYellow);
  label.SetValue(1);
  ASSERT_EQ(label.ItemIndex(), 0);
  label.SetValue(5);
  EXPECT_EQ(label.ItemIndex(), -1);
  EXPECT_EQ(label.Text(), "one");
  EXPECT_EQ(label.Color(), clBlue);
  EXPECT_EQ(label.FontColor(), clYellow);
  const TLabelEvaluation r = label.Evaluate(5);
  EXPECT_FALSE(r.Matched);
  EXPECT_EQ(r.Text, "");
  EXPECT_EQ(r.Color, clNone);

  // With the default text the default applies, formatted from the value.
  label.SetDefaultTextFormat("v=%d");
  label.SetDefaultColor(clGray);
  label.SetDefaultFontColor(clWhite);
  // Enabling the default recomputes from the last value set (5), with no further SetValue, giving
  // "v=5".
  label.SetEnableDefaultText(true);
  EXPECT_EQ(label.ItemIndex(), -1);
  EXPECT_EQ(label.Text(), "v=5");
  EXPECT_EQ(label.Color(), clGray);
  EXPECT_EQ(label.FontColor(), clWhite);
  EXPECT_EQ(label.Evaluate(5).TextFormat, "v=%d");
}

// Each colour of an entry falls back to the label's default on its own when it is clNone.
TEST(AccLabels, ANoneColourTakesTheDefault) {
  TAccociateLabel label;
  label.SetDefaultColor(clRed);
  label.SetDefaultFontColor(clNavy);
  AddEntry(label, 0, 1, "zero", -1, clNone, clLime);
  AddEntry(label, 1, 2, "one", -1, clGreen, clNone);
  label.SetValue(0);
  EXPECT_EQ(label.Color(), clRed);
  EXPECT_EQ(label.FontColor(), clLime);
  const TLabelEvaluation one = label.Evaluate(1);
  EXPECT_EQ(one.Color, clGreen);
  EXPECT_EQ(one.FontColor, clNavy);
}

// Entry n covers [n, n+1), so 12 matches none of them.
TEST(AccLabels, ModbusLabelHasTwelveTexts) {
  TAccociateLabel_Modbus label;
  EXPECT_EQ(label.GetName(), "Помилки MODBUS");
  ASSERT_EQ(label.AccociateList()->Count(), 12);
  const char *expected[12] = {"[0] OK",
                              "[1] ILLEGAL FUNCTION",
                              "[2] ILLEGAL DATA_ADDRESS",
                              "[3] ILLEGAL DATA_VALUE",
                              "[4] SLAVE DEVICE FAILURE",
                              "[5] ACKNOWLEDGE",
                              "[6] SLAVE DEVICE BUSY",
                              "[7] NAK NEGATIVE ACKNOWLEDGMENT",
                              "[8] MEMORY PARITY ERROR",
                              "[9] TIMEOUT ERROR",
                              "[10] GATEWAY_PATH_UNAVAILABLE",
                              "[11] GATEWAY TARGET DEVICE FAILED RESPOND"};
  for (int n = 0; n < 12; ++n) {
    EXPECT_EQ(label.Evaluate(n).Text, expected[n]) << n;
    EXPECT_EQ(label.AccociateList()->Item(n)->MinValue(), n);
    EXPECT_EQ(label.AccociateList()->Item(n)->MaxValue(), n + 1);
  }
  EXPECT_FALSE(label.Evaluate(12).Matched);
}

TEST(AccLabels, InitialValuesAndDeclaredDefaults) {
  TAccociateLabel label;
  // A new entry starts at the previous entry's maximum: [0,1) and then [1,2).
  TAccocLabelItem *first = label.AccociateList()->AddItem();
  TAccocLabelItem *second = label.AccociateList()->AddItem();
  EXPECT_EQ(first->MinValue(), 0);
  EXPECT_EQ(first->MaxValue(), 1);
  EXPECT_EQ(second->MinValue(), 1);
  EXPECT_EQ(second->MaxValue(), 2);
  EXPECT_EQ(second->Mask(), -1);
  EXPECT_EQ(second->Color(), clNone);
  EXPECT_EQ(label.DefaultColor(), clNone);
  EXPECT_EQ(label.DefaultFontColor(), clNone);
  const QMetaObject *meta = label.metaObject();
  auto info = [meta](const char *key) {
    const int i = meta->indexOfClassInfo(key);
    return i < 0 ? std::string() : std::string(meta->classInfo(i).value());
  };
  // The declared defaults in class info differ from the clNone that a newly built label holds.
  EXPECT_EQ(info("default:DefaultColor"), std::to_string(clBtnFace));
  EXPECT_EQ(info("default:DefaultFontColor"), std::to_string(clWindowText));
  const QMetaObject *itemMeta = first->metaObject();
  EXPECT_EQ(std::string(itemMeta->classInfo(itemMeta->indexOfClassInfo("default:Color")).value()),
            std::to_string(clDefault));
}

TEST(AccLabels, SignatureAndCopiedList) {
  TAccociateLabel label("L");
  AddEntry(label, 1, 2, "a", 3, 255, 0);
  // After the name, each entry gives min, max, format, colour, font colour and mask, followed by
  // an empty field: 1, 2, a, 255, 0, 3.
  EXPECT_EQ(label.GetSignature(), "L;1, 2, a, 255, 0, 3, ;");
  TAccociateLabel other;
  // The list is copied into the label, and passing nullptr empties it.
  other.SetAccociateList(label.AccociateList());
  ASSERT_EQ(other.AccociateList()->Count(), 1);
  EXPECT_EQ(other.AccociateList()->Item(0)->TextFormat(), "a");
  EXPECT_EQ(other.Evaluate(1).Text, "a");
  other.SetAccociateList(nullptr);
  EXPECT_EQ(other.AccociateList()->Count(), 0);
  EXPECT_FALSE(other.Evaluate(1).Matched);
}

TEST(AccLabels, BoundsChangeTheLookupAtOnce) {
  TAccociateLabel label;
  TAccocLabelItem *item = AddEntry(label, 0, 1, "x");
  // Changing an entry's bounds or format affects the next Evaluate without any recalculation call.
  item->SetMaxValue(5);
  EXPECT_TRUE(label.Evaluate(4).Matched);
  item->SetTextFormat("y");
  EXPECT_EQ(label.Evaluate(4).Text, "y");
}

TEST(AccLabels, NamesImagesAndParents) {
  TAccociateLabel label;
  EXPECT_EQ(TAccociateLabel::DefaultName(&TAccociateLabel::StaticClass(), 7), "Мітка_7");
  EXPECT_EQ(label.GetImageIndex(), 11);
  EXPECT_EQ(TAccociateLabel::StaticClass().ClassDescription(),
            "Асоціативна мітка. \rДозволяє перетворювати значення тегів в текстові повідомлення");
  TAccociateLabelFolder folder;
  EXPECT_EQ(folder.GetName(), "Папка");
  EXPECT_EQ(folder.GetImageIndex(), 0);
  EXPECT_EQ(TAccociateLabelFolder::StaticClass().ClassDescription(),
            "Папка для асоціативних меткок");
  const THWItemClassInfo &lab = TAccociateLabel::StaticClass();
  EXPECT_TRUE(lab.CanBeChildOf(&TAccocLabRoot::StaticClass(), nullptr));
  EXPECT_TRUE(lab.CanBeChildOf(&TAccociateLabelFolder::StaticClass(), nullptr));
  EXPECT_FALSE(lab.CanBeChildOf(&TTagsRoot::StaticClass(), nullptr));
  EXPECT_FALSE(lab.CanAddChild(&TAccociateLabel::StaticClass()));
  const THWItemClassInfo &fold = TAccociateLabelFolder::StaticClass();
  EXPECT_TRUE(fold.CanAddChild(&TAccociateLabel::StaticClass()));
  EXPECT_TRUE(fold.CanAddChild(&TAccociateLabelFolder::StaticClass()));
  EXPECT_FALSE(fold.CanAddChild(&TTag::StaticClass()));
  for (const char *name : {"TAccociateLabel", "TAccociateLabel_Modbus", "TAccociateLabelFolder"})
    EXPECT_NE(FindHWClass(name), nullptr) << name;
}

// Readers in other threads see one table or the other, never a mixture.
TEST(AccLabels, ReadersSeeTheOldOrTheNewTexts) {
  TAccociateLabel label;
  // Builds a local list of 50 entries, [i, i+1) each, and copies it into the label. The local list
  // is gone once fill returns.
  auto fill = [&label](const std::string &suffix) {
    TAccocLabelList list;
    for (int i = 0; i < 50; ++i) {
      TAccocLabelItem *item = list.AddItem();
      item->SetTextFormat(std::to_string(i) + suffix);
      item->SetColor(suffix == "a" ? clRed : clBlue);
    }
    label.SetAccociateList(&list);
  };
  fill("a");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&, t] {
      while (!stop.load()) {
        const int v = (reads.fetch_add(1) + t) % 50;
        const TLabelEvaluation r = label.Evaluate(v);
        // Text and colour must come from the same table; a red "b" text counts as bad.
        const bool a = r.Text == std::to_string(v) + "a" && r.Color == clRed;
        const bool b = r.Text == std::to_string(v) + "b" && r.Color == clBlue;
        if (!a && !b)
          bad.fetch_add(1);
      }
    });
  // Round 0 installs the "b" table, and the rounds then alternate.
  for (int round = 0; round < 200; ++round)
    fill(round % 2 ? "a" : "b");
  stop.store(true);
  for (std::thread &t : readers)
    t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

} // namespace
