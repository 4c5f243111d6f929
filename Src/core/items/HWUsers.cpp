// Users and groups in the item tree: see HWUsers.h.
#include "items/HWUsers.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "HWUtilsText.h"
#include "engine/HWSystemDevice.h"
#include "net/HWUtilsDownload.h"
#include "net/HWUtilsSockets.h"
#include "rtl/CodePage.h"
#include "rtl/TypInfo.h"
#include "security/PasswordHash.h"
#include "system/PlatformOS.h"

#include <QByteArray>
#include <QImageReader>
#include <QUrl>
#include <utility>
#include <vector>

#ifndef SCADA_PLANTS_FOLDER
// Empty unless set at build time; with an empty folder, photos are looked for only at the database
// address.
#define SCADA_PLANTS_FOLDER ""
#endif

SCADA_DEFINE_HWITEM_CLASS(TUserCustomObject, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TUserObject, TUserCustomObject)
SCADA_DEFINE_HWITEM_CLASS(TGroupObject, TUserCustomObject)
SCADA_DEFINE_HWITEM_CLASS(TUserRefObject, TUserCustomObject)
SCADA_DEFINE_HWITEM_CLASS(TUserAppObject, TUserCustomObject)
SCADA_DEFINE_HWITEM_CLASS(TCustomUser, THWItem)
SCADA_DEFINE_HWITEM_CLASS(TUser, TCustomUser)
SCADA_DEFINE_HWITEM_CLASS(TUserGroup, TCustomUser)

namespace {

// Shown in place of a kept password and written by Stored() for a blocked one; Assign reads any
// all-star text back as blocked.
const char *const kPasswordMask = "********";

std::mutex gPlantsFolderLock;
std::string gPlantsFolder = SCADA_PLANTS_FOLDER;

bool IsStarOnly(const std::string &value) {
  return !value.empty() && value.find_first_not_of('*') == std::string::npos;
}

// Characters, not bytes: the rules count what the user typed.
size_t CharCount(const std::string &text) {
  // Counts code points, not bytes: a six-letter Cyrillic password is twelve bytes in UTF-8 but
  // counts as 6.
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    NextUtf8CodePoint(text, i);
    ++n;
  }
  return n;
}

void CheckPasswordRules(const std::string &userName, const std::string &password, int32_t all) {
  // The rules apply only when some control right is present; otherwise any password, even an empty
  // one, passes.
  if ((all & UR_CONTROL_MASK) == 0)
    return;
  const std::string head = Format("У користувача %s некоректний пароль", userName) + "\r\r";
  const size_t length = CharCount(password);
  if (length < 4)
    throw EUserPasswordRestriction(head + "У користувачів, яким дозволено управління, довжина "
                                          "пароля повинна бути не менше 4 символів.");
  if (all & UR_INTERNET) {
    int digits = 0;
    // Only ASCII digits count: with UR_INTERNET, abcd12 passes, while abcde1 (one digit) and ab12
    // (four characters) fail.
    for (char c : password)
      digits += c >= '0' && c <= '9';
    if (length < 6 || digits < 2)
      throw EUserPasswordRestriction(
          head + "У користувачів, яким дозволено управління і доступ через інтернет, довжина "
                 "пароля повинна бути не менше 6 символів, при цьому пароль повинен містити як "
                 "мінімум 2 цифри.");
  }
}

// PHOTO as path segments: split at "\" and "/", empty and "." segments
// dropped. A single leading "\" is no root: the path has always been appended
// as text to the plants folder and to the server's address. False for a path
// that could leave the photo folders: a ".." segment, an absolute path ("/x",
// "\\server"), a drive or URL scheme, control characters.
bool SplitPhotoPath(const std::string &photo, std::vector<std::string> &segments) {
  segments.clear();
  // A leading slash or a leading pair of backslashes is an absolute or network path; a single
  // leading backslash is allowed and dropped as an empty segment.
  if (photo.empty() || photo[0] == '/' || photo.compare(0, 2, "\\\\") == 0)
    return false;
  std::string segment;
  auto flush = [&]() -> bool {
    // A .. segment refuses the whole path; empty and . segments vanish, so a//./b gives a and b.
    if (segment == "..")
      return false;
    if (!segment.empty() && segment != ".")
      segments.push_back(segment);
    segment.clear();
    return true;
  };
  for (char c : photo) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return false;
    if (c == ':' && segments.empty())
      return false; // "C:", "http:", "file:"
    if (c == '/' || c == '\\') {
      if (!flush())
        return false;
    } else {
      segment += c;
    }
  }
  // The last segment is flushed here; a path made only of separators or dots yields no segment and
  // is refused.
  return flush() && !segments.empty();
}

