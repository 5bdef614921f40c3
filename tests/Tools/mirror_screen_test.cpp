// End to end, the desktop as the sender's source: the real sender (lumavex-mirror) mirrors into
// a real receiver running in this process, whose decoded pictures the cases look at.
//  - X11: an Xvfb screen of our own, drawn on with xcb.
//  - Wayland without a compositor: a private session bus, a headless PipeWire and WirePlumber,
//    a PipeWire video node of ours as the screen (pipewire_screen_producer) and a screen-cast
//    portal of ours that shares it (fake_screencast_portal.py).
#include <gtest/gtest.h>

#include <condition_variable>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "air.h"
#include "child_process.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

using lumavex::test::ChildProcess;
using lumavex::test::deadline_in;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kSender = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-mirror/lumavex-mirror";
const std::string kProducer = std::string(LUMAVEX_BINARY_DIR) + "/tests/Tools/pipewire_screen_producer";
const std::string kPortal = std::string(LUMAVEX_TOOLS_TEST_DIR) + "/fake_screencast_portal.py";
const std::string kCli = std::string(LUMAVEX_BINARY_DIR) + "/Tools/lumavex-cli/lumavex-cli";

// A decoded 4:2:0 picture, copied out of the receiver.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
  struct Sample {
    int y, u, v;
  };
  Sample at(int x, int row) const {
    const int cw = (width + 1) / 2;
    return {y[std::size_t(row) * width + x], u[std::size_t(row / 2) * cw + x / 2],
            v[std::size_t(row / 2) * cw + x / 2]};
  }
};

// BT.601 limited range, as the sender converts RGB: what the receiver decodes for these colours.
constexpr Picture::Sample kBlack{16, 128, 128}, kRed{81, 90, 240}, kBlue{41, 240, 110};

bool near(Picture::Sample got, Picture::Sample want, int tolerance = 12) {
  return std::abs(got.y - want.y) <= tolerance && std::abs(got.u - want.u) <= tolerance &&
         std::abs(got.v - want.v) <= tolerance;
}

std::string describe(Picture::Sample s) {
  return "Y" + std::to_string(s.y) + " U" + std::to_string(s.u) + " V" + std::to_string(s.v);
}

// The mirroring receiver in this process; a thread pulls its pictures as the recording engine does.
class Receiver {
 public:
  Receiver(int width, int height, int fps) {
    const uint8_t hwaddr[6] = {0x02, 0x4c, 0x58, 0x00, 0x00, uint8_t(getpid() & 0xff)};
    const std::string name = "lumavex-screen-test-" + std::to_string(getpid());
    receiver_ = air_create(hwaddr, name.c_str(), width, height, fps);
    const auto deadline = deadline_in(30s);
    while (receiver_ && (port_ = air_control_port(receiver_)) == 0 && ChildProcess::Clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    puller_ = std::thread([this] { pull(); });
  }
  ~Receiver() {
    stop_ = true;
    puller_.join();
    air_destroy(&receiver_);
  }
  uint16_t port() const { return port_; }
  std::vector<Picture> pictures() {
    std::lock_guard lock(mutex_);
    return pictures_;
  }
  // Waits until `count` pictures have been pulled; false when they have not come in a minute.
  bool waitForPictures(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, 60s, [&] { return pictures_.size() >= count; });
  }

 private:
  void pull() {
    while (!stop_) {
      AVFrame* frame = av_frame_alloc();
      const int result = receiver_ ? air_next_frame(receiver_, frame) : -1;
      if (result == 0 && frame->width > 0 && frame->height > 0) {
        Picture p;
        p.width = frame->width;
        p.height = frame->height;
        const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
        for (int row = 0; row < frame->height; ++row)
          p.y.insert(p.y.end(), frame->data[0] + row * frame->linesize[0],
                     frame->data[0] + row * frame->linesize[0] + frame->width);
        for (int row = 0; row < ch; ++row) {
          p.u.insert(p.u.end(), frame->data[1] + row * frame->linesize[1],
                     frame->data[1] + row * frame->linesize[1] + cw);
          p.v.insert(p.v.end(), frame->data[2] + row * frame->linesize[2],
                     frame->data[2] + row * frame->linesize[2] + cw);
        }
        std::lock_guard lock(mutex_);
        pictures_.push_back(std::move(p));
        arrived_.notify_all();
      }
      av_freep(&frame->data[0]);
      av_frame_free(&frame);
      if (result == -1) std::this_thread::sleep_for(10ms);
    }
  }

