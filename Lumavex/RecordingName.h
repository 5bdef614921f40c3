// RecordingName: the rules for the name of a recording, shared by the record screen, the
// headless front end and the engine. The recording named N is the file "N.mov" directly in the
// documents folder. Pure functions (plus one file-existence check); any thread.
#pragma once

#include <string>
#include <vector>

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

// The files a recording named N writes in the documents folder while it runs, besides its final
// movie: its intermediate movie "N-1.mov", its microphone file "audio.wav" and its desktop-sound
// file "desktop-audio.wav". Once the final movie is written these are removed, by exact name, and
// nothing else is. A file the recording comes to write is added here and to temporaryFiles().
struct RecordingFiles {
  std::string intermediateMovie;
  std::string microphone;
  std::string desktopSound;  // what the computer played, "desktop-audio.wav"
  std::vector<std::string> temporaryFiles() const { return {intermediateMovie, microphone, desktopSound}; }
};
RecordingFiles recordingFiles(const std::string& documentsDirectory, const std::string& name);

// A name for the final movie of the recording named `name` that no file of the documents folder
// has yet: `name` itself when N.mov is free, else "N (2)", "N (3)", ... Empty when none of the
// first thousand is free.
std::string freeRecordingName(const std::string& documentsDirectory, const std::string& name);

RecordingNameCheck checkRecordingName(const std::string& name, const std::string& documentsDirectory);

}  // namespace lumavex
