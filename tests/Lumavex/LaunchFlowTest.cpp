// The launch and the first-run flow, driven through the view controllers: the welcome flow on
// first use, the terms' alerts and events, agreement, and the launch after it.
#include <QFont>

#include "AlertController.h"
#include "Controls.h"
#include "TableView.h"
#include "PermissionPrompt.h"
#include "TermsConditionsViewController.h"
#include "WelcomeViewController.h"
#include "shell_fixture.h"

namespace lumavex::testing {
namespace {

// Adds two helpers to ShellTest that walk a fresh launch to the welcome flow and then to the terms
// screen, plus the AppDelegate whose launch the tests drive. root_, waitFor, eventsNamed, events
// and drainMainQueue are not declared here, so they come from the base.
class LaunchFlowTest : public ShellTest {
 protected:
  // Launches and waits until the welcome flow is up; returns its navigation controller.
  std::shared_ptr<NavigationController> launchToWelcome() {
    // The helpers use EXPECT_ because gtest's fatal ASSERT_ macros only compile in functions
    // returning void. A failed step therefore returns null, and every caller must ASSERT on the
    // result.
    EXPECT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions(Application::sharedApplication(), {}));
    // The flow is presented later from the main queue, not inside the launch call, so the helper
    // polls until root_ has something presented.
    EXPECT_TRUE(waitFor([&] { return root_->presentedViewController() != nullptr; }));
    // The result is null if nothing was presented before the wait gave up, or if what was
    // presented is not a NavigationController.
    return std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController());
  }

  // Welcome, then "next": the terms screen on top of the flow.
  TermsConditionsViewController* openTerms(const std::shared_ptr<NavigationController>& flow) {
    auto* welcome = dynamic_cast<WelcomeViewController*>(flow->topViewController());
    EXPECT_NE(welcome, nullptr);
    // EXPECT_NE does not stop the helper, so this early return is what keeps it from calling
    // through a null pointer.
    if (!welcome) return nullptr;
    // Sends the action by name, as a tap on the button would. The terms screen is expected to be
    // pushed synchronously, because the very next line reads the top of the stack without waiting.
    EXPECT_TRUE(welcome->sendAction("nextButtonPushed"));
    return dynamic_cast<TermsConditionsViewController*>(flow->topViewController());
  }

  // There is one delegate per test instance. The last launch test builds a second AppDelegate of
  // its own to play the next launch.
  AppDelegate delegate_;
};

TEST_F(LaunchFlowTest, FirstLaunchPresentsTheWelcomeFlowThenLogsIt) {
  ASSERT_TRUE(delegate_.applicationDidFinishLaunchingWithOptions(Application::sharedApplication(), {}));
  // Presented from the main queue, after the launch has returned.
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  // Neither the presentation nor the first-launch event exists yet when the launch returns.
  EXPECT_TRUE(eventsNamed("App Launched for First Time").empty());

  // The wait is on the event rather than on the presentation. The next lines then require the flow
  // to be up by the time the event is seen.
  ASSERT_TRUE(waitFor([&] { return !eventsNamed("App Launched for First Time").empty(); }));
  auto flow = std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController());
  ASSERT_TRUE(flow) << "the welcome flow is presented when its event is logged";
  // The flow starts at the storyboard scene "welcomeVC".
  EXPECT_EQ(sceneOf(flow->topViewController()), "welcomeVC");
  // Comparing the whole vector requires exactly one such event with no properties. A second
  // logging of it would fail here.
  EXPECT_EQ(eventsNamed("App Launched for First Time"), (std::vector<Event>{{"App Launched for First Time", {}}}));
  // The welcome screen hides both bars while it is shown, and styles its one button.
  ASSERT_TRUE(waitFor([&] { return flow->isNavigationBarHidden() && flow->isToolbarHidden(); }));
  auto* welcome = dynamic_cast<WelcomeViewController*>(flow->topViewController());
  ASSERT_NE(welcome, nullptr);
  ASSERT_NE(welcome->nextButton(), nullptr);
  // The button's background is compared with the view's tint colour rather than a fixed colour.
  EXPECT_EQ(backgroundColor(welcome->nextButton()), welcome->view()->tintColor());
  EXPECT_EQ(welcome->nextButton()->titleColorForNormalState(), QColor(Qt::white));
  EXPECT_EQ(cornerRadius(welcome->nextButton()), 10);
}

