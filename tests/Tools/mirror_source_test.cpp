// The sender's sources: what they deliver must decode, from the avcC they announce, to the
// pictures meant: the test pattern at even and odd sizes, H.264 files passed through (MP4 with
// B-frames, raw Annex B) compared picture by picture with the ffmpeg CLI, other files re-encoded.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include "ffmpeg_ptr.h"
#include "video_source.h"

using namespace lumavex;
using namespace lumavex::mirror;
namespace fs = std::filesystem;

namespace {

// One picture as the decoder returned it, reduced to what the tests compare: its size and a hash
// of its pixels.
struct Decoded {
  int width;
  int height;
  std::string md5;  // as ffmpeg's framemd5 computes it: the picture packed without padding
};

std::string picture_md5(const AVFrame* f) {
  // Alignment 1 packs each plane row after row with no linesize padding, so the hash depends only
  // on the pixels and not on how the decoder laid out its buffers; that is what lets it equal
  // ffmpeg's framemd5 column.
  const int size = av_image_get_buffer_size(AVPixelFormat(f->format), f->width, f->height, 1);
  std::vector<uint8_t> packed(std::size_t(std::max(size, 0)));
  av_image_copy_to_buffer(packed.data(), size, f->data, f->linesize, AVPixelFormat(f->format), f->width,
                          f->height, 1);
  uint8_t digest[16];
  av_md5_sum(digest, packed.data(), size);
  char hex[33];
  // Each snprintf writes two hex digits and a terminator within its limit of 3; the next call
  // overwrites that terminator and the last one lands in hex[32], so the 33-byte array holds 32
  // digits and ends terminated.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// Decodes access units in wire form with the avcC as extradata, as a receiver does.
std::vector<Decoded> decode_all(const Bytes& avcc, const std::vector<AccessUnit>& units) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  CodecContextPtr c(avcodec_alloc_context3(codec));
  // The extradata must come from av_malloc-family memory because the codec context frees it. It
  // also carries AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past the avcC because the bitstream
  // reader may read beyond the end.
  c->extradata = static_cast<uint8_t*>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(c->extradata, avcc.data(), avcc.size());
  c->extradata_size = int(avcc.size());
  // With avcC extradata the decoder expects length-prefixed NAL units, the wire form the sources
  // deliver, rather than Annex B start codes.
  EXPECT_EQ(avcodec_open2(c.get(), codec, nullptr), 0);
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  std::vector<Decoded> out;
  // Drains every picture ready so far; the loop ends when the decoder answers that it needs more
  // input or, after the flush, that it has no more.
  auto receive = [&] {
    while (avcodec_receive_frame(c.get(), frame.get()) == 0) {
      out.push_back({frame->width, frame->height, picture_md5(frame.get())});
      av_frame_unref(frame.get());
    }
  };
  for (const auto& unit : units) {
    // av_new_packet gives a fresh buffer of the unit's size plus padding; the unref below frees it
    // again, so each unit starts from an empty packet.
    av_new_packet(packet.get(), int(unit.data.size()));
    std::memcpy(packet->data, unit.data.data(), unit.data.size());
    packet->pts = unit.pts_us;
    packet->dts = unit.dts_us;
    EXPECT_EQ(avcodec_send_packet(c.get(), packet.get()), 0);
    av_packet_unref(packet.get());
    receive();
  }
  // A null packet starts draining, so the decoder hands back the pictures it still holds for
  // reordering or threading; without it the last pictures would be lost and the count checks would
  // fail.
  avcodec_send_packet(c.get(), nullptr);
  receive();
  return out;
}

// Takes up to at_most units and stops early when next() returns nothing; the error check then
// tells a clean end of the source from a failed read.
std::vector<AccessUnit> read_units(VideoSource& source, std::size_t at_most) {
  std::vector<AccessUnit> units;
  while (units.size() < at_most) {
    auto unit = source.next();
    if (!unit) break;
    units.push_back(std::move(*unit));
  }
  EXPECT_EQ(source.error(), "");
  return units;
}

// NAL unit types in one wire-form access unit.
std::vector<int> nal_types(const Bytes& unit) {
  std::vector<int> types;
  // Walks 4-byte big-endian length prefixes: for bytes 00 00 00 05 65 ..., size is 5, the type is
  // 0x65 & 0x1f = 5 (an IDR slice), and the next NAL starts at pos 9. The condition keeps the
  // header byte at pos + 4 in range.
  for (std::size_t pos = 0; pos + 4 < unit.size();) {
    const std::size_t size = std::size_t(unit[pos]) << 24 | std::size_t(unit[pos + 1]) << 16 |
                             std::size_t(unit[pos + 2]) << 8 | unit[pos + 3];
    types.push_back(unit[pos + 4] & 0x1f);
    pos += 4 + size;
  }
  return types;
}

// Returns the command's standard output only, read to the end; standard error and the exit status
// are not looked at, and a popen failure yields an empty string.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  // fread returns 0 at the end of the output or on an error, which ends the loop.
  std::array<char, 4096> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
  pclose(pipe);
  return output;
}

