// A recording engine the session screen can drive in tests: it counts the calls made to it and
// reports whatever state the test sets.
#pragma once

#include <functional>
#include <string>

#include "RecordingEngine.h"

namespace lumavex::testing {

class FakeRecordingEngine : public RecordingEngine {
 public:
  int starts = 0, stops = 0, abandons = 0;
  bool mirroring = false;
  State currentState = State::idle;
  uint16_t port = 0;
  std::string failure;
  bool desktopSoundLost = false;
  std::function<void()> onStop;  // runs inside stopRecordingScreen

  // Like the real one: a recording still under way or being finished is left alone.
  void startRecordingScreen() override {
    ++starts;
    if (currentState == State::idle || currentState == State::armed) currentState = State::armed;
  }
  void stopRecordingScreen() override {
    ++stops;
    if (onStop) onStop();
  }
  void abandonRecordingScreen() override {
    ++abandons;
    if (currentState == State::armed) currentState = State::idle;
  }
  bool isMirroring() override { return mirroring; }
  State state() override { return currentState; }
  uint16_t receiverControlPort() override { return port; }
  std::string lastFailure() override { return failure; }
  bool desktopSoundFailed() override { return desktopSoundLost; }
};

}  // namespace lumavex::testing
