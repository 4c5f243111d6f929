// Process code page: two tables built once from iconv (byte -> code point and
// code point -> byte), after which conversion is a table look-up per
// character, safe from any thread.
#include "rtl/CodePage.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <mutex>

namespace {

struct CodePageTables {
  const CodePageTables *previous = nullptr;
  std::string name;
  char32_t toUnicode[256];
  // Byte of every code point of the Basic Multilingual Plane; 0 = none
  // (U+0000 itself is ASCII and never looked up here).
  unsigned char fromUnicode[0x10000];
};

// Tables once published are never freed: a converter in another thread (or
// a destructor at exit) may still read the old ones. Each links to the one it
// replaced, so all stay reachable.
std::atomic<const CodePageTables *> gTables{nullptr};
std::mutex gTablesLock;

void Publish(std::unique_ptr<CodePageTables> t) {
  t->previous = gTables.load(std::memory_order_relaxed);
  gTables.store(t.release(), std::memory_order_release);
}

std::unique_ptr<CodePageTables> BuildTables(const std::string &iconvName) {
  iconv_t cd = iconv_open("UTF-32LE", iconvName.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return nullptr;
  auto t = std::make_unique<CodePageTables>();
  t->name = iconvName;
  std::memset(t->fromUnicode, 0, sizeof t->fromUnicode);
  bool ok = true;
  for (int b = 0; b < 256; ++b) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    unsigned char outBuf[8];
    char *inPtr = &in;
    char *outPtr = reinterpret_cast<char *>(outBuf);
    size_t inLeft = 1, outLeft = sizeof outBuf;
    size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    char32_t cp;
    if (r == static_cast<size_t>(-1) && errno == EINVAL) {
      ok = false; // the lead byte of a multi-byte sequence
      break;
    }
    if (r == static_cast<size_t>(-1) || inLeft != 0 || sizeof outBuf - outLeft != 4) {
      // A byte the code page leaves undefined (0x98 in windows-1251) keeps
      // its value as a C1/Latin-1 code point, so that it survives a round trip.
      cp = static_cast<char32_t>(b);
    } else {
      cp = static_cast<char32_t>(outBuf[0] | (outBuf[1] << 8) | (outBuf[2] << 16) |
                                 (static_cast<uint32_t>(outBuf[3]) << 24));
    }
    if (b < 0x80 && cp != static_cast<char32_t>(b))
      ok = false;
    t->toUnicode[b] = cp;
  }
  iconv_close(cd);
  if (!ok)
    return nullptr;
  for (int b = 0x80; b < 256; ++b) {
    char32_t cp = t->toUnicode[b];
    if (cp < 0x10000 && cp >= 0x80 && t->fromUnicode[cp] == 0)
      t->fromUnicode[cp] = static_cast<unsigned char>(b);
  }
  for (int b = 0; b < 0x80; ++b)
    t->fromUnicode[b] = static_cast<unsigned char>(b);
  return t;
}

const CodePageTables &Tables() {
  const CodePageTables *t = gTables.load(std::memory_order_acquire);
  if (t)
    return *t;
  std::lock_guard<std::mutex> lock(gTablesLock);
  t = gTables.load(std::memory_order_acquire);
  if (!t) {
    auto built = BuildTables("WINDOWS-1251");
    if (!built)
      built = BuildTables("CP1251");
    if (!built) {
      // Without iconv's table every byte stands for its Latin-1 character.
      built = std::make_unique<CodePageTables>();
      built->name = "ISO-8859-1";
      for (int b = 0; b < 256; ++b)
        built->toUnicode[b] = static_cast<char32_t>(b);
      std::memset(built->fromUnicode, 0, sizeof built->fromUnicode);
      for (int b = 0; b < 256; ++b)
        built->fromUnicode[b] = static_cast<unsigned char>(b);
    }
    Publish(std::move(built));
    t = gTables.load(std::memory_order_acquire);
  }
  return *t;
}

} // namespace

bool SetProcessCodePage(const std::string &iconvName) {
  auto built = BuildTables(iconvName);
  if (!built)
    return false;
  std::lock_guard<std::mutex> lock(gTablesLock);
  Publish(std::move(built));
  return true;
}

const std::string &ProcessCodePage() {
  return Tables().name;
}

unsigned char AnsiCharOf(char32_t c) {
  if (c < 0x80)
    return static_cast<unsigned char>(c);
  const unsigned char b = c < 0x10000 ? Tables().fromUnicode[c] : 0;
  return b ? b : static_cast<unsigned char>('?');
}

char32_t CharOfAnsi(unsigned char b) {
  return b < 0x80 ? static_cast<char32_t>(b) : Tables().toUnicode[b];
}

int32_t NextUtf8CodePoint(std::string_view s, size_t &i) {
  const size_t n = s.size();
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  uint32_t cp;
  uint32_t minCp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    minCp = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    minCp = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    minCp = 0x10000;
  } else {
    ++i;
    return -1;
  }
  if (i + len > n) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minCp || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return static_cast<int32_t>(cp);
}

void AppendUtf8(std::string &out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {
size_t FirstNonAscii(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  // Eight bytes at a time while the text is plain ASCII.
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ull)
      break;
  }
  while (i < n && static_cast<unsigned char>(s[i]) < 0x80)
    ++i;
  return i;
}
} // namespace

std::string AnsiToUtf8(std::string_view bytes) {
  size_t i = FirstNonAscii(bytes);
  if (i == bytes.size())
    return std::string(bytes);
  const CodePageTables &t = Tables();
  std::string out;
  out.reserve(bytes.size() + (bytes.size() - i) * 2);
  out.append(bytes.substr(0, i));
  for (; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80)
      out.push_back(static_cast<char>(b));
    else
      AppendUtf8(out, t.toUnicode[b]);
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  size_t i = FirstNonAscii(utf8);
  if (i == utf8.size())
    return std::string(utf8);
  const CodePageTables &t = Tables();
  std::string out;
  out.reserve(utf8.size());
  out.append(utf8.substr(0, i));
  while (i < utf8.size()) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int32_t cp = NextUtf8CodePoint(utf8, i);
    unsigned char mapped = (cp > 0 && cp < 0x10000) ? t.fromUnicode[cp] : 0;
    out.push_back(mapped ? static_cast<char>(mapped) : '?');
  }
  return out;
}
