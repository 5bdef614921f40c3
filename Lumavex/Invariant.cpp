/*
 * Implements the invariant helpers: a failed check throws InvariantFailure with the composed or
 * given description, while expectInvariant only logs that description under the component's name
 * and hands the condition back.
 */
#include "Invariant.h"

#include "Log.h"

namespace lumavex {

std::string invariantDescription(const std::string& conditionText) {
  return "Invalid parameter not satisfying: " + conditionText;
}

void checkInvariant(bool condition, const char* conditionText) {
  if (!condition) throw InvariantFailure(invariantDescription(conditionText));
}

void failInvariant(const std::string& description) { throw InvariantFailure(description); }

bool expectInvariant(bool condition, const char* conditionText, const char* component) {
  if (!condition) Log(component).line(invariantDescription(conditionText));
  return condition;
}

}  // namespace lumavex
