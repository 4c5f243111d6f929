// The alarm sound player over the recording playback: what a tag's new
// state queues, the order and pauses it plays in, the settings, errors, and
// tag threads queueing while a sound plays.
#include "../core/tags/TagTestPlant.h"
#include "RecordingHook.h"
#include "WavFile.h"

#include "gui/Forms.h"
#include "sound/ScadaMedia.h"
#include "sound/SoundPlayback.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace tagtest;
using Entries = std::vector<std::string>;

namespace {

// An 8 kHz mono 8-bit PCM file of ms milliseconds.

class SoundPlayer : public testing::Test {
protected:
  // The recording backend is installed before the player exists, so every play goes through it.
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    SetSoundPlayback(Backend);
    Media = std::make_unique<TScadaMedia>();
    Media->SetEnabled(true);
    // A 10 ms pause keeps the runs short and makes each queued pause entry read "10".
    Media->SetPauseBitweenSounds(10);
  }
  // The player is destroyed before the backend is removed, so it never plays into an empty slot.
  void TearDown() override {
    Media.reset();
    SetSoundPlayback(nullptr);
  }
  std::string Wav(const std::string &name, int ms) {
    const std::string path = QDir(Dir.path()).filePath(QString::fromStdString(name)).toStdString();
    scada_test::WriteSilentWav(path, ms);
    return path;
  }
  TTag *BitTag(const std::string &name, const std::string &file, int count = 1) {
    TTag *tag = Plant.AddTag(name);
    tag->SetDataType(DtBit);
    tag->SetSoundFile(file);
    tag->SetSoundPlayCount(count);
    return tag;
  }
  // The value is stored as good quality, so it goes through the same path as a device update.
  static void Put(TTag *tag, double value) { tag->SetHistoryValue(Q_GOOD, value, 0); }
  // Counts only the plays the backend reports as finished, not the ones merely started.
  size_t Finished() const {
    size_t n = 0;
    for (const auto &p : Backend->Plays())
      n += p.Finished;
    return n;
  }
  // The GUI thread keeps processing its events: the player's timer runs there.
  bool WaitFor(const std::function<bool()> &done, int64_t ms = 15000) {
    return WaitProcessingMessages(done, ms);
  }

  QTemporaryDir Dir;
  TTagPlant Plant;
  std::shared_ptr<TRecordingSoundPlayback> Backend = std::make_shared<TRecordingSoundPlayback>();
  std::unique_ptr<TScadaMedia> Media;
};

// Each repetition queues the file and then a pause entry. With a play count of 2, this gives {a,
// "10", a, "10"}.
TEST_F(SoundPlayer, BitTagQueuesEachRepetitionWithItsPauseAndLeavesOnZero) {
  const std::string a = Wav("a.wav", 20);
  TTag *tag = BitTag("Alarm", a, 2);
  Put(tag, 1);
  EXPECT_EQ(Media->QueueEntries(), (Entries{a, "10", a, "10"}));
  ProcessMessages();
  // The timer only starts once the GUI thread has processed its events.
  EXPECT_TRUE(Media->TimerActive());
  Put(tag, 0);
  // Going back to 0 removes the tag's queued entries at once, before any play.
  EXPECT_TRUE(Media->QueueEntries().empty());
  ProcessMessages();
  EXPECT_FALSE(Media->TimerActive());
  // The timer never played anything before the entries went.
  EXPECT_TRUE(Backend->Paths().empty());
}

TEST_F(SoundPlayer, PlaysTheQueueInOrderAndStopsItsTimer) {
  const std::string a = Wav("a.wav", 20), b = Wav("b.wav", 20);
  Put(BitTag("A", a, 2), 1);
  Put(BitTag("B", b), 1);
  ASSERT_TRUE(WaitFor([&] { return Media->QueueEntries().empty() && !Media->Playing(); }));
  // A's two repetitions come first because A was queued first.
  EXPECT_EQ(Backend->Paths(), (Entries{a, a, b}));
  EXPECT_TRUE(WaitFor([&] { return !Media->TimerActive(); }));
}

