/*
 * Sends SMS messages through an AT-command modem on the parent serial port, and periodically runs
 * a USSD request. Start pairs each TSMSItemLink below the device, at any depth, with the TTag it
 * references, and registers a listener on each tag; TagChanged then sets a link's triggered flag
 * and delay timer. Each update counts seconds in SecondTick, which arms links whose delay ran out.
 * It also runs a due USSD request, lets SendOne send for one armed link and reinitialises a failed
 * modem. FTriggerLock guards the triggers but is released while the modem is in use, so a trigger
 * is looked up again after a send.
 */
#include "gsm/HWSMSSend.h"

#include "HWUtilsFiles.h"
#include "MessagesU.h"
#include "ScadaSync.h"
#include "engine/HWSystemDevice.h"
#include "gsm/SmsPdu.h"
#include "gui/ScadaMessages.h"
#include "items/HWClassRegistry.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"
#include "serial/HWSerialPorts.h"

#include <functional>

SCADA_DEFINE_HWITEM_CLASS(THWSMSSend, TVDevice)

namespace {

const char kNoModem[] = "модем не знайдено";
const char kNoModemStatus[] = "initModem: модем не знайдено";

// Splits on CR and keeps empty pieces, including one after a trailing CR: "a\rb\r" gives "a", "b"
// and "". Text without a CR gives itself.
std::vector<std::string> SplitAtCR(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t cr = text.find('\r', start);
    lines.push_back(text.substr(start, cr == std::string::npos ? cr : cr - start));
    if (cr == std::string::npos)
      return lines;
    start = cr + 1;
  }
}

// What a send needs of its link, taken under the trigger lock: the port
// thread then talks to the modem without holding it.
struct TSmsJob {
  std::string Name;
  TSMSItemLink::TNotifyType Type = TSMSItemLink::NT_AnyValue;
  bool ShowTagValue = false;
  std::string TagValue;
  double NotifyConst = 0;
  TDateTime ValueTime = 0;
};

} // namespace

// ---------------------------------------------------------- the listener
TControlListener::TControlListener(THWSMSSend *owner) : FOwner(owner), FRegistration(this) {}

// FDestroying is set before the registration is reset, so a message dispatched meanwhile is
// dropped instead of reaching the owner.
TControlListener::~TControlListener() {
  FDestroying.store(true);
  FRegistration.Reset();
}

// WParam carries the tag. A change is passed on to the owner; a destroyed tag only drops this
// registration.
void TControlListener::Dispatch(TMessage &Message) {
  if (FDestroying.load())
    return;
  auto *tag = reinterpret_cast<TTag *>(Message.WParam);
  if (!tag)
    return;
  if (Message.Msg == WM_TAG_CHANGED)
    FOwner->TagChanged(tag);
  else if (Message.Msg == WM_TAG_DESTROYED)
    FRegistration.RemoveFrom(tag);
}

// ------------------------------------------------------------ THWSMSSend
THWSMSSend::THWSMSSend(const std::string &name, THWItemClass cls)
    : TVDevice(name, cls ? cls : &StaticClass()),
      FListener(std::make_unique<TControlListener>(this)) {
  SetMinUpdatePeriod(50);
}

// The listener is destroyed in the destructor body, before any other member, so no tag message
// reaches the device during teardown.
THWSMSSend::~THWSMSSend() {
  FListener.reset();
}

std::string THWSMSSend::DefaultName(THWItemClass, int32_t) {
  return "SMSSend";
}

std::string THWSMSSend::ClassDescription(THWItemClass) {
  return "Відправка SMS через модем";
}

// Any child class except THWSMSSend and classes derived from it.
bool THWSMSSend::CanAddChild(THWItemClass, THWItemClass childClass) {
  return childClass && !childClass->InheritsFrom(&THWSMSSend::StaticClass());
}

bool THWSMSSend::CanBeChildOf(THWItemClass, THWItemClass parentClass, THWItem *) {
  return parentClass && parentClass->InheritsFrom(&TSerialPort::StaticClass());
}

