/*
 * Exercises AudioSession's route-change notifications through the default NotificationCenter. The
 * shared session reports mirroring routes starting and stopping, and a private session reports
 * category and port-override changes. Recording is allowed only for an active recording category.
 * RouteChanges observes for its whole lifetime and records each notification and its thread under
 * a mutex, since deliveries come from other threads. collect() joins pending deliveries before
 * reading, so no notification is still in flight.
 */
#include "AudioSession.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "NotificationCenter.h"

using namespace lumavex;

namespace {

// Collects the route-change notifications of the shared session and the threads they came on.
class RouteChanges {
 public:
  // The handler runs on delivery threads, so every touch of seen_ and threads_ happens under
  // mutex_.
  RouteChanges() {
    NotificationCenter::defaultCenter().addObserver(this, kAudioSessionRouteChangeNotification, nullptr,
                                                    [this](const Notification& n) {
                                                      std::lock_guard lock(mutex_);
                                                      seen_.push_back(n);
                                                      threads_.insert(std::this_thread::get_id());
                                                    });
  }
  // Unregistering on destruction keeps the default center from calling into a destroyed object in
  // later tests.
  ~RouteChanges() { NotificationCenter::defaultCenter().removeObserver(this); }

  // Waits for every delivery so far, then hands out what arrived.
  std::vector<Notification> collect() {
    NotificationCenter::defaultCenter().joinDeliveries();
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::set<std::thread::id> threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<Notification> seen_;
  std::set<std::thread::id> threads_;
};

int reasonOf(const Notification& n) {
  // The reason travels as a number in userInfo. at() throws if the key is absent, which fails the
  // test.
  return static_cast<int>(n.userInfo.at(kAudioSessionRouteChangeReasonKey).doubleValue());
}

}  // namespace

TEST(AudioSessionTest, MirroringRouteReportsPostEachChangeOnAFreshThread) {
  AudioSession& session = AudioSession::sharedInstance();
  RouteChanges changes;
  // As the engine passes on its receiver's news: stream set up, set up again (no change), torn
  // down, connection ended.
  for (int mirroring : {1, 1, 0, 0}) session.mirroringRouteChanged(mirroring);
  const auto seen = changes.collect();
  // Of the four calls only the first 1 and the first 0 change the route, since repeated values
  // post nothing, so two notifications arrive.
  ASSERT_EQ(seen.size(), 2u);
  const struct {
    AudioSessionRouteChangeReason reason;
    const char* previous;
    const char* current;
  } expected[] = {
      {AudioSessionRouteChangeReason::NewDeviceAvailable, "Speaker", "Mirroring"},
      {AudioSessionRouteChangeReason::OldDeviceUnavailable, "Mirroring", "Speaker"},
  };
  // Each delivery has its own thread, so the two may arrive in either order.
  for (const auto& e : expected) {
    auto match = std::find_if(seen.begin(), seen.end(), [&](const Notification& n) {
      return reasonOf(n) == static_cast<int>(e.reason);
    });
    ASSERT_NE(match, seen.end()) << static_cast<int>(e.reason);
    EXPECT_EQ(match->object, &session);
    EXPECT_TRUE(match->userInfo.at(kAudioSessionRouteChangePreviousRouteKey).isEqualToString(e.previous));
    EXPECT_TRUE(match->userInfo.at(kAudioSessionRouteChangeCurrentRouteKey).isEqualToString(e.current));
  }
  const auto threads = changes.threads();
  // Two distinct threads, neither of them the test's own, show that each post got a thread of its
  // own.
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_FALSE(threads.count(std::this_thread::get_id()));
  // After the final 0 the route is back to Speaker.
  EXPECT_EQ(session.currentRoute(), "Speaker");
}

TEST(AudioSessionTest, CategoryAndOverrideChangesPostOnlyWhenSomethingChanged) {
  AudioSession session;  // a private instance: starts in the default state, hears no receiver
  RouteChanges changes;
  session.setCategory(AudioSessionCategory::PlayAndRecord, kAudioSessionMixWithOthers);
  // The repeated calls with identical arguments must post nothing, so exactly one CategoryChange
  // and one Override arrive.
  session.setCategory(AudioSessionCategory::PlayAndRecord, kAudioSessionMixWithOthers);
  session.overrideOutputAudioPort(AudioSessionPortOverride::Speaker);
  session.overrideOutputAudioPort(AudioSessionPortOverride::Speaker);
  std::vector<int> reasons;
  for (const auto& n : changes.collect()) reasons.push_back(reasonOf(n));
  // Sorted because the two deliveries may arrive in either order.
  std::sort(reasons.begin(), reasons.end());
  EXPECT_EQ(reasons, (std::vector<int>{static_cast<int>(AudioSessionRouteChangeReason::CategoryChange),
                                       static_cast<int>(AudioSessionRouteChangeReason::Override)}));
  EXPECT_EQ(session.categoryOptions(), kAudioSessionMixWithOthers);
  EXPECT_EQ(session.portOverride(), AudioSessionPortOverride::Speaker);
}

TEST(AudioSessionTest, RecordingNeedsAnActiveRecordingCategory) {
  const struct {
    AudioSessionCategory category;
    bool active;
    bool allowed;
  } cases[] = {
      {AudioSessionCategory::PlayAndRecord, true, true}, {AudioSessionCategory::Record, true, true},
      {AudioSessionCategory::PlayAndRecord, false, false}, {AudioSessionCategory::Playback, true, false},
      {AudioSessionCategory::SoloAmbient, true, false},
  };
  AudioSession session;
  for (const auto& c : cases) {
    // Seeded with a non-empty value, so the check below proves that success clears it.
    std::string error = "stale";
    EXPECT_TRUE(session.setCategory(c.category, 0, &error));
    EXPECT_TRUE(session.setActive(c.active, &error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(session.isRecordingAllowed(), c.allowed) << static_cast<int>(c.category) << " " << c.active;
  }
  // Waits for any notifications these calls posted, so none is still being delivered when the test
  // ends.
  NotificationCenter::defaultCenter().joinDeliveries();
}
