/*
 * Exercises the history database schema against a Firebird target. Each fixture test creates a new
 * history file from HistoryCreateDatabaseText and kHistoryCreationScript, writes through
 * TSQLStatement and reads back through the CHANGES and DURATION procedures. Day tables are made on
 * demand by CreateDayTable. Rows go in through one reused writer statement in AddValue. Changes
 * commits that writer before it queries, so rows must be added before the query that should see
 * them. Free tests check the day-table name guard, the quoting in the create text, and the
 * metadata isql produces from the same creation script.
 */
#include "FbTestDb.h"

#include "HWCoreSeams.h"
#include "db/HWDataBaseSchema.h"
#include "db/SQLStatement.h"

#include <gtest/gtest.h>

using fbtest::TTestDataBase;

namespace {

class HistorySchema : public testing::Test {
protected:
  void SetUp() override {
    const fbtest::TTarget &t = fbtest::Target();
    // A server target must have started; an embedded target has no server to check.
    ASSERT_TRUE(!t.Server || t.ServerRef->Ok());
    Path = t.Folder + "history.fdb";
    Conn = t.Connection(Path);
    std::error_code ec;
    // A file left by an earlier run is removed first; the error_code overload keeps a missing file
    // from throwing.
    std::filesystem::remove(Path, ec);
    ASSERT_TRUE(LoadClientLibrary());
    std::string error;
    ISC_STATUS code = 0;
    // The database is created before anything attaches to it, and the failure text is streamed
    // into the assertion.
    ASSERT_TRUE(TSQLStatement::CreateDatabase(HistoryCreateDatabaseText(Conn, t.User, t.Password),
                                              t.Password, error, code))
        << error;
    Db = std::make_unique<TTestDataBase>(Conn, t.User, t.Password);
    // The schema script runs on the new attachment, so every test starts from the same tables,
    // procedures and generator.
    fbtest::RunScript(*Db, kHistoryCreationScript);
  }

  // Day tables are not in the creation script: each day needs its own table, named by DayTableName
  // and built here from the three statements DayTableStatements gives, the table and its two
  // indexes as the names test shows.
  void CreateDayTable(int prefix, TDateTime day) {
    std::string name = DayTableName(prefix, day);
    std::vector<std::string> statements = DayTableStatements(prefix, name);
    // An empty list means the name was refused, so the count is checked before anything runs.
    ASSERT_EQ(statements.size(), 3u) << name;
    TSQLStatement s("", Db.get());
    for (const std::string &text : statements) {
      s.SetSQL(text);
      EXPECT_TRUE(s.ExecSQL()) << s.CheckError();
    }
    // The DDL is committed so that inserts made through other statements find the table.
    EXPECT_TRUE(s.Commit());
  }

  // A values row as the archive writer gives it (GN from H_gen).
  // Committed by the next query.
  void AddValue(TDateTime tm, int id, double val, int qlt) {
    // The writer is made once and kept, so every added row shares its one open transaction until
    // Flush.
    if (!Writer)
      Writer = std::make_unique<TSQLStatement>("", Db.get());
    // The table follows the row's own time, so each row lands in the day table of its timestamp,
    // and that table must already exist.
    Writer->SetSQL("insert into \"" + DayTableName(0, tm) +
                   "\" (GN, TM, ID, VAL, QLT) values (GEN_ID(H_gen, 1), ?, ?, ?, ?)");
    Writer->SetParams(
        {TSQLParam::Time(tm), TSQLParam::Int(id), TSQLParam::Real(val), TSQLParam::Int(qlt)});
    ASSERT_TRUE(Writer->ExecSQL()) << Writer->CheckError();
  }
  // Commits the writer's pending rows; with no row added yet there is nothing to commit.
  void Flush() {
    if (Writer) {
      EXPECT_TRUE(Writer->Commit());
    }
  }

