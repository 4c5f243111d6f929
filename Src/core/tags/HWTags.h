// Tags: TTag, the item that carries one process value (number or text) with
// its time and quality. A tag is bound to an address of its source device's
// memory image or to a published property of that device; when the image
// changes it decodes its raw value (HWTagDecode.cpp), applies mask and
// scaling and stamps value, time and quality. HWTagIndex.cpp holds the tag
// lookup (parented names, FindTagByName, FindTagByID, the two process-wide
// indexes and the program-symbol table) and the start and end of the unit.
//
// Threads: memory and property decoding run in the GUI thread; other threads
// read the value through Snapshot(), which returns Value, Quality and
// ValueTime of one and the same accepted value. The value fields sit under a
// small lock of the tag's own; the binding and the settings are changed in
// the GUI thread. The indexes and the symbol table sit under one
// shared_mutex (lookups shared, changes exclusive); a tree walk runs without
// it, and its hit is entered only while the tag is alive and not being
// deleted, so that no entry outlives its tag.
#pragma once

#include "ArrayV.h"
#include "HWCoreSeams.h"
#include "engine/HWDevMemory.h"
#include "engine/HWVDevice.h"
#include "gui/Messages.h"
#include "items/HWDevices.h"
#include "tags/HWAccLab.h"

#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TTag;
class TSystemDevice;

// ---------------------------------------------------------- enumerations
// The ordinals are what project files and the tag tables carry.
namespace ScadaTagEnums {
Q_NAMESPACE

enum TScaleProcs { spEQUAL, spNOT, spSCALE, spShiftRight, spShiftLeft, spHighByte, spHighWord };
Q_ENUM_NS(TScaleProcs)

enum TTagAlarm { taNoAlarm, taNotifyAlarm, taWarningAlarm, taErrorAlarm };
Q_ENUM_NS(TTagAlarm)

enum TTagType { Tag_Analog, Tag_Digital };
Q_ENUM_NS(TTagType)

enum TTagSecurityLevel { Security_None, Security_Technolog, Security_Administrator };
Q_ENUM_NS(TTagSecurityLevel)

} // namespace ScadaTagEnums

using TScaleProcs = ScadaTagEnums::TScaleProcs;
using TTagAlarm = ScadaTagEnums::TTagAlarm;
using TTagType = ScadaTagEnums::TTagType;
using TTagSecurityLevel = ScadaTagEnums::TTagSecurityLevel;
using enum ScadaTagEnums::TScaleProcs;
using enum ScadaTagEnums::TTagAlarm;
using enum ScadaTagEnums::TTagType;
using enum ScadaTagEnums::TTagSecurityLevel;

// Value, quality and time of one accepted value, read in one hold.
struct TTagValueSnapshot {
  double Value = 0;
  TTagQualities Quality = Q_UNCERTAIN;
  TDateTime ValueTime = 0;
};

// ------------------------------------------------------- listener records
// One registration of a client or global listener. Each list owns its own
// entries: a raw pointer gets a plain record, and the registration helper's
// record is reached through a forwarding entry per list, so removing it from
// one list clears only that list's entry. Lists are walked over snapshots from any thread; a
// delivery holds the record, so once Clear returned the target is never
// called again. Clear waits for deliveries in progress in other threads (in
// the GUI thread it keeps processing events meanwhile, so a handler that
// marshals into the GUI thread cannot deadlock); a delivery in the clearing
// thread itself (a handler that unregisters) is not waited for.
class TTagListenerRecord {
public:
  explicit TTagListenerRecord(TMessageReceiver *target) : FTarget(target) {}
  TTagListenerRecord(const TTagListenerRecord &) = delete;
  TTagListenerRecord &operator=(const TTagListenerRecord &) = delete;
  TMessageReceiver *Target() const;
  // Dispatches m to the target; false when it was cleared. Errors of the
  // handler are swallowed.
  bool Deliver(TMessage &m);
  void Clear();

private:
  mutable std::mutex FLock;
  TMessageReceiver *FTarget;
  std::vector<std::thread::id> FDelivering; // one entry per delivery in progress
};
using TTagListenerRecordPtr = std::shared_ptr<TTagListenerRecord>;

// The one way components register with tags and the global list: every
// registration made through it ends when it is destroyed (or Reset), and no
// message reaches the receiver after that.
class TTagListenerRegistration {
public:
  explicit TTagListenerRegistration(TMessageReceiver *receiver);
  ~TTagListenerRegistration();
  TTagListenerRegistration(const TTagListenerRegistration &) = delete;
  TTagListenerRegistration &operator=(const TTagListenerRegistration &) = delete;
  int AddTo(TTag *tag);       // TTag::AddClient
  void RemoveFrom(TTag *tag); // TTag::RemoveClient
  int AddGlobal();            // AddTagListener
  void RemoveGlobal();
  // Leaves every list and clears the record (waits for deliveries elsewhere).
  void Reset();
  const TTagListenerRecordPtr &Record() const { return FRecord; }

private:
  TTagListenerRecordPtr FRecord;
};

