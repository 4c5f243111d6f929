// Users, groups, user references and application entries as items of the tree
// (below the users and users-group roots), with their rights, the password
// rules, the stored password hashes and the users' photos. The users database
// fills them by property name; the login and administration windows, the
// system device's rights check and the tags' write check read them. TUser and
// TUserGroup are the older classes that old project files still hold.
//
// Passwords are never kept in clear: a clear value is hashed when it is
// assigned (yescrypt, PasswordHash.h), a value that already is a hash is kept,
// and the getters show a fixed mask. A star-only value (a mask read back from
// a file or a peer) is no password: that user matches nothing until a real
// password or hash is set. For users with UR_SIMPLE_PASSWORD a second hash of
// the password's layout- and case-free form is kept, so the simple comparison
// still works without the clear text.
#pragma once

#include "items/HWDevices.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// ------------------------------------------------------------- user rights
// The bits of a user's RIGHTS.
constexpr int32_t UR_TASKS = 0x02;         // change of tasks (set-points)
constexpr int32_t UR_SETTINGS = 0x04;      // change of settings
constexpr int32_t UR_REMOTE = 0x08;        // remote (manual) control
constexpr int32_t UR_SETTINGS_MGMT = 0x10; // settings management
constexpr int32_t UR_CONTROL_MASK = 0x1E;  // the four control rights together
constexpr int32_t UR_CHANGE_PASSWORD = 0x20;
constexpr int32_t UR_CONFIG_EDIT = 0x40; // without it the configuration is read-only
constexpr int32_t UR_USERS_ADMIN = 0x80;
constexpr int32_t UR_SHIFT_LOGOUT = 0x100;
constexpr int32_t UR_MULTI_LOGIN = 0x200;
constexpr int32_t UR_INTERNET = 0x400;
constexpr int32_t UR_SIMPLE_PASSWORD = 0x800; // compared without regard to case and layout

// A password that breaks the rules for the user's rights; the message names
// the user, never the password.
class EUserPasswordRestriction : public EScadaError {
  using EScadaError::EScadaError;
};

// ---------------------------------------------------------- TStoredPassword
// A password as this program keeps it: a yescrypt hash, optionally a second
// hash of the canonical (case- and layout-free) form, or nothing. Safe to use
// from several threads.
class TStoredPassword {
public:
  // A hash is kept as it is; a non-empty star-only text blocks the password;
  // "" is the empty password; anything else is a clear password, hashed at
  // once (with simple also in its canonical form) and flagged as rehashed.
  void Assign(const std::string &value, bool simple);
  // "********" when a password (or a blocked one) is held, "" for the empty one.
  std::string Mask() const;
  // The stored form: the hash, "" for the empty password, the mask when blocked.
  std::string Stored() const;
  // The hash of the canonical form ("" when none is held), and both hashes
  // assigned as a store gave them back (a simple hash that is no hash is dropped).
  std::string SimpleStored() const;
  void AssignHashes(const std::string &hash, const std::string &simpleHash);
  // Compares a typed text in constant time; simple compares the canonical
  // forms when a canonical hash is held (else exactly). A blocked password
  // matches nothing.
  bool Matches(const std::string &typed, bool simple) const;
  bool Blocked() const;
  bool HasSimpleHash() const;
  // The last assignment was a clear text, hashed here: its source still holds
  // the clear text and should be given Stored() back.
  bool Rehashed() const;
  void ClearRehashed();
  // Takes over other's whole state (hashes, block, rehashed flag): a clear
  // text hashed on another thread, away from the object it belongs to.
  void AssignFrom(const TStoredPassword &other);

private:
  mutable std::mutex FLock;
  std::string FHash;       // "$y$..." or "" (empty password)
  std::string FSimpleHash; // hash of the canonical form, or ""
  bool FBlocked = false;
  bool FRehashed = false;
};

