// DCON I/O modules on an RS-485 line: ASCII commands with an optional
// two-digit checksum, one reply each. TCustomNudam frames commands and
// replies and keeps the retry counter: a module's values and quality stay
// through three failed polls in a row and turn bad at the fourth.
#pragma once

#include "engine/HWVDevice.h"

#include <atomic>
#include <mutex>
#include <string>

class TSerialPort;

class TCustomNudam : public THWDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(bool EnableCheckSum READ EnableCheckSum WRITE SetEnableCheckSum)
  Q_PROPERTY(int Node READ Node WRITE SetNode)
  Q_PROPERTY(bool Simulate READ Simulate WRITE SetSimulate)
  Q_CLASSINFO("default:EnableCheckSum", "1")

public:
  explicit TCustomNudam(const std::string &name = {}, THWItemClass cls = nullptr);

  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
  int GetImageIndex() override;

  // The characters written.
  int SendCommand(const std::string &command);
  // count characters with the CR (the checksum digits come on top); the
  // reply keeps its CR and loses the checksum digits. expected 0 takes any.
  bool ReadReply(std::string &reply, int count, char expected);
  static std::string Checksum(const std::string &text);
  // text ends with the two digits and CR.
  static bool VerifyChecksum(const std::string &text);

  bool EnableCheckSum() const { return FCheckSum.load(); }
  void SetEnableCheckSum(bool v) { FCheckSum.store(v); }
  int Node() const { return FNode.load(); }
  void SetNode(int v) { FNode.store(v); }
  int Retry() const { return FRetry; }
  std::string LastReply() const;

protected:
  TSerialPort *Port() const;
  // A poll: the reply is good, or the retry counter runs on and the fourth
  // failure sets failStatus and Q_BAD.
  void PollFailed(int failStatus);
  void PollGood();

  std::atomic<bool> FCheckSum{true};
  std::atomic<int> FNode{0};
  int FRetry = 0;
  mutable std::mutex FReplyLock;
  std::string FReply;
};

class TICP_7017 : public TCustomNudam {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TICP_7017(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  void update() override;
};

class TICP_7053 : public TCustomNudam {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TICP_7053(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  void update() override;
};

class TICP_7067 : public TCustomNudam {
  Q_OBJECT
  SCADA_HWITEM_CLASS
public:
  explicit TICP_7067(const std::string &name = {}, THWItemClass cls = nullptr);
  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  void update() override;
};

void RegisterNudamClasses();