TNoticeInterest THWSMSSend::NoticeInterest() {
  return {NoticeBit(IC_DELETING) | NoticeBit(IC_DELETED), 0};
}

// Every trigger's link and tag are listed as keys, so the deletion of either one reaches
// NoticeReaction.
void THWSMSSend::NoticeKeys(TNoticeKeys &keys) const {
  TVDevice::NoticeKeys(keys);
  std::lock_guard lock(FTriggerLock);
  for (const TTrigger &t : FTriggers) {
    keys.Refs.push_back(t.Link);
    keys.Refs.push_back(t.Tag);
  }
}

// Reacts only to the deletion of a single item. A trigger is dropped when its link or its tag is
// the deleted item or lies below it. The keys are refreshed only when a trigger was dropped.
TNoticeAnswer THWSMSSend::NoticeReaction(TNotifyItem item, int operation) {
  THWItem *gone = item.Item;
  if (!gone || item.Block || (operation != IC_DELETING && operation != IC_DELETED))
    return naIgnored;
  bool removed = false;
  {
    std::lock_guard lock(FTriggerLock);
    for (auto it = FTriggers.begin(); it != FTriggers.end();) {
      // A trigger goes with its link and with its tag: a send reads the tag.
      if (it->Link == gone || it->Tag == gone || gone->HasDescendant(it->Link) ||
          gone->HasDescendant(it->Tag)) {
        it = FTriggers.erase(it);
        removed = true;
      } else {
        ++it;
      }
    }
  }
  if (!removed)
    return naIgnored;
  NoticeKeysChanged();
  return naActed;
}

// ---- properties
std::string THWSMSSend::smsGateway() const {
  // Each getter returns a copy taken under FTextLock, so a setter on another thread cannot change
  // the text while it is being copied.
  std::lock_guard lock(FTextLock);
  return FsmsGateway;
}
void THWSMSSend::SetsmsGateway(const std::string &v) {
  std::lock_guard lock(FTextLock);
  FsmsGateway = v;
}
std::string THWSMSSend::Recepients() const {
  std::lock_guard lock(FTextLock);
  return FRecepients;
}
void THWSMSSend::SetRecepients(const std::string &v) {
  std::lock_guard lock(FTextLock);
  FRecepients = v;
}
std::string THWSMSSend::modemInit() const {
  std::lock_guard lock(FTextLock);
  return FmodemInit;
}
void THWSMSSend::SetmodemInit(const std::string &v) {
  std::lock_guard lock(FTextLock);
  FmodemInit = v;
}
std::string THWSMSSend::USSDRequest() const {
  std::lock_guard lock(FTextLock);
  return FUSSDRequest;
}
void THWSMSSend::SetUSSDRequest(const std::string &v) {
  std::lock_guard lock(FTextLock);
  FUSSDRequest = v;
}
std::string THWSMSSend::USSDResponse() const {
  std::lock_guard lock(FTextLock);
  return FUSSDResponse;
}
void THWSMSSend::SetUSSDResponse(const std::string &v) {
  std::lock_guard lock(FTextLock);
  FUSSDResponse = v;
}

// ---- life cycle
TSerialPort *THWSMSSend::Port() const {
  return dynamic_cast<TSerialPort *>(Parent());
}

bool THWSMSSend::PortOpen() const {
  TSerialPort *port = Port();
  return port && port->IsOpen();
}

// Only the first Init clears a pending USSD run and shows the port name.
void THWSMSSend::Init() {
  if (!Initialised()) {
    FUSSDForceRun.store(false);
    if (TSerialPort *port = Port())
      ShowText(port->GetName());
  }
  TVDevice::Init();
}

void THWSMSSend::Done() {
  TVDevice::Done();
}

std::vector<TSMSItemLink *> THWSMSSend::Triggers() const {
  std::lock_guard lock(FTriggerLock);
  std::vector<TSMSItemLink *> out;
  for (const TTrigger &t : FTriggers)
    out.push_back(t.Link);
  return out;
}

