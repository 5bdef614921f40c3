/*
 * A table screen that lists the recordings found under the documents folder, adding a row for each
 * recording the engine is still merging. runAppearLogic is the one refresh path. It rebuilds
 * recordingNames_ and merges_, reloads the table, and sets the delete-all button and the empty
 * placeholder. It runs on appearing, on theme changes, after the folder watcher fires, when engine
 * notifications are hopped to the main thread, and after a rename or delete. A merging row shows
 * progress refreshed by a 250 ms timer, and it cannot be played, previewed or managed. Sheet and
 * alert handlers hold the controller weakly, so a screen that is gone ignores late taps and
 * callbacks.
 */
#include "RecordingsViewController.h"

#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <any>
#include <cstdio>

#include "ActivityViewController.h"
#include "AlertController.h"
#include "Analytics.h"
#include "Application.h"
#include "AudioSession.h"
#include "Controls.h"
#include "DarkTheme.h"
#include "Dispatch.h"
#include "FileManager.h"
#include "Formatters.h"
#include "Images.h"
#include "Log.h"
#include "NotificationCenter.h"
#include "Paths.h"
#include "PhotoLibrary.h"
#include "PlayerViewController.h"
#include "RecordingsFolder.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"

constexpr lumavex::Log kLog{"RecordingsViewController"};

namespace lumavex {

namespace {

constexpr int kExtraLightBlur = 0;
const QString kRecordingsCell = QStringLiteral("recordingsCell");

// Compares the stored theme setting with the given name as a PropertyValue. A missing or different
// setting matches neither theme, so runAppearLogic then leaves the button's tint as it was.
bool themeIs(const char* theme) {
  return UserDefaults::standardUserDefaults().objectForKey(kThemeValueKey) == PropertyValue(theme);
}

// "%@" replaced by the argument, as the screen's texts are written.
QString withName(const char* format, const QString& name) {
  // Every "%@" is replaced. The name is inserted literally and not scanned again, so a name that
  // itself contains "%@" or "%1" shows as typed.
  return QString::fromUtf8(format).replace(QStringLiteral("%@"), name);
}

// What a recording's row says while the engine merges it.
QString mergeProgressText(float progress) { return QStringLiteral("Finishing… %1%").arg(static_cast<int>(progress * 100)); }

// Attributes default to empty, so events with nothing to attach, such as deleting everything, pass
// no map.
void logEvent(const char* name, AnalyticsAttributes attributes = {}) {
  Analytics::shared().logEvent(name, attributes);
}

}  // namespace

RecordingsViewController::RecordingsViewController() : TableViewController(TableViewStyle::Plain) {
  defineAction("deleteAllRecordings", [this] { deleteAllRecordings(); });
  // sessionIsRunning and recordingsInProgress are stored callables rather than direct calls.
  // runAppearLogic, the merge timer and delete-all all read the engine through them, and by
  // default they ask the shared ScreenRecorder.
  sessionIsRunning = [] {
    ScreenRecorder& recorder = ScreenRecorder::sharedRecorder();
    return recorder.isMirroring() || recorder.isRecording();
  };
  recordingsInProgress = [] { return ScreenRecorder::sharedRecorder().recordingsInProgress(); };
  // A single-shot timer with zero interval is restarted by every directoryChanged. Changes
  // delivered together therefore fold into one refresh on a later turn of the event loop.
  folderChanged_.setSingleShot(true);
  folderChanged_.setInterval(0);
  QObject::connect(&folderWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] { folderChanged_.start(); });
  QObject::connect(&folderChanged_, &QTimer::timeout, this, [this] {
    // An alert or sheet over the list keeps the rows it points at until it is gone.
    if (isVisible() && !presentedViewController()) runAppearLogic();
  });
  // This timer runs only while merges_ is non-empty; populateDocumentsFolder starts and stops it.
  mergeTimer_.setInterval(250);
  QObject::connect(&mergeTimer_, &QTimer::timeout, this, [this] { refreshMergeProgress(); });
  // The engine posts these on its own threads; the list is rebuilt on the main thread.
  for (const char* name : {kScreenRecorderExportDidFinishNotification, kScreenRecorderDidBecomeIdleNotification}) {
    // A null sender means notices from any recorder count. The callback may run on an engine
    // thread, so it only queues mergesChanged onto the controller's thread. The destructor removes
    // these observers because they capture this.
    NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [this](const Notification&) {
      QMetaObject::invokeMethod(this, [this] { mergesChanged(); }, Qt::QueuedConnection);
    });
  }
}

