// ClassRegistry: classes created by name at run time and configured by key, for the engine's
// optional helpers (the route-discovery controller). A name that is not registered yields null,
// and the caller goes on without the object. Any thread.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

namespace lumavex {

// An object that can be configured by key. setValueForKey returns false for a key the class
// does not have or a value of the wrong type, and changes nothing then.
class DynamicObject {
 public:
  virtual ~DynamicObject() = default;
  virtual bool setValueForKey(const std::string& key, const std::any& value) = 0;
};

using DynamicObjectFactory = std::function<std::unique_ptr<DynamicObject>()>;

namespace ClassRegistry {
// The classes built into the platform layer are registered on first use.
void registerClass(const std::string& name, DynamicObjectFactory factory);
bool hasClass(const std::string& name);
// A new instance, or null when no class has that name.
std::unique_ptr<DynamicObject> createInstance(const std::string& name);
}  // namespace ClassRegistry

}  // namespace lumavex
