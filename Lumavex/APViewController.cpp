/*
 * Drives the screen shown during a recording session. On load it arms the shared engine, and a
 * half-second timer polls the engine through refreshStatus, which rewrites the title, help text,
 * buttons and elapsed time from the engine's state, the sender and the screen's own flags. "Mirror
 * This Screen" builds a command through senderCommand_ and starts sender_; sender failures come
 * back through showSenderProblem into problem_. A confirmed stop sets stopping_ and stops the
 * sender, and only the sender's callback stops the engine, while a timed progress alert closes the
 * screen. endSession, reached from viewDidDisappear or the destructor, runs once and winds the
 * sender and engine down.
 */
#include "APViewController.h"

#include <any>
#include <cstdlib>
#include <string_view>

#include "AlertController.h"
#include "Controls.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"
#include "View.h"

namespace lumavex {

namespace {

// Passed as the blur style to both alerts this screen shows.
constexpr int kDarkBlurStyle = 2;
// Polling is how a waiting session notices the engine has gone idle, and how the elapsed time
// moves on.
constexpr int kStatusRefreshMilliseconds = 500;

// Truncates to whole seconds, then writes minutes and two-digit seconds: 125.9 gives "2:05".
// Minutes never roll into hours, so 3725 s gives "62:05".
QString formatElapsed(double recordedSeconds) {
  const qint64 seconds = static_cast<qint64>(recordedSeconds);
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// The progress alert's content: a grey activity indicator, animating, centred.
std::shared_ptr<ViewController> spinnerContent() {
  auto content = std::make_shared<ViewController>();
  View* root = content->view();
  auto* spinner = new ActivityIndicatorView(ActivityIndicatorStyle::Gray);
  spinner->setObjectName(QStringLiteral("compilingIndicator"));
  spinner->startAnimating();
  root->addSubview(spinner);
  root->addConstraint({spinner, LayoutAttribute::CenterX, root, LayoutAttribute::CenterX, 1.0, 0.0});
  root->addConstraint({spinner, LayoutAttribute::CenterY, root, LayoutAttribute::CenterY, 1.0, 0.0});
  // Leaves 8 pixels above and below the spinner's own height inside the alert.
  root->setMinimumHeight(spinner->sizeHint().height() + 16);
  return content;
}

}  // namespace

// The engine is fetched once, here; the default command factory captures this, so it lives exactly
// as long as the screen.
APViewController::APViewController() : engine_(sharedRecordingEngine()) {
  // The sender is told the movie's size and rate, so the stream is recorded as it arrives.
  senderCommand_ = [this](uint16_t port, QString* whyNot) {
    return mirrorThisScreenCommand(port, engine_->senderFormat(), whyNot);
  };
  defineAction("dismissVC", [this] { dismissVC(); });
  defineAction("mirrorThisScreen", [this] { mirrorThisScreen(); });
  defineAction("togglePause", [this] { togglePause(); });
  // showSenderProblem drops reports while stopping or after the session has ended, so a sender
  // stopped on purpose is never reported as a problem.
  sender_.onEndedEarly = [this](const QString& reason) { showSenderProblem(reason); };
  statusTimer_.setInterval(kStatusRefreshMilliseconds);
  // With this as the context object, Qt drops the connection when the screen is destroyed.
  QObject::connect(&statusTimer_, &QTimer::timeout, this, [this] { refreshStatus(); });
}

// Covers a screen destroyed without disappearing first; endSession's flag makes a second call do
// nothing.
APViewController::~APViewController() { endSession(); }

// Outlets are looked up by name on each call and may be null when the view lacks one, so every
// caller checks.
Label* APViewController::titleLabel() { return outlet<Label>("titleLabel"); }
Label* APViewController::helpText() { return outlet<Label>("helpText"); }
Button* APViewController::cancelButton() { return outlet<Button>("cancelButton"); }
Button* APViewController::mirrorButton() { return outlet<Button>("mirrorButton"); }
Label* APViewController::elapsedLabel() { return outlet<Label>("elapsedLabel"); }
Button* APViewController::pauseButton() { return outlet<Button>("pauseButton"); }

// The screen's own colours, from the theme in use: at load and again on a change of theme.
void APViewController::applyThemeColors() {
  // Only the dark and light values set colours; any other or missing theme leaves the background
  // and labels as they are, while the buttons always get the tint colour and white titles.
  const PropertyValue theme = UserDefaults::standardUserDefaults().objectForKey(kThemeValueKey);
  std::optional<QColor> textColor;
  if (theme == PropertyValue(kDarkTheme)) {
    view()->setBackgroundColor(Qt::black);
    textColor = QColor(Qt::white);
  } else if (theme == PropertyValue(kLightTheme)) {
    view()->setBackgroundColor(Qt::white);
    textColor = QColor(Qt::black);
  }
  if (textColor) {
    for (Label* label : {titleLabel(), helpText(), elapsedLabel()}) {
      if (label) label->setTextColor(*textColor);
    }
  }
  for (Button* button : {cancelButton(), mirrorButton(), pauseButton()}) {
    if (!button) continue;
    setBackgroundColor(button, view()->tintColor());
    button->setTitleColorForNormalState(Qt::white);
  }
}

void APViewController::themeDidChange() {
  ViewController::themeDidChange();
  applyThemeColors();
}

void APViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  applyThemeColors();
  for (Button* button : {cancelButton(), mirrorButton(), pauseButton()}) {
    if (button) setCornerRadius(button, 12, true);
  }
  // Read once: refreshStatus overwrites both labels on every tick, so these keep the originals for
  // the armed state.
  if (Label* help = helpText()) baseHelpText_ = help->text();
  if (Label* title = titleLabel()) baseTitle_ = title->text();
  // What the receiver armed now is told: a change in the settings applies at the next recording.
  const char* network = std::getenv("LUMAVEX_RECEIVER_NETWORK");
  // The environment value "lan" allows other computers even when the setting is off.
  otherComputersAllowed_ = UserDefaults::standardUserDefaults().boolForKey(kAllowOtherComputersKey) ||
                           (network && std::string_view(network) == "lan");
  // Stays hidden until refreshStatus first sees the engine recording.
  if (Label* elapsed = elapsedLabel()) elapsed->hide();