  air* receiver_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Picture> pictures_;
  std::thread puller_;
};

long sent_frames(const std::string& err) {
  const auto at = err.find("sent ");
  return at == std::string::npos ? -1 : std::stol(err.substr(at + 5));
}

// A desktop that is not there, or an option that does not go with it, is told before the
// receiver is asked anything (port 9 has no receiver: reaching it would say so instead).
TEST(ScreenRequest, WrongDesktopFailsBeforeConnecting) {
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
    std::string stderr_text;
  };
  const Case cases[] = {
      {{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "XDG_SESSION_TYPE"},
       {"--screen"},
       "lumavex-mirror: no desktop to mirror: neither a Wayland session (WAYLAND_DISPLAY) nor an X display "
       "(DISPLAY)\n"},
      {{"-u", "DISPLAY"}, {"--x11"}, "lumavex-mirror: no X display to mirror (DISPLAY is not set)\n"},
      {{"WAYLAND_DISPLAY=wayland-0"},
       {"--screen", "--monitor", "HDMI-1"},
       "lumavex-mirror: --monitor works with X11; on Wayland the portal asks which screen to share\n"},
      {{}, {"--x11", "--portal"}, "lumavex-mirror: choose one of --screen, --x11, --portal and --pipewire-stream\n"},
      {{}, {"--portal", "--pipewire-stream", "3:40"},
       "lumavex-mirror: choose one of --screen, --x11, --portal and --pipewire-stream\n"},
      // A stream's connection must be a descriptor this process was given, never its standard ones.
      {{}, {"--pipewire-stream", "97:40"}, "lumavex-mirror: --pipewire-stream wants FD:NODE with FD an open descriptor\n"},
      {{}, {"--pipewire-stream", "1:40"}, "lumavex-mirror: --pipewire-stream wants FD:NODE with FD an open descriptor\n"},
      {{}, {"--pipewire-stream", "40"}, "lumavex-mirror: --pipewire-stream wants FD:NODE with FD an open descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    std::vector<std::string> argv{"/usr/bin/env"};
    argv.insert(argv.end(), c.environment.begin(), c.environment.end());
    argv.insert(argv.end(), {kSender, "--to", "127.0.0.1:9"});
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess sender(argv);
    EXPECT_EQ(sender.wait(deadline_in(30s)), std::optional<int>(1));
    EXPECT_EQ(sender.stderr_text(), c.stderr_text);
  }
}

// ---------------------------------------------------------------------------------------------
// X11

