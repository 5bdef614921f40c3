// TableView: grouped or plain sections of rows with headers and footers, cells with text,
// detail, image, an accessory and any extra content, selection, separator and background
// colours, a background view, a content offset, reload and row deletion. Its content comes
// from a data source and its behaviour goes to a delegate (the table view controller is both).
// Main thread only.
#pragma once

#include <QPointer>
#include <QScrollArea>

#include <compare>
#include <optional>
#include <vector>

#include "Controls.h"
#include "View.h"

class QVBoxLayout;

namespace lumavex {

struct IndexPath {
  int section = 0;
  int row = 0;
  auto operator<=>(const IndexPath&) const = default;
};

enum class TableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class TableViewCellAccessory { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
enum class TableViewStyle { Plain, Grouped };
enum class TableViewRowAnimation { None, Fade, Automatic };

class TableView;

// Set on a cell whose background is its theme's cell colour, and on a label whose colour is its
// theme's secondary text colour: a change of theme gives them that of the new theme.
inline constexpr const char* kThemeBackground = "lumavexThemeBackground";
inline constexpr const char* kThemeSecondaryText = "lumavexThemeSecondaryText";

class TableViewCell : public View {
 public:
  explicit TableViewCell(TableViewCellStyle style = TableViewCellStyle::Default, QString reuseIdentifier = {});

  QString reuseIdentifier() const { return reuseIdentifier_; }
  TableViewCellStyle style() const { return style_; }
  Label* textLabel() const { return textLabel_; }
  Label* detailTextLabel() const { return detailTextLabel_; }
  ImageView* imageView() const { return imageView_; }
  // Where the cell's own content sits: the labels, the image view and any extra subviews.
  View* contentView() const { return contentView_; }
  TableViewCellAccessory accessoryType() const { return accessory_; }
  void setAccessoryType(TableViewCellAccessory accessory);
  // The accessory's button (detail button kinds only; null otherwise).
  Button* accessoryButton() const { return accessoryButton_; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool selectable() const { return selectable_; }
  // A selectable cell takes the keyboard focus with Tab; Space and Return tap it.
  void setSelectable(bool selectable);
  // Row height (points); 0 means the natural height.
  void setRowHeight(int height);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  friend class TableView;
  TableViewCellStyle style_;
  QString reuseIdentifier_;
  View* contentView_;
  Label* textLabel_;
  Label* detailTextLabel_;
  ImageView* imageView_;
  QWidget* accessoryHolder_;
  Button* accessoryButton_ = nullptr;
  Label* accessoryMark_ = nullptr;
  TableViewCellAccessory accessory_ = TableViewCellAccessory::None;
  bool selected_ = false;
  bool selectable_ = true;
  QPointer<TableView> table_;
};

// A section header or footer: a label above or below the section's rows.
class TableViewHeaderFooterView : public View {
 public:
  explicit TableViewHeaderFooterView(const QString& text, bool footer);
  Label* textLabel() const { return textLabel_; }

 private:
  Label* textLabel_;
};

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSectionsInTableView(TableView& tableView) = 0;
  virtual int tableViewNumberOfRowsInSection(TableView& tableView, int section) = 0;
  // The cell for the row; the table view takes it (cells the source keeps, like the static
  // cells of a storyboard table, are marked kept and never deleted by the table).
  virtual TableViewCell* tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) = 0;
  virtual QString tableViewTitleForHeaderInSection(TableView&, int) { return {}; }
  virtual QString tableViewTitleForFooterInSection(TableView&, int) { return {}; }
};

class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  virtual void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath) {}
  virtual void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath) {}
  virtual void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath) {}
  virtual void tableViewWillDisplayFooterViewForSection(TableView&, TableViewHeaderFooterView&, int) {}
  virtual void tableViewWillDisplayHeaderViewForSection(TableView&, TableViewHeaderFooterView&, int) {}
  // A height for the row, or a negative value for the cell's own.
  virtual double tableViewHeightForRowAtIndexPath(TableView&, IndexPath) { return -1; }
};

