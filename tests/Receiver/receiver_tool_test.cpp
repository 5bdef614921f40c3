// lumavex-receiver run as its own process: the port line, the stop signals, bad arguments, and
// the frame md5s of a real stream mirrored to it, checked against the ffmpeg CLI's framemd5.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
}

#include "receiver_client.h"
#include "receiver_media_clips.h"
#include "receiver_mirror_packets.h"
#include "receiver_plist.h"

extern char** environ;

using namespace receiver_test;

namespace {

const std::string kTool = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-receiver/lumavex-receiver";

// The tool as a child process, its standard output read line by line.
class Tool {
 public:
  explicit Tool(std::vector<std::string> arguments) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, kTool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  ~Tool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The next line of output (without its line feed); nullopt at the end or after the deadline.
  std::optional<std::string> line(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    size_t at;
    while ((at = buffer_.find('\n')) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd waiting{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
    std::string result = buffer_.substr(0, at);
    buffer_.erase(0, at + 1);
    return result;
  }

  uint16_t port() {
    auto first = line();
    if (!first || !first->starts_with("port ")) return 0;
    return static_cast<uint16_t>(std::stoi(first->substr(5)));
  }

  void signal(int number) { kill(pid_, number); }

  // The exit status, or -1 when it did not end normally within the deadline.
  int wait_exit() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10'000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

TEST(ReceiverTool, ServesUntilAStopSignal) {
  for (int stop : {SIGINT, SIGTERM}) {
    Tool tool({"--name", "Lumavex tool", "--size", "1280x720", "--fps", "30"});
    uint16_t port = tool.port();
    ASSERT_NE(port, 0);
    RtspClient client(port);
    ASSERT_TRUE(client.send_request("GET", "/info", 1));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    Plist info = from_binary(reply->body);
    EXPECT_EQ(string_at(info.get(), "name"), "Lumavex tool");
    plist_t display = first_of(info.get(), "displays");
    EXPECT_EQ(uint_at(display, "width"), 1280u);
    EXPECT_EQ(uint_at(display, "height"), 720u);
    EXPECT_EQ(uint_at(display, "maxFPS"), 30u);
    tool.signal(stop);
    EXPECT_EQ(tool.wait_exit(), 0);
  }
}

TEST(ReceiverTool, RefusesBadArguments) {
  const std::vector<std::string> bad[] = {
      {"--size", "1280"}, {"--size", "0x720"}, {"--fps", "sixty"}, {"--hwaddr", "BC:92:6B"}, {"--name"}, {"--bogus"},
      {"--name", std::string(1011, 'n')},
  };
  for (const auto& arguments : bad) {
    Tool tool(arguments);
    EXPECT_EQ(tool.wait_exit(), 2) << arguments[0];
  }
}

TEST(ReceiverTool, FrameMd5sMatchTheReferenceDecoder) {
  using namespace lumavex::test;
  Clip clip = load_clip(make_clip(temporary_folder(), "tool", {.width = 160, .height = 90, .frames = 20}));
  ASSERT_EQ(clip.md5.size(), clip.packets.size());

  Tool tool({"--frames-md5"});
  uint16_t port = tool.port();
  ASSERT_NE(port, 0);
  RtspClient control(port);
  ASSERT_TRUE(control.send_request("SETUP", "rtsp://127.0.0.1/1", 1, setup_body(std::nullopt, 110)));
  auto reply = control.read_reply();
  ASSERT_TRUE(reply);
  Plist body = from_binary(reply->body);
  auto data_port = uint_at(first_of(body.get(), "streams"), "dataPort");
  ASSERT_TRUE(data_port);

  int data = connect_data(static_cast<uint16_t>(*data_port));
  ASSERT_GE(data, 0);
  const uint64_t base_us = 993'612'000'000;  // the sender's own clock
  ASSERT_TRUE(send_bytes(data, mirror_packet(1, clip.configuration, ntp_from_us(base_us))));
  std::vector<std::string> expected;
  for (size_t i = 0; i < clip.packets.size(); ++i) {
    int64_t pts = static_cast<int64_t>(i) * 50'000;
    ASSERT_TRUE(send_bytes(data, mirror_packet(0, clip.packets[i], ntp_from_us(base_us + pts))));
    expected.push_back(std::to_string(pts) + " 160x90 " + clip.md5[i]);
  }
  // A frame-threaded decoder holds back up to one picture per extra thread until more input
  // comes, so only that many are sure to come out while the sender is still there. A closed data
  // connection then ends the stream at once.
  size_t sure = clip.packets.size() - std::min<size_t>(clip.packets.size() - 1, av_cpu_count());
  std::vector<std::string> printed;
  while (printed.size() < sure) {
    auto got = tool.line();
    ASSERT_TRUE(got) << printed.size() << " of " << sure;
    printed.push_back(*got);
  }
  close(data);
  control.close();
  std::optional<std::string> got;
  while ((got = tool.line()) && !got->starts_with("frames ")) printed.push_back(*got);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "frames " + std::to_string(printed.size()));
  ASSERT_LE(printed.size(), expected.size());
  for (size_t i = 0; i < printed.size(); ++i) EXPECT_EQ(printed[i], expected[i]) << i;
  EXPECT_EQ(tool.wait_exit(), 0);
}

}  // namespace
