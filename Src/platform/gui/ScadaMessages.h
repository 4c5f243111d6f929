// The framework's message numbers (0x84C-0x896) and, per number, what its
// parameters carry, so that every post can copy what must outlive the sender:
// texts are copied into the posted message, objects travel as guarded
// references (QObject), streams as copies of their bytes. The numbers 0x84E,
// 0x851-0x854, 0x867 and 0x87B carry no meaning and stay unused.
//
// Kept beside Messages.h because the form class re-posts notices from other
// threads and must copy them by this table.
#pragma once

#include "gui/Messages.h"

#include <cstdint>

// Requests to the marshalling window.
constexpr uint32_t WM_SYNC_METHOD = 0x84C;
constexpr uint32_t WM_SYNC_DESTROY = 0x84D;
constexpr uint32_t WM_SYNC_CALL2 = 0x84E;
constexpr uint32_t WM_SYNC_CONTROL = 0x84F;
constexpr uint32_t WM_SYNC_PROC = 0x850;

// Framework notices.
constexpr uint32_t WM_FIRST_NOTICE = 0x855;
constexpr uint32_t WM_ITEM_CHANGED = 0x856;
constexpr uint32_t WM_TAG_TICK = 0x857;
constexpr uint32_t WM_TAG_REFRESH = 0x858;
constexpr uint32_t WM_TAG_CHANGED = 0x859;
constexpr uint32_t WM_TAG_UPDATE = 0x85A;
constexpr uint32_t WM_CONFIG_LOADING = 0x85B;
constexpr uint32_t WM_INIT_ALL = 0x85C;
constexpr uint32_t WM_START_BEGIN = 0x85D;
constexpr uint32_t WM_START_DONE = 0x85E;
constexpr uint32_t WM_STOP_BEGIN = 0x85F;
constexpr uint32_t WM_TAG_DESTROYED = 0x860;
constexpr uint32_t WM_SERVER_CONNECT = 0x861;
constexpr uint32_t WM_TAGLIST_REQUEST = 0x862;
constexpr uint32_t WM_SERVER_DISCONNECT = 0x863;
constexpr uint32_t WM_START_PROGRESS = 0x864;
constexpr uint32_t WM_CONFIG_BEFORE_LOAD = 0x865;
constexpr uint32_t WM_CONFIG_NOTE = 0x866;
constexpr uint32_t WM_STATUS_TEXT = 0x868;
constexpr uint32_t WM_TAGS_REBIND = 0x869;
constexpr uint32_t WM_LOGIN_START = 0x86A;
constexpr uint32_t WM_FORM_BROADCAST = 0x86B;
constexpr uint32_t WM_USER_CHANGED = 0x86C;
constexpr uint32_t WM_SETTINGS_REQUEST = 0x86D;
constexpr uint32_t WM_ADDRESS_DENIED = 0x86E;
constexpr uint32_t WM_SHIFT_LOGOUT = 0x86F;
constexpr uint32_t WM_USERLIST_REQUEST = 0x870;
constexpr uint32_t WM_STOP_DONE = 0x871;
constexpr uint32_t WM_ID_REASSIGNED = 0x872;
constexpr uint32_t WM_RESTART_CONFIG = 0x873;
constexpr uint32_t WM_DONE_BEGIN = 0x874;
constexpr uint32_t WM_DONE_END = 0x875;
constexpr uint32_t WM_CONFIG_LOADED = 0x876;
constexpr uint32_t WM_DB_CONNECT = 0x877;
constexpr uint32_t WM_CONFIG_TEXT = 0x878;
constexpr uint32_t WM_FIND_RESULT = 0x879;
constexpr uint32_t WM_FIND_DONE = 0x87A;
constexpr uint32_t WM_CHAT_USERS = 0x87C;
constexpr uint32_t WM_CHAT_MESSAGE = 0x87D;
constexpr uint32_t WM_LOG_ERROR = 0x87E;
constexpr uint32_t WM_DB_DISCONNECT = 0x87F;
constexpr uint32_t WM_TIME_OFFSET = 0x880;
constexpr uint32_t WM_CLIENT_CONNECTED = 0x881;
constexpr uint32_t WM_CLIENT_LOGIN = 0x882;
constexpr uint32_t WM_CLIENT_LOGOUT = 0x883;
constexpr uint32_t WM_CLIENT_DISCONNECTED = 0x884;
constexpr uint32_t WM_CLIENT_USERLIST = 0x885;
constexpr uint32_t WM_SERVER_TEXT = 0x886;
constexpr uint32_t WM_ID_CONFLICT = 0x887;
constexpr uint32_t WM_TAG_TEXT = 0x888;
constexpr uint32_t WM_SMS_TEXT = 0x889;
constexpr uint32_t WM_SPLASH_TEXT = 0x88A;
constexpr uint32_t WM_LOG_TEXT = 0x88B;
constexpr uint32_t WM_LOG_INFO = 0x88C;
constexpr uint32_t WM_CLOSE_CONFIG = 0x88D;
constexpr uint32_t WM_CONFIG_RELOADED = 0x88E;
constexpr uint32_t WM_SETTINGS_CHANGED = 0x88F;
constexpr uint32_t WM_QUERY_LOGIN = 0x890;
constexpr uint32_t WM_REPLAY_ON = 0x891;
constexpr uint32_t WM_REPLAY_OFF = 0x892;
constexpr uint32_t WM_REPLAY_SPEED = 0x893;
constexpr uint32_t WM_BACKGROUND_CHANGED = 0x894;
constexpr uint32_t WM_OBJECT_CHANGED = 0x895;
constexpr uint32_t WM_INC_ADDRESS = 0x896;

