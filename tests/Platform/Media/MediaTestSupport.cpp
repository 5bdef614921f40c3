/*
 * Helpers for the media tests: scratch directories under the build tree, running external programs
 * with their output captured, ffprobe JSON queries, writer settings, waiting for a MovieWriter,
 * synthetic pictures and reading of movie box headers. runProgram underlies ffprobe, which in turn
 * underlies probeStream and probeDuration. These helpers report failure through an empty object,
 * -1, 0 or a null picture.
 */
#include "MediaTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace lumavex::test {

ScratchDir::ScratchDir() {
  std::string tmpl = std::string(LUMAVEX_BINARY_DIR) + "/media-test-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp overwrites the trailing XXXXXX in place, which is why the template is copied into a
  // writable, NUL-terminated buffer.
  dir_ = ::mkdtemp(buf.data());
}

ScratchDir::~ScratchDir() {
  if (std::getenv("LUMAVEX_KEEP_TEST_FILES")) return;  // for looking at a failure
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

int runProgram(const std::vector<std::string>& argv, std::string* out, std::string* err) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipes' write ends become stdout and stderr, and the read ends are closed so
  // that only the parent holds them.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers. The strings in argv stay alive until the call
  // returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write ends so the reads below see end of file once the child exits.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return -1;
  }
  // Read both pipes until they close; stderr is read after stdout, so keep it small-ish
  // (ffprobe/ffmpeg at -v error).
  std::string o, e;
  char chunk[65536];
  ssize_t n;
  while ((n = read(outPipe[0], chunk, sizeof chunk)) > 0) o.append(chunk, n);
  while ((n = read(errPipe[0], chunk, sizeof chunk)) > 0) e.append(chunk, n);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (out) *out = std::move(o);
  if (err) *err = std::move(e);
  // A child killed by a signal yields -1, the same value as a failed spawn.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QJsonObject ffprobe(const std::string& file, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffprobe", "-v", "error", "-of", "json"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(file);
  std::string out;
  // A non-zero exit gives an empty object, so callers' lookups find nothing.
  if (runProgram(argv, &out) != 0) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

QJsonObject probeStream(const std::string& file, const char* kind) {
  QJsonArray streams =
      ffprobe(file, {"-select_streams", std::string(kind) + ":0", "-show_streams"})["streams"].toArray();
  return streams.isEmpty() ? QJsonObject() : streams[0].toObject();
}

double probeDuration(const std::string& file) {
  // toString("-1") supplies -1 when the duration is absent or the probe failed.
  return ffprobe(file, {"-show_format"})["format"].toObject()["duration"].toString("-1").toDouble();
}

VideoOutputSettings engineVideoSettings(double width, double height, double fps) {
  VideoOutputSettings s;
  s.codec = VideoCodecType::h264;
  s.width = width;
  s.height = height;
  // 11.4 bits per pixel per second: 1920x1080 gives about 23.6 Mbit/s. A key frame interval equal
  // to fps puts one key frame in every second.
  s.compression.averageBitRate = width * height * 11.4;
  s.compression.maxKeyFrameInterval = fps;
  s.compression.allowFrameReordering = false;
  s.compression.profileLevel = H264ProfileLevel::highAutoLevel;
  s.compression.entropyMode = H264EntropyMode::cabac;
  return s;
}

std::thread::id finishWriting(MovieWriter& writer) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread::id completionThread;
  writer.finishWriting([&] {
    std::lock_guard lock(m);
    completionThread = std::this_thread::get_id();
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  // A timeout is a non-fatal failure, and the default-constructed thread id is then returned.
  if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) ADD_FAILURE() << "the movie never finished";
  return completionThread;
}

PixelBufferRef makePicture(int width, int height, uint32_t seed, bool noisy) {
  PixelBuffer* raw = nullptr;
  if (PixelBuffer::create(width, height, kPixelFormat420YpCbCr8Planar, &raw) != kPixelBufferSuccess) return nullptr;
  PixelBufferRef picture(raw);
  picture->lockBaseAddress(0);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t p = 0; p < 3; ++p) {
    uint8_t* base = picture->baseAddressOfPlane(p);
    for (size_t y = 0; y < picture->heightOfPlane(p); ++y) {
      uint8_t* row = base + y * picture->bytesPerRowOfPlane(p);
      for (size_t x = 0; x < picture->widthOfPlane(p); ++x) {
        if (noisy) {
          // A 32-bit xorshift step; each byte written is the state's top 8 bits.
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          row[x] = static_cast<uint8_t>(state >> 24);
        } else {
          // Luma is a diagonal ramp between 40 and 219 that shifts with the seed, and the chroma
          // planes are flat at 120 and 140.
          row[x] = p == 0 ? static_cast<uint8_t>(40 + (x + y + seed * 4) % 180) : static_cast<uint8_t>(100 + p * 20);
        }
      }
    }
  }
  picture->unlockBaseAddress(0);
  return picture;
}

uint32_t movieHeaderTimescale(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Takes the first "mvhd" byte sequence anywhere in the file, without walking the box tree.
  size_t at = bytes.find("mvhd");
  // 'mvhd', version (1), flags (3), then creation and modification times (4 or 8 bytes each).
  if (at == std::string::npos || at + 8 >= bytes.size()) return 0;
  // A version 1 header has 8-byte creation and modification times; otherwise each is 4 bytes.
  size_t timesSize = bytes[at + 4] == 1 ? 16 : 8;
  size_t pos = at + 8 + timesSize;
  if (pos + 4 > bytes.size()) return 0;
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + i])); };
  // The time scale is read as a big-endian 32-bit value.
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

}  // namespace lumavex::test

namespace lumavex::test {

// Walks top-level boxes by their big-endian sizes. A size of 1 means the 64-bit size follows the
// type, and any size below 8, including 0, ends the walk.
std::vector<Box> topLevelBoxes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Box> boxes;
  uint64_t at = 0;
  while (at + 8 <= bytes.size()) {
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    if (size < 8) break;
    // Each entry holds the box's offset, its four-character type and its size in bytes.
    boxes.push_back({at, bytes.substr(at + 4, 4), size});
    at += size;
  }
  return boxes;
}

}  // namespace lumavex::test
