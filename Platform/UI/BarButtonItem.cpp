/*
 * Keeps the state of bar buttons and navigation items and pushes each change outward. Every
 * BarButtonItem setter stores its value and then refreshes the Button a bar has attached, if there
 * is one. Every NavigationItem setter stores its value and calls the change handler installed by
 * the bar that shows the item.
 */
#include "BarButtonItem.h"

#include "Controls.h"
#include "View.h"

namespace lumavex {

BarButtonItem::BarButtonItem(QString title, BarButtonItemStyle style, std::function<void()> action)
    : title_(std::move(title)), style_(style), action_(std::move(action)) {}

BarButtonItem::BarButtonItem(BarButtonSystemItem systemItem, std::function<void()> action)
    : systemItem_(systemItem), action_(std::move(action)) {
  // System items get a fixed title, and only Done also gets the bold Done style; None and the two
  // spaces keep an empty title and the Plain style.
  switch (systemItem) {
    case BarButtonSystemItem::Done: title_ = QStringLiteral("Done"); style_ = BarButtonItemStyle::Done; break;
    case BarButtonSystemItem::Cancel: title_ = QStringLiteral("Cancel"); break;
    case BarButtonSystemItem::Trash: title_ = QStringLiteral("Delete"); break;
    case BarButtonSystemItem::Action: title_ = QStringLiteral("Share"); break;
    default: break;
  }
}

std::shared_ptr<BarButtonItem> BarButtonItem::flexibleSpace() {
  // A flexible space has no action, so trigger on it does nothing.
  return std::make_shared<BarButtonItem>(BarButtonSystemItem::FlexibleSpace, nullptr);
}

void BarButtonItem::setTitle(const QString& title) {
  title_ = title;
  refreshWidget();
}

void BarButtonItem::setTintColor(const QColor& color) {
  tintColor_ = color;
  refreshWidget();
}

void BarButtonItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  refreshWidget();
}

void BarButtonItem::trigger() {
  // A disabled item, or one without an action, ignores the tap.
  if (enabled_ && action_) action_();
}

QWidget* BarButtonItem::widget() const { return widget_.data(); }

void BarButtonItem::setWidget(Button* widget) {
  widget_ = widget;
  refreshWidget();
}

void BarButtonItem::refreshWidget() {
  // Until a bar attaches a widget, the setters only store values; setWidget then applies all of
  // them at once.
  if (!widget_) return;
  widget_->setText(title_);
  widget_->setEnabled(enabled_);
  QFont f = widget_->font();
  // The font is copied, set bold only for the Done style, and set back.
  f.setBold(style_ == BarButtonItemStyle::Done);
  widget_->setFont(f);
  // A clear tint makes the button invisible, as the library's Delete All does with no entries.
  lumavex::setTintColor(widget_, tintColor_);
  widget_->update();
}

void NavigationItem::setTitle(const QString& title) {
  title_ = title;
  // Each change calls the change handler, if one is set, so the bar refreshes from the item.
  changed();
}
void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  // A null item empties that side rather than storing a null entry.
  setLeftBarButtonItems(item ? BarButtonItems{std::move(item)} : BarButtonItems{});
}
void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
  setRightBarButtonItems(item ? BarButtonItems{std::move(item)} : BarButtonItems{});
}
void NavigationItem::setLeftBarButtonItems(BarButtonItems items) {
  left_ = std::move(items);
  changed();
}
void NavigationItem::setRightBarButtonItems(BarButtonItems items) {
  right_ = std::move(items);
  changed();
}
void NavigationItem::setHidesBackButton(bool hides) {
  hidesBackButton_ = hides;
  changed();
}

}  // namespace lumavex
