// Test support for the information and update screens: the shell's window and analytics, a
// loopback HTTP server that LUMAVEX_UPDATE_BASE_URL points at, a desktop of the test's own whose
// URL-scheme handlers the real xdg-mime answers from temporary XDG folders, and every URL the
// application opens captured instead of launched.
#pragma once

#include "Application.h"
#include "loopback_http_server.h"
#include "shell_fixture.h"
#include "temporary_desktop.h"

namespace lumavex::testing {

// The desktop's own answer to "can this scheme be opened"; opening only records the address.
class CapturingURLHandler : public DesktopURLHandler {
 public:
  bool openURL(const QUrl& url) override {
    opened.push_back(url.toString());
    return true;
  }
  std::vector<QString> opened;
};

// Made before the fixture's members, which need the application's event loop.
struct WithShellApplication {
  WithShellApplication() { application(); }
};

class ScreenLinksTest : public ShellTest, private WithShellApplication {
 protected:
  void SetUp() override {
    registerShellViewControllers();  // the storyboard instantiates only registered classes
    ShellTest::SetUp();
    ASSERT_TRUE(server_.isListening());
    savedBase_ = qgetenv("LUMAVEX_UPDATE_BASE_URL");
    qputenv("LUMAVEX_UPDATE_BASE_URL", server_.baseURL().toEncoded());
    urls_ = std::make_shared<CapturingURLHandler>();
    Application::sharedApplication().setURLHandler(urls_);
  }
  void TearDown() override {
    // The screens go while the event loop still runs, so a request still in flight ends
    // before the process does.
    root_->dismissViewControllerAnimatedCompletion(false);
    root_->popToRootViewControllerAnimated(false);
    drainMainQueue();
    ShellTest::TearDown();
    Application::sharedApplication().setURLHandler(nullptr);
    if (savedBase_.isNull()) qunsetenv("LUMAVEX_UPDATE_BASE_URL"); else qputenv("LUMAVEX_UPDATE_BASE_URL", savedBase_);
  }

  // The desktop's one client application handles these schemes (none: it is not installed).
  void registerSchemeHandlers(const QStringList& schemes) {
    desktop_.installApplication("org.example.Client.desktop", schemes);
  }

  LoopbackHttpServer server_;
  TemporaryDesktop desktop_;
  std::shared_ptr<CapturingURLHandler> urls_;

 private:
  QByteArray savedBase_;
};

}  // namespace lumavex::testing
