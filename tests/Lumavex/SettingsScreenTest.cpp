// The settings screen on the application's settings bundle, driven as the user does: its fixed
// shape by fingerprint reader, every row with its current value, a toggle and a list choice
// written to the user defaults with the stored types the readers need, the themes, and "Done".
#include "ImpactFeedbackGenerator.h"
#include "PropertyList.h"
#include "SettingsViewController.h"
#include "shell_fixture.h"

namespace lumavex::testing {
namespace {

// Each test starts and ends with every key in kSettingsKeys removed from the standard user
// defaults. This way a value written by one test, or left from an earlier run, never shows up as a
// row's current value in another test.
class SettingsScreenTest : public ShellTest {
 protected:
  // Runs after the base set-up: clears the settings keys and synchronizes, so the screen opened
  // later reads only what the test itself writes.
  void SetUp() override {
    ShellTest::SetUp();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (std::string_view key : kSettingsKeys) defaults.removeObjectForKey(std::string(key));
    defaults.synchronize();
  }
  // Dismisses a still presented settings screen and drains the main queue before the keys are
  // cleared, so anything the closing screen queued has already run; the base tear-down comes last.
  void TearDown() override {
    if (root_->presentedViewController()) root_->dismissViewControllerAnimatedCompletion(false);
    drainMainQueue();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    for (std::string_view key : kSettingsKeys) defaults.removeObjectForKey(std::string(key));
    defaults.synchronize();
    ShellTest::TearDown();
  }

  // Opens the settings as the record screen does: in a navigation controller of their own.
  void open(bool touchID) {
    // The cast gives null if the storyboard scene is not a SettingsViewController, which the
    // assertion reports. The reader check is replaced by a lambda that returns the given flag, so
    // section 0's row count follows the test's argument and not the machine running it.
    settings_ = std::dynamic_pointer_cast<SettingsViewController>(AppDelegate::viewControllerWithIdentifier("settingsVC"));
    ASSERT_TRUE(settings_);
    settings_->setHasTouchID([touchID] { return touchID; });
    navigation_ = std::make_shared<NavigationController>(settings_);
    // Presented without animation and then drained, so the table has loaded its rows before the
    // caller reads any cell.
    root_->presentViewControllerAnimatedCompletion(navigation_, false);
    drainMainQueue();
  }
  // These accessors need open() to have run, since settings_ is null before it.
  TableView* table() { return settings_->tableView(); }
  TableViewCell* cell(IndexPath indexPath) { return table()->cellForRowAtIndexPath(indexPath); }
  // Looks for the Switch among the cell's content view children; it is null on a list row, so
  // callers assert before using it.
  Switch* switchIn(IndexPath indexPath) { return cell(indexPath)->contentView()->findChild<Switch*>(); }

