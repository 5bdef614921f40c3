// Recovery at launch: a recording whose process died before its export completed (a crash, a
// kill, a power cut) is finished into its final movie when the app starts, and the user is told
// once. Main thread, inside the application's event loop.
#pragma once

#include <functional>
#include <string>

namespace lumavex {

// Starts finishing an interrupted recording, if there is one, and returns at once. When its
// export has ended, `tell` is called on the main thread with a title and a message for the user.
void recoverInterruptedRecordingAtLaunch(std::function<void(const std::string& title, const std::string& message)> tell);

}  // namespace lumavex
