// Tags: the class, its binding to a source, its extra data and its answers
// to tree notices. Decoding and the value path are in HWTagDecode.cpp, the
// lookup and the indexes in HWTagIndex.cpp.
#include "tags/HWTags.h"

#include "HWUtilsStreams.h"
#include "ScadaSync.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "gui/Messages.h"
#include "gui/ScadaMessages.h"
#include "rtl/SysUtils.h"
#include "tags/HWTagDirs.h"

#include <algorithm>
#include <exception>

SCADA_DEFINE_HWITEM_CLASS(TTag, THWItem)

// By its class chain: cheaper than a dynamic cast on the paths that run for
// every decode and lookup.
TSystemDevice *CurrentTagSystem() {
  // Any root outside the TSystemDevice chain counts as no system device.
  THWItem *root = GetCurrentSysRoot();
  return root && root->ClassType()->InheritsFrom(&TSystemDevice::StaticClass())
             ? static_cast<TSystemDevice *>(root)
             : nullptr;
}

namespace {

// True when the class or one of its bases has that class name (the classes
// of later units are matched by name, as the system device does).
bool ClassNamed(THWItemClass cls, const char *name) {
  // Walks the Base chain from cls upward; a null class gives false.
  for (THWItemClass c = cls; c; c = c->Base)
    if (c->Name == name)
      return true;
  return false;
}

bool IsAncestorOf(const THWItem *ancestor, const THWItem *item) {
  if (!ancestor || !item)
    return false;
  // The walk starts at the parent, so an item is never its own ancestor here.
  for (const THWItem *a = item->Parent(); a; a = a->Parent())
    if (a == ancestor)
      return true;
  return false;
}

// item is device or one of its ancestors, by object or by ID.
bool IsDeviceOrAncestor(const THWItem *item, const THWItem *device) {
  // The walk starts at device itself and also matches by ID, so an equal ID on device or on one of
  // its ancestors counts.
  for (const THWItem *a = device; a; a = a->Parent())
    if (a == item || a->GetID() == item->GetID())
      return true;
  return false;
}

constexpr const char *kDeletedReferenceText = "\"%s\" содержит ссылку на удаленный \"%s\"";
constexpr const char *kMissingPropertyText = "%s, Source=%s, SourceProperty=%s - %s";

std::recursive_mutex &TagNameLock() {
  // A function-local static, built on first use. It is recursive, so a thread that already holds
  // it can take it again.
  static std::recursive_mutex lock;
  return lock;
}

void SendLogError(const std::string &text) {
  SendToMainWindow(WM_LOG_ERROR, TextParam(text.c_str()), 0);
}

} // namespace

// ------------------------------------------------------------- creation
TTag::TTag(const std::string &name, THWItemClass cls) : THWItem(name, cls ? cls : &StaticClass()) {
  TTagIndexAccess::Born(this);
}

TTag::~TTag() {
  // Marked deleted before anything else, so that the index side no longer enters this tag while
  // the teardown below runs.
  SetDeleting(true);
  // Each step sits in its own try block, so a throw in one (mirror, announcement, block, notify
  // list, index) cannot skip the steps after it.
  try {
    UnbindMirror();
  } catch (...) {
  }
  try {
    AnnounceDestruction();
  } catch (...) {
  }
  try {
    DetachFromBlock();
  } catch (...) {
  }
  try {
    // A source that is freed already, or one being freed around this tag
    // (the system device, an ancestor), has no notify list to leave any more;
    // while its destruction runs it is no device.
    TVDevice *device = FSourceGuard.isNull() ? nullptr : dynamic_cast<TVDevice *>(FSourceItem);
    if (device) {
      std::lock_guard<TItemList> guard(device->NotifyList());
      device->NotifyList().Remove(this);
    }
  } catch (...) {
  }
  try {
    // Leaving the indexes comes last, after every other step that can still reach the tag.
    TTagIndexAccess::Gone(this);
  } catch (...) {
  }
}

