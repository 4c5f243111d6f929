// A modem item on a pseudo-terminal pair with the python fake modem on the
// other end, under a port of its own, with tags and SMS links in folders,
// on a stepped second clock. Shared by the SMS sender's tests and its
// benchmark.
#pragma once

#include "HWUtilsFiles.h"
#include "PtyPair.h"
#include "engine/HWDevMemory.h"
#include "engine/HWSystemDevice.h"
#include "engine/HWVirtualDev.h"
#include "gsm/HWSMSSend.h"
#include "items/HWDevices.h"
#include "rtl/IniFiles.h"
#include "serial/HWSerialPorts.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace gsmtest {

// The fake modem's process, ended by its own ID.
class TModemProcess {
public:
  TModemProcess(const std::string &script, const std::string &tty, const std::string &mode,
                const std::string &log) {
    std::vector<std::string> args = {"/usr/bin/python3", script, tty, mode, log};
    std::vector<char *> argv;
    for (auto &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      FPid = -1;
  }
  ~TModemProcess() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  bool Ok() const { return FPid > 0; }

private:
  pid_t FPid = -1;
};

inline std::atomic<uint64_t> gTick{1000000};

struct TGsmRig {
  // folder: the rig's own temporary folder (ends in "/"); modem false
  // leaves the port's name pointing at nothing.
  TGsmRig(const std::string &folder, const std::string &script, bool modem = true,
          int timeoutMs = 100)
      : Dir(folder), Pair(folder) {
    SetSystemClockSources(nullptr, [] { return gTick.load(); });
    if (modem) {
      Modem = std::make_unique<TModemProcess>(script, Pair.B, Dir + "mode", Dir + "log");
      struct stat st;
      for (int i = 0; i < 1000 && stat((Dir + "log").c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string name = "GSM" + std::to_string(++Counter());
    GetWindowsPropIni()->WriteString("SerialPorts", name, modem ? Pair.A : Dir + "nothing");
    System = std::make_unique<TSystemDevice>();
    SetCurrentSysRoot(System.get());
    THWItem *item = new TRS232_Port(name);
    System->GetHardwareRoot()->AddChild(item);
    Port = static_cast<TSerialPort *>(item);
    Port->SetTimeout(timeoutMs);
    Port->SetMinUpdatePeriod(0);
    item = new THWSMSSend;
    Port->AddChild(item);
    Sms = static_cast<THWSMSSend *>(item);
    Sms->SetMinUpdatePeriod(0);
    Sms->SetRecepients("+380501234567");
    Sms->SetinitDelay(3);
    item = new TSMSFolder("Alarms");
    Sms->AddChild(item);
    Folder = static_cast<TSMSFolder *>(item);
  }
  ~TGsmRig() {
    Port->StopAll();
    Port->KillAll();
    Port->DoneAll();
    System.reset();
    SetCurrentSysRoot(nullptr);
    SetSystemClockSources(nullptr, nullptr);
  }
  static int &Counter() {
    static int n = 0;
    return n;
  }

  // A float tag of the rig's virtual device: a write goes into the device's
  // memory, and the decode of that write notifies the tag's clients.
  TTag *AddTag(const std::string &name) {
    if (!Device) {
      THWItem *item = new THWVirtualDevice("V");
      System->GetHardwareRoot()->AddChild(item);
      Device = static_cast<THWVirtualDevice *>(item);
      Device->SetAutoTagAddress(true);
      Device->Memory()->SetQuality(Q_GOOD);
    }
    THWItem *item = new TTag(name);
    System->GetTagsRoot()->AddChild(item);
    auto *tag = static_cast<TTag *>(item);
    tag->SetDataTypeSrc(DtFloat);
    tag->SetSource(Device);
    return tag;
  }
  TSMSItemLink *AddLink(THWItem *folder, TTag *tag, const std::string &name,
                        TSMSItemLink::TNotifyType type = TSMSItemLink::NT_AnyValue,
                        uint32_t delay = 0) {
    THWItem *item = new TSMSItemLink(name);
    folder->AddChild(item);
    auto *link = static_cast<TSMSItemLink *>(item);
    link->SetReference(tag);
    link->SetName(name);
    link->SetNotifyType(type);
    link->SetDelayTime(delay);
    return link;
  }
  void SetMode(const std::string &text) {
    const std::string tmp = Dir + "mode.tmp";
    std::ofstream(tmp) << text;
    std::rename(tmp.c_str(), (Dir + "mode").c_str());
  }
  void Run() {
    Port->initAll();
    Port->Start();
    Sms->Start();
  }
  // One pass at the present second.
  void Pass() { Port->UpdateAll(); }
  // The clock on by a second, then one pass.
  void Second() {
    gTick += 1000;
    Pass();
  }
  std::vector<std::string> Log(const std::string &kind) const {
    std::ifstream in(Dir + "log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(kind + " ", 0) == 0)
        out.push_back(line.substr(kind.size() + 1));
    return out;
  }
  // Waits for the fake modem to have written count lines of a kind.
  bool WaitLog(const std::string &kind, size_t count, int ms = 3000) const {
    for (int i = 0; i < ms / 5; ++i) {
      if (Log(kind).size() >= count)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Log(kind).size() >= count;
  }

  std::string Dir;
  TPtyPair Pair;
  std::unique_ptr<TModemProcess> Modem;
  std::unique_ptr<TSystemDevice> System;
  TSerialPort *Port = nullptr;
  THWSMSSend *Sms = nullptr;
  THWVirtualDevice *Device = nullptr;
  TSMSFolder *Folder = nullptr;
};

} // namespace gsmtest
