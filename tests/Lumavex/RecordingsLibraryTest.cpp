// The recordings library driven through its view controller, offscreen, on a documents folder of
// the test's own: the listing, rename, delete, Delete All, the frozen list, the footer and the
// Delete All button, the details sheet, saving into a Videos folder, sharing, playing, and a
// recording shown while the engine merges it.
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "ActivityViewController.h"
#include "AlertController.h"
#include "AudioSession.h"
#include "Controls.h"
#include "EmptyDataSet.h"
#include "NotificationCenter.h"
#include "PhotoLibrary.h"
#include "PlayerViewController.h"
#include "Previewing.h"
#include "RecordingsViewController.h"
#include "ScreenRecorder.h"
#include "private_bus.h"
#include "shell_fixture.h"
#include "VisualEffectView.h"

namespace lumavex::testing {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so tests can compare its contents exactly with what writeFile
// put there.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Creates any missing parent folders first, so nested names such as a/deeper/c.mov can be written
// directly. An existing file is overwritten.
void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Runs the command through the shell and collects its standard output. Trailing newlines are
// stripped so the result can be put straight into another command line. If popen fails, the result
// is empty.
std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Runs the library against the shell fixture's documents folder. Each test starts with that folder
// emptied. The controller under test is kept in library_ so TearDown can dismiss whatever it
// presented.
class RecordingsLibraryTest : public ShellTest {
 protected:
  void SetUp() override {
    registerShellViewControllers();  // before the fixture loads the storyboard's initial screen
    ShellTest::SetUp();
    documents_ = documentsDirectory();
    // Removes everything earlier tests left, including subfolders, so each test sees only the
    // files it writes itself.
    for (const auto& entry : fs::directory_iterator(documents_)) fs::remove_all(entry.path());
  }
  void TearDown() override {
    // The order matters. Anything presented is dismissed first, then queued main-thread work runs,
    // and only then is the controller released, so no pending block reaches a destroyed
    // controller.
    if (library_) library_->dismissViewControllerAnimatedCompletion(false);
    drainMainQueue();
    library_.reset();
    ShellTest::TearDown();
  }

  // The library pushed onto the window's navigation stack (so it appears, as from the record screen).
  RecordingsViewController& openLibrary() {
    // Each call builds a fresh controller and replaces library_. Tests that open it in a loop pop
    // the previous one first.
    library_ = std::dynamic_pointer_cast<RecordingsViewController>(
        AppDelegate::viewControllerWithIdentifier(QStringLiteral("recordingsVC")));
    EXPECT_TRUE(library_) << "recordingsVC is a RecordingsViewController";
    root_->pushViewControllerAnimated(library_, false);
    drainMainQueue();
    return *library_;
  }

  // Names come in the library's own row order, without the .mov extension.
  std::vector<QString> names() const { return library_->recordingNames(); }

  // Null when nothing is presented or the presented controller is not an alert.
  std::shared_ptr<AlertController> presentedAlert() {
    return std::dynamic_pointer_cast<AlertController>(root_->presentedViewController());
  }
  // Waits for an alert with that title to be up.
  std::shared_ptr<AlertController> waitForAlert(const QString& title) {
    std::shared_ptr<AlertController> alert;
    // Polls until an alert with that title is presented. The last one seen stays in alert, so a
    // failure can report which title was up instead.
    EXPECT_TRUE(waitFor([&] {
      alert = presentedAlert();
      return alert && alert->title() == title;
    })) << "no alert titled " << title.toStdString() << "; up: " << (alert ? alert->title().toStdString() : "none");
    return alert;
  }
  // A failed ASSERT here returns from this helper only; the calling test carries on with a
  // recorded failure.
  void tap(const std::shared_ptr<AlertController>& alert, const QString& action) {
    ASSERT_TRUE(alert);
    ASSERT_TRUE(alert->tapActionWithTitle(action)) << action.toStdString();
    drainMainQueue();
  }
  // The details sheet of a row, then one of its actions.
  void detailsAction(int row, const QString& action) {
    // Index paths are {section, row}; the library uses only section 0.
    library_->tableView()->tapAccessoryButtonForRowWithIndexPath({0, row});
    // The details sheet's title is made from the file's name, date and size. So this waits on
    // whatever title the presented alert already has, instead of building that title.
    tap(waitForAlert(presentedAlert() ? presentedAlert()->title() : QString()), action);
  }
  // Returns -1 when the name is not listed.
  int rowOf(const QString& name) const {
    const auto list = names();
    auto it = std::find(list.begin(), list.end(), name);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
  }

