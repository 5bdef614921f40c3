#include "Theme.h"

#include <QApplication>
#include <QStyleFactory>

#include "SettingsKeys.h"
#include "View.h"

namespace lumavex {

QPalette lightPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(239, 239, 244));  // the grouped tables' backdrop
  p.setColor(QPalette::WindowText, Qt::black);
  p.setColor(QPalette::Base, Qt::white);
  p.setColor(QPalette::AlternateBase, QColor(247, 247, 247));
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::PlaceholderText, QColor(199, 199, 205));
  p.setColor(QPalette::Button, Qt::white);
  p.setColor(QPalette::ButtonText, Colors::systemTint());
  p.setColor(QPalette::Highlight, Colors::systemTint());
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, Qt::white);
  p.setColor(QPalette::ToolTipText, Qt::black);
  p.setColor(QPalette::Link, Colors::systemTint());
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(142, 142, 147));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(142, 142, 147));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(142, 142, 147));
  return p;
}

QPalette darkPalette() {
  const QColor table = Colors::darkTableBackground();
  QPalette p;
  p.setColor(QPalette::Window, Qt::black);
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Base, table);
  p.setColor(QPalette::AlternateBase, table.lighter(150));
  p.setColor(QPalette::Text, Qt::white);
  p.setColor(QPalette::PlaceholderText, Colors::darkGray());
  p.setColor(QPalette::Button, table.lighter(180));
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Highlight, Colors::systemTint());
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, table);
  p.setColor(QPalette::ToolTipText, Qt::white);
  p.setColor(QPalette::Link, Colors::systemTint().lighter(130));
  p.setColor(QPalette::Disabled, QPalette::Text, Colors::darkGray());
  p.setColor(QPalette::Disabled, QPalette::WindowText, Colors::darkGray());
  p.setColor(QPalette::Disabled, QPalette::ButtonText, Colors::darkGray());
  return p;
}

void applyApplicationTheme(const QString& themeValue) {
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(themeValue == QLatin1String(kDarkTheme) ? darkPalette() : lightPalette());
}

}  // namespace lumavex
