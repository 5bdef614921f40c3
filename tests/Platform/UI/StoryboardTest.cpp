// The storyboard kit on a small storyboard of our own: registered classes get their controls
// wired; unregistered classes, classes of the wrong kind and malformed documents are refused.
// (The application's storyboard "Main" is tested with the application's classes, beside them.)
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

// The named actions are registered in the constructor, so they already exist when the storyboard
// wires "action" names to controls. The counters record how often each fired.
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
  // fromJson returns null on failure, and an error string when one is passed.
  auto storyboard = Storyboard::fromJson(kFixture);
  ASSERT_TRUE(storyboard);
  // Registration happens after parsing because classes are looked up only when a scene is
  // instantiated. The registry is global and keeps this entry for later tests.
  ViewControllerRegistry::registerClass("HelloProbe", [] { return std::make_shared<HelloProbe>(); });
  auto vc = storyboard->instantiateViewControllerWithIdentifier("hello");
  auto* probe = dynamic_cast<HelloProbe*>(vc.get());
  ASSERT_NE(probe, nullptr);
  probe->outlet<Button>("pressMe")->click();
  EXPECT_EQ(probe->pressed, 1);
  probe->barButtonItemOutlet("goButton")->trigger();
  EXPECT_EQ(probe->went, 1);
  // The right bar item and the outlet are the same object, not two copies.
  EXPECT_EQ(probe->navigationItem().rightBarButtonItem(), probe->barButtonItemOutlet("goButton"));
}

// A navigation scene fails when its root fails, and its error names the root and the root's class
// as well as itself. "wrongKind" has a registered factory, but that factory builds a plain
// ViewController for a tableViewController scene, so it is refused too.
TEST(StoryboardFixtureTest, ScenesOfUnregisteredClassesAreRefusedByName) {
  uiTestApplication();
  auto storyboard = Storyboard::fromJson(R"({
    "initialScene": "nav",
    "scenes": [
      {"identifier": "nav", "kind": "navigationController", "root": "missing"},
      {"identifier": "missing", "kind": "viewController", "class": "NeverRegisteredController"},
      {"identifier": "wrongKind", "kind": "tableViewController", "class": "HelloProbeOfTheWrongKind"},
      {"identifier": "plain", "kind": "tableViewController"}
    ]})");
  ASSERT_TRUE(storyboard);
  ViewControllerRegistry::registerClass("HelloProbeOfTheWrongKind", [] { return std::make_shared<HelloProbe>(); });
  const struct {
    const char* identifier;
    std::vector<const char*> errorNames;  // what the error must name
  } refused[] = {
      {"missing", {"missing", "NeverRegisteredController"}},
      {"nav", {"nav", "missing", "NeverRegisteredController"}},
      {"wrongKind", {"wrongKind", "HelloProbeOfTheWrongKind"}},
  };
  for (const auto& c : refused) {
    QString error;
    EXPECT_EQ(storyboard->instantiateViewControllerWithIdentifier(c.identifier, &error), nullptr) << c.identifier;
    for (const char* name : c.errorNames) EXPECT_TRUE(error.contains(name)) << error.toStdString();
  }
  // The initial scene is "nav", whose root cannot be built, so it is refused as well.
  EXPECT_EQ(storyboard->instantiateInitialViewController(), nullptr);
  // A scene that names no class is the kit's class of its kind.
  EXPECT_NE(std::dynamic_pointer_cast<TableViewController>(storyboard->instantiateViewControllerWithIdentifier("plain")),
            nullptr);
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
  // Every malformed document must yield null and a non-empty error, so no case fails silently.
  for (const auto& c : cases) {
    QString error;
    EXPECT_EQ(Storyboard::fromJson(c.json, &error), nullptr) << c.name;
    EXPECT_FALSE(error.isEmpty()) << c.name;
  }
}

}  // namespace