void THWSMSSend::Start() {
  // Only a Start after a stop rebuilds the triggers. A repeated Start keeps them but still
  // restarts the timers below.
  if (!FRunning.exchange(true)) {
    FReady.store(false);
    // A registration ends for good: each run has a listener of its own.
    FListener = std::make_unique<TControlListener>(this);
    std::vector<TTrigger> triggers;
    // Links at any depth: folders may hold folders.
    std::function<void(THWItem *)> collect = [&](THWItem *item) {
      for (int i = 0; i < item->GetChildCount(); ++i) {
        THWItem *child = item->GetChild(i);
        if (auto *link = dynamic_cast<TSMSItemLink *>(child)) {
          // A link whose reference is not a tag gets no trigger, but the search still goes into
          // its children.
          if (auto *tag = dynamic_cast<TTag *>(link->Reference()))
            triggers.push_back({link, tag});
        }
        collect(child);
      }
    };
    // The children stay locked only while the tree is walked, not while the triggers are stored.
    LockChildren();
    collect(this);
    UnlockChildren();
    {
      std::lock_guard lock(FTriggerLock);
      // Counters are reset under FTriggerLock, the same lock SecondTick and SendOne hold while
      // they change them.
      FTriggers = triggers;
      for (const TTrigger &t : FTriggers)
        t.Link->ResetCounters();
    }
    NoticeKeysChanged();
    // Tags are registered after FTriggerLock is released, from the local copy.
    for (const TTrigger &t : triggers)
      FListener->Registration().AddTo(t.Tag);
  }
  TVDevice::Start();
  FUSSDForceRun.store(false);
  FLastSecond = SystemTickMs() / 1000;
  // For example, an initDelay of 10 runs the USSD request on tick 8 and allows sending from tick
  // 10. FReady turns true when the countdown goes from 1 to 0.
  const uint32_t delay = initDelay();
  FStartCountdown.store(delay);
  // The balance is asked for 2 s before sending starts (at once for a
  // delay below 3 s: a timer of 0 would never run).
  FUSSDRequestTimer.store(delay > 2 ? delay - 2 : 1);
}

// RSSI goes back to -113 only when the device was running.
void THWSMSSend::Stop() {
  if (FRunning.exchange(false))
    FRSSI.store(-113);
  TVDevice::Stop();
}

// ---- triggering
void THWSMSSend::TagChanged(TTag *tag) {
  // Changes that come before the start countdown ends, and values of bad quality, are ignored; the
  // triggered flag keeps its last state.
  if (!FReady.load())
    return;
  const TTagValueSnapshot v = tag->Snapshot();
  if (v.Quality == Q_BAD)
    return;
  std::lock_guard lock(FTriggerLock);
  TSMSItemLink *link = nullptr;
  // Only the first trigger holding this tag is evaluated.
  for (const TTrigger &t : FTriggers)
    if (t.Tag == tag) {
      link = t.Link;
      break;
    }
  if (!link || !link->Enabled())
    return;
  // The tag's text is stored for EventText even when the condition does not fire.
  link->SetTagValue(tag->GetValueText());
  const double c = link->NotifyConst();
  bool fire = false;
  switch (link->NotifyType()) {
  case TSMSItemLink::NT_AnyValue:
    fire = true;
    break;
  case TSMSItemLink::NT_Activate:
    fire = v.Value != 0;
    break;
  case TSMSItemLink::NT_Dectivate:
    fire = v.Value == 0;
    // A deactivation trigger also disarms the link, so SecondTick runs its delay again before
    // SendOne can send.
    link->TriggerState[TSMSItemLink::TS_Armed].store(false);
    break;
  case TSMSItemLink::NT_EqualsToNotifyValue:
    fire = v.Value == c;
    break;
  case TSMSItemLink::NT_GreatenThenNotifyValue:
    fire = v.Value > c;
    break;
  case TSMSItemLink::NT_LessThenNotifyValue:
    fire = v.Value < c;
    break;
  }
  // A value that does not fire clears the flag, so the link stops being a send candidate. A firing
  // value restarts the delay timer.
  link->TriggerState[TSMSItemLink::TS_Triggered].store(fire);
  if (fire)
    link->SetDelayTimer(link->DelayTime());
}

