// Bundle: the application's resources (storyboard, settings bundle, images, Info.plist) and the
// version numbers in Info.plist. Any thread; the Info.plist dictionary is read once per bundle.
//
// The main bundle's resource folder is the first of these that holds an Info.plist:
//   $LUMAVEX_RESOURCES_DIR; <executable>/../share/lumavex (an installed tree); the Resources
//   folder of the source tree this build came from; the install prefix's share/lumavex.
#pragma once

#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include "PropertyValue.h"

namespace lumavex {

class Bundle {
 public:
  static Bundle& mainBundle();
  // The candidate resource folders of the main bundle, in search order (for diagnostics).
  static std::vector<std::string> resourceSearchPath();

  explicit Bundle(std::string resourcePath);

  const std::string& resourcePath() const { return resourcePath_; }
  // "<resourcePath>[/<directory>]/<name>[.<extension>]" when that file or folder exists.
  // Names that would leave the bundle ("..", absolute paths) find nothing.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& extension,
                                             const std::string& directory = {}) const;

  const PropertyDictionary& infoDictionary() const;
  PropertyValue objectForInfoDictionaryKey(const std::string& key) const;
  // "CFBundleVersion" and "CFBundleShortVersionString" as strings ("" when absent).
  std::string bundleVersion() const;
  std::string shortVersionString() const;

 private:
  const std::string resourcePath_;
  mutable std::once_flag infoOnce_;
  mutable PropertyDictionary info_;  // written once under infoOnce_
};

}  // namespace lumavex
