// The whole road of one recording through the real program: lumavex runs under its own Xvfb and
// is driven with real pointer and key events (xdotool, through XTest): a name is typed and
// confirmed, "Mirror This Screen" starts lumavex-mirror on this display, the recording is stopped
// after a few seconds, and the finished movie is checked with ffprobe for the length it was
// recorded for and, decoded as a player shows it, for two coloured patches the test put on the
// screen; the library lists it. A sender never outlives the app. Needs Xvfb, xdotool, ffmpeg and
// the daemons of scripts/start-services.sh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "AppDelegate.h"
#include "Paths.h"
#include "PropertyValue.h"
#include "SettingsKeys.h"
#include "TableViewController.h"
#include "UserDefaults.h"
#include "scenes_expected_missing.h"

namespace lumavex::testing {
namespace {

using Clock = std::chrono::steady_clock;

const QString kName = QStringLiteral("Take One");

bool waitUntil(const std::function<bool()>& condition, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    QThread::msleep(100);
  }
  return true;
}

// A window of one colour on the X server, above everything mapped before it and repainted by the
// server itself (its background is the colour), so a picture of the screen must show it there.
class ColourPatch {
 public:
  ColourPatch(const QString& display, int x, int y, int width, int height, uint32_t rgb) {
    connection_ = xcb_connect(display.toUtf8().constData(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    const xcb_window_t window = xcb_generate_id(connection_);
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(x), int16_t(y),
                      uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    // A round trip: the window is on the screen when the server has answered.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    shown_ = true;
  }
  ~ColourPatch() {
    if (connection_) xcb_disconnect(connection_);
  }
  bool shown() const { return shown_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  bool shown_ = false;
};

struct Rgb {
  int r, g, b;
};

// One picture of the movie at `seconds`, decoded as a player shows it (the track's rotation
// applied), as width, height and packed RGB.
struct Picture {
  int width = 0, height = 0;
  QByteArray rgb;
  Rgb at(int x, int y) const {
    const auto* p = reinterpret_cast<const uint8_t*>(rgb.constData()) + (std::size_t(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

std::optional<Picture> pictureAt(const QString& movie, double seconds) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-ss", QString::number(seconds), "-i", movie, "-frames:v", "1",
                          "-f", "image2pipe", "-c:v", "ppm", "-"});
  if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return std::nullopt;
  const QByteArray ppm = ffmpeg.readAllStandardOutput();
  // "P6\n<width> <height>\n255\n" and the pixels.
  const QList<QByteArray> header = ppm.left(64).split('\n');
  if (header.size() < 4 || header[0] != "P6") return std::nullopt;
  const QList<QByteArray> size = header[1].split(' ');
  if (size.size() != 2) return std::nullopt;
  Picture picture;
  picture.width = size[0].toInt();
  picture.height = size[1].toInt();
  const qsizetype start = header[0].size() + header[1].size() + header[2].size() + 3;
  picture.rgb = ppm.mid(start);
  if (picture.rgb.size() != qsizetype(picture.width) * picture.height * 3) return std::nullopt;
  return picture;
}

bool near(Rgb got, Rgb want) {
  return std::abs(got.r - want.r) <= 40 && std::abs(got.g - want.g) <= 40 && std::abs(got.b - want.b) <= 40;
}

// An X server of its own, on the first free display number.
class VirtualDisplay {
 public:
  bool start() {
    server_.setProgram(QStringLiteral("Xvfb"));
    server_.setArguments({"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    server_.start();
    if (!server_.waitForStarted(5000)) return false;
    QByteArray number;
    const bool announced = waitUntil([&] {
      server_.waitForReadyRead(100);
      number += server_.readAllStandardOutput();
      return number.contains('\n');
    }, 20);
    if (!announced) return false;
    display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return true;
  }
  ~VirtualDisplay() {
    server_.terminate();
    server_.waitForFinished(5000);
  }
  const QString& display() const { return display_; }

 private:
  QProcess server_;
  QString display_;
};

class AppEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "ffprobe"}) {
      if (QStandardPaths::findExecutable(tool).isEmpty()) {
        FAIL() << tool << " is not installed (scripts/install-deps.sh installs it)";
      }
    }
    ASSERT_TRUE(home_.isValid());
    // The test's own settings and documents, shared with the program it starts.
    qputenv("LUMAVEX_HOME", home_.path().toUtf8());
    UserDefaults defaults(configDirectory() + "/defaults.plist");  // this test's, not the process's first
    defaults.setObjectForKey(PropertyValue("2026-01-01T00:00:00Z"), kShowedWelcomeScreenKey);  // no first-run flow
    // The resolution as it comes (the whole display); a lower rate than the default: light work.
    defaults.setObjectForKey(PropertyValue(int64_t{15}), kFpsValueKey);
    defaults.setBoolForKey(false, kSystemSoundSwitchKey);
    ASSERT_TRUE(defaults.synchronize());
    ASSERT_TRUE(display_.start()) << "Xvfb did not start";
  }
  void TearDown() override {
    if (app_.state() != QProcess::NotRunning) {
      app_.terminate();
      if (!app_.waitForFinished(10000)) app_.kill();
    }
    app_.waitForFinished(5000);
  }

  QString documents() const { return home_.path() + "/data/Documents"; }
  // What the program wrote on its standard error (its diagnostics) so far.
  QString appLog() const {
    QFile log(home_.path() + "/lumavex.log");
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }

  void startApp() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    // The app mirrors "the desktop the user sits at": here that is the test's X server, whatever
    // session the test itself runs in.
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("XDG_SESSION_TYPE");
    environment.insert("LUMAVEX_HOME", home_.path());
    environment.insert("LUMAVEX_AUDIO_INPUT", "lavfi:sine=frequency=440:sample_rate=44100");
    app_.setProcessEnvironment(environment);
    app_.setProgram(QStringLiteral(LUMAVEX_BINARY_DIR "/Lumavex/lumavex"));
    app_.setStandardOutputFile(QProcess::nullDevice());
    app_.setStandardErrorFile(home_.path() + "/lumavex.log");
    app_.start();
    ASSERT_TRUE(app_.waitForStarted(10000));
  }

  // Runs xdotool on the test's display; its output.
  QString xdotool(const QStringList& arguments) {
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display_.display());
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
  }
  // A click at a point of the app's window, in its own coordinates.
  void click(int x, int y) {
    xdotool({"mousemove", "--window", window_, QString::number(x), QString::number(y), "click", "1"});
  }
  void key(const QString& name) { xdotool({"key", name}); }

