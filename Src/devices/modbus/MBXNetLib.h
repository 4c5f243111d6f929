// The Modbus Plus network library, bound at run time by name. Fifteen entry
// points are looked up; an entry point that is missing (or all of them, when
// the library is) gets a stub of the same signature that returns -1, and the
// stub of "ncb_open" returns nil, so a missing library never raises: every
// path opens nil.
#pragma once

#include <string>

namespace netlib {

// A route is the library's control block; byte 1 holds the return code of
// the last operation on it.
using TOpen = void *(*)(const char *path, int slot);
using TClose = int (*)(void *route);
using TSend = int (*)(void *route, int count, const void *data, int timeoutMs);
using TReceiveWait = int (*)(void *route, void *buffer, int timeoutMs);
using TCancel = int (*)(void *route);
using TCall1 = int (*)(void *);
using TCall2 = int (*)(void *, void *);
using TCall3 = int (*)(void *, void *, void *);
using TCall5 = int (*)(void *, void *, void *, void *, void *);

struct TNetlib {
  TOpen ncb_open;
  TClose ncb_close;
  TSend ncb_send;
  TReceiveWait ncb_receive_wait;
  TCancel ncb_cancel;
  TCall1 ncb_reset;
  TCall1 ncb_sa85off;
  TCall2 ncb_status;
  TCall2 ncb_receive;
  TCall5 ncb_send_datagram;
  TCall5 ncb_receive_datagram;
  TCall2 ncb_set_slave_login;
  TCall1 ncb_set_sw_interrupt;
  TCall3 ncb_send_spec_out;
  TCall5 ncb_receive_spec_inp;
};

// The largest reply the library writes into a receive buffer.
constexpr int ReceiveBufferSize = 256;

// Binds the library at path (a name searches as the loader does) into api,
// stubs for what is missing; the handle, or nullptr when the library is
// missing. Not counted: the caller closes the handle.
void *BindNetlib(const std::string &path, TNetlib &api);

} // namespace netlib

// The process's library, loaded by the first caller and unloaded with the
// last release: adapters still polling keep it. Returns the load result
// (0 when loaded) and sets api to the process's table.
int LoadNetlib(const netlib::TNetlib *&api);
void ReleaseNetlib();
// The file the process loads ("libnetlib.so"); tests name another one
// before the first load.
void SetNetlibFileName(const std::string &name);
