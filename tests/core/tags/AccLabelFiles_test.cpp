// Label text files (windows-1251, one block per language) in a temporary
// configuration folder, the labels timer's one announcement, and name files.
#include "RecordingMainWindow.h"
#include "ScadaSync.h"
#include "TestEnv.h"
#include "engine/HWSystemDevice.h"
#include "gui/Messages.h"
#include "gui/ScadaMessages.h"
#include "items/HWRoots.h"
#include "rtl/CodePage.h"
#include "tags/HWAccLab.h"
#include "tags/HWTagDirs.h"
#include "tags/HWTags.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Starts the label unit and the sync unit once, before any test in the binary runs, and stops them
// in the reverse order after the last test.
class TLabelUnitEnvironment : public testing::Environment {
public:
  void SetUp() override {
    StartHWAccLabUnit();
    StartScadaSyncUnit();
  }
  void TearDown() override {
    StopScadaSyncUnit();
    StopHWAccLabUnit();
  }
};
// AddGlobalTestEnvironment takes ownership of the environment. The constant exists only so that
// the registration happens during static initialisation, before the tests run, and nothing ever
// reads it.
[[maybe_unused]] testing::Environment *const g_env =
    testing::AddGlobalTestEnvironment(new TLabelUnitEnvironment);

// Runs the event loop until done holds; False when it still does not after
// a minute (a bound for a hung test, never a measure of speed).
template <class Done> bool RunEventsUntil(Done done) {
  // The clock is checked before each slice of events. A done that already holds returns true at
  // once, without processing any event.
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 60000)
      return false;
    // Each slice delivers pending timers and posted calls for at most 10 ms. A done that becomes
    // true is therefore noticed within about one slice.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Counts the system device's "label texts reloaded" notices.
class TNoticeProbe : public QObject, public TMessageReceiver {
public:
  // Only WM_ITEM_CHANGED carrying IC_LABELS_RELOADED is counted. LastAt keeps the time of the
  // latest such notice, so the timing test can measure the delay from its second change.
  void Dispatch(TMessage &m) override {
    if (m.Msg == WM_ITEM_CHANGED && m.LParam == IC_LABELS_RELOADED) {
      ++Reloaded;
      LastAt = std::chrono::steady_clock::now();
    }
  }
  // Tests reset this to 0 once the notices caused by their own setup have passed.
  int Reloaded = 0;
  std::chrono::steady_clock::time_point LastAt;
};

