/*
 * Resolves the three folders from the environment on each call, trying LUMAVEX_HOME, then the XDG
 * variables, then the home directory, and passes each path through ensure, which creates it and
 * logs on failure.
 */
#include "Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log.h"

constexpr lumavex::Log kLog{"foundation"};

namespace lumavex {

namespace {

// An environment variable that names an absolute path; XDG says relative ones are ignored.
std::string absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // Unset or relative values give an empty string, which callers treat as absent.
  if (value && value[0] == '/') return value;
  return {};
}

std::string homeDirectory() {
  std::string home = absoluteFromEnvironment("HOME");
  if (!home.empty()) return home;
  // Falls back to the user's password database entry, then to "/tmp" when neither is usable.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::string stripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ensure(const std::string& path) {
  if (!makeDirectories(path)) {
    kLog("cannot create folder %s: %s", path.c_str(), std::strerror(errno));
  }
  // Returns the path even when creation failed, so it may not exist.
  return path;
}

}  // namespace

bool makeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // The search starts after a leading slash so the root is never made: "/a/b/c" creates "/a",
  // "/a/b", then "/a/b/c". EEXIST is tolerated; the final stat decides.
  for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string prefix = pos == std::string::npos ? path : path.substr(0, pos);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string configDirectory() {
  if (std::string root = absoluteFromEnvironment("LUMAVEX_HOME"); !root.empty()) {
    return ensure(stripTrailingSlashes(root) + "/config");
  }
  std::string base = absoluteFromEnvironment("XDG_CONFIG_HOME");
  if (base.empty()) base = homeDirectory() + "/.config";
  return ensure(stripTrailingSlashes(base) + "/lumavex");
}

std::string dataDirectory() {
  if (std::string root = absoluteFromEnvironment("LUMAVEX_HOME"); !root.empty()) {
    return ensure(stripTrailingSlashes(root) + "/data");
  }
  std::string base = absoluteFromEnvironment("XDG_DATA_HOME");
  if (base.empty()) base = homeDirectory() + "/.local/share";
  return ensure(stripTrailingSlashes(base) + "/lumavex");
}

std::string documentsDirectory() { return ensure(dataDirectory() + "/Documents"); }

}  // namespace lumavex
