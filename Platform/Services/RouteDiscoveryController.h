// RouteDiscoveryController: looks for mirroring receivers while it lives. Created by name
// ("RouteDiscoveryController") from the ClassRegistry and configured by key:
//   "delegate"       RouteDiscoveryDelegate* (or nullptr): told when the set of routes changes
//   "discoveryMode"  a number: 0 stops, anything above 0 browses DNS-SD for "_airplay._tcp"
// The browse runs on Avahi's own poll thread, owned and joined by this object; without an Avahi
// daemon it logs one line and finds nothing. Configure it from one thread at a time; the
// delegate is called on the Avahi thread and must not destroy the controller.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "ClassRegistry.h"

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiServiceBrowser;

namespace lumavex {

inline constexpr const char* kRouteDiscoveryControllerClassName = "RouteDiscoveryController";

class RouteDiscoveryDelegate {
 public:
  virtual ~RouteDiscoveryDelegate() = default;
  // The service names of the receivers currently seen.
  virtual void routeDiscoveryDidChangeRoutes(const std::set<std::string>& routes) = 0;
};

class RouteDiscoveryController : public DynamicObject {
 public:
  RouteDiscoveryController() = default;
  ~RouteDiscoveryController() override;  // stops the browse and joins its thread

  bool setValueForKey(const std::string& key, const std::any& value) override;

  int discoveryMode() const;
  bool isBrowsing() const;
  std::set<std::string> routes() const;

  // Avahi callbacks (on the Avahi thread).
  void clientStateChanged(AvahiClient* client, int state);
  void serviceEvent(int event, const char* name);

 private:
  void startBrowsing();
  void stopBrowsing();

  mutable std::mutex mutex_;
  int mode_ = 0;                                 // guarded by mutex_
  RouteDiscoveryDelegate* delegate_ = nullptr;   // guarded by mutex_
  std::map<std::string, int> sightings_;         // guarded by mutex_: name -> interfaces seen on
  // Owned Avahi objects; created and freed by the configuring thread with the poll stopped
  // or locked.
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
};

}  // namespace lumavex
