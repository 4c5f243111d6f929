// Tag directories, folders and links: TTagDir groups tags below the tags
// root; folders (manual control and recipes, trends, SMS triggers) hold links
// that refer to tags without owning them and take their names from them.
// Dropping or pasting a tag into a folder makes a link; links re-link by the
// stored ID, follow renames and report a lost reference once. Trend folders
// and trend links draw their own tree icons into the shared image list.
// ApplyNameFile (HWNameFile.cpp) names tags, directories and folders from a
// label text file.
#pragma once

#include "tags/HWTags.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class TAccociateLabel;

// Names a tag, tag directory or folder from the label text file fileName
// (the project's entry, by ProjectID); fileName receives the normalised name
// (relative to the configuration folder). Nothing while a tree loads or for
// an empty name.
void ApplyNameFile(std::string &fileName, THWItem *item);

// What an item with a name file (and a sound) does when it is initialised:
// the name file is applied when set, and the stored sound name passes the
// sound setters' rule once more, so that a sound base folder configured
// since the item was loaded comes off it. soundFile is nil for an item
// without a sound.
void ReapplyItemFiles(THWItem *item, std::string &nameFromFile, std::string *soundFile);

// ------------------------------------------------------------------ TTagDir
class TTagDir : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(bool Archived READ Archived WRITE SetArchived)
  Q_PROPERTY(int ItemCount READ GetChildCount)
  Q_PROPERTY(QString NameFromFile READ NameFromFileProp WRITE SetNameFromFileProp)
  Q_PROPERTY(QString SoundFile READ SoundFileProp WRITE SetSoundFileProp)

public:
  explicit TTagDir(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string ClassDescription(THWItemClass cls);        // "Каталог тегів"
  static std::string DefaultName(THWItemClass cls, int32_t id); // "Каталог тегів_<id + 1>"
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  // Every "'" becomes "\""; a name that came out other than asked sends Changed(5).
  void SetName(const std::string &value) override;
  void Init() override;
  int GetImageIndex() override; // 0

  bool Archived() const { return FArchived; }
  // Stored here, in every child directory (recursively) and in every child tag.
  void SetArchived(bool value);
  const std::string &NameFromFile() const { return FNameFromFile; }
  void SetNameFromFile(const std::string &value);
  // A copy under the sound lock (tag threads read it, the GUI thread writes).
  std::string SoundFile() const {
    std::lock_guard<std::mutex> g(FSoundLock);
    return FSoundFile;
  }
  // A name that begins with the sound base folder loses that prefix.
  void SetSoundFile(const std::string &value);

private:
  QString NameFromFileProp() const { return QString::fromStdString(FNameFromFile); }
  void SetNameFromFileProp(const QString &v) { SetNameFromFile(v.toStdString()); }
  QString SoundFileProp() const { return QString::fromStdString(SoundFile()); }
  void SetSoundFileProp(const QString &v) { SetSoundFile(v.toStdString()); }

  bool FArchived = true;
  std::string FNameFromFile;
  mutable std::mutex FSoundLock; // FSoundFile
  std::string FSoundFile;
};

// Registers TTagDir, TFolder, TSMSFolder, TTrandFolder, TItemLink,
// TTrandItemLink and TSMSItemLink, in that order.
void RegisterTagDirClasses();

class TCustomItemLink;

