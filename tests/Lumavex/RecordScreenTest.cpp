// The record screen, driven through its actions with a temporary documents folder: naming a
// recording (empty, new, taken, leaving the folder), the screens it opens behind the protection
// gate, the support page, the dark theme and the pressure-press previews.
#include <QDir>
#include <QFile>
#include <QKeyEvent>

#include "AlertController.h"
#include "Biometrics.h"
#include "Controls.h"
#include "ImpactFeedbackGenerator.h"
#include "RecordViewController.h"
#include "SupportPageViewController.h"
#include "fake_authenticator.h"
#include "fake_recording_engine.h"
#include "scenes_expected_missing.h"
#include "shell_fixture.h"

namespace lumavex::testing {
namespace {

// Records every URL it is asked to open and reports success, so tests can read what a page opened
// without a browser.
class RecordingURLHandler : public URLHandler {
 public:
  std::vector<QUrl> opened;
  bool canOpenURL(const QUrl&) override { return true; }
  bool openURL(const QUrl& url) override {
    opened.push_back(url);
    return true;
  }
};

// Gives each case an empty documents folder, a fake recording engine and the stored name Before,
// so a test can tell whether a submit stored a new name. Tests that loop call SetUp and TearDown
// for each case themselves.
class RecordScreenTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    setSharedRecordingEngine(engine_);
    // Removing and recreating the folder leaves no files behind, so a name is taken only when the
    // case has touched it.
    QDir(QString::fromStdString(documentsDirectory())).removeRecursively();
    QDir().mkpath(QString::fromStdString(documentsDirectory()));
    UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue("Before"), kRecordingNameKey);
    // The root's first controller must be the record screen; if the stack is empty the cast yields
    // null and the assertion fails.
    record_ = std::dynamic_pointer_cast<RecordViewController>(
        root_->viewControllers().empty() ? nullptr : root_->viewControllers().front());
    ASSERT_TRUE(record_) << "the root screen is the record screen";
  }
  void TearDown() override {
    // Dismisses any alert or screen still up so it does not leak into the next case.
    if (auto presented = root_->presentedViewController()) root_->dismissViewControllerAnimatedCompletion(false);
    drainMainQueue();
    // Unsets the engine and URL handler so later tests do not reach this fixture's fakes.
    setSharedRecordingEngine(nullptr);
    Application::sharedApplication().setURLHandler(nullptr);
    ShellTest::TearDown();
  }

  // Creates an empty file of that name in the documents folder.
  static void touch(const QString& fileName) {
    QFile file(QString::fromStdString(documentsDirectory()) + "/" + fileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  std::shared_ptr<AlertController> shownAlert() {
    // Draining first lets an alert that is queued for presentation appear; the result is null when
    // nothing is up or the presented controller is not an alert.
    drainMainQueue();
    return std::dynamic_pointer_cast<AlertController>(root_->presentedViewController());
  }
  static QString recordingName() {
    const auto name = UserDefaults::standardUserDefaults().stringForKey(kRecordingNameKey);
    // Returns (none) when the key is absent, so that case differs from any stored name.
    return name ? QString::fromStdString(*name) : QStringLiteral("(none)");
  }
  // Types the name and presses Return in the field, as the user does.
  void submit(const QString& name) {
    TextField* field = record_->nameField();
    ASSERT_NE(field, nullptr);
    field->setText(name);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers the key press synchronously, so the field's Return handling has run by
    // the time submit returns.
    QApplication::sendEvent(field, &press);
  }

  std::shared_ptr<FakeRecordingEngine> engine_ = std::make_shared<FakeRecordingEngine>();
  std::shared_ptr<RecordViewController> record_;
};

TEST_F(RecordScreenTest, SubmittingANameAlertsStoresAndTapsOnce) {
  // Each case submits a name against the folder's contents and checks the alert, the stored name
  // and a single impact.
  struct Case {
    const char* name;
    const char* existing;  // a file already in the documents folder
    const char* title;     // the alert shown ("" for none)
    QString message;
    const char* stored;    // recordingName afterwards
  } cases[] = {
      {"", nullptr, "", "", "Before"},
      {"Demo", nullptr, "Confirmation", "Are you sure you would like to continue with the recording named \"Demo\"?",
       "Demo"},
      {"My Talk 2", nullptr, "Confirmation",
       "Are you sure you would like to continue with the recording named \"My Talk 2\"?", "My Talk 2"},
      {"Taken", "Taken.mov", "Error", "There already is a recording named \"Taken\"!", "Before"},
      // Only N.mov counts: another extension or the intermediate movie is not the recording.
      {"Other", "Other.MOV", "Confirmation", "Are you sure you would like to continue with the recording named \"Other\"?",
       "Other"},
      {"../escape", nullptr, "Error", "A recording cannot be named \"../escape\"!", "Before"},
      {"a/b", nullptr, "Error", "A recording cannot be named \"a/b\"!", "Before"},
      {"..", nullptr, "Error", "A recording cannot be named \"..\"!", "Before"},
      {".", nullptr, "Error", "A recording cannot be named \".\"!", "Before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the fixture, so the folder and the stored name start fresh; the fixture's
    // own SetUp and TearDown also run around the whole test.
    SetUp();
    if (c.existing) touch(c.existing);
    const uint64_t impacts = ImpactFeedbackGenerator::totalImpactCount();
    submit(QString::fromUtf8(c.name));
    auto alert = shownAlert();
    // An empty title means no alert may be shown at all, as for the empty name, which keeps
    // Before.
    if (*c.title) {
      ASSERT_TRUE(alert);
      EXPECT_EQ(alert->title(), c.title);
      EXPECT_EQ(alert->message(), c.message);
    } else {
      EXPECT_EQ(root_->presentedViewController(), nullptr);
    }
    // An accepted name is stored before the alert is answered: Demo is stored while its
    // Confirmation is still up. Refused or taken names keep Before.
    EXPECT_EQ(recordingName(), QString::fromUtf8(c.stored));
    // Every submission, accepted or refused, gives exactly one tap.
    EXPECT_EQ(ImpactFeedbackGenerator::totalImpactCount() - impacts, 1u);
    // Nothing was made outside the documents folder, nor inside it.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(documentsDirectory()) + "/../escape.mov"));
    TearDown();
  }
}

TEST_F(RecordScreenTest, TheNameWithANulIsRefused) {
  TextField* field = record_->nameField();
  // Passing the length keeps the NUL that a plain C string would cut off, so the text has eight
  // characters.
  field->setText(QString::fromUtf8("bad\0name", 8));
  // Dismissing the keyboard also submits the name; the NUL name is refused and Before is kept.
  record_->sendAction("dismissKeyboard");
  auto alert = shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Error");
  EXPECT_EQ(recordingName(), "Before");
}

TEST_F(RecordScreenTest, NoKeepsTheNameAndYesOpensTheSessionScreen) {
  submit("Demo");
  auto alert = shownAlert();
  ASSERT_TRUE(alert);
  // No comes first and is destructive; Yes comes second and is the default.
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0]->title(), "No");
  EXPECT_EQ(alert->actions()[0]->style(), AlertActionStyle::Destructive);
  EXPECT_EQ(alert->actions()[1]->title(), "Yes");
  EXPECT_EQ(alert->actions()[1]->style(), AlertActionStyle::Default);
  ASSERT_TRUE(alert->tapActionWithTitle("No"));
  drainMainQueue();
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(recordingName(), "Demo") << "No does not undo the stored name";
  // Declining must not start the engine.
  EXPECT_EQ(engine_->starts, 0);

  submit("Demo");
  alert = shownAlert();
  ASSERT_TRUE(alert);
  ASSERT_TRUE(alert->tapActionWithTitle("Yes"));
  drainMainQueue();
  // Yes presents guideVC, which starts the engine once, and the name field is no longer being
  // edited.
  EXPECT_EQ(sceneOf(root_->presentedViewController()), "guideVC");
  EXPECT_EQ(engine_->starts, 1) << "the session screen arms the engine";
  EXPECT_FALSE(record_->nameField()->isEditing());
}

