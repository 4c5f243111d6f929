// Tag directories, folders and links: see HWTagDirs.h.
#include "tags/HWTagDirs.h"

#include "HWUtilsDialogs.h"
#include "HWUtilsStreams.h"
#include "ImgListUnit.h"
#include "ScadaSync.h"
#include "engine/HWSystemDevice.h"
#include "gui/Messages.h"
#include "gui/ScadaMessages.h"
#include "items/HWClassRegistry.h"
#include "items/HWRoots.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

// Defines the tree items for tag directories, for link folders (plain, trend and SMS) and for the
// links those folders hold, plus the helpers they share. Tag directories hold tags and further
// directories, and they pass the archived flag down to everything below them. A folder takes an
// item through AddChildEx, which wraps a tag in a new link of the folder's LinkClass and refuses a
// tag that a sibling link already refers to. A link keeps both a pointer and an ID for its target:
// it rebinds by ID on IC_ADDED, passes IC_CHANGED on, and drops and reports the target when it is
// deleted. Trend folders and trend links draw their own icons into the shared configuration image
// list and reuse indices that other items gave back through one mutex-guarded free list.
constexpr const char *kDeletedReferenceText = "\"%s\" содержит ссылку на удаленный \"%s\"";
constexpr int kLinkImage = 76;

// Null when the current system root is not a TSystemDevice; callers then skip logging or use a
// null base for paths.
TSystemDevice *CurrentSystem() {
  return dynamic_cast<TSystemDevice *>(GetCurrentSysRoot());
}

// A null class inherits from nothing, so it is refused.
bool Inherits(THWItemClass cls, const THWItemClassInfo &base) {
  return cls && cls->InheritsFrom(&base);
}

// Matches cls or any class up its Base chain by name; a null class matches nothing.
bool ClassNamed(THWItemClass cls, const char *name) {
  for (THWItemClass c = cls; c; c = c->Base)
    if (c->Name == name)
      return true;
  return false;
}

// A lost reference goes to the log once per referring item, never during the
// editor's cut.
void ReportLostReference(const std::string &referrer, const std::string &lost) {
  TSystemDevice *sys = CurrentSystem();
  // Also silent when there is no system device to log through.
  if (!sys || sys->CutPending())
    return;
  // The referring item comes first in the message and the lost item second.
  const std::string text = Format(kDeletedReferenceText, referrer, lost);
  SendToMainWindow(WM_LOG_ERROR, TextParam(text.c_str()), 0);
}

// A tag is shown by its parented name; any other item is shown by its path from the current
// system.
std::string ReferenceText(THWItem *item) {
  if (auto *tag = dynamic_cast<TTag *>(item))
    return GetParentedName(tag);
  return GetItemPath(item, CurrentSystem());
}

// item is reference or one of its ancestors, by object or by ID.
bool IsReferenceOrAncestor(const THWItem *item, const THWItem *reference) {
  // Walks up from reference through its parents. The ID test is skipped when item's ID is 0, so an
  // item without an ID matches only by identity.
  for (const THWItem *a = reference; a; a = a->Parent())
    if (a == item || (item->GetID() != 0 && a->GetID() == item->GetID()))
      return true;
  return false;
}