// Each case answers through a member-function pointer. It then lists the alert's expected message,
// its actions in order with their styles, the action to tap, and the "Yes/No" value logged. Both
// cases run one after the other on the same terms screen.
TEST_F(LaunchFlowTest, TermsAnswersThatKeepTheFlowOpen) {
  struct Case {
    const char* name;
    void (TermsConditionsViewController::*answer)();
    QString message;
    std::vector<std::pair<QString, AlertActionStyle>> actions;
    QString tapped;
    std::string loggedAnswer;
  } cases[] = {
      {"Disagree", &TermsConditionsViewController::disagreeToTerms,
       "You must agree to the Lumavex terms and conditions before you can use this applicaiton.",
       {{"OK", AlertActionStyle::Cancel}}, "OK", "No"},
      {"Agree, then Cancel", &TermsConditionsViewController::dismissTermsConditions,
       "I agree to the Lumavex terms and conditions, and have read through them.",
       {{"Cancel", AlertActionStyle::Destructive}, {"Agree", AlertActionStyle::Default}}, "Cancel", "Yes"},
  };
  auto flow = launchToWelcome();
  ASSERT_TRUE(flow);
  TermsConditionsViewController* terms = openTerms(flow);
  ASSERT_NE(terms, nullptr);
  // The terms screen shows both bars, the opposite of the welcome screen.
  ASSERT_TRUE(waitFor([&] { return !flow->isToolbarHidden() && !flow->isNavigationBarHidden(); }));
  // The toolbar: "Disagree", a flexible space, "Agree", white on black, over a black table.
  std::vector<std::pair<QString, BarButtonItemStyle>> items;
  for (const auto& item : terms->toolbarItems()) {
    // Spaces have no title, so they are recorded as "(space)" so that the ordered comparison
    // covers them too. Only titled items have their tint checked.
    items.emplace_back(item->isSpace() ? QStringLiteral("(space)") : item->title(), item->style());
    if (!item->isSpace()) EXPECT_EQ(item->tintColor(), QColor(Qt::white));
  }
  EXPECT_EQ(items, (std::vector<std::pair<QString, BarButtonItemStyle>>{{"Disagree", BarButtonItemStyle::Plain},
                                                                         {"(space)", BarButtonItemStyle::Plain},
                                                                         {"Agree", BarButtonItemStyle::Done}}));
  EXPECT_EQ(flow->toolbar()->barTintColor(), QColor(Qt::black));
  EXPECT_EQ(terms->tableView()->backgroundColor(), QColor(Qt::black));
  // The footer is checked to be non-null first, because its label is read on the next line.
  ASSERT_NE(terms->tableView()->footerViewForSection(0), nullptr);
  EXPECT_EQ(terms->tableView()->footerViewForSection(0)->textLabel()->textColor(), QColor(Qt::white));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting the analytics log before each answer is what lets the check below expect exactly
    // one event, this answer's, rather than the launch event or the previous case's.
    QFile::remove(QString::fromStdString(dataDirectory() + "/analytics.jsonl"));
    (terms->*c.answer)();
    // The alert is presented by the flow's navigation controller, not by root_, so it is read from
    // the flow.
    auto alert = std::dynamic_pointer_cast<AlertController>(flow->presentedViewController());
    ASSERT_TRUE(alert) << "the alert is shown over the terms screen";
    EXPECT_EQ(alert->title(), "Terms and Conditions");
    EXPECT_EQ(alert->message(), c.message);
    EXPECT_EQ(alert->preferredStyle(), AlertControllerStyle::Alert);
    std::vector<std::pair<QString, AlertActionStyle>> actions;
    for (const auto& action : alert->actions()) actions.emplace_back(action->title(), action->style());
    // The pairs are compared in order. For the second case, "Cancel" (destructive) must come
    // before "Agree" (default).
    EXPECT_EQ(actions, c.actions);
    // Logged at once, while the alert is still up.
    EXPECT_EQ(events(), (std::vector<Event>{{"Agreed to Terms and Conditions", {{"Yes/No", c.loggedAnswer}}}}));

    // In the second case the logged answer was already "Yes" before "Cancel" is tapped. The tap
    // does not change the event checked above.
    ASSERT_TRUE(alert->tapActionWithTitle(c.tapped));
    // Waits for the alert to go, then drains the main queue once more, so any work the tap queued
    // has run before the flow is checked.
    ASSERT_TRUE(waitFor([&] { return flow->presentedViewController() == nullptr; }));
    drainMainQueue();
    EXPECT_EQ(root_->presentedViewController(), flow) << "the flow stays open";
    EXPECT_EQ(flow->topViewController(), terms);
    // Neither answer stores the welcome key, so a later launch would show the flow again.
    EXPECT_FALSE(UserDefaults::standardUserDefaults().hasObjectForKey(kShowedWelcomeScreenKey));
  }
}

