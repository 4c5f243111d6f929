// Tags: value texts, label colours and comments, and sounds (the sound base
// folder setting, the tag's sound settings and the list of sound files the
// alarm sound player plays for a tag). Label lookups go through the label's
// pure evaluation, so these calls never touch a label's current state.
#include "tags/HWTags.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "engine/HWSystemDevice.h"
#include "rtl/IniFiles.h"
#include "rtl/SysUtils.h"
#include "tags/HWTagDirs.h"

#include <algorithm>
#include <exception>

// ---------------------------------------------------------- value texts
std::string TTag::FormatValue(const std::string &format, double x) const {
  // An empty format shows a date-time value as a duration and any other value in its plain float
  // text. Integer types are rounded half to even before formatting, so 2.5 gives 2 and 3.5 gives
  // 4. Types not listed, such as a string tag, give an empty text.
  const TDataTypes type = FDataType;
  try {
    if (format.empty()) {
      if (type == DtDateTime)
        return FormatDuration(x);
      return FloatToStr(x);
    }
    switch (type) {
    case DtFloat:
    case DtDouble:
      return Format(format, x);
    case DtDateTime:
      return FormatDateTime(format, x);
    case DtBit:
    case DtChar:
    case DtByte:
    case DtSmallInt:
    case DtWord:
    case DtLongInt:
    case DtDWord:
      return Format(format, DoubleToInt64(RoundHalfEven(x)));
    default:
      return {};
    }
  } catch (const std::exception &) {
    // A format that does not fit the value shows itself.
    return format;
  }
}

// A label match with an index wins. For a date-time tag the match gives the format rather than the
// text.
std::string TTag::FormatValueText(double x) const {
  if (TAccociateLabel *label = FAccociateLabel) {
    const TLabelEvaluation e = label->Evaluate(x);
    if (e.Matched && e.Index >= 0) {
      if (FDataType == DtDateTime)
        return FormatValue(e.TextFormat, x);
      return e.Text;
    }
  }
  if (FDataType == DtString)
    return ValueString();
  return FormatValue(FValueFormat, x);
}

// The label's colour is used only when the value matched and the entry sets a colour other than
// clNone.
TColor TTag::GetLabelColor(TColor defaultColor, double x) const {
  TAccociateLabel *label = FAccociateLabel;
  if (!label)
    return defaultColor;
  const TLabelEvaluation e = label->Evaluate(x);
  return e.Matched && e.Color != clNone ? e.Color : defaultColor;
}

TColor TTag::GetLabelFontColor(TColor defaultColor, double x) const {
  TAccociateLabel *label = FAccociateLabel;
  if (!label)
    return defaultColor;
  const TLabelEvaluation e = label->Evaluate(x);
  return e.Matched && e.FontColor != clNone ? e.FontColor : defaultColor;
}

// The comment label's text applies on a match or when the label's default applied; otherwise the
// tag's fixed comment is shown.
std::string TTag::GetCommentForValue(double x) const {
  TAccociateLabel *label = FAccociateLabelAsComment;
  if (!label)
    return FComment;
  const TLabelEvaluation e = label->Evaluate(x);
  if (e.Matched || e.DefaultApplied)
    return e.Text;
  return FComment;
}

// ---------------------------------------------------------- sounds
namespace {

// Lets prefixes be compared whichever separator each side uses.
std::string Slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

} // namespace

std::string SoundBaseFolder() {
  TIniFile *ini = GetWindowsPropIni();
  return ini ? ini->ReadString("Настройки", "SoundBaseFolder", "") : std::string();
}

// The prefix comparison ignores the separator style but not letter case. With base "C:\Snd" and
// name "C:/Snd/a.wav", the result is "/a.wav". That leading separator marks the name as relative
// for ExpandSoundPath.
std::string StripSoundBaseFolder(const std::string &name) {
  const std::string base = SoundBaseFolder();
  if (base.empty() || name.size() < base.size())
    return name;
  if (Slashed(name.substr(0, base.size())) != Slashed(base))
    return name;
  return name.substr(base.size());
}

// Only a name starting with a separator is taken as relative to the base folder. With base
// "C:\Snd\" and name "/a.wav", the trailing slash is trimmed and the result is "C:/Snd/a.wav".
std::string ExpandSoundPath(const std::string &name) {
  std::string base = SoundBaseFolder();
  if (base.empty() || name.empty() || (name[0] != '\\' && name[0] != '/'))
    return name;
  base = Slashed(base);
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base + Slashed(name);
}

void TTag::SetSoundFile(const std::string &value) {
  // The new value is compared before the base folder is stripped from it.
  if (value == SoundFile())
    return;
  const std::string stored = StripSoundBaseFolder(value);
  std::lock_guard<std::mutex> g(FSoundLock);
  FSoundFile = stored;
}

void TTag::SetSoundPlayPriority(int value) {
  // Out-of-range values are clamped, so 15 is stored as 10 and 0 as 1.
  FSoundPlayPriority = static_cast<int16_t>(std::clamp(value, 1, 10));
}

void TSoundPlayObject::BuildSoundList() {
  FList.clear();
  if (!FTag)
    return;
  // Inserted at the front: the last one inserted ends first.
  if (TAccociateLabel *label = FTag->AccociateLabel()) {
    const TLabelEvaluation e = label->Evaluate(FTag->Value());
    if (e.Matched && !e.SoundFile.empty())
      FList.insert(FList.begin(), ExpandSoundPath(e.SoundFile));
  }
  FList.insert(FList.begin(), ExpandSoundPath(FTag->SoundFile()));
  // A negative depth adds no ancestors. With zero, ParentNameDepth 2 gives three ancestors; a
  // positive depth is used as it is.
  int depth = FTag->SoundParentDeph();
  if (depth < 0)
    depth = 0;
  else if (depth == 0)
    depth = std::max(FTag->ParentNameDepth() + 1, 0);
  THWItem *ancestor = FTag->Parent();
  // The walk stops at the root. An ancestor that is not a tag folder counts toward the depth but
  // adds no file.
  for (int i = 0; i < depth && ancestor; ++i, ancestor = ancestor->Parent())
    if (auto *dir = dynamic_cast<TTagDir *>(ancestor); dir && !dir->SoundFile().empty())
      FList.insert(FList.begin(), ExpandSoundPath(dir->SoundFile()));
}