// Windows MulDiv: the product over the divisor, halves away from zero.
int MulDiv(int a, int b, int c) {
  // Example: MulDiv(14, 3, 4) is 10.5 and rounds to 11, while MulDiv(16, 3, 4) is exactly 12.
  return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

QColor ToQColor(TColor c) {
  QColor q = ColorToQColor(ColorToRGB(NormalizeColor(c)));
  // An invalid or fully transparent result is drawn as opaque black instead.
  if (!q.isValid() || q.alpha() == 0)
    q = QColor(0, 0, 0);
  return q;
}

// The tree icon of a trend folder or link: a clBtnFace border, the back
// colour inside, then grid or pen drawn by paint over the inner rectangle.
template <class Paint> QImage DrawTrendImage(TColor back, Paint paint) {
  TImageList *list = GetCfgImageList();
  // The image follows the shared list's size, so it can be stored there; it falls back to 16×16
  // when there is no list.
  const int w = list ? list->Width() : 16, h = list ? list->Height() : 16;
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(ToQColor(clBtnFace));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  // The one-pixel border leaves, for 16×16, an inner rectangle of 14×14 at (1,1).
  const QRect inner(1, 1, w - 2, h - 2);
  p.fillRect(inner, ToQColor(back));
  // The clip keeps the paint callback from drawing over the border.
  p.setClipRect(inner);
  paint(p, inner);
  p.end();
  return image;
}

// Images given back by freed or reloaded trend items; the next item that
// draws its own takes one of them, so reloading a configuration again and
// again does not grow the shared list.
struct TFreeTrendImages {
  std::mutex Lock;
  const TImageList *List = nullptr; // the list the numbers belong to
  // Returned indices for List, taken back from the end of the vector.
  std::vector<int> Numbers;
};

TFreeTrendImages &FreeTrendImages() {
  // Never freed: trees may still go away while statics are destroyed.
  static TFreeTrendImages *free = new TFreeTrendImages;
  return *free;
}

// Puts image into the shared list in place of the item's earlier one, in a
// freed place, or at the end; the number goes into the item's own-image field.
void StoreTrendImage(THWItem &item, const QImage &image) {
  TImageList *list = GetCfgImageList();
  if (!list)
    return;
  // An item keeps its earlier index while that index is still inside the list.
  int number = item.OwnImage();
  if (number < 0 || number >= list->Count()) {
    number = -1;
    TFreeTrendImages &free = FreeTrendImages();
    std::lock_guard<std::mutex> g(free.Lock);
    // Numbers kept for another list mean nothing in this one, so they are dropped.
    if (free.List != list) {
      free.Numbers.clear();
      free.List = list;
    }
    // Candidates at or past Count() are thrown away because the list has shrunk; the loop stops at
    // the first one that fits.
    while (number < 0 && !free.Numbers.empty()) {
      const int candidate = free.Numbers.back();
      free.Numbers.pop_back();
      if (candidate < list->Count())
        number = candidate;
    }
  }
  // A found index is overwritten in place; otherwise the list grows by one entry.
  if (number >= 0)
    list->Replace(number, image, QImage());
  else
    number = list->Add(image);
  item.SetOwnImage(number);
}

// The item's image is no longer its own: -1 until drawn again.
void ReleaseTrendImage(THWItem &item) {
  const int number = item.OwnImage();
  // The field is cleared first, so the next GetImageIndex draws and stores the image again.
  item.SetOwnImage(-1);
  if (number < 0)
    return;
  TFreeTrendImages &free = FreeTrendImages();
  std::lock_guard<std::mutex> g(free.Lock);
  // Until StoreTrendImage has seen a list, there is nothing to reuse, so the number is dropped.
  if (free.List)
    free.Numbers.push_back(number);
}

// MakeLink picks an entry by the folder's child count modulo 16.
const TColor kPenColours[16] = {0x0000FF, 0x00FF00, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
                                0xFF0000, 0x008000, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF00FF,
                                0xFFFF00, 0xFFFFFF, 0xFF0000, 0x008000};

} // namespace

// ------------------------------------------------------------------ TTagDir
SCADA_DEFINE_HWITEM_CLASS(TTagDir, THWItem)

TTagDir::TTagDir(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

std::string TTagDir::ClassDescription(THWItemClass) {
  return "Каталог тегів";
}

std::string TTagDir::DefaultName(THWItemClass, int32_t id) {
  return Format("Каталог тегів_%d", id + 1);
}

// Only tags and tag directories, including their subclasses.
bool TTagDir::CanAddChild(THWItemClass, THWItemClass childClass) {
  return Inherits(childClass, TTag::StaticClass()) || Inherits(childClass, TTagDir::StaticClass());
}

bool TTagDir::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return Inherits(parentClass, TTagsRoot::StaticClass()) ||
         Inherits(parentClass, TTagDir::StaticClass());
}

void TTagDir::SetName(const std::string &value) {
  // Single quotes become double quotes before the name is stored.
  const std::string requested = StringReplaceAll(value, "'", "\"");
  const std::string old = StoredName();
  THWItem::SetName(requested);
  if (StoredName() != old)
    TTagIndexAccess::ClearNameIndex(); // parented names below it changed
  // Fires when the request differed from the old name but the base setter did not store it as
  // given; a rename stored exactly as requested raises no notice here.
  if (requested != old && StoredName() != requested)
    Changed(this, IC_TAG_RENAMED);
}

// Used by Init after loading, because the setters only store file names while the tree is loading.
// The sound path is stripped of the base folder in place.
void ReapplyItemFiles(THWItem *item, std::string &nameFromFile, std::string *soundFile) {
  if (!nameFromFile.empty())
    ApplyNameFile(nameFromFile, item);
  // The setters skip a value equal to the stored one; the stored name is
  // taken as new here, which leaves it the setters' prefix rule.
  if (soundFile)
    *soundFile = StripSoundBaseFolder(*soundFile);
}

void TTagDir::Init() {
  // The base Init runs first, then the name file and the sound path are applied again.
  THWItem::Init();
  std::string sound = SoundFile();
  ReapplyItemFiles(this, FNameFromFile, &sound);
  // FSoundFile is written only under FSoundLock, as in SetSoundFile.
  std::lock_guard<std::mutex> g(FSoundLock);
  FSoundFile = sound;
}