// ---- texts
std::string THWSMSSend::EventText(const std::string &name, TSMSItemLink::TNotifyType type,
                                  bool showTagValue, const std::string &tagValue,
                                  double notifyConst) {
  // The plain types append the tag value; the comparison types append the comparison and the
  // notify constant. A link named "P" of the greater-than type with constant 5 gives "P>[5]".
  // Nothing is appended when showTagValue is off or the value text is empty.
  std::string text = name;
  if (showTagValue && !tagValue.empty()) {
    switch (type) {
    case TSMSItemLink::NT_AnyValue:
    case TSMSItemLink::NT_Activate:
    case TSMSItemLink::NT_Dectivate:
      text += " [" + tagValue + "]";
      break;
    case TSMSItemLink::NT_EqualsToNotifyValue:
      text += "=[" + FloatToStr(notifyConst) + "]";
      break;
    case TSMSItemLink::NT_GreatenThenNotifyValue:
      text += ">[" + FloatToStr(notifyConst) + "]";
      break;
    case TSMSItemLink::NT_LessThenNotifyValue:
      text += "<[" + FloatToStr(notifyConst) + "]";
      break;
    }
  }
  return text;
}

std::string THWSMSSend::MessageText(TDateTime valueTime, const std::string &eventText) {
  // The value time as "yy.mm.dd hh:nn:ss", a space and the event text. Trim drops the space when
  // the event text is empty.
  return Trim(FormatDateTime("yy.mm.dd hh:nn:ss", valueTime) + " " + eventText);
}

void THWSMSSend::ShowText(const std::string &text) {
  // The message window copies the text when the notice is queued.
  const std::string copy = text;
  NotifyListeners(TextParam(copy.c_str()), WM_SMS_TEXT, 0);
}

// ---- the modem
void THWSMSSend::WriteText(const std::string &text) {
  // Each write counts one send, or one error when the port is closed, so WriteCommand counts two.
  if (PortOpen()) {
    Port()->Write(text.data(), static_cast<int32_t>(text.size()));
    FSendCount.fetch_add(1);
  } else {
    FErrorCount.fetch_add(1);
  }
}

void THWSMSSend::WriteCommand(const std::string &text) {
  WriteText(text);
  WriteText("\r");
}

// Discards the waiting input, so the next ReadResponse sees only the reply to the next command.
void THWSMSSend::DrainInput() {
  TSerialPort *port = Port();
  char c;
  while (PortOpen() && port->BytesAvailable() > 0)
    if (port->Read(&c, 1) <= 0)
      break;
}

// Reads one byte at a time. It stops when an OK line, an ERROR line or a line starting with '+'
// ends with LF; when the "> " prompt arrives, which has no LF; or when a read returns nothing.
// text keeps every byte except that final LF, and lastLine holds the current line up to its CR.
// For example, "\r\nOK\r\n" leaves text "\r\nOK\r" (5 bytes) and lastLine "OK".
int THWSMSSend::ReadResponse(std::string &text, std::string &lastLine) {
  text.clear();
  lastLine.clear();
  if (!PortOpen()) {
    FErrorCount.fetch_add(1);
    return 0;
  }
  TSerialPort *port = Port();
  bool lineEnded = false;
  while (lastLine != "> ") {
    char c;
    if (port->Read(&c, 1) <= 0)
      break;
    if (c == '\n') {
      if (lastLine == "OK" || lastLine == "ERROR" || (!lastLine.empty() && lastLine[0] == '+'))
        break;
      // A line starting with '^' clears everything read so far from text; a ^RSSI line also
      // updates FRSSI.
      if (!lastLine.empty() && lastLine[0] == '^') {
        if (lastLine.rfind("^RSSI:", 0) == 0)
          FRSSI.store(sms::RssiFromReport(lastLine));
        text.clear();
      } else {
        text.push_back(c);
      }
      lastLine.clear();
      lineEnded = false;
      continue;
    }
    text.push_back(c);
    if (c == '\r')
      lineEnded = true;
    else if (!lineEnded)
      lastLine.push_back(c);
  }
  // A receive is counted even when nothing came. The result is 0 whenever text is empty, including
  // after it was cleared by a '^' line.
  FReceiveCount.fetch_add(1);
  return static_cast<int>(text.size());
}