  // One CHANGES row as the tests compare it: the time as its formatted string and the value
  // compared exactly.
  struct Row {
    std::string Tm;
    double Val;
    bool operator==(const Row &o) const { return Tm == o.Tm && Val == o.Val; }
  };
  // Runs CHANGES for one tag over from..to and passes the fourth argument as given. Flush comes
  // first because the writer's rows are still uncommitted in another transaction.
  std::vector<Row> Changes(TDateTime from, TDateTime to, int id, int anyValue) {
    Flush();
    TSQLStatement s("select TM, VAL from CHANGES(?, ?, ?, ?)", Db.get());
    s.SetParams(
        {TSQLParam::Time(from), TSQLParam::Time(to), TSQLParam::Int(id), TSQLParam::Int(anyValue)});
    std::vector<Row> rows;
    EXPECT_TRUE(s.Open()) << s.CheckError();
    while (s.Next())
      rows.push_back({s.FieldAsString(0), s.FieldAsFloat(1)});
    // An empty error after the loop tells the end of the rows apart from a failed fetch.
    EXPECT_EQ(s.CheckError(), "");
    return rows;
  }

  std::string Path, Conn;
  std::unique_ptr<TTestDataBase> Db;
  std::unique_ptr<TSQLStatement> Writer;
};

TEST_F(HistorySchema, MetadataMatchesTheExtract) {
  // The fixture's attachment is closed before the metadata is extracted over a separate
  // connection.
  Db.reset();
  std::string actual =
      fbtest::ExtractMetadata(Conn, fbtest::Target().User, fbtest::Target().Password);
  EXPECT_EQ(actual, fbtest::ExpectedFile("history_schema.sql", actual));
  // Besides matching the expected file, the extract must name the procedure, which catches an
  // empty or cut-off extract.
  EXPECT_NE(actual.find("PROCEDURE CHANGES"), std::string::npos) << actual;
}

TEST_F(HistorySchema, TriggersNumberRowsAndTheLoginLogKeeps730Days) {
  TSQLStatement s("insert into TAGS (ID, PARENTID, SNAME, FNAME, VAL, DIM, COMMENT) "
                  "values (?, 0, ?, '', 1.5, 'кг', ?) returning GN",
                  Db.get());
  // The quote and the Cyrillic name go in as bound parameters and are read back unchanged at the
  // end.
  s.SetParams({TSQLParam::Int(7), TSQLParam::Str("Насос'1"), TSQLParam::Str("a b")});
  ASSERT_TRUE(s.Open()) << s.CheckError();
  ASSERT_TRUE(s.Next());
  // GN is assigned by the trigger, not by the insert, and is 1 on a new database.
  EXPECT_EQ(s.FieldAsInteger(0), 1);
  s.SetSQL("insert into USERS_LOG (USER_ID, NAME, TM, EVENT, PROG, HOST, IP) "
           "values (1, 'old', ?, 1, 'p', 'h', '127.0.0.1')");
  // Two rows straddle the 730-day limit, at 731 and 729 days before now.
  s.SetParams({TSQLParam::Time(Now() - 731)});
  ASSERT_TRUE(s.ExecSQL()) << s.CheckError();
  s.SetParams({TSQLParam::Time(Now() - 729)});
  ASSERT_TRUE(s.ExecSQL()) << s.CheckError();
  ASSERT_TRUE(s.Commit());
  s.SetSQL("insert into USERS_LOG (USER_ID, NAME, TM, EVENT, PROG, HOST, IP) "
           "values (1, 'new', 'NOW', 2, 'p', 'h', '127.0.0.1')");
  ASSERT_TRUE(s.ExecSQL()) << s.CheckError();
  ASSERT_TRUE(s.Commit());
  // max(ID) of 3 shows that the 731-day row had taken an ID before it was removed.
  s.SetSQL("select list(NAME, ','), max(ID) from (select NAME, ID from USERS_LOG order by ID)");
  ASSERT_TRUE(s.Open()) << s.CheckError();
  ASSERT_TRUE(s.Next());
  EXPECT_EQ(s.FieldAsInteger(1), 3);
  s.Commit();
  s.SetSQL("select NAME from USERS_LOG order by ID");
  std::vector<std::string> names;
  ASSERT_TRUE(s.Open());
  while (s.Next())
    names.push_back(s.FieldAsString(0));
  // Only the 729-day row is left next to the new one.
  EXPECT_EQ(names, (std::vector<std::string>{"old", "new"}));
  s.Commit();
  s.SetSQL("select SNAME from TAGS where ID = 7");
  ASSERT_TRUE(s.Open());
  ASSERT_TRUE(s.Next());
  EXPECT_EQ(s.FieldAsString(0), "Насос'1");
}

TEST_F(HistorySchema, ChangesAndDuration) {
  const TDateTime d1 = EncodeDate(2025, 3, 1), d3 = EncodeDate(2025, 3, 3);
  CreateDayTable(0, d1);
  CreateDayTable(0, d3); // 2 March has no table
  // A time of day on a given day: TDateTime counts days, so the encoded time is the fractional
  // part.
  auto at = [](TDateTime day, int h, int m) { return day + EncodeTime(h, m, 0, 0); };
  // Tag 1: one change on each existing day.
  AddValue(at(d1, 10, 0), 1, 1.0, 2);
  AddValue(at(d3, 10, 0), 1, 3.0, 2);
  // Tag 2: a single row.
  AddValue(at(d1, 11, 0), 2, 42.0, 2);
  // Tag 3: a change, then a snapshot row of another value.
  AddValue(at(d1, 12, 0), 3, 10.0, 2);
  AddValue(at(d1, 12, 5), 3, 15.0, 6);
  // Tag 4: a bad row is counted but not returned.
  AddValue(at(d1, 13, 0), 4, 5.0, 1);
  AddValue(at(d1, 13, 5), 4, 6.0, 2);

  // The range covers both tables and the missing day between them.
  const TDateTime from = d1, to = d3 + EncodeTime(23, 59, 59, 0);
  using R = std::vector<Row>;
  // Tag 1 with the fourth argument 1 gives one row per day table, across the missing 2 March.
  EXPECT_EQ(Changes(from, to, 1, 1),
            (R{{"2025.03.01 10:00:00.000", 1.0}, {"2025.03.03 10:00:00.000", 3.0}}));
  // A single row comes back twice with the fourth argument 0, at the same time and with the same
  // value.
  EXPECT_EQ(Changes(from, to, 2, 0),
            (R{{"2025.03.01 11:00:00.000", 42.0}, {"2025.03.01 11:00:00.000", 42.0}}));
  // With 0, the 12:05 snapshot row comes back with the previous value 10; with 1 it keeps its own
  // 15.
  EXPECT_EQ(Changes(from, to, 3, 0),
            (R{{"2025.03.01 12:00:00.000", 10.0}, {"2025.03.01 12:05:00.000", 10.0}}));
  EXPECT_EQ(Changes(from, to, 3, 1),
            (R{{"2025.03.01 12:00:00.000", 10.0}, {"2025.03.01 12:05:00.000", 15.0}}));
  // The 13:00 row with quality 1 is left out, and only the 13:05 row comes back.
  EXPECT_EQ(Changes(from, to, 4, 1), (R{{"2025.03.01 13:05:00.000", 6.0}}));

  // The day names pad the year: 2026 and 2005.
  for (TDateTime day : {EncodeDate(2026, 1, 1), EncodeDate(2005, 1, 1)}) {
    SCOPED_TRACE(DayTableName(0, day));
    CreateDayTable(0, day);
    AddValue(at(day, 8, 0), 9, 7.0, 2);
    // day + 0.99 reaches to about 23:45 of the same day; the single 08:00 row yields two rows, as
    // tag 2 does.
    EXPECT_EQ(Changes(day, day + 0.99, 9, 1).size(), 2u);
  }
  EXPECT_EQ(DayTableName(0, EncodeDate(2026, 1, 1)), "H260101");
  EXPECT_EQ(DayTableName(1, EncodeDate(2026, 1, 1)), "A260101");
  EXPECT_EQ(DayTableName(0, EncodeDate(2005, 1, 1)), "H050101");

  // DURATION: a period that ends in the future ends now; the open span is
  // returned at the end.
  const TDateTime start = Now() - EncodeTime(0, 1, 0, 0);
  CreateDayTable(0, start);
  if (DayTableName(0, start) != DayTableName(0, Now()))
    CreateDayTable(0, Now());
  AddValue(start, 11, 5.0, 2);
  Flush();
  TSQLStatement s("select DR, TT, V from DURATION(?, ?, ?, ?, ?)", Db.get());
  // The range opens 0.01 day, about 14 minutes, before start and ends a day after now; the value
  // 5.0 lies inside the band from 1.0 to 10.0.
  s.SetParams({TSQLParam::Time(start - 0.01), TSQLParam::Time(Now() + 1), TSQLParam::Int(11),
               TSQLParam::Real(1.0), TSQLParam::Real(10.0)});
  ASSERT_TRUE(s.Open()) << s.CheckError();
  ASSERT_TRUE(s.Next());
  // The first row has duration 0 and carries the value 5.0.
  EXPECT_EQ(s.FieldAsInteger(0), 0);
  EXPECT_EQ(s.FieldAsFloat(2), 5.0);
  ASSERT_TRUE(s.Next());
  // The open span from start to now is about 60 seconds, with 10 seconds of tolerance for a slow
  // run.
  EXPECT_NEAR(static_cast<double>(s.FieldAsInteger(0)), 60.0, 10.0);
  // Its end time is now, not the future end of the requested period.
  EXPECT_LT(s.FieldAsDateTime(1), Now() + EncodeTime(0, 0, 10, 0));
  EXPECT_FALSE(s.Next());
}

// A name is refused unless it has the day-table shape for the given prefix: a quote, the wrong
// leading letter or trailing text each give an empty list.
TEST(HistorySchemaNames, DayTableStatementsTakeOnlyDayTableNames) {
  EXPECT_TRUE(DayTableStatements(0, "H25121'").empty());
  EXPECT_TRUE(DayTableStatements(0, "A251214").empty());
  EXPECT_TRUE(DayTableStatements(1, "A251214\"; drop table TAGS").empty());
  std::vector<std::string> h = DayTableStatements(0, "H251214");
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[1], "CREATE INDEX \"H251214_ID\" ON \"H251214\"(ID)");
  EXPECT_EQ(h[2], "CREATE INDEX \"H251214_TM\" ON \"H251214\"(TM)");
  // The single quote in the password is doubled inside the SQL literal.
  EXPECT_EQ(HistoryCreateDatabaseText("/d/h.fdb", "SYSDBA", "pa'ss"),
            "CREATE DATABASE '/d/h.fdb' USER 'SYSDBA' PASSWORD 'pa''ss' DEFAULT CHARACTER SET "
            "WIN1251 ");
}

} // namespace

namespace {

TEST(HistorySchemaScript, IsqlTakesTheSameScript) {
  // Skipped when a server target is set in the environment.
  if (getenv("SCADA_FB_SERVER"))
    GTEST_SKIP() << "the embedded run covers it";
  // isql runs the same creation script, and the metadata it yields must equal the stored
  // history_schema.sql.
  std::string actual = fbtest::MetadataThroughIsql("history_isql", kHistoryCreationScript);
  EXPECT_EQ(actual, scada_test::ReadFileBytes(scada_test::SourceDir() +
                                              "/devices/db/data/history_schema.sql"));
}

} // namespace
