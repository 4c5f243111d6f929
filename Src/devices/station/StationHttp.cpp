/*
 * Serves browser connections of the station data server. The stationhttp functions parse and build
 * text without touching sockets: head lines, body items, Basic credentials, XML escaping and the
 * whole reply. THWHTTPClient reads through FillBuffer into FPendingInput, so ReadLine and the body
 * read share one buffer, and any bytes past a request stay there for the next pass. ReadRequest
 * registers tags (init) or applies writes (write) and keeps the head in FHead, which SendReply
 * then answers from. CreateHTTPClient serves the first request on the listener's thread before the
 * item joins the server and its own thread takes over in update.
 */
#include "station/StationHttp.h"

#include "HWUtilsFiles.h"
#include "HWUtilsStreams.h"
#include "HWUtilsText.h"
#include "ScadaSync.h"
#include "db/HWUsersDB.h"
#include "engine/HWSystemDevice.h"
#include "items/HWClassRegistry.h"
#include "items/HWUsers.h"
#include "net/HWUtilsSockets.h"
#include "station/StationTree.h"
#include "tags/HWTags.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>

SCADA_DEFINE_HWITEM_CLASS(THWHTTPClient, THWServerClientCustom)

namespace stationhttp {

namespace {

// ASCII lowercasing; the cast to unsigned char keeps bytes above 0x7F valid for tolower.
std::string Lower(std::string s) {
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces, tabs, CR and LF at both ends; an all-blank string gives "".
std::string Trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos)
    return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Keeps empty parts: "/a//b" gives "", "a", "", "b", and "" gives one empty part.
std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos)
      return parts;
    start = at + 1;
  }
}

} // namespace

std::string ValidUtf8(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    size_t len = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // A lone continuation byte or a lead of 0xF8 and up leaves len at 0; a sequence cut off by the
    // end of the text fails too.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        ok = false;
      else
        cp = cp << 6 | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are invalid too.
    if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
               (len == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      ok = false;
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    // Valid sequences are copied as their original bytes.
    out.append(text, i, len);
    i += len;
  }
  return out;
}

// The request line arrives without its first letter, e.g. "ET /seg/status.xml HTTP/1.1": split at
// "/", the path gives "", "seg", "status.xml", so path[1] is the segment and path[2] names the
// file. Matching uses find, so "status.xml?x=1" also counts. No lines at all is a valid head that
// names no file.
bool ParseHead(const std::vector<std::string> &lines, TRequestHead &head) {
  head = TRequestHead{};
  if (lines.empty())
    return true;
  const std::vector<std::string> request = Split(Trim(lines[0]), ' ');
  if (request.size() >= 3) {
    const std::vector<std::string> path = Split(request[1], '/');
    if (path.size() >= 3) {
      const std::string &file = path[2];
      head.Init = file.find("init.xml") != std::string::npos;
      head.Status = file.find("status.xml") != std::string::npos;
      head.Write = file.find("write.xml") != std::string::npos;
      head.Segment = path[1];
    }
  }
  // Lines without a colon are skipped; header names ignore case, and a repeated header overwrites
  // the earlier value.
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string::npos)
      continue;
    const std::string name = Lower(Trim(lines[i].substr(0, colon)));
    const std::string value = Trim(lines[i].substr(colon + 1));
    if (name == "content-length") {
      // At most nine digits keeps stoul far from overflow (999999999 at most) before the
      // MaxBodyBytes check.
      if (value.empty() || value.size() > 9 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
      head.ContentLength = static_cast<size_t>(std::stoul(value));
      if (head.ContentLength > MaxBodyBytes)
        return false;
    } else if (name == "authorization")
      head.Authorization = value;
  }
  return true;
}

// Lines are split at LF with trailing CR and NUL bytes dropped, then split at ";" and "=".
// "a=1;b=2=3;c" yields only ("a","1"), while "a=" yields ("a","").
std::vector<std::pair<std::string, std::string>> ParseBody(const std::string &body) {
  std::vector<std::pair<std::string, std::string>> items;
  for (std::string line : Split(ValidUtf8(body), '\n')) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0'))
      line.pop_back();
    for (const std::string &item : Split(line, ';')) {
      const std::vector<std::string> kv = Split(item, '=');
      if (kv.size() == 2)
        items.emplace_back(kv[0], kv[1]);
    }
  }
  return items;
}

