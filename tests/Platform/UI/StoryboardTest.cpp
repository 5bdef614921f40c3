// The storyboard "Main": every scene instantiates (a new instance each time) as its registered
// class or the kit's base class of its kind, carries what the screens' code relies on, and
// renders to a non-empty picture without a display. Malformed storyboards are refused.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>

#include "Controls.h"
#include "NavigationController.h"
#include "SceneRenderer.h"
#include "Storyboard.h"
#include "TableViewController.h"
#include "UiTestSupport.h"
#include "Window.h"

using namespace lumavex;

namespace {

std::shared_ptr<Storyboard> mainStoryboard() {
  uiTestApplication();
  auto storyboard = Storyboard::storyboardWithName("Main");
  EXPECT_NE(storyboard, nullptr);
  return storyboard;
}

TEST(StoryboardMainTest, EverySceneInstantiatesAnewWithItsKind) {
  auto storyboard = mainStoryboard();
  ASSERT_TRUE(storyboard);
  const std::vector<QString> ids = storyboard->sceneIdentifiers();
  for (const char* required : {"welcomeVC", "termsConditionsVC", "guideVC", "recordingsVC", "settingsVC", "infoVC",
                               "creditsVC", "softwareUpdateVC"}) {
    EXPECT_NE(std::find(ids.begin(), ids.end(), QString(required)), ids.end()) << required;
  }
  for (const QString& id : ids) {
    SCOPED_TRACE(id.toStdString());
    auto first = storyboard->instantiateViewControllerWithIdentifier(id);
    auto second = storyboard->instantiateViewControllerWithIdentifier(id);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->restorationIdentifier(), id);
    ASSERT_NE(first->view(), nullptr);
    EXPECT_NE(first->view(), second->view());
    switch (storyboard->scene(id)->kind) {
      case SceneKind::NavigationController:
        EXPECT_NE(dynamic_cast<NavigationController*>(first.get()), nullptr);
        break;
      case SceneKind::TableViewController:
        EXPECT_NE(dynamic_cast<TableViewController*>(first.get()), nullptr);
        break;
      case SceneKind::ViewController:
        EXPECT_EQ(dynamic_cast<TableViewController*>(first.get()), nullptr);
        break;
    }
  }
  EXPECT_EQ(storyboard->instantiateViewControllerWithIdentifier("noSuchVC"), nullptr);
}

TEST(StoryboardMainTest, InitialSceneIsTheRecordScreenInANavigationController) {
  auto storyboard = mainStoryboard();
  ASSERT_TRUE(storyboard);
  auto initial = storyboard->instantiateInitialViewController();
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
  std::vector<int> rowsPerSection;      // static rows ({} for none)
  std::vector<int> sectionsWithFooter;
};

const SceneContent kContent[] = {
    {"recordVC", "RecordViewController", {"nameField"}, {"settingsButton", "infoButton"}, {1, 1, 1}, {0}},
    {"welcomeVC", "WelcomeViewController", {"nextButton"}, {}, {}, {}},
    {"termsConditionsVC", "TermsConditionsViewController", {}, {}, {5}, {0}},
    {"guideVC", "APViewController", {"titleLabel", "helpText", "cancelButton"}, {}, {}, {}},
    {"recordingsVC", "RecordingsViewController", {}, {"deleteAllButton"}, {}, {}},
    {"settingsVC", "SettingsViewController", {}, {}, {}, {}},
    {"infoVC", "InfoViewController", {"versionLabel"}, {}, {1, 1, 1, 2, 1}, {}},
    {"creditsVC", "HMTableViewController", {}, {}, {3}, {}},
    {"softwareUpdateVC", "UpdateViewController",
     {"iconImageView", "softwareUpdateNameLabel", "softwareUpdateDeveloperLabel", "softwareUpdateSizeLabel",
      "softwareUpdateDescriptionTextView"},
     {}, {1, 1}, {}},
};

