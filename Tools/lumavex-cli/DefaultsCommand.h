// DefaultsCommand: `lumavex-cli defaults ...`, reading and changing the user defaults the app
// uses, in the manner of the phone platform's `defaults` tool:
//   defaults read              every value (stored values over the registered defaults)
//   defaults read KEY          one value
//   defaults write KEY -string|-bool|-float|-int VALUE
//   defaults delete KEY
// Runs on the calling thread against the given store; the caller synchronises nothing: a write
// or delete is synchronised here before returning.
#pragma once

#include <string>
#include <vector>

namespace lumavex {

class UserDefaults;
class PropertyValue;

struct CommandResult {
  int exitCode = 0;
  std::string out;  // what goes to standard output
  std::string err;  // one line for standard error on failure
};

// args are the words after "defaults".
CommandResult runDefaultsCommand(UserDefaults& defaults, const std::vector<std::string>& args);

// How a value is printed: strings quoted when they hold anything but letters, digits, "_" and
// "."; booleans 1/0; numbers as they are.
std::string formatDefaultsValue(const PropertyValue& value);

}  // namespace lumavex