// ------------------------------------------------------------ TCustomFolder
// The folders publish their own choice of these settings.
class TCustomFolder : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TCustomFolder(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string ClassDescription(THWItemClass cls);        // "Папка посилань"
  static std::string DefaultName(THWItemClass cls, int32_t id); // "Папка<id + 1>"
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  using THWItem::AddChildEx;
  bool AcceptsItem(THWItem *item) override;
  // A tag (chosen, or a pasted copy with keepID) becomes a link of the
  // folder's kind; the link replaces the caller's item (a copy is freed).
  int AddChildEx(THWItem *&item, bool checkName, bool keepID, bool uniqueByTreeSearch,
                 bool linkFlag) override;
  int32_t GetChildChoice(std::vector<THWItemClass> &classList, TItemList &rootList,
                         std::string &caption, bool &flag) override;
  // Binds the visibility tag when it is added (0), drops it when it goes (2, 3).
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override;
  static TNoticeInterest NoticeInterest();
  void NoticeKeys(TNoticeKeys &keys) const override; // ReferenceID, the tag
  void Init() override;
  int GetImageIndex() override; // 0

  TTag *TagToFolderVisible() const { return FTagToFolderVisible; }
  virtual void SetTagToFolderVisible(TTag *tag);
  int ReferenceID() const { return FReferenceID; }
  void SetReferenceID(int id);
  bool UseFolderNameAsCaption() const { return FUseFolderNameAsCaption; }
  void SetUseFolderNameAsCaption(bool value) { FUseFolderNameAsCaption = value; }
  const std::string &NameFromFile() const { return FNameFromFile; }
  void SetNameFromFile(const std::string &value);
  bool ShowRegulatorPanel() const { return FShowRegulatorPanel; }
  void SetShowRegulatorPanel(bool value) { FShowRegulatorPanel = value; }
  const std::string &FormClass() const { return FFormClass; }
  void SetFormClass(const std::string &value) { FFormClass = value; }

protected:
  // The class of link this folder makes.
  virtual THWItemClass LinkClass() const = 0;
  // A new link to reference, set up for this folder.
  virtual TCustomItemLink *MakeLink(THWItem *reference);

  QString NameFromFileProp() const { return QString::fromStdString(FNameFromFile); }
  void SetNameFromFileProp(const QString &v) { SetNameFromFile(v.toStdString()); }
  QString FormClassProp() const { return QString::fromStdString(FFormClass); }
  void SetFormClassProp(const QString &v) { FFormClass = v.toStdString(); }

  TTag *FTagToFolderVisible = nullptr;
  int32_t FReferenceID = 0;
  bool FUseFolderNameAsCaption = true;
  std::string FNameFromFile;
  bool FShowRegulatorPanel = false;
  std::string FFormClass;
};

class TFolder : public TCustomFolder {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(
      TTag *TagToFolderVisible READ TagToFolderVisible WRITE SetTagToFolderVisible STORED false)
  Q_PROPERTY(int ReferenceID READ ReferenceID WRITE SetReferenceID)
  Q_PROPERTY(
      bool UseFolderNameAsCaption READ UseFolderNameAsCaption WRITE SetUseFolderNameAsCaption)
  Q_PROPERTY(QString NameFromFile READ NameFromFileProp WRITE SetNameFromFileProp)
  Q_PROPERTY(bool ShowRegulatorPanel READ ShowRegulatorPanel WRITE SetShowRegulatorPanel)
  Q_PROPERTY(QString FormClass READ FormClassProp WRITE SetFormClassProp)

public:
  explicit TFolder(const std::string &name = {}, THWItemClass cls = nullptr);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
  int32_t GetChildChoice(std::vector<THWItemClass> &classList, TItemList &rootList,
                         std::string &caption, bool &flag) override;
  // Stores the tag and its ID, then Changed(1).
  void SetTagToFolderVisible(TTag *tag) override;
  // False only when the visibility tag is set, good and 0.
  bool IsVisible() const;

protected:
  THWItemClass LinkClass() const override;
  TCustomItemLink *MakeLink(THWItem *reference) override;
};

class TTrandFolder : public TCustomFolder {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int ReferenceID READ ReferenceID WRITE SetReferenceID)
  Q_PROPERTY(
      bool UseFolderNameAsCaption READ UseFolderNameAsCaption WRITE SetUseFolderNameAsCaption)
  Q_PROPERTY(QString NameFromFile READ NameFromFileProp WRITE SetNameFromFileProp)
  Q_PROPERTY(double TrandMin READ TrandMin WRITE SetTrandMin)
  Q_PROPERTY(double TrandMax READ TrandMax WRITE SetTrandMax)
  Q_PROPERTY(double TrandWidth READ TrandWidth WRITE SetTrandWidth)
  Q_PROPERTY(int TrandBackColor READ TrandBackColor WRITE SetTrandBackColor)
  Q_PROPERTY(int TrandGridColor READ TrandGridColor WRITE SetTrandGridColor)

public:
  explicit TTrandFolder(const std::string &name = {}, THWItemClass cls = nullptr);
  ~TTrandFolder() override; // gives its image back to the shared list
  static std::string ClassDescription(THWItemClass cls); // "Налаштування  графіків"
  static std::string DefaultName(THWItemClass cls, int32_t id); // "Графік<id + 1>"
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  void UpdateImage() override; // draws the icon into the shared list
  void Loaded() override;      // the icon is drawn again when next asked
  int GetImageIndex() override;

  double TrandMin() const { return FTrandMin; }
  void SetTrandMin(double v) { FTrandMin = v; }
  double TrandMax() const { return FTrandMax; }
  void SetTrandMax(double v) { FTrandMax = v; }
  double TrandWidth() const { return FTrandWidth; }
  void SetTrandWidth(double v) { FTrandWidth = v; }
  TColor TrandBackColor() const { return FTrandBackColor; }
  // Redraws this folder and every trend link below it, then Changed(1).
  void SetTrandBackColor(TColor value);
  TColor TrandGridColor() const { return FTrandGridColor; }
  void SetTrandGridColor(TColor value);
  int ImageNumber() const { return OwnImage(); } // -1 until drawn

