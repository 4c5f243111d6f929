// The station exchange's frames without a socket: the poll reply, the clock
// offset, the client's write merging over a real write buffer, the masked
// writes into each image type, the connection list's bound, the status text
// and the allowed-peer list, and the class filter of records from the wire.
#include "HWUtilsStreams.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "items/HWLoadFilter.h"
#include "items/HWRoots.h"
#include "rtl/Classes.h"
#include "station/HWServerSock.h"
#include "station/StationProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <zlib.h>

using namespace station;

namespace {

// Fills a write record field by field; Mask -1 selects every bit.
TMemWriteRecord Rec(int16_t kind, int32_t address, uint64_t value, int32_t mask) {
  TMemWriteRecord r;
  r.Kind = kind;
  r.Address = address;
  r.Value = value;
  r.Mask = mask;
  return r;
}

// The buffer takes the record in its encoded Size-byte form; the ASSERT ends only this helper, so
// the calling test keeps running after a refused store.
void Put(TWriteBuffer &buffer, const TMemWriteRecord &r) {
  uint8_t bytes[TMemWriteRecord::Size];
  r.Encode(bytes);
  ASSERT_EQ(buffer.Put(bytes), wpStored);
}

} // namespace

TEST(StationProtocol, PollReplyTravelsWithItsCommandText) {
  // One reply without a command, and one with command 3 and a text that goes out in code-page
  // bytes.
  const TPollReply cases[] = {{46000.5, 0x5A3C1234, 0, ""}, {46001.25, -1, 3, "Сервер ініціював"}};
  for (const TPollReply &c : cases) {
    TMemoryStream s;
    WritePollReply(&s, c);
    // byte 0, double, int32, byte, and the string (16 code-page bytes) only
    // with a command.
    EXPECT_EQ(s.Size(), 14 + (c.Command ? 4 + 16 : 0));
    s.SetPosition(0);
    EXPECT_EQ(ReadByte(&s), 0);
    // The leading zero byte has already been read, so only the body is parsed.
    const TPollReply back = ReadPollReplyBody(&s);
    EXPECT_EQ(back.Time, c.Time);
    EXPECT_EQ(back.Age, c.Age);
    EXPECT_EQ(back.Command, c.Command);
    EXPECT_EQ(back.Text, c.Text);
  }
}

TEST(StationProtocol, ClockOffsetIsTakenAtHalfTheRoundTrip) {
  struct {
    double ServerMinusLocalS;
    int64_t RoundTripMs;
    int32_t Expected;
  } cases[] = {{10.0, 0, 10}, {10.0, 2000, 9}, {-5.0, 0, -5}, {0.4, 0, 0}, {0.0, 3000, -2}};
  for (const auto &c : cases) {
    const TDateTime t0 = 46000.0;
    // Local time t0 is taken at tick 1000 and the reply arrives rt ms later, so half of rt is
    // taken off the difference: 10 s with 2000 ms gives 10 − 1 = 9, 0 s with 3000 ms gives −1.5,
    // expected as −2, and 0.4 s is expected as 0.
    EXPECT_EQ(TimeOffsetSeconds(t0 + c.ServerMinusLocalS / 86400.0, t0, 1000, 1000 + c.RoundTripMs),
              c.Expected)
        << c.ServerMinusLocalS << " " << c.RoundTripMs;
  }
}

