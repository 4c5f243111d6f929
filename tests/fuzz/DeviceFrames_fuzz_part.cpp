// The device-side parsers of outside input for the stream-reader fuzz
// target: the Modbus TCP server's frame check and request handler, and the
// station web interface's request head, body and credential parsers. The
// target's entry calls FuzzDeviceFrames for inputs whose first byte is
// 0xD0..0xDF, passing that byte's low bits as mode and the rest as input.
//
// A crash, a sanitizer report or a broken check is a finding.
#include "engine/HWDevMemory.h"
#include "modbus/MBServerFrames.h"
#include "station/StationHttp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void DeviceFuzzFail(const char *what) {
  fprintf(stderr, "device fuzz check failed: %s\n", what);
  abort();
}

void FuzzModbusFrame(uint8_t mode, const uint8_t *data, size_t size) {
  static std::unique_ptr<TMemory> image(TMemory::CreateLittleEndian(
      ScadaSets::MemoryObject, ScadaEnums::memWord, 120, 120));
  if (size < mbserver::HeaderSize)
    return;
  const int body = mbserver::BodySize(data);
  if (body < 0)
    return;
  const size_t whole = mbserver::HeaderSize + static_cast<size_t>(body);
  // The connection reads exactly the frame the header announces.
  std::vector<uint8_t> frame(data, data + std::min(size, whole));
  frame.resize(whole, 0);
  const mbserver::TRequestContext context{"127.0.0.1:502", (mode & 1) != 0, mode * 500u};
  const mbserver::TRequestResult r =
      mbserver::HandleRequest(*image, frame.data(), frame.size(), context);
  if (r.Reply.size() < 9 || r.Reply.size() > 7 + 254)
    DeviceFuzzFail("reply size");
  if (((r.Reply[4] << 8) | r.Reply[5]) != static_cast<int>(r.Reply.size()) - 6)
    DeviceFuzzFail("reply length field");
  for (int a : r.Mirror)
    if (a < 0 || a >= image->Size())
      DeviceFuzzFail("mirror address outside the image");
}

void FuzzHttp(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size() && lines.size() < stationhttp::MaxHeaderLines) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos)
      lf = text.size() - 1;
    lines.push_back(text.substr(start, lf + 1 - start));
    start = lf + 1;
  }
  stationhttp::TRequestHead head;
  if (stationhttp::ParseHead(lines, head) && head.ContentLength > stationhttp::MaxBodyBytes)
    DeviceFuzzFail("body length over the limit");
  for (const auto &[key, value] : stationhttp::ParseBody(text)) {
    const std::string xml = stationhttp::XmlText(key) + stationhttp::XmlText(value);
    for (char c : xml)
      if (c == '<' || c == '>' || c == '"' || (static_cast<unsigned char>(c) < 0x20 &&
                                               c != '\t' && c != '\r' && c != '\n'))
        DeviceFuzzFail("unescaped character in XML text");
  }
  std::string user, password;
  stationhttp::DecodeBasic(text, user, password);
}

} // namespace

void FuzzDeviceFrames(uint8_t mode, const uint8_t *data, size_t size) {
  if (mode & 8)
    FuzzHttp(data, size);
  else
    FuzzModbusFrame(mode, data, size);
}
