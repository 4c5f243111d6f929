// The SMS sender under a serial port: THWSMSSend watches tags through the
// SMS links of its folders, counts the links' delays down in its port's
// pass and sends one message at a time to every recipient through a GSM
// modem in PDU mode (UCS-2, long texts in concatenated parts). It also keeps
// the modem's signal level and the answer of a periodic USSD request. The
// item has no thread: the port's worker runs update(); TControlListener runs
// in whatever thread changed a tag. The trigger list sits under a small
// lock; a link or tag that goes away leaves it through the tree's notices.
#pragma once

#include "engine/HWVDevice.h"
#include "gui/Messages.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class THWSMSSend;
class TSerialPort;

// The tags' change handler of one SMS item: arms the item's triggers.
class TControlListener : public TMessageReceiver {
public:
  explicit TControlListener(THWSMSSend *owner);
  // Leaves every tag first: no change reaches a half-destroyed item.
  ~TControlListener() override;
  void Dispatch(TMessage &Message) override;
  bool ThreadSafeDispatch() const override { return true; }
  TTagListenerRegistration &Registration() { return FRegistration; }

private:
  THWSMSSend *FOwner;
  std::atomic<bool> FDestroying{false};
  TTagListenerRegistration FRegistration;
};

class THWSMSSend : public TVDevice {
  Q_OBJECT
  SCADA_HWITEM_CLASS
  Q_PROPERTY(QString smsGateway READ smsGatewayProp WRITE SetsmsGatewayProp)
  Q_PROPERTY(QString Recepients READ RecepientsProp WRITE SetRecepientsProp)
  Q_PROPERTY(uint initDelay READ initDelay WRITE SetinitDelay)
  Q_PROPERTY(QString modemInit READ modemInitProp WRITE SetmodemInitProp)
  Q_PROPERTY(QString USSDRequest READ USSDRequestProp WRITE SetUSSDRequestProp)
  Q_PROPERTY(uint USSDRequestPeriod READ USSDRequestPeriod WRITE SetUSSDRequestPeriod)
  Q_PROPERTY(uint USSDRequestTimer READ USSDRequestTimer)
  Q_PROPERTY(bool USSDForceRun READ USSDForceRun WRITE SetUSSDForceRun)
  Q_PROPERTY(QString USSDResponse READ USSDResponseProp)
  Q_PROPERTY(int RSSI READ RSSI)
  Q_PROPERTY(int SMSSendCount READ SMSSendCount)
  Q_PROPERTY(int MinUpdatePeriod READ MinUpdatePeriodProp WRITE SetMinUpdatePeriodProp)

public:
  explicit THWSMSSend(const std::string &name = {}, THWItemClass cls = nullptr);
  ~THWSMSSend() override;

  static std::string DefaultName(THWItemClass cls, int32_t id);
  static std::string ClassDescription(THWItemClass cls);
  static bool CanAddChild(THWItemClass cls, THWItemClass childClass);
  static bool CanBeChildOf(THWItemClass cls, THWItemClass parentClass, THWItem *parent);
  static TNoticeInterest NoticeInterest();
  TNoticeAnswer NoticeReaction(TNotifyItem item, int operation) override;
  void NoticeKeys(TNoticeKeys &keys) const override;

  int GetImageIndex() override { return 125; }
  bool HasOwnThread() override { return false; }
  void Init() override;
  void Done() override;
  void Start() override;
  void Stop() override;
  void update() override;

  // ---- the modem (port thread)
  bool initModem();
  bool SendSMS(TSMSItemLink *link);
  bool RunUSSD();
  // One modem answer: the bytes read, all of them in text, the current line
  // in lastLine. Unsolicited "^" lines update RSSI and are dropped.
  int ReadResponse(std::string &text, std::string &lastLine);

  // The event text of a link ("name", "name [v]", "name>[80]" ...).
  static std::string EventText(const std::string &name, TSMSItemLink::TNotifyType type,
                               bool showTagValue, const std::string &tagValue, double notifyConst);
  // "yy.mm.dd hh:nn:ss " + event text, trimmed.
  static std::string MessageText(TDateTime valueTime, const std::string &eventText);

