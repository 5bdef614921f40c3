// SharedScreen: the Wayland desktop that `lumavex-cli record --screen` records. The screen-cast
// portal is asked once, here, before the recording is armed: the person chooses what to share,
// the stream's size becomes the size of the recording (unless LUMAVEX_DISPLAY_SIZE says
// otherwise), and the stream is handed to the sender this program starts
// (lumavex-mirror --pipewire-stream FD:NODE), which captures it without a portal session of its
// own. Main thread, inside the QCoreApplication; the portal session lasts as long as the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lumavex {

namespace mirror {
class PortalSession;
}

class SharedScreen {
 public:
  // On a Wayland desktop, a portal session sharing one screen or window; on any other desktop
  // nothing, with `error` left empty (the sender captures an X display by itself). Nothing with
  // one line in `error` when the portal is absent, the person cancelled or a signal came while
  // the portal waited for the person.
  static std::unique_ptr<SharedScreen> share(std::string& error);
  ~SharedScreen();
  SharedScreen(const SharedScreen&) = delete;
  SharedScreen& operator=(const SharedScreen&) = delete;

  // The connection to PipeWire that carries the stream (close-on-exec here; owned) and its node.
  int remote() const { return remote_; }
  uint32_t node() const { return node_; }

 private:
  SharedScreen() = default;
  std::unique_ptr<mirror::PortalSession> session_;
  int remote_ = -1;
  uint32_t node_ = 0;
};

}  // namespace lumavex
