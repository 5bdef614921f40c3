// Previewing: the pressure-press preview of a screen's content. A controller registers its
// source view with a delegate (only where force touch is available); the delegate builds the
// preview for a location and commits it. Main thread only.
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

class PreviewingContext {
 public:
  PreviewingContext(PreviewingDelegate* delegate, QWidget* sourceView) : delegate_(delegate), sourceView_(sourceView) {}

  QWidget* sourceView() const { return sourceView_; }
  PreviewingDelegate* delegate() const { return delegate_; }
  // The area that stays sharp around the pressed content; empty until the delegate sets it.
  QRect sourceRect() const { return sourceRect_; }
  void setSourceRect(const QRect& rect) { sourceRect_ = rect; }

  // A firm press at the location: asks the delegate for the preview and keeps it.
  std::shared_ptr<ViewController> previewAtLocation(QPoint location) {
    sourceRect_ = QRect();
    preview_ = delegate_ ? delegate_->previewingContextViewControllerForLocation(*this, location) : nullptr;
    return preview_;
  }
  // A deeper press: commits the kept preview (nothing without one).
  void commit() {
    if (preview_ && delegate_) delegate_->previewingContextCommitViewController(*this, std::move(preview_));
    preview_.reset();
  }
  const std::shared_ptr<ViewController>& currentPreview() const { return preview_; }

 private:
  PreviewingDelegate* delegate_;
  QPointer<QWidget> sourceView_;
  QRect sourceRect_;
  std::shared_ptr<ViewController> preview_;
};

}  // namespace lumavex
