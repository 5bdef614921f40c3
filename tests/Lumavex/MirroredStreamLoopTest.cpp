// The recording loop against a real receiver on loopback, with a raw client playing the sender
// (SETUP of the mirroring stream, then 128-byte-header packets): a stream at the movie's size goes
// into the movie as it came, and a configuration that does not parse ends the recording as a
// failure with its reason, leaving a movie that plays up to that point.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "MediaTestSupport.h"
#include "MirroredStreamLoop.h"
#include "MovieWriter.h"
#include "RecordingSettings.h"
#include "air.h"
#include "receiver_client.h"
#include "receiver_media_clips.h"
#include "receiver_mirror_packets.h"
#include "receiver_plist.h"

namespace lumavex {
namespace {

using namespace std::chrono_literals;
constexpr int kFps = 10;
constexpr uint64_t kSenderClockUs = 993'612'000'000;

struct Writer {
  std::shared_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> input;
  std::unique_ptr<PixelBufferAdaptor> adaptor;
};

// Set up as the session does, not started: the loop starts it.
Writer writerFor(const std::string& path, double width, double height) {
  Writer w;
  std::string error;
  w.writer = MovieWriter::create(path, MovieFileType::quickTimeMovie, &error);
  w.input = MovieWriterInput::create(MediaType::video, videoOutputSettings(width, height, kFps, false));
  w.adaptor = PixelBufferAdaptor::create(w.input);
  w.writer->addInput(w.input);
  w.input->setMediaTimeScale(kFps);
  w.writer->setMovieTimeScale(kFps);
  w.input->setExpectsMediaDataInRealTime(true);
  return w;
}

std::vector<uint8_t> packetsOf(const test::Clip& clip, size_t first, size_t count, uint64_t startUs) {
  std::vector<uint8_t> bytes;
  for (size_t i = first; i < first + count; ++i) {
    auto packet = test::mirror_packet(0, clip.packets[i], test::ntp_from_us(startUs + i * 1'000'000 / kFps));
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  }
  return bytes;
}

class MirroredStreamLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::string(test::temporary_folder());
    clip_ = new test::Clip(test::load_clip(test::make_clip(*folder_, "clip", {.width = 160, .height = 90, .fps = kFps, .frames = 30})));
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete folder_;
  }

  // A receiver announcing 160x90, a control connection that set the mirroring stream up, and
  // the data connection to it.
  void SetUp() override {
    ASSERT_NE(receiver_.get(), nullptr);
    ASSERT_TRUE(control_.connect(receiver_.wait_port()));
    ASSERT_TRUE(control_.send_request("SETUP", "rtsp://127.0.0.1/1", 1, receiver_test::setup_body(std::nullopt, 110)));
    auto reply = control_.read_reply();
    ASSERT_TRUE(reply);
    receiver_test::Plist body = receiver_test::from_binary(reply->body);
    const auto port = receiver_test::uint_at(receiver_test::first_of(body.get(), "streams"), "dataPort");
    ASSERT_TRUE(port);
    data_ = test::connect_data(static_cast<uint16_t>(*port));
    ASSERT_GE(data_, 0);
  }
  void TearDown() override {
    if (data_ >= 0) close(data_);
  }

  // Runs the loop on a thread of its own, as the session does; join() gives its result.
  struct Running {
    std::thread thread;
    std::optional<std::string> failure;
    std::optional<std::string> join() {
      thread.join();
      return failure;
    }
  };
  void start(Running& running, MirroredStreamLoop& loop, std::atomic<bool>& recording) {
    running.thread = std::thread([&] {
      running.failure = loop.run([&recording] { return recording.load(); }, [this] {
        return air_running(receiver_.get()) == 1 && air_mirroring(receiver_.get()) == 1;
      });
    });
  }

  // `before` pictures of the clip go in, then a configuration that does not parse comes.
  void brokenConfigurationAfter(size_t before);

  static std::string* folder_;
  static test::Clip* clip_;
  receiver_test::Receiver receiver_{"Lumavex-loop-test", 160, 90, kFps};
  receiver_test::RtspClient control_;
  int data_ = -1;
};

std::string* MirroredStreamLoopTest::folder_ = nullptr;
test::Clip* MirroredStreamLoopTest::clip_ = nullptr;

