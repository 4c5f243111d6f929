/*
 * Implements the range items, their collections, the form-wide shared label ranges and picture
 * list, and the rules that pick an item for a value. Each setter stores a value only when it
 * differs and then signals the change; the collection's Update holds that notice back between
 * BeginUpdate and EndUpdate, drops it while the collection is being destroyed, and otherwise
 * passes it to OnUpdate, to the owner component's RangesChanged, or to a repaint of the owning
 * widget. An item with its own tag registers the collection's owner component and remembers which
 * component it registered, so the later removal goes to that same component. TLimitsContainer and
 * TScadaImageList put their own handler in OnUpdate: the container copies its ranges into every
 * referring label collection, and the list tells the components that use its pictures.
 */
#include "base/ScadaLimits.h"

#include "HWUtilsFiles.h"
#include "base/ScadaUtils.h"
#include "base/ScadaComponent.h"
#include "rtl/SysUtils.h"
#include "tags/HWTags.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Assigns only on a real change and reports whether it did, so setting the same value twice
// signals only once.
template <class T> bool Store(T &field, const T &value) {
  if (field == value)
    return false;
  field = value;
  return true;
}

// (round(v) and mask) as a number, for the masked range test: the defined
// 64-bit rounding with the mask sign-extended, so values of 2^31 and above
// (a DWord tag with bit 31 set) and negative ones keep their low bits.
double Masked(double v, int mask) {
  // Example: v = 7.2 with mask 3 gives Round 7, and 7 & 3 = 3, so an item with range [3, 4)
  // matches; mask -1 becomes all ones and keeps the rounded value whole.
  return static_cast<double>(Round(v) & static_cast<int64_t>(mask));
}

} // namespace

// ---------------------------------------------------------- TCustomLimit

TCustomLimit::TCustomLimit() = default;

TCustomLimit::~TCustomLimit() {
  // The removal goes to the component that registered the tag, not to OwnerComponent(). After
  // DetachOwnerComponent, FRegisteredOwner is null and nothing is removed.
  if (FTag && FRegisteredOwner)
    FRegisteredOwner->Registrations().Remove(FTag);
  FTag = nullptr;
}

TLimitCollection *TCustomLimit::LimitCollection() const {
  // Null when the item belongs to no collection or to one that is not a TLimitCollection.
  return qobject_cast<TLimitCollection *>(Collection());
}

TScadaComponent *TCustomLimit::OwnerComponent() const {
  TLimitCollection *c = LimitCollection();
  return c ? c->OwnerComponent() : nullptr;
}

void TCustomLimit::RefreshOwner() {
  Logged("TCustomLimit.RefreshOwner", [&] {
    if (TScadaComponent *owner = OwnerComponent())
      owner->update();
  });
}

// Older forms hold system colours as 0x80000000 + index: the same colour.
void TCustomLimit::SetColor(TColor v) {
  // The colour is normalized before the comparison, so an older code for the colour already held
  // counts as no change and sends no signal.
  if (Store(FColor, NormalizeColor(v)))
    Signal();
}
void TCustomLimit::SetFontColor(TColor v) {
  if (Store(FFontColor, NormalizeColor(v)))
    Signal();
}
void TCustomLimit::SetLowLimit(float v) {
  if (Store(FLowLimit, v))
    Signal();
}
void TCustomLimit::SetHighLimit(float v) {
  if (Store(FHighLimit, v))
    Signal();
}
void TCustomLimit::SetEnabled(bool v) {
  if (Store(FEnabled, v))
    Signal();
}
void TCustomLimit::SetVisible(bool v) {
  if (Store(FVisible, v))
    Signal();
}
void TCustomLimit::SetAlign(TAlign v) {
  if (Store(FAlign, v)) {
    // The owner is repainted before the collection is told; this happens only when the collection
    // has an owner component.
    RefreshOwner();
    Signal();
  }
}
void TCustomLimit::SetHeight(int v) {
  if (Store(FHeight, v)) {
    RefreshOwner();
    Signal();
  }
}
void TCustomLimit::SetMargin(int v) {
  if (Store(FMargin, v)) {
    RefreshOwner();
    Signal();
  }
}
void TCustomLimit::SetColorDown(TColor v) {
  if (Store(FColorDown, NormalizeColor(v)))
    Signal();
}
void TCustomLimit::SetColorFontDown(TColor v) {
  if (Store(FColorFontDown, NormalizeColor(v)))
    Signal();
}
void TCustomLimit::SetText(const QString &v) {
  if (Store(FText, v))
    Signal();
}

