// The station data server's web interface: THWHTTPClient serves a browser
// connection that the listener recognised by its first byte ("G" or "P").
// A page registers tags under keys of its own (init.xml), polls the ones
// changed in the last 5 s (status.xml) and writes values (write.xml, with
// HTTP Basic credentials of a user of the server's users database). The
// request parsing and reply building are pure functions below.
//
// Reading: header lines up to the empty line, then exactly Content-Length
// body bytes; bytes after the body wait for the next pass. Oversized input
// closes the connection without a reply.
#pragma once

#include "station/HWServerSock.h"

#include <QPointer>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TTag;

namespace stationhttp {

constexpr size_t MaxLineBytes = 1024;
constexpr size_t MaxHeaderLines = 100;
constexpr size_t MaxBodyBytes = 1 << 20;

struct TRequestHead {
  bool Init = false, Status = false, Write = false;
  std::string Segment;
  std::string Authorization; // the value of the Authorization header
  size_t ContentLength = 0;
  bool Any() const { return Init || Status || Write; }
};

// The request line without its first letter, then the other header lines.
// False when a header is malformed beyond use (a Content-Length that is not
// a number or over MaxBodyBytes).
bool ParseHead(const std::vector<std::string> &lines, TRequestHead &head);
// "key=value" items of every line, split at ";"; items without exactly two
// parts are skipped. Invalid UTF-8 becomes "?".
std::vector<std::pair<std::string, std::string>> ParseBody(const std::string &body);
// HTTP Basic: the scheme ignoring case, base64 of "user:password" split at
// the first ":". False when the header is no such credential.
bool DecodeBasic(const std::string &authorization, std::string &user, std::string &password);
// The XML escapes of "&", "<", ">" and '"'; characters XML 1.0 does not
// allow are dropped.
std::string XmlText(const std::string &text);
// Invalid UTF-8 sequences become "?".
std::string ValidUtf8(const std::string &text);

struct TReportedTag {
  std::string Key;
  bool Good = true;
  std::string Value;
};
// The whole reply: status line, headers and the XML body.
std::string BuildReply(int requestCount, const std::vector<TReportedTag> &tags);

} // namespace stationhttp

class THWHTTPClient : public THWServerClientCustom {
  Q_OBJECT
  SCADA_HWITEM_CLASS

public:
  explicit THWHTTPClient(const std::string &name = {}, THWItemClass cls = nullptr);
  THWHTTPClient(THWServerSocket *server, int socket, TSocketStream *stream, char firstByte);
  ~THWHTTPClient() override;

  int GetImageIndex() override;
  void update() override;

  // Reads one request (its first letter taken already); false when the
  // connection broke or sent too much, and is closed.
  bool ReadRequest();
  void SendReply();
  size_t RegisteredCount() const { return FTags.size(); }
  const std::string &Segment() const { return FHead.Segment; }
  // The listener's first letter, consumed by the routing test.
  void TakeFirstByte() { FFirstByte = 0; }

private:
  bool FillBuffer(int timeoutMs);
  bool ReadLine(std::string &line);
  void CloseConnection();
  void ApplyWrites(const std::vector<std::pair<std::string, std::string>> &items,
                   const stationhttp::TRequestHead &head);

  struct TKeyLess {
    bool operator()(const std::string &a, const std::string &b) const;
  };
  // Registered tags; one that goes away reads as nil.
  std::map<std::string, QPointer<TTag>, TKeyLess> FTags;
  stationhttp::TRequestHead FHead;
  std::string FPendingInput; // bytes read beyond the last request
  char FFirstByte = 0;
  double FRequestTime = 0;
};

// The listener's hand-over of a "G" or "P" connection.
THWHTTPClient *CreateHTTPClient(THWServerSocket *server, TSocketStream *stream, char firstByte,
                                int socket);