// Runs the event loop for at least ms, and once more after (a timer that fell
// due during a stall is then delivered too).
void RunEventsFor(int ms) {
  // Because of the 10 ms slices, the loop can overrun ms by up to one slice before the final pass.
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Collects WM_TAG_TEXT notices.
class TTextListener : public QObject, public TMessageReceiver {
public:
  // Notices whose parameter yields no text are skipped. The others are kept as copies, in the
  // order they arrive.
  void Dispatch(TMessage &m) override {
    if (m.Msg == WM_TAG_TEXT)
      if (const char *text = ParamText(m.WParam))
        Texts.push_back(text);
  }
  std::vector<std::string> Texts;
};

// A run-time configuration whose project file lies in a fresh folder.
struct TLabelPlant {
  // Each plant gets its own folder, so one test's files never reach another test. Relative label
  // file names resolve against the folder of the configuration file; error messages show Folder
  // followed by the name. Files load only in run-time mode, and UA picks the [UA] block of each
  // file.
  TLabelPlant() {
    Folder = scada_test::MakeTempDir("labels");
    System = std::make_unique<TSystemDevice>("Система");
    System->SetFileName(Folder + "plant.cfg");
    System->SetRuntimeMode(true);
    System->SetProjectLang(TSystemDevice::UA);
    SetCurrentSysRoot(System.get());
  }
  ~TLabelPlant() {
    System.reset();
    SetCurrentSysRoot(nullptr);
  }
  // AddChild returns a negative value when the root refuses the item. The cast is valid because
  // the item was created as a TAccociateLabel.
  TAccociateLabel *AddLabel(const std::string &name) {
    THWItem *item = new TAccociateLabel(name);
    EXPECT_GE(System->GetAccocLabRoot()->AddChild(item), 0);
    return static_cast<TAccociateLabel *>(item);
  }
  // Writes a UTF-8 text as the windows-1251 file the plant keeps.
  std::string WriteFile(const std::string &name, const std::string &utf8) {
    // Parent directories are created first, so names such as "sub/empty.txt" can be written.
    std::filesystem::create_directories(std::filesystem::path(Folder + name).parent_path());
    // The bytes on disk are the windows-1251 form of the UTF-8 literal, which is the encoding the
    // label loader reads.
    scada_test::WriteFileBytes(Folder + name, Utf8ToAnsi(utf8));
    return Folder + name;
  }
  // Filters the recorded main-window lines by kind. In these tests, kind 1 holds the
  // property-change lines and kind 3 holds the error lines.
  std::vector<std::string> Lines(int kind) const {
    std::vector<std::string> r;
    for (const auto &l : Main.Lines())
      if (l.Kind == kind)
        r.push_back(l.Text);
    return r;
  }

  std::string Folder;
  std::unique_ptr<TSystemDevice> System;
  scada_test::TRecordingMainWindow Main;
};

// Only the block for the project's language is read. Its first line is the default text, and each
// bracketed header starts an entry whose text is the lines up to the next header.
const char *const kThreeLanguages = "[RU]\r\n"
                                    "Нет данных\r\n"
                                    "[0]\r\n"
                                    "Стоп\r\n"
                                    "[/RU]\r\n"
                                    "[UA]\r\n"
                                    "Немає даних\r\n"
                                    "[0]\r\n"
                                    "Стоп\r\n"
                                    "[1, 5..6]\r\n"
                                    "Робота\r\n"
                                    "друга лінія\r\n"
                                    "[2..4]\r\n"
                                    "два-чотири\r\n"
                                    "[3]\r\n"
                                    "три\r\n"
                                    "[/UA]\r\n"
                                    "[EN]\r\n"
                                    "No data\r\n"
                                    "[0]\r\n"
                                    "Stop\r\n"
                                    "[/EN]\r\n";

// The file is set by its absolute path inside the configuration folder, and the label stores the
// name relative to that folder.
TEST(AccLabelFiles, LanguageBlocksGiveTextsAndRanges) {
  TLabelPlant plant;
  plant.WriteFile("states.txt", kThreeLanguages);
  TAccociateLabel *label = plant.AddLabel("States");
  label->SetTextFromFile(plant.Folder + "states.txt");
  EXPECT_EQ(label->TextFromFile(), "states.txt"); // stored relative
  EXPECT_EQ(label->DefaultTextFormat(), "Немає даних");
  TAccocLabelList *list = label->AccociateList();
  ASSERT_EQ(list->Count(), 4);
  EXPECT_EQ(list->Item(0)->TextFormat(), "Стоп");
  // An entry text of two lines is joined with a single "\r".
  EXPECT_EQ(label->Evaluate(1).Text, "Робота\rдруга лінія");
  EXPECT_EQ(label->Evaluate(5).Index, label->Evaluate(6).Index);
  // No header in the UA block covers 7, so Evaluate reports no match.
  EXPECT_FALSE(label->Evaluate(7).Matched);
  // [2..4] then [3]: one entry [2, 4) with the second text.
  TAccocLabelItem *twoToFour = list->Item(3);
  EXPECT_EQ(twoToFour->MinValue(), 2);
  EXPECT_EQ(twoToFour->MaxValue(), 4);
  EXPECT_EQ(twoToFour->TextFormat(), "три");
  EXPECT_FALSE(label->Evaluate(4).Matched);
  // Loading announces every property it sets. The TextFromFile line comes last, after the
  // per-entry lines and the default text.
  const auto info = plant.Lines(1);
  ASSERT_FALSE(info.empty());
  const std::string path = GetItemPath(label, plant.System.get());
  EXPECT_EQ(info.back(), path + ".TextFromFile=states.txt");
  EXPECT_NE(std::find(info.begin(), info.end(), path + "[3].TextFormat=три"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), path + ".DefaultTextFormat=Немає даних"),
            info.end());
  // A clean load writes nothing under the error kind.
  EXPECT_TRUE(plant.Lines(3).empty());

  // The language is taken when a file is set. A label added after switching the project language
  // therefore reads that block, and the RU and EN blocks have only their "[0]" entry.
  for (auto [lang, text] : {std::pair{TSystemDevice::RU, "Стоп"}, {TSystemDevice::EN, "Stop"}}) {
    plant.System->SetProjectLang(lang);
    TAccociateLabel *other = plant.AddLabel("Other");
    other->SetTextFromFile("states.txt");
    EXPECT_EQ(other->Evaluate(0).Text, text);
    EXPECT_EQ(other->AccociateList()->Count(), 1);
  }
}