  // Starts the program and waits for its window.
  void openWindow() {
    startApp();
    ASSERT_TRUE(waitUntil([&] {
      window_ = xdotool({"search", "--onlyvisible", "--name", "^Lumavex$"}).section('\n', 0, 0);
      return !window_.isEmpty();
    }, 30)) << "the window did not appear\n" << appLog().toStdString();
    for (const QString& line : xdotool({"getwindowgeometry", "--shell", window_}).split('\n')) {
      if (line.startsWith("HEIGHT=")) height_ = line.mid(7).toInt();
      if (line.startsWith("WIDTH=")) width_ = line.mid(6).toInt();
      if (line.startsWith("X=")) x_ = line.mid(2).toInt();
    }
  }
  // The record screen: the name field is the first row; Return submits, Return again confirms
  // (the confirmation's "Yes" holds the keyboard focus).
  void nameAndConfirm(const QString& name) {
    click(200, 150);
    xdotool({"type", "--delay", "40", name});
    key("Return");
    QThread::msleep(800);
    key("Return");
  }
  // The session screen arms the engine; "Mirror This Screen" sits above "Stop Recording" at the
  // bottom. It is pressed again until the receiver was ready and the sender has started. The
  // time since the press that started it.
  QElapsedTimer pressMirrorUntilTheSenderStarts() {
    QElapsedTimer sincePress;
    const bool started = waitUntil([&] {
      sincePress.start();
      click(240, height_ - 115);
      QThread::msleep(1500);
      return appLog().contains("MirrorSender: started");
    }, 40);
    EXPECT_TRUE(started) << appLog().toStdString();
    return sincePress;
  }

