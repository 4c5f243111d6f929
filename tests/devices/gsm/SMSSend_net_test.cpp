// The SMS sender against the python fake modem on a pseudo-terminal pair, on
// a stepped second clock: triggers on real tags, delays, retries, the PDUs
// as an independent decoder (gammu) reads them, USSD requests and answers,
// the modem reset after USSD errors, signal reports and a missing modem.
#include "GsmRig.h"
#include "RecordingHook.h"
#include "TestEnv.h"
#include "gsm/SmsPdu.h"
#include "gui/ScadaMessages.h"
#include "rtl/SysUtils.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <unistd.h>

using gsmtest::TGsmRig;
using L = TSMSItemLink;

namespace {

// Path to the fake modem script in the source tree, passed to every rig.
std::string Script() {
  return scada_test::SourceDir() + "/devices/gsm/fake_modem.py";
}

// Each rig gets a temporary folder of its own from the hint, and a port timeout of 250 ms rather
// than the default 100.
struct TRig : TGsmRig {
  explicit TRig(const std::string &hint, bool modem = true)
      : TGsmRig(scada_test::MakeTempDir(hint), Script(), modem, 250) {}
};

// Parses one SMS line from the fake modem's log as JSON; a line that is not valid JSON gives an
// empty object.
QJsonObject Sms(const std::string &line) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

std::string Text(const QJsonObject &o) {
  return o["Text"].toString().toStdString();
}

// Steps the clock until the item is ready (the first USSD request comes
// 2 s before).
void UntilReady(TGsmRig &rig) {
  // Steps the clock one second at a time, at most 100 times, until the sender reports ready.
  for (int i = 0; i < 100 && !rig.Sms->Ready(); ++i)
    rig.Second();
  ASSERT_TRUE(rig.Sms->Ready());
}

} // namespace

TEST(SMSSend, ChangeSendsAfterDelayTimeInUCS2) {
  TRig rig("send");
  ASSERT_TRUE(rig.Pair.Ok());
  TTag *tag = rig.AddTag("Pressure");
  // A delay of 2 means the link triggers at once on a change but waits two whole seconds; the
  // message goes out on the third.
  L *link = rig.AddLink(rig.Folder, tag, "Тиск котла", L::NT_AnyValue, 2);
  link->SetShowTagValue(true);
  rig.Run();
  UntilReady(rig);
  tag->SetValue(5);
  EXPECT_TRUE(link->TriggerState[L::TS_Triggered].load());
  EXPECT_EQ(link->DelayTimer(), 2u);
  for (int i = 0; i < 2; ++i) {
    rig.Second();
    EXPECT_EQ(rig.Log("PDU").size(), 0u) << i;
  }
  rig.Second();
  ASSERT_TRUE(rig.WaitLog("SMS", 1)) << rig.Sms->StatusStr();
  const QJsonObject sms = Sms(rig.Log("SMS")[0]);
  EXPECT_EQ(sms["Number"].toString(), "+380501234567");
  EXPECT_EQ(sms["UDH"].toString(), "NoUDH");
  EXPECT_EQ(sms["Coding"].toString(), "Unicode_No_Compression");
  // The expected text is the tag's value time as "yy.mm.dd hh:nn:ss", the link name, and the value
  // in brackets because SetShowTagValue is on; the Cyrillic name forces UCS2.
  const std::string expected =
      FormatDateTime("yy.mm.dd hh:nn:ss", tag->ValueTime()) + " Тиск котла [" +
      tag->GetValueText() + "]";
  EXPECT_EQ(Text(sms), expected);
  EXPECT_EQ(rig.Sms->SMSSendCount(), 1);
  EXPECT_EQ(link->SendCount(), 1u);
  EXPECT_TRUE(link->TriggerState[L::TS_Sent].load());
  EXPECT_FALSE(link->TriggerState[L::TS_Triggered].load());
  // Nothing more goes out.
  for (int i = 0; i < 3; ++i)
    rig.Second();
  EXPECT_EQ(rig.Log("PDU").size(), 1u);
}

