// The alert blur helper: with "blurredAlerts" off nothing is added or restored; with it on the
// presenter's root view carries one blur covering it while the alert is up, and gets its
// colour back after; an alert shown from the handler of another gets its own blur; an alert
// presented without the helper empties the process-wide slots when it goes.
#include <gtest/gtest.h>

#include "AlertController.h"
#include "SettingsKeys.h"
#include "UiTestSupport.h"
#include "UserDefaults.h"
#include "VisualEffectView.h"
#include "Window.h"

using namespace lumavex;

namespace {

const QColor kPresenterColor(200, 30, 40);

std::vector<VisualEffectView*> blurs(QWidget* root) {
  std::vector<VisualEffectView*> found;
  for (QWidget* w : subviews(root)) {
    if (auto* blur = dynamic_cast<VisualEffectView*>(w)) found.push_back(blur);
  }
  return found;
}

class AlertBlurTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uiTestApplication();
    presenter_ = std::make_shared<ViewController>();
    presenter_->view()->setBackgroundColor(kPresenterColor);
    window_.setRootViewController(presenter_);
    window_.resize(400, 600);
    drainEvents();
  }
  void TearDown() override { UserDefaults::standardUserDefaults().removeObjectForKey(kBlurredAlertsKey); }

  static void setBlurredAlerts(bool on) { UserDefaults::standardUserDefaults().setBoolForKey(on, kBlurredAlertsKey); }

  std::shared_ptr<AlertController> alert(std::function<void()> onOK = {}) {
    auto a = AlertController::alertControllerWithTitleMessagePreferredStyle("Done", "Stop?", AlertControllerStyle::Alert);
    a->addAction(AlertAction::actionWithTitleStyleHandler("OK", AlertActionStyle::Cancel, [onOK](AlertAction&) {
      if (onOK) onOK();
    }));
    return a;
  }
  void tapAndSettle(const std::shared_ptr<AlertController>& a) {
    ASSERT_TRUE(a->tapActionWithTitle("OK"));
    drainEvents();
  }

  UiApplicationFirst application_;
  Window window_;
  std::shared_ptr<ViewController> presenter_;
};

TEST_F(AlertBlurTest, OffAddsAndRestoresNothing) {
  setBlurredAlerts(false);
  const auto before = subviews(presenter_->view());
  auto a = alert();
  a->showAlertWithBlurOnViewWithStyle(presenter_.get(), 0);
  EXPECT_EQ(presenter_->presentedViewController(), a);
  EXPECT_EQ(subviews(presenter_->view()), before);
  EXPECT_EQ(presenter_->view()->backgroundColor(), kPresenterColor);
  EXPECT_EQ(a->blurredLightView(), nullptr);
  // Something changing the colour while the alert is up is not undone by its clean-up.
  presenter_->view()->setBackgroundColor(Qt::green);
  tapAndSettle(a);
  EXPECT_EQ(presenter_->view()->backgroundColor(), QColor(Qt::green));
  EXPECT_EQ(subviews(presenter_->view()), before);
}

TEST_F(AlertBlurTest, OnCoversThePresenterWhileUpThenRestores) {
  setBlurredAlerts(true);
  const struct {
    int style;
    BlurEffectStyle expected;
  } styles[] = {{0, BlurEffectStyle::ExtraLight}, {2, BlurEffectStyle::Dark}};
  for (const auto& s : styles) {
    auto a = alert();
    a->showAlertWithBlurOnViewWithStyle(presenter_.get(), s.style);
    drainEvents();
    View* root = presenter_->view();
    const auto found = blurs(root);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->style(), s.expected);
    EXPECT_EQ(found[0]->geometry(), root->rect());
    EXPECT_EQ(subviews(root).back(), found[0]) << "topmost";
    EXPECT_EQ(a->blurredLightView(), found[0]);
    EXPECT_EQ(root->backgroundColor(), QColor(Qt::transparent));
    window_.resize(500, 700);  // the blur follows the root view's size
    drainEvents();
    EXPECT_EQ(found[0]->geometry(), root->rect());
    tapAndSettle(a);
    EXPECT_TRUE(blurs(root).empty());
    EXPECT_EQ(root->backgroundColor(), kPresenterColor);
    EXPECT_EQ(a->blurredLightView(), nullptr);
  }
}