  // lumavex-mirror processes started by the app that are still there.
  int sendersOfTheApp() const { return static_cast<int>(senderPidsOfTheApp().size()); }
  std::vector<qint64> senderPidsOfTheApp() const {
    std::vector<qint64> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
      QFile stat("/proc/" + entry + "/stat");
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QString line = QString::fromLatin1(stat.readAll());
      const int close = line.lastIndexOf(')');
      const QStringList fields = line.mid(close + 2).split(' ');
      if (line.contains("(lumavex-mirror)") && fields.size() > 1 && fields[1].toLongLong() == app_.processId()) {
        pids.push_back(entry.toLongLong());
      }
    }
    return pids;
  }

  QTemporaryDir home_;
  VirtualDisplay display_;
  QProcess app_;
  QString window_;
  int height_ = 800;
  int width_ = 480;
  int x_ = 0;
};

std::optional<double> movieDuration(const QString& path) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
  if (!probe.waitForFinished(30000) || probe.exitCode() != 0) return std::nullopt;
  bool ok = false;
  const double seconds = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(&ok);
  return ok ? std::optional<double>(seconds) : std::nullopt;
}

QStringList streamsOf(const QString& path) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "default=nw=1:nk=1", path});
  probe.waitForFinished(30000);
  return QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// "WxH" of the movie's video as stored.
QString videoSizeOf(const QString& path) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                          "csv=p=0:s=x", path});
  probe.waitForFinished(30000);
  return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