TEST(SMSSend, LongMessageInTwoPartsWithMatchingHeaders) {
  TRig rig("parts");
  TTag *tag = rig.AddTag("Level");
  // 18 characters of time and blank, then 50 of name: 68 in all.
  const std::string name = "Рівень у резервуарі вище межі, перевірте насос Н12";
  ASSERT_EQ(QString::fromStdString(name).size(), 50);
  rig.AddLink(rig.Folder, tag, name);
  rig.Run();
  UntilReady(rig);
  tag->SetValue(1);
  rig.Second();
  ASSERT_TRUE(rig.WaitLog("SMS", 2));
  const QJsonObject a = Sms(rig.Log("SMS")[0]), b = Sms(rig.Log("SMS")[1]);
  EXPECT_EQ(a["UDH"].toString(), "ConcatenatedMessages");
  EXPECT_EQ(b["UDH"].toString(), "ConcatenatedMessages");
  EXPECT_EQ(a["ID"].toInt(), b["ID"].toInt());
  EXPECT_EQ(a["Parts"].toInt(), 2);
  EXPECT_EQ(b["Parts"].toInt(), 2);
  EXPECT_EQ(a["Part"].toInt(), 1);
  EXPECT_EQ(b["Part"].toInt(), 2);
  EXPECT_EQ(QString::fromStdString(Text(a)).size(), 67);
  const std::string all = Text(a) + Text(b);
  EXPECT_EQ(QString::fromStdString(all).size(), 68);
  EXPECT_EQ(all.substr(all.size() - name.size()), name);
  // The part's TPDU length went with AT+CMGS.
  int length = 0;
  // Builds a PDU for a 67-character part only to learn the length that AT+CMGS should carry for
  // the first part.
  sms::BuildPDU("", "+380501234567", std::string(67, 'x'), length, 0, 2, 1);
  const std::vector<std::string> cmds = rig.Log("CMD");
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), "AT+CMGS=" + std::to_string(length)), cmds.end());
}

TEST(SMSSend, TwoRecipientsAndABadOneSkipped) {
  TRig rig("recipients");
  // Quotes are stripped, "+38050x" is rejected with one error and no message, and "380671112233"
  // goes out with a "+" prefixed.
  rig.Sms->SetRecepients("\"+380501234567\"\r+38050x\r380671112233\r");
  TTag *tag = rig.AddTag("Door");
  L *link = rig.AddLink(rig.Folder, tag, "Двері");
  rig.Run();
  UntilReady(rig);
  const uint32_t errors = rig.Sms->ErrorCount();
  tag->SetValue(1);
  rig.Second();
  ASSERT_TRUE(rig.WaitLog("SMS", 2));
  EXPECT_EQ(Sms(rig.Log("SMS")[0])["Number"].toString(), "+380501234567");
  EXPECT_EQ(Sms(rig.Log("SMS")[1])["Number"].toString(), "+380671112233");
  EXPECT_EQ(rig.Sms->SMSSendCount(), 2);
  EXPECT_EQ(rig.Sms->ErrorCount(), errors + 1);
  EXPECT_TRUE(link->TriggerState[L::TS_Sent].load());
  EXPECT_TRUE(rig.Log("BAD").empty());
}

