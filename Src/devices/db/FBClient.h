// The Firebird client library, loaded at run time by name, and what both
// database devices share: the entry points, the ISC codes they test, the
// parameter block and the connection string.
#pragma once

#include <ibase.h>

#include <cstdint>
#include <mutex>
#include <string>

// The entry points the statement layer calls, typed from the library's own
// header so that a changed signature fails the build.
#define SCADA_FB_ENTRIES(X)                                                                        \
  X(isc_start_transaction)                                                                         \
  X(isc_dsql_allocate_statement)                                                                   \
  X(isc_attach_database)                                                                           \
  X(isc_detach_database)                                                                           \
  X(isc_dsql_free_statement)                                                                       \
  X(isc_sqlcode)                                                                                   \
  X(isc_dsql_prepare)                                                                              \
  X(isc_dsql_describe)                                                                             \
  X(isc_dsql_describe_bind)                                                                        \
  X(isc_dsql_execute)                                                                              \
  X(isc_dsql_execute2)                                                                             \
  X(isc_dsql_execute_immediate)                                                                    \
  X(isc_dsql_sql_info)                                                                             \
  X(fb_interpret)                                                                                  \
  X(isc_dsql_fetch)                                                                                \
  X(isc_commit_transaction)                                                                        \
  X(isc_rollback_transaction)                                                                      \
  X(isc_vax_integer)                                                                               \
  X(isc_decode_sql_date)                                                                           \
  X(isc_decode_sql_time)                                                                           \
  X(isc_decode_timestamp)                                                                          \
  X(isc_drop_database)                                                                             \
  X(fb_shutdown)                                                                                   \
  X(fb_cancel_operation)

struct TFBClientApi {
#define SCADA_FB_FIELD(name) decltype(&::name) name = nullptr;
  SCADA_FB_ENTRIES(SCADA_FB_FIELD)
#undef SCADA_FB_FIELD
};

// One client library, loaded once: the first Load does the work (one log line
// when the library or one of its entry points is missing), every later call
// gives the first call's outcome.
class TClientLibrary {
public:
  explicit TClientLibrary(std::string fileName) : FFileName(std::move(fileName)) {}
  ~TClientLibrary();
  TClientLibrary(const TClientLibrary &) = delete;
  TClientLibrary &operator=(const TClientLibrary &) = delete;

  bool Load();
  bool Loaded() const { return FLoaded; }
  const TFBClientApi &Api() const { return FApi; }
  const std::string &FileName() const { return FFileName; }
  // Shuts the engine's threads down. The library stays mapped: the embedded
  // engine leaves thread-local destructors and atexit handlers inside it, so
  // unmapping it before the process ends is not safe.
  void Shutdown();

private:
  std::string FFileName;
  std::once_flag FOnce;
  bool FLoaded = false;
  bool FShutDown = false;
  void *FHandle = nullptr;
  TFBClientApi FApi;
};

inline constexpr const char *kClientLibraryName = "libfbclient.so.2";
// The devices' status text when the library cannot be loaded.
inline constexpr const char *kClientLibraryMissingText = "Не знайдена бібліотека libfbclient.so.2";

// The process-wide client library (libfbclient.so.2).
bool LoadClientLibrary();
// Its entry points; nullptr until LoadClientLibrary succeeded.
const TFBClientApi *FBClient();
// Unit end of the database family: fb_shutdown once.
void StopFBClientUnit();

// ISC error codes (status[1]) that the devices decide on.
namespace isc_code {
inline constexpr ISC_STATUS io_error = isc_io_error;           // file cannot be opened or created
inline constexpr ISC_STATUS network_error = isc_network_error; // server not reached
inline constexpr ISC_STATUS lost_db_connection = isc_lost_db_connection;
inline constexpr ISC_STATUS conn_lost = isc_conn_lost;
inline constexpr ISC_STATUS shutdown = isc_shutdown;
inline constexpr ISC_STATUS unavailable = isc_unavailable;
inline constexpr ISC_STATUS deadlock = isc_deadlock;
inline constexpr ISC_STATUS lock_conflict = isc_lock_conflict;
inline constexpr ISC_STATUS update_conflict = isc_update_conflict;
inline constexpr ISC_STATUS dsql_error = isc_dsql_error; // wraps "Table unknown" and others
inline constexpr ISC_STATUS relation_unknown = isc_dsql_relation_err;
inline constexpr ISC_STATUS no_meta_update = isc_no_meta_update;
inline constexpr ISC_STATUS login = isc_login; // user name or password refused
} // namespace isc_code

// Whether status holds code anywhere among its error clusters (status[1] is
// the first; a DSQL error names the detail in a later cluster).
bool StatusHasCode(const ISC_STATUS *status, ISC_STATUS code);

// The database parameter block: version 1, user (28), password (29), character
// set "win1251" (48) and, when timeoutSeconds > 0, the connect time-out (57,
// four bytes little-endian). False (and an empty block) when the user name or
// the password exceeds the 255 bytes an entry can hold.
bool BuildParameterBlock(const std::string &user, const std::string &password, int timeoutSeconds,
                         std::string &dpb);

inline constexpr int kDefaultFirebirdPort = 3050;
// "host/port:path"; the bare path (opened by the embedded engine) when the
// server name is empty; port <= 0 gives 3050.
std::string MakeConnectionString(const std::string &server, int port, const std::string &path);
