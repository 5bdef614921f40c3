/*
 * Browses "_airplay._tcp" services through Avahi and tells a delegate the set of service names
 * seen. Setting "discoveryMode" above 0 starts a threaded poll and a client. The client callback
 * runs on the poll thread and creates the browser once the daemon runs; browse events update
 * sightings_, a per-name count guarded by mutex_. After each change the delegate gets a copy of
 * the route set, called outside the lock. Stopping joins the poll thread, frees browser, client
 * and poll, and clears the sightings without telling the delegate.
 */
#include "RouteDiscoveryController.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <cmath>
#include <cstdio>

#include "Log.h"
#include "PropertyValue.h"

constexpr lumavex::Log kLog{"routes"};

namespace lumavex {

namespace {

// Avahi's C callbacks carry the controller as their context pointer.
void onClient(AvahiClient* client, AvahiClientState state, void* context) {
  static_cast<RouteDiscoveryController*>(context)->clientStateChanged(client, state);
}

void onBrowse(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char* name,
              const char*, const char*, AvahiLookupResultFlags, void* context) {
  static_cast<RouteDiscoveryController*>(context)->serviceEvent(event, name);
}

// A discovery mode given as any number type (or a property-list number).
bool modeFrom(const std::any& value, int* mode) {
  double number;
  if (const int* i = std::any_cast<int>(&value)) {
    number = *i;
  } else if (const long* l = std::any_cast<long>(&value)) {
    number = static_cast<double>(*l);
  } else if (const double* d = std::any_cast<double>(&value)) {
    number = *d;
  } else if (const PropertyValue* p = std::any_cast<PropertyValue>(&value); p && p->isNumber()) {
    number = p->doubleValue();
  } else {
    return false;
  }
  if (!std::isfinite(number) || number < 0 || number > 1000) return false;
  *mode = static_cast<int>(number);
  return true;
}

}  // namespace

RouteDiscoveryController::~RouteDiscoveryController() { stopBrowsing(); }

bool RouteDiscoveryController::setValueForKey(const std::string& key, const std::any& value) {
  if (key == "delegate") {
    RouteDiscoveryDelegate* delegate = nullptr;
    // A delegate pointer or nullptr is accepted; any other type is refused.
    if (const auto* d = std::any_cast<RouteDiscoveryDelegate*>(&value)) {
      delegate = *d;
    } else if (!std::any_cast<std::nullptr_t>(&value)) {
      return false;
    }
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
    return true;
  }
  if (key == "discoveryMode") {
    int mode = 0;
    if (!modeFrom(value, &mode)) return false;
    {
      std::lock_guard lock(mutex_);
      mode_ = mode;
    }
    // Only the sign of the mode matters here; any positive value browses.
    if (mode > 0) {
      startBrowsing();
    } else {
      stopBrowsing();
    }
    return true;
  }
  // Unknown keys are refused.
  return false;
}

int RouteDiscoveryController::discoveryMode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

bool RouteDiscoveryController::isBrowsing() const { return poll_ != nullptr; }

std::set<std::string> RouteDiscoveryController::routes() const {
  std::lock_guard lock(mutex_);
  std::set<std::string> routes;
  for (const auto& [route, count] : sightings_) routes.insert(route);
  return routes;
}

void RouteDiscoveryController::startBrowsing() {
  // Browsing already: a second client is not made.
  if (poll_) return;
  poll_ = avahi_threaded_poll_new();
  if (!poll_) {
    kLog("cannot create the Avahi poll");
    return;
  }
  int error = 0;
  // The browser is made in the client callback, which avahi_client_new may call at once.
  avahi_threaded_poll_lock(poll_);
  // NO_FAIL keeps the client alive without a daemon; it waits and reports its state through
  // onClient.
  client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, onClient, this, &error);
  avahi_threaded_poll_unlock(poll_);
  if (!client_) {
    kLog("Avahi client: %s; no route discovery", avahi_strerror(error));
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
    return;
  }
  // On failure everything made so far is freed, so isBrowsing() stays false.
  if (avahi_threaded_poll_start(poll_) < 0) {
    kLog("cannot start the Avahi poll thread");
    avahi_client_free(client_);
    client_ = nullptr;
    avahi_threaded_poll_free(poll_);
    poll_ = nullptr;
  }
}

void RouteDiscoveryController::stopBrowsing() {
  if (!poll_) return;
  avahi_threaded_poll_stop(poll_);  // joins the poll thread
  if (browser_) avahi_service_browser_free(browser_);
  browser_ = nullptr;
  if (client_) avahi_client_free(client_);
  client_ = nullptr;
  avahi_threaded_poll_free(poll_);
  poll_ = nullptr;
  // Cleared after the thread is joined, so no event can refill it; the delegate is not told.
  std::lock_guard lock(mutex_);
  sightings_.clear();
}

void RouteDiscoveryController::clientStateChanged(AvahiClient* client, int state) {
  // The !browser_ check keeps a repeated running state from making a second browser.
  if (state == AVAHI_CLIENT_S_RUNNING && !browser_) {
    browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, "_airplay._tcp", nullptr,
                                         static_cast<AvahiLookupFlags>(0), onBrowse, this);
    if (!browser_) {
      kLog("browse failed: %s", avahi_strerror(avahi_client_errno(client)));
    }
  } else if (state == AVAHI_CLIENT_FAILURE || state == AVAHI_CLIENT_CONNECTING) {
    // The daemon went away (NO_FAIL: the client waits for it to come back); the browser is dead.
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
    // -1 is this class's own "all gone" event, telling the delegate every route vanished.
    serviceEvent(-1, nullptr);
  }
}

void RouteDiscoveryController::serviceEvent(int event, const char* name) {
  RouteDiscoveryDelegate* delegate;
  std::set<std::string> routes;
  {
    std::lock_guard lock(mutex_);
    // One service may be seen on several interfaces: it stays a route until the last is gone.
    if (event == AVAHI_BROWSER_NEW && name) {
      // A name seen on eth0 and then wlan0 counts 1, then 2, and only the first sighting notifies.
      // Removals go 2 to 1 silently, then 1 to 0 erases the name and notifies.
      if (sightings_[name]++ > 0) return;
    } else if (event == AVAHI_BROWSER_REMOVE && name) {
      auto it = sightings_.find(name);
      if (it == sightings_.end()) return;
      if (--it->second > 0) return;
      sightings_.erase(it);
    } else if (event == -1) {
      // Nothing to clear means nothing to report.
      if (sightings_.empty()) return;
      sightings_.clear();
    } else {
      // Other browser events, such as all-for-now or a failure, change no routes.
      return;
    }
    delegate = delegate_;
    for (const auto& [route, count] : sightings_) routes.insert(route);
  }
  // Called outside the lock, so the delegate may call routes() without deadlock.
  if (delegate) delegate->routeDiscoveryDidChangeRoutes(routes);
}

}  // namespace lumavex
