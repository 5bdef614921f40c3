#include "SessionSettings.h"

#include "RecordingSettings.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"

namespace lumavex {

SessionSettings readSessionSettings() {
  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  SessionSettings settings;
  settings.display = Device::currentDevice().screenResolution();
  const CaptureSize capture =
      captureSizeForResolution(settings.display.width, settings.display.height, defaults.objectForKey(kResolutionKey));
  settings.width = capture.width;
  settings.height = capture.height;
  settings.fps = defaults.doubleForKey(kFpsValueKey);
  settings.channels = defaults.doubleForKey(kChannelsValueKey);
  settings.sampleRate = defaults.doubleForKey(kSampleRateValueKey);
  settings.videoOrientation = defaults.doubleForKey(kVideoOrientationKey);
  settings.audioSwitch = defaults.boolForKey(kAudioSwitchKey);
  settings.desktopAudioSwitch = defaults.boolForKey(kDesktopAudioSwitchKey);
  settings.systemSound = defaults.boolForKey(kSystemSoundSwitchKey);
  return settings;
}

}  // namespace lumavex