// An Xvfb screen with a black root window, and a connection to draw on it.
class X11Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "1",         "-screen", "0",
                                  "320x240x24",    "-br",        "-nolisten", "tcp"};
    if (!without_extension_.empty()) argv.insert(argv.end(), {"-extension", without_extension_});
    xvfb_ = std::make_unique<ChildProcess>(argv);
    const auto number = xvfb_->read_line(deadline_in(30s));
    ASSERT_TRUE(number) << xvfb_->stderr_text();
    display_ = ":" + *number;
    connection_ = xcb_connect(display_.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  void TearDown() override {
    if (connection_) xcb_disconnect(connection_);
    if (xvfb_) {
      xvfb_->signal(SIGTERM);
      xvfb_->wait(deadline_in(30s));
    }
  }

  // A borderless window of one colour (0xRRGGBB) that the window manager, if any, leaves alone.
  void draw_rectangle(int x, int y, int width, int height, uint32_t colour) {
    const xcb_window_t window = xcb_generate_id(connection_);
    const uint32_t values[] = {colour, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, int16_t(x), int16_t(y),
                      uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    xcb_aux_sync();
  }
  void move_pointer(int x, int y) {
    xcb_warp_pointer(connection_, XCB_NONE, screen_->root, 0, 0, 0, 0, int16_t(x), int16_t(y));
    xcb_aux_sync();
  }
  void xcb_aux_sync() {
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

  std::unique_ptr<ChildProcess> start_sender(Receiver& receiver, std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/env",
                                  "-u",
                                  "WAYLAND_DISPLAY",
                                  "-u",
                                  "XDG_SESSION_TYPE",
                                  "DISPLAY=" + display_,
                                  kSender,
                                  "--to",
                                  "127.0.0.1:" + std::to_string(receiver.port())};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv);
  }

  std::string without_extension_;  // an extension the server is started without
  std::unique_ptr<ChildProcess> xvfb_;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

TEST_F(X11Screen, StillScreenSendsOnePictureThenNone) {
  Receiver receiver(320, 240, 30);
  ASSERT_NE(receiver.port(), 0);
  move_pointer(310, 230);  // the cursor out of the way
  draw_rectangle(100, 80, 60, 40, 0xff0000);
  auto sender = start_sender(receiver, {"--x11", "--seconds", "3"});
  EXPECT_EQ(sender->wait(deadline_in(60s)), std::optional<int>(0)) << sender->stderr_text();
  // Three seconds at up to 30 a second, and nothing moved: one picture, and it shows the screen.
  EXPECT_EQ(sent_frames(sender->stderr_text()), 1) << sender->stderr_text();
  ASSERT_TRUE(receiver.waitForPictures(1)) << sender->stderr_text();
  const auto pictures = receiver.pictures();
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_TRUE(near(pictures[0].at(130, 100), kRed)) << describe(pictures[0].at(130, 100));
  EXPECT_TRUE(near(pictures[0].at(50, 50), kBlack)) << describe(pictures[0].at(50, 50));
  EXPECT_TRUE(near(pictures[0].at(250, 180), kBlack)) << describe(pictures[0].at(250, 180));
}

TEST_F(X11Screen, DrawnRectangleAppearsInThePicture) {
  Receiver receiver(320, 240, 30);
  ASSERT_NE(receiver.port(), 0);
  move_pointer(310, 230);  // the cursor out of the way
  // Each change is made once the picture before it has arrived; SIGINT ends the mirroring.
  auto sender = start_sender(receiver, {"--screen"});
  ASSERT_TRUE(receiver.waitForPictures(1)) << sender->stderr_text();
  draw_rectangle(100, 80, 60, 40, 0xff0000);
  ASSERT_TRUE(receiver.waitForPictures(2)) << sender->stderr_text();
  draw_rectangle(10, 10, 20, 20, 0x0000ff);
  ASSERT_TRUE(receiver.waitForPictures(3)) << sender->stderr_text();
  sender->signal(SIGINT);
  EXPECT_EQ(sender->wait(deadline_in(60s)), std::optional<int>(0)) << sender->stderr_text();
  EXPECT_EQ(sent_frames(sender->stderr_text()), 3) << sender->stderr_text();

  const auto pictures = receiver.pictures();
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_TRUE(near(pictures[0].at(130, 100), kBlack)) << describe(pictures[0].at(130, 100));
  const Picture& drawn = pictures[1];
  ASSERT_EQ(drawn.width, 320);
  ASSERT_EQ(drawn.height, 240);
  EXPECT_TRUE(near(drawn.at(130, 100), kRed)) << describe(drawn.at(130, 100));
  EXPECT_TRUE(near(drawn.at(104, 84), kRed)) << describe(drawn.at(104, 84));
  EXPECT_TRUE(near(drawn.at(155, 115), kRed)) << describe(drawn.at(155, 115));
  EXPECT_TRUE(near(drawn.at(90, 100), kBlack)) << describe(drawn.at(90, 100));
  EXPECT_TRUE(near(drawn.at(170, 100), kBlack)) << describe(drawn.at(170, 100));
}

TEST_F(X11Screen, CursorIsDrawnIn) {
  Receiver receiver(320, 240, 30);
  ASSERT_NE(receiver.port(), 0);
  move_pointer(200, 150);
  auto sender = start_sender(receiver, {"--x11"});
  ASSERT_TRUE(receiver.waitForPictures(1)) << sender->stderr_text();
  move_pointer(40, 40);  // a moved cursor is a change of its own
  ASSERT_TRUE(receiver.waitForPictures(2)) << sender->stderr_text();
  sender->signal(SIGINT);
  EXPECT_EQ(sender->wait(deadline_in(60s)), std::optional<int>(0)) << sender->stderr_text();
  EXPECT_EQ(sent_frames(sender->stderr_text()), 2) << sender->stderr_text();

  const auto pictures = receiver.pictures();
  ASSERT_EQ(pictures.size(), 2u);
  // On the black root window, the cursor's light outline is the only light there is.
  auto light_pixels_around = [](const Picture& p, int cx, int cy) {
    int light = 0;
    for (int y = std::max(0, cy - 20); y < std::min(p.height, cy + 20); ++y)
      for (int x = std::max(0, cx - 20); x < std::min(p.width, cx + 20); ++x) light += p.at(x, y).y > 128;
    return light;
  };
  EXPECT_GT(light_pixels_around(pictures[0], 200, 150), 10);
  EXPECT_EQ(light_pixels_around(pictures[0], 40, 40), 0);
}

TEST_F(X11Screen, MonitorByName) {
  struct Case {
    std::string monitor;
    int status;
    std::string stderr_start;
  };
  // Xvfb has one RandR output, "screen".
  const Case cases[] = {
      {"screen", 0, ""},
      {"HDMI-9", 1, "lumavex-mirror: no monitor named \"HDMI-9\" (monitors: screen)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monitor);
    Receiver receiver(320, 240, 30);
    ASSERT_NE(receiver.port(), 0);
    auto sender = start_sender(receiver, {"--x11", "--monitor", c.monitor, "--seconds", "1"});
    EXPECT_EQ(sender->wait(deadline_in(60s)), std::optional<int>(c.status)) << sender->stderr_text();
    if (c.status == 0)
      EXPECT_EQ(sent_frames(sender->stderr_text()), 1) << sender->stderr_text();
    else
      EXPECT_EQ(sender->stderr_text(), c.stderr_start);
  }
}

// Servers that lack an extension the capture prefers: without MIT-SHM the pixels come in
// GetImage replies; without DAMAGE every frame time counts as a change.
class X11ScreenWithout : public X11Screen, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    without_extension_ = GetParam();
    X11Screen::SetUp();
  }
};

