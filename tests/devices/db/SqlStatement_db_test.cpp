/*
 * Drives TSQLStatement against an embedded Firebird database that is made once for the
 * SqlStatementDb suite and attached anew by each test. The tests read every column type through
 * the typed readers, and they follow transactions across ExecSQL, Commit, Rollback and auto
 * commit. Others bind parameters and check a commit that a trigger refuses. Free tests cover
 * loading the client library and its log lines, the connection parameter block and the connection
 * string.
 */
#include "FbTestDb.h"

#include "HWUtilsFiles.h"
#include "TestEnv.h"
#include "db/FBClient.h"
#include "db/SQLStatement.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using fbtest::TTestDataBase;

namespace {

// Counts non-overlapping occurrences of needle; stepping on by its size keeps one occurrence from
// being counted twice.
int CountLines(const std::string &text, const std::string &needle) {
  int n = 0;
  for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size())
    ++n;
  return n;
}

class SqlStatementDb : public testing::Test {
protected:
  // Runs once for the suite, so the file and the rows of R are the same for every test in it.
  static void SetUpTestSuite() {
    Path = new std::string(fbtest::CreateEmbedded("statement"));
    TTestDataBase db(*Path, "SYSDBA", "");
    // One text holds several statements separated by ';'; ExecSQL runs each in turn and counts the
    // failures.
    TSQLStatement s("create table R (S SMALLINT, I INTEGER, B BIGINT, N9 NUMERIC(9,2), "
                    "N15 NUMERIC(15,2), D DOUBLE PRECISION, F FLOAT, C CHAR(10), V VARCHAR(24), "
                    "DT DATE, TI TIME, TS TIMESTAMP, BO BOOLEAN, CY VARCHAR(24));"
                    "create table P (ID INTEGER NOT NULL PRIMARY KEY, T VARCHAR(64), "
                    "SHORTT VARCHAR(24), BI BIGINT, TS TIMESTAMP, D DOUBLE PRECISION);"
                    "create sequence P_GEN;"
                    "create table W (ID INTEGER);"
                    "create generator G;",
                    &db);
    // ExecSQL answers with the last statement's outcome, so the failure count is checked as well.
    ASSERT_TRUE(s.ExecSQL()) << s.FirstFailure();
    ASSERT_EQ(s.FailureCount(), 0);
    ASSERT_TRUE(s.Commit());
    // The second row sets only S, and to NULL, so every column of that row reads as null.
    s.SetSQL("insert into R values (-12, 123456, 5000000000, 1234.56, 123456789012.34, 2.75, 0.25,"
             " 'ab', 'hello', '2024-02-29', '13:05:07.123', '2024-02-29 13:05:07.123', true,"
             " 'Привіт, світ');"
             "insert into R (S) values (NULL)");
    ASSERT_TRUE(s.ExecSQL()) << s.FirstFailure();
    ASSERT_TRUE(s.Commit());
  }
  static void TearDownTestSuite() {
    delete Path;
    Path = nullptr;
  }
  // A pointer set in SetUpTestSuite, because the file name only exists once CreateEmbedded has
  // run; TearDownTestSuite frees it.
  static std::string *Path;
  // Built for each test, after SetUpTestSuite has set Path.
  TTestDataBase Db{*Path, "SYSDBA", ""};
};
std::string *SqlStatementDb::Path = nullptr;

// The expected readings for one column of R's first row. AsFloat also holds the TDateTime for the
// date and time columns, and a null AsString means the string form is not checked.
struct ReaderCase {
  int Index;
  const char *Name;
  int Width;
  bool Numeric;
  int64_t AsInteger;
  double AsFloat;
  const char *AsString;
  uint16_t VariantType;
};

