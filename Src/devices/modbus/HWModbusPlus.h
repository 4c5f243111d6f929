// THWModbusPlusPort: the adapter of a Modbus Plus network card. Requests of
// the Modbus master devices below it go over data-master paths of the card's
// network library. Every device runs its own worker thread with its own
// route, so the library is called from several threads at once; the adapter
// keeps no per-request state.
#pragma once

#include "modbus/HWModbus.h"
#include "modbus/MBXNetLib.h"

#include <atomic>

class THWModbusPlusPort : public THWModbus {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int Slot READ Slot WRITE SetSlot)
  Q_PROPERTY(int Timeout READ Timeout)

public:
  explicit THWModbusPlusPort(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWModbusPlusPort() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
  int GetImageIndex() override;

  int GetTimeout() override { return 500; }
  // The device's route is opened by the device itself; nothing more opens
  // here (a path opened here would be kept by nobody).
  void Open(int) override {}
  void Close(TModbusRoute *&route) override { ClosePath(route); }
  // Without a route nothing goes out: -1, so no write counts as done.
  int SendRequest(TModbusRoute *route, std::span<const uint8_t> data) override;
  int ReceiveResponse(TModbusRoute *route, std::span<uint8_t> buffer, int count) override;
  TModbusRoute *OpenPath(int node) override;
  void ClosePath(TModbusRoute *&route) override;
  void CancelPath(TModbusRoute *route) override;
  std::string GetPathName(int node) override;
  std::string GetStatusText(TVDevice *device, int32_t code) override;
  void Done() override;
  void update() override;

  static std::string StatusText(int32_t code);

  int Slot() const { return FSlot.load(); }
  void SetSlot(int v) { FSlot.store(v); }
  int Timeout() const { return 500; }

private:
  const netlib::TNetlib *FApi = nullptr;
  int FLoadResult = 0;
  std::atomic<int> FSlot{0};
};

void RegisterModbusPlusClass();
