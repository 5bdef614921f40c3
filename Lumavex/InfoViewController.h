// InfoViewController ("infoVC"): the information screen. It shows the application's version and
// leads to the software update screen, to the sibling product Kestrune, to the two credited
// accounts and to the credits screen (the credits row's push is the storyboard's). Main thread.
//
// Rows acted on: section 1 row 0 update screen; section 2 row 0 Kestrune; section 3 rows 0 and 1
// the accounts; section 4 row 0 credits.
#pragma once

#include "AccountTableViewController.h"

namespace lumavex {

class Label;

// The sibling product: its own scheme, opened when the desktop has a handler for it, and the
// https address of its install manifest otherwise.
extern const char kSiblingProductURL[];
extern const char kSiblingInstallURL[];

class InfoViewController : public AccountTableViewController {
 public:
  InfoViewController();

  Label* versionLabel();

  // Sets the version label to "v" and the short version string.
  void viewDidLoad() override;
  // The close button's action: a haptic tap, then the screen dismisses itself, animated.
  void dismissController();

  void tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;

  std::shared_ptr<ViewController> previewingContextViewControllerForLocation(PreviewingContext& context,
                                                                             QPoint location) override;
  void previewingContextCommitViewController(PreviewingContext& context,
                                             std::shared_ptr<ViewController> controller) override;
};

}  // namespace lumavex
