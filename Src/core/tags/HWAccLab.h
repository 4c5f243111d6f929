// Associated labels: value-to-text tables that tags refer to for value texts,
// colours, sounds, value-dependent comments and per-project names. A label's
// texts may come from a windows-1251 text file with one block per project
// language; text changes are announced once by the labels timer, 200 ms after
// the last one.
//
// Threads: the label's current value, text, colours and index (SetValue,
// Recalc) belong to the GUI thread. Every other thread asks Evaluate, a pure
// function of an immutable table that each change of the items or settings
// replaces; a reader holds the table it took, so it always sees either the
// old or the new texts.
#pragma once

#include "gui/Graphics.h"
#include "items/HWDevices.h"
#include "rtl/Collections.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

class TAccociateLabel;
class TAccocLabelList;

// The outcome of looking a value up in a label.
struct TLabelEvaluation {
  int Index = -1;       // matched entry, -1 for none
  bool Matched = false; // an entry matched
  // No entry matched and the label's EnableDefaultText was set: Text is the
  // default text (taken from the same table as the rest, so a reader never
  // mixes one table's flag with another's text).
  bool DefaultApplied = false;
  std::string Text; // formatted text (or the default text); empty without either
  TColor Color = clNone, FontColor = clNone;
  std::string TextFormat; // the entry's TextFormat (or DefaultTextFormat)
  std::string SoundFile;  // the entry's sound
};

// The text of value by format: an empty format gives the value's own text, a
// format without "%" is the text itself; otherwise the format is tried with
// the value as a 64-bit integer (nearest, halves to even), then as a real,
// and when both fail the format text is the result.
std::string FormatLabelText(const std::string &format, double value);

// ---------------------------------------------------------- TAccocLabelItem
class TAccocLabelItem : public TCollectionItem {
  Q_OBJECT
  Q_CLASSINFO("default:Color", "536870912")
  Q_CLASSINFO("default:FontColor", "536870912")
  Q_CLASSINFO("default:Mask", "-1")
  Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
  Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
  Q_PROPERTY(QString TextFormat READ TextFormatProp WRITE SetTextFormatProp)
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(int FontColor READ FontColor WRITE SetFontColor)
  Q_PROPERTY(int Mask READ Mask WRITE SetMask)
  Q_PROPERTY(QString SoundFile READ SoundFileProp WRITE SetSoundFileProp)

public:
  TAccocLabelItem();

  double MaxValue() const { return FMaxValue; }
  void SetMaxValue(double value);
  double MinValue() const { return FMinValue; }
  void SetMinValue(double value);
  const std::string &TextFormat() const { return FTextFormat; }
  void SetTextFormat(const std::string &value);
  TColor Color() const { return FColor; }
  void SetColor(TColor value);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor value);
  int32_t Mask() const { return FMask; }
  void SetMask(int32_t value);
  const std::string &SoundFile() const { return FSoundFile; }
  // A name that begins with the sound base folder loses that prefix.
  void SetSoundFile(const std::string &value);

  // Copies the bounds, mask, texts, colours and sound, then one item change.
  void Assign(const TAccocLabelItem &other);
  std::string FormatText(double value) const { return FormatLabelText(FTextFormat, value); }
  // "%g, %g, %s, %d, %d, %d, %s;" of the fields.
  std::string GetSignature() const;
  std::string GetDisplayName() const override;
  // The collection editor's path text: "[min..max)  name" or "[min..max-1]   name".
  std::string GetNamePath() const;

  TAccociateLabel *Label() const;

private:
  QString TextFormatProp() const { return QString::fromStdString(FTextFormat); }
  void SetTextFormatProp(const QString &v) { SetTextFormat(v.toStdString()); }
  QString SoundFileProp() const { return QString::fromStdString(FSoundFile); }
  void SetSoundFileProp(const QString &v) { SetSoundFile(v.toStdString()); }
  // Bounds changed: the label's lookup table follows, without a recalculation.
  void BoundsChanged();

  double FMaxValue = 1;
  double FMinValue = 0;
  std::string FTextFormat;
  TColor FColor = clNone;
  TColor FFontColor = clNone;
  int32_t FMask = -1;
  std::string FSoundFile;
};

// ---------------------------------------------------------- TAccocLabelList
class TAccocLabelList : public TCollection {
  Q_OBJECT
  Q_PROPERTY(int Count READ Count)

public:
  explicit TAccocLabelList(TAccociateLabel *owner = nullptr);
  TAccociateLabel *Owner() const { return FOwner; }
  TAccocLabelItem *Item(int index) const; // EListError out of range
  TAccocLabelItem *AddItem();             // MinValue = index, MaxValue = index + 1

protected:
  void Update(TCollectionItem *item) override;

private:
  TAccociateLabel *FOwner;
};

// ---------------------------------------------------------- TAccociateLabel
class TAccociateLabel : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_CLASSINFO("default:EnableDefaultText", "0")
  Q_CLASSINFO("default:DefaultColor", "-16777201")
  Q_CLASSINFO("default:DefaultFontColor", "-16777208")
  Q_PROPERTY(QString DefaultTextFormat READ DefaultTextFormatProp WRITE SetDefaultTextFormatProp)
  Q_PROPERTY(bool EnableDefaultText READ EnableDefaultText WRITE SetEnableDefaultText)
  Q_PROPERTY(TAccocLabelList *AccociateList READ AccociateList WRITE SetAccociateList)
  Q_PROPERTY(int DefaultColor READ DefaultColor WRITE SetDefaultColor)
  Q_PROPERTY(int DefaultFontColor READ DefaultFontColor WRITE SetDefaultFontColor)
  Q_PROPERTY(QString TextFromFile READ TextFromFileProp WRITE SetTextFromFileProp)

