// FileManager: the file operations the engine and the library screen use on the documents
// folder. Functions only; any thread. Failures return false / nullopt and never throw.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumavex {

struct FileAttributes {
  int64_t size = 0;  // bytes
  // The file's birth time where the file system records one, else its last modification.
  std::chrono::system_clock::time_point creationDate;
  bool isDirectory = false;
};

namespace FileManager {
bool fileExistsAtPath(const std::string& path);
// Removes a file, or a folder with everything in it. False when nothing was there to remove or
// it could not be removed.
bool removeItemAtPath(const std::string& path);
// Renames within one file system; refuses to replace an existing destination.
bool moveItemAtPath(const std::string& from, const std::string& to);
// The names in a folder (not "." and ".."), in the order the folder lists them; nullopt when it
// cannot be read.
std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path);
std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path);
}  // namespace FileManager

}  // namespace lumavex
