// RecordingSession: one recording, from the moment it is armed to its exported movie, run from
// start to finish by the one thread it owns ("recording"). The steps, in order, all in run():
//
//   1. arm        the receiver is created and advertised (its route callback wakes this thread);
//                 the display is kept awake. A control connection that ends before mirroring
//                 began leaves a receiver that takes no other: a fresh one is armed.
//   2. wait       until mirroring begins (armed -> recording) or the session is abandoned.
//   3. set up     the intermediate movie and its writer; the sound recorders (the microphone and,
//                 when asked for, the desktop's sound) start.
//   4. loop       pictures from the receiver into the movie (MirroredStreamLoop: pass-through or
//                 decode-and-encode) until the stop, the end of mirroring or a failure.
//   5. end        recording -> finishing: the sound recorders stop and their files complete; the
//                 receiver goes; the movie is finished.
//   6. merge      finishing -> merging: the movie and the sound files become a composition.
//   7. export     the final movie is written, on this thread.
//   8. result     one queued call on the main queue hands the outcome to the delegate -> ended.
//
// A failure before step 4 winds the session down (its resources released, merging skipped) and
// goes to step 8; a failure from step 4 on still finishes, merges and exports what was recorded.
// While recording (step 4) the session may be paused and resumed: the writer and the microphone
// then record nothing, mirroring goes on, and the movie continues after the resume with no gap.
// A stop while paused ends the recording where the pause began.
//
// From a stop to the exported movie there are two hand-offs: the stop wakes this thread, and
// the result goes to the main queue.
//
// Threads: start, requestStop, pause, resume, abandon and the queries from any thread (abandon and
// the destructor never from the session's own thread). The delegate is called on the session's
// thread unless said otherwise, never with a lock of the session held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "AudioRecorder.h"
#include "FrameLoop.h"
#include "MirroredStreamLoop.h"
#include "MovieWriter.h"
#include "RecordingLock.h"
#include "RecordingMerge.h"
#include "SessionSettings.h"
#include "air.h"

namespace lumavex {

class ExportSession;

// The device identifier the receiver announces, and its service name.
inline constexpr uint8_t kScreenRecorderDeviceIdentifier[6] = {0xBC, 0x92, 0x6B, 0x0A, 0x29, 0x57};
inline constexpr const char* kScreenRecorderServiceName = "Lumavex";

class RecordingSession;

// How a session ended, handed to the delegate on the main queue.
struct RecordingResult {
  // Null when nothing was exported: the session was wound down before recording, its movie
  // never began, or no export session could be made.
  std::shared_ptr<ExportSession> exportSession;
  std::string intermediatePath;
  std::string finalPath;
  double microphoneSeconds = 0;
};

// What a session tells its owner. Called without any lock of the session held.
class RecordingSessionDelegate {
 public:
  virtual ~RecordingSessionDelegate() = default;
  // Step 1, before the receiver is created.
  virtual void recordingSessionWillStartReceiver(RecordingSession& session) = 0;
  // Step 3 is done: the writer is set up and the microphone runs.
  virtual void recordingSessionDidStartRecording(RecordingSession& session) = 0;
  // The microphone stopped recording before the end (its file could not be written): the
  // recording goes on and is finished without the microphone track. On the recorder's thread.
  virtual void recordingSessionMicrophoneDidFail(RecordingSession& session, const std::string& description) = 0;
  // The desktop's sound could not be recorded (no sound server or monitor, a monitor lost while
  // recording, its file not written): the recording goes on, and its movie holds what was
  // recorded of it, if anything. Told at most once per session, on the thread that found it.
  virtual void recordingSessionDesktopSoundDidFail(RecordingSession& session, const std::string& description) {
    (void)session, (void)description;
  }
  // Something broke. Before recording the session is wound down; while recording, what was
  // recorded is finished and exported.
  virtual void recordingSessionDidFail(RecordingSession& session, const std::string& description) = 0;
  // Step 5 is done: the intermediate movie is finished (or failed to finish). `merging`: it
  // began, so the merge and export follow on the session's thread.
  virtual void recordingSessionDidFinishMovie(RecordingSession& session, bool merging) = 0;
  // Step 8, on the main thread: the session's last word. The session's thread has nothing left
  // to do; letting go of the session joins it.
  virtual void recordingSessionDidEnd(const std::shared_ptr<RecordingSession>& session,
                                      const RecordingResult& result) = 0;
};

class RecordingSession : public AudioRecorderDelegate, public std::enable_shared_from_this<RecordingSession> {
 public:
  // The session's one state, read by everyone.
  enum class State { armed, recording, finishing, merging, ended };

  RecordingSession(const SessionSettings& settings, RecordingSessionDelegate& delegate);
  ~RecordingSession() override;
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  const SessionSettings& settings() const { return settings_; }
  State state() const { return state_.load(); }

