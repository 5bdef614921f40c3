// The H.264 decoder and its queue, driven as the mirroring reader and the host drive them: clips
// encoded at test time, every delivered picture checked against ffmpeg's own frame md5.
#include "h264_decoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <map>

#include "receiver_decoder_feed.h"
#include "receiver_media_clips.h"

using namespace lumavex::test;

namespace {

constexpr int64_t kFrameUs = 33'333;

// Clips are made once for the whole suite: encoding is the slow part.
class H264DecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string folder = temporary_folder();
    clips_ = new std::map<std::string, Clip>;
    (*clips_)["plain"] = load_clip(make_clip(folder, "plain", {.width = 160, .height = 90, .frames = 60}));
    (*clips_)["odd"] = load_clip(make_clip(folder, "odd",
                                           {.width = 34, .height = 18, .frames = 10, .crop_right = 1,
                                            .crop_bottom = 1, .pixel_format = "yuv444p", .profile = "high444"}));
    (*clips_)["small"] = load_clip(make_clip(folder, "small", {.width = 64, .height = 48, .frames = 10}));
  }
  static void TearDownTestSuite() {
    delete clips_;
    clips_ = nullptr;
  }
  static const Clip& clip(const std::string& name) { return clips_->at(name); }

  static std::map<std::string, Clip>* clips_;
};

std::map<std::string, Clip>* H264DecoderTest::clips_ = nullptr;

struct DecoderDeleter {
  void operator()(h264_decoder* decoder) const { h264_decoder_destroy(decoder); }
};
using DecoderPtr = std::unique_ptr<h264_decoder, DecoderDeleter>;

DecoderPtr decoder_for(const std::vector<uint8_t>& configuration) {
  return DecoderPtr(h264_decoder_create(configuration.data(), static_cast<int32_t>(configuration.size())));
}

// Every picture equals ffmpeg's, copied out or by reference; the 4:4:4 clip is converted either
// way. The clip is queued twice so that the pictures a multi-threaded decoder holds back at the
// end of the first copy come out.
TEST_F(H264DecoderTest, EveryPictureMatchesFfmpeg) {
  struct Case {
    const char* clip;
    int width;
    int height;
    Pull pull;
  };
  for (const Case& c : {Case{"plain", 160, 90, Pull::copy}, Case{"odd", 33, 17, Pull::copy},
                        Case{"plain", 160, 90, Pull::reference}, Case{"odd", 33, 17, Pull::reference}}) {
    SCOPED_TRACE(std::string(c.clip) + (c.pull == Pull::copy ? " copied" : " by reference"));
    const Clip& source = clip(c.clip);
    ASSERT_EQ(source.width, c.width);
    ASSERT_EQ(source.height, c.height);
    auto decoder = decoder_for(source.configuration);
    int64_t time = 0;
    Pulled pulled;
    for (int copy = 0; copy < 2; ++copy) {
      for (const auto& unit : source.packets) ASSERT_EQ(push_access_unit(decoder.get(), unit, (time++) * kFrameUs), 0);
      // Drained after each copy, as a host that keeps up: the queue holds at most two seconds.
      Pulled part = drain(decoder.get(), c.pull);
      pulled.md5.insert(pulled.md5.end(), part.md5.begin(), part.md5.end());
      pulled.pts.insert(pulled.pts.end(), part.pts.begin(), part.pts.end());
      pulled.errors.insert(pulled.errors.end(), part.errors.begin(), part.errors.end());
      pulled.layout_ok = pulled.layout_ok && part.layout_ok;
      pulled.last_result = part.last_result;
      pulled.width = part.width;
      pulled.height = part.height;
    }
    EXPECT_TRUE(pulled.errors.empty());
    EXPECT_TRUE(pulled.layout_ok);
    EXPECT_EQ(pulled.last_result, 1);
    ASSERT_GE(pulled.md5.size(), source.md5.size());
    for (size_t i = 0; i < source.md5.size(); ++i) {
      EXPECT_EQ(pulled.md5[i], source.md5[i]) << "picture " << i;
      EXPECT_EQ(pulled.pts[i], static_cast<int64_t>(i) * kFrameUs) << "picture " << i;
    }
    EXPECT_EQ(pulled.width, c.width);
    EXPECT_EQ(pulled.height, c.height);
  }
}

// Pictures pulled by reference stay as they were decoded while the decoder goes on decoding into
// its own pictures, and after it is gone: a host keeps its last picture across later pulls.
TEST_F(H264DecoderTest, PicturesByReferenceOutliveLaterPullsAndTheDecoder) {
  const Clip& source = clip("plain");
  auto decoder = decoder_for(source.configuration);
  for (size_t i = 0; i < source.packets.size(); ++i)
    ASSERT_EQ(push_access_unit(decoder.get(), source.packets[i], static_cast<int64_t>(i) * kFrameUs), 0);
  std::vector<AVFrame*> kept;
  for (;;) {
    AVFrame* frame = av_frame_alloc();
    const int result = h264_decoder_pull_reference(decoder.get(), frame);
    if (result == 0 && frame->width > 0) {
      kept.push_back(frame);
      continue;
    }
    av_frame_free(&frame);
    if (result != 0) break;
  }
  decoder.reset();
  ASSERT_GT(kept.size(), 30u);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(frame_md5(kept[i]), source.md5[i]) << "picture " << i;
    av_frame_free(&kept[i]);
  }
}