std::string TTag::ClassDescription(THWItemClass) {
  return "Тег - переменная, содержащая значение, время, качество сигнала.\r"
         "   Основные свойства:\r"
         " Source\t\t- устройство-источник данных;\r"
         " Addres\t\t- адрес памяти устройства-источника;\r"
         " ValueSrc\t\t- входные данные;\r"
         " Value\t\t- выходные смасштабированные данные;\r"
         " DataTypeSrc\t- тип входных данных;\r"
         " DataTypeDst\t- тип выходных данных;\r"
         " BitMask\t\t- битовая маска;\r"
         " ScaleProc\t- вид преобразования данных.\r"
         " K1,K2\t- Масштабирующие коэффициенты\r";
}

std::string TTag::DefaultName(THWItemClass, int32_t id) {
  // Widened to 64 bits before adding 1, so an id of INT32_MAX cannot overflow; id 4 gives the
  // suffix 5.
  return Format("Тег_%d", static_cast<int64_t>(id) + 1);
}

bool TTag::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

bool TTag::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // Both names are checked along the base chain, so a class derived from either parent class is
  // accepted as well.
  return parentClass && (ClassNamed(parentClass, "TFolder") || ClassNamed(parentClass, "TTagDir"));
}

int TTag::GetImageIndex() {
  // Rows are security levels and columns alarm kinds; values out of range are clamped to the
  // nearest edge. For example, Security_Technolog (1) with taWarningAlarm (2) gives images[1][2] =
  // 96.
  static const int images[3][4] = {{9, 58, 96, 59}, {10, 60, 96, 61}, {36, 62, 96, 63}};
  const int level = std::clamp(static_cast<int>(FSecurityLevel), 0, 2);
  const int alarm = std::clamp(static_cast<int>(FAlarm), 0, 3);
  return images[level][alarm];
}

// ------------------------------------------------------------- names
std::string TTag::GetName() const {
  // A name from the label wins only when the label yields a match for the current system's project
  // ID. Without a system device, or without a match, the stored name is read under the shared name
  // lock.
  if (TAccociateLabel *label = FNameFromAccociateLabel)
    if (TSystemDevice *sys = CurrentTagSystem()) {
      const TLabelEvaluation e = label->Evaluate(sys->ProjectID());
      if (e.Matched)
        return e.Text;
    }
  std::lock_guard<std::recursive_mutex> guard(TagNameLock());
  return StoredName();
}

void TTag::SetName(const std::string &value) {
  std::string old;
  {
    std::lock_guard<std::recursive_mutex> guard(TagNameLock());
    old = StoredName();
    THWItem::SetName(value);
  }
  // Name-index entries are dropped only when the stored name really changed. The rename notice
  // goes only when the stored name differs from the requested value.
  if (StoredName() != old)
    DropNameEntries();
  if (value != old && StoredName() != value)
    Changed(this, IC_TAG_RENAMED);
}

void TTag::SetParentNameDepth(int value) {
  // Narrowed to a signed byte, so for example 300 is stored as 44. exchange returns the old depth,
  // so setting the same value sends no notice.
  const int8_t depth = static_cast<int8_t>(value);
  if (FParentNameDepth.exchange(depth) == depth)
    return;
  if (!TreeLoading())
    Changed(this, IC_CHANGED);
}

// ------------------------------------------------------------- settings
void TTag::SetDataType(TDataTypes value) {
  // A DtDateTimeBCD request leaves the previous output type in place.
  if (value != DtDateTimeBCD)
    FDataType = value;
}

void TTag::SetK1(double value) {
  FK1 = value;
  // Outside tree loading, coefficients that leave the identity (K1 = 1, K2 = 0) switch spEQUAL to
  // spSCALE. Setting K1 to 2 under spEQUAL gives spSCALE. While loading, the stored ScaleProc is
  // kept as read.
  if (!TreeLoading() && FScaleProc == spEQUAL && (FK1 != 1 || FK2 != 0))
    FScaleProc = spSCALE;
}

