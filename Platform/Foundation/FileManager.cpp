/*
 * Thin wrappers over POSIX and std::filesystem calls that check, remove, rename, list and inspect
 * paths, reporting failure only through their return values; removeItemAtPath reuses
 * fileExistsAtPath to tell "nothing there" apart from "could not remove".
 */
#include "FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace lumavex::FileManager {

bool fileExistsAtPath(const std::string& path) {
  struct stat st{};
  // lstat does not follow links, so a dangling symbolic link counts as existing; an empty path is
  // refused before any system call.
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool removeItemAtPath(const std::string& path) {
  if (!fileExistsAtPath(path)) return false;
  std::error_code error;
  // remove_all does not follow symbolic links: a link is removed, not what it points to.
  std::filesystem::remove_all(path, error);
  // Success needs both no error and the path gone afterwards, so a partial removal reports false.
  return !error && !fileExistsAtPath(path);
}

bool moveItemAtPath(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  // renameat2 with RENAME_NOREPLACE keeps an existing destination out of harm's way atomically.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  // Entries come in readdir's order and no sorting is done here.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path) {
  struct statx sx{};
  // No AT_SYMLINK_NOFOLLOW flag is passed, so for a link the size and type are those of its
  // target.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_TYPE, &sx) != 0) {
    return std::nullopt;
  }
  FileAttributes attributes;
  attributes.size = static_cast<int64_t>(sx.stx_size);
  attributes.isDirectory = S_ISDIR(sx.stx_mode);
  const statx_timestamp& stamp = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  attributes.creationDate = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(stamp.tv_sec) +
                                                                      std::chrono::nanoseconds(stamp.tv_nsec)));
  return attributes;
}

}  // namespace lumavex::FileManager
