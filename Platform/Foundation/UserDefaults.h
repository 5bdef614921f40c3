// UserDefaults: the application's settings store. A persistent domain kept in an XML property
// list (configDirectory()/defaults.plist) and a registration domain of defaults that is never
// written to disk. Every method is safe from any thread.
//
// Lookups search the persistent domain, then the registration domain. Readers follow the
// settings' reading rules: boolForKey (missing: false), doubleForKey (a number or a numeric
// string; missing: 0), objectForKey for string comparison (the number 1 never equals "1").
//
// Changes live in memory until synchronize() (or destruction) writes them; synchronize merges
// them into what is on disk, so two processes or instances writing different keys lose nothing,
// and replaces the file atomically. When nothing changed, synchronize re-reads the file.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "PropertyValue.h"

namespace lumavex {

class UserDefaults {
 public:
  // The process-wide store at configDirectory()/defaults.plist, created on first use.
  static UserDefaults& standardUserDefaults();

  // A store backed by the given file (tests, tools). The file need not exist yet.
  explicit UserDefaults(std::string path);
  ~UserDefaults();  // writes pending changes
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // None when the key is in neither domain.
  PropertyValue objectForKey(const std::string& key) const;
  bool hasObjectForKey(const std::string& key) const { return !objectForKey(key).isNone(); }
  // Strings as they are, numbers in their decimal form; nullopt for anything else or nothing.
  std::optional<std::string> stringForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const { return objectForKey(key).boolValue(); }
  double doubleForKey(const std::string& key) const { return objectForKey(key).doubleValue(); }
  int64_t integerForKey(const std::string& key) const;

  // Setting None removes the key.
  void setObjectForKey(const PropertyValue& value, const std::string& key);
  void setBoolForKey(bool value, const std::string& key) { setObjectForKey(PropertyValue(value), key); }
  void setDoubleForKey(double value, const std::string& key) { setObjectForKey(PropertyValue(value), key); }
  void setIntegerForKey(int64_t value, const std::string& key) { setObjectForKey(PropertyValue(value), key); }
  void removeObjectForKey(const std::string& key) { setObjectForKey(PropertyValue(), key); }

  // Adds the entries to the registration domain (kept in memory only, replacing earlier
  // registrations of the same keys). Never touches a value the user has stored.
  void registerDefaults(const PropertyDictionary& defaults);
  // Both domains merged, stored values winning.
  PropertyDictionary dictionaryRepresentation() const;
  // The persistent domain alone.
  PropertyDictionary persistentDomain() const;

  // Writes pending changes to disk (merged with the file's current content) or, with none
  // pending, reloads the file. False when the file could not be written.
  bool synchronize();

  const std::string& path() const { return path_; }

 private:
  void loadLocked();

  const std::string path_;
  // Lock order: fileMutex_ before mutex_. fileMutex_ serialises disk access; mutex_ guards
  // the maps and is never held during file I/O.
  std::mutex fileMutex_;
  mutable std::mutex mutex_;
  PropertyDictionary persistent_;    // guarded by mutex_
  PropertyDictionary registration_;  // guarded by mutex_
  // Keys changed since the last write: value, or None for a removal. Guarded by mutex_.
  PropertyDictionary pending_;
};

}  // namespace lumavex