TEST(StationProtocol, WriteRequestCarriesTheLowWordsAndSignExtendsOnArrival) {
  TMemoryStream s;
  WriteWriteRequest(&s, 77, Rec(wrkWord, 12, 0xFFFFFFFFFFFFFFFEull, 0x00FF));
  // 21 bytes in all; only the low 32 bits of the value travel, and 0xFFFFFFFE comes back as
  // 0xFFFFFFFFFFFFFFFE because the reader sign-extends it.
  ASSERT_EQ(s.Size(), 1 + 4 + 2 + 4 + 4 + 2 + 4);
  s.SetPosition(0);
  EXPECT_EQ(ReadByte(&s), rqWrite);
  int32_t id = 0;
  const TMemWriteRecord r = ReadWriteRequest(&s, id);
  EXPECT_EQ(id, 77);
  EXPECT_EQ(r.Kind, wrkWord);
  EXPECT_EQ(r.Address, 12);
  EXPECT_EQ(r.Value, 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(r.Mask, 0x00FF);
}

TEST(StationProtocol, QueuedWritesMergeBeforeTheyGoOut) {
  struct TCase {
    const char *What;
    std::vector<TMemWriteRecord> Queued;
    std::vector<std::vector<TMemWriteRecord>> Batches;
  };
  std::vector<TMemWriteRecord> sixty;
  for (int i = 0; i < 60; ++i)
    sixty.push_back(Rec(wrkWord, i, static_cast<uint64_t>(i), -1));
  // Masks joined: 0x0012 under 0x00FF and 0x3400 under 0xFF00 give 0x3412 under 0xFFFF. Sign
  // extension: −16 covers every bit except the low four, so the second write keeps the first one's
  // low nibble 1, giving 0xFFFFFFFF22222221 under mask −1.
  const TCase cases[] = {
      {"masks joined",
       {Rec(wrkWord, 5, 0x0012, 0x00FF), Rec(wrkWord, 5, 0x3400, 0xFF00)},
       {{Rec(wrkWord, 5, 0x3412, 0xFFFF)}}},
      {"equal masks keep the later",
       {Rec(wrkWord, 5, 1, -1), Rec(wrkWord, 5, 2, -1)},
       {{Rec(wrkWord, 5, 2, -1)}}},
      {"other address or kind stays apart",
       {Rec(wrkWord, 5, 1, -1), Rec(wrkWord, 6, 2, -1), Rec(wrkBit, 6, 1, 1)},
       {{Rec(wrkWord, 5, 1, -1), Rec(wrkWord, 6, 2, -1), Rec(wrkBit, 6, 1, 1)}}},
      {"negative mask sign-extends over 64 bits",
       {Rec(wrkDWord, 1, 0x1111111111111111ull, 0x0F), Rec(wrkDWord, 1, 0xFFFFFFFF22222222ull, -16)},
       {{Rec(wrkDWord, 1, 0xFFFFFFFF22222221ull, -1)}}},
  };
  auto check = [](const char *what, const std::vector<TMemWriteRecord> &queued,
                  const std::vector<std::vector<TMemWriteRecord>> &batches) {
    // Sized the way the device memory sizes its own write buffer, so the merge is tested on the
    // same kind of buffer.
    TWriteBuffer buffer(TMemWriteRecord::Size, TMemory::WriteRecordCapacity);
    for (const auto &r : queued)
      Put(buffer, r);
    for (const auto &want : batches) {
      // At most 50 records per batch; each batch takes merged records in the order they were
      // queued.
      const auto got = TakeWriteBatch(buffer, 50);
      ASSERT_EQ(got.size(), want.size()) << what;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Kind, want[i].Kind) << what << " " << i;
        EXPECT_EQ(got[i].Address, want[i].Address) << what << " " << i;
        EXPECT_EQ(got[i].Value, want[i].Value) << what << " " << i;
        EXPECT_EQ(got[i].Mask, want[i].Mask) << what << " " << i;
      }
    }
    // Every queued record must have left the buffer after the listed batches.
    EXPECT_EQ(buffer.GetCount(), 0) << what;
  };
  for (const TCase &c : cases)
    check(c.What, c.Queued, c.Batches);
  // Sixty records to different items: fifty in one pass, ten in the next.
  std::vector<TMemWriteRecord> first(sixty.begin(), sixty.begin() + 50),
      second(sixty.begin() + 50, sixty.end());
  // Sixty different addresses cannot merge, so the limit splits them into 50 and then 10.
  check("60 -> 50 + 10", sixty, {first, second});
}

