/*
 * Builds the navigation bar, the toolbar and the navigation controller that drives both. The
 * controller keeps a stack of shared view controllers. Push, pop and setViewControllers change the
 * stack first and then call replaceTop, which sends appearance callbacks, swaps the shown view
 * through showTopView and rebuilds both bars through refreshBars. The bars and the content area
 * only exist after loadView, so stack changes made before then only update the stack and the
 * parent links. loadView then shows whatever the stack holds by then.
 */
#include "NavigationController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Controls.h"
#include "Log.h"

constexpr lumavex::Log kLog{"ui"};

namespace lumavex {

namespace {
// Pixel height of a plain bar. Large titles add kLargeTitleExtra below it, so a large-title bar is
// 84 pixels high.
constexpr int kBarHeight = 44;
constexpr int kLargeTitleExtra = 40;

// The click handler holds only a weak reference, so a click after the item is gone does nothing.
// Minimum width is the title's advance plus 16, but at least 44: a 20-pixel title gives 44, a
// 50-pixel title gives 66.
Button* makeBarButton(const std::shared_ptr<BarButtonItem>& item, QWidget* parent) {
  auto* button = new Button(item->title(), parent);
  button->setFlat(true);
  button->setMinimumHeight(32);
  button->setMinimumWidth(std::max(44, button->fontMetrics().horizontalAdvance(item->title()) + 16));
  std::weak_ptr<BarButtonItem> weak = item;
  QObject::connect(button, &QPushButton::clicked, button, [weak] {
    if (auto strong = weak.lock()) strong->trigger();
  });
  // The item is told its button so it can reach the widget shown for it.
  item->setWidget(button);
  return button;
}
}  // namespace

// One appearance for the whole process. Bars take it when built, and existing bars take it again
// only through applyAppearance.
NavigationBarAppearance& NavigationBar::appearance() {
  static NavigationBarAppearance shared;
  return shared;
}

NavigationBar::NavigationBar(QWidget* parent) : View(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(8, 0, 8, 0);
  outer->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  row->setContentsMargins(0, 6, 0, 6);
  back_ = new Button(QStringLiteral("Back"), this);
  back_->setFlat(true);
  back_->hide();
  left_ = new QHBoxLayout;
  right_ = new QHBoxLayout;
  title_ = new Label(QString(), this);
  title_->setAlignment(Qt::AlignCenter);
  QFont f = title_->font();
  f.setBold(true);
  title_->setFont(f);
  row->addWidget(back_);
  row->addLayout(left_);
  row->addStretch(1);
  row->addLayout(right_);
  outer->addLayout(row);
  outer->addStretch(1);
  // The title is not in any layout: layoutSubviews places it over the button row by geometry. It
  // passes mouse events through so the buttons under it still get clicks.
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedHeight(kBarHeight);
  applyAppearance();
}

void NavigationBar::applyAppearance() {
  const NavigationBarAppearance& defaults = appearance();
  setBarTintColor(defaults.barTintColor);
  titleColor_ = defaults.titleColor;
  largeTitleColor_ = defaults.largeTitleColor;
  setTintColor(defaults.tintColor);  // unset: the default tint of the theme
  setPrefersLargeTitles(defaults.prefersLargeTitles);
}

void NavigationBar::setBarTintColor(const QColor& color) {
  barTint_ = color;
  // The application's palette, not the bar's own: that holds the colour of the last theme.
  lumavex::setBackgroundColor(this, color.isValid() ? color : QApplication::palette(this).color(QPalette::Window));
}

void NavigationBar::setTitleColor(const QColor& color) {
  titleColor_ = color;
  applyTitleColor();
}

void NavigationBar::setLargeTitleColor(const QColor& color) {
  largeTitleColor_ = color;
  applyTitleColor();
}

void NavigationBar::applyTitleColor() {
  // The large-title colour applies only while large titles are on and that colour is valid.
  // Otherwise the title colour is used, and the palette's text colour when that is invalid too.
  const QColor color = prefersLargeTitles_ && largeTitleColor_.isValid() ? largeTitleColor_ : titleColor_;
  // The application's palette: the bar's own holds the colours of the theme it was made in.
  title_->setTextColor(color.isValid() ? color : QApplication::palette(this).color(QPalette::WindowText));
}

void NavigationBar::setPrefersLargeTitles(bool large) {
  prefersLargeTitles_ = large;
  QFont f = title_->font();
  // 20 points when large, else a default-constructed font's point size.
  f.setPointSizeF(large ? 20 : QFont().pointSizeF());
  title_->setFont(f);
  setFixedHeight(kBarHeight + (large ? kLargeTitleExtra : 0));
  title_->setAlignment(large ? (Qt::AlignLeft | Qt::AlignBottom) : Qt::AlignCenter);
  applyTitleColor();
}

void NavigationBar::layoutSubviews() {
  View::layoutSubviews();
  if (prefersLargeTitles_) {
    // A large title fills the extra 40-pixel band under the button row, 16 pixels in from each
    // side and 4 pixels short of the bottom.
    title_->setGeometry(16, kBarHeight, width() - 32, kLargeTitleExtra - 4);
  } else {
    // Centred over the whole bar, between the buttons.
    title_->setGeometry(width() / 4, 0, width() / 2, kBarHeight);
  }
  // The title is raised so it draws above the buttons, which sit in the layout.
  title_->raise();
}

QString NavigationBar::titleText() const { return title_->text(); }

// takeAt(0) until it returns null empties each layout. Every widget taken out is removed from the
// bar before its layout item is deleted.
void NavigationBar::clearButtons() {
  for (QHBoxLayout* layout : {left_, right_}) {
    while (QLayoutItem* item = layout->takeAt(0)) {
      removeFromSuperview(item->widget());
      delete item;
    }
  }
}

// Old buttons go first, and the title is placed again at once. The back button shows only with a
// back callback and an item that does not hide it and has no left buttons of its own. disconnect
// drops the previous back handler, so one click runs only the current pop.
void NavigationBar::showItem(NavigationItem* item, const QString& backTitle, std::function<void()> back) {
  clearButtons();
  title_->setText(item ? item->title() : QString());
  layoutSubviews();
  const bool showBack = back && item && !item->hidesBackButton() && (!item || item->leftBarButtonItems().empty());
  back_->disconnect();
  back_->setVisible(showBack);
  if (showBack) {
    // An empty back title falls back to "Back", so a previous screen titled Inbox gives "‹ Inbox".
    back_->setText(QStringLiteral("‹ ") + (backTitle.isEmpty() ? QStringLiteral("Back") : backTitle));
    QObject::connect(back_, &QPushButton::clicked, back_, std::move(back));
  }
  // With no item the bar keeps an empty title and no buttons.
  if (!item) return;
  for (const auto& bar : item->leftBarButtonItems()) left_->addWidget(makeBarButton(bar, this));
  for (const auto& bar : item->rightBarButtonItems()) right_->addWidget(makeBarButton(bar, this));
}

Toolbar::Toolbar(QWidget* parent) : View(parent) {
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(8, 0, 8, 0);
  setFixedHeight(kBarHeight);
  setBarTintColor(QColor());
}

void Toolbar::setBarTintColor(const QColor& color) {
  barTint_ = color;
  lumavex::setBackgroundColor(this, color.isValid() ? color : palette().color(QPalette::Window));
}

// Stretches and spacings come out of takeAt too; they carry no widget. Flexible spaces become
// stretches and fixed spaces 16 pixels, so neither makes a button.
void Toolbar::setItems(const BarButtonItems& items) {
  while (QLayoutItem* item = layout_->takeAt(0)) {
    removeFromSuperview(item->widget());
    delete item;
  }
  for (const auto& item : items) {
    if (item->systemItem() == BarButtonSystemItem::FlexibleSpace) {
      layout_->addStretch(1);
    } else if (item->systemItem() == BarButtonSystemItem::FixedSpace) {
      layout_->addSpacing(16);
    } else {
      layout_->addWidget(makeBarButton(item, this));
    }
  }
}

NavigationController::NavigationController() = default;

// A null root leaves the stack empty.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) setViewControllers({std::move(root)});
}