void TTag::SetK2(double value) {
  FK2 = value;
  if (!TreeLoading() && FScaleProc == spEQUAL && (FK1 != 1 || FK2 != 0))
    FScaleProc = spSCALE;
}

void TTag::SetAccociateLabel(TAccociateLabel *label) {
  TNoticeKeysGuard keys{this};
  FAccociateLabel = label;
  // The ID is kept next to the pointer, so that WriteExtra and re-linking by ID in NoticeReaction
  // can find the label again.
  FAccociateLabelID = label ? label->GetID() : 0;
}

void TTag::SetAccociateLabelAsComment(TAccociateLabel *label) {
  TNoticeKeysGuard keys{this};
  FAccociateLabelAsComment = label;
  FAccociateLabelAsCommentID = label ? label->GetID() : 0;
}

void TTag::SetNameFromAccociateLabel(TAccociateLabel *label) {
  TNoticeKeysGuard keys{this};
  // Notices go only for a real change outside tree loading. IC_TAG_RENAMED is sent only when a
  // label is set, not when one is cleared.
  const bool changed = label != FNameFromAccociateLabel;
  FNameFromAccociateLabel = label;
  FNameFromAccociateLabelID = label ? label->GetID() : 0;
  if (!changed || TreeLoading())
    return;
  Changed(this, IC_CHANGED);
  if (label)
    Changed(this, IC_TAG_RENAMED);
}

void TTag::SetAckTag(TTag *tag) {
  TNoticeKeysGuard keys{this};
  FAckTag = tag;
  // The path is rebuilt relative to the tags root of the system device. A null tag leaves it
  // empty, which Loaded reads as no acknowledgement tag.
  FAckTagPath.clear();
  if (tag) {
    auto *sys = dynamic_cast<TSystemDevice *>(GetRoot());
    GetItemPath(tag, sys ? sys->GetTagsRoot() : nullptr, FAckTagPath);
  }
}

// ------------------------------------------------------------- binding
bool TTag::GetValidRef() const {
  // Valid only with a source and one of the two bindings: a memory block or a property name.
  return Source() && (MemBlock() || !FSourceProperty.empty());
}

std::string TTag::GetMemSymbol() const {
  TMemBlock *block = MemBlock();
  TMemory *memory = block ? block->Memory() : nullptr;
  if (!memory)
    return {};
  return memory->GetSymbol(memory->ItemType(), Addres());
}

void TTag::DetachFromBlock() {
  // exchange takes the block out before it is detached, so a second call finds nullptr and does
  // nothing.
  if (TMemBlock *block = FMemBlock.exchange(nullptr))
    block->DetachTag(this);
}

void TTag::StoreSource(TVDevice *device) {
  // The old device is read through the QPointer guard, so a device that has already been freed
  // yields nullptr and is not touched.
  TVDevice *old = FSourceGuard.isNull() ? nullptr : dynamic_cast<TVDevice *>(FSourceItem);
  FSource.store(device, std::memory_order_release);
  FSourceItem = device;
  FSourceGuard = device;
  // The notify list is left only when the device really changes; storing the same device keeps the
  // tag registered.
  if (old && old != device) {
    std::lock_guard<TItemList> guard(old->NotifyList());
    old->NotifyList().Remove(this);
  }
}

std::string TTag::SourcePathOf(TVDevice *device) {
  if (!device)
    return {};
  auto *sys = dynamic_cast<TSystemDevice *>(GetRoot());
  if (!sys)
    sys = CurrentTagSystem();
  THWItem *software = sys ? sys->GetSoftwareRoot() : nullptr;
  // Devices directly under the software root are stored relative to it. All others are stored
  // relative to the tag source root, matching the search order in ResolveSource.
  if (software && device->Parent() == software)
    return GetItemPath(device, software);
  return GetItemPath(device, GetTagSourceRoot(this));
}

void TTag::RebuildSourcePath() {
  FSourcePath = SourcePathOf(Source());
}