  fs::path documents_;
  std::shared_ptr<RecordingsViewController> library_;
};

// Only a lowercase .mov extension counts: clip.MOV and Trip.mov.txt are left out. Nested movies
// are listed by their path relative to the documents folder.
TEST_F(RecordingsLibraryTest, ListsEveryMovieAtAnyDepthWithoutItsExtension) {
  writeFile(documents_ / "Trip.mov", "trip");
  writeFile(documents_ / "clip.MOV", "upper case");
  writeFile(documents_ / "a" / "b.mov", "nested");
  writeFile(documents_ / "a" / "deeper" / "c.mov", "deeper");
  writeFile(documents_ / "notes.txt", "not a movie");
  writeFile(documents_ / "Trip.mov.txt", "not a movie either");
  openLibrary();
  const auto list = names();
  EXPECT_EQ(std::set<QString>(list.begin(), list.end()),
            (std::set<QString>{QStringLiteral("Trip"), QStringLiteral("a/b"), QStringLiteral("a/deeper/c")}));
  ASSERT_EQ(library_->tableView()->numberOfRowsInSection(0), 3);
  EXPECT_EQ(library_->tableView()->cellForRowAtIndexPath({0, rowOf("a/b")})->textLabel()->text(), QStringLiteral("a/b"));
  // Every recording row carries the details button that opens the action sheet.
  EXPECT_EQ(library_->tableView()->cellForRowAtIndexPath({0, 0})->accessoryType(), TableViewCellAccessory::DetailButton);
}

// With nothing to list there are no rows and no footer. The Delete All button is disabled with a
// transparent tint so it cannot be seen. The empty-data placeholder shows a title, a detail line
// and an image instead.
TEST_F(RecordingsLibraryTest, EmptyFolderShowsThePlaceholderNoFooterAndAnInvisibleDisabledDeleteAll) {
  openLibrary();
  EXPECT_EQ(library_->tableView()->numberOfRowsInSection(0), 0);
  EXPECT_EQ(library_->tableView()->footerViewForSection(0), nullptr);
  ASSERT_TRUE(library_->deleteAllButton());
  EXPECT_FALSE(library_->deleteAllButton()->isEnabled());
  EXPECT_EQ(library_->deleteAllButton()->tintColor(), QColor(Qt::transparent));
  EmptyDataSet& placeholder = EmptyDataSet::of(*library_->tableView());
  ASSERT_TRUE(placeholder.isVisible());
  EXPECT_EQ(placeholder.titleLabel()->text(), QStringLiteral("No Recordings"));
  EXPECT_EQ(placeholder.detailLabel()->text(),
            QStringLiteral("You do not currently have any recordings. Tap the back button to make a new one."));
  EXPECT_FALSE(placeholder.imageView()->image().isNull());
}

// The dark theme tints Delete All white. The theme named "other" leaves the layout's tint, shown
// by an invalid QColor. The light theme, checked last, makes it the view's own tint.
TEST_F(RecordingsLibraryTest, FooterAndDeleteAllButtonFollowTheEntriesAndTheTheme) {
  writeFile(documents_ / "Trip.mov", "trip");
  struct Case {
    const char* theme;
    QColor tint;  // invalid: left as the layout has it
  };
  const Case cases[] = {{"dark_theme", QColor(Qt::white)}, {"other", QColor()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(c.theme), kThemeValueKey);
    openLibrary();
    ASSERT_NE(library_->tableView()->footerViewForSection(0), nullptr);
    EXPECT_EQ(library_->tableView()->footerViewForSection(0)->textLabel()->text(),
              QStringLiteral("Tap on a recording to play it, or tap on the info button for more options."));
    EXPECT_TRUE(library_->deleteAllButton()->isEnabled());
    EXPECT_EQ(library_->deleteAllButton()->tintColor(), c.tint);
    EXPECT_FALSE(EmptyDataSet::of(*library_->tableView()).isVisible());
    // Popping the library lets the next case push a fresh controller that reads the newly stored
    // theme.
    root_->popViewControllerAnimated(false);
  }
  UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue("light_theme"), kThemeValueKey);
  openLibrary();
  EXPECT_EQ(library_->deleteAllButton()->tintColor(), library_->view()->tintColor());
}

// While sessionIsRunning returns true, runAppearLogic keeps the list it already had, even though
// First.mov is gone and Second.mov is new. Once it returns false, the list is rebuilt from the
// folder.
TEST_F(RecordingsLibraryTest, ListStaysAsItWasWhileTheEngineRecords) {
  writeFile(documents_ / "First.mov", "1");
  openLibrary();
  ASSERT_EQ(names(), std::vector<QString>{QStringLiteral("First")});
  // The engine reports a recording (its session's flag, as the screen asks it).
  bool recording = true;
  library_->sessionIsRunning = [&] { return recording; };
  writeFile(documents_ / "Second.mov", "2");
  fs::remove(documents_ / "First.mov");
  library_->runAppearLogic();
  EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("First")});
  recording = false;
  library_->runAppearLogic();
  EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("Second")});
}

TEST_F(RecordingsLibraryTest, DetailsSheetTitleHasNameDateAndSizeThenTheActions) {
  // 1,234,567 bytes are expected to show as "1.2 MB" on the title's third line.
  writeFile(documents_ / "Trip.mov", std::string(1234567, 'x'));
  openLibrary();
  library_->tableView()->tapAccessoryButtonForRowWithIndexPath({0, 0});
  auto sheet = presentedAlert();
  ASSERT_TRUE(sheet);
  // The date as date(1) prints the file's birth time (or its modification time where none is kept).
  const std::string path = (documents_ / "Trip.mov").string();
  // stat's %W gives the birth time, or "0" or "-" where the file system keeps none. In that case
  // the modification time (%Y) is used, and date formats it as month/day/year with a 12-hour
  // clock.
  std::string seconds = commandOutput("stat --format=%W '" + path + "'");
  if (seconds == "0" || seconds == "-") seconds = commandOutput("stat --format=%Y '" + path + "'");
  const std::string date = commandOutput("date -d @" + seconds + " '+%m/%d/%Y %I:%M %p'");
  EXPECT_EQ(sheet->title().toStdString(), "Trip\n" + date + "\n1.2 MB");
  EXPECT_TRUE(sheet->message().isEmpty());
  EXPECT_EQ(sheet->preferredStyle(), AlertControllerStyle::ActionSheet);
  std::vector<std::pair<QString, AlertActionStyle>> actions;
  for (const auto& action : sheet->actions()) actions.emplace_back(action->title(), action->style());
  const std::vector<std::pair<QString, AlertActionStyle>> expected = {
      {"Rename", AlertActionStyle::Default}, {"Save to Camera Roll", AlertActionStyle::Default},
      {"Share", AlertActionStyle::Default},  {"Delete", AlertActionStyle::Destructive},
      {"Cancel", AlertActionStyle::Cancel}};
  EXPECT_EQ(actions, expected);
  // The sheet's popover is anchored on the table view.
  EXPECT_EQ(sheet->popoverPresentationController().sourceView, library_->tableView());
  tap(sheet, "Cancel");
  EXPECT_FALSE(root_->presentedViewController());
}

