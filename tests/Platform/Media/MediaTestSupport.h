// Helpers for the media tests: a scratch folder, generated pictures and ffprobe/ffmpeg runs
// whose JSON output the tests check. Test thread only.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <string>
#include <thread>
#include <vector>

#include "MovieWriter.h"
#include "PixelBuffer.h"

namespace lumavex::test {

// A fresh folder under the build tree, removed with the object.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// Runs argv[0] with the arguments (no shell); returns its exit status and fills *out (stdout).
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr);

// ffprobe -v error -of json <args> <file>; an empty object when it fails.
QJsonObject ffprobe(const std::string& file, const std::vector<std::string>& args);
// The first video/audio stream object of `file` ("v" or "a").
QJsonObject probeStream(const std::string& file, const char* kind);
double probeDuration(const std::string& file);

// The writer's video settings as the recording engine sets them up: H.264 High with CABAC, no
// reordering, a key frame every fps pictures, an average bit rate of width x height x 11.4.
VideoOutputSettings engineVideoSettings(double width, double height, double fps);

// Finishes the movie and waits (at most two minutes) for its completion; the thread it ran on.
std::thread::id finishWriting(MovieWriter& writer);

// A picture whose content changes with `seed`; `noisy` fills it with pseudo-random pixels (so
// an encoder spends its whole bit budget), otherwise a moving gradient.
PixelBufferRef makePicture(int width, int height, uint32_t seed, bool noisy = false);

struct Box {
  uint64_t offset;
  std::string type;
  uint64_t size;
};
// The top-level boxes of an ISO/QuickTime file, in order.
std::vector<Box> topLevelBoxes(const std::string& file);

// The movie's mvhd time scale, read from the file's first mvhd box; 0 when there is none.
uint32_t movieHeaderTimescale(const std::string& file);

}  // namespace lumavex::test
