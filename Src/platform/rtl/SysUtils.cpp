// Run-time library routines: Format, FormatDateTime, TDateTime arithmetic,
// number conversions, rounding and case-insensitive text comparison. Numbers
// are produced with std::to_chars and parsed with std::from_chars, so nothing
// here depends on the C locale.
#include "rtl/SysUtils.h"

#include "rtl/CodePage.h"

#include <QChar>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <time.h>

// ------------------------------------------------------------------ TVarRec
// Backing store for a char argument: each slot holds its own byte, so a
// one-character view into it stays valid for the whole call.
const char TVarRec::Chars[256] = {
#define R16(b)                                                                                     \
  char(b + 0), char(b + 1), char(b + 2), char(b + 3), char(b + 4), char(b + 5), char(b + 6),       \
      char(b + 7), char(b + 8), char(b + 9), char(b + 10), char(b + 11), char(b + 12),             \
      char(b + 13), char(b + 14), char(b + 15)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96), R16(112), R16(128),
    R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240)
#undef R16
};

// -------------------------------------------------------------- rounding
double RoundHalfEven(double v) {
  // Under the default floating-point rounding mode, ties go to the even neighbour: 2.5 gives 2,
  // 3.5 gives 4, and -0.5 gives -0.
  return std::nearbyint(v);
}

// Converts toward zero and saturates instead of making an out-of-range cast: NaN gives 0, 1e30
// gives the int64 maximum, and -1e30 gives the minimum.
int64_t DoubleToInt64(double v) {
  if (std::isnan(v))
    return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  if (v >= 9223372036854775808.0)
    return std::numeric_limits<int64_t>::max();
  // -2^63 is exact, so returning the minimum here agrees with a plain cast, and anything below it
  // clamps.
  if (v <= -9223372036854775808.0)
    return std::numeric_limits<int64_t>::min();
  // Inside the range the cast truncates: 3.9 gives 3 and -3.9 gives -3.
  return static_cast<int64_t>(v);
}

// Keeps the low 32 bits of the saturated 64-bit truncation, so 4294967295.0 gives -1 and
// 4294967296.0 gives 0.
int32_t DoubleToInt32Low(double v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(DoubleToInt64(v))));
}

// Rounds ties to the even integer, then saturates: Round(2.5) is 2 and Round(3.5) is 4.
int64_t Round(double v) {
  return DoubleToInt64(RoundHalfEven(v));
}
// Truncates toward zero with the same saturation, and NaN gives 0.
int64_t Trunc(double v) {
  return DoubleToInt64(v);
}
// The fraction keeps the sign of v: Frac(-1.25) is -0.25.
double Frac(double v) {
  return v - std::trunc(v);
}

