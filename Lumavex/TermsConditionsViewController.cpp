/*
 * Shows the terms screen as a table controller with a black toolbar and black background, and
 * handles its two toolbar buttons. Disagree shows an alert with only OK and logs "No". Agree asks
 * for confirmation in an alert and logs "Yes". If the user confirms, it stores the current time in
 * user defaults, dismisses the screen, and then presents the permission prompt from the
 * application's root view controller. Both handlers can be reached from the toolbar buttons built
 * in viewDidLoad and from the actions registered by name in the constructor.
 */
#include "TermsConditionsViewController.h"

#include <QGraphicsOpacityEffect>
#include <chrono>

#include "AlertController.h"
#include "Analytics.h"
#include "Application.h"
#include "Controls.h"
#include "NavigationController.h"
#include "PermissionPrompt.h"
#include "SettingsKeys.h"
#include "TableView.h"
#include "UserDefaults.h"

namespace lumavex {

namespace {

constexpr int kDarkBlurStyle = 2;

// Sends one analytics event per button press, with the answer under the "Yes/No" parameter.
void logAgreement(const char* answer) {
  Analytics::shared().logEvent("Agreed to Terms and Conditions", {{"Yes/No", answer}});
}

}  // namespace

// Registers both handlers under their method names, so they can be triggered by name as well as
// from the toolbar buttons made in viewDidLoad.
TermsConditionsViewController::TermsConditionsViewController() {
  defineAction("disagreeToTerms", [this] { disagreeToTerms(); });
  defineAction("dismissTermsConditions", [this] { dismissTermsConditions(); });
}

void TermsConditionsViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  auto disagree = std::make_shared<BarButtonItem>(QStringLiteral("Disagree"), BarButtonItemStyle::Plain,
                                                  [this] { disagreeToTerms(); });
  auto agree = std::make_shared<BarButtonItem>(QStringLiteral("Agree"), BarButtonItemStyle::Done,
                                               [this] { dismissTermsConditions(); });
  disagree->setTintColor(Qt::white);
  agree->setTintColor(Qt::white);
  // Disagree goes on the left and Agree on the right, with the flexible space between them; they
  // are set without animation because the view is still loading.
  setToolbarItemsAnimated({disagree, BarButtonItem::flexibleSpace(), agree}, false);
  if (NavigationController* navigation = navigationController()) navigation->toolbar()->setBarTintColor(Qt::black);
  tableView()->setBackgroundColor(Qt::black);
}

void TermsConditionsViewController::viewWillAppear(bool animated) {
  TableViewController::viewWillAppear(animated);
  if (NavigationController* navigation = navigationController()) {
    // The toolbar's tint is set here too: the screen may have loaded before it was pushed.
    navigation->toolbar()->setBarTintColor(Qt::black);
    navigation->setToolbarHiddenAnimated(false, animated);
    navigation->setNavigationBarHiddenAnimated(false, animated);
  }
}

void TermsConditionsViewController::tableViewWillDisplayFooterViewForSection(TableView& tableView,
                                                                             TableViewHeaderFooterView& footer,
                                                                             int section) {
  TableViewController::tableViewWillDisplayFooterViewForSection(tableView, footer, section);
  // Only the first section's footer is restyled, with white text at 70% opacity on the black
  // table.
  if (section != 0) return;
  Label* label = footer.textLabel();
  label->setTextColor(Qt::white);
  // The label is the effect's parent, and setting a new effect on a label deletes the one already
  // installed, so repeated displays don't pile up effects.
  auto* opacity = new QGraphicsOpacityEffect(label);
  opacity->setOpacity(0.7);
  label->setGraphicsEffect(opacity);
}

// The alert's only button is OK, which just closes it, so the terms screen stays up; each press
// logs "No".
void TermsConditionsViewController::disagreeToTerms() {
  auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(
      QStringLiteral("Terms and Conditions"),
      QStringLiteral("You must agree to the Lumavex terms and conditions before you can use this applicaiton."),
      AlertControllerStyle::Alert);
  alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("OK"), AlertActionStyle::Cancel));
  alert->showAlertWithBlurOnViewWithStyle(this, kDarkBlurStyle);
  logAgreement("No");
}

void TermsConditionsViewController::dismissTermsConditions() {
  auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(
      QStringLiteral("Terms and Conditions"),
      QStringLiteral("I agree to the Lumavex terms and conditions, and have read through them."),
      AlertControllerStyle::Alert);
  alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("Cancel"), AlertActionStyle::Destructive));
  // The alert's handler may run after this screen has been destroyed, so it holds only a weak
  // reference and returns without storing anything if the lock fails.
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  alert->addAction(AlertAction::actionWithTitleStyleHandler(
      QStringLiteral("Agree"), AlertActionStyle::Default, [weakSelf](AlertAction&) {
        auto self = weakSelf.lock();
        if (!self) return;
        UserDefaults& defaults = UserDefaults::standardUserDefaults();
        // The current time is stored under the welcome-screen key and flushed with synchronize
        // before the screen is dismissed.
        defaults.setObjectForKey(PropertyValue(std::chrono::system_clock::now()), kShowedWelcomeScreenKey);
        defaults.synchronize();
        // The prompt appears only after the dismissal animation finishes, and from the root view
        // controller, because this screen is gone by then.
        self->dismissViewControllerAnimatedCompletion(true, [] { showPermissionPrompt(); });
      }));
  alert->showAlertWithBlurOnViewWithStyle(this, kDarkBlurStyle);
  // This is logged as soon as the confirmation alert is shown, before the user picks Cancel or
  // Agree.
  logAgreement("Yes");
}

// Builds the prompt with a 12-point body font and two permissions, each with a one-space
// description; nothing is shown when the application has no root view controller.
void showPermissionPrompt() {
  auto prompt = std::make_shared<PermissionPrompt>();
  prompt->setHeaderText(QStringLiteral("Hey there!"));
  QFont body = prompt->bodyFont();
  body.setPointSizeF(12);
  prompt->setBodyFont(body);
  prompt->setBodyText(QStringLiteral("Please give Lumavex access to your microphone and camera roll."));
  prompt->addPermission(PermissionType::Microphone, QStringLiteral(" "));
  prompt->addPermission(PermissionType::PhotoLibrary, QStringLiteral(" "));
  // A close button of zero size: the prompt offers none.
  prompt->setCloseButtonSize(QSize(0, 0));
  if (auto root = Application::sharedApplication().rootViewController()) prompt->show(*root);
}

}  // namespace lumavex
