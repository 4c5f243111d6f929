/*
 * Builds hint texts for tag-bound controls by expanding a template's macros in a fixed order, and
 * keeps a short per-control history of tag values for the history-list macro. It renders the
 * result as mini-HTML in a framed window. StartHintManagerUnit installs HintManagerShowHint as the
 * application hint handler, chaining whatever handler was there before; StopHintManagerUnit
 * restores that handler and frees the design-time globals. At design time two single-shot timers
 * show a control's hint 400 ms after the mouse enters it and drop it 20 s later. BuildHintText
 * shares the saved mouse point with ResolveTagPath and resets the once-per-build failure log.
 */
#include "hints/HintManager.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "base/ScadaUtils.h"
#include "engine/HWSystemDevice.h"
#include "rtl/SysUtils.h"
#include "rtl/TypInfo.h"
#include "tags/HWAccLab.h"
#include "tags/HWTags.h"

#include <QCursor>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <exception>

// Read by HelpLevelBlocks on every build; StartHintManagerUnit sets both back to true on every
// call, even when already started.
bool HintLevel1 = true;
bool HintLevel2 = true;

namespace {

// Ends each kept template line and each history line; EraseWithCR also drops one CR right after an
// erased range.
const char CR = '\r';

// Resource texts 64380 .. 64382.
const char kHoursFmt[] = "%dгод %dхв";
const char kMinutesFmt[] = "%dхв %dсек";
const char kSecondsFmt[] = "%dсек";

// The handler that was installed before start: HintManagerShowHint calls it first, and
// StopHintManagerUnit puts it back.
TShowHintEvent gPrevHandler;
// Makes repeated start or stop calls do nothing until the opposite call has run.
bool gStarted = false;

// nullptr when the current root is not a TSystemDevice; callers then skip LANG and durations, or
// use local time.
TSystemDevice *SysDev() {
  return dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
}

THWItem *TagsRoot() {
  TSystemDevice *sys = SysDev();
  return sys ? sys->GetTagsRoot() : nullptr;
}

// Searching resumes after the inserted text, so a replacement that contains the searched text
// cannot loop: "<A><A>" with "<A>" to "x<A>" gives "x<A>x<A>". An empty search text would match
// everywhere, hence the early return.
void ReplaceAll(std::string &s, const std::string &from, const std::string &to) {
  if (from.empty())
    return;
  size_t p = 0;
  while ((p = s.find(from, p)) != std::string::npos) {
    s.replace(p, from.size(), to);
    p += to.size();
  }
}

// One "loop" macro: every prefix ... ">" from the left, each replaced by what
// fn gives for its argument. fn returning false removes that macro and ends
// the step, so later occurrences stay.
template <class F> void LoopMacro(std::string &s, const std::string &prefix, F fn) {
  size_t from = 0;
  while (true) {
    const size_t p = s.find(prefix, from);
    if (p == std::string::npos)
      return;
    // The first '>' after the prefix closes the macro, so an argument cannot contain '>'.
    const size_t q = s.find('>', p + prefix.size());
    if (q == std::string::npos)
      return;
    // For "<NAME_2>" with prefix "<NAME_" (6 chars) the argument is "2".
    const std::string arg = s.substr(p + prefix.size(), q - p - prefix.size());
    std::string out;
    if (!fn(arg, out)) {
      s.erase(p, q - p + 1);
      return;
    }
    s.replace(p, q - p + 1, out);
    // Resumes after the inserted output, so output that contains the prefix is not expanded again.
    from = p + out.size();
  }
}

bool ParseIndex(const std::string &text, int &n) {
  return TryStrToInt(text, n);
}

// A string tag's value is device data, not markup.
std::string ValueText(TTag *tag, const std::string &text) {
  // Returns the text unchanged for a null tag, a non-string tag or disabled markup; otherwise
  // escapes '<' and '>' so "a<b" reaches the parser as "a&lt;b" and shows literally.
  if (!tag || tag->DataType() != DtString || !HintMarkupEnabled())
    return text;
  std::string r;
  r.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      r += "&lt;";
    else if (c == '>')
      r += "&gt;";
    else
      r += c;
  }
  return r;
}

std::string Value0Text(TTag *tag) {
  // The raw Value formatted with the tag's own ValueFormat, then escaped as above; the tag must
  // not be null.
  return ValueText(tag, tag->FormatValue(tag->ValueFormat(), tag->Value()));
}

// Zero levels returns the item itself; running past the root returns nullptr.
THWItem *ItemAbove(THWItem *item, int levels) {
  for (int i = 0; i < levels && item; ++i)
    item = item->Parent();
  return item;
}

std::string FolderPath(TTag *tag) {
  // The path of the parent relative to the tags root; empty for a null or parentless tag.
  return tag && tag->Parent() ? GetItemPath(tag->Parent(), TagsRoot()) : std::string();
}