// Backslashes in the given name are stored as forward slashes. A block with no line before its
// first header gives an empty default, which replaces the "before" set earlier.
TEST(AccLabelFiles, BackslashNamesAndAnEmptyDefault) {
  TLabelPlant plant;
  plant.WriteFile("sub/empty.txt", "[UA]\r\n[0]\r\nнуль\r\n[/UA]\r\n");
  TAccociateLabel *label = plant.AddLabel("Empty");
  label->SetDefaultTextFormat("before");
  label->SetTextFromFile("sub\\empty.txt");
  EXPECT_EQ(label->TextFromFile(), "sub/empty.txt");
  EXPECT_EQ(label->DefaultTextFormat(), "");
  EXPECT_EQ(label->Evaluate(0).Text, "нуль");
}

// Each of the three failures writes exactly one error line, in order: a missing file, no block for
// UA, and a header whose value does not parse.
TEST(AccLabelFiles, ErrorsGiveTheExactMessages) {
  TLabelPlant plant;
  plant.WriteFile("ru_only.txt", "[RU]\r\nx\r\n[/RU]\r\n");
  plant.WriteFile("bad.txt", "[UA]\r\nd\r\n[0]\r\nнуль\r\n[1, x]\r\nодин\r\n[/UA]\r\n");
  TAccociateLabel *label = plant.AddLabel("Bad");
  const std::string path = GetItemPath(label, plant.System.get());

  label->SetTextFromFile("missing.txt");
  label->SetTextFromFile("ru_only.txt");
  label->SetTextFromFile("bad.txt");
  const auto errors = plant.Lines(3);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0],
            "Файл не знайдено \"" + plant.Folder + "missing.txt\", об'єкт \"" + path + "\"");
  EXPECT_EQ(errors[1],
            "Не знайдена секція с мовою \"UA\" у файлі \"" + plant.Folder + "ru_only.txt\"");
  EXPECT_EQ(errors[2], "Помилка у файлі \"" + plant.Folder +
                           "bad.txt\" строка 5: 'x' is not a valid floating point value");
  // What was read before the error stays.
  EXPECT_EQ(label->Evaluate(0).Text, "нуль");

  // A temporary label names its owner item, or "?".
  TAccociateLabel temp("AccociateLabelTemp");
  temp.SetTextFromFile("gone.txt");
  TTag *owner = new TTag("Owner");
  THWItem *ownerItem = owner;
  ASSERT_GE(plant.System->GetTagsRoot()->AddChild(ownerItem), 0);
  temp.SetOwnerItem(owner);
  temp.SetTextFromFile("gone2.txt");
  const auto more = plant.Lines(3);
  // Five lines in total: the three from above plus one for each temporary-label failure.
  ASSERT_EQ(more.size(), 5u);
  EXPECT_EQ(more[3], "Файл не знайдено \"" + plant.Folder + "gone.txt\", об'єкт \"?\"");
  EXPECT_EQ(more[4], "Файл не знайдено \"" + plant.Folder + "gone2.txt\", об'єкт \"" +
                         GetItemPath(owner, plant.System.get()) + "\"");
}