// Confirming with the text field left empty brings up the Error alert with a single OK button, and
// Trip.mov keeps its contents.
TEST_F(RecordingsLibraryTest, RenameToBlankShowsTheErrorAndChangesNothing) {
  writeFile(documents_ / "Trip.mov", "trip");
  openLibrary();
  detailsAction(0, "Rename");
  auto rename = waitForAlert(QStringLiteral("Rename the recording \"Trip\"."));
  ASSERT_EQ(rename->textFields().size(), 1u);
  EXPECT_EQ(rename->message(), QStringLiteral("Please enter a new name for this recording."));
  EXPECT_EQ(rename->textFields()[0]->placeholderText(), QStringLiteral("New Recording Name"));
  tap(rename, "Confirm");
  auto error = waitForAlert(QStringLiteral("Error"));
  EXPECT_EQ(error->message(), QStringLiteral("Your new recording name cannot be blank."));
  ASSERT_EQ(error->actions().size(), 1u);
  EXPECT_EQ(error->actions()[0]->title(), QStringLiteral("OK"));
  EXPECT_EQ(readFile(documents_ / "Trip.mov"), "trip");
}

// A name the record screen refuses is refused here in its words, with an alert: nothing is
// renamed, nothing replaced.
TEST_F(RecordingsLibraryTest, RenameRefusesWhatTheRecordScreenRefusesAndSaysWhy) {
  writeFile(documents_ / "Trip.mov", "trip");
  writeFile(documents_ / "Holiday.mov", "holiday");
  const struct {
    QString name;
    QString message;
  } cases[] = {
      {QStringLiteral("Holiday"), QStringLiteral("There already is a recording named \"Holiday\"!")},
      {QStringLiteral("Summer/Trip"), QStringLiteral("A recording cannot be named \"Summer/Trip\"!")},
      {QStringLiteral("   "), QStringLiteral("Your new recording name cannot be blank.")},
      {QStringLiteral(" \t "), QStringLiteral("Your new recording name cannot be blank.")},
  };
  // Each case opens a fresh library, since the refusal leaves the rename flow. It is popped at the
  // end of the case so the next case pushes its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    openLibrary();
    detailsAction(rowOf("Trip"), "Rename");
    auto rename = waitForAlert(QStringLiteral("Rename the recording \"Trip\"."));
    rename->textFields()[0]->setText(c.name);
    tap(rename, "Confirm");
    auto error = waitForAlert(QStringLiteral("Error"));
    EXPECT_EQ(error->message(), c.message);
    tap(error, "OK");
    EXPECT_EQ(readFile(documents_ / "Trip.mov"), "trip");
    EXPECT_EQ(readFile(documents_ / "Holiday.mov"), "holiday");
    // Neither file was replaced or duplicated, so exactly the two original recordings are still
    // listed.
    EXPECT_EQ(names().size(), 2u);
    root_->popViewControllerAnimated(false);
  }
}

// Renaming moves the file: a/b.mov becomes c d.mov in the documents folder itself. Spaces are
// accepted in names.
TEST_F(RecordingsLibraryTest, RenameMovesANestedRecordingToTheTopLevel) {
  writeFile(documents_ / "a" / "b.mov", "nested");
  openLibrary();
  detailsAction(0, "Rename");
  auto rename = waitForAlert(QStringLiteral("Rename the recording \"a/b\"."));
  rename->textFields()[0]->setText(QStringLiteral("c d"));
  tap(rename, "Confirm");
  EXPECT_FALSE(fs::exists(documents_ / "a" / "b.mov"));
  EXPECT_EQ(readFile(documents_ / "c d.mov"), "nested");
  EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("c d")});
}

// Names containing a slash, the relative names "." and "..", and a name with an embedded NUL are
// refused. The error quotes the name exactly as typed.
TEST_F(RecordingsLibraryTest, RenameThatWouldLeaveTheDocumentsFolderIsRefused) {
  writeFile(documents_ / "Trip.mov", "trip");
  for (const QString& name : {QStringLiteral("../Escaped"), QStringLiteral(".."), QStringLiteral("."),
                              QStringLiteral("sub/dir"), QString::fromUtf8("nul\0x", 5)}) {
    SCOPED_TRACE(name.toStdString());
    openLibrary();
    detailsAction(0, "Rename");
    auto rename = waitForAlert(QStringLiteral("Rename the recording \"Trip\"."));
    rename->textFields()[0]->setText(name);
    tap(rename, "Confirm");
    auto error = waitForAlert(QStringLiteral("Error"));
    EXPECT_EQ(error->message(), "A recording cannot be named \"" + name + "\"!");
    tap(error, "OK");
    EXPECT_EQ(readFile(documents_ / "Trip.mov"), "trip");
    root_->popViewControllerAnimated(false);
  }
  // Also checks that no file was created in the folder above documents, where "../Escaped" or ".."
  // plus the extension would have landed.
  EXPECT_FALSE(fs::exists(documents_.parent_path() / "Escaped.mov"));
  EXPECT_FALSE(fs::exists(documents_.parent_path() / "..mov"));
}

