/*
 * Counts impacts on atomic counters, per generator and for the whole process; nothing else
 * happens.
 */
#include "ImpactFeedbackGenerator.h"

namespace lumavex {

namespace {
std::atomic<uint64_t> processImpacts{0};
}

void ImpactFeedbackGenerator::impactOccurred() {
  ++impacts_;
  ++processImpacts;
}

uint64_t ImpactFeedbackGenerator::totalImpactCount() { return processImpacts.load(); }

}  // namespace lumavex
