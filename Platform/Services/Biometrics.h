// Biometrics: fingerprint authentication of the current user, the desktop's stand-in for the
// phone's biometric owner check. canEvaluate() and evaluate() may be called from any thread;
// evaluate() replies on a thread of its own choosing (never assume the main thread).
//
// The real authenticator talks to fprintd on the system bus (net.reactivated.Fprint):
//   canEvaluate: the manager has a default reader and the current user has an enrolled finger;
//   evaluate:    Claim(""), VerifyStart("any"), wait for VerifyStatus with done = true
//                ("verify-match" is success, anything else a failure), VerifyStop, Release.
// Tests and machines without fprintd put another Authenticator in place with setShared().
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QEventLoop;

namespace lumavex {

// Why an evaluation did not pass. The codes are what the gate reads and then ignores.
enum class BiometricError {
  None = 0,
  AuthenticationFailed = -1,  // the finger did not match
  UserCancel = -2,            // the evaluation was stopped before a finger matched
  NotAvailable = -6,          // no reader, no daemon
  NotEnrolled = -7,           // a reader, but no finger enrolled for this user
};

const char* biometricErrorName(BiometricError error);

using BiometricReply = std::function<void(bool success, BiometricError error)>;

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // Whether an evaluation could be made now (a reader and an enrolled finger).
  virtual bool canEvaluate() = 0;
  // Starts one evaluation with the reason shown to the user; reply is called exactly once.
  virtual void evaluate(const std::string& reason, BiometricReply reply) = 0;
};

class FprintdAuthenticator : public Authenticator {
 public:
  // busAddress: empty means the system bus (tests pass a private bus's address).
  // verifyTimeoutMs: how long one evaluation waits for a verdict before it counts as cancelled.
  explicit FprintdAuthenticator(std::string busAddress = {}, int verifyTimeoutMs = 60000);
  // Stops a running evaluation (its reply reports UserCancel) and joins its thread.
  ~FprintdAuthenticator() override;
  FprintdAuthenticator(const FprintdAuthenticator&) = delete;
  FprintdAuthenticator& operator=(const FprintdAuthenticator&) = delete;

  bool canEvaluate() override;
  // One evaluation at a time: a second call while one runs is answered at once with
  // UserCancel from the caller's thread. The evaluation runs on a thread this object owns.
  void evaluate(const std::string& reason, BiometricReply reply) override;
  // Stops the running evaluation, if any (its reply reports UserCancel).
  void cancel();

 private:
  void run(std::string reason, BiometricReply reply);

  const std::string busAddress_;
  const int verifyTimeoutMs_;
  const std::string connectionName_;
  std::mutex mutex_;
  std::thread worker_;            // guarded by mutex_; the running (or finished, unjoined) evaluation
  std::atomic<bool> busy_{false};
  std::atomic<bool> cancelled_{false};
  QEventLoop* loop_ = nullptr;    // guarded by mutex_: the worker's wait, while it waits
};

namespace Biometrics {
// The process-wide authenticator (fprintd on the system bus unless replaced).
Authenticator& shared();
// Replaces the process-wide authenticator (tests, platforms without fprintd). Main thread,
// while no evaluation runs.
void setShared(std::unique_ptr<Authenticator> authenticator);
}  // namespace Biometrics

}  // namespace lumavex
