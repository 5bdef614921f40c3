// View controller lifecycle: views load once; appearance callbacks follow what goes on and off
// screen through the window, pushes, pops, presentation and dismissal; "did" callbacks and
// completions run from the event loop after the change, never inside the call.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "AlertController.h"
#include "Controls.h"
#include "NavigationController.h"
#include "UiTestSupport.h"
#include "ViewController.h"
#include "Window.h"

using namespace lumavex;

namespace {

using Log = std::vector<std::string>;

// Records every appearance and load callback as "name:event" into a log it does not own, so the
// order of calls across several controllers can be compared as one sequence. The animated flag is
// ignored, so the cases check order only. The log is held by reference and must outlive the probe.
class Probe : public ViewController {
 public:
  Probe(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  void viewDidLoad() override { log_.push_back(name_ + ":load"); }
  void viewWillAppear(bool) override { log_.push_back(name_ + ":willAppear"); }
  void viewDidAppear(bool) override { log_.push_back(name_ + ":didAppear"); }
  void viewWillDisappear(bool) override { log_.push_back(name_ + ":willDisappear"); }
  void viewDidDisappear(bool) override { log_.push_back(name_ + ":didDisappear"); }

 private:
  std::string name_;
  Log& log_;
};

// Owns the log, the window and every controller built for a case. Controllers are kept by name in
// vc, so actions can find them later and stay alive while presented. Members are destroyed in
// reverse order, so the window goes before the log, and any callback during its teardown still
// writes to a live vector.
struct Scene {
  Log log;
  Window window;
  std::map<std::string, std::shared_ptr<ViewController>> vc;

