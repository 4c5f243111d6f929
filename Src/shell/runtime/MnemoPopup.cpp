/*
 * Fills a mimic window's context menu for the control under the mouse and stores, in each entry's
 * data, the tag or instrument table row that entry acts on. PrepareMnemoPopupMenu first shows and
 * enables every entry. It then reads the control's range, control flags and tag according to the
 * control's class, and uses the tag to settle the remaining entries through the channel hooks,
 * FindInstrumentOfTag and the main window's simulation switch list. Entries are looked up afresh
 * on each call, by caption or by object name, and an absent entry is skipped.
 * TGlobalSimulTagList::check compares a tag's device chain with each switch tag's chain in list
 * order, and the first switch that matches decides.
 */
#include "runtime/MnemoPopup.h"

#include "HWUtilsFiles.h"
#include "HWUtilsText.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVDevice.h"
#include "messages/MessagesUnit.h"
#include "net/HWUtilsDownload.h"
#include "rtl/SysUtils.h"
#include "runtime/RuntimeMainForm.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QVariant>
#include <QWidget>
#include <vector>

namespace {

// Menu texts.
const char *const kAllMessages = "Всі повідомлення";
const char *const kReport = "Звіт";
const char *const kRemoteControl = "Дистанційне керування...";
const char *const kRegulator = "Регулятор...";
const char *const kSettings = "Налаштування...";
const char *const kInputSimulation = "Вхід ПЛК - симуляція";
const char *const kTagSimulation = "Тег - симуляція";
const char *const kMessages = "Повідомлення";
const char *const kHelp = "Допомога";
const char *const kTrend = "Графік";
const char *const kTrendNewWindow = "Графік в новому вікні";
const char *const kEvents = "Події";

// Strips every "&" accelerator mark, so "&Звіт" and "Звіт" compare equal.
QString PlainCaption(const QString &caption) {
  QString s = caption;
  s.remove(QLatin1Char('&'));
  return s;
}

QAction *Entry(QMenu *menu, const char *caption) {
  return FindMenuEntry(menu, QString::fromUtf8(caption));
}

void SetVisible(QAction *a, bool on) {
  if (a)
    a->setVisible(on);
}
void SetEnabled(QAction *a, bool on) {
  if (a)
    a->setEnabled(on);
}

// Falls back when the property is missing or does not convert to a number; a text value "abc"
// gives fallback.
double ReadDouble(const QObject *o, const char *name, double fallback) {
  const QVariant v = o->property(name);
  bool ok = false;
  const double d = v.toDouble(&ok);
  return v.isValid() && ok ? d : fallback;
}
// A missing property reads as false.
bool ReadBool(const QObject *o, const char *name) {
  const QVariant v = o->property(name);
  return v.isValid() && v.toBool();
}

// The device chain of a tag's source: its parents upwards, ending at the
// first port or station client (included); atEnd tells which ended it.
enum TChainEnd { ceNone, cePort, ceClient };
// Starts at the source's parent, not the source. A chain that reaches the root without a port or
// client ends with end still ceNone, and a source without a parent gives an empty chain.
std::vector<THWItem *> DeviceChain(THWItem *source, TChainEnd &end) {
  std::vector<THWItem *> chain;
  end = ceNone;
  for (THWItem *p = source ? source->Parent() : nullptr; p; p = p->Parent()) {
    chain.push_back(p);
    if (ObjectOfClass(p, "TSocket_Port")) {
      end = cePort;
      break;
    }
    if (ObjectOfClass(p, "THWClientSocket")) {
      end = ceClient;
      break;
    }
  }
  return chain;
}

// The item directly below the chain's station client.
THWItem *BelowClient(const std::vector<THWItem *> &chain, THWItem *source) {
  // The client is the chain's last element, so the one before it sits directly below the client. A
  // chain of one element, or an empty one, returns the source itself.
  return chain.size() >= 2 ? chain[chain.size() - 2] : source;
}

// The name up to its first blank or, failing that, its first "_".
std::string StationPart(const std::string &name) {
  // "ST1 pump" and "ST1_valve" both give "ST1"; a name with neither a blank nor "_" comes back
  // whole.
  size_t cut = name.find(' ');
  if (cut == std::string::npos)
    cut = name.find('_');
  return cut == std::string::npos ? name : name.substr(0, cut);
}

// A folder below the recipes root holds an item link to the tag.
bool RecipeLinksTo(TTag *tag) {
  // Depth-first walk over every item below the recipes root, using an explicit stack instead of
  // recursion. Null items are skipped, and the walk returns at the first link whose reference is
  // the tag.
  auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
  THWItem *root = sys ? sys->GetReceptsRoot() : nullptr;
  if (!root || !tag)
    return false;
  std::vector<THWItem *> todo(root->Children().Items().begin(), root->Children().Items().end());
  while (!todo.empty()) {
    THWItem *item = todo.back();
    todo.pop_back();
    if (!item)
      continue;
    if (auto *link = dynamic_cast<TCustomItemLink *>(item); link && link->Reference() == tag)
      return true;
    todo.insert(todo.end(), item->Children().Items().begin(), item->Children().Items().end());
  }
  return false;
}

// A table cell holds several values separated by "~"; "T1~T2" gives "T1" and "T2".
std::vector<std::string> Pieces(const std::string &cell) {
  return SplitString(cell, "~");
}

// An out-of-range row reads as an empty cell, so shorter columns need no check by the callers.
std::string CellAt(const TStringList &list, int row) {
  return row >= 0 && row < list.Count() ? list[row] : std::string();
}

} // namespace