std::string JoinSegments(const std::vector<std::string> &segments, bool urlEncoded) {
  std::string out;
  for (const std::string &s : segments) {
    if (!out.empty())
      out += '/';
    // Each segment is percent-encoded on its own and joined with a literal slash: my photos and a
    // b.jpg give my%20photos/a%20b.jpg.
    out += urlEncoded ? QUrl::toPercentEncoding(QString::fromStdString(s)).toStdString() : s;
  }
  return out;
}

QImage LoadPhotoFile(const std::string &path) {
  QImageReader reader(QString::fromStdString(path));
  // Decoding stops for images that would need more than kMaxPhotoAllocationMB megabytes, and any
  // read failure gives a null image.
  reader.setAllocationLimit(kMaxPhotoAllocationMB);
  QImage image;
  if (!reader.read(&image))
    return QImage();
  return image;
}

} // namespace

std::string PhotoPlantsFolder() {
  std::lock_guard<std::mutex> g(gPlantsFolderLock);
  return gPlantsFolder;
}

void SetPhotoPlantsFolder(const std::string &folder) {
  std::lock_guard<std::mutex> g(gPlantsFolderLock);
  gPlantsFolder = folder;
}

// ---------------------------------------------------------- TStoredPassword
void TStoredPassword::Assign(const std::string &value, bool simple) {
  // A ready hash is kept as it is; no simple hash can be made from it, so any earlier one is
  // dropped.
  if (IsPasswordHash(value)) {
    std::lock_guard<std::mutex> g(FLock);
    FHash = value;
    FSimpleHash.clear();
    FBlocked = false;
    FRehashed = false;
    return;
  }
  if (value.empty() || IsStarOnly(value)) {
    std::lock_guard<std::mutex> g(FLock);
    FHash.clear();
    FSimpleHash.clear();
    // Empty text means no password; all-star text, as Stored() writes for a blocked password,
    // blocks it again.
    FBlocked = !value.empty();
    FRehashed = false;
    return;
  }
  // Hashing runs outside the lock, and the results are stored under it in one step.
  std::string hash, simpleHash;
  bool ok = true;
  try {
    hash = HashPassword(value);
    if (simple)
      simpleHash = HashPassword(LatinKeyText(value));
  } catch (const std::exception &e) {
    // The text of these errors never holds the password.
    WriteLog(std::string("TStoredPassword.Assign: ") + e.what());
    ok = false;
  }
  std::lock_guard<std::mutex> g(FLock);
  FHash = ok ? hash : std::string();
  FSimpleHash = ok ? simpleHash : std::string();
  FBlocked = !ok; // a password that could not be kept matches nothing
  // True only right after plain text was hashed here; a kept hash, a blocked or empty value, or
  // ClearRehashed sets it false.
  FRehashed = ok;
}

void TStoredPassword::AssignHashes(const std::string &hash, const std::string &simpleHash) {
  if (!IsPasswordHash(hash)) {
    // Anything that is not a hash goes through Assign as text, with no simple hash.
    Assign(hash, false);
    return;
  }
  std::lock_guard<std::mutex> g(FLock);
  FHash = hash;
  // An invalid simple hash is dropped while the main one is kept.
  FSimpleHash = IsPasswordHash(simpleHash) ? simpleHash : std::string();
  FBlocked = false;
  FRehashed = false;
}

std::string TStoredPassword::Mask() const {
  std::lock_guard<std::mutex> g(FLock);
  // Empty only when there is no password at all, so the mask tells a kept or blocked password
  // apart from none.
  return FBlocked || !FHash.empty() ? kPasswordMask : "";
}

std::string TStoredPassword::Stored() const {
  std::lock_guard<std::mutex> g(FLock);
  return FBlocked ? kPasswordMask : FHash;
}

std::string TStoredPassword::SimpleStored() const {
  std::lock_guard<std::mutex> g(FLock);
  return FBlocked ? std::string() : FSimpleHash;
}

bool TStoredPassword::Matches(const std::string &typed, bool simple) const {
  std::string hash, simpleHash;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FBlocked)
      return false;
    hash = FHash;
    simpleHash = FSimpleHash;
  }
  if (hash.empty())
    return typed.empty();
  // The simple hash is used only when it is asked for and present; otherwise the full hash is
  // checked, even when simple is true.
  if (simple && !simpleHash.empty())
    return VerifyPassword(LatinKeyText(typed), simpleHash);
  return VerifyPassword(typed, hash);
}

