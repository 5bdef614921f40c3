// BarButtonItem and NavigationItem: the buttons of navigation bars and toolbars, and what a view
// controller shows in the navigation bar (title, left and right buttons). Main thread only.
//
// Items are shared: the view controller holds them and the bar that shows them keeps a widget
// per item, which follows the item's title, tint and enabled state.
#pragma once

#include <QColor>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace lumavex {

class Button;

enum class BarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };
enum class BarButtonSystemItem { None, Done, Cancel, FlexibleSpace, FixedSpace, Trash, Action };

class BarButtonItem {
 public:
  BarButtonItem(QString title, BarButtonItemStyle style, std::function<void()> action);
  BarButtonItem(BarButtonSystemItem systemItem, std::function<void()> action);
  static std::shared_ptr<BarButtonItem> flexibleSpace();

  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  BarButtonItemStyle style() const { return style_; }
  BarButtonSystemItem systemItem() const { return systemItem_; }
  bool isSpace() const {
    return systemItem_ == BarButtonSystemItem::FlexibleSpace || systemItem_ == BarButtonSystemItem::FixedSpace;
  }
  // Invalid: the bar's tint.
  QColor tintColor() const { return tintColor_; }
  void setTintColor(const QColor& color);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  void setAction(std::function<void()> action) { action_ = std::move(action); }
  // What a tap does; nothing for a disabled item.
  void trigger();

  // The widget a bar made for this item (null until shown). Used by bars and popover anchoring.
  QWidget* widget() const;
  void setWidget(Button* widget);

 private:
  void refreshWidget();

  QString title_;
  BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
  BarButtonSystemItem systemItem_ = BarButtonSystemItem::None;
  QColor tintColor_;
  bool enabled_ = true;
  std::function<void()> action_;
  QPointer<Button> widget_;
};

using BarButtonItems = std::vector<std::shared_ptr<BarButtonItem>>;

class NavigationItem {
 public:
  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  const BarButtonItems& leftBarButtonItems() const { return left_; }
  const BarButtonItems& rightBarButtonItems() const { return right_; }
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
  void setLeftBarButtonItems(BarButtonItems items);
  void setRightBarButtonItems(BarButtonItems items);
  std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return left_.empty() ? nullptr : left_.front(); }
  std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return right_.empty() ? nullptr : right_.front(); }
  bool hidesBackButton() const { return hidesBackButton_; }
  void setHidesBackButton(bool hides);

  // The bar showing this item refreshes through this callback.
  void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

 private:
  void changed() {
    if (changed_) changed_();
  }
  QString title_;
  BarButtonItems left_;
  BarButtonItems right_;
  bool hidesBackButton_ = false;
  std::function<void()> changed_;
};

}  // namespace lumavex
