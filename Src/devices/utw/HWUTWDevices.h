// THWUTWDevice: internal words of a PLC on a Unitelway line. The PLC is the
// line master; this station answers its polls at the addresses of its
// TUTW_Port. Each exchange is a poll, our request frame, the PLC's ACK and
// later the PLC's response frame, which we ACK or NAK. A pass sends the
// queued writes first, then reads one block of the image on the block
// schedule; the schedule advances only after a good read.
#pragma once

#include "engine/HWDevMemory.h"
#include "engine/HWVDevice.h"
#include "modbus/BlockSchedule.h"

#include <atomic>
#include <cstdint>
#include <vector>

class TUTW_Port;

class THWUTWDevice : public THWDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(int Node READ Node WRITE SetNode)
  Q_PROPERTY(bool EnableZeroMemory READ EnableZeroMemory WRITE SetEnableZeroMemory)
  Q_PROPERTY(bool Simulate READ Simulate WRITE SetSimulate)
  Q_PROPERTY(int BlockIndex READ BlockIndex)
  Q_PROPERTY(uint UpdatePeriodFull READ UpdatePeriodFull)
  Q_CLASSINFO("default:Node", "254")

public:
  static constexpr uint8_t DLE = 0x10, STX = 0x02, ENQ = 0x05, ACK = 0x06, NAK = 0x15,
                           EOT = 0x04;
  // Results of the line operations.
  enum { rcChecksum = 0, rcOther = 1, rcGood = 2, rcMessage = 3, rcBroken = 4, rcSilent = 6 };

  explicit THWUTWDevice(const std::string &name = {}, THWItemClass cls = nullptr);

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);

  int GetImageIndex() override;
  void SetStatus(int32_t code) override;
  int32_t Read(void *buffer, int32_t count) override;
  void Purge() override;
  int32_t Write(const void *buffer, int32_t count) override;
  void Init() override;
  void Start() override;
  void update() override;

  void Reset();
  // 6 silent line, 1 another station's poll, 2 a poll of ours (ENQ),
  // 3 a message to us (STX), 0 anything else of ours.
  int WaitPoll();
  // Sends the request in a frame; the PLC's one-byte answer (0 for none).
  uint8_t SendMessage(const std::vector<uint8_t> &request);
  // Waits for the PLC's response with first byte expected; data gets at most
  // maximum bytes of it. A result code.
  int ReceiveMessage(uint8_t expected, std::vector<uint8_t> &data, size_t maximum);
  void SendAck() { SendByte(ACK); }
  void SendNak() { SendByte(NAK); }
  void SendEot() { SendByte(EOT); }
  static uint8_t Checksum(const uint8_t *data, size_t count);
  // The frame for a request to the PLC at node from polled station address.
  static std::vector<uint8_t> Frame(uint8_t address, uint8_t node,
                                    const std::vector<uint8_t> &request);
  static std::vector<uint8_t> WriteRequest(uint16_t address, uint16_t value);
  static std::vector<uint8_t> ReadRequest(uint16_t address, uint16_t count);

  void BuildSchedule();
  bool NextBlock();
  const TBlockSchedule &Schedule() const { return FSchedule.Schedule(); }

  int Node() const { return FNode.load(); }
  void SetNode(int v) { FNode.store(v); }
  int BlockIndex() const { return FBlockIndex.load(); }

private:
  TUTW_Port *Port() const;
  void SendByte(uint8_t b);
  // The pass; false when it was bad.
  bool Pass(bool &bad);
  // Writes, quietly into the image when nothing may be sent; false when the
  // pass ends.
  bool DrainWrites(bool quiet, bool &bad);
  // The word a record writes, merged with the image for a bit record; false
  // for records that are no word.
  bool RecordWord(const TMemWriteRecord &r, uint16_t &word) const;
  void DropRecord(const TMemWriteRecord &r, const char *why);
  bool ReadBlock(bool &bad);

  std::atomic<int> FNode{254};
  std::atomic<int> FBlockIndex{0};
  TBlockCycle FSchedule;
};

void RegisterUTWClasses();