TEST(StoryboardMainTest, ScenesCarryTheirOutletsRowsAndFooters) {
  auto storyboard = mainStoryboard();
  ASSERT_TRUE(storyboard);
  for (const SceneContent& c : kContent) {
    SCOPED_TRACE(c.identifier);
    const StoryboardScene* scene = storyboard->scene(c.identifier);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->className, c.className);
    auto vc = storyboard->instantiateViewControllerWithIdentifier(c.identifier);
    vc->loadViewIfNeeded();  // outlets are connected when the view loads
    for (const char* outlet : c.outlets) EXPECT_NE(vc->outletWidget(outlet), nullptr) << outlet;
    for (const char* outlet : c.barOutlets) EXPECT_NE(vc->barButtonItemOutlet(outlet), nullptr) << outlet;
    if (auto* table = dynamic_cast<TableViewController*>(vc.get())) {
      TableView* tv = table->tableView();
      ASSERT_EQ(tv->numberOfSections(), static_cast<int>(c.rowsPerSection.size()));
      for (int s = 0; s < tv->numberOfSections(); ++s) {
        EXPECT_EQ(tv->numberOfRowsInSection(s), c.rowsPerSection[s]) << "section " << s;
        const bool footer = std::count(c.sectionsWithFooter.begin(), c.sectionsWithFooter.end(), s) > 0;
        if (footer) {
          EXPECT_NE(tv->footerViewForSection(s), nullptr) << "section " << s;
        }
      }
    }
  }
  // The prototype of the library's cells carries a detail button.
  auto recordings = std::dynamic_pointer_cast<TableViewController>(
      storyboard->instantiateViewControllerWithIdentifier("recordingsVC"));
  TableViewCell* cell = recordings->tableView()->dequeueReusableCellWithIdentifier("recordingsCell");
  EXPECT_EQ(cell->accessoryType(), TableViewCellAccessory::DetailButton);
  EXPECT_EQ(cell->reuseIdentifier(), "recordingsCell");
  delete cell;
}

TEST(StoryboardMainTest, CreditsRowsHoldOneLeadingCharacterThenTheHandle) {
  auto storyboard = mainStoryboard();
  ASSERT_TRUE(storyboard);
  for (const char* id : {"creditsVC", "infoVC"}) {
    auto vc = std::dynamic_pointer_cast<TableViewController>(storyboard->instantiateViewControllerWithIdentifier(id));
    const int section = QString(id) == "creditsVC" ? 0 : 3;
    for (int r = 0; r < vc->tableView()->numberOfRowsInSection(section); ++r) {
      const QString text = vc->tableView()->cellForRowAtIndexPath({section, r})->textLabel()->text();
      EXPECT_TRUE(text.startsWith('@') && text.size() > 1) << text.toStdString();
    }
  }
}

TEST(StoryboardMainTest, TheCreditsRowShowsTheCreditsOnTheInfoStack) {
  auto storyboard = mainStoryboard();
  ASSERT_TRUE(storyboard);
  auto info = storyboard->instantiateViewControllerWithIdentifier("infoVC");
  auto nav = std::make_shared<NavigationController>(info);
  Window window;
  window.setRootViewController(nav);
  auto* table = std::dynamic_pointer_cast<TableViewController>(info)->tableView();
  table->tapRowAtIndexPath({4, 0});
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  EXPECT_EQ(nav->topViewController()->restorationIdentifier(), "creditsVC");
  EXPECT_FALSE(table->indexPathForSelectedRow().has_value());
  // Other rows have no segue of their own.
  nav->popViewControllerAnimated(false);
  table->tapRowAtIndexPath({1, 0});
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST(StoryboardMainTest, EverySceneRendersToANonEmptyPng) {
  auto storyboard = mainStoryboard();
  ASSERT_TRUE(storyboard);
  for (const QString& id : storyboard->sceneIdentifiers()) {
    SCOPED_TRACE(id.toStdString());
    const QImage image = renderStoryboardScene("Main", id, QSize(360, 640));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(360, 640) * image.devicePixelRatio());
    // Not one flat colour: the scene's bars, rows or texts were drawn.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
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
    EXPECT_GT(png.size(), 1000);
  }
  EXPECT_TRUE(renderStoryboardScene("Main", "noSuchVC").isNull());
}

