// The root folders below the system device (hardware, software, tags,
// associated labels, remote control, settings, trends) and the two folders
// for users and groups. Roots whose name is not stored publish Name
// read-only, so their record carries only ID; the unpolled roots have an
// empty update pass. The system device creates and re-creates them.
#pragma once

#include "items/HWDevices.h"

#include <QString>
#include <string>

class THardwareRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString Name READ NameProp)

public:
  explicit THardwareRoot(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
};

class TSoftwareRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString Name READ NameProp)

public:
  explicit TSoftwareRoot(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
};

class TTagsRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TTagsRoot(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  void UpdateAll() override; // nothing below is polled
};

class TAccocLabRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString Name READ NameProp)

public:
  explicit TAccocLabRoot(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  int GetImageIndex() override;
  void UpdateAll() override; // nothing below is polled
};

class TManualCtrlRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString Name READ NameProp)

public:
  explicit TManualCtrlRoot(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  int GetImageIndex() override;
  void UpdateAll() override; // nothing below is polled
};

class TReceptsRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString Name READ NameProp)

public:
  explicit TReceptsRoot(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  int GetImageIndex() override;
  std::string GetName() const override;
  void UpdateAll() override; // nothing below is polled
};

class TTrandsRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString Name READ NameProp)

public:
  explicit TTrandsRoot(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  int GetImageIndex() override;
  std::string GetName() const override;
  void UpdateAll() override; // nothing below is polled
};

class TUsersRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TUsersRoot(const std::string &name = {}, THWItemClass cls = nullptr);
};

class TUsersGroupRoot : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit TUsersGroupRoot(const std::string &name = {}, THWItemClass cls = nullptr);
};