// -------------------------------------------------------------------- TTag
// The object references (Source, MemBlock, the three labels, AckTag and
// OwnedUser) are not stored as properties: they travel as paths and IDs in
// the extra data (a nested record under them would be read into the tag
// while the reference is still nil).
class TTag : public THWItem, public TMemoryBoundItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_CLASSINFO("default:ArchivateOnAnyChange", "0")
  Q_CLASSINFO("default:SoundParentDeph", "0")
  Q_CLASSINFO("default:SoundPlayCount", "1")
  Q_CLASSINFO("default:SoundPlayPriority", "10")
  Q_PROPERTY(bool Active READ GetActive WRITE SetActive STORED false)
  Q_PROPERTY(int Addres READ Addres WRITE SetAddres)
  Q_PROPERTY(double ValueTime READ ValueTime WRITE SetValueTime)
  Q_PROPERTY(ScadaEnums::TTagQualities Quality READ Quality)
  Q_PROPERTY(double Value READ Value WRITE SetValue)
  Q_PROPERTY(bool ValidRef READ GetValidRef)
  Q_PROPERTY(TVDevice *Source READ Source WRITE SetSource STORED false)
  Q_PROPERTY(TMemBlock *MemBlock READ MemBlock STORED false)
  Q_PROPERTY(int UpdateCount READ UpdateCount)
  Q_PROPERTY(uint UpdatePeriod READ UpdatePeriod)
  Q_PROPERTY(ScadaEnums::TDataTypes DataTypeSrc READ DataTypeSrc WRITE SetDataTypeSrc)
  Q_PROPERTY(ScadaEnums::TDataTypes DataType READ DataType WRITE SetDataType)
  Q_PROPERTY(double ValueSrc READ ValueSrc WRITE SetValueSrc)
  Q_PROPERTY(int BitMask READ BitMask WRITE SetBitMask)
  Q_PROPERTY(ScadaTagEnums::TScaleProcs ScaleProc READ ScaleProc WRITE SetScaleProc)
  Q_PROPERTY(double K1 READ K1 WRITE SetK1)
  Q_PROPERTY(double K2 READ K2 WRITE SetK2)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(bool Archived READ Archived WRITE SetArchived)
  Q_PROPERTY(double ArchivatePeriod READ ArchivatePeriod WRITE SetArchivatePeriod)
  Q_PROPERTY(double ArchivateTrashHold READ ArchivateTrashHold WRITE SetArchivateTrashHold)
  Q_PROPERTY(
      double ArchivateTrashHoldRate READ ArchivateTrashHoldRate WRITE SetArchivateTrashHoldRate)
  Q_PROPERTY(ScadaTagEnums::TTagAlarm Alarm READ Alarm WRITE SetAlarm)
  Q_PROPERTY(QString Dimension READ DimensionProp WRITE SetDimensionProp)
  Q_PROPERTY(QString Comment READ CommentProp WRITE SetCommentProp)
  Q_PROPERTY(ScadaTagEnums::TTagType TagType READ TagType WRITE SetTagType)
  Q_PROPERTY(QString ValueFormat READ ValueFormatProp WRITE SetValueFormatProp)
  Q_PROPERTY(double ValueMin READ ValueMin WRITE SetValueMin)
  Q_PROPERTY(double ValueLow READ ValueLow WRITE SetValueLow)
  Q_PROPERTY(double ValueHigh READ ValueHigh WRITE SetValueHigh)
  Q_PROPERTY(double ValueMax READ ValueMax WRITE SetValueMax)
  Q_PROPERTY(
      TAccociateLabel *AccociateLabel READ AccociateLabel WRITE SetAccociateLabel STORED false)
  Q_PROPERTY(QString SoundFile READ SoundFileProp WRITE SetSoundFileProp)
  Q_PROPERTY(
      ScadaTagEnums::TTagSecurityLevel SecurityLevel READ SecurityLevel WRITE SetSecurityLevel)
  Q_PROPERTY(QString MemSymbol READ MemSymbolProp)
  Q_PROPERTY(int ParentNameDepth READ ParentNameDepth WRITE SetParentNameDepth)
  Q_PROPERTY(TTag *AckTag READ AckTag WRITE SetAckTag STORED false)
  Q_PROPERTY(QString BasicSymbol READ BasicSymbolProp WRITE SetBasicSymbolProp)
  Q_PROPERTY(THWItem *OwnedUser READ GetOwnedUser WRITE SetOwnedUser STORED false)
  Q_PROPERTY(double ArchivateTrashHold2 READ ArchivateTrashHold2 WRITE SetArchivateTrashHold2)
  Q_PROPERTY(double ValueRate READ GetValueRate)
  Q_PROPERTY(bool ArchivateOnAnyChange READ ArchivateOnAnyChange WRITE SetArchivateOnAnyChange)
  Q_PROPERTY(double InternalValue READ InternalValue WRITE SetInternalValue)
  Q_PROPERTY(int MBSrvAddress READ MBSrvAddress WRITE SetMBSrvAddress)
  Q_PROPERTY(TAccociateLabel *AccociateLabelAsComment READ AccociateLabelAsComment WRITE
                 SetAccociateLabelAsComment STORED false)
  Q_PROPERTY(QString SourceProperty READ SourcePropertyProp WRITE SetSourcePropertyProp)
  Q_PROPERTY(int WriteToDBCount READ WriteToDBCount)
  Q_PROPERTY(TAccociateLabel *NameFromAccociateLabel READ NameFromAccociateLabel WRITE
                 SetNameFromAccociateLabel STORED false)
  Q_PROPERTY(double ValueStep READ ValueStep WRITE SetValueStep)
  Q_PROPERTY(QString NameFromFile READ NameFromFileProp WRITE SetNameFromFileProp)
  Q_PROPERTY(int SoundParentDeph READ SoundParentDeph WRITE SetSoundParentDeph)
  Q_PROPERTY(int SoundPlayCount READ SoundPlayCount WRITE SetSoundPlayCount)
  Q_PROPERTY(int SoundPlayPriority READ SoundPlayPriority WRITE SetSoundPlayPriority)
  Q_PROPERTY(QString NameDoc READ NameDocProp WRITE SetNameDocProp)
  Q_PROPERTY(QString ValueString READ ValueStringProp)

