/*
 * Plays one sound file to its end in the calling thread: a local event loop runs until the player
 * reports end of media, invalid media or an error, or until ten minutes pass. The result codes are
 * 0 for played (also when there is no device or the time ran out), 2 for a missing file, 3 for
 * invalid media and 4 for a player error. The Start and Stop functions install this player as the
 * sound playback or remove it.
 */
#include "sound/QtSoundPlayback.h"

#include "HWUtilsFiles.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QEventLoop>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {
// A sound longer than this is cut off rather than holding the queue.
constexpr int kLongestSoundMs = 10 * 60 * 1000;
} // namespace

int TQtSoundPlayback::PlayToEnd(const std::string &path, std::string &errorText) {
  const QString file = QString::fromStdString(path);
  if (!QFileInfo(file).isFile()) {
    errorText = "file not found";
    return 2;
  }
  if (QMediaDevices::audioOutputs().isEmpty()) {
    // exchange returns the old flag, so only the first call without a device writes the log line,
    // even when several threads call at once.
    if (!FNoDeviceLogged.exchange(true))
      WriteLog("ScadaMedia: no audio output device, sounds are not played");
    return 0;
  }
  QEventLoop loop;
  QMediaPlayer player;
  QAudioOutput output;
  player.setAudioOutput(&output);
  // Stays 0 on end of media and on the time limit; only the invalid-media and error handlers
  // change it.
  int result = 0;
  QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop,
                   [&](QMediaPlayer::MediaStatus status) {
                     if (status == QMediaPlayer::EndOfMedia)
                       loop.quit();
                     else if (status == QMediaPlayer::InvalidMedia) {
                       result = 3;
                       errorText = "invalid media";
                       loop.quit();
                     }
                   });
  QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop,
                   [&](QMediaPlayer::Error, const QString &text) {
                     result = 4;
                     errorText = text.toStdString();
                     loop.quit();
                   });
  // The loop is quit with the result left at 0, so a sound cut off at the limit counts as played.
  QTimer::singleShot(kLongestSoundMs, &loop, &QEventLoop::quit);
  // A relative path is made absolute against the current directory before it becomes a file URL.
  player.setSource(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
  player.play();
  loop.exec();
  // Stops a sound that the time limit cut off before the player goes out of scope.
  player.stop();
  return result;
}

void StartQtSoundPlaybackUnit() {
  SetSoundPlayback(std::make_shared<TQtSoundPlayback>());
}

void StopQtSoundPlaybackUnit() {
  SetSoundPlayback(nullptr);
}
