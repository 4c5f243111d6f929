// Associated labels: see HWAccLab.h.
#include "tags/HWAccLab.h"

#include "HWUtilsFiles.h"
#include "ScadaSync.h"
#include "engine/HWSystemDevice.h"
#include "gui/Messages.h"
#include "gui/ScadaMessages.h"
#include "items/HWClassRegistry.h"
#include "items/HWRoots.h"
#include "rtl/CodePage.h"
#include "tags/HWTags.h"

#include <QDir>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

// --------------------------------------------------------------- the table
// What Evaluate reads: the entries' bounds and masks in three compact arrays
// (the scan touches no strings), their texts, colours and sounds apart, and
// the label's default settings. Immutable once published.
struct TAccociateLabel::TTable {
  // Min[i] and Max[i] bound entry i as the half-open range [Min, Max). Every array here keeps the
  // entries in list order, so the index Find returns selects the same entry's text, colours and
  // sound.
  std::vector<double> Min, Max;
  std::vector<int64_t> Mask; // -1: compare the value itself
  std::vector<std::string> TextFormat, SoundFile;
  std::vector<TColor> Color, FontColor;
  std::string DefaultTextFormat;
  bool EnableDefaultText = false;
  // Set when at least one entry has a Mask other than -1. When none does, Find takes the plain
  // loop and never rounds the value.
  bool AnyMask = false;
  // An entry whose Color or FontColor is clNone takes these defaults in Evaluate.
  TColor DefaultColor = clNone, DefaultFontColor = clNone;

  // The first entry that holds value, -1 for none; compared gets the number
  // the entry compared (the masked integer for a masked entry).
  int Find(double value, double &compared) const {
    // The first entry in list order that holds the value wins, so where ranges overlap, the
    // earlier entry decides.
    const size_t n = Min.size();
    const double *mn = Min.data(), *mx = Max.data();
    if (!AnyMask) {
      for (size_t i = 0; i < n; ++i)
        if (mn[i] <= value && value < mx[i]) {
          compared = value;
          return static_cast<int>(i);
        }
      return -1;
    }
    // Rounded once and shared by every masked entry. For example, value 6 with mask 4 gives 6 & 4
    // = 4, so an entry [4, 5) holds it and compared becomes 4.
    const int64_t rounded = Round(value);
    const int64_t *mk = Mask.data();
    for (size_t i = 0; i < n; ++i) {
      const double x = mk[i] == -1 ? value : static_cast<double>(rounded & mk[i]);
      if (mn[i] <= x && x < mx[i]) {
        compared = x;
        return static_cast<int>(i);
      }
    }
    return -1;
  }
};

