// End to end: the recording engine in this process with its real receiver on loopback, the real
// sender (lumavex-mirror, a child process) mirroring its numbered test pattern to it, a generated
// tone as the microphone, and the finished movies checked with ffprobe and, picture by picture,
// with lumavex-moviecheck. Each test has its own
// LUMAVEX_HOME; CTest runs each in its own process (the standard user defaults are per process).
#include <gtest/gtest.h>
#include <signal.h>

#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <climits>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "AudioSession.h"
#include "ClassRegistry.h"
#include "RouteDiscoveryController.h"
#include "ExportSession.h"
#include "MediaTestSupport.h"
#include "NotificationCenter.h"
#include "Paths.h"
#include "QtApplication.h"
#include "ScreenRecorder.h"
#include "SettingsKeys.h"
#include "SettingsRegistration.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"
#include "child_process.h"
#include "engine_test_support.h"
#include "movie_check.h"

using namespace lumavex;
using lumavex::test::ChildProcess;
using lumavex::test::checkMovie;
using lumavex::test::holdsEveryPictureInOrder;
using lumavex::test::EngineEvents;
using lumavex::test::numberOf;
using lumavex::test::runUntil;
using lumavex::test::stringOf;
namespace fs = std::filesystem;

namespace {

const std::string kSender = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-mirror/lumavex-mirror";

std::set<std::string> documentsContent() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(documentsDirectory())) names.insert(entry.path().filename().string());
  return names;
}

// The display rotation ffprobe reports for the first video stream, as an integer ("" for none).
std::string probeRotation(const std::string& file) {
  const QJsonObject v = test::probeStream(file, "v");
  for (const auto& sd : v["side_data_list"].toArray())
    if (sd.toObject().contains("rotation")) {
      const long degrees = std::lround(sd.toObject()["rotation"].toDouble());
      return std::to_string(degrees == -180 ? 180 : degrees);
    }
  return "";
}

int64_t lastKeptOf(ChildProcess& sender) { return test::lastPictureKept(sender.stderr_text()); }

class ScreenRecorderE2E : public TemporaryHome {
 protected:
  void SetUp() override {
    TemporaryHome::SetUp();
    testApplication();
    setenv("LUMAVEX_AUDIO_INPUT", "lavfi:sine=frequency=440:sample_rate=44100", 1);
    setenv("LUMAVEX_DISPLAY_SIZE", "640x360", 1);
    registerSettingsValues();
  }
  void TearDown() override {
    // Whatever a failed test left behind must not outlive it.
    recorder().abandonRecordingScreen();
    runUntil([this] { return recorder().state() == ScreenRecorder::State::idle; }, 60000);
    unsetenv("LUMAVEX_AUDIO_INPUT");
    unsetenv("LUMAVEX_DISPLAY_SIZE");
    TemporaryHome::TearDown();
  }

  static ScreenRecorder& recorder() { return ScreenRecorder::sharedRecorder(); }
  static UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

  void name(const std::string& recordingName) {
    defaults().setObjectForKey(PropertyValue(recordingName), kRecordingNameKey);
    defaults().synchronize();
  }

  // Arms a session and waits until its receiver listens; the port.
  uint16_t arm() {
    recorder().startRecordingScreen();
    uint16_t port = 0;
    runUntil([&] { return (port = recorder().receiverControlPort()) != 0; }, 30000);
    return port;
  }

  std::unique_ptr<ChildProcess> mirror(uint16_t port, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{kSender, "--to", "127.0.0.1:" + std::to_string(port), "--test-pattern"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(argv);
  }

  // Waits for the export's result and for the session to be wound down.
  PropertyDictionary waitForFinishedRecording(EngineEvents& events) {
    const bool finished = runUntil([&] {
      // Idle once the engine has said so: it clears the session first and the recording's name
      // just before it posts that it is idle.
      return events.count(kScreenRecorderExportDidFinishNotification) == 1 &&
             events.count(kScreenRecorderDidBecomeIdleNotification) >= 1 &&
             recorder().state() == ScreenRecorder::State::idle;
    });
    EXPECT_TRUE(finished) << "no finished recording";
    return events.last(kScreenRecorderExportDidFinishNotification).value_or(PropertyDictionary{});
  }
};

}  // namespace