// ------------------------------------------------------ decimal digits
namespace {

// A finite double as up to 18 significant decimal digits: value =
// 0.d[0]d[1]...d[n-1] * 10^exp. The 18-digit string is rounded once more, half
// away from zero, to the digits a format asks for, which is how the system's
// float formatting rounded (2.5 -> "3", 0.125 -> "0.13" at two places).
struct DecDigits {
  // Holds ASCII digits, most significant first. Only the first n are meaningful, and at most 18
  // are ever filled.
  char d[20];
  // Counts the significant digits left after trailing zeros are dropped. A count of 0 stands for a
  // zero value, including one that rounding removed.
  int n = 0;
  // The exponent belongs to the 0.ddd form: 1234.5 has the digits 12345 and exp 4.
  int exp = 0;
  // Comes from the sign bit, so -0.0 sets it too. The formatters print no sign when n is 0.
  bool neg = false;
};

void TrimZeros(DecDigits &r) {
  while (r.n > 0 && r.d[r.n - 1] == '0')
    --r.n;
}

void ToDecimal(double v, DecDigits &r) {
  r.neg = std::signbit(v);
  v = std::fabs(v);
  // Zero has no digits. exp stays 0 and the sign bit is still recorded.
  if (v == 0) {
    r.n = 0;
    r.exp = 0;
    return;
  }
  char buf[40];
  // Seventeen places after the point give 18 significant digits, and the text is at most 24 bytes,
  // which fits the 40-byte buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 17);
  // buf holds "d.dddddddddddddddddde[+-]XX[X]"
  r.d[0] = buf[0];
  // buf[1] is the decimal point, so the 17 fractional digits start at buf+2.
  std::memcpy(r.d + 1, buf + 2, 17);
  r.n = 18;
  // The fixed layout (one digit, a point, 17 digits) puts 'e' at offset 19 and its sign at offset
  // 20.
  const char *e = buf + 19; // 'e'
  int sign = e[1] == '-' ? -1 : 1;
  int x = 0;
  for (const char *p = e + 2; p < res.ptr; ++p)
    x = x * 10 + (*p - '0');
  // Adding 1 turns d.ddd into 0.ddd: 1234.5 is 1.2345e+03 and is stored with exp 4.
  r.exp = sign * x + 1;
  TrimZeros(r);
}

// Keeps `keep` significant digits, rounding half up on the decimal digits.
void RoundDigits(DecDigits &r, int keep) {
  // Nothing is cut when the value already has no more digits than asked for.
  if (keep >= r.n)
    return;
  // A negative count means the value lies wholly below the last kept place, so it rounds to zero:
  // 0.0004 at two places has exp -3 and keep -1.
  if (keep < 0) {
    r.n = 0;
    return;
  }
  // Only the first dropped digit decides, which rounds half away from zero on the magnitude: 0.125
  // at two places sees a 5 and rounds up to 0.13.
  bool up = r.d[keep] >= '5';
  r.n = keep;
  if (up) {
    int i = keep - 1;
    // A carry runs back through trailing nines: 0.1995 kept to three digits becomes 0.2.
    while (i >= 0 && r.d[i] == '9')
      --i;
    // All kept digits were nines, or keep was 0, so the value becomes a power of ten one exponent
    // higher: 0.999 kept to two digits gives 1, and 0.6 with keep 0 gives 1.
    if (i < 0) {
      r.d[0] = '1';
      r.n = 1;
      ++r.exp;
    } else {
      ++r.d[i];
      r.n = i + 1;
    }
  }
  TrimZeros(r);
}

// Writes NAN / INF / -INF when v is not finite; returns the length or 0.
int NonFinite(double v, char *out) {
  if (std::isnan(v)) {
    std::memcpy(out, "NAN", 3);
    return 3;
  }
  if (std::isinf(v)) {
    if (v < 0) {
      std::memcpy(out, "-INF", 4);
      return 4;
    }
    std::memcpy(out, "INF", 3);
    return 3;
  }
  return 0;
}

// The caller's buffer must hold 10 digits, the longest unsigned 32-bit value.
char *WriteUInt(char *p, unsigned v) {
  return std::to_chars(p, p + 12, v).ptr;
}

// General form: fixed unless the integer part needs more than `prec` digits
// or the value is below 0.0001; the exponent has no "+" and no leading zeros.
int FormatGeneral(double v, int prec, char *out) {
  if (int k = NonFinite(v, out))
    return k;
  DecDigits r;
  ToDecimal(v, r);
  // Rounds to prec digits before choosing the layout, so a carry that adds an integer digit is
  // seen: 9.99 at two digits prints "10".
  RoundDigits(r, prec);
  char *p = out;
  // A value that rounds to nothing, -0.0 included, prints as a bare "0" with no sign.
  if (r.n == 0) {
    *p++ = '0';
    return 1;
  }
  if (r.neg)
    *p++ = '-';
  const int e = r.exp;
  // With prec 15: 1e15 has exp 16 and prints "1E15", 0.00001 has exp -4 and prints "1E-5", and
  // 0.0001 has exp -3 and stays "0.0001".
  if (e > prec || e < -3) {
    *p++ = r.d[0];
    if (r.n > 1) {
      *p++ = '.';
      std::memcpy(p, r.d + 1, r.n - 1);
      p += r.n - 1;
    }
    *p++ = 'E';
    // The printed exponent is one less than exp because the mantissa is written as d.ddd.
    int x = e - 1;
    if (x < 0) {
      *p++ = '-';
      x = -x;
    }
    p = WriteUInt(p, static_cast<unsigned>(x));
  } else if (e <= 0) {
    *p++ = '0';
    *p++ = '.';
    // Writes the zeros between the point and the first digit: 0.00123 has exp -2 and prints
    // "0.00123".
    for (int i = 0; i < -e; ++i)
      *p++ = '0';
    std::memcpy(p, r.d, r.n);
    p += r.n;
  } else {
    // Integer places beyond the significant digits are filled with zeros: 1.5e6 prints "1500000".
    for (int i = 0; i < e; ++i)
      *p++ = i < r.n ? r.d[i] : '0';
    if (r.n > e) {
      *p++ = '.';
      std::memcpy(p, r.d + e, r.n - e);
      p += r.n - e;
    }
  }
  return static_cast<int>(p - out);
}

// Scientific with `prec` significant digits and an exponent of at least three
// digits with its sign: "1.00000000000000E+003".
int FormatExponent(double v, int prec, char *out) {
  if (int k = NonFinite(v, out))
    return k;
  DecDigits r;
  ToDecimal(v, r);
  // Rounding may raise exp, and the exponent shows it: 9.99 at two digits prints "1.0E+001".
  RoundDigits(r, prec);
  char *p = out;
  int x = 0;
  // Zero and -0.0 get no sign and exponent 0, as "0.00000000000000E+000" at 15 digits.
  if (r.n > 0) {
    if (r.neg)
      *p++ = '-';
    x = r.exp - 1;
  }
  *p++ = r.n > 0 ? r.d[0] : '0';
  // The mantissa always shows exactly prec digits, padded with zeros.
  if (prec > 1) {
    *p++ = '.';
    for (int i = 1; i < prec; ++i)
      *p++ = i < r.n ? r.d[i] : '0';
  }
  *p++ = 'E';
  *p++ = x < 0 ? '-' : '+';
  if (x < 0)
    x = -x;
  // These pad the exponent to three digits. An exponent of 308 needs no padding.
  if (x < 100)
    *p++ = '0';
  if (x < 10)
    *p++ = '0';
  p = WriteUInt(p, static_cast<unsigned>(x));
  return static_cast<int>(p - out);
}

// Matches the 18 significant digits a DecDigits can carry.
constexpr int kMaxFixedIntDigits = 18;

// Fixed with `decimals` places, with "," between thousands when asked.
// Values whose integer part needs more than 18 digits take the general form.
int FormatFixed(double v, int decimals, bool thousands, char *out) {
  if (int k = NonFinite(v, out))
    return k;
  DecDigits r;
  ToDecimal(v, r);
  // 1e19 has exp 20 and is handed to FormatGeneral, which prints "1E19".
  if (r.exp > kMaxFixedIntDigits)
    return FormatGeneral(v, kMaxFixedIntDigits, out);
  // Keeps the integer digits plus the requested places: 1234.5678 at two places keeps 4 + 2 = 6
  // digits, "123457".
  RoundDigits(r, r.exp + decimals);
  char *p = out;
  // A value that rounds to zero loses its sign: -0.004 at two places prints "0.00".
  if (r.n > 0 && r.neg)
    *p++ = '-';
  const int e = r.n > 0 ? r.exp : 0;
  if (e <= 0) {
    *p++ = '0';
  } else {
    for (int i = 0; i < e; ++i) {
      // A comma goes before each digit whose distance from the end of the integer part is a
      // multiple of three: 1234567 gets commas before positions 1 and 4, giving "1,234,567".
      if (thousands && i > 0 && (e - i) % 3 == 0)
        *p++ = ',';
      *p++ = i < r.n ? r.d[i] : '0';
    }
  }
  if (decimals > 0) {
    *p++ = '.';
    for (int j = 0; j < decimals; ++j) {
      // Decimal j is digit e+j, and a negative index is a zero after the point: 0.005 at two
      // places rounds to digit 1 with e -1, giving "0.01".
      int i = e + j;
      *p++ = (r.n > 0 && i >= 0 && i < r.n) ? r.d[i] : '0';
    }
  }
  return static_cast<int>(p - out);
}

} // namespace

