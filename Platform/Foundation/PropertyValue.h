// PropertyValue: one property-list object (string, boolean, integer, real, date, data, array or
// dictionary), the value type of the user defaults, the bundle's Info.plist and notification user
// info. A plain value: copy it freely; share a const one between threads, never a mutated one.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumavex {

class PropertyValue;
using PropertyArray = std::vector<PropertyValue>;
using PropertyDictionary = std::map<std::string, PropertyValue>;
using PropertyData = std::vector<uint8_t>;
using PropertyDate = std::chrono::system_clock::time_point;

class PropertyValue {
 public:
  enum class Type { None, Boolean, Integer, Real, String, Date, Data, Array, Dictionary };

  PropertyValue() = default;
  PropertyValue(bool value) : storage_(value) {}
  // Every integer type becomes an integer (so size_t or uint32_t are not ambiguous).
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  PropertyValue(T value) : storage_(static_cast<int64_t>(value)) {}
  PropertyValue(double value) : storage_(value) {}
  PropertyValue(const char* value) : storage_(std::string(value)) {}
  PropertyValue(std::string value) : storage_(std::move(value)) {}
  PropertyValue(std::string_view value) : storage_(std::string(value)) {}
  PropertyValue(PropertyDate value) : storage_(value) {}
  PropertyValue(PropertyData value) : storage_(std::move(value)) {}
  PropertyValue(PropertyArray value) : storage_(std::move(value)) {}
  PropertyValue(PropertyDictionary value) : storage_(std::move(value)) {}

  Type type() const { return static_cast<Type>(storage_.index()); }
  bool isNone() const { return type() == Type::None; }
  // Booleans, integers and reals are all numbers, as the defaults' readers see them.
  bool isNumber() const;
  bool isString() const { return type() == Type::String; }

  // Typed access; null when the value holds another type.
  const bool* asBoolean() const { return std::get_if<bool>(&storage_); }
  const int64_t* asInteger() const { return std::get_if<int64_t>(&storage_); }
  const double* asReal() const { return std::get_if<double>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const PropertyDate* asDate() const { return std::get_if<PropertyDate>(&storage_); }
  const PropertyData* asData() const { return std::get_if<PropertyData>(&storage_); }
  const PropertyArray* asArray() const { return std::get_if<PropertyArray>(&storage_); }
  const PropertyDictionary* asDictionary() const { return std::get_if<PropertyDictionary>(&storage_); }

  // The reading rules of the defaults:
  // doubleValue: a number's value; a string's leading decimal number ("30", " 29.97 fps"); else 0.
  // Never locale dependent; infinities and NaN read as 0.
  double doubleValue() const;
  // boolValue: a number other than 0; a string "yes"/"true" (any case) or a leading non-zero number.
  bool boolValue() const;
  // Equality with a literal string holds only for a string value (the number 1 is not "1").
  bool isEqualToString(std::string_view text) const;
  // A short text form: strings as they are, numbers in decimal ("30", "29.97"), booleans "1"/"0",
  // dates in ISO 8601 UTC; containers and data as a compact summary. Used for log attributes.
  std::string description() const;

  // Numbers compare by value across booleans, integers and reals; everything else by type and
  // content.
  friend bool operator==(const PropertyValue& a, const PropertyValue& b);

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, PropertyDate, PropertyData,
               PropertyArray, PropertyDictionary>
      storage_;
};

// Looks a key up in a dictionary; null when absent.
const PropertyValue* findValue(const PropertyDictionary& dictionary, const std::string& key);

// Parses the leading decimal number of a text in the C locale; nullopt when there is none.
std::optional<double> leadingNumber(std::string_view text);

}  // namespace lumavex