namespace {

// A label whose StoredName equals this text is temporary. Such a label sends no Changed and writes
// no info log lines when its file changes it.
constexpr const char *kTempLabelName = "AccociateLabelTemp";

void SendLog(uint32_t msg, const std::string &text) {
  SendToMainWindow(msg, TextParam(text.c_str()), 0);
}

// Null when there is no current system root or it is not a TSystemDevice; every caller here checks
// for that.
TSystemDevice *CurrentSystem() {
  return dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
}

// The same rule as the table's, for the items themselves (the file loader
// matches against items it is changing).
bool ItemHolds(const TAccocLabelItem *item, double value) {
  // LoadTextFile matches against the list items, because its batch defers RebuildTable and the
  // published table can be older than the items.
  const double x = item->Mask() == -1
                       ? value
                       : static_cast<double>(Round(value) & static_cast<int64_t>(item->Mask()));
  return item->MinValue() <= x && x < item->MaxValue();
}

// "\" separators become "/".
std::string SlashPath(std::string path) {
  for (char &c : path)
    if (c == '\\')
      c = '/';
  return path;
}

// name joined to folder (an absolute name stays), cleaned of "." and "..".
std::string JoinToFolder(const std::string &folder, const std::string &name) {
  // A relative name is appended to the folder. cleanPath then folds "." and "..", so folder "/p"
  // with name "a/../b.txt" gives "/p/b.txt".
  const std::string n = SlashPath(name);
  const QString joined = QString::fromStdString(
      !n.empty() && n[0] == '/' ? n : IncludeTrailingPathDelimiter(folder) + n);
  return QDir::cleanPath(joined).toStdString();
}

// name relative to folder when it lies inside it, else the name as it is
// ("/" separators).
std::string RelativeToFolder(const std::string &folder, const std::string &name) {
  std::string n = SlashPath(name);
  // An empty folder, an empty name or a relative name comes back unchanged, apart from its
  // separators.
  if (folder.empty() || n.empty() || n[0] != '/')
    return n;
  const std::string clean = QDir::cleanPath(QString::fromStdString(n)).toStdString();
  const std::string base = IncludeTrailingPathDelimiter(
      QDir::cleanPath(QString::fromStdString(SlashPath(folder))).toStdString());
  // The prefix ends in "/", so folder "/p/proj" does not claim "/p/project/x". Folder "/p/proj"
  // with name "/p/proj/lab/a.txt" gives "lab/a.txt". A name equal to the folder itself stays
  // absolute.
  if (clean.size() > base.size() && clean.compare(0, base.size(), base) == 0)
    return clean.substr(base.size());
  return n;
}

// Drops every '[' and ']' wherever it occurs, so a header " [X] " compares as " X ".
std::string RemoveBrackets(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (c != '[' && c != ']')
      r += c;
  return r;
}

std::string StripSoundBase(const std::string &name) {
  return StripSoundBaseFolder(name);
}

// ------------------------------------------------------------ file reading
// The lines of a label text file and the block reader over them.
class TLabelFileReader {
public:
  explicit TLabelFileReader(std::vector<std::string> lines) : FLines(std::move(lines)) {}

  // Reads lines into Block up to the next header line (which becomes Header;
  // True), or to the end of the file (False). With firstMayOpen False the
  // first line read never ends the block.
  bool ReadLabelBlock(bool firstMayOpen) {
    // The lines of a block are joined with a lone '\r'. The header line that ends the block goes
    // to Header untrimmed and is not part of Block.
    Block.clear();
    bool first = true;
    while (FNext < FLines.size()) {
      const std::string &line = FLines[FNext++];
      // Counts every line consumed, header lines included, so an error message can name the last
      // line read.
      ++LineCount;
      const std::string trimmed = Trim(line);
      if (!trimmed.empty() && trimmed[0] == '[' && (firstMayOpen || !first)) {
        Header = line;
        return true;
      }
      // For example, lines "a", "b", "[1]" give Block "a\rb", Header "[1]" and a True result. At
      // the end of the file Header keeps its previous value.
      if (!first)
        Block += '\r';
      Block += line;
      first = false;
    }
    return false;
  }

  std::string Block;
  std::string Header;
  int LineCount = 0;

private:
  std::vector<std::string> FLines;
  size_t FNext = 0;
};

// CR LF, a lone CR and a lone LF each end a line. "a\r\nb\rc\n" gives "a", "b", "c"; a final
// terminator adds no empty line, while "a\n\nb" keeps the empty middle line.
std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

// ----------------------------------------------------------- labels timer
QTimer *gLabelsTimer = nullptr;
// Counts StartHWAccLabUnit calls. The timer is created on the first call and deleted when
// StopHWAccLabUnit brings the count back to zero.
int gUnitStarts = 0;

// While there is no system or it is still initialising, the timer keeps running. After that, one
// tick stops it and calls LabelsReloaded once, so a burst of restarts within 200 ms ends in a
// single reload.
void LabelsTimerTick() {
  TSystemDevice *sys = CurrentSystem();
  if (!sys || sys->Initialising())
    return; // ticks again in 200 ms
  gLabelsTimer->stop();
  sys->LabelsReloaded();
}

// Must run in the timer's thread. Each start restarts the 200 ms countdown, so repeated calls
// postpone the tick.
void RestartTimerHere() {
  if (!gLabelsTimer)
    return;
  gLabelsTimer->start(200);
}

} // namespace

