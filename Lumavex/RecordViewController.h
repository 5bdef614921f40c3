// RecordViewController ("recordVC", the root of the main navigation controller): the user names
// the next recording and goes on to the session screen; the screen also leads to the library,
// the settings, the information screen and the support page, and previews the library and the
// support page under a firm press. Main thread only.
#pragma once

#include <QImage>

#include "Previewing.h"
#include "TableViewController.h"

namespace lumavex {

class TextField;

class RecordViewController : public TableViewController, public PreviewingDelegate {
 public:
  RecordViewController();

  TextField* nameField();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // The bar buttons' tint and the name field's keyboard follow the new theme at once.
  void themeDidChange() override;

  // Submits the typed name: an empty name only taps; a new name is stored under
  // "recordingName" at once and confirmed before the session screen opens; a taken name, or
  // one that would leave the documents folder, is refused with an "Error" alert. Always one tap.
  void dismissKeyboard();
  void presentAirPlayController();
  void showInfo();
  void showSettings();
  std::shared_ptr<ViewController> supportSafariVC();

  void tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;
  void tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell,
                                                 IndexPath indexPath) override;

  std::shared_ptr<ViewController> previewingContextViewControllerForLocation(PreviewingContext& context,
                                                                              QPoint location) override;
  void previewingContextCommitViewController(PreviewingContext& context,
                                             std::shared_ptr<ViewController> controller) override;

  // The colour-inverted copy of an image that the dark theme shows (see DarkTheme.h).
  static QImage negativeImageFromImage(const QImage& image);

 private:
  void applyThemeToBarButtons();
  void showErrorAlert(const QString& message);
};

}  // namespace lumavex
