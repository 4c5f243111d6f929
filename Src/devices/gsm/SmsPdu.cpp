/*
 * Builds and parses the hex text of GSM SMS PDUs. BuildPDU assembles a SUBMIT PDU with UCS-2 user
 * data, adding a concatenation header when a text has several parts; SplitParts cuts the text into
 * those parts. Encode7Bit and Decode7Bit pack and unpack septets through the extension table in
 * kTables, and DecodeUCS2 turns UTF-16 hex into UTF-8. DecodeUSSDAnswer takes a "+CUSD:" line
 * apart and picks one of the two decoders by its coding scheme, and RssiFromReport maps a signal
 * report to dBm.
 */
#include "gsm/SmsPdu.h"

#include "rtl/CodePage.h"

#include <array>
#include <charconv>
#include <cstdint>

namespace sms {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Writes upper-case hex, high nibble first; only the low 8 bits of v count, so 0x1A5 gives "A5".
void AppendOctet(std::string &out, unsigned v) {
  out.push_back(kHex[(v >> 4) & 0xF]);
  out.push_back(kHex[v & 0xF]);
}

// -1 marks any non-hex character, which is where HexOctets stops.
int HexNibble(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Octets of a hexadecimal text; stops at the first pair that is not hex.
std::vector<uint8_t> HexOctets(std::string_view hex) {
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  // A lone trailing digit is dropped: "4142F" gives two octets.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = HexNibble(hex[i]), lo = HexNibble(hex[i + 1]);
    if (hi < 0 || lo < 0)
      break;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

// Every byte at or below space counts as blank, control codes included.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  return s;
}

// Drops one leading '+', so " +123 " gives "123"; inner spaces stay and later make
// EncodeSemiOctets reject the number.
std::string_view Number(std::string_view s) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+')
    s.remove_prefix(1);
  return Trim(s);
}

constexpr uint8_t kEsc = 27;
// The GSM extension table: code-page code -> the code after ESC.
constexpr std::array<std::pair<uint8_t, uint8_t>, 10> kEscapes{
    {{12, 10}, {91, 60}, {92, 47}, {93, 62}, {94, 20},
     {123, 40}, {124, 64}, {125, 41}, {126, 61}, {136, 101}}};

struct TEscapeTables {
  std::array<int16_t, 256> Out{}; // code-page code -> escaped code, -1: none
  std::array<int16_t, 128> In{};  // escaped code -> code-page code, -1: none
  // Both tables start at -1, then each pair is entered both ways.
  TEscapeTables() {
    Out.fill(-1);
    In.fill(-1);
    for (auto [plain, escaped] : kEscapes) {
      Out[plain] = escaped;
      In[escaped] = plain;
    }
    // A form feed goes out as ESC 10, which comes back as CR.
    In[10] = 13;
  }
};
const TEscapeTables kTables;

} // namespace

// Swaps each digit pair and pads an odd count with F: "12345" gives "2143F5". Empty input or any
// non-digit, space included, gives an empty result, which BuildPDU reads as no number.
std::string EncodeSemiOctets(std::string_view digits) {
  for (char c : digits)
    if (c < '0' || c > '9')
      return {};
  std::string out;
  out.reserve(digits.size() + 1);
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(i + 1 < digits.size() ? digits[i + 1] : 'F');
    out.push_back(digits[i]);
  }
  return out;
}

// Each code-page byte becomes four hex digits, the low 16 bits of its CharOfAnsi value,
// big-endian.
std::string EncodeUCS2(std::string_view codePageText) {
  std::string out;
  out.reserve(codePageText.size() * 4);
  for (unsigned char b : codePageText) {
    const char32_t c = CharOfAnsi(b);
    AppendOctet(out, (c >> 8) & 0xFF);
    AppendOctet(out, c & 0xFF);
  }
  return out;
}

// length receives the octet count without the service-centre part: first octet and reference (2),
// address length and type (2), the address, PID, DCS and validity (3), UDL (1) and the user data.
std::string BuildPDU(std::string_view gateway, std::string_view recipient,
                     std::string_view codePageText, int &length, int reference, int parts,
                     int part) {
  length = 0;
  const std::string_view to = Number(recipient);
  const std::string address = EncodeSemiOctets(to);
  // An unusable recipient gives an empty PDU with length 0.
  if (address.empty())
    return {};
  std::string pdu;
  pdu.reserve(64 + codePageText.size() * 4);
  // A centre number that is no number leaves the choice to the modem.
  const std::string centre = EncodeSemiOctets(Number(gateway));
  if (centre.empty()) {
    pdu += "00";
  } else {
    // The octet count includes the type octet: 11 digits pad to 6 octets, so the count is 07.
    AppendOctet(pdu, static_cast<unsigned>(centre.size() / 2 + 1));
    pdu += "91";
    pdu += centre;
  }
  const bool several = parts > 1;
  // 0x11 is SUBMIT with a relative validity period; 0x51 also sets the user-data-header bit. For
  // parts, the message reference is part - 1.
  pdu += several ? "51" : "11";
  AppendOctet(pdu, several ? static_cast<unsigned>(part - 1) : 0u);
  // The address length counts digits, not octets.
  AppendOctet(pdu, static_cast<unsigned>(to.size()));
  pdu += "91";
  pdu += address;
  pdu += "0008C4";
  const int textOctets = static_cast<int>(codePageText.size()) * 2;
  // Ten characters alone give a UDL of 20; as one of several parts, 26.
  const int udl = textOctets + (several ? 6 : 0);
  AppendOctet(pdu, static_cast<unsigned>(udl));
  if (several) {
    // Header length 5, element 00 (8-bit reference) of length 3, then reference, total and
    // sequence number, each cut to 8 bits by AppendOctet.
    pdu += "050003";
    AppendOctet(pdu, static_cast<unsigned>(reference));
    AppendOctet(pdu, static_cast<unsigned>(parts));
    AppendOctet(pdu, static_cast<unsigned>(part));
  }
  pdu += EncodeUCS2(codePageText);
  length = 2 + 2 + static_cast<int>(address.size() / 2) + 3 + 1 + udl;
  return pdu;
}

