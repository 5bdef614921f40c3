#include "Invariant.h"

#include <cstdio>

namespace lumavex {

std::string invariantDescription(const std::string& conditionText) {
  return "Invalid parameter not satisfying: " + conditionText;
}

void checkInvariant(bool condition, const char* conditionText) {
  if (!condition) throw InvariantFailure(invariantDescription(conditionText));
}

void failInvariant(const std::string& description) { throw InvariantFailure(description); }

bool expectInvariant(bool condition, const char* conditionText, const char* component) {
  if (!condition) std::fprintf(stderr, "%s: %s\n", component, invariantDescription(conditionText).c_str());
  return condition;
}

}  // namespace lumavex