// While the list is open, recordings another program writes, finishes (the final movie
// replaces the intermediate one) or removes show without reopening it.
TEST_F(RecordingsLibraryTest, TheListFollowsTheDocumentsFolderWhileOpen) {
  writeFile(documents_ / "Trip.mov", "trip");
  openLibrary();
  ASSERT_EQ(names(), std::vector<QString>{QStringLiteral("Trip")});
  // Sorted before comparing, because the tests do not rely on any row order.
  auto sorted = [this] {
    std::vector<QString> list = names();
    std::sort(list.begin(), list.end());
    return list;
  };
  writeFile(documents_ / "Match-1.mov", "recording");
  EXPECT_TRUE(waitFor([&] { return sorted() == std::vector<QString>{"Match-1", "Trip"}; })) << names().size();
  // The export finishes: the final movie appears, the intermediate one goes.
  writeFile(documents_ / "Match.mov", "finished");
  fs::remove(documents_ / "Match-1.mov");
  EXPECT_TRUE(waitFor([&] { return sorted() == std::vector<QString>{"Match", "Trip"}; })) << names().size();
  fs::remove(documents_ / "Trip.mov");
  EXPECT_TRUE(waitFor([&] { return names() == std::vector<QString>{"Match"}; })) << names().size();
  EXPECT_EQ(library_->tableView()->numberOfRowsInSection(0), 1);
}

// "No" leaves the file in place. "Yes" removes both the file and its row, and logs one "Deleted
// Recording" event carrying the name.
TEST_F(RecordingsLibraryTest, DeleteAsksThenRemovesTheFileAndTheRow) {
  writeFile(documents_ / "Trip.mov", "trip");
  writeFile(documents_ / "Keep.mov", "keep");
  openLibrary();
  const int row = rowOf("Trip");
  detailsAction(row, "Delete");
  auto confirm = waitForAlert(QStringLiteral("Confirmation"));
  EXPECT_EQ(confirm->message(), QStringLiteral("Are you sure you want to delete the recording named \"Trip\"?"));
  tap(confirm, "No");
  EXPECT_TRUE(fs::exists(documents_ / "Trip.mov"));
  detailsAction(row, "Delete");
  tap(waitForAlert(QStringLiteral("Confirmation")), "Yes");
  EXPECT_FALSE(fs::exists(documents_ / "Trip.mov"));
  EXPECT_EQ(names(), std::vector<QString>{QStringLiteral("Keep")});
  EXPECT_EQ(library_->tableView()->numberOfRowsInSection(0), 1);
  EXPECT_EQ(eventsNamed("Deleted Recording"), (std::vector<Event>{{"Deleted Recording", {{"Recording Name", "Trip"}}}}));
}

// The hook reports a running session named Live that owns exactly Live-1.mov and audio.wav. Delete
// All removes everything else: other movies, the non-movie notes.txt and the nested folder a.
TEST_F(RecordingsLibraryTest, DeleteAllEmptiesTheFolderButKeepsTheFilesOfARunningSession) {
  writeFile(documents_ / "Trip.mov", "trip");
  writeFile(documents_ / "notes.txt", "notes");
  writeFile(documents_ / "a" / "b.mov", "nested");
  writeFile(documents_ / "Live-1.mov", "being written");
  writeFile(documents_ / "audio.wav", "microphone");
  openLibrary();
  library_->recordingsInProgress = [this] {
    return std::vector<RecordingInProgress>{
        {"Live", {(documents_ / "Live-1.mov").string(), (documents_ / "audio.wav").string()}, std::nullopt}};
  };
  library_->sendAction("deleteAllRecordings");
  auto confirm = waitForAlert(QStringLiteral("Confirmation"));
  EXPECT_EQ(confirm->message(), QStringLiteral("Are you sure you would like to delete all of your recordings?"));
  tap(confirm, "No");
  EXPECT_TRUE(fs::exists(documents_ / "Trip.mov"));
  library_->sendAction("deleteAllRecordings");
  tap(waitForAlert(QStringLiteral("Confirmation")), "Yes");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(documents_)) left.insert(entry.path().filename().string());
  // Only the session's two files remain, and the movie still being written keeps its contents.
  EXPECT_EQ(left, (std::set<std::string>{"Live-1.mov", "audio.wav"}));
  EXPECT_EQ(readFile(documents_ / "Live-1.mov"), "being written");
  EXPECT_EQ(eventsNamed("Deleted All Recordings"), (std::vector<Event>{{"Deleted All Recordings", {}}}));
}

// With no session in progress, even audio.wav goes. The emptied list then disables Delete All and
// shows the placeholder.
TEST_F(RecordingsLibraryTest, DeleteAllOnAnIdleEngineRemovesEverything) {
  writeFile(documents_ / "Trip.mov", "trip");
  writeFile(documents_ / "audio.wav", "left over");
  openLibrary();
  library_->sendAction("deleteAllRecordings");
  tap(waitForAlert(QStringLiteral("Confirmation")), "Yes");
  EXPECT_TRUE(fs::is_empty(documents_));
  EXPECT_FALSE(library_->deleteAllButton()->isEnabled());
  EXPECT_TRUE(EmptyDataSet::of(*library_->tableView()).isVisible());
}