void RecordingsViewController::watchDocumentsFolder() {
  const QString folder = QString::fromStdString(documentsDirectory());
  // addPath fails for a path already watched, so the contains check stops repeated appearances
  // from logging a failure. The message is logged only when a new path cannot be added.
  if (!folderWatcher_.directories().contains(folder) && !folderWatcher_.addPath(folder)) {
    kLog("the documents folder cannot be watched");
  }
}

RecordingsViewController::~RecordingsViewController() { NotificationCenter::defaultCenter().removeObserver(this); }

// An entry may include subfolders, such as "trips/day1", because the listing goes to any depth. It
// maps back to folder/entry.mov.
QString RecordingsViewController::pathForEntry(const QString& entry) const {
  return QString::fromStdString(recordingPathForEntry(documentsDirectory(), entry.toStdString()));
}

// ---- Loading and appearing ----

void RecordingsViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  // Peek previews are registered only where force touch is reported as available.
  if (traitCollection().forceTouchCapability == ForceTouchCapability::Available) {
    registerForPreviewingWithDelegateSourceView(this, view());
  }
  EmptyDataSet& placeholder = EmptyDataSet::of(*tableView());
  placeholder.setSource(this);
  placeholder.setDelegate(this);
  // An empty footer: no separators below the last row.
  tableView()->setTableFooterView(new View);
  if (isDarkTheme()) invertSeparatorColor(*tableView());
}

void RecordingsViewController::viewWillAppear(bool animated) {
  TableViewController::viewWillAppear(animated);
  watchDocumentsFolder();
  runAppearLogic();
}

void RecordingsViewController::viewDidDisappear(bool animated) {
  TableViewController::viewDidDisappear(animated);
  // Watching stops while the screen is hidden. viewWillAppear adds the folder back, and its
  // runAppearLogic picks up whatever changed in the meantime.
  if (!folderWatcher_.directories().isEmpty()) folderWatcher_.removePaths(folderWatcher_.directories());
}

void RecordingsViewController::themeDidChange() {
  TableViewController::themeDidChange();
  runAppearLogic();
}

void RecordingsViewController::runAppearLogic() {
  TableView* table = tableView();
  EmptyDataSet& placeholder = EmptyDataSet::of(*table);
  // With the placeholder showing, a negative vertical offset is reset to zero so the placeholder
  // sits at the top.
  if (table->contentOffset().y() < 0 && placeholder.isVisible()) table->setContentOffset(QPointF(0, 0));
  // While the recorder mirrors or records, the list is neither rebuilt nor reloaded. The button
  // and placeholder below are then set from the names already held.
  if (!sessionIsRunning()) {
    populateDocumentsFolder();
    table->reloadData();
  }
  if (std::shared_ptr<BarButtonItem> button = deleteAllButton()) {
    const bool any = !recordingNames_.empty();
    button->setEnabled(any);
    // With no rows the button is disabled and made transparent. With rows its tint follows the
    // theme, and a theme that is neither dark nor light keeps the previous tint.
    if (!any) {
      button->setTintColor(QColor(Qt::transparent));
    } else if (themeIs(kDarkTheme)) {
      button->setTintColor(Qt::white);
    } else if (themeIs(kLightTheme)) {
      button->setTintColor(view()->tintColor());
    }
  }
  placeholder.reloadEmptyDataSet();
}