public:
  explicit TTag(const std::string &name = {}, THWItemClass cls = nullptr);
  // Marks the tag deleted, leaves its mirror server, announces its end to
  // its clients (at most 199 deliveries) and to every global listener,
  // leaves its memory block, the source's notify list, both indexes and the
  // symbol table.
  ~TTag() override;

  // ---- class operations
  static std::string ClassDescription(THWItemClass cls);
  static std::string DefaultName(THWItemClass cls, int32_t id);       // "Тег_<id + 1>"
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass); // never
  // Only under a tag folder or a tag directory.
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  // ---- overrides
  // The stored name. Tags' names are read and written under one re-entrant
  // lock of all tags, so lookups in other threads can read them while the
  // GUI thread renames (a renamed tag compares itself with its siblings).
  // A name from NameFromAccociateLabel (its entry for the project ID) wins.
  std::string GetName() const override;
  void SetName(const std::string &value) override;
  void ReadExtra(TStream *stream) override;
  void WriteExtra(TStream *stream) override;
  // Deleted references (3), re-linking by stored identity (0), names and
  // the source path (0, 1); see NoticeInterest.
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override;
  static TNoticeInterest NoticeInterest();
  // The stored source and label IDs; source, labels, mirror, acknowledgement tag.
  void NoticeKeys(TNoticeKeys &keys) const override;
  bool HasDynamicName() const override { return true; }
  void Loaded() override;
  int GetImageIndex() override;
  // Once per initialisation: a source still missing is resolved, the name
  // file applied and the stored sound name passes the sound rule again.
  void Init() override;
  // A new ID takes the tag out of the ID index under its old one.
  void SetID(int id) override;
  void update() override; // DecodeFromDevice(Source, Addres)
  void Start() override;
  void Stop() override;
  // Rights to write the tag: the current user, or the given one (nil:
  // nobody logged in). A refusal with showMessage is shown to the user.
  bool CheckRights(bool showMessage) override;
  bool CheckRights(bool showMessage, THWItem *user) override;
  // One periodic archive row (the archiving thread).
  void Archive(TArchiveStatement *statement, TDateTime time) override;

  // ---- the memory's view of the tag
  THWItem *SourceDevice() const override { return Source(); }
  void ReassignAddres() override { SetAddres(Addres()); }

  // ---- binding
  TVDevice *Source() const { return FSource.load(std::memory_order_acquire); }
  void SetSource(TVDevice *device);
  int Addres() const { return FAddres.load(std::memory_order_relaxed); }
  void SetAddres(int address);
  const std::string &SourceProperty() const { return FSourceProperty; }
  void SetSourceProperty(const std::string &name);
  // Finds Source again from SourcePath.
  void ResolveSource();
  const std::string &SourcePath() const { return FSourcePath; }
  int32_t SourceID() const { return FSourceID; }
  TMemBlock *MemBlock() const { return FMemBlock.load(std::memory_order_acquire); }
  bool GetValidRef() const;
  std::string GetMemSymbol() const;
  bool AutoAddress() const { return FAutoAddress; }
  bool Loading() const { return FLoading; }

  // ---- decoding
  // Reads the raw value from device's memory at address, or the source
  // property; errors are swallowed and leave the tag as it was.
  void DecodeFromDevice(TVDevice *device, int address);
  // Change detection on the raw value, then mask and scaling.
  void SetValueSrc(double x);
  void ScaleRawValue();
  // The value setter (HWTagWrite.cpp). A device value (FromDevice) is
  // stamped, notified and weighed for the archive; any other value is a
  // write of the station's current user: rights, clamp, inverse scaling,
  // the masked write into the source memory and the mirror, whose echo
  // decode notifies.
  void SetValue(double x);
  // SetValue, telling whether a user write went through: false when it was
  // refused, as SetValueAs.
  bool TrySetValue(double x);
  // A user write on behalf of user (nil: nobody logged in); false when it
  // was refused (rights, a non-finite value with a clamp range, types that
  // cannot be written to the source).
  bool SetValueAs(double x, THWItem *user, bool showMessage);
  // History replay: value, quality and time as given, notified in the
  // caller's thread; no rights, no write, no archive.
  void SetHistoryValue(TTagQualities quality, double value, TDateTime time);
  // Value back into ValueSrc (inverse scaling and the merge under the mask).
  void UnscaleValue();
  // UnscaleValue, then the masked write into the source memory and the mirror.
  void WriteToSource();
  // A Modbus client wrote the tag's mirror register: decode from the
  // server's memory (notified in the caller's thread), then the write to
  // the source, without rights and without writing the mirror again.
  void WriteFromMirror(TVDevice *server);
  // Binds the mirror server (at Loaded): the first one among the software
  // root's children when MBSrvAddress >= 0.
  void BindMirror();
  TVDevice *MirrorServer() const { return FMirrorServer.load(); }
  // 0 do not archive, 1 archive, 2 archive with the previous point.
  int ArchiveDecision();
  // Tells clients and listeners of a new value (StringChanged cleared first).
  void NotifyValueChanged();

  // ---- clients (HWTagListeners.cpp)
  // nil: -1. A client already present: its index, nothing sent. A new one
  // gets WM_TAG_CHANGED at once, in the caller's thread.
  int AddClient(TMessageReceiver *client);
  int AddClient(const TTagListenerRecordPtr &record);
  void RemoveClient(TMessageReceiver *client);
  int ClientCount() const;

  // ---- value texts, colours, comments (HWTagTexts.cpp)
  std::string GetValueText() const { return FormatValueText(Value()); }
  std::string FormatValueText(double x) const;
  std::string FormatValue(const std::string &format, double x) const;
  TColor GetLabelColor(TColor defaultColor, double x) const;
  TColor GetLabelFontColor(TColor defaultColor, double x) const;
  std::string GetComment() const { return GetCommentForValue(Value()); }
  std::string GetCommentForValue(double x) const;
  // Units per second over the source's full poll period.
  double GetValueRate() const;

  // ---- value fields
  double Value() const;
  double PrevValue() const;
  double ValueSrc() const;
  double PrevValueSrc() const;
  TTagQualities Quality() const;
  TDateTime ValueTime() const;
  // A value time given from outside (project file, snapshot, direct write):
  // the next accepted value keeps it (see SetValue).
  void SetValueTime(TDateTime value);
  TDateTime PrevValueTime() const;
  std::string ValueString() const;
  TTagValueSnapshot Snapshot() const;

  // ---- flags
  bool FromDevice() const { return FFromDevice.load(); }
  bool StringChanged() const { return FStringChanged.load(); }
  bool SkipRightsCheck() const { return FSkipRightsCheck.load(); }
  bool WriteEcho() const { return FWriteEcho.load(); }
  int WriteToDBCount() const { return FWriteToDBCount.load(); }
  bool ArchivePending() const { return FArchivePending.load(); }
  // Set and read under the source device's lock (unguarded without a source).
  void SetSkipRightsCheck(bool flag);
  bool GetSkipRightsCheck();
  bool SkipEqualWrites() const { return FSkipEqualWrites.load(); }
  void SetSkipEqualWrites(bool value) { FSkipEqualWrites.store(value); }
  bool UserChange() const { return FUserChange.load(); }
  void SetUserChange(bool value) { FUserChange.store(value); }
  // Who made the marked change: the user whose rights were checked.
  std::string UserChangeName() const {
    std::lock_guard<std::mutex> g(FValueLock);
    return FUserChangeName;
  }
  TDateTime LastArchiveTime() const { return FLastArchiveTime.load(); }
  double LastArchiveValue() const { return FLastArchiveValue.load(); }
  // Written by the archive's buffer routine (ArchiveTagValue).
  void SetLastArchive(TDateTime time, double value) {
    FLastArchiveTime.store(time);
    FLastArchiveValue.store(value);
  }

  // ---- settings
  TDataTypes DataTypeSrc() const { return FDataTypeSrc; }
  void SetDataTypeSrc(TDataTypes value) { FDataTypeSrc = value; }
  TDataTypes DataType() const { return FDataType; }
  void SetDataType(TDataTypes value); // DtDateTimeBCD is ignored
  int BitMask() const { return FBitMask; }
  void SetBitMask(int value) { FBitMask = value; }
  TScaleProcs ScaleProc() const { return FScaleProc; }
  void SetScaleProc(TScaleProcs value) { FScaleProc = value; }
  double K1() const { return FK1; }
  void SetK1(double value);
  double K2() const { return FK2; }
  void SetK2(double value);
  bool Archived() const { return FArchived; }
  void SetArchived(bool value) { FArchived = value; }
  double ArchivatePeriod() const { return FArchivatePeriod; }
  void SetArchivatePeriod(double value) { FArchivatePeriod = value; }
  double ArchivateTrashHold() const { return FArchivateTrashHold; }
  void SetArchivateTrashHold(double value) { FArchivateTrashHold = value; }
  double ArchivateTrashHoldRate() const { return FArchivateTrashHoldRate; }
  void SetArchivateTrashHoldRate(double value) { FArchivateTrashHoldRate = value; }
  double ArchivateTrashHold2() const { return FArchivateTrashHold2; }
  void SetArchivateTrashHold2(double value) { FArchivateTrashHold2 = value; }
  TTagAlarm Alarm() const { return FAlarm; }
  void SetAlarm(TTagAlarm value);
  const std::string &Dimension() const { return FDimension; }
  void SetDimension(const std::string &value) { FDimension = value; }
  const std::string &Comment() const { return FComment; }
  void SetComment(const std::string &value) { FComment = value; }
  TTagType TagType() const { return FTagType; }
  void SetTagType(TTagType value) { FTagType = value; }
  const std::string &ValueFormat() const { return FValueFormat; }
  void SetValueFormat(const std::string &value) { FValueFormat = value; }
  double ValueMin() const { return FValueMin; }
  void SetValueMin(double value) { FValueMin = value; }
  double ValueLow() const { return FValueLow; }
  void SetValueLow(double value) { FValueLow = value; }
  double ValueHigh() const { return FValueHigh; }
  void SetValueHigh(double value) { FValueHigh = value; }
  double ValueMax() const { return FValueMax; }
  void SetValueMax(double value) { FValueMax = value; }
  // A copy under the sound lock: tag threads read it while the GUI thread
  // may rewrite it (a client's download of its sound files).
  std::string SoundFile() const {
    std::lock_guard<std::mutex> g(FSoundLock);
    return FSoundFile;
  }
  // A name beginning with the sound base folder is stored without it.
  void SetSoundFile(const std::string &value);
  TTagSecurityLevel SecurityLevel() const { return FSecurityLevel; }
  void SetSecurityLevel(TTagSecurityLevel value) { FSecurityLevel = value; }
  int ParentNameDepth() const { return FParentNameDepth.load(std::memory_order_relaxed); }
  // Stored as a signed byte; a change outside tree loading sends Changed(1).
  void SetParentNameDepth(int value);
  // Trimmed; outside tree loading the name rules of program symbols apply
  // (TBasicException, code 4, and the old symbol stays).
  std::string BasicSymbol() const;
  void SetBasicSymbol(const std::string &text);
  bool ArchivateOnAnyChange() const { return FArchivateOnAnyChange; }
  void SetArchivateOnAnyChange(bool value) { FArchivateOnAnyChange = value; }
  int MBSrvAddress() const { return FMBSrvAddress; }
  void SetMBSrvAddress(int value) { FMBSrvAddress = value; }
  double ValueStep() const { return FValueStep; }
  void SetValueStep(double value) { FValueStep = value; }
  const std::string &NameFromFile() const { return FNameFromFile; }
  // Trimmed; a new, non-empty name outside tree loading applies the file.
  void SetNameFromFile(const std::string &value);
  int SoundParentDeph() const { return FSoundParentDeph; }
  void SetSoundParentDeph(int value) { FSoundParentDeph = static_cast<int16_t>(value); }
  int SoundPlayCount() const { return FSoundPlayCount; }
  void SetSoundPlayCount(int value) { FSoundPlayCount = static_cast<int16_t>(value); }
  int SoundPlayPriority() const { return FSoundPlayPriority; }
  // Kept within 1..10.
  void SetSoundPlayPriority(int value);
  const std::string &NameDoc() const { return FNameDoc; }
  void SetNameDoc(const std::string &value) { FNameDoc = value; }

  // ---- references (stored with their ID or path for re-linking)
  TAccociateLabel *AccociateLabel() const { return FAccociateLabel; }
  void SetAccociateLabel(TAccociateLabel *label);
  TAccociateLabel *AccociateLabelAsComment() const { return FAccociateLabelAsComment; }
  void SetAccociateLabelAsComment(TAccociateLabel *label);
  TAccociateLabel *NameFromAccociateLabel() const { return FNameFromAccociateLabel; }
  void SetNameFromAccociateLabel(TAccociateLabel *label);
  int32_t AccociateLabelID() const { return FAccociateLabelID; }
  int32_t AccociateLabelAsCommentID() const { return FAccociateLabelAsCommentID; }
  int32_t NameFromAccociateLabelID() const { return FNameFromAccociateLabelID; }
  TTag *AckTag() const { return FAckTag; }
  void SetAckTag(TTag *tag);
  const std::string &AckTagPath() const { return FAckTagPath; }

