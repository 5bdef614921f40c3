// EngineLog: the recording engine's one logging path. Every line goes to standard error as
// "ScreenRecorder: <text>", one line each. Any thread.
#pragma once

#include <string>

namespace lumavex {

// The component name the engine's lines and its broken invariants carry.
inline constexpr const char* kEngineComponent = "ScreenRecorder";

void engineLog(const std::string& text);

}  // namespace lumavex