// The published property as text; false when the object has none by that name.
bool PropertyText(QObject *obj, const std::string &name, std::string &out) {
  const TPropList *list = obj ? GetPropList(obj) : nullptr;
  const TPropInfo *prop = list ? list->FindIgnoreCase(name) : nullptr;
  if (!prop)
    return false;
  // Enumerations give the name, sets are bracketed, characters become one UTF-16 unit, and any
  // other kind falls back to the generic variant converted to text.
  switch (prop->Kind) {
  case tkEnumeration:
    out = prop->EnumName(prop->GetOrd(obj));
    return true;
  case tkSet:
    out = "[" + prop->SetToString(prop->GetOrd(obj)) + "]";
    return true;
  case tkInteger:
  case tkInt64:
    out = IntToStr(prop->GetOrd(obj));
    return true;
  case tkFloat:
    out = FloatToStr(prop->GetFloat(obj));
    return true;
  case tkChar:
  case tkWChar:
    out = QString(QChar(static_cast<char16_t>(prop->GetOrd(obj)))).toStdString();
    return true;
  case tkLString:
  case tkString:
  case tkWString:
    out = prop->GetStr(obj);
    return true;
  default:
    out = prop->Get(obj).toString().toStdString();
    return true;
  }
}

// Conditions: both sides as numbers when both parse, else as texts.
bool Compare(const std::string &left, const std::string &op, const std::string &right) {
  double a = 0, b = 0;
  int c;
  // Numbers only when both sides parse: "10" vs "9" compares 10 > 9, while "10" vs "9a" compares
  // as text, so "10" is less. An operator not listed below, such as "=>", gives false.
  if (TryStrToFloat(left, a) && TryStrToFloat(right, b))
    c = a < b ? -1 : (a > b ? 1 : 0);
  else
    c = left.compare(right) < 0 ? -1 : (left.compare(right) > 0 ? 1 : 0);
  if (op == "=")
    return c == 0;
  if (op == "<>")
    return c != 0;
  if (op == ">")
    return c > 0;
  if (op == ">=")
    return c >= 0;
  if (op == "<")
    return c < 0;
  if (op == "<=")
    return c <= 0;
  return false;
}

// Taking the following CR as well keeps a macro that stood on its own line from leaving an empty
// line.
void EraseWithCR(std::string &s, size_t pos, size_t len) {
  s.erase(pos, len);
  if (pos < s.size() && s[pos] == CR)
    s.erase(pos, 1);
}

void ConditionalBlocks(std::string &s) {
  static const std::string kIf = "<IF>", kThen = "<THEN>", kElse = "<ELSE>", kEnd = "<END_IF>";
  // Each pass handles only the first <IF> left in the text, so at most 21 blocks are resolved; any
  // beyond that stay as written.
  for (int pass = 0; pass < 21; ++pass) {
    // Any std::exception raised while cutting the text is swallowed, and the next pass starts
    // again from the first remaining <IF>.
    try {
      const size_t p = s.find(kIf);
      if (p == std::string::npos)
        return;
      const size_t q = s.find(kThen, p);
      if (q == std::string::npos)
        return;
      const std::string cond = Trim(s.substr(p + kIf.size(), q - p - kIf.size()));
      // The operator is the first run of '=', '<' and '>' characters. For " 5 >= 3 " it is ">="
      // (i=2, j=4), so Compare("5", ">=", "3") is true.
      const size_t i = cond.find_first_of("=<>");
      if (i == std::string::npos)
        continue; // stays, and so does every block after it
      size_t j = cond.find_first_not_of("=<>", i);
      if (j == std::string::npos)
        j = cond.size();
      const bool result =
          Compare(Trim(cond.substr(0, i)), cond.substr(i, j - i), Trim(cond.substr(j)));
      // After the <IF>...<THEN> head is erased, p points at the start of the THEN part.
      EraseWithCR(s, p, q + kThen.size() - p);
      size_t end = s.find(kEnd, p);
      // Without <END_IF> the block runs to the end of the text.
      const size_t endPos = end == std::string::npos ? s.size() : end;
      size_t els = s.find(kElse, p);
      // An <ELSE> after this block's <END_IF> belongs to a later block and is ignored.
      if (els != std::string::npos && els > endPos)
        els = std::string::npos;
      // True erases from <ELSE> up to <END_IF>, the <ELSE> included; false erases the THEN part
      // together with the <ELSE> tag, keeping the ELSE part.
      if (result) {
        if (els != std::string::npos)
          EraseWithCR(s, els, endPos - els);
      } else {
        const size_t stop = els != std::string::npos ? els + kElse.size() : endPos;
        EraseWithCR(s, p, stop - p);
      }
      // Searched again because the erases have shifted every position after p.
      end = s.find(kEnd, p);
      if (end != std::string::npos)
        EraseWithCR(s, end, kEnd.size());
    } catch (const std::exception &) {
      // the next pass follows
    }
  }
}

