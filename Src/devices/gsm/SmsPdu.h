// The modem item's text coding as pure functions over texts: the SMS-SUBMIT
// PDU in UCS-2 with its concatenation header, the swapped-nibble numbers,
// the packed 7-bit alphabet of USSD requests and answers, and the pieces of
// modem answers the item reads ("^RSSI:", "+CUSD:"). Texts handed in and out
// as "code-page" are bytes of the process code page, one byte a character;
// everything else is UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sms {

// Characters of one message part: with its 6-octet header a part of UCS-2
// text fits into 140 octets.
constexpr int kPartChars = 67;

// "0123" -> "1032"; an odd count ends in "F" + the last digit. Any non-digit
// gives an empty result.
std::string EncodeSemiOctets(std::string_view digits);

// Code-page text as UTF-16 big-endian hexadecimal (upper case).
std::string EncodeUCS2(std::string_view codePageText);

// The PDU of one part (hexadecimal, upper case) for AT+CMGS; length is the
// TPDU length (every octet after the SMS-centre field). gateway may be
// empty (the modem's own SMS centre); gateway and recipient may start with
// "+". parts > 1 adds the concatenation header (reference, parts, part).
std::string BuildPDU(std::string_view gateway, std::string_view recipient,
                     std::string_view codePageText, int &length, int reference, int parts,
                     int part);

// The parts of a code-page text, kPartChars characters each (none for an
// empty text).
std::vector<std::string> SplitParts(std::string_view codePageText);

// The packed 7-bit form (hexadecimal) of a code-page text after the GSM
// escape table; septets is the character count after the escapes.
std::string Encode7Bit(std::string_view codePageText, int &septets);
// Unpacks hexadecimal 7-bit text back to code-page text, escapes resolved
// (ESC 10 gives CR). The character the last octet's spare bits make is
// dropped when it is NUL, or CR with exactly seven spare bits (padding).
std::string Decode7Bit(std::string_view hex);

// UTF-16 big-endian hexadecimal to UTF-8 (a cut last unit is dropped).
std::string DecodeUCS2(std::string_view hex);

// True when a USSD data coding scheme names UCS-2: 72, or a general-coding
// value (bits 7..6 = 01) with the alphabet bits 3..2 = 10.
bool IsUCS2Scheme(int dcs);

// The decoded text (UTF-8) of the first "+CUSD:" line of a modem answer:
// the second comma-separated field without its quotes, by the third field's
// coding scheme. False when the answer has no "+CUSD:" or fewer than three
// fields.
bool DecodeUSSDAnswer(std::string_view answer, std::string &text);

// The dBm of an unsolicited "^RSSI:n" line: 2n - 113 for n in 0..31; -113
// for 99 (not known), any other number or a text that is no number.
int RssiFromReport(std::string_view line);

} // namespace sms