// user-dirs.dirs under XDG_CONFIG_HOME points the Videos folder at "My Videos". A Trip.mov is
// already there, so the saved copy must take another name.
TEST_F(RecordingsLibraryTest, SaveCopiesIntoTheVideosFolderAndReportsSuccess) {
  // xdg-user-dir reads the Videos folder from the user's user-dirs.dirs.
  const fs::path config = fs::path(qgetenv("LUMAVEX_HOME").toStdString()) / "xdg-config";
  const fs::path videos = fs::path(qgetenv("LUMAVEX_HOME").toStdString()) / "My Videos";
  writeFile(config / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"" + videos.string() + "\"\n");
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.string()));
  writeFile(documents_ / "Trip.mov", "trip movie");
  writeFile(videos / "Trip.mov", "someone else's");
  // Blurred alerts are switched on so the blur views behind the progress and result alerts can be
  // counted.
  UserDefaults::standardUserDefaults().setBoolForKey(true, kBlurredAlertsKey);
  openLibrary();
  // The library's thread is kept busy meanwhile, so the progress alert can be looked at.
  std::promise<void> release;
  std::shared_future<void> busy = release.get_future().share();
  // This change request is queued first, and its completion blocks until release is set, so the
  // Save request queued behind it cannot finish while the progress alert is checked. The
  // shared_future is copied into the handler.
  PhotoLibrary::sharedPhotoLibrary().performChangesCompletionHandler(
      AssetChangeRequest::creationRequestForAssetFromVideoAtFileURL("/nonexistent"),
      [busy](bool, const std::string&) { busy.wait(); });
  detailsAction(0, "Save to Camera Roll");
  auto progress = waitForAlert(QStringLiteral("Saving..."));
  EXPECT_TRUE(progress->message().isEmpty());
  EXPECT_EQ(progress->preferredStyle(), AlertControllerStyle::Alert);
  ASSERT_TRUE(progress->contentViewController());
  ActivityIndicatorView* spinner = nullptr;
  for (QWidget* view : subviews(progress->contentViewController()->view()))
    if (auto* indicator = dynamic_cast<ActivityIndicatorView*>(view)) spinner = indicator;
  ASSERT_TRUE(spinner);
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_EQ(spinner->style(), ActivityIndicatorStyle::Gray);
  EXPECT_TRUE(progress->blurredLightView());
  // Unblocks the first request, so the save can run and replace the progress alert with the
  // result.
  release.set_value();
  auto result = waitForAlert(QStringLiteral("Success"));
  // Restored as soon as the save has finished, so later tests read the real configuration.
  qunsetenv("XDG_CONFIG_HOME");
  // The progress alert's blur went with it; the result alert has one of its own.
  EXPECT_TRUE(result->blurredLightView());
  // Counts the blur views currently inside the library's view.
  auto blurs = [this] {
    int count = 0;
    for (QWidget* view : subviews(library_->view())) count += dynamic_cast<VisualEffectView*>(view) != nullptr;
    return count;
  };
  // One blur, not two: the progress alert's blur was removed when that alert went away.
  EXPECT_EQ(blurs(), 1);
  tap(result, "OK");
  EXPECT_EQ(blurs(), 0);
  // Restores the blur setting, which lives in the shared user defaults.
  UserDefaults::standardUserDefaults().setBoolForKey(false, kBlurredAlertsKey);
  // It says which folder holds the copy.
  EXPECT_EQ(result->message(), QStringLiteral("The video named \"Trip\" has successfully been saved to the Camera Roll! "
                                              "The copy is in the folder \"%1\".")
                                   .arg(QString::fromStdString(videos.string())));
  ASSERT_EQ(result->actions().size(), 1u);
  EXPECT_EQ(result->actions()[0]->style(), AlertActionStyle::Cancel);
  // The file already in Videos is untouched; the copy is named with " 2" added before the
  // extension.
  EXPECT_EQ(readFile(videos / "Trip.mov"), "someone else's");
  EXPECT_EQ(readFile(videos / "Trip 2.mov"), "trip movie");
  EXPECT_EQ(eventsNamed("Saved Recording to Camera Roll"),
            (std::vector<Event>{{"Saved Recording to Camera Roll", {{"Recording Name", "Trip"}}}}));
}

// The row was built while the file existed. Removing it before saving makes the copy fail, which
// shows the permission error and logs no save event.
TEST_F(RecordingsLibraryTest, SaveOfAFileThatHasGoneReportsTheError) {
  writeFile(documents_ / "Gone.mov", "x");
  openLibrary();
  fs::remove(documents_ / "Gone.mov");
  detailsAction(0, "Save to Camera Roll");
  auto result = waitForAlert(QStringLiteral("Error"));
  EXPECT_EQ(result->message(), QStringLiteral("The video named \"Gone\" failed to save to the Camera Roll. Please make "
                                              "sure Lumavex has permission to access your photo library."));
  EXPECT_TRUE(eventsNamed("Saved Recording to Camera Roll").empty());
}

// The share sheet's single item is the movie's path. Copy puts that file on the clipboard as a
// text/uri-list entry holding its file URL.
TEST_F(RecordingsLibraryTest, ShareOffersTheDesktopActivitiesAndCopiesTheFileAsAUriList) {
  writeFile(documents_ / "Trip.mov", "trip");
  openLibrary();
  detailsAction(0, "Share");
  std::shared_ptr<ActivityViewController> sheet;
  ASSERT_TRUE(waitFor([&] { return (sheet = std::dynamic_pointer_cast<ActivityViewController>(root_->presentedViewController())) != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return !eventsNamed("Shared Recording").empty(); }));
  EXPECT_EQ(eventsNamed("Shared Recording"), (std::vector<Event>{{"Shared Recording", {{"Recording Name", "Trip"}}}}));
  std::vector<QString> titles;
  for (const auto& action : sheet->actions()) titles.push_back(action->title());
  EXPECT_EQ(titles, (std::vector<QString>{"Show in Files", "Copy", "Send by Email", "Cancel"}));
  EXPECT_EQ(sheet->activityItems(), QStringList{QString::fromStdString((documents_ / "Trip.mov").string())});
  tap(sheet, "Copy");
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
  // trimmed() removes the line ending that uri-list entries carry.
  EXPECT_EQ(QString::fromUtf8(data->data(QStringLiteral("text/uri-list"))).trimmed(),
            QUrl::fromLocalFile(QString::fromStdString((documents_ / "Trip.mov").string())).toString());
}

