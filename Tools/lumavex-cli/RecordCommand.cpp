#include "RecordCommand.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <optional>

#include "Asset.h"
#include "Dispatch.h"
#include "ExportSession.h"
#include "FileManager.h"
#include "Formatters.h"
#include "NotificationCenter.h"
#include "PauseControl.h"
#include "Paths.h"
#include "RecordingName.h"
#include "ScreenRecorder.h"
#include "SenderProgram.h"
#include "SettingsKeys.h"
#include "SharedScreen.h"
#include "SignalPipe.h"
#include "StatusLine.h"
#include "UserDefaults.h"

namespace lumavex {

namespace {

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// One run of the command: owns the observers, the timer, the signal notifier and the sender.
class RecordRun {
 public:
  explicit RecordRun(const RecordOptions& options) : options_(options) {}
  ~RecordRun();
  int run();

 private:
  void tick();
  void signalled();
  void pauseRequested(PauseControl::Request request);
  void exportFinished(const PropertyDictionary& info);
  void sessionFailed(const std::string& description);
  void becameIdle();
  void finish(int code, const std::string& errorLine = {});
  void startSender(uint16_t port);
  void senderEnded(int code);
  void stopAfterTheSeconds();
  // Asks this desktop's sender to end mirroring, then stops the recording once it has gone.
  void endMirroringThenStop();
  void endStatus();
  void showStatus();
  void say(const std::string& line) { status_.say(line); }

