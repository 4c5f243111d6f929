// Value ranges of the mimic components: the range items (TLimit, TLimitBtn,
// TLightColor, TImageItem, TLimit2) and their collections, the form-level
// shared label ranges (TLimitsContainer) and shared pictures
// (TScadaImageList), and the rules by which each kind of component selects
// its item. A range item may watch a tag of its own: it registers the
// component that owns its collection, through that component's counted
// registrations. Ranges are half-open: LowLimit <= v < HighLimit.
#pragma once

#include "base/ScadaTypes.h"
#include "gui/Graphics.h"
#include "rtl/Collections.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TScadaComponent;
class TScadaImageList;
class TTag;

namespace ScadaLimitEnums {
Q_NAMESPACE
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
Q_ENUM_NS(TAlign)
} // namespace ScadaLimitEnums
using TAlign = ScadaLimitEnums::TAlign;
using enum ScadaLimitEnums::TAlign;

// A picture of a range item (empty when null).
class TScadaPicture {
public:
  bool Empty() const { return FImage.isNull(); }
  const QImage &Image() const { return FImage; }
  void SetImage(const QImage &image) { FImage = image; }
  void Clear() { FImage = QImage(); }

private:
  QImage FImage;
};

class TLimitCollection;

class TCustomLimit : public TCollectionItem, public TLegacyPropertyReader {
  Q_OBJECT

public:
  Q_INVOKABLE TCustomLimit();
  // Leaves the item's tag (one unregistration of the owner component).
  ~TCustomLimit() override;

  TLimitCollection *LimitCollection() const;
  TScadaComponent *OwnerComponent() const;

  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  TColor FontColor() const { return FFontColor; }
  void SetFontColor(TColor v);
  // Stored as single precision; compared widened to double.
  float LowLimit() const { return FLowLimit; }
  void SetLowLimit(float v);
  float HighLimit() const { return FHighLimit; }
  void SetHighLimit(float v);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);
  bool Visible() const { return FVisible; }
  void SetVisible(bool v);
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign v);
  int Height() const { return FHeight; }
  void SetHeight(int v);
  int Margin() const { return FMargin; }
  void SetMargin(int v);
  int Mask() const { return FMask; }
  void SetMask(int v) { FMask = v; } // no change signal
  TFlashBits Flash() const { return FFlash; }
  void SetFlash(TFlashBits v) { FFlash = v; } // no change signal
  int FlashBits() const { return FFlashBits; }
  TColor ColorDown() const { return FColorDown; }
  void SetColorDown(TColor v);
  TColor ColorFontDown() const { return FColorFontDown; }
  void SetColorFontDown(TColor v);
  QString Text() const { return FText; }
  void SetText(const QString &v);

  // ---- own tag
  TTag *Tag() const { return FTag; }
  void SetTag(TTag *tag);
  QString TagName() const { return QString::fromStdString(FTagName); }
  void SetTagName(const QString &name);
  int TagID() const { return FTagID; }
  void SetTagID(int id);

  // ---- pictures
  virtual void SetImage(const TScadaPicture *picture);
  virtual const TScadaPicture *GetPicture() const;
  const TScadaPicture *OwnImage() const { return FImage.get(); }

  virtual void Assign(const TCustomLimit *source);
  bool InRange(double v) const { return double(FLowLimit) <= v && v < double(FHighLimit); }
  // The clock step: shift right, reload from Flash at 0; true when bit 0 changed.
  bool FlashStep();
  // Shown in its own look (not in a blink off phase).
  bool FlashOn() const { return FFlash <= 0 || (FFlashBits & 1) != 0; }

  bool ReadLegacyProperty(const std::string &name, const QVariant &value) override;
  void ForgetRegisteredOwner() { FRegisteredOwner = nullptr; }

