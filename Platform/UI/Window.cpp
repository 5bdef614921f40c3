#include "Window.h"

#include <QResizeEvent>
#include <QVBoxLayout>

#include "FocusRing.h"
#include "ViewController.h"

namespace lumavex {

Window::Window(QWidget* parent) : QWidget(parent) {
  setProperty("lumavexWindow", true);
  installFocusRing();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  resize(480, 800);
}

Window::~Window() {
  if (root_ && root_->isViewLoaded()) root_->view()->setParent(nullptr);
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  std::shared_ptr<ViewController> old = std::move(root_);
  root_.reset();
  root_ = std::move(controller);
  if (old) {
    old->beginAppearanceTransition(false, false);
    if (old->isViewLoaded()) {
      layout()->removeWidget(old->view());
      old->view()->hide();
      old->view()->setParent(nullptr);
    }
  }
  if (root_) {
    QWidget* view = root_->view();
    view->setParent(this);
    layout()->addWidget(view);
    view->show();
    root_->beginAppearanceTransition(true, false);
  }
  std::shared_ptr<ViewController> root = root_;
  runAfterChange(this, [old, root] {
    if (old) old->endAppearanceTransition();
    if (root) root->endAppearanceTransition();
  });
}

void Window::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (QObject* child : children()) {
    if (auto* w = qobject_cast<QWidget*>(child); w && w->property("lumavexOverlay").toBool()) {
      w->setGeometry(rect());
    }
  }
}

}  // namespace lumavex