  const RecordOptions options_;
  ScreenRecorder& recorder_ = ScreenRecorder::sharedRecorder();
  uint16_t port_ = 0;
  bool recordingSeen_ = false;
  bool stopping_ = false;
  std::optional<PropertyDictionary> exportInfo_;
  std::string failure_;
  int exitCode_ = 0;
  int lastProgressSecond_ = -1;
  std::unique_ptr<PauseControl> pauseControl_;
  QTimer timer_;
  std::unique_ptr<SignalPipe> stopSignals_;
  std::unique_ptr<QProcess> sender_;
  std::string senderLastLine_;  // the screen sender's last diagnostic, for the reason it failed
  uint64_t generation_ = 0;
  StatusLine status_{stdout, isatty(STDOUT_FILENO) == 1};
  bool statusEnded_ = false;
};

RecordRun::~RecordRun() {
  NotificationCenter::defaultCenter().removeObserver(this);
  if (sender_ && sender_->state() != QProcess::NotRunning) {
    sender_->terminate();
    if (!sender_->waitForFinished(5000)) sender_->kill();
    sender_->waitForFinished(5000);
  }
}

int RecordRun::run() {
  // SIGINT/SIGTERM reach the event loop through a pipe.
  stopSignals_ = std::make_unique<SignalPipe>(std::initializer_list<int>{SIGINT, SIGTERM}, [this](int) { signalled(); });
  if (!stopSignals_->watching()) {
    std::fprintf(stderr, "lumavex-cli: cannot watch for signals\n");
    return 1;
  }
  // SIGUSR1 / SIGUSR2 and the space bar pause and resume.
  pauseControl_ = std::make_unique<PauseControl>([this](PauseControl::Request request) { pauseRequested(request); });

  // The engine's news comes on its own threads; it is handled on the main thread.
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.addObserver(this, kScreenRecorderExportDidFinishNotification, nullptr, [this](const Notification& n) {
    MainQueue::async([this, info = n.userInfo] { exportFinished(info); });
  });
  center.addObserver(this, kScreenRecorderSessionDidFailNotification, nullptr, [this](const Notification& n) {
    const PropertyValue* description = findValue(n.userInfo, "description");
    std::string text = description && description->asString() ? *description->asString() : "";
    MainQueue::async([this, text] { sessionFailed(text); });
  });
  center.addObserver(this, kScreenRecorderMicrophoneDidFailNotification, nullptr, [this](const Notification& n) {
    const PropertyValue* description = findValue(n.userInfo, "description");
    std::string text = description && description->asString() ? *description->asString() : "";
    // The recording goes on without sound: the user hears of it once, and the movie still counts.
    MainQueue::async([text] { std::fprintf(stderr, "lumavex-cli: %s\n", text.c_str()); });
  });
  center.addObserver(this, kScreenRecorderDidBecomeIdleNotification, nullptr, [this](const Notification&) {
    MainQueue::async([this] { becameIdle(); });
  });
  center.addObserver(this, kScreenRecorderDidStartRecordingNotification, nullptr, [this](const Notification&) {
    MainQueue::async([this] {
      recordingSeen_ = true;
      say("recording \"" + options_.name + "\"");
      // --seconds counts what is recorded: the stop comes that long after the recording began.
      if (options_.screen && options_.screenSeconds > 0)
        QTimer::singleShot(options_.screenSeconds * 1000, Qt::PreciseTimer, [this] { stopAfterTheSeconds(); });
    });
  });

  QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  timer_.start(100);

  recorder_.startRecordingScreen();
  generation_ = recorder_.sessionGeneration();
  const int code = QCoreApplication::exec();
  timer_.stop();
  return code;
}

void RecordRun::tick() {
  if (port_ == 0) {
    port_ = recorder_.receiverControlPort();
    if (port_ != 0) {
      say("port " + std::to_string(port_));
      if (options_.demoSeconds > 0 || options_.screen) {
        startSender(port_);
      } else {
        say("Waiting for mirroring to \"" + std::string(kScreenRecorderServiceName) +
            "\": choose it in a mirroring sender, for example");
        say("  lumavex-mirror --to 127.0.0.1:" + std::to_string(port_) + " --test-pattern");
        say("Press Ctrl-C to stop the recording, the space bar (or send SIGUSR1 / SIGUSR2) to pause and resume.");
      }
    }
  } else if (!recordingSeen_ && options_.demoSeconds == 0 && !options_.screen) {
    // A connection that ended before mirroring leaves a fresh receiver on another port.
    const uint16_t port = recorder_.receiverControlPort();
    if (port != 0 && port != port_) {
      port_ = port;
      say("port " + std::to_string(port_));
      say("  lumavex-mirror --to 127.0.0.1:" + std::to_string(port_) + " --test-pattern");
    }
  }
  showStatus();
}

void RecordRun::showStatus() {
  if (!recordingSeen_ || statusEnded_) return;
  RecordingStatus status;
  // The time recorded so far: a pause is left out, and said while it lasts.
  status.seconds = static_cast<int>(recorder_.recordedSeconds());
  if (recorder_.isPaused()) status.phase = RecordingStatus::Phase::paused;
  // The seconds stand still once the recording is being finished.
  if (lastProgressSecond_ >= 0 && recorder_.state() != ScreenRecorder::State::recording)
    status.seconds = lastProgressSecond_;
  lastProgressSecond_ = status.seconds;
  status.pictures = recorder_.statistics().picturesAppended;
  for (const RecordingInProgress& recording : recorder_.recordingsInProgress()) {
    if (recording.name != options_.name) continue;
    for (const std::string& path : recording.paths) {
      if (const std::optional<FileAttributes> attributes = FileManager::attributesOfItemAtPath(path))
        status.bytes += static_cast<uint64_t>(attributes->size);
    }
    if (recording.exportProgress) {
      status.phase = RecordingStatus::Phase::exporting;
      status.exportPercent = static_cast<int>(*recording.exportProgress * 100);
    }
  }
  status_.show(status);
}

void RecordRun::startSender(uint16_t port) {
  sender_ = std::make_unique<QProcess>();
  sender_->setProgram(QString::fromStdString(options_.mirrorProgram));
  QStringList arguments{"--to", QString("127.0.0.1:%1").arg(port)};
  if (options_.screen) {
    // The movie's size and rate: the stream arrives as the movie takes it and is kept as it is.
    if (const int remote = options_.sharedScreenRemote; remote >= 0) {
      arguments << "--pipewire-stream" << QString("%1:%2").arg(remote).arg(options_.sharedScreenNode);
      // The portal's connection is close-on-exec here; the sender alone keeps it across exec.
      sender_->setChildProcessModifier([remote] { ::fcntl(remote, F_SETFD, 0); });
    } else {
      arguments << "--screen";
    }
    if (const std::optional<SenderFormat> format = recorder_.senderFormat()) {
      arguments << "--size" << QString("%1x%2").arg(format->width).arg(format->height) << "--fps"
                << QString::number(format->fps);
    }
    // Its diagnostics are kept apart from the live line; the last one says why it failed.
    sender_->setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(sender_.get(), &QProcess::readyReadStandardError, [this] {
      for (const QByteArray& line : sender_->readAllStandardError().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty()) continue;
        senderLastLine_ = trimmed.toStdString();
        if (!status_.inPlace()) std::fprintf(stderr, "%s\n", trimmed.constData());
      }
    });
  } else {
    arguments << "--test-pattern" << "--seconds" << QString::number(options_.demoSeconds);
    sender_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  sender_->setArguments(arguments);
  // The sender's lines are diagnostics: they go to stderr, so stdout ends with the movie's path.
  sender_->setStandardOutputFile(QProcess::nullDevice());
  QObject::connect(sender_.get(), &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
      recorder_.abandonRecordingScreen();
      finish(1, "cannot start the sender " + options_.mirrorProgram);
    }
  });
  QObject::connect(sender_.get(), &QProcess::finished, [this](int code, QProcess::ExitStatus) { senderEnded(code); });
  if (options_.screen) {
    say("mirroring this screen" +
        (options_.screenSeconds > 0 ? " for " + std::to_string(options_.screenSeconds) + " s" : std::string()) +
        "; press Ctrl-C to stop the recording");
  } else {
    say("mirroring a test pattern for " + std::to_string(options_.demoSeconds) + " s");
  }
  sender_->start();
}