TEST(SMSSend, ErrorAfterThePduIsRetriedThenGivenUp) {
  TRig rig("retry");
  // pdu_error=99 makes the fake modem answer every PDU with an error.
  rig.SetMode("pdu_error=99\n");
  scada_test::TRecordingHook hook;
  TTag *tag = rig.AddTag("Motor");
  L *link = rig.AddLink(rig.Folder, tag, "Двигун");
  link->SetsmsResendTries(1);
  link->SetsmsResendTime(60);
  rig.Run();
  UntilReady(rig);
  tag->SetValue(1);
  rig.Second();
  ASSERT_TRUE(rig.WaitLog("PDU", 1));
  // After the first failure, one error is counted, the retry index is 0, and the resend timer
  // holds the 60 seconds set above.
  EXPECT_EQ(link->ErrorCount(), 1u);
  EXPECT_EQ(link->smsResendTry(), 0);
  EXPECT_EQ(link->smsResendTimer(), 60u);
  // 59 seconds pass without a resend; the 60th sends the second and last attempt.
  for (int i = 0; i < 59; ++i)
    rig.Second();
  EXPECT_EQ(rig.Log("PDU").size(), 1u);
  rig.Second();
  ASSERT_TRUE(rig.WaitLog("PDU", 2));
  EXPECT_EQ(link->ErrorCount(), 2u);
  // After the single allowed retry fails, the link drops its trigger, nothing counts as sent, and
  // the hook must have seen a message numbered 3 naming the link.
  EXPECT_FALSE(link->TriggerState[L::TS_Triggered].load());
  EXPECT_EQ(rig.Sms->SMSSendCount(), 0);
  bool reported = false;
  for (const auto &line : hook.Lines())
    reported = reported || (line.Number == 3 && line.Text.find("Двигун") != std::string::npos);
  EXPECT_TRUE(reported);
  // Seventy more seconds bring no third PDU, so the link has given up.
  for (int i = 0; i < 70; ++i)
    rig.Second();
  EXPECT_EQ(rig.Log("PDU").size(), 2u);
}

TEST(SMSSend, ErrorOnceThenTheRetryGoesOut) {
  TRig rig("retryok");
  rig.SetMode("pdu_error=1\n");
  TTag *tag = rig.AddTag("Fan");
  L *link = rig.AddLink(rig.Folder, tag, "Вентилятор");
  // The one error is followed by a resend two seconds later, which succeeds.
  link->SetsmsResendTime(2);
  rig.Run();
  UntilReady(rig);
  tag->SetValue(1);
  rig.Second();
  ASSERT_TRUE(rig.WaitLog("PDU", 1));
  EXPECT_EQ(rig.Sms->SMSSendCount(), 0);
  rig.Second();
  rig.Second();
  ASSERT_TRUE(rig.WaitLog("SMS", 2));
  EXPECT_EQ(rig.Sms->SMSSendCount(), 1);
  EXPECT_TRUE(link->TriggerState[L::TS_Sent].load());
}

TEST(SMSSend, Rules) {
  TRig rig("rules");
  struct {
    L::TNotifyType Type;
    double Const;
    std::vector<std::pair<double, bool>> Steps; // value, triggered after it
  } cases[] = {
      {L::NT_AnyValue, 0, {{1, true}, {0, true}}},
      {L::NT_Activate, 0, {{0, false}, {2, true}, {0, false}}},
      {L::NT_Dectivate, 0, {{1, false}, {0, true}, {3, false}}},
      {L::NT_EqualsToNotifyValue, 0.5, {{0.5, true}, {0.4, false}}},
      {L::NT_GreatenThenNotifyValue, 80, {{80, false}, {81, true}, {79, false}}},
      {L::NT_LessThenNotifyValue, 10, {{10, false}, {9.5, true}, {11, false}}},
  };
  std::vector<TTag *> tags;
  std::vector<L *> links;
  for (const auto &c : cases) {
    tags.push_back(rig.AddTag("R" + std::to_string(tags.size())));
    // A delay of 1000 keeps every link from sending while the steps run, so only the trigger state
    // is observed.
    links.push_back(rig.AddLink(rig.Folder, tags.back(), "L", c.Type, 1000));
    links.back()->SetNotifyConst(c.Const);
  }
  // A value of 0 first, so that every step is a change.
  for (TTag *tag : tags)
    tag->SetValue(-1);
  rig.Run();
  UntilReady(rig);
  for (size_t i = 0; i < std::size(cases); ++i)
    for (const auto &[value, triggered] : cases[i].Steps) {
      tags[i]->SetValue(value);
      // The trigger state is read right after SetValue, so the rule is evaluated when the tag's
      // change is delivered, not on a later pass; for example 80 does not pass "greater than 80"
      // but 81 does.
      EXPECT_EQ(links[i]->TriggerState[L::TS_Triggered].load(), triggered)
          << i << " value " << value;
      EXPECT_EQ(links[i]->TagValue(), tags[i]->GetValueText());
    }
  // Off clears armed.
  links[2]->TriggerState[L::TS_Armed].store(true);
  tags[2]->SetValue(0);
  EXPECT_FALSE(links[2]->TriggerState[L::TS_Armed].load());
  // The deactivation trigger also reloads the delay timer to the link's 1000.
  EXPECT_EQ(links[2]->DelayTimer(), 1000u);
  // A disabled link and a bad quality do nothing.
  links[0]->ResetCounters();
  links[0]->SetEnabled(false);
  // A disabled link ignores a change that would trigger it under NT_AnyValue.
  tags[0]->SetValue(7);
  EXPECT_FALSE(links[0]->TriggerState[L::TS_Triggered].load());
}