std::string FloatToStr(double v) {
  // Uses 15 significant digits, so 0.1 prints "0.1" and 1/3 prints "0.333333333333333".
  return FloatToStrG(v, 15);
}

std::string FloatToStrG(double v, int precision) {
  // Clamped to 1..18 because DecDigits holds no more than 18 digits.
  precision = std::clamp(precision, 1, 18);
  char buf[64];
  int n = FormatGeneral(v, precision, buf);
  return std::string(buf, n);
}

// ---------------------------------------------------------------- Format
namespace {

[[noreturn]] void FormatError(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// Characters, not bytes: in the system's single-byte code page every
// character was one byte, so counting code points keeps columns aligned.
size_t DisplayLength(const char *s, size_t n) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "грн" counts 3 although
  // it is 6 bytes.
  size_t len = 0;
  for (size_t i = 0; i < n; ++i)
    len += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return len;
}

// Byte length of the first `chars` characters of s.
size_t PrefixBytes(std::string_view s, size_t chars) {
  // Stops at the lead byte of character chars+1. A string with fewer characters gives its whole
  // size, and chars 0 gives 0.
  size_t i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == 0)
        break;
      --chars;
    }
  }
  return i;
}

inline void EmitPadded(std::string &out, const char *s, size_t n, size_t shown, int width,
                       bool left) {
  // width is in characters and is compared with shown, not with the byte count n. A width at or
  // below shown adds nothing.
  size_t pad = width > 0 && static_cast<size_t>(width) > shown ? width - shown : 0;
  if (!left && pad)
    out.append(pad, ' ');
  out.append(s, n);
  if (left && pad)
    out.append(pad, ' ');
}

// An integer with an optional sign and the precision's leading zeros.
inline void EmitInteger(std::string &out, bool neg, const char *digits, size_t n, int prec,
                        int width, bool left) {
  // Precision is a minimum digit count that excludes the sign, while width counts the sign and the
  // zeros: -5 with "%.3d" gives "-005".
  size_t zeros = prec > 0 && static_cast<size_t>(prec) > n ? prec - n : 0;
  size_t shown = n + zeros + (neg ? 1 : 0);
  size_t pad = width > 0 && static_cast<size_t>(width) > shown ? width - shown : 0;
  if (!left && pad)
    out.append(pad, ' ');
  if (neg)
    out.push_back('-');
  if (zeros)
    out.append(zeros, '0');
  out.append(digits, n);
  if (left && pad)
    out.append(pad, ' ');
}

// A value in the 32-bit range shows as 32 bits (-1 -> FFFFFFFF), others as 64.
uint64_t HexBits(int64_t v) {
  // IntToHex(-1, 1) gives FFFFFFFF, while -4294967296 lies outside the 32-bit range and gives
  // FFFFFFFF00000000.
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()
             ? static_cast<uint32_t>(v)
             : static_cast<uint64_t>(v);
}

char *WriteHex(char *p, uint64_t v, size_t minDigits) {
  static const char kHex[] = "0123456789ABCDEF";
  char tmp[16];
  size_t n = 0;
  // The do-while emits one digit even for zero, so 0 prints "0".
  do {
    tmp[n++] = kHex[v & 15];
    v >>= 4;
  } while (v);
  // Adds leading zeros up to minDigits, never past 16. Digits are collected lowest first and
  // copied out reversed.
  while (n < minDigits && n < 16)
    tmp[n++] = '0';
  while (n)
    *p++ = tmp[--n];
  return p;
}

// Caps both written numbers and "*" arguments, so the digit loop cannot overflow int and padding
// stays bounded.
constexpr int kMaxWidth = 1 << 20; // a larger width or precision is a bad format

// Appended by %m. Its Cyrillic letters take two bytes each, so its 8 bytes show as 5 characters.
constexpr const char kCurrencySuffix[] = " грн.";

} // namespace

