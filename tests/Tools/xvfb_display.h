// An X server without a screen (Xvfb) for one test: started on a free display number, which it
// reports once it accepts clients; ended when the object goes. One thread.
#pragma once

#include <string>

#include "child_process.h"

namespace lumavex::test {

class XvfbDisplay {
 public:
  explicit XvfbDisplay(const std::string& screen = "640x480x24");
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", or empty when Xvfb did not start (see error()).
  const std::string& name() const { return name_; }
  std::string error() const { return "Xvfb did not start: " + server_.stderr_text(); }

 private:
  ChildProcess server_;
  std::string name_;
};

}  // namespace lumavex::test
