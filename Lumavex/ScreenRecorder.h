// ScreenRecorder: the recording engine. One shared object that arms a session (microphone
// prepared, receiver advertised), starts writing when the route change of a beginning mirroring
// session arrives, runs the frame loop on that notification's thread, and on stop finishes the
// intermediate movie and merges it with the microphone into the final movie.
//
// Threads: the screens (and lumavex-cli) call startRecordingScreen, stopRecordingScreen,
// abandonRecordingScreen, isMirroring and isRecording on the main thread (stop may come from
// any thread). The route-change thread runs the writer set-up and the whole frame loop; the
// high-priority global queue runs the receiver start and the reset; the main queue (the Qt
// event loop) runs mergeAudio and the export result. The engine tells the front ends what
// happened through the notifications below, posted on the thread where it happened.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AudioRecorder.h"
#include "MediaTime.h"
#include "MovieWriter.h"
#include "RouteDiscoveryController.h"

struct air;

namespace lumavex {

class ExportSession;
class MovieWriter;
class MovieWriterInput;
class PixelBufferAdaptor;

// Posted when the writer is set up and the microphone runs (on the route-change thread).
inline constexpr const char* kScreenRecorderDidStartRecordingNotification = "ScreenRecorderDidStartRecording";
// Posted when an invariant failed and the session is being ended; user info "description".
inline constexpr const char* kScreenRecorderSessionDidFailNotification = "ScreenRecorderSessionDidFail";
// Posted on the main thread once the export's result has been handled; user info "path" (the
// final movie), "status" (ExportSessionStatus as an integer), "error", "microphoneDuration"
// (seconds of the microphone recording) and "intermediatePath".
inline constexpr const char* kScreenRecorderExportDidFinishNotification = "ScreenRecorderExportDidFinish";
// Posted when a session has been wound down completely (after a reset, an abandon or a failure
// before recording): no receiver, no observer, no session values are left.
inline constexpr const char* kScreenRecorderDidBecomeIdleNotification = "ScreenRecorderDidBecomeIdle";

// The device identifier the receiver announces, and its service name.
inline constexpr uint8_t kScreenRecorderDeviceIdentifier[6] = {0xBC, 0x92, 0x6B, 0x0A, 0x29, 0x57};
inline constexpr const char* kScreenRecorderServiceName = "Lumavex";

// A recording whose files the engine is still writing or merging: what the library must leave
// alone, and what it shows in their place.
struct RecordingInProgress {
  std::string name;                     // the recording's name (the final movie is name.mov)
  std::vector<std::string> paths;       // its intermediate movie and microphone file, where known
  std::optional<float> exportProgress;  // 0 to 1 while merging; none while still recording
};

class ScreenRecorder : public AudioRecorderDelegate, public RouteDiscoveryDelegate {
 public:
  enum class State { idle, armed, recording, finishing };

  // What the frame loop did in the current or last session (diagnostics, benchmarks).
  struct Statistics {
    uint64_t framesAppended = 0;     // appends, repeated pictures included (the frame counter)
    uint64_t picturesReceived = 0;   // new pictures pulled from the receiver
    uint64_t picturesAppended = 0;   // new pictures that reached the movie at least once
    uint64_t picturesSuperseded = 0; // new pictures replaced by a newer one before any append
    uint64_t picturesSkipped = 0;    // pictures whose conversion failed
  };

  static ScreenRecorder& sharedRecorder();

  // Arms a session: microphone prepared, capture size and frame rate read, the receiver started
  // on the global queue, the route-change observer registered. Returns at once. A session that
  // is still armed is wound down first; while one records or finishes, nothing happens.
  void startRecordingScreen();
  // Ends the recording: badge and idle timer restored, isRecording false, microphone stopped
  // (its callback then finishes the movie). While armed it leaves the session armed.
  void stopRecordingScreen();
  // Winds down a session that never began recording (its screen closed before mirroring):
  // receiver destroyed, observer removed, session values cleared. Does nothing otherwise.
  void abandonRecordingScreen();
  // The route-change handler.
  void recordingStateChanged();

  bool isMirroring();
  bool isRecording() const { return isRecording_.load(); }
  void setIsRecording(bool recording) { isRecording_.store(recording); }

  void audioRecorderDidFinishRecordingSuccessfully(AudioRecorder& recorder, bool successfully) override;
  void routeDiscoveryDidChangeRoutes(const std::set<std::string>& routes) override;

  void cleanupAndReset();
  void setupAudio();
  void mergeAudio();
  // Removes the given intermediate movie and every WAV file of the documents folder.
  void removeTemporaryFiles(const std::string& intermediateMoviePath);

  // The screens park their haptic generator here until it has fired; the engine never reads it.
  std::shared_ptr<void> feedbackGenerator;

  // Diagnostics for the front ends and tests.
  State state() const;
  uint16_t receiverControlPort();  // 0 until the receiver listens
  Statistics statistics() const;
  std::string lastFailure() const;  // the last invariant's description, empty if none
  uint64_t sessionGeneration() const;
  // The output settings the last writer was set up with (none before the first).
  std::optional<VideoOutputSettings> lastVideoOutputSettings() const;
  // The session being recorded (if any) and every merge still running, read-only. Any thread;
  // kScreenRecorderExportDidFinishNotification tells when a merge has ended.
  std::vector<RecordingInProgress> recordingsInProgress() const;

 private:
  ScreenRecorder() = default;
  void startReceiver(double displayWidth, double displayHeight, double fps, uint64_t generation);
  bool claimRecording();
  void setUpWriter();
  void runFrameLoop();
  void finishLoop();
  void endSessionWithFailure(const std::string& description);
  void windDown();
  void handleExportResult(ExportSession* session, const std::string& intermediatePath, const std::string& finalPath,
                          double microphoneSeconds);
  void postIdle();

  std::atomic<bool> isRecording_{false};

  // Lock order: recorderMutex_, then mutex_, then airMutex_. None is held while joining a thread.
  mutable std::mutex mutex_;
  std::condition_variable loopEnded_;
  State state_ = State::idle;               // guarded by mutex_
  uint64_t generation_ = 0;                 // guarded by mutex_: one per session
  bool loopRunning_ = false;                // guarded by mutex_
  double width_ = 0, height_ = 0, fps_ = 0; // guarded by mutex_
  std::optional<std::string> videoName_;    // guarded by mutex_
  std::optional<std::string> videoOutPath_; // guarded by mutex_
  std::optional<std::string> audioOutPath_; // guarded by mutex_
  std::shared_ptr<MovieWriter> videoWriter_;       // guarded by mutex_
  std::shared_ptr<MovieWriterInput> writerInput_;  // guarded by mutex_
  std::unique_ptr<PixelBufferAdaptor> adaptor_;    // frame loop thread only, between set-up and loop end
  Statistics statistics_;                   // guarded by mutex_
  std::string lastFailure_;                 // guarded by mutex_
  std::optional<VideoOutputSettings> lastVideoSettings_;  // guarded by mutex_
  struct RunningExport {
    std::shared_ptr<ExportSession> session;
    RecordingInProgress recording;
  };
  std::vector<RunningExport> exports_;      // guarded by mutex_

  // The microphone recorder's calls come from several threads; they take turns here.
  std::mutex recorderMutex_;
  std::shared_ptr<AudioRecorder> audioRecorder_;  // guarded by recorderMutex_

  mutable std::mutex airMutex_;
  ::air* air_ = nullptr;  // guarded by airMutex_ (the frame loop uses its own copy while it runs)
};

}  // namespace lumavex
