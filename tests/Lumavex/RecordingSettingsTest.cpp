// The pure computations of a recording session: capture size per resolution setting, the
// writer's and the microphone's settings, the merge's rotation and the analytics number form.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "Invariant.h"
#include "RecordingSettings.h"
#include "SessionSettings.h"
#include "UserDefaults.h"

using namespace lumavex;

// The cases pass a 750 × 1334 full size. Settings "0" to "4" give a quarter, a third, a half,
// three quarters and all of each side; for example "3" gives 750 × 0.75 = 562.5 by 1334 × 0.75 =
// 1000.5. Any other value falls back to the full size: the empty string, no value, the integer 1,
// or " 1" with a leading space.
TEST(RecordingSettings, CaptureSizeFollowsTheResolutionSetting) {
  const struct {
    PropertyValue key;
    double width, height;
  } cases[] = {
      {"0", 187.5, 333.5},
      {"1", 250, 1334 / 3.0},
      {"2", 375, 667},
      {"3", 562.5, 1000.5},
      {"4", 750, 1334},
      {"", 750, 1334},
      {PropertyValue(), 750, 1334},
      {PropertyValue(int64_t(1)), 750, 1334},  // the number 1 is not the setting "1"
      {" 1", 750, 1334},
  };
  for (const auto& c : cases) {
    // Each failure names the setting value it came from, through its description.
    SCOPED_TRACE(c.key.description());
    const CaptureSize size = captureSizeForResolution(750, 1334, c.key);
    EXPECT_DOUBLE_EQ(size.width, c.width);
    EXPECT_DOUBLE_EQ(size.height, c.height);
  }
}