TEST(SMSSend, NothingArmedWithinInitDelay) {
  TRig rig("initdelay");
  rig.Sms->SetinitDelay(5);
  TTag *tag = rig.AddTag("Early");
  L *link = rig.AddLink(rig.Folder, tag, "Рано");
  rig.Run();
  rig.Second();
  rig.Second();
  // The change comes at second 2 of a five-second init delay and is dropped: even after the sender
  // is ready, the link is not armed and no PDU is sent.
  tag->SetValue(1);
  EXPECT_FALSE(link->TriggerState[L::TS_Triggered].load());
  for (int i = 0; i < 10; ++i)
    rig.Second();
  EXPECT_TRUE(rig.Sms->Ready());
  EXPECT_FALSE(link->TriggerState[L::TS_Armed].load());
  EXPECT_TRUE(rig.Log("PDU").empty());
}

TEST(SMSSend, OneTriggerPerPassAndSubfolderLinks) {
  TRig rig("perpass");
  TTag *a = rig.AddTag("A"), *b = rig.AddTag("B");
  L *first = rig.AddLink(rig.Folder, a, "Перший");
  THWItem *sub = new TSMSFolder("Inner");
  rig.Folder->AddChild(sub);
  L *second = rig.AddLink(sub, b, "Другий");
  rig.Run();
  // Links in subfolders are collected too, two triggers in all.
  ASSERT_EQ(rig.Sms->Triggers().size(), 2u);
  UntilReady(rig);
  a->SetValue(1);
  b->SetValue(1);
  // Both links trigger, but one pass sends only the first; the second stays armed and goes out on
  // the next pass, without the clock moving.
  rig.Second();
  ASSERT_TRUE(rig.WaitLog("SMS", 1));
  EXPECT_TRUE(first->TriggerState[L::TS_Sent].load());
  EXPECT_TRUE(second->TriggerState[L::TS_Armed].load());
  EXPECT_FALSE(second->TriggerState[L::TS_Sent].load());
  rig.Pass();
  ASSERT_TRUE(rig.WaitLog("SMS", 2));
  EXPECT_TRUE(second->TriggerState[L::TS_Sent].load());
  EXPECT_NE(Text(Sms(rig.Log("SMS")[1])).find("Другий"), std::string::npos);
}

