// The user-defaults keys of Lumavex: the eleven settings (defaults from the settings bundle) and the
// two pieces of state that outlive a launch. Constants only.
#pragma once

#include <array>
#include <string_view>

namespace lumavex {

inline constexpr const char* kThemeValueKey = "theme_value";                // "dark_theme" / "light_theme"
inline constexpr const char* kProtectSwitchKey = "protect_switch";          // boolean
inline constexpr const char* kBlurredAlertsKey = "blurredAlerts";           // boolean
inline constexpr const char* kSystemSoundSwitchKey = "system_sound_switch"; // boolean
inline constexpr const char* kAudioSwitchKey = "audio_switch";              // boolean
inline constexpr const char* kDesktopAudioSwitchKey = "desktop_audio_switch";  // boolean
inline constexpr const char* kResolutionKey = "resolution_key";             // string "0".."3" a fraction, "4" full
inline constexpr const char* kFpsValueKey = "fps_value";                    // number
inline constexpr const char* kChannelsValueKey = "channels_value";          // number
inline constexpr const char* kSampleRateValueKey = "samplerate_value";      // number
inline constexpr const char* kVideoOrientationKey = "video_orientation";    // number, degrees
inline constexpr const char* kAllowOtherComputersKey = "allow_other_computers";  // boolean
inline constexpr const char* kRecordingNameKey = "recordingName";           // string, no default
inline constexpr const char* kShowedWelcomeScreenKey = "showedWelcomeScreen";  // date, no default

inline constexpr const char* kDarkTheme = "dark_theme";
inline constexpr const char* kLightTheme = "light_theme";

// The settings the specifier file must carry, each with a default.
inline constexpr std::array<std::string_view, 12> kSettingsKeys = {
    kThemeValueKey, kProtectSwitchKey,  kBlurredAlertsKey,   kSystemSoundSwitchKey, kAudioSwitchKey,
    kResolutionKey, kFpsValueKey,       kChannelsValueKey,   kSampleRateValueKey,   kVideoOrientationKey,
    kDesktopAudioSwitchKey,
    kAllowOtherComputersKey,
};

}  // namespace lumavex