// Controllers are shared and can outlive this controller. Their parent link is cleared, and their
// views are taken out of this widget tree so Qt does not delete them with it.
NavigationController::~NavigationController() {
  for (const auto& vc : stack_) {
    vc->setParentViewController(nullptr);
    if (vc->isViewLoaded() && vc->view()->parentWidget()) vc->view()->setParent(nullptr);
  }
}

// The bar, the content area and the toolbar are stacked, and the content area takes the spare
// height. Hidden flags set before loading are applied here. showTopView and refreshBars then show
// the stack as it stands.
void NavigationController::loadView() {
  auto* root = new View;
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  bar_ = new NavigationBar(root);
  content_ = new View(root);
  contentLayout_ = nullptr;
  auto* contentLayout = new QVBoxLayout(content_);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  toolbar_ = new Toolbar(root);
  layout->addWidget(bar_);
  layout->addWidget(content_, 1);
  layout->addWidget(toolbar_);
  bar_->setVisible(!navigationBarHidden_);
  toolbar_->setVisible(!toolbarHidden_);
  setView(root);
  showTopView();
  refreshBars();
}

// Asking for either bar loads the view.
NavigationBar* NavigationController::navigationBar() {
  loadViewIfNeeded();
  return bar_;
}

Toolbar* NavigationController::toolbar() {
  loadViewIfNeeded();
  return toolbar_;
}

