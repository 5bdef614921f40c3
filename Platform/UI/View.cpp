/*
 * Keeps the kit's per-widget colours and corner radius as dynamic properties, so any widget can
 * carry them, and resolves the tint by walking up the parents. Colors picks shades by whether the
 * application's palette is dark, and measures contrast with relative luminance. View stores layout
 * constraints and applies them in order when it is resized or shown, or when a coalesced request
 * runs. Animations apply their changes at once and queue the completion.
 */
#include "View.h"

#include "Contrast.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace lumavex {

namespace {
constexpr const char* kBackgroundProperty = "lumavexBackgroundColor";
constexpr const char* kTintProperty = "lumavexTintColor";
constexpr const char* kCornerRadiusProperty = "lumavexCornerRadius";

// Values are in the parent's coordinates, and centres keep halves; e.g. x 10 and width 101 give
// CenterX 60.5.
double attributeValue(const QWidget* item, LayoutAttribute attribute) {
  const QRect g = item->geometry();
  switch (attribute) {
    case LayoutAttribute::Left: return g.x();
    case LayoutAttribute::Right: return g.x() + g.width();
    case LayoutAttribute::Top: return g.y();
    case LayoutAttribute::Bottom: return g.y() + g.height();
    case LayoutAttribute::Width: return g.width();
    case LayoutAttribute::Height: return g.height();
    case LayoutAttribute::CenterX: return g.x() + g.width() / 2.0;
    case LayoutAttribute::CenterY: return g.y() + g.height() / 2.0;
  }
  return 0;
}

// The second item's attribute in the first item's parent coordinates: a constraint to the
// parent itself means the parent's own bounds.
double referenceValue(const QWidget* item1, const QWidget* item2, LayoutAttribute attribute) {
  // The parent's rect() starts at 0,0, so a temporary widget with that geometry yields the
  // parent's edges in its children's coordinates; e.g. for a parent 320 wide, Left is 0 and Right
  // is 320.
  if (item2 == item1->parentWidget()) {
    QWidget probe;
    probe.setGeometry(item2->rect());
    return attributeValue(&probe, attribute);
  }
  return attributeValue(item2, attribute);
}

void applyConstraint(const LayoutConstraint& c) {
  if (!c.active || !c.item1) return;
  double target = c.constant;
  if (c.item2) target += c.multiplier * referenceValue(c.item1, c.item2, c.attribute2);
  QRect g = c.item1->geometry();
  // An item not yet sized takes its size hint, at least 1 by 1, before being placed, so Right,
  // Bottom and centre placements have a size to subtract.
  if (g.size().isEmpty() && c.attribute1 != LayoutAttribute::Width && c.attribute1 != LayoutAttribute::Height) {
    g.setSize(c.item1->sizeHint().expandedTo(QSize(1, 1)));
  }
  const int t = qRound(target);
  switch (c.attribute1) {
    case LayoutAttribute::Left: g.moveLeft(t); break;
    // E.g. Right = parent.Right * 1 - 16 with a parent 320 wide gives target 304, and an item 100
    // wide moves to left 204; its size is kept.
    case LayoutAttribute::Right: g.moveLeft(t - g.width()); break;
    case LayoutAttribute::Top: g.moveTop(t); break;
    case LayoutAttribute::Bottom: g.moveTop(t - g.height()); break;
    case LayoutAttribute::Width: g.setWidth(t); break;
    case LayoutAttribute::Height: g.setHeight(t); break;
    case LayoutAttribute::CenterX: g.moveLeft(qRound(target - g.width() / 2.0)); break;
    case LayoutAttribute::CenterY: g.moveTop(qRound(target - g.height() / 2.0)); break;
  }
  c.item1->setGeometry(g);
}
}  // namespace

namespace Colors {
namespace {
// Whether the application's palette is a dark one (its window colour is dark).
bool darkPaletteInUse() {
  // Without a GUI application there is no palette to ask, so the light forms are used.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  // Lightness below 128 counts as dark: the black Window (lightness 0) is dark, while the light
  // palette's grey Window is not.
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}
}  // namespace

// Each colour is readable (a contrast of at least 4.5:1) on both the white cells and the grey
// backdrop of the light theme, and on black and the dark table colour of the dark theme.
QColor systemTint() { return darkPaletteInUse() ? QColor(64, 156, 255) : QColor(0, 95, 204); }
QColor darkTableBackground() { return QColor::fromRgbF(11.0f / 255.0f, 11.0f / 255.0f, 16.0f / 255.0f, 1.0f); }
QColor darkGray() {
  return darkPaletteInUse() ? QColor(142, 142, 147) : QColor::fromRgbF(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f);
}
QColor lightGray() { return QColor::fromRgbF(2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f); }
QColor gray() { return darkPaletteInUse() ? QColor(152, 152, 158) : QColor(99, 99, 102); }
namespace {
// Linearises an sRGB channel in 0..1 before weighting. The ratio below runs from 1 for equal
// colours to 21 for black on white: (1 + 0.05) / (0 + 0.05).
double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double luminance(const QColor& color) {
  return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}
}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& backdrop, const QColor& preferred) {
  // A preferred colour with at least 4.5:1 is kept, as is anything when either colour is invalid.
  // Otherwise black or white is returned, whichever contrasts more, with black on a tie.
  if (!backdrop.isValid() || !preferred.isValid() || contrastRatio(backdrop, preferred) >= 4.5) return preferred;
  const QColor black(Qt::black), white(Qt::white);
  return contrastRatio(backdrop, black) >= contrastRatio(backdrop, white) ? black : white;
}