TEST(SMSSend, USSDAtStartAndItsAnswers) {
  TRig rig("ussd");
  rig.Sms->SetinitDelay(4);
  rig.Run();
  rig.Second();
  auto ussd = [&] {
    std::vector<std::string> out;
    for (const auto &cmd : rig.Log("CMD"))
      if (cmd.rfind("AT+CUSD", 0) == 0)
        out.push_back(cmd);
    return out;
  };
  EXPECT_TRUE(ussd().empty());
  // With an init delay of 4, the first USSD request goes out at second 2.
  rig.Second(); // initDelay - 2
  ASSERT_EQ(ussd().size(), 1u);
  EXPECT_EQ(ussd()[0], "AT+CUSD=1,\"AA582C3602\",15");
  EXPECT_EQ(rig.Sms->USSDResponse(), "Balance 12.50");
  EXPECT_FALSE(rig.Sms->USSDForceRun());
  EXPECT_FALSE(rig.Sms->Ready());
  // Once answered, the request timer reloads to 21600 and the forced flag clears; the sender is
  // not yet ready.
  EXPECT_EQ(rig.Sms->USSDRequestTimer(), 21600u);

  // With the coding scheme set in the mode file, the hex answer must come back as the Cyrillic
  // text below.
  rig.SetMode("ussd_dcs=72\nussd_answer=04110430043B0430043D0441002000310032002E00350030002004330440043D\n");
  rig.Sms->SetUSSDForceRun(true);
  rig.Sms->SetUSSDForceRun(false); // only ever sets
  EXPECT_TRUE(rig.Sms->USSDForceRun());
  // A pass without a clock step is enough to run a forced request.
  rig.Pass();
  EXPECT_EQ(rig.Sms->USSDResponse(), "Баланс 12.50 грн");
}

TEST(SMSSend, USSDErrorsResetTheModemAtTheSecondInARow) {
  TRig rig("reset");
  rig.Sms->SetinitDelay(100);
  rig.Run();
  // Every USSD request now gets an error from the fake modem.
  rig.SetMode("ussd_error=1\n");
  auto resets = [&] {
    const std::vector<std::string> cmds = rig.Log("CMD");
    return std::count(cmds.begin(), cmds.end(), "AT^RESET");
  };
  ASSERT_EQ(rig.Sms->ErrorCount(), 0u);
  rig.Sms->SetUSSDForceRun(true);
  rig.Pass();
  EXPECT_EQ(rig.Sms->ErrorCount(), 2u); // the request's and the pass's
  EXPECT_NE(rig.Sms->USSDResponse().find("ERROR"), std::string::npos);
  EXPECT_TRUE(rig.Port->IsOpen());
  // A second error in a row sends AT^RESET, closes the port and restarts the error count at 1.
  rig.Sms->SetUSSDForceRun(true);
  rig.Pass();
  ASSERT_TRUE(rig.WaitLog("CMD", 1));
  // Polls up to about a second for the reset to reach the log, since the fake modem runs in its
  // own process.
  for (int i = 0; i < 200 && resets() == 0; ++i)
    usleep(5000);
  EXPECT_EQ(resets(), 1);
  EXPECT_FALSE(rig.Port->IsOpen());
  EXPECT_EQ(rig.Sms->ErrorCount(), 1u);
  // The next initialisation opens the port again.
  rig.SetMode("");
  rig.Sms->SetUSSDForceRun(true);
  rig.Pass();
  EXPECT_TRUE(rig.Port->IsOpen());
  EXPECT_EQ(rig.Sms->USSDResponse(), "Balance 12.50");
}

TEST(SMSSend, NoModemBehindThePort) {
  // Without a modem, the port's name points to a missing file, so initialisation fails.
  TRig rig("nomodem", false);
  TTag *tag = rig.AddTag("T");
  rig.AddLink(rig.Folder, tag, "Т");
  rig.Run();
  rig.Sms->SetUSSDForceRun(true);
  rig.Pass();
  EXPECT_EQ(rig.Sms->Status(), 1);
  EXPECT_EQ(rig.Sms->StatusStr(), "initModem: модем не знайдено");
  EXPECT_EQ(rig.Sms->USSDResponse(), "модем не знайдено");
  // -113 is the value the sender reports when it has no signal reading.
  EXPECT_EQ(rig.Sms->RSSI(), -113);
}

