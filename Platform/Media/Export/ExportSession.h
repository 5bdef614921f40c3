// ExportSession: writes a MutableComposition into a QuickTime movie. Video is copied without
// re-encoding, its timestamps mapped onto the composition's timeline (so a stretched track
// plays faster or slower), and the track's preferred rotation is stored as its display matrix;
// audio is decoded, every audio track mixed into the movie's one sound track (each at its own
// level, a limiter where the sum would exceed full scale) and encoded to AAC. The movie is
// written beside the output under a temporary name and renamed over the output when complete,
// so an existing file is replaced and a failed export leaves no half-written movie.
//
// Threads: configure and start from one thread; progress, status and error may be read from any
// thread. The export runs on a thread the session owns; the completion handler is called on it,
// and the destructor (which cancels an export still running) joins it, so the completion must
// not destroy the session.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "MovieWriter.h"
#include "MutableComposition.h"

namespace lumavex {

// Both copy the video as it is; they differ only in what the recording engine asks for.
inline constexpr const char* kExportPresetHighestQuality = "HighestQuality";
inline constexpr const char* kExportPresetHEVCHighestQuality = "HEVCHighestQuality";

enum class ExportSessionStatus : int { unknown = 0, waiting = 1, exporting = 2, completed = 3, failed = 4, cancelled = 5 };

class ExportSession {
 public:
  // Null for a preset name we do not know.
  static std::unique_ptr<ExportSession> exportSessionWithAsset(std::shared_ptr<const MutableComposition> composition,
                                                               const std::string& presetName);
  ~ExportSession();
  ExportSession(const ExportSession&) = delete;
  ExportSession& operator=(const ExportSession&) = delete;

  void setOutputURL(const std::string& path);
  void setOutputFileType(MovieFileType type);
  // True moves the movie's index to the front of the file after writing.
  void setShouldOptimizeForNetworkUse(bool optimize);
  const std::string& presetName() const;

  // Starts the export; `completion` runs on the export thread when it has ended, whatever the
  // status. A second call does nothing.
  void exportAsynchronouslyWithCompletionHandler(std::function<void()> completion);
  // The same export on the caller's thread: returns when it has ended, whatever the status. A
  // thread that owns its own work (a recording session) exports this way. Either export may
  // run once.
  void exportSynchronously();
  void cancelExport();

  float progress() const;  // 0 to 1
  ExportSessionStatus status() const;
  std::string error() const;  // empty unless failed

 private:
  struct Impl;
  explicit ExportSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumavex
