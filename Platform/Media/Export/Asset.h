// Asset: a media file's duration and tracks, read with libavformat when the asset is made.
// Immutable afterwards: any thread may read it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "MediaTime.h"
#include "MediaType.h"

namespace lumavex {

struct AssetTrack {
  std::string path;      // the file the track lives in
  int trackID = 0;       // the stream's index in that file
  MediaType mediaType = MediaType::video;
  MediaTimeRange timeRange;  // from zero to the track's duration, in its own time scale
  // How a player turns the track's pictures (its display matrix), clockwise degrees in [0, 360).
  double preferredRotation = 0;
};

class Asset {
 public:
  // Never null. A file that cannot be read gives an asset with zero duration, no tracks and
  // an error().
  static std::shared_ptr<Asset> assetWithURL(const std::string& path);

  const std::string& path() const { return path_; }
  // The end of the longest track (zero for an unreadable file).
  MediaTime duration() const { return duration_; }
  std::vector<AssetTrack> tracksWithMediaType(MediaType type) const;
  const std::string& error() const { return error_; }

 private:
  Asset() = default;
  std::string path_;
  MediaTime duration_ = kMediaTimeZero;
  std::vector<AssetTrack> tracks_;
  std::string error_;
};

}  // namespace lumavex
