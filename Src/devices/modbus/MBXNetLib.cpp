/*
 * Binds the network library's fifteen entry points into a table of function pointers, with a stub
 * in each slot the library lacks, and shares one such table per process. LoadNetlib and
 * ReleaseNetlib count users under one lock. The first load opens the library by the name
 * SetNetlibFileName last set. The last release puts the stubs back before closing the library, so
 * a caller still holding the table reaches only stubs.
 */
#include "modbus/MBXNetLib.h"

#include <cerrno>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace netlib {
namespace {

void *StubOpen(const char *, int) {
  return nullptr;
}
int StubClose(void *) {
  return -1;
}
int StubSend(void *, int, const void *, int) {
  return -1;
}
int StubReceiveWait(void *, void *, int) {
  return -1;
}
int Stub1(void *) {
  return -1;
}
int Stub2(void *, void *) {
  return -1;
}
int Stub3(void *, void *, void *) {
  return -1;
}
int Stub5(void *, void *, void *, void *, void *) {
  return -1;
}

// The pointers are positional and must follow TNetlib's field order; for example, the fifth to
// seventh take the one-argument stub for ncb_cancel, ncb_reset and ncb_sa85off.
TNetlib Stubs() {
  return TNetlib{&StubOpen, &StubClose, &StubSend, &StubReceiveWait, &Stub1,
                 &Stub1,    &Stub1,     &Stub2,    &Stub2,           &Stub5,
                 &Stub5,    &Stub2,     &Stub1,    &Stub3,           &Stub5};
}

// A null handle or an absent symbol leaves the slot's stub in place.
template <class F> void Bind(void *handle, const char *name, F &slot) {
  if (void *p = handle ? dlsym(handle, name) : nullptr)
    slot = reinterpret_cast<F>(p);
}

} // namespace

void *BindNetlib(const std::string &path, TNetlib &api) {
  // Stubs go in first, so even a failed load leaves every slot callable.
  api = Stubs();
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle && path.find('/') == std::string::npos) {
    // The executable's RUNPATH names its own folder; a dlopen that a
    // sanitizer runtime intercepts searches that runtime's path instead, so
    // the folder is also tried by name. Never the working folder.
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      std::string dir(exe, static_cast<size_t>(n));
      dir.erase(dir.rfind('/') + 1);
      handle = dlopen((dir + path).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  if (!handle)
    return nullptr;
  Bind(handle, "ncb_open", api.ncb_open);
  Bind(handle, "ncb_close", api.ncb_close);
  Bind(handle, "ncb_send", api.ncb_send);
  Bind(handle, "ncb_receive_wait", api.ncb_receive_wait);
  Bind(handle, "ncb_cancel", api.ncb_cancel);
  Bind(handle, "ncb_reset", api.ncb_reset);
  Bind(handle, "ncb_sa85off", api.ncb_sa85off);
  Bind(handle, "ncb_status", api.ncb_status);
  Bind(handle, "ncb_receive", api.ncb_receive);
  Bind(handle, "ncb_send_datagram", api.ncb_send_datagram);
  Bind(handle, "ncb_receive_datagram", api.ncb_receive_datagram);
  Bind(handle, "ncb_set_slave_login", api.ncb_set_slave_login);
  Bind(handle, "ncb_set_sw_interrupt", api.ncb_set_sw_interrupt);
  Bind(handle, "ncb_send_spec_out", api.ncb_send_spec_out);
  Bind(handle, "ncb_receive_spec_inp", api.ncb_receive_spec_inp);
  return handle;
}

} // namespace netlib

namespace {

std::mutex gLock;
int gUsers = 0;
void *gHandle = nullptr;
int gResult = 0;
std::string gFileName = "libnetlib.so";
netlib::TNetlib gApi = netlib::Stubs();

} // namespace

int LoadNetlib(const netlib::TNetlib *&api) {
  std::lock_guard lock(gLock);
  // The counter rises even when loading fails, so every LoadNetlib needs its ReleaseNetlib; later
  // callers get the stored result without a retry.
  if (gUsers++ == 0) {
    gHandle = netlib::BindNetlib(gFileName, gApi);
    gResult = gHandle ? 0 : ENOENT;
  }
  api = &gApi;
  return gResult;
}

void ReleaseNetlib() {
  std::lock_guard lock(gLock);
  // A release with no users left is ignored.
  if (gUsers == 0 || --gUsers > 0)
    return;
  gApi = netlib::Stubs();
  if (gHandle)
    dlclose(gHandle);
  gHandle = nullptr;
}

// Takes effect only at the next first load.
void SetNetlibFileName(const std::string &name) {
  std::lock_guard lock(gLock);
  gFileName = name;
}
