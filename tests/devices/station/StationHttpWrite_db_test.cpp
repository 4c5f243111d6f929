// write.xml of the station's web interface against an embedded users
// database: HTTP Basic credentials of a user with the tasks or settings
// right write through the tag's own rights; a wrong password, no header or
// a tag the user may not write change nothing, answer the status reply and
// leave a log line without the password; the tag's range.
#include "HttpPeer.h"
#include "HWUtilsStreams.h"
#include "items/HWUsers.h"
#include "StationUsersPlant.h"
#include "support/DeviceTestTree.h"
#include "tags/HWTags.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <memory>

using namespace stationpeer;
using namespace httppeer;
using devtest::WaitFor;

namespace {

class StationHttpWrite : public TStationUsersPlant {
protected:
  StationHttpWrite() : TStationUsersPlant("httpw") {}
  void AddTags() override {
    for (const char *name : {"Free", "Secured"}) {
      THWItem *item = new TTag(name);
      Sys->GetTagsRoot()->AddChild(item);
      auto *tag = static_cast<TTag *>(item);
      tag->SetDataTypeSrc(DtWord);
      tag->SetDataType(DtWord);
      tag->SetSource(Virt);
      tag->SetAddres(Sys->GetTagsRoot()->GetChildCount());
    }
    Free = static_cast<TTag *>(Sys->GetTagsRoot()->GetChild(0));
    Secured = static_cast<TTag *>(Sys->GetTagsRoot()->GetChild(1));
    Secured->SetSecurityLevel(Security_Administrator);
  }
  // write.xml with Basic credentials (none when user is empty).
  TReply Write(TPeer &p, const std::string &user, const std::string &password,
               const std::string &body) {
    std::string auth;
    if (!user.empty())
      auth = "Authorization: Basic " +
             QByteArray::fromStdString(user + ":" + password).toBase64().toStdString() + "\r\n";
    p.Send(Request("POST", "/w/write.xml", body, auth));
    WaitFor([&] { return !p.Quiet(1); });
    TReply r = ReadReply(p);
    EXPECT_TRUE(XmlParses(r.Body)) << r.Body;
    return r;
  }
  std::unique_ptr<TPeer> Page() {
    auto p = std::make_unique<TPeer>();
    EXPECT_TRUE(p->Connect(Port));
    p->Send(Request("POST", "/w/init.xml", "f=Free;s=Secured"));
    ReadReply(*p);
    return p;
  }
  TTag *Free = nullptr, *Secured = nullptr;
};

} // namespace

TEST_F(StationHttpWrite, RightCredentialsWriteTheTagAndItsDevice) {
  auto p = Page();
  TReply r = Write(*p, "ivan", "ivan-pw", "f=42");
  EXPECT_NE(r.Body.find("<response cnt=\"2\">"), std::string::npos) << r.Body;
  EXPECT_EQ(Free->Value(), 42);
  EXPECT_EQ(Virt->Memory()->GetWord(Free->Addres()), 42);
}

TEST_F(StationHttpWrite, RefusedCredentialsWriteNothingAndLogWithoutThePassword) {
  auto p = Page();
  struct {
    const char *User, *Password, *Body;
  } cases[] = {
      {"ivan", "wrong-secret", "f=5"},
      {"", "", "f=6"},
      {"nobody", "nobody-secret", "f=7"},
      {"ivan", "ivan-pw", "s=8"},
  };
  for (const auto &c : cases) {
    TReply r = Write(*p, c.User, c.Password, c.Body);
    EXPECT_EQ(r.Body.find("<tag "), std::string::npos) << r.Body;
    EXPECT_NE(Free->Value(), 5);
    EXPECT_NE(Free->Value(), 6);
    EXPECT_NE(Free->Value(), 7);
    EXPECT_NE(Secured->Value(), 8);
  }
  EXPECT_EQ(Virt->Memory()->GetWord(Secured->Addres()), 0);
  const std::string log = LogText();
  EXPECT_GE(Count(log, "write.xml: запис від 127.0.0.1 відхилено"), 3u);
  for (const char *secret : {"wrong-secret", "nobody-secret", "ivan-pw"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(StationHttpWrite, TheTagsRangeRefusesOnlyWhenItIsARange) {
  auto p = Page();
  Free->SetValueLow(0);
  Free->SetValueHigh(100);
  Write(*p, "ivan", "ivan-pw", "f=150");
  EXPECT_NE(Free->Value(), 150);
  Free->SetValueHigh(0);
  Write(*p, "ivan", "ivan-pw", "f=150");
  EXPECT_EQ(Free->Value(), 150);
}