// The md5 column of `ffmpeg -f framemd5` for the file, in order.
std::vector<std::string> ffmpeg_md5s(const fs::path& file) {
  std::vector<std::string> md5s;
  // The path is single-quoted for the shell, and -map 0:v limits the report to video pictures.
  const std::string out = run("ffmpeg -v error -i '" + file.string() + "' -map 0:v -f framemd5 -");
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    // Lines starting with '#' are framemd5's header. In a data line ending in ", <hash>", rfind
    // finds that last comma, and the hash starts two characters later, past the comma and the
    // space.
    if (!line.empty() && line[0] != '#') md5s.push_back(line.substr(line.rfind(',') + 2));
    start = end + 1;
  }
  return md5s;
}

// Each test gets a fresh directory from mkdtemp, and TearDown removes it with everything the test
// wrote there.
class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the template must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lumavex-mirror-source-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Makes a clip with the ffmpeg CLI: `frames` pictures of testsrc2 at 96x64 and 12 fps.
  fs::path make_clip(const std::string& name, const std::string& codec_args, int frames = 12) {
    const fs::path path = dir_ / name;
    // A failed ffmpeg run is reported together with its command but does not stop the test.
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64:rate=12 -frames:v " +
                                std::to_string(frames) + " " + codec_args + " '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  fs::path dir_;
};

}  // namespace

// Reading 2 * fps + 1 units covers three IDRs. At 10 fps that is 21 units with IDRs at 0, 10 and
// 20, so a repeated keyframe interval is checked, not just the first.
TEST_F(SourceTest, TestPatternEvenAndOddSizes) {
  struct Case {
    int width, height, fps;
    uint8_t profile;  // avcC byte 1: 100 High, 244 High 4:4:4 (odd sizes cannot be 4:2:0)
  } cases[] = {{64, 48, 10, 100}, {33, 25, 5, 244}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::string error;
    auto source = open_test_pattern({c.width, c.height, c.fps}, error);
    ASSERT_TRUE(source) << error;
    const auto units = read_units(*source, std::size_t(2 * c.fps + 1));
    ASSERT_EQ(units.size(), std::size_t(2 * c.fps + 1));
    ASSERT_GE(source->config().size(), 7u);
    EXPECT_EQ(source->config()[1], c.profile);
    // avcC byte 4 keeps lengthSizeMinusOne in its low two bits with the other six bits set, so
    // 0xff means 4-byte length prefixes, the framing that nal_types and decode_all rely on.
    EXPECT_EQ(source->config()[4], 0xff) << "4-byte lengths";
    for (std::size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE(i);
      // Times come from integer division: at 5 fps, picture 3 is due at 3 * 1000000 / 5 = 600000
      // µs.
      EXPECT_EQ(units[i].pts_us, int64_t(i) * 1000000 / c.fps);
      EXPECT_EQ(units[i].dts_us, units[i].pts_us) << "no B-frames";
      const auto types = nal_types(units[i].data);
      const bool idr = std::find(types.begin(), types.end(), 5) != types.end();
      EXPECT_EQ(idr, i % std::size_t(c.fps) == 0) << "one IDR per second (GOP = fps)";
    }
    // Decoding with the source's own avcC checks that the config it announces matches what it
    // sends; the equal count relies on the flush in decode_all.
    const auto pictures = decode_all(source->config(), units);
    ASSERT_EQ(pictures.size(), units.size());
    EXPECT_EQ(pictures.front().width, c.width);
    EXPECT_EQ(pictures.front().height, c.height);
    // Two different hashes for the first two pictures show the decoder got distinct pictures
    // rather than one repeated.
    EXPECT_NE(pictures[0].md5, pictures[1].md5) << "the pattern moves";
  }
}

