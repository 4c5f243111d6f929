/*
 * Shared helpers for clocks, number and text conversion, keyboard-layout-tolerant comparison,
 * duration texts and the instrument address table, with state kept in file-level globals.
 * StartHWUtilsText stores the tick divisors that GetTickMs and GetTickUs use. The port-read and
 * error-output seams stay empty until their units install callbacks; until then CoreErrorBox and
 * CoreErrorOutput fall back to the log and debug output. LoadIPDescriptionFile fills the one
 * lazily created TIPDescription, which StopHWUtilsText frees. The computer name is cached under a
 * mutex until ClearHWUtilsTextTexts empties it.
 */
#include "HWUtilsText.h"

#include "HWUtilsFiles.h"
#include "rtl/CodePage.h"
#include "system/PlatformOS.h"

#include <QFile>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

// Monotonic ticks per millisecond and per microsecond; zero until StartHWUtilsText stores them.
std::atomic<int64_t> gTicksPerMs{0};
std::atomic<int64_t> gTicksPerUs{0};
std::atomic<TPortReadProvider> gPortReadProvider{nullptr};
std::atomic<TCoreErrorBox> gErrorBox{nullptr};
std::atomic<TCoreErrorOutput> gErrorOutput{nullptr};

// Guards gComputerName, which GetComputerNameCached fills and ClearHWUtilsTextTexts empties.
std::mutex gComputerNameLock;
std::string gComputerName;

// Created on the first IPDescription call and freed by StopHWUtilsText; a later call creates it
// again, empty.
std::unique_ptr<TIPDescription> gIPDescription;

// Uses the stored divisor once it is set; before that it computes frequency / perSecond on every
// call without storing it. It is never below 1, so callers never divide by zero. Example: at
// 10,000,000 ticks per second the divisor is 10000 per ms and 10 per µs.
int64_t TicksPer(std::atomic<int64_t> &divisor, int64_t perSecond) {
  int64_t d = divisor.load(std::memory_order_relaxed);
  if (d <= 0) {
    d = os::MonotonicFrequency() / perSecond;
    if (d <= 0)
      d = 1;
  }
  return d;
}

} // namespace

// ------------------------------------------------------------------- clocks

int64_t GetTickMs() {
  return os::MonotonicNs() / TicksPer(gTicksPerMs, 1000);
}
int64_t GetTickUs() {
  return os::MonotonicNs() / TicksPer(gTicksPerUs, 1000000);
}

// ------------------------------------------------------------------ numbers

int32_t IntMin(int32_t a, int32_t b) {
  return a < b ? a : b;
}
int32_t IntMax(int32_t a, int32_t b) {
  return a > b ? a : b;
}

// Example: "1F" gives 31, "1Fz9" also gives 31, and "FFFFFFFF" gives -1 after the cast. An empty
// string gives 0.
int32_t HexStrToInt(const std::string &s) {
  uint32_t v = 0;
  for (char c : s) {
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else
      break;
    v = v * 16u + d;
  }
  return static_cast<int32_t>(v);
}

// Decimal digits up to the first other character, low 32 bits, no sign.
static int32_t DecStrToInt(const std::string &s) {
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      break;
    v = v * 10u + static_cast<uint32_t>(c - '0');
  }
  return static_cast<int32_t>(v);
}

// The value is cut to 16 bits first and only four decimal digits are packed. For example, 1234
// gives 0x1234 and 12345 gives 0x2345. The value -1 becomes 65535 and gives 0x5535.
uint16_t IntToBCD(int32_t value) {
  unsigned v = static_cast<uint16_t>(value);
  return static_cast<uint16_t>((v % 10) | ((v / 10 % 10) << 4) | ((v / 100 % 10) << 8) |
                               ((v / 1000 % 10) << 12));
}

void SetPortReadProvider(TPortReadProvider p) {
  gPortReadProvider.store(p);
}

uint8_t PortReadByte(uint16_t port) {
  TPortReadProvider p = gPortReadProvider.load();
  if (!p)
    throw EScadaError("PortReadByte: no port access for port " + std::to_string(port));
  return p(port);
}

// The first domain label, in upper case, kept until ClearHWUtilsTextTexts. For example,
// "plant-pc.local" becomes "PLANT-PC". An empty host name is looked up again on every call,
// because emptiness marks the cache as unfilled.
std::string GetComputerNameCached() {
  std::lock_guard<std::mutex> g(gComputerNameLock);
  if (gComputerName.empty()) {
    std::string host = os::HostName();
    host = host.substr(0, host.find('.'));
    // NetBIOS names are at most 15 characters.
    gComputerName = UpperCase(host).substr(0, 15);
  }
  return gComputerName;
}

