// The storyboard "Main" with the application's own classes registered as the app registers them:
// every scene instantiates as its declared class (a new instance each time), carries the outlets,
// rows and footers the screens' code addresses, defines every action its controls send, and
// renders to a non-empty picture without a display.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QJsonArray>

#include <set>

#include "APViewController.h"
#include "Controls.h"
#include "SceneRenderer.h"
#include "TableViewController.h"
#include "fake_recording_engine.h"
#include "scenes_expected_missing.h"
#include "shell_fixture.h"

namespace lumavex::testing {
namespace {

// SetUp registers the app's classes, installs the fake engine and loads "Main". TearDown clears
// the shared engine slot so the fake does not outlive the fixture.
class MainStoryboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    // Registration is what makes instantiation yield the app's own classes. The class-name check
    // in the first test depends on it.
    registerShellViewControllers();
    // The session screen arms the engine when it loads; here it drives a stand-in.
    setSharedRecordingEngine(engine_);
    storyboard_ = Storyboard::storyboardWithName("Main");
    ASSERT_TRUE(storyboard_);
  }
  void TearDown() override { setSharedRecordingEngine(nullptr); }

  // Every scene but those of kScenesExpectedMissing must load.
  std::vector<QString> checkedScenes() const {
    // The result keeps the storyboard's order and drops only the ids listed in
    // kScenesExpectedMissing.
    std::vector<QString> ids;
    for (const QString& id : storyboard_->sceneIdentifiers()) {
      if (!kScenesExpectedMissing.count(id)) ids.push_back(id);
    }
    return ids;
  }

  // Each test gets a fresh fake engine, created with the fixture.
  std::shared_ptr<FakeRecordingEngine> engine_ = std::make_shared<FakeRecordingEngine>();
  std::shared_ptr<Storyboard> storyboard_;
};

// Every action a scene's controls, bar buttons and rows send.
std::set<std::string> actionsOf(const StoryboardScene& scene) {
  std::set<std::string> actions;
  // Reads both "action" and "returnAction" from one JSON object and skips absent or empty names.
  // The set keeps each action name once, however many elements send it.
  auto add = [&](const QJsonObject& o) {
    for (const char* key : {"action", "returnAction"}) {
      const QString name = o.value(QLatin1String(key)).toString();
      if (!name.isEmpty()) actions.insert(name.toStdString());
    }
  };
  for (const auto& element : scene.elements) add(element.attributes);
  // A side missing from the navigation item reads as an empty array, so it adds nothing.
  for (const char* side : {"left", "right"}) {
    for (const QJsonValue& item : scene.navigationItem.value(QLatin1String(side)).toArray()) add(item.toObject());
  }
  for (const QJsonObject& item : scene.toolbar) add(item);
  for (const auto& section : scene.sections) {
    for (const auto& row : section.rows) {
      // A row can send an action itself or through the elements inside it, so both are collected.
      add(row.attributes);
      for (const auto& element : row.elements) add(element.attributes);
    }
  }
  return actions;
}

TEST_F(MainStoryboardTest, EverySceneLoadsAsItsOwnClassWithEveryActionDefined) {
  const std::vector<QString> ids = storyboard_->sceneIdentifiers();
  // The required ids are looked up in all scene identifiers, not checkedScenes(). A scene listed
  // as expected missing must still be declared.
  for (const char* required : {"welcomeVC", "termsConditionsVC", "guideVC", "recordingsVC", "settingsVC", "infoVC",
                               "creditsVC", "softwareUpdateVC"}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), QString(required)), ids.end()) << required;
  }
  for (const QString& id : checkedScenes()) {
    SCOPED_TRACE(id.toStdString());
    QString error;
    // The error text is only filled in for the first instantiation, to explain a failure.
    auto first = storyboard_->instantiateViewControllerWithIdentifier(id, &error);
    ASSERT_TRUE(first) << error.toStdString();
    auto second = storyboard_->instantiateViewControllerWithIdentifier(id);
    ASSERT_TRUE(second);
    // Distinct instances and distinct views on each call show that the storyboard returns a new
    // controller every time.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->restorationIdentifier(), id);
    ASSERT_NE(first->view(), nullptr);
    EXPECT_NE(first->view(), second->view());
    const StoryboardScene* scene = storyboard_->scene(id);
    // The instance is the declared class, not a stand-in of the scene's kind.
    const std::string type = typeid(*first).name();
    EXPECT_NE(type.find(scene->className.toStdString()), std::string::npos) << type;
    for (const std::string& action : actionsOf(*scene)) EXPECT_TRUE(first->hasAction(action)) << action;
  }
  // An unknown identifier yields null rather than a default scene.
  EXPECT_EQ(storyboard_->instantiateViewControllerWithIdentifier("noSuchVC"), nullptr);
}

