/*
 * Tests NotificationCenter matching and delivery. post calls matching handlers at once on the
 * caller's thread, while postOnNewThread hands each notification to a thread of its own that
 * joinDeliveries waits for. The tests also check that the observers reached are fixed at posting
 * time, that removeObserver waits for a running handler, and that a handler may remove itself.
 */
#include "NotificationCenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

using namespace lumavex;

namespace {
// Only the addresses of these variables are used, as distinct observer and sender identities.
int senderA, senderB, observer1, observer2;
}

TEST(NotificationCenterTest, PostReachesObserversByNameAndSender) {
  NotificationCenter center;
  std::vector<std::string> seen;
  center.addObserver(&observer1, "change", nullptr, [&](const Notification& n) { seen.push_back("any:" + n.name); });
  center.addObserver(&observer2, "change", &senderA, [&](const Notification&) { seen.push_back("fromA"); });
  // An empty name with a null sender registers for every notification from any sender.
  center.addObserver(&observer2, "", nullptr, [&](const Notification& n) { seen.push_back("all:" + n.name); });
  const struct {
    const char* name;
    const void* sender;
    std::vector<std::string> expected;
  } cases[] = {
      {"change", &senderA, {"any:change", "fromA", "all:change"}},
      {"change", &senderB, {"any:change", "all:change"}},
      {"other", &senderA, {"all:other"}},
  };
  for (const auto& c : cases) {
    seen.clear();
    center.post(Notification{c.name, c.sender, {}});
    EXPECT_EQ(seen, c.expected) << c.name;
  }
  // Removes only observer2's "change" entry, so its catch-all entry still fires.
  center.removeObserver(&observer2, "change");
  seen.clear();
  center.post(Notification{"change", &senderA, {}});
  EXPECT_EQ(seen, (std::vector<std::string>{"any:change", "all:change"}));
  center.removeObserver(&observer2);
  center.removeObserver(&observer1);
  seen.clear();
  center.post(Notification{"change", &senderA, {}});
  EXPECT_TRUE(seen.empty());
}

TEST(NotificationCenterTest, EachPostOnNewThreadGetsAFreshThreadThatIsJoined) {
  NotificationCenter center;
  std::mutex mutex;
  std::condition_variable arrived;
  std::set<std::thread::id> threads;
  std::vector<int> reasons;
  bool allTogether = false;
  // Each handler waits until all three are inside at once: only three separate threads can do that.
  center.addObserver(&observer1, "route", nullptr, [&](const Notification& n) {
    std::unique_lock lock(mutex);
    threads.insert(std::this_thread::get_id());
    reasons.push_back(static_cast<int>(n.userInfo.at("reason").doubleValue()));
    arrived.notify_all();
    // The wait bounds a hang. If the deliveries shared one thread, the first handler would wait
    // alone and time out, leaving allTogether false.
    const bool together = arrived.wait_for(lock, std::chrono::seconds(30), [&] { return reasons.size() == 3; });
    if (together) allTogether = true;
  });
  for (int reason : {1, 2, 1}) {
    center.postOnNewThread(Notification{"route", &senderA, {{"reason", PropertyValue(reason)}}}, "route-test");
  }
  center.joinDeliveries();
  // After joinDeliveries, nothing may be left pending.
  EXPECT_EQ(center.pendingDeliveries(), 0u);
  EXPECT_TRUE(allTogether);
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<int>{1, 1, 2}));
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

TEST(NotificationCenterTest, ObserversAreThoseRegisteredWhenPosting) {
  NotificationCenter center;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> early{0}, late{0};
  center.addObserver(&observer1, "route", nullptr, [&, gate](const Notification&) {
    gate.wait();
    ++early;
  });
  // The gate holds this delivery inside observer1's handler until after observer2 is added, yet
  // observer2 still gets nothing.
  center.postOnNewThread(Notification{"route", nullptr, {}});
  center.addObserver(&observer2, "route", nullptr, [&](const Notification&) { ++late; });
  release.set_value();
  center.joinDeliveries();
  EXPECT_EQ(early, 1);
  EXPECT_EQ(late, 0);
}

TEST(NotificationCenterTest, RemoveObserverWaitsForItsRunningHandler) {
  NotificationCenter center;
  std::promise<void> entered, release;
  auto gate = release.get_future().share();
  std::atomic<bool> handlerDone{false};
  center.addObserver(&observer1, "route", nullptr, [&, gate](const Notification&) {
    entered.set_value();
    gate.wait();
    handlerDone = true;
  });
  center.postOnNewThread(Notification{"route", nullptr, {}});
  entered.get_future().wait();
  // Releasing from another thread lets removeObserver block here until the running handler
  // returns.
  std::thread releaser([&] { release.set_value(); });
  center.removeObserver(&observer1);
  EXPECT_TRUE(handlerDone);  // the observer may now be destroyed safely
  releaser.join();
  center.joinDeliveries();
}

TEST(NotificationCenterTest, HandlerMayRemoveItself) {
  NotificationCenter center;
  int calls = 0;
  center.addObserver(&observer1, "route", nullptr, [&](const Notification&) {
    ++calls;
    center.removeObserver(&observer1);
  });
  center.postOnNewThread(Notification{"route", nullptr, {}});
  center.joinDeliveries();
  // The handler removed itself during the threaded delivery, so this direct post calls nothing and
  // calls stays at 1.
  center.post(Notification{"route", nullptr, {}});
  EXPECT_EQ(calls, 1);
}
