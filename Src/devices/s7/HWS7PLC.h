// TS7PLC: an S7 PLC over ISO-on-TCP under a TCP port. Each pass sends the
// blocks' queued writes first, then reads every due block in PDU-sized
// pieces into its image. Lost connections are retried with back-off.
#pragma once

#include "engine/HWVDevice.h"
#include "s7/S7Frames.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

class TSocket_Port;
class TS7DataBlock;
struct TMemWriteRecord;

class TS7PLC : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  // ConnectionType after PLCFamily: loading runs the family's setter, then
  // restores the stored connection type.
  Q_PROPERTY(TS7PLCFamily PLCFamily READ PLCFamily WRITE SetPLCFamily)
  Q_PROPERTY(TS7ConnectionType ConnectionType READ ConnectionType WRITE SetConnectionType)
  Q_PROPERTY(int BlockIndex READ BlockIndex)
  Q_PROPERTY(int MinUpdatePeriod READ MinUpdatePeriodProp WRITE SetMinUpdatePeriodProp)

public:
  enum TS7PLCFamily { S7_200, S7_300, S7_400, S7_1200, S7_1500 };
  Q_ENUM(TS7PLCFamily)
  enum TS7ConnectionType { PG, OP, S7_Basic };
  Q_ENUM(TS7ConnectionType)

  explicit TS7PLC(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override;
  bool HasOwnThread() override;
  void Init() override;
  void Start() override;
  void update() override;
  std::string GetStatusText(TVDevice *device, int32_t code) override;

  TS7PLCFamily PLCFamily() const { return static_cast<TS7PLCFamily>(FFamily.load()); }
  void SetPLCFamily(TS7PLCFamily v);
  TS7ConnectionType ConnectionType() const {
    return static_cast<TS7ConnectionType>(FConnType.load());
  }
  void SetConnectionType(TS7ConnectionType v) { FConnType.store(v); }
  int Rack() const { return FRack.load(); }
  int Slot() const { return FSlot.load(); }
  void SetRackSlot(int rack, int slot) {
    FRack.store(rack);
    FSlot.store(slot);
  }
  uint16_t CalledTsap() const { return s7::CalledTsap(ConnectionType(), Rack(), Slot()); }
  int BlockIndex() const { return FBlockIndex.load(); }
  int MinUpdatePeriodProp() const { return MinUpdatePeriod(); }
  void SetMinUpdatePeriodProp(int v) { SetMinUpdatePeriod(v); }
  bool ReconnectPending() const { return FReconnect.load(); }
  int NegotiatedPdu() const { return FPdu; }

  // ---- the operations of the pass (worker thread)
  bool Connect();
  bool NegotiatePDU();
  // The bytes read into the block's read buffer; 0 on failure.
  int ReadArea(TS7DataBlock *block);
  // The bytes written; 0 on failure. address: the image byte offset.
  int WriteArea(TS7DataBlock *block, int address, std::span<const uint8_t> data);
  // The S7 part of the next packet; -1 with the status set.
  int RecvPacket(s7::TBytes &s7part, uint8_t &pduType);

private:
  TSocket_Port *Port() const;
  bool Send(const s7::TBytes &frame);
  // Drops what the port holds after a failed receive, so a late answer is
  // never taken for the next request's.
  void DropStale();
  // The wire address of an image byte offset.
  static uint32_t WireAddress(const TS7DataBlock *block, int offset);
  bool DrainWrites(TS7DataBlock *block, bool quiet);
  // The bytes a record goes out as; false for a kind without an encoding.
  static bool EncodeRecord(const TS7DataBlock *block, const TMemWriteRecord &r, int &offset,
                           s7::TBytes &data);
  void Pause(int ms);
  bool Pass();

  std::atomic<int> FFamily{S7_1200};
  std::atomic<int> FConnType{PG};
  std::atomic<int> FRack{0};
  std::atomic<int> FSlot{0};
  std::atomic<int> FBlockIndex{0};
  std::atomic<bool> FReconnect{true};
  // A receive timed out or lost the framing: an answer may still come, so
  // the connection is made anew before the next request.
  bool FStale = false;
  int FPdu = 0;
};

// Registers TS7DataBlock and TS7PLC with the item-class registry.
void RegisterS7Classes();
