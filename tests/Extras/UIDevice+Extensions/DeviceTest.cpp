#include "Device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace lumavex;

TEST(DeviceTest, DisplaySizeText) {
  const struct {
    const char* text;
    std::optional<DisplaySize> expected;
  } cases[] = {
      {"750x1334", DisplaySize{750, 1334}}, {"1920X1080", DisplaySize{1920, 1080}}, {"1x1", DisplaySize{1, 1}},
      {"16384x16384", DisplaySize{16384, 16384}}, {"16385x10", std::nullopt},   {"0x100", std::nullopt},
      {"-5x100", std::nullopt},              {"1920x", std::nullopt},          {"x1080", std::nullopt},
      {"1920*1080", std::nullopt},           {"19a0x1080", std::nullopt},      {"1920x1080 ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDisplaySize(c.text), c.expected) << c.text;
}

TEST(DeviceTest, HeadlessScreenResolutionComesFromTheEnvironment) {
  Device& device = Device::currentDevice();
  unsetenv("DISPLAY");  // no X display to ask: the setting, else the recorded screen, else the default
  const struct {
    const char* setting;  // null: unset
    std::optional<DisplaySize> recorded;  // the size a front end learnt from the recorded screen
    DisplaySize expected;
  } cases[] = {
      {"750x1334", std::nullopt, {750, 1334}},
      {"2560x1440", std::nullopt, {2560, 1440}},
      {"huge", std::nullopt, kDefaultDisplaySize},
      {nullptr, std::nullopt, kDefaultDisplaySize},
      {nullptr, DisplaySize{1000, 700}, {1000, 700}},
      {"huge", DisplaySize{1000, 700}, {1000, 700}},
      {"800x600", DisplaySize{1000, 700}, {800, 600}},
  };
  for (const auto& c : cases) {
    if (c.setting) {
      setenv("LUMAVEX_DISPLAY_SIZE", c.setting, 1);
    } else {
      unsetenv("LUMAVEX_DISPLAY_SIZE");
    }
    device.setRecordedScreenSize(c.recorded);
    EXPECT_EQ(device.screenResolution(), c.expected) << (c.setting ? c.setting : "(unset)");
    EXPECT_EQ(device.screenResolution(), c.expected) << "second call";
  }
  device.setRecordedScreenSize(std::nullopt);
  unsetenv("LUMAVEX_DISPLAY_SIZE");
}

// FFmpeg's hardware HEVC encoders on Linux, and how the ffmpeg CLI drives each with one picture.
const struct {
  const char* name;
  const char* options;  // before the encoder: the device and the upload it needs
} kHardwareHevc[] = {
    {"hevc_vaapi", "-vaapi_device /dev/dri/renderD128 -vf format=nv12,hwupload"},
    {"hevc_nvenc", ""},
    {"hevc_qsv", "-vf format=nv12"},
    {"hevc_amf", ""},
    {"hevc_v4l2m2m", ""},
};

TEST(DeviceTest, SoftwareEncodersNeverCountForHEVC) {
  std::vector<std::string> known;
  for (const auto& encoder : kHardwareHevc) known.push_back(encoder.name);
  EXPECT_EQ(hardwareHEVCEncoderNames(), known);
  // libx265 opens at this size when it is built in, yet it is no hardware encoder.
  for (const char* software : {"libx265", "libx264", "mpeg4"}) {
    EXPECT_FALSE(hardwareEncoderOpens(software, 1280, 720)) << software;
  }
  for (const auto& encoder : kHardwareHevc) {
    EXPECT_FALSE(hardwareEncoderOpens(encoder.name, 0, 720)) << encoder.name;
    EXPECT_FALSE(hardwareEncoderOpens(encoder.name, 1280, -1)) << encoder.name;
  }
  EXPECT_FALSE(hardwareEncoderOpens("no_such_encoder", 1280, 720));
}

TEST(DeviceTest, HEVCSupportIsWhatTheFfmpegCliCanEncode) {
  // The reference: the ffmpeg CLI encoding one 1280x720 picture with each hardware encoder.
  bool any = false;
  for (const auto& encoder : kHardwareHevc) {
    const std::string command = std::string("ffmpeg -v quiet -nostdin -f lavfi -i testsrc2=size=1280x720 -frames:v 1 ") +
                                encoder.options + " -c:v " + encoder.name + " -f null - 2>/dev/null";
    const bool encodes = std::system(command.c_str()) == 0;
    EXPECT_EQ(hardwareEncoderOpens(encoder.name, 1280, 720), encodes) << encoder.name;
    any = any || encodes;
  }
  setenv("LUMAVEX_DISPLAY_SIZE", "1280x720", 1);
  EXPECT_EQ(Device::currentDevice().supportsHEVCEncoding(), any);
  unsetenv("LUMAVEX_DISPLAY_SIZE");
}

// The names of this process's threads, as `ps -L` shows them.
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST(DeviceTest, TheHEVCAnswerIsProbedOncePerSizeOnItsOwnThread) {
  setenv("LUMAVEX_DISPLAY_SIZE", "1278x718", 1);
  const int before = EncoderCapability::probesRun();
  EncoderCapability::probeInBackground(1278, 718);
  const bool first = Device::currentDevice().supportsHEVCEncoding();
  EXPECT_EQ(Device::currentDevice().supportsHEVCEncoding(), first);
  EXPECT_EQ(EncoderCapability::hevcEncoder(1278, 718).empty(), !first);
  EXPECT_EQ(EncoderCapability::probesRun(), before + 1);
  const std::vector<std::string> names = threadNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "encoder-probe"), names.end());
  // Sizes that no encoder takes are not probed at all.
  EXPECT_EQ(EncoderCapability::hevcEncoder(0, 718), "");
  EXPECT_EQ(EncoderCapability::probesRun(), before + 1);
  unsetenv("LUMAVEX_DISPLAY_SIZE");
}

TEST(DeviceTest, PowerSavingsWithoutADesktopSucceeds) {
  // No application object, so no bus is asked: nothing will idle the screen and the call is 0.
  EXPECT_EQ(Device::currentDevice().setVideoPowerSavingsModeEnabled(false), 0);
  EXPECT_EQ(Device::currentDevice().setVideoPowerSavingsModeEnabled(true), 0);
}
