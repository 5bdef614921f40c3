/*
 * Sets up the welcome screen. The constructor registers the button action under
 * "nextButtonPushed". viewDidLoad styles the "nextButton" outlet when it exists, and
 * viewWillAppear hides both navigation bars. The action pushes the "termsConditionsVC" screen onto
 * the navigation stack.
 */
#include "WelcomeViewController.h"

#include "AppDelegate.h"
#include "Controls.h"
#include "NavigationController.h"

namespace lumavex {

WelcomeViewController::WelcomeViewController() {
  defineAction("nextButtonPushed", [this] { nextButtonPushed(); });
}

Button* WelcomeViewController::nextButton() { return outlet<Button>("nextButton"); }

void WelcomeViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  if (Button* button = nextButton()) {
    setBackgroundColor(button, view()->tintColor());
    button->setTitleColorForNormalState(Qt::white);
    setCornerRadius(button, 10, true);
  }
}

void WelcomeViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (NavigationController* navigation = navigationController()) {
    navigation->setToolbarHiddenAnimated(true, animated);
    navigation->setNavigationBarHiddenAnimated(true, animated);
  }
}

void WelcomeViewController::nextButtonPushed() {
  auto terms = AppDelegate::viewControllerWithIdentifier(QStringLiteral("termsConditionsVC"));
  // Nothing is pushed when the screen has no navigation controller or the identifier yields no
  // screen, so the button then does nothing.
  if (NavigationController* navigation = navigationController(); navigation && terms) {
    navigation->pushViewControllerAnimated(terms, true);
  }
}

}  // namespace lumavex