// Every open tag is removed. When the level is on, the content stays and only the close tag goes;
// when it is off, the content goes as well.
void HelpLevelBlocks(std::string &s, const std::string &open, const std::string &close, bool on) {
  size_t p;
  while ((p = s.find(open)) != std::string::npos) {
    s.erase(p, open.size());
    const size_t e = s.find(close, p);
    if (e != std::string::npos) {
      if (!on)
        s.erase(p, e - p);
      // Searched again from p because erasing the content moved the close tag.
      s.erase(s.find(close, p), close.size());
    } else if (!on && s.size() > p + 1) {
      s.erase(p, s.size() - 1 - p);
    }
  }
}

void TrimTrailing(std::string &s) {
  // Removes every trailing byte up to space, which includes the CRs appended to each line and
  // tabs.
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.pop_back();
}

} // namespace

// ------------------------------------------------------------ THintHistoryObject

THintHistoryObject::THintHistoryObject(std::vector<std::unique_ptr<THintHistoryObject>> *list,
                                       TTag *tag)
    : FList(list), FTag(tag) {
  // A null tag leaves the time at 0 and both texts empty.
  if (tag) {
    FTime = tag->ValueTime();
    FValueText = tag->GetValueText();
    FComment = tag->GetComment();
  }
}

// ------------------------------------------------------------ THinter

THinter::THinter(QWidget *AControl) : FControl(AControl) {}

THinter::~THinter() = default;

// Events, the enabled flag and the trend state are not copied.
void THinter::Assign(const THinter *source) {
  if (!source)
    return;
  FHistoryCapacity = source->FHistoryCapacity;
  FHistorySort = source->FHistorySort;
  FHintFormat = source->FHintFormat;
  FHistoryFormat = source->FHistoryFormat;
  ClearHistory();
}

void THinter::LogFailure(const char *where, const std::exception *e) {
  // FLogged is reset at the start of each BuildHintText; the line reads "THinter.<where> except:
  // <what>".
  if (FLogged)
    return;
  FLogged = true;
  WriteLog(std::string("THinter.") + where + " except" + (e ? std::string(": ") + e->what() : ""));
}

void THinter::ReportMissingTag(const std::string &path) {
  // Any exception while writing the report is swallowed, so a report cannot break the build.
  try {
    if (!FControl || !ComponentDesigning(FControl))
      return;
    const QObject *parent = FControl->parent();
    IDEDebugOutput("'" + path + "' тег не найден. Компонент " +
                   (parent ? parent->objectName().toStdString() : std::string()) + "." +
                   FControl->objectName().toStdString() + ".Hinter");
  } catch (...) {
  }
}

// ".\" gives one level and each leading "..\" adds one (a single "..\" also gives one). With hint
// tag A\B\T, ".\X" becomes "A\B\X" and "..\..\X" becomes "A\X". A path without a prefix is
// returned unchanged.
std::string THinter::ResolveTagPath(const std::string &path, TTag *hintTag) {
  // The prefixes are literal backslashes whatever the path separator is.
  int levels = 0;
  size_t pos = 0;
  if (path.rfind(".\\", 0) == 0) {
    levels = 1;
    pos = 2;
  } else {
    while (path.compare(pos, 3, "..\\") == 0) {
      ++levels;
      pos += 3;
    }
  }
  if (levels == 0)
    return path;
  TTag *base = nullptr;
  // The tag under the mouse point saved by BuildHintText takes precedence over hintTag.
  GetTagAtPoint(FControl, base, FMousePos);
  if (!base)
    base = hintTag;
  // Without any base tag the prefix is dropped and the rest is used as written.
  if (!base)
    return path.substr(pos);
  THWItem *item = ItemAbove(base, levels);
  // Too many levels leave the folder empty, so the result starts with the separator.
  const std::string folder = item ? GetItemPath(item, TagsRoot()) : std::string();
  return folder + GetPathSeparator() + path.substr(pos);
}

std::string HintManager::MissingTagMark(const std::string &macro, const std::string &path) {
  // The macro is written with entities so the parser shows it literally; the trailing CR puts what
  // follows on a new line.
  return "<bgcolor=#000080><color=#00ffff><b>&lt;" + macro + " " + path +
         "&gt;</b></color></bgcolor>" + CR;
}