int TTagDir::GetImageIndex() {
  return 0;
}

// Recursive: nested directories pass the value on to their own children, tags take it, and other
// children are left alone.
void TTagDir::SetArchived(bool value) {
  FArchived = value;
  // This directory's child list stays locked for the whole descent; each nested directory locks
  // its own list in turn.
  std::lock_guard<TItemList> guard(Children());
  for (THWItem *child : Children().Items()) {
    if (auto *dir = dynamic_cast<TTagDir *>(child))
      dir->SetArchived(value);
    else if (auto *tag = dynamic_cast<TTag *>(child))
      tag->SetArchived(value);
  }
}

void TTagDir::SetNameFromFile(const std::string &value) {
  const std::string name = Trim(value);
  // The value is compared after trimming, so a change in whitespace alone is a no-op.
  if (name == FNameFromFile)
    return;
  FNameFromFile = name;
  // While the tree is loading the name is only stored; Init applies it later through
  // ReapplyItemFiles.
  if (!name.empty() && !TreeLoading())
    ApplyNameFile(FNameFromFile, this);
}

void TTagDir::SetSoundFile(const std::string &value) {
  // The raw value is compared with the stored one, and only then stripped of the base folder and
  // stored.
  if (value == SoundFile())
    return;
  const std::string stored = StripSoundBaseFolder(value);
  std::lock_guard<std::mutex> g(FSoundLock);
  FSoundFile = stored;
}

void RegisterTagDirClasses() {
  // Seven classes are registered; the bases TCustomFolder and TCustomItemLink are not in the list.
  for (THWItemClass cls :
       {&TTagDir::StaticClass(), &TFolder::StaticClass(), &TSMSFolder::StaticClass(),
        &TTrandFolder::StaticClass(), &TItemLink::StaticClass(), &TTrandItemLink::StaticClass(),
        &TSMSItemLink::StaticClass()})
    RegisterHWClass(cls);
}

// ------------------------------------------------------------ TCustomFolder
SCADA_DEFINE_HWITEM_CLASS(TCustomFolder, THWItem)

