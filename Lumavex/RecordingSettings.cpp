#include "RecordingSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lumavex {

CaptureSize captureSizeForResolution(double displayWidth, double displayHeight, const PropertyValue& resolutionKey) {
  CaptureSize size{displayWidth, displayHeight};
  // Only the four strings count: the number 1 is not the setting "1".
  if (resolutionKey.isEqualToString("0")) {
    size.width *= 0.25;
    size.height *= 0.25;
  } else if (resolutionKey.isEqualToString("1")) {
    size.width /= 3.0;
    size.height /= 3.0;
  } else if (resolutionKey.isEqualToString("2")) {
    size.width *= 0.5;
    size.height *= 0.5;
  } else if (resolutionKey.isEqualToString("3")) {
    size.width *= 0.75;
    size.height *= 0.75;
  }
  return size;
}

VideoOutputSettings videoOutputSettings(double width, double height, double fps, bool hevc) {
  VideoOutputSettings settings;
  settings.compression.averageBitRate = width * height * 11.4;
  settings.compression.maxKeyFrameInterval = fps;
  settings.compression.allowFrameReordering = false;
  if (!hevc) {
    settings.compression.profileLevel = H264ProfileLevel::highAutoLevel;
    settings.compression.entropyMode = H264EntropyMode::cabac;
  }
  settings.width = width;
  settings.height = height;
  settings.codec = hevc ? VideoCodecType::hevc : VideoCodecType::h264;
  return settings;
}

int32_t timeScaleForFrameRate(double fps) {
  // Truncation as a 32-bit integer; values that do not fit (or NaN) give 0, which the writer
  // set-up's time-scale check then refuses rather than overflowing.
  if (!(fps > std::numeric_limits<int32_t>::min()) || !(fps < double(std::numeric_limits<int32_t>::max()) + 1))
    return 0;
  return static_cast<int32_t>(fps);
}

AudioRecorderSettings audioRecorderSettings(double channels, double sampleRate) {
  AudioRecorderSettings settings;
  settings.sampleRate = sampleRate;
  settings.formatID = kAudioFormatLinearPCM;
  settings.numberOfChannels = channels;
  settings.encoderAudioQuality = 127;
  settings.linearPCMBitDepth = 32;
  settings.linearPCMIsBigEndian = true;
  settings.linearPCMIsFloat = true;
  settings.linearPCMIsNonInterleaved = false;
  settings.encoderBitRate = channels * (sampleRate * 16);
  return settings;
}

SenderFormat senderFormatForMovie(double width, double height, double fps) {
  // The writer's time scale is the truncated rate; the sender paces at the same whole number.
  return {evenEncoderDimension(width), evenEncoderDimension(height), std::max(1, timeScaleForFrameRate(fps))};
}

double mergeRotationDegrees(double videoOrientation) { return videoOrientation; }

std::string formatAttributeNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

}  // namespace lumavex
