/*
 * Builds the command line for mirroring this X11 display to the local receiver and runs
 * lumavex-mirror as a QProcess child under MirrorSender. start() wires the child's stderr and exit
 * into readDiagnostics and finished. finished tells a requested stop, which runs the stored
 * whenGone callback, from an unasked end, which is reported through onEndedEarly. Ending goes
 * through terminate, then kill after kGraceMilliseconds. stopAndWait blocks the caller instead,
 * and the constructor's quit hook and the destructor both use it.
 */
#include "MirrorSender.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <sys/prctl.h>

#include <csignal>
#include <utility>
#include <cstdio>
#include <cstdlib>

#include "Log.h"

constexpr lumavex::Log kLog{"MirrorSender"};

namespace lumavex {

QStringList mirrorThisScreenArguments(uint16_t port, const std::optional<SenderFormat>& format) {
  QStringList arguments{QStringLiteral("--to"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--screen")};
  if (format && format->width > 0 && format->height > 0 && format->fps > 0) {
    arguments << QStringLiteral("--size") << QStringLiteral("%1x%2").arg(format->width).arg(format->height)
              << QStringLiteral("--fps") << QString::number(format->fps);
  }
  return arguments;
}

std::optional<SenderCommand> mirrorThisScreenCommand(uint16_t port, const std::optional<SenderFormat>& format,
                                                     QString* whyNot) {
  // An empty result is taken to mean no sender program lies beside the application.
  const QString program = mirrorSenderProgram(QCoreApplication::applicationDirPath());
  if (program.isEmpty()) {
    if (whyNot) *whyNot = QStringLiteral("lumavex-mirror was not found beside Lumavex");
    return std::nullopt;
  }
  // An unset DISPLAY and an empty one are refused alike, since the sender is given no display of
  // its own.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    if (whyNot) *whyNot = QStringLiteral("there is no X11 display to capture (DISPLAY is not set)");
    return std::nullopt;
  }
  return SenderCommand{program, mirrorThisScreenArguments(port, format)};
}

MirrorSender::MirrorSender() {
  // The application may quit while the session screen is up: the sender ends with it.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // The lambda has this object as its context, so the connection is dropped when the sender
    // object is destroyed.
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { stopAndWait(); });
  }
}

MirrorSender::~MirrorSender() { stopAndWait(); }

bool MirrorSender::isRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

qint64 MirrorSender::processId() const { return process_ ? process_->processId() : 0; }

bool MirrorSender::start(const SenderCommand& command, QString* whyNot) {
  // A second start while a child runs keeps that child and ignores the new command.
  if (isRunning()) return true;
  process_ = std::make_unique<QProcess>();
  stopRequested_ = false;
  // Cleared so that an early-end reason only quotes diagnostics from this run.
  lastLine_.clear();
  process_->setProgram(command.program);
  process_->setArguments(command.arguments);
  // Only stderr is read; stdout is discarded so it cannot fill a pipe nobody reads.
  process_->setStandardOutputFile(QProcess::nullDevice());
  process_->setProcessChannelMode(QProcess::SeparateChannels);
  // Should the application die without ending it, the kernel sends the sender SIGTERM, which
  // makes it tear the session down like a stop.
  process_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  connect(process_.get(), &QProcess::readyReadStandardError, this, [this] { readDiagnostics(); });
  connect(process_.get(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) { finished(code, status); });
  process_->start();
  // Waits up to 5 s on the main thread; on failure process_ is reset, so isRunning is false again.
  if (!process_->waitForStarted(5000)) {
    if (whyNot) *whyNot = QStringLiteral("lumavex-mirror could not be started (%1)").arg(process_->errorString());
    process_.reset();
    return false;
  }
  kLog("started %s %s (pid %lld)", command.program.toUtf8().constData(),
       command.arguments.join(' ').toUtf8().constData(), static_cast<long long>(process_->processId()));
  return true;
}

void MirrorSender::readDiagnostics() {
  if (!process_) return;
  const QByteArray text = process_->readAllStandardError();
  // Each nonblank line is logged, and the last one is kept to explain an unexpected exit.
  for (const QByteArray& line : text.split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty()) continue;
    kLog("%s", trimmed.constData());
    lastLine_ = QString::fromUtf8(trimmed);
  }
}

void MirrorSender::finished(int exitCode, QProcess::ExitStatus status) {
  readDiagnostics();
  // std::exchange empties whenGone_, so the callback runs at most once, and from the event loop
  // rather than from inside the signal.
  if (stopRequested_) {
    if (auto whenGone = std::exchange(whenGone_, nullptr)) QTimer::singleShot(0, this, whenGone);
    return;
  }
  // For example, exit code 1 after the line "no route" gives "lumavex-mirror ended (exit status
  // 1): no route".
  QString reason = status == QProcess::CrashExit ? QStringLiteral("lumavex-mirror stopped unexpectedly")
                                                 : QStringLiteral("lumavex-mirror ended (exit status %1)").arg(exitCode);
  if (!lastLine_.isEmpty()) reason += QStringLiteral(": ") + lastLine_;
  if (onEndedEarly) {
    // The QPointer is checked again when the deferred call runs, and so is onEndedEarly, which may
    // have been cleared by then.
    QPointer<MirrorSender> self(this);
    QTimer::singleShot(0, this, [self, reason] {
      if (self && self->onEndedEarly) self->onEndedEarly(reason);
    });
  }
}

void MirrorSender::stop(std::function<void()> whenGone) {
  if (!isRunning()) {
    // Even with nothing running, whenGone is deferred, so callers always see it run later and
    // never inside stop().
    if (whenGone) QTimer::singleShot(0, this, std::move(whenGone));
    return;
  }
  stopRequested_ = true;
  // An empty whenGone leaves an earlier callback in place.
  if (whenGone) whenGone_ = std::move(whenGone);
  process_->terminate();  // SIGTERM: the sender sends TEARDOWN and exits
  QPointer<QProcess> process(process_.get());
  // The timer holds only a QPointer to this child, so it does nothing if the child is destroyed
  // before the grace time passes.
  QTimer::singleShot(kGraceMilliseconds, this, [process] {
    if (process && process->state() != QProcess::NotRunning) process->kill();
  });
}

void MirrorSender::stopAndWait() {
  if (!isRunning()) return;
  stop();
  // Blocks at most twice the grace time: SIGTERM and a wait, then SIGKILL and a second wait.
  if (!process_->waitForFinished(kGraceMilliseconds)) {
    process_->kill();
    process_->waitForFinished(kGraceMilliseconds);
  }
}

}  // namespace lumavex
