// The root folders: see HWRoots.h.
#include "items/HWRoots.h"

// ----------------------------------------------------------
SCADA_DEFINE_HWITEM_CLASS(THardwareRoot, THWItem)

THardwareRoot::THardwareRoot(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

// Ignores both arguments, so every hardware root has this same default name whatever its class or
// id.
std::string THardwareRoot::DefaultName(THWItemClass, int32_t) {
  return "Конфігурація апаратури";
}

// Fixed text for the class; the class argument is not used.
std::string THardwareRoot::ClassDescription(THWItemClass) {
  return "Каталог 'Конфігурація апаратури'";
}

// ----------------------------------------------------------
SCADA_DEFINE_HWITEM_CLASS(TSoftwareRoot, THWItem)

TSoftwareRoot::TSoftwareRoot(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

// Same text for any class or id.
std::string TSoftwareRoot::DefaultName(THWItemClass, int32_t) {
  return "Програмна конфігурація";
}

// Fixed text; the argument is not used.
std::string TSoftwareRoot::ClassDescription(THWItemClass) {
  return "Каталог 'Програмна конфігурація'";
}

// ----------------------------------------------------------
SCADA_DEFINE_HWITEM_CLASS(TTagsRoot, THWItem)

TTagsRoot::TTagsRoot(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

// Both arguments are ignored: one fixed name for any tags root.
std::string TTagsRoot::DefaultName(THWItemClass, int32_t) {
  return "Теги";
}

std::string TTagsRoot::ClassDescription(THWItemClass) {
  return "Каталог 'Теги'";
}

// Does not call the inherited UpdateAll, so none of its work runs for this root.
void TTagsRoot::UpdateAll() {}

// ----------------------------------------------------------
SCADA_DEFINE_HWITEM_CLASS(TAccocLabRoot, THWItem)

TAccocLabRoot::TAccocLabRoot(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

// Fixed default name; class and id are not used.
std::string TAccocLabRoot::DefaultName(THWItemClass, int32_t) {
  return "Асоціативні мітки";
}

std::string TAccocLabRoot::ClassDescription(THWItemClass) {
  return "Каталог Асоціативних міток";
}

// A fixed index that is neither 0 nor 1, so NodeImageIndex returns it unchanged whether the node
// is expanded or not.
int TAccocLabRoot::GetImageIndex() {
  return 103;
}

void TAccocLabRoot::UpdateAll() {}

// ----------------------------------------------------------
SCADA_DEFINE_HWITEM_CLASS(TManualCtrlRoot, THWItem)

TManualCtrlRoot::TManualCtrlRoot(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

// Fixed default name, independent of class and id.
std::string TManualCtrlRoot::DefaultName(THWItemClass, int32_t) {
  return "Дистанційне управління";
}

std::string TManualCtrlRoot::ClassDescription(THWItemClass) {
  return "Список тегів дистанційного керування";
}

// Fixed image index rather than a folder image, so expanding the node does not change it.
int TManualCtrlRoot::GetImageIndex() {
  return 101;
}

void TManualCtrlRoot::UpdateAll() {}

// ----------------------------------------------------------
SCADA_DEFINE_HWITEM_CLASS(TReceptsRoot, THWItem)

TReceptsRoot::TReceptsRoot(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

std::string TReceptsRoot::DefaultName(THWItemClass, int32_t) {
  return "Налаштування";
}

std::string TReceptsRoot::ClassDescription(THWItemClass) {
  return "Список тегів налаштувань";
}

int TReceptsRoot::GetImageIndex() {
  return 102;
}

// Always the default name, never the stored one: a name set on the item or read from its record
// does not show, and since DefaultName ignores the id, every such root shows the same text.
std::string TReceptsRoot::GetName() const {
  return DefaultName(&StaticClass(), GetID());
}

void TReceptsRoot::UpdateAll() {}

// ----------------------------------------------------------
SCADA_DEFINE_HWITEM_CLASS(TTrandsRoot, THWItem)

TTrandsRoot::TTrandsRoot(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

// Fixed default name for any class and id.
std::string TTrandsRoot::DefaultName(THWItemClass, int32_t) {
  return "Графіки";
}

std::string TTrandsRoot::ClassDescription(THWItemClass) {
  return "Налаштування  графіків";
}

// Fixed image index, unaffected by the node's expanded state.
int TTrandsRoot::GetImageIndex() {
  return 104;
}

// As for the settings root, the stored name is ignored in favour of the fixed default.
std::string TTrandsRoot::GetName() const {
  return DefaultName(&StaticClass(), GetID());
}

void TTrandsRoot::UpdateAll() {}

// ----------------------------------------------------------
SCADA_DEFINE_HWITEM_CLASS(TUsersRoot, THWItem)

TUsersRoot::TUsersRoot(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}

// ----------------------------------------------------------
SCADA_DEFINE_HWITEM_CLASS(TUsersGroupRoot, THWItem)

TUsersGroupRoot::TUsersGroupRoot(const std::string &name, THWItemClass cls)
    : THWItem(name, cls ? cls : &StaticClass()) {}
