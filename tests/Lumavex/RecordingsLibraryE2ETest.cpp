// End to end: the recordings library beside a real recording. The engine records in this
// process with its real receiver on loopback while the real sender (lumavex-mirror) mirrors a
// test pattern to it; Delete All pressed meanwhile leaves that recording's files alone, and the
// library, still on screen, lists the finished movie once the merge has ended.
#include <filesystem>
#include <fstream>
#include <set>

#include "AlertController.h"
#include "MediaTestSupport.h"
#include "RecordingsViewController.h"
#include "ScreenRecorder.h"
#include "SettingsRegistration.h"
#include "child_process.h"
#include "shell_fixture.h"

namespace lumavex::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSender = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-mirror/lumavex-mirror";

class RecordingsLibraryE2E : public ShellTest {
 protected:
  void SetUp() override {
    registerShellViewControllers();  // before the fixture loads the storyboard's initial screen
    ShellTest::SetUp();
    setenv("LUMAVEX_AUDIO_INPUT", "lavfi:sine=frequency=440:sample_rate=44100", 1);
    setenv("LUMAVEX_DISPLAY_SIZE", "640x360", 1);
    registerSettingsValues();
  }
  void TearDown() override {
    ScreenRecorder::sharedRecorder().abandonRecordingScreen();
    waitFor([] { return ScreenRecorder::sharedRecorder().state() == ScreenRecorder::State::idle; }, 60000);
    unsetenv("LUMAVEX_AUDIO_INPUT");
    unsetenv("LUMAVEX_DISPLAY_SIZE");
    ShellTest::TearDown();
  }
};

TEST_F(RecordingsLibraryE2E, DeleteAllWhileRecordingKeepsThatRecordingWhichTheLibraryThenLists) {
  const fs::path documents = documentsDirectory();
  std::ofstream(documents / "Old.mov") << "an older recording";
  std::ofstream(documents / "notes.txt") << "not a movie";
  UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue("Live"), kRecordingNameKey);
  UserDefaults::standardUserDefaults().synchronize();

  ScreenRecorder& recorder = ScreenRecorder::sharedRecorder();
  recorder.startRecordingScreen();
  ASSERT_TRUE(waitFor([&] { return recorder.receiverControlPort() != 0; }));
  test::ChildProcess sender({kSender, "--to", "127.0.0.1:" + std::to_string(recorder.receiverControlPort()),
                             "--test-pattern", "--seconds", "5"});
  ASSERT_TRUE(waitFor([&] { return recorder.isRecording() && fs::exists(documents / "Live-1.mov"); }));

  const std::vector<RecordingInProgress> running = recorder.recordingsInProgress();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].name, "Live");
  EXPECT_EQ(std::set<std::string>(running[0].paths.begin(), running[0].paths.end()),
            (std::set<std::string>{(documents / "Live-1.mov").string(), (documents / "audio.wav").string(),
                                   (documents / "desktop-audio.wav").string()}));
  EXPECT_FALSE(running[0].exportProgress);

  auto library = std::dynamic_pointer_cast<RecordingsViewController>(
      AppDelegate::viewControllerWithIdentifier(QStringLiteral("recordingsVC")));
  ASSERT_TRUE(library);
  root_->pushViewControllerAnimated(library, false);
  drainMainQueue();
  library->sendAction("deleteAllRecordings");
  std::shared_ptr<AlertController> confirm;
  ASSERT_TRUE(waitFor([&] { return (confirm = std::dynamic_pointer_cast<AlertController>(root_->presentedViewController())) != nullptr; }));
  ASSERT_TRUE(confirm->tapActionWithTitle(QStringLiteral("Yes")));
  ASSERT_TRUE(waitFor([&] { return !fs::exists(documents / "Old.mov"); }));
  EXPECT_FALSE(fs::exists(documents / "notes.txt"));
  EXPECT_TRUE(fs::exists(documents / "Live-1.mov"));
  EXPECT_TRUE(fs::exists(documents / "audio.wav"));
  EXPECT_TRUE(fs::exists(documents / "desktop-audio.wav"));

  // The sender stops after its seconds; the engine finishes, merges and goes idle, and the
  // library on screen rebuilds itself from what the merge left. While the merge runs, the list
  // rebuilt shows the recording once, under its own name, as a merge with its progress: looked at
  // whenever the engine reports the merge running both before and after the rebuild (a merge
  // that ended in between proves nothing, and the next turn looks again).
  const auto merging = [&] {
    for (const RecordingInProgress& r : recorder.recordingsInProgress())
      if (r.exportProgress) return true;
    return false;
  };
  int mergeRowsSeen = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        if (merging()) {
          library->runAppearLogic();
          if (merging()) {
            ++mergeRowsSeen;
            EXPECT_EQ(library->recordingNames(), std::vector<QString>{QStringLiteral("Live")});
            EXPECT_TRUE(library->mergeProgressForRow(0).has_value()) << "the merge has no row of its own";
          }
        }
        const auto names = library->recordingNames();
        return recorder.state() == ScreenRecorder::State::idle && recorder.recordingsInProgress().empty() &&
               names == std::vector<QString>{QStringLiteral("Live")} && !library->mergeProgressForRow(0);
      },
      120000))
      << "listed: " << (library->recordingNames().empty() ? "nothing" : library->recordingNames()[0].toStdString());
  EXPECT_GT(mergeRowsSeen, 0) << "the merge was never seen running";
  std::printf("the merge was seen running %d times\n", mergeRowsSeen);
  const QJsonObject video = test::probeStream((documents / "Live.mov").string(), "v");
  EXPECT_GT(video["duration"].toString().toDouble(), 2.0);
  EXPECT_TRUE(test::endsWith(sender, {0, 1}, test::deadline_in(std::chrono::seconds(30))));
}

}  // namespace
}  // namespace lumavex::testing
