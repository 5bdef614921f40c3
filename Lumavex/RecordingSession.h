// RecordingSession: one recording, from the moment it is armed to its finished intermediate
// movie. It owns everything the recording needs: the settings read once at arming, the receiver,
// the microphone recorder, the movie writer, and the loop thread that pulls pictures and then
// ends the recording. ScreenRecorder keeps one session at a time and talks to the screens.
//
// States: armed (receiver advertised, microphone prepared) -> recording (writer set up, loop
// thread running) -> finishing (the loop has ended; the microphone and the video are finished
// together) -> ended. A session that never records is wound down from armed to ended. While
// recording it may be paused and resumed: the writer and the microphone then record nothing,
// mirroring goes on, and the movie continues after the resume with no gap.
//
// Threads: arming and winding down on the caller's thread (the main thread); startReceiver on the
// high-priority global queue; claimRecording, setUpWriter and startFrameLoop on the route-change
// thread; requestStop, pause, resume and the queries from any thread. The loop thread is started by
// startFrameLoop, named "frame-loop", and joined by the destructor, which must not run on it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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
#include "SessionSettings.h"

struct air;

namespace lumavex {

// The device identifier the receiver announces, and its service name.
inline constexpr uint8_t kScreenRecorderDeviceIdentifier[6] = {0xBC, 0x92, 0x6B, 0x0A, 0x29, 0x57};
inline constexpr const char* kScreenRecorderServiceName = "Lumavex";

class RecordingSession;

// What a session tells its owner. Called without any lock of the session held.
class RecordingSessionDelegate {
 public:
  virtual ~RecordingSessionDelegate() = default;
  // The microphone stopped recording before the end (its file could not be written): the
  // recording goes on and is finished without the microphone track. On the recorder's thread.
  virtual void recordingSessionMicrophoneDidFail(RecordingSession& session, const std::string& description) = 0;
  // Something broke while recording; what was recorded is being finished. On the loop thread.
  virtual void recordingSessionDidFail(RecordingSession& session, const std::string& description) = 0;
  // The intermediate movie is finished (or failed to finish): time to merge. On the writer's
  // thread; the session must not be destroyed there.
  virtual void recordingSessionDidFinishMovie(RecordingSession& session) = 0;
};

class RecordingSession : public AudioRecorderDelegate {
 public:
  enum class State { armed, recording, finishing, ended };

  RecordingSession(const SessionSettings& settings, RecordingSessionDelegate& delegate);
  ~RecordingSession() override;
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  const SessionSettings& settings() const { return settings_; }
  State state() const;

  // The lock that makes this the one recording of the user. The session notes its recording in
  // it once the writer has started, and hands it on to the export (takeLock).
  void setLock(std::unique_ptr<RecordingLock> lock);
  std::unique_ptr<RecordingLock> takeLock();

  // The microphone recorder (null when none could be created) and the path of its file.
  void setMicrophone(std::shared_ptr<AudioRecorder> recorder, const std::string& audioOutPath);
  // The receiver-start block's own part: creates and keeps the receiver unless the session was
  // wound down meanwhile, then keeps the display awake. Throws InvariantFailure.
  void startReceiver();
  bool isMirroring();
  uint16_t receiverControlPort();

  // Armed -> recording; false in any other state.
  bool claimRecording();
  // The writer set-up: the intermediate movie for the recording name, its writer started, the
  // microphone recording. Throws InvariantFailure, also when the writer cannot start writing.
  void setUpWriter();
  // Starts the loop thread: the frame loop, then the end of the recording.
  void startFrameLoop();

  // Asks the recording to end: isRecording false and the microphone stopped. The loop thread
  // then finishes the movie. While armed, the session stays armed.
  void requestStop();
  bool isRecording() const { return isRecording_.load(); }
  void setIsRecording(bool recording) { isRecording_.store(recording); }

  // Pauses a recording whose writer is set up and that has not been asked to stop: the writer
  // and the microphone take nothing more until resume. False (nothing changes) otherwise, also
  // when already paused. A stop while paused ends the recording where the pause began.
  bool pause();
  // Resumes a paused recording; false when it is not paused (or has been asked to stop).
  bool resume();
  bool isPaused() const;

  // Ends a session that is not recording: the receiver destroyed, a writer that started
  // cancelled, the microphone released. Does nothing once recording has begun.
  void windDown();

  // For the merge, once the movie is finished.
  std::string videoName() const;
  std::string videoOutPath() const;
  std::string audioOutPath() const;
  // True when the microphone file holds the whole recording.
  bool microphoneRecorded() const;
  // True once the intermediate movie has begun (what was written of it is kept and merged);
  // false when its writer never started (a movie that could not be created): nothing to merge.
  bool movieWritten() const;
  // The recorded length: from the microphone's start to the stop (or, while recording, to now),
  // less the time spent paused.
  double recordedSeconds() const;

  RecordingStatistics statistics() const;
  std::optional<VideoOutputSettings> videoOutputSettings() const;

  void audioRecorderDidFinishRecordingSuccessfully(AudioRecorder& recorder, bool successfully) override;

 private:
  using Clock = std::chrono::steady_clock;

  void runRecording();
  void finishRecording();
  void stopMicrophone();
  ::air* takeReceiver();
  void writeNoteLocked();

  const SessionSettings settings_;
  RecordingSessionDelegate& delegate_;
  std::atomic<bool> isRecording_{false};

  // Lock order: mutex_, then airMutex_. Neither is held while joining a thread, destroying the
  // receiver or calling the delegate.
  mutable std::mutex mutex_;
  std::condition_variable microphoneFinished_;
  State state_ = State::armed;                   // guarded by mutex_
  std::shared_ptr<AudioRecorder> microphone_;     // guarded by mutex_
  std::string audioOutPath_;                      // guarded by mutex_
  bool microphoneRunning_ = false;                // guarded by mutex_: record() started it
  bool microphoneDone_ = false;                   // guarded by mutex_: its finish call came
  bool microphoneOk_ = false;                     // guarded by mutex_: and it wrote the whole file
  Clock::time_point recordStart_;                 // guarded by mutex_
  std::optional<Clock::time_point> recordStop_;   // guarded by mutex_
  std::optional<Clock::time_point> pausedSince_;  // guarded by mutex_: paused, since then
  Clock::duration pausedBefore_{};                // guarded by mutex_: the earlier pauses' length
  std::string videoName_;                         // guarded by mutex_
  std::string videoOutPath_;                      // guarded by mutex_
  std::shared_ptr<MovieWriter> writer_;           // guarded by mutex_
  std::shared_ptr<MovieWriterInput> input_;       // guarded by mutex_
  std::optional<VideoOutputSettings> videoSettings_;  // guarded by mutex_
  std::unique_ptr<RecordingLock> lock_;           // guarded by mutex_
  std::shared_ptr<MirroredStreamLoop> frameLoop_; // guarded by mutex_: set by setUpWriter
  bool loopStarted_ = false;                      // guarded by mutex_

  mutable std::mutex airMutex_;
  ::air* air_ = nullptr;  // guarded by airMutex_ (the loop uses it until it has ended)

  std::thread loopThread_;  // guarded by mutex_: started by startFrameLoop, joined by the destructor
};

}  // namespace lumavex