TEST_F(SqlStatementDb, ReadersGiveEveryColumnTypeAndNeutralValues) {
  // Readers give every column type
  {
    TSQLStatement s("select S as ALIAS_S, I, B, N9, N15, D, F, C, V, DT, TI, TS, BO, CY from R "
                    "where S is not null",
                    &Db);
    // Before Open there is no result descriptor, so the count and the null check read neutral
    // values.
    EXPECT_EQ(s.FieldCount(), 0);
    EXPECT_TRUE(s.FieldIsNull(0)); // no descriptor yet
    ASSERT_TRUE(s.Open()) << s.CheckError();
    ASSERT_TRUE(s.Next()) << s.CheckError();
    ASSERT_EQ(s.FieldCount(), 14);
    // FieldAsInteger rounds: N9 1234.56 gives 1235, D 2.75 gives 3 and F 0.25 gives 0. Scaled
    // NUMERIC columns come back as double variants, and dates and times as strings in the
    // yyyy.mm.dd form.
    const ReaderCase cases[] = {
        {0, "S", 6, true, -12, -12.0, "-12", varInteger},
        {1, "I", 11, true, 123456, 123456.0, "123456", varInteger},
        {2, "B", 20, true, 5000000000LL, 5e9, "5000000000", varInt64},
        {3, "N9", 11, true, 1235, 1234.56, "1234.56", varDouble},
        {4, "N15", 20, true, 123456789012LL, 123456789012.34, "123456789012.34", varDouble},
        {5, "D", 17, true, 3, 2.75, nullptr, varDouble},
        {6, "F", 9, true, 0, 0.25, nullptr, varDouble},
        {7, "C", 10, false, 0, 0.0, "ab        ", varString},
        {8, "V", 22, false, 0, 0.0, "hello", varString},
        {9, "DT", 10, false, 0, EncodeDate(2024, 2, 29), "2024.02.29", varString},
        {10, "TI", 11, false, 0, EncodeTime(13, 5, 7, 123), "13:05:07.123", varString},
        {11, "TS", 21, false, 0, EncodeDateTime(2024, 2, 29, 13, 5, 7, 123),
         "2024.02.29 13:05:07.123", varString},
        {12, "BO", 5, false, 1, 1.0, "True", varBoolean},
        {13, "CY", 22, false, 0, 0.0, "Привіт, світ", varString},
    };
    for (const ReaderCase &c : cases) {
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(s.FieldName(c.Index), c.Name);
      EXPECT_EQ(s.FieldDisplayWidth(c.Index), c.Width);
      EXPECT_EQ(s.IsNumericField(c.Index), c.Numeric);
      EXPECT_FALSE(s.FieldIsNull(c.Index));
      // The integer and float readers are checked for the numeric columns and for the boolean,
      // which reads as 1.
      if (c.Numeric || c.Index == 12) {
        EXPECT_EQ(s.FieldAsInteger(c.Index), c.AsInteger);
        EXPECT_NEAR(s.FieldAsFloat(c.Index), c.AsFloat, 1e-4);
      }
      // Columns 9 to 11 are DT, TI and TS, whose TDateTime is kept in AsFloat.
      if (c.Index >= 9 && c.Index <= 11) {
        EXPECT_NEAR(s.FieldAsDateTime(c.Index), c.AsFloat, 1e-9);
      }
      if (c.AsString) {
        EXPECT_EQ(s.FieldAsString(c.Index), c.AsString);
      }
      EXPECT_EQ(s.FieldAsVariant(c.Index).VarType(), c.VariantType);
      if (c.AsString && c.VariantType == varString) {
        EXPECT_EQ(s.FieldAsVariant(c.Index).AsString(), c.AsString);
      }
    }
    EXPECT_FALSE(s.Next());
    // After the commit no descriptor is left: the readers are neutral.
    EXPECT_TRUE(s.Commit());
    EXPECT_EQ(s.FieldCount(), 0);
    // With no descriptor the display width falls back to 1.
    EXPECT_EQ(s.FieldDisplayWidth(0), 1);
    EXPECT_EQ(s.FieldAsInteger(0), 0);
  }
  // Null columns read neutral
  {
    // Only the second row of R has a null S.
    TSQLStatement s(
        "select S, I, B, N9, N15, D, F, C, V, DT, TI, TS, BO, CY from R where S is null", &Db);
    ASSERT_TRUE(s.Open()) << s.CheckError();
    ASSERT_TRUE(s.Next());
    for (int i = 0; i < s.FieldCount(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(s.FieldIsNull(i));
      EXPECT_EQ(s.FieldAsInteger(i), 0);
      EXPECT_EQ(s.FieldAsFloat(i), 0.0);
      EXPECT_EQ(s.FieldAsString(i), "");
      EXPECT_EQ(s.FieldAsDateTime(i), 0.0);
      EXPECT_TRUE(s.FieldAsVariant(i).IsEmpty());
    }
  }
  // Count and generator read their values
  {
    // G starts at 0 in the new database, so gen_id(G, 5) returns 5; R holds two rows.
    TSQLStatement s("select count(*), gen_id(G, 5) from R", &Db);
    ASSERT_TRUE(s.Open()) << s.CheckError();
    ASSERT_TRUE(s.Next());
    EXPECT_EQ(s.FieldAsInteger(0), 2);
    EXPECT_EQ(s.FieldAsInteger(1), 5);
    EXPECT_EQ(s.FieldAsString(1), "5");
    EXPECT_EQ(s.FieldAsVariant(0).AsInt64(), 2);
  }
}

TEST_F(SqlStatementDb, ScriptsAndTransactions) {
  // Exec sql work stays in its transaction until commit
  {
    TSQLStatement w("insert into W values (1); insert into W values (2)", &Db);
    ASSERT_TRUE(w.ExecSQL()) << w.FirstFailure();
    EXPECT_FALSE(w.TransactionClosed());
    // A separate statement runs in its own transaction, so it does not see W's uncommitted rows.
    auto count = [this] {
      TSQLStatement r("select count(*) from W", &Db);
      EXPECT_TRUE(r.Open());
      EXPECT_TRUE(r.Next());
      return r.FieldAsInteger(0);
    };
    // 0 before the commit and 2 after it show that both inserts stayed in w's open transaction.
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(w.Commit());
    EXPECT_TRUE(w.TransactionClosed());
    EXPECT_EQ(count(), 2);
    // W is emptied again so that later sections count from zero.
    w.SetSQL("delete from W");
    EXPECT_TRUE(w.ExecSQL());
    EXPECT_TRUE(w.Commit());
  }
  // Exec sql runs every statement and gives the last outcome
  {
    // The first statement fails and the last succeeds: ExecSQL answers true, the failure is
    // counted and named, and Status is that of the last statement.
    TSQLStatement s("insert into NO_SUCH_TABLE values (1); delete from W where ID = -1", &Db);
    EXPECT_TRUE(s.ExecSQL());
    EXPECT_EQ(s.FailureCount(), 1);
    EXPECT_NE(s.FirstFailure().find("NO_SUCH_TABLE"), std::string::npos) << s.FirstFailure();
    EXPECT_EQ(s.Status(), 0);

    // With the order reversed the last statement fails, so ExecSQL answers false and Status
    // carries -204 along with the relation_unknown code.
    s.SetSQL("delete from W where ID = -1; insert into NO_SUCH_TABLE values (1)");
    EXPECT_FALSE(s.ExecSQL());
    EXPECT_EQ(s.Status(), -204);
    EXPECT_TRUE(s.HasIscCode(isc_code::relation_unknown));
    EXPECT_FALSE(Db.LastError.empty());
    // The delete that succeeded is still open, so it is rolled back before the next text.
    s.Rollback();

    // Blank text runs nothing, and both ExecSQL and Open report failure.
    s.SetSQL("  ");
    EXPECT_FALSE(s.ExecSQL());
    EXPECT_FALSE(s.Open());
  }
  // Without a device nothing attaches
  {
    // The process-wide HistoryDataBaser must be unset here.
    ASSERT_EQ(HistoryDataBaser.load(), nullptr);
    TSQLStatement s("select 1 from rdb$database");
    EXPECT_FALSE(s.Attached());
    // Without a connection the text is not kept: SQL() reads empty and every action fails.
    EXPECT_EQ(s.SQL(), "");
    EXPECT_FALSE(s.Open());
    EXPECT_FALSE(s.ExecSQL());
    EXPECT_EQ(s.FieldCount(), 0);

    // With the process-wide device set, a statement without one attaches there.
    HistoryDataBaser = &Db;
    // The statement reads the global when it is built, so clearing the global right after does not
    // detach h.
    TSQLStatement h("select 1 from rdb$database");
    HistoryDataBaser = nullptr;
    EXPECT_TRUE(h.Open()) << h.CheckError();
    EXPECT_TRUE(h.Next());
    EXPECT_EQ(h.FieldAsInteger(0), 1);
  }
  // Auto commit commits on every set sql
  {
    TSQLStatement s("insert into W values (7)", &Db);
    // With auto commit on, setting new text commits the previous work, so r sees the row.
    s.SetAutoCommit(true);
    ASSERT_TRUE(s.ExecSQL());
    s.SetSQL("select count(*) from W where ID = 7");
    TSQLStatement r("select count(*) from W where ID = 7", &Db);
    ASSERT_TRUE(r.Open());
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.FieldAsInteger(0), 1);
    r.Commit();
    s.SetSQL("delete from W");
    EXPECT_TRUE(s.ExecSQL());
    s.SetAutoCommit(false);
    s.SetAutoCommit(true); // switching on commits
    EXPECT_TRUE(s.TransactionClosed());
  }
}