TEST_F(SoundPlayer, WhichTagStatesSound) {
  const std::string a = Wav("a.wav", 20), s = Wav("label.wav", 20);
  THWItem *item = new TAccociateLabel("L");
  ASSERT_GE(Plant.System->GetAccocLabRoot()->AddChild(item), 0);
  auto *label = static_cast<TAccociateLabel *>(item);
  TAccocLabelItem *loud = label->AccociateList()->AddItem();
  loud->SetMinValue(1);
  loud->SetMaxValue(2);
  loud->SetSoundFile(s);
  TAccocLabelItem *quiet = label->AccociateList()->AddItem();
  quiet->SetMinValue(2);
  quiet->SetMaxValue(3);

  struct TCase {
    const char *What;
    TDataTypes Type;
    TTagType Kind;
    bool Labelled;
    double Value;
    Entries Queued;
  } const cases[] = {
      {"analog word", DtWord, Tag_Analog, false, 5, {}},
      {"analog with a label entry", DtWord, Tag_Analog, true, 1, {}},
      {"digital without label, 1", DtWord, Tag_Digital, false, 1, {a, "10"}},
      {"digital without label, 0", DtWord, Tag_Digital, false, 0, {}},
      {"digital, entry with a sound", DtWord, Tag_Digital, true, 1, {a, s, "10"}},
      {"digital, entry without sound", DtWord, Tag_Digital, true, 2, {}},
      {"digital, no entry", DtWord, Tag_Digital, true, 7, {}},
  };
  // Each case uses a new tag, so no earlier case's state carries over.
  int n = 0;
  for (const TCase &c : cases) {
    TTag *tag = Plant.AddTag("T" + std::to_string(n++));
    tag->SetDataType(c.Type);
    tag->SetTagType(c.Kind);
    tag->SetSoundFile(a);
    // With label entries, a value of 1 queues the tag's file, then the matching entry's sound,
    // then one pause. A value of 2 falls in the entry without sound and queues nothing. A value of
    // 7 matches no entry and queues nothing, not even the tag's own file.
    if (c.Labelled)
      tag->SetAccociateLabel(label);
    Put(tag, c.Value);
    EXPECT_EQ(Media->QueueEntries(), c.Queued) << c.What;
    Media->ClearQueue();
    // Detaches the label again so that the label does not keep a link to this tag.
    tag->SetAccociateLabel(nullptr);
  }
}

// The player's priority is 3. Tags with priority 2 or 3 are heard, and a tag with priority 5 is
// not.
TEST_F(SoundPlayer, PriorityCountAndFileDecideWhetherATagIsHeard) {
  const std::string a = Wav("a.wav", 20);
  Media->SetSoundPlayPriority(3);
  struct TCase {
    int Priority, Count;
    bool HasFile, Enabled, Heard;
  } const cases[] = {
      {5, 1, true, true, false}, {2, 1, true, true, true},   {3, 1, true, true, true},
      {2, 0, true, true, false}, {2, 1, false, true, false}, {2, 1, true, false, false},
  };
  int n = 0;
  for (const TCase &c : cases) {
    TTag *tag = BitTag("P" + std::to_string(n++), c.HasFile ? a : "", c.Count);
    tag->SetSoundPlayPriority(c.Priority);
    Media->SetEnabled(c.Enabled);
    Put(tag, 1);
    EXPECT_EQ(!Media->QueueEntries().empty(), c.Heard)
        << "priority " << c.Priority << " count " << c.Count << " file " << c.HasFile;
    Media->ClearQueue();
  }
}

TEST_F(SoundPlayer, SettingsAndAssign) {
  // Given priorities are clamped to the range 1 to 10; for example, 0 is kept as 1 and 20 is kept
  // as 10.
  const std::pair<int, int> priorities[] = {{0, 1}, {-4, 1}, {1, 1}, {7, 7}, {10, 10}, {20, 10}};
  for (auto [given, kept] : priorities) {
    Media->SetSoundPlayPriority(given);
    EXPECT_EQ(Media->SoundPlayPriority(), kept) << given;
  }
  TScadaMedia fresh;
  EXPECT_EQ(fresh.PauseBitweenSounds(), 500);
  EXPECT_EQ(fresh.SoundPlayPriority(), 10);
  EXPECT_FALSE(fresh.Enabled());
  EXPECT_FALSE(fresh.TimerActive());
  Media->SetSoundPlayPriority(4);
  // The checks below show that Assign copies the enabled flag and the pause, but not the priority,
  // which stays 10 rather than 4.
  fresh.Assign(*Media);
  EXPECT_TRUE(fresh.Enabled());
  EXPECT_EQ(fresh.PauseBitweenSounds(), 10);
  EXPECT_EQ(fresh.SoundPlayPriority(), 10);
}

