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

}  // namespace

std::shared_ptr<RecordingEngine> sharedRecordingEngine() {
  static const std::shared_ptr<RecordingEngine> engine = std::make_shared<SharedRecorderEngine>();
  return engine;
}

}  // namespace lumavex