TEST_F(H264DecoderTest, EmptyQueueSaysSoAndLeavesTheFrameAlone) {
  auto decoder = decoder_for(clip("small").configuration);
  AVFrame* frame = av_frame_alloc();
  EXPECT_EQ(h264_decoder_pull(decoder.get(), frame), 1);
  EXPECT_EQ(frame->width, 0);
  EXPECT_EQ(frame->data[0], nullptr);
  av_frame_free(&frame);
}

// An aborted queue hands out nothing, although packets remain; destroying releases them.
TEST_F(H264DecoderTest, AbortedQueueGivesMinusOneWithPacketsQueued) {
  auto decoder = decoder_for(clip("small").configuration);
  for (const auto& unit : clip("small").packets) push_access_unit(decoder.get(), unit, 0);
  h264_decoder_abort(decoder.get());
  AVFrame* frame = av_frame_alloc();
  EXPECT_EQ(h264_decoder_pull(decoder.get(), frame), -1);
  EXPECT_EQ(h264_decoder_pull(decoder.get(), frame), -1);
  EXPECT_EQ(frame->data[0], nullptr);
  av_frame_free(&frame);
}

// A packet whose NAL length runs past its end costs one error result; decoding goes on with the
// next packet (here the following key frame) and gives ffmpeg's pictures again.
TEST_F(H264DecoderTest, CorruptPacketGivesOneErrorThenDecodingResumes) {
  const Clip& source = clip("plain");
  ASSERT_EQ(source.packets.size(), 60u);
  ASSERT_TRUE(source.keyframes[30]);
  auto decoder = decoder_for(source.configuration);
  for (size_t i = 0; i < source.packets.size(); ++i) {
    std::vector<uint8_t> unit = source.packets[i];
    if (i == 29) unit[0] = 0x7f;  // NAL length far beyond the packet
    push_access_unit(decoder.get(), unit, static_cast<int64_t>(i) * kFrameUs);
  }
  Pulled pulled = drain(decoder.get());
  ASSERT_EQ(pulled.errors.size(), 1u);
  std::vector<std::string> expected(source.md5.begin(), source.md5.begin() + 29);
  expected.insert(expected.end(), source.md5.begin() + 30, source.md5.end());
  ASSERT_GT(pulled.md5.size(), 30u);
  for (size_t i = 0; i < pulled.md5.size(); ++i) EXPECT_EQ(pulled.md5[i], expected[i]) << "picture " << i;
}

TEST_F(H264DecoderTest, SameConfigComparesLengthAndEveryByte) {
  const std::vector<uint8_t>& configuration = clip("small").configuration;
  auto decoder = decoder_for(configuration);
  std::vector<uint8_t> longer = configuration;
  longer.push_back(0);
  std::vector<uint8_t> last_byte = configuration;
  last_byte.back() ^= 1;
  std::vector<uint8_t> first_byte = configuration;
  first_byte.front() ^= 0x80;
  struct Case {
    const char* name;
    const h264_decoder* decoder;
    const std::vector<uint8_t>* bytes;
    size_t length;
    bool same;
  };
  const Case cases[] = {
      {"identical", decoder.get(), &configuration, configuration.size(), true},
      {"no decoder", nullptr, &configuration, configuration.size(), false},
      {"one byte more", decoder.get(), &longer, longer.size(), false},
      {"one byte less", decoder.get(), &configuration, configuration.size() - 1, false},
      {"last byte differs", decoder.get(), &last_byte, last_byte.size(), false},
      {"first byte differs", decoder.get(), &first_byte, first_byte.size(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h264_decoder_same_config(c.decoder, c.bytes->data(), static_cast<int32_t>(c.length)), c.same)
        << c.name;
  }
}

// A configuration longer than 1024 bytes is kept whole: compared over its full length, and the
// decoder built from it decodes.
TEST_F(H264DecoderTest, LongConfigurationIsKeptWhole) {
  const Clip& source = clip("small");
  std::vector<uint8_t> configuration = source.configuration;
  configuration.resize(3000, 0);
  auto decoder = decoder_for(configuration);
  EXPECT_TRUE(h264_decoder_same_config(decoder.get(), configuration.data(), 3000));
  std::vector<uint8_t> tail_differs = configuration;
  tail_differs[2999] = 1;
  EXPECT_FALSE(h264_decoder_same_config(decoder.get(), tail_differs.data(), 3000));
  for (size_t i = 0; i < source.packets.size(); ++i) push_access_unit(decoder.get(), source.packets[i], 0);
  Pulled pulled = drain(decoder.get());
  EXPECT_TRUE(pulled.errors.empty());
  ASSERT_FALSE(pulled.md5.empty());
  EXPECT_EQ(pulled.md5[0], source.md5[0]);
}

}  // namespace
