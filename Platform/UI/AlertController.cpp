/*
 * Builds and runs an alert or action sheet. The title, message, text fields, optional content view
 * and one button per action sit in a vertical layout, and rebuild() makes that layout again after
 * each change once the view is loaded. Every tap goes through tap(), whether it comes from a
 * button click, tapActionWithTitle or a key caught by the application-wide event filter. tap()
 * sets tapping_, dismisses the controller and runs the action's handler in the dismissal's
 * completion. viewDidAppear installs the filter and moves the focus into the alert;
 * viewDidDisappear removes the filter and gives the focus back. keyboardAction picks both the
 * button that gets the first focus and what Return and Escape tap.
 */
#include "AlertController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "Controls.h"
#include "Log.h"
#include "VisualEffectView.h"

constexpr lumavex::Log kLog{"ui"};

namespace lumavex {

std::shared_ptr<AlertAction> AlertAction::actionWithTitleStyleHandler(QString title, AlertActionStyle style,
                                                                     Handler handler) {
  return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
}

AlertAction::AlertAction(QString title, AlertActionStyle style, Handler handler)
    : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

std::shared_ptr<AlertController> AlertController::alertControllerWithTitleMessagePreferredStyle(
    QString title, QString message, AlertControllerStyle style) {
  return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

AlertController::AlertController(QString title, QString message, AlertControllerStyle style)
    : alertTitle_(std::move(title)), message_(std::move(message)), style_(style) {}

// The application-wide filter must not outlive the controller, so it is removed here as well as on
// disappearance; stopKeyWatch does nothing when no filter is installed.
AlertController::~AlertController() { stopKeyWatch(); }

void AlertController::setTitle(const QString& title) {
  alertTitle_ = title;
  // rebuild returns at once while the view is unloaded, and loadView rebuilds later, so setters
  // may be called before the view exists.
  rebuild();
}

void AlertController::setMessage(const QString& message) {
  message_ = message;
  rebuild();
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
  // A null action is dropped, so actions_ never holds null and the loops over it dereference each
  // entry without a check.
  if (!action) return;
  actions_.push_back(std::move(action));
  rebuild();
}

void AlertController::addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure) {
  if (style_ != AlertControllerStyle::Alert) {
    kLog("text fields can only be added to an alert");
    return;
  }
  // The field is parented to the alert's view, so the view must exist first; the rebuild below is
  // what places the new field.
  loadViewIfNeeded();
  auto* field = new TextField(view());
  // Each QPointer becomes null if its field is deleted; textFields and rebuild skip those entries.
  textFields_.emplace_back(field);
  // The handler runs before the rebuild, so whatever it sets on the field is already in place when
  // the field is laid out.
  if (configure) configure(*field);
  rebuild();
}

std::vector<TextField*> AlertController::textFields() {
  std::vector<TextField*> fields;
  for (const auto& f : textFields_) {
    if (f) fields.push_back(f.data());
  }
  return fields;
}

bool AlertController::setValueForKey(const std::any& value, const QString& key) {
  // Only this key is handled; another key, or a value not holding a
  // std::shared_ptr<ViewController>, returns false and changes nothing.
  if (key != QLatin1String("contentViewController")) return false;
  const auto* controller = std::any_cast<std::shared_ptr<ViewController>>(&value);
  if (!controller) return false;
  // The old content view carries the keep property, so rebuild would neither delete it nor lay it
  // out again; detaching it here takes it out of the alert's root.
  if (content_ && content_->isViewLoaded()) content_->view()->setParent(nullptr);
  content_ = *controller;
  rebuild();
  return true;
}

bool AlertController::tapActionWithTitle(const QString& title) {
  for (const auto& action : actions_) {
    if (action->title() == title && action->isEnabled()) {
      // The first enabled match decides: if the alert is not presented or a tap is under way, the
      // result is false even when a later action has the same title.
      if (!presentingViewController() || tapping_) return false;
      tap(action);
      return true;
    }
  }
  return false;
}

void AlertController::tap(const std::shared_ptr<AlertAction>& action) {
  tapping_ = true;
  // shared_from_this needs the controller to be owned by a shared_ptr, as the factory makes it;
  // the completion's copy keeps the controller alive until the dismissal completes.
  std::shared_ptr<AlertController> self = std::static_pointer_cast<AlertController>(shared_from_this());
  dismissViewControllerAnimatedCompletion(true, [self, action] {
    // tapping_ is cleared before the handler runs; while it is set, clicks, keys and
    // tapActionWithTitle are all refused.
    self->tapping_ = false;
    action->runHandler();
  });
}

void AlertController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // The widget focused before the alert takes the focus is recorded here, to be handed back in
  // viewDidDisappear.
  previousFocus_ = QApplication::focusWidget();
}