// The scheme is the word before the first space or tab; the decoding stops on any invalid base64.
// The user name may be empty, and the password is everything after the first colon, colons
// included.
bool DecodeBasic(const std::string &authorization, std::string &user, std::string &password) {
  const std::string value = Trim(authorization);
  const size_t space = value.find_first_of(" \t");
  if (space == std::string::npos || Lower(value.substr(0, space)) != "basic")
    return false;
  const QByteArray encoded = QByteArray::fromStdString(Trim(value.substr(space)));
  const auto decoded =
      QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded)
    return false;
  const std::string text = decoded.decoded.toStdString();
  const size_t colon = text.find(':');
  if (colon == std::string::npos)
    return false;
  user = text.substr(0, colon);
  password = text.substr(colon + 1);
  return true;
}

// The text is made valid UTF-8 first, so bytes from 0x80 up pass through only as whole sequences.
// Apostrophes stay as they are because BuildReply writes attributes in double quotes.
std::string XmlText(const std::string &text) {
  const std::string valid = ValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default:
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n')
        break; // not allowed in XML 1.0
      out += c;
    }
  }
  return out;
}

// Content-Length is the byte size of the finished body; cnt carries the connection's request
// count, and a tag not of good quality gets bad="1".
std::string BuildReply(int requestCount, const std::vector<TReportedTag> &tags) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  body += "<response cnt=\"" + std::to_string(requestCount) + "\">\r\n";
  for (const TReportedTag &t : tags)
    body += "<tag name=\"" + XmlText(t.Key) + "\"" + (t.Good ? "" : " bad=\"1\"") + ">" +
            XmlText(t.Value) + "</tag>\r\n";
  body += "</response> \r\n";
  return "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nAccept-Ranges: bytes\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\nConnection: keep-alive\r\nContent-Type: application/xml\r\n\r\n" + body;
}

} // namespace stationhttp

using namespace stationhttp;

// Keys in the order of the system's variant arrays: letter case ignored.
bool THWHTTPClient::TKeyLess::operator()(const std::string &a, const std::string &b) const {
  // "Tag1" and "TAG1" are one key, so a later init with either spelling replaces the entry.
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

THWHTTPClient::THWHTTPClient(const std::string &name, THWItemClass cls)
    : THWServerClientCustom(nullptr, -1, nullptr, cls ? cls : &StaticClass()) {
  (void)name;
}

THWHTTPClient::THWHTTPClient(THWServerSocket *server, int socket, TSocketStream *stream,
                             char firstByte)
    : THWServerClientCustom(server, socket, stream, &StaticClass()), FFirstByte(firstByte) {}

// The socket is shut down first so that a thread blocked in poll or recv wakes before the thread
// is stopped and killed; a destructor must not throw, so every exception is swallowed.
THWHTTPClient::~THWHTTPClient() {
  try {
    ShutdownSocket();
    TVDevice::Stop();
    KillThread();
  } catch (...) {
  }
}

int THWHTTPClient::GetImageIndex() {
  return 133;
}

// The flag makes every later FillBuffer return false, and the shutdown wakes a blocked read; the
// descriptor stays open.
void THWHTTPClient::CloseConnection() {
  SetForceDisconnectField(true);
  ShutdownSocket();
}

// False on a closed or force-disconnected socket, a poll timeout or error, an orderly close by the
// peer (recv 0) or a receive error; otherwise up to 4096 new bytes are appended.
bool THWHTTPClient::FillBuffer(int timeoutMs) {
  const int fd = FSocket.load();
  if (fd < 0 || ForceDisconnect())
    return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0)
    return false;
  char buffer[4096];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0)
    return false;
  FPendingInput.append(buffer, static_cast<size_t>(n));
  return true;
}