TEST_F(LaunchFlowTest, AgreeingClosesTheFlowShowsThePromptAndTheNextLaunchPresentsNothing) {
  auto flow = launchToWelcome();
  ASSERT_TRUE(flow);
  TermsConditionsViewController* terms = openTerms(flow);
  ASSERT_NE(terms, nullptr);
  // This shows the confirmation alert; tapping its "Agree" is what ends the flow.
  terms->dismissTermsConditions();
  auto alert = std::dynamic_pointer_cast<AlertController>(flow->presentedViewController());
  ASSERT_TRUE(alert);
  ASSERT_TRUE(alert->tapActionWithTitle("Agree"));

  // The prompt is presented by root_ itself, which also means the welcome flow is no longer
  // presented there.
  ASSERT_TRUE(waitFor([&] { return std::dynamic_pointer_cast<PermissionPrompt>(root_->presentedViewController()) != nullptr; }));
  EXPECT_TRUE(UserDefaults::standardUserDefaults().hasObjectForKey(kShowedWelcomeScreenKey));
  auto prompt = std::dynamic_pointer_cast<PermissionPrompt>(root_->presentedViewController());
  EXPECT_EQ(prompt->headerText(), "Hey there!");
  EXPECT_EQ(prompt->bodyText(), "Please give Lumavex access to your microphone and camera roll.");
  EXPECT_EQ(prompt->bodyFont().pointSizeF(), 12);
  // Without a close option, the check below expects close() to return false. Only allowing both
  // permissions removes the prompt.
  EXPECT_FALSE(prompt->offersClose());
  ASSERT_EQ(prompt->permissions().size(), 2u);
  EXPECT_EQ(prompt->permissions()[0].type, PermissionType::Microphone);
  EXPECT_EQ(prompt->permissions()[1].type, PermissionType::PhotoLibrary);
  // Each permission carries a single space as its message.
  EXPECT_EQ(prompt->permissions()[0].message, " ");
  EXPECT_EQ(prompt->permissions()[1].message, " ");
  // The prompt goes once everything asked for is allowed; it has no other way out.
  EXPECT_FALSE(prompt->close());
  EXPECT_TRUE(prompt->allow(PermissionType::Microphone));
  // Draining after the first permission shows that a partial grant queues no dismissal.
  drainMainQueue();
  EXPECT_EQ(root_->presentedViewController(), prompt);
  EXPECT_TRUE(prompt->allow(PermissionType::PhotoLibrary));
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() == nullptr; }));

  // The next launch, on a fresh root: nothing is presented and nothing logged for it.
  QFile::remove(QString::fromStdString(dataDirectory() + "/analytics.jsonl"));
  // A fresh root from the storyboard is used, so the previous root's presentation history cannot
  // satisfy or spoil the check.
  auto nextRoot = Storyboard::storyboardWithName(QStringLiteral("Main"))->instantiateInitialViewController();
  Application::sharedApplication().setRootViewController(nextRoot);
  AppDelegate next;
  ASSERT_TRUE(next.applicationDidFinishLaunchingWithOptions(Application::sharedApplication(), {}));
  // There are two passes, so that work queued while the first pass ran has also run before the
  // check that nothing was presented.
  drainMainQueue();
  drainMainQueue();
  EXPECT_EQ(nextRoot->presentedViewController(), nullptr);
  // The analytics log was deleted before this launch, so an empty result means this launch logged
  // no first-launch event.
  EXPECT_TRUE(eventsNamed("App Launched for First Time").empty());
}

TEST_F(LaunchFlowTest, RemovingTheAgreementBringsTheFlowBack) {
  // The stored value is the current time. The checks in this file only test whether the key is
  // present.
  UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(std::chrono::system_clock::now()),
                                                       kShowedWelcomeScreenKey);
  // This calls the presentation step directly, without the full launch.
  delegate_.presentInitialViewController();
  // A presentation would come from the main queue, so the queue is drained before asserting there
  // is none.
  drainMainQueue();
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  UserDefaults::standardUserDefaults().removeObjectForKey(kShowedWelcomeScreenKey);
  delegate_.presentInitialViewController();
  ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() != nullptr; }));
  auto flow = std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController());
  ASSERT_TRUE(flow);
  EXPECT_EQ(sceneOf(flow->topViewController()), "welcomeVC");
}

}  // namespace
}  // namespace lumavex::testing
