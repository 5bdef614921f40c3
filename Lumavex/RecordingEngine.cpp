#include "RecordingEngine.h"

#include "ScreenRecorder.h"

namespace lumavex {

namespace {

class SharedRecorderEngine : public RecordingEngine {
 public:
  void startRecordingScreen() override { recorder().startRecordingScreen(); }
  void stopRecordingScreen() override { recorder().stopRecordingScreen(); }
  void abandonRecordingScreen() override { recorder().abandonRecordingScreen(); }
  bool isMirroring() override { return recorder().isMirroring(); }
  State state() override {
    switch (recorder().state()) {
      case ScreenRecorder::State::idle: return State::idle;
      case ScreenRecorder::State::armed: return State::armed;
      case ScreenRecorder::State::recording: return State::recording;
      case ScreenRecorder::State::finishing: return State::finishing;
    }
    return State::idle;
  }
  uint16_t receiverControlPort() override { return recorder().receiverControlPort(); }
  std::string lastFailure() override { return recorder().lastFailure(); }

 private:
  static ScreenRecorder& recorder() { return ScreenRecorder::sharedRecorder(); }
};

std::shared_ptr<RecordingEngine>& engineSlot() {
  static std::shared_ptr<RecordingEngine> engine = std::make_shared<SharedRecorderEngine>();
  return engine;
}

}  // namespace

std::shared_ptr<RecordingEngine> sharedRecordingEngine() { return engineSlot(); }

void setSharedRecordingEngine(std::shared_ptr<RecordingEngine> engine) {
  engineSlot() = engine ? std::move(engine) : std::make_shared<SharedRecorderEngine>();
}

}  // namespace lumavex