// A word item with a word write under 0x00FF turns 0x1234 into 0x12CD; a double write onto a word
// keeps 0x1234 outside mask 0xF000, giving 0xF234; a bit write into a float image stores 1.0f or
// 0.0f; unknown kind 7 is refused and leaves the item as it was.
TEST(StationProtocol, MaskedWritesFollowTheImageType) {
  struct TCase {
    ScadaEnums::TMemItemType Type;
    int16_t Kind;
    uint32_t Old;
    uint64_t Value;
    int32_t Mask;
    bool Applied;
    uint32_t Expected; // the item's bits afterwards
  } cases[] = {
      {ScadaEnums::memWord, wrkWord, 0x1234, 0xABCD, 0x00FF, true, 0x12CD},
      {ScadaEnums::memWord, wrkDouble, 0x1234, 0xFFFF, 0xF000, true, 0xF234},
      {ScadaEnums::memWord, wrkBit, 0x0000, 1, 0x0001, true, 0x0001},
      {ScadaEnums::memByte, wrkByte, 0xF0, 0x0F, 0x0C, true, 0xFC},
      {ScadaEnums::memDword, wrkDWord, 0x11112222, 0xFFFFFFFFFFFF0000ull, 0x00FFFF00, true,
       0x11FF0022},
      {ScadaEnums::memFloat, wrkFloat, 0, 0x3FC00000, -1, true, 0x3FC00000}, // 1.5f
      {ScadaEnums::memFloat, wrkBit, 0, 1, 1, true, 0x3F800000},             // 1.0f
      {ScadaEnums::memFloat, wrkBit, 0x3F800000, 0, 1, true, 0},             // 0.0f
      {ScadaEnums::memWord, 7, 0x1234, 0, -1, false, 0x1234},
  };
  for (const TCase &c : cases) {
    TMemory m(TMemTypeSet(), c.Type, 16, 16);
    {
      TMemoryUpdate u(m);
      // The item is zeroed first, so the bytes that the narrower byte and word types leave unset
      // start at zero.
      m.SetDWord(3, 0); // clear
      switch (c.Type) {
      case ScadaEnums::memByte:
        m.SetByte(3, static_cast<uint8_t>(c.Old));
        break;
      case ScadaEnums::memWord:
        m.SetWord(3, static_cast<uint16_t>(c.Old));
        break;
      default:
        m.SetDWord(3, c.Old);
      }
      // The write and its check both happen while u is alive; the value is read back only after
      // its block closes.
      EXPECT_EQ(ApplyMaskedWrite(m, Rec(c.Kind, 3, c.Value, c.Mask)), c.Applied) << c.Kind;
    }
    uint32_t got = 0;
    switch (c.Type) {
    case ScadaEnums::memByte:
      got = m.GetByte(3);
      break;
    case ScadaEnums::memWord:
      got = m.GetWord(3);
      break;
    default:
      got = m.GetDWord(3);
    }
    EXPECT_EQ(got, c.Expected) << "type " << c.Type << " kind " << c.Kind;
  }
}

TEST(StationProtocol, ConnectionListCountMatchesItsEntries) {
  // 300 entries come back as the first 255, and the reader must then stand at the stream's end,
  // with nothing left behind.
  for (size_t n : {size_t(0), size_t(3), size_t(255), size_t(300)}) {
    std::vector<TConnectionEntry> list;
    for (size_t i = 0; i < n; ++i)
      list.push_back({static_cast<int32_t>(i + 10), i % 2 ? "user" : "", "127.0.0.1"});
    TMemoryStream s;
    WriteConnectionList(&s, list);
    s.SetPosition(0);
    const auto back = ReadConnectionList(&s);
    ASSERT_EQ(back.size(), std::min<size_t>(n, 255));
    EXPECT_EQ(s.Position(), s.Size()) << n;
    for (size_t i = 0; i < back.size(); ++i) {
      EXPECT_EQ(back[i].ID, list[i].ID);
      EXPECT_EQ(back[i].UserName, list[i].UserName);
    }
  }
}

TEST(StationProtocol, StatusTextLines) {
  struct {
    double Days;
    const char *Line;
  } work[] = {{(30 * 3600 + 5 * 60 + 7) / 86400.0, "WorkTime=30:05:07\r\n"},
              {0, "WorkTime=00:00:00\r\n"},
              {(59.6) / 86400.0, "WorkTime=00:01:00\r\n"},
              {(100 * 3600.0) / 86400.0, "WorkTime=100:00:00\r\n"}};
  for (const auto &c : work)
    EXPECT_EQ(WorkTimeLine(c.Days), c.Line);
  TStatusUser u;
  u.ID = 12;
  u.Name = "oper";
  u.FIO = "Іван";
  u.IPRemote = "10.0.0.7";
  u.LoginTime = EncodeDateTime(2026, 3, 4, 5, 6, 7, 0);
  // Started at 01:02:03 and running for 1.0 day, so the work time reads 24:00:00; fields the user
  // lacks come out empty.
  const auto lines = StatusTextLines({u}, EncodeDateTime(2026, 3, 4, 1, 2, 3, 0), 1.0);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "UsersCount=1\r\n");
  EXPECT_EQ(lines[1], "ID=12;NAME=oper;FIO=Іван;HELLO_TEXT=;AREAL=;HOST=;IP_LOCAL=;"
                      "IP_REMOTE=10.0.0.7;LOGINTIME=05:06:07;LOGINDATE=04.03.2026;PHOTO=;\r\n");
  EXPECT_EQ(lines[2], "StartTime=04.03.2026 01:02:03\r\n");
  EXPECT_EQ(lines[3], "WorkTime=24:00:00\r\n");
}

TEST(StationProtocol, UnknownQueryTextShowsTheByte) {
  EXPECT_EQ(Format("Хост %s - незрозумілий запит=0x%02x", "1.2.3.4", 0x58),
            "Хост 1.2.3.4 - незрозумілий запит=0x58");
  // With this Format, "%02x" pads 5 with a space, so the expected text is "0x 5".
  EXPECT_EQ(Format("0x%02x", 5), "0x 5");
}

