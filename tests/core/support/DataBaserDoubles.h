// Stand-ins for the two database devices, by class name: the users
// database (its ServerName may list servers after ";", the first is the
// primary) and the history database. The system device finds them by name
// among the software root's children.
#pragma once

#include "items/HWDevices.h"

#include <QString>

class THWUsersDataBaser : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString ServerName MEMBER ServerName)
  Q_PROPERTY(QString ServerNamePrimary READ ServerNamePrimary)
public:
  explicit THWUsersDataBaser(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  QString ServerNamePrimary() const { return ServerName.section(';', 0, 0); }
  QString ServerName;
};

class THWDataBaser : public THWItem {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString ServerName MEMBER ServerName)
public:
  explicit THWDataBaser(const std::string &name = {}, THWItemClass cls = &StaticClass())
      : THWItem(name, cls) {}
  QString ServerName;
};