private:
  friend class TTagIndexAccess;

  QString DimensionProp() const { return QString::fromStdString(FDimension); }
  void SetDimensionProp(const QString &v) { FDimension = v.toStdString(); }
  QString CommentProp() const { return QString::fromStdString(FComment); }
  void SetCommentProp(const QString &v) { FComment = v.toStdString(); }
  QString ValueFormatProp() const { return QString::fromStdString(FValueFormat); }
  void SetValueFormatProp(const QString &v) { FValueFormat = v.toStdString(); }
  QString SoundFileProp() const { return QString::fromStdString(SoundFile()); }
  void SetSoundFileProp(const QString &v) { SetSoundFile(v.toStdString()); }
  QString MemSymbolProp() const { return QString::fromStdString(GetMemSymbol()); }
  QString BasicSymbolProp() const { return QString::fromStdString(BasicSymbol()); }
  void SetBasicSymbolProp(const QString &v) { SetBasicSymbol(v.toStdString()); }
  QString SourcePropertyProp() const { return QString::fromStdString(FSourceProperty); }
  void SetSourcePropertyProp(const QString &v) { SetSourceProperty(v.toStdString()); }
  QString NameFromFileProp() const { return QString::fromStdString(FNameFromFile); }
  void SetNameFromFileProp(const QString &v) { SetNameFromFile(v.toStdString()); }
  QString NameDocProp() const { return QString::fromStdString(FNameDoc); }
  void SetNameDocProp(const QString &v) { FNameDoc = v.toStdString(); }
  QString ValueStringProp() const { return QString::fromStdString(ValueString()); }

  // Binding helpers.
  void DetachFromBlock();
  // Stores device as Source; a tag leaving a device also leaves its notify list.
  void StoreSource(TVDevice *device);
  std::string SourcePathOf(TVDevice *device);
  void RebuildSourcePath();
  void ReportDeleted(const std::string &deletedPath);
  // Decoding helpers (HWTagDecode.cpp); sys is the current system device.
  void DecodeFromProperty(TVDevice *device, TSystemDevice *sys);
  void DecodeFromMemory(TVDevice *device, int address, TSystemDevice *sys);
  void DecodeString(const TMemory &memory, int address, TSystemDevice *sys);
  void ChangeRawValue(double x, TSystemDevice *sys);
  void ScaleRawValueWith(TSystemDevice *sys);
  // The scaling step for a raw value src just stored by the caller.
  void ScaleRawValueOf(double src, TSystemDevice *sys);
  // The result of the mask and scaling step; false when nothing is passed on.
  bool ScaledValue(double &result) const;
  bool ScaledValueOf(double src, double &result) const;
  // A published property of the source read by name (TypInfo); false with
  // the reason in error when there is no such value property.
  static bool ReadSourceProperty(QObject *source, const std::string &name, TVariant &value,
                                 std::string &error);
  // Index upkeep (HWTagIndex.cpp): drops the name entries of this tag.
  void DropNameEntries();
  // The write path (HWTagWrite.cpp).
  // sys is the current system device, looked up once per write.
  bool SetValueWith(double x, bool currentUser, THWItem *user, bool showMessage,
                    TSystemDevice *sys);
  bool CheckRightsOf(bool showMessage, THWItem *user, bool currentUser, TSystemDevice *sys);
  // UnscaleValue in one hold of the value lock; returns the new ValueSrc.
  double UnscaleToSource();
  // A refusal that is no rights question (same channel as a rights refusal).
  bool RefuseWrite(double x, bool showMessage);
  void WriteToSourceWith(bool toMirror);
  void MirrorDecodedValue(TVDevice *decoded);
  void UnbindMirror();
  // The settling record of an unchanged raw value (SetValueSrc).
  void ArchiveSettled(TSystemDevice *sys);
  // The end of a tag, told to clients and listeners (HWTagListeners.cpp).
  void AnnounceDestruction();

  // ---- fields in the declared order
  std::atomic<bool> FFromDevice{false};
  std::atomic<int8_t> FParentNameDepth{0};
  bool FAutoAddress = false;
  bool FLoading = false;
  std::atomic<bool> FSkipRightsCheck{false};
  // Refusal texts already logged for writes without a message.
  std::mutex FRefusalLock;
  std::vector<std::string> FLoggedRefusals;
  // Value fields: under FValueLock.
  mutable std::mutex FValueLock;
  TDateTime FValueTime = 0;
  TDateTime FPrevValueTime = 0;
  double FValueSrc = 0;
  double FPrevValueSrc = 0;
  double FValue = 0;
  double FPrevValue = 0;
  TTagQualities FQuality = Q_UNCERTAIN;
  std::string FValueString;
  bool FValueTimeGiven = false; // ValueTime came from outside since the last stamp
  std::atomic<TMemBlock *> FMemBlock{nullptr};
  std::atomic<int> FAddres{0};
  std::atomic<TVDevice *> FSource{nullptr};
  QPointer<TVDevice> FSourceGuard; // the same device, cleared if it is freed unannounced
  THWItem *FSourceItem = nullptr;  // the same device as an item
  std::string FSourcePath;
  int32_t FSourceID = 0;
  TDataTypes FDataTypeSrc = DtSmallInt;
  TDataTypes FDataType = DtSmallInt;
  int32_t FBitMask = -1;
  TScaleProcs FScaleProc = spEQUAL;
  double FK1 = 1.0;
  double FK2 = 0.0;
  bool FArchived = true;
  std::string FDimension;
  std::string FComment;
  TTagType FTagType = Tag_Analog;
  double FArchivatePeriod = 0;
  double FArchivateTrashHold = 0;
  double FArchivateTrashHoldRate = 0;
  double FArchivateTrashHold2 = 0;
  TTagAlarm FAlarm = taNoAlarm;
  std::string FValueFormat;
  double FValueLow = 0;
  double FValueHigh = 0;
  double FValueMin = 0;
  double FValueMax = 0;
  TAccociateLabel *FAccociateLabel = nullptr;
  int32_t FAccociateLabelID = 0;
  TAccociateLabel *FAccociateLabelAsComment = nullptr;
  int32_t FAccociateLabelAsCommentID = 0;
  mutable std::mutex FSoundLock; // FSoundFile
  std::string FSoundFile;
  int16_t FSoundParentDeph = 0;
  int16_t FSoundPlayCount = 1;
  int16_t FSoundPlayPriority = 10;
  TTagSecurityLevel FSecurityLevel = Security_None;
  TTag *FAckTag = nullptr;
  std::string FAckTagPath;
  std::string FBasicSymbol; // under the index lock
  bool FArchivateOnAnyChange = false;
  int32_t FMBSrvAddress = -1;
  std::atomic<bool> FStringChanged{false};
  std::string FSourceProperty;
  std::atomic<int32_t> FWriteToDBCount{0};
  std::atomic<bool> FArchivePending{false};
  TAccociateLabel *FNameFromAccociateLabel = nullptr;
  int32_t FNameFromAccociateLabelID = 0;
  double FValueStep = 0;
  std::string FNameFromFile;
  std::string FNameDoc;
  std::atomic<bool> FWriteEcho{false};
  std::atomic<bool> FSkipEqualWrites{false};
  std::atomic<bool> FUserChange{false};
  std::string FUserChangeName; // under FValueLock
  std::atomic<TDateTime> FLastArchiveTime{0};
  std::atomic<double> FLastArchiveValue{0};
  std::atomic<TVDevice *> FMirrorServer{nullptr};
  // Read by the device threads that mirror a decode, cleared on unbinding.
  std::atomic<TMirrorServerSeam *> FMirrorSeam{nullptr};
  QPointer<TVDevice> FMirrorGuard;
  // Clients: registration records under their own lock.
  mutable std::mutex FClientsLock;
  std::vector<TTagListenerRecordPtr> FClients;
  // A copy of FClients shared by notification passes, rebuilt after a change
  // of the list (nil then), so a pass copies one pointer instead of the list.
  std::shared_ptr<const std::vector<TTagListenerRecordPtr>> FClientsSnapshot;
  // The name-index keys this tag was entered under (index lock).
  std::vector<std::string> FIndexNames;
  // The ID-index key this tag was entered under, 0 for none (index lock). An
  // entry is only ever made under the tag's current ID, and SetID drops it.
  int32_t FIndexID = 0;
};

