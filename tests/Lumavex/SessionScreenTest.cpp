// The session screen with a stand-in engine and stand-in senders (small shell programs in place
// of lumavex-mirror): the theme and the buttons, the stop confirmation with and without
// mirroring, the progress phase, and the sender it owns: started into the armed receiver,
// ended with SIGTERM before the recording stops, gone after a stop and after the screen closed,
// reported when it fails, started again on request.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <signal.h>

#include <cerrno>

#include "APViewController.h"
#include "AlertController.h"
#include "Controls.h"
#include "fake_recording_engine.h"
#include "shell_fixture.h"

namespace lumavex::testing {
namespace {

// Signal 0 only probes the process; EPERM means it exists under another owner, so only ESRCH
// counts as gone, and pid 0 or below is refused because kill would then address a process group.
bool processExists(qint64 pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH); }

class SessionScreenTest : public ShellTest {
 protected:
  // Each test starts with no theme stored, the fake engine shared with the screen, and port 47000
  // so the receiver looks as if it is listening.
  void SetUp() override {
    ShellTest::SetUp();
    UserDefaults::standardUserDefaults().removeObjectForKey(kThemeValueKey);
    setSharedRecordingEngine(engine_);
    engine_->port = 47000;
  }
  // Dismissing the screen first ends any sender it still owns; the queue is drained before the
  // session and the shared engine are dropped, so queued work still finds them.
  void TearDown() override {
    if (root_->presentedViewController()) root_->dismissViewControllerAnimatedCompletion(false);
    drainMainQueue();
    session_.reset();
    setSharedRecordingEngine(nullptr);
    UserDefaults::standardUserDefaults().removeObjectForKey(kThemeValueKey);
    ShellTest::TearDown();
  }

  // Opens the session screen as the record screen does; its sender runs the given shell script.
  void openSession(const QString& senderScript = QStringLiteral("while :; do sleep 0.1; done")) {
    // The screen comes from the same identifier the record screen uses; the command factory set
    // next replaces the real sender lookup, counts each start and keeps the port it was given.
    session_ = std::dynamic_pointer_cast<APViewController>(AppDelegate::viewControllerWithIdentifier("guideVC"));
    ASSERT_TRUE(session_);
    session_->setSenderCommandFactory([this, senderScript](uint16_t port, QString*) {
      ++senderStarts_;
      senderPort_ = port;
      return std::optional<SenderCommand>(SenderCommand{"/bin/sh", {"-c", senderScript}});
    });
    // Presenting the screen is what arms the engine; the main queue is drained so the screen has
    // loaded before the check that it is the one shown.
    root_->presentViewControllerAnimatedCompletion(session_, false);
    drainMainQueue();
    ASSERT_EQ(root_->presentedViewController(), session_);
  }
  // Drains first because the screen presents its alerts through the main queue; returns null when
  // nothing, or something other than an alert, is shown over the session.
  std::shared_ptr<AlertController> alertOnSession() {
    drainMainQueue();
    return std::dynamic_pointer_cast<AlertController>(session_->presentedViewController());
  }
  void confirmStop(const char* answer) {
    // dismissVC is the stop button's action; it only asks, and the answer given is tapped after
    // the dialog's title, message, order and styles have been checked.
    session_->sendAction("dismissVC");
    auto alert = alertOnSession();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Done");
    EXPECT_EQ(alert->message(), "Are you sure you would like to stop this recording?");
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0]->title(), "No");
    EXPECT_EQ(alert->actions()[0]->style(), AlertActionStyle::Default);
    EXPECT_EQ(alert->actions()[1]->title(), "Yes");
    EXPECT_EQ(alert->actions()[1]->style(), AlertActionStyle::Destructive);
    ASSERT_TRUE(alert->tapActionWithTitle(answer));
    drainMainQueue();
  }
  void startMirroringThisScreen() {
    // The pid is kept apart from the sender object so the process can still be looked for after
    // the screen has ended it.
    session_->mirrorButton()->click();
    ASSERT_TRUE(session_->sender().isRunning());
    pid_ = session_->sender().processId();
  }
  bool closed() const { return root_->presentedViewController() == nullptr; }

  std::shared_ptr<FakeRecordingEngine> engine_ = std::make_shared<FakeRecordingEngine>();
  std::shared_ptr<APViewController> session_;
  int senderStarts_ = 0;
  uint16_t senderPort_ = 0;
  qint64 pid_ = 0;
};