public:
  explicit TAccociateLabel(const std::string &name = {}, THWItemClass cls = nullptr);
  ~TAccociateLabel() override;

  // ---- class operations
  static std::string ClassDescription(THWItemClass cls);
  static std::string DefaultName(THWItemClass cls, int32_t id); // "Мітка_<id>"
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  // ---- overrides
  int GetImageIndex() override; // 11
  void Init() override;
  void Loaded() override;

  // ---- the pure lookup (any thread)
  TLabelEvaluation Evaluate(double value) const;
  // The index of the first entry that holds value, -1 for none (any thread).
  int FindIndex(double value) const;

  // ---- the GUI thread's current state
  void SetValue(double value);
  double Value() const { return FValue; }
  void Recalc();
  // The first entry that holds value, or nil.
  TAccocLabelItem *FindItem(double value) const;
  const std::string &Text() const { return FText; }
  TColor Color() const { return FColor; }
  TColor FontColor() const { return FFontColor; }
  int ItemIndex() const { return FItemIndex; }

  // ---- settings
  const std::string &DefaultTextFormat() const { return FDefaultTextFormat; }
  void SetDefaultTextFormat(const std::string &value);
  bool EnableDefaultText() const { return FEnableDefaultText; }
  void SetEnableDefaultText(bool value);
  TAccocLabelList *AccociateList() const { return FAccociateList.get(); }
  // Copies the given list (nil clears it).
  void SetAccociateList(TAccocLabelList *list);
  TColor DefaultColor() const { return FDefaultColor; }
  void SetDefaultColor(TColor value);
  TColor DefaultFontColor() const { return FDefaultFontColor; }
  void SetDefaultFontColor(TColor value);
  const std::string &TextFromFile() const { return FTextFromFile; }
  void SetTextFromFile(const std::string &value);

  // The item a temporary label reads for (its missing-file message names it).
  THWItem *OwnerItem() const { return FOwnerItem; }
  void SetOwnerItem(THWItem *item) { FOwnerItem = item; }
  // Named "AccociateLabelTemp": never announces changes.
  bool IsTemporary() const;

  // The name, then per entry ";" and the entry's signature.
  std::string GetSignature() const;
  // Reads the texts of the project language from TextFromFile.
  void LoadTextFile(bool runtimeCall);

  // ---- internal: the item list tells its label
  void ItemsChanged();      // an entry or the list changed: new table, Recalc
  void ItemBoundsChanged(); // bounds only: new table

private:
  struct TTable;
  QString DefaultTextFormatProp() const { return QString::fromStdString(FDefaultTextFormat); }
  void SetDefaultTextFormatProp(const QString &v) { SetDefaultTextFormat(v.toStdString()); }
  QString TextFromFileProp() const { return QString::fromStdString(FTextFromFile); }
  void SetTextFromFileProp(const QString &v) { SetTextFromFile(v.toStdString()); }
  void ApplyTextFromFile(bool runtimeCall);
  void RebuildTable();
  std::shared_ptr<const TTable> Table() const;
  // The label's path for messages (below the system device).
  std::string MessagePath();

  std::string FDefaultTextFormat;
  bool FEnableDefaultText = false;
  std::unique_ptr<TAccocLabelList> FAccociateList;
  TColor FDefaultColor = clNone;
  TColor FDefaultFontColor = clNone;
  std::string FTextFromFile;
  // Run-time fields (GUI thread).
  double FValue = 0;
  std::string FText;
  TColor FColor = clNone;
  TColor FFontColor = clNone;
  int FItemIndex = -1;
  THWItem *FOwnerItem = nullptr;
  int FUpdateDepth = 0; // > 0: table and recalculation wait for the end
  bool FUpdatePending = false;
  mutable std::shared_mutex FTableLock;
  std::shared_ptr<const TTable> FTable;

  friend class TLabelUpdate;
};

// ---------------------------------------------------- TAccociateLabelFolder
class TAccociateLabelFolder : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TAccociateLabelFolder(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string ClassDescription(THWItemClass cls);
  static std::string DefaultName(THWItemClass cls, int32_t id); // "Папка"
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
  int GetImageIndex() override; // 0
};

// --------------------------------------------------- TAccociateLabel_Modbus
// A label made with the twelve Modbus exception texts.
class TAccociateLabel_Modbus : public TAccociateLabel {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TAccociateLabel_Modbus(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string ClassDescription(THWItemClass cls);
  static std::string DefaultName(THWItemClass cls, int32_t id); // "Помилки MODBUS"
};

// ----------------------------------------------------------- labels timer
// Restarts the 200 ms labels timer; from another thread the restart is
// posted to the GUI thread. On its tick, when a system device exists and is
// not initialising, the timer stops and the system device announces that
// label texts were reloaded.
void RestartLabelsTimer();
bool LabelsTimerActive();

// Unit start and end (the core's start sequence calls them; GUI thread).
// Counted: only the first start and the matching last end act. The start
// registers TAccociateLabel, TAccociateLabel_Modbus and TAccociateLabelFolder.
void StartHWAccLabUnit();
void StopHWAccLabUnit();
