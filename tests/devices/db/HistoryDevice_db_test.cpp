// The history database device on the embedded engine: creation, the
// statement modes, the tag catalogue and the writer with its ring.
#include "FbTestDb.h"
#include "FirebirdServer.h"

#include "HWCoreSeams.h"
#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "db/HWDataBase.h"
#include "db/HWDataBaseSchema.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "items/HWUsers.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A virtual device with a float memory image, the source of written tags.
class TFloatDevice : public THWVirtualDevice {
public:
  explicit TFloatDevice(const std::string &name) : THWVirtualDevice(name) {
    FMemory.reset(new TMemory(ScadaSets::MemoryObject, memFloat, 8, 8, BO_LittleEndian));
    FMemory->SetOwnerDevice(this);
    FMemory->SetQuality(Q_GOOD);
    TMemoryUpdate u(*FMemory);
  }
};

// A configuration with a system device on a clock the test sets and a
// history device under its software root.
class HistoryDevice : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(LoadClientLibrary());
    Folder = fbtest::EngineDir() + testing::UnitTest::GetInstance()->current_test_info()->name() +
             "/";
    std::error_code ec;
    fs::remove_all(Folder, ec);
    System = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(System.get());
    SetSystemClockSources([this] { return Clock.load(); }, [this] { return Tick.load(); });
    THWItem *item = NewDevice();
    ASSERT_GE(System->GetSoftwareRoot()->AddChild(item), 0);
    Db = static_cast<THWDataBaser *>(item);
    Db->SetServerName(""); // the embedded engine
    Db->SetUserName("SYSDBA");
    Db->SetPassword("");
    Db->SetDatabaseName(Folder + "sub/dir/history.fdb");
  }
  void TearDown() override {
    if (Db && Db->GetActive())
      Db->Stop();
    if (Db)
      Db->Done();
    SetSystemClockSources(nullptr, nullptr);
    System.reset();
    SetCurrentSysRoot(nullptr);
  }

  virtual THWDataBaser *NewDevice() { return new THWDataBaser(); }

  TTag *AddTag(const std::string &name, THWItem *parent = nullptr) {
    THWItem *item = new TTag(name);
    EXPECT_GE((parent ? parent : System->GetTagsRoot())->AddChild(item), 0);
    return static_cast<TTag *>(item);
  }

  // A connection of the test's own to the device's database.
  fbtest::TTestDataBase &Check() {
    if (!Own)
      Own = std::make_unique<fbtest::TTestDataBase>(Db->DatabaseName(), "SYSDBA", "");
    return *Own;
  }
  int64_t Count(const std::string &sql) {
    TSQLStatement s(sql, &Check());
    if (!s.Open() || !s.Next())
      return -1;
    return s.FieldAsInteger(0);
  }
  std::vector<std::string> Column(const std::string &sql) {
    std::vector<std::string> r;
    TSQLStatement s(sql, &Check());
    if (s.Open())
      while (s.Next())
        r.push_back(s.FieldAsString(0));
    return r;
  }
  bool TableExists(const std::string &name) {
    return Count("select count(*) from rdb$relations where rdb$relation_name='" + name + "'") == 1;
  }
  // Polls until pred holds (at most seconds); the fake clock runs a second
  // per poll, so the writer's ten-second commit comes.
  template <class F> bool WaitFor(F pred, double seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred())
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Clock = Clock + 1.0 / 86400;
    }
    return pred();
  }
  void StartWriter() {
    Db->Start();
    ResumeThreads(Db);
  }
  void InitCreated() {
    Db->SetEnableCreateNewDatabase(true);
    Db->Init();
    ASSERT_TRUE(fs::exists(Db->DatabaseName())) << Db->StatusStr();
  }

  std::string Folder;
  std::unique_ptr<TSystemDevice> System;
  THWDataBaser *Db = nullptr;
  std::unique_ptr<fbtest::TTestDataBase> Own;
  std::atomic<double> Clock{EncodeDate(2026, 3, 31) + 0.5};
  std::atomic<uint64_t> Tick{1000000};
};

TEST_F(HistoryDevice, InitCreatesDatabaseCatalogueAndFourDayTables) {
  AddTag("T1");
  InitCreated();
  EXPECT_EQ(Db->Status(), 0) << Db->StatusStr();
  EXPECT_EQ(HistoryDataBaser.load(), static_cast<TSQLConnection *>(Db));
  EXPECT_TRUE(Db->EnableWriteToDB() == false); // writing is off by default
  // The configuration row carries the project file's age.
  EXPECT_EQ(Count("select count(*) from TAGS where ID=0 and PARENTID=0 and FNAME=''"), 1);
  EXPECT_EQ(Column("select SNAME from TAGS where ID=0"), std::vector<std::string>{"Система"});
  EXPECT_EQ(Count("select cast(VAL as integer) from TAGS where ID=0"), System->FileAge());
  const TDateTime today = std::floor(Clock.load());
  for (int kind : {0, 1})
    for (TDateTime d : {today, today + 1}) {
      const std::string name = DayTableName(kind, d);
      EXPECT_TRUE(TableExists(name)) << name;
      EXPECT_EQ(Count("select count(*) from rdb$indices where rdb$relation_name='" + name + "'"),
                3) // primary key and the two indexes
          << name;
    }
}

TEST_F(HistoryDevice, CreationOffLeavesTheIoErrorAndMakesNothing) {
  Db->Init();
  StartWriter();
  EXPECT_NE(Db->Status(), 0);
  EXPECT_FALSE(Db->StatusStr().empty());
  EXPECT_FALSE(fs::exists(Db->DatabaseName()));
  EXPECT_FALSE(fs::exists(Folder + "sub"));
}

