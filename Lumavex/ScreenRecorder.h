// ScreenRecorder: the recording engine. One shared object that arms a recording session (the
// microphone and, when asked for, the desktop's sound beside it) and keeps the one current session, tells the front ends what happened, and keeps every merge
// still running. Each recording is one RecordingSession, which runs its steps from arming to the
// exported movie on its own thread (RecordingSession.h lists them); this class starts it, stops
// or abandons it when asked, and handles its one result on the main queue.
//
// Threads: the screens (and lumavex-cli) call startRecordingScreen, stopRecordingScreen,
// abandonRecordingScreen, isMirroring and isRecording on the main thread (stop may come from
// any thread). The session's thread calls the delegate methods below; the session's result and
// the recovery's export result run on the main queue (the Qt event loop). The engine tells the
// front ends what happened through the notifications below, posted on the thread where it
// happened.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FrameLoop.h"
#include "MovieWriter.h"
#include "RecordingEngine.h"
#include "RecordingMerge.h"
#include "RecordingSession.h"
#include "RecordingSettings.h"
#include "RouteDiscoveryController.h"

namespace lumavex {

class ExportSession;
struct Notification;

// Posted when the writer is set up and the microphone runs (on the session's thread).
inline constexpr const char* kScreenRecorderDidStartRecordingNotification = "ScreenRecorderDidStartRecording";
// Posted when the session is being ended by a failure; user info "description". A failure while
// recording still finishes and exports what was recorded.
inline constexpr const char* kScreenRecorderSessionDidFailNotification = "ScreenRecorderSessionDidFail";
// Posted when the microphone cannot be recorded (no recorder for the settings, or its file could
// not be written); the recording goes on and its movie is finished without the microphone
// track. User info "description".
inline constexpr const char* kScreenRecorderMicrophoneDidFailNotification = "ScreenRecorderMicrophoneDidFail";
// Posted when the desktop's sound cannot be recorded (no sound server, no monitor source, a
// monitor lost while recording, its file not written), at most once per recording; the movie is
// finished with what could be recorded. User info "description".
inline constexpr const char* kScreenRecorderDesktopSoundDidFailNotification = "ScreenRecorderDesktopSoundDidFail";
// Posted on the main thread once the export's result has been handled; user info "path" (the
// final movie), "status" (ExportSessionStatus as an integer), "error", "microphoneDuration"
// (seconds of the microphone recording), "intermediatePath" and "recovered" (true for a recording
// finished at launch by recoverInterruptedRecording).
inline constexpr const char* kScreenRecorderExportDidFinishNotification = "ScreenRecorderExportDidFinish";
// Posted when a session has been wound down completely (after a reset, an abandon or a failure
// before recording): no receiver, no observer, no session values are left.
inline constexpr const char* kScreenRecorderDidBecomeIdleNotification = "ScreenRecorderDidBecomeIdle";

// A recording whose files the engine is still writing or merging: what the library must leave
// alone, and what it shows in their place.
struct RecordingInProgress {
  std::string name;                     // the recording's name (the final movie is name.mov)
  std::vector<std::string> paths;       // its intermediate movie and sound files, where known
  std::optional<float> exportProgress;  // 0 to 1 while merging; none while still recording
};

class ScreenRecorder : public RecordingSessionDelegate, public RouteDiscoveryDelegate {
 public:
  // What the front ends see: the current session's state (idle once its movie is being merged).
  using State = RecordingEngine::State;
  using Statistics = RecordingStatistics;

  static ScreenRecorder& sharedRecorder();

  // Arms a session: microphone prepared, capture size and frame rate read, the receiver started
  // on the global queue, the route-change observer registered. Returns at once. A session that
  // is still armed is wound down first; while one records or finishes, nothing happens.
  void startRecordingScreen();
  // Ends the recording: badge and idle timer restored, isRecording false, microphone stopped;
  // the session's thread then finishes, merges and exports the movie. While armed it leaves the
  // session armed.
  void stopRecordingScreen();
  // Winds down a session that never began recording (its screen closed before mirroring):
  // receiver destroyed, observer removed, session values cleared. Does nothing otherwise.
  void abandonRecordingScreen();
  // The route-change handler. The mirroring route of the session's own receiver reaches the
  // session directly; any other route change (headphones, a category change) is a stop.
  void recordingStateChanged(const Notification& notification);