TCustomFolder::TCustomFolder(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

std::string TCustomFolder::ClassDescription(THWItemClass) {
  return "Папка посилань";
}

std::string TCustomFolder::DefaultName(THWItemClass, int32_t id) {
  return Format("Папка%d", id + 1);
}

// The base folder refuses every child class; subclasses widen this.
bool TCustomFolder::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

// Likewise it fits under no parent, so only subclasses can be placed.
bool TCustomFolder::CanBeChildOf(THWItemClass, THWItemClass, THWItem *) {
  return false;
}

int TCustomFolder::GetImageIndex() {
  return 0;
}

bool TCustomFolder::AcceptsItem(THWItem *item) {
  if (!item)
    return false;
  auto *newLink = dynamic_cast<TCustomItemLink *>(item);
  // SMS links skip the duplicate check, so one tag may have several SMS links in the same folder.
  const bool checkLink = newLink && !dynamic_cast<TSMSItemLink *>(item);
  auto *tag = dynamic_cast<TTag *>(item);
  // Items that are neither a non-SMS link nor a tag are accepted unchecked.
  if (!checkLink && !tag)
    return true;
  std::lock_guard<TItemList> guard(Children());
  // Only direct children are checked, not links in subfolders.
  for (THWItem *child : Children().Items()) {
    auto *link = dynamic_cast<TCustomItemLink *>(child);
    // Links without a bound target, and the item itself, cannot clash.
    if (!link || link == item || !link->Reference())
      continue;
    if (tag && link->Reference() == tag)
      return false;
    // A link clashes when it shares the target pointer or the stored reference ID with a sibling
    // link.
    if (checkLink && ((newLink->Reference() && newLink->Reference() == link->Reference()) ||
                      newLink->ReferenceID() == link->ReferenceID()))
      return false;
  }
  return true;
}

TCustomItemLink *TCustomFolder::MakeLink(THWItem *) {
  // Makes an unnamed instance of the folder's LinkClass; the reference argument is not used here.
  return static_cast<TCustomItemLink *>(LinkClass()->Create({}));
}

int TCustomFolder::AddChildEx(THWItem *&item, bool checkName, bool keepID, bool uniqueByTreeSearch,
                              bool linkFlag) {
  if (!item)
    return -1;
  // An item that is already a child returns its current index and nothing is added.
  if (int index = item->Parent() == this ? IndexOfChild(item) : -1; index >= 0)
    return index;
  // Subfolders are added as themselves unless linkFlag is set.
  if (dynamic_cast<TCustomFolder *>(item) && !linkFlag)
    return THWItem::AddChildEx(item, checkName, keepID, uniqueByTreeSearch, linkFlag);

  TCustomItemLink *link = nullptr;
  // keepID covers items arriving with their IDs, such as links being read or a pasted copy of a
  // tag.
  if (keepID) {
    auto *copy = dynamic_cast<TTag *>(item);
    if (!copy) {
      if (!AcceptsItem(item))
        return -1;
      // A read link with a stored ID is bound to whatever item the root finds by that ID.
      if (auto *read = dynamic_cast<TCustomItemLink *>(item))
        if (read->ReferenceID() != 0)
          if (THWItem *reference = GetRoot()->FindByID(read->ReferenceID()))
            read->SetReference(reference);
      return THWItem::AddChildEx(item, checkName, keepID, uniqueByTreeSearch, linkFlag);
    }
    // A pasted copy: the link would refer to the tag the copy was made from,
    // so that tag is what must not be referred to already.
    TTag *original = FindTagByID(copy->GetID());
    if (!original || original == copy || !AcceptsItem(original))
      return -1; // the copy stays the caller's
    link = static_cast<TCustomItemLink *>(LinkClass()->Create({}));
    link->SetReference(original);
  } else {
    if (!AcceptsItem(item))
      return -1;
    link = MakeLink(item);
    link->SetReference(item);
  }

  THWItem *added = link;
  int result = -1;
  // The link belongs to this method until it is listed. On an exception it is deleted only if the
  // base call did not already list it.
  try {
    result = THWItem::AddChildEx(added, checkName, false, uniqueByTreeSearch, linkFlag);
  } catch (...) {
    if (IndexOfChild(link) < 0)
      delete link;
    throw;
  }
  if (result < 0) {
    delete link;
    return -1;
  }
  // The item given is replaced by its link: a copy that nobody lists is
  // freed here (the caller's variable holds the link from now on).
  THWItem *given = item;
  item = link;
  if (!given->Parent() && given != link)
    delete given;
  return result;
}

int32_t TCustomFolder::GetChildChoice(std::vector<THWItemClass> &classList, TItemList &rootList,
                                      std::string &caption, bool &flag) {
  // Offers the tags root as the place to pick from, with TTag as the only class; the returned 1
  // and the flag come from this method alone.
  if (THWItem *tags = GetRoot()->GetTagsRoot())
    rootList.Add(tags);
  classList.push_back(&TTag::StaticClass());
  caption = "Вибір посилання на тег";
  flag = true;
  return 1;
}

TNoticeInterest TCustomFolder::NoticeInterest() {
  // A folder reacts to additions and deletions only; IC_CHANGED is not requested.
  return {NoticeBit(IC_ADDED) | NoticeBit(IC_DELETING) | NoticeBit(IC_DELETED), 0};
}

void TCustomFolder::NoticeKeys(TNoticeKeys &keys) const {
  THWItem::NoticeKeys(keys);
  // Both the target ID and the pointer go into the keys, so notices about that tag reach this
  // folder.
  keys.IDs.push_back(FReferenceID);
  keys.Refs.push_back(FTagToFolderVisible);
}

TNoticeAnswer TCustomFolder::NoticeReaction(TNotifyItem item, int operation) {
  THWItem *it = item.Item;
  bool acted = false;
  if (it && !item.Block) {
    // A tag added with the stored ID becomes the visibility tag, which binds it after a load or
    // when the tag is re-added.
    if (operation == IC_ADDED && FReferenceID != 0 && it->GetID() == FReferenceID &&
        it->ClassType()->InheritsFrom(&TTag::StaticClass())) {
      FTagToFolderVisible = static_cast<TTag *>(it);
      acted = true;
    }
    // IC_DELETED after IC_DELETING finds the pointer already cleared, so the loss is reported
    // once.
    if ((operation == IC_DELETING || operation == IC_DELETED) && it == FTagToFolderVisible) {
      const std::string lost = ReferenceText(it);
      FTagToFolderVisible = nullptr;
      ReportLostReference(GetItemPath(this, CurrentSystem()), lost);
      acted = true;
    }
  }
  const TNoticeAnswer inherited = THWItem::NoticeReaction(item, operation);
  // Acting here upgrades only a naIgnored answer from the base to naActed; any other base answer
  // is kept.
  return acted && inherited == naIgnored ? naActed : inherited;
}

void TCustomFolder::Init() {
  // The guard spans changes to FReferenceID and FTagToFolderVisible, the two values NoticeKeys
  // reports.
  TNoticeKeysGuard keys{this};
  THWItem::Init();
  // Rebinds by ID after loading; a tag not found yet stays null until its IC_ADDED arrives.
  FTagToFolderVisible = FReferenceID != 0 ? FindTagByID(FReferenceID) : nullptr;
  ReapplyItemFiles(this, FNameFromFile, nullptr);
}

void TCustomFolder::SetTagToFolderVisible(TTag *tag) {
  TNoticeKeysGuard keys{this};
  FTagToFolderVisible = tag;
  FReferenceID = tag ? tag->GetID() : 0;
}

void TCustomFolder::SetReferenceID(int id) {
  if (id == FReferenceID)
    return;
  TNoticeKeysGuard keys{this};
  FReferenceID = id;
  // ID 0 clears the tag. A nonzero ID that is not found leaves it null until the tag is added.
  FTagToFolderVisible = id != 0 ? FindTagByID(id) : nullptr;
}

void TCustomFolder::SetNameFromFile(const std::string &value) {
  const std::string name = Trim(value);
  if (name == FNameFromFile)
    return;
  FNameFromFile = name;
  if (!name.empty() && !TreeLoading())
    ApplyNameFile(FNameFromFile, this);
}

// ------------------------------------------------------------------ TFolder
SCADA_DEFINE_HWITEM_CLASS(TFolder, TCustomFolder)

TFolder::TFolder(const std::string &name, THWItemClass cls)
    : TCustomFolder(name, cls ? cls : &StaticClass()) {}

bool TFolder::CanAddChild(THWItemClass, THWItemClass childClass) {
  // A plain folder holds item links and nested plain folders.
  return Inherits(childClass, TItemLink::StaticClass()) ||
         Inherits(childClass, TFolder::StaticClass());
}

bool TFolder::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // It fits under the manual control root, the recipes root or another plain folder.
  return Inherits(parentClass, TManualCtrlRoot::StaticClass()) ||
         Inherits(parentClass, TReceptsRoot::StaticClass()) ||
         Inherits(parentClass, TFolder::StaticClass());
}

