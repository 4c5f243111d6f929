#include "rtl/FormatFloat.h"

#include "rtl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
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
// shortest decimal form, so that 2.675 shows as 2.68 at two places.
struct TDigits {
  std::string Int;  // no leading zeros ("" for zero)
  std::string Frac; // exactly `decimals` digits
  int Exponent = 0; // scientific only
};

TDigits MakeDigits(double v, int intDigits, int decimals, bool scientific) {
  // The shortest digits that read back as v (d.ddde±xx); to_chars is
  // several times faster than printf.
  char buf[40];
  const auto res =
      std::to_chars(buf, buf + sizeof buf - 1, std::fabs(v), std::chars_format::scientific);
  *res.ptr = 0;
  std::string mant;
  mant += buf[0];
  const char *p = buf[1] == '.' ? buf + 2 : buf + 1;
  while (*p && *p != 'e')
    mant += *p++;
  int exp10 = *p ? std::atoi(p + 1) : 0;
  const bool zero = v == 0;
  TDigits d;
  if (zero) {
    d.Frac.assign(static_cast<size_t>(decimals), '0');
    return d;
  }
  // Position of the decimal point within mant: after index pointPos.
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
  std::string digits;
  if (keep < 0) {
    digits.clear();
  } else {
    digits =
        mant.substr(0, static_cast<size_t>(std::min<int>(keep, static_cast<int>(mant.size()))));
    if (static_cast<int>(digits.size()) < keep)
      digits.append(static_cast<size_t>(keep) - digits.size(), '0');
    if (keep < static_cast<int>(mant.size()) && mant[static_cast<size_t>(keep)] >= '5') {
      int i = keep - 1;
      while (i >= 0 && digits[static_cast<size_t>(i)] == '9')
        digits[static_cast<size_t>(i--)] = '0';
      if (i >= 0) {
        ++digits[static_cast<size_t>(i)];
      } else {
        digits.insert(digits.begin(), '1');
        if (scientific) {
          // 9.99 -> 10.0: one more exponent, the same number of digits.
          digits.pop_back();
          ++d.Exponent;
        } else {
          ++pointPos;
        }
      }
    }
  }
  // Digits before the point (pointPos may be <= 0: none).
  if (pointPos > 0) {
    if (static_cast<int>(digits.size()) < pointPos)
      digits.append(static_cast<size_t>(pointPos) - digits.size(), '0');
    d.Int = digits.substr(0, static_cast<size_t>(pointPos));
    d.Frac = digits.substr(static_cast<size_t>(pointPos));
  } else {
    d.Frac = std::string(static_cast<size_t>(std::min(-pointPos, decimals)), '0') + digits;
    d.Frac.resize(static_cast<size_t>(decimals), '0');
  }
  const size_t nz = d.Int.find_first_not_of('0');
  d.Int.erase(0, nz == std::string::npos ? d.Int.size() : nz);
  return d;
}

std::string Render(std::string_view s, const TPicture &pic, double v, bool withSign) {
  TDigits d = MakeDigits(v, pic.IntPlaces, pic.MaxDec, pic.Scientific);
  // Optional trailing decimals go.
  while (static_cast<int>(d.Frac.size()) > pic.MinDec && !d.Frac.empty() && d.Frac.back() == '0')
    d.Frac.pop_back();
  std::string intDigits = d.Int;
  if (static_cast<int>(intDigits.size()) < pic.MinInt)
    intDigits.insert(0, static_cast<size_t>(pic.MinInt) - intDigits.size(), '0');
  const bool allZero = d.Int.find_first_not_of('0') == std::string::npos &&
                       d.Frac.find_first_not_of('0') == std::string::npos;
  std::string out;
  out.reserve(s.size() + intDigits.size() + d.Frac.size() + 8);
  if (withSign && !allZero)
    out += '-';
  const int len = static_cast<int>(intDigits.size());
  int intPlace = 0, decPlace = 0;
  bool afterPoint = false, pointDone = false;
  char quote = 0;
  auto emitInt = [&](int k) { // digit k of intDigits, with a group mark after it
    out += intDigits[static_cast<size_t>(k)];
    const int rest = len - 1 - k;
    if (pic.Grouping && rest > 0 && rest % 3 == 0)
      out += ',';
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        out += c;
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
        if (!pointDone && !d.Frac.empty()) {
          out += '.';
          pointDone = true;
        }
        if (decPlace < static_cast<int>(d.Frac.size()))
          out += d.Frac[static_cast<size_t>(decPlace)];
        ++decPlace;
      }
    } else if (c == '.') {
      if (!afterPoint && pic.IntPlaces == 0 && len > 0)
        out += intDigits; // ".00" still shows the whole part
      afterPoint = true;
    } else if (c == ',') {
      // Grouping is decided for the whole section.
    } else if (pic.Scientific && ExponentEnd(s, i) != i) {
      out += c;
      if (d.Exponent < 0)
        out += '-';
      else if (pic.ExpPlus)
        out += '+';
      std::string e = std::to_string(d.Exponent < 0 ? -d.Exponent : d.Exponent);
      if (static_cast<int>(e.size()) < pic.ExpDigits)
        e.insert(0, static_cast<size_t>(pic.ExpDigits) - e.size(), '0');
      out += e;
      i = ExponentEnd(s, i) - 1;
      // Literal text may follow.
      for (++i; i < s.size(); ++i)
        if (s[i] != '\'' && s[i] != '"')
          out += s[i];
      break;
    } else {
      out += c;
    }
  }
  return out;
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
