#include "rtl/FormatFloat.h"

#include "rtl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// The sections of a mask, split at ";" outside quotes.
struct TSections {
  std::string_view Part[3];
  int Count = 0;
};

TSections SplitSections(std::string_view mask) {
  TSections s;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < mask.size(); ++i) {
    const char c = mask[i];
    if (quote) {
      if (c == quote)
        quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';' && s.Count < 2) {
      s.Part[s.Count++] = mask.substr(start, i - start);
      start = i + 1;
    }
  }
  s.Part[s.Count++] = mask.substr(start);
  return s;
}

// What one section asks for.
struct TPicture {
  int IntPlaces = 0; // "0" and "#" before the point
  int MinInt = 0;    // from the first "0" before the point on
  int MaxDec = 0;    // placeholders after the point
  int MinDec = 0;    // up to the last "0" after the point
  bool Grouping = false;
  bool Scientific = false;
  bool ExpPlus = false; // "E+": the sign always shows
  int ExpDigits = 0;
  bool Placeholders = false;
};

// Index just past an exponent part ("E+00") starting at i, or i when there is none.
size_t ExponentEnd(std::string_view s, size_t i) {
  if (i + 1 < s.size() && (s[i] == 'E' || s[i] == 'e') && (s[i + 1] == '+' || s[i + 1] == '-')) {
    size_t j = i + 2;
    while (j < s.size() && s[j] == '0')
      ++j;
    return j;
  }
  return i;
}

TPicture Analyse(std::string_view s) {
  TPicture p;
  bool afterPoint = false;
  int firstZero = -1;
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '0' || c == '#') {
      p.Placeholders = true;
      if (afterPoint) {
        ++p.MaxDec;
        if (c == '0')
          p.MinDec = p.MaxDec;
      } else {
        if (c == '0' && firstZero < 0)
          firstZero = p.IntPlaces;
        ++p.IntPlaces;
      }
    } else if (c == '.') {
      afterPoint = true;
    } else if (c == ',') {
      p.Grouping = true;
    } else if (!p.Scientific && ExponentEnd(s, i) != i) {
      const size_t end = ExponentEnd(s, i);
      p.Scientific = true;
      p.ExpPlus = s[i + 1] == '+';
      p.ExpDigits = static_cast<int>(end - i - 2);
      // The rest of the mask after the exponent is literal text.
      break;
    }
  }
  if (firstZero >= 0)
    p.MinInt = p.IntPlaces - firstZero;
  return p;
}

// The decimal digits of |v| rounded half up at `decimals` places after the
// point (fixed) or to 1 + decimals significant digits (scientific), from its
// shortest decimal form, so that 2.675 shows as 2.68 at two places. Only the
// significant digits are kept: the digit string runs on with zeros, and
// Point says how many of its digits stand before the decimal point (none or
// fewer when Point <= 0: the fraction starts with -Point zeros). Nothing is
// allocated, however many places a mask asks for.
struct TDigits {
  char D[24];  // the kept digits, rounded; shortest form has at most 17
  int Len = 0; // 0 for zero
  int Point = 0;
  int Exponent = 0; // scientific only
  int Decimals = 0;
  int IntFrom = 0; // first digit of the whole part that is not a leading zero

  char At(int j) const { return j >= 0 && j < Len ? D[j] : '0'; }
  int IntLen() const { return Point > IntFrom ? Point - IntFrom : 0; }
  char Int(int k) const { return At(IntFrom + k); }
  char Frac(int k) const { return At(Point + k); }
};

void MakeDigits(TDigits &d, double v, int intDigits, int decimals, bool scientific) {
  d.Decimals = decimals;
  if (v == 0)
    return;
  // The shortest digits that read back as v (d.ddde±xx).
  char buf[40];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  // The digits go straight into D; rounding then works on them in place.
  const char *p = buf;
  char *const mant = d.D;
  int mlen = 0;
  mant[mlen++] = *p++;
  if (*p == '.')
    ++p;
  while (p < res.ptr && *p != 'e')
    mant[mlen++] = *p++;
  int exp10 = 0;
  if (p < res.ptr) {
    ++p; // 'e'
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
      ++p;
    for (; p < res.ptr; ++p)
      exp10 = exp10 * 10 + (*p - '0');
    if (negative)
      exp10 = -exp10;
  }
  int pointPos;
  if (scientific) {
    const int lead = intDigits < 1 ? 1 : intDigits;
    d.Exponent = exp10 - (lead - 1);
    pointPos = lead;
  } else {
    pointPos = exp10 + 1;
  }
  // Keep pointPos + decimals digits; round half up on the next one.
  const int keep = pointPos + decimals;
  if (keep >= 0) {
    int len = std::min(keep, mlen);
    if (keep < mlen && mant[keep] >= '5') {
      // Digits past len are zeros: the carry starts in the kept ones.
      int i = len - 1;
      while (i >= 0 && d.D[i] == '9')
        d.D[i--] = '0';
      if (i >= 0) {
        ++d.D[i];
      } else {
        std::memmove(d.D + 1, d.D, static_cast<size_t>(len));
        d.D[0] = '1';
        ++len;
        if (scientific) {
          // 9.99 -> 10.0: one more exponent, the same number of digits.
          len = std::min(len, keep);
          ++d.Exponent;
        } else {
          ++pointPos;
        }
      }
    }
    d.Len = len;
  }
  d.Point = pointPos;
  while (d.IntFrom < d.Point && d.At(d.IntFrom) == '0')
    ++d.IntFrom;
}