TEST_F(RecordScreenTest, ReturningClearsTheFieldUnlessItIsBeingEdited) {
  TextField* field = record_->nameField();
  field->setText("Half typed");
  // Reappearing clears a field that is not being edited.
  record_->viewWillAppear(false);
  EXPECT_EQ(field->text(), "");
  field->setText("Still typing");
  field->becomeFirstResponder();
  // While the field is first responder, reappearing keeps its half-typed text.
  record_->viewWillAppear(false);
  EXPECT_EQ(field->text(), "Still typing");
  field->resignFirstResponder();
}

TEST_F(RecordScreenTest, SettingsOpenBehindTheGateWithATap) {
  // A fresh fake authenticator for this test; authenticator is a borrowed pointer to it.
  auto fake = std::make_unique<FakeAuthenticator>();
  FakeAuthenticator* authenticator = fake.get();
  Biometrics::setShared(std::move(fake));
  // With protection off the screen opens whatever the authenticator says; with it on, the screen
  // opens only when a check is available and passes.
  struct Case {
    bool protect, available, passes, opens;
  } cases[] = {{false, false, false, true}, {true, true, true, true}, {true, true, false, false}, {true, false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "protect " << c.protect << " available " << c.available << " passes " << c.passes);
    SetUp();
    UserDefaults::standardUserDefaults().setBoolForKey(c.protect, kProtectSwitchKey);
    authenticator->available = c.available;
    authenticator->passes = c.passes;
    const uint64_t impacts = ImpactFeedbackGenerator::totalImpactCount();
    ASSERT_TRUE(record_->barButtonItemOutlet("settingsButton"));
    record_->barButtonItemOutlet("settingsButton")->trigger();
    // Let the check's reply finish, then run whatever it queued on the main thread.
    authenticator->joinReplies();
    drainMainQueue();
    auto navigation = std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController());
    EXPECT_EQ(navigation != nullptr, c.opens);
    if (navigation) EXPECT_EQ(sceneOf(navigation->topViewController()), "settingsVC");
    // The tap feedback fires only when the screen actually opens.
    EXPECT_EQ(ImpactFeedbackGenerator::totalImpactCount() - impacts, c.opens ? 1u : 0u);
    TearDown();
  }
  // Removes the switch so later tests start from the default.
  UserDefaults::standardUserDefaults().removeObjectForKey(kProtectSwitchKey);
}