TEST_F(HistoryDevice, PropertiesNamesAndConnectionStrings) {
  struct {
    const char *server, *expected;
  } cases[] = {{"db1", "db1/3050:/d/h.fdb"},
               {"db1:3051", "db1/3051:/d/h.fdb"},
               {"localhost", "localhost/3050:/d/h.fdb"},
               {"", "/d/h.fdb"}};
  Db->SetDatabaseName("/d/h.fdb");
  for (auto &c : cases) {
    Db->SetServerName(c.server);
    EXPECT_EQ(Db->GetConnectionString(), c.expected) << c.server;
  }
  struct {
    int in, out;
  } clamps[] = {{1000, 15000}, {10000000, 3600000}, {20000, 20000}};
  for (auto &c : clamps) {
    Db->SetWaitTimeOut(c.in);
    EXPECT_EQ(Db->WaitTimeOut(), c.out);
  }
  EXPECT_EQ(THWDataBaser::StaticClass().DefaultName(0), "База даних");
  EXPECT_EQ(THWDataBaser::StaticClass().DefaultName(3), "База даних_3");
  EXPECT_EQ(Db->GetImageIndex(), 12);
  EXPECT_TRUE(THWDataBaser::StaticClass().CanBeChildOf(&TSoftwareRoot::StaticClass(), nullptr));
  EXPECT_FALSE(THWDataBaser::StaticClass().CanBeChildOf(&THWItem::StaticClass(), nullptr));
  // The password shows stars, and stars written back keep the real one.
  Db->SetPassword("s3cret");
  EXPECT_EQ(Db->property("Password").toString().toStdString(), "********");
  Db->setProperty("Password", QString("********"));
  EXPECT_EQ(Db->PasswordValue(), "s3cret");
  // The read-outs are not stored.
  const QMetaObject *m = Db->metaObject();
  for (const char *name : {"WriteBufferUsed", "CleanupThreadID", "TransactionHandle",
                           "TransactionCommitCount", "DBHandle", "SQLLastError"}) {
    int i = m->indexOfProperty(name);
    ASSERT_GE(i, 0) << name;
    EXPECT_FALSE(m->property(i).isStored()) << name;
  }
}

TEST_F(HistoryDevice, ExecSQLModes) {
  InitCreated();
  fbtest::RunScript(Check(), "create table T (A integer);");
  // Mode 0: the failing first statement is rolled back, the second committed.
  ISC_STATUS r = Db->ExecSQL("insert into NOPE values (1); insert into T values (1)", 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(Count("select count(*) from T"), 1);
  r = Db->ExecSQL("insert into T values (2); insert into NOPE values (1)", 0);
  EXPECT_NE(r, 0);
  EXPECT_EQ(Count("select count(*) from T"), 2);
  // 2/1/3 and 2/1/4 on the caller's handle.
  isc_tr_handle tr = 0;
  EXPECT_EQ(Db->ExecSQL("", 2, &tr), 0);
  EXPECT_NE(tr, 0u);
  EXPECT_EQ(Db->ExecSQL("insert into T values (3)", 1, &tr), 0);
  EXPECT_EQ(Db->ExecSQL("", 3, &tr), 0);
  EXPECT_EQ(tr, 0u);
  EXPECT_EQ(Db->ExecSQL("", 2, &tr), 0);
  EXPECT_EQ(Db->ExecSQL("insert into T values (4)", 1, &tr), 0);
  EXPECT_EQ(Db->ExecSQL("", 4, &tr), 0);
  EXPECT_EQ(tr, 0u);
  EXPECT_EQ(Column("select A from T order by A"), (std::vector<std::string>{"1", "2", "3"}));
}

// The bound one-statement form: texts with ' and ; go in whole, in the same
// modes as the script form; a wrong number of values fails without a row.
TEST_F(HistoryDevice, ExecSQLWithParameters) {
  InitCreated();
  fbtest::RunScript(Check(), "create table P (A integer, T varchar(20), V double precision);");
  const std::string insert = "insert into P (A, T, V) values (?, ?, ?)";
  EXPECT_EQ(Db->ExecSQL(insert, {TSQLParam::Int(1), TSQLParam::Str("a'b; c"), TSQLParam::Real(0.1)}, 0), 0);
  isc_tr_handle tr = 0;
  EXPECT_EQ(Db->ExecSQL("", 2, &tr), 0);
  EXPECT_EQ(Db->ExecSQL(insert, {TSQLParam::Int(2), TSQLParam::Str("Уставка"), TSQLParam::Null()}, 1, &tr), 0);
  EXPECT_EQ(Db->ExecSQL("", 3, &tr), 0);
  EXPECT_EQ(Db->ExecSQL("", 2, &tr), 0);
  EXPECT_EQ(Db->ExecSQL(insert, {TSQLParam::Int(3), TSQLParam::Str("x"), TSQLParam::Real(3)}, 1, &tr), 0);
  EXPECT_EQ(Db->ExecSQL("", 4, &tr), 0);
  EXPECT_NE(Db->ExecSQL(insert, {TSQLParam::Int(4)}, 0), 0);
  EXPECT_EQ(Column("select T from P order by A"), (std::vector<std::string>{"a'b; c", "Уставка"}));
  EXPECT_EQ(Count("select count(*) from P where A=1 and V=0.1"), 1);
  EXPECT_EQ(Count("select count(*) from P where A=2 and V is null"), 1);
}

// An operator's value entry: the change-log row at the server's time and the
// tag's stored value together, or neither when a step fails.
TEST_F(HistoryDevice, RecordOperatorChangeKeepsBothOrNeither) {
  TTag *t = AddTag("Уставка");
  InitCreated();
  const std::string id = std::to_string(t->GetID());
  TUserChangeRow row;
  row.ID = t->GetID();
  row.Prev = 1;
  row.Value = 2.5;
  row.PrevText = "1 'м;с'";
  row.ValueText = "2.5";
  row.UserName = "O'Brien";
  row.HostName = "host";
  EXPECT_TRUE(Db->RecordOperatorChange(row));
  EXPECT_EQ(Count("select count(*) from RC_HISTORY where ID=" + id +
                  " and RC_ID=-1 and PREV=1 and VAL=2.5 and TM > '2020-01-01'"),
            1);
  EXPECT_EQ(Column("select TPREV || '|' || USERNAME from RC_HISTORY"),
            std::vector<std::string>{"1 'м;с'|O'Brien"});
  EXPECT_EQ(Count("select cast(VAL*10 as integer) from TAGS where ID=" + id), 25);
  // The stored value refused by a test trigger: the change-log row goes too.
  fbtest::RunScript(Check(), "create exception NOV 'no';");
  fbtest::RunScript(Check(), "set term ^; create trigger NO_V for TAGS before update as begin "
                             "exception NOV; end^ set term ;^");
  Own.reset();
  row.Value = 7;
  EXPECT_FALSE(Db->RecordOperatorChange(row));
  EXPECT_EQ(Count("select count(*) from RC_HISTORY"), 1);
  EXPECT_EQ(Count("select cast(VAL*10 as integer) from TAGS where ID=" + id), 25);
}

TEST_F(HistoryDevice, RebuildTagsTableRowsAndRollback) {
  THWItem *folder = new THWItem("Dir");
  ASSERT_GE(System->GetTagsRoot()->AddChild(folder), 0);
  TTag *a = AddTag("O'Brien", folder);
  a->SetDimension("m;s");
  a->SetComment("one;two");
  TTag *b = AddTag("B");
  InitCreated();
  EXPECT_EQ(Count("select count(*) from TAGS"), 3);
  EXPECT_EQ(Column("select SNAME from TAGS where ID=" + std::to_string(a->GetID())),
            std::vector<std::string>{GetParentedName(a)});
  EXPECT_NE(GetParentedName(a).find("O'Brien"), std::string::npos);
  EXPECT_EQ(Count("select PARENTID from TAGS where ID=" + std::to_string(a->GetID())),
            folder->GetID());
  EXPECT_EQ(Column("select DIM from TAGS where ID=" + std::to_string(a->GetID())),
            std::vector<std::string>{"m;s"});
  // The stored VAL comes back into InternalValue before the rewrite.
  fbtest::RunScript(Check(), "update TAGS set VAL=42.5 where ID=" + std::to_string(b->GetID()) + ";");
  EXPECT_TRUE(Db->RebuildTagsTable());
  EXPECT_EQ(b->InternalValue(), 42.5);
  // A failing insert rolls the whole rebuild back: the old rows stay.
  fbtest::RunScript(Check(), "create exception NOB 'no';");
  fbtest::RunScript(Check(), "set term ^; create trigger NO_B for TAGS before insert as begin if "
                             "(new.ID = " + std::to_string(b->GetID()) + ") then exception NOB; end^ set term ;^");
  Own.reset();
  AddTag("C");
  EXPECT_FALSE(Db->RebuildTagsTable());
  EXPECT_EQ(Count("select count(*) from TAGS"), 3);
  EXPECT_EQ(Count("select cast(VAL*10 as integer) from TAGS where ID=" + std::to_string(b->GetID())),
            425);
}

TEST_F(HistoryDevice, WriterWritesRecordsFromFourThreadsExactly) {
  TTag *tags[4];
  for (int i = 0; i < 4; ++i)
    tags[i] = AddTag("W" + std::to_string(i));
  InitCreated();
  Db->SetEnableWriteToDB(true);
  StartWriter();
  ASSERT_TRUE(Db->GetActive());
  const TDateTime t0 = std::floor(Clock.load()) + 0.25;
  constexpr int kPerThread = 2500;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < kPerThread; ++i) {
        THistoryRecord r;
        r.ID = tags[k]->GetID();
        r.Quality = 2;
        r.ValueTime = t0 + i / 86400000.0;
        r.Value = i + 0.125;
        r.Alarm = (i % 100 == 0) ? 2 : 0;
        // Paced so the ring never fills.
        while (Db->WriteBufferUsed() > 4000)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Db->QueueRecords(&r, 1);
      }
    });
  for (auto &t : threads)
    t.join();
  const std::string h = DayTableName(0, t0), a = DayTableName(1, t0);
  ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from \"" + h + "\"") == 4 * kPerThread; }, 60))
      << Count("select count(*) from \"" + h + "\"");
  Db->Stop();
  EXPECT_EQ(Count("select count(*) from \"" + h + "\""), 4 * kPerThread);
  EXPECT_EQ(Count("select count(*) from \"" + a + "\" where ATYPE=2"), 4 * kPerThread / 100);
  EXPECT_EQ(Count("select count(distinct ID || '-' || VAL) from \"" + h + "\""), 4 * kPerThread);
  EXPECT_EQ(Db->LostRecords(), 0);
  EXPECT_GE(Db->TransactionCommitCount(), 4 * kPerThread / 500 / 3);
}