class TableView : public View {
 public:
  explicit TableView(TableViewStyle style = TableViewStyle::Grouped, QWidget* parent = nullptr);
  ~TableView() override;

  TableViewStyle style() const { return style_; }
  void setDataSource(TableViewDataSource* source) { dataSource_ = source; }
  void setDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }

  // Asks the data source for everything again; will-display goes to the delegate per cell,
  // header and footer shown.
  void reloadData();
  // Removes rows after the data source has dropped them. The source must report exactly that
  // many fewer rows in each section concerned; otherwise the table reloads in full and one
  // diagnostic line says so.
  void deleteRowsAtIndexPathsWithRowAnimation(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);

  int numberOfSections() const { return static_cast<int>(rows_.size()); }
  int numberOfRowsInSection(int section) const;
  // The cell shown for the row (null when the row is not there).
  TableViewCell* cellForRowAtIndexPath(IndexPath indexPath) const;
  std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
  std::optional<IndexPath> indexPathForRowAtPoint(QPoint point) const;  // point in the table's coordinates
  QRect rectForRowAtIndexPath(IndexPath indexPath) const;                 // in the table's coordinates
  TableViewHeaderFooterView* footerViewForSection(int section) const;
  TableViewHeaderFooterView* headerViewForSection(int section) const;

  // Selection: what a tap does (select, tell the delegate); deselection may be animated.
  void selectRowAtIndexPath(IndexPath indexPath);
  void deselectRowAtIndexPathAnimated(IndexPath indexPath, bool animated);
  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  // The user's tap on a row: selects it and tells the delegate.
  void tapRowAtIndexPath(IndexPath indexPath);
  // The user's tap on a row's detail button.
  void tapAccessoryButtonForRowWithIndexPath(IndexPath indexPath);

  QColor separatorColor() const { return separatorColor_; }
  void setSeparatorColor(const QColor& color);
  // The separator colour of a new table.
  static QColor defaultSeparatorColor();
  void setBackgroundColor(const QColor& color);
  QColor backgroundColor() const { return lumavex::backgroundColor(this); }
  // Shown behind the rows, filling the table (owned by the table).
  void setBackgroundView(QWidget* view);
  QWidget* backgroundView() const { return backgroundView_; }
  void setTableFooterView(QWidget* view);
  QWidget* tableFooterView() const { return tableFooterView_; }

  // The scrolled position. A pull beyond the top is a negative y.
  QPointF contentOffset() const;
  void setContentOffset(QPointF offset);
  void setAlwaysBounceVertical(bool bounce) { alwaysBounceVertical_ = bounce; }
  bool alwaysBounceVertical() const { return alwaysBounceVertical_; }

  // Making a cell from a prototype: the table view controller answers from its storyboard scene.
  std::function<TableViewCell*(const QString&)> cellFactory;
  TableViewCell* dequeueReusableCellWithIdentifier(const QString& identifier);
  // Cells that live as long as the table (static cells): kept in a hidden store when not shown.
  void keepCell(TableViewCell* cell);
  // Called after the delegate for every tapped row (storyboard segues).
  std::function<void(IndexPath)> afterRowTapped;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  friend class TableViewCell;
  void cellTapped(TableViewCell* cell);
  void accessoryTapped(TableViewCell* cell);
  void clearContent();

  TableViewStyle style_;
  TableViewDataSource* dataSource_ = nullptr;
  TableViewDelegate* delegate_ = nullptr;
  QWidget* keptStore_;
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* layout_;
  std::vector<std::vector<QPointer<TableViewCell>>> rows_;
  std::vector<QPointer<TableViewHeaderFooterView>> headers_;
  std::vector<QPointer<TableViewHeaderFooterView>> footers_;
  std::optional<IndexPath> selected_;
  QColor separatorColor_;
  QPointer<QWidget> backgroundView_;
  QPointer<QWidget> tableFooterView_;
  double overscrollY_ = 0;
  bool alwaysBounceVertical_ = false;
};

}  // namespace lumavex
