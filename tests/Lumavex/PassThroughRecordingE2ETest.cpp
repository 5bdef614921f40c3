// Recording the mirrored stream as it arrives, end to end: lumavex-cli with its own engine and
// receiver, the real sender mirroring clips made by the ffmpeg CLI, and the finished movies read
// back with ffprobe and ffmpeg. The same clip also goes through the decode-and-encode path (a
// movie of another size), and a stream that changes size or whose sender dies still finishes.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "MediaTestSupport.h"
#include "child_process.h"
#include "cli_test_support.h"

using lumavex::test::ChildProcess;
using lumavex::test::deadline_in;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string& kCli = lumavex::test::kCliProgram;
const std::string& kSender = lumavex::test::kSenderProgram;
constexpr int kFps = 30;
constexpr const char* kPassThroughLine = "ScreenRecorder: recording the mirrored stream as it arrives";
constexpr const char* kDecodeLine = "ScreenRecorder: decoding and encoding the mirrored stream";

// ffmpeg's md5 of every decoded picture, in stored order: no frame dropped or repeated for the
// timestamps, and the rotation the merge sets left alone.
std::vector<std::string> pictureMd5s(const std::string& file) {
  std::string out;
  lumavex::test::runProgram({"ffmpeg", "-v", "error", "-noautorotate", "-i", file, "-map", "0:v", "-fps_mode",
                             "passthrough", "-pix_fmt", "yuv420p", "-f", "framemd5", "-"},
                            &out);
  std::vector<std::string> md5s;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(',') + 2));
  return md5s;
}

size_t countLines(const std::string& text, const std::string& prefix) {
  size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.rfind(prefix, 0) == 0;
  return count;
}

// What decoding every picture of the file reports (ffprobe decodes them all): empty when it plays.
std::string decodeErrors(const std::string& file) {
  std::string out, err;
  lumavex::test::runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", file},
                            &out, &err);
  return err;
}

// The time of the last picture in the file, in seconds.
double lastPictureSeconds(const std::string& file) {
  std::string out;
  lumavex::test::runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                             "-of", "csv=p=0", file},
                            &out);
  double last = -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) last = std::max(last, std::stod(line));
  return last;
}

double streamDuration(const std::string& file, const char* kind) {
  return lumavex::test::probeStream(file, kind)["duration"].toString().toDouble();
}

class PassThroughRecording : public lumavex::test::CliHome {
 protected:
  void SetUp() override {
    CliHome::SetUp();
    defaults("fps_value", "-int", std::to_string(kFps));
  }

  // A clip as our sender encodes it for a movie: High, no B-frames, a key frame every second.
  std::string makeClip(const std::string& name, const std::string& size, int frames) {
    const std::string path = home() + "/" + name + ".mp4";
    std::string err;
    EXPECT_EQ(lumavex::test::runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=size=" + size + ":rate=" + std::to_string(kFps), "-frames:v",
                                         std::to_string(frames), "-c:v", "libx264", "-profile:v", "high", "-bf",
                                         "0", "-g", std::to_string(kFps), "-pix_fmt", "yuv420p", path},
                                        nullptr, &err),
              0)
        << err;
    return path;
  }

  struct Recording {
    int status = -1;
    std::string movie;  // the last line: the finished movie's path
    std::string err;
  };

  // Records `name` while the sender runs with `senderArguments`; `whileRecording` runs once the
  // recording has gone for a second (with the sender), and may end the sender.
  Recording record(const std::string& name, const std::vector<std::string>& senderArguments,
                   const std::function<void(ChildProcess& sender)>& whileRecording = {}) {
    Recording result;
    ChildProcess cli({kCli, "record", name});
    std::vector<std::string> lines;
    const std::optional<std::string> port = lumavex::test::readUntil(cli, "port ", lines);
    if (!port) {
      ADD_FAILURE() << "no port: " << cli.stderr_text();
      return result;
    }
    const auto until = deadline_in(120s);
    std::vector<std::string> argv{kSender, "--to", "127.0.0.1:" + port->substr(5)};
    argv.insert(argv.end(), senderArguments.begin(), senderArguments.end());
    ChildProcess sender(argv);
    while (auto line = cli.read_line(until)) {
      lines.push_back(*line);
      if (whileRecording && line->rfind("recording 1 s", 0) == 0) whileRecording(sender);
    }
    result.status = cli.wait(deadline_in(60s)).value_or(-1);
    sender.wait(deadline_in(60s));
    result.err = cli.stderr_text();
    if (!lines.empty()) result.movie = lines.back();
    return result;
  }
};

}  // namespace

