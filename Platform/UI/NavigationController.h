// NavigationController: a stack of view controllers under a navigation bar (title, back button,
// bar buttons) with an optional toolbar showing the top controller's toolbar items. Main thread.
//
// Push and pop swap the shown controller at once; appearance callbacks go to the controllers
// coming and going when the navigation controller itself is on screen, their "did" halves from
// the event loop afterwards.
#pragma once

#include <QColor>
#include <QPointer>

#include <memory>
#include <vector>

#include "ViewController.h"

class QBoxLayout;
class QHBoxLayout;
class QStackedLayout;

namespace lumavex {

class Label;
class Button;

// Defaults every new navigation bar takes (the application's bar theme).
struct NavigationBarAppearance {
  QColor barTintColor;    // invalid: the palette's window colour
  QColor tintColor;       // invalid: the system tint
  QColor titleColor;      // invalid: the palette's text colour
  QColor largeTitleColor;
  bool prefersLargeTitles = false;
};

class NavigationBar : public View {
 public:
  static NavigationBarAppearance& appearance();

  explicit NavigationBar(QWidget* parent = nullptr);
  void setBarTintColor(const QColor& color);
  QColor barTintColor() const { return barTint_; }
  void setTitleColor(const QColor& color);
  QColor titleColor() const { return titleColor_; }
  // The colour of a large title (invalid: the title colour).
  void setLargeTitleColor(const QColor& color);
  QColor largeTitleColor() const { return largeTitleColor_; }
  void setPrefersLargeTitles(bool large);
  bool prefersLargeTitles() const { return prefersLargeTitles_; }
  // Takes the colours of the appearance proxy again (after a theme change); unset colours come
  // from the application's palette.
  void applyAppearance();

  QString titleText() const;
  Button* backButton() const { return back_; }
  // Shows the item: its title, its buttons, and a back button titled after the previous screen.
  void showItem(NavigationItem* item, const QString& backTitle, std::function<void()> back);

 protected:
  void layoutSubviews() override;

 private:
  void clearButtons();
  QColor barTint_;
  QColor titleColor_;
  QColor largeTitleColor_;
  bool prefersLargeTitles_ = false;
  void applyTitleColor();
  Label* title_;
  Button* back_;
  QHBoxLayout* left_;
  QHBoxLayout* right_;
};

class Toolbar : public View {
 public:
  explicit Toolbar(QWidget* parent = nullptr);
  void setBarTintColor(const QColor& color);
  QColor barTintColor() const { return barTint_; }
  void setItems(const BarButtonItems& items);

 private:
  QColor barTint_;
  QHBoxLayout* layout_;
};

class NavigationController : public ViewController {
 public:
  NavigationController();
  explicit NavigationController(std::shared_ptr<ViewController> root);
  ~NavigationController() override;

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  // The bar takes the appearance proxy's colours again.
  void themeDidChange() override;
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers);
  ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
  // The presented controller when the top one presents, else the top one.
  std::shared_ptr<ViewController> visibleViewController() const;

  void pushViewControllerAnimated(std::shared_ptr<ViewController> controller, bool animated);
  // Null when only the root is left.
  std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);

  NavigationBar* navigationBar();
  Toolbar* toolbar();
  bool isNavigationBarHidden() const { return navigationBarHidden_; }
  void setNavigationBarHiddenAnimated(bool hidden, bool animated);
  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHiddenAnimated(bool hidden, bool animated);

  std::vector<ViewController*> childrenForAppearance() const override;
  // Shows the top controller's navigation item and toolbar items again.
  void refreshBars();

 protected:
  void loadView() override;

 private:
  void replaceTop(std::shared_ptr<ViewController> incoming, std::vector<std::shared_ptr<ViewController>> outgoing,
                  bool animated);
  void showTopView();

  std::vector<std::shared_ptr<ViewController>> stack_;
  QPointer<NavigationBar> bar_;
  QPointer<Toolbar> toolbar_;
  QPointer<QWidget> content_;
  QStackedLayout* contentLayout_ = nullptr;
  bool navigationBarHidden_ = false;
  bool toolbarHidden_ = true;
};

}  // namespace lumavex
