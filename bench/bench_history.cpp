// The history writer on the embedded engine: 1,000 tags change values and
// ArchiveTagValue carries each change through the ring and the device's writer
// into committed rows (a values row and the TAGS update each). The reference
// is a bare client-library loop writing the same rows and updates through
// prepared, bound statements, committing every 500; it runs in the same
// program, alternating with ours. Last, one ArchiveTagValue (a ring put) is
// timed on its own.
#include "BenchPrint.h"
#include "DevicesUnits.h"
#include "HWCoreSeams.h"
#include "db/FBClient.h"
#include "db/HWDataBase.h"
#include "db/HWDataBaseSchema.h"
#include "db/SQLStatement.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVDevice.h"
#include "items/HWRoots.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace bench;

namespace {

constexpr int kTags = 1000;
constexpr int kRecordsPerRound = 10000;
constexpr int kRounds = 4;
constexpr int kCommitEvery = 500;

class TBenchDb : public TSQLConnection {
public:
  explicit TBenchDb(std::string path) : FPath(std::move(path)) {
    BuildParameterBlock("SYSDBA", "", 0, FDpb);
  }
  std::string ConnectionString() override { return FPath; }
  std::string ParameterBlock() override { return FDpb; }
  void SetSQLLastError(const std::string &) override {}
  std::string FPath, FDpb;
};

int64_t CountRows(TBenchDb &db, const std::string &table) {
  TSQLStatement s("select count(*) from \"" + table + "\"", &db);
  if (!s.Open() || !s.Next())
    return -1;
  const int64_t n = s.FieldAsInteger(0);
  s.Commit();
  return n;
}

// Ours: the tags change, ArchiveTagValue puts each change into the ring (the
// producer waits only when the ring is close to full) and the clock stops
// when the writer has written every record; every full pass has committed by
// then. The last pass's few records commit on the writer's 10-second
// deadline, which is not counted; the round waits for it before the next.
double OursRound(THWDataBaser *db, std::vector<TTag *> &tags, int round) {
  const uint32_t target = db->WriteCount() + kRecordsPerRound;
  auto start = Clock::now();
  for (int i = 0; i < kRecordsPerRound; ++i) {
    TTag *t = tags[static_cast<size_t>(i % kTags)];
    t->SetValue(round * kRecordsPerRound + i + 0.5);
    while (db->WriteBufferUsed() > 4500)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    ArchiveTagValue(t, false);
  }
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while (db->WriteCount() < target && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  if (db->WriteCount() < target)
    return -1;
  const double s = Seconds(Clock::now() - start);
  while (db->TransactionHandle() != 0 && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The TAGS updates commit right after the rows, in the same pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return s;
}

XSQLDA *NewSqlda(std::vector<char> &mem, int n) {
  mem.assign(XSQLDA_LENGTH(n), 0);
  auto *da = reinterpret_cast<XSQLDA *>(mem.data());
  da->version = SQLDA_VERSION1;
  da->sqln = static_cast<ISC_SHORT>(n);
  da->sqld = static_cast<ISC_SHORT>(n);
  return da;
}

void Bind(XSQLDA *da, int k, short type, void *data, short *null) {
  da->sqlvar[k].sqltype = static_cast<ISC_SHORT>(type | 1);
  da->sqlvar[k].sqlscale = 0;
  da->sqlvar[k].sqllen = 8;
  da->sqlvar[k].sqldata = static_cast<ISC_SCHAR *>(data);
  da->sqlvar[k].sqlind = null;
}

// The reference: the same value rows and TAGS updates, prepared and bound on
// a bare attachment, committed every 500 records.
double BareRound(TBenchDb &conn, const std::string &table, const std::vector<int32_t> &ids,
                 int round) {
  const TFBClientApi &api = *FBClient();
  ISC_STATUS_ARRAY st{};
  isc_db_handle dbh = 0;
  isc_tr_handle tr = 0;
  isc_stmt_handle ins = 0, upd = 0;
  if (api.isc_attach_database(st, 0, conn.FPath.c_str(), &dbh,
                              static_cast<short>(conn.FDpb.size()), conn.FDpb.data()))
    return -1;
  api.isc_start_transaction(st, &tr, 1, &dbh, 0, nullptr);
  api.isc_dsql_allocate_statement(st, &dbh, &ins);
  api.isc_dsql_allocate_statement(st, &dbh, &upd);
  const std::string insText =
      "insert into \"" + table + "\" (gn,tm,id,val,qlt) values(GEN_ID(H_gen,1),?,?,?,?)";
  std::vector<char> m1, m2;
  XSQLDA *in1 = NewSqlda(m1, 4), *in2 = NewSqlda(m2, 2);
  api.isc_dsql_prepare(st, &tr, &ins, 0, insText.c_str(), 3, nullptr);
  api.isc_dsql_prepare(st, &tr, &upd, 0, "update tags set val=? where ID=?", 3, nullptr);
  ISC_TIMESTAMP ts{};
  int64_t id = 0, qlt = 2;
  double val = 0;
  short nulls[4] = {};
  Bind(in1, 0, SQL_TIMESTAMP, &ts, &nulls[0]);
  Bind(in1, 1, SQL_INT64, &id, &nulls[1]);
  Bind(in1, 2, SQL_DOUBLE, &val, &nulls[2]);
  Bind(in1, 3, SQL_INT64, &qlt, &nulls[3]);
  Bind(in2, 0, SQL_DOUBLE, &val, &nulls[2]);
  Bind(in2, 1, SQL_INT64, &id, &nulls[1]);
  bool ok = true;
  auto start = Clock::now();
  for (int i = 0; i < kRecordsPerRound && ok; ++i) {
    const TDateTime t = GetNowTime();
    ts.timestamp_date = static_cast<ISC_DATE>(static_cast<int>(t) + 15018);
    ts.timestamp_time =
        static_cast<ISC_TIME>(std::llround((t - static_cast<int>(t)) * 86400000.0) * 10);
    id = ids[static_cast<size_t>(i % kTags)];
    val = round * kRecordsPerRound + i + 0.5;
    ok = api.isc_dsql_execute2(st, &tr, &ins, SQLDA_VERSION1, in1, nullptr) == 0 &&
         api.isc_dsql_execute2(st, &tr, &upd, SQLDA_VERSION1, in2, nullptr) == 0;
    if ((i + 1) % kCommitEvery == 0) {
      api.isc_commit_transaction(st, &tr);
      api.isc_start_transaction(st, &tr, 1, &dbh, 0, nullptr);
    }
  }
  if (!ok) {
    char text[512];
    const ISC_STATUS *p = st;
    if (api.fb_interpret(text, sizeof text, &p) > 0)
      std::fprintf(stderr, "bare: %s\n", text);
  }
  api.isc_commit_transaction(st, &tr);
  const double s = Seconds(Clock::now() - start);
  api.isc_dsql_free_statement(st, &ins, DSQL_drop);
  api.isc_dsql_free_statement(st, &upd, DSQL_drop);
  api.isc_detach_database(st, &dbh);
  return ok ? s : -1;
}

// One ArchiveTagValue at a time, the writer running: the median put.
double PutMedianNs(THWDataBaser *db, std::vector<TTag *> &tags) {
  std::vector<double> ns;
  ns.reserve(20000);
  for (int i = 0; i < 20000; ++i) {
    TTag *t = tags[static_cast<size_t>(i % kTags)];
    while (db->WriteBufferUsed() > 4000)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    auto a = Clock::now();
    ArchiveTagValue(t, false);
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - a).count());
  }
  return Median(std::move(ns));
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
    auto system = std::make_unique<TSystemDevice>("Система");
    SetCurrentSysRoot(system.get());
    std::vector<TTag *> tags;
    std::vector<int32_t> ids;
    for (int i = 0; i < kTags; ++i) {
      THWItem *item = new TTag("T" + std::to_string(i));
      system->GetTagsRoot()->AddChild(item);
      auto *t = static_cast<TTag *>(item);
      t->SetArchived(false); // only the benchmark's own ArchiveTagValue records
      tags.push_back(t);
      ids.push_back(t->GetID());
    }
    THWItem *dbItem = new THWDataBaser();
    system->GetSoftwareRoot()->AddChild(dbItem);
    auto *db = static_cast<THWDataBaser *>(dbItem);
    db->SetServerName("");
    db->SetUserName("SYSDBA");
    db->SetPassword("");
    db->SetDatabaseName(home + "history.fdb");
    db->SetEnableCreateNewDatabase(true);
    db->Init();
    db->SetEnableWriteToDB(true);
    db->Start();
    ResumeThreads(db);
    TBenchDb own(db->DatabaseName());
    const std::string table = DayTableName(0, GetNowTime());
    if (!db->GetActive() || CountRows(own, table) < 0) {
      std::fprintf(stderr, "history device not running: %s\n", db->StatusStr().c_str());
      rc = 1;
    } else {
      double tOurs = 0, tBare = 0;
      for (int r = 0; r < kRounds && rc == 0; ++r) {
        double o, b;
        // Alternate which goes first, so neither always meets a warm cache.
        if (r % 2 == 0) {
          o = OursRound(db, tags, r);
          b = BareRound(own, table, ids, r);
        } else {
          b = BareRound(own, table, ids, r);
          o = OursRound(db, tags, r);
        }
        if (o < 0 || b < 0) {
          std::fprintf(stderr, "round %d failed (%f, %f)\n", r, o, b);
          rc = 1;
        }
        tOurs += o;
        tBare += b;
      }
      const int64_t rows = CountRows(own, table);
      if (rc == 0 && rows != 2LL * kRounds * kRecordsPerRound)
        std::fprintf(stderr, "rows %lld, expected %lld\n", static_cast<long long>(rows),
                     2LL * kRounds * kRecordsPerRound);
      if (rc == 0) {
        const double n = static_cast<double>(kRounds) * kRecordsPerRound;
        Print("archive_records_per_s", n / tOurs, 0);
        Print("bare_insert_records_per_s", n / tBare, 0);
        Print("archive_vs_bare_ratio", tBare / tOurs, 3);
        Print("archive_put_ns_median", PutMedianNs(db, tags), 1);
      }
      if (db->LostRecords() != 0)
        std::fprintf(stderr, "lost records: %d\n", db->LostRecords());
    }
    db->Stop();
    db->Done();
    system.reset();
    SetCurrentSysRoot(nullptr);
  }
  StopDevicesUnits();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