protected:
  void Signal() { Changed(false); }
  // Align, Height and Margin repaint the owner directly as well.
  void RefreshOwner();

  TColor FColor = clWindow;
  TColor FFontColor = clWindowText;
  float FLowLimit = 0;
  float FHighLimit = 0;
  bool FEnabled = true;
  bool FVisible = true;
  TAlign FAlign = alNone;
  TTag *FTag = nullptr;
  // The component registered for FTag (the collection may be left first).
  TScadaComponent *FRegisteredOwner = nullptr;
  int FHeight = 4;
  int FMargin = 0;
  int FMask = -1;
  std::string FTagName;
  int FTagID = 0;
  std::unique_ptr<TScadaPicture> FImage;
  TColor FColorDown = clBtnFace;
  TColor FColorFontDown = clWindowText;
  QString FText;
  TFlashBits FFlash = 0;
  int FFlashBits = 0;
};

// Declared colour defaults are our system-colour codes (clWindow -16777211,
// clWindowText -16777208, clBtnFace -16777201), so a default colour is not
// written; the older codes (0x80000000 + index) that forms hold read as the
// same colours.
class TLimit : public TCustomLimit {
  Q_OBJECT
  Q_CLASSINFO("default:Color", "-16777211")
  Q_CLASSINFO("default:FontColor", "-16777208")
  Q_CLASSINFO("default:Visible", "1")
  Q_CLASSINFO("default:Enabled", "1")
  Q_CLASSINFO("default:Align", "0")
  Q_CLASSINFO("default:TagID", "0")
  Q_CLASSINFO("default:Height", "4")
  Q_CLASSINFO("default:Flash", "0")
  Q_CLASSINFO("default:Margin", "0")
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(int FontColor READ FontColor WRITE SetFontColor)
  Q_PROPERTY(float LowLimit READ LowLimit WRITE SetLowLimit)
  Q_PROPERTY(float HighLimit READ HighLimit WRITE SetHighLimit)
  Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(ScadaLimitEnums::TAlign Align READ Align WRITE SetAlign)
  Q_PROPERTY(QString TagName READ TagName WRITE SetTagName STORED false)
  Q_PROPERTY(int TagID READ TagID WRITE SetTagID)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(int Flash READ Flash WRITE SetFlash)
  Q_PROPERTY(int Margin READ Margin WRITE SetMargin)

public:
  Q_INVOKABLE TLimit() = default;
};

class TLimitBtn : public TCustomLimit {
  Q_OBJECT
  Q_CLASSINFO("default:ColorUp", "-16777201")
  Q_CLASSINFO("default:ColorFontUp", "-16777208")
  Q_CLASSINFO("default:ColorDown", "-16777201")
  Q_CLASSINFO("default:ColorFontDown", "-16777208")
  Q_CLASSINFO("default:Visible", "1")
  Q_CLASSINFO("default:Enabled", "1")
  Q_CLASSINFO("default:TagID", "0")
  Q_PROPERTY(int ColorUp READ Color WRITE SetColor)
  Q_PROPERTY(int ColorFontUp READ FontColor WRITE SetFontColor)
  Q_PROPERTY(int ColorDown READ ColorDown WRITE SetColorDown)
  Q_PROPERTY(int ColorFontDown READ ColorFontDown WRITE SetColorFontDown)
  Q_PROPERTY(QString Text READ Text WRITE SetText)
  Q_PROPERTY(float LowLimit READ LowLimit WRITE SetLowLimit)
  Q_PROPERTY(float HighLimit READ HighLimit WRITE SetHighLimit)
  Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(QString TagName READ TagName WRITE SetTagName STORED false)
  Q_PROPERTY(int TagID READ TagID WRITE SetTagID)

public:
  Q_INVOKABLE TLimitBtn() { FColor = clBtnFace; }
  void Assign(const TCustomLimit *source) override;
  // Older forms: "Color" and "FontColor" into ColorUp and ColorFontUp
  // ("Color" 0 becomes clBtnFace); "Align", "Height", "Flash" and "Margin"
  // are skipped.
  bool ReadLegacyProperty(const std::string &name, const QVariant &value) override;
};

class TLightColor : public TCustomLimit {
  Q_OBJECT
  Q_CLASSINFO("default:Flash", "0")
  Q_CLASSINFO("default:Mask", "-1")
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(float LowLimit READ LowLimit WRITE SetLowLimit)
  Q_PROPERTY(float HighLimit READ HighLimit WRITE SetHighLimit)
  Q_PROPERTY(int Flash READ Flash WRITE SetFlash)
  Q_PROPERTY(int Mask READ Mask WRITE SetMask)

public:
  Q_INVOKABLE TLightColor() = default;
  // The colour of a new item by its number in the collection (itself
  // included), modulo 8.
  static TColor NewItemColor(int countWithItself);
};

