/*
 * Waits for the end of a launch-time recovery export and tells the user how it went. A one-shot
 * observer is registered on the default center before the shared recorder is asked to recover. The
 * observer ignores notifications not marked "recovered", reports success or failure with the
 * recording's name, and then removes itself. When no recording is being recovered, the observer is
 * removed at once.
 */
#include "RecordingRecovery.h"

#include <memory>
#include <optional>

#include "ExportSession.h"
#include "NotificationCenter.h"
#include "ScreenRecorder.h"

namespace lumavex {

void recoverInterruptedRecordingAtLaunch(std::function<void(const std::string&, const std::string&)> tell) {
  // The observer's identity; it removes itself with the one result it waits for.
  auto observer = std::make_shared<int>(0);
  // Filled in only after recovery starts and returns the name, so the observer shares it instead
  // of capturing a value.
  auto name = std::make_shared<std::string>();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Registered before recovery is started, so the observer already exists when the export it waits
  // for begins.
  center.addObserver(observer.get(), kScreenRecorderExportDidFinishNotification, nullptr,
                     [observer, name, tell](const Notification& n) {
                       const PropertyValue* recovered = findValue(n.userInfo, "recovered");
                       if (!recovered || !recovered->boolValue()) return;
                       const PropertyValue* status = findValue(n.userInfo, "status");
                       const PropertyValue* error = findValue(n.userInfo, "error");
                       // Only an integer status equal to completed counts as success. A missing or
                       // non-integer status falls to the failure message.
                       const bool completed = status && status->asInteger() &&
                                              *status->asInteger() == static_cast<int64_t>(ExportSessionStatus::completed);
                       if (completed) {
                         tell("Recording recovered", "\"" + *name + "\" was interrupted and has been saved.");
                       } else {
                         tell("Recording not recovered",
                              "\"" + *name + "\" was interrupted and could not be saved: " +
                                  (error && error->asString() ? *error->asString() : std::string("unknown error")));
                       }
                       NotificationCenter::defaultCenter().removeObserver(observer.get());
                     });
  const std::optional<std::string> recovering = ScreenRecorder::sharedRecorder().recoverInterruptedRecording();
  if (recovering) {
    *name = *recovering;
  } else {
    // Nothing is being recovered, so no notification will come for this observer.
    center.removeObserver(observer.get());
  }
}

}  // namespace lumavex