TEST_F(ScreenRecorderE2E, RecordingsFollowTheirSettings) {
  const struct {
    const char* display;
    const char* resolution;
    double orientation;
    bool audio;
    double width, height, bitRate;
    int movieWidth, movieHeight;  // the nearest even sizes the encoder takes
    const char* rotation;  // as ffprobe reports it ("" for none): the orientation setting alone
  } cases[] = {
      {"750x1334", "1", 180, true, 250, 1334 / 3.0, 1267300, 250, 444, "180"},
      {"1334x750", "0", 0, false, 333.5, 187.5, 712856.25, 334, 188, ""},  // a wide display plays upright
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.display) + " key " + c.resolution);
    setenv("LUMAVEX_DISPLAY_SIZE", c.display, 1);
    defaults().setObjectForKey(PropertyValue(c.resolution), kResolutionKey);
    defaults().setObjectForKey(PropertyValue(c.orientation), kVideoOrientationKey);
    defaults().setBoolForKey(c.audio, kAudioSwitchKey);
    name("Match");
    fs::remove(documentsDirectory() + "/Match.mov");
    EngineEvents events;
    const uint16_t port = arm();
    ASSERT_NE(port, 0);
    auto sender = mirror(port, {"--seconds", "3"});
    const PropertyDictionary result = waitForFinishedRecording(events);
    // The receiver goes as soon as mirroring has ended, so the sender's last request may go
    // unanswered (status 1); any other status, or a sanitizer's report, is a fault of the sender.
    EXPECT_TRUE(test::endsWith(*sender, {0, 1}, test::deadline_in(std::chrono::seconds(30))));

    const std::string movie = documentsDirectory() + "/Match.mov";
    EXPECT_EQ(stringOf(result, "path"), movie);
    ASSERT_EQ(numberOf(result, "status"), double(ExportSessionStatus::completed)) << stringOf(result, "error");
    // Only the final movie is left: no intermediate movie, no WAV.
    EXPECT_EQ(documentsContent(), std::set<std::string>{"Match.mov"});

    const std::optional<VideoOutputSettings> settings = recorder().lastVideoOutputSettings();
    ASSERT_TRUE(settings);
    EXPECT_DOUBLE_EQ(settings->width, c.width);
    EXPECT_DOUBLE_EQ(settings->height, c.height);
    EXPECT_NEAR(settings->compression.averageBitRate, c.bitRate, 1e-6);

    const QJsonObject video = test::probeStream(movie, "v");
    EXPECT_EQ(video["width"].toInt(), c.movieWidth);
    EXPECT_EQ(video["height"].toInt(), c.movieHeight);
    EXPECT_EQ(probeRotation(movie), c.rotation);
    // The video is stretched to the microphone's real duration, to within one frame.
    const double microphone = numberOf(result, "microphoneDuration");
    EXPECT_GT(microphone, 2.0);
    EXPECT_NEAR(video["duration"].toString().toDouble(), microphone, 1.0 / 30);
    const QJsonObject audio = test::probeStream(movie, "a");
    EXPECT_EQ(!audio.isEmpty(), c.audio);
    if (c.audio) EXPECT_NEAR(audio["duration"].toString().toDouble(), microphone, 0.05);

    // Three seconds of pictures were sent (as many as the sender could make, numbered from 0):
    // the movie holds them from the first, each in its turn, to the end, bar what the decoder
    // still held at the stop.
    EXPECT_TRUE(holdsEveryPictureInOrder(checkMovie(movie), {.firstAtMost = 0, .lastAtLeast = lastKeptOf(*sender)}));
    EXPECT_FALSE(defaults().hasObjectForKey(kRecordingNameKey));
    EXPECT_EQ(recorder().receiverControlPort(), 0);
    EXPECT_EQ(events.count(kScreenRecorderSessionDidFailNotification), 0u);
  }
  // Each start logged its scaled capture size with "%f".
  std::ifstream log(home() + "/data/analytics.jsonl");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find(R"("Screen Height":"444.666667","Screen Width":"250.000000")"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find(R"("Screen Height":"187.500000","Screen Width":"333.500000")"), std::string::npos);
}

