// Window messages as the framework passes them between objects: the message
// record, the platform's own numbers the framework uses, and the receiver
// interface. The framework's own numbers (0x84C-0x896) and what each of their
// parameters carries are in ScadaMessages.h.
#pragma once

#include <QObject>
#include <cstdint>

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// One message. WParam and LParam are pointer-sized: they carry object
// addresses, text pointers (zero-terminated UTF-8) or integers.
struct TMessage {
  uint32_t Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
  // Set when a posted copy is delivered and WParam is an object: the address
  // the object had when the message was posted. WParam itself is cleared when
  // the object was destroyed before delivery; the key still identifies it. It
  // may be compared, never dereferenced.
  uintptr_t WKey = 0;
};

// The address that identifies WParam's object: the posted key when there is
// one, else WParam itself.
inline uintptr_t WParamKey(const TMessage &m) {
  return m.WKey ? m.WKey : m.WParam;
}

// Platform message numbers the framework uses.
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_NOTIFY = 0x004E;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;

// Anything that handles messages through one virtual entry. Dispatch runs in
// the caller's thread (a send); posting goes through the GUI thread's queue.
class TMessageReceiver {
public:
  virtual ~TMessageReceiver() = default;
  virtual void Dispatch(TMessage &Message) = 0;
  // A receiver that is not a widget may declare that its handler can run in
  // any thread; notices from workers then reach it directly. Every other
  // receiver gets them in the GUI thread.
  virtual bool ThreadSafeDispatch() const { return false; }
  // Dispatch of {Msg, WParam, LParam} in the caller's thread; returns Result.
  LRESULT Perform(uint32_t Msg, WPARAM WParam, LPARAM LParam) {
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    Dispatch(m);
    return m.Result;
  }
};

// Parameter helpers: an object travels as its QObject address, a text as a
// pointer to its first byte.
inline WPARAM ObjectParam(const QObject *o) {
  return reinterpret_cast<WPARAM>(o);
}
inline WPARAM TextParam(const char *s) {
  return reinterpret_cast<WPARAM>(s);
}
inline QObject *ParamQObject(uintptr_t v) {
  return reinterpret_cast<QObject *>(v);
}
template <class T> T *ParamObject(uintptr_t v) {
  return static_cast<T *>(ParamQObject(v));
}
inline const char *ParamText(uintptr_t v) {
  return reinterpret_cast<const char *>(v);
}
