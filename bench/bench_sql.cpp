// The statement layer against bare client-library loops on the embedded
// engine: bound inserts into a day table (committing every 500 rows) and a
// fetch that reads every column. The bare loops run in the same program,
// alternating with ours, so the ratios compare like with like.
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "HWCoreSeams.h"
#include "db/FBClient.h"
#include "db/HWDataBaseSchema.h"
#include "db/SQLStatement.h"

#include <QApplication>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace bench;

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 4;
constexpr int kCommitEvery = 500;

// One connection for both measured paths. The statement layer reads the path and parameter block
// through the overrides, and the bare loops read FPath and FDpb directly, so both attach with the
// same settings.
class TBenchDb : public TSQLConnection {
public:
  explicit TBenchDb(std::string path) : FPath(std::move(path)) {
    BuildParameterBlock("SYSDBA", "", 0, FDpb);
  }
  std::string ConnectionString() override { return FPath; }
  std::string ParameterBlock() override { return FDpb; }
  // Errors are printed rather than stored, so the unchecked ExecSQL calls in main still leave a
  // trace. An empty text prints nothing.
  void SetSQLLastError(const std::string &text) override {
    if (!text.empty())
      std::fprintf(stderr, "sql: %s\n", text.c_str());
  }
  std::string FPath, FDpb;
};

// GN is filled from the H_gen generator, so only four placeholders are bound, in the order TM, ID,
// VAL, QLT. The quotes keep the table name's case.
std::string InsertText(const std::string &table) {
  return "insert into \"" + table +
         "\" (GN, TM, ID, VAL, QLT) values (GEN_ID(H_gen, 1), ?, ?, ?, ?)";
}

TDateTime RowTime(TDateTime day, int i) {
  return day + (i % 86400000) / 86400000.0;
}

// Inserts rows first to first + count - 1 through one prepared statement and returns the seconds
// taken, or -1 on the first failed execute. With first = 0 and count = 25,000, commits fall after
// rows 499, 999 and so on up to 24,999. The final commit covers any tail that is not a multiple of
// kCommitEvery.
double OursInsert(TBenchDb &db, const std::string &table, TDateTime day, int first, int count) {
  TSQLStatement s(InsertText(table), &db);
  auto start = Clock::now();
  for (int i = first; i < first + count; ++i) {
    s.SetParams({TSQLParam::Time(RowTime(day, i)), TSQLParam::Int(i % 1000),
                 TSQLParam::Real(i * 0.5), TSQLParam::Int(2)});
    if (!s.ExecSQL())
      return -1;
    if ((i + 1) % kCommitEvery == 0)
      s.Commit();
  }
  s.Commit();
  return Seconds(Clock::now() - start);
}

struct TBare {
  // Api is declared first, so it is initialised before the constructor body uses it. St collects
  // each call's status and is not checked here.
  const TFBClientApi &Api = *FBClient();
  ISC_STATUS_ARRAY St{};
  isc_db_handle Db = 0;
  isc_tr_handle Tr = 0;
  isc_stmt_handle Stmt = 0;
  explicit TBare(const std::string &path, const std::string &dpb) {
    Api.isc_attach_database(St, 0, path.c_str(), &Db, static_cast<short>(dpb.size()), dpb.data());
    Api.isc_start_transaction(St, &Tr, 1, &Db, 0, nullptr);
    Api.isc_dsql_allocate_statement(St, &Db, &Stmt);
  }
  ~TBare() {
    Api.isc_dsql_free_statement(St, &Stmt, DSQL_drop);
    Api.isc_commit_transaction(St, &Tr);
    Api.isc_detach_database(St, &Db);
  }
};

// Lays out a zero-filled XSQLDA with room for n variables inside mem. The pointer is valid only
// while mem lives and is not reassigned.
XSQLDA *NewSqlda(std::vector<char> &mem, int n) {
  mem.assign(XSQLDA_LENGTH(n), 0);
  auto *da = reinterpret_cast<XSQLDA *>(mem.data());
  da->version = SQLDA_VERSION1;
  da->sqln = static_cast<ISC_SHORT>(n);
  return da;
}

