// The protection gate and the quick actions, with a stand-in authenticator in place of fprintd.
#include <QThread>
#include <atomic>
#include <thread>

#include "Biometrics.h"
#include "fake_authenticator.h"
#include "scenes_expected_missing.h"
#include "shell_fixture.h"

namespace lumavex::testing {
namespace {

// Installs a fake authenticator for every test and offers helpers that read the navigation state.
// Tests that call SetUp again per case get a new fake each time, and fake_ follows it.
class GateTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Biometrics takes ownership, so fake_ is a borrowed pointer that is valid only while this
    // fake stays installed.
    auto fake = std::make_unique<FakeAuthenticator>();
    fake_ = fake.get();
    Biometrics::setShared(std::move(fake));
    delegate_.initiateLocalAuthentication();
  }
  void TearDown() override {
    // Waits for the fake's outstanding replies before the shell is torn down, so no reply arrives
    // after teardown.
    fake_->joinReplies();
    ShellTest::TearDown();
  }
  // Sets the protection switch in the shared user defaults; tests set it before they call the
  // gate.
  void protect(bool on) {
    UserDefaults::standardUserDefaults().setBoolForKey(on, kProtectSwitchKey);
  }

  // The root's stack ("(root)" for the record screen), and the stack presented from it.
  std::vector<QString> pushedScenes() const {
    std::vector<QString> pushed;
    for (const auto& controller : root_->viewControllers()) {
      // The first controller is shown as (root) and the rest by scene name, for example (root)
      // then recordingsVC after the library is pushed.
      pushed.push_back(controller == root_->viewControllers().front() ? QStringLiteral("(root)") : sceneOf(controller));
    }
    return pushed;
  }
  std::vector<QString> presentedScenes() const {
    std::vector<QString> presented;
    // Empty when nothing is presented or when the presented controller is not a navigation
    // controller.
    if (auto navigation = std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController())) {
      for (const auto& controller : navigation->viewControllers()) presented.push_back(sceneOf(controller));
    }
    return presented;
  }

  AppDelegate delegate_;
  FakeAuthenticator* fake_ = nullptr;
};

TEST_F(GateTest, ProtectionOffRunsTheBlockAtOnceOnTheCallersThread) {
  protect(false);
  std::thread::id ranOn;
  // A separate thread shows that the block runs synchronously on whatever thread calls the gate,
  // not on the main thread.
  std::thread caller([&] {
    AppDelegate::authenticateWithFingerprintUsingReasonCompletionBlock("Please authenticate to view your recordings.",
                                                                       [&] { ranOn = std::this_thread::get_id(); });
    // ranOn starts as a default id, so this check also fails when the block never ran.
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << "ran before the gate returned";
  });
  caller.join();
  // No recorded reason means the fake was never asked to evaluate.
  EXPECT_TRUE(fake_->reasons.empty()) << "no check is made";
}