void TTag::SetSource(TVDevice *device) {
  TNoticeKeysGuard keys{this};
  // The block of the old source's memory is left before the source changes.
  DetachFromBlock();
  StoreSource(device);
  if (device) {
    FSourcePath = SourcePathOf(device);
    // When the source is cleared, FSourceID is kept, so that an IC_ADDED notice for a device with
    // that ID can re-bind the tag in NoticeReaction.
    FSourceID = device->GetID();
  } else {
    FSourcePath.clear();
  }
  // Re-applies the current address so that the tag binds to a block of the new source's memory.
  SetAddres(Addres());
}

void TTag::SetAddres(int address) {
  {
    std::lock_guard<std::mutex> g(FValueLock);
    // Quality becomes uncertain at once, before the tag is re-bound, under the value lock that
    // readers use.
    FQuality = Q_UNCERTAIN;
  }
  DetachFromBlock();
  FAddres.store(address);
  TVDevice *source = Source();
  TMemory *memory = source ? source->Memory() : nullptr;
  if (!memory)
    return;
  if (auto *virtualDevice = dynamic_cast<THWVirtualDevice *>(source);
      virtualDevice && !FAutoAddress) {
    const int automatic = virtualDevice->AllocateTagAddress(FDataTypeSrc);
    if (automatic >= 0) {
      FAddres.store(automatic);
      FAutoAddress = true;
    }
  }
  // No allocation while the tree loads or while Loaded runs, since the address was already
  // allocated when the project was saved.
  if (!TreeLoading() && !FLoading)
    memory->AllocateAddress(Addres(), FDataTypeSrc);
  TMemBlock *block = memory->FindBlock(Addres());
  FMemBlock.store(block, std::memory_order_release);
  // A memory address and a property binding exclude each other: an address of 0 or more drops the
  // property name. Without source memory the method returns earlier and leaves the property name
  // as it is.
  if (Addres() >= 0)
    FSourceProperty.clear();
  if (block)
    block->AttachTag(this);
}

void TTag::SetSourceProperty(const std::string &name) {
  FSourceProperty = name;
  // A property binding sets the address to -1, which keeps the property name in SetAddres and
  // finds no block.
  if (!name.empty())
    SetAddres(-1);
  if (!TreeLoading())
    ResolveSource();
}

void TTag::ResolveSource() {
  TNoticeKeysGuard keys{this};
  THWItem *sourceRoot = GetTagSourceRoot(this);
  // The path is tried below the tag source root, then below the software root, then as the system
  // device's own name.
  THWItem *found = sourceRoot ? sourceRoot->FindByPath(FSourcePath) : nullptr;
  DetachFromBlock();
  // The tag is unbound first, so a failed lookup leaves it with no source and no block.
  StoreSource(nullptr);
  auto *sys = dynamic_cast<TSystemDevice *>(GetRoot());
  if (!sys)
    sys = CurrentTagSystem();
  if (!found && sys)
    if (THWItem *software = sys->GetSoftwareRoot())
      found = software->FindByPath(FSourcePath);
  if (!found && sys && !FSourcePath.empty() && sys->GetName() == FSourcePath)
    found = sys;
  auto *device = dynamic_cast<TVDevice *>(found);
  if (!device) {
    // A path that leads to no device is cleared; FSourceID stays as it was.
    FSourcePath.clear();
    return;
  }
  StoreSource(device);
  FSourceID = device->GetID();
  SetAddres(Addres());
  if (FSourceProperty.empty())
    return;
  TVariant value;
  std::string error;
  // The property is read once to check that it exists and has a value. On failure the error is
  // logged and the tag does not join the device's notify list.
  if (!ReadSourceProperty(device, FSourceProperty, value, error)) {
    SendLogError(Format(kMissingPropertyText, GetItemPath(this, sys ? sys->GetTagsRoot() : nullptr),
                        GetItemPath(device, sys), FSourceProperty, error));
    return;
  }
  // The tag joins the notify list under the list's own lock, which is the same lock the destructor
  // and StoreSource take to leave it.
  std::lock_guard<TItemList> guard(device->NotifyList());
  device->NotifyList().Add(this);
}