protected:
  THWItemClass LinkClass() const override;
  TCustomItemLink *MakeLink(THWItem *reference) override;

private:
  double FTrandMin = 0;
  double FTrandMax = 0;
  double FTrandWidth = 0;
  TColor FTrandBackColor = 0;
  TColor FTrandGridColor = clGray;
};

class TSMSFolder : public TCustomFolder {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int ReferenceID READ ReferenceID WRITE SetReferenceID)
  Q_PROPERTY(QString NameFromFile READ NameFromFileProp WRITE SetNameFromFileProp)

public:
  explicit TSMSFolder(const std::string &name = {}, THWItemClass cls = nullptr);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

protected:
  THWItemClass LinkClass() const override;
};

// ---------------------------------------------------------- TCustomItemLink
class TCustomItemLink : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TCustomItemLink(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string DefaultName(THWItemClass cls, int32_t id); // "Посилання<id + 1>"
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass); // never

  // "?" without a reference; a tag's parented name; another item's path
  // from the system device.
  std::string GetName() const override;
  void ReadExtra(TStream *stream) override;  // + the reference's ID (int32)
  void WriteExtra(TStream *stream) override; // the same
  // Binds the reference when it is added (0), shows its new name (1), drops
  // it when it goes (2, 3: acted, its own children are not asked).
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override;
  static TNoticeInterest NoticeInterest();
  void NoticeKeys(TNoticeKeys &keys) const override; // the reference's ID, the reference
  bool HasDynamicName() const override { return true; }
  int GetImageIndex() override; // the tag's image, else 76

  THWItem *Reference() const { return FReference; }
  // Stores the item and its ID (0 for nil), then Changed(1).
  virtual void SetReference(THWItem *item);
  int32_t ReferenceID() const { return FReferenceID; }
  bool VisibleInRecepts() const { return FVisibleInRecepts; }
  void SetVisibleInRecepts(bool value) { FVisibleInRecepts = value; }

protected:
  QString LinkNameProp() const { return QString::fromStdString(GetName()); }

  bool FVisibleInRecepts = true;
  THWItem *FReference = nullptr;
  int32_t FReferenceID = 0;
  bool FLossReported = false;
};

class TItemLink : public TCustomItemLink {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(THWItem *Reference READ Reference WRITE SetReference STORED false)
  Q_PROPERTY(QString Name READ LinkNameProp)
  Q_PROPERTY(bool VisibleInRecepts READ VisibleInRecepts WRITE SetVisibleInRecepts)

public:
  explicit TItemLink(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string ClassDescription(THWItemClass cls); // "Ссылка на тег"
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
};

class TTrandItemLink : public TCustomItemLink {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(THWItem *Reference READ Reference WRITE SetReference STORED false)
  Q_PROPERTY(QString Name READ LinkNameProp)
  Q_PROPERTY(double TrandScale READ TrandScale WRITE SetTrandScale)
  Q_PROPERTY(double TrandOffset READ TrandOffset WRITE SetTrandOffset)
  Q_PROPERTY(int TrandPenWidth READ TrandPenWidth WRITE SetTrandPenWidth)
  Q_PROPERTY(int TrandColor READ TrandColor WRITE SetTrandColor)

public:
  explicit TTrandItemLink(const std::string &name = {}, THWItemClass cls = nullptr);
  ~TTrandItemLink() override; // gives its image back to the shared list
  static std::string ClassDescription(THWItemClass cls); // "Настройка графика тега"
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  void UpdateImage() override; // draws the icon into the shared list
  void Loaded() override;
  int GetImageIndex() override;