void RecordingsViewController::populateDocumentsFolder() {
  recordingNames_.clear();
  for (const std::string& name : recordingNamesInFolder(documentsDirectory())) {
    recordingNames_.push_back(QString::fromStdString(name));
  }
  // A recording being merged shows as one row under its own name, in the place of its
  // intermediate movie (name-1), until the merge has written the final movie.
  merges_.clear();
  for (const RecordingInProgress& recording : recordingsInProgress()) {
    // A recording that is not exporting, or that has no name, adds no row and no progress.
    if (!recording.exportProgress || recording.name.empty()) continue;
    const QString name = QString::fromStdString(recording.name);
    auto intermediate = std::find(recordingNames_.begin(), recordingNames_.end(), name + QStringLiteral("-1"));
    const bool listed = std::find(recordingNames_.begin(), recordingNames_.end(), name) != recordingNames_.end();
    // Worked example for a merge of "Trip". If the folder lists "Trip-1" and "Trip", the "Trip-1"
    // row is dropped. If it lists only "Trip-1", that row is renamed "Trip" in place. If it lists
    // neither, "Trip" is appended at the end. If it lists only "Trip", nothing changes. In every
    // case the merge shows as exactly one row named "Trip".
    if (intermediate != recordingNames_.end()) {
      if (listed) {
        recordingNames_.erase(intermediate);
      } else {
        *intermediate = name;
      }
    } else if (!listed) {
      recordingNames_.push_back(name);
    }
    // merges_ pairs each shown name with its progress. Rows find their merge by this name, not by
    // position.
    merges_.emplace_back(name, *recording.exportProgress);
  }
  if (merges_.empty()) {
    mergeTimer_.stop();
  } else if (!mergeTimer_.isActive()) {
    mergeTimer_.start();
  }
}

std::optional<float> RecordingsViewController::mergeProgressForRow(int row) const {
  // An out-of-range row has no progress. If two merges share a name, the first in merges_ answers.
  if (row < 0 || row >= static_cast<int>(recordingNames_.size())) return std::nullopt;
  for (const auto& [name, progress] : merges_) {
    if (name == recordingNames_[row]) return progress;
  }
  return std::nullopt;
}

void RecordingsViewController::mergesChanged() {
  // Before the view is loaded there is no table to refresh. viewWillAppear does the first refresh
  // later.
  if (isViewLoaded()) runAppearLogic();
}

void RecordingsViewController::refreshMergeProgress() {
  const std::vector<RecordingInProgress> running = recordingsInProgress();
  bool anyEnded = false;
  // Progress is updated in place by matching names. A name the engine no longer reports as
  // exporting means that merge has ended.
  for (auto& [name, progress] : merges_) {
    auto it = std::find_if(running.begin(), running.end(), [&name](const RecordingInProgress& r) {
      return r.exportProgress && QString::fromStdString(r.name) == name;
    });
    if (it == running.end()) {
      anyEnded = true;
    } else {
      progress = *it->exportProgress;
    }
  }
  if (anyEnded) {
    // The merge's end is also posted; this catches one whose notice came before the list saw it.
    mergesChanged();
    // Rebuilding replaces both the rows and merges_, so the per-row update below is skipped this
    // time.
    return;
  }
  TableView* table = tableView();
  // Only cells that currently exist get new text. Other rows read merges_ when their cells are
  // next made.
  for (int row = 0; row < table->numberOfRowsInSection(0); ++row) {
    if (auto progress = mergeProgressForRow(row); progress && table->cellForRowAtIndexPath({0, row})) {
      table->cellForRowAtIndexPath({0, row})->detailTextLabel()->setText(mergeProgressText(*progress));
    }
  }
}

// ---- Table ----

int RecordingsViewController::numberOfSectionsInTableView(TableView&) { return 1; }

int RecordingsViewController::tableViewNumberOfRowsInSection(TableView&, int) {
  return static_cast<int>(recordingNames_.size());
}

