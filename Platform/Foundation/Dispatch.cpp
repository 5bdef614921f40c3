#include "Dispatch.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <future>

namespace lumavex {

namespace {
// The queue whose worker runs on this thread, for sync's deadlock check.
thread_local const DispatchQueue* currentQueue = nullptr;
}  // namespace

DispatchQueue& DispatchQueue::globalQueue() {
  // Four threads: the receiver start and the engine reset may block for a while (the reset
  // waits for the main thread), and the machine has few cores.
  static DispatchQueue global("dispatch-global", 4);
  return global;
}

DispatchQueue::DispatchQueue(std::string name, int threads) : name_(std::move(name)) {
  if (threads < 1) threads = 1;
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { run(i); });
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void DispatchQueue::enqueue(std::chrono::steady_clock::time_point due, DispatchTask task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      std::fprintf(stderr, "dispatch: %s is stopping; task dropped\n", name_.c_str());
      return;
    }
    tasks_.push(Scheduled{due, nextSequence_++, std::move(task)});
  }
  // Every worker may be sleeping until a later deadline; the new task may be due sooner.
  wake_.notify_all();
}

void DispatchQueue::async(DispatchTask task) { enqueue(std::chrono::steady_clock::now(), std::move(task)); }

void DispatchQueue::after(std::chrono::milliseconds delay, DispatchTask task) {
  enqueue(std::chrono::steady_clock::now() + delay, std::move(task));
}

void DispatchQueue::sync(DispatchTask task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  enqueue(std::chrono::steady_clock::now(), [&task, &done] {
    task();
    done.set_value();
  });
  finished.wait();
}

bool DispatchQueue::isCurrent() const { return currentQueue == this; }

void DispatchQueue::run(int index) {
  const std::string threadName = (name_ + "-" + std::to_string(index)).substr(0, 15);
  pthread_setname_np(pthread_self(), threadName.c_str());
  currentQueue = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (tasks_.top().due > now) {
      // Delayed tasks still pending at shutdown are dropped.
      if (stopping_) return;
      wake_.wait_until(lock, tasks_.top().due);
      continue;
    }
    DispatchTask task = std::move(const_cast<Scheduled&>(tasks_.top()).task);
    tasks_.pop();
    lock.unlock();
    task();
    task = nullptr;  // destroy captures outside the lock too
    lock.lock();
  }
}

namespace MainQueue {

namespace {
QCoreApplication* application() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) std::fprintf(stderr, "dispatch: no main event loop (QCoreApplication); task refused\n");
  return app;
}
}  // namespace

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool async(DispatchTask task) {
  QCoreApplication* app = application();
  if (!app) return false;
  // Queued invocations on one receiver are delivered in posting order.
  return QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

bool sync(DispatchTask task) {
  QCoreApplication* app = application();
  if (!app) return false;
  if (isMainThread()) {
    task();
    return true;
  }
  return QMetaObject::invokeMethod(app, std::move(task), Qt::BlockingQueuedConnection);
}

bool after(std::chrono::milliseconds delay, DispatchTask task) {
  QCoreApplication* app = application();
  if (!app) return false;
  // The timer must be created on the main thread, so hop there first.
  return QMetaObject::invokeMethod(
      app,
      [app, delay, task = std::move(task)]() mutable {
        QTimer::singleShot(delay, Qt::PreciseTimer, app, std::move(task));
      },
      Qt::QueuedConnection);
}

}  // namespace MainQueue

}  // namespace lumavex
