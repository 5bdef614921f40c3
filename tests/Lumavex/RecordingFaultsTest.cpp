// The faults a recording must survive, end to end: the engine in this process with its real
// receiver on loopback, a raw mirroring sender speaking the wire protocol (so each fault can be
// placed exactly: mid-header, mid-payload, a reset during SETUP) or the real sender, a generated
// tone as the microphone; both send the numbered test pattern, and the movies are read back picture
// by picture with lumavex-moviecheck. Each fault ends with this process alive, the session over,
// the movie holding every picture that arrived before the fault, from the first on and in order,
// and the engine ready for the next recording (the cases of a table run one after another in one
// process).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "ExportSession.h"
#include "MediaTestSupport.h"
#include "NotificationCenter.h"
#include "Paths.h"
#include "QtApplication.h"
#include "engine_test_support.h"
#include "RecordingShutdown.h"
#include "ScreenRecorder.h"
#include "SettingsKeys.h"
#include "SettingsRegistration.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"
#include "child_process.h"
#include "movie_check.h"
#include "receiver_client.h"
#include "receiver_media_clips.h"
#include "receiver_mirror_packets.h"
#include "receiver_plist.h"
#include "test_pattern.h"

using namespace lumavex;
using lumavex::test::checkMovie;
using lumavex::test::EngineEvents;
using lumavex::test::endsWith;
using lumavex::test::holdsEveryPictureInOrder;
using lumavex::test::numberOf;
using lumavex::test::runUntil;
using lumavex::test::stringOf;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kSender = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-mirror/lumavex-mirror";

// The video frames ffprobe reads from a movie (what a player can show of it).
long videoFrames(const std::string& movie) {
  const QJsonObject probed = test::ffprobe(
      movie, {"-count_packets", "-select_streams", "v:0", "-show_entries", "stream=nb_read_packets"});
  const QJsonArray streams = probed["streams"].toArray();
  return streams.isEmpty() ? -1 : streams[0].toObject()["nb_read_packets"].toString().toLong();
}

// A mirroring sender written by hand: the control connection's SETUP of the mirroring stream,
// then 128-byte-header packets on the data connection, so a fault can be placed at any byte.
class RawSender {
 public:
  bool connect(uint16_t port) {
    if (!control_.connect(port)) return false;
    if (!control_.send_request("SETUP", "rtsp://127.0.0.1/1", 1, receiver_test::setup_body(std::nullopt, 110)))
      return false;
    const auto reply = control_.read_reply();
    if (!reply) return false;
    receiver_test::Plist body = receiver_test::from_binary(reply->body);
    const auto dataPort = receiver_test::uint_at(receiver_test::first_of(body.get(), "streams"), "dataPort");
    if (!dataPort) return false;
    dataPort_ = static_cast<uint16_t>(*dataPort);
    data_ = test::connect_data(dataPort_);
    return data_ >= 0;
  }
  uint16_t dataPort() const { return dataPort_; }
  int data() const { return data_; }
  receiver_test::RtspClient& control() { return control_; }

  bool send(uint8_t type, const std::vector<uint8_t>& payload, int64_t size = -1) {
    return test::send_bytes(data_, test::mirror_packet(type, payload, test::ntp_from_us(clockUs_), size));
  }
  // The configuration, then the clip's pictures in real time.
  bool sendClip(const test::Clip& clip, size_t count) {
    if (!send(1, clip.configuration)) return false;
    for (size_t i = 0; i < count && i < clip.packets.size(); ++i) {
      if (!send(0, clip.packets[i])) return false;
      clockUs_ += 33'333;
      std::this_thread::sleep_for(33ms);
    }
    return true;
  }
  // Ends both connections with a reset, as a killed process's connections end.
  void reset() {
    for (int fd : {data_, control_.fd()}) {
      if (fd < 0) continue;
      const linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close();
  }
  void close() {
    if (data_ >= 0) ::close(data_);
    data_ = -1;
    control_.close();
  }
  ~RawSender() { close(); }

 private:
  receiver_test::RtspClient control_;
  int data_ = -1;
  uint16_t dataPort_ = 0;
  uint64_t clockUs_ = 700'000'000'000;
};

class RecordingFaults : public TemporaryHome {
 protected:
  void SetUp() override {
    TemporaryHome::SetUp();
    testApplication();
    setenv("LUMAVEX_AUDIO_INPUT", "lavfi:sine=frequency=440:sample_rate=44100", 1);
    setenv("LUMAVEX_DISPLAY_SIZE", "640x360", 1);
    registerSettingsValues();
  }
  void TearDown() override {
    recorder().abandonRecordingScreen();
    runUntil([] { return !ScreenRecorder::sharedRecorder().hasUnfinishedWork(); }, 60000);
    unsetenv("LUMAVEX_AUDIO_INPUT");
    unsetenv("LUMAVEX_DISPLAY_SIZE");
    TemporaryHome::TearDown();
  }