// The span is in days. About 0.0833333 days rounds to 7200000 ms, i.e. sec 7200, giving hours 2
// and minutes 0; 90.4 s gives the minutes form with 1 and 30. A negative span falls through to the
// seconds form with a negative number.
std::string HintManager::FormatDuration(TDateTime span) {
  if (span > 42000)
    return {};
  // Every unit from one rounded total, so 2 h less a rounding error is not
  // shown as 1 h 60 min or 2 h with a negative rest.
  const int64_t ms = Round(span * 86400000.0);
  const int64_t sec = ms / 1000;
  if (ms >= 3600000)
    return Format(kHoursFmt, static_cast<int>(sec / 3600), static_cast<int>(sec % 3600 / 60));
  if (ms >= 60000)
    return Format(kMinutesFmt, static_cast<int>(sec / 60), static_cast<int>(sec % 60));
  return Format(kSecondsFmt, static_cast<int>(sec));
}

std::string THinter::BuildHintText(TTag *&ATag, THintInfo &HintInfo) {
  // Lets LogFailure write again during this build.
  FLogged = false;
  // 1. the tag under the mouse
  FMousePos = HintInfo.CursorPos;
  // ATag is overwritten with the tag at the point, possibly nullptr, and the caller sees that tag.
  GetTagAtPoint(FControl, ATag, FMousePos);
  TTag *tag = ATag;
  TSystemDevice *sys = SysDev();
  // 2.
  std::string s = FHintFormat.toStdString();
  // 3.
  if (tag)
    ReplaceAll(s, "<TAG_COMMENT>",
               FTrandMode ? tag->GetCommentForValue(FTrandValue) : tag->GetComment());
  else
    ReplaceAll(s, "<TAG_COMMENT>", "");
  // 4. comment lines
  {
    // TAG_COMMENT is already replaced at this point, so lines of the tag comment itself that start
    // with "//" are dropped too.
    TStringList lines;
    lines.SetText(s);
    std::string joined;
    for (int i = 0; i < lines.Count(); ++i)
      if (lines[i].rfind("//", 0) != 0)
        joined += lines[i] + CR;
    s = joined;
  }
  // 5.
  ApplyMacros(s);
  // 6.
  if (tag)
    LoopMacro(s, "<NAME_", [&](const std::string &arg, std::string &out) {
      int n;
      if (!ParseIndex(arg, n))
        return false;
      // "<NAME_0>" gives the tag's own name and "<NAME_1>" its parent's; a negative index or one
      // above the root gives an empty text.
      THWItem *item = n >= 0 ? ItemAbove(tag, n) : nullptr;
      out = item ? item->GetName() : std::string();
      return true;
    });
  // 7. variables
  FVarNames.clear();
  FVarValues.clear();
  {
    static const std::string kVar = "<VAR ";
    size_t p = 0;
    while ((p = s.find(kVar, p)) != std::string::npos) {
      // Counting nested brackets lets a value hold macros: in "<VAR U=<TAG_DIM>>" the value is
      // "<TAG_DIM>", so "<U>" turns into "<TAG_DIM>" at step 8, and step 12 then replaces it.
      int depth = 0;
      size_t q = std::string::npos;
      for (size_t k = p; k < s.size(); ++k) {
        if (s[k] == '<')
          ++depth;
        else if (s[k] == '>' && --depth == 0) {
          q = k;
          break;
        }
      }
      // An unbalanced declaration stops the scan, and it and everything after it stays.
      if (q == std::string::npos)
        break;
      const std::string body = s.substr(p + kVar.size(), q - p - kVar.size());
      // The declaration is erased even when it has no '='; the search then restarts at p, where
      // the erased text was.
      EraseWithCR(s, p, q - p + 1);
      const size_t eq = body.find('=');
      if (eq == std::string::npos)
        continue;
      // Names keep any spaces as written. With a duplicate name the first declaration wins, since
      // its ReplaceAll consumes every "<name>".
      FVarNames.push_back(body.substr(0, eq));
      FVarValues.push_back(body.substr(eq + 1));
    }
  }
  // 8.
  for (size_t i = 0; i < FVarNames.size(); ++i)
    ReplaceAll(s, "<" + FVarNames[i] + ">", FVarValues[i]);
  if (sys)
    ReplaceAll(s, "<LANG>", ReadProjectLang(sys));
  // 9.
  ReplaceAll(s, "<HINT>", FControl ? FControl->toolTip().toStdString() : std::string());
  // 10.
  if (tag) {
    ReplaceAll(s, "<TAG_NAME>", tag->GetName());
    ReplaceAll(s, "<TAG_PARENTED_NAME>", GetParentedName(tag));
    ReplaceAll(s, "<TAG_FULL_NAME>", GetItemPath(tag, TagsRoot()));
    if (FTrandMode) {
      ReplaceAll(s, "<TRAND_VALUE>", ValueText(tag, tag->FormatValueText(FTrandValue)));
      ReplaceAll(s, "<TAG_COMMENT>", tag->GetCommentForValue(FTrandValue));
    } else {
      ReplaceAll(s, "<TAG_VALUE>", ValueText(tag, tag->GetValueText()));
      ReplaceAll(s, "<TAG_VALUE0>", Value0Text(tag));
      ReplaceAll(s, "<TRAND_VALUE>", "");
    }
    ReplaceAll(s, "<TAG_FOLDER>", FolderPath(tag));
    // Without an associated label the TAG_COMMENT_FOR_VALUE_ macros stay in the text.
    // "<TAG_COMMENT_FOR_VALUE_3>" gives the text of the label item for 3, or empty when there is
    // none.
    if (TAccociateLabel *label = tag->AccociateLabelAsComment())
      LoopMacro(s, "<TAG_COMMENT_FOR_VALUE_", [&](const std::string &arg, std::string &out) {
        int n;
        if (!ParseIndex(arg, n))
          return false;
        const TAccocLabelItem *item = label->FindItem(n);
        out = item ? item->FormatText(n) : std::string();
        return true;
      });
  } else {
    // With no tag, NAME_ and TAG_COMMENT_FOR_VALUE_ macros are not touched here.
    for (const char *m : {"<TAG_NAME>", "<TAG_PARENTED_NAME>", "<TAG_FULL_NAME>", "<TRAND_VALUE>",
                          "<TAG_COMMENT>", "<TAG_VALUE>", "<TAG_VALUE0>", "<TAG_FOLDER>"})
      ReplaceAll(s, m, "");
  }
  // 11. values of other tags
  auto fromTag = [&](const char *prefix, const char *macro, bool zero) {
    LoopMacro(s, prefix, [&](const std::string &arg, std::string &out) {
      // The argument starts after the prefix, so "<VALUE_FROM_TAG ..\X>" gives " ..\X" and is
      // trimmed before resolving.
      const std::string path = ResolveTagPath(Trim(arg), tag);
      TTag *other = FindTagByName(path);
      if (!other) {
        ReportMissingTag(path);
        out = HintManager::MissingTagMark(macro, Trim(arg));
      } else {
        out = zero ? Value0Text(other) : ValueText(other, other->GetValueText());
      }
      // Always true, so every occurrence is expanded; missing tags become visible marks rather
      // than stopping the loop.
      return true;
    });
  };
  fromTag("<VALUE_FROM_TAG", "VALUE_FROM_TAG", false);
  fromTag("<VALUE0_FROM_TAG", "VALUE0_FROM_TAG", true);
  // 12.
  if (tag) {
    LoopMacro(s, "<PROP", [&](const std::string &arg, std::string &out) {
      // The last dot splits path from property: "<PROP.Dimension>" reads Dimension of the hint's
      // tag, and "<PROP..\X.Value>" reads Value of tag X resolved from path "..\X".
      const size_t dot = arg.rfind('.');
      const std::string path = dot == std::string::npos ? std::string() : arg.substr(0, dot);
      const std::string prop = dot == std::string::npos ? arg : arg.substr(dot + 1);
      TTag *other = tag;
      if (!path.empty()) {
        const std::string resolved = ResolveTagPath(path, tag);
        other = FindTagByName(resolved);
        if (!other) {
          ReportMissingTag(resolved);
          out = HintManager::MissingTagMark("PROP", arg);
          return true;
        }
      }
      // Value, in any letter case, uses the escaped value text instead of the property.
      if (SameText(prop, "Value")) {
        out = ValueText(other, other->GetValueText());
        return true;
      }
      // An unknown property makes LoopMacro erase this macro and leave the later PROP macros as
      // they are.
      return PropertyText(other, prop, out);
    });
    ReplaceAll(s, "<TAG_DIM>", tag->Dimension());
    ReplaceAll(s, "<TAG_NAMEDOC>", tag->NameDoc());
    if (sys)
      ReplaceAll(s, "<TAG_DURATION>",
                 HintManager::FormatDuration(sys->GetCurrentTime() - tag->ValueTime()));
    // The list is built only when the template uses it.
    if (s.find("<HISTORY_LIST>") != std::string::npos)
      ReplaceAll(s, "<HISTORY_LIST>", BuildHistoryList());
  } else {
    // " <TAG_DIM>" comes first so the space before the macro goes with it.
    for (const char *m : {" <TAG_DIM>", "<TAG_DIM>", "<TAG_NAMEDOC>", "<TAG_DURATION>",
                          "<HISTORY_LIST>"})
      ReplaceAll(s, m, "");
  }
  // 13., 14., 15.
  ConditionalBlocks(s);
  HelpLevelBlocks(s, "<L1>", "</L1>", HintLevel1);
  HelpLevelBlocks(s, "<L2>", "</L2>", HintLevel2);
  TrimTrailing(s);
  return s;
}