// Each case calls SetUp and TearDown itself so every theme gets a newly opened screen; an invalid
// background marks the cases, no theme and an unknown one, that keep the layout's colours.
TEST_F(SessionScreenTest, LoadingArmsTheEngineAndStylesTheButtonsInEveryTheme) {
  struct Case {
    const char* theme;
    QColor background;  // invalid: the layout's
    QColor text;
  } cases[] = {{nullptr, QColor(), QColor()}, {"dark_theme", Qt::black, Qt::white}, {"light_theme", Qt::white, Qt::black},
               {"sepia", QColor(), QColor()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme ? c.theme : "(unset)");
    SetUp();
    if (c.theme) UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(c.theme), kThemeValueKey);
    const int starts = engine_->starts;
    openSession();
    EXPECT_EQ(engine_->starts, starts + 1);
    Button* stop = session_->cancelButton();
    ASSERT_NE(stop, nullptr);
    // The stop button looks the same in every theme: the view's tint, white text and a 12-point
    // corner radius.
    EXPECT_EQ(backgroundColor(stop), session_->view()->tintColor());
    EXPECT_EQ(stop->titleColorForNormalState(), QColor(Qt::white));
    EXPECT_EQ(cornerRadius(stop), 12);
    if (c.background.isValid()) {
      EXPECT_EQ(session_->view()->backgroundColor(), c.background);
      EXPECT_EQ(session_->titleLabel()->textColor(), c.text);
      EXPECT_EQ(session_->helpText()->textColor(), c.text);
    } else {
      EXPECT_FALSE(session_->titleLabel()->textColor().isValid()) << "the layout's colour stays";
      EXPECT_FALSE(session_->helpText()->textColor().isValid());
    }
    TearDown();
  }
}

// Starting from light and switching to dark, then back to light, checks the restyle in both
// directions on a screen that stays open.
TEST_F(SessionScreenTest, AChangeOfThemeRestylesTheOpenScreen) {
  UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(kLightTheme), kThemeValueKey);
  openSession();
  for (const char* theme : {kDarkTheme, kLightTheme}) {
    SCOPED_TRACE(theme);
    const bool dark = std::string(theme) == kDarkTheme;
    switchThemeOfOpenScreens(*root_, theme);
    EXPECT_EQ(session_->view()->backgroundColor(), dark ? QColor(Qt::black) : QColor(Qt::white));
    for (Label* label : {session_->titleLabel(), session_->helpText(), session_->elapsedLabel()}) {
      EXPECT_EQ(label->textColor(), dark ? QColor(Qt::white) : QColor(Qt::black)) << label->text().toStdString();
    }
    EXPECT_EQ(backgroundColor(session_->cancelButton()), session_->view()->tintColor());
  }
  // The loop changed the theme of the whole application, so an empty theme name is applied before
  // the next test.
  applyApplicationTheme(QString());
}

// Even while mirroring, No leaves the engine unstopped, the screen open and the alert gone.
TEST_F(SessionScreenTest, NoKeepsTheSessionRunning) {
  openSession();
  engine_->mirroring = true;
  confirmStop("No");
  EXPECT_FALSE(closed());
  EXPECT_EQ(engine_->stops, 0);
  EXPECT_EQ(session_->presentedViewController(), nullptr);
}

// With nothing mirrored there is nothing to compile, so Yes closes at once and the armed engine is
// abandoned instead of stopped.
TEST_F(SessionScreenTest, YesWithoutMirroringClosesAtOnceWithoutStopping) {
  openSession();
  startMirroringThisScreen();
  engine_->mirroring = false;  // the sender never got through
  confirmStop("Yes");
  EXPECT_TRUE(closed()) << "no progress phase";
  EXPECT_EQ(engine_->stops, 0);
  EXPECT_EQ(engine_->abandons, 1) << "the armed session is wound down";
  EXPECT_FALSE(session_->sender().isRunning());
  EXPECT_FALSE(processExists(pid_)) << "the sender is gone once the screen has closed";
}