bool TStoredPassword::Blocked() const {
  std::lock_guard<std::mutex> g(FLock);
  return FBlocked;
}

bool TStoredPassword::HasSimpleHash() const {
  std::lock_guard<std::mutex> g(FLock);
  return !FSimpleHash.empty();
}

bool TStoredPassword::Rehashed() const {
  std::lock_guard<std::mutex> g(FLock);
  return FRehashed;
}

void TStoredPassword::ClearRehashed() {
  std::lock_guard<std::mutex> g(FLock);
  FRehashed = false;
}

void TStoredPassword::AssignFrom(const TStoredPassword &other) {
  // Locking this object's mutex twice would deadlock, so self-assignment returns early.
  if (&other == this)
    return;
  std::string hash, simpleHash;
  bool blocked, rehashed;
  {
    std::lock_guard<std::mutex> g(other.FLock);
    hash = other.FHash;
    simpleHash = other.FSimpleHash;
    blocked = other.FBlocked;
    rehashed = other.FRehashed;
  }
  // The other object's lock is released before this one's is taken, so two objects copying from
  // each other never hold both locks.
  std::lock_guard<std::mutex> g(FLock);
  FHash = std::move(hash);
  FSimpleHash = std::move(simpleHash);
  FBlocked = blocked;
  FRehashed = rehashed;
}

