// RecordingsFolder: what the recordings library does to the documents folder, without widgets.
// Listing finds every movie at any depth; renaming moves a movie to the top level without ever
// replacing another file; emptying leaves the files of a recording still in progress. Pure file
// operations; any thread.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace lumavex {

// Every path under the folder, at any depth, that ends in ".mov" (case-sensitive), relative to
// the folder and without the extension, in the order the directory enumeration yields them
// (each folder's own entry before its contents; nothing sorted). Links to folders are not
// followed; unreadable folders are skipped.
std::vector<std::string> recordingNamesInFolder(const std::string& folder);

// The movie file of an entry: folder/entry.mov.
std::string recordingPathForEntry(const std::string& folder, const std::string& entry);

enum class RecordingRenameResult {
  renamed,
  blank,     // the new name is empty or only white space
  unsafe,    // the new name would leave the folder ("/", NUL, "." or "..")
  exists,    // a file of that name exists: nothing changed
  notMoved,  // the move failed: nothing changed
};

// Moves the entry's movie to folder/newName.mov. An existing file of that name is never replaced.
RecordingRenameResult renameRecording(const std::string& folder, const std::string& entry, const std::string& newName);

// Removes every item at the top level of the folder, files and folders, movies or not, except
// the paths listed in kept (full paths). Errors are skipped; returns how many items went.
int removeFolderContentsExcept(const std::string& folder, const std::set<std::string>& kept);

}  // namespace lumavex