// ------------------------------------------------------------------ entries

void SetMenuEntryTag(QAction *entry, TTag *tag) {
  // Overwrites any row stored by SetMenuEntryRow, so an entry carries a tag or a row, never both.
  if (entry)
    entry->setData(QVariant::fromValue(TMenuTagRef{tag}));
}

TTag *MenuEntryTag(const QAction *entry) {
  if (!entry || !entry->data().canConvert<TMenuTagRef>())
    return nullptr;
  // The QPointer is null once the tag object is destroyed, so a stale entry yields null rather
  // than a dangling pointer.
  return entry->data().value<TMenuTagRef>().Tag.data();
}

void SetMenuEntryRow(QAction *entry, int row) {
  if (entry)
    entry->setData(row);
}

int MenuEntryRow(const QAction *entry) {
  // Only an int payload counts; an entry holding a tag reference, or nothing, gives -1.
  if (!entry || entry->data().typeId() != QMetaType::Int)
    return -1;
  return entry->data().toInt();
}

int MenuEntryImage(const QAction *entry) {
  const QVariant v = entry ? entry->property("ImageIndex") : QVariant();
  return v.isValid() ? v.toInt() : -1;
}

// Looks only at the menu's own actions, not into submenus; separators never match.
QAction *FindMenuEntry(QMenu *menu, const QString &caption) {
  if (!menu)
    return nullptr;
  const QString want = PlainCaption(caption);
  for (QAction *a : menu->actions())
    if (!a->isSeparator() && PlainCaption(a->text()).compare(want, Qt::CaseInsensitive) == 0)
      return a;
  return nullptr;
}

QAction *FindMenuEntryByName(QMenu *menu, const QString &name) {
  if (!menu)
    return nullptr;
  for (QAction *a : menu->actions())
    if (a->objectName().compare(name, Qt::CaseInsensitive) == 0)
      return a;
  return nullptr;
}

// ------------------------------------------------------ TGlobalSimulTagList

bool TGlobalSimulTagList::check(TTag *tag) const {
  THWItem *source = tag ? tag->Source() : nullptr;
  if (!source)
    return false;
  TChainEnd end;
  const std::vector<THWItem *> chain = DeviceChain(source, end);
  for (int i = 0; i < Count(); ++i) {
    TTag *sw = GetTag(i);
    if (!sw)
      continue;
    THWItem *swSource = sw->Source();
    // A switch on the very same device decides at once, by its value.
    if (swSource == source)
      return sw->Value() != 0;
    if (!swSource)
      continue;
    TChainEnd swEnd;
    const std::vector<THWItem *> swChain = DeviceChain(swSource, swEnd);
    // Two port chains match when the IP_addres and Port properties of their last items are both
    // equal.
    if (end == cePort && swEnd == cePort) {
      const QObject *a = chain.back(), *b = swChain.back();
      if (a->property("IP_addres").toString() == b->property("IP_addres").toString() &&
          a->property("Port").toInt() == b->property("Port").toInt())
        return sw->Value() != 0;
    }
    if (end == ceClient && swEnd == ceClient) {
      THWItem *mine = BelowClient(chain, source), *theirs = BelowClient(swChain, swSource);
      // Both sides need an item between the station client and the source's parent, that is, the
      // item below the client must not be the direct parent. The names are then compared by
      // StationPart, so "ST1 main" and "ST1_backup" match.
      if (mine != source->Parent() && theirs != swSource->Parent() &&
          StationPart(mine->GetName()) == StationPart(theirs->GetName()))
        return sw->Value() != 0;
      // Another station's switch: the next switch tag may still match.
    }
  }
  return false;
}