int32_t TFolder::GetChildChoice(std::vector<THWItemClass> &classList, TItemList &rootList,
                                std::string &caption, bool &flag) {
  const int32_t result = TCustomFolder::GetChildChoice(classList, rootList, caption, flag);
  // Adds the recipes root to the base choice when the root is a system device, and allows picking
  // folders too.
  if (auto *sys = dynamic_cast<TSystemDevice *>(GetRoot()))
    if (THWItem *recepts = sys->GetReceptsRoot())
      rootList.Add(recepts);
  classList.push_back(&TFolder::StaticClass());
  return result;
}

void TFolder::SetTagToFolderVisible(TTag *tag) {
  TCustomFolder::SetTagToFolderVisible(tag);
  // The visibility tag changes what IsVisible returns, so the folder announces the change.
  Changed(this, IC_CHANGED);
}

bool TFolder::IsVisible() const {
  if (!FTagToFolderVisible)
    return true;
  const TTagValueSnapshot v = FTagToFolderVisible->Snapshot();
  // Hidden only when the tag reads 0 with good quality. A non-zero value, any other quality or no
  // tag leaves it visible.
  return !(v.Value == 0 && v.Quality == Q_GOOD);
}

THWItemClass TFolder::LinkClass() const {
  return &TItemLink::StaticClass();
}

TCustomItemLink *TFolder::MakeLink(THWItem *reference) {
  auto *link = new TItemLink();
  auto *tag = dynamic_cast<TTag *>(reference);
  // The link is visible in recipes only for a tag whose security level is not Security_None.
  link->SetVisibleInRecepts(tag && tag->SecurityLevel() != Security_None);
  return link;
}

// ------------------------------------------------------------- TTrandFolder
SCADA_DEFINE_HWITEM_CLASS(TTrandFolder, TCustomFolder)

TTrandFolder::TTrandFolder(const std::string &name, THWItemClass cls)
    : TCustomFolder(name, cls ? cls : &StaticClass()) {
  // -1 means not drawn yet; GetImageIndex draws the image on first use.
  SetOwnImage(-1);
}

TTrandFolder::~TTrandFolder() {
  // Gives the index back to the free list so another trend item can reuse it.
  ReleaseTrendImage(*this);
}

std::string TTrandFolder::ClassDescription(THWItemClass) {
  return "Налаштування  графіків";
}

std::string TTrandFolder::DefaultName(THWItemClass, int32_t id) {
  return Format("Графік%d", id + 1);
}

bool TTrandFolder::CanAddChild(THWItemClass, THWItemClass childClass) {
  return Inherits(childClass, TTrandItemLink::StaticClass()) ||
         Inherits(childClass, TTrandFolder::StaticClass());
}

bool TTrandFolder::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return Inherits(parentClass, TTrandsRoot::StaticClass()) ||
         Inherits(parentClass, TTrandFolder::StaticClass());
}