class TImageItem : public TCustomLimit {
  Q_OBJECT
  Q_CLASSINFO("default:Mask", "-1")
  Q_CLASSINFO("default:Flash", "0")
  Q_CLASSINFO("default:ImageIndex", "-1")
  Q_PROPERTY(QImage Image READ ImageProp WRITE SetImageProp)
  Q_PROPERTY(int Mask READ Mask WRITE SetMask)
  Q_PROPERTY(int Flash READ Flash WRITE SetFlash)
  Q_PROPERTY(float LowLimit READ LowLimit WRITE SetLowLimit)
  Q_PROPERTY(float HighLimit READ HighLimit WRITE SetHighLimit)
  Q_PROPERTY(TScadaImageList *ImageList READ ImageList WRITE SetImageList)
  Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)

public:
  Q_INVOKABLE TImageItem();
  // A picture given resets ImageIndex to -1.
  void SetImage(const TScadaPicture *picture) override;
  // Picture ImageIndex of the list when in range, else the own picture.
  const TScadaPicture *GetPicture() const override;
  TScadaImageList *ImageList() const { return FImageList; }
  void SetImageList(TScadaImageList *list);
  int ImageIndex() const { return FImageIndex; }
  // An index >= 0 clears the own picture.
  void SetImageIndex(int index);

private:
  QImage ImageProp() const { return FImage ? FImage->Image() : QImage(); }
  void SetImageProp(const QImage &image);

  TScadaImageList *FImageList = nullptr;
  int FImageIndex = -1;
};

class TLimit2 : public TImageItem {
  Q_OBJECT
  Q_CLASSINFO("default:Color", "-16777211")
  Q_CLASSINFO("default:FontColor", "-16777208")
  Q_CLASSINFO("default:Visible", "1")
  Q_CLASSINFO("default:Enabled", "1")
  Q_CLASSINFO("default:Align", "0")
  Q_CLASSINFO("default:TagID", "0")
  Q_CLASSINFO("default:Height", "4")
  Q_CLASSINFO("default:Margin", "0")
  Q_PROPERTY(int Color READ Color WRITE SetColor)
  Q_PROPERTY(int FontColor READ FontColor WRITE SetFontColor)
  Q_PROPERTY(bool Visible READ Visible WRITE SetVisible)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(ScadaLimitEnums::TAlign Align READ Align WRITE SetAlign)
  Q_PROPERTY(QString TagName READ TagName WRITE SetTagName STORED false)
  Q_PROPERTY(int TagID READ TagID WRITE SetTagID)
  Q_PROPERTY(int Height READ Height WRITE SetHeight)
  Q_PROPERTY(int Margin READ Margin WRITE SetMargin)

public:
  Q_INVOKABLE TLimit2() = default;
};

// ------------------------------------------------------------ collections
class TLimitCollection : public TCollection {
  Q_OBJECT

public:
  TLimitCollection(const QMetaObject *itemClass, TCollectionItemFactory factory, QObject *owner);
  ~TLimitCollection() override;

  QObject *Owner() const { return parent(); }
  // The component whose registrations the items' tags use; cleared when it
  // begins its destruction.
  TScadaComponent *OwnerComponent() const { return FOwnerComponent; }
  void SetOwnerComponent(TScadaComponent *c) { FOwnerComponent = c; }
  // Also makes the items forget the component they registered.
  void DetachOwnerComponent();
  TCustomLimit *Limit(int index) const { return static_cast<TCustomLimit *>(Items(index)); }
  // A copy of every item of source (the item classes must agree).
  void AssignFrom(const TLimitCollection &source);

