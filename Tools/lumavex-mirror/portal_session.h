// A screen-cast session with the desktop portal (org.freedesktop.portal.ScreenCast on the session
// bus): CreateSession, SelectSources (a monitor or a window, the cursor drawn in when offered,
// kept permission through a restore token), Start (the desktop asks the person), then
// OpenPipeWireRemote. Each request's answer comes as a Response signal on its own Request
// object. Used by the thread that opens the source (main); closes the session when destroyed.
// The sender opens one for itself; lumavex-cli opens one to learn the screen's size before the
// recording is armed and hands the stream to the sender it starts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumavex::mirror {

struct StreamSize {
  int width = 0;
  int height = 0;
};

class PortalSession {
 public:
  // Where the restore token lives: `token_file` is read before SelectSources and rewritten with
  // the token Start returns. Nothing, with one line in `error`, when the portal is absent, the
  // person cancelled, or the portal failed.
  static std::unique_ptr<PortalSession> start(const std::string& token_file, std::string& error);
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // The PipeWire node of the shared screen or window, and a connection to the PipeWire that
  // carries it (owned: the caller takes it with take_remote()).
  uint32_t node() const { return node_; }
  // The shared stream's size in pixels as the portal announced it (optional in its answer).
  std::optional<StreamSize> size() const { return size_; }
  int take_remote() {
    const int fd = remote_fd_;
    remote_fd_ = -1;
    return fd;
  }

 private:
  PortalSession() = default;
  std::string session_handle_;
  uint32_t node_ = 0;
  std::optional<StreamSize> size_;
  int remote_fd_ = -1;
};

// The file that keeps the portal's restore token: in the configuration folder.
std::string default_restore_token_file();

}  // namespace lumavex::mirror
