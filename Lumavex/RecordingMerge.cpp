#include "RecordingMerge.h"

#include <cmath>
#include <vector>

#include "Asset.h"
#include "Device.h"
#include "EngineLog.h"
#include "ExportSession.h"
#include "MutableComposition.h"
#include "Paths.h"
#include "RecordingName.h"
#include "RecordingSettings.h"

namespace lumavex {

std::optional<Merge> mergeAudio(const MergeInputs& inputs) {
  const std::string& videoOutPath = inputs.videoOutPath;
  const std::string& audioOutPath = inputs.audioOutPath;
  const std::string& videoName = inputs.videoName;
  // A note left by an earlier version (which added a quarter turn for wide captures) is merged by
  // today's rule too: its recording comes out upright.
  const double angle = mergeRotationDegrees(inputs.videoOrientation);

  const std::shared_ptr<Asset> video = Asset::assetWithURL(videoOutPath);
  const std::shared_ptr<Asset> audio = Asset::assetWithURL(audioOutPath);
  const std::shared_ptr<MutableComposition> composition = MutableComposition::composition();

  // The sound files recorded for the movie, each an audio track of the composition; the export
  // mixes them into the movie's one sound track.
  std::vector<std::shared_ptr<Asset>> sounds;
  if (inputs.audioSwitch && inputs.microphoneRecorded) sounds.push_back(audio);
  if (inputs.desktopSoundRecorded) sounds.push_back(Asset::assetWithURL(inputs.desktopSoundPath));

  // The video is scaled to the recording's real length: the microphone file's (it spans the time
  // from record to stop), else the time measured; a recording recovered without a microphone
  // takes the desktop sound's file, which ends early only where the monitor was lost. A
  // microphone that could not be recorded leaves no usable file.
  MediaTime microphoneDuration = MediaTimeMake(std::llround(inputs.recordedSeconds * 1000), 1000);
  if (inputs.microphoneRecorded)
    microphoneDuration = audio->duration();
  else if (inputs.recordedSeconds <= 0 && inputs.desktopSoundRecorded)
    microphoneDuration = sounds.back()->duration();
  for (const std::shared_ptr<Asset>& sound : sounds) {
    const std::vector<AssetTrack> sources = sound->tracksWithMediaType(MediaType::audio);
    if (sources.empty()) continue;
    MutableCompositionTrack* audioTrack = composition->addMutableTrackWithMediaType(MediaType::audio, 0);
    if (audioTrack)
      audioTrack->insertTimeRange(MediaTimeRangeMake(kMediaTimeZero, sound->duration()), sources.front(), kMediaTimeZero);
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

  // A movie already standing under the recording's name (a recording finished before a recovery
  // of the same name, or a file the user put there) is never replaced: the merge takes a free name.
  const std::string documents = documentsDirectory();
  const std::string finalName = freeRecordingName(documents, videoName);
  if (finalName.empty()) {
    engineLog("no free name for the recording \"" + videoName + "\": it was not merged");
    return std::nullopt;
  }
  if (finalName != videoName)
    engineLog("\"" + videoName + ".mov\" already exists: the recording is saved as \"" + finalName + ".mov\"");
  const std::string outputPath = recordingMoviePath(documents, finalName);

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