// Reopens the port on every call. Ctrl-Z closes any message entry left open. Then each non-empty
// modemInit line is sent as its own command, after the input is drained.
bool THWSMSSend::initModem() {
  TSerialPort *port = Port();
  if (port)
    port->Reopen();
  if (!port || port->Status() != 0 || !port->IsOpen()) {
    FErrorCount.fetch_add(1);
    SetStatus(1);
    SetStatusStr(kNoModemStatus);
    FRSSI.store(-113);
    ShowText(StatusStr());
    return false;
  }
  WriteText("\x1A");
  int ok = 0;
  std::string text, last;
  for (const std::string &line : SplitAtCR(modemInit())) {
    if (line.empty())
      continue;
    DrainInput();
    WriteCommand(line);
    // The first command without a reply ends the sequence. Success needs at least one OK, and only
    // success sets the status.
    if (ReadResponse(text, last) == 0)
      break;
    if (last == "OK")
      ++ok;
  }
  if (ok > 0) {
    SetStatus(0);
    SetStatusStr("OK");
  }
  ShowText(StatusStr());
  return ok > 0;
}

bool THWSMSSend::SendParts(TSMSItemLink *link, const std::string &recipient,
                           const std::string &message) {
  const std::string gateway = smsGateway();
  // The message goes to the modem as ANSI text, split into parts by sms::SplitParts.
  const std::vector<std::string> parts = sms::SplitParts(Utf8ToAnsi(message));
  // One reference number, the low byte of the tick count, is shared by every part of this message.
  const int reference = static_cast<int>(SystemTickMs() & 0xFF);
  const int count = static_cast<int>(parts.size());
  std::string text, last;
  for (int p = 0; p < count; ++p) {
    int length = 0;
    const std::string pdu = sms::BuildPDU(gateway, recipient, parts[p], length, reference, count,
                                          p + 1);
    // Up to two reads take pending output until one ends with no last line. Then AT is sent and up
    // to three reads wait for OK; neither loop checks whether its aim was reached.
    for (int i = 0; i < 2; ++i)
      if (ReadResponse(text, last), last.empty())
        break;
    WriteCommand("AT");
    for (int i = 0; i < 3; ++i)
      if (ReadResponse(text, last), last == "OK")
        break;
    // length comes from BuildPDU. The modem must answer with the "> " prompt before the PDU is
    // sent; otherwise the whole message fails.
    const std::string cmgs = "AT+CMGS=" + std::to_string(length);
    WriteCommand(cmgs);
    ShowText(cmgs);
    ReadResponse(text, last);
    if (last != "> ") {
      ShowText(text);
      return false;
    }
    WriteText(pdu);
    WriteText("\x1A");
    ShowText(pdu);
    ReadResponse(text, last);
    ShowText(text);
    // ERROR anywhere in the reply fails the message. The link's counters change only while it is
    // still a trigger, once for each trigger that holds it.
    if (text.find("ERROR") != std::string::npos) {
      FErrorCount.fetch_add(1);
      std::lock_guard lock(FTriggerLock);
      for (const TTrigger &t : FTriggers)
        if (t.Link == link)
          link->SetErrorCount(link->ErrorCount() + 1);
      return false;
    }
    {
      std::lock_guard lock(FTriggerLock);
      for (const TTrigger &t : FTriggers)
        if (t.Link == link)
          link->SetSendCount(link->SendCount() + 1);
    }
    // A further read takes the rest of the modem's answer before the next part is sent.
    ReadResponse(text, last);
    ShowText(text);
  }
  return true;
}