TEST_P(X11ScreenWithout, StillMirrorsTheScreen) {
  Receiver receiver(320, 240, 10);
  ASSERT_NE(receiver.port(), 0);
  move_pointer(310, 230);
  draw_rectangle(100, 80, 60, 40, 0xff0000);
  auto sender = start_sender(receiver, {"--x11", "--seconds", "2"});
  ASSERT_TRUE(receiver.waitForPictures(1)) << sender->stderr_text();
  move_pointer(300, 20);  // a change of its own
  EXPECT_EQ(sender->wait(deadline_in(60s)), std::optional<int>(0)) << sender->stderr_text();
  const bool damage = without_extension_ != "DAMAGE";
  EXPECT_EQ(sent_frames(sender->stderr_text()), damage ? 2 : 20) << sender->stderr_text();
  const auto pictures = receiver.pictures();
  ASSERT_GE(pictures.size(), 1u);
  EXPECT_TRUE(near(pictures[0].at(130, 100), kRed)) << describe(pictures[0].at(130, 100));
  EXPECT_TRUE(near(pictures[0].at(50, 50), kBlack)) << describe(pictures[0].at(50, 50));
}

INSTANTIATE_TEST_SUITE_P(Extensions, X11ScreenWithout, ::testing::Values("MIT-SHM", "DAMAGE"),
                         [](const auto& info) {
                           return std::string(info.param) == "MIT-SHM" ? "SharedMemory" : "Damage";
                         });

// ---------------------------------------------------------------------------------------------
// Wayland: the screen-cast portal and PipeWire

bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A private session bus, PipeWire and WirePlumber in a runtime folder of our own, and our
// producer as the shared screen (320x240 unless a case says otherwise, blue, with a moving white
// square), which the portal announces at its size.
class PortalScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"dbus-daemon", "pipewire", "wireplumber"})
      if (!have(program)) GTEST_SKIP() << program << " is not installed";
    char pattern[] = "/tmp/lumavex-portal-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::replace);
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + (dir_ / "bus").string(), "--print-address=1"});
    const auto address = bus_->read_line(deadline_in(30s));
    ASSERT_TRUE(address) << bus_->stderr_text();
    environment_ = {"XDG_RUNTIME_DIR=" + dir_.string(), "DBUS_SESSION_BUS_ADDRESS=" + *address,
                    "LUMAVEX_HOME=" + (dir_ / "home").string(), "PIPEWIRE_REMOTE=pipewire-0"};
    pipewire_ = spawn({"/usr/bin/pipewire"});
    ASSERT_TRUE(wait_for_file(dir_ / "pipewire-0")) << pipewire_->stderr_text();
    wireplumber_ = spawn({"/usr/bin/wireplumber"});
    producer_ = spawn({kProducer, std::to_string(width_), std::to_string(height_), "0000ff", byte_order_});
    const auto node_line = producer_->read_line(deadline_in(30s));
    ASSERT_TRUE(node_line && node_line->rfind("node ", 0) == 0) << producer_->stderr_text();
    node_ = node_line->substr(5);
  }
  void TearDown() override {
    for (auto* child : {&portal_, &producer_, &wireplumber_, &pipewire_, &bus_}) {
      if (!*child) continue;
      (*child)->signal(SIGTERM);
      (*child)->wait(deadline_in(30s));
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::unique_ptr<ChildProcess> spawn(std::vector<std::string> argv) {
    argv.insert(argv.begin(), environment_.begin(), environment_.end());
    argv.insert(argv.begin(), "/usr/bin/env");
    return std::make_unique<ChildProcess>(argv);
  }
  static bool wait_for_file(const fs::path& path) {
    const auto deadline = deadline_in(30s);
    while (!fs::exists(path) && ChildProcess::Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return fs::exists(path);
  }
  void start_portal(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  kPortal,
                                  "--node",
                                  node_,
                                  "--pipewire-socket",
                                  (dir_ / "pipewire-0").string(),
                                  "--log",
                                  (dir_ / "portal.log").string(),
                                  "--size",
                                  std::to_string(width_) + "x" + std::to_string(height_)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    portal_ = spawn(argv);
    const auto ready = portal_->read_line(deadline_in(30s));
    ASSERT_EQ(ready, std::optional<std::string>("ready")) << portal_->stderr_text();
  }
  std::unique_ptr<ChildProcess> start_sender(Receiver& receiver, const std::vector<std::string>& args) {
    std::vector<std::string> argv{kSender, "--to", "127.0.0.1:" + std::to_string(receiver.port())};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv);
  }
  // The portal's log: one line per call, as JSON.
  std::vector<std::string> portal_calls(const std::string& method) {
    std::vector<std::string> calls;
    std::ifstream log(dir_ / "portal.log");
    for (std::string line; std::getline(log, line);)
      if (line.find("\"method\": \"" + method + "\"") != std::string::npos) calls.push_back(line);
    return calls;
  }
  std::string stored_token() {
    std::ifstream file(dir_ / "home" / "config" / "screencast-restore-token");
    std::string token;
    std::getline(file, token);
    return token;
  }

  std::string byte_order_ = "BGRx";  // of the producer's pictures
  int width_ = 320, height_ = 240;   // of the producer's pictures
  fs::path dir_;
  std::vector<std::string> environment_;
  std::string node_;
  std::unique_ptr<ChildProcess> bus_, pipewire_, wireplumber_, producer_, portal_;
};

TEST_F(PortalScreen, PicturesArriveAndAreDecoded) {
  start_portal();
  Receiver receiver(320, 240, 10);
  ASSERT_NE(receiver.port(), 0);
  auto sender = start_sender(receiver, {"--portal", "--seconds", "3"});
  EXPECT_EQ(sender->wait(deadline_in(60s)), std::optional<int>(0)) << sender->stderr_text();
  // The producer changes its picture ten times a second; the receiver wants at most ten.
  const long sent = sent_frames(sender->stderr_text());
  EXPECT_GE(sent, 15) << sender->stderr_text();
  EXPECT_LE(sent, 32) << sender->stderr_text();
  const auto pictures = receiver.pictures();
  ASSERT_GE(pictures.size() + 2, std::size_t(sent));
  for (const auto& p : pictures) {
    ASSERT_EQ(p.width, 320);
    ASSERT_EQ(p.height, 240);
    EXPECT_TRUE(near(p.at(160, 200), kBlue)) << describe(p.at(160, 200));
  }
  // The sender asked for the cursor drawn in and for lasting permission, and closed the session.
  const auto selections = portal_calls("SelectSources");
  ASSERT_EQ(selections.size(), 1u);
  EXPECT_NE(selections[0].find("\"cursor_mode\": 2"), std::string::npos) << selections[0];
  EXPECT_NE(selections[0].find("\"persist_mode\": 2"), std::string::npos) << selections[0];
  EXPECT_EQ(portal_calls("Close").size(), 1u);
}

// Every byte order a compositor offers comes out in its own colours.
class PortalScreenInByteOrder : public PortalScreen, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    byte_order_ = GetParam();
    PortalScreen::SetUp();
  }
};