// Outside run time the given string is stored unchanged (not made relative), no entry is read, and
// no line reaches the main window.
TEST(AccLabelFiles, NothingLoadsOutsideRunTime) {
  TLabelPlant plant;
  plant.System->SetRuntimeMode(false);
  plant.WriteFile("states.txt", kThreeLanguages);
  TAccociateLabel *label = plant.AddLabel("States");
  label->SetTextFromFile(plant.Folder + "states.txt");
  EXPECT_EQ(label->AccociateList()->Count(), 0);
  EXPECT_EQ(label->TextFromFile(), plant.Folder + "states.txt");
  EXPECT_EQ(plant.Main.Count(), 0u);
}

// Two changes with the event loop running between them: 100 ms apart the
// second restarts the timer, so one notice follows, 200 ms after the second;
// 300 ms apart the first notice has come before the second change, and the
// second gets its own. A pause that a slow machine stretched beyond the
// timer's 200 ms says nothing about the 100 ms case: that case is tried again.
TEST(AccLabelFiles, TwoChangesWithin100msGiveOneNotice) {
  using namespace std::chrono;
  // GapMs is the pause between the two changes; Notices is how many reload notices the case
  // expects in total.
  struct TCase {
    int GapMs;
    int Notices;
  } const cases[] = {{100, 1}, {300, 2}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.GapMs);
    for (int attempt = 0;; ++attempt) {
      TLabelPlant plant;
      TNoticeProbe probe;
      plant.System->SetNotifyWindow(&probe);
      plant.WriteFile("a.txt", "[UA]\r\nA\r\n[0]\r\nнуль\r\n[/UA]\r\n");
      plant.WriteFile("b.txt", "[UA]\r\nB\r\n[0]\r\nnull\r\n[/UA]\r\n");
      TAccociateLabel *a = plant.AddLabel("A");
      TAccociateLabel *b = plant.AddLabel("B");
      // Adding labels starts the timer too. Waiting until it stops lets those notices pass before
      // the count is reset.
      ASSERT_TRUE(RunEventsUntil([] { return !LabelsTimerActive(); })); // the additions' own
      probe.Reloaded = 0;

      const auto first = steady_clock::now();
      a->SetTextFromFile("a.txt");
      // A file change starts the timer, or restarts it if it is already running.
      EXPECT_TRUE(LabelsTimerActive());
      RunEventsFor(c.GapMs);
      // The notices that arrived during the gap: 0 are expected for 100 ms and 1 for 300 ms.
      const int before = probe.Reloaded;
      const auto second = steady_clock::now();
      b->SetTextFromFile("b.txt");
      ASSERT_TRUE(RunEventsUntil([] { return !LabelsTimerActive(); }));
      // The probe is destroyed before the plant at the end of each iteration, so the system device
      // must stop pointing at it first.
      plant.System->SetNotifyWindow(nullptr);
      const auto gap = duration_cast<milliseconds>(second - first).count();
      // A 100 ms case whose real gap reached 180 ms may have let the first timer fire, so it is
      // retried. Attempts 0 to 2 may retry, and attempt 3 is checked whatever its gap.
      if (c.Notices == 1 && gap >= 180 && attempt < 3)
        continue;
      EXPECT_EQ(before, c.Notices - 1);
      EXPECT_EQ(probe.Reloaded, c.Notices);
      // A full period after the second change; Qt's coarse timers may fire up to 5 % early.
      EXPECT_GE(duration_cast<milliseconds>(probe.LastAt - second).count(), 180);
      break;
    }
  }
}