// The old tag is removed from the component that registered it, and the new tag is registered with
// the current owner component. With no owner, the tag is held but not registered, and
// FRegisteredOwner stays null so nothing is removed later. A null tag keeps FTagName and FTagID.
// Setting the same tag again removes one registration and adds one, so the count stays balanced.
void TCustomLimit::SetTag(TTag *tag) {
  if (FTag && FRegisteredOwner)
    FRegisteredOwner->Registrations().Remove(FTag);
  FRegisteredOwner = nullptr;
  FTag = tag;
  if (tag) {
    FTagName = GetParentedName(tag);
    FTagID = tag->GetID();
    if (TScadaComponent *owner = OwnerComponent()) {
      owner->Registrations().Add(tag);
      FRegisteredOwner = owner;
    }
  }
}

void TCustomLimit::SetTagName(const QString &name) {
  const std::string n = name.toStdString();
  SetTag(n.empty() ? nullptr : FindTagByName(n));
  // Set after SetTag, so it holds the name as given rather than the parented name, and it survives
  // a lookup that found no tag.
  FTagName = n;
}

void TCustomLimit::SetTagID(int id) {
  // Stored first, so an ID whose lookup yields no tag is still kept; when a tag is found, SetTag
  // overwrites it with that tag's own ID.
  FTagID = id;
  SetTag(FindTagByID(id));
}

void TCustomLimit::SetImage(const TScadaPicture *picture) {
  // The picture is copied into the item's own storage, never kept by pointer. A null picture
  // clears an existing own picture and creates none. The signal below is sent even when nothing
  // changed.
  if (picture && !FImage)
    FImage = std::make_unique<TScadaPicture>();
  if (FImage) {
    if (picture)
      *FImage = *picture;
    else
      FImage->Clear();
  }
  Signal();
}

const TScadaPicture *TCustomLimit::GetPicture() const {
  return FImage.get();
}

void TCustomLimit::Assign(const TCustomLimit *source) {
  if (!source || source == this)
    return;
  Logged("TCustomLimit.Assign", [&] {
    // The fields are copied directly rather than through the setters, so no per-field signals go
    // out; one Signal at the end covers the whole copy. Mask, the down colours and Text are not
    // copied here.
    FAlign = source->FAlign;
    FColor = source->FColor;
    FFontColor = source->FFontColor;
    FFlash = source->FFlash;
    FHeight = source->FHeight;
    FLowLimit = source->FLowLimit;
    FHighLimit = source->FHighLimit;
    FMargin = source->FMargin;
    // Through SetTag, so the owner is registered for the copied tag.
    SetTag(source->FTag);
    // Copied after SetTag, because SetTag with a null tag would leave this item's old ID and name
    // in place.
    FTagID = source->FTagID;
    FTagName = source->FTagName;
    FVisible = source->FVisible;
    FEnabled = source->FEnabled;
    if (source->FImage || FImage) {
      if (!FImage)
        FImage = std::make_unique<TScadaPicture>();
      if (source->FImage)
        *FImage = *source->FImage;
      else
        FImage->Clear();
    }
  });
  Signal();
}

// Example: Flash 5 (binary 101), starting from 0: the first step reloads 5 (bit 0 goes from 0 to
// 1, returns true), then 2 (true), 1 (true), then 5 again (bit 0 stays 1, returns false). Bit 0
// therefore repeats Flash's bits from low to high. When Flash is 0 or less, the bits drain to 0.
bool TCustomLimit::FlashStep() {
  const int old = FFlashBits;
  FFlashBits >>= 1;
  if (FFlashBits == 0 && FFlash > 0)
    FFlashBits = FFlash;
  return ((old ^ FFlashBits) & 1) != 0;
}

