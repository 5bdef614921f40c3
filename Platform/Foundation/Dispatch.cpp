#include "Dispatch.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>

#include "Log.h"

constexpr lumavex::Log kLog{"dispatch"};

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
      kLog("%s is stopping; task dropped", name_.c_str());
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
    // A copy: the heap may reallocate while the wait has the lock released.
    const auto due = tasks_.top().due;
    if (due > std::chrono::steady_clock::now()) {
      // Delayed tasks still pending at shutdown are dropped.
      if (stopping_) return;
      wake_.wait_until(lock, due);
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

// The main queue's tasks wait in our own list, guarded by our own mutex; a Qt event posted to a
// receiver on the main thread only says "run the next one". Keeping the tasks out of Qt's event
// objects makes every hand-over visible to ThreadSanitizer (Qt's locks are not instrumented).
const QEvent::Type kRunTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

std::mutex taskMutex;
std::deque<DispatchTask> tasks;  // guarded by taskMutex

class Receiver : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != kRunTaskEvent) return QObject::event(event);
    DispatchTask task;
    {
      std::lock_guard lock(taskMutex);
      if (tasks.empty()) return true;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    task();
    return true;
  }
};

QCoreApplication* application() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) kLog("no main event loop (QCoreApplication); task refused");
  return app;
}

// The receiver of the current application, made on first use and moved to the main thread.
QObject* receiver(QCoreApplication* app) {
  static std::mutex mutex;
  static QPointer<QCoreApplication> owner;
  static Receiver* current = nullptr;
  std::lock_guard lock(mutex);
  if (owner != app || !current) {
    // A receiver of an application that has gone is left behind: it may still be referenced
    // by that application's pending events.
    current = new Receiver;
    current->moveToThread(app->thread());
    owner = app;
    // When the application goes, tasks that never ran are dropped: a sync() waiting for one
    // then returns false instead of blocking the exit for ever.
    QObject::connect(app, &QObject::destroyed, [] {
      std::deque<DispatchTask> dropped;
      {
        std::lock_guard tasksLock(taskMutex);
        dropped.swap(tasks);
      }
    });
  }
  return current;
}

bool enqueue(QCoreApplication* app, DispatchTask task) {
  {
    std::lock_guard lock(taskMutex);
    tasks.push_back(std::move(task));
  }
  // One event per task; events to one receiver are delivered in posting order.
  QCoreApplication::postEvent(receiver(app), new QEvent(kRunTaskEvent));
  return true;
}

}  // namespace

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool async(DispatchTask task) {
  QCoreApplication* app = application();
  if (!app) return false;
  return enqueue(app, std::move(task));
}

bool sync(DispatchTask task) {
  QCoreApplication* app = application();
  if (!app) return false;
  if (isMainThread()) {
    task();
    return true;
  }
  // The promise lives in the task: dropped unrun, it breaks, and the wait ends with false.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  enqueue(app, [&task, done] {
    task();
    done->set_value();
  });
  finished.wait();
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

bool after(std::chrono::milliseconds delay, DispatchTask task) {
  QCoreApplication* app = application();
  if (!app) return false;
  // The timer must be started on the main thread, so hop there first.
  return enqueue(app, [app, delay, task = std::move(task)]() mutable {
    QTimer::singleShot(delay, Qt::PreciseTimer, app, std::move(task));
  });
}

}  // namespace MainQueue

}  // namespace lumavex