void RecordRun::stopAfterTheSeconds() {
  if (stopping_ || recorder_.state() != ScreenRecorder::State::recording) return;
  // A pause does not count: the stop waits for the seconds still to be recorded.
  const double left = options_.screenSeconds - recorder_.recordedSeconds();
  if (left > 0.05) {
    QTimer::singleShot(std::max(100, static_cast<int>(left * 1000)), Qt::PreciseTimer, [this] { stopAfterTheSeconds(); });
    return;
  }
  stopping_ = true;
  endMirroringThenStop();
}

void RecordRun::endMirroringThenStop() {
  if (sender_ && sender_->state() != QProcess::NotRunning) {
    // This desktop's sender tears its session down first (SIGTERM), so mirroring ends the normal
    // way and is answered; the recording stops when the sender has gone (senderEnded), or after
    // the grace time.
    sender_->terminate();
    QTimer::singleShot(3000, [this] {
      if (sender_ && sender_->state() != QProcess::NotRunning) sender_->kill();
      recorder_.stopRecordingScreen();
    });
    return;
  }
  recorder_.stopRecordingScreen();
}

void RecordRun::senderEnded(int code) {
  if (stopping_) {
    // Stopped by a signal or the seconds: the sender has torn its session down; the recording
    // stops now.
    recorder_.stopRecordingScreen();
    return;
  }
  if (!recordingSeen_ && recorder_.state() == ScreenRecorder::State::armed) {
    recorder_.abandonRecordingScreen();
    std::string reason = "the sender ended before mirroring began (exit status " + std::to_string(code) + ")";
    if (!senderLastLine_.empty()) reason += ": " + senderLastLine_;
    finish(1, reason);
  }
}

void RecordRun::signalled() {
  const ScreenRecorder::State state = recorder_.state();
  if (state == ScreenRecorder::State::armed) {
    recorder_.abandonRecordingScreen();
    finish(1, "stopped before mirroring began; nothing was recorded");
    return;
  }
  if (state == ScreenRecorder::State::recording && !stopping_) {
    stopping_ = true;
    say("stopping; finishing the movie");
    endMirroringThenStop();
  }
  // A session that has already ended with nothing left to export: the signal ends the program.
  if (state == ScreenRecorder::State::idle && !recorder_.hasUnfinishedWork()) becameIdle();
}

void RecordRun::pauseRequested(PauseControl::Request request) {
  if (stopping_ || !recordingSeen_) return;
  const bool pause =
      request == PauseControl::Request::pause || (request == PauseControl::Request::toggle && !recorder_.isPaused());
  if (pause ? recorder_.pauseRecording() : recorder_.resumeRecording()) say(pause ? "paused" : "resumed");
}

void RecordRun::sessionFailed(const std::string& description) {
  if (failure_.empty()) failure_ = description;
}

void RecordRun::exportFinished(const PropertyDictionary& info) {
  exportInfo_ = info;
  becameIdle();
}

void RecordRun::becameIdle() {
  if (recorder_.state() != ScreenRecorder::State::idle) return;
  if (!recordingSeen_) {
    finish(1, failure_.empty() ? "the session ended before mirroring began" : failure_);
    return;
  }
  if (!exportInfo_) {
    // The reset ran first: the export's result is still to come, unless the recording ended
    // without a movie to export (one that could not be started, say).
    if (recorder_.hasUnfinishedWork()) return;
    finish(1, failure_.empty() ? "the recording ended without a movie" : failure_);
    return;
  }
  endStatus();
  const PropertyValue* path = findValue(*exportInfo_, "path");
  const PropertyValue* status = findValue(*exportInfo_, "status");
  const PropertyValue* error = findValue(*exportInfo_, "error");
  const std::string moviePath = path && path->asString() ? *path->asString() : "";
  if (!status || !status->asInteger() || *status->asInteger() != static_cast<int64_t>(ExportSessionStatus::completed)) {
    finish(1, "the movie could not be exported: " + (error && error->asString() ? *error->asString() : "unknown error"));
    return;
  }
  const ScreenRecorder::Statistics s = recorder_.statistics();
  say("frames appended " + std::to_string(s.framesAppended) + ", pictures received " +
      std::to_string(s.picturesReceived) + ", pictures in the movie " + std::to_string(s.picturesAppended));
  const std::shared_ptr<Asset> movie = Asset::assetWithURL(moviePath);
  const std::optional<FileAttributes> attributes = FileManager::attributesOfItemAtPath(moviePath);
  say("duration " + seconds(MediaTimeGetSeconds(movie->duration())) + " s");
  say("size " + formatByteCountFile(attributes ? attributes->size : 0) + " (" +
      std::to_string(attributes ? attributes->size : 0) + " bytes)");
  say(QFileInfo(QString::fromStdString(moviePath)).absoluteFilePath().toStdString());
  if (!failure_.empty()) {
    finish(1, failure_);
    return;
  }
  finish(0);
}

