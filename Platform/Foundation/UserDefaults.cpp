#include "UserDefaults.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "Log.h"
#include "Paths.h"
#include "PropertyList.h"

constexpr lumavex::Log kLog{"defaults"};

namespace lumavex {

namespace {

// Reads the persistent domain from disk; a missing file is an empty domain. A file that exists
// but does not parse is moved aside (to "<path>.corrupt") so that the next write does not destroy
// what may still be recovered, and nullopt tells the caller to keep what it has in memory.
std::optional<PropertyDictionary> readDomain(const std::string& path) {
  auto bytes = readWholeFile(path);
  struct stat st{};
  if (!bytes && ::stat(path.c_str(), &st) != 0) return PropertyDictionary{};  // no file yet
  // A file too large to be read is moved aside like one that does not parse.
  auto value = bytes ? propertyListFromBytes(*bytes) : std::nullopt;
  if (value && value->asDictionary()) return *value->asDictionary();
  kLog("%s is not a property-list dictionary; moved to %s.corrupt", path.c_str(), path.c_str());
  std::rename(path.c_str(), (path + ".corrupt").c_str());
  return std::nullopt;
}

}  // namespace

UserDefaults& UserDefaults::standardUserDefaults() {
  static UserDefaults* standard = new UserDefaults(configDirectory() + "/defaults.plist");
  // Intentionally leaked rather than destroyed at exit: threads of other statics may still
  // read it while the process ends. Its changes are flushed by an exit handler instead.
  static const bool flushAtExit = [] {
    std::atexit([] { standard->synchronize(); });
    return true;
  }();
  (void)flushAtExit;
  return *standard;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
  std::lock_guard file(fileMutex_);
  persistent_ = readDomain(path_).value_or(PropertyDictionary{});
}

UserDefaults::~UserDefaults() { synchronize(); }

PropertyValue UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  if (const PropertyValue* v = findValue(persistent_, key)) return *v;
  if (const PropertyValue* v = findValue(registration_, key)) return *v;
  return {};
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  const PropertyValue value = objectForKey(key);
  if (value.isString() || value.isNumber()) return value.description();
  return std::nullopt;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  const double d = doubleForKey(key);
  // Saturate instead of overflowing on absurd stored values.
  if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

void UserDefaults::setObjectForKey(const PropertyValue& value, const std::string& key) {
  std::lock_guard lock(mutex_);
  if (value.isNone()) {
    persistent_.erase(key);
  } else {
    persistent_[key] = value;
  }
  pending_[key] = value;
}

void UserDefaults::registerDefaults(const PropertyDictionary& defaults) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : defaults) {
    if (!value.isNone()) registration_[key] = value;
  }
}

PropertyDictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  PropertyDictionary merged = registration_;
  for (const auto& [key, value] : persistent_) merged[key] = value;
  return merged;
}

PropertyDictionary UserDefaults::persistentDomain() const {
  std::lock_guard lock(mutex_);
  return persistent_;
}

bool UserDefaults::synchronize() {
  std::lock_guard file(fileMutex_);
  PropertyDictionary changes;
  std::optional<PropertyDictionary> read = readDomain(path_);
  PropertyDictionary onDisk;
  {
    std::lock_guard lock(mutex_);
    changes.swap(pending_);
    // A damaged file: what this instance holds is the best copy left, so it is written back.
    onDisk = read ? std::move(*read) : persistent_;
    if (!read && changes.empty()) changes = persistent_;
  }
  for (const auto& [key, value] : changes) {
    if (value.isNone()) {
      onDisk.erase(key);
    } else {
      onDisk[key] = value;
    }
  }
  bool ok = true;
  if (!changes.empty()) {
    const size_t slash = path_.rfind('/');
    if (slash != std::string::npos && slash > 0) makeDirectories(path_.substr(0, slash));
    ok = writePropertyListFile(path_, PropertyValue(onDisk));
  }
  std::lock_guard lock(mutex_);
  if (!ok) {
    // Keep the changes pending so that a later synchronize tries again; newer ones win.
    for (auto& [key, value] : changes) pending_.emplace(key, std::move(value));
    return false;
  }
  // Changes made by other threads while the file was being written stay on top.
  for (const auto& [key, value] : pending_) {
    if (value.isNone()) {
      onDisk.erase(key);
    } else {
      onDisk[key] = value;
    }
  }
  persistent_ = std::move(onDisk);
  return true;
}

}  // namespace lumavex