TEST_F(ScreenRecorderE2E, ARouteChangeBeforeMirroringLeavesTheSessionArmedAndOldFilesAreHandled) {
  // Left over from earlier sessions: a final movie of the same name, another recording's
  // intermediate movie and a WAV file of another name.
  const std::string documents = documentsDirectory();
  std::ofstream(documents + "/Match.mov") << "not a movie";
  std::ofstream(documents + "/Old-1.mov") << "an old intermediate movie";
  std::ofstream(documents + "/old.wav") << "an old microphone file";
  std::ofstream(documents + "/2018-10-05.mov") << "an older recording";
  name("Match");
  EngineEvents events;
  const uint16_t port = arm();
  ASSERT_NE(port, 0);

  // Any route change that finds no mirroring session is a stop that leaves the session armed.
  NotificationCenter::defaultCenter().postOnNewThread(
      Notification{kAudioSessionRouteChangeNotification, nullptr, {}});
  NotificationCenter::defaultCenter().joinDeliveries();
  EXPECT_EQ(recorder().state(), ScreenRecorder::State::armed);
  EXPECT_FALSE(recorder().isRecording());
  EXPECT_EQ(recorder().receiverControlPort(), port);

  auto sender = mirror(port, {"--seconds", "2"});
  const PropertyDictionary result = waitForFinishedRecording(events);
  ASSERT_EQ(numberOf(result, "status"), double(ExportSessionStatus::completed)) << stringOf(result, "error");
  // The finished movie of that name is never replaced: the recording is saved beside it under a
  // free name, and files that are not the recording's own (old.wav, Old-1.mov) stay.
  EXPECT_EQ(documentsContent(),
            (std::set<std::string>{"Match.mov", "Match (2).mov", "Old-1.mov", "old.wav", "2018-10-05.mov"}));
  EXPECT_EQ(stringOf(result, "path"), documents + "/Match (2).mov");
  std::ifstream untouched(documents + "/Match.mov");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(untouched), {}), "not a movie");
  EXPECT_GT(test::probeDuration(documents + "/Match (2).mov"), 1.0);
  EXPECT_TRUE(test::endsWith(*sender, {0, 1}, test::deadline_in(std::chrono::seconds(30))));
  EXPECT_TRUE(holdsEveryPictureInOrder(checkMovie(documents + "/Match (2).mov"),
                                       {.firstAtMost = 0, .lastAtLeast = lastKeptOf(*sender)}));
}

TEST_F(ScreenRecorderE2E, AStopBeforeTheFirstPictureEndsTheSessionCleanly) {
  name("Early");
  EngineEvents events;
  // Stopped on the route-change thread as soon as the writer is set up, before any pull.
  events.onStart = [] { ScreenRecorder::sharedRecorder().stopRecordingScreen(); };
  const uint16_t port = arm();
  ASSERT_NE(port, 0);
  auto sender = mirror(port, {"--seconds", "30"});
  const PropertyDictionary result = waitForFinishedRecording(events);
  EXPECT_EQ(recorder().statistics().framesAppended, 0u);
  // Nothing but the microphone was recorded: whatever the export made of it, no temporary file
  // or receiver is left, and the sender sees its connection end.
  EXPECT_EQ(documentsContent().count("Early-1.mov") + documentsContent().count("audio.wav"),
            numberOf(result, "status") == double(ExportSessionStatus::completed) ? 0u : 2u);
  EXPECT_EQ(recorder().receiverControlPort(), 0);
  EXPECT_FALSE(defaults().hasObjectForKey(kRecordingNameKey));
  EXPECT_TRUE(test::endsWith(*sender, {1}, test::deadline_in(std::chrono::seconds(30))));
}

TEST_F(ScreenRecorderE2E, TheSenderVanishingMidRecordingStillYieldsAMovie) {
  name("Vanished");
  EngineEvents events;
  const uint16_t port = arm();
  ASSERT_NE(port, 0);
  auto sender = mirror(port, {});
  ASSERT_TRUE(runUntil([] { return ScreenRecorder::sharedRecorder().statistics().picturesAppended >= 30; }));
  sender->signal(SIGKILL);
  const PropertyDictionary result = waitForFinishedRecording(events);
  ASSERT_EQ(numberOf(result, "status"), double(ExportSessionStatus::completed)) << stringOf(result, "error");
  EXPECT_EQ(documentsContent(), std::set<std::string>{"Vanished.mov"});
  EXPECT_GT(test::probeStream(documentsDirectory() + "/Vanished.mov", "v")["duration"].toString().toDouble(), 0.5);
  // What arrived before the sender vanished is all there: at least the 30 pictures appended
  // before the kill, from the first on.
  EXPECT_TRUE(holdsEveryPictureInOrder(checkMovie(documentsDirectory() + "/Vanished.mov"),
                                       {.firstAtMost = 0, .lastAtLeast = 29}));
}

