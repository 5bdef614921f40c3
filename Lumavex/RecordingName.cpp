#include "RecordingName.h"

#include "FileManager.h"

namespace lumavex {

bool isBlankRecordingName(const std::string& name) {
  return name.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

bool isSafeRecordingName(const std::string& name) {
  if (name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string recordingMoviePath(const std::string& documentsDirectory, const std::string& name) {
  return documentsDirectory + "/" + name + ".mov";
}

RecordingNameCheck checkRecordingName(const std::string& name, const std::string& documentsDirectory) {
  if (isBlankRecordingName(name)) return RecordingNameCheck::empty;
  if (!isSafeRecordingName(name)) return RecordingNameCheck::unsafe;
  if (FileManager::fileExistsAtPath(recordingMoviePath(documentsDirectory, name))) return RecordingNameCheck::exists;
  return RecordingNameCheck::ok;
}

}  // namespace lumavex
