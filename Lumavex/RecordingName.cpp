/*
 * Applies the recording-name rules. The name is tested for blankness and for safety as a file
 * name, mapped to the paths the recording uses, and checked against files already in the documents
 * folder. checkRecordingName runs the tests in the order blank, unsafe, existing, and reports the
 * first that fails.
 */
#include "RecordingName.h"

#include "FileManager.h"

namespace lumavex {

bool isBlankRecordingName(const std::string& name) {
  return name.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

bool isSafeRecordingName(const std::string& name) {
  // "." and ".." contain no slash, so they need their own test.
  if (name == "." || name == "..") return false;
  // A std::string can hold an embedded NUL, and a C path would be cut off at it.
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string recordingMoviePath(const std::string& documentsDirectory, const std::string& name) {
  return documentsDirectory + "/" + name + ".mov";
}

RecordingFiles recordingFiles(const std::string& documentsDirectory, const std::string& name) {
  // Only the intermediate movie takes the name: "Talk" gives "Talk-1.mov", while the sound files
  // are always "audio.wav" and "desktop-audio.wav".
  return {documentsDirectory + "/" + name + "-1.mov", documentsDirectory + "/audio.wav",
          documentsDirectory + "/desktop-audio.wav"};
}

std::string freeRecordingName(const std::string& documentsDirectory, const std::string& name) {
  if (!FileManager::fileExistsAtPath(recordingMoviePath(documentsDirectory, name))) return name;
  // If "Talk.mov" and "Talk (2).mov" both exist, this returns "Talk (3)".
  for (int n = 2; n <= 1000; ++n) {
    const std::string candidate = name + " (" + std::to_string(n) + ")";
    if (!FileManager::fileExistsAtPath(recordingMoviePath(documentsDirectory, candidate))) return candidate;
  }
  return {};
}

RecordingNameCheck checkRecordingName(const std::string& name, const std::string& documentsDirectory) {
  if (isBlankRecordingName(name)) return RecordingNameCheck::empty;
  if (!isSafeRecordingName(name)) return RecordingNameCheck::unsafe;
  if (FileManager::fileExistsAtPath(recordingMoviePath(documentsDirectory, name))) return RecordingNameCheck::exists;
  return RecordingNameCheck::ok;
}

}  // namespace lumavex