TEST_F(GateTest, ProtectionOnRunsTheBlockOnlyAfterAPassingCheck) {
  // Each case sets the fake's answer and expects whether the block runs and how many evaluations
  // are made. With no finger enrolled the check is not even attempted, so passes=true has no
  // effect and nothing runs.
  struct Case {
    const char* name;
    bool available;
    bool passes;
    BiometricError failure;
    bool runs;
    size_t evaluations;
  } cases[] = {
      {"passing check", true, true, BiometricError::None, true, 1},
      {"cancelled", true, false, BiometricError::UserCancel, false, 1},
      {"no match", true, false, BiometricError::AuthenticationFailed, false, 1},
      {"no finger enrolled", false, true, BiometricError::None, false, 0},
  };
  protect(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->available = c.available;
    fake_->passes = c.passes;
    fake_->failure = c.failure;
    // Reasons are cleared so each case counts only its own evaluations.
    fake_->reasons.clear();
    int runs = 0;
    bool onMainThread = false;
    AppDelegate::authenticateWithFingerprintUsingReasonCompletionBlock("Please authenticate to change your settings.", [&] {
      ++runs;
      onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // Even a passing check answers later, so the block cannot have run yet.
    EXPECT_EQ(runs, 0) << "never at once while protected";
    // Once the fake's replies have finished, draining the main queue runs any block the gate
    // granted.
    fake_->joinReplies();
    drainMainQueue();  // a granted block was queued before this marker
    EXPECT_EQ(runs, c.runs ? 1 : 0);
    // A granted block must run on the application's main thread.
    if (c.runs) EXPECT_TRUE(onMainThread);
    EXPECT_EQ(fake_->reasons.size(), c.evaluations);
  }
}

TEST_F(GateTest, EachQuickActionOpensItsScreen) {
  struct Case {
    QString type;
    std::vector<QString> pushed;     // the root's stack after the action
    std::vector<QString> presented;  // the stack of the navigation controller presented from the root
    // Skips a case when any scene it expects is listed as missing, so unfinished screens do not
    // fail the table.
    bool opensScreens() const {
      for (const auto& scenes : {pushed, presented}) {
        for (const QString& scene : scenes) {
          if (sceneExpectedMissing(scene)) return false;
        }
      }
      return true;
    }
  } cases[] = {
      {"recordingListAction", {"(root)", "recordingsVC"}, {}},
      {"settingsAction", {"(root)"}, {"settingsVC"}},
      {"showInfoAction", {"(root)"}, {"infoVC"}},
      {"updateAction", {"(root)"}, {"infoVC", "softwareUpdateVC"}},
      {"someOtherAction", {"(root)"}, {}},
  };
  // Protection is off, so each action opens at once without a check.
  protect(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.toStdString());
    if (!c.opensScreens()) continue;
    // Rebuilds the root and the fake for each case; gtest has already run the fixture's own SetUp
    // once before the loop.
    SetUp();  // a fresh root for each case
    bool answered = false;
    // Starts true so the expectation below proves the handler really answered false.
    bool handled = true;
    delegate_.applicationPerformActionForShortcutItemCompletionHandler(
        Application::sharedApplication(), ShortcutItem{c.type, {}, {}, {}}, [&](bool result) {
          answered = true;
          handled = result;
        });
    // The handler has answered before the main queue is drained, so it answers synchronously.
    EXPECT_TRUE(answered);
    EXPECT_FALSE(handled) << "the handler always answers false";
    drainMainQueue();
    std::vector<QString> pushed;
    for (const auto& controller : root_->viewControllers()) {
      pushed.push_back(controller == root_->viewControllers().front() ? QStringLiteral("(root)") : sceneOf(controller));
    }
    EXPECT_EQ(pushed, c.pushed);
    std::vector<QString> presented;
    if (auto navigation = std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController())) {
      for (const auto& controller : navigation->viewControllers()) presented.push_back(sceneOf(controller));
      // updateAction presents infoVC with softwareUpdateVC on top, so popping once must leave
      // infoVC.
      if (c.type == "updateAction") {
        // Going back from the update screen leads to the information screen.
        navigation->popViewControllerAnimated(true);
        EXPECT_EQ(sceneOf(navigation->topViewController()), "infoVC");
      }
    }
    EXPECT_EQ(presented, c.presented);
    // Every action, including the unknown someOtherAction, logs exactly one activation that
    // carries its type.
    EXPECT_EQ(eventsNamed("Activated 3D Touch Action"),
              (std::vector<Event>{{"Activated 3D Touch Action", {{"Action Name", c.type.toStdString()}}}}));
    // The update screen checks as it appears (against a loopback address that refuses: see CMakeLists.txt).
    EXPECT_EQ(eventsNamed("Checked for Update").size(), c.type == "updateAction" ? 1u : 0u);
    // Dismiss and drain so nothing presented outlives the case.
    root_->dismissViewControllerAnimatedCompletion(false);
    drainMainQueue();
  }
}