QString RecordingsViewController::tableViewTitleForFooterInSection(TableView&, int) {
  // With no rows the footer is empty, leaving only the placeholder.
  if (recordingNames_.empty()) return {};
  return QStringLiteral("Tap on a recording to play it, or tap on the info button for more options.");
}

TableViewCell* RecordingsViewController::tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
  TableViewCell* cell = tableView.dequeueReusableCellWithIdentifier(kRecordingsCell);
  // An out-of-range row gets the dequeued cell unchanged.
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(recordingNames_.size())) return cell;
  cell->textLabel()->setText(recordingNames_[indexPath.row]);
  if (auto progress = mergeProgressForRow(indexPath.row)) {
    // Not a movie yet: nothing to play or manage until the merge has ended.
    cell->setAccessoryType(TableViewCellAccessory::None);
    cell->setSelectable(false);
    cell->detailTextLabel()->setText(mergeProgressText(*progress));
    cell->detailTextLabel()->show();
  }
  return cell;
}

void RecordingsViewController::tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell,
                                                                        IndexPath indexPath) {
  TableViewController::tableViewWillDisplayCellForRowAtIndexPath(tableView, cell, indexPath);
  // Theme styling is applied every time a cell is about to show, after the base class has done its
  // part.
  applyDarkThemeCellStyling(tableView, cell);
}

// ---- Playing ----

std::shared_ptr<PlayerViewController> RecordingsViewController::videoPlayerWithPath(const QString& path) {
  // A new player is made for each tap or preview, opened on the movie at the path.
  auto player = std::make_shared<PlayerViewController>();
  player->setPlayer(Player::playerWithPath(path));
  return player;
}

void RecordingsViewController::tableViewDidSelectRowAtIndexPath(TableView&, IndexPath indexPath) {
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(recordingNames_.size())) return;
  // A merging row does nothing when tapped.
  if (mergeProgressForRow(indexPath.row)) return;
  const QString entry = recordingNames_[indexPath.row];
  std::shared_ptr<PlayerViewController> player = videoPlayerWithPath(pathForEntry(entry));
  // The audio session switches to movie playback only once the player is on screen. The play is
  // then logged with "3D Touch" set to "No".
  presentViewControllerAnimatedCompletion(player, true, [entry] {
    AudioSession& session = AudioSession::sharedInstance();
    std::string error;
    session.setCategory(AudioSessionCategory::Playback, 0, &error);
    session.setMode(AudioSessionMode::MoviePlayback, &error);
    session.setActive(true, &error);
    logEvent("Played Recording", {{"Recording Name", entry.toStdString()}, {"3D Touch", "No"}});
  });
}

std::shared_ptr<ViewController> RecordingsViewController::previewingContextViewControllerForLocation(
    PreviewingContext& context, QPoint location) {
  TableView* table = tableView();
  // The location arrives in the source view's coordinates and is mapped into the table before the
  // row is found. The row's rectangle is then mapped back so the preview rises from that row.
  const QPoint inTable = context.sourceView() ? table->mapFrom(context.sourceView(), location) : location;
  const std::optional<IndexPath> indexPath = table->indexPathForRowAtPoint(inTable);
  if (!indexPath || indexPath->section != 0 || indexPath->row >= static_cast<int>(recordingNames_.size())) return nullptr;
  // Merging rows give no preview, just as they ignore taps.
  if (mergeProgressForRow(indexPath->row)) return nullptr;
  const QRect rowRect = table->rectForRowAtIndexPath(*indexPath);
  context.setSourceRect(context.sourceView() ? QRect(context.sourceView()->mapFrom(table, rowRect.topLeft()), rowRect.size())
                                             : rowRect);
  const QString entry = recordingNames_[indexPath->row];
  std::shared_ptr<PlayerViewController> player = videoPlayerWithPath(pathForEntry(entry));
  // The preview starts playing at once and is logged as a 3D Touch play. Committing presents this
  // same controller.
  player->player()->play();
  logEvent("Played Recording", {{"Recording Name", entry.toStdString()}, {"3D Touch", "Yes"}});
  return player;
}

