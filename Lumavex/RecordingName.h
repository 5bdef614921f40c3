// RecordingName: the rules for the name of a recording, shared by the record screen, the
// headless front end and the engine. The recording named N is the file "N.mov" directly in the
// documents folder. Pure functions (plus one file-existence check); any thread.
#pragma once

#include <string>

namespace lumavex {

enum class RecordingNameCheck {
  ok,      // a new recording may take this name
  empty,   // nothing typed, or only white space
  unsafe,  // the file would not lie directly in the documents folder
  exists,  // a recording of that name is already there
};

// A name is blank when it is empty or holds nothing but white space: it is refused as an empty one.
bool isBlankRecordingName(const std::string& name);

// A name is safe when "N.mov" and "N-1.mov" are plain file names of the documents folder: no
// "/", no NUL, and not "." or ".." (which would name the folder itself or its parent).
bool isSafeRecordingName(const std::string& name);

// The path of the final movie of a recording: documentsDirectory/N.mov.
std::string recordingMoviePath(const std::string& documentsDirectory, const std::string& name);

RecordingNameCheck checkRecordingName(const std::string& name, const std::string& documentsDirectory);

}  // namespace lumavex