TEST_F(HistoryDevice, ArchiveTagValueAlarmAndPreviousPoint) {
  TTag *t = AddTag("Alarmed");
  t->SetAlarm(taWarningAlarm);
  InitCreated();
  Db->SetEnableWriteToDB(true);
  StartWriter();
  t->SetValue(1);
  t->SetValue(5);
  ArchiveTagValue(t, true);
  const TDateTime vt = t->Snapshot().ValueTime;
  const std::string h = DayTableName(0, vt), a = DayTableName(1, vt);
  const std::string id = std::to_string(t->GetID());
  ASSERT_TRUE(WaitFor([&] {
    return Count("select count(*) from \"" + h + "\" where ID=" + id + " and VAL=5") >= 1;
  }));
  Db->Stop();
  EXPECT_GE(Count("select count(*) from \"" + a + "\" where ID=" + id + " and ATYPE=2 and VAL=5"),
            1);
  // The previous point lies 0.1 s before the value.
  EXPECT_EQ(Count("select count(*) from \"" + h + "\" where ID=" + id + " and VAL=" +
                  std::to_string(t->PrevValue()) +
                  " and TM = (select max(TM) from \"" + h + "\" where VAL=5) - 0.1/86400e0"),
            1);
  EXPECT_GE(Count("select cast(VAL as integer) from TAGS where ID=" + id), 5);
}

TEST_F(HistoryDevice, NewDayCreatesItsTable) {
  AddTag("N");
  InitCreated();
  Db->SetEnableWriteToDB(true);
  StartWriter();
  const TDateTime later = std::floor(Clock.load()) + 5.5;
  THistoryRecord r;
  r.ID = 1;
  r.Quality = 2;
  r.ValueTime = later;
  r.Value = 7;
  r.Alarm = 1;
  Db->QueueRecords(&r, 1);
  const std::string h = DayTableName(0, later);
  ASSERT_TRUE(WaitFor([&] { return TableExists(h) && Count("select count(*) from \"" + h + "\"") == 1; }))
      << Db->UpdateException() << " | " << Db->StatusStr() << " | " << Db->WriteBufferUsed() << " "
      << Db->WriteCount() << " " << Db->UpdateCount() << " "
      << testing::PrintToString(Column("select rdb$relation_name from rdb$relations where rdb$relation_name starting 'H' or rdb$relation_name starting 'A'"));
  EXPECT_EQ(Count("select count(*) from rdb$indices where rdb$relation_name='" + h + "'"), 3);
  EXPECT_EQ(Count("select count(*) from \"" + DayTableName(1, later) + "\""), 1);
}

TEST_F(HistoryDevice, FullRingKeepsTheNewest4999AndCountsTheRest) {
  InitCreated();
  Db->SetEnableWriteToDB(true);
  for (int i = 0; i < 6000; ++i) {
    THistoryRecord r;
    r.ID = i;
    r.ValueTime = Clock.load();
    Db->QueueRecords(&r, 1);
  }
  EXPECT_EQ(Db->WriteBufferUsed(), 4999);
  EXPECT_EQ(Db->LostRecords(), 1001);
}

