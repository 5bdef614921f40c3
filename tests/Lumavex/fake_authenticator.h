// A stand-in for the fingerprint daemon in tests of the protection gate.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "Biometrics.h"

namespace lumavex::testing {

// Answers like the fingerprint daemon would: availability as configured, and each evaluation's
// verdict from a thread of its own (as the real one replies off the main thread).
class FakeAuthenticator : public Authenticator {
 public:
  bool available = true;
  bool passes = true;
  BiometricError failure = BiometricError::UserCancel;
  std::vector<std::string> reasons;  // main thread

  ~FakeAuthenticator() override { joinReplies(); }
  bool canEvaluate() override { return available; }
  void evaluate(const std::string& reason, BiometricReply reply) override {
    reasons.push_back(reason);
    replies_.emplace_back([this, reply = std::move(reply)] {
      passes ? reply(true, BiometricError::None) : reply(false, failure);
    });
  }
  // Waits until every reply has been given.
  void joinReplies() {
    for (auto& thread : replies_) thread.join();
    replies_.clear();
  }

 private:
  std::vector<std::thread> replies_;
};

}  // namespace lumavex::testing
