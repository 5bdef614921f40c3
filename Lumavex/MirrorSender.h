// MirrorSender: this desktop's mirroring sender, lumavex-mirror, run as a child process of the
// application to mirror this display into the application's own armed receiver. The session
// screen owns one. Main thread only (QProcess).
//
// Ending it always goes through SIGTERM first, on which the sender sends TEARDOWN and exits, so
// the receiver sees mirroring end the normal way; a sender that has not ended after the grace
// time is killed. The sender is also ended when the application quits, and it receives SIGTERM
// from the kernel should the application die first.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "SenderProgram.h"
#include "RecordingSettings.h"

namespace lumavex {

struct SenderCommand {
  QString program;
  QStringList arguments;
};

// The arguments that mirror this display to the receiver listening on loopback at the port; with
// a format, the sender sends the movie's size and rate (--size WxH --fps N) instead of the whole
// display the receiver announces, so that the recording keeps the stream as it arrives.
QStringList mirrorThisScreenArguments(uint16_t port, const std::optional<SenderFormat>& format = std::nullopt);
// The whole command for "Mirror This Screen", or nothing with the reason in whyNot (no sender
// program found, no display to capture).
std::optional<SenderCommand> mirrorThisScreenCommand(uint16_t port, const std::optional<SenderFormat>& format,
                                                     QString* whyNot);

class MirrorSender : public QObject {
 public:
  static constexpr int kGraceMilliseconds = 3000;

  MirrorSender();
  ~MirrorSender() override;  // ends a running sender and waits for it

  // Starts the sender; false with the reason when it cannot be started. Nothing while one runs.
  bool start(const SenderCommand& command, QString* whyNot);
  bool isRunning() const;
  qint64 processId() const;
  // Asks a running sender to end (SIGTERM, then SIGKILL after the grace time); returns at once.
  // whenGone runs from the event loop once it has ended (at once when none runs).
  void stop(std::function<void()> whenGone = {});
  // The same, waiting until it has gone (at most the grace time, then killed).
  void stopAndWait();

  // The sender ended without being asked: the reason (its exit status and last diagnostic line).
  // Called from the event loop.
  std::function<void(const QString& reason)> onEndedEarly;

 private:
  void finished(int exitCode, QProcess::ExitStatus status);
  void readDiagnostics();

  std::unique_ptr<QProcess> process_;
  bool stopRequested_ = false;
  std::function<void()> whenGone_;
  QString lastLine_;
};

}  // namespace lumavex