bool TCustomLimit::ReadLegacyProperty(const std::string &, const QVariant &) {
  // The base class takes no older property by hand: it returns false for every name.
  return false;
}

// ------------------------------------------------------------- TLimitBtn

void TLimitBtn::Assign(const TCustomLimit *source) {
  // Taken through the accessors before the base Assign, so that Assign's single Signal covers
  // these fields too.
  if (source) {
    FColorDown = source->ColorDown();
    FColorFontDown = source->ColorFontDown();
    FText = source->Text();
  }
  TCustomLimit::Assign(source);
}

bool TLimitBtn::ReadLegacyProperty(const std::string &name, const QVariant &value) {
  if (name == "Color") {
    TColor c = ReadLegacyColor(value);
    FColor = c == 0 ? clBtnFace : c;
    return true;
  }
  if (name == "FontColor") {
    FFontColor = ReadLegacyColor(value);
    return true;
  }
  // These names are accepted and their values dropped, so an older form that holds them still
  // reads; any other name returns false.
  return name == "Align" || name == "Height" || name == "Flash" || name == "Margin";
}

// ----------------------------------------------------------- TLightColor

TColor TLightColor::NewItemColor(int countWithItself) {
  static constexpr TColor table[8] = {clSilver, clGreen, 0x00FFFF, clBlack,
                                      0xFF0000, clLime,  clRed,    clWhite};
  // The double modulo keeps zero and negative counts within 0..7. Examples: 1 gives clGreen, 0 and
  // 8 give clSilver, -1 gives clWhite.
  return table[((countWithItself % 8) + 8) % 8];
}

// ------------------------------------------------------------ TImageItem

TImageItem::TImageItem() {
  // Created up front, so SetImage copies into this picture and ImageProp has something to read.
  FImage = std::make_unique<TScadaPicture>();
}

void TImageItem::SetImage(const TScadaPicture *picture) {
  if (picture)
    FImageIndex = -1;
  TCustomLimit::SetImage(picture);
}

void TImageItem::SetImageProp(const QImage &image) {
  TScadaPicture p;
  p.SetImage(image);
  SetImage(&p);
}

const TScadaPicture *TImageItem::GetPicture() const {
  // An index outside the list falls back to the own picture, which may be empty because
  // SetImageIndex cleared it.
  if (FImageList && FImageIndex >= 0 && FImageIndex < FImageList->getCount())
    return FImageList->GetPicture(FImageIndex);
  return FImage.get();
}

void TImageItem::SetImageList(TScadaImageList *list) {
  // With no owner component only the pointer changes, so no user is added or removed. Setting the
  // same list again touches neither the old nor the new user registration.
  TScadaComponent *owner = OwnerComponent();
  if (owner && FImageList && FImageList != list)
    FImageList->RemoveUser(owner);
  if (owner && list && list != FImageList)
    list->AddUser(owner);
  FImageList = list;
}

void TImageItem::SetImageIndex(int index) {
  FImageIndex = index;
  // A negative index keeps the own picture. The signal is sent on every call.
  if (index >= 0 && FImage)
    FImage->Clear();
  Signal();
}

// ------------------------------------------------------ TLimitCollection

TLimitCollection::TLimitCollection(const QMetaObject *itemClass, TCollectionItemFactory factory,
                                   QObject *owner)
    : TCollection(itemClass, std::move(factory), owner) {}

TLimitCollection::~TLimitCollection() {
  // The items leave their tags while the owner is still known.
  OnUpdate = nullptr;
  FDestroying = true;
  Clear();
}

void TLimitCollection::DetachOwnerComponent() {
  FOwnerComponent = nullptr;
  // Otherwise the items would later unregister from a component that is already being destroyed.
  for (int i = 0; i < Count(); ++i)
    Limit(i)->ForgetRegisteredOwner();
}

void TLimitCollection::AssignFrom(const TLimitCollection &source) {
  if (&source == this)
    return;
  // OnUpdate is set aside so that neither Clear nor each added item calls it. The single Update
  // after it is restored reports the whole copy once.
  auto saved = std::move(OnUpdate);
  OnUpdate = nullptr;
  Clear();
  for (int i = 0; i < source.Count(); ++i)
    Logged("TLimitCollection.Assign", [&] {
      auto *item = static_cast<TCustomLimit *>(Add());
      item->Assign(source.Limit(i));
    });
  OnUpdate = std::move(saved);
  Update(nullptr);
}