void RecordingsViewController::previewingContextCommitViewController(PreviewingContext&,
                                                                     std::shared_ptr<ViewController> controller) {
  // The controller is presented as it was previewed. The play was already logged when the preview
  // was made.
  presentViewControllerAnimatedCompletion(std::move(controller), true);
}

// ---- Details sheet ----

void RecordingsViewController::tableViewAccessoryButtonTappedForRowWithIndexPath(TableView& tableView,
                                                                                IndexPath indexPath) {
  if (indexPath.section != 0 || indexPath.row < 0 || indexPath.row >= static_cast<int>(recordingNames_.size())) return;
  if (mergeProgressForRow(indexPath.row)) return;
  const QString entry = recordingNames_[indexPath.row];
  // If the attributes cannot be read, the sheet's title shows an empty date line and a size of
  // zero bytes.
  const std::optional<FileAttributes> attributes = FileManager::attributesOfItemAtPath(pathForEntry(entry).toStdString());
  const QString date =
      attributes ? QString::fromStdString(formatDate(attributes->creationDate, "MM/dd/yyyy hh:mm a")) : QString();
  const QString size = QString::fromStdString(formatByteCountFile(attributes ? attributes->size : 0));
  auto sheet = AlertController::alertControllerWithTitleMessagePreferredStyle(
      QStringLiteral("%1\n%2\n%3").arg(entry, date, size), QString(), AlertControllerStyle::ActionSheet);
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  // act wraps a member that takes only the entry into a sheet handler. The handler runs only while
  // the controller still exists. Share and Delete also need the row, so they have their own
  // lambdas.
  auto act = [weakSelf](void (RecordingsViewController::*step)(const QString&), QString entry) {
    return [weakSelf, step, entry](AlertAction&) {
      if (auto self = std::static_pointer_cast<RecordingsViewController>(weakSelf.lock())) ((*self).*step)(entry);
    };
  };
  sheet->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("Rename"), AlertActionStyle::Default,
                                                            act(&RecordingsViewController::renameRecording, entry)));
  sheet->addAction(AlertAction::actionWithTitleStyleHandler(
      QStringLiteral("Save to Camera Roll"), AlertActionStyle::Default,
      act(&RecordingsViewController::saveRecordingToCameraRoll, entry)));
  sheet->addAction(AlertAction::actionWithTitleStyleHandler(
      QStringLiteral("Share"), AlertActionStyle::Default, [weakSelf, entry, indexPath](AlertAction&) {
        if (auto self = std::static_pointer_cast<RecordingsViewController>(weakSelf.lock()))
          self->shareRecording(entry, indexPath);
      }));
  sheet->addAction(AlertAction::actionWithTitleStyleHandler(
      QStringLiteral("Delete"), AlertActionStyle::Destructive, [weakSelf, entry, indexPath](AlertAction&) {
        if (auto self = std::static_pointer_cast<RecordingsViewController>(weakSelf.lock()))
          self->deleteRecording(entry, indexPath);
      }));
  sheet->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("Cancel"), AlertActionStyle::Cancel));
  // The anchor is the tapped row and is used where the sheet is shown as a popover. On Pad the
  // sheet is presented; elsewhere it is shown over a blur.
  sheet->popoverPresentationController().sourceView = &tableView;
  sheet->popoverPresentationController().sourceRect = tableView.rectForRowAtIndexPath(indexPath);
  if (Application::sharedApplication().userInterfaceIdiom() == UserInterfaceIdiom::Pad) {
    presentViewControllerAnimatedCompletion(sheet, true);
  } else {
    sheet->showAlertWithBlurOnViewWithStyle(this, kExtraLightBlur);
  }
  // The row is deselected as soon as the sheet is up, so it does not stay highlighted behind it.
  tableView.deselectRowAtIndexPathAnimated(indexPath, true);
}