TEST(StationProtocol, AllowedClients) {
  // Commas and semicolons both separate entries; spaces around an entry are trimmed and empty
  // entries dropped, and the join uses ';'.
  EXPECT_EQ(JoinAllowedClients(ParseAllowedClients(" a.host , 10.0.0.1; b ;;")), "a.host;10.0.0.1;b");
  const auto list = ParseAllowedClients("PLANT-PC;10.0.0.1");
  struct {
    std::vector<std::string> List;
    bool Filtered;
    const char *Address;
    bool Allowed;
  } cases[] = {
      {list, false, "10.9.9.9", true},  {list, true, "10.9.9.9", false},
      {list, true, "10.0.0.1", true},   {list, true, "plant-pc", true},
      {list, true, " Plant-PC ", true}, {list, true, "localhost", true},
      {list, true, "127.0.0.1", true},  {{}, true, "10.9.9.9", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(IsAllowedIn(c.List, c.Filtered, c.Address), c.Allowed) << c.Address;
  THWServerSocket server;
  server.SetAllowedClients(" x , y;z ");
  EXPECT_EQ(server.GetAllowedClients(), "x;y;z");
  // Defaults of a fresh server: a 15000 ms timeout, 50 clients, every interface, no listening
  // socket yet and filtering off.
  EXPECT_EQ(server.TimeOut(), 15000);
  EXPECT_EQ(server.MaxClientCount(), 50);
  EXPECT_EQ(server.IP_Addres(), "0.0.0.0");
  EXPECT_EQ(server.ListenSocket(), -1);
  EXPECT_EQ(server.MinUpdatePeriod(), 50);
  EXPECT_FALSE(server.AllowedClientsFiltered());
}

TEST(StationProtocol, PackedFileAgeGivesItsTime) {
  // 2026-12-16 01:02:04: date (46 << 9 | 12 << 5 | 16), time (1 << 11 | 2 << 5 | 2).
  const int32_t age = static_cast<int32_t>((46u << 9 | 12u << 5 | 16u) << 16 | (1u << 11 | 2u << 5 | 2u));
  EXPECT_EQ(FormatDateTime("yyyy.mm.dd hh:nn:ss", DosDateTimeToDateTime(age)), "2026.12.16 01:02:04");
}

TEST(StationProtocol, RecordsOfOtherClassesAreRefusedBeforeCreation) {
  TMemoryStream s;
  {
    TTagsRoot root;
    THWItem *server = new THWServerSocket("S");
    root.Children().Add(server);
    SetItemParent(server, &root);
    root.SaveToStream(&s);
  }
  s.SetPosition(0);
  // While the filter object lives, Load accepts only the listed classes, so the saved server
  // record inside the root throws before any server item is made.
  TLoadClassFilter filter({"TTagsRoot", "TTag"});
  EXPECT_THROW(THWItem::Load(&s, nullptr), EScadaError);
  EXPECT_TRUE(TLoadClassFilter::Allows("TTag"));
  EXPECT_FALSE(TLoadClassFilter::Allows("THWServerSocket"));
}

TEST(StationProtocol, ReusedDeflaterPacksEachReplyAsOneWholeStream) {
  TReplyDeflater deflater;
  const std::string replies[] = {std::string(5000, 'a') + "tail", "", std::string(3, '\x07'),
                                 std::string(70000, 'b')};
  TMemoryStream wire;
  for (const std::string &r : replies)
    deflater.Send(&wire, r);
  // Level 9 header; each stream ends where the next begins and inflates to
  // its reply on its own.
  const std::string &bytes = wire.Bytes();
  EXPECT_EQ(bytes.substr(0, 2), std::string("\x78\xDA"));
  size_t at = 0;
  for (const std::string &r : replies) {
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    std::string got(r.size() + 16, '\0');
    // Each stream is inflated on its own from where the last one ended; Z_FINISH with only 16
    // spare output bytes requires the whole stream to end there, and at then moves past the input
    // consumed.
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data() + at));
    z.avail_in = static_cast<uInt>(bytes.size() - at);
    z.next_out = reinterpret_cast<Bytef *>(got.data());
    z.avail_out = static_cast<uInt>(got.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    got.resize(got.size() - z.avail_out);
    at = bytes.size() - z.avail_in;
    inflateEnd(&z);
    EXPECT_EQ(got, r);
  }
  // The streams must fill the wire exactly, with no bytes left after the last one.
  EXPECT_EQ(at, bytes.size());
}
