// RecordingSettings: the pure computations of a recording session, from the user's settings to
// what the writer, the microphone recorder and the merge are given. Pure functions; any thread.
#pragma once

#include "AudioRecorder.h"
#include "MovieWriter.h"
#include "PropertyValue.h"

namespace lumavex {

struct CaptureSize {
  double width = 0;
  double height = 0;
};

// The display size scaled by the resolution setting: "0" a quarter, "1" a third, "2" a half,
// "3" three quarters; anything else ("4", the "Full" choice and the default, a number, another
// string, nothing) leaves it whole. The result is not rounded (1334 / 3 stays 444.666...).
CaptureSize captureSizeForResolution(double displayWidth, double displayHeight, const PropertyValue& resolutionKey);

// The writer's output settings for a capture: average bit rate width x height x 11.4, a key frame
// every fps frames, no frame reordering; H.264 High (auto level) with CABAC, or HEVC without the
// two H.264-only properties.
VideoOutputSettings videoOutputSettings(double width, double height, double fps, bool hevc);

// The time scale of the writer and its input: fps truncated to a 32-bit integer.
int32_t timeScaleForFrameRate(double fps);

// The microphone recorder's settings: 32-bit float linear PCM at the given rate and channels,
// encoder bit rate channels x rate x 16.
AudioRecorderSettings audioRecorderSettings(double channels, double sampleRate);

// What a sender started on this machine is asked to send: the movie's size as the encoder takes
// it (even) and the recording's frame rate, so that the stream arrives in the movie's format and
// is recorded as it arrives, encoded once.
struct SenderFormat {
  int width = 0;
  int height = 0;
  int fps = 0;
  friend bool operator==(const SenderFormat&, const SenderFormat&) = default;
};
SenderFormat senderFormatForMovie(double width, double height, double fps);

// The rotation of the final movie in degrees: the orientation setting alone. A desktop display
// is captured upright as it stands (a landscape display wide, a portrait monitor tall), so its
// own shape adds nothing: a quarter turn for wide captures would play every landscape recording
// on its side.
double mergeRotationDegrees(double videoOrientation);

// "%f" of a value, as the analytics attributes carry it (375 -> "375.000000").
std::string formatAttributeNumber(double value);

}  // namespace lumavex
