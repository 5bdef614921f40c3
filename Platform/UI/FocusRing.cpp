#include "FocusRing.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace lumavex {

namespace {

// The ring is a child of the focused widget's window, transparent to the mouse, laid over the
// focused widget's rectangle with a margin of a few pixels. A scrolling area (a table, a page of
// text) reaches up to its neighbours, a large title above it or a toolbar below: its ring is
// drawn just inside its own edges, never over them. The ring follows the widget and every
// widget around it up to the window: a bar shown or a layout settling after the focus moved
// shifts the widget without a move of its own.
class Ring : public QWidget {
 public:
  Ring() {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("focusRing"));
  }

  void follow(QWidget* target) {
    for (const QPointer<QWidget>& watched : watched_)
      if (watched) watched->removeEventFilter(this);
    watched_.clear();
    target_ = target;
    if (!target || target == this) {
      hide();
      return;
    }
    for (QWidget* w = target; w; w = w->parentWidget()) {
      w->installEventFilter(this);
      watched_.emplace_back(w);
      if (w->isWindow()) break;
    }
    place();
  }

  QWidget* target() const { return target_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != this) {
      switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
          place();
          break;
        default:
          break;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A band of the backdrop between the ring and the widget keeps the ring apart from a widget
    // filled with the same colour (a tinted button).
    path.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 3));
    p.drawPath(path);
  }

 private:
  void place() {
    QWidget* target = target_;
    if (!target || !target->isVisible() || target->isWindow()) {
      hide();
      return;
    }
    QWidget* window = target->window();
    if (parentWidget() != window) setParent(window);
    const int margin = qobject_cast<QAbstractScrollArea*>(target) ? 0 : 6;
    const QRect area(target->mapTo(window, QPoint(0, 0)), target->size());
    setGeometry(area.adjusted(-margin, -margin, margin, margin).intersected(window->rect()));
    raise();
    show();
    update();
  }

  QPointer<QWidget> target_;
  std::vector<QPointer<QWidget>> watched_;  // the target and its ancestors up to its window
};

QPointer<Ring>& ring() {
  static QPointer<Ring> instance;
  return instance;
}

}  // namespace

void installFocusRing() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  static bool installed = false;
  if (!app || installed) return;
  installed = true;
  // The ring lives in a window and goes with it; the next focus change makes a new one.
  QObject::connect(app, &QApplication::focusChanged, app, [](QWidget*, QWidget* now) {
    if (!ring()) ring() = new Ring;
    ring()->follow(now);
  });
}

QWidget* focusRingWidget() {
  Ring* r = ring();
  return r && r->isVisible() ? r->target() : nullptr;
}

}  // namespace lumavex
