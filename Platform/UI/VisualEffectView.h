// VisualEffectView: a blur laid over a view. It paints a blurred copy of what its parent
// shows beneath it, tinted by the style (0 extra light, 1 light, 2 dark). Main thread only.
//
// Autoresizing with the parent's width and height keeps it covering the parent's bounds.
#pragma once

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

 private:
  BlurEffectStyle style_;
  bool follows_ = false;
  bool capturing_ = false;
};

}  // namespace lumavex
