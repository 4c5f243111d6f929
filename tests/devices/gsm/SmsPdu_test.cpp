// The modem item's text coding: PDUs decoded by hand from the SMS-SUBMIT
// layout, swapped-nibble numbers, the packed 7-bit alphabet with its escape
// table, UCS-2 answers and the signal reports.
#include "gsm/HWSMSSend.h"
#include "gsm/SmsPdu.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

namespace {

std::string Repeat(const std::string &hex, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += hex;
  return out;
}

} // namespace

TEST(SmsPdu, SemiOctets) {
  struct {
    const char *Digits, *Expected;
  } cases[] = {
      {"", ""},
      {"12", "21"},
      {"123", "21F3"},
      {"380501234567", "835010325476"},
      {"79161234567", "9761214365F7"},
      {"12a4", ""},
      {"+380", ""},
      {"12 4", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(sms::EncodeSemiOctets(c.Digits), c.Expected) << c.Digits;
}

TEST(SmsPdu, SinglePartsAndAddresses) {
  struct {
    const char *Gateway, *Recipient, *Text, *Pdu;
    int Length;
  } cases[] = {
      // centre "00"; 12 digits: "0C", six octets; 2 text octets per character
      {"", "+380501234567", "Hi", "0011000C91835010325476" "0008C4" "04" "00480069", 18},
      // 12-digit centre: length 7, "91", six octets; it is not counted in L
      {"+380672021111", "380501234567", "Hi",
       "0791836027201111" "11000C91835010325476" "0008C4" "04" "00480069", 18},
      // 11 digits: "0B" and a last octet with an F high nibble
      {"", "79161234567", "A", "0011000B919761214365F7" "0008C4" "02" "0041", 16},
      // an empty text has a user-data length of 0
      {"", "12", "", "0011000291" "21" "0008C4" "00", 9},
      // a centre that is no number leaves the choice to the modem
      {"SMSC", "12", "", "0011000291" "21" "0008C4" "00", 9},
  };
  for (const auto &c : cases) {
    int length = -1;
    EXPECT_EQ(sms::BuildPDU(c.Gateway, c.Recipient, c.Text, length, 0x5A, 1, 1), c.Pdu)
        << c.Recipient;
    EXPECT_EQ(length, c.Length) << c.Recipient;
  }
  int length = -1;
  EXPECT_EQ(sms::BuildPDU("", "+38050x", "Hi", length, 0, 1, 1), "");
  EXPECT_EQ(length, 0);
}

TEST(SmsPdu, LongTextsGoInConcatenatedParts) {
  const std::string a67(67, 'A'), a68(68, 'A');
  ASSERT_EQ(sms::SplitParts(a67).size(), 1u);
  const std::vector<std::string> parts = sms::SplitParts(a68);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], a67);
  EXPECT_EQ(parts[1], "A");
  EXPECT_TRUE(sms::SplitParts("").empty());

  int length = 0;
  EXPECT_EQ(sms::BuildPDU("", "12", a67, length, 0x5A, 1, 1),
            "0011000291210008C4" "86" + Repeat("0041", 67));
  EXPECT_EQ(length, 2 + 2 + 1 + 3 + 1 + 134);
  struct {
    int Part;
    const char *Head;
    std::string Text;
    int Length;
  } cases[] = {
      {1, "0051000291210008C4" "8C" "0500035A0201", Repeat("0041", 67), 9 + 140},
      {2, "0051010291210008C4" "08" "0500035A0202", "0041", 9 + 8},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sms::BuildPDU("", "12", parts[c.Part - 1], length, 0x5A, 2, c.Part), c.Head + c.Text)
        << c.Part;
    EXPECT_EQ(length, c.Length) << c.Part;
  }
}

TEST(SmsPdu, UCS2KeepsCyrillic) {
  EXPECT_EQ(sms::EncodeUCS2(Utf8ToAnsi("Привіт")), "041F04400438043204560442");
  EXPECT_EQ(sms::EncodeUCS2(Utf8ToAnsi("Є€ 1")), "040420AC00200031");
  EXPECT_EQ(sms::DecodeUCS2("041F04400438043204560442"), "Привіт");
  EXPECT_EQ(sms::DecodeUCS2("D83DDE00"), "\xF0\x9F\x98\x80"); // a surrogate pair
}

