/*
 * Implements the screen controller: lazy view loading, modal presentation, appearance state passed
 * down to children, and actions and outlets looked up by name. Presentation always goes through
 * presentationContext(), the top of the parent_ chain. That context holds presented_ strongly, and
 * the presented controller points back weakly through presenter_. Presenting and dismissing change
 * state and send the "will" callbacks at once. The "did" callbacks, completions and waiting
 * actions are queued on the event loop with zero-delay timers. beginAppearanceTransition moves the
 * state to Appearing or Disappearing and endAppearanceTransition settles it; both recurse into
 * childrenForAppearance().
 */
#include "ViewController.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

#include "Application.h"
#include "Log.h"
#include "NavigationController.h"
#include "PresentationHost.h"
#include "Previewing.h"
#include "SceneBuilder.h"
#include "Storyboard.h"

constexpr lumavex::Log kLog{"ui"};

namespace lumavex {

// An empty task is dropped without scheduling anything.
void runAfterChange(QObject* context, std::function<void()> task) {
  if (!task) return;
  QTimer::singleShot(0, context, std::move(task));
}

ViewController::ViewController() = default;

// The overlay that hosts this controller as a presented screen is removed first. The view is
// deleted only while the QPointer still tracks it; otherwise data() gives null and the delete does
// nothing.
ViewController::~ViewController() {
  if (presentationOverlay_) removePresentation(presentationOverlay_);
  delete view_.data();
}

View* ViewController::view() {
  // loading_ stops re-entry: a call to view() from inside loadView returns the current, possibly
  // null, view instead of recursing. The two hooks run after loading_ is cleared and view_ is set,
  // so they can call view() freely.
  if (!view_ && !loading_) {
    loading_ = true;
    loadView();
    // A loadView override that sets no view still ends with an empty one.
    if (!view_) setView(new View);
    loading_ = false;
    viewDidLoad();
    afterViewDidLoad();
  }
  return view_.data();
}

void ViewController::setView(View* view) {
  view_ = view;
  // Stores this controller on the widget as a QObject property, so it can be reached from the
  // widget alone.
  if (view_) view_->setProperty("lumavexViewController", QVariant::fromValue(static_cast<QObject*>(this)));
}

void ViewController::loadView() {
  if (scene_) {
    setView(buildSceneView(*this, *scene_));
  } else {
    setView(new View);
  }
}

void ViewController::attachScene(std::shared_ptr<const Storyboard> storyboard,
                                 std::shared_ptr<const StoryboardScene> scene) {
  storyboard_ = std::move(storyboard);
  scene_ = std::move(scene);
  // The scene must be non-null. A scene with an empty title keeps any title set in code.
  if (!scene_->title.isEmpty()) setTitle(scene_->title);
}

QString ViewController::restorationIdentifier() const { return scene_ ? scene_->identifier : QString(); }

void ViewController::setTitle(const QString& title) {
  title_ = title;
  navigationItem_.setTitle(title);
}

void ViewController::setToolbarItemsAnimated(BarButtonItems items, bool animated) {
  (void)animated;
  toolbarItems_ = std::move(items);
  // Only an enclosing navigation controller is asked to refresh; outside one, the items are just
  // stored.
  if (NavigationController* nav = navigationController()) nav->refreshBars();
}

NavigationController* ViewController::navigationController() const {
  // The walk starts at this controller, but a navigation controller skips itself. A nested one
  // therefore gets its outer navigation controller, and a top-level one gets null.
  for (const ViewController* vc = this; vc; vc = vc->parent_) {
    if (auto* nav = dynamic_cast<const NavigationController*>(vc); nav && nav != this) {
      return const_cast<NavigationController*>(nav);
    }
  }
  return nullptr;
}

// A controller with no parent is its own context.
ViewController* ViewController::presentationContext() {
  ViewController* vc = this;
  while (vc->parent_) vc = vc->parent_;
  return vc;
}

const ViewController* ViewController::presentationContext() const {
  const ViewController* vc = this;
  while (vc->parent_) vc = vc->parent_;
  return vc;
}

// Read from the context, so a screen inside a navigation stack reports what its outermost parent
// presents.
std::shared_ptr<ViewController> ViewController::presentedViewController() const {
  return presentationContext()->presented_;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
  return presentationContext()->presenter_.lock();
}

void ViewController::presentViewControllerAnimatedCompletion(std::shared_ptr<ViewController> controller, bool animated,
                                                             std::function<void()> completion) {
  // A null controller is ignored and the completion never runs.
  if (!controller) return;
  ViewController* context = presentationContext();
  if (context->presented_) {
    kLog("cannot present %s: %s is already presenting %s", controller->metaName().c_str(), context->metaName().c_str(),
         context->presented_->metaName().c_str());
    return;
  }
  // The check runs on the controller's own context, so a child of an already presented container
  // is refused too. Presenting the context itself is refused as well.
  if (controller->presentationContext()->presenter_.lock() || controller.get() == context) {
    kLog("cannot present %s: it is already presented", controller->metaName().c_str());
    return;
  }
  context->presented_ = controller;
  controller->presenter_ = context->weak_from_this();
  // The presenter leaves the screen only when it is visible and the new controller is not an
  // overlay. For example, an alert over a shown screen gives false, so the screen gets no
  // disappear callbacks now and no appear callbacks at dismissal.
  const bool covers = !controller->presentsAsOverlay() && context->isVisible();
  controller->coveredPresenter_ = covers;
  controller->loadViewIfNeeded();
  if (covers) context->beginAppearanceTransition(false, animated);
  controller->beginAppearanceTransition(true, animated);
  QWidget* overlay = nullptr;
  // overlay is an out-parameter; whatever it holds, null included, is kept and handed to
  // removePresentation at dismissal.
  hostPresentation(*context, *controller, overlay);
  controller->presentationOverlay_ = overlay;
  // A QPointer, so a presenter deleted before the queued callback simply gets no end transition.
  // The lambda's shared_ptr keeps the presented controller alive until then.
  QPointer<ViewController> presenter(context);
  runAfterChange(controller.get(), [controller, presenter, covers, completion = std::move(completion)] {
    controller->endAppearanceTransition();
    if (covers && presenter) presenter->endAppearanceTransition();
    if (completion) completion();
  });
}

void ViewController::whenNothingPresented(std::function<void()> action) {
  if (!action) return;
  ViewController* context = presentationContext();
  if (!context->presented_) {
    action();
    return;
  }
  // Queued on the context, which drains the queue at the end of its dismissal callback.
  context->waitingForDismissal_.push_back(std::move(action));
}

void ViewController::runWaitingForDismissal() {
  // Each action may present again; the rest then wait for that one to go.
  while (!presented_ && !waitingForDismissal_.empty()) {
    std::function<void()> action = std::move(waitingForDismissal_.front());
    // Taken off the queue before it runs, so a re-entrant call sees the queue without it.
    waitingForDismissal_.erase(waitingForDismissal_.begin());
    action();
  }
}

// Either the context's presented controller is dismissed, or the context itself is dismissed by
// its presenter. For example, a presented screen with nothing on top of it closes itself.
void ViewController::dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion) {
  ViewController* context = presentationContext();
  if (context->presented_) {
    context->dismissPresented(animated, std::move(completion));
  } else if (auto presenter = context->presenter_.lock()) {
    presenter->dismissPresented(animated, std::move(completion));
  } else if (completion) {
    // Nothing to dismiss: the completion still comes, from the event loop.
    runAfterChange(this, std::move(completion));
  }
}

