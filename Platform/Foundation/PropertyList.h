// Property-list files: XML property lists read and written through libplist, and the atomic file
// replacement every writer of our files uses. Functions only; any thread, no shared state.
#pragma once

#include <optional>
#include <string>

#include "PropertyValue.h"

namespace lumavex {

// Parses XML (or binary) property-list bytes; nullopt when they are not a property list.
std::optional<PropertyValue> propertyListFromBytes(const std::string& bytes);
// The XML text of a value (None becomes an empty string value).
std::string propertyListToXml(const PropertyValue& value);

// Reads a whole property-list file; nullopt when it is missing, unreadable or not a property list.
std::optional<PropertyValue> readPropertyListFile(const std::string& path);
// Writes the XML form of a value through writeFileAtomically.
bool writePropertyListFile(const std::string& path, const PropertyValue& value);

// Replaces a file's content so that a crash at any moment leaves either the old or the new file,
// never a torn one: write a temporary file beside it, flush it to disk, rename it over the old
// one, flush the folder. The file gets mode 0600. Returns false (and logs one line) on failure.
bool writeFileAtomically(const std::string& path, const std::string& content);

// Reads a whole file; nullopt when it cannot be opened. Files above maxBytes are refused.
std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes = 64u << 20);

}  // namespace lumavex