// ------------------------------------------------------- TUserCustomObject
TUserCustomObject::TUserCustomObject(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

bool TUserCustomObject::CanAddChild(THWItemClass, THWItemClass childClass) {
  // Only classes derived from TUserCustomObject may be added as children; nil is refused.
  return childClass && childClass->InheritsFrom(&TUserCustomObject::StaticClass());
}

void TUserCustomObject::SetName(const std::string &value) {
  std::string name = Trim(value);
  if (name.empty())
    throw EScadaError("Пусте ім'я не допустимо");
  SetStoredName(name);
}

bool TUserCustomObject::UpdateProp(const std::string &propName, const std::string &value) {
  const TPropList *list = GetPropList(this);
  const TPropInfo *p = list ? list->FindIgnoreCase(propName) : nullptr;
  if (!p)
    return false;
  if (TypeKindGroup(p->Kind) == TypeKindGroup(tkString)) {
    std::string old = p->GetStr(this);
    p->SetStr(this, value);
    // Returns true when the value changed; non-string properties are compared as text, so setting
    // 5 to "5" reports no change.
    return old != value;
  }
  QString old = p->Get(this).toString();
  QString text = QString::fromStdString(value);
  p->Set(this, QVariant(text));
  return old != text;
}

void TUserCustomObject::SetRIGHTS(const std::string &text) {
  int32_t value = 0;
  // Non-numeric text is kept as text but counts as no rights: abc gives RIGHTS abc and value 0.
  if (!TryStrToInt(text, value))
    value = 0;
  std::lock_guard<std::mutex> g(FRightsLock);
  FRIGHTS = text;
  FRightsValue.store(value);
}

std::string TUserCustomObject::RIGHTS() const {
  std::lock_guard<std::mutex> g(FRightsLock);
  return FRIGHTS;
}

bool TUserCustomObject::HasRight(int32_t mask, bool any) const {
  const int32_t r = FMergedRights.load() | FRightsValue.load();
  // With mask 6 and rights 2, any gives true and all gives false; merged rights from
  // MergeAppRights add to the own value.
  return any ? (mask & r) != 0 : (mask & r) == mask;
}

// ------------------------------------------------------------ TUserPicture
QImage TUserPicture::Image() const {
  std::lock_guard<std::mutex> g(FLock);
  return FImage;
}

void TUserPicture::SetImage(const QImage &image) {
  std::lock_guard<std::mutex> g(FLock);
  FImage = image;
}

// ------------------------------------------------------------- TUserObject
TUserObject::TUserObject(const std::string &name, THWItemClass cls)
    : TUserCustomObject(name, cls ? cls : &StaticClass()),
      FPicture(std::make_unique<TUserPicture>()) {
  FPROG = ProgramName;
  // Program, host and addresses start as those of this process and machine; PROG is the name
  // MergeAppRights matches entries against.
  FHOST = GetLocalHostName();
  FIP_LOCAL = GetLocalIPs(true);
  FIP_REMOTE = FIP_LOCAL;
}

TUserObject::~TUserObject() = default;

int TUserObject::GetImageIndex() {
  return 69;
}

std::string TUserObject::Get(const std::string &field) const {
  std::lock_guard<std::mutex> g(FFieldsLock);
  return field;
}

void TUserObject::Set(std::string &field, const std::string &value) {
  std::lock_guard<std::mutex> g(FFieldsLock);
  field = value;
}

void TUserObject::SetPWD(const std::string &value) {
  // The simple flag is read from the rights as they are now, so a simple hash exists only if
  // UR_SIMPLE_PASSWORD was set when PWD was assigned.
  FPassword.Assign(value, (RightsValue() & UR_SIMPLE_PASSWORD) != 0);
}

bool TUserObject::CheckPassword(const std::string &password, bool validate) {
  const int32_t own = StrToInt(RIGHTS());
  const bool matched = FPassword.Matches(password, (own & UR_SIMPLE_PASSWORD) != 0);
  // A wrong password skips the rules unless validate asks for them; a matching password that
  // breaks them throws EUserPasswordRestriction instead of returning true.
  if (validate || matched) {
    int32_t all = own;
    std::lock_guard<TItemList> guard(Children());
    for (int i = 0; i < GetChildCount(); ++i)
      if (auto *entry = qobject_cast<TUserCustomObject *>(GetChild(i)))
        all |= StrToInt(entry->RIGHTS()) & UR_CONTROL_MASK;
    CheckPasswordRules(GetName(), password, all);
  }
  return matched;
}

bool TUserObject::MergeAppRights() {
  std::lock_guard<TItemList> guard(Children());
  // With no entries nothing is merged, and the user counts as allowed.
  if (GetChildCount() == 0)
    return true;
  const int32_t own = StrToInt(RIGHTS());
  auto merge = [&](TUserCustomObject *entry) {
    // own is read once before the loop, so each merge starts from the same value; with several
    // matching entries, the control bits of the last one win.
    const int32_t rights = (own & 0xFE0) | (StrToInt(entry->RIGHTS()) & UR_CONTROL_MASK);
    SetRIGHTS(IntToStr(rights));
    FMergedRights.store(rights);
  };
  // Names compare case-insensitively; an entry named * is used only when no entry matches PROG.
  const std::string prog = UpperCase(PROG());
  TUserCustomObject *anyApp = nullptr;
  bool result = false;
  for (int i = 0; i < GetChildCount(); ++i) {
    auto *entry = qobject_cast<TUserCustomObject *>(GetChild(i));
    if (!entry)
      continue;
    const std::string name = UpperCase(entry->GetName());
    if (name == "*") {
      anyApp = entry;
    } else if (name == prog) {
      merge(entry);
      result = true;
    }
  }
  if (!result && anyApp) {
    merge(anyApp);
    result = true;
  }
  return result;
}

std::string TUserObject::PHOTO() const {
  return Get(FPHOTO);
}

void TUserObject::SetPHOTO(const std::string &value) {
  {
    std::lock_guard<std::mutex> g(FFieldsLock);
    if (FPHOTO == value)
      return;
    FPHOTO = value;
  }
  // Set after the field lock is released; the next GetPhotoPicture reloads.
  FReloadPhoto.store(true);
}

TUserPicture *TUserObject::GetPhotoPicture() {
  // Double-checked: the flag is read without FPhotoLock first, then again under it, so only one
  // caller at a time reloads.
  if (!FReloadPhoto.load())
    return FPicture.get();
  std::lock_guard<std::mutex> g(FPhotoLock);
  if (!FReloadPhoto.load())
    return FPicture.get();
  FPicture->Clear();
  const std::string photo = PHOTO();
  auto *sys = qobject_cast<TSystemDevice *>(GetCurrentSysRoot());
  // With no photo or no system device the flag stays set, so the next call tries again.
  if (photo.empty() || !sys)
    return FPicture.get();
  // Cleared before loading, so a refused path or a failed download is not retried until PHOTO
  // changes.
  FReloadPhoto.store(false);

  std::vector<std::string> segments;
  if (!SplitPhotoPath(photo, segments)) {
    WriteLog(Format("TUserObject.GetPhotoPicture '%s': photo path refused: %s", GetName(), photo));
    return FPicture.get();
  }
  std::string file;
  const std::string folder = PhotoPlantsFolder();
  // The local plants folder is tried first and used only when the file exists there.
  if (!folder.empty()) {
    std::string local = IncludeTrailingPathDelimiter(folder) + JoinSegments(segments, false);
    if (os::FileExists(local))
      file = local;
  }
  if (file.empty()) {
    // A database address that does not parse leaves the picture empty, as
    // every other failure here does.
    try {
      std::string url = sys->GetDataBaseURL();
      if (!url.empty() && url.back() != '/')
        url += '/';
      url += JoinSegments(segments, true);
      std::string local;
      if (DownloadAnyFile(url, local, "Photo", false, INTERNET_FLAG_RESYNCHRONIZE))
        file = local;
    } catch (const std::exception &e) {
      WriteLog(Format("TUserObject.GetPhotoPicture '%s': %s", GetName(), e.what()));
    }
  }
  if (!file.empty())
    FPicture->SetImage(LoadPhotoFile(file));
  return FPicture.get();
}

// ------------------------------------------------------------ TGroupObject
TGroupObject::TGroupObject(const std::string &name, THWItemClass cls)
    : TUserCustomObject(name, cls ? cls : &StaticClass()) {}

int TGroupObject::GetImageIndex() {
  return 70;
}

// ---------------------------------------------------------- TUserRefObject
TUserRefObject::TUserRefObject(const std::string &name, THWItemClass cls)
    : TUserCustomObject(name, cls ? cls : &StaticClass()) {}

int TUserRefObject::GetImageIndex() {
  return 79;
}

TNoticeInterest TUserRefObject::NoticeInterest() {
  return {NoticeBit(IC_ADDED) | NoticeBit(IC_DELETING) | NoticeBit(IC_DELETED), 0};
}

void TUserRefObject::NoticeKeys(TNoticeKeys &keys) const {
  TUserCustomObject::NoticeKeys(keys);
  keys.Refs.push_back(UserRef());
}

TNoticeAnswer TUserRefObject::NoticeReaction(TNotifyItem item, int operation) {
  bool acted = false;
  // Operation 2 is also the direct log-off notice (outside a notice); only
  // inside one does it mean that the user is about to be deleted.
  const bool deleting =
      operation == IC_DELETED || (operation == IC_DELETING && GetRoot()->InNotice());
  // The reference is cleared only when the deleted item is the referenced user and item.Block is
  // false.
  if (deleting && item.Item && !item.Block) {
    std::lock_guard<std::mutex> g(FRefLock);
    if (FUserRef.data() == item.Item) {
      FUserRef.clear();
      acted = true;
    }
  }
  const TNoticeAnswer inherited = TUserCustomObject::NoticeReaction(item, operation);
  // acted turns only an ignored inherited answer into naActed; any other inherited answer stands.
  return acted && inherited == naIgnored ? naActed : inherited;
}

TUserObject *TUserRefObject::UserRef() const {
  std::lock_guard<std::mutex> g(FRefLock);
  return FUserRef.data();
}

void TUserRefObject::SetUserRef(TUserObject *user) {
  {
    std::lock_guard<std::mutex> g(FRefLock);
    FUserRef = user;
  }
  // NoticeKeys lists UserRef, so the keys are refreshed after the new reference is stored.
  NoticeKeysChanged();
}

// ---------------------------------------------------------- TUserAppObject
TUserAppObject::TUserAppObject(const std::string &name, THWItemClass cls)
    : TUserCustomObject(name, cls ? cls : &StaticClass()) {}

int TUserAppObject::GetImageIndex() {
  return 80;
}

// ------------------------------------------------------------ older classes
TCustomUser::TCustomUser(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

TUser::TUser(const std::string &name, THWItemClass cls)
    : TCustomUser(name, cls ? cls : &StaticClass()) {}

void TUser::ReadExtra(TStream *stream) {
  TCustomUser::ReadExtra(stream);
  SetPassword(ReadString(stream));
}

void TUser::WriteExtra(TStream *stream) {
  TCustomUser::WriteExtra(stream);
  // Writes the hash, or the mask for a blocked password, which reads back as blocked.
  WriteString(stream, FPassword.Stored());
}

TUserGroup::TUserGroup(const std::string &name, THWItemClass cls)
    : TCustomUser(name, cls ? cls : &StaticClass()) {}

TUserGroup::~TUserGroup() {
  // Errors from deleting children are logged rather than being allowed to leave the destructor.
  try {
    DeleteAllChildren();
  } catch (const std::exception &e) {
    WriteLog(Format("TUserGroup '%s': %s", GetName(), e.what()));
  }
}
