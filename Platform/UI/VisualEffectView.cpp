#include "VisualEffectView.h"

#include <QEvent>
#include <QImage>
#include <QPainter>

namespace lumavex {

VisualEffectView::VisualEffectView(BlurEffectStyle style, QWidget* parent) : View(parent), style_(style) {
  setAttribute(Qt::WA_TransparentForMouseEvents, false);
}

void VisualEffectView::setAutoresizesWithParent(bool follows) {
  follows_ = follows;
  if (parentWidget()) {
    parentWidget()->removeEventFilter(this);
    if (follows) parentWidget()->installEventFilter(this);
  }
}

bool VisualEffectView::eventFilter(QObject* watched, QEvent* event) {
  if (follows_ && watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
  }
  return View::eventFilter(watched, event);
}

void VisualEffectView::paintEvent(QPaintEvent*) {
  if (capturing_) return;  // the parent is being drawn for our own backdrop
  QPainter painter(this);
  if (QWidget* parent = parentWidget(); parent && width() > 0 && height() > 0) {
    // The backdrop: the parent with everything under this view, drawn small and scaled up
    // smoothly twice, which blurs it.
    capturing_ = true;
    QImage backdrop(size(), QImage::Format_ARGB32_Premultiplied);
    backdrop.fill(Qt::transparent);
    parent->render(&backdrop, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    capturing_ = false;
    const QSize small = (size() / 12).expandedTo(QSize(1, 1));
    QImage blurred = backdrop.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .scaled(size() / 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(rect(), blurred);
  }
  QColor tint;
  switch (style_) {
    case BlurEffectStyle::ExtraLight: tint = QColor(255, 255, 255, 200); break;
    case BlurEffectStyle::Light: tint = QColor(255, 255, 255, 140); break;
    case BlurEffectStyle::Dark: tint = QColor(16, 16, 16, 190); break;
  }
  painter.fillRect(rect(), tint);
}

}  // namespace lumavex
