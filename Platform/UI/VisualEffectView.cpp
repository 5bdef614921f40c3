#include "VisualEffectView.h"

#include <QEvent>
#include <QImage>
#include <QPainter>

namespace lumavex {

VisualEffectView::VisualEffectView(BlurEffectStyle style, QWidget* parent) : View(parent), style_(style) {
  refresh_.setInterval(250);
  QObject::connect(&refresh_, &QTimer::timeout, this, [this] { refreshBackdrop(); });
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

// Show and resize events can arrive while a grab is painting the window; drawing the parent
// then would be a nested paint. The copy is taken from the event loop instead.
void VisualEffectView::showEvent(QShowEvent* event) {
  View::showEvent(event);
  scheduleRefresh();
  refresh_.start();
}

void VisualEffectView::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  scheduleRefresh();
}

void VisualEffectView::scheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshPending_ = false;
    refreshBackdrop();
  });
}

void VisualEffectView::refreshBackdrop() {
  QWidget* parent = parentWidget();
  if (!parent || width() <= 0 || height() <= 0) return;
  if (!isVisible()) {
    refresh_.stop();
    return;
  }
  capturing_ = true;
  const QImage grabbed = parent->grab(geometry()).toImage();
  capturing_ = false;
  // Where the parent is see-through, what lies behind it shows: the nearest ancestor's colour,
  // else the window's. The backdrop is opaque, so nothing sharp shows through the blur.
  QColor behind;
  for (QWidget* w = parent->parentWidget(); w && !behind.isValid(); w = w->parentWidget()) behind = lumavex::backgroundColor(w);
  // (Not the parent's own palette: its background colour has just been made clear.)
  if (!behind.isValid() || behind.alpha() < 255) behind = parent->window()->palette().color(QPalette::Window);
  behind.setAlpha(255);
  QImage under(grabbed.size(), QImage::Format_ARGB32_Premultiplied);
  under.setDevicePixelRatio(grabbed.devicePixelRatio());
  under.fill(behind);
  {
    QPainter composer(&under);
    composer.drawImage(0, 0, grabbed);
  }
  // Drawn small and scaled up smoothly twice: a cheap, even blur.
  const QSize small = (size() / 12).expandedTo(QSize(1, 1));
  backdrop_ = under.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .scaled((size() / 3).expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  update();
}

void VisualEffectView::paintEvent(QPaintEvent*) {
  if (capturing_) return;  // the parent is being drawn for our own backdrop
  QPainter painter(this);
  if (!backdrop_.isNull()) painter.drawImage(rect(), backdrop_);
  QColor tint;
  switch (style_) {
    case BlurEffectStyle::ExtraLight: tint = QColor(255, 255, 255, 200); break;
    case BlurEffectStyle::Light: tint = QColor(255, 255, 255, 140); break;
    case BlurEffectStyle::Dark: tint = QColor(16, 16, 16, 190); break;
  }
  painter.fillRect(rect(), tint);
}

}  // namespace lumavex