// Each entry lasts until the next newer entry, and the newest lasts until now. Ascending puts the
// newer entry at i+1, descending at i-1: entries at 10:00 and 10:05 with now 10:12 give 5 and 7
// minutes.
std::string THinter::BuildHistoryList() {
  TSystemDevice *sys = SysDev();
  // Uses the system device's clock when there is one, so durations match the tag times.
  const TDateTime now = sys ? sys->GetCurrentTime() : GetNowTime();
  const bool descending = FHistorySort == H_DESCENDING;
  std::string out;
  const size_t n = FHistory.size();
  for (size_t i = 0; i < n; ++i) {
    TDateTime until = now;
    if (descending ? i > 0 : i + 1 < n)
      until = FHistory[descending ? i - 1 : i + 1]->Time();
    if (i > 0)
      out += CR;
    out += FormatHistoryLine(*FHistory[i], until - FHistory[i]->Time());
  }
  return out;
}

std::string THinter::FormatHistoryLine(const THintHistoryObject &entry, TDateTime duration) {
  std::string s = FHistoryFormat.toStdString();
  // Name, folder and other tag texts come from the live tag; value and comment come from the
  // stored entry.
  TTag *tag = entry.Tag();
  ReplaceAll(s, "<TIME>", FormatDateTime("hh:nn:ss", entry.Time()));
  ReplaceAll(s, "<DATE>", FormatDateTime("yy.mm.dd", entry.Time()));
  // A failure is logged once per build, and the comment and value macros below are still replaced.
  try {
    if (tag) {
      ReplaceAll(s, "<TAG_NAME>", tag->GetName());
      ReplaceAll(s, "<TAG_PARENTED_NAME>", GetParentedName(tag));
      ReplaceAll(s, "<TAG_DIM>", tag->Dimension());
      ReplaceAll(s, "<TAG_NAMEDOC>", tag->NameDoc());
      ReplaceAll(s, "<TAG_FULL_NAME>", GetItemPath(tag, TagsRoot()));
      ReplaceAll(s, "<TAG_FOLDER>", FolderPath(tag));
    }
    ReplaceAll(s, "<TAG_DURATION>", HintManager::FormatDuration(duration));
    if (TAccociateLabel *label = tag ? tag->AccociateLabelAsComment() : nullptr)
      LoopMacro(s, "<TAG_COMMENT_FOR_VALUE_", [&](const std::string &arg, std::string &out) {
        int n;
        if (!ParseIndex(arg, n))
          return false;
        const TAccocLabelItem *item = label->FindItem(n);
        out = item ? item->FormatText(n) : std::string();
        return true;
      });
    auto fromTag = [&](const char *prefix, const char *macro, bool zero) {
      // There is no tag under a mouse here: paths as they stand, no report.
      LoopMacro(s, prefix, [&](const std::string &arg, std::string &out) {
        TTag *other = FindTagByName(arg);
        out = !other ? HintManager::MissingTagMark(macro, arg)
                     : (zero ? Value0Text(other) : ValueText(other, other->GetValueText()));
        return true;
      });
    };
    fromTag("<VALUE_FROM_TAG", "VALUE_FROM_TAG", false);
    fromTag("<VALUE0_FROM_TAG", "VALUE0_FROM_TAG", true);
  } catch (const std::exception &e) {
    LogFailure("FormatHistoryLine", &e);
  }
  ReplaceAll(s, "<TAG_COMMENT>", entry.Comment());
  // TAG_VALUE0 is the tag's current raw value, not a stored one.
  ReplaceAll(s, "<TAG_VALUE0>", tag ? Value0Text(tag) : std::string());
  // With a null tag ValueText returns the stored text unchanged.
  ReplaceAll(s, "<TAG_VALUE>", ValueText(tag, entry.ValueText()));
  TrimTrailing(s);
  return s;
}