  // Creates a probe that logs into this scene and files it under its name. A later probe with the
  // same name replaces the earlier entry in vc.
  std::shared_ptr<ViewController> probe(const std::string& name) {
    auto p = std::make_shared<Probe>(name, log);
    vc[name] = p;
    return p;
  }
  // vc.at throws std::out_of_range for an unknown name, and the reference dynamic_cast throws
  // std::bad_cast if that controller is not a NavigationController. A wrong setup therefore fails
  // the test with an exception instead of touching the wrong object.
  NavigationController& nav(const std::string& name) { return dynamic_cast<NavigationController&>(*vc.at(name)); }
  // A navigation controller "nav" with root "a", shown in the window, settled, log cleared.
  void navigationInWindow() {
    // The root comes from probe("a"), so "a" is reachable through vc for actions that present from
    // it.
    auto nav = std::make_shared<NavigationController>(probe("a"));
    vc["nav"] = nav;
    window.setRootViewController(nav);
    // The window's "did" callbacks are queued on the event loop, so they must be drained here
    // before the clear, or they would show up in the case's logs.
    drainEvents();
    log.clear();
  }
  // The closure captures this, so it must run while the Scene is alive. The test body drains
  // events before its Scene goes out of scope.
  std::function<void()> completion(const std::string& name) {
    return [this, name] { log.push_back(name + ":completion"); };
  }
};

// One row of the table-driven lifecycle test. during holds what the action logs synchronously, and
// after holds what draining the event loop adds.
struct LifecycleCase {
  const char* name;
  std::function<void(Scene&)> setup;   // builds and settles; the log is cleared after it
  std::function<void(Scene&)> action;
  Log during;  // logged inside the call
  Log after;   // logged afterwards, from the event loop
};

class LifecycleTest : public ::testing::TestWithParam<LifecycleCase> {
 protected:
  void SetUp() override { uiTestApplication(); }
};

// Drains and clears after setup even when setup already settled, because setups such as Pop push
// after navigationInWindow. Their deferred callbacks would otherwise leak into the expected logs.
// The log is cleared again between the two checks, so during and after are disjoint.
TEST_P(LifecycleTest, CallbacksInOrderAndDidHalvesFromTheEventLoop) {
  const LifecycleCase& c = GetParam();
  Scene scene;
  c.setup(scene);
  drainEvents();
  scene.log.clear();
  c.action(scene);
  EXPECT_EQ(scene.log, c.during) << "inside the call";
  scene.log.clear();
  drainEvents();
  EXPECT_EQ(scene.log, c.after) << "from the event loop";
}

const LifecycleCase kCases[] = {
    {"WindowRoot", [](Scene&) {},
     [](Scene& s) { s.window.setRootViewController(s.probe("a")); },
     {"a:load", "a:willAppear"},
     {"a:didAppear"}},
    {"Push", [](Scene& s) { s.navigationInWindow(); },
     [](Scene& s) { s.nav("nav").pushViewControllerAnimated(s.probe("b"), true); },
     {"b:load", "a:willDisappear", "b:willAppear"},
     {"a:didDisappear", "b:didAppear"}},
    {"Pop",
     [](Scene& s) {
       s.navigationInWindow();
       // Unanimated setup steps still queue their "did" callbacks. The test body drains and clears
       // them before the action.
       s.nav("nav").pushViewControllerAnimated(s.probe("b"), false);
     },
     [](Scene& s) { s.nav("nav").popViewControllerAnimated(true); },
     {"b:willDisappear", "a:willAppear"},
     {"b:didDisappear", "a:didAppear"}},
    {"PopToRootSkipsTheMiddle",
     [](Scene& s) {
       // Pushing c over b leaves b off screen, so popping to root reports only c leaving and a
       // returning. The middle controller gets no callbacks.
       s.navigationInWindow();
       s.nav("nav").pushViewControllerAnimated(s.probe("b"), false);
       s.nav("nav").pushViewControllerAnimated(s.probe("c"), false);
     },
     [](Scene& s) { s.nav("nav").popToRootViewControllerAnimated(true); },
     {"c:willDisappear", "a:willAppear"},
     {"c:didDisappear", "a:didAppear"}},
    {"PushOffScreenIsSilent",
     [](Scene& s) { s.vc["nav"] = std::make_shared<NavigationController>(s.probe("a")); },
     [](Scene& s) { s.nav("nav").pushViewControllerAnimated(s.probe("b"), true); },
     {},
     {}},
    {"PresentSheetFromAScreenInTheStack", [](Scene& s) { s.navigationInWindow(); },
     [](Scene& s) { s.vc["a"]->presentViewControllerAnimatedCompletion(s.probe("m"), true, s.completion("present")); },
     {"m:load", "a:willDisappear", "m:willAppear"},
     {"m:didAppear", "a:didDisappear", "present:completion"}},
    {"DismissSheetFromInside",
     [](Scene& s) {
       // m is presented from a, and the action then dismisses it from m itself. a therefore
       // reappears even though the call was made on the presented controller.
       s.navigationInWindow();
       s.vc["a"]->presentViewControllerAnimatedCompletion(s.probe("m"), false);
     },
     [](Scene& s) { s.vc["m"]->dismissViewControllerAnimatedCompletion(true, s.completion("dismiss")); },
     {"m:willDisappear", "a:willAppear"},
     {"m:didDisappear", "a:didAppear", "dismiss:completion"}},
    {"DismissingAPresentedStackTakesWhatItPresents",
     [](Scene& s) {
       // a presents a navigation controller rooted at w, and w presents x on top. Dismissing from
       // a removes both layers, but only x, the one on screen, logs disappearing; w and inner are
       // silent.
       s.navigationInWindow();
       auto inner = std::make_shared<NavigationController>(s.probe("w"));
       s.vc["inner"] = inner;
       s.vc["a"]->presentViewControllerAnimatedCompletion(inner, false);
       s.vc["w"]->presentViewControllerAnimatedCompletion(s.probe("x"), false);
     },
     [](Scene& s) { s.vc["a"]->dismissViewControllerAnimatedCompletion(true, s.completion("dismiss")); },
     {"x:willDisappear", "a:willAppear"},
     {"x:didDisappear", "a:didAppear", "dismiss:completion"}},
    {"AlertLeavesThePresenterOnScreen", [](Scene& s) { s.navigationInWindow(); },
     [](Scene& s) {
       // An alert is presented from a, yet the expected logs hold no entries for a. Only the
       // completion runs, after the event loop, because the presenter stays on screen.
       auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle("T", "M", AlertControllerStyle::Alert);
       s.vc["alert"] = alert;
       s.vc["a"]->presentViewControllerAnimatedCompletion(alert, true, s.completion("present"));
     },
     {},
     {"present:completion"}},
    {"PresentingTwiceIsRefusedWithoutCompletion",
     [](Scene& s) {
       // m is already presented, so the second presentation of n is refused. Both expected logs
       // are empty: n never loads and its completion never runs.
       s.navigationInWindow();
       s.vc["a"]->presentViewControllerAnimatedCompletion(s.probe("m"), false);
     },
     [](Scene& s) { s.vc["a"]->presentViewControllerAnimatedCompletion(s.probe("n"), true, s.completion("second")); },
     {},
     {}},
    {"DismissWithNothingPresentedStillCompletesLater", [](Scene& s) { s.navigationInWindow(); },
     [](Scene& s) { s.vc["a"]->dismissViewControllerAnimatedCompletion(true, s.completion("dismiss")); },
     {},
     {"dismiss:completion"}},
};

// The name lambda turns each case's name into the test-name suffix. gtest accepts only letters,
// digits and underscores there, which every name in kCases meets.
INSTANTIATE_TEST_SUITE_P(Kit, LifecycleTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The view is created lazily on the first view() call. A second call returns the same pointer, and
// viewDidLoad runs exactly once.
TEST(ViewControllerTest, ViewLoadsOnceOnFirstUse) {
  uiTestApplication();
  Log log;
  auto vc = std::make_shared<Probe>("a", log);
  EXPECT_FALSE(vc->isViewLoaded());
  View* first = vc->view();
  View* second = vc->view();
  EXPECT_EQ(first, second);
  EXPECT_EQ(log, Log{"a:load"});
}

// Dismissal clears both links at once inside the call, but the completion is deferred. done stays
// false until runUntil spins the event loop, and runUntil is expected to report true once the
// completion has set the flag.
TEST(ViewControllerTest, PresentationLinksBothWaysAndClearsOnDismissal) {
  uiTestApplication();
  Log log;
  Window window;
  auto root = std::make_shared<Probe>("a", log);
  auto nav = std::make_shared<NavigationController>(root);
  window.setRootViewController(nav);
  auto sheet = std::make_shared<Probe>("m", log);
  root->presentViewControllerAnimatedCompletion(sheet, false);
  // A screen inside a navigation controller presents through it.
  EXPECT_EQ(nav->presentedViewController(), sheet);
  EXPECT_EQ(root->presentedViewController(), sheet);
  // The presenting side is the navigation controller, not root, matching the comment above.
  EXPECT_EQ(sheet->presentingViewController(), nav);
  bool done = false;
  sheet->dismissViewControllerAnimatedCompletion(false, [&] { done = true; });
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_EQ(sheet->presentingViewController(), nullptr);
  EXPECT_FALSE(done);
  EXPECT_TRUE(runUntil([&] { return done; }));
}

// The navigation controller lives on the stack and is never put in a window. loadViewIfNeeded
// builds its bar. The back button is hidden for a single screen, and after a push it carries the
// previous screen's title. Clicking it pops b, which then loses its navigationController link.
TEST(ViewControllerTest, NavigationBarShowsTheTopTitleAndBackToThePrevious) {
  uiTestApplication();
  Log log;
  auto a = std::make_shared<Probe>("a", log);
  a->setTitle("First");
  auto b = std::make_shared<Probe>("b", log);
  b->setTitle("Second");
  NavigationController nav(a);
  nav.loadViewIfNeeded();
  EXPECT_EQ(nav.navigationBar()->titleText(), "First");
  EXPECT_FALSE(nav.navigationBar()->backButton()->isVisibleTo(nav.view()));
  nav.pushViewControllerAnimated(b, false);
  EXPECT_EQ(nav.navigationBar()->titleText(), "Second");
  EXPECT_TRUE(nav.navigationBar()->backButton()->isVisibleTo(nav.view()));
  EXPECT_TRUE(nav.navigationBar()->backButton()->text().contains("First"));
  nav.navigationBar()->backButton()->click();
  EXPECT_EQ(nav.topViewController(), a.get());
  EXPECT_EQ(b->navigationController(), nullptr);
  EXPECT_EQ(a->navigationController(), &nav);
}

// Toolbar items are set on a before any view loads, and their widgets exist once the navigation
// controller's view is loaded. The click goes through the Qt button, while trigger() on a disabled
// item must leave the counter at 1.
TEST(ViewControllerTest, ToolbarShowsTheTopControllersItemsAndTapsReachTheirActions) {
  uiTestApplication();
  Log log;
  auto a = std::make_shared<Probe>("a", log);
  NavigationController nav(a);
  int agreed = 0;
  auto agree = std::make_shared<BarButtonItem>("Agree", BarButtonItemStyle::Done, [&] { ++agreed; });
  a->setToolbarItemsAnimated({std::make_shared<BarButtonItem>("Disagree", BarButtonItemStyle::Plain, nullptr),
                              BarButtonItem::flexibleSpace(), agree},
                             false);
  nav.setToolbarHiddenAnimated(false, false);
  nav.loadViewIfNeeded();
  ASSERT_NE(agree->widget(), nullptr);
  EXPECT_EQ(agree->widget()->parentWidget(), nav.toolbar());
  static_cast<QAbstractButton*>(agree->widget())->click();
  EXPECT_EQ(agreed, 1);
  agree->setEnabled(false);
  agree->trigger();
  EXPECT_EQ(agreed, 1);
}

// NavigationBar::appearance() is a shared global read by each bar when it is built, so it is saved
// first and restored at the end to keep later tests unaffected. Expected heights are 44 when the
// last field is false and 84 when it is true. In the third row the tint is invalid, so the bar
// falls back to Colors::systemTint().
TEST(ViewControllerTest, NewBarsTakeTheAppearanceOfTheirTime) {
  uiTestApplication();
  const NavigationBarAppearance saved = NavigationBar::appearance();
  struct Row {
    NavigationBarAppearance appearance;
    QColor title;  // what the title is drawn in
    int height;
  };
  const Row rows[] = {
      {{Qt::black, Qt::white, Qt::white, QColor(), false}, Qt::white, 44},
      {{Qt::black, Qt::white, Qt::white, Qt::yellow, true}, Qt::yellow, 84},
      {{QColor(), QColor(), Qt::white, QColor(), true}, Qt::white, 84},
  };
  for (const Row& row : rows) {
    NavigationBar::appearance() = row.appearance;
    NavigationBar bar;
    EXPECT_EQ(bar.barTintColor(), row.appearance.barTintColor);
    EXPECT_EQ(tintColor(&bar), row.appearance.tintColor.isValid() ? row.appearance.tintColor : Colors::systemTint());
    EXPECT_EQ(bar.height(), row.height);
    auto* title = bar.findChild<Label*>();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->textColor(), row.title);
  }
  NavigationBar::appearance() = saved;
  // A bar built after the restore checks that the saved default does not prefer large titles.
  NavigationBar plain;
  EXPECT_FALSE(plain.prefersLargeTitles());
}

}  // namespace