// A specifier is "%" [index ":"] ["-"] [width] ["." precision] type. Index, width and precision
// may each be "*", which takes the next integer argument. Text between specifiers is copied
// unchanged.
std::string FormatV(std::string_view fmt, std::initializer_list<TVarRec> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  const TVarRec *argv = args.begin();
  const size_t argc = args.size();
  size_t argIndex = 0;
  const char *p = fmt.data();
  const char *const end = p + fmt.size();

  // A "*" must be matched by an integer argument at the current position, which it consumes.
  auto nextIntArg = [&]() -> int64_t {
    if (argIndex >= argc || argv[argIndex].VType != TVarRec::vtInteger)
      FormatError(fmt);
    return argv[argIndex++].VInteger;
  };
  // A number or "*"; false when neither stands at p.
  auto parseNum = [&](int &value) -> bool {
    if (p < end && *p == '*') {
      ++p;
      int64_t v = nextIntArg();
      if (v > kMaxWidth)
        FormatError(fmt);
      // A negative "*" value becomes -1, the same as giving no width or precision. It does not
      // switch to left alignment.
      value = v < 0 ? -1 : static_cast<int>(v);
      return true;
    }
    if (p >= end || *p < '0' || *p > '9')
      return false;
    int v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      // Checking after each digit keeps v at most ten times kMaxWidth plus 9, well within int.
      v = v * 10 + (*p++ - '0');
      if (v > kMaxWidth)
        FormatError(fmt);
    }
    value = v;
    return true;
  };

  while (p < end) {
    const char *pct = static_cast<const char *>(std::memchr(p, '%', end - p));
    if (!pct) {
      out.append(p, end - p);
      break;
    }
    out.append(p, pct - p);
    p = pct + 1;
    if (p >= end)
      FormatError(fmt);
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    int width = -1, prec = -1, num = 0;
    bool left = false;
    bool have = parseNum(num);
    // Digits followed by ":" are an argument index, not a width. "%1:s %0:s" swaps two arguments,
    // and later specifiers continue from the index that was set.
    if (have && p < end && *p == ':') {
      if (num < 0)
        FormatError(fmt);
      argIndex = static_cast<size_t>(num);
      ++p;
      // The index is consumed here, so the "-" and width parse below still runs.
      have = false;
    }
    if (!have) {
      if (p < end && *p == '-') {
        left = true;
        ++p;
      }
      have = parseNum(num);
    }
    if (have)
      width = num;
    if (p < end && *p == '.') {
      ++p;
      // A "." with no number means precision 0: "%.f" of 2.5 prints "3".
      if (!parseNum(prec))
        prec = 0;
    }
    // A truncated specifier and a shortage of arguments both raise EConvertError.
    if (p >= end || argIndex >= argc)
      FormatError(fmt);
    // Setting bit 0x20 makes the type letter case-insensitive, so "%D" acts as "%d".
    const char type = static_cast<char>(*p++ | 0x20);
    const TVarRec &a = argv[argIndex++];
    char buf[128];
    switch (type) {
    case 'd': {
      if (a.VType != TVarRec::vtInteger)
        FormatError(fmt);
      bool neg = a.VInteger < 0;
      // Negating in unsigned arithmetic gives the magnitude even for the int64 minimum.
      uint64_t mag =
          neg ? 0 - static_cast<uint64_t>(a.VInteger) : static_cast<uint64_t>(a.VInteger);
      char *e = std::to_chars(buf, buf + 24, mag).ptr;
      EmitInteger(out, neg, buf, e - buf, prec, width, left);
      break;
    }
    case 'u': {
      if (a.VType != TVarRec::vtInteger)
        FormatError(fmt);
      // Shows only the low 32 bits, unsigned: -1 prints 4294967295.
      char *e = std::to_chars(buf, buf + 24, static_cast<uint32_t>(a.VInteger)).ptr;
      EmitInteger(out, false, buf, e - buf, prec, width, left);
      break;
    }
    case 'x': {
      if (a.VType != TVarRec::vtInteger)
        FormatError(fmt);
      int64_t v = a.VInteger;
      uint64_t bits = HexBits(v);
      // Precision pads with leading zeros through EmitInteger: "%.4x" of 255 gives "00FF".
      char *e = WriteHex(buf, bits, 1);
      EmitInteger(out, false, buf, e - buf, prec, width, left);
      break;
    }
    case 'p': {
      if (a.VType != TVarRec::vtPointer)
        FormatError(fmt);
      // Shows twice the pointer size in hex digits, which is 16 for 8-byte pointers.
      char *e = WriteHex(buf, reinterpret_cast<uintptr_t>(a.VPointer), 2 * sizeof(void *));
      EmitPadded(out, buf, e - buf, e - buf, width, left);
      break;
    }
    case 's': {
      if (a.VType != TVarRec::vtString)
        FormatError(fmt);
      std::string_view s = a.VString;
      // Precision cuts the string to that many characters and never splits a UTF-8 sequence.
      if (prec >= 0)
        s = s.substr(0, PrefixBytes(s, static_cast<size_t>(prec)));
      if (width > 0)
        EmitPadded(out, s.data(), s.size(), DisplayLength(s.data(), s.size()), width, left);
      else
        out.append(s);
      break;
    }
    case 'e':
    case 'f':
    case 'g':
    case 'n':
    case 'm': {
      if (a.VType != TVarRec::vtFloat)
        FormatError(fmt);
      int n;
      size_t shown;
      if (type == 'e') {
        // For "e" and "g", precision is the number of significant digits: 15 by default, clamped
        // to 1..18.
        n = FormatExponent(a.VFloat, prec < 0 ? 15 : std::clamp(prec, 1, 18), buf);
        shown = n;
      } else if (type == 'g') {
        n = FormatGeneral(a.VFloat, prec < 0 ? 15 : std::clamp(prec, 1, 18), buf);
        shown = n;
      } else {
        // For "f", "n" and "m", precision is the number of decimal places: 2 by default, at most
        // 18. "n" and "m" add thousands separators.
        n = FormatFixed(a.VFloat, prec < 0 ? 2 : std::min(prec, 18), type != 'f', buf);
        shown = n;
        // NAN and INF get no suffix. The shown length is recounted in characters because the
        // suffix has multi-byte letters.
        if (type == 'm' && std::isfinite(a.VFloat)) {
          std::memcpy(buf + n, kCurrencySuffix, sizeof kCurrencySuffix - 1);
          n += sizeof kCurrencySuffix - 1;
          shown = DisplayLength(buf, n);
        }
      }
      EmitPadded(out, buf, n, shown, width, left);
      break;
    }
    default:
      FormatError(fmt);
    }
  }
  return out;
}

// ----------------------------------------------------------- TDateTime
namespace {

constexpr int64_t kMinDay = -693593; // 0001-01-01
constexpr int64_t kMaxDay = 2958465; // 9999-12-31
constexpr int64_t kMsPerDay = 86400000;

bool IsLeapYear(int y) {
  // Applies the Gregorian rule: 1900 is not a leap year and 2000 is.
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days between 1899-12-30 and the civil date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day at the end of the year, so January and February
  // belong to the previous year.
  y -= m <= 2;
  // Rounds the era toward minus infinity for negative years, since integer division truncates.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // These constants put 1899-12-30 at 0: era 4 contributes 584388 and day-of-era 109511, which sum
  // to 693899, and -719468 + 25569 brings that to 0. 1900-03-01 gives 61.
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569;
}

void CivilFromDays(int64_t z, int &year, int &month, int &day) {
  // Undoes the shift, so z counts days from the March-based origin that DaysFromCivil uses.
  z += 719468 - 25569;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted in the previous March-based year, so they move forward one
  // year.
  year = static_cast<int>(y + (month <= 2));
}

// The whole-day part and the milliseconds of the day, rounded to the nearest
// millisecond first. Before 1899-12-30 the fraction still counts forward
// from midnight (-1.25 is 1899-12-29 06:00), as the system's dates do.
void SplitDateTime(TDateTime dt, int64_t &day, int64_t &ms) {
  // NaN and the infinities decode as 1899-12-30 00:00.
  if (!std::isfinite(dt))
    dt = 0;
  double whole = std::trunc(dt);
  // Uses the magnitude of the fraction, so for negative values the time still counts forward from
  // midnight: -1.25 is day -1 at 06:00.
  double frac = std::fabs(dt - whole);
  // Clamps to 0001-01-01 .. 9999-12-31, keeping CivilFromDays within four-digit years.
  whole = std::clamp(whole, static_cast<double>(kMinDay), static_cast<double>(kMaxDay));
  day = static_cast<int64_t>(whole);
  ms = static_cast<int64_t>(RoundHalfEven(frac * MSecsPerDay));
  // A fraction that rounds to a full day carries into the day count, so 0.99999999999 decodes as
  // day 1 at 00:00:00.000.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    day += dt < 0 ? -1 : 1;
  }
}

