#include "SessionSettings.h"

#include <cstdio>

#include "Log.h"
#include "RecordingSettings.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"

constexpr lumavex::Log kLog{"settings"};

namespace lumavex {

namespace {

// The numbers a recording takes from the settings, each with the range it can be recorded with
// and the settings bundle's default. A value outside (a file edited by hand, `defaults write`)
// would make the movie writer or the merge refuse to start: it is read as the default instead.
struct NumberSetting {
  const char* key;
  double low, high, fallback;
};
constexpr NumberSetting kFps{kFpsValueKey, 1, 240, 30};
constexpr NumberSetting kChannels{kChannelsValueKey, 1, 2, 1};
// The microphone says itself which rates it cannot record; this range only keeps out what no
// sound card has.
constexpr NumberSetting kSampleRate{kSampleRateValueKey, 1, 384000, 44100};
constexpr NumberSetting kVideoOrientation{kVideoOrientationKey, -360, 360, 0};

double numberInRange(const UserDefaults& defaults, const NumberSetting& setting) {
  const PropertyValue stored = defaults.objectForKey(setting.key);
  if (stored.isNone()) return setting.fallback;
  const double value = stored.doubleValue();
  if (value >= setting.low && value <= setting.high) return value;  // NaN is never in range
  kLog("%s = %g is outside %g to %g; the default %g is used", setting.key, value, setting.low, setting.high,
       setting.fallback);
  return setting.fallback;
}

}  // namespace

SessionSettings readSessionSettings() { return readSessionSettings(UserDefaults::standardUserDefaults()); }

SessionSettings readSessionSettings(const UserDefaults& defaults) {
  SessionSettings settings;
  settings.display = Device::currentDevice().screenResolution();
  const CaptureSize capture =
      captureSizeForResolution(settings.display.width, settings.display.height, defaults.objectForKey(kResolutionKey));
  settings.width = capture.width;
  settings.height = capture.height;
  settings.fps = numberInRange(defaults, kFps);
  settings.channels = numberInRange(defaults, kChannels);
  settings.sampleRate = numberInRange(defaults, kSampleRate);
  settings.videoOrientation = numberInRange(defaults, kVideoOrientation);
  settings.audioSwitch = defaults.boolForKey(kAudioSwitchKey);
  settings.desktopAudioSwitch = defaults.boolForKey(kDesktopAudioSwitchKey);
  settings.systemSound = defaults.boolForKey(kSystemSoundSwitchKey);
  settings.allowOtherComputers = defaults.boolForKey(kAllowOtherComputersKey);
  return settings;
}

}  // namespace lumavex
