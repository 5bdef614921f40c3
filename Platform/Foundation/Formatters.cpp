/*
 * Turns byte counts and time points into display text: formatByteCountFile picks a decimal unit
 * and hands the scaled value to formatAmount, which rounds, trims zeros and groups thousands;
 * formatDate converts to local calendar fields once, then expands each run of one pattern letter.
 */
#include "Formatters.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace lumavex {

namespace {

// Puts a comma wherever a multiple of three digits remains to the right: "1234567" gets one after
// index 0 (six left) and one after index 3 (three left), giving "1,234,567". Expects digits only,
// with no sign.
std::string groupThousands(const std::string& digits) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    out += digits[i];
    const size_t left = n - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  return out;
}

// value >= 0, rounded to `decimals` places, trailing zeros and a bare point dropped.
std::string formatAmount(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  std::string fraction;
  if (const size_t point = text.find('.'); point != std::string::npos) {
    fraction = text.substr(point + 1);
    text.resize(point);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  text = groupThousands(text);
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

}  // namespace

std::string formatByteCountFile(int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  const bool negative = bytes < 0;
  // The magnitude as a double is exact enough for display; INT64_MIN is handled too.
  const double magnitude = negative ? -static_cast<double>(bytes) : static_cast<double>(bytes);
  const std::string sign = negative ? "-" : "";
  // Below 1000 nothing is scaled: whole bytes, with the singular only for exactly 1.
  if (magnitude < 1000) {
    const auto count = static_cast<int64_t>(magnitude);
    return sign + std::to_string(count) + (count == 1 ? " byte" : " bytes");
  }
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  static const int decimals[] = {0, 1, 2, 2, 2, 2};
  size_t unit = 0;
  double scaled = magnitude / 1000.0;
  // Divides until the value is under 1000 or the largest unit, EB, is reached: 1234567 bytes give
  // 1234.567 KB, then 1.234567 MB, shown with one decimal as "1.2 MB".
  while (unit + 1 < std::size(units) && scaled >= 1000.0) {
    scaled /= 1000.0;
    ++unit;
  }
  // 999,999 bytes round to 1000 KB: show that as 1 MB instead.
  const double factor = std::pow(10.0, decimals[unit]);
  // Repeats formatAmount's rounding so the test sees the value that will be printed; at EB there
  // is no next unit, so the number stays above 1000.
  if (std::round(scaled * factor) / factor >= 1000.0 && unit + 1 < std::size(units)) {
    scaled /= 1000.0;
    ++unit;
  }
  return sign + formatAmount(scaled, decimals[unit]) + " " + units[unit];
}

std::string formatDate(std::chrono::system_clock::time_point time, const std::string& pattern) {
  static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  static const char* const weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  // localtime_r fills a tm owned by this call, so concurrent calls do not share localtime's static
  // buffer; the fields follow TZ.
  localtime_r(&seconds, &tm);

  auto padded = [](int value, size_t width) {
    std::string digits = std::to_string(value);
    while (digits.size() < width) digits.insert(digits.begin(), '0');
    return digits;
  };

  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out += '\'';
        i += 2;
        continue;
      }
      // A quoted literal; a doubled quote inside it stands for one quote.
      for (++i; i < pattern.size(); ++i) {
        if (pattern[i] != '\'') {
          out += pattern[i];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
          out += '\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    switch (c) {
      case 'y':
        // Two y's give the last two digits (2026 -> "26"); any other run pads the full year to its
        // width, so a single "y" prints "2026".
        out += run == 2 ? padded((tm.tm_year + 1900) % 100, 2) : padded(tm.tm_year + 1900, run);
        break;
      case 'M':
        if (run >= 4) {
          out += months[tm.tm_mon];
        } else if (run == 3) {
          out += std::string(months[tm.tm_mon]).substr(0, 3);
        } else {
          out += padded(tm.tm_mon + 1, run);
        }
        break;
      case 'd':
        out += padded(tm.tm_mday, run);
        break;
      case 'E':
        out += run >= 4 ? std::string(weekdays[tm.tm_wday]) : std::string(weekdays[tm.tm_wday]).substr(0, 3);
        break;
      case 'H':
        out += padded(tm.tm_hour, run);
        break;
      case 'h': {
        // Maps 0 and 12 to 12: hour 0 prints as 12 AM, hour 13 as 1 PM.
        const int hour = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
        out += padded(hour, run);
        break;
      }
      case 'm':
        out += padded(tm.tm_min, run);
        break;
      case 's':
        out += padded(tm.tm_sec, run);
        break;
      case 'a':
        out += tm.tm_hour < 12 ? "AM" : "PM";
        break;
      default:
        // Unrecognised characters, letters included, are copied as the whole run.
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

}  // namespace lumavex