void RecordingsViewController::showSimpleAlert(const QString& title, const QString& message, AlertActionStyle actionStyle) {
  auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(title, message, AlertControllerStyle::Alert);
  alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("OK"), actionStyle));
  alert->showAlertWithBlurOnViewWithStyle(this, kExtraLightBlur);
}

void RecordingsViewController::renameRecording(const QString& entry) {
  auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(
      withName("Rename the recording \"%@\".", entry), QStringLiteral("Please enter a new name for this recording."),
      AlertControllerStyle::Alert);
  alert->addTextFieldWithConfigurationHandler(
      [](TextField& field) { field.setPlaceholderText(QStringLiteral("New Recording Name")); });
  alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("Cancel"), AlertActionStyle::Cancel));
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  // The alert is held weakly inside its own action, so the handler does not keep the alert alive.
  std::weak_ptr<AlertController> weakAlert = alert;
  alert->addAction(AlertAction::actionWithTitleStyleHandler(
      QStringLiteral("Confirm"), AlertActionStyle::Default, [weakSelf, weakAlert, entry](AlertAction&) {
        auto self = std::static_pointer_cast<RecordingsViewController>(weakSelf.lock());
        auto alert = weakAlert.lock();
        if (!self || !alert) return;
        const std::vector<TextField*> fields = alert->textFields();
        // With no text field the name is empty, which the rename reports as blank.
        const std::string newName = fields.empty() ? std::string() : fields.front()->text().toStdString();
        // The namespace qualification calls the free function from RecordingsFolder, not this
        // member of the same name.
        const RecordingRenameResult result =
            lumavex::renameRecording(documentsDirectory(), entry.toStdString(), newName);
        // A name the record screen would refuse is refused here in its words; a taken name or a
        // move that failed changes nothing and says so.
        const QString typed = QString::fromStdString(newName);
        QString message;
        switch (result) {
          case RecordingRenameResult::renamed:
            break;
          case RecordingRenameResult::blank:
            message = QStringLiteral("Your new recording name cannot be blank.");
            break;
          case RecordingRenameResult::unsafe:
            message = QStringLiteral("A recording cannot be named \"%1\"!").arg(typed);
            break;
          case RecordingRenameResult::exists:
            message = QStringLiteral("There already is a recording named \"%1\"!").arg(typed);
            break;
          case RecordingRenameResult::notMoved:
            message = withName("The recording \"%@\" could not be renamed.", entry);
            break;
        }
        if (!message.isEmpty()) {
          // The rename alert is gone by now; its dismissal completes first, then the error shows.
          alert->dismissViewControllerAnimatedCompletion(true, [weakSelf, message] {
            if (auto self = std::static_pointer_cast<RecordingsViewController>(weakSelf.lock()))
              self->showSimpleAlert(QStringLiteral("Error"), message, AlertActionStyle::Default);
          });
          return;
        }
        // On success the table reloads, and runAppearLogic rereads the folder so the new name
        // appears in its listed place.
        self->tableView()->reloadData();
        self->runAppearLogic();
      }));
  alert->showAlertWithBlurOnViewWithStyle(this, kExtraLightBlur);
}