// animated is ignored. The flag is still kept so that a later loadView applies it.
void NavigationController::setNavigationBarHiddenAnimated(bool hidden, bool animated) {
  (void)animated;
  navigationBarHidden_ = hidden;
  if (bar_) bar_->setVisible(!hidden);
}

void NavigationController::setToolbarHiddenAnimated(bool hidden, bool animated) {
  (void)animated;
  toolbarHidden_ = hidden;
  if (toolbar_) toolbar_->setVisible(!hidden);
}

// Null for an empty stack, even if something is presented.
std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
  if (stack_.empty()) return nullptr;
  if (auto presented = presentedViewController()) return presented;
  return stack_.back();
}

// Only the top controller takes appearance callbacks passed down from this controller.
std::vector<ViewController*> NavigationController::childrenForAppearance() const {
  if (stack_.empty()) return {};
  return {stack_.back().get()};
}

// An empty list is ignored. outgoing holds the old controllers not in the new list: stack [A,B]
// replaced by [A,C] gives outgoing [B], which loses its parent, and C as the new top. When the top
// does not change, replaceTop gets null and sends no appearance callbacks.
void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers) {
  if (controllers.empty()) return;
  std::shared_ptr<ViewController> incoming = controllers.back();
  std::vector<std::shared_ptr<ViewController>> outgoing;
  for (const auto& vc : stack_) {
    if (std::find(controllers.begin(), controllers.end(), vc) == controllers.end()) outgoing.push_back(vc);
  }
  std::shared_ptr<ViewController> oldTop = stack_.empty() ? nullptr : stack_.back();
  stack_ = std::move(controllers);
  for (const auto& vc : stack_) vc->setParentViewController(this);
  if (oldTop && oldTop != incoming && std::find(outgoing.begin(), outgoing.end(), oldTop) == outgoing.end()) {
    outgoing.push_back(oldTop);
  }
  replaceTop(oldTop == incoming ? nullptr : incoming, std::move(outgoing), false);
}

// A controller already in this stack, or with any parent, is refused and logged.
void NavigationController::pushViewControllerAnimated(std::shared_ptr<ViewController> controller, bool animated) {
  if (!controller) return;
  if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end() || controller->parentViewController()) {
    kLog("cannot push %s: it is already in a navigation stack", controller->metaName().c_str());
    return;
  }
  std::vector<std::shared_ptr<ViewController>> outgoing;
  if (!stack_.empty()) outgoing.push_back(stack_.back());
  stack_.push_back(controller);
  controller->setParentViewController(this);
  replaceTop(controller, {}, animated);
  // The covered controller stays in the stack: it only leaves the screen.
  if (!outgoing.empty() && isVisible()) {
    ViewController* covered = outgoing.front().get();
    (void)covered;
  }
}

// The root is never popped: fewer than two controllers gives null.
std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return nullptr;
  std::shared_ptr<ViewController> popped = stack_.back();
  stack_.pop_back();
  replaceTop(stack_.back(), {popped}, animated);
  return popped;
}