// ---------------------------------------------------------- FormatLabelText
std::string FormatLabelText(const std::string &format, double value) {
  // An empty format shows the number itself, and a format without '%' is literal text. Otherwise
  // the rounded integer is tried first, then the double if that throws. When both throw, the
  // format text itself is returned.
  if (format.empty())
    return FloatToStr(value);
  if (format.find('%') == std::string::npos)
    return format;
  try {
    return Format(format, Round(value));
  } catch (const std::exception &) {
  }
  try {
    return Format(format, value);
  } catch (const std::exception &) {
  }
  return format;
}

// ---------------------------------------------------------- TAccocLabelItem
TAccocLabelItem::TAccocLabelItem() = default;

// The owning label is reached through the collection. The result is null while the item is outside
// a TAccocLabelList or the list has no owner.
TAccociateLabel *TAccocLabelItem::Label() const {
  auto *list = qobject_cast<TAccocLabelList *>(Collection());
  return list ? list->Owner() : nullptr;
}

// Bounds, text, mask and sound rebuild only the label's table. The label's own Text and colours
// are refreshed only at the next Recalc or at the end of a batch.
void TAccocLabelItem::BoundsChanged() {
  if (TAccociateLabel *label = Label())
    label->ItemBoundsChanged();
}

void TAccocLabelItem::SetMaxValue(double value) {
  FMaxValue = value;
  BoundsChanged();
}

void TAccocLabelItem::SetMinValue(double value) {
  FMinValue = value;
  BoundsChanged();
}

void TAccocLabelItem::SetTextFormat(const std::string &value) {
  FTextFormat = value;
  BoundsChanged();
}

// Colours take the collection's Changed path instead of BoundsChanged.
void TAccocLabelItem::SetColor(TColor value) {
  FColor = value;
  Changed(false);
}

void TAccocLabelItem::SetFontColor(TColor value) {
  FFontColor = value;
  Changed(false);
}

void TAccocLabelItem::SetMask(int32_t value) {
  FMask = value;
  BoundsChanged();
}

// The early return compares against the stored, already stripped name. Setting an unstripped name
// again therefore still runs StripSoundBase and BoundsChanged.
void TAccocLabelItem::SetSoundFile(const std::string &value) {
  if (value == FSoundFile)
    return;
  FSoundFile = StripSoundBase(value);
  BoundsChanged();
}

// Fields are copied directly, without a notification for each one. The sound name goes through
// SetSoundFile so that it is stripped.
void TAccocLabelItem::Assign(const TAccocLabelItem &other) {
  FMinValue = other.FMinValue;
  FMaxValue = other.FMaxValue;
  FMask = other.FMask;
  FTextFormat = other.FTextFormat;
  FColor = other.FColor;
  FFontColor = other.FFontColor;
  SetSoundFile(other.FSoundFile);
  Changed(false);
}

// One text covering every setting of the entry. The label's GetSignature joins these texts so that
// a change made by a file load can be noticed.
std::string TAccocLabelItem::GetSignature() const {
  return Format("%g, %g, %s, %d, %d, %d, %s;", FMinValue, FMaxValue, FTextFormat, FColor,
                FFontColor, FMask, FSoundFile);
}

std::string TAccocLabelItem::GetDisplayName() const {
  return FTextFormat.empty() ? TCollectionItem::GetDisplayName() : FTextFormat;
}

// Integer bounds are shown inclusive and fractional ones half-open: [3, 4) shows "[3]", [3, 6)
// shows "[3..5]", and [0.5, 2) shows "[0.5..2)".
std::string TAccocLabelItem::GetNamePath() const {
  std::string path;
  if (TAccociateLabel *label = Label())
    path = label->GetName() + ".AccociateList";
  const std::string name = GetDisplayName();
  if (Frac(FMinValue) != 0 || Frac(FMaxValue) != 0)
    return path + "[" + FloatToStr(FMinValue) + ".." + FloatToStr(FMaxValue) + ")  " + name;
  if (FMaxValue - 1 == FMinValue)
    return path + "[" + FloatToStr(FMinValue) + "]   " + name;
  return path + "[" + FloatToStr(FMinValue) + ".." + FloatToStr(FMaxValue - 1) + "]   " + name;
}

