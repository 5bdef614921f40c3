// SupportPageViewController: the support page. There is no browser inside the application, so
// this screen hands the maker's support page to the desktop's browser the first time it appears
// on a navigation stack (a preview does not open it), and offers to open it again. Main thread.
#pragma once

#include <QUrl>

#include "ViewController.h"

namespace lumavex {

class SupportPageViewController : public ViewController {
 public:
  // The maker's support page.
  static QUrl supportURL();

  SupportPageViewController();

  // The colours the presenting screen chooses (its navigation bar's tint; white in the dark theme).
  void setPreferredBarTintColor(const QColor& color) { preferredBarTintColor_ = color; }
  QColor preferredBarTintColor() const { return preferredBarTintColor_; }
  void setPreferredControlTintColor(const QColor& color) { preferredControlTintColor_ = color; }
  QColor preferredControlTintColor() const { return preferredControlTintColor_; }

  void viewDidAppear(bool animated) override;
  void openInBrowser();
  bool hasOpened() const { return opened_; }

 protected:
  void loadView() override;

 private:
  QColor preferredBarTintColor_;
  QColor preferredControlTintColor_;
  bool opened_ = false;
};

}  // namespace lumavex
