// NotificationCenter: named notifications with a sender and a user-info dictionary, delivered to
// the observers registered for that name (and sender) at the moment of posting. Any thread.
//
// post() calls the handlers on the posting thread, one after another. postOnNewThread() starts
// one fresh thread per notification and calls the handlers there; the centre owns these threads:
// finished ones are joined when the next one starts, and joinDeliveries() or the destructor joins
// the rest. Handlers run without any lock of the centre held, so they may post, add and remove.
//
// removeObserver() returns only when no handler of that observer is running on another thread,
// so an observer may be destroyed right after removing itself (it must not then hold a lock its
// running handler needs). A handler may remove its own observer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PropertyValue.h"

namespace lumavex {

struct Notification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by address only
  PropertyDictionary userInfo;
};

using NotificationHandler = std::function<void(const Notification&)>;

class NotificationCenter {
 public:
  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  ~NotificationCenter();  // joins every delivery thread
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // observer identifies the registration for removal. An empty name matches every name; a null
  // object matches every sender.
  void addObserver(const void* observer, std::string name, const void* object, NotificationHandler handler);
  // Removes the observer's registrations for that name (empty: all of them).
  void removeObserver(const void* observer, const std::string& name = {});

  void post(const Notification& notification);
  // The thread's name (at most 15 characters) shows in debuggers and `ps -L`.
  void postOnNewThread(Notification notification, const std::string& threadName = "notification");

  // Waits for every delivery thread started so far. Not from within a delivery.
  void joinDeliveries();
  // Delivery threads started and not yet joined (for tests and diagnostics).
  size_t pendingDeliveries();

 private:
  struct Registration {
    const void* observer;
    std::string name;
    const void* object;
    NotificationHandler handler;
    bool removed = false;                 // guarded by NotificationCenter::mutex_
    std::vector<std::thread::id> running;  // threads inside handler; guarded by mutex_
  };
  using RegistrationPtr = std::shared_ptr<Registration>;

  std::vector<RegistrationPtr> matching(const Notification& notification);
  void deliver(const std::vector<RegistrationPtr>& targets, const Notification& notification);
  void reapFinishedLocked(std::vector<std::thread>& finished);

  std::mutex mutex_;
  std::condition_variable handlerDone_;
  std::vector<RegistrationPtr> registrations_;  // guarded by mutex_

  struct Delivery {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;  // set by the thread as its last act
  };
  // deliveryMutex_ is never held while taking mutex_, running handlers or joining.
  std::mutex deliveryMutex_;
  std::list<Delivery> deliveries_;  // guarded by deliveryMutex_
};

}  // namespace lumavex