// ---------------------------------------------------------- TAccocLabelList
TAccocLabelList::TAccocLabelList(TAccociateLabel *owner)
    : TCollection(&TAccocLabelItem::staticMetaObject,
                  [this]() -> TCollectionItem * {
                    // A new entry holds [its index, index + 1).
                    auto *item = new TAccocLabelItem();
                    // The bounds come from Count() at the moment this factory runs.
                    item->SetMinValue(Count());
                    item->SetMaxValue(Count() + 1);
                    return item;
                  }),
      FOwner(owner) {}

// The cast relies on every item coming from the list's factory, which creates only
// TAccocLabelItem.
TAccocLabelItem *TAccocLabelList::Item(int index) const {
  return static_cast<TAccocLabelItem *>(Items(index));
}

TAccocLabelItem *TAccocLabelList::AddItem() {
  return static_cast<TAccocLabelItem *>(Add());
}

// Any change reported by the collection rebuilds the owner's table and recalculates it, unless a
// batch defers it.
void TAccocLabelList::Update(TCollectionItem *) {
  if (FOwner)
    FOwner->ItemsChanged();
}

// ---------------------------------------------------------- TAccociateLabel
SCADA_DEFINE_HWITEM_CLASS(TAccociateLabel, THWItem)

// Batches the item changes of one operation into one new table and one
// recalculation at its end.
class TLabelUpdate {
public:
  // While FUpdateDepth is above zero, ItemsChanged, ItemBoundsChanged and Recalc only set
  // FUpdatePending. Only the outermost batch, at its end, does the one RebuildTable and Recalc,
  // and only when something was pending.
  explicit TLabelUpdate(TAccociateLabel *label) : FLabel(label) { ++FLabel->FUpdateDepth; }
  ~TLabelUpdate() {
    if (--FLabel->FUpdateDepth == 0 && FLabel->FUpdatePending) {
      FLabel->FUpdatePending = false;
      FLabel->RebuildTable();
      FLabel->Recalc();
    }
  }
  TLabelUpdate(const TLabelUpdate &) = delete;
  TLabelUpdate &operator=(const TLabelUpdate &) = delete;

private:
  TAccociateLabel *FLabel;
};

TAccociateLabel::TAccociateLabel(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()),
      FAccociateList(std::make_unique<TAccocLabelList>(this)) {
  // Even an empty list gets a table, so Table() and Evaluate always have one to read.
  RebuildTable();
}

TAccociateLabel::~TAccociateLabel() {
  // The entries go first, without telling a half-destroyed label.
  if (FAccociateList) {
    std::unique_ptr<TAccocLabelList> list = std::move(FAccociateList);
    // A depth far above any nesting makes notifications raised while the list is destroyed only
    // set the pending flag.
    FUpdateDepth = 1 << 20;
    list.reset();
  }
}

std::string TAccociateLabel::ClassDescription(THWItemClass) {
  return "Асоціативна мітка. \rДозволяє перетворювати значення тегів в текстові повідомлення";
}

std::string TAccociateLabel::DefaultName(THWItemClass, int32_t id) {
  return Format("Мітка_%d", id);
}

bool TAccociateLabel::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

bool TAccociateLabel::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass == &TAccocLabRoot::StaticClass() ||
         parentClass == &TAccociateLabelFolder::StaticClass();
}

int TAccociateLabel::GetImageIndex() {
  return 11;
}

bool TAccociateLabel::IsTemporary() const {
  return StoredName() == kTempLabelName;
}

std::string TAccociateLabel::MessagePath() {
  return GetItemPath(this, CurrentSystem());
}