double BareInsert(TBenchDb &db, const std::string &table, TDateTime day, int first, int count) {
  TBare b(db.FPath, db.FDpb);
  std::vector<char> mem;
  XSQLDA *in = NewSqlda(mem, 4);
  // Dialect 3, with no output descriptor because an insert returns no columns.
  b.Api.isc_dsql_prepare(b.St, &b.Tr, &b.Stmt, 0, InsertText(table).c_str(), 3, nullptr);
  // describe_bind fills the four parameter slots. The loop below then replaces each slot's type,
  // length and buffer with the host variables.
  b.Api.isc_dsql_describe_bind(b.St, &b.Stmt, SQLDA_VERSION1, in);
  ISC_TIMESTAMP ts;
  int64_t id = 0, qlt = 2;
  double val = 0;
  // The data pointers stay fixed for the whole loop: each pass rewrites ts, id and val in place,
  // and execute reads them from there.
  short nulls[4] = {};
  void *data[4] = {&ts, &id, &val, &qlt};
  const short types[4] = {SQL_TIMESTAMP, SQL_INT64, SQL_DOUBLE, SQL_INT64};
  for (int k = 0; k < 4; ++k) {
    // Setting the low bit marks the slot nullable, so sqlind is read. Every indicator stays 0, so
    // no value is sent as null.
    in->sqlvar[k].sqltype = static_cast<ISC_SHORT>(types[k] | 1);
    in->sqlvar[k].sqlscale = 0;
    in->sqlvar[k].sqllen = 8;
    in->sqlvar[k].sqldata = static_cast<ISC_SCHAR *>(data[k]);
    in->sqlvar[k].sqlind = &nulls[k];
  }
  auto start = Clock::now();
  for (int i = first; i < first + count; ++i) {
    TDateTime t = RowTime(day, i);
    // The day count is shifted by the same constant that BareFetch subtracts when it reads rows
    // back.
    ts.timestamp_date = static_cast<ISC_DATE>(static_cast<int>(t) + 15018);
    // timestamp_time counts ten-thousandths of a second, so the day fraction becomes whole
    // milliseconds, then is multiplied by 10. Row 1,500 gives 1,500 ms and a value of 15,000.
    ts.timestamp_time =
        static_cast<ISC_TIME>(std::llround((t - static_cast<int>(t)) * 86400000.0) * 10);
    id = i % 1000;
    val = i * 0.5;
    if (b.Api.isc_dsql_execute2(b.St, &b.Tr, &b.Stmt, SQLDA_VERSION1, in, nullptr))
      return -1;
    if ((i + 1) % kCommitEvery == 0) {
      // A commit ends the transaction, so a new one starts at once. The prepared statement handle
      // survives across transactions.
      b.Api.isc_commit_transaction(b.St, &b.Tr);
      b.Api.isc_start_transaction(b.St, &b.Tr, 1, &b.Db, 0, nullptr);
    }
  }
  // The restart leaves an open transaction for the destructor's commit; the timed span ends with a
  // commit, as in OursInsert.
  b.Api.isc_commit_transaction(b.St, &b.Tr);
  b.Api.isc_start_transaction(b.St, &b.Tr, 1, &b.Db, 0, nullptr);
  return Seconds(Clock::now() - start);
}

// Summed from every fetched row so the reads are used; main reports if it stays 0.
double Checksum = 0;

std::string SelectText(const std::string &table) {
  return "select TM, ID, VAL, QLT from \"" + table + "\"";
}

double OursFetch(TBenchDb &db, const std::string &table) {
  TSQLStatement s(SelectText(table), &db);
  auto start = Clock::now();
  if (!s.Open())
    return -1;
  while (s.Next())
    Checksum += s.FieldAsDateTime(0) + static_cast<double>(s.FieldAsInteger(1)) +
                s.FieldAsFloat(2) + static_cast<double>(s.FieldAsInteger(3));
  s.Commit();
  return Seconds(Clock::now() - start);
}