void TLimitCollection::EndUpdate() {
  // An EndUpdate with the count already at zero is ignored. Example: Begin, Begin, a change, End
  // (count 1, still held), End (count 0, one Update).
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FUpdatePending) {
    FUpdatePending = false;
    Update(nullptr);
  }
}

void TLimitCollection::Update(TCollectionItem *item) {
  if (FDestroying)
    return;
  if (FUpdateCount > 0) {
    FUpdatePending = true;
    return;
  }
  Logged("TLimitCollection.Update", [&] {
    // Only one receiver is told, in this order: OnUpdate first, then the owner component's
    // RangesChanged, then a repaint of the owning widget.
    if (OnUpdate)
      OnUpdate(static_cast<TCustomLimit *>(item));
    else if (FOwnerComponent)
      FOwnerComponent->RangesChanged();
    else if (auto *w = qobject_cast<QWidget *>(Owner()))
      w->update();
  });
}

TLimits::TLimits(QObject *owner)
    : TLimitCollection(&TLimit::staticMetaObject, FactoryOf<TLimit>(), owner) {}
TLimitsBtn::TLimitsBtn(QObject *owner)
    : TLimitCollection(&TLimitBtn::staticMetaObject, FactoryOf<TLimitBtn>(), owner) {}
TLightColors::TLightColors(QObject *owner)
    : TLimitCollection(
          &TLightColor::staticMetaObject,
          [this] {
            auto *item = new TLightColor();
            // The count passed includes the new item, so its colour follows its number in the
            // collection.
            item->SetColor(TLightColor::NewItemColor(Count() + 1));
            return item;
          },
          owner) {}
TImageItems::TImageItems(QObject *owner)
    : TLimitCollection(&TImageItem::staticMetaObject, FactoryOf<TImageItem>(), owner) {}
TLimits2::TLimits2(QObject *owner)
    : TLimitCollection(&TLimit2::staticMetaObject, FactoryOf<TLimit2>(), owner) {}

// ------------------------------------------------------ TLimitsContainer

TLimitsContainer::TLimitsContainer(QObject *owner) : QObject(owner) {
  FControl = new QObject(this);
  // The ranges are parented to the internal object, not to the container. Their change notices
  // therefore reach only OnUpdate.
  FLimits = new TLimits(FControl);
  FLimits->OnUpdate = [this](TCustomLimit *item) { UpdateProc(item); };
}

TLimitsContainer::~TLimitsContainer() {
  // Cleared before QObject deletes the children, so destroying the ranges does not call back into
  // this container while it is being torn down.
  FLimits->OnUpdate = nullptr;
  FRefList.clear();
}

void TLimitsContainer::SetTLimits(const TLimits *limits) {
  if (limits)
    FLimits->AssignFrom(*limits);
}

int TLimitsContainer::AddRef(TLimits *collection) {
  // A collection already in the list keeps its index and is not added twice. Indices of later
  // entries shift after a RemoveRef.
  auto it = std::find(FRefList.begin(), FRefList.end(), collection);
  if (it != FRefList.end())
    return static_cast<int>(it - FRefList.begin());
  FRefList.push_back(collection);
  return static_cast<int>(FRefList.size()) - 1;
}

void TLimitsContainer::RemoveRef(TLimits *collection) {
  FRefList.erase(std::remove(FRefList.begin(), FRefList.end(), collection), FRefList.end());
}

void TLimitsContainer::UpdateProc(TCustomLimit *) {
  // The whole collection is copied into every referring label collection, whichever item changed.
  for (TLimits *ref : FRefList)
    Logged("TLimitsContainer.UpdateProc", [&] { ref->AssignFrom(*FLimits); });
}

// ------------------------------------------------------- TScadaImageList

TScadaImageList::TScadaImageList(QObject *owner) : QObject(owner) {
  FImages = new TImageItems(this);
  FImages->OnUpdate = [this](TCustomLimit *item) { OnImagesUpdate(item); };
}