TEST_F(SessionScreenTest, YesWhileMirroringEndsTheSenderThenStopsOnceAndClosesAfterCompiling) {
  QTemporaryDir dir;
  // The sender's TERM trap writes this file, which tells a SIGTERM teardown apart from a kill.
  const QString marker = dir.filePath("teardown");
  // Like lumavex-mirror: SIGTERM makes it tear down (here: leave a mark) and exit.
  openSession(QStringLiteral("trap 'echo teardown > %1; exit 0' TERM; while :; do sleep 0.1; done").arg(marker));
  startMirroringThisScreen();
  EXPECT_EQ(senderPort_, 47000) << "the sender goes to the armed receiver's port";
  engine_->mirroring = true;
  engine_->currentState = RecordingEngine::State::recording;
  bool senderGoneAtStop = false;
  bool tornDownAtStop = false;
  // Runs at the moment the engine is told to stop, recording whether the sender had by then exited
  // and written its mark, which proves the order of the two.
  engine_->onStop = [&] {
    senderGoneAtStop = !processExists(pid_);
    tornDownAtStop = QFile::exists(marker);
  };
  QElapsedTimer clock;
  clock.start();
  confirmStop("Yes");

  // Between the stop and the close the screen shows a progress alert with an animated gray spinner
  // and an empty message.
  auto progress = alertOnSession();
  ASSERT_TRUE(progress);
  EXPECT_EQ(progress->title(), "Compiling Video...");
  EXPECT_EQ(progress->message(), "");
  ASSERT_TRUE(progress->contentViewController());
  auto* spinner = progress->contentViewController()->view()->findChild<ActivityIndicatorView*>();
  ASSERT_NE(spinner, nullptr);
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_EQ(spinner->style(), ActivityIndicatorStyle::Gray);

  ASSERT_TRUE(waitFor([&] { return engine_->stops > 0; }));
  EXPECT_TRUE(senderGoneAtStop) << "the sender had gone before the recording stopped";
  EXPECT_TRUE(tornDownAtStop) << "ended with SIGTERM (its teardown), not killed";
  EXPECT_FALSE(closed()) << "still compiling";

  // The wait allows 10 s, but the close must come at least 3.5 s after Yes was tapped.
  ASSERT_TRUE(waitFor([&] { return closed(); }, 10000));
  EXPECT_GE(clock.elapsed(), 3500);
  drainMainQueue();
  EXPECT_EQ(session_->presentedViewController(), nullptr) << "the progress alert went first";
  EXPECT_EQ(engine_->stops, 1);
  // The abandon is still asked for after the stop; the fake counts it even though a stopped engine
  // has nothing to abandon.
  EXPECT_EQ(engine_->abandons, 1) << "asked, and ignored by an engine that is not armed";
}

// Closing the screen from the root, not through Stop, also ends the sender process.
TEST_F(SessionScreenTest, ClosingTheScreenEndsTheSender) {
  openSession();
  startMirroringThisScreen();
  EXPECT_TRUE(processExists(pid_));
  root_->dismissViewControllerAnimatedCompletion(false);
  drainMainQueue();
  EXPECT_FALSE(session_->sender().isRunning());
  EXPECT_FALSE(processExists(pid_));
}

TEST_F(SessionScreenTest, ASenderThatFailsIsReportedAndCanBeStartedAgain) {
  // The sender writes one line to stderr and exits with 1, which the screen must pass on to the
  // user.
  openSession(QStringLiteral("echo 'lumavex-mirror: cannot open the X11 display :9' >&2; exit 1"));
  Button* mirror = session_->mirrorButton();
  ASSERT_NE(mirror, nullptr);
  session_->refreshStatus();
  EXPECT_TRUE(mirror->isEnabled());
  EXPECT_TRUE(session_->helpText()->text().contains("The receiver \"Lumavex\" is waiting on port 47000."));
  mirror->click();
  // The button stays disabled while a sender runs, and comes back once the failure has been
  // reported.
  EXPECT_FALSE(mirror->isEnabled()) << "one sender at a time";
  const QString expected = QStringLiteral(
      "This screen could not be mirrored: lumavex-mirror ended (exit status 1): lumavex-mirror: cannot open the X11 "
      "display :9. Press Mirror This Screen to try again.");
  // The report joins the exit status, the sender's stderr line and the way to retry.
  ASSERT_TRUE(waitFor([&] { return session_->helpText()->text().contains(expected); }))
      << session_->helpText()->text().toStdString();
  EXPECT_TRUE(mirror->isEnabled());
  mirror->click();
  // A second click after the failure starts a new sender.
  EXPECT_EQ(senderStarts_, 2);
}