// The line keeps its LF, and it may be at most MaxLineBytes (1024) long, LF included. The timeout
// comes from the server's TimeOut, else 15000 ms.
bool THWHTTPClient::ReadLine(std::string &line) {
  line.clear();
  const int timeout = FServer ? FServer->TimeOut() : 15000;
  for (;;) {
    const size_t lf = FPendingInput.find('\n');
    if (lf != std::string::npos) {
      if (lf + 1 > MaxLineBytes)
        return false;
      line = FPendingInput.substr(0, lf + 1);
      FPendingInput.erase(0, lf + 1);
      return true;
    }
    // Checking the size before each read bounds an unterminated line to 1024 bytes plus one
    // 4096-byte read.
    if (FPendingInput.size() > MaxLineBytes || !FillBuffer(timeout))
      return false;
  }
}

// FRequestTime is taken before any reading; SendReply measures the 5 s window against it.
bool THWHTTPClient::ReadRequest() {
  TSystemDevice *sys = FServer ? FServer->System() : nullptr;
  FRequestTime = sys ? sys->GetCurrentTime() : 0;
  std::vector<std::string> lines;
  for (;;) {
    std::string line;
    // Once 100 lines are held, any further line, even the empty one, closes the connection.
    if (!ReadLine(line) || lines.size() >= MaxHeaderLines) {
      CloseConnection();
      return false;
    }
    if (line == "\r\n" || line == "\n")
      break;
    lines.push_back(line);
  }
  TRequestHead head;
  if (!ParseHead(lines, head)) {
    CloseConnection();
    return false;
  }
  const int timeout = FServer ? FServer->TimeOut() : 15000;
  // Waits until the whole body is buffered; bytes beyond Content-Length stay for the next request.
  while (FPendingInput.size() < head.ContentLength)
    if (!FillBuffer(timeout)) {
      CloseConnection();
      return false;
    }
  const std::string body = FPendingInput.substr(0, head.ContentLength);
  FPendingInput.erase(0, head.ContentLength);
  FReceiveCount.fetch_add(1);
  const auto items = ParseBody(body);
  // Each body item maps a page key to a tag name; an entry whose pointer is nil is skipped when
  // writing and replying.
  if (head.Init) {
    for (const auto &[key, name] : items)
      FTags[key] = FindTagByName(name);
  } else if (head.Write)
    ApplyWrites(items, head);
  // An init restarts the count at 1; each status or write adds one, so init and then two polls
  // report cnt 3.
  if (head.Init)
    FRequestCount.store(1);
  if (head.Status || head.Write)
    FRequestCount.fetch_add(1);
  FHead = std::move(head);
  return true;
}

void THWHTTPClient::ApplyWrites(const std::vector<std::pair<std::string, std::string>> &items,
                                const TRequestHead &head) {
  // The user lookup and password check run inside SyncCallMethod. A user who passes and holds
  // UR_TASKS or UR_SETTINGS is copied through a stream, so this thread works with its own object
  // and not the database's item. An empty password is always refused.
  THWUsersDataBaser *db = FServer ? FServer->UsersDataBase() : nullptr;
  std::string name, password;
  std::shared_ptr<TUserObject> user;
  if (db && DecodeBasic(head.Authorization, name, password)) {
    SyncCallMethod([&] {
      TUserObject *known = db->FindUserByName(name);
      bool ok = false;
      if (known && !password.empty()) {
        try {
          ok = known->CheckPassword(password, false);
        } catch (const std::exception &) {
          ok = false; // a password the rules of the rights refuse
        }
      }
      if (!ok || !known->HasRight(UR_TASKS | UR_SETTINGS, true))
        return;
      TMemoryStream copy;
      known->SaveToStream(&copy);
      copy.SetPosition(0);
      THWItem *item = THWItem::Load(&copy, nullptr);
      user.reset(dynamic_cast<TUserObject *>(item));
      if (!user)
        delete item;
    });
  }
  // Clears the local copy of the password once it is no longer needed.
  std::fill(password.begin(), password.end(), '\0');
  // Without a users database user stays nil, so every write is dropped without a log line.
  if (!user) {
    if (db)
      WriteLog("write.xml: запис від " + RemoteAddres() + " відхилено, користувач \"" +
               ValidUtf8(name) + "\"");
    return;
  }
  // Keys are looked up case-insensitively among the registered tags. Text with no leading number
  // is skipped, and the range applies only when ValueLow < ValueHigh: with 0 and 100, a value of
  // 150 is skipped, while equal limits accept any value.
  for (const auto &[key, text] : items) {
    auto it = FTags.find(key);
    TTag *tag = it == FTags.end() ? nullptr : it->second.data();
    if (!tag)
      continue;
    try {
      char *end = nullptr;
      const std::string trimmed = text;
      const double value = std::strtod(trimmed.c_str(), &end);
      if (end == trimmed.c_str())
        continue;
      if (tag->ValueLow() < tag->ValueHigh() &&
          (value < tag->ValueLow() || value > tag->ValueHigh()))
        continue;
      tag->SetValueAs(value, user.get(), false);
    } catch (const std::exception &) {
      // conversion and write failures are ignored
    }
  }
}

