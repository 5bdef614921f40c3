// Test clips for the receiver's media tests: H.264 clips made at test time with the ffmpeg CLI
// (libx264, High, no B-frames), read back into an avcC configuration and length-prefixed access
// units, with ffmpeg's own per-frame md5 of the decoded pictures as the reference. Test threads only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFrame;

namespace lumavex::test {

struct ClipSpec {
  int width = 160;
  int height = 90;
  int fps = 30;
  int frames = 30;
  int crop_right = 0;   // pixels cropped in the SPS: odd sizes need 4:4:4
  int crop_bottom = 0;
  std::string pixel_format = "yuv420p";
  std::string profile = "high";
};

struct Clip {
  std::vector<uint8_t> configuration;          // the avcC record
  std::vector<std::vector<uint8_t>> packets;   // access units, 4-byte length-prefixed NAL units
  std::vector<bool> keyframes;
  std::vector<std::string> md5;                // ffmpeg -f framemd5 of each decoded picture
  int width = 0;                               // size of the decoded pictures (after cropping)
  int height = 0;
};

// A fresh private folder under the system's temporary folder, removed with its files at exit.
std::string temporary_folder();

// Runs a program (no shell) and returns its exit status; its standard output and error go to
// /dev/null unless the test is run with LUMAVEX_TEST_VERBOSE set.
int run_program(const std::vector<std::string>& argv);

// Encodes a clip of busy test content with libx264 into folder/name.mp4 and returns its path.
std::string make_clip(const std::string& folder, const std::string& name, const ClipSpec& wanted);

// Reads the clip's configuration and packets, and asks the ffmpeg CLI for its frame md5s.
Clip load_clip(const std::string& path);

// md5 (hex) over the frame's Y, Cb and Cr planes, each row cut to its meaningful width: the same
// bytes ffmpeg's framemd5 hashes for a 4:2:0 picture.
std::string frame_md5(const AVFrame* frame);

}  // namespace lumavex::test