// The popped controllers are returned in stack order, the one just above the root first.
std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
  if (stack_.size() < 2) return {};
  std::vector<std::shared_ptr<ViewController>> popped(stack_.begin() + 1, stack_.end());
  stack_.resize(1);
  replaceTop(stack_.front(), popped, animated);
  return popped;
}

// Moves the screen from the controller that was on top to `incoming` (the new top). `outgoing`
// are the controllers that left the stack; the previously shown one is among them for pops,
// and is the one under `incoming` for pushes.
void NavigationController::replaceTop(std::shared_ptr<ViewController> incoming,
                                      std::vector<std::shared_ptr<ViewController>> outgoing, bool animated) {
  // The controller whose view is shown now.
  ViewController* shown = nullptr;
  // The shown controller is found from the content area's children by their
  // "lumavexViewController" property. It is the last child that has one.
  if (content_) {
    for (QWidget* w : subviews(content_)) {
      QObject* owner = w->property("lumavexViewController").value<QObject*>();
      if (owner) shown = static_cast<ViewController*>(owner);
    }
  }
  std::shared_ptr<ViewController> leaving;
  // A controller counts as leaving only when it differs from the new top.
  if (shown && (!incoming || shown != incoming.get())) {
    leaving = shown->shared_from_this();
  }
  // Appearance callbacks are sent only while this controller is visible. Off screen, the new top's
  // view is loaded later by showTopView.
  const bool onScreen = isVisible();
  if (incoming && onScreen) incoming->loadViewIfNeeded();
  if (incoming && onScreen) {
    if (leaving) leaving->beginAppearanceTransition(false, animated);
    incoming->beginAppearanceTransition(true, animated);
  }
  // Outgoing controllers still in the stack, such as the one covered by a push, keep their parent
  // link.
  for (const auto& vc : outgoing) {
    if (std::find(stack_.begin(), stack_.end(), vc) == stack_.end()) vc->setParentViewController(nullptr);
  }
  showTopView();
  refreshBars();
  if (incoming && onScreen) {
    // The "did" halves come after the change. The lambda's copies keep the leaving and popped
    // controllers alive until then.
    runAfterChange(this, [leaving, incoming, outgoing] {
      if (leaving) leaving->endAppearanceTransition();
      incoming->endAppearanceTransition();
    });
  }
}

// Every other child of the content area is hidden and unparented, not deleted. Reading the top's
// view() loads it.
void NavigationController::showTopView() {
  if (!content_) return;
  QWidget* topView = stack_.empty() ? nullptr : stack_.back()->view();
  for (QWidget* w : subviews(content_)) {
    if (w != topView) {
      content_->layout()->removeWidget(w);
      w->hide();
      w->setParent(nullptr);
    }
  }
  // The top is reparented only when it is not already there, so repeated calls do not add it to
  // the layout twice.
  if (topView && topView->parentWidget() != content_) {
    topView->setParent(content_);
    content_->layout()->addWidget(topView);
    topView->show();
  }
}

void NavigationController::refreshBars() {
  if (!bar_) return;
  ViewController* top = topViewController();
  QString backTitle;
  // The back title is the title of the controller just under the top.
  if (stack_.size() >= 2) backTitle = stack_[stack_.size() - 2]->navigationItem().title();
  std::function<void()> back;
  if (stack_.size() >= 2) {
    QPointer<NavigationController> self(this);
    // Through the QPointer, a back click after this controller is destroyed does nothing.
    back = [self] {
      if (self) self->popViewControllerAnimated(true);
    };
  }
  // Every item's handler is cleared first, so only the top item's title or button changes redraw
  // the bars.
  for (const auto& vc : stack_) vc->navigationItem().setChangeHandler(nullptr);
  if (top) {
    QPointer<NavigationController> self(this);
    top->navigationItem().setChangeHandler([self] {
      if (self) self->refreshBars();
    });
  }
  bar_->showItem(top ? &top->navigationItem() : nullptr, backTitle, back);
  toolbar_->setItems(top ? top->toolbarItems() : BarButtonItems{});
}

// navigationBar() loads the view if needed before the colours are applied again.
void NavigationController::themeDidChange() {
  ViewController::themeDidChange();
  navigationBar()->applyAppearance();
}

}  // namespace lumavex