// Every expected bit rate is width × height × 11.4, whatever the frame rate or codec. For example
// 750 × 1334 = 1,000,500 pixels gives 11,405,700 at 60 fps, and 187.5 × 333.5 = 62,531.25 gives
// 712,856.25 for HEVC.
TEST(RecordingSettings, WriterSettingsCarryTheBitRateAndCodecSpecifics) {
  const struct {
    double width, height, fps;
    bool hevc;
    double bitRate;
  } cases[] = {
      {250, 1334 / 3.0, 30, false, 1267300},
      {750, 1334, 60, false, 11405700},
      {187.5, 333.5, 30, true, 712856.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const VideoOutputSettings s = videoOutputSettings(c.width, c.height, c.fps, c.hevc);
    EXPECT_NEAR(s.compression.averageBitRate, c.bitRate, 1e-6);
    EXPECT_EQ(s.width, c.width);  // not rounded here: the writer picks its even size
    EXPECT_EQ(s.height, c.height);
    // The key-frame interval equals the frame rate counted in frames, so there is one key frame
    // per second of video.
    EXPECT_EQ(s.compression.maxKeyFrameInterval, c.fps);
    // Frames are never reordered, for either codec.
    EXPECT_FALSE(s.compression.allowFrameReordering);
    EXPECT_EQ(s.codec, c.hevc ? VideoCodecType::hevc : VideoCodecType::h264);
    // The two H.264-only properties are there exactly for H.264.
    EXPECT_EQ(s.compression.profileLevel.has_value(), !c.hevc);
    EXPECT_EQ(s.compression.entropyMode.has_value(), !c.hevc);
    if (!c.hevc) EXPECT_EQ(*s.compression.entropyMode, H264EntropyMode::cabac);
  }
}

// The time scale is the frame rate with its fraction cut off, so 59.94 gives 59. A rate below 1,
// NaN, or one too large for a 32-bit scale (such as 1e12) gives 0.
TEST(RecordingSettings, TimeScaleIsTheTruncatedFrameRate) {
  const struct {
    double fps;
    int32_t scale;
  } cases[] = {{30, 30}, {59.94, 59}, {60, 60}, {0.5, 0}, {1e12, 0}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(timeScaleForFrameRate(c.fps), c.scale) << c.fps;
  // The eleventh frame at 30 fps lies at 10/30 s.
  EXPECT_NEAR(MediaTimeGetSeconds(MediaTimeAdd(kMediaTimeZero, MediaTimeMake(10, timeScaleForFrameRate(30)))),
              10 / 30.0, 1e-12);
}

// The expected encoder bit rate is channels × sample rate × 16, for example 2 × 44,100 × 16 =
// 1,411,200. The stored samples stay 32-bit interleaved float.
TEST(RecordingSettings, MicrophoneSettings) {
  const struct {
    double channels, rate, bitRate;
  } cases[] = {{2, 44100, 1411200}, {1, 48000, 768000}, {1, 8000, 128000}};
  for (const auto& c : cases) {
    const AudioRecorderSettings s = audioRecorderSettings(c.channels, c.rate);
    EXPECT_EQ(s.encoderBitRate, c.bitRate);
    EXPECT_EQ(s.sampleRate, c.rate);
    EXPECT_EQ(s.numberOfChannels, c.channels);
    EXPECT_EQ(s.formatID, kAudioFormatLinearPCM);
    EXPECT_EQ(s.linearPCMBitDepth, 32);
    EXPECT_TRUE(s.linearPCMIsFloat);
    EXPECT_FALSE(s.linearPCMIsNonInterleaved);
    EXPECT_EQ(s.encoderAudioQuality, 127);
  }
}

// Sizes become whole even numbers, so 444.67 gives 444 and 333.5 gives 334. The rate is cut to a
// whole number, so 29.97 gives 29, and it is raised to at least 1.
TEST(RecordingSettings, SendersAreAskedForTheMovieFormat) {
  const struct {
    double width, height, fps;
    SenderFormat format;
  } cases[] = {
      {1920, 1080, 60, {1920, 1080, 60}},
      {250, 1334 / 3.0, 30, {250, 444, 30}},  // the encoder's even sizes, as the movie is written
      {333.5, 187.5, 29.97, {334, 188, 29}},  // the writer's whole-number rate
      {960, 540, 0.5, {960, 540, 1}},         // never a rate of nothing
  };
  for (const auto& c : cases) EXPECT_EQ(senderFormatForMovie(c.width, c.height, c.fps), c.format) << c.width;
}

TEST(RecordingSettings, MergeRotationIsTheOrientationSettingAlone) {
  // A landscape desktop plays upright; only the user's setting turns the movie.
  for (const double orientation : {0.0, 90.0, 180.0, 270.0}) EXPECT_EQ(mergeRotationDegrees(orientation), orientation);
}

// The sixth decimal is rounded: 1334 / 3 = 444.6666… prints as 444.666667.
TEST(RecordingSettings, AttributeNumbersUseSixDecimals) {
  EXPECT_EQ(formatAttributeNumber(375), "375.000000");
  EXPECT_EQ(formatAttributeNumber(187.5), "187.500000");
  EXPECT_EQ(formatAttributeNumber(1334 / 3.0), "444.666667");
}

// When its condition is false, checkInvariant puts "Invalid parameter not satisfying: " before the
// condition text and throws InvariantFailure. failInvariant throws its message unchanged.
// expectInvariant throws nothing and returns the condition. For a false condition it writes the
// tag, a colon and the prefixed text to standard error; the true call writes nothing, since the
// captured output holds only one line.
TEST(Invariant, FailuresCarryTheirDescription) {
  EXPECT_NO_THROW(checkInvariant(true, "_fps > 0"));
  try {
    checkInvariant(false, "_fps > 0");
    // Reached only if the call above did not throw.
    FAIL() << "no failure";
  } catch (const InvariantFailure& failure) {
    EXPECT_STREQ(failure.description(), "Invalid parameter not satisfying: _fps > 0");
  }
  try {
    failInvariant("Audio out path cannot be nil!");
    FAIL() << "no failure";
  } catch (const InvariantFailure& failure) {
    EXPECT_STREQ(failure.description(), "Audio out path cannot be nil!");
  }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(expectInvariant(false, "pbReturn == 0", "ScreenRecorder"));
  EXPECT_TRUE(expectInvariant(true, "error == 0", "ScreenRecorder"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ScreenRecorder: Invalid parameter not satisfying: pbReturn == 0\n");
}

// A number outside the range a recording can be made with (a file edited by hand, `defaults
// write`) is read as its default; a number within it as it is.
TEST(RecordingSettings, NumbersOutOfRangeAreReadAsTheirDefaults) {
  // The process id in the name keeps test runs that happen at the same time from sharing one file.
  const std::string path = std::filesystem::temp_directory_path() / ("session-settings-" + std::to_string(getpid()) + ".plist");
  const struct {
    const char* key;
    PropertyValue stored;
    // This member pointer names the SessionSettings field that the case's key is read into.
    double SessionSettings::*field;
    double expected;
  } cases[] = {
      {"fps_value", PropertyValue(int64_t{100000}), &SessionSettings::fps, 30},
      {"fps_value", PropertyValue(0.0), &SessionSettings::fps, 30},
      {"fps_value", PropertyValue(std::nan("")), &SessionSettings::fps, 30},
      {"fps_value", PropertyValue(int64_t{60}), &SessionSettings::fps, 60},
      {"channels_value", PropertyValue(int64_t{7}), &SessionSettings::channels, 1},
      {"channels_value", PropertyValue(int64_t{2}), &SessionSettings::channels, 2},
      {"samplerate_value", PropertyValue(-44100.0), &SessionSettings::sampleRate, 44100},
      {"samplerate_value", PropertyValue(int64_t{48000}), &SessionSettings::sampleRate, 48000},
      {"video_orientation", PropertyValue(1e300), &SessionSettings::videoOrientation, 0},
      {"video_orientation", PropertyValue(int64_t{90}), &SessionSettings::videoOrientation, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.expected));
    // Removing the file first makes each case start from an empty store, so a key written by an
    // earlier case cannot linger.
    std::remove(path.c_str());
    UserDefaults defaults(path);
    defaults.setObjectForKey(c.stored, c.key);
    // Values out of range read as defaults: fps of 100000, 0 or NaN reads as 30, 7 channels as 1,
    // a sample rate of -44100 as 44100, and an orientation of 1e300 as 0. The in-range values come
    // back unchanged.
    EXPECT_EQ(readSessionSettings(defaults).*c.field, c.expected);
  }
  // Leaves no store file behind in the temporary folder.
  std::remove(path.c_str());
}