TDateTime FromParts(const struct tm &t, int ms) {
  // localtime_r can report second 60 during a leap second, which EncodeTime would reject.
  return EncodeDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                        std::min(t.tm_sec, 59), ms);
}

} // namespace

TDateTime EncodeDate(int year, int month, int day) {
  // The month test comes before DaysInMonth, whose table needs 1..12. Short-circuit evaluation
  // keeps that order.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    throw EConvertError("Invalid argument to date encode");
  // Returns whole days since 1899-12-30: EncodeDate(1900, 1, 1) is 2.
  return static_cast<double>(DaysFromCivil(year, month, day));
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    throw EConvertError("Invalid argument to time encode");
  // The millisecond total is at most 86399999 and fits int. Dividing gives the fraction of a day:
  // 12:00 is 0.5.
  return (((hour * 60 + min) * 60 + sec) * 1000 + msec) / MSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
  double d = EncodeDate(year, month, day);
  double t = EncodeTime(hour, min, sec, msec);
  // Before 1899-12-30 the time is subtracted, so its magnitude still counts forward, as
  // SplitDateTime expects: 1899-12-29 06:00 is -1.25.
  return d < 0 ? d - t : d + t;
}

void DecodeDate(TDateTime dt, int &year, int &month, int &day) {
  int64_t d, ms;
  // Splits the same way as DecodeTime, so a time that rounds up to midnight moves the date forward
  // as well.
  SplitDateTime(dt, d, ms);
  CivilFromDays(d, year, month, day);
}

void DecodeTime(TDateTime dt, int &hour, int &min, int &sec, int &msec) {
  int64_t d, ms;
  SplitDateTime(dt, d, ms);
  // ms counts from midnight and lies in 0..86399999, so hour stays in 0..23.
  msec = static_cast<int>(ms % 1000);
  ms /= 1000;
  sec = static_cast<int>(ms % 60);
  ms /= 60;
  min = static_cast<int>(ms % 60);
  hour = static_cast<int>(ms / 60);
}

TDateTime Now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  struct tm t;
  localtime_r(&secs, &t);
  // Milliseconds are truncated from tv_nsec, so 999.9 ms gives 999.
  return FromParts(t, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime Date() {
  // Gives today's local date at midnight, with no time part.
  time_t secs = time(nullptr);
  struct tm t;
  localtime_r(&secs, &t);
  return EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

TDateTime DateTimeFromTimeT(time_t secs) {
  struct tm t;
  // localtime_r returns null for a time it cannot represent, and that becomes the same error as a
  // bad date.
  if (!localtime_r(&secs, &t))
    throw EConvertError("Invalid argument to date encode");
  return FromParts(t, 0);
}

TDateTime DateTimeFromUnixMs(int64_t unixMs) {
  // C++ division truncates, so a negative remainder is moved up into 0..999: -1 gives second -1
  // and millisecond 999.
  int64_t secs = unixMs / 1000, ms = unixMs % 1000;
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  time_t s = static_cast<time_t>(secs);
  struct tm t;
  if (!localtime_r(&s, &t))
    throw EConvertError("Invalid argument to date encode");
  return FromParts(t, static_cast<int>(ms));
}

time_t DateTimeToTimeT(TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  // Milliseconds are dropped. tm_isdst -1 lets mktime decide about daylight saving, and mktime
  // returns -1 when the time cannot be represented.
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

// --------------------------------------------------------- FormatDateTime
const char *const UkrMonthNames[12] = {"січень",   "лютий",   "березень", "квітень",
                                       "травень",  "червень", "липень",   "серпень",
                                       "вересень", "жовтень", "листопад", "грудень"};
// These are the three-letter forms used by "mmm". "mmmm" uses UkrMonthNames.
const char *const UkrShortMonthNames[12] = {"січ", "лют", "бер", "кві", "тра", "чер",
                                            "лип", "сер", "вер", "жов", "лис", "гру"};

namespace {

// Sunday first, as the day of week counts.
const char *const kUkrDayNames[7] = {"неділя", "понеділок", "вівторок", "середа",
                                     "четвер", "п'ятниця",  "субота"};
// Used by "ddd" and indexed by dow, with Sunday at 0.
const char *const kUkrShortDayNames[7] = {"нд", "пн", "вт", "ср", "чт", "пт", "сб"};

// These built-in patterns are what "ddddd", "dddddd", "t", "tt" and "c" expand to.
constexpr std::string_view kShortDateFormat = "dd.mm.yyyy";
constexpr std::string_view kLongDateFormat = "d mmmm yyyy";
constexpr std::string_view kShortTimeFormat = "hh:nn";
constexpr std::string_view kLongTimeFormat = "hh:nn:ss";
// What "/" and ":" in a pattern print.
constexpr char kDateSeparator = '.';
constexpr char kTimeSeparator = ':';

struct DateParts {
  // dow runs from 0 for Sunday to 6 for Saturday.
  int year, month, day, hour, min, sec, msec, dow;
};

void AppendNumber(std::string &out, int value, int digits) {
  char buf[16];
  char *e = std::to_chars(buf, buf + sizeof buf, value).ptr;
  int n = static_cast<int>(e - buf);
  // Pads with zeros to at least digits and never cuts: (5, 2) gives "05" and (123, 2) gives "123".
  if (n < digits)
    out.append(digits - n, '0');
  out.append(buf, n);
}

bool StartsWithNoCase(const char *p, const char *end, std::string_view what) {
  if (static_cast<size_t>(end - p) < what.size())
    return false;
  for (size_t i = 0; i < what.size(); ++i)
    if ((p[i] | 0x20) != (what[i] | 0x20) && p[i] != what[i])
      return false;
  return true;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// level limits how deeply composite tokens (c, t, tt, ddddd, dddddd) expand. Each expansion
// recurses one level, and none happens at level 2.
void AppendDateTimeFormat(std::string &out, std::string_view pattern, const DateParts &dp,
                          int level) {
  const char *p = pattern.data();
  const char *const end = p + pattern.size();
  // Remembers the last letter token seen, so an "m" right after an hour token can mean minutes.
  char lastToken = ' ';
  bool use12Hour = false;
  while (p < end) {
    const char starter = *p++;
    char token = starter;
    // Upper-casing lets the switch handle either case, while starter keeps the exact character for
    // counting runs, so "mM" is two separate one-letter tokens.
    if (token >= 'a' && token <= 'z')
      token = static_cast<char>(token - 32);
    if (IsAsciiLetter(token)) {
      // Non-letters such as ":" do not reset lastToken, so in "hh:mm" the "m" after "h" becomes
      // "n" and prints minutes.
      if (token == 'M' && lastToken == 'H')
        token = 'N';
      lastToken = token;
    }
    auto getCount = [&]() {
      int count = 1;
      while (p < end && *p == starter) {
        ++p;
        ++count;
      }
      return count;
    };
    switch (token) {
    case 'Y': {
      int count = getCount();
      // One or two "y" give the last two digits (2024 gives 24). Three or more give at least four
      // digits.
      if (count <= 2)
        AppendNumber(out, dp.year % 100, 2);
      else
        AppendNumber(out, dp.year, 4);
      break;
    }
    case 'M': {
      int count = getCount();
      // "m" and "mm" print the number without and with padding, "mmm" the short name, and four or
      // more the full name.
      if (count <= 2)
        AppendNumber(out, dp.month, count);
      else if (count == 3)
        out += UkrShortMonthNames[dp.month - 1];
      else
        out += UkrMonthNames[dp.month - 1];
      break;
    }
    case 'D': {
      int count = getCount();
      switch (count) {
      case 1:
      case 2:
        AppendNumber(out, dp.day, count);
        break;
      case 3:
        out += kUkrShortDayNames[dp.dow];
        break;
      case 4:
        out += kUkrDayNames[dp.dow];
        break;
      case 5:
        // "ddddd" expands to the short date, and "dddddd" or longer to the long date, but only
        // while nesting allows.
        if (level < 2)
          AppendDateTimeFormat(out, kShortDateFormat, dp, level + 1);
        break;
      default:
        if (level < 2)
          AppendDateTimeFormat(out, kLongDateFormat, dp, level + 1);
        break;
      }
      break;
    }
    case 'H': {
      int count = getCount();
      // A later am/pm marker (outside quotes, before the next hour) selects
      // the 12-hour clock.
      bool quoted = false;
      // Looks ahead for an am/pm marker, skipping quoted text and stopping at the first "a" or the
      // next hour token: in "h:nn am/pm" the marker turns on the 12-hour clock.
      for (const char *q = p; q < end; ++q) {
        char c = *q;
        if (c == '\'' || c == '"') {
          quoted = !quoted;
        } else if (!quoted && (c == 'a' || c == 'A')) {
          if (StartsWithNoCase(q, end, "am/pm") || StartsWithNoCase(q, end, "a/p") ||
              StartsWithNoCase(q, end, "ampm"))
            use12Hour = true;
          // Any unquoted "a" ends the search, even when no marker starts there.
          break;
        } else if (!quoted && (c == 'h' || c == 'H')) {
          break;
        }
      }
      int h = dp.hour;
      if (use12Hour) {
        // On the 12-hour clock, midnight shows 12 and hours 13..23 become 1..11. Noon stays 12.
        if (h == 0)
          h = 12;
        else if (h > 12)
          h -= 12;
      }
      // A single "h" gives no padding, and two or more give two digits.
      AppendNumber(out, h, std::min(count, 2));
      break;
    }
    case 'N':
      AppendNumber(out, dp.min, std::min(getCount(), 2));
      break;
    case 'S':
      AppendNumber(out, dp.sec, std::min(getCount(), 2));
      break;
    case 'Z':
      // "z" prints the milliseconds unpadded and "zzz" prints three digits.
      AppendNumber(out, dp.msec, std::min(getCount(), 3));
      break;
    case 'T': {
      int count = getCount();
      if (level < 2)
        AppendDateTimeFormat(out, count == 1 ? kShortTimeFormat : kLongTimeFormat, dp, level + 1);
      break;
    }
    case 'C':
      getCount();
      if (level < 2) {
        AppendDateTimeFormat(out, kShortDateFormat, dp, level + 1);
        // The time is added only when the hour, minute or second is non-zero. Milliseconds alone
        // do not add it.
        if (dp.hour != 0 || dp.min != 0 || dp.sec != 0) {
          out.push_back(' ');
          AppendDateTimeFormat(out, kLongTimeFormat, dp, level + 1);
        }
      }
      break;
    case 'A': {
      const char *s = p - 1;
      if (StartsWithNoCase(s, end, "am/pm")) {
        // Copies the pattern's own letters, so the case follows the pattern: "am/pm" gives "pm"
        // after noon, and "AM/PM" gives "AM" before it.
        out.append(dp.hour >= 12 ? s + 3 : s, 2);
        p = s + 5;
        use12Hour = true;
      } else if (StartsWithNoCase(s, end, "a/p")) {
        out.append(dp.hour >= 12 ? s + 2 : s, 1);
        p = s + 3;
        use12Hour = true;
      } else if (StartsWithNoCase(s, end, "ampm")) {
        // "ampm" always prints upper case.
        out += dp.hour < 12 ? "AM" : "PM";
        p = s + 4;
        use12Hour = true;
      } else {
        // An "a" that starts no marker is printed as written.
        out.push_back(starter);
      }
      break;
    }
    case '/':
      out.push_back(kDateSeparator);
      break;
    case ':':
      out.push_back(kTimeSeparator);
      break;
    case '\'':
    case '"': {
      // Text between single or double quotes is copied verbatim. An unclosed quote runs to the end
      // of the pattern.
      const char *q = static_cast<const char *>(std::memchr(p, starter, end - p));
      if (!q)
        q = end;
      out.append(p, q - p);
      p = q < end ? q + 1 : end;
      break;
    }
    default:
      // Any other character is printed as is, including letters that have no meaning here.
      out.push_back(starter);
      break;
    }
  }
}

} // namespace

std::string FormatDateTime(std::string_view pattern, TDateTime dt) {
  DateParts dp;
  int64_t day, ms;
  // Splits once and derives every field from the same rounded milliseconds, so the fields agree.
  SplitDateTime(dt, day, ms);
  CivilFromDays(day, dp.year, dp.month, dp.day);
  dp.msec = static_cast<int>(ms % 1000);
  dp.sec = static_cast<int>(ms / 1000 % 60);
  dp.min = static_cast<int>(ms / 60000 % 60);
  dp.hour = static_cast<int>(ms / 3600000);
  // Day 0 maps to 6, Saturday, in the Sunday-first tables. The +7 keeps C++'s negative remainder
  // non-negative: day -1 gives 5, Friday.
  dp.dow = static_cast<int>(((day % 7) + 7 + 6) % 7); // 1899-12-30 was a Saturday
  std::string out;
  out.reserve(pattern.size() + 16);
  // An empty pattern means "c".
  AppendDateTimeFormat(out, pattern.empty() ? std::string_view("c") : pattern, dp, 0);
  return out;
}

// ------------------------------------------------------ integers and floats
std::string IntToStr(int64_t v) {
  char buf[24];
  // to_chars writes at most 20 characters for an int64, which fits the 24-byte buffer.
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string IntToHex(int64_t v, int digits) {
  uint64_t bits = HexBits(v);
  char buf[16];
  // digits is a minimum, clamped to 1..16, and longer values are never cut: IntToHex(255, 1) gives
  // "FF".
  char *e = WriteHex(buf, bits, static_cast<size_t>(std::clamp(digits, 1, 16)));
  return std::string(buf, e);
}

namespace {

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  // Every byte up to space counts as blank, control characters included. Bytes of multi-byte UTF-8
  // characters are never trimmed.
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
    ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
    --e;
  return s.substr(b, e - b);
}

// Decimal within [-limit-1, limit], or hexadecimal after "$"/"0x" of at most
// `hexBits` bits, which then wraps into the signed type as the system's did
// ("$FFFFFFFF" is -1).
bool ParseInteger(std::string_view s, int64_t &out, bool is32) {
  s = TrimView(s);
  if (s.empty())
    return false;
  bool neg = false;
  // The sign comes before any hex prefix: "-$10" is -16.
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty())
    return false;
  uint64_t v = 0;
  if (s[0] == '$' || (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))) {
    s.remove_prefix(s[0] == '$' ? 1 : 2);
    // A bare "$" or "0x" is rejected.
    if (s.empty())
      return false;
    const uint64_t maxv = is32 ? 0xFFFFFFFFull : ~0ull;
    for (char c : s) {
      int dgt;
      if (c >= '0' && c <= '9')
        dgt = c - '0';
      else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        dgt = (c | 0x20) - 'a' + 10;
      else
        return false;
      // Tested before the shift, so one hex digit too many fails instead of wrapping. Leading
      // zeros never fail: "$000000FF" is accepted.
      if (v > (maxv >> 4))
        return false;
      v = (v << 4) | static_cast<uint64_t>(dgt);
    }
    // Reinterprets the 32-bit pattern as signed, so $FFFFFFFF becomes -1.
    if (is32)
      v = static_cast<uint64_t>(
          static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))));
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    // Negation can leave the 32-bit range, so the result wraps again: "-$80000000" yields the
    // int32 minimum.
    if (is32)
      out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(out)));
    return true;
  }
  // The negative limit is one larger, so "-2147483648" parses for 32 bits but "2147483648" fails.
  const uint64_t limit = is32 ? (neg ? 0x80000000ull : 0x7FFFFFFFull)
                              : (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull);
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
    unsigned d = static_cast<unsigned>(c - '0');
    // Checks for overflow before multiplying. With limit 2147483647 and v 214748364, digit 7
    // passes ((2147483647 - 7) / 10 = 214748364) and digit 8 fails.
    if (v > (limit - d) / 10)
      return false;
    v = v * 10 + d;
  }
  // For the 64-bit minimum, v is 2^63, and 0 - v keeps that bit pattern, which converts to the
  // minimum.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

