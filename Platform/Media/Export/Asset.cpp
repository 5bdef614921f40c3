/*
 * Opens the file once with libavformat and keeps each audio stream, and each video stream that is
 * not an attached picture, as a track with its duration and display-matrix rotation. The asset's
 * duration is the longest track's. An unreadable file leaves only the error that openInput set.
 */
#include "Asset.h"

#include "DisplayRotation.h"
#include "FFmpegHandles.h"

namespace lumavex {

using namespace media;

namespace {

// A stream's duration as a media time in its own time base (which mov and WAV files keep
// as 1/timescale); other time bases are converted to microseconds.
MediaTime streamDuration(const AVFormatContext* input, const AVStream* st) {
  if (st->duration > 0 && st->duration != AV_NOPTS_VALUE) {
    // A 1/den time base keeps the tick count as is: 1200 ticks at 1/600 give 1200/600, two
    // seconds.
    if (st->time_base.num == 1 && st->time_base.den > 0) return MediaTimeMake(st->duration, st->time_base.den);
    return MediaTimeMake(av_rescale_q(st->duration, st->time_base, AVRational{1, 1000000}), 1000000);
  }
  // Without a stream duration, the container's is used, in AV_TIME_BASE units; without either,
  // zero.
  if (input->duration > 0 && input->duration != AV_NOPTS_VALUE) return MediaTimeMake(input->duration, AV_TIME_BASE);
  return kMediaTimeZero;
}

}  // namespace

std::shared_ptr<Asset> Asset::assetWithURL(const std::string& path) {
  std::shared_ptr<Asset> asset(new Asset());
  asset->path_ = path;
  InputFormatPtr input = openInput(path, &asset->error_);
  if (!input) return asset;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    MediaType type;
    // Cover art arrives as a video stream flagged as an attached picture; it is not made a track.
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      type = MediaType::video;
    else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      type = MediaType::audio;
    else
      continue;
    MediaTime duration = streamDuration(input.get(), st);
    double rotation = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
      rotation = media::clockwiseDegreesOfDisplayMatrix(reinterpret_cast<const int32_t*>(matrix));
    }
    // trackID is the stream's index in the file, so skipped streams leave gaps between ids.
    asset->tracks_.push_back(
        {path, static_cast<int>(i), type, {MediaTimeMake(0, duration.timescale), duration}, rotation});
    if (asset->duration_ < duration) asset->duration_ = duration;
  }
  return asset;
}

std::vector<AssetTrack> Asset::tracksWithMediaType(MediaType type) const {
  std::vector<AssetTrack> out;
  for (const auto& t : tracks_)
    if (t.mediaType == type) out.push_back(t);
  return out;
}

}  // namespace lumavex
