/*
 * Saves a movie by copying it into the desktop's Videos folder. performChangesCompletionHandler
 * queues a job on the serial queue; the job resolves the folder with videosDirectory, copies with
 * saveVideoIntoFolder, and reports success as a non-empty written path. saveVideoIntoFolder opens
 * the source, requires a regular file, creates the folder, and claims a free name with O_EXCL. It
 * then copies in 1 MiB chunks and removes the partial file on any failure.
 */
#include "PhotoLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Dispatch.h"
#include "Paths.h"

namespace lumavex {

namespace {

std::string homeDirectory() {
  const char* home = std::getenv("HOME");
  // A set, non-empty HOME wins; otherwise Qt's home location is used.
  return home && home[0] ? home : QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
}

std::string errnoText(const std::string& what, const std::string& path) {
  // errno is read here, so this must run right after the failing call.
  return what + " " + path + ": " + std::strerror(errno);
}

// Copies from one open file to another; false with errno set.
bool copyContents(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    // A read of 0 is end of file.
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take less than asked, so the loop continues from the offset it reached.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += put;
    }
  }
}

}  // namespace

PhotoLibrary& PhotoLibrary::sharedPhotoLibrary() {
  static PhotoLibrary library;
  return library;
}

PhotoLibrary::PhotoLibrary() : queue_(std::make_unique<DispatchQueue>("photo-library", 1)) {}

PhotoLibrary::~PhotoLibrary() = default;

void PhotoLibrary::performChangesCompletionHandler(AssetChangeRequest request, Completion completion) {
  queue_->async([request = std::move(request), completion = std::move(completion)] {
    std::string error;
    // The folder is resolved on every save, so a changed XDG setting applies to the next one.
    const std::string written = saveVideoIntoFolder(request.videoPath, videosDirectory(), &error);
    if (completion) completion(!written.empty(), error);
  });
}

std::string PhotoLibrary::videosDirectory() {
  // xdg-user-dir answers the home folder itself when no Videos folder is configured.
  QProcess query;
  query.start(QStringLiteral("xdg-user-dir"), {QStringLiteral("VIDEOS")});
  // Any timeout, crash or non-zero exit falls back to ~/Videos.
  if (query.waitForFinished(5000) && query.exitStatus() == QProcess::NormalExit && query.exitCode() == 0) {
    const std::string answer = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed().toStdString();
    std::error_code ignored;
    // Only an absolute path other than the home folder is taken. equivalent compares existing
    // files; lexically_normal also catches "/home/u/" against "/home/u" when the path cannot be
    // checked on disk.
    if (!answer.empty() && answer.front() == '/' &&
        !std::filesystem::equivalent(answer, homeDirectory(), ignored) &&
        std::filesystem::path(answer).lexically_normal() != std::filesystem::path(homeDirectory()).lexically_normal()) {
      return answer;
    }
  }
  return homeDirectory() + "/Videos";
}

std::string PhotoLibrary::saveVideoIntoFolder(const std::string& path, const std::string& folder, std::string* error) {
  auto fail = [error](const std::string& text) {
    if (error) *error = text;
    return std::string();
  };
  const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) return fail(errnoText("cannot read", path));
  struct stat st{};
  // Directories and devices are refused before the folder is touched.
  if (::fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(source);
    return fail("not a movie file: " + path);
  }
  if (!makeDirectories(folder, 0755)) {
    ::close(source);
    return fail(errnoText("cannot create", folder));
  }
  const std::filesystem::path name(path);
  const std::string stem = name.stem().string();
  const std::string extension = name.extension().string();
  // O_EXCL takes a free name atomically: a file that appears meanwhile is never overwritten.
  std::string target;
  int out = -1;
  for (int n = 1; n < 10000 && out < 0; ++n) {
    // With stem "Clip" and extension ".mov", the names tried are "Clip.mov", then "Clip 2.mov", up
    // to "Clip 9999.mov".
    target = folder + "/" + stem + (n == 1 ? "" : " " + std::to_string(n)) + extension;
    out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // Only a taken name moves on; any other error stops the search.
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    // The message is built before close so errno still describes the failed open.
    const std::string text = errnoText("cannot create", target);
    ::close(source);
    return fail(text);
  }
  const bool copied = copyContents(source, out);
  // The copy error is captured before the closes can change errno.
  const std::string copyError = copied ? std::string() : errnoText("cannot copy into", target);
  // Close is checked too, since a write error can surface only when the file is closed.
  const bool closed = ::close(out) == 0;
  ::close(source);
  if (!copied || !closed) {
    ::unlink(target.c_str());
    return fail(copied ? errnoText("cannot finish", target) : copyError);
  }
  return target;
}

}  // namespace lumavex