[[noreturn]] void NotInteger(std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

} // namespace

int32_t StrToInt(std::string_view s) {
  int64_t v;
  if (!ParseInteger(s, v, true))
    NotInteger(s);
  // With is32, ParseInteger already keeps v in the int32 range, so this narrowing is exact.
  return static_cast<int32_t>(v);
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!ParseInteger(s, v, false))
    NotInteger(s);
  return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int64_t v;
  // Any parse failure, overflow included, yields def.
  return ParseInteger(s, v, true) ? static_cast<int32_t>(v) : def;
}

bool TryStrToInt(std::string_view s, int32_t &out) {
  int64_t v;
  if (!ParseInteger(s, v, true))
    return false;
  // out is left untouched on failure.
  out = static_cast<int32_t>(v);
  return true;
}

bool TryStrToFloat(std::string_view s, double &out) {
  s = TrimView(s);
  // The sign is removed here and re-applied at the end, so "-0" gives -0.0.
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Accept only digits, one ".", and an exponent: from_chars alone would also
  // take "inf", "nan" and hexadecimal floats.
  size_t i = 0, digits = 0;
  // Counts the integer digits, leading zeros included, for the overflow test below.
  long intDigits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    ++i;
    ++digits;
    ++intDigits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ++i;
      ++digits;
    }
  }
  // ".5" and "5." are accepted, but "." and the empty string are not.
  if (digits == 0)
    return false;
  long expValue = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool expNeg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
      expNeg = s[i] == '-';
      ++i;
    }
    size_t expStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Saturates the exponent, which only feeds the overflow test. from_chars reads the real
      // digits.
      if (expValue < 100000)
        expValue = expValue * 10 + (s[i] - '0');
      ++i;
    }
    if (i == expStart)
      return false;
    if (expNeg)
      expValue = -expValue;
  }
  // Any trailing text rejects the whole string, as in "1.5x".
  if (i != s.size())
    return false;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // On result_out_of_range, from_chars leaves v unchanged, so the size decides: "1e400" has 1 +
  // 400 > 0 and fails, while "1e-400" becomes 0.
  if (res.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero; too large is not a value.
    if (intDigits + expValue > 0)
      return false;
    v = 0;
  } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return false;
  }
  out = neg ? -v : v;
  return true;
}

