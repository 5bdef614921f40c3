#include "Dispatch.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QtApplication.h"

using namespace lumavex;
using namespace std::chrono_literals;

namespace {

// Records the order in which tasks ran, from any thread.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
  // The entries starting with the prefix, in the order they ran.
  std::vector<std::string> only(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& entry : snapshot()) {
      if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
    }
    return out;
  }
};

}  // namespace

TEST(DispatchQueueTest, SerialQueueRunsAsyncSyncAndAfterInOrder) {
  Journal journal;
  DispatchQueue queue("test-serial", 1);
  queue.after(200ms, [&] { journal.add("after-200"); });
  queue.after(20ms, [&] { journal.add("after-20"); });
  queue.async([&] { journal.add("async-1"); });
  queue.async([&] { journal.add("async-2"); });
  // sync returns only after its task ran, and on a serial queue after everything due before it.
  queue.sync([&] { journal.add("sync"); });
  EXPECT_EQ(journal.only("async"), (std::vector<std::string>{"async-1", "async-2"}));
  EXPECT_EQ(journal.snapshot().back(), "sync");
  std::promise<void> last;
  queue.after(250ms, [&] {
    journal.add("after-250");
    last.set_value();
  });
  last.get_future().wait();
  // Delayed tasks run by due time, whatever order they were submitted in.
  EXPECT_EQ(journal.only("after"), (std::vector<std::string>{"after-20", "after-200", "after-250"}));
  EXPECT_EQ(journal.snapshot().size(), 6u);
}

TEST(DispatchQueueTest, SyncFromTheQueuesOwnThreadDoesNotDeadlock) {
  DispatchQueue queue("test-serial", 1);
  std::atomic<bool> inner{false};
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    queue.sync([&] { inner = true; });
  });
  EXPECT_TRUE(inner);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(DispatchQueueTest, GlobalQueueRunsTasksConcurrently) {
  // Two tasks that each wait for the other can only finish on a pool of more than one thread.
  std::latch both(2);
  std::promise<void> first, second;
  DispatchQueue::globalQueue().async([&] {
    both.arrive_and_wait();
    first.set_value();
  });
  DispatchQueue::globalQueue().async([&] {
    both.arrive_and_wait();
    second.set_value();
  });
  EXPECT_EQ(first.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(second.get_future().wait_for(60s), std::future_status::ready);
}

TEST(DispatchQueueTest, DestructionRunsDueTasksAndDropsLaterOnes) {
  std::atomic<int> due{0};
  std::atomic<bool> later{false};
  {
    DispatchQueue queue("test-drain", 1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    queue.async([gate] { gate.wait(); });  // hold the worker so the next tasks queue up
    for (int i = 0; i < 10; ++i) queue.async([&] { ++due; });
    queue.after(1h, [&] { later = true; });
    release.set_value();
  }
  EXPECT_EQ(due, 10);
  EXPECT_FALSE(later);
}

TEST(MainQueueTest, TasksRunOnTheMainThreadInOrder) {
  QCoreApplication& app = testApplication();
  Journal journal;
  QEventLoop loop;
  std::atomic<bool> onMainThread{true};
  std::thread background([&] {
    EXPECT_FALSE(MainQueue::isMainThread());
    MainQueue::async([&] { journal.add("async-1"); });
    MainQueue::async([&] {
      onMainThread = onMainThread && QThread::currentThread() == app.thread();
      journal.add("async-2");
    });
    MainQueue::sync([&] { journal.add("sync"); });
    journal.add("sync returned");
    MainQueue::after(50ms, [&] {
      journal.add("after");
      loop.quit();
    });
  });
  ASSERT_TRUE(runMainLoop(loop));
  background.join();
  EXPECT_TRUE(onMainThread);
  EXPECT_EQ(journal.snapshot(), (std::vector<std::string>{"async-1", "async-2", "sync", "sync returned", "after"}));
}

TEST(MainQueueTest, SyncOnTheMainThreadRunsAtOnce) {
  testApplication();
  bool ran = false;
  EXPECT_TRUE(MainQueue::isMainThread());
  EXPECT_TRUE(MainQueue::sync([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(MainQueueShutdownTest, TasksLeftWhenTheApplicationGoesAreDroppedNotRun) {
  if (QCoreApplication::instance()) GTEST_SKIP() << "needs a process of its own (ctest runs it so)";
  static int argc = 1;
  static char name[] = "shutdown-test";
  static char* argv[] = {name, nullptr};
  auto* app = new QCoreApplication(argc, argv);
  // A task holding a resource: dropping the task must release it, which is what wakes a sync()
  // waiting for that task.
  auto resource = std::make_shared<int>(0);
  std::weak_ptr<int> watch = resource;
  bool ran = false;
  ASSERT_TRUE(MainQueue::async([&ran, resource] { ran = true; }));
  resource.reset();
  EXPECT_FALSE(watch.expired());  // still queued
  delete app;                     // the event loop never ran
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(MainQueue::async([] {}));  // no application: refused
}
