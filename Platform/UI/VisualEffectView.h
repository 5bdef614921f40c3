// VisualEffectView: a blur laid over a view. It paints a blurred copy of what its parent
// shows beneath it, tinted by the style (0 extra light, 1 light, 2 dark). Main thread only.
//
// The copy is taken outside painting (a widget cannot draw its parent from inside its own
// paint event): when shown or resized, and a few times a second while visible, so what changes
// beneath shows through.
//
// Autoresizing with the parent's width and height keeps it covering the parent's bounds.
#pragma once

#include <QImage>
#include <QTimer>

#include "View.h"

namespace lumavex {

enum class BlurEffectStyle { ExtraLight = 0, Light = 1, Dark = 2 };

class VisualEffectView : public View {
 public:
  explicit VisualEffectView(BlurEffectStyle style, QWidget* parent = nullptr);
  BlurEffectStyle style() const { return style_; }
  // Flexible width and height: follows the parent's size.
  void setAutoresizesWithParent(bool follows);
  bool autoresizesWithParent() const { return follows_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void scheduleRefresh();
  void refreshBackdrop();
  bool refreshPending_ = false;
  QImage backdrop_;
  QTimer refresh_;
  BlurEffectStyle style_;
  bool follows_ = false;
  bool capturing_ = false;
};

}  // namespace lumavex
