// Alert controllers: actions keep their order and styles, a tap dismisses the alert and runs
// only that action's handler, after the dismissal; text fields, the content view controller key
// and refusals (unknown or disabled actions, an alert not on screen, text fields on a sheet).
#include <gtest/gtest.h>

#include <QAbstractButton>

#include "AlertController.h"
#include "Controls.h"
#include "UiTestSupport.h"
#include "Window.h"

using namespace lumavex;

namespace {

// Each test gets a fresh presenter installed as the window's root, and ran_ starts empty, so
// nothing presented or run in one test carries into the next.
class AlertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uiTestApplication();
    presenter_ = std::make_shared<ViewController>();
    window_.setRootViewController(presenter_);
    // Pending events are processed before a test starts, so each test begins from a settled
    // window.
    drainEvents();
  }

  // Every alert gets the same title and message, which the first test reads back from each row's
  // alert.
  std::shared_ptr<AlertController> alert(AlertControllerStyle style = AlertControllerStyle::Alert) {
    return AlertController::alertControllerWithTitleMessagePreferredStyle("Confirmation", "Are you sure?", style);
  }
  // With withHandler false the action has no handler at all, which lets a test show that tapping
  // such an action only dismisses; otherwise the handler appends the action's title to ran_.
  std::shared_ptr<AlertAction> action(const char* title, AlertActionStyle style, bool withHandler = true) {
    if (!withHandler) return AlertAction::actionWithTitleStyleHandler(title, style);
    return AlertAction::actionWithTitleStyleHandler(title, style, [this, title](AlertAction&) { ran_.push_back(title); });
  }

  UiApplicationFirst application_;
  Window window_;
  std::shared_ptr<ViewController> presenter_;
  // Titles of the handlers that ran, in the order they ran; a duplicate entry would mean a handler
  // ran twice.
  std::vector<std::string> ran_;
};

TEST_F(AlertTest, ActionsKeepOrderStylesAndButtons) {
  struct Row {
    AlertControllerStyle style;
    std::vector<std::pair<const char*, AlertActionStyle>> actions;
    std::vector<QString> buttonOrder;  // as shown: a sheet puts its cancel action last
  };
  // Each row lists its actions in the order they are added, which actions() must keep; buttonOrder
  // may differ, as in the sheet row where Cancel is added first but shown after Rename and Delete.
  const Row rows[] = {
      {AlertControllerStyle::Alert,
       {{"No", AlertActionStyle::Destructive}, {"Yes", AlertActionStyle::Default}},
       {"No", "Yes"}},
      {AlertControllerStyle::ActionSheet,
       {{"Cancel", AlertActionStyle::Cancel},
        {"Rename", AlertActionStyle::Default},
        {"Delete", AlertActionStyle::Destructive}},
       {"Rename", "Delete", "Cancel"}},
  };
  for (const Row& row : rows) {
    auto a = alert(row.style);
    for (const auto& [title, style] : row.actions) a->addAction(action(title, style));
    ASSERT_EQ(a->actions().size(), row.actions.size());
    for (size_t i = 0; i < row.actions.size(); ++i) {
      EXPECT_EQ(a->actions()[i]->title(), row.actions[i].first);
      EXPECT_EQ(a->actions()[i]->style(), row.actions[i].second);
    }
    std::vector<QString> shown;
    // Buttons are found by their object name "alertAction", so only action buttons are read, in
    // the order findChildren returns them.
    for (QAbstractButton* b : a->view()->findChildren<QAbstractButton*>("alertAction")) shown.push_back(b->text());
    EXPECT_EQ(shown, row.buttonOrder);
    EXPECT_EQ(a->title(), "Confirmation");
    EXPECT_EQ(a->message(), "Are you sure?");
  }
}

TEST_F(AlertTest, TapDismissesThenRunsOnlyThatHandler) {
  auto a = alert();
  a->addAction(action("No", AlertActionStyle::Destructive));
  a->addAction(action("Yes", AlertActionStyle::Default));
  // The presentation is animated, which is why the handler has not run yet when the tap returns.
  presenter_->presentViewControllerAnimatedCompletion(a, true);
  drainEvents();
  ASSERT_TRUE(a->tapActionWithTitle("Yes"));
  EXPECT_EQ(presenter_->presentedViewController(), nullptr) << "dismissed at once";
  EXPECT_TRUE(ran_.empty()) << "the handler waits for the dismissal to complete";
  // After the handler runs, the remaining events are processed so the appearance state has settled
  // before it is checked.
  ASSERT_TRUE(runUntil([&] { return !ran_.empty(); }));
  drainEvents();
  EXPECT_EQ(ran_, std::vector<std::string>{"Yes"});
  EXPECT_EQ(a->appearanceState(), AppearanceState::Disappeared);
}

