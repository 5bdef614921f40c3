// The blur helper of alert controllers: every alert and action sheet of the application's own
// screens is shown through showAlertWithBlurOnViewWithStyle. With the user setting
// "blurredAlerts" on, a blur covers the presenting screen's root view while the alert is up.
//
// State: per alert, the blur view it laid (a non-owning slot that empties itself when the
// view goes); for the whole process, the presenter of the most recent blurred alert and the
// background colour its root view had before. One pair for the process: a second blurred
// presentation overwrites it. Main thread only.
#include <QPointer>

#include <memory>

#include "AlertController.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"
#include "VisualEffectView.h"

namespace lumavex {

namespace {
struct BlurredPresentation {
  std::shared_ptr<ViewController> presenter;  // strong, as the process-wide slot is
  QColor backgroundColor;
};

BlurredPresentation& processSlots() {
  static BlurredPresentation pair;
  return pair;
}
}  // namespace

VisualEffectView* AlertController::blurredLightView() const { return blurredLightView_.data(); }

void AlertController::setBlurredLightView(VisualEffectView* view) { blurredLightView_ = view; }

void AlertController::showAlertWithBlurOnViewWithStyle(ViewController* presenter, int blurStyle) {
  if (!presenter) return;
  std::shared_ptr<ViewController> strongPresenter = presenter->shared_from_this();
  if (UserDefaults::standardUserDefaults().boolForKey(kBlurredAlertsKey)) {
    View* root = presenter->view();
    BlurredPresentation& pair = processSlots();
    pair.presenter = strongPresenter;
    pair.backgroundColor = root->backgroundColor();
    root->setBackgroundColor(QColor(Qt::transparent));
    auto* blur = new VisualEffectView(static_cast<BlurEffectStyle>(blurStyle), root);
    blur->setGeometry(root->rect());
    blur->setWindowOpacity(1.0);
    blur->setAutoresizesWithParent(true);
    root->addSubview(blur);
    setBlurredLightView(blur);
  }
  presenter->presentViewControllerAnimatedCompletion(shared_from_this(), true, nullptr);
  // A presenter that already presents something refuses the alert. Its viewWillDisappear would
  // then never come, and the presenter would stay blurred and see-through for good: undo now.
  if (blurredLightView() && !presentingViewController()) {
    removeFromSuperview(blurredLightView());
    BlurredPresentation& pair = processSlots();
    if (pair.presenter) pair.presenter->view()->setBackgroundColor(pair.backgroundColor);
    setBlurredLightView(nullptr);
    pair.presenter.reset();
    pair.backgroundColor = QColor();
  }
}

void AlertController::viewWillDisappear(bool animated) {
  ViewController::viewWillDisappear(animated);
  if (!UserDefaults::standardUserDefaults().boolForKey(kBlurredAlertsKey)) return;
  removeFromSuperview(blurredLightView());
  BlurredPresentation& pair = processSlots();
  if (pair.presenter) pair.presenter->view()->setBackgroundColor(pair.backgroundColor);
  setBlurredLightView(nullptr);
  pair.presenter.reset();
  pair.backgroundColor = QColor();
}

}  // namespace lumavex