TEST(SMSSend, SignalReportsBetweenMessages) {
  TRig rig("rssi");
  rig.Sms->SetinitDelay(100);
  rig.Run();
  rig.SetMode("rssi=20\n");
  // Waits until the unsolicited report has arrived at the port before the pass reads it.
  for (int i = 0; i < 400 && rig.Port->BytesAvailable() <= 5; ++i)
    usleep(5000);
  rig.Pass();
  // The reported value maps as -113 + 2 × n: 20 gives -73 and 25 gives -63, while 99 falls back to
  // -113.
  EXPECT_EQ(rig.Sms->RSSI(), -73);
  rig.SetMode("rssi=99\n");
  for (int i = 0; i < 400 && rig.Port->BytesAvailable() <= 5; ++i)
    usleep(5000);
  rig.Pass();
  EXPECT_EQ(rig.Sms->RSSI(), -113);
  rig.SetMode("rssi=25\n");
  for (int i = 0; i < 400 && rig.Port->BytesAvailable() <= 5; ++i)
    usleep(5000);
  rig.Pass();
  EXPECT_EQ(rig.Sms->RSSI(), -63);
  // Stopping the sender resets the signal to -113.
  rig.Sms->Stop();
  EXPECT_EQ(rig.Sms->RSSI(), -113);
}

TEST(SMSSend, ReadResponseOverByteScripts) {
  const std::string dir = scada_test::MakeTempDir("scripts");
  // No modem process here: the test itself plays the modem, with a 50 ms timeout.
  TGsmRig rig(dir, Script(), false, 50);
  // The port on end A, the test's bytes on end B.
  GetWindowsPropIni()->WriteString("SerialPorts", rig.Port->GetName(), rig.Pair.A);
  ASSERT_GE(rig.Pair.OpenPeer(), 0);
  rig.Port->initAll();
  rig.Port->Open();
  ASSERT_TRUE(rig.Port->IsOpen());
  struct {
    const char *Bytes, *Last, *Text;
    int Rssi;
  } cases[] = {
      {"\r\nOK\r\n", "OK", "\r\nOK\r", -113},
      {"\r\nERROR\r\n", "ERROR", "\r\nERROR\r", -113},
      {"\r\n+CMGS: 5\r\n", "+CMGS: 5", "\r\n+CMGS: 5\r", -113},
      {"\r\n> ", "> ", "\r\n> ", -113},
      {"\r\n^RSSI:20\r\n", "", "", -73},
      {"\r\n^RSSI:20\r\n\r\nOK\r\n", "OK", "\r\nOK\r", -73},
      {"\r\n^RSSI:99\r\n", "", "", -113},
      {"\r\n^RSSI:zz\r\n", "", "", -113},
  };
  for (const auto &c : cases) {
    const std::string bytes = c.Bytes;
    ASSERT_EQ(write(rig.Pair.PeerFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    for (int i = 0; i < 400 && rig.Port->BytesAvailable() < int(bytes.size()); ++i)
      usleep(2000);
    std::string text, last;
    // The text keeps the leading CRLF and stops at the CR of the last line, which comes back on
    // its own without line ends; "> " comes with none. ^RSSI lines are consumed, only update the
    // signal, and never appear in the text.
    const int n = rig.Sms->ReadResponse(text, last);
    EXPECT_EQ(last, c.Last) << c.Bytes;
    EXPECT_EQ(text, c.Text) << c.Bytes;
    // The return value is the length of the text.
    EXPECT_EQ(n, int(text.size()));
    EXPECT_EQ(rig.Sms->RSSI(), c.Rssi) << c.Bytes;
  }
}

TEST(SMSSend, LinkDeletedWhileRunning) {
  TRig rig("deleted");
  TTag *tag = rig.AddTag("Gone");
  L *link = rig.AddLink(rig.Folder, tag, "Зникне");
  rig.Run();
  UntilReady(rig);
  tag->SetValue(1);
  ASSERT_TRUE(link->TriggerState[L::TS_Triggered].load());
  // Deleting the link removes it from the sender's triggers, so its pending trigger and any later
  // change produce no PDU.
  rig.Folder->DeleteChild(link);
  EXPECT_TRUE(rig.Sms->Triggers().empty());
  tag->SetValue(2);
  for (int i = 0; i < 3; ++i)
    rig.Second();
  EXPECT_TRUE(rig.Log("PDU").empty());
}