TEST_F(SqlStatementDb, BoundParameters) {
  // Parameters round trip
  {
    // The text holds a quote, a separator, comment marks and Cyrillic letters; bound as a
    // parameter, none of it is read as SQL.
    const std::string tricky = "it's; -- not /* a */ comment \"q\" Ґанок їжак";
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    // 2^31 + 7 = 2147483655, which is 8 more than the largest 32-bit value 2147483647.
    const int64_t big = (int64_t{1} << 31) + 7;
    const TDateTime when = EncodeDateTime(2024, 2, 29, 13, 5, 7, 123);
    TSQLStatement s("insert into P (ID, T, SHORTT, BI, TS, D) values (?, ?, ?, ?, ?, ?)", &Db);
    s.SetParams({TSQLParam::Int(1), TSQLParam::Str(tricky), TSQLParam::Str(thirty),
                 TSQLParam::Int(big), TSQLParam::Time(when), TSQLParam::Real(-0.5)});
    ASSERT_TRUE(s.ExecSQL()) << s.CheckError();
    // The same text again keeps its prepared statement.
    s.SetParams({TSQLParam::Int(2), TSQLParam::Null(), TSQLParam::Null(), TSQLParam::Null(),
                 TSQLParam::Null(), TSQLParam::Null()});
    ASSERT_TRUE(s.ExecSQL()) << s.CheckError();
    ASSERT_TRUE(s.Commit());

    TSQLStatement r("select T, SHORTT, BI, TS, D from P where ID = ?", &Db);
    r.SetParams({TSQLParam::Int(1)});
    ASSERT_TRUE(r.Open()) << r.CheckError();
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.FieldAsString(0), tricky);
    // The 30-character text was cut to SHORTT's 24 characters rather than refused.
    EXPECT_EQ(r.FieldAsString(1), thirty.substr(0, 24));
    EXPECT_EQ(r.FieldAsInteger(2), big);
    EXPECT_EQ(r.FieldAsString(3), "2024.02.29 13:05:07.123");
    EXPECT_EQ(r.FieldAsFloat(4), -0.5);
    EXPECT_FALSE(r.Next());

    r.SetParams({TSQLParam::Int(2)});
    ASSERT_TRUE(r.Open()) << r.CheckError();
    ASSERT_TRUE(r.Next());
    // Row 2's all-null parameters read back as null in each of the five columns.
    for (int i = 0; i < 5; ++i)
      EXPECT_TRUE(r.FieldIsNull(i)) << i;
    r.Commit();

    // A NaN is refused before anything reaches the server.
    s.SetParams({TSQLParam::Int(3), TSQLParam::Null(), TSQLParam::Null(), TSQLParam::Null(),
                 TSQLParam::Null(), TSQLParam::Real(std::nan(""))});
    EXPECT_FALSE(s.ExecSQL());
    EXPECT_FALSE(s.CheckError().empty());
    s.SetParams({TSQLParam::Real(std::numeric_limits<double>::infinity())});
    EXPECT_FALSE(s.ExecSQL());
    // The commit then succeeds, and the count below shows that no row with ID 3 was written.
    EXPECT_TRUE(s.Commit());
    TSQLStatement c("select count(*) from P where ID = 3", &Db);
    ASSERT_TRUE(c.Open());
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(c.FieldAsInteger(0), 0);
  }
  // Insert returning yields its row once
  {
    // The statement is opened rather than run with ExecSQL, so the returned ID is fetched as a
    // one-row result.
    TSQLStatement s("insert into P (ID, T) values (next value for P_GEN + 100, ?) returning ID",
                    &Db);
    s.SetParams({TSQLParam::Str("returned")});
    ASSERT_TRUE(s.Open()) << s.CheckError();
    ASSERT_TRUE(s.Next());
    int64_t id = s.FieldAsInteger(0);
    // The generator adds to 100, so any value it yields above 0 puts the ID over 100.
    EXPECT_GT(id, 100);
    EXPECT_EQ(s.FieldName(0), "ID");
    EXPECT_FALSE(s.Next());
    // Committed so that the separate reader below finds the row.
    ASSERT_TRUE(s.Commit());
    TSQLStatement r("select T from P where ID = ?", &Db);
    r.SetParams({TSQLParam::Int(id)});
    ASSERT_TRUE(r.Open());
    ASSERT_TRUE(r.Next());
    EXPECT_EQ(r.FieldAsString(0), "returned");
  }
}

