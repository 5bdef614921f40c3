// RecordingLock: the one recording of this user, across processes. The app and lumavex-cli write
// the same microphone file, so only one process may record at a time: the lock (flock on
// "recording.lock" in the data folder) is held from arming a session until its export is done,
// and is let go by the kernel when the process dies. While a recording runs, the lock file also
// notes what that recording is (its name, its files and how to merge them), so a later process
// that finds the lock free and a note left behind knows that recording was interrupted.
//
// Threads: one owner at a time; the calls are not synchronised with each other.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace lumavex {

// What a recording needs to be merged into its final movie, as noted while it runs.
// The files are not noted: they follow from the name (RecordingFiles in RecordingName.h), so a
// damaged note cannot point anywhere else.
struct RecordingNote {
  std::string name;                  // the recording's name: the final movie is <name>.mov
  bool microphoneRecording = false;  // false: the recording has no usable microphone file
  double width = 0, height = 0, videoOrientation = 0;
  bool audioSwitch = false;
  bool desktopSoundRecording = false;  // the desktop's sound is being recorded into its own file
};

class RecordingLock {
 public:
  // Takes the lock without waiting. The lock file is opened in the data folder without following
  // a link; anything but a plain file of its own standing there is replaced by a new one. Null when another process holds it (*error says so) or the
  // lock file cannot be opened (*error says why).
  static std::unique_ptr<RecordingLock> acquire(std::string* error);
  ~RecordingLock();  // lets go of the lock; the note stays as it is
  RecordingLock(const RecordingLock&) = delete;
  RecordingLock& operator=(const RecordingLock&) = delete;

  // Replaces the note, on disk before it returns (a power cut after it still finds it).
  bool writeNote(const RecordingNote& note);
  // Removes the note: the recording is finished, or given up.
  void clearNote();
  // The note found in the file, if any.
  std::optional<RecordingNote> readNote() const;

  // The lock file's path.
  static std::string path();

 private:
  explicit RecordingLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace lumavex