// ------------------------------------------------------- TUserCustomObject
class TUserCustomObject : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TUserCustomObject(const std::string &name = {}, THWItemClass cls = nullptr);

  static bool CanAddChild(THWItemClass cls, THWItemClass childClass); // user classes only

  // Trimmed and stored as it is; an empty name raises "Пусте ім'я не
  // допустимо" and keeps the old one.
  void SetName(const std::string &value) override;

  // Reads the published property as text, assigns value to it by name, and
  // returns whether the two differed. False for a name the class lacks.
  virtual bool UpdateProp(const std::string &propName, const std::string &value);

  // Stores the text and its integer value (0 when it is no integer).
  void SetRIGHTS(const std::string &text);
  std::string RIGHTS() const;
  int32_t RightsValue() const { return FRightsValue.load(); }
  int32_t MergedRights() const { return FMergedRights.load(); }
  // R = merged rights OR rights value: any -> some bit of mask in R; else all.
  bool HasRight(int32_t mask, bool any) const;

protected:
  QString RIGHTSProp() const { return QString::fromStdString(RIGHTS()); }
  void SetRIGHTSProp(const QString &v) { SetRIGHTS(v.toStdString()); }

  std::atomic<int32_t> FMergedRights{0};
  std::atomic<int32_t> FRightsValue{0};

private:
  mutable std::mutex FRightsLock;
  std::string FRIGHTS;
};

// ------------------------------------------------------------ TUserPicture
// The user's photo as a published object: it carries no properties, so a
// stream holds an empty record for it.
class TUserPicture : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")

public:
  QImage Image() const;
  void SetImage(const QImage &image);
  void Clear() { SetImage(QImage()); }
  bool Empty() const { return Image().isNull(); }

private:
  mutable std::mutex FLock;
  QImage FImage;
};

// ------------------------------------------------------------- TUserObject
class TUserObject : public TUserCustomObject {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString RIGHTS READ RIGHTSProp WRITE SetRIGHTSProp)
  Q_PROPERTY(QString CAT_ID READ CAT_IDProp WRITE SetCAT_IDProp)
  Q_PROPERTY(QString PWD READ PWDProp WRITE SetPWDProp)
  Q_PROPERTY(QString FIO READ FIOProp WRITE SetFIOProp)
  Q_PROPERTY(QString AREAL READ AREALProp WRITE SetAREALProp)
  Q_PROPERTY(QString HELLO_TEXT READ HELLO_TEXTProp WRITE SetHELLO_TEXTProp)
  Q_PROPERTY(QString PROG READ PROGProp WRITE SetPROGProp)
  Q_PROPERTY(QString PHOTO READ PHOTOProp WRITE SetPHOTOProp)
  Q_PROPERTY(QString HOST READ HOSTProp WRITE SetHOSTProp)
  Q_PROPERTY(QString IP_LOCAL READ IP_LOCALProp WRITE SetIP_LOCALProp)
  Q_PROPERTY(QString IP_REMOTE READ IP_REMOTEProp WRITE SetIP_REMOTEProp)
  Q_PROPERTY(double LoginTime READ LoginTime)
  // The holder as it is; GetPhotoPicture loads the photo.
  Q_PROPERTY(TUserPicture *PhotoPicture READ PhotoPictureHolder)

