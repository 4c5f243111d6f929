// The settings-file class of the framework, with the semantics of Windows
// profile files: section and key names ignore case (Cyrillic included), the
// order of sections and keys is kept, untouched lines and comments stay byte
// for byte, values are trimmed and lose surrounding quotes, Booleans are
// written 1/0 and read as non-zero. Every write reaches the file at once
// (temporary file + rename), and every read sees what other processes wrote
// since (a stat per call decides whether the file is read again). Files are
// UTF-8. One instance may be used from several threads.
#pragma once

#include "rtl/Classes.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "system/PlatformOS.h"

class TIniFile {
public:
  explicit TIniFile(const std::string &fileName);
  TIniFile(const TIniFile &) = delete;
  TIniFile &operator=(const TIniFile &) = delete;

  const std::string &FileName() const { return FFileName; }

  std::string ReadString(const std::string &section, const std::string &ident,
                         const std::string &def) const;
  // Raises EFCreateError when the file cannot be written; the file then keeps
  // its previous content.
  void WriteString(const std::string &section, const std::string &ident, const std::string &value);
  // Decimal or "$"/"0x" hexadecimal; anything else gives def.
  int32_t ReadInteger(const std::string &section, const std::string &ident, int32_t def) const;
  void WriteInteger(const std::string &section, const std::string &ident, int32_t value);
  bool ReadBool(const std::string &section, const std::string &ident, bool def) const;
  void WriteBool(const std::string &section, const std::string &ident, bool value);
  double ReadFloat(const std::string &section, const std::string &ident, double def) const;
  void WriteFloat(const std::string &section, const std::string &ident, double value);

  // True when the section holds at least one key.
  bool SectionExists(const std::string &section) const;
  bool ValueExists(const std::string &section, const std::string &ident) const;
  // The key names of the section, in file order (the list is cleared first).
  void ReadSection(const std::string &section, TStringList &keys) const;
  void ReadSections(TStringList &sections) const;
  // "key=value" lines of the section (values as ReadString gives them).
  void ReadSectionValues(const std::string &section, TStringList &values) const;
  void EraseSection(const std::string &section);
  void DeleteKey(const std::string &section, const std::string &ident);
  // Every write is already on disk; kept for callers written against buffered files.
  void UpdateFile() {}
  // A batch: the writes between BeginUpdate and the matching EndUpdate stay
  // in memory, where reads see them, and reach the file once at the last
  // EndUpdate, which raises EFCreateError as a write does. Changes other
  // processes make to the file meanwhile are overwritten. Brackets nest.
  void BeginUpdate();
  void EndUpdate();

private:
  enum TLineKind : uint8_t { lkOther, lkSection, lkKey };
  struct TLine {
    std::string Raw; // the line's bytes without its line end
    std::string Eol; // "\r\n", "\n", "\r" or "" (last line)
    TLineKind Kind = lkOther;
    std::string Name;  // section or key name as written (trimmed)
    std::string Upper; // the same, upper case, for comparisons
    std::string Value; // the key's value, trimmed and unquoted
  };

  void Refresh() const;
  void Parse(const std::string &bytes) const;
  static void Classify(TLine &line, bool first);
  std::string Serialize() const;
  void Save();
  // Index of the first line of the first section of that name, or -1.
  int FindSection(const std::string &upper) const;
  // One past the last line belonging to the section that starts at index.
  int SectionEnd(int index) const;
  int FindKey(int sectionIndex, const std::string &upper) const;
  const std::string &DefaultEol() const;
  // The keys (or "key=value" lines) of the first section of that name.
  void ListSection(const std::string &section, TStringList &out, bool values) const;

  std::string FFileName;
  mutable std::mutex FLock;
  mutable std::vector<TLine> FLines;
  mutable os::TFileStamp FStamp;
  mutable bool FLoaded = false;
  mutable std::string FEol;
  int FBatch = 0;        // open BeginUpdate brackets
  bool FPending = false; // a batch holds writes the file has not seen
};