void RecordingsViewController::saveRecordingToCameraRoll(const QString& entry) {
  auto progress = AlertController::alertControllerWithTitleMessagePreferredStyle(QStringLiteral("Saving..."), QString(),
                                                                               AlertControllerStyle::Alert);
  auto content = std::make_shared<ViewController>();
  View* root = content->view();
  auto* spinner = new ActivityIndicatorView(ActivityIndicatorStyle::Gray, root);
  spinner->startAnimating();
  root->addSubview(spinner);
  root->addConstraint({spinner, LayoutAttribute::CenterX, root, LayoutAttribute::CenterX, 1.0, 0.0});
  root->addConstraint({spinner, LayoutAttribute::CenterY, root, LayoutAttribute::CenterY, 1.0, 0.0});
  // The spinner's controller is handed to the progress alert under the "contentViewController"
  // key, so the spinner shows inside the alert.
  progress->setValueForKey(std::any(std::static_pointer_cast<ViewController>(content)), QStringLiteral("contentViewController"));
  progress->showAlertWithBlurOnViewWithStyle(this, kExtraLightBlur);

  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  PhotoLibrary::sharedPhotoLibrary().performChangesCompletionHandler(
      AssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(pathForEntry(entry).toStdString()),
      [weakSelf, entry](bool success, const std::string& error) {
        if (!success) kLog("saving failed: %s", error.c_str());
        // The library answers on its own thread; the alerts are the main thread's.
        MainQueue::async([weakSelf, entry, success] {
          auto self = std::static_pointer_cast<RecordingsViewController>(weakSelf.lock());
          if (!self) return;
          const QString title = success ? QStringLiteral("Success") : QStringLiteral("Error");
          // The desktop's Camera Roll is a folder; the user is told which one holds the copy.
          const QString message =
              success ? withName("The video named \"%@\" has successfully been saved to the Camera Roll!", entry) +
                            QStringLiteral(" The copy is in the folder \"%1\".")
                                .arg(QString::fromStdString(PhotoLibrary::videosDirectory()))
                      : withName("The video named \"%@\" failed to save to the Camera Roll. Please make sure Lumavex has "
                                 "permission to access your photo library.",
                                 entry);
          if (success) logEvent("Saved Recording to Camera Roll", {{"Recording Name", entry.toStdString()}});
          // The "Saving..." alert is dismissed first. The result alert is shown only after that
          // dismissal completes.
          self->dismissViewControllerAnimatedCompletion(true, [weakSelf, title, message] {
            if (auto self = std::static_pointer_cast<RecordingsViewController>(weakSelf.lock()))
              self->showSimpleAlert(title, message, AlertActionStyle::Cancel);
          });
        });
      });
}

void RecordingsViewController::shareRecording(const QString& entry, IndexPath indexPath) {
  auto sheet = std::make_shared<ActivityViewController>(QStringList{pathForEntry(entry)});
  // Saving to the Camera Roll is left out here because the sheet has its own action for it.
  sheet->setExcludedActivityTypes({QString::fromLatin1(kActivityTypeSaveToCameraRoll)});
  sheet->popoverPresentationController().sourceView = tableView();
  sheet->popoverPresentationController().sourceRect = tableView()->rectForRowAtIndexPath(indexPath);
  presentViewControllerAnimatedCompletion(sheet, true, [entry] {
    logEvent("Shared Recording", {{"Recording Name", entry.toStdString()}});
  });
}

void RecordingsViewController::deleteRecording(const QString& entry, IndexPath indexPath) {
  auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(
      QStringLiteral("Confirmation"), withName("Are you sure you want to delete the recording named \"%@\"?", entry),
      AlertControllerStyle::Alert);
  alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("No"), AlertActionStyle::Default));
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  alert->addAction(AlertAction::actionWithTitleStyleHandler(
      QStringLiteral("Yes"), AlertActionStyle::Destructive, [weakSelf, entry, indexPath](AlertAction&) {
        auto self = std::static_pointer_cast<RecordingsViewController>(weakSelf.lock());
        if (!self) return;
        FileManager::removeItemAtPath(self->pathForEntry(entry).toStdString());
        auto& names = self->recordingNames_;
        // The entry is removed from the names by value. reloadData and runAppearLogic then rebuild
        // the rows from the folder, so the list ends up matching the disk.
        if (auto it = std::find(names.begin(), names.end(), entry); it != names.end()) names.erase(it);
        TableView* table = self->tableView();
        table->deleteRowsAtIndexPathsWithRowAnimation({IndexPath{0, indexPath.row}}, TableViewRowAnimation::None);
        table->reloadData();
        self->runAppearLogic();
        logEvent("Deleted Recording", {{"Recording Name", entry.toStdString()}});
      }));
  alert->showAlertWithBlurOnViewWithStyle(this, kExtraLightBlur);
}