void AlertController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // The keys are watched application-wide while the alert is up, so Return and Escape reach it
  // wherever the focus is (a click elsewhere in the window, a focus the desktop never gave).
  if (!keyWatch_) {
    // keyWatch_ keeps a second appearance from installing the filter twice; stopKeyWatch clears
    // it.
    QApplication::instance()->installEventFilter(this);
    keyWatch_ = true;
  }
  // A text field is preferred over any button so typing goes straight into the first field;
  // preferredButton_ comes from rebuild, which asks keyboardAction for Return.
  const std::vector<TextField*> fields = textFields();
  if (!fields.empty()) {
    fields.front()->setFocus(Qt::OtherFocusReason);
  } else if (preferredButton_) {
    preferredButton_->setFocus(Qt::OtherFocusReason);
  }
}

void AlertController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  stopKeyWatch();
  // The focus goes back only if that widget still exists and is visible; QPointer turns a deleted
  // widget into null.
  if (previousFocus_ && previousFocus_->isVisible()) previousFocus_->setFocus(Qt::OtherFocusReason);
  previousFocus_ = nullptr;
}

void AlertController::stopKeyWatch() {
  if (!keyWatch_) return;
  QApplication::instance()->removeEventFilter(this);
  keyWatch_ = false;
}

std::shared_ptr<AlertAction> AlertController::keyboardAction(int key) const {
  std::vector<std::shared_ptr<AlertAction>> enabled;
  for (const auto& action : actions_) {
    if (action->isEnabled()) enabled.push_back(action);
  }
  // Disabled actions are never chosen; with none enabled, no key taps anything.
  if (enabled.empty()) return nullptr;
  if (actions_.size() == 1) return enabled.front();  // an alert's only action answers both keys
  if (key == Qt::Key_Escape) {
    for (const auto& action : enabled) {
      if (action->style() == AlertActionStyle::Cancel) return action;
    }
    // A question without a cancel action (No / Yes) puts its refusal first.
    return enabled.front();
  }
  // The preferred action: the last enabled one that is neither of the cancel nor of the
  // destructive style; a destructive one only when nothing else but cancelling is offered.
  for (auto it = enabled.rbegin(); it != enabled.rend(); ++it) {
    // Example: Cancel, Delete (destructive) and Save (default), all enabled: Escape picks Cancel
    // and Return picks Save. With only Cancel and Delete, this loop finds nothing and the next one
    // returns Delete.
    if ((*it)->style() == AlertActionStyle::Default) return *it;
  }
  for (auto it = enabled.rbegin(); it != enabled.rend(); ++it) {
    if ((*it)->style() != AlertActionStyle::Cancel) return *it;
  }
  // Reached when there are several actions and every enabled one has the cancel style; Return then
  // has no preferred action.
  return nullptr;
}

bool AlertController::eventFilter(QObject* watched, QEvent* event) {
  // Only key presses are examined, and only once the alert's view exists; everything else goes to
  // the base class.
  if (event->type() != QEvent::KeyPress || !isViewLoaded()) return ViewController::eventFilter(watched, event);
  auto* target = qobject_cast<QWidget*>(watched);
  // Only keys meant for this alert's window, and only while it is the topmost presentation.
  if (!target || target->window() != view()->window() || presentedViewController() || !presentingViewController() ||
      tapping_) {
    return ViewController::eventFilter(watched, event);
  }
  const int key = static_cast<QKeyEvent*>(event)->key();
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    // The focus goes round the alert's own controls; the screen behind it is out of reach.
    QList<QWidget*> chain;
    // The chain is every visible, enabled descendant of the alert's view that accepts Tab focus,
    // in findChildren order.
    for (QWidget* w : view()->findChildren<QWidget*>()) {
      if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain.push_back(w);
    }
    // Tab is consumed even when nothing can take the focus, so the focus never moves to the screen
    // behind.
    if (chain.isEmpty()) return true;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    // Backtab steps by size − 1, which wraps round to one step back. Example with 3 controls and
    // the focus on index 0: Tab gives (0+1)%3 = 1 and Backtab gives (0+2)%3 = 2. A focus outside
    // the chain (index −1) goes to the first control.
    const qsizetype step = key == Qt::Key_Tab ? 1 : chain.size() - 1;
    chain[at < 0 ? 0 : (at + step) % chain.size()]->setFocus(key == Qt::Key_Tab ? Qt::TabFocusReason
                                                                                 : Qt::BacktabFocusReason);
    return true;
  }
  if (key != Qt::Key_Escape && key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) {
    return ViewController::eventFilter(watched, event);
  }
  std::shared_ptr<AlertAction> action;
  if (key != Qt::Key_Escape) {
    // Return and Space on one of the alert's buttons tap that button's action.
    if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
        button && view()->isAncestorOf(button)) {
      // buttonActions_ maps the buttons of the latest rebuild to their actions; a button not found
      // there gives a null action.
      action = buttonActions_.value(button).lock();
    }
    if (!action && key == Qt::Key_Space) return ViewController::eventFilter(watched, event);  // typed into a field
  }
  // Escape, and Return or Enter with no alert button focused, fall back to keyboardAction; a key
  // with nothing to tap is passed on.
  if (!action) action = keyboardAction(key);
  if (!action) return ViewController::eventFilter(watched, event);
  tap(action);
  // A handled key is consumed, so a focused auto-default button does not also fire its clicked
  // signal.
  return true;
}

