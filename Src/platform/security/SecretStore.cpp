/*
 * Keeps one secret per application and user name in the Secret Service through libsecret's
 * synchronous calls, when the build asks for libsecret and its header exists; otherwise each call
 * gives its "not available" answer at once. Put, Get and Delete first ask SecretStoreAvailable, so
 * none of them reaches libsecret without a bus address in the environment or a bus socket under
 * the runtime directory. All three share one static schema whose two string attributes,
 * application and user, find the item.
 */
#include "security/SecretStore.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#if defined(SCADA_HAVE_LIBSECRET) && __has_include(<libsecret/secret.h>)
// glib names a structure member "signals", which Qt (in the precompiled
// header) defines as a keyword.
#undef signals
#include <libsecret/secret.h>
// Defined only when the build asks for libsecret and the header is there; every block below tests
// this macro, not SCADA_HAVE_LIBSECRET.
#define SCADA_SECRET_STORE 1
#endif

bool SecretStoreAvailable() {
#ifdef SCADA_SECRET_STORE
  // Without a bus address libsecret would try to launch a bus of its own.
  const char *addr = getenv("DBUS_SESSION_BUS_ADDRESS");
  // A non-empty address is taken as enough; whether that bus answers shows only in the libsecret
  // call.
  if (addr && *addr)
    return true;
  const char *run = getenv("XDG_RUNTIME_DIR");
  if (!run || !*run)
    return false;
  // Otherwise the default bus is the socket "bus" under XDG_RUNTIME_DIR; a missing entry or one
  // that is not a socket gives false.
  struct stat st {};
  return stat((std::string(run) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
#else
  return false;
#endif
}

#ifdef SCADA_SECRET_STORE
namespace {

const SecretSchema *Schema() {
  // Built once, on first use, and kept for the process; the attribute list ends with a null name,
  // and the 0 and nullptr values after it fill the struct's reserved fields.
  static const SecretSchema schema = {"org.scada.Launcher.Password",
                                      SECRET_SCHEMA_NONE,
                                      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Turns a GError into text and frees it, so no caller frees it; a null error, or one without a
// message, gives a fixed text.
std::string TakeError(GError *e) {
  std::string text = e && e->message ? e->message : "secret store error";
  if (e)
    g_error_free(e);
  return text;
}

} // namespace
#endif

bool SecretStorePut(const std::string &application, const std::string &user,
                    const std::string &secret, std::string &error) {
#ifdef SCADA_SECRET_STORE
  if (!SecretStoreAvailable()) {
    error = "no session bus";
    return false;
  }
  GError *e = nullptr;
  std::string label = application + " " + user;
  // The item goes into the default collection under the label "application user"; the attribute
  // pairs end with nullptr, and an item with the same two attributes is replaced.
  gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           secret.c_str(), nullptr, &e, "application",
                                           application.c_str(), "user", user.c_str(), nullptr);
  if (!ok) {
    error = TakeError(e);
    return false;
  }
  return true;
#else
  (void)application;
  (void)user;
  (void)secret;
  error = "no secret store in this build";
  return false;
#endif
}

bool SecretStoreGet(const std::string &application, const std::string &user, std::string &secret) {
  // Cleared first, so secret is empty on every false return.
  secret.clear();
#ifdef SCADA_SECRET_STORE
  if (!SecretStoreAvailable())
    return false;
  GError *e = nullptr;
  // A lookup error is freed and then treated like a missing item: both give false.
  gchar *value = secret_password_lookup_sync(Schema(), nullptr, &e, "application",
                                             application.c_str(), "user", user.c_str(), nullptr);
  if (e)
    g_error_free(e);
  if (!value)
    return false;
  secret = value;
  // secret already holds its own copy, so libsecret's buffer can be released here.
  secret_password_free(value);
  return true;
#else
  (void)application;
  (void)user;
  return false;
#endif
}

bool SecretStoreDelete(const std::string &application, const std::string &user) {
#ifdef SCADA_SECRET_STORE
  // Without a bus nothing can be stored, so nothing is left and the answer is true, as in a build
  // without libsecret.
  if (!SecretStoreAvailable())
    return true;
  GError *e = nullptr;
  // The return value is not used: only a set error makes this false, so finding no matching item
  // counts as success.
  secret_password_clear_sync(Schema(), nullptr, &e, "application", application.c_str(), "user",
                             user.c_str(), nullptr);
  if (e) {
    g_error_free(e);
    return false;
  }
  return true;
#else
  (void)application;
  (void)user;
  return true;
#endif
}