// One clip, three recordings: the stream at the movie's size goes into the movie as it came (the
// decoded pictures are the clip's, md5 for md5), with and without the microphone track; at half
// the size it is decoded and encoded. Each finished movie is the recording's length (the
// microphone's, to within a frame) at the movie's size, and the mode is said once.
TEST_F(PassThroughRecording, SameClipThroughBothPaths) {
  const std::string clip = makeClip("clip", "640x360", 90);
  const std::vector<std::string> clipMd5s = pictureMd5s(clip);
  ASSERT_EQ(clipMd5s.size(), 90u);
  const struct {
    const char* name;
    const char* resolution;  // resolution_key: "2" halves the display, "4" keeps it whole
    bool audio;
    const char* modeLine;
    int width, height;
  } cases[] = {
      {"PassThrough", "4", true, kPassThroughLine, 640, 360},
      {"Silent", "4", false, kPassThroughLine, 640, 360},
      {"Decoded", "2", true, kDecodeLine, 320, 180},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults("resolution_key", "-string", c.resolution);
    defaults("audio_switch", "-bool", c.audio ? "YES" : "NO");
    const Recording run = record(c.name, {"--file", clip});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(fs::exists(run.movie)) << run.movie;
    EXPECT_EQ(countLines(run.err, kPassThroughLine) + countLines(run.err, kDecodeLine), 1u) << run.err;
    EXPECT_EQ(countLines(run.err, c.modeLine), 1u) << run.err;

    const QJsonObject video = lumavex::test::probeStream(run.movie, "v");
    EXPECT_EQ(video["width"].toInt(), c.width);
    EXPECT_EQ(video["height"].toInt(), c.height);
    const QJsonObject audio = lumavex::test::probeStream(run.movie, "a");
    EXPECT_EQ(audio.isEmpty(), !c.audio);
    // The video is scaled to the microphone recording's length (the recording's).
    const double microphone = c.audio ? streamDuration(run.movie, "a") : lumavex::test::probeDuration(run.movie);
    EXPECT_NEAR(streamDuration(run.movie, "v"), microphone, 1.0 / kFps);
    EXPECT_NEAR(microphone, 90.0 / kFps, 2.0);

    if (c.modeLine == kPassThroughLine) {
      EXPECT_EQ(pictureMd5s(run.movie), clipMd5s);
      // Real time: the last picture comes 89 frames after the first, then stays until the stop
      // (the sender lingers a second), rather than the clip being stretched over the recording.
      EXPECT_NEAR(lastPictureSeconds(run.movie), 89.0 / kFps, 3.0 / kFps);
    } else {
      EXPECT_GE(pictureMd5s(run.movie).size(), 80u);
    }
    EXPECT_FALSE(fs::exists(documents_ + "/" + c.name + "-1.mov")) << "the intermediate is removed";
    EXPECT_FALSE(fs::exists(documents_ + "/audio.wav"));
  }
}

// A stream that changes to another size mid-way: what came before went in as it came, the rest
// is decoded and encoded into the same movie, which finishes and plays without an error.
TEST_F(PassThroughRecording, SizeChangeMidStreamFallsBackToDecoding) {
  defaults("resolution_key", "-string", "4");
  const std::string first = makeClip("first", "640x360", 45);
  const std::string second = makeClip("second", "320x240", 45);
  const Recording run = record("Changed", {"--file", first, "--file", second});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(countLines(run.err, kPassThroughLine), 1u) << run.err;
  EXPECT_EQ(countLines(run.err, "ScreenRecorder: the mirrored stream changed to 320x240: decoding and encoding it from here"),
            1u)
      << run.err;
  ASSERT_TRUE(fs::exists(run.movie));
  EXPECT_EQ(decodeErrors(run.movie), "");
  const QJsonObject video = lumavex::test::probeStream(run.movie, "v");
  EXPECT_EQ(video["width"].toInt(), 640);
  EXPECT_EQ(video["height"].toInt(), 360);
  const std::vector<std::string> md5s = pictureMd5s(run.movie);
  const std::vector<std::string> firstMd5s = pictureMd5s(first);
  ASSERT_GE(md5s.size(), 45u + 30u) << "the second clip's pictures follow";
  EXPECT_TRUE(std::equal(firstMd5s.begin(), firstMd5s.end(), md5s.begin())) << "the first clip as it came";
}

// The sender dies mid-recording: the intermediate movie, as it stands while recording, already
// plays up to its last key frame, and the recording is finished and exported as after a stop.
TEST_F(PassThroughRecording, SenderKilledMidRecordingStillFinishes) {
  defaults("resolution_key", "-string", "4");
  const std::string snapshot = home() + "/intermediate-while-recording.mov";
  const Recording run = record("Killed", {"--test-pattern"}, [&](ChildProcess& sender) {
    // Two key frames have been written by the time the second one's fragment starts.
    std::this_thread::sleep_for(1500ms);
    fs::copy_file(documents_ + "/Killed-1.mov", snapshot);
    sender.signal(SIGKILL);
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(countLines(run.err, kPassThroughLine), 1u) << run.err;

  QJsonArray streams = lumavex::test::ffprobe(snapshot, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                                         "stream=nb_read_frames"})["streams"]
                           .toArray();
  ASSERT_EQ(streams.size(), 1);
  EXPECT_GE(streams[0].toObject()["nb_read_frames"].toString().toInt(), kFps) << "at least the first second";
  // The snapshot ends inside a fragment being written: everything before it decodes.
  EXPECT_EQ(lumavex::test::runProgram({"ffmpeg", "-v", "quiet", "-i", snapshot, "-f", "null", "-"}), 0);

  ASSERT_TRUE(fs::exists(run.movie)) << run.err;
  EXPECT_EQ(decodeErrors(run.movie), "");
  EXPECT_GE(pictureMd5s(run.movie).size(), static_cast<size_t>(2 * kFps));
  EXPECT_FALSE(fs::exists(documents_ + "/Killed-1.mov"));
}