// -------------------------------------------------------------------- texts

std::vector<std::string> SplitString(const std::string &s, const std::string &delimiter) {
  std::vector<std::string> out;
  if (s.empty())
    return out;
  if (delimiter.empty()) {
    out.push_back(s);
    return out;
  }
  size_t pos = 0;
  while (pos < s.size()) {
    size_t hit = s.find(delimiter, pos);
    if (hit == std::string::npos) {
      out.push_back(s.substr(pos));
      break;
    }
    out.push_back(s.substr(pos, hit - pos));
    pos = hit + delimiter.size();
  }
  return out;
}

// Calls put(index, piece) for the pieces, as long as both text and list last.
template <class Put>
static void DelimitedWalk(const std::string &s, char delimiter, int count, Put put) {
  // Only items the list already has are overwritten; pieces beyond its count are ignored. When the
  // text ends first, the remaining items keep their old values. For example, "a;" with two items
  // sets item 0 to "a" and leaves item 1 unchanged.
  size_t pos = 0;
  for (int i = 0; i < count && pos < s.size(); ++i) {
    size_t hit = s.find(delimiter, pos);
    if (hit == std::string::npos)
      hit = s.size();
    put(i, s.substr(pos, hit - pos));
    pos = hit + 1;
  }
}

void DelimitedToItems(const std::string &s, char delimiter, TStringList &list) {
  DelimitedWalk(s, delimiter, list.Count(),
                [&](int i, const std::string &piece) { list.SetString(i, piece); });
}

// Each item's object slot holds the piece's decimal value as a pointer-sized integer, not a
// pointer to anything.
void DelimitedIntsToObjects(const std::string &s, char delimiter, TStringList &list) {
  DelimitedWalk(s, delimiter, list.Count(), [&](int i, const std::string &piece) {
    list.SetObject(i, reinterpret_cast<void *>(static_cast<intptr_t>(DecStrToInt(piece))));
  });
}

void TrimTrailingSpace(std::string &s) {
  while (!s.empty() &&
         (s.back() == '\t' || s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
    s.pop_back();
}

// Only texts with a dot are stripped. For example, "1.500" gives "1.5" and "2.000" gives "2",
// while "100" stays as it is.
std::string StripTrailingZeros(const std::string &s) {
  if (s.find('.') == std::string::npos)
    return s;
  std::string r = s;
  while (!r.empty() && r.back() == '0')
    r.pop_back();
  if (!r.empty() && r.back() == '.')
    r.pop_back();
  return r;
}

std::string EscapeSQLQuotes(const std::string &s) {
  return StringReplaceAll(s, "'", "''");
}

// Each round removes the first "<...>" that has a '>' after its '<', then the first closing
// "</...>". The loop ends when no '<' remains, when no "</" remains, or after 500 rounds. Example:
// "<b>x</b> 1" loses "<b>" and then "</b>" in the first round, leaving "x 1".
std::string StripHtmlTags(const std::string &s) {
  std::string r = s;
  for (int round = 0; round < 500; ++round) {
    size_t lt = r.find('<');
    if (lt == std::string::npos)
      break;
    size_t gt = r.find('>');
    if (gt != std::string::npos && gt > lt)
      r.erase(lt, gt - lt + 1);
    size_t close = r.find("</");
    if (close == std::string::npos)
      break;
    gt = r.find('>');
    // Only the closing tag goes: the text after it ("</b> 1") keeps its blank.
    if (gt != std::string::npos && gt > close)
      r.erase(close, gt - close + 1);
  }
  return r;
}

// The text inside the leading single quote, with a doubled quote read as one quote. For example, "
// 'it''s' rest" gives "it's". Without a leading quote the result is empty. An unterminated field
// runs to the end of the text.
std::string ExtractQuotedField(const std::string &s) {
  std::string t = Trim(s);
  if (t.empty() || t[0] != '\'')
    return {};
  std::string out;
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i] == '\'') {
      if (i + 1 < t.size() && t[i + 1] == '\'') {
        out += '\'';
        ++i;
        continue;
      }
      break;
    }
    out += t[i];
  }
  return out;
}

// ------------------------------------------------------- SameTextAnyLayout