// ------------------------------------------------------ FindInstrumentOfTag

int FindInstrumentOfTag(TTag *tag, std::string &caption, std::string &channelKind,
                        int &kindIndex) {
  caption.clear();
  channelKind.clear();
  kindIndex = 0;
  // The outputs are cleared first, so every -1 return leaves an empty caption and kind, and
  // kindIndex 0.
  if (!tag || tag->NameDoc().empty())
    return -1;
  const TIPDescription &d = IPDescription();
  std::string s = Trim(tag->NameDoc());
  std::string prefix;
  // A leading "<name>." is removed only when <name> is one of the table's instrument names. With
  // "P1" listed, "P1.T5" searches "T5" under prefix "P1"; otherwise the whole "P1.T5" is searched.
  if (const size_t dot = s.find('.'); dot != std::string::npos) {
    const std::string first = Trim(s.substr(0, dot));
    for (int r = 0; r < d.Names.Count(); ++r)
      if (SameText(Trim(d.Names[r]), first)) {
        prefix = first;
        s = s.substr(dot + 1);
        break;
      }
  }
  std::vector<int> candidates;
  const TStringList *tagColumns[3] = {&d.Sub1, &d.Sub2, &d.Sub3};
  const TStringList *kindColumns[3] = {&d.Kind1, &d.Kind2, &d.Kind3};
  for (const TStringList *col : tagColumns) {
    // Collects rows whose Sub1, Sub2 or Sub3 cell has a piece exactly equal to the name, column by
    // column, so one row can be collected more than once. Collecting stops once 50 candidates are
    // held in all.
    for (int r = 0; r < col->Count() && candidates.size() < 50; ++r)
      for (const std::string &piece : Pieces((*col)[r]))
        if (Trim(piece) == s) {
          candidates.push_back(r);
          break;
        }
  }
  if (candidates.empty())
    return -1;
  int row = -1;
  // Takes the first candidate whose instrument name equals the prefix. Failing that, it takes the
  // last candidate named like the program, and failing that, the first candidate.
  for (int r : candidates) {
    const std::string name = Trim(CellAt(d.Names, r));
    if (!prefix.empty() && SameText(name, prefix)) {
      row = r;
      break;
    }
    if (SameText(name, ProgramName))
      row = r;
  }
  if (row < 0)
    row = candidates.front();
  // The page is the file name of the row's path without folder or extension: "pages/Boiler.ui"
  // gives "Boiler". With text "Pump 1" and prefix "P1" the caption becomes "P1.Boiler, Pump 1".
  std::string page = CellAt(d.Paths, row);
  std::replace(page.begin(), page.end(), '/', '\\');
  if (const size_t slash = page.rfind('\\'); slash != std::string::npos)
    page = page.substr(slash + 1);
  if (const size_t ext = page.rfind('.'); ext != std::string::npos)
    page = page.substr(0, ext);
  caption = page;
  const std::string text = CellAt(d.Texts, row);
  if (!text.empty())
    caption += ", " + text;
  if (!prefix.empty())
    caption = prefix + "." + caption;
  // The first column, 1 to 3, with a matching piece gives the kind. The kind is the kind cell's
  // piece at the same position, or the whole kind cell when that cell has fewer pieces. kindIndex
  // is that column's number.
  for (int k = 0; k < 3 && channelKind.empty(); ++k) {
    const std::vector<std::string> names = Pieces(CellAt(*tagColumns[k], row));
    for (size_t j = 0; j < names.size(); ++j) {
      if (!SameText(Trim(names[j]), s))
        continue;
      const std::string cell = CellAt(*kindColumns[k], row);
      const std::vector<std::string> kinds = Pieces(cell);
      channelKind = j < kinds.size() ? Trim(kinds[j]) : cell;
      kindIndex = k + 1;
      break;
    }
  }
  if (channelKind.empty())
    kindIndex = 0;
  return row;
}