  engine_->startRecordingScreen();
  // The engine starts nothing while the last recording is still being finished: this session is
  // armed as soon as that one is done.
  const RecordingEngine::State state = engine_->state();
  // Both busy states count; refreshStatus clears the flag and calls startRecordingScreen again on
  // the first tick it sees the engine idle.
  waitingForLastRecording_ = state == RecordingEngine::State::recording || state == RecordingEngine::State::finishing;
  // Fills in the labels at once instead of after the first 500 ms tick.
  refreshStatus();
  statusTimer_.start();
}

void APViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // Nothing else is ever shown over this screen (alerts leave it on screen): it has closed.
  endSession();
}

// The flag makes the stop run once, whether it comes from the sender's stop callback or from
// endSession during a stop.
void APViewController::stopEngine() {
  if (engineStopped_) return;
  engineStopped_ = true;
  engine_->stopRecordingScreen();
}

void APViewController::endSession() {
  if (sessionEnded_) return;
  sessionEnded_ = true;
  // The timer goes first, so no refresh runs while the sender and engine are being wound down.
  statusTimer_.stop();
  // The sender is ended before the engine is touched, keeping the same order as a normal stop.
  sender_.stopAndWait();
  // Closed before the sender had gone: the confirmed stop is made now.
  if (stopping_) stopEngine();
  // A session that never began recording would keep its receiver advertised.
  if (engine_ && isViewLoaded()) engine_->abandonRecordingScreen();
}

