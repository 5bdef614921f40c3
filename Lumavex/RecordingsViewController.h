// RecordingsViewController ("recordingsVC"): the library of the user's recordings, one row per
// movie in the documents folder at any depth. A tap plays the recording, the row's info button
// opens its details (date, size) with Rename, Save to Camera Roll, Share and Delete; Delete All
// empties the folder; an empty list shows a placeholder. While the engine merges a recording,
// its row shows the merge's progress, and the list refreshes itself when the merge has ended.
// Main thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QFileSystemWatcher>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AlertController.h"
#include "EmptyDataSet.h"
#include "Previewing.h"
#include "ScreenRecorder.h"
#include "TableViewController.h"

namespace lumavex {

class PlayerViewController;

class RecordingsViewController : public TableViewController,
                                 public EmptyDataSetSource,
                                 public EmptyDataSetDelegate,
                                 public PreviewingDelegate {
 public:
  RecordingsViewController();
  ~RecordingsViewController() override;

  // The entries: movie paths relative to the documents folder, without ".mov".
  const std::vector<QString>& recordingNames() const { return recordingNames_; }
  std::shared_ptr<BarButtonItem> deleteAllButton() const { return barButtonItemOutlet("deleteAllButton"); }

  // The engine's session and merges, as the library sees them (the shared engine's by default;
  // tests stand in for it).
  std::function<bool()> sessionIsRunning;
  std::function<std::vector<RecordingInProgress>()> recordingsInProgress;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // While the list is on screen the documents folder is watched: a recording that another
  // program adds, finishes, renames or removes shows at once.
  void viewDidDisappear(bool animated) override;
  // The rows, the placeholder and the Delete All button take the new theme's colours.
  void themeDidChange() override;
  // Step by step: pull-down reset, rebuild while the engine is idle, Delete All button, placeholder.
  void runAppearLogic();
  void populateDocumentsFolder();

  int numberOfSectionsInTableView(TableView& tableView) override;
  int tableViewNumberOfRowsInSection(TableView& tableView, int section) override;
  QString tableViewTitleForFooterInSection(TableView& tableView, int section) override;
  TableViewCell* tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;
  void tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell, IndexPath indexPath) override;
  void tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;
  void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView& tableView, IndexPath indexPath) override;

  void deleteAllRecordings();
  std::shared_ptr<PlayerViewController> videoPlayerWithPath(const QString& path);
  static QImage imageWithImageScaledToSize(const QImage& image, QSize size, double screenScale);

  QImage imageForEmptyDataSet(TableView& tableView) override;
  EmptyDataSetText titleForEmptyDataSet(TableView& tableView) override;
  EmptyDataSetText descriptionForEmptyDataSet(TableView& tableView) override;

  std::shared_ptr<ViewController> previewingContextViewControllerForLocation(PreviewingContext& context,
                                                                              QPoint location) override;
  void previewingContextCommitViewController(PreviewingContext& context,
                                             std::shared_ptr<ViewController> controller) override;

  // The merge shown in a row's place, if that row is a recording being merged.
  std::optional<float> mergeProgressForRow(int row) const;

 private:
  // The actions of the details sheet.
  void renameRecording(const QString& entry);
  void saveRecordingToCameraRoll(const QString& entry);
  void shareRecording(const QString& entry, IndexPath indexPath);
  void deleteRecording(const QString& entry, IndexPath indexPath);

  QString pathForEntry(const QString& entry) const;
  void watchDocumentsFolder();
  // An alert with one "OK" action of that style, shown with the blur.
  void showSimpleAlert(const QString& title, const QString& message, AlertActionStyle actionStyle);
  void mergesChanged();
  void refreshMergeProgress();

  std::vector<QString> recordingNames_;
  // Recordings being merged, by name, with their progress (rows with these names show it).
  std::vector<std::pair<QString, float>> merges_;
  QTimer mergeTimer_;
  QFileSystemWatcher folderWatcher_;
  // Changes arriving together are taken in one rebuild, from the event loop.
  QTimer folderChanged_;
};

}  // namespace lumavex
