/*
 * Tests the class registry's lookup by name and its key-value setters, then runs route discovery
 * end to end. A Publication advertises an _airplay._tcp service on the loopback interface through
 * the Avahi client, and the controller created by name browses once discoveryMode is 2. The
 * Recorder keeps each route set the controller reports. Its mutex and condition variable let the
 * test thread wait, up to 30 seconds per condition, for a set reported from another thread.
 * Withdrawing the publication must make the name drop out, and mode 0 stops browsing and empties
 * the routes.
 */
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ClassRegistry.h"
#include "RouteDiscoveryController.h"

using namespace lumavex;

namespace {

// Records the route sets the controller reports and lets the test wait for one.
class Recorder : public RouteDiscoveryDelegate {
 public:
  // Each report replaces the stored set whole, so waitFor only ever tests the latest set.
  void routeDiscoveryDidChangeRoutes(const std::set<std::string>& routes) override {
    std::lock_guard lock(mutex_);
    routes_ = routes;
    changed_.notify_all();
  }
  bool waitFor(const std::function<bool(const std::set<std::string>&)>& condition) {
    std::unique_lock lock(mutex_);
    // The predicate is rechecked on every notify and on spurious wakeups. The call returns false
    // if it still fails after 30 seconds.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return condition(routes_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> routes_;
};

// Publishes one _airplay._tcp service on loopback while it lives.
class Publication {
 public:
  explicit Publication(const std::string& name) {
    poll_ = avahi_threaded_poll_new();
    int error = 0;
    // Without a client, for example when no daemon is reachable, the constructor stops here and
    // ok_ stays false.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), static_cast<AvahiClientFlags>(0), nullptr, nullptr, &error);
    if (!client_) return;
    group_ = avahi_entry_group_new(client_, nullptr, nullptr);
    const int added = avahi_entry_group_add_service(group_, static_cast<AvahiIfIndex>(if_nametoindex("lo")),
                                                    AVAHI_PROTO_INET, static_cast<AvahiPublishFlags>(0),
                                                    name.c_str(), "_airplay._tcp", nullptr, nullptr, 7000, nullptr);
    // Short-circuits, so the poll thread only starts once both add and commit returned 0.
    ok_ = added == 0 && avahi_entry_group_commit(group_) == 0 && avahi_threaded_poll_start(poll_) == 0;
  }
  ~Publication() {
    avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);  // frees the group too
    avahi_threaded_poll_free(poll_);
  }
  bool ok() const { return ok_; }
  // Withdraws the service.
  void withdraw() {
    // Holding the poll's lock keeps the reset from running alongside the poll thread, which drives
    // the client.
    avahi_threaded_poll_lock(poll_);
    avahi_entry_group_reset(group_);
    avahi_threaded_poll_unlock(poll_);
  }

 private:
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  bool ok_ = false;
};

}  // namespace

TEST(ClassRegistryTest, KnownNamesCreateObjectsAndUnknownNamesGiveNull) {
  EXPECT_EQ(ClassRegistry::createInstance("NoSuchController"), nullptr);
  EXPECT_EQ(ClassRegistry::createInstance(""), nullptr);
  auto controller = ClassRegistry::createInstance(kRouteDiscoveryControllerClassName);
  ASSERT_NE(controller, nullptr);
  EXPECT_NE(dynamic_cast<RouteDiscoveryController*>(controller.get()), nullptr);
  // Two lookups make two objects.
  EXPECT_NE(ClassRegistry::createInstance(kRouteDiscoveryControllerClassName), controller);
}

// The delegate accepts a delegate pointer or nullptr. discoveryMode accepts an int or a double,
// but not a string or -1. After all cases the mode is still 0 and nothing is browsing.
TEST(ClassRegistryTest, KeysAcceptOnlyTheirTypes) {
  Recorder recorder;
  RouteDiscoveryController controller;
  const struct {
    const char* key;
    std::any value;
    bool accepted;
  } cases[] = {
      {"delegate", static_cast<RouteDiscoveryDelegate*>(&recorder), true},
      {"delegate", nullptr, true},
      {"delegate", std::string("me"), false},
      {"discoveryMode", 0, true},
      {"discoveryMode", 0.0, true},
      {"discoveryMode", std::string("2"), false},
      {"discoveryMode", -1, false},
      {"noSuchKey", 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(controller.setValueForKey(c.key, c.value), c.accepted) << c.key;
  EXPECT_EQ(controller.discoveryMode(), 0);
  EXPECT_FALSE(controller.isBrowsing());
}

TEST(RouteDiscoveryTest, BrowsingSeesAReceiverComeAndGo) {
  // The pid makes the service name unique, so a route from another run cannot satisfy the wait.
  const std::string name = "Route Test " + std::to_string(getpid());
  Publication publication(name);
  ASSERT_TRUE(publication.ok()) << "no Avahi daemon: the services fixture (scripts/start-services.sh) starts one";

  Recorder recorder;
  auto object = ClassRegistry::createInstance(kRouteDiscoveryControllerClassName);
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(object->setValueForKey("delegate", static_cast<RouteDiscoveryDelegate*>(&recorder)));
  ASSERT_TRUE(object->setValueForKey("discoveryMode", 2));
  auto* controller = static_cast<RouteDiscoveryController*>(object.get());
  EXPECT_TRUE(controller->isBrowsing());
  EXPECT_TRUE(recorder.waitFor([&](const auto& routes) { return routes.count(name) == 1; }));

  publication.withdraw();
  EXPECT_TRUE(recorder.waitFor([&](const auto& routes) { return routes.count(name) == 0; }));

  // Back at mode 0, browsing stops and the reported routes are cleared.
  ASSERT_TRUE(object->setValueForKey("discoveryMode", 0));
  EXPECT_FALSE(controller->isBrowsing());
  EXPECT_TRUE(controller->routes().empty());
}
