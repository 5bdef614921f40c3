/*
 * Maps class names to factories in one process-wide table guarded by a mutex. The route-discovery
 * controller is put in the table when it is first built. Registering under an existing name
 * replaces its factory, and registering a null factory removes the name.
 */
#include "ClassRegistry.h"

#include <map>
#include <mutex>

#include "RouteDiscoveryController.h"

namespace lumavex::ClassRegistry {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, DynamicObjectFactory> factories;  // guarded by mutex
};

Registry& registry() {
  // The table is built once, and that start-up is thread-safe. It is never deleted, so calls made
  // during static destruction still find it.
  static Registry* r = [] {
    auto* created = new Registry;
    created->factories[kRouteDiscoveryControllerClassName] = [] {
      return std::unique_ptr<DynamicObject>(new RouteDiscoveryController);
    };
    return created;
  }();
  return *r;
}

}  // namespace

void registerClass(const std::string& name, DynamicObjectFactory factory) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (factory) {
    r.factories[name] = std::move(factory);
  } else {
    r.factories.erase(name);
  }
}

bool hasClass(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.factories.count(name) != 0;
}

std::unique_ptr<DynamicObject> createInstance(const std::string& name) {
  DynamicObjectFactory factory;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(name);
    if (it == r.factories.end()) return nullptr;
    // The factory is copied and called outside the lock, so a factory may itself use the registry
    // without deadlocking.
    factory = it->second;
  }
  return factory();
}

}  // namespace lumavex::ClassRegistry