TEST_F(MainStoryboardTest, InitialSceneIsTheRecordScreenInANavigationController) {
  auto initial = storyboard_->instantiateInitialViewController();
  auto* nav = dynamic_cast<NavigationController*>(initial.get());
  ASSERT_NE(nav, nullptr);
  ASSERT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_EQ(nav->topViewController()->storyboardScene()->className, "RecordViewController");
}

// What the screens' code addresses in each scene.
struct SceneContent {
  const char* identifier;
  const char* className;
  std::vector<const char*> outlets;     // widgets
  std::vector<const char*> barOutlets;  // bar buttons
  // An empty vector skips the table checks for that scene, including its footers. For example,
  // infoVC's {1, 1, 1, 2, 1} means five sections, the fourth holding two rows.
  std::vector<int> rowsPerSection;      // rows as the screen shows them ({} for none)
  // These are section indices, not counts. {0} means only section 0 must have a footer.
  std::vector<int> sectionsWithFooter;
};

const SceneContent kContent[] = {
    {"recordVC", "RecordViewController", {"nameField"}, {"settingsButton", "infoButton"}, {1, 1, 1}, {0}},
    {"welcomeVC", "WelcomeViewController", {"nextButton"}, {}, {}, {}},
    {"termsConditionsVC", "TermsConditionsViewController", {}, {}, {5}, {0}},
    {"guideVC", "APViewController", {"titleLabel", "helpText", "cancelButton", "mirrorButton", "elapsedLabel", "pauseButton"}, {}, {}, {}},
    {"recordingsVC", "RecordingsViewController", {}, {"deleteAllButton"}, {}, {}},
    {"settingsVC", "SettingsViewController", {}, {}, {}, {}},  // its rows come from the settings bundle
    {"infoVC", "InfoViewController", {"versionLabel"}, {}, {1, 1, 1, 2, 1}, {}},
    {"creditsVC", "HMTableViewController", {}, {}, {3}, {}},
    {"softwareUpdateVC", "UpdateViewController",
     {"iconImageView", "softwareUpdateNameLabel", "softwareUpdateDeveloperLabel", "softwareUpdateSizeLabel",
      "softwareUpdateDescriptionTextView"},
     {}, {}, {}},  // no sections until an update is shown (UpdateScreenTest)
};

TEST_F(MainStoryboardTest, ScenesCarryTheirOutletsRowsAndFooters) {
  for (const SceneContent& c : kContent) {
    SCOPED_TRACE(c.identifier);
    const StoryboardScene* scene = storyboard_->scene(c.identifier);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->className, c.className);
    // The class name is checked even for scenes expected missing, since their entries exist. Only
    // instantiation is skipped for them.
    if (kScenesExpectedMissing.count(c.identifier)) continue;
    auto vc = storyboard_->instantiateViewControllerWithIdentifier(c.identifier);
    ASSERT_TRUE(vc);
    vc->loadViewIfNeeded();  // outlets are connected when the view loads
    for (const char* outlet : c.outlets) EXPECT_NE(vc->outletWidget(outlet), nullptr) << outlet;
    for (const char* outlet : c.barOutlets) EXPECT_NE(vc->barButtonItemOutlet(outlet), nullptr) << outlet;
    if (c.rowsPerSection.empty()) continue;
    auto* table = dynamic_cast<TableViewController*>(vc.get());
    ASSERT_NE(table, nullptr);
    TableView* tv = table->tableView();
    // The section count must match the vector's length exactly, so extra sections also fail.
    ASSERT_EQ(tv->numberOfSections(), static_cast<int>(c.rowsPerSection.size()));
    for (int s = 0; s < tv->numberOfSections(); ++s) {
      EXPECT_EQ(tv->numberOfRowsInSection(s), c.rowsPerSection[s]) << "section " << s;
      // std::count is used as a membership test on sectionsWithFooter.
      if (std::count(c.sectionsWithFooter.begin(), c.sectionsWithFooter.end(), s)) {
        EXPECT_NE(tv->footerViewForSection(s), nullptr) << "section " << s;
      }
    }
  }
}

