// The recovery note as a start finds it: any bytes in recording.lock (a note cut short by a power
// cut, a file written by something else). The lock is taken and the note read; a note read is
// the name of a recording whose files lie directly in the documents folder, and written back it
// reads back the same.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Paths.h"
#include "RecordingLock.h"
#include "RecordingName.h"
#include "input_budget.h"
#include "scratch.h"

namespace {

// A home of its own, memory-backed where the machine has it: every input writes the lock file.
const std::string& lockPath() {
  static const std::string path = [] {
    setenv("LUMAVEX_HOME", fuzz::scratch_folder("note").c_str(), 1);
    return lumavex::RecordingLock::path();
  }();
  return path;
}

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool sameNote(const lumavex::RecordingNote& a, const lumavex::RecordingNote& b) {
  return a.name == b.name && a.microphoneRecording == b.microphoneRecording && sameNumber(a.width, b.width) &&
         sameNumber(a.height, b.height) && sameNumber(a.videoOrientation, b.videoOrientation) &&
         a.audioSwitch == b.audioSwitch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputBudget budget("recovery note", 200.0, 8u << 20);
  const std::string& path = lockPath();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string error;
  std::unique_ptr<lumavex::RecordingLock> lock = lumavex::RecordingLock::acquire(&error);
  if (!lock) fuzz::oracle_failure("the lock of a plain file in the data folder was not taken");
  const std::optional<lumavex::RecordingNote> note = lock->readNote();
  if (!note) return 0;
  if (note->name.empty()) fuzz::oracle_failure("a note without a name");

  if (lumavex::isSafeRecordingName(note->name)) {
    const std::string documents = lumavex::documentsDirectory();
    for (const std::string& file : lumavex::recordingFiles(documents, note->name).temporaryFiles()) {
      if (file.compare(0, documents.size() + 1, documents + "/") != 0 ||
          file.find('/', documents.size() + 1) != std::string::npos)
        fuzz::oracle_failure("a recording's file outside the documents folder");
    }
  }
  if (!lock->writeNote(*note)) fuzz::oracle_failure("the note could not be written back");
  const std::optional<lumavex::RecordingNote> again = lock->readNote();
  // A name holding characters a property list cannot carry may not come back; the rest must.
  if (again && !sameNote(*note, *again)) fuzz::oracle_failure("a note written back reads back differently");
  return 0;
}
