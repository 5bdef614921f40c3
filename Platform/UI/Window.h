// Window: a top-level widget hosting a root view controller, with presented controllers laid
// over it. The application's main window is one; tests and the renderer make their own.
// Main thread only.
#pragma once

#include <QWidget>

#include <memory>

namespace lumavex {

class ViewController;

class Window : public QWidget {
 public:
  // About the size of the app's window by default (480 by 800).
  explicit Window(QWidget* parent = nullptr);
  ~Window() override;

  const std::shared_ptr<ViewController>& rootViewController() const { return root_; }
  // The old root leaves the screen and the new one appears (its "did" callback from the event loop).
  void setRootViewController(std::shared_ptr<ViewController> controller);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Tab and Shift+Tab go round the controls of what is in front: the topmost presentation,
  // else the root's screen; the screens under a presentation are out of reach.
  bool focusNextPrevChild(bool next) override;

 private:
  // What is in front: the topmost presentation's overlay, else the window itself.
  QWidget* frontScope();
  std::shared_ptr<ViewController> root_;
};

}  // namespace lumavex
