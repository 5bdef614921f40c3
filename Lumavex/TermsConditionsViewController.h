// TermsConditionsViewController ("termsConditionsVC"): the terms as the static content of a
// table, with "Disagree" and "Agree" in the toolbar. Agreeing (confirmed in an alert) records
// the date under "showedWelcomeScreen", closes the first-run flow and shows the permission
// prompt. Main thread only.
#pragma once

#include "TableViewController.h"

namespace lumavex {

class AlertController;

class TermsConditionsViewController : public TableViewController {
 public:
  TermsConditionsViewController();

  void disagreeToTerms();
  void dismissTermsConditions();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void tableViewWillDisplayFooterViewForSection(TableView& tableView, TableViewHeaderFooterView& footer,
                                                int section) override;
};

// Shows the permission prompt for the microphone and the photo library from the window's root.
void showPermissionPrompt();

}  // namespace lumavex
