/*
 * Registrations are shared records, so a post snapshots them under mutex_ and calls handlers with
 * no lock held. Each call records its thread in the record's running list, and removeObserver
 * waits on handlerDone_ until no other thread is listed. Delivery threads are tracked under a
 * separate mutex and joined by later posts or joinDeliveries.
 */
#include "NotificationCenter.h"

#include <pthread.h>

#include <algorithm>

namespace lumavex {

NotificationCenter& NotificationCenter::defaultCenter() {
  // A function-local static is built on first use and destroyed at exit, when its destructor joins
  // any delivery threads still listed.
  static NotificationCenter center;
  return center;
}

NotificationCenter::~NotificationCenter() { joinDeliveries(); }

void NotificationCenter::addObserver(const void* observer, std::string name, const void* object,
                                     NotificationHandler handler) {
  auto registration = std::make_shared<Registration>();
  registration->observer = observer;
  registration->name = std::move(name);
  registration->object = object;
  registration->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
  std::unique_lock lock(mutex_);
  std::vector<RegistrationPtr> removed;
  // Setting removed under the same lock as the erase lets a delivery that already holds this
  // record in its snapshot see the flag and skip it.
  std::erase_if(registrations_, [&](const RegistrationPtr& r) {
    if (r->observer != observer || (!name.empty() && r->name != name)) return false;
    r->removed = true;
    removed.push_back(r);
    return true;
  });
  const auto self = std::this_thread::get_id();
  // Wait for handlers running elsewhere; one running on this thread is the caller itself.
  handlerDone_.wait(lock, [&] {
    for (const auto& r : removed) {
      for (const auto& id : r->running) {
        if (id != self) return false;
      }
    }
    return true;
  });
}

std::vector<NotificationCenter::RegistrationPtr> NotificationCenter::matching(const Notification& notification) {
  std::lock_guard lock(mutex_);
  std::vector<RegistrationPtr> targets;
  for (const auto& r : registrations_) {
    // An empty registered name and a null registered object act as wildcards, so a registration
    // with both matches every post.
    if (!r->name.empty() && r->name != notification.name) continue;
    if (r->object && r->object != notification.object) continue;
    targets.push_back(r);
  }
  return targets;
}

void NotificationCenter::deliver(const std::vector<RegistrationPtr>& targets, const Notification& notification) {
  const auto self = std::this_thread::get_id();
  for (const auto& r : targets) {
    {
      std::lock_guard lock(mutex_);
      if (r->removed) continue;  // removed after the post began: never call it again
      r->running.push_back(self);
    }
    // Marked finished even when the handler throws, so that removeObserver never waits forever.
    struct Finished {
      NotificationCenter* center;
      Registration* registration;
      std::thread::id self;
      ~Finished() {
        {
          std::lock_guard lock(center->mutex_);
          auto it = std::find(registration->running.begin(), registration->running.end(), self);
          if (it != registration->running.end()) registration->running.erase(it);
        }
        center->handlerDone_.notify_all();
      }
    } finished{this, r.get(), self};
    // The handler runs with no lock held; the shared_ptr in targets keeps the record alive even if
    // removeObserver erases it meanwhile.
    r->handler(notification);
  }
}

void NotificationCenter::post(const Notification& notification) { deliver(matching(notification), notification); }

void NotificationCenter::reapFinishedLocked(std::vector<std::thread>& finished) {
  for (auto it = deliveries_.begin(); it != deliveries_.end();) {
    if (it->finished->load()) {
      // Threads are only moved out here; the caller joins them after deliveryMutex_ is released.
      finished.push_back(std::move(it->thread));
      it = deliveries_.erase(it);
    } else {
      ++it;
    }
  }
}

void NotificationCenter::postOnNewThread(Notification notification, const std::string& threadName) {
  // The observers are those registered now, not when the thread gets to run.
  auto targets = matching(notification);
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(deliveryMutex_);
    reapFinishedLocked(finished);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // pthread names hold at most 15 characters plus the terminator, so longer names are cut.
    const std::string name = threadName.substr(0, 15);
    std::thread thread([this, done, name, targets = std::move(targets), notification = std::move(notification)] {
      pthread_setname_np(pthread_self(), name.c_str());
      deliver(targets, notification);
      done->store(true);
    });
    deliveries_.push_back(Delivery{std::move(thread), std::move(done)});
  }
  for (auto& thread : finished) thread.join();
}

void NotificationCenter::joinDeliveries() {
  for (;;) {
    std::thread thread;
    {
      std::lock_guard lock(deliveryMutex_);
      // Pops one thread at a time and joins it outside the lock, looping until the list is empty,
      // so threads started during the wait are joined too.
      if (deliveries_.empty()) return;
      thread = std::move(deliveries_.front().thread);
      deliveries_.pop_front();
    }
    thread.join();
  }
}

size_t NotificationCenter::pendingDeliveries() {
  std::lock_guard lock(deliveryMutex_);
  return deliveries_.size();
}

}  // namespace lumavex
