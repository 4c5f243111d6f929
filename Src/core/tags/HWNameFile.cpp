// Name files: a label text file whose entry for the project (by ProjectID)
// names a tag, tag directory or folder and gives a tag its dimension and
// comment. Called by the items' NameFromFile setters and their Init.
#include "ScadaSync.h"
#include "engine/HWSystemDevice.h"
#include "gui/Messages.h"
#include "gui/ScadaMessages.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include "rtl/CodePage.h"

namespace {

constexpr size_t kMaxCommentChars = 9999;

void SendLogInfo(const std::string &text) {
  SendToMainWindow(WM_LOG_INFO, TextParam(text.c_str()), 0);
}

// At most count characters (code points) of s.
std::string HeadChars(const std::string &s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < s.size(); ++n)
    NextUtf8CodePoint(s, i);
  return s.substr(0, i);
}

std::string WithoutLeadingCRs(const std::string &s) {
  size_t i = 0;
  while (i < s.size() && s[i] == '\r')
    ++i;
  return s.substr(i);
}

// The text after the first CR when there is a CR after the first character.
bool AfterFirstLine(const std::string &s, std::string &rest) {
  const size_t cr = s.size() > 1 ? s.find('\r', 1) : std::string::npos;
  if (cr == std::string::npos)
    return false;
  rest = s.substr(cr + 1);
  return true;
}

// Takes a ";dimension" off the first line of text (up to the first CR or the end).
void TakeDimension(std::string &text, std::string &dimension) {
  const size_t lineEnd = std::min(text.find('\r'), text.size());
  const size_t semi = text.find(';');
  if (semi == std::string::npos || semi >= lineEnd)
    return;
  dimension = Trim(text.substr(semi + 1, lineEnd - semi - 1));
  text.erase(semi, lineEnd - semi);
}

} // namespace

void ApplyNameFile(std::string &fileName, THWItem *item) {
  if (!item || TreeLoading() || fileName.empty())
    return;
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  TTag *tag = dynamic_cast<TTag *>(item);

  auto label = std::make_unique<TAccociateLabel>("AccociateLabelTemp");
  label->SetEnableDefaultText(true);
  label->SetDefaultTextFormat(item->GetName());
  label->SetOwnerItem(item);
  label->SetTextFromFile(fileName);
  label->SetValue(sys ? sys->ProjectID() : 0);
  std::string t = Trim(label->Text());

  std::string name, dimension, comment;
  std::string rest;
  if (AfterFirstLine(t, rest)) {
    TakeDimension(t, dimension);
    AfterFirstLine(t, rest);
    name = Trim(t.substr(0, t.find('\r')));
    comment = WithoutLeadingCRs(HeadChars(rest, kMaxCommentChars));
  } else if (!t.empty()) {
    if (tag)
      TakeDimension(t, dimension);
    name = tag ? Trim(t) : t;
    if (AfterFirstLine(label->DefaultTextFormat(), rest))
      comment = WithoutLeadingCRs(rest);
  }
  if (!tag) {
    dimension.clear();
    comment.clear();
  }

  THWItem *base = sys ? sys->GetTagsRoot() : nullptr;
  bool changed = false;
  if (!name.empty()) {
    const bool newDimension = tag && !dimension.empty() && dimension != tag->Dimension();
    if (name != item->GetName() || newDimension) {
      SendLogInfo(Format("%s.Name=%s", GetItemPath(item, base), name));
      item->SetName(name);
      if (newDimension)
        tag->SetDimension(dimension);
      changed = true;
    }
  } else if (tag && !dimension.empty() && dimension != tag->Dimension()) {
    tag->SetDimension(dimension);
    changed = true;
  }
  if (tag && !comment.empty() && comment != tag->Comment()) {
    if (TAccociateLabel *asComment = tag->AccociateLabelAsComment()) {
      const std::string labelText = asComment->Evaluate(tag->Value()).Text;
      if (labelText != comment) {
        const std::string conflict =
            Format("Конфлікт коментаря із файлу і AccociateLabelAsComment, тег "
                   "'%s'\r\t\t%s\r\r\t\t%s\r",
                   GetParentedName(tag), comment, labelText);
        NotifyListeners(TextParam(conflict.c_str()), WM_TAG_TEXT, 0);
      }
    }
    SendLogInfo(Format("%s.Comment=%s", GetItemPath(item, base), comment));
    tag->SetComment(comment);
    changed = true;
  }

  fileName = label->TextFromFile();
  label.reset();
  if (changed)
    RestartLabelsTimer();
}

void TTag::SetNameFromFile(const std::string &value) {
  const std::string name = Trim(value);
  if (name == FNameFromFile)
    return;
  FNameFromFile = name;
  if (!name.empty() && !TreeLoading())
    ApplyNameFile(FNameFromFile, this);
}