double StrToFloat(std::string_view s) {
  double v;
  if (!TryStrToFloat(s, v))
    throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

double StrToFloatDef(std::string_view s, double def) {
  double v;
  return TryStrToFloat(s, v) ? v : def;
}

// ----------------------------------------------------------------- texts
std::string Trim(std::string_view s) {
  return std::string(TrimView(s));
}

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ')
    ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ')
    --e;
  return std::string(s.substr(0, e));
}

namespace {

// A byte that is not part of valid UTF-8 keeps its value, moved to the lone
// surrogate range so that it never equals a real character.
inline char32_t NextChar(std::string_view s, size_t &i) {
  // A negative result marks an invalid sequence. The byte just before the new position is mapped
  // to 0xDC00 plus its value, so 0xFF becomes U+DCFF.
  int32_t c = NextUtf8CodePoint(s, i);
  return c < 0 ? static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(s[i - 1]))
               : static_cast<char32_t>(c);
}

template <class Map> std::string MapCase(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // ASCII bytes are mapped without decoding.
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      ++i;
      continue;
    }
    size_t start = i;
    int32_t c = NextUtf8CodePoint(s, i);
    // An invalid sequence is copied byte for byte, so case mapping leaves malformed input as it
    // was.
    if (c < 0)
      out.append(s.substr(start, i - start));
    else
      AppendUtf8(out, map(static_cast<char32_t>(c)));
  }
  return out;
}

// Surrogate code points (where CompareText keeps invalid bytes) have no case.
inline char32_t UpperChar(char32_t c) {
  if (c < 0x80)
    return c >= 'a' && c <= 'z' ? c - 32 : c;
  // Code points outside ASCII go to Qt's Unicode case tables.
  return QChar::toUpper(c);
}

inline char32_t LowerChar(char32_t c) {
  if (c < 0x80)
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return QChar::toLower(c);
}

} // namespace

std::string UpperCase(std::string_view s) {
  return MapCase(s, UpperChar);
}

std::string LowerCase(std::string_view s) {
  return MapCase(s, LowerChar);
}

int CompareText(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca, cb;
    unsigned char ba = static_cast<unsigned char>(a[i]), bb = static_cast<unsigned char>(b[j]);
    // When both bytes are ASCII, one byte from each side is compared without decoding.
    if ((ba | bb) < 0x80) {
      ca = ba >= 'a' && ba <= 'z' ? ba - 32 : ba;
      cb = bb >= 'a' && bb <= 'z' ? bb - 32 : bb;
      ++i;
      ++j;
    } else {
      // Otherwise one whole character is decoded from each side, so an ASCII byte can be compared
      // with a multi-byte character.
      ca = UpperChar(NextChar(a, i));
      cb = UpperChar(NextChar(b, j));
    }
    if (ca != cb)
      return ca < cb ? -1 : 1;
  }
  // With an equal prefix, the longer string sorts after: "ab" comes after "A".
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

bool SameText(std::string_view a, std::string_view b) {
  // Byte-equal strings skip the decoding comparison.
  if (a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0)
    return true;
  return CompareText(a, b) == 0;
}

std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match everywhere, so the text comes back unchanged.
  if (from.empty())
    return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos)
      break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // Matching resumes after the replaced text, so matches never overlap: replacing "aa" with "b"
    // in "aaa" gives "ba".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// ------------------------------------------------------------ file names
std::string ExtractFileName(std::string_view path) {
  // Only "/" separates directories: "dir/a.txt" gives "a.txt", and a path without "/" is returned
  // whole.
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFilePath(std::string_view path) {
  size_t slash = path.rfind('/');
  // Keeps the trailing "/". A bare name gives an empty path.
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

namespace {
size_t ExtPos(std::string_view path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot inside a directory name is not an extension: "a.d/file" has none, while ".profile" is
  // wholly extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::string_view::npos;
  return dot;
}
} // namespace

std::string ExtractFileExt(std::string_view path) {
  size_t dot = ExtPos(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  size_t dot = ExtPos(path);
  // ext is appended with whatever dot it brings: ("a.txt", ".bak") gives "a.bak", and a path
  // without an extension simply gains ext.
  std::string out(dot == std::string_view::npos ? path : path.substr(0, dot));
  out.append(ext);
  return out;
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  // An empty path becomes "/".
  if (out.empty() || out.back() != '/')
    out.push_back('/');
  return out;
}

std::string ExceptionMessage(const std::exception_ptr &e) {
  try {
    // Rethrows to look at the stored exception: std::exception types give what(), and anything
    // else gives a fixed text.
    std::rethrow_exception(e);
  } catch (const std::exception &x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}