  double TrandScale() const { return FTrandScale; }
  void SetTrandScale(double v) { FTrandScale = v; }
  double TrandOffset() const { return FTrandOffset; }
  void SetTrandOffset(double v) { FTrandOffset = v; }
  int TrandPenWidth() const { return FTrandPenWidth; }
  // Kept within 1..6.
  void SetTrandPenWidth(int value);
  TColor TrandColor() const { return FTrandColor; }
  void SetTrandColor(TColor value);
  int ImageNumber() const { return OwnImage(); } // -1 until drawn

private:
  double FTrandScale = 1.0;
  double FTrandOffset = 0;
  int FTrandPenWidth = 1;
  TColor FTrandColor = clRed;
  TColor FDrawnBack = clNone; // the folder's back colour of the drawn image
};

class TSMSItemLink : public TCustomItemLink {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  enum TNotifyType {
    NT_AnyValue,
    NT_Activate,
    NT_Dectivate,
    NT_EqualsToNotifyValue,
    NT_GreatenThenNotifyValue,
    NT_LessThenNotifyValue
  };
  Q_ENUM(TNotifyType)

private:
  Q_PROPERTY(QString Name READ NameProp WRITE SetNameProp)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(TNotifyType NotifyType READ NotifyType WRITE SetNotifyType)
  Q_PROPERTY(double NotifyConst READ NotifyConst WRITE SetNotifyConst)
  Q_PROPERTY(QString TagValue READ TagValueProp)
  Q_PROPERTY(uint DelayTime READ DelayTime WRITE SetDelayTime)
  Q_PROPERTY(uint DelayTimer READ DelayTimer)
  Q_PROPERTY(uint SendCount READ SendCount)
  Q_PROPERTY(uint ErrorCount READ ErrorCount)
  Q_PROPERTY(uint smsResendTime READ smsResendTime WRITE SetsmsResendTime)
  Q_PROPERTY(uint smsResendTimer READ smsResendTimer)
  Q_PROPERTY(int smsResendTries READ smsResendTries WRITE SetsmsResendTries)
  Q_PROPERTY(int smsResendTry READ smsResendTry)
  Q_PROPERTY(bool ShowTagValue READ ShowTagValue WRITE SetShowTagValue)
  Q_PROPERTY(QString ReferencePath READ ReferencePathProp)

public:
  // A new SMS link has an empty name until it gets a reference.
  explicit TSMSItemLink(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string ClassDescription(THWItemClass cls); // "Ссылка на тег"
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  std::string GetName() const override; // its own stored name
  void SetName(const std::string &value) override;
  // A tag reference names an unnamed link after the tag's parented name.
  void SetReference(THWItem *item) override;
  // The referenced tag's parented name ("" when the reference is no tag).
  std::string GetReferencePath() const;
  // Clears the trigger state and DelayTimer; the resend timer 0, the try
  // count back to smsResendTries.
  void ResetCounters();

  TNotifyType NotifyType() const { return FNotifyType; }
  void SetNotifyType(TNotifyType v) { FNotifyType = v; }
  double NotifyConst() const { return FNotifyConst; }
  void SetNotifyConst(double v) { FNotifyConst = v; }
  uint32_t DelayTime() const { return FDelayTime; }
  void SetDelayTime(uint32_t v) { FDelayTime = v; }
  bool ShowTagValue() const { return FShowTagValue; }
  void SetShowTagValue(bool v) { FShowTagValue = v; }
  uint32_t DelayTimer() const { return FDelayTimer.load(); }
  uint32_t SendCount() const { return FSendCount.load(); }
  uint32_t ErrorCount() const { return FErrorCount.load(); }
  uint32_t smsResendTimer() const { return FsmsResendTimer.load(); }
  uint32_t smsResendTime() const { return FsmsResendTime; }
  void SetsmsResendTime(uint32_t v) { FsmsResendTime = v; }
  int smsResendTry() const { return FsmsResendTry.load(); }
  int smsResendTries() const { return FsmsResendTries; }
  void SetsmsResendTries(int v) { FsmsResendTries = v; }
  std::string TagValue() const;

  // The sender's storage: the SMS sender device counts the timers down in
  // its port's thread while tag threads trigger, so each is an atomic.
  enum { TS_Triggered, TS_Armed, TS_Sent };
  std::atomic<uint32_t> SenderValue{0};
  std::atomic<bool> TriggerState[3] = {false, false, false};
  void SetDelayTimer(uint32_t v) { FDelayTimer.store(v); }
  void SetSendCount(uint32_t v) { FSendCount.store(v); }
  void SetErrorCount(uint32_t v) { FErrorCount.store(v); }
  void SetsmsResendTimer(uint32_t v) { FsmsResendTimer.store(v); }
  void SetsmsResendTry(int v) { FsmsResendTry.store(v); }
  void SetTagValue(const std::string &v);

private:
  QString TagValueProp() const { return QString::fromStdString(TagValue()); }
  QString ReferencePathProp() const { return QString::fromStdString(GetReferencePath()); }

  TNotifyType FNotifyType = NT_AnyValue;
  double FNotifyConst = 0;
  uint32_t FDelayTime = 15;
  bool FShowTagValue = false;
  std::atomic<uint32_t> FDelayTimer{0};
  std::atomic<uint32_t> FSendCount{0};
  std::atomic<uint32_t> FErrorCount{0};
  std::atomic<uint32_t> FsmsResendTimer{0};
  uint32_t FsmsResendTime = 60;
  std::atomic<int> FsmsResendTry{0};
  int FsmsResendTries = 1;
  mutable std::mutex FTagValueLock;
  std::string FTagValue;
};
