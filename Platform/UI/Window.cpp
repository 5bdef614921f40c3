#include "Window.h"

#include <QApplication>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "FocusRing.h"
#include "ViewController.h"

namespace lumavex {

Window::Window(QWidget* parent) : QWidget(parent) {
  setProperty("lumavexWindow", true);
  installFocusRing();
  // The focus never rests in a screen that a presentation covers. A window that becomes active
  // with no focus gives it to the first control of its focus chain without asking this window,
  // and that control may lie under the presentation in front: the focus moves to the first
  // control in front instead, or nowhere.
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!now || now->window() != this) return;
    QWidget* scope = frontScope();
    if (scope == this || scope->isAncestorOf(now)) return;
    if (!focusNextPrevChild(true)) now->clearFocus();
  });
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

QWidget* Window::frontScope() {
  QWidget* scope = this;
  for (QObject* child : children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w && w->property("lumavexOverlay").toBool() && w->isVisible()) scope = w;  // the last is in front
  }
  return scope;
}

bool Window::focusNextPrevChild(bool next) {
  QWidget* scope = frontScope();
  QWidget* start = QApplication::focusWidget();
  if (!start || start->window() != this) start = this;
  // The focus chain is a ring through every widget of the window.
  for (QWidget* candidate = next ? start->nextInFocusChain() : start->previousInFocusChain(); candidate != start;
       candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain()) {
    if (candidate != scope && scope->isAncestorOf(candidate) && candidate->isVisibleTo(this) &&
        candidate->isEnabled() && (candidate->focusPolicy() & Qt::TabFocus)) {
      candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return false;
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