// Replies only when the request named init.xml, status.xml or write.xml. Init reports every
// registered tag; the others report tags whose ValueTime is later than five seconds (5/86400 of a
// day) before FRequestTime, so a change 3 s before the request is sent and one 6 s before is not.
void THWHTTPClient::SendReply() {
  if (!FHead.Any())
    return;
  std::vector<TReportedTag> tags;
  const double limit = 5.0 / 86400.0;
  for (const auto &[key, pointer] : FTags) {
    TTag *tag = pointer.data();
    if (!tag)
      continue;
    if (!FHead.Init && !(tag->ValueTime() + limit > FRequestTime))
      continue;
    tags.push_back({key, tag->Quality() == ScadaEnums::Q_GOOD, tag->GetValueText()});
  }
  const std::string reply = BuildReply(RequestCount(), tags);
  // A failed send closes the connection.
  try {
    Stream()->Write(reply.data(), static_cast<int64_t>(reply.size()));
    Stream()->Flush();
    FSendCount.fetch_add(1);
  } catch (const std::exception &) {
    CloseConnection();
  }
}

// An inactive item only runs the base update. The listener's first byte is used once; after that
// the pass waits up to 50 ms for input and takes the buffer's first byte as the request's first
// letter. Any other byte is dropped, one per pass.
void THWHTTPClient::update() {
  if (!GetActive()) {
    TVDevice::update();
    return;
  }
  try {
    BeforeUpdate();
    char byte = 0;
    if (FFirstByte) {
      byte = FFirstByte;
      FFirstByte = 0;
    } else {
      // With nothing waiting, wait a little for the socket instead of
      // spinning.
      if (FPendingInput.empty() && !FillBuffer(50)) {
        TVDevice::update();
        return;
      }
      if (!FPendingInput.empty()) {
        byte = FPendingInput[0];
        FPendingInput.erase(0, 1);
      }
    }
    if (byte == 'G' || byte == 'P') {
      if (ReadRequest())
        SendReply();
    }
  } catch (const std::exception &e) {
    SetStatusStr(e.what());
  }
  TVDevice::update();
}

// Runs on the listener's dispatch thread. The first letter is consumed already, so TakeFirstByte
// keeps update from reading it again, and the first request is answered before the item joins the
// server and is activated. A connection that fails is still added, so the server frees it later.
// The result is nil only if construction threw.
THWHTTPClient *CreateHTTPClient(THWServerSocket *server, TSocketStream *stream, char firstByte,
                                int socket) {
  THWHTTPClient *client = nullptr;
  try {
    client = new THWHTTPClient(server, socket, stream, firstByte);
    client->TakeFirstByte();
    if (!client->ReadRequest()) {
      // Closed already; the listener's dead-connection check removes it.
      server->AddConnection(client);
      return client;
    }
    // The segment from the first request becomes a prefix of the item's name.
    client->SetName(client->Segment() + " " + client->GetName());
    client->SendReply();
    server->AddConnection(client);
    client->Init();
    const std::string name = client->GetName(); // the thread may rename it from now on
    client->SetActive(true);
    WriteLog("++ " + name + " - Подключен к конфигурации");
  } catch (const std::exception &e) {
    WriteLogWithStack("THWHTTPClient.create " + std::string(e.what()));
  }
  return client;
}