void TTrandFolder::UpdateImage() {
  const TColor grid = FTrandGridColor;
  const QImage image = DrawTrendImage(FTrandBackColor, [grid](QPainter &p, const QRect &r) {
    // Example for 16×16: r is (1,1,14,14) and step is (14+2+3)/3 = 6. Horizontal lines fall at y =
    // 9 and 3, vertical lines at x = 7 and 13.
    const int step = (r.height() + 2 + 3) / 3; // the whole image's height
    p.setPen(QPen(ToQColor(grid), 1));
    for (int y = r.bottom() + 1 - step; y > r.top(); y -= step)
      p.drawLine(r.left(), y, r.right(), y);
    for (int x = r.left() + step; x < r.right() + 1; x += step)
      p.drawLine(x, r.top(), x, r.bottom());
  });
  StoreTrendImage(*this, image);
}

void TTrandFolder::Loaded() {
  TCustomFolder::Loaded();
  // Drops the image drawn before loading finished, so the next request draws it with the loaded
  // colours.
  ReleaseTrendImage(*this);
}

int TTrandFolder::GetImageIndex() {
  // Drawn lazily on the first request, then cached by index.
  if (OwnImage() < 0)
    UpdateImage();
  return OwnImage();
}

void TTrandFolder::SetTrandBackColor(TColor value) {
  if (value == FTrandBackColor)
    return;
  FTrandBackColor = value;
  // Images not drawn yet are drawn when first asked, with the colours then.
  if (OwnImage() >= 0)
    UpdateImage();
  // Every trend link below shows this back colour.
  std::vector<THWItem *> pending{this};
  // Walks the whole subtree without recursion. It descends through any child that is not a trend
  // link and redraws only links that already hold an image.
  while (!pending.empty()) {
    THWItem *item = pending.back();
    pending.pop_back();
    for (int i = 0; i < item->GetChildCount(); ++i) {
      THWItem *child = item->GetChild(i);
      if (auto *link = dynamic_cast<TTrandItemLink *>(child)) {
        if (link->ImageNumber() >= 0)
          link->UpdateImage();
      } else if (child) {
        pending.push_back(child);
      }
    }
  }
  Changed(this, IC_CHANGED);
}

void TTrandFolder::SetTrandGridColor(TColor value) {
  if (value == FTrandGridColor)
    return;
  FTrandGridColor = value;
  // An undrawn image gets the new grid colour when first asked for.
  if (OwnImage() >= 0)
    UpdateImage();
  Changed(this, IC_CHANGED);
}

THWItemClass TTrandFolder::LinkClass() const {
  return &TTrandItemLink::StaticClass();
}

TCustomItemLink *TTrandFolder::MakeLink(THWItem *) {
  auto *link = new TTrandItemLink();
  // The count includes subfolders and existing links; the seventeenth child, at count 16, gets
  // entry 0 again.
  link->SetTrandColor(kPenColours[GetChildCount() % 16]);
  return link;
}

// --------------------------------------------------------------- TSMSFolder
SCADA_DEFINE_HWITEM_CLASS(TSMSFolder, TCustomFolder)

TSMSFolder::TSMSFolder(const std::string &name, THWItemClass cls)
    : TCustomFolder(name, cls ? cls : &StaticClass()) {}

bool TSMSFolder::CanAddChild(THWItemClass, THWItemClass childClass) {
  // An SMS folder holds SMS links and nested SMS folders.
  return Inherits(childClass, TSMSItemLink::StaticClass()) ||
         Inherits(childClass, TSMSFolder::StaticClass());
}

bool TSMSFolder::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // The SMS sender device belongs to the device drivers: known by name.
  return Inherits(parentClass, TSMSFolder::StaticClass()) || ClassNamed(parentClass, "THWSMSSend");
}

THWItemClass TSMSFolder::LinkClass() const {
  return &TSMSItemLink::StaticClass();
}

// ---------------------------------------------------------- TCustomItemLink
SCADA_DEFINE_HWITEM_CLASS(TCustomItemLink, THWItem)

