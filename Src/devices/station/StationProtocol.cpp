/*
 * Builds and parses the station exchange's frames on streams, with each layout kept in one writer
 * and its matching reader. Replies for the codes IsCompressedReply names go out through a
 * TReplyDeflater, which resets one zlib state for every reply. Queued memory writes are folded per
 * kind and address before sending, travel as write requests, and are applied to an image under
 * their mask when they arrive.
 */
#include "station/StationProtocol.h"

#include "HWUtilsStreams.h"
#include "rtl/ZStreams.h"

#include <algorithm>
#include <zlib.h>

namespace station {

bool IsCompressedReply(uint8_t request) {
  return request == rqHello || request == rqChanges || request == rqTags ||
         request == rqMoreRoots || request == rqAllChanges;
}

struct TReplyDeflater::TState {
  z_stream Z{};
  std::string Out;
};

// Z{} leaves zalloc, zfree and opaque null, so zlib uses its own allocator. A failed init throws
// before the object exists, so deflateEnd never runs on that stream.
TReplyDeflater::TReplyDeflater() : F(std::make_unique<TState>()) {
  const int r = deflateInit(&F->Z, 9);
  if (r != Z_OK)
    throw ECompressionError("deflateInit " + std::to_string(r));
}

TReplyDeflater::~TReplyDeflater() {
  deflateEnd(&F->Z);
}

// The reset makes each reply a complete zlib stream of its own. Growing Out to deflateBound lets
// the single Z_FINISH call end the stream. Only the produced bytes are sent: with 1000 bytes of
// Out and 700 still in avail_out, 300 go to dest.
void TReplyDeflater::Send(TStream *dest, const std::string &bytes) {
  z_stream &z = F->Z;
  if (deflateReset(&z) != Z_OK)
    throw ECompressionError("deflateReset");
  const uLong bound = deflateBound(&z, static_cast<uLong>(bytes.size()));
  if (F->Out.size() < bound)
    F->Out.resize(bound);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef *>(F->Out.data());
  z.avail_out = static_cast<uInt>(F->Out.size());
  // The bound holds the whole stream: one call finishes it.
  const int r = deflate(&z, Z_FINISH);
  if (r != Z_STREAM_END)
    throw ECompressionError("deflate " + std::to_string(r));
  dest->WriteBuffer(F->Out.data(), static_cast<int64_t>(F->Out.size() - z.avail_out));
}

// The leading 0 is the poll code. The text travels only with a non-zero command, and
// ReadPollReplyBody reads by the same rule.
void WritePollReply(TStream *s, const TPollReply &reply) {
  WriteByte(s, 0);
  WriteDouble(s, false, reply.Time);
  WriteInteger(s, reply.Age);
  WriteByte(s, reply.Command);
  if (reply.Command != 0)
    WriteString(s, reply.Text);
}

TPollReply ReadPollReplyBody(TStream *s) {
  TPollReply reply;
  reply.Time = ReadDouble(s);
  reply.Age = ReadInteger(s);
  reply.Command = ReadByte(s);
  if (reply.Command != 0)
    reply.Text = ReadString(s);
  return reply;
}

// Half of c1 - c0 becomes days when divided by two days' worth of milliseconds. Example:
// serverTime - t0 of 5.3 s and c1 - c0 of 600 ms give 5.3 - 0.3 = 5.0 s, so the result is 5.
int32_t TimeOffsetSeconds(TDateTime serverTime, TDateTime t0, int64_t c0Ms, int64_t c1Ms) {
  const double days = serverTime - t0 - static_cast<double>(c1Ms - c0Ms) / 172800000.0;
  return static_cast<int32_t>(Round(days * 86400.0));
}

// DOS layout: the year since 1980 is in date bits 9-15, the month in 5-8 and the day in 0-4. Hours
// are in time bits 11-15, minutes in 5-10, and halved seconds in 0-4, hence the doubling. Any
// fields EncodeDateTime rejects give 0.
TDateTime DosDateTimeToDateTime(int32_t age) {
  const auto v = static_cast<uint32_t>(age);
  const int date = static_cast<int>(v >> 16), time = static_cast<int>(v & 0xFFFF);
  try {
    return EncodeDateTime(1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11,
                          (time >> 5) & 63, (time & 31) * 2, 0);
  } catch (const std::exception &) {
    return 0;
  }
}

void WriteWriteRequest(TStream *s, int32_t deviceID, const TMemWriteRecord &r) {
  WriteByte(s, rqWrite);
  WriteInteger(s, deviceID);
  WriteWord(s, static_cast<uint16_t>(r.Kind));
  WriteInteger(s, r.Address);
  WriteInteger(s, static_cast<int32_t>(static_cast<uint32_t>(r.Value & 0xFFFFFFFFu)));
  WriteWord(s, 0);
  WriteInteger(s, r.Mask);
}

TMemWriteRecord ReadWriteRequest(TStream *s, int32_t &deviceID) {
  TMemWriteRecord r;
  deviceID = ReadInteger(s);
  r.Kind = static_cast<int16_t>(ReadWord(s));
  r.Address = ReadInteger(s);
  r.Value = static_cast<uint64_t>(static_cast<int64_t>(ReadInteger(s)));
  (void)ReadWord(s);
  r.Mask = ReadInteger(s);
  return r;
}

// Example: r.Value 0x00FF under mask 0x00FF and n.Value 0xAB00 under 0xFF00 give 0xABFF under
// 0xFFFF. A negative mask is sign-extended, so it also takes n's upper 32 value bits.
TMemWriteRecord MergeWriteRecords(const TMemWriteRecord &r, const TMemWriteRecord &n) {
  TMemWriteRecord merged = r;
  const auto nMask = static_cast<uint64_t>(static_cast<int64_t>(n.Mask));
  merged.Value = (r.Value & ~nMask) | (n.Value & nMask);
  merged.Mask = r.Mask | n.Mask;
  return merged;
}

// The limit counts merged records. Three records queued for address 5, then one for 6, with a
// limit of 1, give one record for 5 and leave 6 queued. Only adjacent records fold, and a failed
// Get or Peek ends the batch with what it holds.
std::vector<TMemWriteRecord> TakeWriteBatch(TWriteBuffer &buffer, int limit) {
  std::vector<TMemWriteRecord> batch;
  uint8_t bytes[TMemWriteRecord::Size];
  while (static_cast<int>(batch.size()) < limit && buffer.GetCount() > 0) {
    if (buffer.Get(bytes) <= 0)
      break;
    TMemWriteRecord r = TMemWriteRecord::Decode(bytes);
    // Later records for the same item fold into this one.
    while (buffer.GetCount() > 0 && buffer.Peek(bytes) > 0) {
      const TMemWriteRecord n = TMemWriteRecord::Decode(bytes);
      if (n.Kind != r.Kind || n.Address != r.Address)
        break;
      if (buffer.Get(bytes) <= 0)
        break;
      r = n.Mask == r.Mask ? n : MergeWriteRecords(r, n);
    }
    batch.push_back(r);
  }
  return batch;
}

// Only the six listed kinds write, using the value's low 32 bits, and the result is cut to the
// item width: old byte 0x0F, mask 0xF0 and value 0xA5 give 0xAF. An item type the switch does not
// name is left unchanged and still gives true.
bool ApplyMaskedWrite(TMemory &memory, const TMemWriteRecord &r) {
  const uint32_t mask = static_cast<uint32_t>(r.Mask);
  const uint32_t value = static_cast<uint32_t>(r.Value & 0xFFFFFFFFu);
  const bool bit = r.Kind == wrkBit;
  if (!bit && r.Kind != wrkWord && r.Kind != wrkDWord && r.Kind != wrkFloat &&
      r.Kind != wrkDouble && r.Kind != wrkByte)
    return false;
  const int a = r.Address;
  switch (memory.ItemType()) {
  case ScadaEnums::memByte:
    memory.SetByte(a, static_cast<uint8_t>((memory.GetByte(a) & ~mask) | (value & mask)));
    break;
  case ScadaEnums::memWord:
    memory.SetWord(a, static_cast<uint16_t>((memory.GetWord(a) & ~mask) | (value & mask)));
    break;
  case ScadaEnums::memDword:
    memory.SetDWord(a, (memory.GetDWord(a) & ~mask) | (value & mask));
    break;
  case ScadaEnums::memFloat:
    if (bit)
      memory.SetFloat(a, (value & mask) != 0 ? 1.0f : 0.0f);
    else
      memory.SetDWord(a, (memory.GetDWord(a) & ~mask) | (value & mask));
    break;
  }
  return true;
}

void WriteConnectionList(TStream *s, const std::vector<TConnectionEntry> &list) {
  const size_t count = std::min<size_t>(list.size(), MaxConnectionEntries);
  WriteByte(s, static_cast<uint8_t>(count));
  for (size_t i = 0; i < count; ++i) {
    WriteInteger(s, list[i].ID);
    WriteString(s, list[i].UserName);
    WriteString(s, list[i].Address);
  }
}

std::vector<TConnectionEntry> ReadConnectionList(TStream *s) {
  // The count byte bounds the vector to 255 entries before any string is read.
  std::vector<TConnectionEntry> list(ReadByte(s));
  for (TConnectionEntry &e : list) {
    e.ID = ReadInteger(s);
    e.UserName = ReadString(s);
    e.Address = ReadString(s);
  }
  return list;
}

std::string WorkTimeLine(double workTimeDays) {
  // Rounded to whole seconds and clamped at zero: 1.5 days is 129600 s and gives
  // WorkTime=36:00:00.
  const int64_t s = std::max<int64_t>(0, Round(workTimeDays * 86400.0));
  return Format("WorkTime=%0.2d:%0.2d:%0.2d\r\n", s / 3600, s / 60 % 60, s % 60);
}

std::vector<std::string> StatusTextLines(const std::vector<TStatusUser> &users,
                                         TDateTime startTime, double workTimeDays) {
  std::vector<std::string> lines;
  lines.push_back(Format("UsersCount=%d\r\n", static_cast<int64_t>(users.size())));
  for (const TStatusUser &u : users)
    lines.push_back(Format("ID=%d;NAME=%s;FIO=%s;HELLO_TEXT=%s;AREAL=%s;HOST=%s;IP_LOCAL=%s;"
                           "IP_REMOTE=%s;LOGINTIME=%s;LOGINDATE=%s;PHOTO=%s;\r\n",
                           u.ID, u.Name, u.FIO, u.HelloText, u.Areal, u.Host, u.IPLocal,
                           u.IPRemote, FormatDateTime("hh:nn:ss", u.LoginTime),
                           FormatDateTime("dd.mm.yyyy", u.LoginTime), u.Photo));
  lines.push_back("StartTime=" + FormatDateTime("dd.mm.yyyy hh:nn:ss", startTime) + "\r\n");
  lines.push_back(WorkTimeLine(workTimeDays));
  return lines;
}

// Only the space character is dropped, and inside entries too: "a, b;;c d" gives "a", "b" and
// "cd".
std::vector<std::string> ParseAllowedClients(const std::string &text) {
  std::vector<std::string> list;
  std::string entry;
  auto flush = [&] {
    if (!entry.empty())
      list.push_back(entry);
    entry.clear();
  };
  for (char c : text) {
    if (c == ';' || c == ',')
      flush();
    else if (c != ' ')
      entry += c;
  }
  flush();
  return list;
}

std::string JoinAllowedClients(const std::vector<std::string> &list) {
  std::string text;
  for (const std::string &e : list) {
    if (!text.empty())
      text += ';';
    text += e;
  }
  return text;
}

// An unfiltered or empty list admits everyone, and the two loopback forms pass untrimmed. Other
// addresses are trimmed and matched against each trimmed entry with CompareText.
bool IsAllowedIn(const std::vector<std::string> &list, bool filtered, const std::string &address) {
  if (!filtered || list.empty() || address == "localhost" || address == "127.0.0.1")
    return true;
  const std::string wanted = Trim(address);
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string &e) { return CompareText(Trim(e), wanted) == 0; });
}

} // namespace station
