// The alarm sound player: hears every tag through the global listener list,
// queues the sound files of tags that enter a sounding state (by priority,
// in order, with a pause after each repetition) and plays one entry at a
// time on a short-lived thread through the platform's playback layer, so
// neither the tag threads nor the GUI thread wait for a sound. On a client
// station it fetches the sound files from the server once: the GUI thread
// lists what to fetch, a worker only downloads, and each result comes back to
// the GUI thread, which finds the item again by its ID. The runtime main
// window owns one, and its two sound settings live here.
#pragma once

#include "gui/Messages.h"
#include "gui/ScadaMessages.h"
#include "tags/HWTags.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class TScadaMedia : public QObject, public TMessageReceiver {
  Q_OBJECT
  Q_CLASSINFO("ScadaPublished", "1")
  Q_CLASSINFO("default:SoundPlayPriority", "10")
  Q_PROPERTY(int PauseBitweenSounds READ PauseBitweenSounds WRITE SetPauseBitweenSounds)
  Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
  Q_PROPERTY(int SoundPlayPriority READ SoundPlayPriority WRITE SetSoundPlayPriority)

public:
  explicit TScadaMedia(QObject *parent = nullptr);
  ~TScadaMedia() override;

  // Enabled (through its setter) and the pause, nothing else.
  void Assign(const TScadaMedia &source);

  int PauseBitweenSounds() const { return FPause.load(); }
  void SetPauseBitweenSounds(int value) { FPause = value; }
  bool Enabled() const { return FEnabled.load(); }
  // False clears the queue; an entry being played still ends.
  void SetEnabled(bool value);
  int SoundPlayPriority() const { return FPriority.load(); }
  // Kept within 1 (most urgent) to 10.
  void SetSoundPlayPriority(int value);

  // Tag notices (any thread).
  bool ThreadSafeDispatch() const override { return true; }
  void Dispatch(TMessage &message) override;

  // Replaces the tag's entries by those of its new state (any thread).
  void QueueTagSound(TTag *tag);
  void ClearQueue();
  // The pending entries' texts in queue order.
  std::vector<std::string> QueueEntries() const;
  bool TimerActive() const { return FTimer.isActive(); }
  bool Playing() const { return FPlaying.load(); }
  // A queue entry that reads completely as an integer of at most 9999 is a
  // pause of that many ms, kept within 0..9999 (a negative pause would
  // otherwise never end); anything else is a file.
  static bool ReadPauseEntry(const std::string &entry, int &ms);
  // The timer's step (GUI thread): starts a playing thread when idle and
  // reports a waiting playback error.
  void Tick();

  // On a client station (GUI thread): lists the sound files of the tag
  // folders and tags, then of the label entries, and fetches them from the
  // database server into <data>/Sound/ on a worker thread. Each item whose
  // file arrived gets the local path as its SoundFile (in the GUI thread).
  // A call while a download runs is ignored.
  void DownloadSoundFiles();
  // Stops a running download and waits for its thread (GUI thread).
  void CancelDownload();
  bool Downloading() const { return FDownloadThread.joinable(); }
  // The URL path of a configured sound name: "\" becomes "/", and blanks,
  // non-ASCII bytes (UTF-8) and the characters that would end or alter a URL
  // path are percent-encoded. "" when a segment is "." or "..", the name
  // starts with a drive ("C:"), or nothing is left.
  static std::string SoundUrlPath(const std::string &soundFile);

signals:
  // A download started by DownloadSoundFiles has ended and every result is
  // applied (GUI thread).
  void SoundFilesDownloaded();

private:
  struct TSoundJob {
    enum TKind { Dir, Tag, LabelEntry } Kind;
    int32_t ID;       // the folder's, the tag's or the entry's label's
    int Index;        // the entry's index in its label
    std::string Name; // the SoundFile when it was listed
    std::string Url;
  };
  // The worker: downloads only; every result is a queued call.
  void DownloadAll(uint64_t run, std::vector<TSoundJob> jobs);
  void ApplyDownloaded(const TSoundJob &job, const std::string &localPath);
  void DownloadEnded(uint64_t run);
  struct TEntry {
    std::string Text;
    const TTag *Tag; // identity only, never followed
    uint64_t Serial;
  };
  void PlayOne();
  // Queued to the GUI thread: the timer runs exactly while entries wait.
  void RequestTimerUpdate();
  void UpdateTimer();
  void RemoveTagEntries(const TTag *tag);

  TTagListenerRegistration FListener{this};
  QTimer FTimer;
  std::atomic<int> FPause{500};
  std::atomic<bool> FEnabled{false};
  std::atomic<int> FPriority{10};

  mutable std::mutex FLock; // the queue, the error, the stop flag
  std::deque<TEntry> FQueue;
  uint64_t FNextSerial = 1;
  bool FErrorWaiting = false;
  std::string FErrorText;
  std::set<std::string> FLoggedErrors;
  bool FStop = false;
  std::condition_variable FStopWake; // ends a pause at destruction

  std::thread FDownloadThread;
  std::atomic<bool> FDownloadCancel{false}; // set from the GUI thread, read by the worker
  uint64_t FDownloadRun = 0;                // GUI thread: which run's end is awaited

  std::thread FPlayThread;
  std::atomic<bool> FPlaying{false};
  std::atomic<bool> FTimerUpdatePosted{false};
};
