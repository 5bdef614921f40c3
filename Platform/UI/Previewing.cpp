/*
 * Turns tablet pressure on the source view into a preview that is shown, committed or dropped. A
 * press or move at 0.5 or more with no kept preview asks the delegate for one and presents it over
 * the owner. At 0.95 or more with a preview kept, the delegate is asked to commit it. Lifting
 * drops it. previewAtLocation and commit share the kept preview and the peeking flag with the
 * filter.
 */
#include "Previewing.h"

#include <QTabletEvent>

#include "ViewController.h"

namespace lumavex {

namespace {
constexpr double kPeekPressure = 0.5;
constexpr double kCommitPressure = 0.95;
}  // namespace

PreviewingContext::PreviewingContext(PreviewingDelegate* delegate, QWidget* sourceView, ViewController* owner)
    : owner_(owner), delegate_(delegate), sourceView_(sourceView) {
  // Only the source view is watched, so with no source view no pressure is ever seen.
  if (sourceView) sourceView->installEventFilter(this);
}

std::shared_ptr<ViewController> PreviewingContext::previewAtLocation(QPoint location) {
  hidePeek();
  // Reset for each new location so a rect from an earlier press never carries over.
  sourceRect_ = QRect();
  preview_ = delegate_ ? delegate_->previewingContextViewControllerForLocation(*this, location) : nullptr;
  return preview_;
}

void PreviewingContext::commit() {
  hidePeek();
  // Taken out before the delegate runs, so events during the commit find no preview to commit
  // again.
  std::shared_ptr<ViewController> preview = std::move(preview_);
  preview_.reset();
  if (preview && delegate_) delegate_->previewingContextCommitViewController(*this, std::move(preview));
}

void PreviewingContext::showPeek() {
  // Repeated moves above 0.5 would otherwise present the same preview again.
  if (!owner_ || !preview_ || peeking_) return;
  peeking_ = true;
  owner_->presentViewControllerAnimatedCompletion(preview_, true);
}

void PreviewingContext::hidePeek() {
  if (!peeking_) return;
  peeking_ = false;
  // Dismisses only while the owner still presents this preview, so any other presentation it shows
  // stays.
  if (owner_ && preview_ && owner_->presentedViewController() == preview_) {
    owner_->dismissViewControllerAnimatedCompletion(false);
  }
}

bool PreviewingContext::eventFilter(QObject* watched, QEvent* event) {
  if (watched != sourceView_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::TabletPress:
    case QEvent::TabletMove: {
      auto* tablet = static_cast<QTabletEvent*>(event);
      // Commit is tested first but needs a kept preview. A stroke rising 0.6 then 0.97 peeks first
      // and then commits. A first event already at 0.97 only peeks.
      if (tablet->pressure() >= kCommitPressure && preview_) {
        commit();
        return true;
      }
      if (tablet->pressure() >= kPeekPressure && !preview_) {
        // With no preview from the delegate the event is still consumed, and the next move asks
        // again.
        if (previewAtLocation(tablet->position().toPoint())) showPeek();
        return true;
      }
      break;
    }
    case QEvent::TabletRelease:
      if (preview_) {
        hidePeek();
        preview_.reset();
        return true;
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace lumavex