// The stream at the movie's size: every access unit goes in as it came.
TEST_F(MirroredStreamLoopTest, StreamAtTheMoviesSizeGoesInAsItCame) {
  const std::string path = *folder_ + "/as-it-came.mov";
  Writer w = writerFor(path, 160, 90);
  MirroredStreamLoop loop(receiver_.get(), w.writer, w.input, std::move(w.adaptor), true);
  std::atomic<bool> recording{true};
  Running running;
  start(running, loop, recording);
  ASSERT_TRUE(test::send_bytes(data_, test::mirror_packet(1, clip_->configuration, test::ntp_from_us(kSenderClockUs))));
  // One second of video at a time, as a sender in real time would: the receiver keeps at most two
  // seconds queued and would drop a whole clip's backlog sent at once.
  const size_t second = kFps;
  for (size_t first = 0; first < clip_->packets.size(); first += second) {
    const size_t count = std::min(second, clip_->packets.size() - first);
    ASSERT_TRUE(test::send_bytes(data_, packetsOf(*clip_, first, count, kSenderClockUs)));
    EXPECT_TRUE(receiver_test::eventually(
        [&] { return loop.statistics().picturesAppended == first + count; }, 30s));
  }
  recording = false;
  EXPECT_EQ(running.join(), std::nullopt);
  test::finishWriting(*w.writer);
  ASSERT_EQ(w.writer->status(), MovieWriterStatus::completed) << w.writer->error();
  EXPECT_EQ(w.writer->encoderName(), "copy");
  std::string out;
  test::runProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"}, &out);
  std::vector<std::string> md5s;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(',') + 2));
  EXPECT_EQ(md5s, clip_->md5);
}

void MirroredStreamLoopTest::brokenConfigurationAfter(size_t before) {
  const std::string path = *folder_ + "/broken-" + std::to_string(before) + ".mov";
  Writer w = writerFor(path, 160, 90);
  MirroredStreamLoop loop(receiver_.get(), w.writer, w.input, std::move(w.adaptor), true);
  std::atomic<bool> recording{true};
  Running running;
  start(running, loop, recording);
  if (before > 0) {
    std::vector<uint8_t> bytes = test::mirror_packet(1, clip_->configuration, test::ntp_from_us(kSenderClockUs));
    auto units = packetsOf(*clip_, 0, before, kSenderClockUs);
    bytes.insert(bytes.end(), units.begin(), units.end());
    ASSERT_TRUE(test::send_bytes(data_, bytes));
    // The new configuration would drop what is still queued: the loop takes it all first.
    ASSERT_TRUE(receiver_test::eventually([&] { return loop.statistics().picturesAppended == before; }, 30s));
  }
  // Version 1 and well framed, but its "SPS" is not one: no picture size can be read.
  const std::vector<uint8_t> broken{1, 100, 0, 30, 0xFF, 0xE1, 0, 4, 0x67, 0xFF, 0xFF, 0xFF, 1, 0, 2, 0x68, 0xCE};
  std::vector<uint8_t> bytes = test::mirror_packet(1, broken, test::ntp_from_us(kSenderClockUs + 2'000'000));
  auto after = packetsOf(*clip_, before, 5, kSenderClockUs);
  bytes.insert(bytes.end(), after.begin(), after.end());
  ASSERT_TRUE(test::send_bytes(data_, bytes));

  const std::optional<std::string> failure = running.join();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("the mirrored stream cannot be recorded: the H.264 configuration does not parse", 0), 0u)
      << *failure;
  test::finishWriting(*w.writer);
  EXPECT_EQ(w.writer->status(), MovieWriterStatus::completed) << w.writer->error();
  QJsonArray streams = test::ffprobe(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                            "stream=nb_read_frames"})["streams"]
                           .toArray();
  const int decoded = streams.isEmpty() ? 0 : streams[0].toObject()["nb_read_frames"].toString().toInt();
  EXPECT_EQ(decoded, static_cast<int>(before));
}

// A configuration that does not parse ends the recording with its reason; the movie is written
// all the same: empty when it came first, with every picture before it when it came later.
TEST_F(MirroredStreamLoopTest, ConfigurationThatDoesNotParseFirst) { brokenConfigurationAfter(0); }
TEST_F(MirroredStreamLoopTest, ConfigurationThatDoesNotParseMidStream) { brokenConfigurationAfter(10); }

}  // namespace
}  // namespace lumavex