// Loading unchanged texts must not start the timer. RestartLabelsTimer called from a worker thread
// must still lead to exactly one notice once the GUI thread's event loop runs.
TEST(AccLabelFiles, TheSameTextsAgainAnnounceNothingAndAnyThreadMayRestart) {
  TLabelPlant plant;
  TNoticeProbe probe;
  plant.System->SetNotifyWindow(&probe);
  plant.WriteFile("a.txt", "[UA]\r\nA\r\n[0]\r\nнуль\r\n[/UA]\r\n");
  TAccociateLabel *a = plant.AddLabel("A");
  a->SetTextFromFile("a.txt");
  ASSERT_TRUE(RunEventsUntil([] { return !LabelsTimerActive(); }));
  probe.Reloaded = 0;

  // Setting the same texts again changes nothing, so nothing is announced.
  a->SetTextFromFile("a.txt");
  EXPECT_FALSE(LabelsTimerActive());

  // A restart from another thread is posted to the GUI thread's timer.
  std::thread([] { RestartLabelsTimer(); }).join();
  // Waiting for both conditions makes sure the notice was counted and that no second one is
  // pending.
  ASSERT_TRUE(RunEventsUntil([&probe] { return probe.Reloaded == 1 && !LabelsTimerActive(); }));
  EXPECT_EQ(probe.Reloaded, 1);
  plant.System->SetNotifyWindow(nullptr);
}

// Two files with 40 entries each, "oldN" and "newN". Three readers format values through the tag's
// label while the GUI thread swaps files 30 times, and every read must give the whole old or the
// whole new text for its value.
TEST(AccLabelFiles, ReadersSeeOldOrNewTextsWhileTheFileReloads) {
  TLabelPlant plant;
  std::string first = "[UA]\r\nd\r\n", second = "[UA]\r\nd\r\n";
  for (int i = 0; i < 40; ++i) {
    first += "[" + std::to_string(i) + "]\r\nold" + std::to_string(i) + "\r\n";
    second += "[" + std::to_string(i) + "]\r\nnew" + std::to_string(i) + "\r\n";
  }
  plant.WriteFile("a.txt", first + "[/UA]\r\n");
  plant.WriteFile("b.txt", second + "[/UA]\r\n");
  TAccociateLabel *label = plant.AddLabel("L");
  TTag *tag = new TTag("T");
  THWItem *tagItem = tag;
  ASSERT_GE(plant.System->GetTagsRoot()->AddChild(tagItem), 0);
  tag->SetAccociateLabel(label);
  label->SetTextFromFile("a.txt");

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&, t] {
      while (!stop.load()) {
        // Adding the thread index spreads the three readers over all 40 values. For example, reads
        // 7 and t 2 give value 9.
        const int v = (reads.fetch_add(1) + t) % 40;
        const std::string text = tag->FormatValueText(v);
        if (text != "old" + std::to_string(v) && text != "new" + std::to_string(v))
          bad.fetch_add(1);
      }
    });
  // Waiting for 10 reads makes sure the reloads overlap running readers.
  while (reads.load() < 10)
    std::this_thread::yield();
  for (int round = 0; round < 30; ++round)
    label->SetTextFromFile(round % 2 ? "a.txt" : "b.txt");
  stop.store(true);
  for (std::thread &t : readers)
    t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