TEST_F(SessionScreenTest, NoSenderBeforeTheReceiverListens) {
  // Port 0 stands for a receiver that is not yet listening.
  engine_->port = 0;
  openSession();
  session_->refreshStatus();
  EXPECT_FALSE(session_->mirrorButton()->isEnabled());
  EXPECT_TRUE(session_->helpText()->text().contains("Starting the receiver..."));
  // The action is sent directly because the button is disabled; it still starts no sender and
  // explains why.
  session_->sendAction("mirrorThisScreen");
  EXPECT_EQ(senderStarts_, 0);
  EXPECT_TRUE(session_->helpText()->text().contains("the receiver is not ready yet"));
}

// While the last recording is being finished the screen waits, and it arms the engine again on the
// first refresh that finds it idle.
TEST_F(SessionScreenTest, ASessionOpenedWhileTheLastIsFinishingArmsOnceThatIsDone) {
  engine_->currentState = RecordingEngine::State::finishing;
  openSession();
  EXPECT_EQ(engine_->starts, 1);
  session_->refreshStatus();
  EXPECT_TRUE(session_->helpText()->text().contains("The last recording is still being finished..."));
  EXPECT_FALSE(session_->mirrorButton()->isEnabled());
  EXPECT_FALSE(session_->elapsedLabel()->isVisibleTo(session_->view()));
  engine_->currentState = RecordingEngine::State::idle;
  session_->refreshStatus();
  EXPECT_EQ(engine_->starts, 2);
  EXPECT_EQ(engine_->state(), RecordingEngine::State::armed);
  EXPECT_TRUE(session_->mirrorButton()->isEnabled());
}

// The elapsed label is hidden until recording begins and hidden again once the session ends.
TEST_F(SessionScreenTest, RecordingShowsTheElapsedTime) {
  openSession();
  EXPECT_FALSE(session_->elapsedLabel()->isVisibleTo(session_->view()));
  EXPECT_EQ(session_->titleLabel()->text(), "Start Mirroring");
  engine_->currentState = RecordingEngine::State::recording;
  session_->refreshStatus();
  EXPECT_TRUE(session_->elapsedLabel()->isVisibleTo(session_->view()));
  EXPECT_EQ(session_->elapsedLabel()->text(), "0:00");
  EXPECT_EQ(session_->titleLabel()->text(), "Recording");
  // The screen keeps it up to date by itself.
  engine_->recorded = 1.4;
  // No refreshStatus call here: the label reaches 0:01 from the 1.4 s recorded, within 5 s, on its
  // own.
  ASSERT_TRUE(waitFor([&] { return session_->elapsedLabel()->text() == "0:01"; }, 5000));
  engine_->currentState = RecordingEngine::State::idle;
  session_->refreshStatus();
  EXPECT_FALSE(session_->elapsedLabel()->isVisibleTo(session_->view()));
  EXPECT_TRUE(session_->helpText()->text().contains("The recording session has ended."));
}

// Two refreshes with the sound lost must still say it only once, after the recording line.
TEST_F(SessionScreenTest, DesktopSoundNotRecordedIsSaidOnceWhileTheRecordingGoesOn) {
  openSession();
  engine_->currentState = RecordingEngine::State::recording;
  session_->refreshStatus();
  EXPECT_FALSE(session_->helpText()->text().contains("sound was not recorded"));
  engine_->desktopSoundLost = true;
  session_->refreshStatus();
  session_->refreshStatus();
  const QString text = session_->helpText()->text();
  EXPECT_EQ(text.count("The desktop's sound was not recorded."), 1) << text.toStdString();
  EXPECT_TRUE(text.contains("Lumavex is recording the mirrored screen.")) << text.toStdString();
}

