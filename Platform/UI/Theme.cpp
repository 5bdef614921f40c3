/*
 * Builds the light and dark palettes and installs one of them, with the Fusion style, on the
 * application. It also walks the open screens so each loaded one can restyle itself. The dark
 * palette is derived from the dark table colour, and its lighter shades fill alternate rows and
 * buttons.
 */
#include "Theme.h"

#include <QApplication>
#include <QStyleFactory>

#include "NavigationController.h"
#include "SettingsKeys.h"
#include "View.h"

namespace lumavex {

namespace {
// The tints of the two themes (Colors::systemTint answers the one in use).
const QColor kLightTint(0, 95, 204);
const QColor kDarkTint(64, 156, 255);
}  // namespace

QPalette lightPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(239, 239, 244));  // the grouped tables' backdrop
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::PlaceholderText, QColor(110, 110, 115));
  p.setColor(QPalette::Button, Qt::white);
  p.setColor(QPalette::ButtonText, kLightTint);
  p.setColor(QPalette::Highlight, kLightTint);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, Qt::white);
  p.setColor(QPalette::ToolTipText, Qt::black);
  p.setColor(QPalette::Link, kLightTint);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(142, 142, 147));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(142, 142, 147));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(142, 142, 147));
  return p;
}

// Black is the window colour and the dark table colour is Base, so grouped tables sit on black and
// plain ones on the table colour.
QPalette darkPalette() {
  const QColor table = Colors::darkTableBackground();
  QPalette p;
  p.setColor(QPalette::Window, Qt::black);
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Base, table);
  p.setColor(QPalette::AlternateBase, table.lighter(150));
  p.setColor(QPalette::Text, Qt::white);
  p.setColor(QPalette::PlaceholderText, QColor(142, 142, 147));
  p.setColor(QPalette::Button, table.lighter(180));
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Highlight, kDarkTint);
  p.setColor(QPalette::HighlightedText, Qt::black);
  p.setColor(QPalette::ToolTipBase, table);
  p.setColor(QPalette::ToolTipText, Qt::white);
  p.setColor(QPalette::Link, kDarkTint);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 110, 115));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 110, 115));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 110, 115));
  return p;
}

void applyApplicationTheme(const QString& themeValue) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Any value other than the dark theme key, including an empty one, gets the light palette.
  QApplication::setPalette(themeValue == QLatin1String(kDarkTheme) ? darkPalette() : lightPalette());
}

void refreshThemeOfOpenScreens(ViewController& root) {
  // The list grows while it is walked, so it is indexed rather than iterated. Each entry is copied
  // into controller because push_back may move the vector's storage.
  std::vector<std::shared_ptr<ViewController>> open{root.shared_from_this()};
  for (size_t i = 0; i < open.size(); ++i) {
    const std::shared_ptr<ViewController> controller = open[i];
    // Only screens whose views are loaded are told, but unloaded ones still have their navigation
    // children and presented screens visited.
    if (controller->isViewLoaded()) controller->themeDidChange();
    if (auto* navigation = dynamic_cast<NavigationController*>(controller.get())) {
      for (const auto& child : navigation->viewControllers()) open.push_back(child);
    }
    // A navigation controller presents for its whole stack; a screen inside one asks it.
    if (!controller->parentViewController()) {
      if (auto presented = controller->presentedViewController()) open.push_back(presented);
    }
  }
}

}  // namespace lumavex
