// The Qt Multimedia output as the alarm player's playing thread calls it:
// a missing file fails with its text, a real file returns (played, or
// silently skipped where the machine has no audio device).
#include "WavFile.h"
#include "sound/QtSoundPlayback.h"

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

namespace {

struct TResult {
  int Code;
  std::string Text;
};

TResult PlayInThread(TSoundPlayback &playback, const std::string &path) {
  auto f = std::async(std::launch::async, [&] {
    TResult r{0, {}};
    r.Code = playback.PlayToEnd(path, r.Text);
    return r;
  });
  EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return f.get();
}

TEST(QtSoundPlayback, IsInstalledByTheShell) {
  EXPECT_NE(dynamic_cast<TQtSoundPlayback *>(GetSoundPlayback().get()), nullptr);
}

TEST(QtSoundPlayback, AMissingFileFailsWithItsText) {
  TQtSoundPlayback playback;
  const TResult r = PlayInThread(playback, "/nonexistent/alarm.wav");
  EXPECT_NE(r.Code, 0);
  EXPECT_EQ(r.Text, "file not found");
}

TEST(QtSoundPlayback, AFileReturnsWithOrWithoutAnAudioDevice) {
  QTemporaryDir dir;
  const std::string path = QDir(dir.path()).filePath("beep.wav").toStdString();
  scada_test::WriteSilentWav(path, 50);
  TQtSoundPlayback playback;
  for (int i = 0; i < 2; ++i) // the second call after the once-only log
    PlayInThread(playback, path);
}

} // namespace