  // ---- the triggers
  // Applies a tag's change to its trigger (the listener's work).
  void TagChanged(TTag *tag);
  // The links bound to a tag in the item's folders at any depth.
  std::vector<TSMSItemLink *> Triggers() const;
  bool Ready() const { return FReady.load(); }

  std::string smsGateway() const;
  void SetsmsGateway(const std::string &v);
  std::string Recepients() const;
  void SetRecepients(const std::string &v);
  uint32_t initDelay() const { return FinitDelay.load(); }
  void SetinitDelay(uint32_t v) { FinitDelay.store(v); }
  std::string modemInit() const;
  void SetmodemInit(const std::string &v);
  std::string USSDRequest() const;
  void SetUSSDRequest(const std::string &v);
  uint32_t USSDRequestPeriod() const { return FUSSDRequestPeriod.load(); }
  void SetUSSDRequestPeriod(uint32_t v) { FUSSDRequestPeriod.store(v); }
  uint32_t USSDRequestTimer() const { return FUSSDRequestTimer.load(); }
  bool USSDForceRun() const { return FUSSDForceRun.load(); }
  // Only ever sets: the pass clears it.
  void SetUSSDForceRun(bool v) {
    if (v)
      FUSSDForceRun.store(true);
  }
  std::string USSDResponse() const;
  int RSSI() const { return FRSSI.load(); }
  int SMSSendCount() const { return FSMSSendCount.load(); }

private:
  QString smsGatewayProp() const { return QString::fromStdString(smsGateway()); }
  void SetsmsGatewayProp(const QString &v) { SetsmsGateway(v.toStdString()); }
  QString RecepientsProp() const { return QString::fromStdString(Recepients()); }
  void SetRecepientsProp(const QString &v) { SetRecepients(v.toStdString()); }
  QString modemInitProp() const { return QString::fromStdString(modemInit()); }
  void SetmodemInitProp(const QString &v) { SetmodemInit(v.toStdString()); }
  QString USSDRequestProp() const { return QString::fromStdString(USSDRequest()); }
  void SetUSSDRequestProp(const QString &v) { SetUSSDRequest(v.toStdString()); }
  QString USSDResponseProp() const { return QString::fromStdString(USSDResponse()); }
  int MinUpdatePeriodProp() const { return MinUpdatePeriod(); }
  void SetMinUpdatePeriodProp(int v) { SetMinUpdatePeriod(v); }

  TSerialPort *Port() const;
  bool PortOpen() const;
  void WriteText(const std::string &text);
  void WriteCommand(const std::string &text);
  void DrainInput();
  void ShowText(const std::string &text);
  void SetUSSDResponse(const std::string &v);
  void SecondTick();
  void SendOne();
  // Message parts of one recipient; false on the first failed part.
  bool SendParts(TSMSItemLink *link, const std::string &recipient, const std::string &message);

  struct TTrigger {
    TSMSItemLink *Link;
    TTag *Tag; // the trigger goes when the tag does (NoticeReaction)
  };

  mutable std::mutex FTextLock;
  std::string FsmsGateway;
  std::string FRecepients;
  std::string FmodemInit = "AT\rATE0\rAT^CURC=1\rAT+CMGF=0";
  std::string FUSSDRequest = "*111#";
  std::string FUSSDResponse;
  std::atomic<uint32_t> FinitDelay{15};
  std::atomic<uint32_t> FUSSDRequestPeriod{21600};
  std::atomic<uint32_t> FUSSDRequestTimer{0};
  std::atomic<bool> FUSSDForceRun{false};
  std::atomic<int> FRSSI{-113};
  std::atomic<int> FSMSSendCount{0};

  // The trigger list: rebuilt by Start, read by the listener, counted down
  // by the port thread, pruned by the deletion notices.
  mutable std::recursive_mutex FTriggerLock;
  std::vector<TTrigger> FTriggers;
  std::unique_ptr<TControlListener> FListener;
  std::atomic<bool> FReady{false};
  std::atomic<uint32_t> FStartCountdown{0};
  uint64_t FLastSecond = 0;
  std::atomic<bool> FRunning{false};
};

void RegisterSMSSendClass();
