/*
 * Holds the process's playback behind a mutex and hands out shared_ptr copies, so PlaySoundFile
 * keeps its playback alive even when another thread installs a new one during a play.
 * WavDurationMs walks the RIFF chunks for the format's byte rate and the data size.
 * TRecordingSoundPlayback uses it in place of real output: each play is logged before its wait and
 * marked finished after, so another thread can watch Plays and Busy while plays run.
 */
#include "sound/SoundPlayback.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace {
std::mutex gPlaybackLock;
std::shared_ptr<TSoundPlayback> gPlayback;

// Little-endian 32-bit read; the top byte is widened to uint32_t before its shift by 24, so it
// never lands in the sign bit of an int.
uint32_t Le32(const char *p) {
  const auto *b = reinterpret_cast<const unsigned char *>(p);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
} // namespace

void SetSoundPlayback(std::shared_ptr<TSoundPlayback> playback) {
  std::lock_guard<std::mutex> g(gPlaybackLock);
  gPlayback = std::move(playback);
}

std::shared_ptr<TSoundPlayback> GetSoundPlayback() {
  std::lock_guard<std::mutex> g(gPlaybackLock);
  return gPlayback;
}

int PlaySoundFile(const std::string &path, std::string &errorText) {
  const std::shared_ptr<TSoundPlayback> playback = GetSoundPlayback();
  if (!playback) {
    errorText = "no sound output installed";
    // 1 is this function's own code for a missing playback; codes of an installed playback come
    // back unchanged.
    return 1;
  }
  return playback->PlayToEnd(path, errorText);
}

int64_t WavDurationMs(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  char head[12];
  if (!in.read(head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return -1;
  uint32_t byteRate = 0;
  char chunk[8];
  // Each chunk is a four-byte id and a little-endian size; fmt has to come before data, as data
  // with no byte rate yet gives -1.
  while (in.read(chunk, 8)) {
    const uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      char fmt[16];
      if (size < 16 || !in.read(fmt, 16))
        return -1;
      // Bytes per second sits at offset 8 of the fmt body; the rest of a longer fmt chunk, plus a
      // pad byte for an odd size, is skipped.
      byteRate = Le32(fmt + 8);
      in.seekg(size - 16 + (size & 1), std::ios::cur);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (byteRate == 0)
        return -1;
      // Example: 176400 data bytes at 44100 bytes a second give 176400 * 1000 / 44100 = 4000 ms;
      // the 64-bit product keeps size * 1000 from overflowing.
      return static_cast<int64_t>(size) * 1000 / byteRate;
    } else {
      // Other chunks are skipped with their pad byte; a file cut short ends the loop at the next
      // read with -1.
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  return -1;
}

int TRecordingSoundPlayback::PlayToEnd(const std::string &path, std::string &errorText) {
  size_t index;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The entry is added under the lock before the wait, so Plays and Busy show the play in
    // progress; the index stays valid because entries are only ever appended.
    index = FPlays.size();
    FPlays.push_back({path, false, 0});
    ++FBusy;
  }
  const int64_t ms = WavDurationMs(path);
  int result = 0;
  if (ms < 0) {
    result = 263;
    errorText = "cannot read the file as WAV";
  } else {
    // The sleep runs without the lock, so plays on several threads overlap and readers are not
    // held up.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  {
    std::lock_guard<std::mutex> g(FLock);
    FPlays[index].Finished = true;
    FPlays[index].Result = result;
    --FBusy;
  }
  return result;
}

std::vector<TRecordingSoundPlayback::TPlay> TRecordingSoundPlayback::Plays() const {
  std::lock_guard<std::mutex> g(FLock);
  // A copy, so the caller reads it without holding the lock.
  return FPlays;
}

std::vector<std::string> TRecordingSoundPlayback::Paths() const {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<std::string> out;
  for (const TPlay &p : FPlays)
    out.push_back(p.Path);
  return out;
}

bool TRecordingSoundPlayback::Busy() const {
  std::lock_guard<std::mutex> g(FLock);
  return FBusy > 0;
}
