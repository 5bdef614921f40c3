/*
 * Writes each engine line to standard error, prefixed by its component.
 */
#include "EngineLog.h"

#include <cstdio>

namespace lumavex {

void engineLog(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kEngineComponent, text.c_str()); }

}  // namespace lumavex