TEST_F(AlertBlurTest, AnAlertShownRightAfterAnotherGetsItsOwnBlur) {
  setBlurredAlerts(true);
  auto second = alert();
  auto first = alert([&] { second->showAlertWithBlurOnViewWithStyle(presenter_.get(), 0); });
  first->showAlertWithBlurOnViewWithStyle(presenter_.get(), 0);
  drainEvents();
  ASSERT_TRUE(first->tapActionWithTitle("OK"));
  ASSERT_TRUE(runUntil([&] { return presenter_->presentedViewController() == second; }));
  const auto during = blurs(presenter_->view());
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(second->blurredLightView(), during[0]);
  tapAndSettle(second);
  EXPECT_TRUE(blurs(presenter_->view()).empty());
  // The first clean-up ran before the second blur stored the colour, so the real one comes back.
  EXPECT_EQ(presenter_->view()->backgroundColor(), kPresenterColor);
}

TEST_F(AlertBlurTest, ARefusedPresentationLeavesNoBlurBehind) {
  setBlurredAlerts(true);
  auto sheet = std::make_shared<ViewController>();
  presenter_->presentViewControllerAnimatedCompletion(sheet, false);
  drainEvents();
  auto refused = alert();
  refused->showAlertWithBlurOnViewWithStyle(presenter_.get(), 0);
  EXPECT_EQ(presenter_->presentedViewController(), sheet);
  EXPECT_TRUE(blurs(presenter_->view()).empty());
  EXPECT_EQ(presenter_->view()->backgroundColor(), kPresenterColor);
  // The slots are free again: the next blurred alert restores the real colour.
  presenter_->dismissViewControllerAnimatedCompletion(false);
  drainEvents();
  auto next = alert();
  next->showAlertWithBlurOnViewWithStyle(presenter_.get(), 2);
  drainEvents();
  EXPECT_EQ(blurs(presenter_->view()).size(), 1u);
  tapAndSettle(next);
  EXPECT_EQ(presenter_->view()->backgroundColor(), kPresenterColor);
}

TEST_F(AlertBlurTest, AnAlertWithoutTheHelperEmptiesTheSlots) {
  setBlurredAlerts(true);
  // Slots empty: nothing changes.
  auto plain = alert();
  presenter_->presentViewControllerAnimatedCompletion(plain, false);
  drainEvents();
  tapAndSettle(plain);
  EXPECT_EQ(presenter_->view()->backgroundColor(), kPresenterColor);

  // Slots held by a blurred alert elsewhere: the plain alert's clean-up restores that
  // presenter's colour and empties them, so the blurred alert's own clean-up restores nothing.
  Window otherWindow;
  auto other = std::make_shared<ViewController>();
  otherWindow.setRootViewController(other);
  auto blurred = alert();
  blurred->showAlertWithBlurOnViewWithStyle(presenter_.get(), 0);
  drainEvents();
  ASSERT_EQ(presenter_->view()->backgroundColor(), QColor(Qt::transparent));
  auto sheet = alert();
  other->presentViewControllerAnimatedCompletion(sheet, false);
  drainEvents();
  tapAndSettle(sheet);
  EXPECT_EQ(presenter_->view()->backgroundColor(), kPresenterColor);
  presenter_->view()->setBackgroundColor(Qt::yellow);
  tapAndSettle(blurred);
  EXPECT_TRUE(blurs(presenter_->view()).empty()) << "its own blur view still goes";
  EXPECT_EQ(presenter_->view()->backgroundColor(), QColor(Qt::yellow));
}

}  // namespace