  // Both are set by each open(); navigation_ is the stack that the list screens are pushed onto.
  std::shared_ptr<SettingsViewController> settings_;
  std::shared_ptr<NavigationController> navigation_;
};

// Both reader cases run in one test, with SetUp and TearDown called by hand around each pass, so
// the second open() starts from cleared defaults and with no screen presented.
TEST_F(SettingsScreenTest, SectionZeroShowsTheProtectionRowOnlyWithAFingerprintReader) {
  for (bool touchID : {false, true}) {
    SCOPED_TRACE(touchID ? "with a reader" : "without a reader");
    SetUp();
    open(touchID);
    ASSERT_EQ(table()->numberOfSections(), 4);
    // Only section 0 depends on the reader: 4 rows with it, 3 without; the other sections keep
    // fixed counts.
    EXPECT_EQ(table()->numberOfRowsInSection(0), touchID ? 4 : 3);
    EXPECT_EQ(table()->numberOfRowsInSection(1), 3);
    EXPECT_EQ(table()->numberOfRowsInSection(2), 4);  // Sound: microphone, desktop sound, channels, sample rate
    EXPECT_EQ(table()->numberOfRowsInSection(3), 1);
    // The fourth row of section 0 exists only with a reader, so its title is checked only then.
    if (touchID) EXPECT_EQ(cell({0, 3})->textLabel()->text(), "Fingerprint Protection");
    TearDown();
  }
}

TEST_F(SettingsScreenTest, EveryRowShowsItsCurrentValue) {
  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  // Some settings changed by the user (also as another type than the file's), the rest default.
  defaults.setObjectForKey(PropertyValue(60.0), kFpsValueKey);
  // The string "1" must select the third resolution entry, shown as "Third" in the table below,
  // and the integer 48000 must show as "48 kHz".
  defaults.setObjectForKey(PropertyValue("1"), kResolutionKey);
  defaults.setBoolForKey(false, kBlurredAlertsKey);
  defaults.setBoolForKey(true, kProtectSwitchKey);
  defaults.setObjectForKey(PropertyValue(int64_t{48000}), kSampleRateValueKey);
  // Opened with a reader so the protection row exists at (0, 3) and its switch, turned on above,
  // can be checked.
  open(true);
  // One expected row; the loop picks which checks to run from the value of on.
  struct Row {
    IndexPath at;
    const char* title;
    const char* detail;  // a list's value
    int on;              // a toggle: 1 on, 0 off; -1 for a list
  } rows[] = {
      {{0, 0}, "Theme", "Light", -1},          {{0, 1}, "Blurred Alerts", "", 0},
      {{0, 2}, "System Sounds", "", 1},        {{0, 3}, "Fingerprint Protection", "", 1},
      {{1, 0}, "Resolution", "Third", -1},     {{1, 1}, "Frame Rate", "60 fps", -1},
      {{1, 2}, "Orientation", "0°", -1},       {{2, 0}, "Record Microphone", "", 1},
      {{2, 1}, "Record Desktop Sound", "", 1}, {{2, 2}, "Channels", "Mono", -1},
      {{2, 3}, "Sample Rate", "48 kHz", -1},   {{3, 0}, "Allow Other Computers", "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.title);
    // Asserted first so a missing row ends this iteration instead of dereferencing null on the
    // label access.
    ASSERT_NE(cell(r.at), nullptr);
    EXPECT_EQ(cell(r.at)->textLabel()->text(), QString::fromUtf8(r.title));
    if (r.on < 0) {
      EXPECT_EQ(cell(r.at)->detailTextLabel()->text(), QString::fromUtf8(r.detail));
      EXPECT_EQ(cell(r.at)->accessoryType(), TableViewCellAccessory::DisclosureIndicator);
    } else {
      // Asserted for the same reason: a row expected as a toggle must really hold a Switch.
      ASSERT_NE(switchIn(r.at), nullptr);
      EXPECT_EQ(switchIn(r.at)->isOn(), r.on == 1);
    }
  }
  // Headers are compared lower-cased, so the test holds whatever capitalisation the header view
  // applies.
  EXPECT_EQ(table()->headerViewForSection(0)->textLabel()->text().toLower(), "application");
  EXPECT_EQ(table()->headerViewForSection(1)->textLabel()->text().toLower(), "video");
  EXPECT_EQ(table()->headerViewForSection(2)->textLabel()->text().toLower(), "sound");
  // Section 1 alone carries a footer, the resolution explanation; section 2's footer is expected
  // to be absent.
  ASSERT_NE(table()->footerViewForSection(1), nullptr);
  EXPECT_EQ(table()->footerViewForSection(1)->textLabel()->text(),
            "Full records the display at its own size; the others record a fraction of it.");
  EXPECT_EQ(table()->headerViewForSection(3)->textLabel()->text().toLower(), "network");
  // The kit's privacy row and credits footer are off on this screen.
  EXPECT_EQ(table()->footerViewForSection(2), nullptr);
}

// Toggles one switch and picks from three lists. For each, it checks the stored value and its
// type, that one checkmark is shown, and the settings row's detail after going back.
TEST_F(SettingsScreenTest, AToggleAndAListChoiceAreWrittenWithTheirStoredTypes) {
  open(false);
  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  ASSERT_NE(switchIn({0, 1}), nullptr);
  switchIn({0, 1})->click();  // Blurred Alerts off
  // Compared with PropertyValue(false), so the toggle must store a boolean, not a number or a
  // string.
  EXPECT_EQ(defaults.objectForKey(kBlurredAlertsKey), PropertyValue(false));

  // pick is the row on the list screen; stored is the exact value, type included, that the
  // defaults must then hold. The frame rate is stored as the integer 60, and doubleForKey must
  // still read it as 60.0 at the end.
  struct Choice {
    IndexPath row;
    const char* list;
    int pick;
    const char* key;
    PropertyValue stored;
    const char* shown;
  } choices[] = {
      {{1, 1}, "Frame Rate", 3, kFpsValueKey, PropertyValue(int64_t{60}), "60 fps"},
      {{1, 0}, "Resolution", 0, kResolutionKey, PropertyValue("0"), "Quarter"},  // a string, as the engine compares
      {{0, 0}, "Theme", 1, kThemeValueKey, PropertyValue("dark_theme"), "Dark"},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.list);
    // Tapping a list row pushes its choice screen; the drain lets the push finish, so the stack
    // then holds the settings and the list.
    table()->tapRowAtIndexPath(c.row);
    drainMainQueue();
    ASSERT_EQ(navigation_->viewControllers().size(), 2u);
    // A null cast means the tap pushed some other kind of controller.
    auto* list = dynamic_cast<SettingsMultiValueViewController*>(navigation_->topViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->title(), c.list);
    // The defaults are read straight after the tap, with no drain or pop between, so the choice
    // must be written at once.
    list->tableView()->tapRowAtIndexPath({0, c.pick});
    EXPECT_EQ(defaults.objectForKey(c.key), c.stored);
    // Every row of the list is checked, so this passes only with one checkmark, on the picked row.
    for (int r = 0; r < list->tableView()->numberOfRowsInSection(0); ++r) {
      EXPECT_EQ(list->tableView()->cellForRowAtIndexPath({0, r})->accessoryType(),
                r == c.pick ? TableViewCellAccessory::Checkmark : TableViewCellAccessory::None);
    }
    // After popping and draining, the settings row must show the new value; for example, pick 0 of
    // Resolution shows "Quarter".
    navigation_->popViewControllerAnimated(false);
    drainMainQueue();
    EXPECT_EQ(cell(c.row)->detailTextLabel()->text(), c.shown);
  }
  // The engine reads at its next use: what it will read is what was chosen.
  EXPECT_EQ(defaults.doubleForKey(kFpsValueKey), 60.0);
}

// First records the table's colours with no theme stored, then opens the screen once per theme.
// Light must match the recorded colours. Dark must invert the separator, paint the cells and the
// table with the fixed dark colour, and use white labels.
TEST_F(SettingsScreenTest, TheDarkThemeStylesTheTableAndOtherThemesLeaveIt) {
  open(false);
  const QColor separator = table()->separatorColor();
  const QColor cellBackground = cell({1, 0})->backgroundColor();
  const QColor labelColour = cell({1, 0})->textLabel()->textColor();
  // Closes the first screen and clears the keys, so each pass of the loop writes its theme before
  // its own open().
  TearDown();
  for (const char* theme : {kLightTheme, kDarkTheme}) {
    SCOPED_TRACE(theme);
    SetUp();
    UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(theme), kThemeValueKey);
    open(false);
    // Both sides are compared as QString, so the theme names match by content, not by pointer.
    const bool dark = QString(theme) == kDarkTheme;
    EXPECT_EQ(table()->separatorColor(), dark ? Colors::inverted(separator) : separator);
    // One list row from each of three sections, to show the styling reaches every section.
    for (IndexPath at : {IndexPath{0, 0}, IndexPath{1, 0}, IndexPath{2, 2}}) {
      // Only rgb() is compared, so a difference in alpha alone does not fail this check.
      EXPECT_EQ(cell(at)->backgroundColor().rgb(), dark ? qRgb(11, 11, 16) : cellBackground.rgb());
      EXPECT_EQ(cell(at)->textLabel()->textColor(), dark ? QColor(Qt::white) : labelColour);
    }
    if (dark) EXPECT_EQ(table()->backgroundColor().rgb(), qRgb(11, 11, 16));
    TearDown();
  }
}

// Done must give exactly one impact feedback, and a changed setting must reach the plist file only
// once the screen has been dismissed.
TEST_F(SettingsScreenTest, DoneTapsOnceAndWritesTheSettingsOutAfterClosing) {
  open(false);
  const std::string file = configDirectory() + "/defaults.plist";
  // The file is read afresh on each call. An unreadable file, a root that is not a dictionary, or
  // a missing key all give an empty value, which isNone() detects.
  auto storedOnDisk = [&]() -> PropertyValue {
    const auto plist = readPropertyListFile(file);
    if (!plist || !plist->asDictionary()) return {};
    const PropertyValue* value = findValue(*plist->asDictionary(), kSystemSoundSwitchKey);
    return value ? *value : PropertyValue();
  };
  switchIn({0, 2})->click();  // System Sounds off
  EXPECT_TRUE(storedOnDisk().isNone()) << "held until the screen closes";
  // The impact counter is global, so the test compares the difference across the action and
  // expects exactly 1.
  const uint64_t impacts = ImpactFeedbackGenerator::totalImpactCount();
  // Done is triggered by its action name rather than by a button tap.
  ASSERT_TRUE(settings_->sendAction("dismissController"));
  EXPECT_EQ(ImpactFeedbackGenerator::totalImpactCount() - impacts, 1u);
  // The drain comes before the file is read, since the write-out follows the dismissal.
  drainMainQueue();
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(storedOnDisk(), PropertyValue(false));
}

}  // namespace
}  // namespace lumavex::testing
