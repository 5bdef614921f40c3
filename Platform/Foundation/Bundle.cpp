/*
 * Locates the application's resource folder and answers paths and Info.plist values from it.
 * mainBundle tries each folder of resourceSearchPath in order, once, and keeps the first that
 * holds an Info.plist for the life of the process. pathForResource joins names under that folder
 * and checks that the result exists. infoDictionary parses Info.plist on first use, and the
 * version accessors read their keys from it.
 */
#include "Bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Log.h"
#include "PropertyList.h"

constexpr lumavex::Log kLog{"bundle"};

namespace lumavex {

namespace {

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string executableFolder() {
  std::string buffer(4096, '\0');
  // readlink adds no terminator, so the length it returns sets the string size. A failed or empty
  // link yields no folder.
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  buffer.resize(static_cast<size_t>(n));
  const size_t slash = buffer.rfind('/');
  return slash == std::string::npos ? std::string() : buffer.substr(0, slash);
}

// An empty part is allowed and means "no directory". A leading slash, or any piece between slashes
// that equals "..", is refused: "a/../b" fails while "a..b" passes.
bool safeComponent(const std::string& part) {
  if (part.empty()) return true;
  if (part.front() == '/') return false;
  size_t start = 0;
  while (start <= part.size()) {
    const size_t end = part.find('/', start);
    const std::string piece = part.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (piece == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return part.find('\0') == std::string::npos;
}

}  // namespace

std::vector<std::string> Bundle::resourceSearchPath() {
  std::vector<std::string> candidates;
  // Only an absolute value of the variable is considered; a relative one is ignored.
  if (const char* dir = std::getenv("LUMAVEX_RESOURCES_DIR"); dir && dir[0] == '/') candidates.push_back(dir);
  if (std::string exe = executableFolder(); !exe.empty()) candidates.push_back(exe + "/../share/lumavex");
  // A build-tree binary finds the checkout's resources before an older installed copy.
  candidates.push_back(LUMAVEX_SOURCE_RESOURCES_DIR);
  candidates.push_back(LUMAVEX_INSTALL_RESOURCES_DIR);
  return candidates;
}

Bundle& Bundle::mainBundle() {
  static Bundle* main = [] {
    const auto candidates = resourceSearchPath();
    for (const auto& dir : candidates) {
      if (exists(dir + "/Info.plist")) return new Bundle(dir);
    }
    // When no candidate qualifies, the last one is used anyway, so mainBundle always returns a
    // bundle.
    kLog("no resource folder with an Info.plist found; using %s", candidates.back().c_str());
    return new Bundle(candidates.back());
  }();
  return *main;
}

Bundle::Bundle(std::string resourcePath) : resourcePath_(std::move(resourcePath)) {}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& extension,
                                                   const std::string& directory) const {
  if (name.empty() || !safeComponent(name) || !safeComponent(directory) ||
      extension.find('/') != std::string::npos) {
    return std::nullopt;
  }
  std::string path = resourcePath_;
  if (!directory.empty()) path += "/" + directory;
  path += "/" + name;
  if (!extension.empty()) path += "." + extension;
  if (!exists(path)) return std::nullopt;
  return path;
}

const PropertyDictionary& Bundle::infoDictionary() const {
  // call_once makes concurrent first callers wait for a single parse. A missing or non-dictionary
  // file leaves info_ empty, and the read is never retried.
  std::call_once(infoOnce_, [this] {
    auto value = readPropertyListFile(resourcePath_ + "/Info.plist");
    if (value && value->asDictionary()) {
      info_ = *value->asDictionary();
    } else {
      kLog("%s/Info.plist is missing or unreadable", resourcePath_.c_str());
    }
  });
  return info_;
}

PropertyValue Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  const PropertyValue* value = findValue(infoDictionary(), key);
  return value ? *value : PropertyValue();
}

std::string Bundle::bundleVersion() const { return objectForInfoDictionaryKey("CFBundleVersion").description(); }

std::string Bundle::shortVersionString() const {
  return objectForInfoDictionaryKey("CFBundleShortVersionString").description();
}

}  // namespace lumavex
