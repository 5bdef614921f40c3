// AlertController: alerts and action sheets. An alert has a title, a message, actions in the
// order they were added (default, cancel or destructive style, each with an optional handler),
// text fields, and optionally a content view controller set under the key
// "contentViewController". It is presented as an overlay: the presenter stays on screen.
// Main thread only.
//
// Tapping an action (a click, or tapActionWithTitle in tests) dismisses the alert; the
// action's handler runs once the dismissal has completed, from the event loop. From the
// keyboard: while the alert is up it holds the focus (its first text field, else its preferred
// action: the last enabled action of the default style, else the last that is not of the cancel
// style); Return taps the focused action (else the preferred one), Escape the cancel action
// (else, in a question without one, its first action: the refusal), and an alert with a single
// action answers both keys with it; Tab and Shift+Tab go round the alert's own controls and
// Space taps the focused button. The focus goes back where it was afterwards.
//
// The blur helper: showAlertWithBlurOnViewWithStyle lays a blur over the presenter's root
// view while the alert is up when the user setting "blurredAlerts" is on; the clean-up in
// viewWillDisappear runs for every alert controller (see AlertController+Blur.cpp).
#pragma once

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>

#include <any>
#include <functional>
#include <memory>
#include <vector>

#include "ViewController.h"

namespace lumavex {

class TextField;
class VisualEffectView;

enum class AlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

class AlertController;

class AlertAction {
 public:
  using Handler = std::function<void(AlertAction&)>;
  static std::shared_ptr<AlertAction> actionWithTitleStyleHandler(QString title, AlertActionStyle style,
                                                                 Handler handler = {});
  AlertAction(QString title, AlertActionStyle style, Handler handler);

  const QString& title() const { return title_; }
  AlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool hasHandler() const { return static_cast<bool>(handler_); }
  void runHandler() {
    if (handler_) handler_(*this);
  }

 private:
  QString title_;
  AlertActionStyle style_;
  bool enabled_ = true;
  Handler handler_;
};

// Where an action sheet points on a large screen: a view and a rectangle in it, or a bar button.
struct PopoverPresentationController {
  QPointer<QWidget> sourceView;
  QRect sourceRect;
  std::weak_ptr<BarButtonItem> barButtonItem;
};

class AlertController : public ViewController {
 public:
  static std::shared_ptr<AlertController> alertControllerWithTitleMessagePreferredStyle(QString title, QString message,
                                                                                       AlertControllerStyle style);
  AlertController(QString title, QString message, AlertControllerStyle style);
  ~AlertController() override;

  QString title() const { return alertTitle_; }
  void setTitle(const QString& title);
  QString message() const { return message_; }
  void setMessage(const QString& message);
  AlertControllerStyle preferredStyle() const { return style_; }

  void addAction(std::shared_ptr<AlertAction> action);
  const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
  // Alerts only (action sheets have no text fields, as on the phone).
  void addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure = {});
  std::vector<TextField*> textFields();

  // Key-value coding for the one key the screens use: "contentViewController" with a
  // std::shared_ptr<ViewController>. False (nothing changed) for other keys or values.
  bool setValueForKey(const std::any& value, const QString& key);
  const std::shared_ptr<ViewController>& contentViewController() const { return content_; }

  PopoverPresentationController& popoverPresentationController() { return popover_; }

  // Taps the first enabled action with this title: the alert is dismissed, then the handler
  // runs. False when there is no such action or the alert is not presented.
  bool tapActionWithTitle(const QString& title);

  bool presentsAsOverlay() const override { return true; }

  // The blur helper (AlertController+Blur.cpp). The presenter must be owned by a shared_ptr.
  void showAlertWithBlurOnViewWithStyle(ViewController* presenter, int blurStyle);
  // The associated blur view slot (not owning: the presenter's root view owns the blur view,
  // and the slot empties itself when that view is deleted).
  VisualEffectView* blurredLightView() const;
  void setBlurredLightView(VisualEffectView* view);

  // Runs the blur clean-up after the inherited behaviour.
  void viewWillDisappear(bool animated) override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 protected:
  void loadView() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tap(const std::shared_ptr<AlertAction>& action);
  void rebuild();
  void stopKeyWatch();
  // The action a key taps (see above). Null when the key has nothing to tap.
  std::shared_ptr<AlertAction> keyboardAction(int key) const;

  QString alertTitle_;
  QString message_;
  AlertControllerStyle style_;
  std::vector<std::shared_ptr<AlertAction>> actions_;
  std::vector<std::function<void(TextField&)>> textFieldConfigurations_;
  std::vector<QPointer<TextField>> textFields_;
  std::shared_ptr<ViewController> content_;
  PopoverPresentationController popover_;
  QPointer<VisualEffectView> blurredLightView_;
  QPointer<QWidget> preferredButton_;
  QPointer<QWidget> previousFocus_;
  QHash<QWidget*, std::weak_ptr<AlertAction>> buttonActions_;
  bool keyWatch_ = false;
  bool tapping_ = false;
};

}  // namespace lumavex
