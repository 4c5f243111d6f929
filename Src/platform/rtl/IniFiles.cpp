/*
 * Keeps an ini file as a list of lines, each holding its raw text and its own line end, classified
 * as a section header, a key or other text. Serialize writes the raw lines back, so comments,
 * spacing and lines it does not understand survive an edit. Each public method takes FLock and
 * calls Refresh, which parses the file again only when its stamp has changed. Writes edit the line
 * list and then Save the whole file. Between BeginUpdate and EndUpdate, Save only marks the file
 * pending, and the outermost EndUpdate writes it once.
 */
#include "rtl/IniFiles.h"

#include "rtl/SysUtils.h"

namespace {

// The comparison is unsigned, so every control character and the space count as blank, while bytes
// of 0x80 and above (UTF-8 text) never do.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b]))
    ++b;
  while (e > b && IsBlank(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

// A value that stands between two equal quotes loses them.
std::string Unquote(std::string_view v) {
  // For example 'abc' and "abc" both give abc; "abc' and a lone " keep their quotes, because the
  // two ends must match and the value must be at least two characters long.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

const std::string kCrLf = "\r\n";

} // namespace

TIniFile::TIniFile(const std::string &fileName) : FFileName(fileName) {}

// Only Name, Upper, Value and Kind are rebuilt; Raw stays as it is. A byte-order mark is skipped
// only on the first line. Lines that are empty, start with ";", have no "=" or have an empty name
// stay lkOther. A key's name runs up to the first "=", so "a=b=c" has the value "b=c".
void TIniFile::Classify(TLine &line, bool first) {
  std::string_view raw = line.Raw;
  if (first && raw.substr(0, 3) == "\xEF\xBB\xBF")
    raw.remove_prefix(3);
  std::string_view t = TrimView(raw);
  line.Kind = lkOther;
  line.Name.clear();
  line.Upper.clear();
  line.Value.clear();
  if (t.empty() || t.front() == ';')
    return;
  if (t.front() == '[') {
    size_t close = t.find(']');
    // A header with no "]" takes the rest of the line as its name; "[ Main ] x" gives "Main".
    std::string_view name = t.substr(1, close == std::string_view::npos ? t.npos : close - 1);
    line.Kind = lkSection;
    line.Name = std::string(TrimView(name));
    line.Upper = UpperCase(line.Name);
    return;
  }
  size_t eq = t.find('=');
  if (eq == std::string_view::npos)
    return;
  std::string_view name = TrimView(t.substr(0, eq));
  if (name.empty())
    return;
  line.Kind = lkKey;
  line.Name = std::string(name);
  line.Upper = UpperCase(line.Name);
  line.Value = Unquote(TrimView(t.substr(eq + 1)));
}

// A line ends at CRLF, a lone CR or a lone LF, and each line keeps that ending. The last line has
// an empty Eol when the file does not end with a line break. FEol records the first ending seen,
// and new lines use it. Empty input gives no lines.
void TIniFile::Parse(const std::string &bytes) const {
  FLines.clear();
  FEol.clear();
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    TLine line;
    if (end == std::string::npos) {
      line.Raw = bytes.substr(pos);
      pos = bytes.size();
    } else {
      line.Raw = bytes.substr(pos, end - pos);
      size_t eolLen =
          (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n') ? 2 : 1;
      line.Eol = bytes.substr(end, eolLen);
      pos = end + eolLen;
      if (FEol.empty())
        FEol = line.Eol;
    }
    Classify(line, FLines.empty());
    FLines.push_back(std::move(line));
  }
}

std::string TIniFile::Serialize() const {
  std::string out;
  for (const TLine &l : FLines) {
    out += l.Raw;
    out += l.Eol;
  }
  return out;
}

const std::string &TIniFile::DefaultEol() const {
  return FEol.empty() ? kCrLf : FEol;
}

// A missing file, or one that cannot be read, parses as an empty line list. Later writes then
// create the file from nothing.
void TIniFile::Refresh() const {
  // Reading the file again would drop the writes a batch still holds.
  if (FLoaded && FPending)
    return;
  os::TFileStamp stamp = os::GetFileStamp(FFileName);
  if (FLoaded && stamp == FStamp)
    return;
  std::string bytes;
  if (stamp.Exists && !os::ReadFileBytes(FFileName, bytes))
    bytes.clear();
  Parse(bytes);
  FStamp = stamp;
  FLoaded = true;
}

// Saving writes every line, not only the one that changed.
void TIniFile::Save() {
  if (FBatch > 0) {
    FPending = true;
    return;
  }
  FPending = false;
  std::string error;
  if (!os::AtomicWriteFile(FFileName, Serialize(), &error)) {
    // What is in memory no longer matches the file: read it again next time.
    FLoaded = false;
    throw EFCreateError("Unable to write to " + FFileName + " (" + error + ")");
  }
  // The stamp is taken after this process's own write, so the next Refresh does not parse the file
  // again.
  FStamp = os::GetFileStamp(FFileName);
}

// Names are compared in upper case. When a name occurs twice, the first match wins, both here and
// in FindKey.
int TIniFile::FindSection(const std::string &upper) const {
  for (size_t i = 0; i < FLines.size(); ++i)
    if (FLines[i].Kind == lkSection && FLines[i].Upper == upper)
      return static_cast<int>(i);
  return -1;
}

// A section runs until the next header or the end of the file. Keys above the first header belong
// to no section and are never found.
int TIniFile::SectionEnd(int index) const {
  int i = index + 1;
  while (i < static_cast<int>(FLines.size()) && FLines[i].Kind != lkSection)
    ++i;
  return i;
}

int TIniFile::FindKey(int sectionIndex, const std::string &upper) const {
  if (sectionIndex < 0)
    return -1;
  int end = SectionEnd(sectionIndex);
  for (int i = sectionIndex + 1; i < end; ++i)
    if (FLines[i].Kind == lkKey && FLines[i].Upper == upper)
      return i;
  return -1;
}

std::string TIniFile::ReadString(const std::string &section, const std::string &ident,
                                 const std::string &def) const {
  std::lock_guard<std::mutex> g(FLock);
  Refresh();
  int k = FindKey(FindSection(UpperCase(section)), UpperCase(ident));
  return k < 0 ? def : FLines[k].Value;
}

void TIniFile::WriteString(const std::string &section, const std::string &ident,
                           const std::string &value) {
  std::lock_guard<std::mutex> g(FLock);
  Refresh();
  const std::string eol = DefaultEol();
  int s = FindSection(UpperCase(section));
  TLine keyLine;
  // A missing section is appended at the end of the file. The last line gets a line end first, so
  // that the new header does not run onto it.
  if (s < 0) {
    if (!FLines.empty() && FLines.back().Eol.empty())
      FLines.back().Eol = eol;
    TLine sec;
    sec.Raw = "[" + section + "]";
    sec.Eol = eol;
    Classify(sec, FLines.empty());
    FLines.push_back(std::move(sec));
    keyLine.Raw = ident + "=" + value;
    keyLine.Eol = eol;
    Classify(keyLine, false);
    FLines.push_back(std::move(keyLine));
  } else if (int k = FindKey(s, UpperCase(ident)); k >= 0) {
    // Keep the key's spelling, a leading byte-order mark and the line's own line end.
    std::string bom =
        (k == 0 && FLines[k].Raw.compare(0, 3, "\xEF\xBB\xBF") == 0) ? "\xEF\xBB\xBF" : "";
    // An existing key keeps the spelling of its name, not that of ident.
    FLines[k].Raw = bom + FLines[k].Name + "=" + value;
    Classify(FLines[k], k == 0);
  } else {
    // After the section's last non-blank line, so blank separators stay last.
    int at = SectionEnd(s);
    // For example, with a header at 0, keys at 1 and 2, a blank line at 3 and the next header at
    // 4, SectionEnd gives 4, at steps back to 3, and the new key goes in before the blank line.
    while (at - 1 > s && TrimView(FLines[at - 1].Raw).empty())
      --at;
    // The line before the insertion point may be the header itself, or the last line of a file
    // with no final line break.
    if (FLines[at - 1].Eol.empty())
      FLines[at - 1].Eol = eol;
    keyLine.Raw = ident + "=" + value;
    keyLine.Eol = eol;
    Classify(keyLine, false);
    FLines.insert(FLines.begin() + at, std::move(keyLine));
  }
  Save();
}

int32_t TIniFile::ReadInteger(const std::string &section, const std::string &ident,
                              int32_t def) const {
  std::string v = ReadString(section, ident, "");
  // "0x1F" becomes "$1F", the hex form StrToIntDef reads. "0x" alone is too short for this and
  // falls to def.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
    v = "$" + v.substr(2);
  return StrToIntDef(v, def);
}

void TIniFile::WriteInteger(const std::string &section, const std::string &ident, int32_t value) {
  WriteString(section, ident, IntToStr(value));
}

bool TIniFile::ReadBool(const std::string &section, const std::string &ident, bool def) const {
  // Any non-zero integer reads as true. Text that is not an integer gives def.
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const std::string &section, const std::string &ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

double TIniFile::ReadFloat(const std::string &section, const std::string &ident, double def) const {
  std::string v = ReadString(section, ident, "");
  if (v.empty())
    return def;
  return StrToFloatDef(v, def);
}

void TIniFile::WriteFloat(const std::string &section, const std::string &ident, double value) {
  WriteString(section, ident, FloatToStr(value));
}

// A header with no keys under it counts as absent.
bool TIniFile::SectionExists(const std::string &section) const {
  TStringList keys;
  ReadSection(section, keys);
  return keys.Count() > 0;
}

bool TIniFile::ValueExists(const std::string &section, const std::string &ident) const {
  std::lock_guard<std::mutex> g(FLock);
  Refresh();
  return FindKey(FindSection(UpperCase(section)), UpperCase(ident)) >= 0;
}

void TIniFile::ListSection(const std::string &section, TStringList &out, bool values) const {
  out.Clear();
  std::lock_guard<std::mutex> g(FLock);
  Refresh();
  int s = FindSection(UpperCase(section));
  if (s < 0)
    return;
  int end = SectionEnd(s);
  for (int i = s + 1; i < end; ++i)
    if (FLines[i].Kind == lkKey)
      out.Add(values ? FLines[i].Name + "=" + FLines[i].Value : FLines[i].Name);
}

void TIniFile::ReadSection(const std::string &section, TStringList &keys) const {
  ListSection(section, keys, false);
}

void TIniFile::ReadSections(TStringList &sections) const {
  sections.Clear();
  std::lock_guard<std::mutex> g(FLock);
  Refresh();
  // Duplicate headers are listed once, matched in upper case, and the first spelling is kept. The
  // pointers stay valid because FLines is not changed during the loop.
  std::vector<const std::string *> seen;
  for (const TLine &l : FLines) {
    if (l.Kind != lkSection)
      continue;
    bool dup = false;
    for (const std::string *u : seen)
      dup = dup || *u == l.Upper;
    if (!dup) {
      seen.push_back(&l.Upper);
      sections.Add(l.Name);
    }
  }
}

void TIniFile::ReadSectionValues(const std::string &section, TStringList &values) const {
  ListSection(section, values, true);
}

void TIniFile::EraseSection(const std::string &section) {
  std::lock_guard<std::mutex> g(FLock);
  Refresh();
  const std::string upper = UpperCase(section);
  bool changed = false;
  // Every section of that name is removed, from its header up to the next header, with the
  // comments and other lines inside it.
  for (int s = FindSection(upper); s >= 0; s = FindSection(upper)) {
    FLines.erase(FLines.begin() + s, FLines.begin() + SectionEnd(s));
    changed = true;
  }
  if (changed)
    Save();
}

void TIniFile::DeleteKey(const std::string &section, const std::string &ident) {
  std::lock_guard<std::mutex> g(FLock);
  Refresh();
  int k = FindKey(FindSection(UpperCase(section)), UpperCase(ident));
  if (k < 0)
    return;
  // Only the first matching key goes; a duplicate further down then becomes the one that is read.
  FLines.erase(FLines.begin() + k);
  Save();
}

void TIniFile::BeginUpdate() {
  std::lock_guard<std::mutex> g(FLock);
  ++FBatch;
}

void TIniFile::EndUpdate() {
  std::lock_guard<std::mutex> g(FLock);
  // A call with no open batch is ignored. Only the outermost EndUpdate saves, and only when a
  // write happened during the batch; Save may still throw.
  if (FBatch == 0 || --FBatch > 0 || !FPending)
    return;
  Save();
}
