// The playback layer under the alarm sound player: one file played to its
// end in the calling thread, the path handed over as data (no command text
// is ever built from it). The shell installs the Qt Multimedia output at its
// start; tests install the recording one, which needs no sound card.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TSoundPlayback {
public:
  virtual ~TSoundPlayback() = default;
  // Blocks until the file was played to its end: 0, or a non-zero code with
  // a text in errorText.
  virtual int PlayToEnd(const std::string &path, std::string &errorText) = 0;
};

// The process's playback (nil: none installed). Any thread.
void SetSoundPlayback(std::shared_ptr<TSoundPlayback> playback);
std::shared_ptr<TSoundPlayback> GetSoundPlayback();
// Through the installed playback; without one it fails with a text.
int PlaySoundFile(const std::string &path, std::string &errorText);

// The length of a RIFF/WAVE file in milliseconds from its format and data
// chunks; -1 when the file cannot be read or is no WAV.
int64_t WavDurationMs(const std::string &path);

// Logs each path it is asked to play and waits the WAV's length; a file that
// is missing or no WAV fails as a player fails on it.
class TRecordingSoundPlayback : public TSoundPlayback {
public:
  struct TPlay {
    std::string Path;
    bool Finished = false;
    int Result = 0;
  };
  int PlayToEnd(const std::string &path, std::string &errorText) override;
  std::vector<TPlay> Plays() const;
  std::vector<std::string> Paths() const;
  bool Busy() const;

private:
  mutable std::mutex FLock;
  std::vector<TPlay> FPlays;
  int FBusy = 0;
};