// An on-commit trigger raises EX_BOOM when a 'boom' row exists, so the server refuses the commit
// of that insert.
TEST(SqlStatementCommit, ARefusedCommitAnswersFalseAndLeavesNothingOpen) {
  std::string path = fbtest::CreateEmbedded("committrigger");
  TTestDataBase db(path, "SYSDBA", "");
  {
    TSQLStatement s("create table CT (V VARCHAR(10));"
                    "create exception EX_BOOM 'commit refused';"
                    "set term ^;"
                    "create trigger CT_COMMIT on transaction commit as begin"
                    "  if (exists(select 1 from CT where V = 'boom')) then exception EX_BOOM; end^"
                    "set term ;^",
                    &db);
    // The set term lines switch the separator, so the ';' inside the trigger body stays within one
    // statement.
    ASSERT_TRUE(s.ExecSQL()) << s.FirstFailure();
    ASSERT_TRUE(s.Commit()) << s.CheckError();
  }
  TSQLStatement s("insert into CT values ('boom')", &db);
  ASSERT_TRUE(s.ExecSQL());
  // The refused commit answers false and puts the server's message into LastError, yet it still
  // leaves no transaction open.
  EXPECT_FALSE(s.Commit());
  EXPECT_NE(db.LastError.find("commit refused"), std::string::npos) << db.LastError;
  EXPECT_TRUE(s.TransactionClosed());

  // Column 0 shows the insert was undone; column 1 counts the transactions of other user
  // attachments, and there must be none.
  TSQLStatement check(
      "select (select count(*) from CT),"
      " (select count(*) from mon$transactions where mon$attachment_id <> current_connection"
      "    and mon$attachment_id in (select mon$attachment_id from mon$attachments"
      "      where mon$system_flag = 0))"
      " from rdb$database",
      &db);
  ASSERT_TRUE(check.Open()) << check.CheckError();
  ASSERT_TRUE(check.Next());
  EXPECT_EQ(check.FieldAsInteger(0), 0);
  EXPECT_EQ(check.FieldAsInteger(1), 0);
}