TEST_F(RecordScreenTest, TheSupportRowPushesThePageThatOpensInTheBrowser) {
  auto handler = std::make_shared<RecordingURLHandler>();
  Application::sharedApplication().setURLHandler(handler);
  // Index path {2, 0} is the support row.
  record_->tableView()->tapRowAtIndexPath({2, 0});
  drainMainQueue();
  ASSERT_EQ(root_->viewControllers().size(), 2u);
  auto page = std::dynamic_pointer_cast<SupportPageViewController>(root_->viewControllers().back());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title(), "Support Us");
  // The selection is cleared once the page is pushed.
  EXPECT_FALSE(record_->tableView()->indexPathForSelectedRow().has_value()) << "the row is deselected";
  // The page opens its address asynchronously, so the test polls until the handler has seen it.
  ASSERT_TRUE(waitFor([&] { return !handler->opened.empty(); }));
  EXPECT_EQ(handler->opened, std::vector<QUrl>{QUrl("https://lumavex.org/support")});
  // Coming back and going again does not open it twice per page.
  root_->popViewControllerAnimated(false);
  drainMainQueue();
  EXPECT_EQ(handler->opened.size(), 1u);
}

TEST_F(RecordScreenTest, TheLibraryRowOpensTheLibraryBehindTheGate) {
  // Skipped while recordingsVC is listed as missing.
  if (sceneExpectedMissing("recordingsVC")) GTEST_SKIP() << "recordingsVC is not merged yet";
  // Protection is off, so the tap opens the library without a check.
  UserDefaults::standardUserDefaults().setBoolForKey(false, kProtectSwitchKey);
  record_->tableView()->tapRowAtIndexPath({1, 0});
  drainMainQueue();
  ASSERT_EQ(root_->viewControllers().size(), 2u);
  EXPECT_EQ(sceneOf(root_->viewControllers().back()), "recordingsVC");
  EXPECT_FALSE(record_->tableView()->indexPathForSelectedRow().has_value());
}

TEST_F(RecordScreenTest, NegativeImageOfThePartsPixels) {
  // Pixels are compared as premultiplied ARGB. qRgba(128,128,128,128) premultiplied is white at
  // half alpha; its negative is black at the same alpha, which is qRgba(0,0,0,128). A fully
  // transparent pixel stays transparent.
  const struct {
    QRgb in, out;  // premultiplied ARGB
  } cases[] = {
      {qRgba(255, 255, 255, 255), qRgba(0, 0, 0, 255)},
      {qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 0)},
      {qRgba(128, 128, 128, 128), qRgba(0, 0, 0, 128)},
  };
  for (const auto& c : cases) {
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    pixel.setPixel(0, 0, c.in);
    const QImage inverted =
        RecordViewController::negativeImageFromImage(pixel).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(inverted.pixel(0, 0), c.out) << std::hex << c.in;
  }
}

class RecordScreenThemeTest : public ShellTest {
 protected:
  // Writes or removes the theme before building the screen, then loads its view so the theme has
  // been applied when the test reads colours.
  std::shared_ptr<RecordViewController> freshRecordScreen(const char* theme) {
    if (theme) {
      UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(theme), kThemeValueKey);
    } else {
      UserDefaults::standardUserDefaults().removeObjectForKey(kThemeValueKey);
    }
    auto record = std::dynamic_pointer_cast<RecordViewController>(
        AppDelegate::viewControllerWithIdentifier(QStringLiteral("recordVC")));
    record->loadViewIfNeeded();
    return record;
  }
};

