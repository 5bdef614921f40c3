#include "SceneRenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>

#include "NavigationController.h"
#include "Storyboard.h"
#include "Window.h"

namespace lumavex {

QImage renderStoryboardScene(const QString& storyboardName, const QString& identifier, QSize size) {
  std::shared_ptr<Storyboard> storyboard = Storyboard::storyboardWithName(storyboardName);
  if (!storyboard) return {};
  std::shared_ptr<ViewController> scene = storyboard->instantiateViewControllerWithIdentifier(identifier);
  if (!scene) return {};
  std::shared_ptr<ViewController> root = scene;
  if (!dynamic_cast<NavigationController*>(scene.get())) root = std::make_shared<NavigationController>(scene);
  Window window;
  window.resize(size);
  window.setRootViewController(root);
  window.show();
  // Let the appearance finish and the layouts settle: the pending events are all due at once.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  QImage image = window.grab().toImage();
  window.setRootViewController(nullptr);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return image;
}

}  // namespace lumavex
