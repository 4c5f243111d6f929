// The station data exchange's frames, as functions over streams so that they
// are built and checked without a socket: request codes, the poll reply, the
// write records and their merging on the client, the masked write of a
// virtual device's image, the connection list, the status text and the
// allowed-peer list. Everything read from the network is bounded: counts and
// nesting are checked before anything is allocated.
#pragma once

#include "engine/HWDevMemory.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace station {

// Request codes (the first byte of every request).
enum : uint8_t {
  rqPoll = 0,
  rqHello = 1,
  rqChanges = 3,
  rqKeepAlive = 5,
  rqTags = 7,
  rqWrite = 9,
  rqEndWrite = 13,
  rqLogin = 15,
  rqMoreRoots = 17,
  rqBeginWrite = 19,
  rqChat = 21,
  rqLogout = 24,
  rqPushPeriod = 26,
  rqAllChanges = 28,
  rqDisconnectAll = 30,
  rqRestartConfig = 32,
  rqLeave = 34,
  rqBackupUsers = 36,
  rqCloseConfig = 38,
  rqReloadUsers = 40,
  rqConnectionList = 67,
};

// Replies that travel as one zlib stream each; the others are raw.
bool IsCompressedReply(uint8_t request);

// Packs each reply as one whole zlib stream (level 9), reusing one deflater:
// a new one per reply sets up and frees its quarter megabyte of state every
// time, which with many stations asking every half second is most of the
// server's work. One per connection (not thread-safe).
class TReplyDeflater {
public:
  TReplyDeflater();
  ~TReplyDeflater();
  TReplyDeflater(const TReplyDeflater &) = delete;
  TReplyDeflater &operator=(const TReplyDeflater &) = delete;
  // Writes the compressed bytes into dest.
  void Send(TStream *dest, const std::string &bytes);

private:
  struct TState;
  std::unique_ptr<TState> F;
};

// Bounds of what a peer may make us build.
constexpr int32_t MaxTreeDepth = 64;
constexpr int32_t MaxTreeCount = 100000;
constexpr int32_t MaxConnectionEntries = 255;

// ---- poll
struct TPollReply {
  TDateTime Time = 0;
  int32_t Age = 0;
  uint8_t Command = 0;
  std::string Text;
};
void WritePollReply(TStream *s, const TPollReply &reply);
// Everything after the leading byte 0 (read by the caller, which notes the
// clock when it arrives).
TPollReply ReadPollReplyBody(TStream *s);

// The server's clock minus ours at half the round trip, in whole seconds:
// t0 and c0 noted before the request, c1 when the reply's first byte came.
int32_t TimeOffsetSeconds(TDateTime serverTime, TDateTime t0, int64_t c0Ms, int64_t c1Ms);

// The packed DOS date and time of a file age (date in the high 16 bits).
TDateTime DosDateTimeToDateTime(int32_t age);

// ---- writes
// Request 9 after its code: device ID, kind, address, the low 32 bits of the
// value, the word 0 and the mask.
void WriteWriteRequest(TStream *s, int32_t deviceID, const TMemWriteRecord &r);
// The fields of a request 9 after its code; the value is sign-extended.
TMemWriteRecord ReadWriteRequest(TStream *s, int32_t &deviceID);

// Takes at most limit records from the buffer, merging each with the next
// one queued for the same kind and address: equal masks keep the later
// record, different ones are joined over 64 bits (masks sign-extended).
std::vector<TMemWriteRecord> TakeWriteBatch(TWriteBuffer &buffer, int limit);
// One merge step: r followed by n (same kind and address).
TMemWriteRecord MergeWriteRecords(const TMemWriteRecord &r, const TMemWriteRecord &n);

// Applies a received record to an image at once: (old and not mask) or
// (value and mask) through the setter of the image's item type (a float
// image through the double-word setter; kind 11 writes 1.0 or 0.0 there).
// False for a kind that writes nothing.
bool ApplyMaskedWrite(TMemory &memory, const TMemWriteRecord &r);

// ---- connection list (request 67)
struct TConnectionEntry {
  int32_t ID = 0;
  std::string UserName;
  std::string Address;
};
// At most 255 entries are written, the count byte matching them.
void WriteConnectionList(TStream *s, const std::vector<TConnectionEntry> &list);
std::vector<TConnectionEntry> ReadConnectionList(TStream *s);

// ---- status text ("??")
struct TStatusUser {
  int32_t ID = 0;
  std::string Name, FIO, HelloText, Areal, Host, IPLocal, IPRemote, Photo;
  TDateTime LoginTime = 0;
};
// The lines of the status text, each ending in "\r\n".
std::vector<std::string> StatusTextLines(const std::vector<TStatusUser> &users,
                                         TDateTime startTime, double workTimeDays);
// "WorkTime=hh:mm:ss\r\n" with the hours not wrapped at 24.
std::string WorkTimeLine(double workTimeDays);

// ---- allowed peers
// Split at ";" and ",", spaces removed, empty entries dropped.
std::vector<std::string> ParseAllowedClients(const std::string &text);
std::string JoinAllowedClients(const std::vector<std::string> &list);
bool IsAllowedIn(const std::vector<std::string> &list, bool filtered, const std::string &address);

} // namespace station