TCustomItemLink::TCustomItemLink(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

std::string TCustomItemLink::DefaultName(THWItemClass, int32_t id) {
  return Format("Посилання%d", id + 1);
}

bool TCustomItemLink::CanAddChild(THWItemClass, THWItemClass) {
  return false;
}

std::string TCustomItemLink::GetName() const {
  // "?" while the target is lost or not yet bound; otherwise the name follows the target.
  if (!FReference)
    return "?";
  return ReferenceText(FReference);
}

void TCustomItemLink::ReadExtra(TStream *stream) {
  THWItem::ReadExtra(stream);
  // Only the ID is read. The pointer is bound later by AddChildEx or by IC_ADDED.
  FReferenceID = ReadInteger(stream);
}

void TCustomItemLink::WriteExtra(TStream *stream) {
  THWItem::WriteExtra(stream);
  // Writes the live target's ID, so a link whose target was lost is saved with 0.
  WriteInteger(stream, FReference ? FReference->GetID() : 0);
}

TNoticeInterest TCustomItemLink::NoticeInterest() {
  // Unlike folders, links also listen for IC_CHANGED, to follow renames of their target.
  return {NoticeBit(IC_ADDED) | NoticeBit(IC_CHANGED) | NoticeBit(IC_DELETING) |
              NoticeBit(IC_DELETED),
          0};
}

void TCustomItemLink::NoticeKeys(TNoticeKeys &keys) const {
  THWItem::NoticeKeys(keys);
  keys.IDs.push_back(FReferenceID);
  keys.Refs.push_back(FReference);
}

TNoticeAnswer TCustomItemLink::NoticeReaction(TNotifyItem item, int operation) {
  THWItem *it = item.Item;
  // Notices about the link itself are passed straight to the base.
  if (it && !item.Block && it != this) {
    if (operation == IC_ADDED && FReferenceID != 0 && it->GetID() == FReferenceID) {
      SetReference(it);
      // A new binding clears the flag, so a later loss is reported again.
      FLossReported = false;
      return naActed;
    } else if (operation == IC_CHANGED && FReference && IsReferenceOrAncestor(it, FReference)) {
      Changed(this, IC_CHANGED);
      return naActed;
    } else if ((operation == IC_DELETING || operation == IC_DELETED) && it == FReference) {
      // The folder speaks for its links: the report names the link's parent.
      THWItem *folder = Parent() ? Parent() : this;
      const std::string referrer = GetItemPath(folder, CurrentSystem());
      const std::string lost = ReferenceText(it);
      // Only the pointer is cleared. FReferenceID is kept, so an item re-added with the same ID
      // binds again.
      FReference = nullptr;
      NoticeKeysChanged();
      if (!FLossReported) {
        FLossReported = true;
        ReportLostReference(referrer, lost);
      }
      Changed(this, IC_CHANGED);
      return naActedNoDescend;
    }
  }
  return THWItem::NoticeReaction(item, operation);
}

int TCustomItemLink::GetImageIndex() {
  // Shows the target tag's icon; a link without a tag shows kLinkImage.
  if (auto *tag = dynamic_cast<TTag *>(FReference))
    return tag->GetImageIndex();
  return kLinkImage;
}

void TCustomItemLink::SetReference(THWItem *item) {
  FReference = item;
  // A null item stores ID 0. IC_CHANGED is raised on every call, even one that sets the same
  // target.
  FReferenceID = item ? item->GetID() : 0;
  NoticeKeysChanged();
  Changed(this, IC_CHANGED);
}

// ---------------------------------------------------------------- TItemLink
SCADA_DEFINE_HWITEM_CLASS(TItemLink, TCustomItemLink)

TItemLink::TItemLink(const std::string &name, THWItemClass cls)
    : TCustomItemLink(name, cls ? cls : &StaticClass()) {}

std::string TItemLink::ClassDescription(THWItemClass) {
  return "Ссылка на тег";
}

bool TItemLink::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // A plain item link fits only under a plain folder.
  return Inherits(parentClass, TFolder::StaticClass());
}

// ----------------------------------------------------------- TTrandItemLink
SCADA_DEFINE_HWITEM_CLASS(TTrandItemLink, TCustomItemLink)

TTrandItemLink::TTrandItemLink(const std::string &name, THWItemClass cls)
    : TCustomItemLink(name, cls ? cls : &StaticClass()) {
  SetOwnImage(-1);
}

TTrandItemLink::~TTrandItemLink() {
  ReleaseTrendImage(*this);
}

std::string TTrandItemLink::ClassDescription(THWItemClass) {
  return "Настройка графика тега";
}

bool TTrandItemLink::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // A trend link fits only under a trend folder.
  return Inherits(parentClass, TTrandFolder::StaticClass());
}