TEST_F(SessionScreenTest, TheTitleAndTheFirstLineFollowTheState) {
  openSession();
  const struct {
    RecordingEngine::State state;
    const char* title;
    const char* firstLine;
  } cases[] = {
      {RecordingEngine::State::armed, "Start Mirroring", "Lumavex is waiting for a screen to record."},
      {RecordingEngine::State::recording, "Recording", "Lumavex is recording the mirrored screen."},
      {RecordingEngine::State::finishing, "Compiling Video", "Lumavex is compiling the video..."},
      {RecordingEngine::State::idle, "Recording Ended", "The recording session has ended."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    engine_->currentState = c.state;
    session_->refreshStatus();
    const QString text = session_->helpText()->text();
    EXPECT_EQ(session_->titleLabel()->text(), c.title);
    // The first paragraph, up to the first blank line, names the state.
    EXPECT_EQ(text.split(QStringLiteral("\n\n")).front(), c.firstLine);
    // How other computers get in is said in the app's own words, never as an environment variable.
    EXPECT_FALSE(text.contains(QStringLiteral("LUMAVEX_"))) << text.toStdString();
  }
}

TEST_F(SessionScreenTest, TheWaitingTextSaysWhetherOtherComputersMayMirror) {
  // For both values of the setting the screen is opened and closed again, so each waiting text
  // comes from a screen opened with that value.
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "not allowed");
    UserDefaults::standardUserDefaults().setBoolForKey(allowed, kAllowOtherComputersKey);
    openSession();
    session_->refreshStatus();
    const QString text = session_->helpText()->text();
    EXPECT_EQ(text.contains(QStringLiteral("other computers on your network may mirror to it")), allowed);
    EXPECT_EQ(text.contains(QStringLiteral("after turning on Allow Other Computers in Settings")), !allowed);
    root_->dismissViewControllerAnimatedCompletion(false);
    drainMainQueue();
  }
  UserDefaults::standardUserDefaults().removeObjectForKey(kAllowOtherComputersKey);
}

// The pause button beside the stop button: usable only while recording; it pauses and resumes
// the engine, its title and the state line say which, and the elapsed time is the engine's
// recorded time, which stands still while paused. The stop confirmation works while paused.
TEST_F(SessionScreenTest, PauseAndResumeFromTheScreen) {
  openSession();
  // The pause button takes the same tint as the stop button and sits on its row, to its left and
  // below the mirror button.
  Button* pause = session_->pauseButton();
  ASSERT_NE(pause, nullptr);
  EXPECT_EQ(backgroundColor(pause), session_->view()->tintColor());
  EXPECT_EQ(pause->text(), "Pause Recording");
  EXPECT_FALSE(pause->isEnabled()) << "nothing to pause while waiting for mirroring";
  EXPECT_EQ(pause->y(), session_->cancelButton()->y()) << "beside Stop Recording";
  EXPECT_LT(pause->x(), session_->cancelButton()->x());
  EXPECT_LT(session_->mirrorButton()->geometry().bottom(), pause->y()) << "below Mirror This Screen, not over it";

  engine_->mirroring = true;
  engine_->currentState = RecordingEngine::State::recording;
  // 65.2 s recorded shows as 1:05 in minutes and seconds.
  engine_->recorded = 65.2;
  session_->refreshStatus();
  ASSERT_TRUE(pause->isEnabled());
  EXPECT_EQ(session_->elapsedLabel()->text(), "1:05");

  const struct {
    const char* press;     // the button's title before the press
    bool paused;           // the engine afterwards
    const char* title;     // the state line afterwards
    const char* after;     // the button's title afterwards
    const char* helpPart;  // what the help text says afterwards
  } presses[] = {
      {"Pause Recording", true, "Paused", "Resume Recording", "Recording is paused"},
      {"Resume Recording", false, "Recording", "Pause Recording", "Lumavex is recording the mirrored screen."},
      {"Pause Recording", true, "Paused", "Resume Recording", "Recording is paused"},
  };
  // Pause, resume, pause again: each press flips the engine and the button's title, and the state
  // line and help text follow it.
  for (const auto& p : presses) {
    SCOPED_TRACE(p.press);
    EXPECT_EQ(pause->text(), p.press);
    pause->click();
    EXPECT_EQ(engine_->paused, p.paused);
    EXPECT_EQ(session_->titleLabel()->text(), p.title);
    EXPECT_EQ(pause->text(), p.after);
    EXPECT_TRUE(session_->helpText()->text().contains(p.helpPart)) << session_->helpText()->text().toStdString();
  }
  // Three presses give two pauses and one resume.
  EXPECT_EQ(engine_->pauses, 2);
  EXPECT_EQ(engine_->resumes, 1);
  // Paused, the recorded time stands still with the engine's; the label shows what it says.
  session_->refreshStatus();
  EXPECT_EQ(session_->elapsedLabel()->text(), "1:05");

  // Stopping while paused: the confirmation, the stop, and no pausing during the stop.
  confirmStop("Yes");
  ASSERT_TRUE(waitFor([&] { return engine_->stops > 0; }));
  session_->refreshStatus();
  EXPECT_FALSE(pause->isEnabled());
  // After the stop the button is disabled, and a click does not resume the engine: resumes stays
  // at 1.
  pause->click();
  EXPECT_EQ(engine_->resumes, 1);
}

