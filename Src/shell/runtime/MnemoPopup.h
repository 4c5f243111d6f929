// The mimic windows' context menu, prepared for the control under the mouse:
// which entries show or are enabled, which tag each acts on (kept in the
// entry's data), the captions naming the tag's PLC channel or instrument, and
// the value range for a trend. Entries are found by caption (without "&" and
// case) or, for four of them, by name, so any QMenu holding them works.
// Also: the instrument of a tag in the instrument address table, the
// simulation switch tags that decide where simulated values may be entered,
// and the user-action log line. GUI thread only.
#pragma once

#include "base/ScadaUtils.h"

#include <QMetaType>
#include <QPoint>
#include <QPointer>
#include <string>

class QAction;
class QMenu;
class QObject;
class QString;
class TCustomMainForm;
class TTag;

// ------------------------------------------------- subsystem 6's controls
// What the menu reads of a trend chart (TSimpleTrand: its series;
// THystoTrand: its bars). The trend unit implements it on its controls.
class ITrendPopupSource {
public:
  virtual ~ITrendPopupSource() = default;
  virtual int PopupSeriesCount() const = 0;
  virtual TTag *PopupSeriesTag(int index) const = 0;
  virtual int HintIndex() const = 0;
  virtual double Max() const = 0;
};
// What the menu reads of a journal viewer (TAlarmViewer): the grid row at a
// point of the viewer (rows count from 1; 0 for none), the row count, the
// tag of a row.
class IJournalPopupSource {
public:
  virtual ~IJournalPopupSource() = default;
  virtual int PopupRowAt(QPoint viewerPoint) const = 0;
  virtual int PopupRowCount() const = 0;
  virtual TTag *PopupRowTag(int row) const = 0;
};

// ------------------------------------------------------------ entries
// An entry's data: a guarded tag reference, or an instrument table row.
struct TMenuTagRef {
  QPointer<TTag> Tag;
};
void SetMenuEntryTag(QAction *entry, TTag *tag);
// The tag the entry acts on; null when none (or it is gone).
TTag *MenuEntryTag(const QAction *entry);
void SetMenuEntryRow(QAction *entry, int row);
// The table row the entry acts on; -1 when none.
int MenuEntryRow(const QAction *entry);
// The entry's image index (the menu's image list), -1 for none.
int MenuEntryImage(const QAction *entry);

// The menu's own entry with that caption, "&" and case ignored; null when
// none.
QAction *FindMenuEntry(QMenu *menu, const QString &caption);
// The menu's own entry with that object name, case ignored.
QAction *FindMenuEntryByName(QMenu *menu, const QString &name);

// ------------------------------------------------ simulation switch tags
// Switch tags: a non-zero value opens simulated input for the tags of the
// same device, the same port (address and port), or the same remote station.
class TGlobalSimulTagList : public TTagList {
public:
  using TTagList::TTagList;
  // False without a tag or its device, and when no switch tag decides.
  bool check(TTag *tag) const;
};

// ------------------------------------------------------------ the routines
// Prepares menu for component (the control right-clicked) at point (the
// component's coordinates). maxY and minY get the component's value range
// for a trend (100 and 0 by default). main gives the simulation switch tags;
// it may be null.
void PrepareMnemoPopupMenu(TCustomMainForm *main, QMenu *menu, QObject *component, QPoint point,
                           double &maxY, double &minY);

// The row of the tag's instrument in the instrument address table, or -1;
// caption gets the instrument's page name and text, channelKind and kindIndex
// (1 to 3) the kind of the tag's channel.
int FindInstrumentOfTag(TTag *tag, std::string &caption, std::string &channelKind,
                        int &kindIndex);

// WriteLog of "<user>: text"; the user is empty without one.
void LogUserAction(const std::string &text);

Q_DECLARE_METATYPE(TMenuTagRef)