  static ScreenRecorder& recorder() { return ScreenRecorder::sharedRecorder(); }
  static UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

  uint16_t arm(const std::string& name) {
    defaults().setObjectForKey(PropertyValue(name), kRecordingNameKey);
    defaults().synchronize();
    recorder().startRecordingScreen();
    uint16_t port = 0;
    runUntil([&] { return (port = recorder().receiverControlPort()) != 0; }, 30000);
    return port;
  }

  // Three seconds of the sender's numbered test pattern, 320x180 at 30 pictures a second.
  static const test::Clip& clip() {
    static const test::Clip made = [] {
      const std::string folder = test::temporary_folder();
      std::string error;
      if (!mirror::write_test_pattern(folder + "/faults.h264", {320, 180, 30}, 90, error))
        throw std::runtime_error("the test pattern could not be written: " + error);
      if (test::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-r", "30", "-i",
                             folder + "/faults.h264", "-c", "copy", folder + "/faults.mp4"}) != 0)
        throw std::runtime_error("ffmpeg could not make " + folder + "/faults.mp4");
      return test::load_clip(folder + "/faults.mp4");
    }();
    return made;
  }

  // Waits for the session to be over and every export done; the export's result, if any.
  std::optional<PropertyDictionary> waitUntilOver(EngineEvents& events) {
    EXPECT_TRUE(runUntil([] { return !ScreenRecorder::sharedRecorder().hasUnfinishedWork(); }))
        << "the session is not over";
    const auto exports = events.all(kScreenRecorderExportDidFinishNotification);
    if (exports.empty()) return std::nullopt;
    return exports.back();
  }

  // The finished movie holds the numbered pictures from the first on, every one in its turn, up
  // to at least `lastAtLeast` and at most `lastAtMost` (nothing after the fault was made up).
  void expectEverythingKept(const PropertyDictionary& result, int64_t lastAtLeast, int64_t lastAtMost = INT64_MAX) {
    ASSERT_EQ(numberOf(result, "status"), double(ExportSessionStatus::completed)) << stringOf(result, "error");
    EXPECT_TRUE(holdsEveryPictureInOrder(checkMovie(stringOf(result, "path")),
                                         {.firstAtMost = 0, .lastAtLeast = lastAtLeast, .lastAtMost = lastAtMost}));
  }
};

}  // namespace