void ViewController::dismissPresented(bool animated, std::function<void()> completion, bool revealPresenter) {
  // presented_ is emptied before any callback, so presentedViewController() is already null inside
  // them. A nested dismissal then finds nothing and returns.
  std::shared_ptr<ViewController> presented = std::move(presented_);
  presented_.reset();
  if (!presented) return;
  // What the presented controller presents goes with it.
  ViewController* inner = presented->presentationContext();
  // Nested presentations go depth-first without revealing their presenter, which is leaving too.
  // Example: A presents B, and B presents C; dismissing from A removes C without B reappearing,
  // then B disappears and A reappears.
  if (inner->presented_) inner->dismissPresented(animated, nullptr, false);

  // The flag is cleared so a later presentation of the same controller computes it afresh.
  const bool covers = presented->coveredPresenter_ && revealPresenter;
  presented->coveredPresenter_ = false;
  presented->beginAppearanceTransition(false, animated);
  if (covers) beginAppearanceTransition(true, animated);
  removePresentation(presented->presentationOverlay_);
  presented->presentationOverlay_ = nullptr;
  presented->presenter_.reset();
  // If this presenter is deleted before the callback runs, its end transition and waiting actions
  // are skipped.
  QPointer<ViewController> self(this);
  // The dismissed controller is kept alive until its last callback has run.
  QTimer::singleShot(0, QCoreApplication::instance(),
                     [presented, self, covers, completion = std::move(completion)] {
                       presented->endAppearanceTransition();
                       if (covers && self) self->endAppearanceTransition();
                       if (completion) completion();
                       // The waiting actions come after the completion and run only while nothing
                       // has been presented meanwhile.
                       if (self) self->runWaitingForDismissal();
                     });
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  // Kept for the "did" callback, which endAppearanceTransition sends later.
  transitionAnimated_ = animated;
  if (appearing) {
    // A begin on the side already taken returns early and leaves the children alone. Appearing
    // while Appearing or Appeared does nothing, but from Disappearing it goes straight to
    // Appearing.
    if (isVisible()) return;
    loadViewIfNeeded();
    appearance_ = AppearanceState::Appearing;
    viewWillAppear(animated);
  } else {
    if (!isVisible()) return;
    appearance_ = AppearanceState::Disappearing;
    viewWillDisappear(animated);
  }
  // Children follow this controller's "will" callback, parent first.
  for (ViewController* child : childrenForAppearance()) child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
  // Only a pending transition is ended. In Appeared or Disappeared the call returns without
  // reaching the children, so a second end does nothing.
  if (appearance_ == AppearanceState::Appearing) {
    appearance_ = AppearanceState::Appeared;
    viewDidAppear(transitionAnimated_);
  } else if (appearance_ == AppearanceState::Disappearing) {
    appearance_ = AppearanceState::Disappeared;
    viewDidDisappear(transitionAnimated_);
  } else {
    return;
  }
  for (ViewController* child : childrenForAppearance()) child->endAppearanceTransition();
}