// A small storyboard of our own: registered classes, actions wired to controls, refusals.
const char kFixture[] = R"({
  "initialScene": "nav",
  "scenes": [
    {"identifier": "nav", "kind": "navigationController", "root": "hello"},
    {"identifier": "hello", "kind": "viewController", "class": "HelloProbe", "title": "Hello",
     "navigationItem": {"right": [{"title": "Go", "outlet": "goButton", "action": "go"}]},
     "elements": [{"type": "button", "outlet": "pressMe", "title": "Press", "action": "pressed"}]}
  ]
})";

class HelloProbe : public ViewController {
 public:
  HelloProbe() {
    defineAction("pressed", [this] { ++pressed; });
    defineAction("go", [this] { ++went; });
  }
  int pressed = 0;
  int went = 0;
};

TEST(StoryboardFixtureTest, RegisteredClassesGetTheirControlsWired) {
  uiTestApplication();
  auto storyboard = Storyboard::fromJson(kFixture);
  ASSERT_TRUE(storyboard);
  // Unregistered: the base class with the scene's content; the control's action has nowhere to go.
  auto plain = storyboard->instantiateViewControllerWithIdentifier("hello");
  EXPECT_EQ(dynamic_cast<HelloProbe*>(plain.get()), nullptr);
  EXPECT_EQ(plain->title(), "Hello");
  ASSERT_NE(plain->outlet<Button>("pressMe"), nullptr);
  EXPECT_FALSE(plain->sendAction("pressed"));

  ViewControllerRegistry::registerClass("HelloProbe", [] { return std::make_shared<HelloProbe>(); });
  auto vc = storyboard->instantiateViewControllerWithIdentifier("hello");
  auto* probe = dynamic_cast<HelloProbe*>(vc.get());
  ASSERT_NE(probe, nullptr);
  probe->outlet<Button>("pressMe")->click();
  EXPECT_EQ(probe->pressed, 1);
  probe->barButtonItemOutlet("goButton")->trigger();
  EXPECT_EQ(probe->went, 1);
  EXPECT_EQ(probe->navigationItem().rightBarButtonItem(), probe->barButtonItemOutlet("goButton"));
}

TEST(StoryboardFixtureTest, MalformedDocumentsAreRefused) {
  uiTestApplication();
  const struct {
    const char* name;
    const char* json;
  } cases[] = {
      {"not JSON", "{ scenes: "},
      {"not an object", "[1, 2]"},
      {"scene without identifier", R"({"scenes": [{"kind": "viewController"}]})"},
      {"unknown kind", R"({"scenes": [{"identifier": "a", "kind": "splitViewController"}]})"},
      {"duplicate identifier",
       R"({"scenes": [{"identifier": "a", "kind": "viewController"}, {"identifier": "a", "kind": "viewController"}]})"},
      {"navigation without root", R"({"scenes": [{"identifier": "n", "kind": "navigationController"}]})"},
      {"navigation with unknown root",
       R"({"scenes": [{"identifier": "n", "kind": "navigationController", "root": "x"}]})"},
      {"unknown initial scene", R"({"initialScene": "x", "scenes": [{"identifier": "a", "kind": "viewController"}]})"},
      {"prototype without reuse identifier",
       R"({"scenes": [{"identifier": "t", "kind": "tableViewController", "table": {"prototypes": [{"style": "default"}]}}]})"},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_EQ(Storyboard::fromJson(c.json, &error), nullptr) << c.name;
    EXPECT_FALSE(error.isEmpty()) << c.name;
  }
}

}  // namespace