void APViewController::dismissVC() {
  auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(
      QStringLiteral("Done"), QStringLiteral("Are you sure you would like to stop this recording?"),
      AlertControllerStyle::Alert);
  // "No" has no handler: it only closes the alert.
  alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("No"), AlertActionStyle::Default));
  // Held weakly, so a "Yes" tapped after the screen has gone does nothing; the cast is back to
  // this object's own type.
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  alert->addAction(AlertAction::actionWithTitleStyleHandler(
      QStringLiteral("Yes"), AlertActionStyle::Destructive, [weakSelf](AlertAction&) {
        if (auto self = std::static_pointer_cast<APViewController>(weakSelf.lock())) self->stopConfirmed();
      }));
  alert->showAlertWithBlurOnViewWithStyle(this, kDarkBlurStyle);
}

void APViewController::stopConfirmed() {
  // Without mirroring there is no sender to tear down and nothing to compile, so the screen closes
  // at once with no progress alert.
  if (!engine_->isMirroring()) {
    dismissViewControllerAnimatedCompletion(true);
    return;
  }
  // Set before the sender stops, so its ending is not reported as a problem, and mirror and pause
  // presses are ignored from here on.
  stopping_ = true;
  // This desktop's sender tears its session down first (TEARDOWN answered while the receiver
  // still stands), so mirroring ends the normal way; then the recording stops.
  QPointer<APViewController> guard(this);
  sender_.stop([guard] {
    if (guard) guard->stopEngine();
  });

  auto progress = AlertController::alertControllerWithTitleMessagePreferredStyle(
      QStringLiteral("Compiling Video..."), QString(), AlertControllerStyle::Alert);
  progress->setValueForKey(std::any(spinnerContent()), QStringLiteral("contentViewController"));
  progress->showAlertWithBlurOnViewWithStyle(this, kDarkBlurStyle);

  QPointer<APViewController> self(this);
  // A precise timer: a coarse one may fire up to 5 % early.
  QTimer::singleShot(kCompilingMilliseconds, Qt::PreciseTimer, this, [self] {
    if (self) self->dismissSavingAlertController();
  });
}

void APViewController::dismissSavingAlertController() {
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  // Two steps: the dismissal on this removes the progress alert it presents, and its completion
  // then dismisses the screen itself.
  dismissViewControllerAnimatedCompletion(true, [weakSelf] {
    if (auto self = weakSelf.lock()) self->dismissViewControllerAnimatedCompletion(true);
  });
}

void APViewController::mirrorThisScreen() {
  // A second press while a sender runs, or during a stop, is ignored without a message.
  if (sender_.isRunning() || stopping_) return;
  const uint16_t port = engine_->receiverControlPort();
  // A port of 0 means the receiver has none yet; either case is reported as a problem rather than
  // starting a sender.
  if (engine_->state() != RecordingEngine::State::armed || port == 0) {
    showSenderProblem(QStringLiteral("the receiver is not ready yet"));
    return;
  }
  QString whyNot;
  // With no factory set there is no command, and the problem is shown with whatever whyNot holds,
  // possibly empty.
  const std::optional<SenderCommand> command = senderCommand_ ? senderCommand_(port, &whyNot) : std::nullopt;
  if (!command || !sender_.start(*command, &whyNot)) {
    showSenderProblem(whyNot);
    return;
  }
  // A successful start clears the previous problem from the help text.
  problem_.clear();
  refreshStatus();
}

void APViewController::togglePause() {
  if (stopping_) return;
  // Nothing here checks that the engine is recording: refreshStatus keeps the pause button
  // disabled otherwise.
  if (engine_->isPaused()) {
    engine_->resumeRecording();
  } else {
    engine_->pauseRecording();
  }
  refreshStatus();
}

void APViewController::showSenderProblem(const QString& reason) {
  if (stopping_ || sessionEnded_) return;
  problem_ = QStringLiteral("This screen could not be mirrored: %1. Press Mirror This Screen to try again.").arg(reason);
  refreshStatus();
}

