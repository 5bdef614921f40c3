// The sender's timing port: a thread that answers every NTP client request arriving on its UDP
// socket with an NTP server reply from the wall clock. Owned by the streaming session, which
// starts it before the first SETUP and stops it after TEARDOWN; start/stop from one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace lumavex::mirror {

class NtpResponder {
 public:
  NtpResponder() = default;
  NtpResponder(const NtpResponder&) = delete;
  NtpResponder& operator=(const NtpResponder&) = delete;
  ~NtpResponder() { stop(); }

  // Binds a UDP socket on `local_address` (numeric IPv4) with a system-chosen port and starts
  // the thread. False, with one line in `error`, when the socket cannot be had.
  bool start(const std::string& local_address, std::string& error);
  // Wakes the thread, joins it and closes the socket. Safe to call twice.
  void stop();

  uint16_t port() const { return port_; }
  // How many requests were answered so far (any thread).
  uint64_t answered() const { return answered_.load(); }

 private:
  void run();
  int socket_ = -1;
  int wake_ = -1;  // eventfd the owner signals to end the thread
  uint16_t port_ = 0;
  std::atomic<uint64_t> answered_{0};
  std::thread thread_;
};

}  // namespace lumavex::mirror