  // Pauses and resumes the recording under way: while paused no picture and no sound is
  // recorded, mirroring goes on, and the movie continues after the resume with no gap. Any
  // thread, any order, any moment: each returns false and changes nothing when there is nothing
  // to pause (no recording yet, or a stop asked for) or to resume. A stop while paused finishes
  // the movie where the pause began.
  bool pauseRecording();
  bool resumeRecording();
  bool isPaused() const;
  // Seconds recorded so far in the current session (the time spent paused left out); 0 while
  // none records.
  double recordedSeconds() const;

  bool isMirroring();
  bool isRecording() const;

  void routeDiscoveryDidChangeRoutes(const std::set<std::string>& routes) override;

  void setupAudio();
  // Removes the files a finished recording made (RecordingFiles), by exact name.
  void removeTemporaryFiles(const std::vector<std::string>& paths);

  // The screens park their haptic generator here until it has fired; the engine never reads it.
  std::shared_ptr<void> feedbackGenerator;

  // Diagnostics for the front ends and tests.
  State state() const;
  uint16_t receiverControlPort();  // 0 until the receiver listens
  // What a sender on this machine is asked to send for the current session (none when idle).
  std::optional<SenderFormat> senderFormat() const;
  Statistics statistics() const;   // of the current session, or of the last one
  std::string lastFailure() const;  // the last failure's description, empty if none
  uint64_t sessionGeneration() const;
  // The output settings the last writer was set up with (none before the first).
  std::optional<VideoOutputSettings> lastVideoOutputSettings() const;
  // True while a session exists or an export is still running: a program that quits waits for it.
  bool hasUnfinishedWork() const;

  // At launch: finishes a recording whose process died before its export completed (found in
  // the recording lock's note while no process holds the lock) into its final movie, and
  // removes its leftovers. Returns the recording's name when an export was started; its result
  // comes as kScreenRecorderExportDidFinishNotification with "recovered" true. Main thread.
  std::optional<std::string> recoverInterruptedRecording();
  // The session being recorded (if any) and every merge still running, read-only. Any thread;
  // kScreenRecorderExportDidFinishNotification tells when a merge has ended.
  std::vector<RecordingInProgress> recordingsInProgress() const;

 private:
  ScreenRecorder() = default;

  void recordingSessionWillStartReceiver(RecordingSession& session) override;
  void recordingSessionDidStartRecording(RecordingSession& session) override;
  void recordingSessionMicrophoneDidFail(RecordingSession& session, const std::string& description) override;
  void recordingSessionDesktopSoundDidFail(RecordingSession& session, const std::string& description) override;
  void recordingSessionDidFail(RecordingSession& session, const std::string& description) override;
  void recordingSessionDidFinishMovie(RecordingSession& session, bool merging) override;
  void recordingSessionDidEnd(const std::shared_ptr<RecordingSession>& session,
                              const RecordingResult& result) override;

  bool exportHoldsLock() const;
  std::shared_ptr<RecordingSession> currentSession() const;
  // The end of the current session's part as the current one: its values kept for the
  // diagnostics, the recording name cleared, the observer removed, DidBecomeIdle posted.
  void cleanupAndReset(RecordingSession& session);
  void endSessionWithFailure(const std::shared_ptr<RecordingSession>& session, const std::string& description);
  void windDown(RecordingSession& session);
  void noteFailure(const char* notification, const std::string& description);
  void handleExportResult(ExportSession* session, const std::string& intermediatePath, const std::string& finalPath,
                          double microphoneSeconds);

  mutable std::mutex mutex_;  // taken before any lock of the session, never while joining
  std::shared_ptr<RecordingSession> session_;                 // guarded by mutex_
  uint64_t generation_ = 0;                                    // guarded by mutex_: one per session
  Statistics lastStatistics_;                                  // guarded by mutex_
  std::string lastFailure_;                                    // guarded by mutex_
  std::optional<VideoOutputSettings> lastVideoSettings_;       // guarded by mutex_
  struct RunningExport {
    std::shared_ptr<ExportSession> session;  // null while a session's merge is being prepared
    std::unique_ptr<RecordingLock> lock;  // the recording's lock, let go when the export is done
    bool recovered = false;               // the export of a recording recovered at launch
    RecordingInProgress recording;        // what the library leaves alone and shows as merging
    std::shared_ptr<RecordingSession> owner;  // the session merging it (it holds the lock until its result)
  };
  std::vector<RunningExport> exports_;                         // guarded by mutex_: running exports
};

}  // namespace lumavex