TEST_F(ScreenRecorderE2E, ARouteChangeDuringARecordingEndsIt) {
  name("Plugged");
  EngineEvents events;
  const uint16_t port = arm();
  ASSERT_NE(port, 0);
  auto sender = mirror(port, {"--seconds", "60"});
  ASSERT_TRUE(runUntil([] { return ScreenRecorder::sharedRecorder().statistics().picturesAppended >= 15; }));
  // Headphones plugged in, say: the sender still mirrors, yet the recording is finished.
  NotificationCenter::defaultCenter().postOnNewThread(
      Notification{kAudioSessionRouteChangeNotification, nullptr, {}});
  const PropertyDictionary result = waitForFinishedRecording(events);
  ASSERT_EQ(numberOf(result, "status"), double(ExportSessionStatus::completed)) << stringOf(result, "error");
  EXPECT_EQ(documentsContent(), std::set<std::string>{"Plugged.mov"});
  // At least the 15 pictures appended before the route change, from the first on.
  EXPECT_TRUE(holdsEveryPictureInOrder(checkMovie(documentsDirectory() + "/Plugged.mov"),
                                       {.firstAtMost = 0, .lastAtLeast = 14}));
  EXPECT_TRUE(test::endsWith(*sender, {1}, test::deadline_in(std::chrono::seconds(30))));
}

TEST_F(ScreenRecorderE2E, ARecordingGoesOnWithoutTheRouteDiscoveryHelper) {
  ClassRegistry::registerClass(kRouteDiscoveryControllerClassName, nullptr);  // this platform lacks it
  name("Plain");
  EngineEvents events;
  testing::internal::CaptureStderr();
  const uint16_t port = arm();
  auto sender = port ? mirror(port, {"--seconds", "2"}) : nullptr;
  const PropertyDictionary result = port ? waitForFinishedRecording(events) : PropertyDictionary{};
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(port, 0);
  EXPECT_NE(err.find("ScreenRecorder: Invalid parameter not satisfying: MPAVRoutingController\n"), std::string::npos);
  ASSERT_EQ(numberOf(result, "status"), double(ExportSessionStatus::completed)) << stringOf(result, "error");
  EXPECT_EQ(events.count(kScreenRecorderSessionDidFailNotification), 0u);
  EXPECT_EQ(documentsContent(), std::set<std::string>{"Plain.mov"});
  EXPECT_TRUE(test::endsWith(*sender, {0, 1}, test::deadline_in(std::chrono::seconds(30))));
  EXPECT_TRUE(holdsEveryPictureInOrder(checkMovie(documentsDirectory() + "/Plain.mov"),
                                       {.firstAtMost = 0, .lastAtLeast = lastKeptOf(*sender)}));
}

TEST_F(ScreenRecorderE2E, ABrokenInvariantEndsTheSessionNotTheProcess) {
  EngineEvents events;
  const uint16_t port = arm();
  ASSERT_NE(port, 0);
  defaults().removeObjectForKey(kRecordingNameKey);  // the name is gone when mirroring begins
  defaults().synchronize();
  auto sender = mirror(port, {"--seconds", "30"});
  ASSERT_TRUE(runUntil([&] {
    return events.count(kScreenRecorderSessionDidFailNotification) == 1 &&
           recorder().state() == ScreenRecorder::State::idle;
  }));
  const auto failure = events.last(kScreenRecorderSessionDidFailNotification);
  EXPECT_EQ(stringOf(*failure, "description"), "Invalid parameter not satisfying: _videoName != nil");
  EXPECT_EQ(recorder().lastFailure(), "Invalid parameter not satisfying: _videoName != nil");
  // Wound down: no receiver (the sender's connection ends), no export, no files.
  EXPECT_EQ(recorder().receiverControlPort(), 0);
  EXPECT_TRUE(test::endsWith(*sender, {1}, test::deadline_in(std::chrono::seconds(30))));
  EXPECT_EQ(events.count(kScreenRecorderExportDidFinishNotification), 0u);
  // Only the sound files prepared before the failure stay, until the next export removes them.
  for (const std::string& name : documentsContent())
    EXPECT_TRUE(name == "audio.wav" || name == "desktop-audio.wav") << name;
}

