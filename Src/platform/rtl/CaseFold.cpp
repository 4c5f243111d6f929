/*
 * Folds in one pass: ASCII letters are lowered in place, other sequences are decoded and folded by
 * Qt per code point, and bytes that do not decode are copied unchanged.
 */
#include "rtl/CaseFold.h"

#include "rtl/CodePage.h"

#include <QChar>

std::string FoldCase(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    size_t start = i;
    int32_t c = NextUtf8CodePoint(utf8, i);
    if (c < 0)
      out.append(utf8.substr(start, i - start));
    else
      AppendUtf8(out, QChar::toCaseFolded(static_cast<char32_t>(c)));
  }
  return out;
}