  std::function<void(TCustomLimit *item)> OnUpdate;
  // Each item's TagID set to itself, so its setter looks the tag up anew.
  void RebindTagIDs();
  // The collection's change notice, as after an added or deleted item.
  void AnnounceChange() { Update(nullptr); }
  // Changes between the two are told once, as one change of the whole
  // collection, when the outermost EndUpdate runs.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();

protected:
  void Update(TCollectionItem *item) override;

private:
  TScadaComponent *FOwnerComponent = nullptr;
  bool FDestroying = false;
  int FUpdateCount = 0;
  bool FUpdatePending = false;
};

class TLimits : public TLimitCollection {
  Q_OBJECT
public:
  explicit TLimits(QObject *owner = nullptr);
  TLimit *GetItem(int i) const { return static_cast<TLimit *>(Items(i)); }
};
class TLimitsBtn : public TLimitCollection {
  Q_OBJECT
public:
  explicit TLimitsBtn(QObject *owner = nullptr);
  TLimitBtn *GetItem(int i) const { return static_cast<TLimitBtn *>(Items(i)); }
};
class TLightColors : public TLimitCollection {
  Q_OBJECT
public:
  explicit TLightColors(QObject *owner = nullptr);
  TLightColor *GetItem(int i) const { return static_cast<TLightColor *>(Items(i)); }
};
class TImageItems : public TLimitCollection {
  Q_OBJECT
public:
  explicit TImageItems(QObject *owner = nullptr);
  TImageItem *GetItem(int i) const { return static_cast<TImageItem *>(Items(i)); }
};
class TLimits2 : public TLimitCollection {
  Q_OBJECT
public:
  explicit TLimits2(QObject *owner = nullptr);
  TLimit2 *GetItem(int i) const { return static_cast<TLimit2 *>(Items(i)); }
};

// ----------------------------------------------------- TLimitsContainer
// Label ranges shared on a form: every change is copied into each label's
// collection that refers to the container.
class TLimitsContainer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(TLimits *Limits READ Limits)

public:
  explicit TLimitsContainer(QObject *owner = nullptr);
  ~TLimitsContainer() override;
  TLimits *Limits() const { return FLimits; }
  void SetTLimits(const TLimits *limits); // a copy
  int AddRef(TLimits *collection);        // index; the existing one when present
  void RemoveRef(TLimits *collection);
  const std::vector<TLimits *> &RefList() const { return FRefList; }
  void UpdateProc(TCustomLimit *item);

private:
  QObject *FControl; // owned, the owner of FLimits
  TLimits *FLimits;
  std::vector<TLimits *> FRefList;
};

// ------------------------------------------------------ TScadaImageList
class TScadaImageList : public QObject {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_PROPERTY(TImageItems *Images READ Images)

public:
  explicit TScadaImageList(QObject *owner = nullptr);
  ~TScadaImageList() override;
  TImageItems *Images() const { return FImages; }
  void SetImages(const TImageItems *images);
  int getCount() const;
  // Picture index, or the empty picture when out of range.
  const TScadaPicture *GetPicture(int index) const;
  void AddUser(TScadaComponent *user);
  void RemoveUser(TScadaComponent *user);
  const std::vector<TScadaComponent *> &Users() const { return FUsers; }
  void SetLoading(bool value) { FLoading = value; }
  void OnImagesUpdate(TCustomLimit *item);

private:
  TImageItems *FImages;
  TScadaPicture FEmptyImage;
  std::vector<TScadaComponent *> FUsers;
  bool FLoading = false;
};

// ----------------------------------------------------- selection rules
// Lamp, shape and picture: the first item with Low <= (round(v) and Mask) < High.
int SelectMaskedItem(const TLimitCollection &items, double v);
// Gauge: the first enabled item with Low <= v < High.
int SelectGaugeItem(const TLimitCollection &items, double v);
// Label: the last enabled match (an item with its own tag tests that tag's
// value); a blinking item in its off phase clears the selection. -1: none.
int SelectLabelItem(const TLimitCollection &items, double v);
// Check box (goodOwnTagOnly) and speed button: every match in order; an item
// tests its own tag's value (check box: only while its quality is good,
// else it never matches), else v (NaN matches nothing).
std::vector<int> SelectEveryItem(const TLimitCollection &items, double v, bool goodOwnTagOnly);