// ------------------------------------------------------ PrepareMnemoPopupMenu

void PrepareMnemoPopupMenu(TCustomMainForm *main, QMenu *menu, QObject *component, QPoint point,
                           double &maxY, double &minY) {
  // The defaults are set before the null-menu return, so the caller always gets a range.
  maxY = 100.0;
  minY = 0;
  bool manualCtrl = false, regCtrl = false;
  TTag *tag = nullptr;
  if (!menu)
    return;
  // Every entry starts shown and enabled, undoing whatever an earlier call for another control hid
  // or disabled.
  for (QAction *a : menu->actions()) {
    a->setVisible(true);
    a->setEnabled(true);
  }
  SetVisible(Entry(menu, kAllMessages), false);

  const bool isTrend = ObjectOfClass(component, "TSimpleTrand");
  const bool isHisto = ObjectOfClass(component, "THystoTrand");
  auto *widget = qobject_cast<QWidget *>(component);
  // Only widgets are asked for the tag under the point; for other objects tag stays null.
  auto boundTag = [&] {
    if (widget)
      GetTagAtPoint(widget, tag, point);
  };
  if (component && ObjectOfClass(component, "TScadaLabel")) {
    // TScadaLabel is the only class whose minimum is read; the other value controls keep minY at
    // 0.
    maxY = ReadDouble(component, "MaxY", maxY);
    minY = ReadDouble(component, "MinY", minY);
    manualCtrl = ReadBool(component, "ManualCtrl");
    regCtrl = ReadBool(component, "RegCtrl");
    boundTag();
  } else if (component &&
             (ObjectOfClass(component, "TScadaGauge") || ObjectOfClass(component, "TScadaImage") ||
              ObjectOfClass(component, "TScadaLight2") ||
              ObjectOfClass(component, "TScadaSpeedButton") ||
              ObjectOfClass(component, "TScadaCheckBox") ||
              ObjectOfClass(component, "TScadaComboBox"))) {
    maxY = ReadDouble(component, "MaxY", maxY);
    manualCtrl = ReadBool(component, "ManualCtrl");
    regCtrl = ReadBool(component, "RegCtrl");
    boundTag();
  } else if (isTrend || isHisto) {
    // A chart without the interface keeps the defaults and no tag. HintIndex picks the series, and
    // a negative or out-of-range index gives no tag.
    if (auto *trend = dynamic_cast<ITrendPopupSource *>(component)) {
      maxY = trend->Max();
      const int i = trend->HintIndex();
      if (i >= 0 && trend->PopupSeriesCount() > i)
        tag = trend->PopupSeriesTag(i);
    }
    regCtrl = ReadBool(component, "RegCtrl");
  } else if (component && ObjectOfClass(component, "TAlarmViewer")) {
    if (auto *journal = dynamic_cast<IJournalPopupSource *>(component)) {
      const int row = journal->PopupRowAt(point);
      // Row 0 means no row under the point, so no tag.
      if (row >= 1 && row <= journal->PopupRowCount())
        tag = journal->PopupRowTag(row);
    }
    // Without a tag RecipeLinksTo is false, so the regulator entry hides. The trend, event and
    // per-tag message entries are also disabled or hidden, and the all-messages entry is shown
    // instead.
    regCtrl = RecipeLinksTo(tag);
    if (!tag) {
      SetEnabled(Entry(menu, kTrend), false);
      SetEnabled(Entry(menu, kTrendNewWindow), false);
      SetVisible(Entry(menu, kMessages), false);
      SetVisible(Entry(menu, kAllMessages), true);
      SetEnabled(Entry(menu, kEvents), false);
    }
  }

  if (QAction *a = Entry(menu, kReport)) {
    a->setVisible(tag && tag->SecurityLevel() > Security_None);
    SetMenuEntryTag(a, tag);
  }
  if (QAction *a = Entry(menu, kRemoteControl)) {
    a->setVisible(manualCtrl && !isTrend && !isHisto);
    SetMenuEntryTag(a, tag);
  }
  // A menu has either a regulator or a settings entry for this role; the first one found is used.
  QAction *reg = Entry(menu, kRegulator);
  if (!reg)
    reg = Entry(menu, kSettings);
  if (reg) {
    reg->setVisible(regCtrl);
    SetMenuEntryTag(reg, tag);
  }
  std::string inputChannel, outputChannel;
  // Each hook is optional, and a missing hook hides its PLC entry. The hook fills in the channel
  // name used in the caption.
  const bool onInput = tag && ChannelHooks().AnalogInputChannelName &&
                       ChannelHooks().AnalogInputChannelName(tag, inputChannel);
  const bool onOutput = tag && ChannelHooks().AnalogOutputChannelName &&
                        ChannelHooks().AnalogOutputChannelName(tag, outputChannel);
  if (QAction *a = FindMenuEntryByName(menu, "PLCInputMenu")) {
    a->setVisible(onInput);
    if (onInput)
      a->setText(QString::fromStdString(tag->NameDoc() + " Вхід ПЛК  " + inputChannel));
    SetMenuEntryTag(a, tag);
  }
  if (QAction *a = FindMenuEntryByName(menu, "PLCOutputMenu")) {
    a->setVisible(onOutput);
    if (onOutput)
      a->setText(QString::fromStdString(tag->NameDoc() + " Вихід ПЛК  " + outputChannel));
    SetMenuEntryTag(a, tag);
  }
  std::string caption, kind;
  int kindIndex = 0;
  // row stays -1 without a tag, so both instrument entries hide.
  const int row = tag ? FindInstrumentOfTag(tag, caption, kind, kindIndex) : -1;
  if (QAction *a = FindMenuEntryByName(menu, "VexaMenu")) {
    a->setVisible(tag && row >= 0);
    SetMenuEntryRow(a, row);
    if (tag && row >= 0) {
      a->setText(QString::fromStdString("   ВЕКС " + caption));
      a->setIcon(QIcon());
      a->setProperty("ImageIndex", -1);
      a->setToolTip(QString::fromStdString(kind));
    }
  }
  if (QAction *a = FindMenuEntryByName(menu, "VexaHintMenu")) {
    if (tag && !kind.empty()) {
      // The image index is kindIndex plus 79; a kind from the second column gives 81.
      a->setProperty("ImageIndex", kindIndex + 79);
      SetMenuEntryRow(a, row);
      a->setText(QString::fromStdString(tag->NameDoc() + " " + kind));
      a->setVisible(true);
    } else {
      a->setVisible(false);
    }
  }
  TGlobalSimulTagList *simul = main ? main->SimulTags() : nullptr;
  // check is false for a null tag, so both simulation entries hide without one.
  const bool simulated = simul && simul->check(tag);
  if (QAction *a = Entry(menu, kInputSimulation)) {
    a->setVisible(simulated && onInput);
    SetMenuEntryTag(a, tag);
  }
  if (QAction *a = Entry(menu, kTagSimulation)) {
    a->setVisible(simulated);
    SetMenuEntryTag(a, tag);
  }
  // Runs after the class branches, so with any tag the alarm-tag test alone decides the messages
  // entry.
  if (tag)
    SetVisible(Entry(menu, kMessages), HoldsAlarmTag(tag->Parent()));
  if (isTrend) {
    const QList<QAction *> all = menu->actions();
    // Charts lose their first two entries, whatever those are.
    for (int i = 0; i < 2 && i < all.size(); ++i)
      all[i]->setVisible(false);
    SetVisible(Entry(menu, kMessages), false);
    SetVisible(Entry(menu, kEvents), false);
  }
  if (widget) {
    if (QAction *help = Entry(menu, kHelp)) {
      const bool on = !widget->property("HelpKeyword").toString().trimmed().isEmpty();
      help->setVisible(on);
      const QList<QAction *> all = menu->actions();
      // The entry just before Help follows Help's visibility; when Help is first there is none.
      const int at = static_cast<int>(all.indexOf(help));
      if (at > 0)
        all[at - 1]->setVisible(on);
    }
  }
}

// ------------------------------------------------------------ LogUserAction

void LogUserAction(const std::string &text) {
  // Without a system root or a logged-in user, the log line starts with ": ".
  std::string user;
  if (auto *sys = dynamic_cast<TSystemDevice *>(GetCurrentSysRoot()))
    if (THWItem *u = sys->GetCurrentUser())
      user = u->GetName();
  WriteLog(Format("%s: %s", user, text));
}
