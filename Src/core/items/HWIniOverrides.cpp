// The overrides file: see HWIniOverrides.h.
#include "items/HWIniOverrides.h"

#include "MessagesU.h"
#include "rtl/CodePage.h"
#include "rtl/IniFiles.h"
#include "rtl/TypInfo.h"
#include "rtl/Variant.h"
#include "system/PlatformOS.h"

#include <QMetaEnum>
#include <QString>
#include <QTemporaryFile>
#include <filesystem>

namespace {

// Accepts an optional sign followed by at least one digit, so "+12" and "-7" pass while "", "-"
// and "1a" fail; it decides whether a section that names no path is tried as an item ID.
bool IsDecimal(const std::string &s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i >= s.size())
    return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9')
      return false;
  return true;
}

bool SameTextAscii(const std::string &a, const char *b) {
  return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// The file as UTF-8 text in a private temporary copy, for the ini class.
class TUtf8Copy {
public:
  // The bytes count as UTF-8 when decoding and re-encoding them gives the same bytes back;
  // otherwise they go through AnsiToUtf8. An open, short write or flush failure throws
  // EFCreateError.
  explicit TUtf8Copy(const std::string &bytes) {
    const bool utf8 =
        QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString() ==
        bytes;
    const std::string text = utf8 ? bytes : AnsiToUtf8(bytes);
    if (!FFile.open() ||
        FFile.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !FFile.flush())
      throw EFCreateError("Cannot create a temporary copy of the overrides file");
  }
  // The path stays valid only while this object lives, since QTemporaryFile removes its file when
  // destroyed by default.
  std::string Path() const { return FFile.fileName().toStdString(); }

private:
  QTemporaryFile FFile;
};

// "[A, B]" or "A,B" (or the mask as a number) -> the set's bit mask.
bool SetTextToBits(const TPropInfo &prop, const std::string &text, int64_t &bits) {
  int32_t number;
  // A plain number is the mask itself, cut to 32 bits, so "-1" gives 0xFFFFFFFF.
  if (TryStrToInt(text, number)) {
    bits = static_cast<uint32_t>(number);
    return true;
  }
  std::string inner = Trim(text);
  // Brackets are stripped only when both ends have one.
  if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']')
    inner = inner.substr(1, inner.size() - 2);
  bits = 0;
  size_t start = 0;
  // The loop runs while start <= size so the name after the last comma is read. Empty names are
  // skipped, so "[]" gives 0 and "A,,B" reads as "A,B".
  while (start <= inner.size()) {
    size_t comma = inner.find(',', start);
    if (comma == std::string::npos)
      comma = inner.size();
    const std::string name = Trim(inner.substr(start, comma - start));
    if (!name.empty()) {
      const QMetaEnum members = prop.Meta.enumerator();
      int i = 0;
      while (i < members.keyCount() && !SameText(name, members.key(i)))
        ++i;
      // A single unknown name fails the whole text.
      if (i == members.keyCount())
        return false;
      bits |= static_cast<uint32_t>(members.value(i));
    }
    start = comma + 1;
  }
  return true;
}

// A character property takes a text of exactly one character; a code-page
// character (kind 2) takes only one the code page holds, as its byte.
bool SetCharText(QObject *obj, const TPropInfo &prop, const std::string &text) {
  size_t i = 0;
  const int32_t c = NextUtf8CodePoint(text, i);
  // The text must be exactly one code point, so "" and "ab" both fail.
  if (c < 0 || i != text.size())
    return false;
  if (prop.Kind == tkChar) {
    // The character must map to one byte and back to the same text, so a character missing from
    // the code page fails.
    const std::string byte = Utf8ToAnsi(text);
    return byte.size() == 1 && AnsiToUtf8(byte) == text &&
           prop.SetOrd(obj, static_cast<uint8_t>(byte[0]));
  }
  // Wide characters stay within 16 bits, so a code point above 0xFFFF fails.
  return c <= 0xFFFF && prop.SetOrd(obj, c);
}

} // namespace

