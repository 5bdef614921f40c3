#include "PresentationHost.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "ViewController.h"

namespace lumavex {

namespace {
// The overlay: dims what lies under it and holds the presented view, either filling it (a
// sheet) or centred at its preferred size (alerts).
class Overlay : public QWidget {
 public:
  Overlay(QWidget* window, QWidget* content, bool centred) : QWidget(window), content_(content), centred_(centred) {
    setProperty("lumavexOverlay", true);
    // Keys no longer go to a control of the screen now covered.
    if (QWidget* focused = QApplication::focusWidget(); focused && window->isAncestorOf(focused)) focused->clearFocus();
    content->setParent(this);
    content->show();
    setGeometry(window->rect());
    raise();
    show();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, centred_ ? 70 : 110));
  }
  void resizeEvent(QResizeEvent*) override { place(); }
  void showEvent(QShowEvent*) override { place(); }

 private:
  void place() {
    if (!content_) return;
    if (centred_) {
      const int width = std::min(300, this->width() - 40);
      const int height = std::min(content_->heightForWidth(width) > 0 ? content_->heightForWidth(width)
                                                                    : content_->sizeHint().height(),
                                  this->height() - 40);
      content_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    } else {
      // A sheet: the whole window but a strip at the top, where the screen under it shows dimmed.
      content_->setGeometry(rect().adjusted(0, 12, 0, 0));
    }
  }
  QPointer<QWidget> content_;
  bool centred_;
};
}  // namespace

void hostPresentation(ViewController& context, ViewController& presented, QWidget*& overlayOut) {
  overlayOut = nullptr;
  if (!context.isViewLoaded()) return;
  QWidget* window = context.view()->window();
  if (!window || !window->property("lumavexWindow").toBool()) return;
  overlayOut = new Overlay(window, presented.view(), presented.presentsAsOverlay());
}

void removePresentation(QWidget* overlay) {
  if (!overlay) return;
  // The presented view belongs to its controller, not to the overlay.
  for (QObject* child : overlay->children()) {
    if (auto* w = qobject_cast<QWidget*>(child)) {
      w->hide();
      w->setParent(nullptr);
    }
  }
  overlay->hide();
  overlay->deleteLater();
}

}  // namespace lumavex