void TTrandItemLink::UpdateImage() {
  auto *folder = dynamic_cast<TTrandFolder *>(Parent());
  // Outside a trend folder the background is clRed. FDrawnBack records what was used, for
  // GetImageIndex.
  const TColor back = folder ? folder->TrandBackColor() : clRed;
  FDrawnBack = back;
  auto *tag = dynamic_cast<TTag *>(FReference);
  // Analog tags draw a rising line with a peak; other tags draw a square pulse.
  const bool analog = tag && tag->TagType() == Tag_Analog;
  const TColor colour = FTrandColor;
  const int width = FTrandPenWidth;
  const QImage image = DrawTrendImage(back, [=](QPainter &p, const QRect &r) {
    QPen pen(ToQColor(colour), width);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    const int left = r.left(), bottom = r.bottom() + 1; // bottom: the first row below
    QPolygon line;
    line << QPoint(left, bottom - 1);
    if (analog) {
      // Example for 16×16: left is 1 and bottom is 15, so the peak is (8, 15−MulDiv(14,3,4)) = (8,
      // 4), followed by (12, 8) and (15, 5).
      const QPoint peak(left + r.height() / 2, bottom - MulDiv(r.width(), 3, 4));
      line << peak << peak + QPoint(4, 4) << peak + QPoint(7, 1);
    } else {
      // For 16×16 this gives (1,14), (5,14), (5,6), (9,6), (9,14) and (15,14).
      line << QPoint(left + 4, bottom - 1) << QPoint(left + 4, bottom - 9)
           << QPoint(left + 8, bottom - 9) << QPoint(left + 8, bottom - 1)
           << QPoint(left + 14, bottom - 1);
    }
    p.drawPolyline(line);
  });
  StoreTrendImage(*this, image);
}

void TTrandItemLink::Loaded() {
  TCustomItemLink::Loaded();
  // The image drawn before loading finished is released so that it is drawn again.
  ReleaseTrendImage(*this);
}

int TTrandItemLink::GetImageIndex() {
  // Drawn before it stood in its folder (or moved since): the back changed.
  auto *folder = dynamic_cast<TTrandFolder *>(Parent());
  if (OwnImage() < 0 || FDrawnBack != (folder ? folder->TrandBackColor() : clRed))
    UpdateImage();
  return OwnImage();
}

void TTrandItemLink::SetTrandPenWidth(int value) {
  // Clamped before the comparison, so 0 becomes 1 and 9 becomes 6, and a repeated out-of-range
  // value is a no-op.
  value = std::clamp(value, 1, 6);
  if (value == FTrandPenWidth)
    return;
  FTrandPenWidth = value;
  if (OwnImage() >= 0)
    UpdateImage();
  Changed(this, IC_CHANGED);
}

void TTrandItemLink::SetTrandColor(TColor value) {
  if (value == FTrandColor)
    return;
  FTrandColor = value;
  // Not drawn yet means the new colour is used at the first draw.
  if (OwnImage() >= 0)
    UpdateImage();
  Changed(this, IC_CHANGED);
}

// ------------------------------------------------------------- TSMSItemLink
SCADA_DEFINE_HWITEM_CLASS(TSMSItemLink, TCustomItemLink)

TSMSItemLink::TSMSItemLink(const std::string &name, THWItemClass cls)
    : TCustomItemLink(name, cls ? cls : &StaticClass()) {
  // An SMS link keeps a name of its own instead of showing the target's.
  SetStoredName(name);
}

std::string TSMSItemLink::ClassDescription(THWItemClass) {
  return "Ссылка на тег";
}

bool TSMSItemLink::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  // An SMS link fits only under an SMS folder.
  return Inherits(parentClass, TSMSFolder::StaticClass());
}

std::string TSMSItemLink::GetName() const {
  return StoredName();
}

void TSMSItemLink::SetName(const std::string &value) {
  // While loading, the name is set without a change notice.
  if (TreeLoading()) {
    THWItem::SetName(value);
    return;
  }
  THWItem::SetName(value);
  // IC_CHANGED follows only when the stored name ends up different from the value given.
  if (StoredName() != value)
    Changed(this, IC_CHANGED);
}

void TSMSItemLink::SetReference(THWItem *item) {
  TCustomItemLink::SetReference(item);
  // Only an unnamed link takes the tag's parented name, so rebinding keeps any name already given.
  if (auto *tag = dynamic_cast<TTag *>(item); tag && StoredName().empty())
    SetStoredName(GetParentedName(tag));
}

std::string TSMSItemLink::GetReferencePath() const {
  auto *tag = dynamic_cast<TTag *>(FReference);
  // Empty when there is no target or the target is not a tag.
  return tag ? GetParentedName(tag) : std::string();
}

void TSMSItemLink::ResetCounters() {
  for (std::atomic<bool> &flag : TriggerState)
    flag.store(false);
  FDelayTimer.store(0);
  FsmsResendTimer.store(0);
  // The resend counter goes back to the configured number of tries, while the trigger flags and
  // both timers go back to zero.
  FsmsResendTry.store(FsmsResendTries);
}

std::string TSMSItemLink::TagValue() const {
  // Read under the same lock as SetTagValue; the caller gets a copy.
  std::lock_guard lock(FTagValueLock);
  return FTagValue;
}

void TSMSItemLink::SetTagValue(const std::string &v) {
  std::lock_guard lock(FTagValueLock);
  FTagValue = v;
}
