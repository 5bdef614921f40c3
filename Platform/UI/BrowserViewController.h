// BrowserViewController: the in-app browser on the desktop. Web pages are shown by the desktop's
// own browser, so this screen is a small card: the page's address and an "Open" button that
// hands the address to the desktop. Used where a screen previews a web page. Main thread only.
//
// Only an https address is ever handed on (anything else leaves the button disabled).
#pragma once

#include <QStringList>
#include <QUrl>

#include "ViewController.h"

namespace lumavex {

class Button;
class Label;

// Hands the address to the desktop (Application::openURL) when it is an https address or one of
// the application's own schemes (isPermittedLinkToOpen); otherwise refuses it with one diagnostic
// line. Returns whether it was handed over.
bool openPermittedLink(const QUrl& url, const QStringList& ownSchemes = {});

class BrowserViewController : public ViewController {
 public:
  explicit BrowserViewController(QUrl url);

  const QUrl& url() const { return url_; }
  // Reader mode is a browser feature the desktop's browser offers itself; kept for the callers.
  bool entersReaderIfAvailable = false;

  Label* addressLabel() { return outlet<Label>("addressLabel"); }
  Button* openButton() { return outlet<Button>("openButton"); }
  // The "Open" button's action: the address goes to the desktop's browser. False (nothing
  // opened) when it is not an https address.
  bool openInBrowser();

 protected:
  void loadView() override;

 private:
  QUrl url_;
};

}  // namespace lumavex
