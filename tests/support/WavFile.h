// A silent 8 kHz mono 8-bit PCM file of a given length, for the sound
// player's tests and benchmark (the recording playback waits its length).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace scada_test {

inline void WriteSilentWav(const std::string &path, int ms) {
  const uint32_t rate = 8000, data = rate * static_cast<uint32_t>(ms) / 1000;
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    out.put(static_cast<char>(v & 0xFF));
    out.put(static_cast<char>(v >> 8));
  };
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);    // PCM
  u16(1);    // mono
  u32(rate); // samples per second
  u32(rate); // bytes per second
  u16(1);    // block align
  u16(8);    // bits per sample
  out.write("data", 4);
  u32(data);
  for (uint32_t i = 0; i < data; ++i)
    out.put(static_cast<char>(128));
}

} // namespace scada_test