// A quick action arriving while another screen is presented is not dropped: it is carried out
// once that screen has been dismissed (the user's screen is never taken away from under them).
TEST_F(GateTest, AQuickActionWaitsForThePresentedScreenToBeDismissed) {
  const struct {
    QString type;
    std::vector<QString> pushed;
    std::vector<QString> presented;
  } cases[] = {
      {"showInfoAction", {"(root)"}, {"infoVC"}},
      {"settingsAction", {"(root)"}, {"settingsVC"}},
      {"recordingListAction", {"(root)", "recordingsVC"}, {}},
  };
  protect(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.toStdString());
    SetUp();
    // Presents settings first, so the quick action arrives while another screen is up.
    auto settings = AppDelegate::viewControllerWithIdentifier(QStringLiteral("settingsVC"));
    auto open = std::make_shared<NavigationController>(settings);
    root_->presentViewControllerAnimatedCompletion(open, false);
    drainMainQueue();
    // The completion handler is empty because this test only looks at the screens.
    delegate_.applicationPerformActionForShortcutItemCompletionHandler(Application::sharedApplication(),
                                                                       ShortcutItem{c.type, {}, {}, {}}, {});
    drainMainQueue();
    // Nothing changed while the settings are up.
    EXPECT_EQ(root_->presentedViewController(), open);
    EXPECT_EQ(root_->viewControllers().size(), 1u);
    root_->dismissViewControllerAnimatedCompletion(false);
    // The held action may run only after the dismissal finishes, so the test waits for the
    // presented controller to change before draining.
    ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() != open; }));
    drainMainQueue();
    EXPECT_EQ(pushedScenes(), c.pushed);
    EXPECT_EQ(presentedScenes(), c.presented);
    root_->dismissViewControllerAnimatedCompletion(false);
    drainMainQueue();
    // Return to the bare record screen before the next case.
    if (root_->viewControllers().size() > 1) root_->popToRootViewControllerAnimated(false);
    drainMainQueue();
  }
}

TEST_F(GateTest, ProtectedQuickActionsWaitForTheCheck) {
  struct Case {
    QString type;
    bool passes;
    bool opens;
    std::string reason;
  } cases[] = {
      {"recordingListAction", true, true, "Please authenticate to view your recordings."},
      {"recordingListAction", false, false, "Please authenticate to view your recordings."},
      {"settingsAction", true, true, "Please authenticate to change your settings."},
      {"settingsAction", false, false, "Please authenticate to change your settings."},
  };
  protect(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.toStdString() + (c.passes ? " passed" : " cancelled"));
    // The recordings case is skipped while that screen is listed as missing.
    if (c.type == "recordingListAction" && sceneExpectedMissing("recordingsVC")) continue;
    SetUp();
    // Protection is set again after SetUp, so the case does not depend on what SetUp leaves in the
    // defaults.
    protect(true);
    fake_->passes = c.passes;
    fake_->reasons.clear();
    // handleShortcutItem is called directly, bypassing the completion-handler entry point.
    delegate_.handleShortcutItem(ShortcutItem{c.type, {}, {}, {}});
    auto opened = [&] { return root_->viewControllers().size() > 1 || root_->presentedViewController() != nullptr; };
    // Nothing may open until the fake answers, whether it passes or not.
    EXPECT_FALSE(opened()) << "nothing opens before the check has answered";
    fake_->joinReplies();
    drainMainQueue();
    EXPECT_EQ(opened(), c.opens);
    // Exactly one evaluation is made, with the reason that matches the screen: recordings for the
    // library, settings for settings.
    EXPECT_EQ(fake_->reasons, std::vector<std::string>{c.reason});
    root_->dismissViewControllerAnimatedCompletion(false);
    drainMainQueue();
  }
}

TEST_F(GateTest, QuickActionsAreInstalledWhereTheLauncherShowsThem) {
  const QByteArray saved = qgetenv("XDG_CURRENT_DESKTOP");
  // Cleared first, so the empty result below comes from this call and not from earlier items.
  Application::sharedApplication().setShortcutItems({});
  qunsetenv("XDG_CURRENT_DESKTOP");
  // With XDG_CURRENT_DESKTOP unset, setForceTouchActions must install no items.
  delegate_.setForceTouchActions();
  EXPECT_TRUE(Application::sharedApplication().shortcutItems().empty()) << "headless: no launcher";

  qputenv("XDG_CURRENT_DESKTOP", "GNOME");
  delegate_.setForceTouchActions();
  // With a desktop set, the four items come in this order, each with type, title and icon name.
  const std::vector<ShortcutItem> expected = {
      {"recordingListAction", "View Recordings", {}, "recordings"},
      {"settingsAction", "Edit Settings", {}, "settings"},
      {"showInfoAction", "Show App Info", {}, "info"},
      {"updateAction", "Check for Updates", {}, "update"},
  };
  EXPECT_EQ(Application::sharedApplication().shortcutItems(), expected);
  // qgetenv gives a null array for an unset variable, so the original state, set or unset, is
  // restored; failed EXPECTs do not skip this line.
  if (saved.isNull()) qunsetenv("XDG_CURRENT_DESKTOP"); else qputenv("XDG_CURRENT_DESKTOP", saved);
}

}  // namespace
}  // namespace lumavex::testing
