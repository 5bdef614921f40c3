// View: the kit's plain view, a QWidget with a background colour, a tint colour inherited from
// its ancestors, a corner radius and simple layout constraints. Main thread only.
//
// Colours follow the phone's conventions: an invalid QColor means "no colour" (nothing is
// painted), Qt::transparent is the clear colour. The free functions work on any widget, so
// labels, buttons and cells share one notion of background and tint.
#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace lumavex {

// The colours the screens name.
namespace Colors {
// The colours follow the application's palette: a dark palette gets their lighter forms, so text
// in them stays readable in both themes.
QColor systemTint();  // the default tint: a clear blue
QColor darkTableBackground();  // red 11/255, green 11/255, blue 16/255
QColor darkGray();
QColor lightGray();
QColor gray();
// Red, green and blue each become 1 minus their value; alpha is kept. Invalid stays invalid.
QColor inverted(const QColor& color);
}  // namespace Colors

// Background colour of any widget (invalid: none).
QColor backgroundColor(const QWidget* widget);
void setBackgroundColor(QWidget* widget, const QColor& color);
// The widget's own tint, else the nearest ancestor's, else Colors::systemTint().
QColor tintColor(const QWidget* widget);
void setTintColor(QWidget* widget, const QColor& color);
// Adds the widget as the topmost subview of the parent and shows it.
void addSubview(QWidget* parent, QWidget* child);
// Detaches the widget from its parent and deletes it later (the parent owned it). Null: nothing.
void removeFromSuperview(QWidget* widget);
// Direct child widgets, bottom to top.
QList<QWidget*> subviews(const QWidget* widget);

enum class LayoutAttribute { Left, Right, Top, Bottom, Width, Height, CenterX, CenterY };

// item1.attribute1 = item2.attribute2 * multiplier + constant (relation "equal" only: the screens
// use no other). item2 null means a plain value: item1.attribute1 = constant.
struct LayoutConstraint {
  QPointer<QWidget> item1;
  LayoutAttribute attribute1 = LayoutAttribute::Left;
  QPointer<QWidget> item2;
  LayoutAttribute attribute2 = LayoutAttribute::Left;
  double multiplier = 1.0;
  double constant = 0.0;
  bool active = true;
};

class View : public QWidget {
 public:
  explicit View(QWidget* parent = nullptr);

  void setBackgroundColor(const QColor& color) { lumavex::setBackgroundColor(this, color); }
  QColor backgroundColor() const { return lumavex::backgroundColor(this); }
  void setTintColor(const QColor& color) { lumavex::setTintColor(this, color); }
  QColor tintColor() const { return lumavex::tintColor(this); }
  void addSubview(QWidget* child) { lumavex::addSubview(this, child); }
  QList<QWidget*> subviews() const { return lumavex::subviews(this); }

  // Constraints are kept by the view that holds both items (or the common ancestor); they are
  // applied in the order they were added, each moving (or sizing) its first item.
  // Returns the constraint's index for constraintAt().
  size_t addConstraint(const LayoutConstraint& constraint);
  LayoutConstraint& constraintAt(size_t index) { return constraints_.at(index); }
  size_t constraintCount() const { return constraints_.size(); }
  void setNeedsLayout();
  void layoutIfNeeded();
  void setNeedsUpdateConstraints() { setNeedsLayout(); }
  void updateConstraintsIfNeeded() { layoutIfNeeded(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  virtual void layoutSubviews();

 private:
  std::vector<LayoutConstraint> constraints_;
  bool needsLayout_ = true;
};

// Animations are instant: the changes are made at once and the completion runs afterwards
// from the event loop (never inside the call). The duration is kept for nothing else.
void animateWithDurationAnimationsCompletion(double duration, const std::function<void()>& animations,
                                             std::function<void(bool finished)> completion = {});
// A transition of one view (cross-dissolve and the like): the same, with the view as context
// (a completion for a view that has gone does not run).
void transitionWithViewDurationOptionsAnimationsCompletion(QWidget* view, double duration, int options,
                                                            const std::function<void()>& animations,
                                                            std::function<void(bool finished)> completion = {});
enum AnimationOptions { TransitionNone = 0, TransitionCrossDissolve = 5 << 20 };

// Corner radius and clipping of a widget's layer (painted by the kit's own widgets; any widget
// gets a rounded mask when it clips).
void setCornerRadius(QWidget* widget, double radius, bool clipsToBounds);
double cornerRadius(const QWidget* widget);

}  // namespace lumavex