void THinter::CheckTemplate() {
  TTag *tag = nullptr;
  THintInfo info;
  info.HintControl = FControl;
  std::string text = BuildHintText(tag, info);
  TScadaHintWindow window;
  // The window is local and destroyed on return; only the parser's reports remain.
  window.Parser().Parse(text, FControl, tag ? GetParentedName(tag) : std::string());
}

void THinter::AddHistory(TTag *tag) {
  if (FHistoryCapacity <= 0 || FHistoryFormat.isEmpty() || !tag || tag->ValueTime() == 0)
    return;
  const bool descending = FHistorySort == H_DESCENDING;
  const std::string text = tag->GetValueText();
  if (!FHistory.empty()) {
    // The newest entry sits at the front when descending and at the back otherwise.
    const auto &newest = descending ? FHistory.front() : FHistory.back();
    if (newest->ValueText() == text)
      return;
  }
  // The entry is filled before OnAddHistory sees it, and it is added even when the handler throws.
  auto entry = std::make_unique<THintHistoryObject>(&FHistory, tag);
  if (OnAddHistory) {
    try {
      OnAddHistory(FControl, tag, entry.get());
    } catch (const std::exception &e) {
      WriteLog(std::string("THinter.OnAddHistory except: ") + e.what());
    }
  }
  if (descending)
    FHistory.insert(FHistory.begin(), std::move(entry));
  else
    FHistory.push_back(std::move(entry));
  // Drops the oldest entries; a capacity lowered through the setter takes effect only on the next
  // add.
  while (static_cast<int>(FHistory.size()) > FHistoryCapacity) {
    if (descending)
      FHistory.pop_back();
    else
      FHistory.erase(FHistory.begin());
  }
}

