#include "DarkTheme.h"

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
  const double scale = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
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

void applyDarkThemeCellStyling(TableView& tableView, TableViewCell& cell, DarkCellStyling styling) {
  if (!isDarkTheme()) return;
  const QColor background = Colors::darkTableBackground();
  if (styling.tableBackground) tableView.setBackgroundColor(background);
  cell.setBackgroundColor(background);
  const QList<QWidget*> children = subviews(cell.contentView());
  for (QWidget* child : children) {
    if (auto* label = dynamic_cast<Label*>(child)) label->setTextColor(Qt::white);
  }
  for (QWidget* child : children) {
    if (auto* field = dynamic_cast<TextField*>(child)) {
      field->setTextColor(Qt::white);
      field->setPlaceholderColor(Colors::darkGray());
    }
  }
  if (!styling.invertImages) return;
  for (QWidget* child : children) {
    auto* imageView = dynamic_cast<ImageView*>(child);
    if (!imageView || imageView->image().isNull()) continue;
    if (imageView->property(kInvertedImageKey).toLongLong() == imageView->image().cacheKey()) continue;
    const QImage inverted = negativeImageFromImage(imageView->image());
    imageView->setImage(inverted);
    imageView->setProperty(kInvertedImageKey, imageView->image().cacheKey());
  }
}

void invertSeparatorColor(TableView& tableView) {
  tableView.setSeparatorColor(Colors::inverted(tableView.separatorColor()));
}

}  // namespace lumavex
