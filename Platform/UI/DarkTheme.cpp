/*
 * Applies the dark theme to table cells and undoes it. applyDarkThemeCellStyling reads the theme
 * on each call. In the dark theme it first records each touched widget's light colours and image
 * as dynamic properties through keepOnce, then overwrites them. In the light theme,
 * restoreLightLook puts the recorded values back and erases the properties, so the next dark pass
 * records afresh. Images are replaced by negativeImageFromImage's copy, and that copy's cache key
 * is stored on the view so it can be recognised later.
 */
#include "DarkTheme.h"

#include <QApplication>
#include <QPainter>

#include "Controls.h"
#include "SettingsKeys.h"
#include "TableView.h"
#include "UserDefaults.h"

namespace lumavex {

namespace {
// Set on an image view whose image is the inverted copy made here, to its cache key.
constexpr const char* kInvertedImageKey = "lumavexInvertedImage";
}  // namespace

bool isDarkTheme() {
  return UserDefaults::standardUserDefaults().objectForKey(kThemeValueKey) == PropertyValue(kDarkTheme);
}

QImage negativeImageFromImage(const QImage& image) {
  if (image.isNull()) return {};
  // A ratio of 0 or less counts as 1, so the image is taken at its pixel size.
  const double scale = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
  // A 100x60-pixel image at ratio 2 is drawn into a 50x30 buffer.
  const int width = static_cast<int>(image.width() / scale);
  const int height = static_cast<int>(image.height() / scale);
  if (width <= 0 || height <= 0) return {};
  // Bytes R, G, B, A per pixel, alpha premultiplied, rows of width * 4 bytes, zero-filled.
  QImage context(width, height, QImage::Format_RGBA8888_Premultiplied);
  context.fill(Qt::transparent);
  {
    QPainter painter(&context);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QImage source = image;
    source.setDevicePixelRatio(1.0);
    painter.drawImage(QRect(0, 0, width, height), source);
  }
  for (int y = 0; y < height; ++y) {
    uchar* pixel = context.scanLine(y);
    for (int x = 0; x < width; ++x, pixel += 4) {
      const unsigned a = pixel[3];
      for (int c = 0; c < 3; ++c) {
        if (a == 0) {
          pixel[c] = 0;
          continue;
        }
        // Alpha 128 with byte 64 unpremultiplies to 16320 / 128 = 127, inverts to 128 and
        // premultiplies back to 128 * 128 / 255 = 64; an opaque byte 0 becomes 255.
        const unsigned unpremultiplied = (pixel[c] * 255u) / a;
        // A byte above its alpha (not valid premultiplied data) would invert below zero.
        const unsigned inverse = unpremultiplied >= 255u ? 0u : 255u - unpremultiplied;
        pixel[c] = static_cast<uchar>((a * inverse) / 255u);
      }
    }
  }
  context.setDevicePixelRatio(1.0);
  return context;
}

namespace {
// What the dark styling changed is kept on each widget, so a switch back to the light theme
// gives every cell its own look again: the colours it had and its image as it was.
constexpr const char* kLightBackground = "lumavexLightBackground";
constexpr const char* kLightTextColor = "lumavexLightTextColor";
constexpr const char* kLightPlaceholderColor = "lumavexLightPlaceholderColor";
constexpr const char* kLightImage = "lumavexLightImage";

// Only the first value is kept: a cell styled dark twice still holds its light colour, not the
// white set by the first pass.
void keepOnce(QWidget* widget, const char* name, const QVariant& value) {
  if (!widget->property(name).isValid()) widget->setProperty(name, value);
}

void restoreLightLook(TableViewCell& cell, const QList<QWidget*>& children) {
  if (const QVariant background = cell.property(kLightBackground); background.isValid()) {
    // A cell made while the dark theme was on has the light theme's cell colour now.
    cell.setBackgroundColor(cell.property(kThemeBackground).toBool() ? QApplication::palette(&cell).color(QPalette::Base)
                                                                    : background.value<QColor>());
    cell.setProperty(kLightBackground, QVariant());
  }
  for (QWidget* child : children) {
    if (const QVariant color = child->property(kLightTextColor); color.isValid()) {
      // Labels flagged with kThemeSecondaryText return to gray instead of the recorded colour;
      // text fields always get the recorded one.
      const QColor light = child->property(kThemeSecondaryText).toBool() ? Colors::gray() : color.value<QColor>();
      if (auto* label = dynamic_cast<Label*>(child)) label->setTextColor(light);
      if (auto* field = dynamic_cast<TextField*>(child)) field->setTextColor(color.value<QColor>());
      child->setProperty(kLightTextColor, QVariant());
    }
    if (const QVariant color = child->property(kLightPlaceholderColor); color.isValid()) {
      if (auto* field = dynamic_cast<TextField*>(child)) field->setPlaceholderColor(color.value<QColor>());
      child->setProperty(kLightPlaceholderColor, QVariant());
    }
    if (const QVariant image = child->property(kLightImage); image.isValid()) {
      if (auto* imageView = dynamic_cast<ImageView*>(child)) imageView->setImage(image.value<QImage>());
      child->setProperty(kLightImage, QVariant());
      // With the key gone, the check below no longer matches, so the next dark pass inverts the
      // restored image again.
      child->setProperty(kInvertedImageKey, QVariant());
    }
  }
}
}  // namespace

void applyDarkThemeCellStyling(TableView& tableView, TableViewCell& cell, DarkCellStyling styling) {
  const QList<QWidget*> children = subviews(cell.contentView());
  if (!isDarkTheme()) {
    restoreLightLook(cell, children);
    return;
  }
  const QColor background = Colors::darkTableBackground();
  // The table's background is set only when asked; the cell's background is always set.
  if (styling.tableBackground) tableView.setBackgroundColor(background);
  keepOnce(&cell, kLightBackground, QVariant::fromValue(cell.backgroundColor()));
  cell.setBackgroundColor(background);
  for (QWidget* child : children) {
    if (auto* label = dynamic_cast<Label*>(child)) {
      keepOnce(label, kLightTextColor, QVariant::fromValue(label->textColor()));
      label->setTextColor(Qt::white);
    }
  }
  for (QWidget* child : children) {
    if (auto* field = dynamic_cast<TextField*>(child)) {
      keepOnce(field, kLightTextColor, QVariant::fromValue(field->textColor()));
      keepOnce(field, kLightPlaceholderColor, QVariant::fromValue(field->placeholderColor()));
      field->setTextColor(Qt::white);
      field->setPlaceholderColor(Colors::darkGray());
    }
  }
  if (!styling.invertImages) return;
  for (QWidget* child : children) {
    auto* imageView = dynamic_cast<ImageView*>(child);
    if (!imageView || imageView->image().isNull()) continue;
    // The stored key belongs to the inverted copy, so a view still showing it is skipped; a view
    // given a new image since has another key and gets inverted.
    if (imageView->property(kInvertedImageKey).toLongLong() == imageView->image().cacheKey()) continue;
    keepOnce(imageView, kLightImage, QVariant::fromValue(imageView->image()));
    const QImage inverted = negativeImageFromImage(imageView->image());
    imageView->setImage(inverted);
    imageView->setProperty(kInvertedImageKey, imageView->image().cacheKey());
  }
}

void invertSeparatorColor(TableView& tableView) {
  // Each call inverts the current colour, so two calls bring the separator back to where it
  // started.
  tableView.setSeparatorColor(Colors::inverted(tableView.separatorColor()));
}

}  // namespace lumavex
