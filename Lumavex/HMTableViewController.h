// HMTableViewController ("creditsVC"): the credits screen, three credited accounts in section 0,
// each opened in an installed client application or else in the desktop's browser. Main thread.
#pragma once

#include "AccountTableViewController.h"

namespace lumavex {

class HMTableViewController : public AccountTableViewController {
 public:
  void tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;

  std::shared_ptr<ViewController> previewingContextViewControllerForLocation(PreviewingContext& context,
                                                                             QPoint location) override;
  // Opens the previewed account; the previewed card itself is not shown.
  void previewingContextCommitViewController(PreviewingContext& context,
                                             std::shared_ptr<ViewController> controller) override;
};

}  // namespace lumavex