TEST_F(HistoryDevice, WritingOffEmptiesTheRingAndStillRunsQueuedStatements) {
  InitCreated();
  Db->SetEnableWriteToDB(false);
  for (int i = 0; i < 10; ++i) {
    THistoryRecord r;
    r.ID = i;
    r.ValueTime = Clock.load();
    Db->QueueRecords(&r, 1);
  }
  Db->QueueStatement("insert into rc_history(tm,rc_id,id,prev,val,tprev,tval,username,hostname) "
                     "values (?,?,?,?,?,?,?,?,?)",
                     {TSQLParam::Time(Clock.load()), TSQLParam::Int(-1), TSQLParam::Int(5),
                      TSQLParam::Real(1), TSQLParam::Real(2), TSQLParam::Str("a'b;c"),
                      TSQLParam::Str("x"), TSQLParam::Str("op"), TSQLParam::Str("host")});
  StartWriter();
  ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from RC_HISTORY") == 1; }));
  EXPECT_TRUE(WaitFor([&] { return Db->WriteBufferUsed() == 0; }));
  EXPECT_EQ(Column("select TPREV from RC_HISTORY"), std::vector<std::string>{"a'b;c"});
  Db->Stop();
  EXPECT_EQ(Count("select count(*) from \"" + DayTableName(0, Clock.load()) + "\""), 0);
}

TEST_F(HistoryDevice, PeriodicRowsThroughTheArchiveStatement) {
  InitCreated();
  THistoryDataBaseSeam *seam = FindHistoryDataBase();
  ASSERT_EQ(seam, static_cast<THistoryDataBaseSeam *>(Db));
  std::unique_ptr<TArchiveStatement> st = seam->CreateStatement();
  const TDateTime day = std::floor(Clock.load()) + 3;
  TPeriodicRow row;
  row.Table = DayTableName(0, day);
  row.SQL = "insert into \"" + row.Table + "\" (gn,tm,id,val,qlt) values(GEN_ID(H_gen,1),?,?,?,?)";
  row.Time = day + 0.5;
  row.ID = 9;
  row.Value = 0.1 + 0.2; // goes in exactly
  row.Quality = 6;
  EXPECT_FALSE(st->ExecPeriodicInsert(row)); // no table yet
  st->Commit();
  st->DropTransaction();
  std::string name;
  bool created = false;
  EXPECT_TRUE(seam->CreateDayTable(0, true, name, created, day));
  EXPECT_TRUE(created);
  EXPECT_EQ(name, row.Table);
  EXPECT_TRUE(st->ExecPeriodicInsert(row));
  st->Commit();
  TSQLStatement s("select VAL, QLT from \"" + row.Table + "\"", &Check());
  ASSERT_TRUE(s.Open() && s.Next());
  EXPECT_EQ(s.FieldAsFloat(0), 0.1 + 0.2);
  EXPECT_EQ(s.FieldAsInteger(1), 6);
}

TEST_F(HistoryDevice, CleanupDropsTablesOlderThanTheDepth) {
  InitCreated();
  // 31 March, depth 30: 1 March goes, 2 March stays.
  for (int day : {1, 2, 27})
    for (int kind : {0, 1}) {
      std::string name;
      Db->CreateDayTable(kind, true, name, nullptr, nullptr, EncodeDate(2026, 2, day));
      Db->CreateDayTable(kind, true, name, nullptr, nullptr, EncodeDate(2026, 3, day));
    }
  Db->SetHistoryDepth(30);
  Db->SetCleanupHistoryPeriod(1);
  Db->SetEnableWriteToDB(true);
  StartWriter();
  // The clock starts at 7/8 of the period; written records advance it.
  THistoryRecord r;
  r.ValueTime = Clock.load();
  Db->QueueRecords(&r, 1);
  Tick += 2 * 3600000;
  Db->QueueRecords(&r, 1);
  EXPECT_TRUE(WaitFor([&] { return !TableExists("H260301"); }));
  Db->Stop();
  Db->Done();
  EXPECT_FALSE(TableExists("A260301"));
  EXPECT_TRUE(TableExists("H260302"));
  EXPECT_TRUE(TableExists("H260227")); // older, but more than ten days beyond
}

TEST_F(HistoryDevice, SweepProgramGetsTheConnectionString) {
  InitCreated();
  const std::string out = Folder + "argv.txt";
  const std::string script = Folder + "sweep.sh";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << out << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  Db->SetSweepProgram(script);
  Db->SetForceSweep(true);
  Db->SetEnableWriteToDB(true);
  StartWriter();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(out) && fs::file_size(out) > 0; }));
  std::ifstream in(out);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, Db->GetConnectionString() + "\n");
  EXPECT_FALSE(Db->ForceSweep());
}