TEST_F(RecordingsLibraryTest, SendByEmailHandsTheFileToXdgEmailAsOneArgument) {
  // A fake-bin folder placed first on PATH stands in for the desktop's xdg-email and xdg-mime
  // tools.
  const fs::path bin = fs::path(qgetenv("LUMAVEX_HOME").toStdString()) / "fake-bin";
  const fs::path record = bin / "arguments";
  // The fake xdg-email writes each argument it receives on its own line into the record file.
  writeFile(bin / "xdg-email", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + "'\n");
  // owner_all includes execute permission, so the scripts can run.
  fs::permissions(bin / "xdg-email", fs::perms::owner_all);
  // First without an email program: refused, xdg-email not started; then with one.
  writeFile(bin / "xdg-mime", "#!/bin/sh\nexit 0\n");
  fs::permissions(bin / "xdg-mime", fs::perms::owner_all);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);
  // The quote and the $(…) in the file name would change or be expanded if the path went through a
  // shell. The recorded argument must come back unchanged.
  const QString movie = QString::fromStdString((documents_ / "it's a $(trip).mov").string());
  // This xdg-mime prints nothing, so no handler for mailto is found. Sending is refused and
  // xdg-email never runs, which leaves no record file.
  EXPECT_FALSE(sendFilesByEmail({movie}));
  EXPECT_FALSE(fs::exists(record));
  // Now xdg-mime names a handler, but only when its third argument is the mailto scheme type.
  writeFile(bin / "xdg-mime", "#!/bin/sh\n[ \"$3\" = x-scheme-handler/mailto ] && echo mail.desktop\n");
  EXPECT_TRUE(sendFilesByEmail({movie}));
  // PATH is restored before waiting, since the record is written asynchronously by the child
  // started above.
  qputenv("PATH", path);
  ASSERT_TRUE(waitFor([&] { return fs::exists(record) && !readFile(record).empty(); }, 10000));
  // Exactly two arguments: --attach and the full path as a single argument.
  EXPECT_EQ(readFile(record), "--attach\n" + movie.toStdString() + "\n");
}

// A file manager on a private bus that records what it was asked to show.
class FakeFileManager : public QDBusVirtualObject {
 public:
  QList<QVariant> lastShowItems;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.FileManager1") || message.member() != QLatin1String("ShowItems"))
      return false;
    lastShowItems = message.arguments();
    connection.send(message.createReply());
    return true;
  }
  // Returns no introspection data; the test calls the method directly.
  QString introspect(const QString&) const override { return {}; }
};

TEST_F(RecordingsLibraryTest, ShowInFilesAsksTheFileManagerToShowTheFile) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // A second, named connection to the private bus serves the fake file manager. The code under
  // test gets only the bus address.
  QDBusConnection serving = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "fake-file-manager");
  FakeFileManager manager;
  ASSERT_TRUE(serving.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
  ASSERT_TRUE(serving.registerService("org.freedesktop.FileManager1"));
  const QString movie = QString::fromStdString((documents_ / "Trip one.mov").string());
  bool shown = false;
  // The call is made from another thread while this test waits for it to finish.
  ASSERT_TRUE(runOffMainThread([&] { shown = showItemsInFileManager({movie}, QString::fromStdString(bus.address())); }));
  EXPECT_TRUE(shown);
  // ShowItems receives two arguments: the list of URIs to show and a startup id, expected here to
  // be empty.
  ASSERT_EQ(manager.lastShowItems.size(), 2);
  ASSERT_EQ(manager.lastShowItems[0].toStringList().size(), 1);
  // The path becomes a file URL with its space percent-encoded as %20.
  EXPECT_EQ(manager.lastShowItems[0].toStringList()[0].toStdString(), "file://" + documents_.string() + "/Trip%20one.mov");
  EXPECT_EQ(manager.lastShowItems[1].toString(), QString());
}

// With no user-dirs.dirs file, and also when XDG_VIDEOS_DIR names the home folder itself, the
// result is Videos in the home folder. Otherwise $HOME in the setting is expanded, so
// "$HOME/Filme" gives home/Filme.
TEST_F(RecordingsLibraryTest, VideosFolderIsTheDesktopsElseVideosInHome) {
  const fs::path home = fs::path(qgetenv("LUMAVEX_HOME").toStdString()) / "home";
  fs::create_directories(home);
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(home.string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "none").string()));
  EXPECT_EQ(PhotoLibrary::videosDirectory(), (home / "Videos").string()) << "no user-dirs.dirs";
  writeFile(home / "none" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/\"\n");
  EXPECT_EQ(PhotoLibrary::videosDirectory(), (home / "Videos").string()) << "Videos set to the home folder itself";
  writeFile(home / "none" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
  EXPECT_EQ(PhotoLibrary::videosDirectory(), (home / "Filme").string());
  qunsetenv("XDG_CONFIG_HOME");
  // Restores HOME for the tests that follow.
  qputenv("HOME", oldHome);
}

