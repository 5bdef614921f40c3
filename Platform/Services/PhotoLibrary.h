// PhotoLibrary: where the user's saved videos go. On the desktop that is the XDG Videos folder
// (`xdg-user-dir VIDEOS`, else ~/Videos): saving a video copies the file there, under its own
// name or, when that is taken, "Name 2.mov", "Name 3.mov" and so on; nothing there is ever
// replaced. Any thread.
//
// The copy runs on the library's own serial thread ("photo-library"); the completion is called
// there. The shared library lives until the process exits, and its destructor finishes the
// copies already asked for.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lumavex {

class DispatchQueue;

// One change to the library: a new video asset made from a movie file.
struct AssetChangeRequest {
  static AssetChangeRequest creationRequestForAssetFromVideoAtFileURL(const std::string& path) { return {path}; }
  std::string videoPath;
};

class PhotoLibrary {
 public:
  using Completion = std::function<void(bool success, const std::string& error)>;

  static PhotoLibrary& sharedPhotoLibrary();
  PhotoLibrary();
  ~PhotoLibrary();
  PhotoLibrary(const PhotoLibrary&) = delete;
  PhotoLibrary& operator=(const PhotoLibrary&) = delete;

  // Performs the change on the library's thread, then calls the completion there with the
  // result (the error says what failed).
  void performChangesCompletionHandler(AssetChangeRequest request, Completion completion);

  // The Videos folder as the desktop names it now (not created).
  static std::string videosDirectory();
  // Copies the movie into the folder (created when missing) under a free name; the path written,
  // or empty with the error set.
  static std::string saveVideoIntoFolder(const std::string& path, const std::string& folder, std::string* error);

 private:
  std::unique_ptr<DispatchQueue> queue_;
};

}  // namespace lumavex
