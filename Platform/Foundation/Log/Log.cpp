#include "Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace lumavex {

namespace {

// Most texts fit here; a longer one is formatted again into the line at its size.
constexpr size_t kInlineLine = 512;

// One write(2) per line (repeated only for what a short write left), so a line reaches the stream
// whole even while other threads write theirs. Standard error is unbuffered, so these lines keep
// their order with anything written through stdio.
void writeLine(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report it
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Writes "<prefix>: <formatted>\n" (no prefix and no ": " when prefix is null). The text is
// formatted on the stack when it fits, else a second time at its full size.
void emit(const char* prefix, const char* format, va_list args) {
  std::string line = prefix ? std::string(prefix) + ": " : std::string();
  char text[kInlineLine];
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(text, sizeof text, format, args);
  if (size < 0) {
    line += format;  // a format error: what the caller gave rather than nothing
  } else if (static_cast<size_t>(size) < sizeof text) {
    line.append(text, static_cast<size_t>(size));
  } else {
    const size_t at = line.size();
    line.resize(at + static_cast<size_t>(size) + 1);
    std::vsnprintf(line.data() + at, static_cast<size_t>(size) + 1, format, again);
    line.resize(at + static_cast<size_t>(size));
  }
  va_end(again);
  line += '\n';
  writeLine(line.data(), line.size());
}

}  // namespace

void Log::operator()(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  emit(component_, format, args);
  va_end(args);
}

void Log::line(std::string_view text) const {
  (*this)("%.*s", static_cast<int>(text.size()), text.data());
}

void Log::verbatim(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(nullptr, format, args);
  va_end(args);
}

}  // namespace lumavex