// ffmpeg writes a 3-second, 160 × 120 H.264 test movie at 30 fps, so there is a real file to play.
TEST_F(RecordingsLibraryTest, APreviewPlaysInPlaceAndCommittingPresentsIt) {
  const std::string movie = (documents_ / "Clip.mov").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -t 3 -c:v libx264 "
                         "-pix_fmt yuv420p '" + movie + "'").c_str()), 0);
  openLibrary();
  TableView* table = library_->tableView();
  PreviewingContext context(library_.get(), table);
  // The library holds a single row, so a point two pixels above the table's bottom lies below it,
  // and no preview is offered there.
  EXPECT_FALSE(library_->previewingContextViewControllerForLocation(context, QPoint(5, table->height() - 2)))
      << "no row there, no preview";
  const QRect row = table->rectForRowAtIndexPath({0, 0});
  auto preview = std::dynamic_pointer_cast<PlayerViewController>(
      library_->previewingContextViewControllerForLocation(context, row.center()));
  ASSERT_TRUE(preview);
  // The preview records the row's rectangle as its source, and logs a play event with "3D Touch"
  // set to Yes.
  EXPECT_EQ(context.sourceRect(), row);
  EXPECT_EQ(eventsNamed("Played Recording"),
            (std::vector<Event>{{"Played Recording", {{"Recording Name", "Clip"}, {"3D Touch", "Yes"}}}}));
  EXPECT_TRUE(waitFor([&] { return preview->player()->isPlaying(); })) << "a preview plays at once";
  // Committing presents the same player that was previewing.
  library_->previewingContextCommitViewController(context, preview);
  EXPECT_EQ(root_->presentedViewController(), preview);
}

// Tapping a row presents the player already loaded but paused at 0:00 out of the 3-second length.
// The play event says "3D Touch" No, and the audio session is switched to playback for movies.
TEST_F(RecordingsLibraryTest, PlayerLoadsTheMovieAndReportsItsDuration) {
  const std::string movie = (documents_ / "Clip.mov").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=30 -t 3 -c:v libx264 "
                         "-pix_fmt yuv420p '" + movie + "'").c_str()), 0);
  openLibrary();
  library_->tableView()->tapRowAtIndexPath({0, 0});
  std::shared_ptr<PlayerViewController> player;
  ASSERT_TRUE(waitFor([&] { return (player = std::dynamic_pointer_cast<PlayerViewController>(root_->presentedViewController())) != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return player->player()->status() != PlayerStatus::Loading; }));
  ASSERT_EQ(player->player()->status(), PlayerStatus::ReadyToPlay) << player->player()->errorString().toStdString();
  EXPECT_NEAR(player->player()->durationSeconds(), 3.0, 0.1);
  EXPECT_FALSE(player->player()->isPlaying()) << "playback starts only when the user asks";
  EXPECT_EQ(player->timeLabel()->text(), QStringLiteral("0:00 / 0:03"));
  ASSERT_TRUE(waitFor([&] { return !eventsNamed("Played Recording").empty(); }));
  EXPECT_EQ(eventsNamed("Played Recording"),
            (std::vector<Event>{{"Played Recording", {{"Recording Name", "Clip"}, {"3D Touch", "No"}}}}));
  EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSessionCategory::Playback);
  EXPECT_EQ(AudioSession::sharedInstance().mode(), AudioSessionMode::MoviePlayback);
  // Playback starts only here; the time has to move past half a second.
  player->togglePlayback();
  EXPECT_TRUE(waitFor([&] { return player->player()->currentTimeSeconds() > 0.5; }));
  player->done();
  EXPECT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
  // Closing the player also stops its playback.
  EXPECT_FALSE(player->player()->isPlaying());
}