void RecordingsViewController::deleteAllRecordings() {
  auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(
      QStringLiteral("Confirmation"), QStringLiteral("Are you sure you would like to delete all of your recordings?"),
      AlertControllerStyle::Alert);
  alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("No"), AlertActionStyle::Default));
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  alert->addAction(AlertAction::actionWithTitleStyleHandler(
      QStringLiteral("Yes"), AlertActionStyle::Destructive, [weakSelf](AlertAction&) {
        auto self = std::static_pointer_cast<RecordingsViewController>(weakSelf.lock());
        if (!self) return;
        // The files the engine still writes or merges stay: removing them would lose that recording.
        std::set<std::string> kept;
        // Every file the engine reports for a recording in progress is kept. They are compared as
        // full paths with the top-level items of the documents folder.
        for (const RecordingInProgress& recording : self->recordingsInProgress()) {
          kept.insert(recording.paths.begin(), recording.paths.end());
        }
        // Only the top level is cleared; the returned count is not used.
        removeFolderContentsExcept(documentsDirectory(), kept);
        self->runAppearLogic();
        logEvent("Deleted All Recordings");
      }));
  alert->showAlertWithBlurOnViewWithStyle(this, kExtraLightBlur);
}

// ---- Placeholder ----

QImage RecordingsViewController::imageWithImageScaledToSize(const QImage& image, QSize size, double screenScale) {
  // The bitmap's size in device pixels is the logical size times the scale; 40x40 at scale 2 gives
  // 80x80 pixels. Setting the ratio below makes it lay out at 40x40 logical pixels.
  QImage scaled(size * screenScale, QImage::Format_ARGB32_Premultiplied);
  // A transparent fill means a null source image still gives an empty square of the right size.
  scaled.fill(Qt::transparent);
  if (!image.isNull()) {
    QPainter painter(&scaled);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), scaled.size()), image);
  }
  scaled.setDevicePixelRatio(screenScale);
  return scaled;
}

QImage RecordingsViewController::imageForEmptyDataSet(TableView& tableView) {
  // The scale is never below 1, and it is 1 when there is no QGuiApplication.
  const double scale = std::max(1.0, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
  QImage image = imageWithImageScaledToSize(imageNamed(QStringLiteral("recordings"), QSize(40, 40), scale), QSize(40, 40), scale);
  // In the dark theme the icon is inverted, and asking for the image also sets the table's dark
  // background.
  if (isDarkTheme()) {
    image = negativeImageFromImage(image);
    tableView.setBackgroundColor(Colors::darkTableBackground());
  }
  return image;
}

EmptyDataSetText RecordingsViewController::titleForEmptyDataSet(TableView&) {
  EmptyDataSetText title;
  title.text = QStringLiteral("No Recordings");
  // The sizes are the phone's points, which are the desktop's logical pixels.
  title.font = QGuiApplication::font();
  title.font.setPixelSize(18);
  title.font.setBold(true);
  // The title is white on the dark theme and dark gray otherwise.
  title.color = isDarkTheme() ? QColor(Qt::white) : Colors::darkGray();
  return title;
}

EmptyDataSetText RecordingsViewController::descriptionForEmptyDataSet(TableView&) {
  EmptyDataSetText description;
  description.text = QStringLiteral("You do not currently have any recordings. Tap the back button to make a new one.");
  description.font = QGuiApplication::font();
  description.font.setPixelSize(14);
  description.color = Colors::gray();  // readable on both themes' backdrops
  description.alignment = Qt::AlignHCenter;
  // Wrapping with centred lines lets the long sentence fit narrow widths.
  description.wordWrap = true;
  return description;
}

}  // namespace lumavex
