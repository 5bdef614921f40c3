// ViewController: one screen of the kit. Its view is made once, on first use (from its
// storyboard scene when it has one), then viewDidLoad runs. Appearance callbacks follow what is
// on screen: a controller in a window, pushed onto a shown navigation stack, or presented gets
// viewWillAppear / viewDidAppear, and the reverse when it goes. Main thread only.
//
// Ownership: controllers are shared. A navigation controller holds its stack, a presenter
// holds what it presents, the window holds its root; parents and presenters are known weakly.
// Transitions are instant, but their "did" callbacks and completions always run afterwards from
// the event loop, never inside the call that started them.
//
// Logic needs no window: tests call actions by name (sendAction), and a controller that is not
// shown still loads its view and can present and push.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>
#include <map>
#include <memory>
#include <string>

#include "BarButtonItem.h"
#include "View.h"

namespace lumavex {

class NavigationController;
struct StoryboardScene;
class Storyboard;

// The force-touch capability of the environment (the phone's values).
enum class ForceTouchCapability { Unknown = 0, Unavailable = 1, Available = 2 };

struct TraitCollection {
  ForceTouchCapability forceTouchCapability = ForceTouchCapability::Unavailable;
};

enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

class PreviewingContext;
class PreviewingDelegate;

class ViewController : public QObject, public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The root view, loaded (loadView, then viewDidLoad) on first call.
  View* view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { (void)view(); }

  // Lifecycle hooks for subclasses. Overrides call the base first.
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  // The theme changed while the view was loaded: colours chosen for the old theme are chosen
  // again (the application's palette has already changed). Nothing by default.
  virtual void themeDidChange() {}

  QString title() const { return title_; }
  // Also the navigation item's title.
  void setTitle(const QString& title);
  NavigationItem& navigationItem() { return navigationItem_; }

  // Toolbar items, shown by the navigation controller's toolbar while this is on top.
  const BarButtonItems& toolbarItems() const { return toolbarItems_; }
  void setToolbarItemsAnimated(BarButtonItems items, bool animated);

  // Containment.
  ViewController* parentViewController() const { return parent_; }
  // The nearest navigation controller among this and its parents (null when none).
  NavigationController* navigationController() const;

  // Modal presentation. A controller presents through its outermost parent (its presentation
  // context), as on the phone: a screen inside a navigation controller presents from it.
  // A context that already presents something refuses (one diagnostic line) and does not run
  // the completion.
  void presentViewControllerAnimatedCompletion(std::shared_ptr<ViewController> controller, bool animated,
                                               std::function<void()> completion = {});
  // Dismisses what this controller's context presents; when it presents nothing, asks its own
  // presenter to dismiss it. The completion runs from the event loop after the change.
  void dismissViewControllerAnimatedCompletion(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentedViewController() const;
  // Runs the action now when this controller's context presents nothing, else once what it
  // presents has been dismissed (after the dismissal's completion), in the order asked.
  void whenNothingPresented(std::function<void()> action);
  std::shared_ptr<ViewController> presentingViewController() const;
  // Overlays (alerts, action sheets) leave the presenter on screen: no appearance callbacks for it.
  virtual bool presentsAsOverlay() const { return false; }

  AppearanceState appearanceState() const { return appearance_; }
  bool isVisible() const { return appearance_ == AppearanceState::Appeared || appearance_ == AppearanceState::Appearing; }

  TraitCollection traitCollection() const;

  // Previewing (the pressure-press preview): registered only when force touch is available;
  // otherwise nothing is registered and null comes back.
  std::shared_ptr<PreviewingContext> registerForPreviewingWithDelegateSourceView(PreviewingDelegate* delegate,
                                                                                 QWidget* sourceView);
  const std::shared_ptr<PreviewingContext>& previewingContext() const { return previewing_; }

  // Actions by name: subclasses define them, the storyboard connects controls to them, tests
  // send them. Sending an unknown action writes one diagnostic line and returns false.
  void defineAction(const std::string& name, std::function<void()> action);
  bool sendAction(const std::string& name);
  bool hasAction(const std::string& name) const { return actions_.count(name) != 0; }

  // Outlets: the widgets of the view that the storyboard named. Null when absent or of another type.
  template <class T>
  T* outlet(const std::string& name) {
    return dynamic_cast<T*>(outletWidget(name));
  }
  virtual QWidget* outletWidget(const std::string& name);
  // Bar button outlets (navigation bar and toolbar buttons the storyboard named).
  std::shared_ptr<BarButtonItem> barButtonItemOutlet(const std::string& name) const;
  void setBarButtonItemOutlet(const std::string& name, std::shared_ptr<BarButtonItem> item);

  // The storyboard scene this controller was made from (null for a controller made in code).
  const StoryboardScene* storyboardScene() const { return scene_.get(); }
  const Storyboard* storyboard() const { return storyboard_.get(); }
  QString restorationIdentifier() const;
  // A name for diagnostics: the scene's class and identifier, else the C++ type.
  std::string metaName() const;

  // Appearance transitions, driven by the containers and presentation (and by tests that host
  // a controller in a window of their own). Containers forward them to the children on screen.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();

  // The controllers on screen inside this one (a navigation controller's top one).
  virtual std::vector<ViewController*> childrenForAppearance() const { return {}; }

 protected:
  // Runs once after viewDidLoad (table view controllers load their rows here).
  virtual void afterViewDidLoad() {}
  // Makes the root view. The default builds the storyboard scene's content, or an empty view.
  virtual void loadView();
  void setView(View* view);

  // Called by a storyboard after construction.
  friend class Storyboard;
  void attachScene(std::shared_ptr<const Storyboard> storyboard, std::shared_ptr<const StoryboardScene> scene);

  friend class NavigationController;
  void setParentViewController(ViewController* parent) { parent_ = parent; }

  // The widget that shows the presented controller (window overlay); null when not in a window.
  QPointer<QWidget> presentationOverlay_;

 private:
  ViewController* presentationContext();
  const ViewController* presentationContext() const;
  // revealPresenter false: this presenter stays off screen (it goes too, in an outer dismissal).
  void dismissPresented(bool animated, std::function<void()> completion, bool revealPresenter = true);

  QPointer<View> view_;
  bool loading_ = false;
  QString title_;
  NavigationItem navigationItem_;
  BarButtonItems toolbarItems_;
  ViewController* parent_ = nullptr;
  std::shared_ptr<ViewController> presented_;
  std::vector<std::function<void()>> waitingForDismissal_;
  void runWaitingForDismissal();
  std::weak_ptr<ViewController> presenter_;
  AppearanceState appearance_ = AppearanceState::Disappeared;
  bool transitionAnimated_ = false;
  bool coveredPresenter_ = false;  // this presentation took its presenter off screen
  std::map<std::string, std::function<void()>> actions_;
  std::map<std::string, std::shared_ptr<BarButtonItem>> barOutlets_;
  std::shared_ptr<const Storyboard> storyboard_;
  std::shared_ptr<const StoryboardScene> scene_;
  std::shared_ptr<PreviewingContext> previewing_;
};

// Runs the task from the event loop, after the current call has returned, unless the context
// object has gone by then.
void runAfterChange(QObject* context, std::function<void()> task);

}  // namespace lumavex
