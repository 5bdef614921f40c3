#include "PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "LibraryHandles.h"
#include "bplist_bounds.h"
#include "Log.h"

constexpr lumavex::Log kLog{"foundation"};

namespace lumavex {

namespace {

// What a binary property-list file may expand to: far above any settings file (a few dozen keys),
// and small enough to read in a few milliseconds. Our own files are XML and not measured; a
// binary one comes from another program. The nesting matches what fromNode accepts.
constexpr bplist_limits kFileLimits = {8192, 64, size_t{2} << 20};

// libplist counts dates from 2001-01-01 00:00:00 UTC.
constexpr int64_t kPlistEpochOffset = 978307200;

std::optional<PropertyValue> fromNode(plist_t node, int depth) {
  // Property lists from disk are not trusted to be shallow.
  if (!node || depth > 64) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PropertyValue(b != 0);
    }
    case PLIST_UINT: {
      uint64_t u = 0;
      plist_get_uint_val(node, &u);
      // libplist stores negative integers as their two's-complement pattern.
      return PropertyValue(static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PropertyValue(d);
    }
    case PLIST_STRING: {
      // Read with its length: plist_get_string_val aborts the process on a string holding a NUL
      // character, which the XML reader lets through. Such a string is not one of ours.
      uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      if (s && std::memchr(s, '\0', length)) return std::nullopt;
      return PropertyValue(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      const auto since = std::chrono::seconds(int64_t{sec} + kPlistEpochOffset) + std::chrono::microseconds(usec);
      return PropertyValue(PropertyDate(std::chrono::duration_cast<PropertyDate::duration>(since)));
    }
    case PLIST_DATA: {
      char* bytes = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &bytes, &length);
      PropertyData data(bytes, bytes + (bytes ? length : 0));
      std::free(bytes);
      return PropertyValue(std::move(data));
    }
    case PLIST_ARRAY: {
      PropertyArray array;
      const uint32_t count = plist_array_get_size(node);
      array.reserve(count);
      for (uint32_t i = 0; i < count; ++i) {
        auto item = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return PropertyValue(std::move(array));
    }
    case PLIST_DICT: {
      PropertyDictionary dictionary;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it) return PropertyValue(std::move(dictionary));
      bool ok = true;
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        auto value = fromNode(item, depth + 1);
        if (!value) {
          std::free(key);
          ok = false;
          break;
        }
        dictionary[key ? key : ""] = std::move(*value);
        std::free(key);
      }
      std::free(it);
      if (!ok) return std::nullopt;
      return PropertyValue(std::move(dictionary));
    }
    default:
      return std::nullopt;
  }
}

plist_t toNode(const PropertyValue& value) {
  using Type = PropertyValue::Type;
  switch (value.type()) {
    case Type::None:
      return plist_new_string("");
    case Type::Boolean:
      return plist_new_bool(*value.asBoolean() ? 1 : 0);
    case Type::Integer:
      return plist_new_uint(static_cast<uint64_t>(*value.asInteger()));
    case Type::Real:
      return plist_new_real(*value.asReal());
    case Type::String:
      return plist_new_string(value.asString()->c_str());
    case Type::Date: {
      const auto since = std::chrono::duration_cast<std::chrono::microseconds>(value.asDate()->time_since_epoch());
      const int64_t micros = since.count() - kPlistEpochOffset * 1000000;
      int64_t sec = micros / 1000000;
      int64_t usec = micros % 1000000;
      if (usec < 0) {
        usec += 1000000;
        sec -= 1;
      }
      return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(usec));
    }
    case Type::Data: {
      const PropertyData& data = *value.asData();
      return plist_new_data(reinterpret_cast<const char*>(data.data()), data.size());
    }
    case Type::Array: {
      plist_t array = plist_new_array();
      for (const auto& item : *value.asArray()) plist_array_append_item(array, toNode(item));
      return array;
    }
    case Type::Dictionary: {
      plist_t dict = plist_new_dict();
      for (const auto& [key, item] : *value.asDictionary()) plist_dict_set_item(dict, key.c_str(), toNode(item));
      return dict;
    }
  }
  return plist_new_string("");
}

// Measures an XML property list before libplist reads it, as bplist_measure_bounds does a
// binary one: containers nested deeper than the limit would overflow the stack when libplist
// frees its tree (it frees recursively), and very many nodes cost libplist time that grows with
// the square of their number (a dictionary is a list searched key by key). One pass over the
// text. It counts on the safe side: a tag inside a comment counts like any other. The reason, or
// null when the list is within the limits.
const char* xmlBeyondLimits(std::string_view text, const bplist_limits& limits) {
  size_t depth = 0, nodes = 0;
  auto isNameChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const bool closing = at + 1 < text.size() && text[at + 1] == '/';
    size_t end = at + (closing ? 2 : 1);
    while (end < text.size() && isNameChar(text[end])) ++end;
    const std::string_view name = text.substr(at + (closing ? 2 : 1), end - at - (closing ? 2 : 1));
    if (name.empty()) continue;  // "<?xml", "<!DOCTYPE", "<!--"
    const bool container = name == "array" || name == "dict";
    if (closing) {
      if (container && depth > 0) --depth;
      continue;
    }
    if (++nodes > limits.max_nodes) return "more nodes than a settings file holds";
    if (!container) continue;
    const size_t close = text.find('>', end);
    if (close != std::string_view::npos && close > at && text[close - 1] == '/') continue;  // <dict/>
    if (++depth > limits.max_depth) return "containers nested too deep";
  }
  return nullptr;
}

}  // namespace

std::optional<PropertyValue> propertyListFromBytes(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
  // A binary list is measured before libplist expands it: a few hundred bytes may describe
  // billions of nodes, and text holding a NUL character makes libplist's reader abort.
  if (bytes.starts_with("bplist")) {
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    bplist_measure measure = bplist_measure_bounds(data, bytes.size(), kFileLimits);
    if (measure.verdict != bplist_verdict::fits) {
      kLog("binary property list refused: %s", measure.reason);
      return std::nullopt;
    }
  } else if (const char* why = xmlBeyondLimits(bytes, kFileLimits)) {
    kLog("property list refused: %s", why);
    return std::nullopt;
  }
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  PlistPtr root(raw);
  if (!root) return std::nullopt;
  return fromNode(root.get(), 0);
}

std::string propertyListToXml(const PropertyValue& value) {
  PlistPtr root(toNode(value));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  std::string text(xml ? xml : "", xml ? length : 0);
  plist_to_xml_free(xml);
  return text;
}

std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    content.append(buffer, static_cast<size_t>(in.gcount()));
    if (content.size() > maxBytes) return std::nullopt;
  }
  return content;
}

std::optional<PropertyValue> readPropertyListFile(const std::string& path) {
  auto bytes = readWholeFile(path);
  if (!bytes) return std::nullopt;
  return propertyListFromBytes(*bytes);
}

bool writePropertyListFile(const std::string& path, const PropertyValue& value) {
  return writeFileAtomically(path, propertyListToXml(value));
}

bool writeFileAtomically(const std::string& path, const std::string& content) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    kLog("mkstemp(%s): %s", temporary.c_str(), std::strerror(errno));
    return false;
  }
  fchmod(fd, 0600);
  size_t written = 0;
  bool ok = true;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      kLog("write(%s): %s", temporary.c_str(), std::strerror(errno));
      ok = false;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) {
    kLog("fsync(%s): %s", temporary.c_str(), std::strerror(errno));
    ok = false;
  }
  ::close(fd);
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    kLog("rename(%s): %s", path.c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself must reach the disk for the new content to survive a power cut.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace lumavex