bool TTag::ReadSourceProperty(QObject *source, const std::string &name, TVariant &value,
                              std::string &error) {
  const TPropList *list = source ? GetPropList(source) : nullptr;
  const TPropInfo *prop = list ? list->Find(name) : nullptr;
  if (!prop) {
    error = Format("Property %s does not exist", name);
    return false;
  }
  // Integer-like kinds are read as ordinals, then floats, strings and variants. Any other kind has
  // no value and fails with the reason in error.
  switch (prop->Kind) {
  case tkInteger:
  case tkChar:
  case tkEnumeration:
  case tkSet:
  case tkWChar:
  case tkInt64:
    value = TVariant(prop->GetOrd(source));
    return true;
  case tkFloat:
    value = TVariant(prop->GetFloat(source));
    return true;
  case tkString:
  case tkLString:
  case tkWString:
    value = TVariant(prop->GetStr(source));
    return true;
  case tkVariant:
    value = prop->GetVariant(source);
    return true;
  default:
    error = Format("Property %s has no value", name);
    return false;
  }
}

// ------------------------------------------------------------- extra data
void TTag::ReadExtra(TStream *stream) {
  THWItem::ReadExtra(stream);
  // The read order must match WriteExtra: source path, acknowledgement path, then the three label
  // IDs.
  FSourcePath = ReadString(stream);
  FAckTagPath = ReadString(stream);
  FAccociateLabelID = ReadInteger(stream);
  FAccociateLabelAsCommentID = ReadInteger(stream);
  FNameFromAccociateLabelID = ReadInteger(stream);
}

void TTag::WriteExtra(TStream *stream) {
  THWItem::WriteExtra(stream);
  auto *sys = dynamic_cast<TSystemDevice *>(GetRoot());
  // The source path is computed from the current source rather than taken from FSourcePath. An
  // absent label is written as ID 0.
  WriteString(stream, SourcePathOf(Source()));
  WriteString(stream, FAckTag ? GetItemPath(FAckTag, sys ? sys->GetTagsRoot() : nullptr) : "");
  WriteInteger(stream, FAccociateLabel ? FAccociateLabel->GetID() : 0);
  WriteInteger(stream, FAccociateLabelAsComment ? FAccociateLabelAsComment->GetID() : 0);
  WriteInteger(stream, FNameFromAccociateLabel ? FNameFromAccociateLabel->GetID() : 0);
}

// ------------------------------------------------------------- life cycle
void TTag::Loaded() {
  // FLoading stays set only for the length of this call. The local reset object clears it when the
  // call ends, even if a step throws.
  FLoading = true;
  struct TLoadingReset {
    bool &Flag;
    ~TLoadingReset() { Flag = false; }
  } reset{FLoading};
  THWItem::Loaded();
  // The source is resolved first. Labels are then found by ID under the system's label root (ID 0
  // means none) and the acknowledgement tag by its path under the tags root.
  ResolveSource();
  auto *sys = dynamic_cast<TSystemDevice *>(GetRoot());
  THWItem *labels = sys ? sys->GetAccocLabRoot() : nullptr;
  auto labelOf = [labels](int32_t id) -> TAccociateLabel * {
    return labels && id != 0 ? dynamic_cast<TAccociateLabel *>(labels->FindByID(id)) : nullptr;
  };
  FAccociateLabel = labelOf(FAccociateLabelID);
  THWItem *tags = sys ? sys->GetTagsRoot() : nullptr;
  FAckTag =
      tags && !FAckTagPath.empty() ? dynamic_cast<TTag *>(tags->FindByPath(FAckTagPath)) : nullptr;
  FAccociateLabelAsComment = labelOf(FAccociateLabelAsCommentID);
  FNameFromAccociateLabel = labelOf(FNameFromAccociateLabelID);
  GetOwnedUser();
  BindMirror();
  // Called last, so that the notice keys reflect every reference linked above.
  NoticeKeysChanged();
}

