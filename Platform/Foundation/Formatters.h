// Formatters for what the screens show: file sizes and dates. Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace lumavex {

// A file size the way a file browser shows it: decimal units (1 KB = 1000 bytes), whole KB,
// one decimal for MB, two for GB and above, trailing zeros dropped, thousands grouped:
//   0 -> "Zero KB", 1 -> "1 byte", 999 -> "999 bytes", 1500 -> "2 KB", 1234567 -> "1.2 MB",
//   1234567890 -> "1.23 GB". Negative counts keep their sign.
std::string formatByteCountFile(int64_t bytes);

// A date in the local time zone (TZ) with a date pattern of letters:
//   yyyy yy  year; MMMM MMM MM M  month; dd d  day; EEEE EEE  weekday; HH H  hour 0-23;
//   hh h  hour 1-12; mm m  minute; ss s  second; a  "AM"/"PM"; 'text' literal; '' a quote.
// Other characters are copied. English names. Example: "MM/dd/yyyy hh:mm a" -> "12/13/2026 09:13 AM".
std::string formatDate(std::chrono::system_clock::time_point time, const std::string& pattern);

}  // namespace lumavex
