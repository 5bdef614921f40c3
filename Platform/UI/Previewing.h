// Previewing: the pressure-press preview of a screen's content. A controller registers its
// source view with a delegate (only where force touch is available); the delegate builds the
// preview for a location and commits it. Main thread only.
//
// With a pressure-sensitive pen or pad, a firm press (pressure 0.5) on the source view shows
// the preview over the registering controller, a deeper one (0.95) commits it, and lifting
// before that takes the preview away. previewAtLocation and commit do the same from code.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <memory>

namespace lumavex {

class ViewController;
class PreviewingContext;

class PreviewingDelegate {
 public:
  virtual ~PreviewingDelegate() = default;
  // The preview for a location in the source view's coordinates, or null for none.
  virtual std::shared_ptr<ViewController> previewingContextViewControllerForLocation(PreviewingContext& context,
                                                                                      QPoint location) = 0;
  virtual void previewingContextCommitViewController(PreviewingContext& context,
                                                     std::shared_ptr<ViewController> controller) = 0;
};

class PreviewingContext : public QObject {
 public:
  PreviewingContext(PreviewingDelegate* delegate, QWidget* sourceView, ViewController* owner = nullptr);

  QWidget* sourceView() const { return sourceView_; }
  PreviewingDelegate* delegate() const { return delegate_; }
  // The area that stays sharp around the pressed content; empty until the delegate sets it.
  QRect sourceRect() const { return sourceRect_; }
  void setSourceRect(const QRect& rect) { sourceRect_ = rect; }

  // A firm press at the location: asks the delegate for the preview and keeps it.
  std::shared_ptr<ViewController> previewAtLocation(QPoint location);
  // A deeper press: commits the kept preview (nothing without one).
  void commit();
  const std::shared_ptr<ViewController>& currentPreview() const { return preview_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showPeek();
  void hidePeek();
  QPointer<ViewController> owner_;
  bool peeking_ = false;
  PreviewingDelegate* delegate_;
  QPointer<QWidget> sourceView_;
  QRect sourceRect_;
  std::shared_ptr<ViewController> preview_;
};

}  // namespace lumavex