double BareFetch(TBenchDb &db, const std::string &table) {
  TBare b(db.FPath, db.FDpb);
  std::vector<char> mem;
  XSQLDA *out = NewSqlda(mem, 4);
  auto start = Clock::now();
  // Unlike BareInsert, prepare falls inside the timed span here.
  b.Api.isc_dsql_prepare(b.St, &b.Tr, &b.Stmt, 0, SelectText(table).c_str(), 3, out);
  // Each column gets its own 8-byte slot, enough for the 8, 4, 8 and 2 bytes read below. The
  // described types are kept.
  int64_t buf[4] = {};
  short nulls[4] = {};
  for (int k = 0; k < 4; ++k) {
    out->sqlvar[k].sqldata = reinterpret_cast<ISC_SCHAR *>(&buf[k]);
    out->sqlvar[k].sqlind = &nulls[k];
  }
  b.Api.isc_dsql_execute(b.St, &b.Tr, &b.Stmt, SQLDA_VERSION1, nullptr);
  // fetch returns 0 for each row and non-zero at the end of the set or on error, which ends the
  // loop.
  while (b.Api.isc_dsql_fetch(b.St, &b.Stmt, SQLDA_VERSION1, out) == 0) {
    ISC_TIMESTAMP ts;
    std::memcpy(&ts, &buf[0], sizeof ts);
    int32_t id;
    std::memcpy(&id, &buf[1], 4);
    double val;
    std::memcpy(&val, &buf[2], 8);
    int16_t q;
    std::memcpy(&q, &buf[3], 2);
    // Mirrors the sum in OursFetch. The date shift is undone, and the time in ten-thousandths of a
    // second is divided by 864,000,000 per day, so 15,000 adds 15,000 / 864,000,000 of a day.
    Checksum += (ts.timestamp_date - 15018) + ts.timestamp_time / 864000000.0 + id + val + q;
  }
  // This only closes the cursor; b's destructor drops the statement and commits.
  b.Api.isc_dsql_free_statement(b.St, &b.Stmt, DSQL_close);
  return Seconds(Clock::now() - start);
}

} // namespace

int main(int argc, char **argv) {
  std::string home = PrivateFirebirdHome();
  QApplication app(argc, argv);
  StartDevicesUnits();
  int rc = 0;
  if (!LoadClientLibrary()) {
    std::fprintf(stderr, "client library not loaded\n");
    rc = 1;
  } else {
    std::string path = home + "bench.fdb";
    std::string error;
    ISC_STATUS code = 0;
    if (!TSQLStatement::CreateDatabase(HistoryCreateDatabaseText(path, "SYSDBA", ""), "", error,
                                       code)) {
      std::fprintf(stderr, "create: %s\n", error.c_str());
      rc = 1;
    } else {
      TBenchDb db(path);
      // Two different days give two separate tables, so neither path writes into the other's
      // table.
      const TDateTime dayOurs = EncodeDate(2025, 1, 1), dayBare = EncodeDate(2025, 1, 2);
      const std::string ours = DayTableName(0, dayOurs), bare = DayTableName(0, dayBare);
      {
        // The results of these ExecSQL calls are not checked, so failures show only through
        // SetSQLLastError.
        TSQLStatement s(kHistoryCreationScript, &db);
        s.ExecSQL();
        s.Commit();
        for (const std::string &t : {ours, bare})
          for (const std::string &text : DayTableStatements(0, t)) {
            s.SetSQL(text);
            s.ExecSQL();
            s.Commit();
          }
      }
      double tOurs = 0, tBare = 0;
      // Round r covers rows r * 25,000 to r * 25,000 + 24,999 on each path, so both tables end
      // with the same 100,000 rows.
      const int perRound = kRows / kRounds;
      for (int r = 0; r < kRounds; ++r) {
        // Alternate which goes first, so neither always meets a warm cache.
        if (r % 2 == 0) {
          tOurs += OursInsert(db, ours, dayOurs, r * perRound, perRound);
          tBare += BareInsert(db, bare, dayBare, r * perRound, perRound);
        } else {
          tBare += BareInsert(db, bare, dayBare, r * perRound, perRound);
          tOurs += OursInsert(db, ours, dayOurs, r * perRound, perRound);
        }
      }
      Print("bound_insert_rows_per_s", kRows / tOurs, 0);
      // Above 1 means the statement layer was faster: bare 2.0 s against ours 2.5 s gives 0.8.
      Print("insert_vs_bare_ratio", tBare / tOurs, 3);

      std::vector<double> fo, fb;
      // Five rounds, each reading every row of both tables, with the first reader alternating; the
      // medians of the five are reported.
      for (int r = 0; r < 5; ++r) {
        if (r % 2 == 0) {
          fo.push_back(OursFetch(db, ours));
          fb.push_back(BareFetch(db, bare));
        } else {
          fb.push_back(BareFetch(db, bare));
          fo.push_back(OursFetch(db, ours));
        }
      }
      Print("fetch_rows_per_s", kRows / Median(fo), 0);
      Print("fetch_vs_bare_ratio", Median(fb) / Median(fo), 3);
      if (Checksum == 0)
        std::fprintf(stderr, "no rows read\n");
    }
  }
  StopDevicesUnits();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