TEST(SmsPdu, SevenBitVectorsAndEscapes) {
  int septets = 0;
  EXPECT_EQ(sms::Encode7Bit("*111#", septets), "AA582C3602");
  EXPECT_EQ(septets, 5);
  // The last octet's spare bits would add a NUL: dropped.
  EXPECT_EQ(sms::Decode7Bit("AA582C3602"), "*111#");
  EXPECT_EQ(sms::Decode7Bit("C2303BEC1E97413199AB0603"), "Balance 12.50");

  // Each escaped character: ESC and its code both ways.
  const std::string euro = Utf8ToAnsi("€");
  struct {
    std::string Plain;
    int Escaped;
  } table[] = {{"[", 60}, {"\\", 47}, {"]", 62}, {"^", 20}, {"{", 40},
               {"|", 64}, {"}", 41},  {"~", 61}, {euro, 101}};
  for (const auto &c : table) {
    const std::string hex = sms::Encode7Bit(c.Plain, septets);
    EXPECT_EQ(septets, 2) << c.Plain;
    EXPECT_EQ(sms::Encode7Bit(std::string("\x1B") + char(c.Escaped), septets), hex) << c.Plain;
    EXPECT_EQ(sms::Decode7Bit(hex), c.Plain) << c.Plain;
  }
  // A form feed goes out as ESC 10 and comes back as CR.
  EXPECT_EQ(sms::Decode7Bit(sms::Encode7Bit("a\fb", septets)), "a\rb");
  EXPECT_EQ(septets, 4);
}

TEST(SmsPdu, SevenBitRoundTripAndPadding) {
  int septets = 0;
  for (const std::string text : {"", "1", "1234567", "12345678", "Hello, world!", "abc\rdef"}) {
    EXPECT_EQ(sms::Decode7Bit(sms::Encode7Bit(text, septets)), text) << text;
    EXPECT_EQ(septets, int(text.size()));
  }
  // Seven characters with a CR in the seven spare bits: the CR is padding.
  EXPECT_EQ(sms::Decode7Bit(sms::Encode7Bit("1234567\r", septets)), "1234567");
  // A CR in the text itself stays.
  EXPECT_EQ(sms::Decode7Bit(sms::Encode7Bit("12\r", septets)), "12\r");
}

TEST(SmsPdu, USSDAnswers) {
  struct {
    const char *Answer;
    bool Ok;
    const char *Text;
  } cases[] = {
      {"\r\n+CUSD: 0,\"C2303BEC1E97413199AB0603\",15\r", true, "Balance 12.50"},
      {"+CUSD: 0,\"04110430043B0430043D0441002000310032002E00350030002004330440043D\",72", true,
       "Баланс 12.50 грн"},
      {"+CUSD: 2,\"04110430043B0430043D0441\",74", true, "Баланс"}, // general coding, UCS-2
      {"+CUSD: 0,\"AA582C3602\",0", true, "*111#"},
      {"+CUSD: 4", false, ""},
      {"OK", false, ""},
  };
  for (const auto &c : cases) {
    std::string text;
    EXPECT_EQ(sms::DecodeUSSDAnswer(c.Answer, text), c.Ok) << c.Answer;
    if (c.Ok) {
      EXPECT_EQ(text, c.Text) << c.Answer;
    }
  }
  for (int dcs : {72, 0x48, 0x49, 0x4A, 0x4B})
    EXPECT_TRUE(sms::IsUCS2Scheme(dcs)) << dcs;
  for (int dcs : {0, 15, 0x44, 0x08, 0x88})
    EXPECT_FALSE(sms::IsUCS2Scheme(dcs)) << dcs;
}

TEST(SmsPdu, SignalReports) {
  struct {
    const char *Line;
    int Dbm;
  } cases[] = {{"^RSSI:20", -73},  {"^RSSI: 20 ", -73}, {"^RSSI:0", -113}, {"^RSSI:31", -51},
               {"^RSSI:99", -113}, {"^RSSI:32", -113},  {"^RSSI:-1", -113}, {"^RSSI:x", -113},
               {"^RSSI:", -113}};
  for (const auto &c : cases)
    EXPECT_EQ(sms::RssiFromReport(c.Line), c.Dbm) << c.Line;
}

TEST(SmsPdu, MessageTextsAndSuffixes) {
  using L = TSMSItemLink;
  struct {
    L::TNotifyType Type;
    bool Show;
    const char *Value;
    double Const;
    const char *Expected;
  } cases[] = {
      {L::NT_AnyValue, true, "12.5", 0, "Насос [12.5]"},
      {L::NT_Activate, true, "Увімк", 0, "Насос [Увімк]"},
      {L::NT_Dectivate, true, "0", 0, "Насос [0]"},
      {L::NT_EqualsToNotifyValue, true, "0.5", 0.5, "Насос=[0.5]"},
      {L::NT_GreatenThenNotifyValue, true, "81", 80, "Насос>[80]"},
      {L::NT_LessThenNotifyValue, true, "-3", -2.25, "Насос<[-2.25]"},
      {L::NT_GreatenThenNotifyValue, false, "81", 80, "Насос"},
      {L::NT_AnyValue, true, "", 0, "Насос"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(THWSMSSend::EventText("Насос", c.Type, c.Show, c.Value, c.Const), c.Expected)
        << c.Expected;
  const TDateTime t = EncodeDate(2026, 3, 4) + EncodeTime(5, 6, 7, 0);
  EXPECT_EQ(THWSMSSend::MessageText(t, "Насос [1]"), "26.03.04 05:06:07 Насос [1]");
  EXPECT_EQ(THWSMSSend::MessageText(t, " "), "26.03.04 05:06:07");
}