bool SetPublishedPropertyText(QObject *obj, const std::string &name, const std::string &text) {
  const TPropList *list = obj ? GetPropList(obj) : nullptr;
  const TPropInfo *prop = list ? list->FindIgnoreCase(name) : nullptr;
  // A missing object, a missing property or a read-only property all give false.
  if (!prop || !prop->HasSetter())
    return false;
  switch (prop->Kind) {
  case tkInteger: {
    int32_t v;
    return TryStrToInt(text, v) && prop->SetOrd(obj, v);
  }
  case tkInt64:
    try {
      // StrToInt64 throws EConvertError on bad text, which is turned into false.
      return prop->SetOrd(obj, StrToInt64(text));
    } catch (const EConvertError &) {
      return false;
    }
  case tkEnumeration: {
    // Bool counts as an enumeration here. "True" and "False" match in any case, and any other
    // integer sets 1 when it is nonzero.
    if (prop->Meta.metaType().id() == QMetaType::Bool) {
      if (SameTextAscii(text, "True"))
        return prop->SetOrd(obj, 1);
      if (SameTextAscii(text, "False"))
        return prop->SetOrd(obj, 0);
      int32_t v;
      return TryStrToInt(text, v) && prop->SetOrd(obj, v != 0);
    }
    int64_t ordinal;
    // A member name is tried first, then a plain ordinal number.
    if (prop->EnumValue(text, ordinal))
      return prop->SetOrd(obj, ordinal);
    int32_t v;
    return TryStrToInt(text, v) && prop->SetOrd(obj, v);
  }
  case tkFloat: {
    double v;
    return TryStrToFloat(text, v) && prop->SetFloat(obj, v);
  }
  case tkString:
  case tkLString:
  case tkWString:
    return prop->SetStr(obj, text);
  case tkChar:
  case tkWChar:
    return SetCharText(obj, *prop, text);
  case tkSet: {
    int64_t bits;
    return SetTextToBits(*prop, text, bits) && prop->SetOrd(obj, bits);
  }
  case tkVariant:
    return prop->SetVariant(obj, TVariant(text));
  default:
    return false;
  }
}

void ApplyIniOverridesTo(THWItem *sysRoot, const std::string &projectFileName,
                         const std::string &fileName) {
  // A null root or an empty name returns quietly, without any message.
  if (!sysRoot || fileName.empty())
    return;
  // The file name is resolved against the folder of the project file, made absolute first.
  const std::string folder =
      std::filesystem::absolute(std::filesystem::path(projectFileName)).parent_path().string();
  const std::string path = (std::filesystem::path(folder) / fileName).string();
  std::string bytes;
  if (!std::filesystem::is_regular_file(path) || !os::ReadFileBytes(path, bytes)) {
    PostHookMessage("не найдено " + path, 3, nullptr, false);
    return;
  }
  // The copy is declared before ini so its file outlives every read ini makes.
  TUtf8Copy copy(bytes);
  TIniFile ini(copy.Path());
  TStringList sections;
  ini.ReadSections(sections);
  for (int s = 0; s < sections.Count(); ++s) {
    const std::string section = sections[s];
    // A section is looked up as a path first; only when that fails is a decimal section such as
    // "42" tried as an ID.
    THWItem *item = sysRoot->FindByPath(section);
    if (!item && IsDecimal(section)) {
      int32_t id;
      if (TryStrToInt(section, id))
        item = sysRoot->FindByID(id);
    }
    if (!item) {
      PostHookMessage("не найдено " + section, 3, nullptr, false);
      continue;
    }
    TStringList keys;
    ini.ReadSection(section, keys);
    for (int k = 0; k < keys.Count(); ++k) {
      try {
        // The false result for text that does not convert is ignored, so such keys are skipped
        // without a message.
        SetPublishedPropertyText(item, keys[k], ini.ReadString(section, keys[k], ""));
      } catch (const std::exception &) {
        // A key that fails is skipped; the others still apply.
      }
    }
  }
}
