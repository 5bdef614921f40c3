/*
 * Runs the recording screen: a name field, the settings and info buttons, the library row and the
 * support section. A name typed there is checked, stored in the user defaults and confirmed before
 * the guide screen is presented. Settings and the recordings library open only after fingerprint
 * authentication. The bar buttons and the keyboard follow the stored theme. On force-touch
 * hardware, the library and support rows also give previews, and a protected library gives an
 * alert that is shown rather than pushed when committed.
 */
#include "RecordViewController.h"

#include "AlertController.h"
#include "AppDelegate.h"
#include "Application.h"
#include "BarButtonItem.h"
#include "Controls.h"
#include "DarkTheme.h"
#include "FileManager.h"
#include "HapticTap.h"
#include "NavigationController.h"
#include "Paths.h"
#include "RecordingName.h"
#include "SettingsKeys.h"
#include "SupportPageViewController.h"
#include "UserDefaults.h"

namespace lumavex {

namespace {

// The blur style passed to every alert this screen shows.
constexpr int kExtraLightBlurStyle = 0;
const IndexPath kLibraryRow{1, 0};
// Any row of this section gives the support preview, but only its row 0 opens the page on
// selection.
constexpr int kSupportSection = 2;

// Turns a recording name into its movie's path in the documents folder, which is used to tell
// whether the name is already taken.
QString moviePathFor(const QString& name) {
  return QString::fromStdString(recordingMoviePath(documentsDirectory(), name.toStdString()));
}

bool fileExists(const QString& path) { return FileManager::fileExistsAtPath(path.toStdString()); }

}  // namespace

// Registers the three actions under names that the screen's controls refer to.
RecordViewController::RecordViewController() {
  defineAction("dismissKeyboard", [this] { dismissKeyboard(); });
  defineAction("showSettings", [this] { showSettings(); });
  defineAction("showInfo", [this] { showInfo(); });
}

TextField* RecordViewController::nameField() { return outlet<TextField>("nameField"); }

QImage RecordViewController::negativeImageFromImage(const QImage& image) { return lumavex::negativeImageFromImage(image); }

void RecordViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  // Previews are registered only on hardware that reports force touch as available.
  if (traitCollection().forceTouchCapability == ForceTouchCapability::Available) {
    registerForPreviewingWithDelegateSourceView(this, view());
  }
  applyThemeToBarButtons();
  // Dark separators are set here once; later theme changes rely on the base class's themeDidChange
  // for them.
  if (isDarkTheme()) invertSeparatorColor(*tableView());
}

void RecordViewController::themeDidChange() {
  TableViewController::themeDidChange();  // the separators too
  applyThemeToBarButtons();
}

void RecordViewController::applyThemeToBarButtons() {
  // Only the dark and light theme values change anything; any other stored value leaves the tints
  // and the keyboard as they are.
  const PropertyValue theme = UserDefaults::standardUserDefaults().objectForKey(kThemeValueKey);
  auto settings = barButtonItemOutlet("settingsButton");
  auto info = barButtonItemOutlet("infoButton");
  TextField* field = nameField();
  if (theme == PropertyValue(kDarkTheme)) {
    for (const auto& button : {settings, info}) {
      if (button) button->setTintColor(Qt::white);
    }
    if (field) field->setKeyboardAppearance(KeyboardAppearance::Dark);
  } else if (theme == PropertyValue(kLightTheme)) {
    // The default tint of the theme, not a colour an earlier theme left on the buttons.
    const QColor tint = Colors::systemTint();
    for (const auto& button : {settings, info}) {
      if (button) button->setTintColor(tint);
    }
    if (field) field->setKeyboardAppearance(KeyboardAppearance::Light);
  }
}

void RecordViewController::viewWillAppear(bool animated) {
  TableViewController::viewWillAppear(animated);
  TextField* field = nameField();
  // Each time the screen appears, the field starts empty again, unless the user is still typing in
  // it.
  if (field && !field->isEditing()) field->setText(QString());
}

