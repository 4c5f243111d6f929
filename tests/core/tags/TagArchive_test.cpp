// Archive decisions on a set clock through the history double, the periodic
// rows of the archiving thread and its hooks.
#include "TagTestPlant.h"
#include "TestEnv.h"
#include "HWUtilsFiles.h"

#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tagtest;

namespace {

constexpr double kSecond = 1.0 / 86400;

struct TArchivePlant : TTagPlant {
  TArchivePlant() {
    History = AddSoftwareItem(*this, new THistoryDouble);
    Device = AddDevice("V");
    Mem = Device->UseMemory(memFloat, BO_LittleEndian, 8);
    MakeGood(*Mem);
    Tag = BindTag(*this, Device, 0, DtFloat, DtFloat, "Рівень");
    Tag->SetArchivatePeriod(60 * kSecond);
    Tag->SetArchivateTrashHold(1);
    Tag->SetArchivateTrashHoldRate(1000);
    Start = Clock.load();
  }
  // The device delivers value at start + seconds.
  void At(double seconds, double value) {
    Clock.store(Start + seconds * kSecond);
    TMemoryUpdate u(*Mem);
    Mem->SetFloat(0, static_cast<float>(value));
  }
  // A pass with an unchanged raw value at start + seconds.
  void Pass(double seconds) {
    Clock.store(Start + seconds * kSecond);
    Tag->update();
  }
  THistoryDouble *History;
  TImageDevice *Device;
  TMemory *Mem;
  TTag *Tag;
  double Start;
};

TEST(TagArchive, DecisionsOnASetClock) {
  TArchivePlant p;
  struct TStep {
    double Seconds;
    double Value; // NAN: a pass with the raw value unchanged
    std::vector<double> Archived;
  } const steps[] = {
      {0, 10, {10}},       // the first value
      {10, 11.5, {}},      // slow drift inside the second deadband
      {20, 12, {}},        //
      {61, 12.5, {12.5}},  // once per period
      {62, 40, {40}},      // a jump beyond 20 x the deadband: at once
      {100, NAN, {}},      // at rest, but the period has not passed
      {123, NAN, {40}},    // the settling record one period later
      {130, NAN, {}},      // only one
      {400, 45, {40, 45}}, // after a long quiet time: with the previous point
  };
  for (const TStep &s : steps) {
    SCOPED_TRACE(s.Seconds);
    if (std::isnan(s.Value))
      p.Pass(s.Seconds);
    else
      p.At(s.Seconds, s.Value);
    auto records = p.History->TakeRecords();
    ASSERT_EQ(records.size(), s.Archived.size());
    for (size_t i = 0; i < records.size(); ++i)
      EXPECT_EQ(records[i].Value, s.Archived[i]);
    if (records.size() == 2) {
      EXPECT_NEAR(records[0].ValueTime, records[1].ValueTime - 0.1 * kSecond, 1e-9);
      EXPECT_EQ(p.Tag->LastArchiveValue(), 45);
      EXPECT_EQ(p.Tag->LastArchiveTime(), p.Clock.load());
    }
  }
  EXPECT_EQ(p.Tag->WriteToDBCount(), 5); // the previous point rides with its value
}

// A user write is judged by the value written, before the clamp: one beyond
// ValueMax is uncertain and stays out of the archive even though the clamp
// writes a value inside the range.
TEST(TagArchive, AUserWriteBeyondValueMaxIsNotArchivedThoughClamped) {
  struct TCase {
    double Written, Stored;
    bool Archived;
  } const cases[] = {{150, 100, false}, {110, 100, true}, {50, 50, true}, {-5, 0, false}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Written);
    TArchivePlant p;
    p.Tag->SetArchivateOnAnyChange(true);
    p.Tag->SetValueMin(0);
    p.Tag->SetValueMax(120);
    p.Tag->SetValueLow(0);
    p.Tag->SetValueHigh(100);
    p.At(0, 20);
    p.History->TakeRecords();
    p.Clock.store(p.Start + 5 * kSecond);
    p.Tag->SetValue(c.Written);
    EXPECT_EQ(p.Tag->Value(), c.Stored);
    EXPECT_EQ(p.Mem->GetFloat(0), c.Stored);
    auto records = p.History->TakeRecords();
    ASSERT_EQ(records.size(), c.Archived ? 1u : 0u);
    if (c.Archived) {
      EXPECT_EQ(records[0].Value, c.Stored);
    }
  }
}