TEST_F(RecordingFaults, SenderFaultsEndTheRecordingWithEverythingKept) {
  // Each fault comes after 30 good pictures; the decoder may hold back one picture per thread.
  const uint64_t kept = 30 - std::min<uint64_t>(29, std::thread::hardware_concurrency());
  const struct {
    const char* name;
    std::function<void(RawSender&)> fault;
  } cases[] = {
      {"killed mid-payload",
       [](RawSender& s) {
         // The header announces 4000 bytes; 1000 arrive, then the connections are reset.
         const std::vector<uint8_t> packet = test::mirror_packet(0, std::vector<uint8_t>(4000, 7), 0);
         test::send_bytes(s.data(), std::vector<uint8_t>(packet.begin(), packet.begin() + 128 + 1000));
         s.reset();
       }},
      {"stalled 6 s mid-header",
       [](RawSender& s) {
         const std::vector<uint8_t> packet = test::mirror_packet(0, clip().packets[30], 0);
         test::send_bytes(s.data(), std::vector<uint8_t>(packet.begin(), packet.begin() + 64));
         std::this_thread::sleep_for(6s);
         test::send_bytes(s.data(), std::vector<uint8_t>(packet.begin() + 64, packet.end()));
         s.close();
       }},
      {"stalled 6 s mid-payload",
       [](RawSender& s) {
         const std::vector<uint8_t> packet = test::mirror_packet(0, clip().packets[30], 0);
         test::send_bytes(s.data(), std::vector<uint8_t>(packet.begin(), packet.begin() + 140));
         std::this_thread::sleep_for(6s);
         test::send_bytes(s.data(), std::vector<uint8_t>(packet.begin() + 140, packet.end()));
         s.close();
       }},
      {"a payload of 4 GiB announced",
       [](RawSender& s) {
         s.send(0, std::vector<uint8_t>(16, 1), 0xFFFFFFFFll);
         s.close();
       }},
      {"10,000 one-byte packets in a burst",
       [](RawSender& s) {
         std::vector<uint8_t> burst;
         for (int i = 0; i < 10000; ++i) {
           const std::vector<uint8_t> packet = test::mirror_packet(0, {0x42}, test::ntp_from_us(700'100'000'000 + i));
           burst.insert(burst.end(), packet.begin(), packet.end());
         }
         test::send_bytes(s.data(), burst);
         s.close();
       }},
      {"a second sender on the data port",
       [](RawSender& s) {
         // The stranger's connection is not the stream: the first sender goes on.
         const int stranger = test::connect_data(s.dataPort());
         if (stranger >= 0) {
           test::send_bytes(stranger, test::mirror_packet(1, std::vector<uint8_t>(40, 9), 0));
           test::send_bytes(stranger, test::mirror_packet(0, std::vector<uint8_t>(4000, 3), 0));
           ::close(stranger);
         }
         s.close();
       }},
      {"a codec configuration FFmpeg refuses",
       [](RawSender& s) {
         std::vector<uint8_t> broken(clip().configuration);
         for (size_t i = 5; i < broken.size(); ++i) broken[i] = 0xFF;
         s.send(1, broken);
         s.send(0, clip().packets[31]);
         std::this_thread::sleep_for(500ms);
         s.close();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEvents events;
    const uint16_t port = arm("Fault");
    ASSERT_NE(port, 0);
    RawSender sender;
    ASSERT_TRUE(sender.connect(port));
    ASSERT_TRUE(sender.sendClip(clip(), 30));
    ASSERT_TRUE(runUntil([&] { return recorder().statistics().picturesAppended >= kept; }, 30000));
    c.fault(sender);
    const std::optional<PropertyDictionary> result = waitUntilOver(events);
    ASSERT_TRUE(result) << "no movie";
    // Pictures 0 to 29 were sent before the fault; the stalled cases complete picture 30.
    expectEverythingKept(*result, kept - 1, 30);
    fs::remove(documentsDirectory() + "/Fault.mov");
  }
}

TEST_F(RecordingFaults, AControlConnectionResetDuringSetupLeavesTheEngineReady) {
  EngineEvents events;
  const uint16_t port = arm("Reset");
  ASSERT_NE(port, 0);
  {
    // Half a SETUP, then a reset.
    receiver_test::RtspClient control(port);
    const std::string body = receiver_test::setup_body(std::nullopt, 110);
    control.send("SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\nContent-Type: application/x-apple-binary-plist\r\n"
                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2));
    const linger abort{1, 0};
    setsockopt(control.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    control.close();
  }
  // The screen gives up on a session that no longer mirrors; whatever it reached, it ends.
  std::this_thread::sleep_for(1s);
  recorder().abandonRecordingScreen();
  ASSERT_TRUE(runUntil([] { return !ScreenRecorder::sharedRecorder().hasUnfinishedWork(); }));
  EXPECT_EQ(recorder().state(), ScreenRecorder::State::idle);

  // The next recording is made as if nothing had happened.
  const uint16_t next = arm("Reset");
  ASSERT_NE(next, 0);
  test::ChildProcess mirror({kSender, "--to", "127.0.0.1:" + std::to_string(next), "--test-pattern", "--seconds", "2"});
  const std::optional<PropertyDictionary> result = waitUntilOver(events);
  ASSERT_TRUE(result);
  EXPECT_TRUE(endsWith(mirror, {0, 1}, test::deadline_in(30s)));
  expectEverythingKept(*result, test::lastPictureKept(mirror.stderr_text()));
}

// Anything that connects to the armed receiver and goes away before mirroring (a probe, a
// sender that gave up) uses up that receiver's one control connection: the engine arms a fresh
// receiver, and the next sender records as if nothing had happened.
TEST_F(RecordingFaults, AControlConnectionThatEndsBeforeMirroringLeavesAFreshReceiver) {
  EngineEvents events;
  const uint16_t port = arm("Again");
  ASSERT_NE(port, 0);
  const struct {
    const char* name;
    std::function<void(receiver_test::RtspClient&)> visit;
  } cases[] = {
      {"connects and closes", [](receiver_test::RtspClient&) {}},
      {"asks for the device's information",
       [](receiver_test::RtspClient& control) {
         control.send("GET /info RTSP/1.0\r\nCSeq: 1\r\n\r\n");
         control.read_reply();
       }},
  };
  uint16_t armed = port;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      receiver_test::RtspClient control(armed);
      c.visit(control);
    }
    uint16_t fresh = 0;
    ASSERT_TRUE(runUntil([&] { return (fresh = recorder().receiverControlPort()) != 0 && fresh != armed; }, 30000));
    EXPECT_EQ(recorder().state(), ScreenRecorder::State::armed);
    armed = fresh;
  }
  test::ChildProcess mirror({kSender, "--to", "127.0.0.1:" + std::to_string(armed), "--test-pattern", "--seconds", "2"});
  const std::optional<PropertyDictionary> result = waitUntilOver(events);
  ASSERT_TRUE(result);
  expectEverythingKept(*result, 10);
  EXPECT_EQ(events.count(kScreenRecorderSessionDidFailNotification), 0u);
  EXPECT_TRUE(mirror.wait(test::deadline_in(30s)).has_value());
}

TEST_F(RecordingFaults, AMovieThatCannotBeStartedEndsTheSessionAtOnceWithItsReason) {
  // A folder where the intermediate movie would go: the writer cannot create its file.
  fs::create_directories(documentsDirectory() + "/Blocked-1.mov");
  EngineEvents events;
  const uint16_t port = arm("Blocked");
  ASSERT_NE(port, 0);
  test::ChildProcess mirror({kSender, "--to", "127.0.0.1:" + std::to_string(port), "--test-pattern", "--seconds", "30"});
  ASSERT_TRUE(runUntil([&] { return !events.all(kScreenRecorderSessionDidFailNotification).empty(); }, 30000));
  EXPECT_EQ(stringOf(events.all(kScreenRecorderSessionDidFailNotification)[0], "description"),
            "the movie cannot be written: cannot create " + documentsDirectory() + "/Blocked-1.mov: Is a directory");
  ASSERT_TRUE(runUntil([] { return !ScreenRecorder::sharedRecorder().hasUnfinishedWork(); }, 30000));
  // Over at once: no receiver (the sender's connection ends long before its 30 s), no export.
  EXPECT_TRUE(endsWith(mirror, {1}, test::deadline_in(15s)));
  EXPECT_TRUE(events.all(kScreenRecorderExportDidFinishNotification).empty());
  EXPECT_EQ(recorder().lastFailure(),
            "the movie cannot be written: cannot create " + documentsDirectory() + "/Blocked-1.mov: Is a directory");
}

TEST_F(RecordingFaults, QuittingWhileRecordingFinishesAndExportsTheRecording) {
  EngineEvents events;
  const uint16_t port = arm("Quit");
  ASSERT_NE(port, 0);
  test::ChildProcess mirror({kSender, "--to", "127.0.0.1:" + std::to_string(port), "--test-pattern"});
  ASSERT_TRUE(runUntil([] { return ScreenRecorder::sharedRecorder().statistics().picturesAppended >= 30; }));
  // What the app does once its event loop has returned: it comes back only when all is done.
  finishRecordingBeforeExit();
  EXPECT_FALSE(recorder().hasUnfinishedWork());
  const auto exports = events.all(kScreenRecorderExportDidFinishNotification);
  ASSERT_EQ(exports.size(), 1u);
  expectEverythingKept(exports[0], 29);
  EXPECT_EQ(stringOf(exports[0], "path"), documentsDirectory() + "/Quit.mov");
  EXPECT_TRUE(endsWith(mirror, {1}, test::deadline_in(30s)));
}

TEST_F(RecordingFaults, AMicrophoneThatCannotRecordLeavesAMovieWithoutSound) {
  defaults().setObjectForKey(PropertyValue(1), kSampleRateValueKey);  // no recorder takes this
  defaults().setBoolForKey(true, kAudioSwitchKey);
  EngineEvents events;
  const uint16_t port = arm("Silent");
  ASSERT_NE(port, 0);
  const auto microphone = events.all(kScreenRecorderMicrophoneDidFailNotification);
  ASSERT_EQ(microphone.size(), 1u);
  EXPECT_EQ(stringOf(microphone[0], "description"),
            "the microphone cannot be recorded: unsupported sample rate; the movie will have no sound");
  const auto started = std::chrono::steady_clock::now();
  test::ChildProcess mirror({kSender, "--to", "127.0.0.1:" + std::to_string(port), "--test-pattern", "--seconds", "3"});
  const std::optional<PropertyDictionary> result = waitUntilOver(events);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(result);
  EXPECT_TRUE(endsWith(mirror, {0, 1}, test::deadline_in(30s)));
  expectEverythingKept(*result, test::lastPictureKept(mirror.stderr_text()));
  const std::string movie = stringOf(*result, "path");
  EXPECT_TRUE(test::probeStream(movie, "a").isEmpty());
  // Without the microphone's clock the video keeps the recording's real length.
  const double duration = test::probeStream(movie, "v")["duration"].toString().toDouble();
  EXPECT_GT(duration, 2.5);
  EXPECT_LT(duration, elapsed);
  EXPECT_TRUE(events.all(kScreenRecorderSessionDidFailNotification).empty());
  EXPECT_EQ(fs::exists(documentsDirectory() + "/Silent-1.mov"), false);
}

TEST_F(RecordingFaults, AFullDiskEndsTheRecordingWithOneErrorAndKeepsWhatFit) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs for the documents folder needs root";
  const std::string documents = documentsDirectory();
  ASSERT_EQ(mount("tmpfs", documents.c_str(), "tmpfs", 0, "size=1200k"), 0) << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{documents};
  // The microphone goes to the same disk, at a rate that fills it after the video has begun.
  setenv("LUMAVEX_AUDIO_INPUT", "lavfi:sine=frequency=440:sample_rate=8000", 1);
  defaults().setObjectForKey(PropertyValue(8000), kSampleRateValueKey);
  EngineEvents events;
  const uint16_t port = arm("Full");
  ASSERT_NE(port, 0);
  test::ChildProcess mirror({kSender, "--to", "127.0.0.1:" + std::to_string(port), "--test-pattern", "--seconds", "60"});
  const std::optional<PropertyDictionary> result = waitUntilOver(events);

  const auto failures = events.all(kScreenRecorderSessionDidFailNotification);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(stringOf(failures[0], "description").find("No space left on device"), std::string::npos)
      << stringOf(failures[0], "description");
  // The final movie did not fit either; the intermediate movie holds what fit, and it plays.
  ASSERT_TRUE(result);
  const std::string intermediate = documents + "/Full-1.mov";
  ASSERT_TRUE(fs::exists(intermediate));
  EXPECT_GT(videoFrames(intermediate), 10);
  EXPECT_TRUE(holdsEveryPictureInOrder(checkMovie(intermediate), {.firstAtMost = 0, .lastAtLeast = 10}));
  std::string err;
  EXPECT_EQ(test::runProgram({"ffmpeg", "-v", "error", "-i", intermediate, "-f", "null", "-"}, nullptr, &err), 0) << err;
  EXPECT_TRUE(endsWith(mirror, {1}, test::deadline_in(30s)));
}
