// APViewController ("guideVC"): the screen on display while a recording session runs. On load it
// arms the engine; "Mirror This Screen" starts this desktop's sender (lumavex-mirror) into the
// armed receiver at the movie's size and rate. The title and the help text's first line follow
// the state: waiting (with how another computer can mirror to it, as "Allow Other Computers"
// says), recording (with the time recorded so far), paused, compiling, ended; a sender that
// failed is reported below. The pause button pauses and resumes the recording. The stop button
// confirms and stops, with a short "Compiling Video..." phase before the screen closes. Main
// thread only.
//
// The screen owns the sender: it is ended (TEARDOWN first) on stop, when the screen goes away and
// when the application quits. A session still waiting for mirroring when the screen goes away is
// wound down.
#pragma once

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "MirrorSender.h"
#include "RecordingEngine.h"
#include "ViewController.h"

namespace lumavex {

class Button;
class Label;

class APViewController : public ViewController {
 public:
  using SenderCommandFactory = std::function<std::optional<SenderCommand>(uint16_t port, QString* whyNot)>;

  // How long "Compiling Video..." stays up before the screen closes.
  static constexpr int kCompilingMilliseconds = 3500;

  APViewController();
  ~APViewController() override;

  // How the sender for "Mirror This Screen" is made (mirrorThisScreenCommand with the engine's
  // sender format by default). The
  // engine is sharedRecordingEngine() as it was when the screen was made.
  void setSenderCommandFactory(SenderCommandFactory factory) { senderCommand_ = std::move(factory); }

  Label* titleLabel();
  Label* helpText();
  Button* cancelButton();
  Button* mirrorButton();
  Label* elapsedLabel();
  Button* pauseButton();
  MirrorSender& sender() { return sender_; }

  void viewDidLoad() override;
  void themeDidChange() override;
  void viewDidDisappear(bool animated) override;

  // The stop button: "Done" confirmation, then the stop.
  void dismissVC();
  // Ends the stop phase: the progress alert goes, then the screen.
  void dismissSavingAlertController();
  // Starts this desktop's sender into the armed receiver.
  void mirrorThisScreen();
  // The pause button: pauses the recording, or resumes it when paused.
  void togglePause();
  // Brings the help text, the mirror button and the elapsed time up to date with the engine.
  void refreshStatus();

 private:
  void applyThemeColors();
  void stopConfirmed();
  void showSenderProblem(const QString& reason);
  void endSession();
  void stopEngine();

  std::shared_ptr<RecordingEngine> engine_;
  SenderCommandFactory senderCommand_;
  MirrorSender sender_;
  QTimer statusTimer_;
  QString baseTitle_;
  QString baseHelpText_;
  QString problem_;                        // the last sender or session problem, shown in the help text
  bool recording_ = false;  // the engine has been seen recording in this session
  bool stopping_ = false;
  bool waitingForLastRecording_ = false;  // the engine was still busy with the last recording
  bool sessionEnded_ = false;
  bool engineStopped_ = false;
  bool otherComputersAllowed_ = false;  // other computers may mirror to the armed receiver
};

}  // namespace lumavex
