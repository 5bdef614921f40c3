#include "AlertController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "Controls.h"
#include "VisualEffectView.h"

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

AlertController::~AlertController() = default;

void AlertController::setTitle(const QString& title) {
  alertTitle_ = title;
  rebuild();
}

void AlertController::setMessage(const QString& message) {
  message_ = message;
  rebuild();
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
  if (!action) return;
  actions_.push_back(std::move(action));
  rebuild();
}

void AlertController::addTextFieldWithConfigurationHandler(std::function<void(TextField&)> configure) {
  if (style_ != AlertControllerStyle::Alert) {
    std::fprintf(stderr, "ui: text fields can only be added to an alert\n");
    return;
  }
  loadViewIfNeeded();
  auto* field = new TextField(view());
  textFields_.emplace_back(field);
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
  if (key != QLatin1String("contentViewController")) return false;
  const auto* controller = std::any_cast<std::shared_ptr<ViewController>>(&value);
  if (!controller) return false;
  if (content_ && content_->isViewLoaded()) content_->view()->setParent(nullptr);
  content_ = *controller;
  rebuild();
  return true;
}

bool AlertController::tapActionWithTitle(const QString& title) {
  for (const auto& action : actions_) {
    if (action->title() == title && action->isEnabled()) {
      if (!presentingViewController() || tapping_) return false;
      tap(action);
      return true;
    }
  }
  return false;
}

void AlertController::tap(const std::shared_ptr<AlertAction>& action) {
  tapping_ = true;
  std::shared_ptr<AlertController> self = std::static_pointer_cast<AlertController>(shared_from_this());
  dismissViewControllerAnimatedCompletion(true, [self, action] {
    self->tapping_ = false;
    action->runHandler();
  });
}

void AlertController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  previousFocus_ = QApplication::focusWidget();
}

void AlertController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  const std::vector<TextField*> fields = textFields();
  if (!fields.empty()) {
    fields.front()->setFocus(Qt::OtherFocusReason);
  } else if (preferredButton_) {
    preferredButton_->setFocus(Qt::OtherFocusReason);
  }
}

void AlertController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  if (previousFocus_ && previousFocus_->isVisible()) previousFocus_->setFocus(Qt::OtherFocusReason);
  previousFocus_ = nullptr;
}

bool AlertController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    for (const auto& action : actions_) {
      if (action->style() == AlertActionStyle::Cancel && action->isEnabled()) {
        if (presentingViewController() && !tapping_) tap(action);
        return true;
      }
    }
  }
  return ViewController::eventFilter(watched, event);
}

void AlertController::loadView() {
  auto* root = new View;
  root->installEventFilter(this);
  root->setBackgroundColor(root->palette().color(QPalette::Window));
  setCornerRadius(root, 13, true);
  root->setAutoFillBackground(true);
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
      const bool kept = w->property("lumavexAlertKeep").toBool();
      if (!kept) w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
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
    contentView->setParent(root);
    contentView->setMinimumHeight(44);
    layout->addWidget(contentView);
    contentView->show();
  }
  // Actions: side by side for an alert with two, else one per line; an action sheet keeps its
  // cancel action last.
  std::vector<std::shared_ptr<AlertAction>> ordered = actions_;
  if (style_ == AlertControllerStyle::ActionSheet) {
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const auto& a) { return a->style() != AlertActionStyle::Cancel; });
  }
  QBoxLayout* buttons = (style_ == AlertControllerStyle::Alert && ordered.size() == 2)
                            ? static_cast<QBoxLayout*>(new QHBoxLayout)
                            : static_cast<QBoxLayout*>(new QVBoxLayout);
  preferredButton_ = nullptr;
  for (const auto& action : ordered) {
    auto* button = new Button(action->title(), root);
    button->setObjectName(QStringLiteral("alertAction"));
    button->setFlat(true);
    button->setAutoDefault(true);  // Return taps the focused action
    if (action->isEnabled() && action->style() != AlertActionStyle::Cancel) preferredButton_ = button;
    button->setMinimumHeight(40);
    button->setEnabled(action->isEnabled());
    if (action->style() == AlertActionStyle::Destructive) setTintColor(button, QColor(255, 59, 48));
    if (action->style() == AlertActionStyle::Cancel) {
      QFont f = button->font();
      f.setBold(true);
      button->setFont(f);
    }
    std::weak_ptr<AlertAction> weakAction = action;
    QPointer<AlertController> self(this);
    QObject::connect(button, &QPushButton::clicked, button, [self, weakAction] {
      auto strong = weakAction.lock();
      if (self && strong && !self->tapping_ && self->presentingViewController()) self->tap(strong);
    });
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
  root->adjustSize();
}

}  // namespace lumavex
