// The user-defaults file as the settings store reads it: any bytes may be on disk (a damaged file,
// a file written by another program, a binary property list). Each input is written as the
// store's file; the store opens it, a value is read, changed and written back, and a second store
// must read that change from the file again: settings, once written, are never lost.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "PropertyList.h"
#include "UserDefaults.h"
#include "input_budget.h"

namespace {

const std::string& store_path() {
  static const std::string path = [] {
    // Memory-backed where the machine has it: every input writes and flushes the file.
    std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    folder += "/lumavex-defaults-fuzz-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    return folder + "/defaults.plist";
  }();
  return path;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "==oracle== %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputBudget budget("user defaults", 1000.0, 32u << 20);
  const std::string& path = store_path();
  std::remove((path + ".corrupt").c_str());
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  // What the parser makes of the bytes must survive being written as XML and read again.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto value = lumavex::propertyListFromBytes(bytes)) {
    if (!lumavex::propertyListFromBytes(lumavex::propertyListToXml(*value))) fail("written value does not read back");
  }

  {
    lumavex::UserDefaults defaults(path);
    (void)defaults.objectForKey("fps_value");
    (void)defaults.dictionaryRepresentation();
    defaults.setIntegerForKey(60, "fps_value");
    if (!defaults.synchronize()) fail("synchronize failed");
  }
  lumavex::UserDefaults again(path);
  if (again.integerForKey("fps_value") != 60) fail("a written setting was lost");
  return 0;
}