TEST_F(AlertTest, ClickingTheButtonIsATap) {
  auto a = alert();
  a->addAction(action("OK", AlertActionStyle::Cancel));
  presenter_->presentViewControllerAnimatedCompletion(a, false);
  drainEvents();
  auto buttons = a->view()->findChildren<QAbstractButton*>("alertAction");
  ASSERT_EQ(buttons.size(), 1);
  buttons.front()->click();
  buttons.front()->click();  // a second click while dismissing does nothing more
  // Waiting until ran_ is non-empty, then finding exactly one "OK", shows the second click added
  // no second run.
  ASSERT_TRUE(runUntil([&] { return !ran_.empty(); }));
  drainEvents();
  EXPECT_EQ(ran_, std::vector<std::string>{"OK"});
}

TEST_F(AlertTest, RefusedTaps) {
  auto a = alert();
  a->addAction(action("OK", AlertActionStyle::Cancel, false));
  auto disabled = action("Later", AlertActionStyle::Default);
  disabled->setEnabled(false);
  a->addAction(disabled);
  EXPECT_FALSE(a->tapActionWithTitle("OK")) << "not presented";
  presenter_->presentViewControllerAnimatedCompletion(a, false);
  drainEvents();
  // A title that matches no action is refused, like the disabled "Later" below; neither dismisses
  // the alert.
  EXPECT_FALSE(a->tapActionWithTitle("Nope"));
  EXPECT_FALSE(a->tapActionWithTitle("Later"));
  EXPECT_EQ(presenter_->presentedViewController(), a);
  // An action without a handler only dismisses.
  EXPECT_TRUE(a->tapActionWithTitle("OK"));
  drainEvents();
  EXPECT_EQ(presenter_->presentedViewController(), nullptr);
  EXPECT_TRUE(ran_.empty());
}

TEST_F(AlertTest, AHandlerCanPresentTheNextAlert) {
  auto first = alert();
  auto second = alert();
  second->addAction(action("OK", AlertActionStyle::Cancel));
  // This handler runs after the first alert's dismissal, so the presenter has nothing presented
  // when it presents the second alert.
  first->addAction(AlertAction::actionWithTitleStyleHandler("Go", AlertActionStyle::Default, [&](AlertAction&) {
    presenter_->presentViewControllerAnimatedCompletion(second, true);
  }));
  presenter_->presentViewControllerAnimatedCompletion(first, false);
  drainEvents();
  // The tap's result is not checked here; the wait below fails if the second alert never appears.
  first->tapActionWithTitle("Go");
  ASSERT_TRUE(runUntil([&] { return presenter_->presentedViewController() == second; }));
}

TEST_F(AlertTest, TextFieldsWithPlaceholdersOnAlertsOnly) {
  auto a = alert();
  a->addTextFieldWithConfigurationHandler([](TextField& f) { f.setPlaceholderText("New Recording Name"); });
  ASSERT_EQ(a->textFields().size(), 1u);
  EXPECT_EQ(a->textFields()[0]->placeholderText(), "New Recording Name");
  EXPECT_EQ(a->textFields()[0]->window(), a->view()->window()) << "shown inside the alert";

  auto sheet = alert(AlertControllerStyle::ActionSheet);
  // Called with no handler on a sheet, and the sheet still ends up with no text field.
  sheet->addTextFieldWithConfigurationHandler();
  EXPECT_TRUE(sheet->textFields().empty());
}

TEST_F(AlertTest, ContentViewControllerKey) {
  auto a = alert();
  auto content = std::make_shared<ViewController>();
  // A wrong key and a value of the wrong type are both refused, and nothing is stored.
  EXPECT_FALSE(a->setValueForKey(std::any(content), "contentView"));
  EXPECT_FALSE(a->setValueForKey(std::any(QString("not a controller")), "contentViewController"));
  EXPECT_EQ(a->contentViewController(), nullptr);
  EXPECT_TRUE(a->setValueForKey(std::any(content), "contentViewController"));
  EXPECT_EQ(a->contentViewController(), content);
  // A spinner added to the content controller's view ends up inside the alert's view, so the
  // content view is placed within the alert.
  auto* spinner = new ActivityIndicatorView(ActivityIndicatorStyle::Gray, content->view());
  spinner->startAnimating();
  EXPECT_TRUE(a->view()->isAncestorOf(spinner));
}

}  // namespace
