#include "RecordingMerge.h"

#include <cmath>
#include <vector>

#include "Asset.h"
#include "Device.h"
#include "EngineLog.h"
#include "ExportSession.h"
#include "FileManager.h"
#include "MutableComposition.h"
#include "Paths.h"
#include "RecordingSettings.h"

namespace lumavex {

std::optional<Merge> mergeAudio(const MergeInputs& inputs) {
  const std::string& videoOutPath = inputs.videoOutPath;
  const std::string& audioOutPath = inputs.audioOutPath;
  const std::string& videoName = inputs.videoName;
  const double angle = mergeRotationDegrees(inputs.videoOrientation, inputs.width, inputs.height);

  const std::shared_ptr<Asset> video = Asset::assetWithURL(videoOutPath);
  const std::shared_ptr<Asset> audio = Asset::assetWithURL(audioOutPath);
  const std::shared_ptr<MutableComposition> composition = MutableComposition::composition();

  // A microphone that could not be recorded leaves no usable file: the movie has no sound, and
  // its video is scaled to the recording's real length instead.
  const MediaTime microphoneDuration =
      inputs.microphoneRecorded ? audio->duration() : MediaTimeMake(std::llround(inputs.recordedSeconds * 1000), 1000);
  if (inputs.audioSwitch && inputs.microphoneRecorded) {
    MutableCompositionTrack* audioTrack = composition->addMutableTrackWithMediaType(MediaType::audio, 0);
    const std::vector<AssetTrack> sources = audio->tracksWithMediaType(MediaType::audio);
    if (audioTrack && !sources.empty())
      audioTrack->insertTimeRange(MediaTimeRangeMake(kMediaTimeZero, audio->duration()), sources.front(), kMediaTimeZero);
  }
  MutableCompositionTrack* videoTrack = composition->addMutableTrackWithMediaType(MediaType::video, 0);
  const std::vector<AssetTrack> videoSources = video->tracksWithMediaType(MediaType::video);
  if (videoTrack && !videoSources.empty())
    videoTrack->insertTimeRange(MediaTimeRangeMake(kMediaTimeZero, video->duration()), videoSources.front(),
                                kMediaTimeZero);
  if (videoTrack) {
    // An empty or missing microphone file would scale the video to nothing: the composition
    // refuses that, and the video keeps its own length.
    videoTrack->scaleTimeRange(MediaTimeRangeMake(kMediaTimeZero, video->duration()), microphoneDuration);
    videoTrack->setPreferredTransform(AffineTransform::makeRotation(angle / 180.0 * M_PI));
  }

  const std::string outputPath = documentsDirectory() + "/" + videoName + ".mov";
  if (FileManager::fileExistsAtPath(outputPath)) FileManager::removeItemAtPath(outputPath);

  const char* preset =
      Device::currentDevice().supportsHEVCEncoding() ? kExportPresetHEVCHighestQuality : kExportPresetHighestQuality;
  std::shared_ptr<ExportSession> session = ExportSession::exportSessionWithAsset(composition, preset);
  if (!session) {
    engineLog(std::string("no export session for the preset ") + preset);
    return std::nullopt;
  }
  session->setOutputURL(outputPath);
  session->setOutputFileType(MovieFileType::quickTimeMovie);
  session->setShouldOptimizeForNetworkUse(false);
  return Merge{std::move(session), outputPath, MediaTimeGetSeconds(microphoneDuration)};
}

}  // namespace lumavex
