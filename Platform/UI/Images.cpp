/*
 * Finds a named image in the main bundle's Images resources and draws it. An SVG of that name wins
 * over a PNG, and no match gives a null image. tintedImage recolours any image through a source-in
 * fill.
 */
#include "Images.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include "Bundle.h"

namespace lumavex {

QImage imageNamed(const QString& name, QSize size, double devicePixelRatio) {
  const Bundle& bundle = Bundle::mainBundle();
  if (auto svg = bundle.pathForResource(name.toStdString(), "svg", "Images")) {
    QSvgRenderer renderer(QString::fromStdString(*svg));
    if (!renderer.isValid()) return {};
    // The image is sized in pixels and labelled with the ratio, so it paints at the requested
    // points: 24x24 points at ratio 2 gives a 48x48 pixel image.
    const QSize points = size.isEmpty() ? renderer.defaultSize() : size;
    QImage image(points * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
  }
  if (auto png = bundle.pathForResource(name.toStdString(), "png", "Images")) {
    QImage image(QString::fromStdString(*png));
    // A PNG is scaled only when a size is asked for, and it keeps its aspect ratio inside size
    // times ratio. Without a size it keeps its own pixels and ratio.
    if (!size.isEmpty() && !image.isNull()) {
      image = image.scaled(size * devicePixelRatio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      image.setDevicePixelRatio(devicePixelRatio);
    }
    return image;
  }
  return {};
}

QImage tintedImage(const QImage& image, const QColor& color) {
  if (image.isNull()) return image;
  QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&result);
  // Source-in keeps each pixel's alpha and takes the colour: opaque pixels become the colour,
  // half-transparent ones a half-transparent colour, and transparent ones stay transparent.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(result.rect(), color);
  painter.end();
  result.setDevicePixelRatio(image.devicePixelRatio());
  return result;
}

}  // namespace lumavex