namespace {

// The four character rows of a keyboard, key by key, in six layouts. Letters
// are lower case in all of them.
constexpr const char32_t *kKeyRows[6] = {
    U"`1234567890-=qwertyuiop[]asdfghjkl;'\\zxcvbnm,./",
    U"~!@#$%^&*()_+qwertyuiop{}asdfghjkl:\"|zxcvbnm<>?",
    U"ё1234567890-=йцукенгшщзхъфывапролджэ\\ячсмитьбю.",
    U"ё!@#$%^&*()_+йцукенгшщзхъфывапролджэ/ячсмитьбю,",
    U"ё1234567890-=йцукенгшщзхїфівапролджє\\ячсмитьбю.",
    U"ё!@#$%^&*()_+йцукенгшщзхїфівапролджє\\ячсмитьбю,",
};
constexpr int kKeyCount = 47;

constexpr int Length32(const char32_t *s) {
  int n = 0;
  while (s[n])
    ++n;
  return n;
}
static_assert(Length32(kKeyRows[0]) == kKeyCount && Length32(kKeyRows[1]) == kKeyCount &&
              Length32(kKeyRows[2]) == kKeyCount && Length32(kKeyRows[3]) == kKeyCount &&
              Length32(kKeyRows[4]) == kKeyCount && Length32(kKeyRows[5]) == kKeyCount);

// UTF-8 to code points; a byte that starts no valid sequence stands for itself
// in a private range, so that it compares only with the same byte.
std::u32string DecodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The sequence length comes from the lead byte's high bits: 0xxxxxxx is 1, 110xxxxx is 2,
    // 1110xxxx is 3 and 11110xxx is 4; any other lead byte gives 0, which counts as invalid.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2)
        ok = false;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      // Example: a lone 0xFF byte becomes U+F00FF. LatinKeyText turns this range back into the raw
      // byte.
      out.push_back(0xF0000 + c);
      ++i;
    } else {
      out.push_back(cp);
      i += static_cast<size_t>(len);
    }
  }
  return out;
}

// The first key in that layout row that produces c, or -1 if none does.
int KeyIndex(int table, char32_t c) {
  const char32_t *row = kKeyRows[table];
  for (int k = 0; k < kKeyCount; ++k)
    if (row[k] == c)
      return k;
  return -1;
}

} // namespace

// Lengths are compared in code points, so "qwerty" and "йцукен" both count as six.
bool SameTextAnyLayout(const std::string &stored, const std::string &typed) {
  if (SameText(stored, typed))
    return true;
  const std::u32string s = DecodeUtf8(LowerCase(stored));
  const std::u32string t = DecodeUtf8(LowerCase(typed));
  if (s.size() != t.size())
    return false;
  // Translate the typed text key by key: for each character find a layout
  // that has it and one in which the same key gives the stored character.
  size_t i = 0;
  // a is the layout the typed character is looked up in, and b is the layout its key is read back
  // in. The pairs run (0,1) … (0,5), (1,0) … (5,4). Example: typed 'й' is first found in layout 2
  // at key 13, and layout 0's key 13 is 'q', so it matches a stored 'q'. Each character searches
  // from (0,1) again, so one text may mix layouts. A character on no key never matches.
  int a = 0, b = 1;
  while (a < 6 && i < t.size()) {
    if (b != a) {
      int key = KeyIndex(a, t[i]);
      if (key >= 0) {
        char32_t c = kKeyRows[b][key];
        if (i < s.size() && s[i] == c) {
          ++i;
          if (i == s.size())
            return true; // the translation now equals the stored text
          a = 0;
          b = 1;
          continue;
        }
      }
    }
    if (++b == 6) {
      b = 0;
      ++a;
    }
  }
  return false;
}

std::string LatinKeyText(const std::string &text) {
  const std::u32string chars = DecodeUtf8(LowerCase(text));
  bool cyrillic = false;
  // A character on no Latin key but on a key in a Russian or Ukrainian row marks the text as
  // Cyrillic. This decides which table is searched first for the punctuation keys.
  for (char32_t c : chars)
    if (KeyIndex(0, c) < 0 && KeyIndex(1, c) < 0 && (KeyIndex(2, c) >= 0 || KeyIndex(4, c) >= 0))
      cyrillic = true; // a Russian or Ukrainian letter
  static constexpr int kLatinFirst[6] = {0, 1, 2, 3, 4, 5};
  static constexpr int kCyrillicFirst[6] = {2, 3, 4, 5, 0, 1};
  const int *order = cyrillic ? kCyrillicFirst : kLatinFirst;
  std::string out;
  for (char32_t c : chars) {
    if (c >= 0xF0000 && c < 0xF0100) {
      out += static_cast<char>(c - 0xF0000); // a byte of no valid sequence
      continue;
    }
    // Example: "!" sits on key 1 of a shifted row and becomes '1'. In a text with a Cyrillic
    // letter, '.' is found on layout 2's key 46 and becomes '/'. Otherwise it is found in row 0
    // and stays '.'.
    for (int i = 0; i < 6; ++i)
      if (int key = KeyIndex(order[i], c); key >= 0) {
        c = kKeyRows[0][key];
        break;
      }
    AppendUtf8(out, c);
  }
  return out;
}

