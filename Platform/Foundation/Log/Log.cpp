#include "Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace lumavex {

namespace {

// Most lines fit here; a longer one is formatted again into a string of its size.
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

// Writes "<prefix>: <formatted>\n" (no prefix and no ": " when prefix is null).
void emit(const char* prefix, const char* format, va_list args) {
  char inlineLine[kInlineLine];
  const size_t head = prefix ? std::strlen(prefix) + 2 : 0;
  va_list again;
  va_copy(again, args);
  std::string longLine;
  char* line = inlineLine;
  size_t capacity = sizeof inlineLine;
  if (head + 2 > capacity) {  // a name this long is a mistake, but it is still written whole
    longLine.resize(head + 2);
    line = longLine.data();
    capacity = longLine.size();
  }
  int textSize = std::vsnprintf(line + head, capacity - head - 1, format, args);
  if (textSize < 0) {  // a format error: write what the caller gave rather than nothing
    textSize = static_cast<int>(std::snprintf(line + head, capacity - head - 1, "%s", format));
    if (textSize < 0) textSize = 0;
    if (static_cast<size_t>(textSize) > capacity - head - 2) textSize = static_cast<int>(capacity - head - 2);
  } else if (static_cast<size_t>(textSize) > capacity - head - 2) {
    longLine.assign(head + static_cast<size_t>(textSize) + 2, '\0');
    line = longLine.data();
    std::vsnprintf(line + head, static_cast<size_t>(textSize) + 1, format, again);
  }
  va_end(again);
  if (prefix) {
    std::memcpy(line, prefix, head - 2);
    line[head - 2] = ':';
    line[head - 1] = ' ';
  }
  line[head + static_cast<size_t>(textSize)] = '\n';
  writeLine(line, head + static_cast<size_t>(textSize) + 1);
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
