// A headless server station for the station suites: a virtual device, a
// driver in a folder, a tag directory with one tag, and the station data
// server on the port given. Runs until it is ended.
#include "DevicesUnits.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "items/HWRoots.h"
#include "station/HWServerSock.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  StartDevicesUnits();
  TSystemDevice sys("Plant");
  THWItem *item = new THWVirtualDevice("Virt");
  sys.GetHardwareRoot()->AddChild(item);
  auto *virt = static_cast<THWVirtualDevice *>(item);
  THWItem *folder = new THWItem("Folder");
  sys.GetHardwareRoot()->AddChild(folder);
  item = new THWDevice("Driver");
  folder->AddChild(item);
  item = new TTagDir("Dir");
  sys.GetTagsRoot()->AddChild(item);
  THWItem *tag = new TTag("Level");
  item->AddChild(tag);
  static_cast<TTag *>(tag)->SetSource(virt);
  item = new THWServerSocket;
  sys.GetSoftwareRoot()->AddChild(item);
  auto *server = static_cast<THWServerSocket *>(item);
  server->SetPort(std::atoi(argv[1]));
  server->SetIP_Addres("127.0.0.1");
  server->SetTimeOut(3000);
  server->initAll();
  server->SetActive(true);
  server->SetStartDelay(0);
  std::printf("ready\n");
  std::fflush(stdout);
  const int rc = QApplication::exec();
  server->Stop();
  StopDevicesUnits();
  return rc;
}