TEST(MirrorSenderCommandTest, TheSenderIsFoundBesideTheProgramInEveryLayout) {
  QTemporaryDir root;
  // Writes a small shell file, with or without the owner's execute bit, making its parent folders
  // as needed.
  auto makeProgram = [](const QString& path, bool executable) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.setPermissions(executable ? (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
                                   : (QFile::ReadOwner | QFile::WriteOwner));
  };
  // Installed: side by side in bin/.
  makeProgram(root.filePath("bin/lumavex-mirror"), true);
  // Paths are compared in canonical form because the found path is resolved through any links in
  // the temporary folder.
  EXPECT_EQ(mirrorSenderProgram(root.filePath("bin")), QFileInfo(root.filePath("bin/lumavex-mirror")).canonicalFilePath());
  // Build tree: build/Lumavex/lumavex and build/Tools/lumavex-mirror/lumavex-mirror.
  makeProgram(root.filePath("build/Tools/lumavex-mirror/lumavex-mirror"), true);
  QDir().mkpath(root.filePath("build/Lumavex"));
  // From a build tree, the sender is looked for in Tools/lumavex-mirror next to the program's own
  // folder.
  EXPECT_EQ(mirrorSenderProgram(root.filePath("build/Lumavex")),
            QFileInfo(root.filePath("build/Tools/lumavex-mirror/lumavex-mirror")).canonicalFilePath());
  // The command-line front end in the build tree: build/Tools/lumavex-cli/lumavex-cli.
  QDir().mkpath(root.filePath("build/Tools/lumavex-cli"));
  EXPECT_EQ(mirrorSenderProgram(root.filePath("build/Tools/lumavex-cli")),
            QFileInfo(root.filePath("build/Tools/lumavex-mirror/lumavex-mirror")).canonicalFilePath());
  // Neither, or not executable: not found (no search along PATH).
  makeProgram(root.filePath("other/lumavex-mirror"), false);
  // A file that is not executable counts as not found, as does a folder with no sender at all.
  EXPECT_EQ(mirrorSenderProgram(root.filePath("other")), "");
  EXPECT_EQ(mirrorSenderProgram(root.filePath("nowhere")), "");

  // Without a format the sender only gets the local receiver's address and the screen flag; with
  // one it also gets the size as WxH and the frame rate.
  EXPECT_EQ(mirrorThisScreenArguments(5000), (QStringList{"--to", "127.0.0.1:5000", "--screen"}));
  // With the session's format, the sender sends the movie's size and rate.
  EXPECT_EQ(mirrorThisScreenArguments(5000, SenderFormat{1920, 1080, 60}),
            (QStringList{"--to", "127.0.0.1:5000", "--screen", "--size", "1920x1080", "--fps", "60"}));
}

}  // namespace
}  // namespace lumavex::testing