// ---- the table
void TAccociateLabel::RebuildTable() {
  // The new table is filled completely before it is swapped in under the exclusive lock. A reader
  // still holding the old shared_ptr keeps evaluating the old table, and the lock is held only for
  // the swap.
  auto table = std::make_shared<TTable>();
  const int n = FAccociateList ? FAccociateList->Count() : 0;
  table->Min.reserve(n);
  table->Max.reserve(n);
  table->Mask.reserve(n);
  for (int i = 0; i < n; ++i) {
    const TAccocLabelItem *item = FAccociateList->Item(i);
    table->Min.push_back(item->MinValue());
    table->Max.push_back(item->MaxValue());
    table->Mask.push_back(item->Mask());
    table->AnyMask = table->AnyMask || item->Mask() != -1;
    table->TextFormat.push_back(item->TextFormat());
    table->SoundFile.push_back(item->SoundFile());
    table->Color.push_back(item->Color());
    table->FontColor.push_back(item->FontColor());
  }
  table->DefaultTextFormat = FDefaultTextFormat;
  table->EnableDefaultText = FEnableDefaultText;
  table->DefaultColor = FDefaultColor;
  table->DefaultFontColor = FDefaultFontColor;
  std::unique_lock<std::shared_mutex> guard(FTableLock);
  FTable = std::move(table);
}

std::shared_ptr<const TAccociateLabel::TTable> TAccociateLabel::Table() const {
  std::shared_lock<std::shared_mutex> guard(FTableLock);
  return FTable;
}

// Unlike ItemBoundsChanged, this also recalculates the label's Text, colours and item index.
void TAccociateLabel::ItemsChanged() {
  if (FUpdateDepth > 0) {
    FUpdatePending = true;
    return;
  }
  RebuildTable();
  Recalc();
}

void TAccociateLabel::ItemBoundsChanged() {
  if (FUpdateDepth > 0) {
    FUpdatePending = true;
    return;
  }
  RebuildTable();
}

// ---- lookup
TLabelEvaluation TAccociateLabel::Evaluate(double value) const {
  // One snapshot serves the whole lookup, so the index and the arrays it reads always come from
  // the same table.
  const std::shared_ptr<const TTable> t = Table();
  TLabelEvaluation r;
  double compared = value;
  const int i = t->Find(value, compared);
  if (i >= 0) {
    r.Index = i;
    r.Matched = true;
    r.TextFormat = t->TextFormat[i];
    r.Text = FormatLabelText(r.TextFormat, compared);
    r.Color = t->Color[i] == clNone ? t->DefaultColor : t->Color[i];
    r.FontColor = t->FontColor[i] == clNone ? t->DefaultFontColor : t->FontColor[i];
    r.SoundFile = t->SoundFile[i];
    return r;
  }
  // Without a match the default format is reported even when default text is disabled. In that
  // case Text and the colours keep the TLabelEvaluation defaults.
  r.TextFormat = t->DefaultTextFormat;
  if (t->EnableDefaultText) {
    r.DefaultApplied = true;
    r.Text = FormatLabelText(t->DefaultTextFormat, value);
    r.Color = t->DefaultColor;
    r.FontColor = t->DefaultFontColor;
  }
  return r;
}

int TAccociateLabel::FindIndex(double value) const {
  double compared;
  return Table()->Find(value, compared);
}

TAccocLabelItem *TAccociateLabel::FindItem(double value) const {
  const int i = FindIndex(value);
  return i >= 0 && i < FAccociateList->Count() ? FAccociateList->Item(i) : nullptr;
}

void TAccociateLabel::SetValue(double value) {
  FValue = value;
  Recalc();
}

void TAccociateLabel::Recalc() {
  if (FUpdateDepth > 0) {
    FUpdatePending = true;
    return;
  }
  const TLabelEvaluation r = Evaluate(FValue);
  FItemIndex = r.Index;
  // With no match and default text disabled, FText and the colours keep their previous values;
  // only FItemIndex follows the evaluation.
  if (r.Matched || FEnableDefaultText) {
    FText = r.Text;
    FColor = r.Color;
    FFontColor = r.FontColor;
  }
}

// ---- settings
void TAccociateLabel::SetDefaultTextFormat(const std::string &value) {
  FDefaultTextFormat = value;
  ItemsChanged();
}

void TAccociateLabel::SetEnableDefaultText(bool value) {
  FEnableDefaultText = value;
  ItemsChanged();
}

