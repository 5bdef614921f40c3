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
#include "scratch.h"

namespace {

const std::string& store_path() {
  static const std::string path = fuzz::scratch_folder("defaults") + "/defaults.plist";
  return path;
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
    if (!lumavex::propertyListFromBytes(lumavex::propertyListToXml(*value))) fuzz::oracle_failure("written value does not read back");
  }

  {
    lumavex::UserDefaults defaults(path);
    (void)defaults.objectForKey("fps_value");
    (void)defaults.dictionaryRepresentation();
    defaults.setIntegerForKey(60, "fps_value");
    if (!defaults.synchronize()) fuzz::oracle_failure("synchronize failed");
  }
  lumavex::UserDefaults again(path);
  if (again.integerForKey("fps_value") != 60) fuzz::oracle_failure("a written setting was lost");
  return 0;
}