// The index side of a tag's life (HWTagIndex.cpp): every tag is known to the
// indexes from its construction to its destruction, so that a walk's hit is
// entered only while its tag is alive.
class TTagIndexAccess {
public:
  static void Born(TTag *tag);
  static void Gone(TTag *tag);
  // Drops every name entry (a directory above cached tags moved or changed).
  static void ClearNameIndex();
  // The name keys the tag was entered under (index lock held).
  static std::vector<std::string> &NameKeys(TTag *tag) { return tag->FIndexNames; }
  // The ID key the tag was entered under, 0 for none (index lock held).
  static int32_t &IDKey(TTag *tag) { return tag->FIndexID; }
};

// ----------------------------------------------------------- TTagArray
// A keyed array whose values are tags (object-reference variants of kind
// ObjRefKindTag; the tags are not owned). The name index is keyed by names
// (case folded), the ID index by IDs.
class TTagArray : public TVariantArray {
public:
  TTagArray() = default;
  static std::shared_ptr<TTagArray> Create();

  TTag *GetCurrentTag() const;
  TTagArray *GetObject() { return this; }
  TTag *Find(const TVariant &key) const; // nil when absent
  TTag *GetTag(int index) const;         // by view position; EArrayError outside
  void Put(const TVariant &key, TTag *tag);
  // The view position of tag (or where it would be).
  bool IndexOfTag(TTag *tag, int &index) const;