char *AppendExponent(char *o, int exponent, int minDigits) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, exponent < 0 ? -exponent : exponent);
  for (int len = static_cast<int>(res.ptr - buf); len < minDigits; ++len)
    *o++ = '0';
  for (const char *p = buf; p < res.ptr; ++p)
    *o++ = *p;
  return o;
}

std::string Render(std::string_view s, const TPicture &pic, double v, bool withSign) {
  TDigits d;
  MakeDigits(d, v, pic.IntPlaces, pic.MaxDec, pic.Scientific);
  // Optional trailing decimals go.
  int fracLen = d.Decimals;
  while (fracLen > pic.MinDec && fracLen > 0 && d.Frac(fracLen - 1) == '0')
    --fracLen;
  const int intLen = d.IntLen();
  const int pad = pic.MinInt > intLen ? pic.MinInt - intLen : 0;
  const int len = intLen + pad; // the whole part as shown, zeros for "0" included
  auto intDigit = [&](int k) { return k < pad ? '0' : d.Int(k - pad); };
  bool allZero = intLen == 0;
  for (int k = 0; allZero && k < fracLen; ++k)
    allZero = d.Frac(k) == '0';
  // The text is built on the stack when it is short, as it nearly always is,
  // so that the result is the only string made. Each mask character gives at
  // most one character, except the whole part (its digits and group marks
  // once), the point before the first decimal, and the exponent's digits.
  const size_t bound = 2 * s.size() + 2 * static_cast<size_t>(len) + 20;
  char local[128];
  std::string heap;
  char *const begin = bound <= sizeof local ? local : (heap.resize(bound), heap.data());
  char *o = begin;
  if (withSign && !allZero)
    *o++ = '-';
  int intPlace = 0, decPlace = 0;
  bool afterPoint = false, pointDone = false;
  char quote = 0;
  auto emitInt = [&](int k) { // digit k of the whole part, with a group mark after it
    *o++ = intDigit(k);
    const int rest = len - 1 - k;
    if (pic.Grouping && rest > 0 && rest % 3 == 0)
      *o++ = ',';
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        *o++ = c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '0' || c == '#') {
      if (!afterPoint) {
        // The first placeholder takes every digit the mask has no place for.
        const int first = len - pic.IntPlaces + intPlace;
        if (intPlace == 0)
          for (int k = 0; k < first; ++k)
            emitInt(k);
        if (first >= 0)
          emitInt(first);
        ++intPlace;
      } else {
        if (!pointDone && fracLen > 0) {
          *o++ = '.';
          pointDone = true;
        }
        if (decPlace < fracLen)
          *o++ = d.Frac(decPlace);
        ++decPlace;
      }
    } else if (c == '.') {
      if (!afterPoint && pic.IntPlaces == 0 && len > 0) // ".00" still shows the whole part
        for (int k = 0; k < len; ++k)
          *o++ = intDigit(k);
      afterPoint = true;
    } else if (c == ',') {
      // Grouping is decided for the whole section.
    } else if (pic.Scientific && ExponentEnd(s, i) != i) {
      *o++ = c;
      if (d.Exponent < 0)
        *o++ = '-';
      else if (pic.ExpPlus)
        *o++ = '+';
      o = AppendExponent(o, d.Exponent, pic.ExpDigits);
      i = ExponentEnd(s, i) - 1;
      // Literal text may follow.
      for (++i; i < s.size(); ++i)
        if (s[i] != '\'' && s[i] != '"')
          *o++ = s[i];
      break;
    } else {
      *o++ = c;
    }
  }
  if (begin == local)
    return std::string(local, o);
  heap.resize(static_cast<size_t>(o - begin));
  return heap;
}

} // namespace

std::string FormatFloat(std::string_view mask, double value) {
  if (std::isnan(value))
    return "NAN";
  if (std::isinf(value))
    return value > 0 ? "INF" : "-INF";
  if (mask.empty())
    return FloatToStr(value);
  const TSections sections = SplitSections(mask);
  std::string_view section = sections.Part[0];
  bool withSign = value < 0;
  if (value == 0 && sections.Count == 3 && !sections.Part[2].empty()) {
    section = sections.Part[2];
  } else if (value < 0 && sections.Count >= 2 && !sections.Part[1].empty()) {
    section = sections.Part[1];
    withSign = false;
  }
  const TPicture pic = Analyse(section);
  if (!pic.Scientific && std::fabs(value) >= 1e18)
    return FloatToStr(value);
  if (!pic.Placeholders && !pic.Scientific) {
    // Text only: the text itself.
    return Render(section, pic, 0, false);
  }
  return Render(section, pic, value, withSign);
}