  // The lock that makes this the one recording of the user. The session notes its recording in
  // it once the writer has started, holds it through the export and hands it on (takeLock).
  void setLock(std::unique_ptr<RecordingLock> lock);
  std::unique_ptr<RecordingLock> takeLock();
  // The microphone recorder (null when none could be created) and the path of its file.
  void setMicrophone(std::shared_ptr<AudioRecorder> recorder, const std::string& audioOutPath);
  // The desktop-sound recorder (null: not recorded) and the path of its file. It is prepared,
  // started and stopped with the microphone.
  void setDesktopSound(std::shared_ptr<AudioRecorder> recorder, const std::string& path);

  // Starts the session's thread at step 1. Once, on a session owned by a shared_ptr.
  void start();
  // Asks the recording to end (recording -> finishing) and stops the sound recorders; the session's
  // thread then finishes, merges and exports. While armed the session stays armed.
  void requestStop();
  // Ends a session that is still armed: its thread is woken and joined, and everything it
  // holds is released. False (nothing done) in any other state.
  bool abandon();

  bool isMirroring();
  uint16_t receiverControlPort();

  // Pauses a recording (step 4) that has not been asked to stop: the writer and the microphone
  // take nothing more until resume. False (nothing changes) otherwise, also when already paused.
  bool pause();
  // Resumes a paused recording; false when it is not paused (or has been asked to stop).
  bool resume();
  bool isPaused() const;

  // The recording's files (known from step 3) and the recorded length: from the
  // microphone's start to the stop (or, while recording, to now), less the time spent paused.
  std::string videoName() const;
  std::string videoOutPath() const;
  std::string audioOutPath() const;
  std::string desktopSoundPath() const;
  double recordedSeconds() const;
  // The export's progress while merging (0 before it began).
  float exportProgress() const;

  RecordingStatistics statistics() const;
  std::optional<VideoOutputSettings> videoOutputSettings() const;

  void audioRecorderDidFinishRecordingSuccessfully(AudioRecorder& recorder, bool successfully) override;
  bool audioRecorderInputDidFail(AudioRecorder& recorder, const std::string& description,
                                 double secondsCaptured) override;

 private:
  using Clock = std::chrono::steady_clock;
  // Where a sound recorder's file is: absent or never started, recording, or finished (whole or
  // broken).
  enum class SoundFile { idle, recording, recorded, broken };

  void run();
  void startReceiver();
  bool waitForMirroring();
  void setUpWriter();
  void stopSoundRecorders();
  void finishMovie();
  void desktopSoundFailed(const std::string& description);
  bool desktopSoundRecordedLocked() const;
  RecordingResult mergeAndExport();
  void release();
  void postResult(RecordingResult result);

  static void receiverRouteChanged(air_route_event event, void* context);
  void setState(State state);
  void writeNoteLocked();

  const SessionSettings settings_;
  RecordingSessionDelegate& delegate_;

  // Lock order: mutex_, then airMutex_. Neither is held while joining a thread, destroying the
  // receiver or calling the delegate.
  mutable std::mutex mutex_;
  std::condition_variable changed_;                // signalled under mutex_ on every change below
  std::atomic<State> state_{State::armed};         // written under mutex_, read anywhere
  std::deque<air_route_event> routeEvents_;        // guarded by mutex_: the receiver's news, unread
  std::shared_ptr<AudioRecorder> microphone_;      // guarded by mutex_
  std::string audioOutPath_;                       // guarded by mutex_
  SoundFile microphoneState_ = SoundFile::idle;    // guarded by mutex_
  // The desktop's sound, beside the microphone.
  std::shared_ptr<AudioRecorder> desktopSound_;     // guarded by mutex_
  std::string desktopSoundPath_;                    // guarded by mutex_
  SoundFile desktopSoundState_ = SoundFile::idle;   // guarded by mutex_
  bool desktopSoundCaptured_ = true;                // guarded by mutex_: false when its input never opened
  bool desktopSoundFailureTold_ = false;            // guarded by mutex_: its failure is told once
  Clock::time_point recordStart_;                  // guarded by mutex_
  std::optional<Clock::time_point> recordStop_;    // guarded by mutex_
  std::optional<Clock::time_point> pausedSince_;   // guarded by mutex_: paused, since then
  Clock::duration pausedBefore_{};                 // guarded by mutex_: the earlier pauses' length
  std::string videoName_;                          // guarded by mutex_
  std::string videoOutPath_;                       // guarded by mutex_
  std::shared_ptr<MovieWriter> writer_;            // guarded by mutex_
  std::shared_ptr<MovieWriterInput> input_;        // guarded by mutex_
  std::optional<VideoOutputSettings> videoSettings_;  // guarded by mutex_
  std::unique_ptr<RecordingLock> lock_;            // guarded by mutex_
  std::shared_ptr<MirroredStreamLoop> frameLoop_;  // guarded by mutex_: set by setUpWriter
  std::shared_ptr<ExportSession> export_;          // guarded by mutex_: while merging

  mutable std::mutex airMutex_;
  ::air* air_ = nullptr;  // guarded by airMutex_; replaced and destroyed only by the session's thread

  std::thread thread_;  // started by start(), joined by abandon() or the destructor
};

}  // namespace lumavex