void APViewController::refreshStatus() {
  if (!isViewLoaded()) return;
  // The delayed start happens first, and the state is read only after it, so this tick's text
  // already shows the armed session.
  if (waitingForLastRecording_ && engine_->state() == RecordingEngine::State::idle) {
    waitingForLastRecording_ = false;
    engine_->startRecordingScreen();
  }
  const RecordingEngine::State state = engine_->state();
  const uint16_t port = engine_->receiverControlPort();
  // The engine's pause flag counts only while recording; in any other state the button reads
  // "Pause Recording".
  const bool paused = state == RecordingEngine::State::recording && engine_->isPaused();

  // The first line says what is happening; the lines below it what the user can do.
  QStringList parts;
  QString title = baseTitle_;
  // Branches are checked in order: waiting beats everything, and stopping_ shows compiling even
  // while the engine still reports recording as the sender tears down.
  if (waitingForLastRecording_) {
    parts << QStringLiteral("The last recording is still being finished...");
  } else if (stopping_ || state == RecordingEngine::State::finishing) {
    title = QStringLiteral("Compiling Video");
    parts << QStringLiteral("Lumavex is compiling the video...");
  } else if (state == RecordingEngine::State::recording && paused) {
    title = QStringLiteral("Paused");
    parts << QStringLiteral("Recording is paused: mirroring goes on, and nothing is recorded until you press Resume "
                            "Recording.");
  } else if (state == RecordingEngine::State::recording) {
    title = QStringLiteral("Recording");
    parts << QStringLiteral("Lumavex is recording the mirrored screen.")
          << QStringLiteral("Press Pause Recording to leave a part out of the movie, and Stop Recording to end the "
                            "recording and save it.");
  } else if (state == RecordingEngine::State::armed) {
    parts << baseHelpText_;
    QString how = QStringLiteral(
        "Press Mirror This Screen to record this desktop. To record another computer, mirror it to \"Lumavex\" "
        "from a sender there");
    how += otherComputersAllowed_
               ? QStringLiteral(": other computers on your network may mirror to it.")
               : QStringLiteral(" after turning on Allow Other Computers in Settings (it takes effect at the next "
                                "recording).");
    how += QStringLiteral(
        " Recording starts as soon as mirroring begins, and ends when you press Stop Recording. Pause Recording "
        "leaves out of the movie what follows until you press Resume Recording.");
    parts << how;
    parts << (port ? QStringLiteral("The receiver \"Lumavex\" is waiting on port %1.").arg(port)
                   : QStringLiteral("Starting the receiver..."));
  } else {
    // Any state not matched above (such as idle after a session) ends up here, with the engine's
    // last failure when it has one.
    title = QStringLiteral("Recording Ended");
    const std::string failure = engine_->lastFailure();
    parts << (failure.empty() ? QStringLiteral("The recording session has ended.")
                              : QStringLiteral("The recording session has ended: %1").arg(QString::fromStdString(failure)));
  }
  if (engine_->desktopSoundFailed()) parts << QStringLiteral("The desktop's sound was not recorded.");
  if (!problem_.isEmpty()) parts << problem_;
  if (Label* help = helpText()) help->setText(parts.join(QStringLiteral("\n\n")));

  if (Button* mirror = mirrorButton()) {
    // The same conditions mirrorThisScreen checks, so a press on an enabled button never hits its
    // early returns.
    mirror->setEnabled(state == RecordingEngine::State::armed && port != 0 && !sender_.isRunning() && !stopping_);
  }
  // recording_ is set while recording, kept through finishing so the elapsed time stays visible
  // while compiling, and cleared in every other state; an old recording seen while waiting never
  // sets it.
  if (state == RecordingEngine::State::recording && !waitingForLastRecording_) {
    recording_ = true;
  } else if (state != RecordingEngine::State::finishing) {
    recording_ = false;
  }
  const bool canPause = state == RecordingEngine::State::recording && !waitingForLastRecording_ && !stopping_;
  if (Button* pause = pauseButton()) {
    pause->setEnabled(canPause);
    pause->setText(paused ? QStringLiteral("Resume Recording") : QStringLiteral("Pause Recording"));
  }
  if (Label* label = titleLabel()) label->setText(title);
  if (Label* elapsed = elapsedLabel()) {
    elapsed->setVisible(recording_);
    // The time recorded so far: a pause does not count.
    if (recording_ && state == RecordingEngine::State::recording)
      elapsed->setText(formatElapsed(engine_->recordedSeconds()));
  }
}

}  // namespace lumavex
