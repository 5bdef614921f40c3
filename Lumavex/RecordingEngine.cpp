/*
 * Adapts the process-wide ScreenRecorder to the RecordingEngine interface and keeps the slot that
 * picks which engine new session screens get. The adapter passes each control and query call
 * straight to the shared recorder. It builds the two failure reports itself from the recorder's
 * notifications, under a mutex, because those notifications can arrive on another thread.
 * startRecordingScreen resets both reports before a session begins. sharedRecordingEngine reads
 * the slot, and setSharedRecordingEngine replaces it.
 */
#include "RecordingEngine.h"

#include <mutex>

#include "NotificationCenter.h"
#include "ScreenRecorder.h"

namespace lumavex {

namespace {

class SharedRecorderEngine : public RecordingEngine {
 public:
  SharedRecorderEngine() {
    // The engine says why a session failed when it happens, on the thread where it happened.
    auto failed = [this](const Notification& notification) {
      const PropertyValue* description = findValue(notification.userInfo, "description");
      std::lock_guard lock(mutex_);
      // A failure notification without a "description" entry still overwrites the previous
      // failure, and leaves an empty string.
      lastFailure_ = description ? description->description() : "";
    };
    NotificationCenter::defaultCenter().addObserver(this, kScreenRecorderSessionDidFailNotification,
                                                    &ScreenRecorder::sharedRecorder(), failed);
    NotificationCenter::defaultCenter().addObserver(this, kScreenRecorderDesktopSoundDidFailNotification,
                                                    &ScreenRecorder::sharedRecorder(), [this](const Notification&) {
                                                      std::lock_guard lock(mutex_);
                                                      desktopSoundFailed_ = true;
                                                    });
  }

  void startRecordingScreen() override {
    {
      std::lock_guard lock(mutex_);
      // The reports are reset before the recorder starts, not after, so a failure the new session
      // reports while starting is kept and not wiped.
      lastFailure_.clear();
      desktopSoundFailed_ = false;
    }
    recorder().startRecordingScreen();
  }
  void stopRecordingScreen() override { recorder().stopRecordingScreen(); }
  void abandonRecordingScreen() override { recorder().abandonRecordingScreen(); }
  bool isMirroring() override { return recorder().isMirroring(); }
  State state() override { return recorder().state(); }
  uint16_t receiverControlPort() override { return recorder().receiverControlPort(); }
  std::optional<SenderFormat> senderFormat() override { return recorder().senderFormat(); }
  bool pauseRecording() override { return recorder().pauseRecording(); }
  bool resumeRecording() override { return recorder().resumeRecording(); }
  bool isPaused() override { return recorder().isPaused(); }
  double recordedSeconds() override { return recorder().recordedSeconds(); }
  std::string lastFailure() override {
    std::lock_guard lock(mutex_);
    return lastFailure_;
  }
  bool desktopSoundFailed() override {
    std::lock_guard lock(mutex_);
    return desktopSoundFailed_;
  }

 private:
  static ScreenRecorder& recorder() { return ScreenRecorder::sharedRecorder(); }

  std::mutex mutex_;
  std::string lastFailure_;  // guarded by mutex_
  bool desktopSoundFailed_ = false;  // guarded by mutex_
};

// Like the recorder it stands for, it lives as long as the process (its observer with it).
std::shared_ptr<RecordingEngine> recorderEngine() {
  static SharedRecorderEngine* const engine = new SharedRecorderEngine;
  // The no-op deleter means that replacing or dropping every shared_ptr never destroys the
  // adapter, so its registered observers stay valid. Every call hands out the same object.
  return std::shared_ptr<RecordingEngine>(engine, [](RecordingEngine*) {});
}

std::shared_ptr<RecordingEngine>& engineSlot() {
  // This is a function-local static, so it is built on first use. It then keeps whatever
  // setSharedRecordingEngine last stored.
  static std::shared_ptr<RecordingEngine> engine = recorderEngine();
  return engine;
}

}  // namespace

std::shared_ptr<RecordingEngine> sharedRecordingEngine() { return engineSlot(); }

void setSharedRecordingEngine(std::shared_ptr<RecordingEngine> engine) {
  // A null argument gets the one existing adapter back, so the recorder's observers are never
  // registered a second time.
  engineSlot() = engine ? std::move(engine) : recorderEngine();
}

}  // namespace lumavex
