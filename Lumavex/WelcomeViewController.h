// WelcomeViewController ("welcomeVC"): the first screen of the first-run flow, with one button
// that leads on to the terms. Main thread only.
#pragma once

#include "ViewController.h"

namespace lumavex {

class Button;

class WelcomeViewController : public ViewController {
 public:
  WelcomeViewController();

  Button* nextButton();
  // Pushes the terms screen ("termsConditionsVC").
  void nextButtonPushed();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
};

}  // namespace lumavex