// The field's Return action. A blank name skips straight to the final check. An unsafe name shows
// an error and stops. A free name is stored and then confirmed. In every case, the haptic tap
// comes exactly once.
void RecordViewController::dismissKeyboard() {
  TextField* field = nameField();
  const QString name = field ? field->text() : QString();
  // A name of nothing but white space counts as no name at all.
  if (!isBlankRecordingName(name.toStdString())) {
    // A name that would put the movie outside the documents folder is refused like a taken one.
    if (!isSafeRecordingName(name.toStdString())) {
      showErrorAlert(QStringLiteral("A recording cannot be named \"%1\"!").arg(name));
      hapticTap();
      return;
    }
    // With a movie already named "Demo", no confirmation appears here, and the check below shows
    // the "already is a recording" error instead.
    if (!fileExists(moviePathFor(name))) {
      UserDefaults& defaults = UserDefaults::standardUserDefaults();
      defaults.setObjectForKey(PropertyValue(name.toStdString()), kRecordingNameKey);
      // The name is stored before the confirmation is answered.
      defaults.synchronize();
      auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(
          QStringLiteral("Confirmation"),
          QStringLiteral("Are you sure you would like to continue with the recording named \"%1\"?").arg(name),
          AlertControllerStyle::Alert);
      alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("No"), AlertActionStyle::Destructive));
      // The alert holds only a weak pointer, so it does not keep this screen alive; if the screen
      // is gone, Yes does nothing.
      std::weak_ptr<ViewController> weakSelf = weak_from_this();
      alert->addAction(AlertAction::actionWithTitleStyleHandler(
          QStringLiteral("Yes"), AlertActionStyle::Default, [weakSelf](AlertAction&) {
            auto self = std::static_pointer_cast<RecordViewController>(weakSelf.lock());
            if (!self) return;
            if (TextField* field = self->nameField()) field->resignFirstResponder();
            // Yes first ends editing, so the keyboard is down before the guide screen is
            // presented.
            self->presentAirPlayController();
          }));
      alert->showAlertWithBlurOnViewWithStyle(this, kExtraLightBlurStyle);
    }
  }
  // Checked again from the field as it is now, whatever happened above.
  const QString current = field ? field->text() : QString();
  // The path is only built for a name that isSafeRecordingName accepts, so an unsafe name never
  // becomes a path here.
  if (isSafeRecordingName(current.toStdString()) && fileExists(moviePathFor(current))) {
    showErrorAlert(QStringLiteral("There already is a recording named \"%1\"!").arg(current));
  }
  hapticTap();
}

void RecordViewController::showErrorAlert(const QString& message) {
  auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(QStringLiteral("Error"), message,
                                                                             AlertControllerStyle::Alert);
  alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("OK"), AlertActionStyle::Cancel));
  alert->showAlertWithBlurOnViewWithStyle(this, kExtraLightBlurStyle);
}

// Presents the guide screen modally; an identifier that yields no controller means nothing is
// presented.
void RecordViewController::presentAirPlayController() {
  if (auto session = AppDelegate::viewControllerWithIdentifier(QStringLiteral("guideVC"))) {
    presentViewControllerAnimatedCompletion(session, true);
  }
}

// The info screen gets its own navigation controller, so its pushes happen inside the modal
// screen.
void RecordViewController::showInfo() {
  auto info = AppDelegate::viewControllerWithIdentifier(QStringLiteral("infoVC"));
  if (!info) return;
  auto navigation = std::make_shared<NavigationController>(info);
  hapticTap();
  presentViewControllerAnimatedCompletion(navigation, true);
}

void RecordViewController::showSettings() {
  auto settings = AppDelegate::viewControllerWithIdentifier(QStringLiteral("settingsVC"));
  if (!settings) return;
  auto navigation = std::make_shared<NavigationController>(settings);
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  // Presentation waits for the authentication's completion, and the haptic tap comes only then; a
  // screen released meanwhile presents nothing.
  AppDelegate::authenticateWithFingerprintUsingReasonCompletionBlock(
      QStringLiteral("Please authenticate to change your settings."), [weakSelf, navigation] {
        auto self = weakSelf.lock();
        if (!self) return;
        hapticTap();
        self->presentViewControllerAnimatedCompletion(navigation, true);
      });
}

