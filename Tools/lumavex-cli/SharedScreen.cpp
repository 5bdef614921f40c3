#include "SharedScreen.h"

#include <unistd.h>

#include <cstdio>

#include "Device.h"
#include "portal_session.h"
#include "screen_choice.h"
#include "stop_signal.h"

namespace lumavex {

std::unique_ptr<SharedScreen> SharedScreen::share(std::string& error) {
  std::string noDesktop;  // the sender says it when it is started
  if (mirror::choose_screen(mirror::current_desktop_environment(), noDesktop) != mirror::ScreenKind::portal)
    return nullptr;
  // Ctrl-C while the portal waits for the person ends the wait; the recording installs its own
  // handlers once it is armed.
  if (!mirror::StopSignal::install()) {
    error = "cannot watch for signals";
    return nullptr;
  }
  std::unique_ptr<mirror::PortalSession> session =
      mirror::PortalSession::start(mirror::default_restore_token_file(), error);
  if (!session) return nullptr;
  auto shared = std::unique_ptr<SharedScreen>(new SharedScreen);
  shared->remote_ = session->take_remote();
  shared->node_ = session->node();
  Device& device = Device::currentDevice();
  if (const std::optional<mirror::StreamSize> size = session->size()) {
    device.setRecordedScreenSize(DisplaySize{double(size->width), double(size->height)});
  } else {
    const DisplaySize fallback = device.screenResolution();
    std::fprintf(stderr,
                 "lumavex-cli: the screen-cast portal did not give the shared screen's size; it is recorded at "
                 "%.0fx%.0f (LUMAVEX_DISPLAY_SIZE chooses another)\n",
                 fallback.width, fallback.height);
  }
  shared->session_ = std::move(session);
  return shared;
}

SharedScreen::~SharedScreen() {
  if (remote_ >= 0) ::close(remote_);
  Device::currentDevice().setRecordedScreenSize(std::nullopt);
}

}  // namespace lumavex