void TAccociateLabel::SetAccociateList(TAccocLabelList *list) {
  // Passing the label's own list returns here, because Clear would otherwise empty the source
  // before it is copied.
  if (list == FAccociateList.get())
    return;
  {
    TLabelUpdate batch(this);
    FAccociateList->Clear();
    if (list)
      for (int i = 0; i < list->Count(); ++i)
        FAccociateList->AddItem()->Assign(*list->Item(i));
    // Pending is forced so that even an empty source list rebuilds and recalculates the label when
    // the batch ends.
    FUpdatePending = true;
  }
}

void TAccociateLabel::SetDefaultColor(TColor value) {
  FDefaultColor = value;
  ItemsChanged();
}

void TAccociateLabel::SetDefaultFontColor(TColor value) {
  FDefaultFontColor = value;
  ItemsChanged();
}

void TAccociateLabel::SetTextFromFile(const std::string &value) {
  FTextFromFile = Trim(value);
  // While a tree loads, the file is not read here; Init applies it later with runtimeCall True.
  if (!TreeLoading())
    ApplyTextFromFile(false);
  Recalc();
}

void TAccociateLabel::ApplyTextFromFile(bool runtimeCall) {
  // The signature covers the stored name and the entries, not the default text. A file that
  // changes only the default text is therefore announced only by LoadTextFile's own log line.
  const std::string before = GetSignature();
  if (!FTextFromFile.empty())
    LoadTextFile(runtimeCall);
  if (GetSignature() != before && !IsTemporary()) {
    Changed(this, IC_CHANGED);
    SendLog(WM_LOG_INFO, Format("%s.TextFromFile=%s", MessagePath(), FTextFromFile));
    RestartLabelsTimer();
  }
}

void TAccociateLabel::Init() {
  THWItem::Init();
  // Loads the text file first. Then, inside one batch, each entry's sound name is stripped of the
  // sound base folder.
  ApplyTextFromFile(true);
  TLabelUpdate batch(this);
  for (int i = 0; i < FAccociateList->Count(); ++i) {
    TAccocLabelItem *item = FAccociateList->Item(i);
    const std::string stripped = StripSoundBase(item->SoundFile());
    if (stripped != item->SoundFile())
      item->SetSoundFile(stripped);
  }
}

void TAccociateLabel::Loaded() {
  THWItem::Loaded();
  // Rebuilds after loading, so the table matches the entries and settings that were read in.
  RebuildTable();
  Recalc();
}

std::string TAccociateLabel::GetSignature() const {
  std::string s = StoredName();
  for (int i = 0; i < FAccociateList->Count(); ++i)
    s += ";" + FAccociateList->Item(i)->GetSignature();
  return s;
}

