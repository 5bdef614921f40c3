// Invariant: the one assertion helper of the recording engine. A broken invariant is reported
// with its description ("Invalid parameter not satisfying: <condition>") and ends the recording
// session, not the process: checkInvariant throws InvariantFailure, which the engine catches at
// the edge of each of its steps and turns into a wound-down session. Any thread.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace lumavex {

// What a failed check carries: the description exactly as it is reported.
class InvariantFailure : public std::runtime_error {
 public:
  explicit InvariantFailure(const std::string& description) : std::runtime_error(description) {}
  const char* description() const noexcept { return what(); }
};

// "Invalid parameter not satisfying: <conditionText>".
std::string invariantDescription(const std::string& conditionText);

// Throws InvariantFailure with invariantDescription(conditionText) when condition is false.
void checkInvariant(bool condition, const char* conditionText);

// Throws InvariantFailure with the description as it stands (the one message that is not
// phrased as a condition: "Audio out path cannot be nil!").
[[noreturn]] void failInvariant(const std::string& description);

// For the checks that ordinary operation can fail and the engine recovers from (a frame that
// cannot be converted, a missing helper class): reports the description on stderr, prefixed
// with `component`, and returns the condition, so the caller can skip and go on.
bool expectInvariant(bool condition, const char* conditionText, const char* component);

}  // namespace lumavex
