// Log: a component's one logging path. Each call writes one line, "<component>: <text>\n", to the
// standard error stream in a single write, so lines from several threads never interleave. Any
// thread; not from a signal handler (it formats with vsnprintf).
//
// A file names its component once and logs through that:
//   constexpr lumavex::Log kLog{"airplay"};
//   kLog("payload of %u bytes is above the limit of %u", size, limit);  // printf-style
//   kLog.line(text);                                                     // text as it stands
// The newline is added here; a text never ends in one of its own.
#pragma once

#include <string_view>

namespace lumavex {

class Log {
 public:
  explicit constexpr Log(const char* component) : component_(component) {}

  const char* component() const { return component_; }

  // "<component>: <printf result>\n".
  void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // "<component>: <text>\n".
  void line(std::string_view text) const;

  // "<printf result>\n" with no component name: only for the receiver's fixed set-up and receive
  // errors ("failed to start airplay", "avcodec_open2 %d, %s"), whose wording is matched whole by
  // the tools and tests that read them and already names the call that failed.
  static void verbatim(const char* format, ...) __attribute__((format(printf, 1, 2)));

 private:
  const char* component_;
};

}  // namespace lumavex