TEST_F(RecordScreenThemeTest, DarkThemeTintsInvertsAndStylesTheCells) {
  // The unthemed separator colour is the reference that the dark theme inverts.
  const QColor separatorBefore = freshRecordScreen(nullptr)->tableView()->separatorColor();
  auto record = freshRecordScreen(kDarkTheme);
  EXPECT_EQ(record->barButtonItemOutlet("settingsButton")->tintColor(), QColor(Qt::white));
  EXPECT_EQ(record->barButtonItemOutlet("infoButton")->tintColor(), QColor(Qt::white));
  EXPECT_EQ(record->nameField()->keyboardAppearance(), KeyboardAppearance::Dark);
  // The dark separator must be the exact inverse of the default one.
  EXPECT_EQ(record->tableView()->separatorColor(), Colors::inverted(separatorBefore));
  TableViewCell* library = record->tableView()->cellForRowAtIndexPath({1, 0});
  ASSERT_NE(library, nullptr);
  // The library row gets a fixed dark background, and its label and the name field turn white.
  EXPECT_EQ(library->backgroundColor().rgb(), qRgb(11, 11, 16));
  EXPECT_EQ(library->textLabel()->textColor(), QColor(Qt::white));
  EXPECT_EQ(record->nameField()->textColor(), QColor(Qt::white));
}

TEST_F(RecordScreenThemeTest, LightAndNoThemeLeaveTheTable) {
  // The unthemed screen supplies the reference colours that the light theme must leave unchanged.
  auto plain = freshRecordScreen(nullptr);
  const QColor separator = plain->tableView()->separatorColor();
  const QColor cell = plain->tableView()->cellForRowAtIndexPath({1, 0})->backgroundColor();
  EXPECT_EQ(plain->nameField()->keyboardAppearance(), KeyboardAppearance::Default);
  auto light = freshRecordScreen(kLightTheme);
  EXPECT_EQ(light->nameField()->keyboardAppearance(), KeyboardAppearance::Light);
  // In the light theme the settings button keeps the view's own tint.
  EXPECT_EQ(light->barButtonItemOutlet("settingsButton")->tintColor(), tintColor(light->view()));
  EXPECT_EQ(light->tableView()->separatorColor(), separator);
  EXPECT_EQ(light->tableView()->cellForRowAtIndexPath({1, 0})->backgroundColor(), cell);
  // Removes the theme so later tests start unthemed.
  UserDefaults::standardUserDefaults().removeObjectForKey(kThemeValueKey);
}

// Forces force touch to be available so the record screen registers for previews, and undoes that
// afterwards.
class RecordScreenPreviewTest : public RecordScreenTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, so the capability is already in place when the root and record
    // screen are built.
    Application::setForceTouchCapabilityOverride(ForceTouchCapability::Available);
    RecordScreenTest::SetUp();
  }
  void TearDown() override {
    RecordScreenTest::TearDown();
    Application::setForceTouchCapabilityOverride(std::nullopt);
    UserDefaults::standardUserDefaults().removeObjectForKey(kProtectSwitchKey);
  }
  // The centre of the row's rectangle, a point inside that row for previewAtLocation.
  QPoint centreOf(IndexPath indexPath) { return record_->tableView()->rectForRowAtIndexPath(indexPath).center(); }
};

TEST_F(RecordScreenPreviewTest, PreviewsTheProtectedAlertTheLibraryAndTheSupportPage) {
  const std::shared_ptr<PreviewingContext>& context = record_->previewingContext();
  ASSERT_TRUE(context) << "registered where force touch is available";

  // While protected, the library row previews an alert instead of the library.
  UserDefaults::standardUserDefaults().setBoolForKey(true, kProtectSwitchKey);
  auto alert = std::dynamic_pointer_cast<AlertController>(context->previewAtLocation(centreOf({1, 0})));
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Protected");
  EXPECT_EQ(alert->message(), "Your recordings are protected with Touch ID. Therefore, you cannot preview them.");
  EXPECT_TRUE(context->sourceRect().isEmpty()) << "answered at once, without a source rectangle";

  // The support row previews its page and reports that row's rectangle as the source.
  auto support = context->previewAtLocation(centreOf({2, 0}));
  EXPECT_TRUE(std::dynamic_pointer_cast<SupportPageViewController>(support));
  EXPECT_EQ(context->sourceRect(), record_->tableView()->rectForRowAtIndexPath({2, 0}));
  EXPECT_EQ(context->previewAtLocation(centreOf({0, 0})), nullptr) << "the name row has no preview";

  UserDefaults::standardUserDefaults().setBoolForKey(false, kProtectSwitchKey);
  // With protection off the library previews recordingsVC, and committing pushes it onto the root.
  if (!sceneExpectedMissing("recordingsVC")) {
    auto library = context->previewAtLocation(centreOf({1, 0}));
    ASSERT_TRUE(library);
    EXPECT_EQ(sceneOf(library), "recordingsVC");
    context->commit();
    drainMainQueue();
    EXPECT_EQ(sceneOf(root_->viewControllers().back()), "recordingsVC");
  }
}

}  // namespace
}  // namespace lumavex::testing
