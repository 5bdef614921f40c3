// Images: the application's image resources by name (Resources/Images/<name>.svg or .png of the
// main bundle), drawn at a given size. Template images are single-colour shapes that take the
// tint of where they are shown. Main thread or any thread with a Qt GUI application.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace lumavex {

// Null image when no such resource exists. SVGs are drawn at `size` points (default: their own
// size) at the given device pixel ratio.
QImage imageNamed(const QString& name, QSize size = {}, double devicePixelRatio = 2.0);
// The image with every visible pixel painted in the colour (alpha kept): a template image tinted.
QImage tintedImage(const QImage& image, const QColor& color);

}  // namespace lumavex