// ---- the text file
void TAccociateLabel::LoadTextFile(bool runtimeCall) {
  TSystemDevice *sys = CurrentSystem();
  // Outside runtime mode nothing is read or changed.
  if (!sys || !sys->RuntimeMode())
    return;
  const std::string folder = ExtractFilePath(SlashPath(sys->FileName()));
  if (!runtimeCall)
    FTextFromFile = RelativeToFolder(folder, FTextFromFile);
  const std::string fullName = JoinToFolder(folder, FTextFromFile);

  if (!QFileInfo::exists(QString::fromStdString(fullName))) {
    std::string object;
    if (IsTemporary())
      object = FOwnerItem ? GetItemPath(FOwnerItem, sys) : "?";
    else
      object = MessagePath();
    SendLog(WM_LOG_ERROR, Format("Файл не знайдено \"%s\", об'єкт \"%s\"", fullName, object));
    return;
  }
  std::ifstream file(fullName, std::ios::binary);
  if (!file) {
    SendLog(WM_LOG_ERROR, Format("%s - %s", std::strerror(errno), fullName));
    return;
  }
  std::ostringstream bytes;
  bytes << file.rdbuf();
  file.close();
  // The file is read as raw bytes, converted from the ANSI code page to UTF-8, and split into
  // lines.
  TLabelFileReader reader(SplitLines(AnsiToUtf8(bytes.str())));

  const std::string lang = ReadProjectLang(sys);
  const bool announce = !IsTemporary();
  // The batch covers the whole parse. Every return below, error or not, ends with at most one
  // rebuild and recalculation.
  TLabelUpdate batch(this);
  try {
    bool found = false;
    // Blocks are skipped until a header whose bracket-free, trimmed text equals the project
    // language.
    while (reader.ReadLabelBlock(true))
      if (RemoveBrackets(Trim(reader.Header)) == lang) {
        found = true;
        break;
      }
    if (!found) {
      SendLog(WM_LOG_ERROR,
              Format("Не знайдена секція с мовою \"%s\" у файлі \"%s\"", lang, fullName));
      return;
    }
    // The block right after the language header is the default text. If the file ends there, it is
    // stored without an info log line.
    bool more = reader.ReadLabelBlock(true);
    if (!more) {
      FDefaultTextFormat = reader.Block;
      FUpdatePending = true;
      return;
    }
    if (reader.Block != FDefaultTextFormat && announce) {
      RestartLabelsTimer();
      SendLog(WM_LOG_INFO, Format("%s.DefaultTextFormat=%s", MessagePath(), reader.Block));
    }
    FDefaultTextFormat = reader.Block;
    FUpdatePending = true;

    // The language section ends at a header reading "[/" + language + "]".
    const std::string endHeader = "/" + lang;
    while (more) {
      if (Trim(RemoveBrackets(reader.Header)) == endHeader)
        break;
      // Each '[' becomes a space and the text is cut at the first ']'. Header "[1..3, 7]" gives "
      // 1..3, 7", which yields the ranges (1, 4) and (7, 8); the +1 turns inclusive upper bounds
      // into half-open ones.
      std::string ranges = reader.Header;
      for (char &c : ranges)
        if (c == '[')
          c = ' ';
      if (size_t p = ranges.find(']'); p != std::string::npos)
        ranges.erase(p);
      // The range list is read before its text, so that an error names the header's line.
      std::vector<std::pair<double, double>> bounds;
      size_t start = 0;
      // The loop runs once more for the text after the last comma, even when that text is empty.
      while (start <= ranges.size()) {
        size_t comma = ranges.find(',', start);
        if (comma == std::string::npos)
          comma = ranges.size();
        const std::string element = ranges.substr(start, comma - start);
        start = comma + 1;
        if (size_t dots = element.find(".."); dots != std::string::npos)
          bounds.emplace_back(StrToFloat(Trim(element.substr(0, dots))),
                              StrToFloat(Trim(element.substr(dots + 2))) + 1);
        else
          bounds.emplace_back(StrToFloat(Trim(element)), StrToFloat(Trim(element)) + 1);
      }
      more = reader.ReadLabelBlock(true);
      const std::string text = reader.Block;
      // For each range, the first entry holding its lower bound takes the new text and upper bound
      // while keeping its own Min; entry [1, 2) with range 1..3 becomes [1, 4). When no entry
      // holds the lower bound, a new entry is appended.
      for (const auto &[lower, upper] : bounds) {
        TAccocLabelItem *hit = nullptr;
        for (int i = 0; i < FAccociateList->Count() && !hit; ++i)
          if (ItemHolds(FAccociateList->Item(i), lower))
            hit = FAccociateList->Item(i);
        if (hit) {
          if (hit->TextFormat() != text && announce) {
            RestartLabelsTimer();
            SendLog(WM_LOG_INFO, Format("%s[%d].TextFormat=%s", MessagePath(), hit->Index(), text));
          }
          hit->SetTextFormat(text);
          hit->SetMaxValue(upper);
        } else {
          TAccocLabelItem *item = FAccociateList->AddItem();
          item->SetMinValue(lower);
          item->SetMaxValue(upper);
          item->SetTextFormat(text);
        }
      }
    }
  } catch (const std::exception &e) {
    // Any std::exception ends the parse with a log line naming reader.LineCount. Entries changed
    // before the failure stay changed, and the batch still rebuilds.
    SendLog(WM_LOG_ERROR, Format("Помилка у файлі \"%s\" строка %d: %s", fullName, reader.LineCount,
                                 std::string(e.what())));
  }
}