// A pause entry is a whole number below 10000 with blanks allowed around it. A negative number
// reads as 0, and anything else, such as "12a", is not a pause.
TEST(SoundPlayerEntries, PausesAreShortIntegers) {
  struct TCase {
    const char *Entry;
    bool Pause;
    int Ms;
  } const cases[] = {
      {"9999", true, 9999}, {"10000", false, 0}, {" 250 ", true, 250}, {"0", true, 0},
      {"-500", true, 0},    {"12a", false, 0},   {"", false, 0},       {"/s/a.wav", false, 0},
  };
  for (const TCase &c : cases) {
    int ms = -1;
    EXPECT_EQ(TScadaMedia::ReadPauseEntry(c.Entry, ms), c.Pause) << c.Entry;
    if (c.Pause) {
      EXPECT_EQ(ms, c.Ms) << c.Entry;
    }
  }
}

// An entry of 10000 fails ReadPauseEntry, so the backend is handed "10000" as a file path.
TEST_F(SoundPlayer, AnEntryOf10000IsPlayedAsAFile) {
  Media->SetPauseBitweenSounds(10000);
  Put(BitTag("A", Wav("a.wav", 10)), 1);
  ASSERT_TRUE(WaitFor([&] { return Finished() >= 1; }));
  ASSERT_TRUE(
      WaitFor([&] { return Backend->Plays().size() == 2 && Backend->Plays()[1].Finished; }));
  EXPECT_EQ(Backend->Paths()[1], "10000");
}

TEST_F(SoundPlayer, DisablingClearsTheQueueWhileTheEntryPlayingEnds) {
  const std::string a = Wav("a.wav", 300);
  Put(BitTag("A", a, 3), 1);
  ASSERT_TRUE(WaitFor([&] { return Backend->Paths().size() == 1; }));
  Media->SetEnabled(false);
  // Disabling empties the queue, but the entry already playing carries on.
  EXPECT_TRUE(Media->QueueEntries().empty());
  EXPECT_TRUE(Media->Playing());
  ASSERT_TRUE(WaitFor([&] { return !Media->Playing(); }));
  ASSERT_EQ(Backend->Plays().size(), 1u);
  EXPECT_TRUE(Backend->Plays()[0].Finished);
  EXPECT_TRUE(WaitFor([&] { return !Media->TimerActive(); }));
}

// The tag goes to 0 and back to 1 while its first sound is playing.
TEST_F(SoundPlayer, ATagQueuedAgainDuringPlaybackKeepsItsNewEntries) {
  const std::string a = Wav("a.wav", 300);
  TTag *tag = BitTag("A", a);
  Put(tag, 1);
  ASSERT_TRUE(WaitFor([&] { return Backend->Paths().size() == 1; }));
  Put(tag, 0);
  Put(tag, 1); // the same texts again, queued behind nothing
  ASSERT_TRUE(WaitFor([&] { return Finished() >= 1; }));
  // The thread that played the old entry removed only its own.
  ASSERT_TRUE(WaitFor([&] { return Backend->Paths().size() == 2; }));
  // The queue still shows {a, "10"} while the second play runs. The entry being played stays at
  // the head of the queue until it ends, and only that entry is removed.
  EXPECT_EQ(Media->QueueEntries(), (Entries{a, "10"}));
}

TEST_F(SoundPlayer, ANegativePauseEndsAtOnce) {
  Media->SetPauseBitweenSounds(-500);
  const std::string a = Wav("a.wav", 10);
  Put(BitTag("A", a, 2), 1);
  EXPECT_EQ(Media->QueueEntries(), (Entries{a, "-500", a, "-500"}));
  ASSERT_TRUE(WaitFor([&] { return Media->QueueEntries().empty() && !Media->Playing(); }));
  EXPECT_EQ(Backend->Paths(), (Entries{a, a}));
}