// The three containers cover length-prefixed MP4 with B-frames (decode order differs from display
// order), raw Annex B with start codes, and Matroska at baseline. Equal hash lists against ffmpeg
// decoding the file itself show that the delivered units decode to the same pictures in the same
// order.
TEST_F(SourceTest, H264FilesPassThroughUnchanged) {
  struct Case {
    const char* name;
    const char* args;
  } cases[] = {
      {"bframes.mp4", "-c:v libx264 -bf 2 -pix_fmt yuv420p"},
      {"annexb.h264", "-c:v libx264 -bf 0 -pix_fmt yuv420p -f h264"},
      {"baseline.mkv", "-c:v libx264 -profile:v baseline -pix_fmt yuv420p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = make_clip(c.name, c.args);
    std::string error;
    auto source = open_file(clip.string(), {}, error);
    ASSERT_TRUE(source) << error;
    // 100 exceeds the 12 pictures make_clip writes, so the read ends at the source's end, and the
    // count check catches lost or extra units.
    const auto units = read_units(*source, 100);
    EXPECT_EQ(units.size(), 12u);
    EXPECT_EQ(source->width(), 96);
    const auto pictures = decode_all(source->config(), units);
    std::vector<std::string> md5s;
    for (const auto& p : pictures) md5s.push_back(p.md5);
    EXPECT_EQ(md5s, ffmpeg_md5s(clip));
    // Decode times must rise strictly, even where B-frames put presentation times out of order.
    for (std::size_t i = 1; i < units.size(); ++i) EXPECT_GT(units[i].dts_us, units[i - 1].dts_us);
  }
}

// The MPEG-4 clip is not H.264, so the source must re-encode it, here to the 80x60 size it is
// given; the decoded sizes confirm the scaling.
TEST_F(SourceTest, OtherCodecsAreReencoded) {
  const fs::path clip = make_clip("mpeg4.avi", "-c:v mpeg4");
  std::string error;
  auto source = open_file(clip.string(), {80, 60, 0}, error);
  ASSERT_TRUE(source) << error;
  const auto units = read_units(*source, 100);
  EXPECT_EQ(units.size(), 12u) << "every picture of the file, at the file's rate";
  const auto pictures = decode_all(source->config(), units);
  ASSERT_EQ(pictures.size(), 12u);
  EXPECT_EQ(pictures[0].width, 80);
  EXPECT_EQ(pictures[0].height, 60);
  // 11 * 1000000 / 12 = 916666.67, so a source that truncated would give 916666.
  EXPECT_EQ(units.back().pts_us, 916667) << "11/12 s, to the nearest microsecond";
}

// Two failures must show in the error text: a path that does not exist, and an audio-only WAV from
// ffmpeg's sine source, which has no pictures to send.
TEST_F(SourceTest, UnreadableFilesAreErrors) {
  std::string error;
  EXPECT_FALSE(open_file((dir_ / "missing.mp4").string(), {}, error));
  EXPECT_NE(error.find("missing.mp4"), std::string::npos) << error;
  const fs::path audio = dir_ / "tone.wav";
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine -t 0.1 '" + audio.string() + "'").c_str()), 0);
  error.clear();
  EXPECT_FALSE(open_file(audio.string(), {}, error));
  EXPECT_NE(error.find("no video stream"), std::string::npos) << error;
}