void RecordRun::endStatus() {
  // The export is done: the live line stays as it was last drawn, and is not drawn again.
  timer_.stop();
  statusEnded_ = true;
  status_.end();
}

void RecordRun::finish(int code, const std::string& errorLine) {
  endStatus();
  if (!errorLine.empty()) std::fprintf(stderr, "lumavex-cli: %s\n", errorLine.c_str());
  exitCode_ = code;
  QCoreApplication::exit(code);
}

}  // namespace

void recoverInterruptedRecording() {
  ScreenRecorder& recorder = ScreenRecorder::sharedRecorder();
  std::optional<PropertyDictionary> result;
  QEventLoop loop;
  NotificationCenter::defaultCenter().addObserver(
      &result, kScreenRecorderExportDidFinishNotification, nullptr, [&result, &loop](const Notification& n) {
        const PropertyValue* recovered = findValue(n.userInfo, "recovered");
        // Posted on the main thread, where this waits.
        if (recovered && recovered->boolValue()) {
          result = n.userInfo;
          loop.quit();
        }
      });
  const std::optional<std::string> name = recorder.recoverInterruptedRecording();
  if (name && !result) loop.exec();
  NotificationCenter::defaultCenter().removeObserver(&result);
  if (!name) return;
  const PropertyValue* status = findValue(*result, "status");
  const PropertyValue* path = findValue(*result, "path");
  const PropertyValue* error = findValue(*result, "error");
  if (status && status->asInteger() && *status->asInteger() == static_cast<int64_t>(ExportSessionStatus::completed)) {
    std::fprintf(stderr, "lumavex-cli: the interrupted recording \"%s\" was recovered: %s\n", name->c_str(),
                 path && path->asString() ? path->asString()->c_str() : "");
  } else {
    std::fprintf(stderr, "lumavex-cli: the interrupted recording \"%s\" could not be recovered: %s\n", name->c_str(),
                 error && error->asString() ? error->asString()->c_str() : "unknown error");
  }
}

std::string findMirrorProgram() {
  if (const char* configured = std::getenv("LUMAVEX_MIRROR"); configured && *configured) return configured;
  return mirrorSenderProgram(QCoreApplication::applicationDirPath()).toStdString();
}

int runRecordCommand(const RecordOptions& options) {
  const std::string documents = documentsDirectory();
  switch (checkRecordingName(options.name, documents)) {
    case RecordingNameCheck::empty:
      std::fprintf(stderr, "lumavex-cli: a recording needs a name\n");
      return 1;
    case RecordingNameCheck::unsafe:
      std::fprintf(stderr, "lumavex-cli: the name \"%s\" would leave the documents folder; choose a plain name\n",
                   options.name.c_str());
      return 1;
    case RecordingNameCheck::exists:
      std::fprintf(stderr, "lumavex-cli: There already is a recording named \"%s\"!\n", options.name.c_str());
      return 1;
    case RecordingNameCheck::ok: break;
  }
  // A Wayland desktop is shared through the portal before anything is armed: the stream's size
  // is the recording's.
  RecordOptions runOptions = options;
  std::unique_ptr<SharedScreen> shared;
  if (options.screen) {
    std::string error;
    shared = SharedScreen::share(error);
    if (!error.empty()) {
      std::fprintf(stderr, "lumavex-cli: %s\n", error.c_str());
      return 1;
    }
    if (shared) {
      runOptions.sharedScreenRemote = shared->remote();
      runOptions.sharedScreenNode = shared->node();
    }
  }
  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  defaults.setObjectForKey(PropertyValue(options.name), kRecordingNameKey);
  defaults.synchronize();
  RecordRun run(runOptions);
  return run.run();
}

}  // namespace lumavex
