/*
 * Makes and reads the reference clips for the receiver's media tests, using the ffmpeg
 * command-line tool and libavformat. temporary_folder creates a unique folder and records it in a
 * list that an atexit handler removes at exit. make_clip writes a libx264 clip there through
 * run_program, which spawns a program without a shell and waits for its exit status. load_clip
 * reads back the stream's extradata and packets, and has ffmpeg write a framemd5 file next to the
 * clip. frame_md5 reproduces those hashes for a decoded AVFrame, so tests can compare the two.
 */
#include "receiver_media_clips.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace lumavex::test {

namespace {

// The list is a function-local static, so it exists on first use whatever the order of static
// initialization across files.
std::vector<std::string>& folders_to_remove() {
  static std::vector<std::string> folders;
  return folders;
}

void remove_folders() {
  for (const auto& folder : folders_to_remove()) {
    // Errors are ignored: a folder that is already gone or cannot be removed must not stop the
    // rest at exit.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
}

}  // namespace

std::string temporary_folder() {
  static std::once_flag registered;
  // The list is made before the handler is registered, so that it outlives the handler's run.
  std::call_once(registered, [] {
    folders_to_remove();
    std::atexit(remove_folders);
  });
  // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed and holds
  // the created path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "lumavex-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folders_to_remove().push_back(pattern);
  return pattern;
}

int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp takes non-const char pointers but does not change the strings, which stay alive
  // in argv until the child is spawned.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // The argument vector must end with a null pointer.
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdout and stderr are reopened on /dev/null in the child only; the test's own streams are
  // untouched.
  if (!std::getenv("LUMAVEX_TEST_VERBOSE")) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  // posix_spawnp searches PATH for args[0], so "ffmpeg" is found as a shell would find it, and
  // environ passes the test's environment on.
  int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure and a child ended by a signal both come back as -1, apart from any real exit
  // status of 0 to 255.
  if (spawned != 0) return -1;
  int status = 0;
  // Retries waitpid when a signal interrupts it, so the child is still waited for.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string make_clip(const std::string& folder, const std::string& name, const ClipSpec& wanted) {
  std::string path = folder + "/" + name + ".mp4";
  std::ostringstream source;
  // The lavfi testsrc2 source gives moving content at the requested size and rate, e.g.
  // "testsrc2=size=160x90:rate=30" for the defaults.
  source << "testsrc2=size=" << wanted.width << "x" << wanted.height << ":rate=" << wanted.fps;
  // No B-frames keeps decode order equal to presentation order; a GOP of fps frames puts a
  // keyframe once per second.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                   "-f", "lavfi", "-i", source.str(),
                                   "-frames:v", std::to_string(wanted.frames),
                                   "-pix_fmt", wanted.pixel_format, "-c:v", "libx264",
                                   "-profile:v", wanted.profile, "-bf", "0", "-g", std::to_string(wanted.fps),
                                   "-preset", "veryfast"};
  if (wanted.crop_right || wanted.crop_bottom) {
    // Cropped in the SPS (units of one pixel only for 4:4:4 and 4:0:0 streams).
    argv.push_back("-x264-params");
    // With right 1 and bottom 1 this gives crop-rect=0,0,1,1, cropping one column and one row.
    argv.push_back("crop-rect=0,0," + std::to_string(wanted.crop_right) + "," + std::to_string(wanted.crop_bottom));
  }
  argv.push_back(path);
  // Any nonzero status, including -1 from a failed spawn, throws, so callers get no path when
  // ffmpeg failed.
  if (run_program(argv) != 0) throw std::runtime_error("ffmpeg could not make " + path);
  return path;
}

Clip load_clip(const std::string& path) {
  Clip clip;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
    throw std::runtime_error("cannot open " + path);
  // Fills in stream details; its result is not checked, and only stream 0's codec parameters are
  // used.
  avformat_find_stream_info(format, nullptr);
  const AVCodecParameters* parameters = format->streams[0]->codecpar;
  // For an MP4 H.264 stream, the extradata is the avcC record.
  clip.configuration.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == 0) {
      clip.packets.emplace_back(packet->data, packet->data + packet->size);
      // One flag per packet, kept parallel to packets by index.
      clip.keyframes.push_back(packet->flags & AV_PKT_FLAG_KEY);
    }
    // Each packet's bytes were copied above, so the reference can be dropped before the next read.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);

  std::string md5_path = path + ".framemd5";
  // Pictures of other layouts are hashed after the same bilinear conversion to 4:2:0 that the
  // decoder's scaler makes.
  if (run_program({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", path, "-sws_flags",
                   "bilinear", "-pix_fmt", "yuv420p", "-f", "framemd5", md5_path}) != 0)
    throw std::runtime_error("ffmpeg could not hash " + path);
  std::ifstream lines(md5_path);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // framemd5 lines end in ", <hash>", so the hash starts two characters past the last comma.
    clip.md5.push_back(line.substr(line.rfind(',') + 2));
  }
  // The header gives the decoded size: "#dimensions 0: WxH".
  std::ifstream header(md5_path);
  while (std::getline(header, line)) {
    // rfind with position 0 can only match at the start, which makes this a starts-with test; 15
    // is the prefix's length. A line "#dimensions 0: 160x90" gives 160 and 90.
    if (line.rfind("#dimensions 0: ", 0) == 0) sscanf(line.c_str() + 15, "%dx%d", &clip.width, &clip.height);
  }
  return clip;
}

std::string frame_md5(const AVFrame* frame) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int plane = 0; plane < 3; ++plane) {
    // Chroma planes are half size, rounded up as in 4:2:0; a 161-wide picture hashes 81 bytes per
    // chroma row.
    int width = plane == 0 ? frame->width : (frame->width + 1) / 2;
    int height = plane == 0 ? frame->height : (frame->height + 1) / 2;
    // Only width bytes of each row are hashed, skipping any padding between width and linesize.
    for (int row = 0; row < height; ++row) av_md5_update(md5, frame->data[plane] + row * frame->linesize[plane], width);
  }
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  char hex[33];
  // Two hex digits per digest byte. snprintf's size of 3 leaves room for the terminator, which
  // ends the 32-character string at hex[32].
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

}  // namespace lumavex::test