// The link's fields are copied into a TSmsJob under the lock; the modem work below runs without
// the lock. Gives false when the link is no longer a trigger.
bool THWSMSSend::SendSMS(TSMSItemLink *link) {
  TSmsJob job;
  {
    std::lock_guard lock(FTriggerLock);
    const TTrigger *found = nullptr;
    for (const TTrigger &t : FTriggers)
      if (t.Link == link)
        found = &t;
    if (!found)
      return false;
    job.Name = link->GetName();
    job.Type = link->NotifyType();
    job.ShowTagValue = link->ShowTagValue();
    job.TagValue = link->TagValue();
    job.NotifyConst = link->NotifyConst();
    job.ValueTime = found->Tag->ValueTime();
  }
  // The modem is initialised anew for each message.
  if (!initModem()) {
    FErrorCount.fetch_add(1);
    SetUSSDResponse(kNoModem);
    return false;
  }
  std::string list;
  // Quotes are removed and the list is trimmed; each CR-separated line holds one recipient.
  for (char c : Trim(Recepients()))
    if (c != '"')
      list.push_back(c);
  if (list.empty())
    return false;
  const std::string message = MessageText(
      job.ValueTime, EventText(job.Name, job.Type, job.ShowTagValue, job.TagValue, job.NotifyConst));
  bool result = false;
  for (const std::string &line : SplitAtCR(list)) {
    const std::string recipient = Trim(line);
    // An empty line ends the list, so later lines are never tried.
    if (recipient.empty())
      break;
    // The leading '+' is removed only for the check; SendParts gets the recipient as written.
    const std::string digits = recipient[0] == '+' ? recipient.substr(1) : recipient;
    if (sms::EncodeSemiOctets(Trim(digits)).empty()) {
      // A malformed address would go out anyway: skip this one only.
      FErrorCount.fetch_add(1);
      WriteLog("SMSSend: невірний номер отримувача '" + recipient + "', пропущено");
      continue;
    }
    ShowText("send sms (" + recipient + "): " + message);
    // A failed send returns false at once, even when earlier recipients were reached. True needs
    // at least one recipient sent.
    if (!SendParts(link, recipient, message))
      return false;
    result = true;
    FSMSSendCount.fetch_add(1);
  }
  return result;
}

// Sends the trimmed USSDRequest, 7-bit packed, in AT+CUSD. USSDResponse is cleared first and ends
// as the decoded answer, as the modem's reply when the command is refused, or as the no-modem
// text.
bool THWSMSSend::RunUSSD() {
  if (!initModem()) {
    SetUSSDResponse(kNoModem);
    return false;
  }
  SetUSSDResponse({});
  const std::string request = Trim(USSDRequest());
  int septets = 0;
  WriteCommand("AT+CUSD=1,\"" + sms::Encode7Bit(Utf8ToAnsi(request), septets) + "\",15");
  ShowText("ussd: " + request);
  std::string text, last;
  ReadResponse(text, last);
  if (last != "OK") {
    SetUSSDResponse(text);
    ShowText("ussd: " + text);
    // FErrorCount is shared with other failures. Once it passes 2, the modem is reset, the counter
    // cleared and the port closed; update's port check then reinitialises the modem while FReady
    // is set.
    if (FErrorCount.fetch_add(1) + 1 > 2) {
      WriteCommand("AT^RESET");
      FErrorCount.store(0);
      Port()->Close();
    }
    return false;
  }
  TSerialPort *port = Port();
  // Waits on the port's stop event, at most 1001 times, until more than 3 bytes are available or
  // the port closes.
  for (int i = 0; i < 1001 && PortOpen() && port->BytesAvailable() <= 3; ++i)
    port->StopRequestEvent().Wait(2);
  ReadResponse(text, last);
  std::string answer;
  // When the answer does not decode, the method returns false and USSDResponse stays empty.
  if (!sms::DecodeUSSDAnswer(text, answer))
    return false;
  SetUSSDResponse(answer);
  ShowText(answer);
  return true;
}