TEST_F(HistoryDevice, PasswordReachesNoLogAndNoError) {
  Db->SetPassword("Zq9'secret");
  Db->SetServerName("127.0.0.1:1"); // nothing listens there
  Db->SetTimeoutToConnect(1);
  Db->Init();
  StartWriter();
  EXPECT_NE(Db->Status(), 0);
  EXPECT_EQ(Db->SQLLastError().find("Zq9"), std::string::npos);
  EXPECT_EQ(Db->StatusStr().find("Zq9"), std::string::npos);
  std::ifstream log(GetLogFileName());
  std::string all((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(all.find("Zq9"), std::string::npos);
}

} // namespace

namespace {

// A user's write of a secured tag goes to the change log, with writing on
// and off, under the acting user's name; a device value and an unsecured tag
// do not.
TEST_F(HistoryDevice, UserWriteOfASecuredTagGoesToTheChangeLog) {
  THWItem *item = new TFloatDevice("V");
  ASSERT_GE(System->GetHardwareRoot()->AddChild(item), 0);
  auto *device = static_cast<TFloatDevice *>(item);
  auto bind = [&](const std::string &name, int address, TTagSecurityLevel level) {
    TTag *t = AddTag(name);
    t->SetDataTypeSrc(DtFloat);
    t->SetDataType(DtFloat);
    t->SetSource(device);
    t->SetAddres(address);
    t->SetSecurityLevel(level);
    t->SetArchivateOnAnyChange(true);
    return t;
  };
  TTag *secured = bind("Уставка", 0, Security_Technolog);
  TTag *plain = bind("Показник", 2, Security_None);
  THWItem *remote = new TUserObject("O'Brien; оператор");
  THWItem *local = new TUserObject("Місцевий");
  ASSERT_GE(System->GetSoftwareRoot()->AddChild(remote), 0);
  ASSERT_GE(System->GetSoftwareRoot()->AddChild(local), 0);
  for (THWItem *u : {remote, local})
    static_cast<TUserObject *>(u)->SetRIGHTS(std::to_string(UR_SETTINGS));
  System->SetCurrentUser(local, false);
  InitCreated();
  StartWriter();
  const std::string id = std::to_string(secured->GetID());
  struct TCase {
    bool Writing;
    THWItem *User; // nil: a local write
    double Value;
    std::string UserName;
  };
  const TCase cases[] = {{true, remote, 1.5, "O'Brien; оператор"}, {false, nullptr, 2.5, "Місцевий"}};
  int64_t rows = 0;
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.UserName);
    Db->SetEnableWriteToDB(c.Writing);
    const double prev = secured->Value();
    ASSERT_TRUE(c.User ? secured->SetValueAs(c.Value, c.User, false) : (secured->SetValue(c.Value), true));
    EXPECT_FALSE(secured->UserChange());
    plain->SetValue(c.Value);
    ++rows;
    ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from RC_HISTORY") == rows; }));
    const std::string gn = "(select max(GN) from RC_HISTORY)";
    EXPECT_EQ(Count("select count(*) from RC_HISTORY where GN=" + gn + " and ID=" + id +
                    " and RC_ID=-1 and PREV=" + std::to_string(prev) +
                    " and VAL=" + std::to_string(c.Value)),
              1);
    EXPECT_EQ(Column("select USERNAME from RC_HISTORY where GN=" + gn),
              std::vector<std::string>{c.UserName});
    EXPECT_EQ(Column("select TPREV from RC_HISTORY where GN=" + gn),
              std::vector<std::string>{secured->FormatValueText(prev)});
    EXPECT_EQ(Column("select TVAL from RC_HISTORY where GN=" + gn),
              std::vector<std::string>{secured->GetValueText()});
    EXPECT_EQ(Column("select HOSTNAME from RC_HISTORY where GN=" + gn),
              std::vector<std::string>{GetComputerNameCached()});
    // With writing on the write's values row comes too (before writing goes
    // off, which discards waiting records).
    if (c.Writing) {
      EXPECT_TRUE(WaitFor([&] {
        return Count("select count(*) from \"" + DayTableName(0, Clock.load()) + "\" where ID=" +
                     id + " and VAL=1.5") >= 1;
      })) << testing::PrintToString(Column("select ID || ' ' || VAL || ' ' || TM from \"" + DayTableName(0, Clock.load()) + "\""));
    }
  }
  // A device value of the secured tag: no change-log row.
  device->Memory()->SetFloat(0, 9);
  secured->update();
  EXPECT_EQ(secured->Value(), 9);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Db->Stop();
  EXPECT_EQ(Count("select count(*) from RC_HISTORY"), rows);
}

} // namespace

namespace {

std::string LogText() {
  std::ifstream log(GetLogFileName());
  return std::string((std::istreambuf_iterator<char>(log)), {});
}

size_t Occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Errors counted by the calls: the tenth logs its line once, and not again.
TEST_F(HistoryDevice, TenthErrorLogsItsLineOnce) {
  InitCreated();
  fbtest::RunScript(Check(), "create table T (A integer);");
  const std::string before = LogText();
  for (int i = 0; i < 12; ++i)
    EXPECT_NE(Db->ExecSQL("insert into T values ('x')", 0), 0);
  EXPECT_EQ(Db->ErrorCount(), 12u);
  EXPECT_EQ(Occurrences(LogText().substr(before.size()), ": Ошибок более 10. Result="), 1u);
}

// On a server of the test's own: after the server died and came back, the
// next call meets the lost connection, reconnects once and succeeds.
TEST_F(HistoryDevice, ServerRestartedBeforeACallReconnectsAndRetriesOnce) {
  scada_test::TFirebirdServer server;
  ASSERT_TRUE(server.Ok()) << server.Error();
  const std::string path = server.Root() + "history.fdb";
  Db->SetServerName("127.0.0.1:" + std::to_string(server.Port()));
  Db->SetPassword(server.Password());
  Db->SetDatabaseName(path);
  Db->SetEnableCreateNewDatabase(true);
  Db->Init();
  ASSERT_EQ(Db->Status(), 0) << Db->StatusStr();
  ASSERT_EQ(Db->ExecSQL("create table T (A integer)", 0), 0);
  ASSERT_TRUE(server.Restart()) << server.Error();
  const uint32_t errors = Db->ErrorCount();
  EXPECT_EQ(Db->ExecSQL("insert into T values (1)", 0), 0);
  EXPECT_EQ(Db->ErrorCount(), errors + 1);
  {
    fbtest::TTestDataBase own(server.ConnectionString(path), "SYSDBA", server.Password());
    TSQLStatement s("select count(*) from T", &own);
    ASSERT_TRUE(s.Open() && s.Next()) << s.CheckError();
    EXPECT_EQ(s.FieldAsInteger(0), 1);
  }
  // Done before the server goes.
  Db->Done();
  Db = nullptr;
}

// Records the log reports lost since before.
int LoggedLost(const std::string &before) {
  const std::string text = LogText().substr(before.size());
  const std::string mark = "THWDataBaser: втрачено ";
  int n = 0;
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
    n += std::atoi(text.c_str() + at + mark.size());
  return n;
}

// Deleted while it writes and four threads archive: its worker ends before
// the members it uses go, each record is written once at most, and every
// record it took is either written or reported lost.
TEST_F(HistoryDevice, DeletedWhileFourThreadsArchive) {
  TTag *tags[4];
  for (int i = 0; i < 4; ++i)
    tags[i] = AddTag("D" + std::to_string(i));
  InitCreated();
  Db->SetEnableWriteToDB(true);
  StartWriter();
  ASSERT_TRUE(Db->GetActive());
  Check(); // the test's connection, opened while the device is there
  const std::string before = LogText();
  const std::string h = DayTableName(0, Clock.load());
  constexpr int kPerThread = 3000;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < kPerThread; ++i) {
        tags[k]->SetValue(i);
        ArchiveTagValue(tags[k], false);
        calls.fetch_add(1);
        if (i % 100 == 99)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from \"" + h + "\"") > 0; }, 30));
  const int taken = calls.load(); // all of these were in before the delete began
  delete Db;
  Db = nullptr;
  for (auto &t : threads)
    t.join();
  const int64_t rows = Count("select count(*) from \"" + h + "\"");
  EXPECT_EQ(Count("select count(distinct ID || '-' || VAL) from \"" + h + "\""), rows);
  const int64_t accounted = rows + LoggedLost(before);
  EXPECT_GE(accounted, taken);
  EXPECT_LE(accounted, 4 * kPerThread);
  EXPECT_EQ(FindHistoryDataBase(), nullptr);
}