TEST_F(SoundPlayer, DestructionEndsALongPause) {
  Media->SetPauseBitweenSounds(9999);
  Put(BitTag("A", Wav("a.wav", 10)), 1);
  ASSERT_TRUE(WaitFor([&] { return Finished() >= 1; }));
  ASSERT_TRUE(
      WaitFor([&] { return Media->QueueEntries() == Entries{"9999"} && Media->Playing(); }));
  const auto start = std::chrono::steady_clock::now();
  Media.reset();
  // Destruction must not wait out the 9999 ms pause.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(SoundPlayer, PlaybackErrorsReachTheHookOnlyInTheConfigurator) {
  const std::string missing = QDir(Dir.path()).filePath("missing.wav").toStdString();
  const std::string text =
      "ScadaMedia: SoundFile=\"" + missing + "\" error=cannot read the file as WAV";
  // The same missing file is tried once outside the configurator and once inside it. Only the
  // configurator run may reach the hook.
  for (bool configurator : {false, true}) {
    scada_test::TRecordingHook hook;
    TMainFormDouble main(configurator);
    Media->SetPauseBitweenSounds(50);
    TTag *tag = BitTag(configurator ? "C" : "R", missing, 3);
    const size_t before = Finished();
    Put(tag, 1);
    ASSERT_TRUE(WaitFor([&] { return Finished() > before; }));
    SleepProcessingMessages(450); // two more ticks
    Put(tag, 0);
    const auto lines = hook.Lines();
    if (!configurator) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].Text, text);
    EXPECT_EQ(lines[0].Number, 3);
  }
}

TEST_F(SoundPlayer, NoPlaybackInstalledFailsWithAText) {
  // With no playback installed, PlaySoundFile must fail with a nonzero result and an error text.
  SetSoundPlayback(nullptr);
  std::string error;
  EXPECT_NE(PlaySoundFile("/x.wav", error), 0);
  EXPECT_FALSE(error.empty());
}

// Tag threads toggle their tags while sounds play; the GUI thread runs the
// timer. Ends with every tag at 0 and the queue empty.
TEST_F(SoundPlayer, ThreadsQueueWhileASoundPlays) {
  const std::string a = Wav("a.wav", 30);
  TTag *tags[] = {BitTag("A", a, 2), BitTag("B", a, 1)};
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  for (TTag *tag : tags)
    senders.emplace_back([tag, &done] {
      for (int i = 0; i < 300 && !done; ++i) {
        Put(tag, i % 2 ? 0 : 1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
      Put(tag, 1);
    });
  std::atomic<int> joined{0};
  // The join happens on a helper thread, so the GUI thread stays in WaitFor, processing events and
  // running the player's timer.
  std::thread waiter([&] {
    for (std::thread &t : senders)
      t.join();
    joined = 1;
  });
  EXPECT_TRUE(WaitFor([&] { return joined.load() == 1 && !Backend->Paths().empty(); }, 10000));
  // Stops the senders early if WaitFor timed out, so the join cannot hang.
  done = true;
  waiter.join();
  // Setting both tags to 0 removes all their entries, so the queue must become empty.
  for (TTag *tag : tags)
    Put(tag, 0);
  EXPECT_TRUE(Media->QueueEntries().empty());
  EXPECT_TRUE(WaitFor([&] { return !Media->Playing() && !Media->TimerActive(); }));
}

// A tag thread queues a tag whose own and folder's sound names the GUI thread
// rewrites meanwhile (a client's download does): every queue holds one of the
// names whole.
TEST_F(SoundPlayer, SoundNamesAreReadWhileTheGUIThreadRewritesThem) {
  // The player is disabled, so nothing plays and only QueueTagSound runs below.
  Media->SetEnabled(false); // only QueueTagSound below: nothing plays
  const std::string a = Wav("a.wav", 10), b = Wav("b.wav", 10);
  auto *dir = new TTagDir("Pumps");
  THWItem *folder = dir;
  ASSERT_GE(Plant.System->GetTagsRoot()->AddChild(folder), 0);
  TTag *tag = Plant.AddTag("Alarm", folder);
  tag->SetDataType(DtBit);
  tag->SetSoundPlayCount(1);
  tag->SetSoundFile(a);
  dir->SetSoundFile(a);
  Put(tag, 1);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  // The reader queues the tag and reads both names while the GUI thread flips them. Any name that
  // is neither a nor b counts as torn.
  std::thread reader([&] {
    for (int i = 0; i < 2000 && !done; ++i) {
      Media->QueueTagSound(tag);
      const std::string own = tag->SoundFile(), inherited = dir->SoundFile();
      if ((own != a && own != b) || (inherited != a && inherited != b))
        ++wrong;
    }
  });
  // The tag and folder are flipped in opposite phase, so the two names differ on most reads.
  for (int i = 0; i < 2000; ++i) {
    tag->SetSoundFile(i % 2 ? a : b);
    dir->SetSoundFile(i % 2 ? b : a);
  }
  done = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // Empties whatever the reader queued before the fixture ends.
  Media->ClearQueue();
}

} // namespace