public:
  // PROG, HOST, IP_LOCAL and IP_REMOTE start as this program and computer.
  explicit TUserObject(const std::string &name = {}, THWItemClass cls = nullptr);
  ~TUserObject() override;

  int GetImageIndex() override; // 69

  // Whether password matches the stored one (case and layout ignored for
  // UR_SIMPLE_PASSWORD). With validate, or on a match, the rules for the
  // rights are applied to password: EUserPasswordRestriction. A RIGHTS text
  // (own or an entry's) that is no integer raises EConvertError.
  bool CheckPassword(const std::string &password, bool validate);
  // Merges the rights of the application entry for PROG (else "*"). True
  // without entries; False when no entry fits.
  bool MergeAppRights();

  // Reloads the photo when PHOTO changed since the last load.
  TUserPicture *GetPhotoPicture();
  // Stores a changed path and marks the photo for reloading.
  void SetPHOTO(const std::string &value);
  std::string PHOTO() const;

  // PWD: assigned through TStoredPassword::Assign (RIGHTS decides the
  // canonical hash, so it is set first); read as the mask.
  void SetPWD(const std::string &value);
  std::string GetPWD() const { return FPassword.Mask(); }
  const TStoredPassword &Password() const { return FPassword; }
  TStoredPassword &Password() { return FPassword; }

  TDateTime LoginTime() const { return FLoginTime.load(); }
  void SetLoginTime(TDateTime value) { FLoginTime.store(value); }
  // Set at a new login; the station client reports the login to its server
  // and clears it.
  bool LoginReport() const { return FLoginReport.load(); }
  void SetLoginReport(bool value) { FLoginReport.store(value); }

  std::string CAT_ID() const { return Get(FCAT_ID); }
  void SetCAT_ID(const std::string &v) { Set(FCAT_ID, v); }
  std::string FIO() const { return Get(FFIO); }
  void SetFIO(const std::string &v) { Set(FFIO, v); }
  std::string AREAL() const { return Get(FAREAL); }
  void SetAREAL(const std::string &v) { Set(FAREAL, v); }
  std::string HELLO_TEXT() const { return Get(FHELLO_TEXT); }
  void SetHELLO_TEXT(const std::string &v) { Set(FHELLO_TEXT, v); }
  std::string PROG() const { return Get(FPROG); }
  void SetPROG(const std::string &v) { Set(FPROG, v); }
  std::string HOST() const { return Get(FHOST); }
  void SetHOST(const std::string &v) { Set(FHOST, v); }
  std::string IP_LOCAL() const { return Get(FIP_LOCAL); }
  void SetIP_LOCAL(const std::string &v) { Set(FIP_LOCAL, v); }
  std::string IP_REMOTE() const { return Get(FIP_REMOTE); }
  void SetIP_REMOTE(const std::string &v) { Set(FIP_REMOTE, v); }

private:
  std::string Get(const std::string &field) const;
  void Set(std::string &field, const std::string &value);

  QString CAT_IDProp() const { return QString::fromStdString(CAT_ID()); }
  void SetCAT_IDProp(const QString &v) { SetCAT_ID(v.toStdString()); }
  QString PWDProp() const { return QString::fromStdString(GetPWD()); }
  void SetPWDProp(const QString &v) { SetPWD(v.toStdString()); }
  QString FIOProp() const { return QString::fromStdString(FIO()); }
  void SetFIOProp(const QString &v) { SetFIO(v.toStdString()); }
  QString AREALProp() const { return QString::fromStdString(AREAL()); }
  void SetAREALProp(const QString &v) { SetAREAL(v.toStdString()); }
  QString HELLO_TEXTProp() const { return QString::fromStdString(HELLO_TEXT()); }
  void SetHELLO_TEXTProp(const QString &v) { SetHELLO_TEXT(v.toStdString()); }
  QString PROGProp() const { return QString::fromStdString(PROG()); }
  void SetPROGProp(const QString &v) { SetPROG(v.toStdString()); }
  QString PHOTOProp() const { return QString::fromStdString(PHOTO()); }
  void SetPHOTOProp(const QString &v) { SetPHOTO(v.toStdString()); }
  QString HOSTProp() const { return QString::fromStdString(HOST()); }
  void SetHOSTProp(const QString &v) { SetHOST(v.toStdString()); }
  QString IP_LOCALProp() const { return QString::fromStdString(IP_LOCAL()); }
  void SetIP_LOCALProp(const QString &v) { SetIP_LOCAL(v.toStdString()); }
  QString IP_REMOTEProp() const { return QString::fromStdString(IP_REMOTE()); }
  void SetIP_REMOTEProp(const QString &v) { SetIP_REMOTE(v.toStdString()); }
  TUserPicture *PhotoPictureHolder() const { return FPicture.get(); }

  mutable std::mutex FFieldsLock;
  std::string FCAT_ID, FFIO, FAREAL, FHELLO_TEXT, FPROG, FPHOTO, FHOST, FIP_LOCAL, FIP_REMOTE;
  TStoredPassword FPassword;
  std::atomic<TDateTime> FLoginTime{0};
  std::atomic<bool> FLoginReport{false};
  std::unique_ptr<TUserPicture> FPicture;
  std::atomic<bool> FReloadPhoto{false};
  std::mutex FPhotoLock; // one reload at a time
};