  static TVariant TagValue(TTag *tag) { return TVariant::FromObject(tag, ObjRefKindTag); }
  static TTag *TagOf(const TVariant &value);
};

// ------------------------------------------------------------ lookup
// The current system device, nil when there is none (tags decode, stamp,
// report and look up only with one).
TSystemDevice *CurrentTagSystem();

// The tag's name preceded by its ParentNameDepth + 1 nearest ancestors'
// names, joined by the path separator; the bare name for a negative depth or
// one whose walk passes the top of the tree.
std::string GetParentedName(TTag *tag);
// By name, parented name or path from the tags root. The first lookup of a
// name matches its letter case exactly; the hit is cached under the name as
// passed (and by ID), so that later lookups of it ignore letter case.
TTag *FindTagByName(const std::string &name);
// By ID (0 is never found); a hit is cached by ID and under its parented name.
TTag *FindTagByID(int32_t id);
// The first tag whose BasicSymbol is symbol, letter case ignored.
TTag *FindTagByBasicSymbol(const std::string &symbol);
// The root below which tag sources are stored and resolved; nil: the hardware
// root of the tag's system device.
void SetTagSourceRoot(THWItem *item);
THWItem *GetTagSourceRoot(TTag *tag);
// Empties both indexes (the station client does before it replaces the tags).
void ClearTagIndexes();
int TagNameIndexCount();
int TagIDIndexCount();
// True when a tag with an Alarm kind lies anywhere below item (item itself
// not counted). The answer per item is kept until a child list, a name or a
// tag's Alarm kind changes anywhere, so a right-click in a folder of many
// tags walks it once, not every time.
bool HoldsAlarmTag(const THWItem *item);

