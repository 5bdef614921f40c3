// Template part of receiver_client.h.
#pragma once

#include <thread>

namespace receiver_test {

// Polls the condition every 5 ms until it holds (true) or the deadline has passed (false). A
// condition that already holds returns at once without sleeping.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace receiver_test