void TTag::Init() {
  // Resolving the source, applying the name file and passing the sound name again happen only
  // before the first initialisation. GetOwnedUser runs on every call.
  if (!Initialised()) {
    if (!GetValidRef())
      ResolveSource();
    std::string sound = SoundFile();
    ReapplyItemFiles(this, FNameFromFile, &sound);
    std::lock_guard<std::mutex> g(FSoundLock);
    // The adjusted sound name is stored under the sound lock, which tag threads also take to read
    // it.
    FSoundFile = sound;
  }
  GetOwnedUser();
  THWItem::Init();
}

void TTag::update() {
  DecodeFromDevice(Source(), Addres());
}

void TTag::Start() {
  // The write counter is reset only when the tag is not already active, so a repeated Start keeps
  // the count.
  if (!GetActive())
    FWriteToDBCount.store(0);
  THWItem::Start();
}

void TTag::Stop() {
  THWItem::Stop();
}

// ------------------------------------------------------------- notices
namespace {

// The path under which a deleted item is named in the report.
std::string ReportPathOf(THWItem *item, TSystemDevice *sys) {
  // Tags are named by their parented name, tag directories by their path under the tags root, item
  // links by their parent's path, and all other items by their path from the system.
  const THWItemClass cls = item->ClassType();
  if (cls->InheritsFrom(&TTag::StaticClass()))
    return GetParentedName(static_cast<TTag *>(item));
  if (cls->InheritsFrom(&TTagDir::StaticClass()))
    return GetItemPath(item, sys ? sys->GetTagsRoot() : nullptr);
  if (cls->InheritsFrom(&TItemLink::StaticClass()))
    return GetItemPath(item->Parent(), sys);
  return GetItemPath(item, sys);
}

} // namespace

void TTag::ReportDeleted(const std::string &deletedPath) {
  TSystemDevice *sys = CurrentTagSystem();
  // Nothing is reported without a system device or while a cut is pending.
  if (!sys || sys->CutPending())
    return;
  SendLogError(Format(kDeletedReferenceText, GetParentedName(this), deletedPath));
}

TNoticeInterest TTag::NoticeInterest() {
  // Added, changed and deleted notices; the second member is 0.
  return {NoticeBit(IC_ADDED) | NoticeBit(IC_CHANGED) | NoticeBit(IC_DELETED), 0};
}

void TTag::NoticeKeys(TNoticeKeys &keys) const {
  THWItem::NoticeKeys(keys);
  keys.IDs.insert(keys.IDs.end(), {FSourceID, FAccociateLabelID, FAccociateLabelAsCommentID,
                                   FNameFromAccociateLabelID});
  keys.Refs.insert(keys.Refs.end(), {Source(), FAccociateLabel, FAccociateLabelAsComment,
                                     FNameFromAccociateLabel, MirrorServer(), FAckTag});
}