// ------------------------------------------------------ global listeners
// Objects that hear of every tag: WM_TAG_CHANGED and WM_TAG_DESTROYED.
int AddTagListener(TMessageReceiver *listener);
int AddTagListener(const TTagListenerRecordPtr &record);
void RemoveTagListener(TMessageReceiver *listener);
int TagListenerCount();

// ------------------------------------------------------------- archiving
// Records the tag's value for the history database (with the previous point
// at ValueTime - 0.1 s first) when a history device exists and allows
// writes; LastArchiveTime and LastArchiveValue follow in every case.
void ArchiveTagValue(TTag *tag, bool withPreviousPoint);
// The archiving thread's hooks: a statement on the history device for each
// pass (when it allows writes), committed and freed after it.
void InstallTagArchiveHooks();
void RemoveTagArchiveHooks();
// The interpreter's write: rights-free SetValue and the tag's own update in
// the program's thread.
void ProgramTagWriter(TTag *tag, double value);

// ------------------------------------------------------------- sounds
// The setting "SoundBaseFolder" of "Настройки" in WindowsProp.ini ('' by
// default): stored sound names are relative to it.
std::string SoundBaseFolder();
// name without the base folder when it begins with it ("\" and "/" alike).
std::string StripSoundBaseFolder(const std::string &name);
// A name beginning with "\" or "/" gets the base folder in front; the
// result is a "/" path. Unchanged without a base folder.
std::string ExpandSoundPath(const std::string &name);

// One sound request of the alarm sound player.
class TSoundPlayObject {
public:
  explicit TSoundPlayObject(TTag *tag) : FTag(tag) {}
  TTag *Tag() const { return FTag; }
  // The farthest ancestor directory's sound first, then nearer ones, the
  // tag's own (also empty), then the label entry's sound for the value.
  void BuildSoundList();
  const std::vector<std::string> &SoundList() const { return FList; }

private:
  TTag *FTag;
  std::vector<std::string> FList;
};

// Unit start and end (the core's start sequence calls them: start last,
// stop first). Counted: only the first start and the matching last end act.
void StartHWTagsUnit();
void StopHWTagsUnit();
bool HWTagsUnitStarted();
