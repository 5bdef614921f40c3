// EngineLog: the recording engine's one logging path, its component's Log. Every line goes to
// standard error as "ScreenRecorder: <text>", one line each. Any thread.
#pragma once

#include <string>

#include "Log.h"

namespace lumavex {

// The component name the engine's lines and its broken invariants carry.
inline constexpr const char* kEngineComponent = "ScreenRecorder";

inline constexpr Log kEngineLog{kEngineComponent};

inline void engineLog(const std::string& text) { kEngineLog.line(text); }

}  // namespace lumavex
