/*
 * Loads the Firebird client library once per process with dlopen and resolves every entry point
 * into a TFBClientApi table, which is published only when all of them resolved. One function-local
 * TClientLibrary holds the handle: FBClient stays null until LoadClientLibrary succeeds, and
 * StopFBClientUnit calls fb_shutdown at most once without unmapping. The other helpers scan ISC
 * status vectors and build the parameter block and the connection string.
 */
#include "db/FBClient.h"

#include "HWUtilsFiles.h"

#include <dlfcn.h>

TClientLibrary::~TClientLibrary() {
  Shutdown();
}

bool TClientLibrary::Load() {
  // Concurrent callers wait for the first; a failed load is never retried, so later calls keep
  // returning false.
  std::call_once(FOnce, [this] {
    void *handle = dlopen(FFileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char *err = dlerror();
      WriteLog("LoadClientLibrary: " + FFileName + ": " + (err ? err : "not loaded"));
      return;
    }
    TFBClientApi api;
    std::string missing;
#define SCADA_FB_RESOLVE(name)                                                                     \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name));                           \
  if (!api.name && missing.empty())                                                                \
    missing = #name;
    SCADA_FB_ENTRIES(SCADA_FB_RESOLVE)
#undef SCADA_FB_RESOLVE
    if (!missing.empty()) {
      // A null entry would crash its first call: the library is refused whole.
      WriteLog("LoadClientLibrary: " + FFileName + ": entry point " + missing + " not found");
      dlclose(handle);
      return;
    }
    // Fields are set only after every entry resolved, so Loaded never reports a partial table.
    FHandle = handle;
    FApi = api;
    FLoaded = true;
  });
  return FLoaded;
}

void TClientLibrary::Shutdown() {
  if (FLoaded && !FShutDown) {
    FShutDown = true;
    FApi.fb_shutdown(0, fb_shutrsn_app_stopped);
  }
}

namespace {

TClientLibrary &ProcessLibrary() {
  // Built on first use; its destructor still runs Shutdown at exit if StopFBClientUnit did not.
  static TClientLibrary library(kClientLibraryName);
  return library;
}

} // namespace

bool LoadClientLibrary() {
  return ProcessLibrary().Load();
}

const TFBClientApi *FBClient() {
  TClientLibrary &lib = ProcessLibrary();
  return lib.Loaded() ? &lib.Api() : nullptr;
}

void StopFBClientUnit() {
  ProcessLibrary().Shutdown();
}

bool StatusHasCode(const ISC_STATUS *status, ISC_STATUS code) {
  // Clusters: isc_arg_gds code, then arguments, up to isc_arg_end.
  for (int i = 0; i < ISC_STATUS_LENGTH - 1 && status[i] != isc_arg_end;) {
    ISC_STATUS kind = status[i];
    if (kind == isc_arg_gds && status[i + 1] == code)
      return true;
    // A cstring cluster carries a length and a pointer, so it spans three slots; the others span
    // two.
    if (kind == isc_arg_cstring)
      i += 3;
    else
      i += 2;
  }
  return false;
}

bool BuildParameterBlock(const std::string &user, const std::string &password, int timeoutSeconds,
                         std::string &dpb) {
  dpb.clear();
  if (user.size() > 255 || password.size() > 255)
    return false;
  std::string b;
  b.reserve(16 + user.size() + password.size());
  b.push_back(static_cast<char>(isc_dpb_version1));
  auto add = [&b](int tag, const std::string &value) {
    b.push_back(static_cast<char>(tag));
    // Sizes were capped at 255 above, so this length byte never truncates.
    b.push_back(static_cast<char>(static_cast<unsigned char>(value.size())));
    b += value;
  };
  add(isc_dpb_user_name, user);
  add(isc_dpb_password, password);
  add(isc_dpb_lc_ctype, "win1251");
  if (timeoutSeconds > 0) {
    b.push_back(static_cast<char>(isc_dpb_connect_timeout));
    b.push_back(4);
    uint32_t v = static_cast<uint32_t>(timeoutSeconds);
    // Little-endian, e.g. 30 seconds gives bytes 30, 0, 0, 0.
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  dpb = std::move(b);
  return true;
}

std::string MakeConnectionString(const std::string &server, int port, const std::string &path) {
  if (server.empty())
    return path;
  // E.g. ("db1", 0, "/data/a.fdb") gives "db1/3050:/data/a.fdb".
  return server + "/" + std::to_string(port > 0 ? port : kDefaultFirebirdPort) + ":" + path;
}