TEST(TagArchive, AnyChangeAndTheQualityDrop) {
  TArchivePlant p;
  p.Tag->SetArchivateOnAnyChange(true);
  for (double v : {1.0, 1.1, 1.2})
    p.At(v, v);
  EXPECT_EQ(p.History->TakeRecords().size(), 3u);

  // good -> bad is archived only once the tag has counted a change.
  TArchivePlant q;
  q.At(0, 5);
  q.History->TakeRecords();
  q.Mem->SetQuality(Q_BAD);
  { TMemoryUpdate u(*q.Mem); }
  EXPECT_TRUE(q.History->TakeRecords().empty()); // UpdateCount is 0: not started
  q.Mem->SetQuality(Q_GOOD);
  { TMemoryUpdate u(*q.Mem); }
  q.Tag->SetActive(true);
  q.At(200, 6);
  q.History->TakeRecords();
  q.Mem->SetQuality(Q_BAD);
  { TMemoryUpdate u(*q.Mem); }
  auto records = q.History->TakeRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Quality, Q_BAD);
  q.Tag->SetActive(false);
}

TEST(TagArchive, WithoutAHistoryDeviceTheLastArchiveStillMoves) {
  TTagPlant plant;
  TTag *tag = plant.AddTag("T");
  tag->SetValue(3);
  ArchiveTagValue(tag, true);
  EXPECT_EQ(tag->LastArchiveValue(), 3);
  EXPECT_EQ(tag->LastArchiveTime(), plant.Clock.load());
}

TEST(TagArchive, PeriodicRowsCreateTheDayTableAndSkipANonNumber) {
  TTagPlant plant;
  auto *history = AddSoftwareItem(plant, new THistoryDouble);
  TTag *tag = plant.AddTag("T");
  tag->SetValue(2.5);
  const TDateTime time = EncodeDateTime(2025, 12, 15, 10, 20, 30, 456);
  TArchiveStatement *statement = nullptr;
  ArchiveStartHook.load()(statement);
  ASSERT_NE(statement, nullptr);
  tag->Archive(statement, time);
  ASSERT_EQ(history->Rows.size(), 1u);
  const TPeriodicRow &row = history->Rows[0];
  EXPECT_EQ(row.Table, "H251215");
  EXPECT_EQ(row.SQL, "insert into \"H251215\" (gn,tm,id,val,qlt) values(GEN_ID(H_gen,1),?,?,?,?)");
  EXPECT_EQ(row.Time, EncodeDateTime(2025, 12, 15, 10, 20, 30, 0));
  EXPECT_EQ(row.ID, tag->GetID());
  EXPECT_EQ(row.Value, 2.5);
  EXPECT_EQ(row.Quality, static_cast<int>(tag->Quality()) | 4);
  EXPECT_EQ(history->Calls, (std::vector<std::string>{"CreateStatement", "ExecFailed H251215",
                                                      "Commit", "DropTransaction",
                                                      "CreateDayTable H251215", "Exec H251215"}));
  // A tag stuck at a non-number skips every row and says so once an hour.
  auto skippedLines = [] {
    const std::string log = scada_test::ReadFileBytes(GetLogFileName());
    int n = 0;
    for (size_t at = log.find("periodic row skipped"); at != std::string::npos;
         at = log.find("periodic row skipped", at + 1))
      ++n;
    return n;
  };
  const int before = skippedLines();
  tag->SetValue(NAN);
  for (int i = 0; i < 3; ++i)
    tag->Archive(statement, time);
  EXPECT_EQ(skippedLines(), before + 1);
  tag->SetArchived(false);
  tag->SetValue(1);
  tag->Archive(statement, time);
  EXPECT_EQ(history->Rows.size(), 1u);
  ArchiveEndHook.load()(statement);
  EXPECT_EQ(statement, nullptr);
  EXPECT_EQ(history->Calls.back(), "Commit");
  // A history device that does not allow writes gets no statement.
  history->Enabled.store(false);
  ArchiveStartHook.load()(statement);
  EXPECT_EQ(statement, nullptr);
}

} // namespace