TEST_F(MainStoryboardTest, TheLibrarysCellPrototypeCarriesADetailButton) {
  if (kScenesExpectedMissing.count("recordingsVC")) GTEST_SKIP() << "recordingsVC is not merged yet";
  auto recordings = std::dynamic_pointer_cast<TableViewController>(
      storyboard_->instantiateViewControllerWithIdentifier("recordingsVC"));
  ASSERT_TRUE(recordings);
  // The cell is deleted at the end of the test, so the caller owns a dequeued cell here.
  TableViewCell* cell = recordings->tableView()->dequeueReusableCellWithIdentifier("recordingsCell");
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->accessoryType(), TableViewCellAccessory::DetailButton);
  EXPECT_EQ(cell->reuseIdentifier(), "recordingsCell");
  delete cell;
}

TEST_F(MainStoryboardTest, CreditsRowsHoldOneLeadingCharacterThenTheHandle) {
  if (kScenesExpectedMissing.count("creditsVC") && kScenesExpectedMissing.count("infoVC")) {
    GTEST_SKIP() << "infoVC and creditsVC are not merged yet";
  }
  for (const char* id : {"creditsVC", "infoVC"}) {
    if (kScenesExpectedMissing.count(id)) continue;
    auto vc = std::dynamic_pointer_cast<TableViewController>(storyboard_->instantiateViewControllerWithIdentifier(id));
    ASSERT_TRUE(vc) << id;
    // The handles are in creditsVC's only section and in infoVC's section 3, its two-row section.
    const int section = QString(id) == "creditsVC" ? 0 : 3;
    for (int r = 0; r < vc->tableView()->numberOfRowsInSection(section); ++r) {
      const QString text = vc->tableView()->cellForRowAtIndexPath({section, r})->textLabel()->text();
      // Requiring more than one character means one leading '@' followed by at least one more
      // character.
      EXPECT_TRUE(text.startsWith('@') && text.size() > 1) << text.toStdString();
    }
  }
}

TEST_F(MainStoryboardTest, TheCreditsRowShowsTheCreditsOnTheInfoStack) {
  if (kScenesExpectedMissing.count("infoVC") || kScenesExpectedMissing.count("creditsVC")) {
    GTEST_SKIP() << "infoVC and creditsVC are not merged yet";
  }
  auto info = storyboard_->instantiateViewControllerWithIdentifier("infoVC");
  ASSERT_TRUE(info);
  // The navigation controller sits in a window so that the row's push has a stack to go on.
  auto nav = std::make_shared<NavigationController>(info);
  Window window;
  window.setRootViewController(nav);
  auto* table = std::dynamic_pointer_cast<TableViewController>(info)->tableView();
  // Row {4, 0} is the single row of infoVC's fifth section.
  table->tapRowAtIndexPath({4, 0});
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(nav->topViewController()->restorationIdentifier(), "creditsVC");
  // The tap leaves no row selected.
  EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
}

TEST_F(MainStoryboardTest, EverySceneRendersToANonEmptyPng) {
  for (const QString& id : checkedScenes()) {
    SCOPED_TRACE(id.toStdString());
    const QImage image = renderStoryboardScene("Main", id, QSize(360, 640));
    ASSERT_FALSE(image.isNull());
    // The size is in device pixels. With a devicePixelRatio of 2 the image must be 720x1280.
    EXPECT_EQ(image.size(), QSize(360, 640) * image.devicePixelRatio());
    // Not one flat colour: the scene's bars, rows or texts were drawn.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    // The bottom-right pixel is the reference colour. Every third pixel in both directions is
    // compared against it, stopping at the first that differs.
    const QRgb corner = rgb.pixel(rgb.width() - 1, rgb.height() - 1);
    bool varied = false;
    for (int y = 0; y < rgb.height() && !varied; y += 3) {
      for (int x = 0; x < rgb.width() && !varied; x += 3) varied = rgb.pixel(x, y) != corner;
    }
    EXPECT_TRUE(varied);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    // A PNG of more than 1000 bytes is the bar for "non-empty".
    EXPECT_GT(png.size(), 1000);
  }
  // An unknown scene renders to a null image.
  EXPECT_TRUE(renderStoryboardScene("Main", "noSuchVC").isNull());
}

}  // namespace
}  // namespace lumavex::testing