// Pause and resume come from any thread at any moment: before recording begins (refused), over
// and over from a second thread while the main thread asks and resumes too, and across the stop.
// The recording finishes into a movie that plays with its pictures in order, as long as the time
// recorded.
TEST_F(ScreenRecorderE2E, PauseAndResumeFromAnyThreadAtAnyMoment) {
  name("Toggled");
  EngineEvents events;
  const uint16_t port = arm();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(recorder().pauseRecording()) << "nothing records yet";
  EXPECT_FALSE(recorder().resumeRecording());
  auto sender = mirror(port, {"--seconds", "30"});
  ASSERT_TRUE(runUntil([] { return ScreenRecorder::sharedRecorder().statistics().picturesAppended >= 15; }));

  std::atomic<bool> done{false};
  std::thread toggler([&] {
    for (int i = 0; !done.load(); ++i) {
      if (i % 2 == 0)
        ScreenRecorder::sharedRecorder().pauseRecording();
      else
        ScreenRecorder::sharedRecorder().resumeRecording();
      std::this_thread::sleep_for(std::chrono::milliseconds(7 + i % 11));
    }
  });
  for (int i = 0; i < 20; ++i) {
    runUntil([] { return false; }, 50);
    if (recorder().isPaused()) recorder().resumeRecording();
  }
  recorder().pauseRecording();
  const double recorded = recorder().recordedSeconds();
  recorder().stopRecordingScreen();
  EXPECT_FALSE(recorder().resumeRecording()) << "a stopped recording does not resume";
  runUntil([] { return false; }, 200);
  done = true;
  toggler.join();

  const PropertyDictionary result = waitForFinishedRecording(events);
  ASSERT_EQ(numberOf(result, "status"), double(ExportSessionStatus::completed)) << stringOf(result, "error");
  const std::string movie = documentsDirectory() + "/Toggled.mov";
  EXPECT_NEAR(test::probeDuration(movie), recorded, 0.2);
  EXPECT_NEAR(numberOf(result, "microphoneDuration"), recorded, 0.2);
  const auto check = checkMovie(movie);
  EXPECT_EQ(check.count("out_of_order"), 0) << check.report;
  EXPECT_GE(check.count("distinct"), 15) << check.report;
  EXPECT_FALSE(recorder().isPaused());
  EXPECT_EQ(recorder().recordedSeconds(), 0);
  EXPECT_TRUE(sender->wait(test::deadline_in(std::chrono::seconds(30))).has_value());
}

TEST_F(ScreenRecorderE2E, AnAbandonedSessionLeavesNoReceiverOrObserver) {
  name("Abandoned");
  EngineEvents events;
  const uint16_t first = arm();
  ASSERT_NE(first, 0);
  // A second start while armed replaces the session instead of stacking a second receiver.
  const uint16_t second = arm();
  ASSERT_NE(second, 0);
  EXPECT_EQ(events.count(kScreenRecorderDidBecomeIdleNotification), 1u);
  recorder().abandonRecordingScreen();
  EXPECT_EQ(recorder().state(), ScreenRecorder::State::idle);
  EXPECT_EQ(recorder().receiverControlPort(), 0);
  // A sender finds no receiver on either port.
  for (uint16_t port : {first, second}) {
    auto sender = mirror(port, {"--seconds", "1"});
    EXPECT_TRUE(test::endsWith(*sender, {1}, test::deadline_in(std::chrono::seconds(30)))) << port;
    EXPECT_NE(sender->stderr_text().find("Connection refused"), std::string::npos) << sender->stderr_text();
  }
  EXPECT_EQ(defaults().stringForKey(kRecordingNameKey), "Abandoned");  // the screen's name stays
}
