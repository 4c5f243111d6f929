// The sound output of the running program: Qt Multimedia behind the
// playback layer, installed at the shell's start. Each play runs in the
// caller's thread (the alarm player's playing thread) with an event loop of
// its own, so the GUI thread never waits for a sound.
#pragma once

#include "sound/SoundPlayback.h"

#include <atomic>

class TQtSoundPlayback : public TSoundPlayback {
public:
  // A missing file fails with "file not found"; without an audio device the
  // call returns at once, silent, and that is logged once.
  int PlayToEnd(const std::string &path, std::string &errorText) override;

private:
  std::atomic<bool> FNoDeviceLogged{false};
};

void StartQtSoundPlaybackUnit();
void StopQtSoundPlaybackUnit();