// The support page takes this screen's bar tint, and in the dark theme white controls, so it
// matches whether it is pushed or previewed.
std::shared_ptr<ViewController> RecordViewController::supportSafariVC() {
  auto page = std::make_shared<SupportPageViewController>();
  if (NavigationController* navigation = navigationController()) {
    page->setPreferredBarTintColor(navigation->navigationBar()->barTintColor());
  }
  if (UserDefaults::standardUserDefaults().objectForKey(kThemeValueKey) == PropertyValue(kDarkTheme)) {
    page->setPreferredControlTintColor(Qt::white);
  }
  return page;
}

void RecordViewController::tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
  // The base class handles the selection first; the row is deselected, animated, whatever this
  // method does.
  TableViewController::tableViewDidSelectRowAtIndexPath(tableView, indexPath);
  if (indexPath == kLibraryRow) {
    // The recordings screen is looked up before authentication; if it is missing, nothing is
    // pushed even after authentication succeeds.
    auto recordings = AppDelegate::viewControllerWithIdentifier(QStringLiteral("recordingsVC"));
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    AppDelegate::authenticateWithFingerprintUsingReasonCompletionBlock(
        QStringLiteral("Please authenticate to view your recordings."), [weakSelf, recordings] {
          auto self = weakSelf.lock();
          if (!self || !recordings) return;
          if (NavigationController* navigation = self->navigationController()) {
            navigation->pushViewControllerAnimated(recordings, true);
          }
        });
  } else if (indexPath == IndexPath{kSupportSection, 0}) {
    if (NavigationController* navigation = navigationController()) {
      navigation->pushViewControllerAnimated(supportSafariVC(), true);
    }
  }
  tableView.deselectRowAtIndexPathAnimated(indexPath, true);
}

void RecordViewController::tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell,
                                                                     IndexPath indexPath) {
  TableViewController::tableViewWillDisplayCellForRowAtIndexPath(tableView, cell, indexPath);
  applyDarkThemeCellStyling(tableView, cell);
}

// Called on a force press. A point outside every row gives no preview; any other row gets the
// source rect even if no preview comes back for it.
std::shared_ptr<ViewController> RecordViewController::previewingContextViewControllerForLocation(
    PreviewingContext& context, QPoint location) {
  TableView* table = tableView();
  const std::optional<IndexPath> indexPath = table->indexPathForRowAtPoint(location);
  if (!indexPath) return nullptr;
  std::shared_ptr<ViewController> preview;
  if (*indexPath == kLibraryRow) {
    // With the protect switch on, an alert stands in for the preview, so the library cannot be
    // seen without authentication.
    if (UserDefaults::standardUserDefaults().boolForKey(kProtectSwitchKey)) {
      auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(
          QStringLiteral("Protected"),
          QStringLiteral("Your recordings are protected with Touch ID. Therefore, you cannot preview them."),
          AlertControllerStyle::Alert);
      alert->addAction(AlertAction::actionWithTitleStyleHandler(QStringLiteral("OK"), AlertActionStyle::Cancel));
      return alert;
    }
    preview = AppDelegate::viewControllerWithIdentifier(QStringLiteral("recordingsVC"));
  } else if (indexPath->section == kSupportSection) {
    preview = supportSafariVC();
  }
  context.setSourceRect(table->rectForRowAtIndexPath(*indexPath));
  return preview;
}

void RecordViewController::previewingContextCommitViewController(PreviewingContext&,
                                                                 std::shared_ptr<ViewController> controller) {
  if (!controller) return;
  // An alert (the "Protected" preview) cannot join a navigation stack: it is shown as an alert.
  if (auto alert = std::dynamic_pointer_cast<AlertController>(controller)) {
    alert->showAlertWithBlurOnViewWithStyle(this, kExtraLightBlurStyle);
    return;
  }
  if (NavigationController* navigation = navigationController()) navigation->pushViewControllerAnimated(controller, true);
}

}  // namespace lumavex