// The notice range: a framework window that gets one of these on another
// thread re-posts it to itself, so its handlers run in the GUI thread.
constexpr uint32_t WM_NOTICE_FIRST = 0x855;
constexpr uint32_t WM_NOTICE_LAST = 0x896;
constexpr bool IsFrameworkNotice(uint32_t msg) {
  return msg >= WM_NOTICE_FIRST && msg <= WM_NOTICE_LAST;
}

// What a parameter carries.
enum class TMsgParamKind : uint8_t {
  Value,     // an integer or flag; copied as it is
  Object,    // a QObject (or nil): guarded reference plus its address as key
  Text,      // a zero-terminated UTF-8 text (or nil): copied
  TextOfLen, // WParam: a text whose byte length is LParam: copied
  Stream,    // a TStream (or nil) the receiver reads: its bytes are copied
};

struct TMessageParamKinds {
  TMsgParamKind W = TMsgParamKind::Value;
  TMsgParamKind L = TMsgParamKind::Value;
};

// The parameter kinds of a framework message; Value/Value for every other
// number. WM_FIRST_NOTICE carries either the system device or a 0/1 flag, so
// it is taken as a value.
constexpr TMessageParamKinds MessageParamKinds(uint32_t msg) {
  using K = TMsgParamKind;
  switch (msg) {
  case WM_ITEM_CHANGED:
  case WM_TAG_CHANGED:
  case WM_TAG_UPDATE:
  case WM_CONFIG_LOADING:
  case WM_INIT_ALL:
  case WM_START_BEGIN:
  case WM_START_DONE:
  case WM_STOP_BEGIN:
  case WM_TAG_DESTROYED:
  case WM_SERVER_CONNECT:
  case WM_TAGLIST_REQUEST:
  case WM_SERVER_DISCONNECT:
  case WM_START_PROGRESS:
  case WM_CONFIG_BEFORE_LOAD:
  case WM_CONFIG_NOTE:
  case WM_TAGS_REBIND:
  case WM_LOGIN_START:
  case WM_USER_CHANGED:
  case WM_SETTINGS_REQUEST:
  case WM_SHIFT_LOGOUT:
  case WM_USERLIST_REQUEST:
  case WM_STOP_DONE:
  case WM_ID_REASSIGNED:
  case WM_RESTART_CONFIG:
  case WM_DONE_BEGIN:
  case WM_DONE_END:
  case WM_DB_CONNECT:
  case WM_FIND_RESULT:
  case WM_DB_DISCONNECT:
  case WM_TIME_OFFSET:
  case WM_CLIENT_CONNECTED:
  case WM_CLIENT_LOGIN:
  case WM_CLIENT_LOGOUT:
  case WM_CLIENT_DISCONNECTED:
  case WM_ID_CONFLICT:
  case WM_SPLASH_TEXT:
  case WM_CONFIG_RELOADED:
  case WM_REPLAY_ON:
  case WM_REPLAY_OFF:
  case WM_REPLAY_SPEED:
  case WM_OBJECT_CHANGED:
    return {K::Object, K::Value};
  case WM_STATUS_TEXT:
    return {K::Object, K::Text};
  case WM_FIND_DONE:
    return {K::Value, K::Text};
  case WM_CHAT_USERS:
  case WM_CHAT_MESSAGE:
    return {K::Object, K::Stream};
  case WM_SERVER_TEXT:
  case WM_TAG_TEXT:
  case WM_SMS_TEXT:
  case WM_LOG_TEXT:
  case WM_CLIENT_USERLIST:
  case WM_LOG_INFO:
  case WM_LOG_ERROR:
    return {K::Text, K::Value};
  case WM_CONFIG_TEXT:
    return {K::TextOfLen, K::Value};
  default:
    return {};
  }
}