void THinter::ClearHistory() {
  FHistory.clear();
}

// ------------------------------------------------------------ TScadaHintWindow

TScadaHintWindow::TScadaHintWindow() : FParser(std::make_unique<THTMLParser>(this)) {}

TScadaHintWindow::~TScadaHintWindow() {
  // The parser is released inside the try so its exception is logged and does not escape the
  // destructor.
  try {
    FParser.reset();
  } catch (const std::exception &e) {
    WriteLog(std::string("TScadaHintWindow.Destroy ") + e.what());
  }
}

void TScadaHintWindow::TakeGlobalStyle() {
  // Applied before every measure and show, so changes to the global settings reach the next hint.
  THinterProperties *g = GlobalHinterProperties();
  SetColor(g->Color());
  g->ApplyFont();
  setFont(g->EffectiveFont());
}

QRect TScadaHintWindow::CalcHintRect(int maxWidth, const std::string &hint, void *data) {
  TakeGlobalStyle();
  std::string text = hint;
  FParser->Parse(text);
  QRect r;
  FParser->Measure(maxWidth, text, r, data);
  // Six extra pixels of width and two of height around the measured text.
  r.setRight(r.right() + 6);
  r.setBottom(r.bottom() + 2);
  return r;
}

void TScadaHintWindow::ActivateHint(const QRect &rect, const std::string &hint) {
  TakeGlobalStyle();
  std::string text = hint;
  // Parsed again, and the parsed text goes to the base window.
  FParser->Parse(text);
  THintWindow::ActivateHint(rect, text);
}

void TScadaHintWindow::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), ColorToQColor(ColorToRGB(Color())));
  QRect r = rect();
  // Runs are drawn over the background, and the frame is drawn last, shrunk by one pixel so it
  // stays inside the widget.
  FParser->Draw(&p, false, r);
  p.setPen(Qt::black);
  p.setBrush(Qt::NoBrush);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ------------------------------------------------------------ the handler

void HintManagerShowHint(std::string &HintStr, bool &CanShow, THintInfo &HintInfo) {
  // The previous handler runs first; anything it throws is swallowed.
  if (gPrevHandler) {
    try {
      gPrevHandler(HintStr, CanShow, HintInfo);
    } catch (...) {
    }
  }
  // Controls without a hinter keep the previous handler's result.
  THinter *hinter = GetComponentHinter(HintInfo.HintControl);
  if (!hinter)
    return;
  // OnShowHint can veto by clearing CanShow; any HintStr it sets is overwritten by BuildHintText.
  if (hinter->OnShowHint) {
    TTag *none = nullptr;
    try {
      hinter->OnShowHint(HintInfo.HintControl, none, HintStr, CanShow, HintInfo);
    } catch (...) {
    }
    if (!CanShow)
      return;
  }
  TTag *tag = nullptr;
  HintStr = hinter->BuildHintText(tag, HintInfo);
  // Reshows every 500 ms while there is text, so live values refresh.
  HintInfo.ReshowTimeout = HintStr.empty() ? 0 : 500;
  // The hinter's flag replaces whatever CanShow the handlers left.
  CanShow = hinter->HintEnabled();
}

// ------------------------------------------------------------ design time