void AlertController::loadView() {
  auto* root = new View;
  root->setBackgroundColor(root->palette().color(QPalette::Window));
  setCornerRadius(root, 13, true);
  root->setAutoFillBackground(true);
  // rebuild casts root->layout() to QVBoxLayout, so the layout created here must stay a vertical
  // one.
  new QVBoxLayout(root);
  setView(root);
  rebuild();
}

void AlertController::rebuild() {
  if (!isViewLoaded()) return;
  View* root = view();
  auto* layout = static_cast<QVBoxLayout*>(root->layout());
  // Text fields and the content view are kept; everything else is made again.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Widgets marked to be kept (the text fields and the content view) are only taken out of the
      // layout, not deleted; they are added back further down.
      const bool kept = w->property("lumavexAlertKeep").toBool();
      if (!kept) w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      // The nested button row is emptied and its buttons deleted; the row layout itself goes when
      // its item is deleted below.
      while (QLayoutItem* innerItem = inner->takeAt(0)) {
        if (innerItem->widget()) innerItem->widget()->deleteLater();
        delete innerItem;
      }
    }
    delete item;
  }
  layout->setContentsMargins(16, 16, 16, 8);
  layout->setSpacing(8);
  if (!alertTitle_.isEmpty()) {
    auto* title = new Label(alertTitle_, root);
    title->setObjectName(QStringLiteral("alertTitle"));
    // The title's font is one point above the label's current size.
    title->setFontSize(title->font().pointSizeF() + 1, true);
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);
  }
  if (!message_.isEmpty()) {
    auto* message = new Label(message_, root);
    message->setObjectName(QStringLiteral("alertMessage"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    layout->addWidget(message);
  }
  for (const auto& field : textFields_) {
    if (!field) continue;
    field->setProperty("lumavexAlertKeep", true);
    layout->addWidget(field);
  }
  if (content_) {
    QWidget* contentView = content_->view();
    contentView->setProperty("lumavexAlertKeep", true);
    // Reparenting hides a widget in Qt, which is why show() is called after addWidget.
    contentView->setParent(root);
    contentView->setMinimumHeight(44);
    layout->addWidget(contentView);
    contentView->show();
  }
  // Actions: side by side for an alert with two, else one per line; an action sheet keeps its
  // cancel action last.
  std::vector<std::shared_ptr<AlertAction>> ordered = actions_;
  if (style_ == AlertControllerStyle::ActionSheet) {
    // Cancel-style actions move to the end, and both groups keep the order they were added in.
    // Example: Cancel, Share, Delete becomes Share, Delete, Cancel.
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const auto& a) { return a->style() != AlertActionStyle::Cancel; });
  }
  // The count includes disabled actions. Example: an alert with OK and Cancel gets one row, while
  // an alert with three actions, or any action sheet, stacks its buttons.
  QBoxLayout* buttons = (style_ == AlertControllerStyle::Alert && ordered.size() == 2)
                            ? static_cast<QBoxLayout*>(new QHBoxLayout)
                            : static_cast<QBoxLayout*>(new QVBoxLayout);
  // Both are cleared because the buttons they refer to are being replaced; the preferred button is
  // the one Return would tap.
  preferredButton_ = nullptr;
  buttonActions_.clear();
  const std::shared_ptr<AlertAction> preferred = keyboardAction(Qt::Key_Return);
  for (const auto& action : ordered) {
    auto* button = new Button(action->title(), root);
    button->setObjectName(QStringLiteral("alertAction"));
    button->setFlat(true);
    button->setAutoDefault(true);  // Return taps the focused action
    if (action == preferred) preferredButton_ = button;
    button->setMinimumHeight(40);
    button->setEnabled(action->isEnabled());
    if (action->style() == AlertActionStyle::Destructive) setTintColor(button, QColor(255, 59, 48));
    if (action->style() == AlertActionStyle::Cancel) {
      QFont f = button->font();
      f.setBold(true);
      button->setFont(f);
    }
    // The map and the click handler hold the action weakly and the controller through a QPointer,
    // so a button keeps neither of them alive.
    std::weak_ptr<AlertAction> weakAction = action;
    buttonActions_.insert(button, weakAction);
    QPointer<AlertController> self(this);
    QObject::connect(button, &QPushButton::clicked, button, [self, weakAction] {
      auto strong = weakAction.lock();
      // A click is ignored while a tap is running or while the alert is not presented, the same
      // conditions that tapActionWithTitle and the event filter check.
      if (self && strong && !self->tapping_ && self->presentingViewController()) self->tap(strong);
    });
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
  root->adjustSize();
}

}  // namespace lumavex
