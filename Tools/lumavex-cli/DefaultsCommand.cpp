/*
 * Turns the words after `defaults` into one of four actions on a UserDefaults store, returning the
 * exit code and the text for stdout or stderr instead of printing it. The text for a write is
 * converted by parseTyped before anything is stored. Keys and string values are printed through
 * isPlainWord and quoted. Writes and deletes are saved with synchronize, and a failed save gives
 * exit code 1.
 */
#include "DefaultsCommand.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>

#include "PropertyValue.h"
#include "UserDefaults.h"

namespace lumavex {

namespace {

constexpr const char* kUsage =
    "usage: lumavex-cli defaults read [KEY] | write KEY -string|-bool|-float|-int VALUE | delete KEY";

// Exit code 1, nothing for stdout, and the message for stderr.
CommandResult failure(const std::string& message) { return {1, {}, message}; }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Returns nullopt for an unknown type flag or for text that doesn't fit the type. Booleans take
// yes/true/1 and no/false/0 in any case, so "YES" is true and "y" is rejected.
std::optional<PropertyValue> parseTyped(const std::string& type, const std::string& text) {
  if (type == "-string") return PropertyValue(text);
  if (type == "-bool" || type == "-boolean") {
    const std::string word = lower(text);
    if (word == "yes" || word == "true" || word == "1") return PropertyValue(true);
    if (word == "no" || word == "false" || word == "0") return PropertyValue(false);
    return std::nullopt;
  }
  if (type == "-int" || type == "-integer") {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, so "12abc" stops at "a" and is rejected. A leading "+" or
    // space fails too, as does a value out of int64 range.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return PropertyValue(value);
  }
  if (type == "-float") {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reads "inf" and "nan", so isfinite is what rejects them.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value))
      return std::nullopt;
    return PropertyValue(value);
  }
  return std::nullopt;
}

// Empty text is not plain, so an empty string prints as a pair of quotes.
bool isPlainWord(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!std::isalnum(c) && c != '_' && c != '.') return false;
  return true;
}

// A backslash or double quote gets a backslash before it, and a newline becomes \n, so a"b prints
// as "a\"b".
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string formatDefaultsValue(const PropertyValue& value) {
  if (const std::string* text = value.asString()) return isPlainWord(*text) ? *text : quoted(*text);
  return value.description();
}

CommandResult runDefaultsCommand(UserDefaults& defaults, const std::vector<std::string>& args) {
  if (args.empty()) return failure(kUsage);
  const std::string& verb = args[0];
  if (verb == "read" && args.size() == 1) {
    std::string out = "{\n";
    // Keys are quoted by the same rule as string values, giving one `key = value;` line each
    // inside braces.
    for (const auto& [key, value] : defaults.dictionaryRepresentation())
      out += "    " + (isPlainWord(key) ? key : quoted(key)) + " = " + formatDefaultsValue(value) + ";\n";
    return {0, out + "}\n", {}};
  }
  if (verb == "read" && args.size() == 2) {
    const PropertyValue value = defaults.objectForKey(args[1]);
    if (value.isNone()) return failure("The default " + quoted(args[1]) + " does not exist");
    return {0, formatDefaultsValue(value) + "\n", {}};
  }
  if (verb == "write" && args.size() == 4) {
    const std::optional<PropertyValue> value = parseTyped(args[2], args[3]);
    if (!value) return failure("cannot write " + quoted(args[3]) + " as " + args[2] + "; " + kUsage);
    defaults.setObjectForKey(*value, args[1]);
    if (!defaults.synchronize()) return failure("the defaults could not be saved at " + defaults.path());
    return {};
  }
  if (verb == "delete" && args.size() == 2) {
    // Only stored values count here, so a key known only from the registered defaults is reported
    // as not set and is not deleted.
    if (defaults.persistentDomain().count(args[1]) == 0)
      return failure("The default " + quoted(args[1]) + " is not set; nothing deleted");
    defaults.removeObjectForKey(args[1]);
    if (!defaults.synchronize()) return failure("the defaults could not be saved at " + defaults.path());
    return {};
  }
  // Any other verb or word count, such as read with three words, gets the usage line.
  return failure(kUsage);
}

}  // namespace lumavex
