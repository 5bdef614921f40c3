// UpdateViewController ("softwareUpdateVC"): the software update screen. Each time it appears
// without an update on display it fetches the update manifest and either says that the software
// is up to date, or that the check failed, or shows the newer build (icon, name, developer, size,
// description) with a row that installs it by opening the manifest's install link. Main thread.
//
// States: checking (spinner, no sections) -> up to date (status text) | failed (status text and
// the "Error" alert) | update shown (the layout's sections). A manifest without a "version"
// string, or whose top level is not a JSON object, is a failed check. Status and alert texts are
// looked up as translations (context "Localizable", the English text as key).
#pragma once

#include <QJsonObject>
#include <QPointer>

#include <memory>

#include "TableViewController.h"

namespace lumavex {

class ActivityIndicatorView;
class HttpClient;
class ImageView;
class Label;
class TextView;

class UpdateViewController : public TableViewController {
 public:
  UpdateViewController();
  ~UpdateViewController() override;

  // The manifest once it names a newer build; empty until then.
  QJsonObject updateDictionary;

  Label* statusLabel() const { return statusLabel_; }
  ActivityIndicatorView* statusActivityIndicatorView() const { return statusActivityIndicatorView_; }
  // The horizontal centring of the status label (in the table's background view).
  LayoutConstraint* statusLabelHorizontalLayoutConstraint();

  Label* softwareUpdateNameLabel() { return outlet<Label>("softwareUpdateNameLabel"); }
  Label* softwareUpdateDeveloperLabel() { return outlet<Label>("softwareUpdateDeveloperLabel"); }
  Label* softwareUpdateSizeLabel() { return outlet<Label>("softwareUpdateSizeLabel"); }
  TextView* softwareUpdateDescriptionTextView() { return outlet<TextView>("softwareUpdateDescriptionTextView"); }
  ImageView* iconImageView() { return outlet<ImageView>("iconImageView"); }

  // The client of the check and the icon (tests shorten its time limit).
  HttpClient& httpClient();

  void viewDidLoad() override;
  // Checks (and logs "Checked for Update") unless an update is on display.
  void viewWillAppear(bool animated) override;
  void themeDidChange() override;
  void checkForUpdate();
  void refreshViewWithSoftwareUpdateInfo();
  // Whether the build version ("CFBundleVersion") compares smaller than the manifest's "version".
  bool bundleVersionIsOlderThanUpdate(const QJsonObject& update) const;

  // No sections until an update is on display.
  int numberOfSectionsInTableView(TableView& tableView) override;
  // Section 0: the description's fitted height at its current width, plus 71 points.
  double tableViewHeightForRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;
  void tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell,
                                                 IndexPath indexPath) override;
  // Section 1: the install confirmation.
  void tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;

 protected:
  // Keeps the status label fitted to the screen's width, and the details row as tall as the
  // description needs when the description's width changes.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyThemeColors();
  void checkCompleted(const QJsonObject& manifest, const QString& failure);
  void showCheckFailed(const QString& description);
  void setStatusText(const QString& text);
  void fitStatusLabel();
  void loadIcon(const QUrl& url);
  void installUpdate();
  double detailsRowHeight();
  void refitDetailsRow();

  std::unique_ptr<HttpClient> client_;
  QPointer<View> statusBackground_;
  QPointer<Label> statusLabel_;
  QPointer<ActivityIndicatorView> statusActivityIndicatorView_;
  size_t statusLabelHorizontalConstraint_ = 0;
  // Only the latest check's answer is shown: an earlier one still in flight is ignored.
  uint64_t checkGeneration_ = 0;
  int describedWidth_ = -1;
};

}  // namespace lumavex