// ---- the pass
void THWSMSSend::SecondTick() {
  // The body runs at most once per second of the tick count, however often update calls it.
  const uint64_t second = SystemTickMs() / 1000;
  if (second == FLastSecond)
    return;
  FLastSecond = second;
  // FReady turns true on the tick that takes the countdown from 1 to 0. At 0 the countdown stays
  // still.
  if (const uint32_t n = FStartCountdown.load(); n != 0) {
    FStartCountdown.store(n - 1);
    if (n == 1)
      FReady.store(true);
  }
  // When the USSD timer runs out, it reloads with USSDRequestPeriod and marks a run for update. A
  // period of 0 leaves the timer stopped.
  if (const uint32_t n = FUSSDRequestTimer.load(); n != 0) {
    FUSSDRequestTimer.store(n - 1);
    if (n == 1) {
      FUSSDRequestTimer.store(USSDRequestPeriod());
      FUSSDForceRun.store(true);
    }
  }
  if (!FReady.load())
    return;
  std::lock_guard lock(FTriggerLock);
  for (const TTrigger &t : FTriggers) {
    TSMSItemLink *link = t.Link;
    if (!link->TriggerState[TSMSItemLink::TS_Triggered].load())
      continue;
    // A triggered link that is not yet armed counts down its delay. It is armed, with its resend
    // wait cleared, on the tick after the delay reaches 0: a DelayTime of 3 arms on the fourth
    // tick after the change.
    if (!link->TriggerState[TSMSItemLink::TS_Armed].load()) {
      if (const uint32_t d = link->DelayTimer(); d != 0) {
        link->SetDelayTimer(d - 1);
      } else {
        link->TriggerState[TSMSItemLink::TS_Armed].store(true);
        link->SetsmsResendTimer(0);
      }
    }
    // Resend waits count down only for triggered links.
    if (const uint32_t r = link->smsResendTimer(); r != 0)
      link->SetsmsResendTimer(r - 1);
  }
}

// Picks the first link that is triggered and armed and whose resend wait has run out, so at most
// one message is sent per pass.
void THWSMSSend::SendOne() {
  if (!FReady.load())
    return;
  TSMSItemLink *link = nullptr;
  {
    std::lock_guard lock(FTriggerLock);
    for (const TTrigger &t : FTriggers)
      if (t.Link->TriggerState[TSMSItemLink::TS_Triggered].load() &&
          t.Link->TriggerState[TSMSItemLink::TS_Armed].load() && t.Link->smsResendTimer() == 0) {
        link = t.Link;
        break;
      }
  }
  if (!link)
    return;
  // The send runs without FTriggerLock, and the link may be removed meanwhile, so it is looked up
  // again before it is touched.
  const bool sent = SendSMS(link);
  std::lock_guard lock(FTriggerLock);
  bool present = false;
  for (const TTrigger &t : FTriggers)
    present = present || t.Link == link;
  if (!present)
    return;
  // Success, or the last failed try, resets the link's counters. Any other failure uses up one try
  // and restarts the resend wait at smsResendTime.
  if (sent) {
    link->ResetCounters();
    link->TriggerState[TSMSItemLink::TS_Sent].store(true);
  } else if (link->smsResendTry() <= 0) {
    const std::string text = "SMSSend: повідомлення '" + link->GetName() +
                             "' не відправлено після всіх спроб";
    link->ResetCounters();
    WriteLog(text);
    PostHookMessage(text, 3);
  } else {
    link->SetsmsResendTry(link->smsResendTry() - 1);
    link->SetsmsResendTimer(link->smsResendTime());
  }
}

void THWSMSSend::update() {
  SecondTick();
  // The flag is cleared even after a failed run, so the next try waits for the next period.
  if (FUSSDForceRun.load()) {
    if (!RunUSSD())
      FErrorCount.fetch_add(1);
    FUSSDForceRun.store(false);
  }
  SendOne();
  TSerialPort *port = Port();
  // If the port closes or reports an error while sending is allowed, the modem is reinitialised
  // and sending stops for 10 second ticks.
  if (FReady.load() && (!PortOpen() || port->Status() != 0)) {
    initModem();
    FStartCountdown.store(10);
    FReady.store(false);
  }
  // Input that arrives between commands is read here, so it does not come before the next reply; a
  // ^RSSI report in it updates FRSSI.
  if (PortOpen() && port->BytesAvailable() > 5) {
    std::string text, last;
    ReadResponse(text, last);
  }
  TVDevice::update();
}

void RegisterSMSSendClass() {
  RegisterHWClass(&THWSMSSend::StaticClass());
}