TEST_P(PortalScreenInByteOrder, ColoursSurvive) {
  start_portal();
  Receiver receiver(320, 240, 10);
  ASSERT_NE(receiver.port(), 0);
  auto sender = start_sender(receiver, {"--portal", "--seconds", "1"});
  EXPECT_EQ(sender->wait(deadline_in(60s)), std::optional<int>(0)) << sender->stderr_text();
  const auto pictures = receiver.pictures();
  ASSERT_GE(pictures.size(), 3u) << sender->stderr_text();
  EXPECT_TRUE(near(pictures.back().at(160, 200), kBlue)) << describe(pictures.back().at(160, 200));
  int brightest = 0;  // the white square moves along the top rows
  for (int x = 0; x < 320; ++x) brightest = std::max(brightest, pictures.back().at(x, 8).y);
  EXPECT_GT(brightest, 200) << "the white square";
}

INSTANTIATE_TEST_SUITE_P(Formats, PortalScreenInByteOrder, ::testing::Values("BGRx", "RGBx", "BGRA", "RGBA"));

TEST_F(PortalScreen, RestoreTokenIsStoredAndSentTheNextTime) {
  start_portal();
  for (int run = 1; run <= 2; ++run) {
    Receiver receiver(320, 240, 10);  // a receiver serves one session
    ASSERT_NE(receiver.port(), 0);
    auto sender = start_sender(receiver, {"--portal", "--seconds", "1"});
    EXPECT_EQ(sender->wait(deadline_in(60s)), std::optional<int>(0)) << sender->stderr_text();
    // Each Start hands out a new token, which replaces the stored one.
    EXPECT_EQ(stored_token(), "token-" + std::to_string(run));
  }
  const auto selections = portal_calls("SelectSources");
  ASSERT_EQ(selections.size(), 2u);
  EXPECT_EQ(selections[0].find("restore_token"), std::string::npos) << selections[0];
  EXPECT_NE(selections[1].find("\"restore_token\": \"token-1\""), std::string::npos) << selections[1];
  EXPECT_EQ(fs::status(dir_ / "home" / "config" / "screencast-restore-token").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PortalScreen, RefusedOrAbsentPortalEndsWithOneLine) {
  struct Case {
    const char* name;
    bool portal;
    std::vector<std::string> portal_arguments;
    std::string stderr_start;
  };
  const Case cases[] = {
      {"cancelled", true, {"--cancel"}, "lumavex-mirror: screen sharing was cancelled\n"},
      {"absent", false, {}, "lumavex-mirror: the screen-cast portal is not available ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.portal) start_portal(c.portal_arguments);
    // Several times over: Qt's D-Bus thread once raced the process's end and printed lines of
    // its own after the sender's one, in about one run out of five.
    for (int run = 0; run < 8; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      Receiver receiver(320, 240, 10);
      ASSERT_NE(receiver.port(), 0);
      auto sender = start_sender(receiver, {"--portal"});
      EXPECT_EQ(sender->wait(deadline_in(60s)), std::optional<int>(1)) << sender->stderr_text();
      const std::string err = sender->stderr_text();
      EXPECT_EQ(err.substr(0, c.stderr_start.size()), c.stderr_start) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_TRUE(receiver.pictures().empty());
    }
    if (portal_) {
      portal_->signal(SIGTERM);
      portal_->wait(deadline_in(30s));
      portal_.reset();
    }
  }
}

TEST_F(PortalScreen, VanishedStreamEndsTheSender) {
  start_portal();
  Receiver receiver(320, 240, 10);
  ASSERT_NE(receiver.port(), 0);
  auto sender = start_sender(receiver, {"--portal"});
  const auto deadline = deadline_in(30s);
  while (receiver.pictures().size() < 5 && ChildProcess::Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_GE(receiver.pictures().size(), 5u) << sender->stderr_text();
  // The person stops sharing: the node goes away.
  producer_->signal(SIGTERM);
  producer_->wait(deadline_in(30s));
  producer_.reset();
  EXPECT_EQ(sender->wait(deadline_in(30s)), std::optional<int>(1)) << sender->stderr_text();
  const std::string err = sender->stderr_text();
  EXPECT_GT(sent_frames(err), 4) << err;
  // The stream ended with the reason and nothing else: TEARDOWN went through. Besides the reason,
  // the sender prints only its frame count and when its stream started.
  EXPECT_NE(err.find("\nlumavex-mirror: screen sharing stopped: "), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
  EXPECT_NE(err.find("lumavex-mirror: stream started at "), std::string::npos) << err;
}

// lumavex-cli record --screen on a Wayland desktop: the front end asks the portal itself, before
// the recording is armed, so the recording takes the shared stream's size (1000x700 here, no
// size a default would give) and the sender captures that stream without a portal session of
// its own. The finished movie has the stream's shape and shows its picture.
class PortalScreenOfItsOwnSize : public PortalScreen {
 protected:
  void SetUp() override {
    width_ = 1000;
    height_ = 700;
    PortalScreen::SetUp();
  }

  struct Recorded {
    std::optional<int> status;
    std::vector<std::string> lines;  // stdout
    std::string err;
  };
  // lumavex-cli record NAME --screen --seconds 3 on this Wayland desktop, with tones as the
  // microphone and the desktop's sound and no display size given unless asked, run to its end.
  Recorded record_this_desktop(const std::string& name, const char* display_size = nullptr) {
    ChildProcess cli(record_command(name, display_size));
    return finish(cli);
  }
  // With `display_size`, LUMAVEX_DISPLAY_SIZE is set to it.
  std::vector<std::string> record_command(const std::string& name, const char* display_size = nullptr) const {
    std::vector<std::string> argv{"/usr/bin/env", "-u", "DISPLAY", "-u", "LUMAVEX_DISPLAY_SIZE"};
    argv.insert(argv.end(), environment_.begin(), environment_.end());
    if (display_size) argv.push_back(std::string("LUMAVEX_DISPLAY_SIZE=") + display_size);
    argv.insert(argv.end(), {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland",
                             "LUMAVEX_AUDIO_INPUT=lavfi:sine=frequency=440:sample_rate=44100",
                             "LUMAVEX_DESKTOP_AUDIO_INPUT=lavfi:sine=frequency=1000:sample_rate=44100", kCli,
                             "record", name, "--screen", "--seconds", "3"});
    return argv;
  }
  static Recorded finish(ChildProcess& cli) {
    Recorded recorded;
    const auto until = deadline_in(240s);
    while (auto line = cli.read_line(until)) recorded.lines.push_back(*line);
    recorded.status = cli.wait(until);
    recorded.err = cli.stderr_text();
    return recorded;
  }
  fs::path documents() const { return dir_ / "home" / "data" / "Documents"; }
};

TEST_F(PortalScreenOfItsOwnSize, RecordingTakesTheSharedStreamsSize) {
  start_portal();
  const struct {
    const char* name;
    const char* display_size;  // LUMAVEX_DISPLAY_SIZE, null: unset
    const char* shape;         // of the finished movie, as ffprobe says it
  } cases[] = {
      {"Shared", nullptr, "1000,700"},
      {"Overridden", "640x360", "640,360"},  // the setting still decides, the same screen scaled
  };
  int run_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++run_number;
    fs::remove(dir_ / "portal.log");
    const Recorded run = record_this_desktop(c.name, c.display_size);
    ASSERT_EQ(run.status, std::optional<int>(0)) << run.err;
    // No line of lumavex-cli's own on stderr: nothing failed, nothing was guessed.
    EXPECT_EQ(run.err.find("lumavex-cli: "), std::string::npos) << run.err;
    ASSERT_FALSE(run.lines.empty());
    const std::string movie = run.lines.back();
    EXPECT_EQ(movie, (documents() / (std::string(c.name) + ".mov")).string());
    ASSERT_TRUE(fs::exists(movie)) << run.err;

    // One portal session, the front end's, closed at the end; its token kept for the next time.
    EXPECT_EQ(portal_calls("CreateSession").size(), 1u);
    EXPECT_EQ(portal_calls("Start").size(), 1u);
    EXPECT_EQ(portal_calls("Close").size(), 1u);
    EXPECT_EQ(stored_token(), "token-" + std::to_string(run_number));

    // As a player decodes it: its shape, and the stream's blue (the middle, away from the square).
    const std::string shape = lumavex::test::shell_output(
        "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + movie + "'");
    std::string size = shape.substr(0, shape.find('\n'));
    while (!size.empty() && size.back() == ',') size.pop_back();
    EXPECT_EQ(size, c.shape) << shape;
    std::istringstream colour(lumavex::test::shell_output(
        "ffmpeg -v error -nostdin -i '" + movie +
        "' -vf crop=iw/3:ih/3:iw/3:ih/3,scale=1:1 -frames:v 1 -f rawvideo -pix_fmt rgb24 - | od -An -tu1"));
    int red = -1, green = -1, blue = -1;
    colour >> red >> green >> blue;
    EXPECT_LT(red, 30);
    EXPECT_LT(green, 30);
    EXPECT_GT(blue, 220);
  }
}

// The person cancels the portal's question: one line saying so, nothing armed, nothing recorded.
TEST_F(PortalScreenOfItsOwnSize, CancelledSharingRecordsNothing) {
  start_portal({"--cancel"});
  const Recorded run = record_this_desktop("Cancelled");
  EXPECT_EQ(run.status, std::optional<int>(1)) << run.err;
  EXPECT_EQ(run.err, "lumavex-cli: screen sharing was cancelled\n");
  EXPECT_TRUE(run.lines.empty()) << run.lines.front();
  EXPECT_FALSE(fs::exists(documents() / "Cancelled.mov"));
  EXPECT_TRUE(portal_calls("OpenPipeWireRemote").empty());
}

// Ctrl-C while the portal still waits for the person: the wait ends, the question is withdrawn
// and the session closed, with one line and nothing recorded.
TEST_F(PortalScreenOfItsOwnSize, InterruptedWhileThePortalAsksRecordsNothing) {
  start_portal({"--hold"});
  ChildProcess cli(record_command("Interrupted"));
  const auto deadline = deadline_in(60s);
  while (portal_calls("Start").empty() && ChildProcess::Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(portal_calls("Start").size(), 1u) << cli.stderr_text();
  cli.signal(SIGINT);
  const Recorded run = finish(cli);
  EXPECT_EQ(run.status, std::optional<int>(1)) << run.err;
  EXPECT_EQ(run.err, "lumavex-cli: stopped while waiting for the screen-cast portal\n");
  EXPECT_FALSE(fs::exists(documents() / "Interrupted.mov"));
  EXPECT_EQ(portal_calls("Close").size(), 1u);
}

}  // namespace