TraitCollection ViewController::traitCollection() const {
  TraitCollection traits;
  // Only the force-touch value comes from the application; every other trait keeps its default.
  traits.forceTouchCapability = Application::forceTouchCapability();
  return traits;
}

std::shared_ptr<PreviewingContext> ViewController::registerForPreviewingWithDelegateSourceView(
    PreviewingDelegate* delegate, QWidget* sourceView) {
  // When force touch is unavailable, null is returned and any earlier registration stays. A new
  // registration replaces the previous one.
  if (traitCollection().forceTouchCapability != ForceTouchCapability::Available) return nullptr;
  previewing_ = std::make_shared<PreviewingContext>(delegate, sourceView, this);
  return previewing_;
}

void ViewController::defineAction(const std::string& name, std::function<void()> action) {
  // Redefining a name replaces its action. Defining an empty function makes hasAction true, while
  // sendAction still logs and returns false.
  actions_[name] = std::move(action);
}

bool ViewController::sendAction(const std::string& name) {
  auto it = actions_.find(name);
  if (it == actions_.end() || !it->second) {
    kLog("%s has no action %s", metaName().c_str(), name.c_str());
    return false;
  }
  auto action = it->second;  // the action may redefine itself
  action();
  return true;
}

// Loads the view if needed. The root matches by its own objectName; otherwise findChild searches
// all descendants recursively and returns the first widget with that name.
QWidget* ViewController::outletWidget(const std::string& name) {
  View* root = view();
  if (!root) return nullptr;
  const QString qname = QString::fromStdString(name);
  if (root->objectName() == qname) return root;
  return root->findChild<QWidget*>(qname);
}

std::shared_ptr<BarButtonItem> ViewController::barButtonItemOutlet(const std::string& name) const {
  auto it = barOutlets_.find(name);
  // A name that was never set gives null.
  return it == barOutlets_.end() ? nullptr : it->second;
}

void ViewController::setBarButtonItemOutlet(const std::string& name, std::shared_ptr<BarButtonItem> item) {
  barOutlets_[name] = std::move(item);
}

std::string ViewController::metaName() const {
  if (scene_) return scene_->className.toStdString() + " " + scene_->identifier.toStdString();
  // typeid on *this gives the dynamic type, and the text of name() depends on the compiler.
  return typeid(*this).name();
}

}  // namespace lumavex