TScadaImageList::~TScadaImageList() {
  FImages->OnUpdate = nullptr;
  FUsers.clear();
}

void TScadaImageList::SetImages(const TImageItems *images) {
  if (images)
    FImages->AssignFrom(*images);
}

int TScadaImageList::getCount() const {
  return FImages ? FImages->Count() : 0;
}

const TScadaPicture *TScadaImageList::GetPicture(int index) const {
  // Never returns null: an index outside the list, or an item without a picture, gives the empty
  // picture.
  if (index < 0 || index >= getCount())
    return &FEmptyImage;
  const TScadaPicture *p = FImages->Limit(index)->GetPicture();
  return p ? p : &FEmptyImage;
}

void TScadaImageList::AddUser(TScadaComponent *user) {
  if (!user || std::find(FUsers.begin(), FUsers.end(), user) != FUsers.end())
    return;
  FUsers.push_back(user);
  // Drops the user when it is destroyed, so the list keeps no pointer to a component that is gone.
  // RemoveUser only compares pointers.
  connect(user, &QObject::destroyed, this,
          [this, user] { RemoveUser(user); }); // the platform's removal notice
}

void TScadaImageList::RemoveUser(TScadaComponent *user) {
  FUsers.erase(std::remove(FUsers.begin(), FUsers.end(), user), FUsers.end());
}

void TScadaImageList::OnImagesUpdate(TCustomLimit *) {
  // While SetLoading(true) is in effect, no user is told of changes.
  if (FLoading)
    return;
  // Iterates over a copy, because RangesChanged may add or remove users. A null entry or an
  // exception stops the remaining notices.
  for (TScadaComponent *user : std::vector<TScadaComponent *>(FUsers)) {
    if (!user)
      break;
    try {
      user->RangesChanged();
    } catch (const std::exception &e) {
      WriteLog(std::string("TScadaImageList.OnImagesUpdate except: ") + e.what());
      break;
    }
  }
}

// ----------------------------------------------------- selection rules

int SelectMaskedItem(const TLimitCollection &items, double v) {
  // The first match wins and Enabled is ignored.
  for (int i = 0; i < items.Count(); ++i) {
    const TCustomLimit *item = items.Limit(i);
    if (item->InRange(Masked(v, item->Mask())))
      return i;
  }
  return -1;
}

int SelectGaugeItem(const TLimitCollection &items, double v) {
  for (int i = 0; i < items.Count(); ++i) {
    const TCustomLimit *item = items.Limit(i);
    if (item->Enabled() && item->InRange(v))
      return i;
  }
  return -1;
}

int SelectLabelItem(const TLimitCollection &items, double v) {
  // The last match wins. Example: items [0, 10) and [5, 20) with v = 7 select 1; if item 1 is in
  // its blink off phase, the result is -1 even though item 0 matched.
  int selected = -1;
  for (int i = 0; i < items.Count(); ++i) {
    const TCustomLimit *item = items.Limit(i);
    if (!item->Enabled())
      continue;
    const double x = item->Tag() ? item->Tag()->Value() : v;
    if (item->InRange(x))
      selected = item->FlashOn() ? i : -1;
  }
  return selected;
}

std::vector<int> SelectEveryItem(const TLimitCollection &items, double v, bool goodOwnTagOnly) {
  // Comparisons with NaN are false, so a NaN value selects nothing unless an item's own tag
  // supplies a value.
  std::vector<int> result;
  for (int i = 0; i < items.Count(); ++i) {
    const TCustomLimit *item = items.Limit(i);
    TTag *tag = item->Tag();
    // An own tag that is not good says nothing about the range (check box).
    if (tag && goodOwnTagOnly && tag->Quality() != Q_GOOD)
      continue;
    if (item->InRange(tag ? tag->Value() : v))
      result.push_back(i);
  }
  return result;
}

void TLimitCollection::RebindTagIDs() {
  // Each lookup runs through SetTag, which registers a found tag with the current owner component.
  for (int i = 0; i < Count(); ++i)
    Limit(i)->SetTagID(Limit(i)->TagID());
}
