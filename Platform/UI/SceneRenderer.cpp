#include "SceneRenderer.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <cstdio>
#include <map>

#include "NavigationController.h"
#include "Storyboard.h"
#include "Contrast.h"
#include "View.h"
#include "Window.h"

namespace lumavex {

namespace {

QString textOf(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* field = qobject_cast<QLineEdit*>(widget)) return field->text().isEmpty() ? field->placeholderText() : field->text();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    // A button made invisible by a clear tint (an empty list's Delete All) shows nothing.
    if (tintColor(widget).alpha() == 0) return {};
    return button->text();
  }
  return {};
}

// The whole picture drawn once, with every text widget found, from the top window down.
QImage renderInWindow(const QString& storyboardName, const QString& identifier, QSize size,
                      std::vector<TextContrast>* contrasts) {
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
  if (contrasts) *contrasts = measureTextContrast(window, image);
  window.setRootViewController(nullptr);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return image;
}

}  // namespace

double contrastRatio(QRgb a, QRgb b) { return Colors::contrastRatio(QColor(a), QColor(b)); }

std::vector<TextContrast> measureTextContrast(QWidget& window, const QImage& picture) {
  std::vector<TextContrast> found;
  // Only what is in front: the topmost presentation when there is one (the screens under it
  // are covered).
  QWidget* scope = &window;
  for (QObject* child : window.children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w && w->property("lumavexOverlay").toBool() && w->isVisible()) scope = w;
  }
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  const double scale = picture.devicePixelRatio() > 0 ? picture.devicePixelRatio() : 1.0;
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&window) || !widget->isEnabled() || (scope != &window && !scope->isAncestorOf(widget))) {
      continue;
    }
    const QString text = textOf(widget).trimmed();
    if (text.isEmpty()) continue;
    // What of the widget is not clipped by its ancestors (a row scrolled out of sight shows nothing).
    const QRect visible = widget->visibleRegion().boundingRect();
    if (visible.isEmpty()) continue;
    const QRect inWindow(widget->mapTo(&window, visible.topLeft()), visible.size());
    // A few pixels in from the edges: the rounded corners of a filled button show what is
    // behind the button, not behind its title.
    const int inset = visible.height() >= 24 && visible.width() >= 24 ? 4 : 0;
    const QRect area =
        QRect(inWindow.topLeft() * scale, inWindow.size() * scale).adjusted(inset, inset, -inset, -inset) & rgb.rect();
    if (area.width() < 4 || area.height() < 4) continue;
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      const QRgb* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
      for (int x = area.left(); x <= area.right(); ++x) ++counts[line[x] | 0xff000000u];
    }
    QRgb background = 0;
    int most = -1;
    for (const auto& [color, count] : counts) {
      if (count > most) most = count, background = color;
    }
    TextContrast reading{QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" \"") + text +
                             QStringLiteral("\""),
                         area, background, background, 1.0};
    for (const auto& [color, count] : counts) {
      const double ratio = contrastRatio(color, background);
      if (ratio > reading.ratio) reading.ratio = ratio, reading.foreground = color;
    }
    found.push_back(reading);
  }
  return found;
}

QImage renderStoryboardScene(const QString& storyboardName, const QString& identifier, QSize size) {
  return renderInWindow(storyboardName, identifier, size, nullptr);
}

QImage renderStoryboardSceneMeasuringContrast(const QString& storyboardName, const QString& identifier, QSize size,
                                              std::vector<TextContrast>& contrasts) {
  return renderInWindow(storyboardName, identifier, size, &contrasts);
}

}  // namespace lumavex
