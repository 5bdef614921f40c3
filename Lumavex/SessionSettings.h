// SessionSettings: what one recording session takes from the user's settings and the device,
// read once when the session is armed, so a change made while it records applies to the next
// one. Reading touches the user defaults and the device; any thread.
#pragma once

#include "Device.h"

namespace lumavex {

class UserDefaults;

struct SessionSettings {
  DisplaySize display;         // the full display size, given to the receiver
  double width = 0;            // the capture size: the display scaled by resolution_key
  double height = 0;
  double fps = 0;              // fps_value
  double channels = 0;         // channels_value
  double sampleRate = 0;       // samplerate_value
  double videoOrientation = 0; // video_orientation, degrees
  bool audioSwitch = false;    // audio_switch: the microphone goes into the final movie
  bool desktopAudioSwitch = false;  // desktop_audio_switch: what the computer plays is recorded
  bool systemSound = false;    // system_sound_switch
  bool allowOtherComputers = false;  // allow_other_computers: the receiver listens on the network
};

// From the standard defaults. A number outside the range it can be recorded with is read as its
// default, with one line.
SessionSettings readSessionSettings();
SessionSettings readSessionSettings(const UserDefaults& defaults);

}  // namespace lumavex