namespace {

QTimer *gHintOnDesign = nullptr;
QTimer *gCancelHintOnDesign = nullptr;
TScadaHintWindow *gDesignWindow = nullptr;
// QPointer becomes null when the control is destroyed.
QPointer<QWidget> gDesignControl;

bool DesignHintsApply(QWidget *control) {
  return control && ComponentDesigning(control) && HintLayer::ControlShowHint(control);
}

void StopDesignTimers() {
  if (gHintOnDesign)
    gHintOnDesign->stop();
  if (gCancelHintOnDesign)
    gCancelHintOnDesign->stop();
}

void DesignCancelTick() {
  // Drops the design-time hint and stops both timers.
  FreeDesignHintWindow();
  StopDesignTimers();
}

void DesignHintTick() {
  gHintOnDesign->stop();
  try {
    QWidget *control = gDesignControl.data();
    THinter *hinter = GetComponentHinter(control);
    if (!hinter)
      return;
    if (!gDesignWindow) {
      // Made on first use and reused for later hints.
      gDesignWindow = new TScadaHintWindow;
      gDesignWindow->setGeometry(0, 0, 30, 100);
    }
    THintInfo info;
    const QPoint cursor = QCursor::pos();
    info.CursorPos = control->mapFromGlobal(cursor);
    info.HintPos = cursor + QPoint(8, 16);
    info.HintControl = control;
    info.HintMaxWidth = 1000;
    info.HintWindowClass = [] { return new TScadaHintWindow; };
    info.CursorRect = control->geometry();
    info.HintStr = hinter->HintFormat().toStdString();
    info.ReshowTimeout = 0;
    info.HideTimeout = 20000;
    TTag *tag = nullptr;
    const std::string text = hinter->BuildHintText(tag, info);
    // Measured at the origin and then moved to the cursor offset by (8,16).
    QRect r = gDesignWindow->CalcHintRect(1000, text, nullptr);
    r.moveTopLeft(info.HintPos);
    gDesignWindow->ActivateHint(r, text);
    if (!gCancelHintOnDesign) {
      gCancelHintOnDesign = new QTimer;
      gCancelHintOnDesign->setSingleShot(true);
      QObject::connect(gCancelHintOnDesign, &QTimer::timeout, [] { DesignCancelTick(); });
    }
    // Removes the hint after 20 s, matching HideTimeout.
    gCancelHintOnDesign->start(20000);
  } catch (const std::exception &e) {
    WriteLog(std::string("HintOnDesign except: ") + e.what());
  }
}

} // namespace

TScadaHintWindow *ScadaHintWindowOnDesign() { return gDesignWindow; }
QTimer *HintOnDesignTimer() { return gHintOnDesign; }
QTimer *CancelHintOnDesignTimer() { return gCancelHintOnDesign; }

void FreeDesignHintWindow() {
  // Deleting nullptr does nothing, so repeated calls are harmless.
  delete gDesignWindow;
  gDesignWindow = nullptr;
}

void HintMouseEnter(QWidget *control) {
  if (!DesignHintsApply(control))
    return;
  if (!gHintOnDesign) {
    gHintOnDesign = new QTimer;
    gHintOnDesign->setSingleShot(true);
    QObject::connect(gHintOnDesign, &QTimer::timeout, [] { DesignHintTick(); });
  }
  // While a design hint is showing (cancel timer active), entering another tag-bound control does
  // not restart it; otherwise the hint shows 400 ms later.
  if (IsTagBoundComponent(control)) {
    if (gCancelHintOnDesign && gCancelHintOnDesign->isActive())
      return;
    gDesignControl = control;
    gHintOnDesign->start(400);
  } else {
    // Stopping both timers here does not free a hint window that is already showing.
    StopDesignTimers();
  }
}

void HintMouseLeave(QWidget *control) {
  if (!DesignHintsApply(control))
    return;
  // Both timers stop; the window is not freed here.
  StopDesignTimers();
}

// ------------------------------------------------------------ unit

void StartHintManagerUnit() {
  HintLevel1 = true;
  HintLevel2 = true;
  if (gStarted)
    return;
  gStarted = true;
  HintLayer::StartHintLayer();
  HintLayer::SetHintWindowClass([] { return new TScadaHintWindow; });
  // Hints are off while the window class and handler are swapped, then turned back on.
  HintLayer::SetShowHint(false);
  // Saved before replacing, so HintManagerShowHint can chain to it and stop can restore it.
  gPrevHandler = HintLayer::OnShowHint();
  HintLayer::SetOnShowHint(HintManagerShowHint);
  HintLayer::SetHintPause(100);
  HintLayer::SetHintHidePause(60000);
  HintLayer::SetHintShortPause(100);
  HintLayer::SetShowHint(true);
}

void StopHintManagerUnit() {
  if (!gStarted)
    return;
  gStarted = false;
  // Each step has its own try, so a failure shows an info box and the later steps still run.
  auto step = [](const char *text, auto fn) {
    try {
      fn();
    } catch (...) {
      ShowInfoBox(text);
    }
  };
  step("HintWindowClass HintManager except", [] {
    HintLayer::SetHintWindowClass(nullptr);
    HintLayer::SetOnShowHint(gPrevHandler);
    gPrevHandler = nullptr;
  });
  step("FreeAndNil(HintOnDesignTimer) HintManager except", [] {
    delete gHintOnDesign;
    gHintOnDesign = nullptr;
  });
  step("FreeAndNil(CancelHintOnDesignTimer) HintManager except", [] {
    delete gCancelHintOnDesign;
    gCancelHintOnDesign = nullptr;
  });
  step("FreeAndNil(ScadaHintWindowOnDesign) HintManager except", [] { FreeDesignHintWindow(); });
  // The layer stops last, after the handler is restored and the design-time objects are freed.
  HintLayer::StopHintLayer();
}