// Cuts by code-page bytes; empty text gives no parts, and the last part may be shorter.
std::vector<std::string> SplitParts(std::string_view codePageText) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < codePageText.size(); i += kPartChars)
    parts.emplace_back(codePageText.substr(i, kPartChars));
  return parts;
}

// Packs septets from the low bit up, and septets counts escape pairs as two. "AB" gives "4121":
// 0x41, then B's low bit fills bit 7 of that octet as 0, leaving 0x21.
std::string Encode7Bit(std::string_view codePageText, int &septets) {
  std::string out;
  out.reserve(codePageText.size() * 2 + 4);
  uint32_t acc = 0;
  int bits = 0;
  septets = 0;
  auto put = [&](unsigned c) {
    acc |= (c & 0x7F) << bits;
    bits += 7;
    ++septets;
    while (bits >= 8) {
      AppendOctet(out, acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  for (unsigned char b : codePageText) {
    if (const int e = kTables.Out[b]; e >= 0) {
      put(kEsc);
      put(static_cast<unsigned>(e));
    } else {
      put(b);
    }
  }
  // Leftover bits fill one last octet whose high bits are zero.
  if (bits > 0)
    AppendOctet(out, acc & 0xFF);
  return out;
}

std::string Decode7Bit(std::string_view hex) {
  const std::vector<uint8_t> octets = HexOctets(hex);
  std::string raw;
  raw.reserve(octets.size() * 8 / 7 + 1);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t o : octets) {
    acc |= static_cast<uint32_t>(o) << bits;
    bits += 8;
    while (bits >= 7) {
      raw.push_back(static_cast<char>(acc & 0x7F));
      acc >>= 7;
      bits -= 7;
    }
  }
  // The spare bits of the last octet make one more character.
  if (bits > 0)
    raw.push_back(static_cast<char>(acc & 0x7F));
  // A final 0 septet is padding and is dropped. Seven octets unpack to eight septets, and when
  // seven characters were sent the eighth is a CR filler, also dropped.
  if (!raw.empty()) {
    const bool sevenSpare = octets.size() % 7 == 0;
    if (raw.back() == 0 || (sevenSpare && raw.back() == 13))
      raw.pop_back();
  }
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<uint8_t>(raw[i]);
    if (c != kEsc) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // An ESC at the very end is dropped.
    if (++i >= raw.size())
      break;
    const auto next = static_cast<uint8_t>(raw[i]);
    // Codes missing from the table pass through unchanged; ESC 10 comes back as CR.
    const int plain = kTables.In[next & 0x7F];
    out.push_back(static_cast<char>(plain >= 0 ? plain : next));
  }
  return out;
}

// D83D DE00 joins into 0x1F600. A lone surrogate is written as it is, and an odd last octet is
// dropped.
std::string DecodeUCS2(std::string_view hex) {
  const std::vector<uint8_t> octets = HexOctets(hex);
  std::string out;
  out.reserve(octets.size() * 2);
  for (size_t i = 0; i + 1 < octets.size(); i += 2) {
    char32_t c = static_cast<char32_t>(octets[i] << 8 | octets[i + 1]);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < octets.size()) {
      const char32_t low = static_cast<char32_t>(octets[i + 2] << 8 | octets[i + 3]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

// True for 72 and for any 01xx group scheme whose alphabet bits 2-3 are 10.
bool IsUCS2Scheme(int dcs) {
  if (dcs == 72)
    return true;
  return (dcs & 0xC0) == 0x40 && (dcs & 0x0C) == 0x08;
}

// Uses the first "+CUSD:" line and needs at least three comma fields, with data second and scheme
// third. On false, text is left untouched.
bool DecodeUSSDAnswer(std::string_view answer, std::string &text) {
  const size_t at = answer.find("+CUSD:");
  if (at == std::string_view::npos)
    return false;
  std::string_view line = answer.substr(at);
  if (const size_t end = line.find_first_of("\r\n"); end != std::string_view::npos)
    line = line.substr(0, end);
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos)
      break;
    start = comma + 1;
  }
  if (fields.size() < 3)
    return false;
  std::string data;
  for (char c : fields[1])
    if (c != '"')
      data.push_back(c);
  const std::string_view scheme = Trim(fields[2]);
  // A scheme that does not parse stays 15 and takes the 7-bit path.
  int dcs = 15;
  std::from_chars(scheme.data(), scheme.data() + scheme.size(), dcs);
  data = std::string(Trim(data));
  text = IsUCS2Scheme(dcs) ? DecodeUCS2(data) : AnsiToUtf8(Decode7Bit(data));
  return true;
}

// Skips a six-character prefix; the rest must be exactly one integer. 0..31 maps to 2n-113 dBm, so
// 20 gives -73; anything else, 99 included, gives -113.
int RssiFromReport(std::string_view line) {
  if (line.size() < 6)
    return -113;
  const std::string_view digits = Trim(line.substr(6));
  int n = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return -113;
  return n >= 0 && n <= 31 ? 2 * n - 113 : -113;
}

} // namespace sms
