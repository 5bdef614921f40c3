/*
 * Lists, renames and clears the movies kept under a recordings folder, working only with paths and
 * the file system. Listing walks the whole tree and gives each movie as a path relative to the
 * folder without ".mov". recordingPathForEntry turns such an entry back into a file path for the
 * rename. Clearing touches only the folder's top level.
 */
#include "RecordingsFolder.h"

#include <filesystem>

#include "FileManager.h"
#include "RecordingName.h"

namespace lumavex {

namespace fs = std::filesystem;

std::vector<std::string> recordingNamesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
  const fs::recursive_directory_iterator end;
  // The error_code overloads do not throw. The first failure, whether opening the folder or
  // stepping to the next item, ends the walk and returns what was found so far.
  for (; !error && it != end; it.increment(error)) {
    const std::string relative = it->path().lexically_relative(folder).string();
    constexpr std::string_view kExtension = ".mov";
    if (relative.size() >= kExtension.size() &&
        relative.compare(relative.size() - kExtension.size(), kExtension.size(), kExtension) == 0) {
      names.push_back(relative.substr(0, relative.size() - kExtension.size()));
    }
  }
  return names;
}

std::string recordingPathForEntry(const std::string& folder, const std::string& entry) {
  return folder + "/" + entry + ".mov";
}

RecordingRenameResult renameRecording(const std::string& folder, const std::string& entry, const std::string& newName) {
  if (isBlankRecordingName(newName)) return RecordingRenameResult::blank;
  if (!isSafeRecordingName(newName)) return RecordingRenameResult::unsafe;
  if (FileManager::fileExistsAtPath(recordingMoviePath(folder, newName))) return RecordingRenameResult::exists;
  const bool moved = FileManager::moveItemAtPath(recordingPathForEntry(folder, entry), recordingMoviePath(folder, newName));
  return moved ? RecordingRenameResult::renamed : RecordingRenameResult::notMoved;
}

int removeFolderContentsExcept(const std::string& folder, const std::set<std::string>& kept) {
  const auto names = FileManager::contentsOfDirectoryAtPath(folder);
  if (!names) return 0;
  int removed = 0;
  for (const std::string& name : *names) {
    const std::string path = folder + "/" + name;
    // A kept path matches only when it is spelled exactly as folder + "/" + name. A differently
    // written path to the same item is still removed.
    if (kept.count(path)) continue;
    if (FileManager::removeItemAtPath(path)) ++removed;
  }
  return removed;
}

}  // namespace lumavex