QColor secondaryTextOn(const QColor& backdrop) {
  return backdrop.isValid() && backdrop.lightness() < 128 ? QColor(152, 152, 158) : QColor(99, 99, 102);
}

QColor inverted(const QColor& color) {
  if (!color.isValid()) return color;
  return QColor::fromRgbF(1.0f - color.redF(), 1.0f - color.greenF(), 1.0f - color.blueF(), color.alphaF());
}
}  // namespace Colors

QColor backgroundColor(const QWidget* widget) {
  const QVariant v = widget->property(kBackgroundProperty);
  return v.isValid() ? v.value<QColor>() : QColor();
}

void setBackgroundColor(QWidget* widget, const QColor& color) {
  // Clearing removes the property and turns auto-fill off, so nothing is painted. Window and Base
  // are both set so widgets filling with either role show the colour.
  widget->setProperty(kBackgroundProperty, color.isValid() ? QVariant(color) : QVariant());
  QPalette palette = widget->palette();
  if (color.isValid()) {
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::Base, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
  } else {
    widget->setAutoFillBackground(false);
  }
  widget->update();
}

QColor tintColor(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(kTintProperty);
    if (v.isValid()) return v.value<QColor>();
  }
  return Colors::systemTint();
}

void setTintColor(QWidget* widget, const QColor& color) {
  widget->setProperty(kTintProperty, color.isValid() ? QVariant(color) : QVariant());
  widget->update();
  // findChildren searches recursively, so every descendant that may inherit this tint repaints.
  for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

void addSubview(QWidget* parent, QWidget* child) {
  // raise() runs even for an existing child, moving it to the top of the stacking order.
  if (child->parentWidget() != parent) child->setParent(parent);
  child->raise();
  child->show();
}

void removeFromSuperview(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

QList<QWidget*> subviews(const QWidget* widget) {
  QList<QWidget*> result;
  for (QObject* child : widget->children()) {
    if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) result.append(w);
  }
  return result;  // QObject::children() keeps stacking order: raise() moves a child to the end
}

void setCornerRadius(QWidget* widget, double radius, bool clipsToBounds) {
  widget->setProperty(kCornerRadiusProperty, radius);
  widget->setProperty("lumavexClipsToBounds", clipsToBounds);
  widget->update();
}

double cornerRadius(const QWidget* widget) {
  return widget->property(kCornerRadiusProperty).toDouble();
}

void animateWithDurationAnimationsCompletion(double duration, const std::function<void()>& animations,
                                             std::function<void(bool)> completion) {
  (void)duration;
  if (animations) animations();
  // The completion is always queued, even with no animations, so it runs after the caller returns.
  if (completion) QTimer::singleShot(0, QCoreApplication::instance(), [completion] { completion(true); });
}

void transitionWithViewDurationOptionsAnimationsCompletion(QWidget* view, double duration, int options,
                                                            const std::function<void()>& animations,
                                                            std::function<void(bool)> completion) {
  (void)duration;
  (void)options;
  if (animations) animations();
  if (view) view->update();
  // The view is the timer's context, so a completion queued for a view deleted in between is
  // dropped; a null view gets no completion.
  if (completion && view) QTimer::singleShot(0, view, [completion] { completion(true); });
}

View::View(QWidget* parent) : QWidget(parent) {}

size_t View::addConstraint(const LayoutConstraint& constraint) {
  constraints_.push_back(constraint);
  setNeedsLayout();
  return constraints_.size() - 1;
}

void View::setNeedsLayout() {
  // Repeated requests collapse into one queued layoutIfNeeded. needsLayout_ starts true, so
  // nothing is queued until a resize, a show or a layoutIfNeeded call has cleared it.
  if (needsLayout_) return;
  needsLayout_ = true;
  // this is also the timer's context, so the call is dropped if the view is destroyed first.
  QTimer::singleShot(0, this, [this] { layoutIfNeeded(); });
}

void View::layoutIfNeeded() {
  needsLayout_ = false;
  layoutSubviews();
}

void View::layoutSubviews() {
  for (const LayoutConstraint& c : constraints_) applyConstraint(c);
}

void View::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutIfNeeded();
}

void View::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  layoutIfNeeded();
}

}  // namespace lumavex