// ------------------------------------------------------------ TGroupObject
class TGroupObject : public TUserCustomObject {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TGroupObject(const std::string &name = {}, THWItemClass cls = nullptr);
  int GetImageIndex() override; // 70
};

// ---------------------------------------------------------- TUserRefObject
// A user listed in a group. The user is not owned: the reference is cleared
// when the user goes away, so a deleted user is never read through it. It is
// not stored in project files (a nested copy of the user's record could not
// be read back); the users database sets it when it fills the groups.
class TUserRefObject : public TUserCustomObject {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(TUserObject *UserRef READ UserRef WRITE SetUserRef STORED false)

public:
  explicit TUserRefObject(const std::string &name = {}, THWItemClass cls = nullptr);
  int GetImageIndex() override; // 79
  // Drops the reference when its user is being deleted.
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override;
  static TNoticeInterest NoticeInterest();
  void NoticeKeys(TNoticeKeys &keys) const override; // the user

  TUserObject *UserRef() const;
  void SetUserRef(TUserObject *user);

private:
  mutable std::mutex FRefLock;
  QPointer<TUserObject> FUserRef;
};

// ---------------------------------------------------------- TUserAppObject
// An application entry of a user, named after the application ("*": any).
class TUserAppObject : public TUserCustomObject {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString RIGHTS READ RIGHTSProp WRITE SetRIGHTSProp)
  Q_PROPERTY(int USER_ID READ USER_ID WRITE SetUSER_ID)

public:
  explicit TUserAppObject(const std::string &name = {}, THWItemClass cls = nullptr);
  int GetImageIndex() override; // 80

  int USER_ID() const { return FUSER_ID.load(); }
  void SetUSER_ID(int value) { FUSER_ID.store(value); }

private:
  std::atomic<int> FUSER_ID{0};
};

// ------------------------------------------------------------ older classes
class TCustomUser : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int ID READ GetID WRITE SetID)

public:
  explicit TCustomUser(const std::string &name = {}, THWItemClass cls = nullptr);
};

class TUser : public TCustomUser {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int UserType READ UserType WRITE SetUserType)
  Q_PROPERTY(bool Default READ Default WRITE SetDefault)
  Q_PROPERTY(QString Password READ PasswordProp WRITE SetPasswordProp)

public:
  explicit TUser(const std::string &name = {}, THWItemClass cls = nullptr);

  // The item's extra data, then the stored password (the hash).
  void ReadExtra(TStream *stream) override;
  void WriteExtra(TStream *stream) override;

  int UserType() const { return FUserType; }
  void SetUserType(int value) { FUserType = value; }
  bool Default() const { return FDefault; }
  void SetDefault(bool value) { FDefault = value; }
  // Assigned as TStoredPassword::Assign has it; read as the mask.
  void SetPassword(const std::string &value) { FPassword.Assign(value, false); }
  std::string GetPassword() const { return FPassword.Mask(); }
  const TStoredPassword &Password() const { return FPassword; }
  TStoredPassword &Password() { return FPassword; }

private:
  QString PasswordProp() const { return QString::fromStdString(GetPassword()); }
  void SetPasswordProp(const QString &v) { SetPassword(v.toStdString()); }

  int FUserType = 0;
  bool FDefault = false;
  TStoredPassword FPassword;
};

class TUserGroup : public TCustomUser {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TUserGroup(const std::string &name = {}, THWItemClass cls = nullptr);
  ~TUserGroup() override; // deletes the children first
};

// The plants folder in which photos are looked for first ("" for none: only
// the download is tried). Set at build time; tests may change it.
std::string PhotoPlantsFolder();
void SetPhotoPlantsFolder(const std::string &folder);
// The largest photo that is decoded, in megabytes of the decoded image.
constexpr int kMaxPhotoAllocationMB = 64;