// ------------------------------------------------------------ FormatDuration

std::string FormatDuration(TDateTime x) {
  try {
    // Anything above 100 years is a calendar date, not a duration (every date
    // since December 1999; at 50000 the dates before 2036 came out as days).
    if (x > 36500)
      return FormatDateTime("yyyy.mm.dd hh:nn:ss", x);
    // Every unit comes from one rounded total, so a value just under a day
    // cannot show as a day and 24 hours.
    const int64_t total = Round(x * MSecsPerDay);
    // Example: 1.5 days gives total 129,600,000 ms, with days 1 and hours 12, so the text is "1дн
    // 12г". One day and 30 minutes gives days 1 and hours 0, so the text is "24г 30хв". 90 seconds
    // gives "1хв 30с".
    const int64_t days = total / 86400000;
    const int64_t ms = total % 86400000;
    const int64_t hours = ms / 3600000;
    const int64_t minutes = ms / 60000 % 60;
    const int64_t seconds = ms / 1000 % 60;
    if (days == 0 && hours == 0 && minutes == 0)
      return Format("%dс", seconds);
    if (days == 0 && hours == 0)
      return Format("%dхв %0.2dс", minutes, seconds);
    if (days == 1 && hours == 0)
      return Format("%dг %0.2dхв", 24, minutes);
    if (days == 0)
      return Format("%dг %0.2dхв", hours, minutes);
    return Format("%dдн %0.2dг", days, hours);
  } catch (const std::exception &e) {
    // A failing date or number formatting returns the exception's text in place of a duration.
    return e.what();
  }
}

// ------------------------------------------------- instrument address table

TIPDescription &IPDescription() {
  if (!gIPDescription)
    gIPDescription = std::make_unique<TIPDescription>();
  return *gIPDescription;
}

namespace {

void ReportLoadError(const std::string &text, bool silent) {
  if (!silent)
    CoreErrorOutput(text);
}

// The text of a description file: UTF-8 after a byte-order mark, else the
// system's code page.
std::string DecodeDescription(const std::string &bytes) {
  // compare is safe on texts shorter than three bytes; they simply do not match the mark.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    return bytes.substr(3);
  return AnsiToUtf8(bytes);
}

// The trimmed piece, or def when the piece is missing or blank.
std::string PieceOr(const std::vector<std::string> &pieces, size_t i, const std::string &def) {
  if (i < pieces.size()) {
    std::string p = Trim(pieces[i]);
    if (!p.empty())
      return p;
  }
  return def;
}

void AddVexaLine(TIPDescription &d, std::string line, const std::string &pathPrefix) {
  // Drops "Vexa(" and everything from the last ')' on. The fields are then split on every comma.
  line = line.substr(5);
  size_t close = line.rfind(')');
  if (close != std::string::npos)
    line.erase(close);
  std::vector<std::string> f = SplitString(line, ",");
  // A short line reads its missing fields as empty, so the lists stay parallel.
  auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
  d.Names.Add(Trim(field(0)));
  d.Field1.Add(Trim(ExtractQuotedField(field(1))));
  d.Addresses.Add(Trim(ExtractQuotedField(field(2))));
  std::string path = ExtractQuotedField(field(3));
  // A path beginning with '.' is put after the description file's directory, for example "docs/" +
  // "./a.html".
  if (!path.empty() && path[0] == '.')
    path = pathPrefix + path;
  d.Paths.Add(path);
  std::vector<std::string> sub;
  if (f.size() >= 6)
    sub = SplitString(ExtractQuotedField(f[5]), ";");
  d.Sub1.Add(PieceOr(sub, 0, ""));
  d.Sub2.Add(PieceOr(sub, 1, ""));
  d.Sub3.Add(PieceOr(sub, 2, ""));
  d.Texts.Add(f.size() >= 7 ? StripHtmlTags(Trim(ExtractQuotedField(f[6]))) : std::string());
  std::vector<std::string> kinds;
  if (f.size() >= 8)
    kinds = SplitString(ExtractQuotedField(f[7]), ";");
  // Missing or blank kinds default to "AO", "AI1" and "AI2".
  d.Kind1.Add(PieceOr(kinds, 0, "AO"));
  d.Kind2.Add(PieceOr(kinds, 1, "AI1"));
  d.Kind3.Add(PieceOr(kinds, 2, "AI2"));
}

} // namespace

