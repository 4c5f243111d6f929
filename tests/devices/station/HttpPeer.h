// An HTTP/1.1 peer of the station's web interface for the tests and the
// benchmark: requests over one keep-alive loopback socket, replies split at
// their Content-Length, and the XML check by xmllint.
#pragma once

#include "StationPeer.h"
#include "TestEnv.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace httppeer {

struct TReply {
  std::string Head, Body;
  size_t ContentLength = 0;
};

inline std::string Request(const std::string &method, const std::string &path,
                           const std::string &body, const std::string &extraHeaders = {}) {
  return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One whole reply (throws when none comes).
inline TReply ReadReply(stationpeer::TPeer &p, int timeoutMs = 3000) {
  TReply r;
  while (r.Head.size() < 4 || r.Head.compare(r.Head.size() - 4, 4, "\r\n\r\n") != 0)
    r.Head += p.Recv(1, timeoutMs);
  const size_t at = r.Head.find("Content-Length: ");
  if (at != std::string::npos)
    r.ContentLength = std::stoul(r.Head.substr(at + 16));
  r.Body = p.Recv(r.ContentLength, timeoutMs);
  return r;
}

// xmllint --noout accepts the document.
inline bool XmlParses(const std::string &xml) {
  const std::string path = scada_test::MakeTempDir("httpxml") + "reply.xml";
  {
    std::ofstream f(path, std::ios::binary);
    f << xml;
  }
  const std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

inline size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

} // namespace httppeer