TNoticeAnswer TTag::NoticeReaction(TNotifyItem item, int operation) {
  THWItem *it = item.Item;
  TSystemDevice *sys = CurrentTagSystem();
  bool acted = false;
  if (operation == IC_DELETED) {
    if (item.Block) {
      // A block notice concerns this tag only when it is the tag's own block. The block's name is
      // read before the tag detaches from it.
      if (item.Block == MemBlock()) {
        const std::string text = item.Block->GetDisplayName();
        DetachFromBlock();
        ReportDeleted(text);
        acted = true;
      }
    } else if (it && it != this) {
      // Each reference field is checked on its own, so an item held in several fields clears each
      // of them and reports once for each.
      if (it == Source()) {
        SetSource(nullptr);
        ReportDeleted(ReportPathOf(it, sys));
        acted = true;
      }
      if (it == FAccociateLabel) {
        FAccociateLabel = nullptr;
        ReportDeleted(ReportPathOf(it, sys));
        acted = true;
      }
      if (it == FAccociateLabelAsComment) {
        FAccociateLabelAsComment = nullptr;
        ReportDeleted(ReportPathOf(it, sys));
        acted = true;
      }
      if (it == FNameFromAccociateLabel) {
        FNameFromAccociateLabel = nullptr;
        ReportDeleted(ReportPathOf(it, sys));
        acted = true;
      }
      if (it == MirrorServer()) {
        // The server goes away with its list of mirrored tags. The seam
        // pointer stays: writers in progress read it, gated by the server
        // pointer, and the server waits for them before its image goes.
        FMirrorServer.store(nullptr);
        FMirrorGuard = nullptr;
        ReportDeleted(ReportPathOf(it, sys));
        acted = true;
      }
      if (it == FAckTag) {
        FAckTag = nullptr;
        ReportDeleted(ReportPathOf(it, sys));
        acted = true;
      }
      if (!OwnerPath().empty() && it == GetOwnedUser()) {
        // The path stays for re-linking; the next lookup finds no item there
        // once this one is freed.
        THWItem *software = GetRoot()->GetSoftwareRoot();
        // Read before SetOwnerPath, since only a user that was initialised is reported.
        const bool wasInitialised = it->Initialised();
        SetOwnerPath(GetItemPath(it, software));
        if (wasInitialised)
          ReportDeleted(ReportPathOf(it, sys));
        acted = true;
      }
    }
  } else if (operation == IC_ADDED && it) {
    // A tag or directory that arrives under a new parent changes its names.
    if (it == this) {
      DropNameEntries();
      acted = true;
    } else if (IsAncestorOf(it, this)) {
      TTagIndexAccess::ClearNameIndex();
      acted = true;
    }
    // Classes by the class chain: this runs for every add of a load.
    const THWItemClass cls = it->ClassType();
    const bool isDevice = cls->InheritsFrom(&TVDevice::StaticClass());
    const bool isLabel = cls->InheritsFrom(&TAccociateLabel::StaticClass());
    auto *label = isLabel ? static_cast<TAccociateLabel *>(it) : nullptr;
    // The else-if chain re-links at most one reference per notice. A label with ID 0 never
    // matches.
    if (cls->InheritsFrom(&TUserCustomObject::StaticClass()) && !OwnerPath().empty() &&
        !GetOwnedUser()) {
      if (THWItem *software = GetRoot()->GetSoftwareRoot())
        if (THWItem *user = software->FindByPath(OwnerPath())) {
          SetOwnedUser(user);
          acted = true;
        }
    } else if (isDevice && !Source() && FSourceID != 0 && it->GetID() == FSourceID) {
      SetSource(static_cast<TVDevice *>(it));
      acted = true;
    } else if (label && label->GetID() != 0 && !FAccociateLabel &&
               label->GetID() == FAccociateLabelID) {
      FAccociateLabel = label;
      acted = true;
    } else if (label && label->GetID() != 0 && !FAccociateLabelAsComment &&
               label->GetID() == FAccociateLabelAsCommentID) {
      FAccociateLabelAsComment = label;
      acted = true;
    } else if (label && label->GetID() != 0 && !FNameFromAccociateLabel &&
               label->GetID() == FNameFromAccociateLabelID) {
      FNameFromAccociateLabel = label;
      acted = true;
    }
  } else if (operation == IC_CHANGED && it) {
    if (it == this) {
      DropNameEntries();
      acted = true;
    } else if (IsAncestorOf(it, this)) {
      TTagIndexAccess::ClearNameIndex();
      acted = true;
    }
    // A change to the source device, or to any of its ancestors, by pointer or by ID, moves its
    // path, so the stored path is rebuilt.
    if (TVDevice *source = Source(); source && IsDeviceOrAncestor(it, source)) {
      RebuildSourcePath();
      acted = true;
    }
  }
  const TNoticeAnswer inherited = THWItem::NoticeReaction(item, operation);
  // Becomes naActed only when this tag acted and the base class ignored the notice; otherwise the
  // base class's answer stands.
  return acted && inherited == naIgnored ? naActed : inherited;
}