bool LoadIPDescriptionFile(const std::string &name, bool fromResource, bool silent) {
  const std::string n = Trim(name);
  TIPDescription &d = IPDescription();
  // Clearing first means a failed load leaves the table empty, not holding the previous file's
  // entries.
  for (TStringList *l : {&d.Names, &d.Field1, &d.Addresses, &d.Paths, &d.Sub1, &d.Sub2, &d.Sub3,
                         &d.Texts, &d.Kind1, &d.Kind2, &d.Kind3})
    l->Clear();
  if (n.empty()) {
    ReportLoadError("Не задан файл описания IP адресов", silent);
    return false;
  }
  std::string bytes;
  bool read;
  if (fromResource) {
    QFile res(QStringLiteral(":/html/") + QString::fromStdString(n));
    read = res.open(QIODevice::ReadOnly);
    if (read) {
      QByteArray b = res.readAll();
      bytes.assign(b.constData(), static_cast<size_t>(b.size()));
    }
  } else {
    read = os::ReadFileBytes(n, bytes);
  }
  if (!read) {
    ReportLoadError(n + "\r- ошибка чтения файла", silent);
    return false;
  }
  TStringList lines;
  lines.SetText(DecodeDescription(bytes));

  // Resources are always parsed in the Vexa form. Backslashes become '/' before the directory is
  // taken, so relative paths join with '/'.
  if (fromResource || LowerCase(ExtractFileExt(n)) == ".html") {
    const std::string prefix = ExtractFilePath(StringReplaceAll(n, "\\", "/"));
    for (int i = 0; i < lines.Count(); ++i) {
      std::string t = Trim(lines[i]);
      // Only lines that start with "Vexa(" after trimming add entries; all other lines are
      // skipped.
      if (t.compare(0, 5, "Vexa(") == 0)
        AddVexaLine(d, t, prefix);
    }
  } else {
    // Each line, blank lines included, adds one address and one text. The other nine lists stay
    // empty in this form.
    for (int i = 0; i < lines.Count(); ++i) {
      std::vector<std::string> parts = SplitString(lines[i], "//");
      d.Addresses.Add(parts.empty() ? std::string() : Trim(parts[0]));
      d.Texts.Add(parts.size() > 1 ? StripHtmlTags(Trim(parts[1])) : std::string());
    }
  }
  // A silent load reports nothing, its result included.
  return d.Addresses.Count() > 0 && !silent;
}

// -------------------------------------------------------------------- seams

void SetCoreErrorBox(TCoreErrorBox f) {
  gErrorBox.store(f);
}
void SetCoreErrorOutput(TCoreErrorOutput f) {
  gErrorOutput.store(f);
}

// An installed handler, else the log and stderr.
template <class F> static void CallOrLog(const std::atomic<F> &handler, const std::string &text) {
  // The handler is loaded once, so a handler swapped in by another thread takes effect on the next
  // message.
  if (F f = handler.load()) {
    f(text);
    return;
  }
  WriteLog(text);
  os::DebugOutput(text);
}

void CoreErrorBox(const std::string &text) {
  CallOrLog(gErrorBox, text);
}
void CoreErrorOutput(const std::string &text) {
  CallOrLog(gErrorOutput, text);
}

// --------------------------------------------------------------- start, end

void StartHWUtilsText() {
  // The frequency and its period in nanoseconds go to debug output once. The per-microsecond
  // divisor is clamped to 1 below 1 MHz, just as TicksPer does.
  const int64_t freq = os::MonotonicFrequency();
  os::DebugOutput(Format("QueryPerformanceFrequency= %d Гц (%g нс)", freq, 1e9 / double(freq)));
  gTicksPerMs.store(freq / 1000 > 0 ? freq / 1000 : 1);
  gTicksPerUs.store(freq / 1000000 > 0 ? freq / 1000000 : 1);
}

void StopHWUtilsText() {
  gIPDescription.reset();
}

void ClearHWUtilsTextTexts() {
  std::lock_guard<std::mutex> g(gComputerNameLock);
  gComputerName.clear();
}