// The hourly maintenance on the fake clock: at minute 59 the day tables'
// index statistics are brought up to date, at 12 h tomorrow's tables are made.
TEST_F(HistoryDevice, StatisticsAtMinute59AndTomorrowsTablesAtNoon) {
  InitCreated();
  const TDateTime day = std::floor(Clock.load()) + 1; // its tables came with Init
  const std::string h = DayTableName(0, day), next = DayTableName(0, day + 1);
  ASSERT_TRUE(TableExists(h));
  ASSERT_FALSE(TableExists(next));
  fbtest::RunScript(Check(), "insert into \"" + h + "\" (gn,tm,id,val,qlt) values (1,'now',1,0,0);"
                             "insert into \"" + h + "\" (gn,tm,id,val,qlt) values (2,'now',2,0,0);"
                             "insert into \"" + h + "\" (gn,tm,id,val,qlt) values (3,'now',3,0,0);"
                             "insert into \"" + h + "\" (gn,tm,id,val,qlt) values (4,'now',4,0,0);");
  const std::string stats = "select count(*) from rdb$indices where rdb$relation_name='" + h +
                            "' and rdb$statistics > 0";
  ASSERT_EQ(Count(stats), 0);
  Own.reset();
  Clock = day + (11 * 3600 + 59 * 60 + 50) / 86400.0;
  Db->SetEnableWriteToDB(true);
  StartWriter();
  // Polled without moving the clock: the maintenance runs every 200th pass.
  auto waitFor = [&](auto pred) {
    for (int i = 0; i < 500 && !pred(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pred();
  };
  EXPECT_TRUE(waitFor([&] {
    const bool r = Count(stats) > 0;
    Own.reset(); // a fresh look at the catalogue each time
    return r;
  }));
  EXPECT_FALSE(TableExists(next));
  Own.reset();
  Clock = day + (12 * 3600 + 30) / 86400.0;
  EXPECT_TRUE(waitFor([&] {
    const bool r = TableExists(next) && TableExists(DayTableName(1, day + 1));
    Own.reset();
    return r;
  }));
}

// The writer's commit fails once (a commit trigger refuses the transaction
// that wrote values): its records are written again, each exactly once.
TEST_F(HistoryDevice, FailedCommitWritesItsRecordsAgain) {
  InitCreated();
  const std::string h = DayTableName(0, Clock.load());
  fbtest::RunScript(Check(),
                    "create exception E_FAIL 'refused';"
                    "create sequence G_FAIL;"
                    "set term ^;"
                    "create trigger H_MARK for \"" + h + "\" after insert as begin "
                    "rdb$set_context('USER_TRANSACTION','wrote','1'); end^"
                    "create trigger FAIL_ONCE on transaction commit as begin "
                    "if (rdb$get_context('USER_TRANSACTION','wrote') = '1' and "
                    "gen_id(G_FAIL, -1) >= 0) then exception E_FAIL; end^"
                    "set term ;^"
                    "alter sequence G_FAIL restart with 1;");
  Own.reset();
  Db->SetEnableWriteToDB(true);
  constexpr int kRecords = 20;
  for (int i = 0; i < kRecords; ++i) {
    THistoryRecord r;
    r.ID = 1;
    r.Quality = 2;
    r.ValueTime = Clock.load() + i / 86400000.0;
    r.Value = i;
    Db->QueueRecords(&r, 1);
  }
  StartWriter();
  // The sequence below 0: the first commit failed and a later one went through.
  ASSERT_TRUE(WaitFor([&] {
    const bool r = Count("select gen_id(G_FAIL, 0) from rdb$database") < 0 &&
                   Count("select count(*) from \"" + h + "\"") == kRecords;
    Own.reset();
    return r;
  }));
  Db->Stop();
  EXPECT_EQ(Count("select count(distinct VAL) from \"" + h + "\""), kRecords);
  EXPECT_EQ(Count("select count(*) from \"" + h + "\""), kRecords);
  EXPECT_EQ(Db->LostRecords(), 0);
}

// A pass that outruns WaitTimeOut (the tick jumps while it writes) ends with
// the overrun: the records it did not reach stay and are written later.
TEST_F(HistoryDevice, OverrunPassKeepsTheWaitingRecords) {
  InitCreated();
  Db->SetSweepProgram("");
  Db->SetEnableWriteToDB(true);
  constexpr int kRecords = 4999; // a full ring, nothing dropped
  for (int i = 0; i < kRecords; ++i) {
    THistoryRecord r;
    r.ID = 1;
    r.Quality = 2;
    r.ValueTime = Clock.load() + i / 86400000.0;
    r.Value = i;
    Db->QueueRecords(&r, 1);
  }
  ASSERT_EQ(Db->LostRecords(), 0);
  StartWriter();
  while (Db->WriteCount() == 0)
    std::this_thread::yield();
  Tick += 4000000; // beyond the longest WaitTimeOut
  const std::string h = DayTableName(0, Clock.load());
  ASSERT_TRUE(WaitFor([&] { return Count("select count(*) from \"" + h + "\"") == kRecords; }, 30))
      << Count("select count(*) from \"" + h + "\"");
  EXPECT_EQ(Db->UpdateException(), "Превышено время цикла");
  Db->Stop();
  EXPECT_EQ(Count("select count(distinct VAL) from \"" + h + "\""), kRecords);
  EXPECT_EQ(Db->LostRecords(), 0);
}

// The cleanup thread waits on a table another transaction holds: the stop
// cancels its statement on its own attachment, and it ends at once rather
// than being left behind after the stop's time limit.
TEST_F(HistoryDevice, StopCancelsTheWaitingCleanup) {
  InitCreated();
  for (int kind : {0, 1}) {
    std::string name;
    Db->CreateDayTable(kind, true, name, nullptr, nullptr, EncodeDate(2026, 3, 1));
  }
  // A drop updates a row the test's open transaction holds: it waits.
  fbtest::RunScript(Check(), "create table LOCKT (X integer); create sequence G_DROPS;");
  fbtest::RunScript(Check(), "insert into LOCKT values (1);"
                             "set term ^; create trigger HOLD_DROP before drop table as begin "
                             "if (gen_id(G_DROPS, 1) > 0) then update LOCKT set X = X + 1; end^ set term ;^");
  TSQLStatement holder("update LOCKT set X = 0", &Check());
  ASSERT_TRUE(holder.ExecSQL()) << holder.CheckError();
  const std::string before = LogText();
  Db->SetHistoryDepth(30);
  Db->SetCleanupHistoryPeriod(1);
  Db->SetEnableWriteToDB(true);
  StartWriter();
  THistoryRecord r;
  r.ValueTime = Clock.load();
  Db->QueueRecords(&r, 1);
  Tick += 2 * 3600000;
  Db->QueueRecords(&r, 1);
  // The drop's trigger counts itself just before it waits.
  ASSERT_TRUE(WaitFor([&] { return Count("select gen_id(G_DROPS, 0) from rdb$database") == 1; }));
  EXPECT_EQ(Db->CleanupThreadID(), 1u);
  Db->Stop();
  Db->Done();
  EXPECT_EQ(Db->CleanupThreadID(), 0u);
  EXPECT_EQ(LogText().substr(before.size()).find("очищення бази даних не закінчилося"),
            std::string::npos);
  holder.Rollback();
  EXPECT_TRUE(TableExists("A260301"));
}

} // namespace

namespace {

// The system device's archiving thread, started by its own pass at the due
// moment, writes the periodic rows through the device's statement: whole
// seconds, the quality with 4 added, the missing day table made first; with
// writing off it gets no statement and writes nothing.
TEST_F(HistoryDevice, PeriodicRowsFromTheRunningArchivingThread) {
  TTag *a = AddTag("P1");
  TTag *b = AddTag("P2");
  a->SetValue(0.1 + 0.2);
  b->SetValue(-3);
  for (TTag *t : {a, b})
    t->SetArchived(true);
  InitCreated();
  const TDateTime day = std::floor(Clock.load()) + 3; // no tables yet
  Clock = day + (10 * 3600 + 59 * 60 + 30) / 86400.0;
  const std::string h = DayTableName(0, day);
  ASSERT_FALSE(TableExists(h));
  System->SetArchivatePeriod2(1.0 / 24);
  System->Start(); // active; its worker stays unresumed, the test runs its passes
  auto pass = [&](TDateTime at) {
    Clock = at;
    System->update();
    for (int i = 0; i < 1000 && System->ArchiveThreadRunning(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(System->ArchiveThreadRunning());
  };
  struct TCase {
    bool Writing;
    int Hour;
    int64_t Rows;
  } cases[] = {{true, 11, 2}, {false, 12, 0}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Hour);
    Db->SetEnableWriteToDB(c.Writing);
    // Due at the whole hour; the pass comes a little later.
    pass(day + (c.Hour * 3600 + 0.4) / 86400.0);
    Own.reset();
    const std::string at = "TM='" + FormatDateTime("yyyy-mm-dd hh:nn:ss", day + c.Hour / 24.0) + "'";
    EXPECT_EQ(Count("select count(*) from \"" + h + "\" where " + at), c.Rows);
  }
  Own.reset();
  EXPECT_EQ(Count("select count(*) from \"" + h + "\""), 2);
  for (TTag *t : {a, b}) {
    TSQLStatement s("select VAL, QLT from \"" + h + "\" where ID=" + std::to_string(t->GetID()),
                    &Check());
    ASSERT_TRUE(s.Open() && s.Next()) << t->GetName();
    EXPECT_EQ(s.FieldAsFloat(0), t->Value()); // exact
    EXPECT_EQ(s.FieldAsInteger(1), static_cast<int>(t->Quality()) | 4);
  }
  EXPECT_EQ(Count("select count(*) from rdb$indices where rdb$relation_name='" + h + "'"), 3);
  System->Stop();
}

// Passes run by the test itself, each one the maintenance's (every 200th).
class TDirectPasses : public THWDataBaser {
public:
  void MaintenancePass() {
    FUpdateCount.store(0);
    update();
  }
};

class HistoryDevicePasses : public HistoryDevice {
protected:
  THWDataBaser *NewDevice() override { return new TDirectPasses(); }
  void Pass(TDateTime at) {
    Clock = at;
    static_cast<TDirectPasses *>(Db)->MaintenancePass();
  }
};

// The index statistics run in minute 59 once: further maintenance passes in
// that minute and through the next hour leave them alone, the next minute 59
// runs them again. Each run's figure shows in the index's selectivity, which
// the test changes between passes.
TEST_F(HistoryDevicePasses, StatisticsOnceAnHour) {
  InitCreated();
  Db->SetSweepProgram("");
  const TDateTime day = std::floor(Clock.load());
  const std::string h = DayTableName(0, day);
  int next = 1;
  auto addIds = [&](int n) {
    std::string script;
    for (int i = 0; i < n; ++i, ++next)
      script += "insert into \"" + h + "\" (gn,tm,id,val,qlt) values (" + std::to_string(next) +
                ",'now'," + std::to_string(next) + ",0,0);";
    fbtest::RunScript(Check(), script);
    Own.reset();
  };
  // 1 / distinct IDs in thousandths: 0 before any run.
  auto selectivity = [&] {
    const int64_t r = Count("select cast(rdb$statistics * 1000 as integer) from rdb$indices "
                            "where rdb$index_name='" + h + "_ID'");
    Own.reset();
    return r;
  };
  addIds(4);
  Db->SetEnableWriteToDB(true);
  Db->Start(); // active; its worker stays unresumed
  auto at = [&](int hh, int nn, int ss) { return day + (hh * 3600 + nn * 60 + ss) / 86400.0; };
  Pass(at(10, 58, 30));
  EXPECT_EQ(selectivity(), 0);
  Pass(at(10, 59, 5));
  EXPECT_EQ(selectivity(), 250);
  addIds(4); // eight IDs: a run now would give 125
  struct {
    int H, N, S;
  } within[] = {{10, 59, 40}, {10, 59, 59}, {11, 0, 30}, {11, 30, 0}, {11, 58, 59}};
  for (auto &w : within) {
    Pass(at(w.H, w.N, w.S));
    EXPECT_EQ(selectivity(), 250) << w.H << ":" << w.N << ":" << w.S;
  }
  Pass(at(11, 59, 1));
  EXPECT_EQ(selectivity(), 125);
}

// Creating a new database makes its missing folder only where the server is
// this machine; for another server the path names a folder there. The test's
// server is reached once as 127.0.0.1 and once as 127.1, an address the
// device does not take for this machine.
TEST_F(HistoryDevice, NewDatabaseFolderIsMadeOnlyForThisMachine) {
  scada_test::TFirebirdServer server;
  ASSERT_TRUE(server.Ok()) << server.Error();
  struct TCase {
    std::string Host, Folder;
    ISC_STATUS Result;
    bool Made;
  } cases[] = {{"127.0.0.1", "local", 0, true}, {"127.1", "remote", isc_code::io_error, false}};
  Db->SetPassword(server.Password());
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Host);
    const std::string folder = server.Root() + c.Folder;
    Db->SetServerName(c.Host + ":" + std::to_string(server.Port()));
    Db->SetDatabaseName(folder + "/a/history.fdb");
    Db->SetEnableCreateNewDatabase(true);
    Db->Connect();
    EXPECT_EQ(fs::exists(folder + "/a/history.fdb"), c.Made);
    EXPECT_EQ(Db->Status() == 0, c.Made) << Db->StatusStr();
    EXPECT_EQ(Db->EnableCreateNewDatabase(), c.Made); // a failed creation switches it off
    Db->Disconnect();
    // The creation's result is the statement's code.
    Db->SetDatabaseName(folder + "/b/history.fdb");
    EXPECT_EQ(Db->CreateDatabase(), c.Result);
    EXPECT_EQ(fs::exists(folder + "/b"), c.Made);
    Db->Disconnect();
  }
  Db->Done();
  Db = nullptr;
}

// The server dies while the writer is busy and comes back: the writer
// reattaches, and every record put, before, during and after, is written
// (a commit cut by the kill may repeat rows, never lose one).
TEST_F(HistoryDevice, ServerKilledUnderWriterLoadLosesNothing) {
  scada_test::TFirebirdServer server;
  ASSERT_TRUE(server.Ok()) << server.Error();
  const std::string path = server.Root() + "history.fdb";
  Db->SetServerName("127.0.0.1:" + std::to_string(server.Port()));
  Db->SetPassword(server.Password());
  Db->SetDatabaseName(path);
  Db->SetSweepProgram("");
  InitCreated();
  ASSERT_EQ(Db->Status(), 0) << Db->StatusStr();
  Db->SetEnableWriteToDB(true);
  StartWriter();
  constexpr int kRecords = 4000;
  std::atomic<int> put{0};
  std::atomic<bool> hold{false};
  const TDateTime t0 = Clock.load();
  std::thread producer([&] {
    for (int i = 0; i < kRecords; ++i) {
      while (hold.load() || Db->WriteBufferUsed() > 4000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      THistoryRecord r;
      r.ID = 1 + i % 7;
      r.Quality = 2;
      r.ValueTime = t0 + i / 86400000.0;
      r.Value = i;
      Db->QueueRecords(&r, 1);
      put.fetch_add(1);
      if (i % 20 == 19)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto waitUntil = [](auto pred) {
    for (int i = 0; i < 3000 && !pred(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
  };
  EXPECT_TRUE(waitUntil([&] { return Db->WriteCount() >= 300; }));
  server.Kill();
  // Records keep coming while it is down.
  const int atKill = put.load();
  EXPECT_TRUE(waitUntil([&] { return put.load() >= std::min(kRecords, atKill + 1000); }));
  // The writer met the dead server: its reattach fails.
  EXPECT_TRUE(waitUntil([&] { return Db->Status() != 0; }));
  hold = true;
  ASSERT_TRUE(server.Restart()) << server.Error();
  hold = false;
  producer.join();
  fbtest::TTestDataBase own(server.ConnectionString(path), "SYSDBA", server.Password());
  const std::string h = "\"" + DayTableName(0, t0) + "\"";
  auto count = [&](const std::string &what) {
    TSQLStatement s("select " + what + " from " + h, &own);
    return s.Open() && s.Next() ? s.FieldAsInteger(0) : -1;
  };
  EXPECT_TRUE(WaitFor([&] { return count("count(distinct VAL)") == kRecords; }, 60))
      << count("count(distinct VAL)") << " " << Db->StatusStr();
  Db->Stop();
  EXPECT_EQ(count("count(distinct VAL)"), kRecords);
  EXPECT_GE(count("count(*)"), kRecords);
  EXPECT_EQ(Db->LostRecords(), 0);
  Db->Done();
  Db = nullptr;
}

// Deleted while its writer waits inside a statement longer than the engine
// waits for a worker: the delete returns without waiting for the statement,
// the worker finishes its pass on a whole device and frees it; its record is
// committed and its attachments go.
TEST_F(HistoryDevice, DeletedWhileItsWriterOutlastsTheWait) {
  InitCreated();
  const std::string h = DayTableName(0, Clock.load());
  fbtest::RunScript(Check(), "create table LOCKT (X integer); create sequence G_WAITS;");
  fbtest::RunScript(Check(), "insert into LOCKT values (1);"
                             "set term ^; create trigger HOLD_INSERT for \"" + h +
                                 "\" before insert as begin if (gen_id(G_WAITS, 1) > 0) then "
                                 "update LOCKT set X = X + 1; end^ set term ;^");
  auto holder = std::make_unique<TSQLStatement>("update LOCKT set X = 0", &Check());
  ASSERT_TRUE(holder->ExecSQL()) << holder->CheckError();
  Db->SetSweepProgram("");
  Db->SetEnableWriteToDB(true);
  StartWriter();
  THistoryRecord r;
  r.ID = 1;
  r.Quality = 2;
  r.ValueTime = Clock.load();
  r.Value = 42;
  Db->QueueRecords(&r, 1);
  ASSERT_TRUE(WaitFor([&] {
    TSQLStatement s("select gen_id(G_WAITS, 0) from rdb$database", &Check());
    return s.Open() && s.Next() && s.FieldAsInteger(0) == 1;
  }));
  const std::string before = LogText();
  const int tries = DeviceWaitTries();
  SetDeviceWaitTries(1);
  // The statement stays stuck until the delete has returned (or, should the
  // delete wait for it, for ten seconds).
  std::atomic<bool> deleted{false}, releasedFirst{false};
  std::thread release([&] {
    for (int i = 0; i < 2000 && !deleted.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    releasedFirst = !deleted.load();
    holder->Rollback();
  });
  delete Db;
  deleted = true;
  Db = nullptr;
  release.join();
  holder.reset();
  SetDeviceWaitTries(tries);
  EXPECT_FALSE(releasedFirst.load()) << "the delete waited for the writer's statement";
  EXPECT_EQ(FindHistoryDataBase(), nullptr);
  EXPECT_NE(LogText().substr(before.size()).find("deleted while its worker thread runs"),
            std::string::npos);
  // Freed by its worker: the record committed, the attachments closed.
  EXPECT_TRUE(WaitFor([&] {
    return Count("select count(*) from \"" + h + "\" where VAL=42") == 1 &&
           Count("select count(*) from mon$attachments where mon$attachment_id <> "
                 "current_connection and mon$system_flag = 0") == 0;
  }));
}

} // namespace