// ---------------------------------------------------- TAccociateLabelFolder
SCADA_DEFINE_HWITEM_CLASS(TAccociateLabelFolder, THWItem)

TAccociateLabelFolder::TAccociateLabelFolder(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

std::string TAccociateLabelFolder::ClassDescription(THWItemClass) {
  return "Папка для асоціативних меткок";
}

std::string TAccociateLabelFolder::DefaultName(THWItemClass, int32_t) {
  return "Папка";
}

bool TAccociateLabelFolder::CanAddChild(THWItemClass, THWItemClass childClass) {
  return childClass == &TAccociateLabel::StaticClass() ||
         childClass == &TAccociateLabelFolder::StaticClass();
}

bool TAccociateLabelFolder::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass == &TAccocLabRoot::StaticClass() ||
         parentClass == &TAccociateLabelFolder::StaticClass();
}

int TAccociateLabelFolder::GetImageIndex() {
  return 0;
}

// --------------------------------------------------- TAccociateLabel_Modbus
SCADA_DEFINE_HWITEM_CLASS(TAccociateLabel_Modbus, TAccociateLabel)

TAccociateLabel_Modbus::TAccociateLabel_Modbus(const std::string &name, THWItemClass cls)
    : TAccociateLabel(name, cls ? cls : &StaticClass()) {
  // New entries take [index, index + 1), so codes 0 to 11 select these twelve texts in order, each
  // shown with its code through "[%d] ". The batch gives one rebuild for all twelve.
  static const char *const texts[12] = {"OK",
                                        "ILLEGAL FUNCTION",
                                        "ILLEGAL DATA_ADDRESS",
                                        "ILLEGAL DATA_VALUE",
                                        "SLAVE DEVICE FAILURE",
                                        "ACKNOWLEDGE",
                                        "SLAVE DEVICE BUSY",
                                        "NAK NEGATIVE ACKNOWLEDGMENT",
                                        "MEMORY PARITY ERROR",
                                        "TIMEOUT ERROR",
                                        "GATEWAY_PATH_UNAVAILABLE",
                                        "GATEWAY TARGET DEVICE FAILED RESPOND"};
  TLabelUpdate batch(this);
  for (const char *text : texts)
    AccociateList()->AddItem()->SetTextFormat(std::string("[%d] ") + text);
}

std::string TAccociateLabel_Modbus::ClassDescription(THWItemClass) {
  return "Опис кодів помилок протоколу MODBUS";
}

std::string TAccociateLabel_Modbus::DefaultName(THWItemClass, int32_t) {
  return "Помилки MODBUS";
}

// ----------------------------------------------------------- labels timer
void RestartLabelsTimer() {
  // Callable from any thread: outside the timer's thread, the restart is queued to that thread,
  // where the QTimer has to be started.
  QTimer *timer = gLabelsTimer;
  if (!timer)
    return;
  if (QThread::currentThread() == timer->thread())
    RestartTimerHere();
  else
    QMetaObject::invokeMethod(
        timer, [] { RestartTimerHere(); }, Qt::QueuedConnection);
}

bool LabelsTimerActive() {
  return gLabelsTimer && gLabelsTimer->isActive();
}

void StartHWAccLabUnit() {
  // Only the first call creates the timer and registers the three classes; later calls just count.
  if (gUnitStarts++ > 0)
    return;
  gLabelsTimer = new QTimer();
  gLabelsTimer->setInterval(200);
  QObject::connect(gLabelsTimer, &QTimer::timeout, [] { LabelsTimerTick(); });
  RegisterHWClass(&TAccociateLabel::StaticClass());
  RegisterHWClass(&TAccociateLabel_Modbus::StaticClass());
  RegisterHWClass(&TAccociateLabelFolder::StaticClass());
}

void StopHWAccLabUnit() {
  // A stop without a matching start does nothing. The timer is deleted only when the last start is
  // matched.
  if (gUnitStarts == 0 || --gUnitStarts > 0)
    return;
  delete gLabelsTimer;
  gLabelsTimer = nullptr;
}