// ---------------------------------------------------------------- name files
TEST(NameFiles, PumpEntryGivesNameDimensionAndComment) {
  // Project ID 2 selects entry [2]. Its "Pump 1;kW" is split at ";" into name and dimension, and
  // its next line becomes the comment.
  TLabelPlant plant;
  plant.System->SetProjectID(2);
  plant.WriteFile("names.txt",
                  "[UA]\r\nfallback\r\n[1]\r\nOther\r\n[2]\r\nPump 1;kW\r\nMain pump\r\n[/UA]\r\n");
  TTag *tag = new TTag("Tag");
  THWItem *item = tag;
  ASSERT_GE(plant.System->GetTagsRoot()->AddChild(item), 0);
  // Drops the lines written while the tag was added, so only the name file's lines are counted.
  plant.Main.Clear();

  // Surrounding spaces are trimmed from the stored name, as checked below.
  tag->SetNameFromFile(" names.txt ");
  EXPECT_EQ(tag->GetName(), "Pump 1");
  EXPECT_EQ(tag->Dimension(), "kW");
  EXPECT_EQ(tag->Comment(), "Main pump");
  EXPECT_EQ(tag->NameFromFile(), "names.txt");
  const auto info = plant.Lines(1);
  ASSERT_EQ(info.size(), 2u);
  // The comment line already carries the new name, so the name is applied before the comment.
  EXPECT_EQ(info[0], "Tag.Name=Pump 1");
  EXPECT_EQ(info[1], "Pump 1.Comment=Main pump");
  // A name change from a file starts the labels timer, just as a label file does.
  EXPECT_TRUE(LabelsTimerActive());

  // A directory takes the name only, ";" part removed (and made unique
  // beside the tag).
  auto *dir = new TTagDir("Dir");
  THWItem *dirItem = dir;
  ASSERT_GE(plant.System->GetTagsRoot()->AddChild(dirItem), 0);
  // The same entry as the tag's, but the directory's name comes out unique, as "Pump 2".
  dir->SetNameFromFile("names.txt");
  EXPECT_EQ(dir->GetName(), "Pump 2");
}

// The comment label with its default enabled gives the tag a comment, and the name file gives
// another. The clash is sent to notice listeners as a single WM_TAG_TEXT, and the file's comment
// is the one kept.
TEST(NameFiles, ConflictWithTheCommentLabelReachesNoticeListeners) {
  TLabelPlant plant;
  plant.WriteFile("names.txt", "[UA]\r\nx\r\n[0]\r\nPump;kW\r\nFrom file\r\n[/UA]\r\n");
  TAccociateLabel *comments = plant.AddLabel("Comments");
  comments->SetEnableDefaultText(true);
  comments->SetDefaultTextFormat("From label");
  TTag *tag = new TTag("Tag");
  THWItem *item = tag;
  ASSERT_GE(plant.System->GetTagsRoot()->AddChild(item), 0);
  tag->SetAccociateLabelAsComment(comments);
  TTextListener listener;
  // The listener is registered only around the call, so it collects just the notice this call
  // causes.
  RegisterNotifyListener(&listener);
  tag->SetNameFromFile("names.txt");
  UnregisterNotifyListener(&listener);
  ASSERT_EQ(listener.Texts.size(), 1u);
  EXPECT_EQ(listener.Texts[0], "Конфлікт коментаря із файлу і AccociateLabelAsComment, тег "
                               "'" +
                                   GetParentedName(tag) + "'\r\t\tFrom file\r\r\t\tFrom label\r");
  EXPECT_EQ(tag->Comment(), "From file");
}

TEST(NameFiles, OneLineEntryAndNothingWhileLoading) {
  TLabelPlant plant;
  // Entry [0] has only its name line, yet the block's default has two lines. The comment checked
  // below is that second default line.
  plant.WriteFile("one.txt", "[UA]\r\nx\r\nsecond line\r\n[0]\r\nValve;bar\r\n[/UA]\r\n");
  TTag *tag = new TTag("Tag");
  THWItem *item = tag;
  ASSERT_GE(plant.System->GetTagsRoot()->AddChild(item), 0);
  tag->SetNameFromFile("one.txt");
  EXPECT_EQ(tag->GetName(), "Valve");
  EXPECT_EQ(tag->Dimension(), "bar");
  EXPECT_EQ(tag->Comment(), "second line");

  std::string name = "one.txt";
  TTag *other = new TTag("Other");
  item = other;
  ASSERT_GE(plant.System->GetTagsRoot()->AddChild(item), 0);
  // While the tree loads, ApplyNameFile leaves the name as it is. The previous flag is restored so
  // later tests see it unchanged.
  const bool was = SetTreeLoading(true);
  ApplyNameFile(name, other);
  SetTreeLoading(was);
  EXPECT_EQ(other->GetName(), "Other");
}

} // namespace
