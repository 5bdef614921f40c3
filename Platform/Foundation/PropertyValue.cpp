/*
 * Implements the defaults' reading rules for PropertyValue: coercion of booleans, integers, reals
 * and strings to numbers and truth values, a short text form for log attributes, value equality
 * and dictionary lookup. leadingNumber is the one string parser, used by both doubleValue and
 * boolValue, so a string reads as the same number either way.
 */
#include "PropertyValue.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace lumavex {

bool PropertyValue::isNumber() const {
  const Type t = type();
  return t == Type::Boolean || t == Type::Integer || t == Type::Real;
}

// Skips leading blanks and takes one sign by hand, then needs a digit or '.' before from_chars
// reads the rest. Text after the number is ignored, so " -29.97 fps" gives -29.97, while "--5",
// "." and "fps" give nullopt.
std::optional<double> leadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Only plain decimal notation: from_chars alone would also take "inf", "nan" and hex forms.
  const size_t start = i;
  if (start >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[start])) || text[start] == '.')) {
    return std::nullopt;
  }
  double value = 0;
  const auto result = std::from_chars(text.data() + start, text.data() + text.size(), value,
                                      std::chars_format::general);
  // Overflowing and non-finite results both count as no number, so "1e999" gives nullopt and
  // doubleValue reads 0.
  if (result.ec == std::errc::result_out_of_range) return std::nullopt;
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

double PropertyValue::doubleValue() const {
  if (const bool* b = asBoolean()) return *b ? 1.0 : 0.0;
  if (const int64_t* i = asInteger()) return static_cast<double>(*i);
  if (const double* d = asReal()) return std::isfinite(*d) ? *d : 0.0;
  if (const std::string* s = asString()) return leadingNumber(*s).value_or(0.0);
  return 0.0;
}

bool PropertyValue::boolValue() const {
  if (const bool* b = asBoolean()) return *b;
  if (const int64_t* i = asInteger()) return *i != 0;
  // NaN differs from 0.0, so it is ruled out explicitly and reads as false.
  if (const double* d = asReal()) return *d != 0.0 && !std::isnan(*d);
  // Spaces and tabs are dropped before comparing, so " Yes " is true. Otherwise the leading number
  // decides: "0.5" is true, "no" and "0" are false.
  if (const std::string* s = asString()) {
    std::string lower;
    for (char c : *s) {
      if (c == ' ' || c == '\t') continue;
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "yes" || lower == "true") return true;
    return leadingNumber(*s).value_or(0.0) != 0.0;
  }
  return false;
}

bool PropertyValue::isEqualToString(std::string_view text) const {
  const std::string* s = asString();
  return s && *s == text;
}

namespace {

std::string formatNumber(double value) {
  // Whole values below 1e15 print through int64 with no decimal point (30.0 gives "30"). Others
  // use 15 significant digits (29.97 gives "29.97", 1e20 gives "1e+20").
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<int64_t>(value));
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

}  // namespace

std::string PropertyValue::description() const {
  switch (type()) {
    case Type::None:
      return "";
    case Type::Boolean:
      return *asBoolean() ? "1" : "0";
    case Type::Integer:
      return std::to_string(*asInteger());
    case Type::Real:
      return formatNumber(*asReal());
    case Type::String:
      return *asString();
    case Type::Date: {
      // Dates print in UTC at whole-second precision.
      const std::time_t t = std::chrono::system_clock::to_time_t(*asDate());
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buffer[32];
      std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
      return buffer;
    }
    case Type::Data:
      return "<" + std::to_string(asData()->size()) + " bytes>";
    case Type::Array:
      return "(" + std::to_string(asArray()->size()) + " items)";
    case Type::Dictionary:
      return "{" + std::to_string(asDictionary()->size()) + " entries}";
  }
  return "";
}

bool operator==(const PropertyValue& a, const PropertyValue& b) {
  if (a.isNumber() && b.isNumber()) {
    // Two integers compare exactly, because large values above 2^53 would lose precision as
    // doubles. Mixed numbers compare as doubles, so true == 1 == 1.0.
    if (a.asInteger() && b.asInteger()) return *a.asInteger() == *b.asInteger();
    return a.doubleValue() == b.doubleValue();
  }
  // Non-numbers compare by variant: same alternative and equal content, so the string "1" never
  // equals the integer 1.
  return a.storage_ == b.storage_;
}

const PropertyValue* findValue(const PropertyDictionary& dictionary, const std::string& key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

}  // namespace lumavex