// A stub library that lacks one entry point fails to load on every try, yet the reason is logged
// only once; a missing file is likewise logged once by name.
TEST(ClientLibrary, AStubMissingAnEntryPointIsRefusedWithOneLogLine) {
  std::string before = scada_test::ReadFileBytes(GetLogFileName());
  TClientLibrary stub(FBCLIENT_STUB_PATH);
  EXPECT_FALSE(stub.Load());
  EXPECT_FALSE(stub.Load());
  EXPECT_FALSE(stub.Loaded());
  // Only the log text written since the test began is searched.
  std::string log = scada_test::ReadFileBytes(GetLogFileName()).substr(before.size());
  EXPECT_EQ(CountLines(log, "entry point isc_dsql_describe_bind not found"), 1) << log;

  TClientLibrary missing("libfbclient-none.so.9");
  EXPECT_FALSE(missing.Load());
  log = scada_test::ReadFileBytes(GetLogFileName()).substr(before.size());
  EXPECT_EQ(CountLines(log, "LoadClientLibrary: libfbclient-none.so.9"), 1) << log;

  // Loading the real client library again gives the same API table pointer.
  EXPECT_TRUE(LoadClientLibrary());
  const TFBClientApi *api = FBClient();
  EXPECT_TRUE(LoadClientLibrary());
  EXPECT_EQ(FBClient(), api);
  EXPECT_NE(api, nullptr);
}

// The block is compared byte for byte; the explicit lengths keep the zero bytes inside the
// expected strings.
TEST(ConnectionSeam, ParameterBlockAndConnectionString) {
  std::string dpb;
  ASSERT_TRUE(BuildParameterBlock("SYSDBA", "pw", 15, dpb));
  const std::string expected =
      std::string("\x01\x1c\x06SYSDBA\x1d\x02pw\x30\x07win1251\x39\x04", 24) +
      std::string("\x0f\x00\x00\x00", 4);
  EXPECT_EQ(dpb, expected);
  // A 256-character user name is refused and the block is left empty; 255 characters each for name
  // and password still fit.
  EXPECT_FALSE(BuildParameterBlock(std::string(256, 'u'), "pw", 0, dpb));
  EXPECT_TRUE(dpb.empty());
  EXPECT_FALSE(BuildParameterBlock("u", std::string(300, 'p'), 0, dpb));
  EXPECT_TRUE(BuildParameterBlock(std::string(255, 'u'), std::string(255, 'p'), 0, dpb));
  EXPECT_EQ(dpb.size(), 1u + 2 + 255 + 2 + 255 + 2 + 7);

  // An empty server gives the bare path; port 0 becomes 3050 in the server/port: form.
  EXPECT_EQ(MakeConnectionString("", 0, "/data/h.fdb"), "/data/h.fdb");
  EXPECT_EQ(MakeConnectionString("srv", 0, "/data/h.fdb"), "srv/3050:/data/h.fdb");
  EXPECT_EQ(MakeConnectionString("127.0.0.1", 3055, "h.fdb"), "127.0.0.1/3055:h.fdb");
}

} // namespace
