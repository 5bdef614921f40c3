#include "RecordingLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Log.h"
#include "Paths.h"
#include "PropertyList.h"
#include "PropertyValue.h"

constexpr lumavex::Log kLog{"recording lock"};

namespace lumavex {

namespace {

// The note is a small property list; a larger file is not ours.
constexpr size_t kMaxNoteBytes = 64 * 1024;

std::string stringOf(const PropertyDictionary& note, const char* key) {
  const PropertyValue* value = findValue(note, key);
  return value && value->asString() ? *value->asString() : std::string();
}

constexpr const char* kLockFileName = "recording.lock";

bool isPlainFile(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Opens the lock file of the data folder for reading and writing, relative to the folder and
// without following a symbolic link, so nothing outside the folder is ever created, written or
// truncated through it. Only a plain file with no other name is the lock file: anything else
// standing under its name (a link, a file with a second hard link, a fifo) is removed and a new
// file made in its place with O_EXCL, with one line. -1 and *error when that cannot be done.
int openLockFile(std::string* error) {
  const std::string folder = dataDirectory();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (error) *error = "cannot open " + folder + ": " + std::strerror(errno);
    return -1;
  }
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  int fd = ::openat(dir, kLockFileName, kFlags | O_CREAT, 0600);
  if (fd >= 0 && !isPlainFile(fd)) {
    ::close(fd);
    fd = -1;
    errno = ELOOP;
  }
  if (fd < 0 && (errno == ELOOP || errno == ENXIO || errno == EISDIR)) {
    kLog("%s/%s was not a plain file of its own; it is replaced by a new one", folder.c_str(), kLockFileName);
    if (::unlinkat(dir, kLockFileName, 0) == 0 || errno == ENOENT)
      fd = ::openat(dir, kLockFileName, kFlags | O_CREAT | O_EXCL, 0600);
  }
  const int code = errno;
  ::close(dir);
  if (fd < 0 && error) *error = "cannot open " + folder + "/" + kLockFileName + ": " + std::strerror(code);
  return fd;
}

}  // namespace

std::string RecordingLock::path() { return dataDirectory() + "/recording.lock"; }

std::unique_ptr<RecordingLock> RecordingLock::acquire(std::string* error) {
  const int fd = openLockFile(error);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (error)
      *error = code == EWOULDBLOCK ? "another Lumavex program is recording; only one recording can run at a time"
                                   : "cannot lock " + path() + ": " + std::strerror(code);
    return nullptr;
  }
  return std::unique_ptr<RecordingLock>(new RecordingLock(fd));
}

RecordingLock::~RecordingLock() { ::close(fd_); }

bool RecordingLock::writeNote(const RecordingNote& note) {
  PropertyDictionary dictionary;
  dictionary["name"] = PropertyValue(note.name);
  dictionary["microphoneRecording"] = PropertyValue(note.microphoneRecording);
  dictionary["width"] = PropertyValue(note.width);
  dictionary["height"] = PropertyValue(note.height);
  dictionary["videoOrientation"] = PropertyValue(note.videoOrientation);
  dictionary["audioSwitch"] = PropertyValue(note.audioSwitch);
  dictionary["desktopSoundRecording"] = PropertyValue(note.desktopSoundRecording);
  const std::string text = propertyListToXml(PropertyValue(std::move(dictionary)));
  // Written in place: the lock belongs to this file, so it is never replaced by another.
  if (::ftruncate(fd_, 0) != 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::fdatasync(fd_) == 0;
}

void RecordingLock::clearNote() {
  if (::ftruncate(fd_, 0) == 0) ::fdatasync(fd_);
}

std::optional<RecordingNote> RecordingLock::readNote() const {
  std::string bytes;
  char block[4096];
  for (off_t offset = 0; bytes.size() <= kMaxNoteBytes;) {
    const ssize_t n = ::pread(fd_, block, sizeof block, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(block, static_cast<size_t>(n));
    offset += n;
  }
  if (bytes.empty() || bytes.size() > kMaxNoteBytes) return std::nullopt;
  const std::optional<PropertyValue> value = propertyListFromBytes(bytes);
  const PropertyDictionary* dictionary = value ? value->asDictionary() : nullptr;
  if (!dictionary) return std::nullopt;
  RecordingNote note;
  note.name = stringOf(*dictionary, "name");
  if (note.name.empty()) return std::nullopt;
  auto number = [&](const char* key) {
    const PropertyValue* v = findValue(*dictionary, key);
    return v ? v->doubleValue() : 0.0;
  };
  auto flag = [&](const char* key) {
    const PropertyValue* v = findValue(*dictionary, key);
    return v && v->boolValue();
  };
  note.microphoneRecording = flag("microphoneRecording");
  note.width = number("width");
  note.height = number("height");
  note.videoOrientation = number("videoOrientation");
  note.audioSwitch = flag("audioSwitch");
  note.desktopSoundRecording = flag("desktopSoundRecording");
  return note;
}

}  // namespace lumavex
