// Dispatch queues: where work runs. The main queue is the Qt event loop of the main thread
// (QCoreApplication or QApplication); a DispatchQueue is a pool of our own threads, serial with
// one thread. Every method is safe from any thread.
//
// The pool's owner is the DispatchQueue object: it starts and names its threads, and its
// destructor stops them (flag, wake, join) after running every task that is already due;
// tasks scheduled for later are dropped then. The global queue lives until the process exits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace lumavex {

using DispatchTask = std::function<void()>;

class DispatchQueue {
 public:
  // The high-priority global queue: a concurrent pool of a few threads ("dispatch-global").
  static DispatchQueue& globalQueue();

  // threads == 1 makes a serial queue: tasks run one at a time in the order they became due.
  DispatchQueue(std::string name, int threads);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  void async(DispatchTask task);
  // Runs the task on the queue and returns when it has run. Called from one of this queue's
  // own threads the task runs at once on that thread, since waiting would deadlock a serial queue.
  void sync(DispatchTask task);
  // Runs the task once the delay has passed (at the earliest).
  void after(std::chrono::milliseconds delay, DispatchTask task);

  // True on one of this queue's threads.
  bool isCurrent() const;
  const std::string& name() const { return name_; }

 private:
  struct Scheduled {
    std::chrono::steady_clock::time_point due;
    uint64_t sequence;  // keeps tasks with the same due time in submission order
    DispatchTask task;
    bool operator>(const Scheduled& other) const {
      return due != other.due ? due > other.due : sequence > other.sequence;
    }
  };

  void enqueue(std::chrono::steady_clock::time_point due, DispatchTask task);
  void run(int index);

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> tasks_;  // guarded by mutex_
  uint64_t nextSequence_ = 0;                                                     // guarded by mutex_
  bool stopping_ = false;                                                         // guarded by mutex_
  std::vector<std::thread> threads_;
};

// The main queue: tasks run on the thread of QCoreApplication's event loop, in submission order.
// A QCoreApplication (or QApplication) must exist; without one the task is refused with a
// diagnostic line and false is returned.
namespace MainQueue {
bool async(DispatchTask task);
// Waits until the task has run on the main thread; on the main thread it runs at once. False
// when the application went away before running it (tasks still queued then are dropped).
bool sync(DispatchTask task);
bool after(std::chrono::milliseconds delay, DispatchTask task);
bool isMainThread();
}  // namespace MainQueue

}  // namespace lumavex