TEST_F(AppEndToEndTest, NameMirrorThisScreenStopAndFindTheMovie) {
  openWindow();
  // What the screen shows beside the app: a red patch with a blue one to its right, the pair
  // wider than high, on the 1280x1024 screen to the right of the app's window.
  constexpr int kScreenWidth = 1280, kScreenHeight = 1024, kPatch = 160, kTop = 300;
  const int left = x_ + width_ + 60;
  ASSERT_LE(left + 2 * kPatch + 60, kScreenWidth) << "no room beside the app's window";
  const ColourPatch red(display_.display(), left, kTop, kPatch, kPatch, 0xdc2020);
  const ColourPatch blue(display_.display(), left + kPatch, kTop, kPatch, kPatch, 0x2030dc);
  ASSERT_TRUE(red.shown() && blue.shown());
  nameAndConfirm(kName);
  QElapsedTimer sinceMirrorPressed = pressMirrorUntilTheSenderStarts();
  EXPECT_TRUE(appLog().contains("--screen")) << "the desktop the user sits at is mirrored";
  // The sender is told the movie's size and rate, so the stream is recorded as it arrives.
  EXPECT_TRUE(appLog().contains("--size 1280x1024 --fps 15")) << appLog().toStdString();

  // Recording has begun once the intermediate movie is there.
  const QString intermediate = documents() + "/" + kName + "-1.mov";
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(intermediate); }, 30)) << appLog().toStdString();
  EXPECT_EQ(sendersOfTheApp(), 1);
  QThread::sleep(2);
  // "Pause Recording" for two seconds, then "Resume Recording" in its place: that time is left out.
  QElapsedTimer paused;
  click(120, height_ - 49);
  paused.start();
  ASSERT_TRUE(waitUntil([&] { return appLog().contains("ScreenRecorder: recording paused"); }, 10)) << appLog().toStdString();
  QThread::sleep(2);
  click(120, height_ - 49);
  ASSERT_TRUE(waitUntil([&] { return appLog().contains("ScreenRecorder: recording resumed"); }, 10)) << appLog().toStdString();
  const double pausedSeconds = paused.elapsed() / 1000.0;
  QThread::sleep(2);

  click(360, height_ - 49);  // "Stop Recording", at the bottom right beside "Pause Recording"
  QThread::msleep(800);
  // "Done" asks No / Yes with "No" focused (Return never picks the destructive action on its
  // own): Tab moves the focus to "Yes", Return taps it.
  key("Tab");
  key("Return");
  // The movie lasts from the start of recording, a moment after the press on "Mirror This
  // Screen" (the sender connects, the writer is set up), to the confirmed stop.
  const double sincePressSeconds = sinceMirrorPressed.elapsed() / 1000.0;

  const QString movie = documents() + "/" + kName + ".mov";
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(movie) && !QFile::exists(intermediate); }, 90))
      << appLog().toStdString();
  EXPECT_EQ(sendersOfTheApp(), 0) << "the sender is gone after the stop";
  EXPECT_TRUE(appLog().contains("MirrorSender: lumavex-mirror: sent")) << "it ended its session itself";
  const std::optional<double> duration = movieDuration(movie);
  ASSERT_TRUE(duration);
  std::fprintf(stderr, "mirrored %.2f s after the press, paused %.2f s; the movie lasts %.2f s\n", sincePressSeconds,
               pausedSeconds, *duration);
  EXPECT_LE(*duration, sincePressSeconds - pausedSeconds + 0.5) << appLog().toStdString();
  EXPECT_GE(*duration, sincePressSeconds - pausedSeconds - 2.0)
      << "the recording's start took too long, or its end came early";
  EXPECT_EQ(streamsOf(movie), (QStringList{"video", "audio"}));
  // One encode: the engine kept the stream as it arrived, and the movie has the display's size.
  EXPECT_TRUE(appLog().contains("ScreenRecorder: recording the mirrored stream as it arrives (1280x1024"))
      << appLog().toStdString();
  EXPECT_EQ(videoSizeOf(movie), QStringLiteral("1280x1024"));

  // A picture from the middle of the movie, as a player shows it: the screen's shape, upright,
  // the patches where they were drawn.
  const std::optional<Picture> picture = pictureAt(movie, *duration / 2);
  ASSERT_TRUE(picture) << "no picture could be decoded from the movie";
  EXPECT_NEAR(double(picture->width) / picture->height, double(kScreenWidth) / kScreenHeight, 0.02)
      << picture->width << "x" << picture->height << ": the movie does not show the screen upright";
  const auto shown = [&](int x, int y) {
    return picture->at(std::min(picture->width - 1, x * picture->width / kScreenWidth),
                       std::min(picture->height - 1, y * picture->height / kScreenHeight));
  };
  const Rgb redShown = shown(left + kPatch / 2, kTop + kPatch / 2);
  const Rgb blueShown = shown(left + kPatch + kPatch / 2, kTop + kPatch / 2);
  EXPECT_TRUE(near(redShown, {220, 32, 32})) << redShown.r << " " << redShown.g << " " << redShown.b;
  EXPECT_TRUE(near(blueShown, {32, 48, 220})) << blueShown.r << " " << blueShown.g << " " << blueShown.b;

  app_.terminate();
  ASSERT_TRUE(app_.waitForFinished(10000));

  // The library lists it, read by the library screen itself on the same documents folder.
  if (sceneExpectedMissing("recordingsVC")) {
    std::fprintf(stderr, "the library screen is not merged yet: its listing is not checked\n");
    return;
  }
  static int argc = 1;
  static char name[] = "app-e2e-test";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  registerShellViewControllers();
  auto library = std::dynamic_pointer_cast<TableViewController>(AppDelegate::viewControllerWithIdentifier("recordingsVC"));
  ASSERT_TRUE(library);
  library->beginAppearanceTransition(true, false);
  library->endAppearanceTransition();
  TableView* table = library->tableView();
  QStringList rows;
  for (int r = 0; r < table->numberOfRowsInSection(0); ++r) rows << table->cellForRowAtIndexPath({0, r})->textLabel()->text();
  EXPECT_EQ(rows, QStringList{kName});
}

TEST_F(AppEndToEndTest, TheSenderNeverOutlivesTheApp) {
  openWindow();
  nameAndConfirm(QStringLiteral("Left Behind"));
  pressMirrorUntilTheSenderStarts();
  const std::vector<qint64> senders = senderPidsOfTheApp();
  ASSERT_EQ(senders.size(), 1u);
  // The app dies without a chance to end it (as in a crash): the kernel sends the sender SIGTERM,
  // and its receiver has gone with the app.
  app_.kill();
  ASSERT_TRUE(app_.waitForFinished(10000));
  EXPECT_TRUE(waitUntil([&] { return ::kill(static_cast<pid_t>(senders[0]), 0) != 0 && errno == ESRCH; }, 10))
      << "lumavex-mirror " << senders[0] << " is still running";
}

}  // namespace
}  // namespace lumavex::testing