// Copies a movie's video track as it is into a new movie whose track asks players to turn it
// clockwise by the angle (its display matrix).
bool copyWithClockwiseTurn(const std::string& from, const std::string& to, double degrees) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, from.c_str(), nullptr, nullptr) < 0) return false;
  AVFormatContext* output = nullptr;
  bool ok = avformat_find_stream_info(input, nullptr) >= 0 &&
            avformat_alloc_output_context2(&output, nullptr, "mov", to.c_str()) >= 0;
  AVStream* in = ok ? input->streams[0] : nullptr;
  AVStream* out = ok ? avformat_new_stream(output, nullptr) : nullptr;
  ok = out && avcodec_parameters_copy(out->codecpar, in->codecpar) >= 0;
  if (ok) {
    out->time_base = in->time_base;
    // Nine 32-bit values make up the 3 × 3 display matrix attached to the output stream.
    auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    // av_display_rotation_set describes a clockwise turn (reading it back counts counter-clockwise).
    if (matrix) av_display_rotation_set(matrix, degrees);
    // The mov muxer writes to a file, so the output needs its own I/O context before the header
    // can be written.
    ok = matrix && avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
  }
  AVPacket* packet = av_packet_alloc();
  while (ok && av_read_frame(input, packet) >= 0) {
    // Packets of any other stream are dropped rather than written.
    if (packet->stream_index == 0) {
      av_packet_rescale_ts(packet, in->time_base, out->time_base);
      packet->stream_index = 0;
      ok = av_interleaved_write_frame(output, packet) >= 0;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // The trailer is written only when every packet was written.
  if (ok) ok = av_write_trailer(output) >= 0;
  if (output) {
    // pb is closed only if avio_open succeeded, then the output context is freed.
    if (output->pb) avio_closep(&output->pb);
    avformat_free_context(output);
  }
  avformat_close_input(&input);
  return ok;
}

// A movie whose track asks for a quarter turn is shown turned, as other players show it: a wide
// picture, red on its left and blue on its right, turned clockwise stands tall, red on top.
TEST_F(RecordingsLibraryTest, ThePlayerTurnsThePictureAsTheTrackAsks) {
  // The source picture is 160 × 90: an 80 × 90 red block padded on the right with blue. It is
  // written outside the documents folder so it is not listed.
  const std::string upright = (documents_.parent_path() / "upright.mov").string();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:size=80x90:rate=10,pad=160:90:0:0:blue "
                         "-t 1 -c:v libx264 -pix_fmt yuv420p '" + upright + "'").c_str()),
            0);
  const std::string movie = (documents_ / "Turned.mov").string();
  ASSERT_TRUE(copyWithClockwiseTurn(upright, movie, 90));
  openLibrary();
  library_->tableView()->tapRowAtIndexPath({0, 0});
  std::shared_ptr<PlayerViewController> player;
  ASSERT_TRUE(waitFor([&] { return (player = std::dynamic_pointer_cast<PlayerViewController>(root_->presentedViewController())) != nullptr; }));
  // The player reads the clockwise quarter turn back as 90 degrees.
  EXPECT_DOUBLE_EQ(player->player()->rotation(), 90.0);
  ASSERT_TRUE(waitFor([&] { return !player->videoWidget()->picture().isNull(); })) << "no picture shown";
  const QImage picture = player->videoWidget()->picture();
  // Turned a quarter turn, the 160 × 90 picture becomes 90 × 160, and the red left half moves to
  // the top.
  EXPECT_EQ(picture.size(), QSize(90, 160));
  // Both samples lie in the middle column, one near the top and one near the bottom of the turned
  // picture.
  const QColor top = picture.pixelColor(45, 20), bottom = picture.pixelColor(45, 140);
  EXPECT_GT(top.red(), 150);
  EXPECT_LT(top.blue(), 100);
  EXPECT_GT(bottom.blue(), 150);
  EXPECT_LT(bottom.red(), 100);
  // What is on screen is that picture, tall in the middle of the player, not a wide one.
  const QImage shown = player->videoWidget()->grab().toImage();
  // On screen, a point at half the width and a quarter of the height is red, so the picture shown
  // is the tall one.
  const QColor middleTop = shown.pixelColor(shown.width() / 2, shown.height() / 4);
  EXPECT_GT(middleTop.red(), 150);
  player->done();
  EXPECT_TRUE(waitFor([&] { return !root_->presentedViewController(); }));
}

// During the merge, Demo-1.mov and audio.wav appear as a single row named Demo. It shows
// "Finishing…" with the percentage and has no details button. After the merge ends and the finish
// notification is posted, the same name stands for the finished movie.
TEST_F(RecordingsLibraryTest, AMergingRecordingIsOneRowWithItsProgressThenTheFinishedMovie) {
  writeFile(documents_ / "Older.mov", "older");
  writeFile(documents_ / "Demo-1.mov", "intermediate");
  writeFile(documents_ / "audio.wav", "microphone");
  float progress = 0.25f;
  bool merging = true;
  openLibrary();
  library_->recordingsInProgress = [&] {
    std::vector<RecordingInProgress> recordings;
    if (merging) recordings.push_back({"Demo", {(documents_ / "Demo-1.mov").string(), (documents_ / "audio.wav").string()}, progress});
    return recordings;
  };
  library_->runAppearLogic();
  const auto list = names();
  EXPECT_EQ(std::set<QString>(list.begin(), list.end()), (std::set<QString>{"Older", "Demo"}));
  const int row = rowOf("Demo");
  TableViewCell* cell = library_->tableView()->cellForRowAtIndexPath({0, row});
  ASSERT_TRUE(cell);
  // 0.25 progress is shown as a whole percentage: 25%.
  EXPECT_EQ(cell->detailTextLabel()->text(), QStringLiteral("Finishing… 25%"));
  EXPECT_EQ(cell->accessoryType(), TableViewCellAccessory::None);
  progress = 0.5f;
  // The row's percentage updates by itself, without runAppearLogic being called again.
  EXPECT_TRUE(waitFor([&] {
    TableViewCell* now = library_->tableView()->cellForRowAtIndexPath({0, rowOf("Demo")});
    return now && now->detailTextLabel()->text() == QStringLiteral("Finishing… 50%");
  }));
  // The merge ends: the engine has written the movie and removed its temporary files.
  merging = false;
  fs::remove(documents_ / "Demo-1.mov");
  fs::remove(documents_ / "audio.wav");
  writeFile(documents_ / "Demo.mov", "final");
  // The finish notification, posted with the shared recorder as its sender, makes the library
  // rebuild its list from the folder.
  NotificationCenter::defaultCenter().post(
      Notification{kScreenRecorderExportDidFinishNotification, &ScreenRecorder::sharedRecorder(), {}});
  ASSERT_TRUE(waitFor([&] { return library_->mergeProgressForRow(rowOf("Demo")) == std::nullopt; }));
  TableViewCell* finished = library_->tableView()->cellForRowAtIndexPath({0, rowOf("Demo")});
  ASSERT_TRUE(finished);
  // Now that nothing is merging, the row is an ordinary recording again, with its details button
  // back.
  EXPECT_EQ(finished->accessoryType(), TableViewCellAccessory::DetailButton);
}

}  // namespace
}  // namespace lumavex::testing
