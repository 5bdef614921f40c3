/*
 * Builds a scrolling table of real widgets from a data source and sends taps back to it.
 * reloadData clears the vertical layout inside the scroll area and asks the data source for
 * sections, headers, rows and footers. It stacks them in order and records cells in rows_ and
 * header and footer views in headers_ and footers_ by section. Each cell keeps a pointer to its
 * table, so mouse releases and Space or Return come back through cellTapped, which finds the
 * cell's index path, selects it, tells the delegate, then calls afterRowTapped. Cells marked by
 * keepCell, and the table footer view, are parked in a hidden store on every clear rather than
 * deleted, so they survive reloads. Row deletion, like any other change, ends in a full reload.
 */
#include "TableView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "Contrast.h"
#include "Log.h"

// Used in this file only for the diagnostic line when a row deletion disagrees with the data
// source.
constexpr lumavex::Log kLog{"ui"};

namespace lumavex {

namespace {
// Dynamic property set by keepCell; clearContent reads it to decide whether a widget is parked or
// deleted.
constexpr const char* kKeptCell = "lumavexKeptCell";

// The detail (info) button: an "i" in a ring, drawn in the tint (no font carries the ringed
// letter on a plain Debian desktop, so it is painted rather than typed).
class DetailButton : public Button {
 public:
  explicit DetailButton(QWidget* parent) : Button(QString(), parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = isEnabled() ? tintColor(this) : Colors::gray();
    // The ring is the smaller side less 10: a 32×32 button gives a 22-pixel ring, centred with 5
    // pixels free on each side.
    const qreal side = std::min(width(), height()) - 10.0;
    const QRectF ring((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(QPen(tint, 1.5));
    p.drawEllipse(ring);
    QFont f = font();
    f.setBold(true);
    // The letter is 70% of the ring: 22 × 0.7 = 15.4, so 15 pixels.
    f.setPixelSize(static_cast<int>(side * 0.7));
    p.setFont(f);
    p.drawText(ring, Qt::AlignCenter, QStringLiteral("i"));
  }
};
// The disclosure chevron: drawn at paint time in the grey of the theme in use, bold, so that
// the thin glyph reads on the cell in both themes, whichever theme the cell was made in.
class DisclosureMark : public Label {
 public:
  // Bolded and enlarged by 2 points once here; paintEvent draws with this font but picks the
  // colour on every paint.
  explicit DisclosureMark(QWidget* parent) : Label(QStringLiteral("›"), parent) {
    QFont f = font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() + 2);
    setFont(f);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // A window colour with lightness below 128 counts as a dark theme; reading it at paint time
    // follows a theme change made after the cell was built.
    const bool dark = QApplication::palette(this).color(QPalette::Window).lightness() < 128;
    p.setPen(dark ? QColor(152, 152, 158) : QColor(85, 85, 90));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};
}  // namespace

// Only parks the cell; it appears in the table when the data source returns it, and the mark makes
// clearContent park it again instead of deleting it.
void TableView::keepCell(TableViewCell* cell) {
  cell->setProperty(kKeptCell, true);
  cell->setParent(keptStore_);
  cell->hide();
}

TableViewCell::TableViewCell(TableViewCellStyle style, QString reuseIdentifier)
    : style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  // The content view takes the stretch and the accessory holder sits at its right, with an 8-pixel
  // margin on the outer right.
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 8, 0);
  outer->setSpacing(0);
  contentView_ = new View(this);
  contentView_->setObjectName(QStringLiteral("contentView"));
  auto* content = new QHBoxLayout(contentView_);
  content->setContentsMargins(16, 6, 8, 6);
  content->setSpacing(10);
  imageView_ = new ImageView(contentView_);
  // Fixed at 0×0 so a cell without an image gives it no width of its own.
  imageView_->setFixedSize(0, 0);
  textLabel_ = new Label(QString(), contentView_);
  textLabel_->setWordWrap(true);
  detailTextLabel_ = new Label(QString(), contentView_);
  detailTextLabel_->setTextColor(Colors::gray());
  content->addWidget(imageView_);
  // Subtitle stacks the text over a detail one point smaller; every other style puts a
  // right-aligned detail after the stretching text label.
  if (style == TableViewCellStyle::Subtitle) {
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(textLabel_);
    column->addWidget(detailTextLabel_);
    QFont small = detailTextLabel_->font();
    small.setPointSizeF(small.pointSizeF() - 1);
    detailTextLabel_->setFont(small);
    content->addLayout(column, 1);
  } else {
    content->addWidget(textLabel_, 1);
    content->addWidget(detailTextLabel_);
    detailTextLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // Default hides the detail label; Value1 and Value2 keep the same side-by-side layout.
  if (style == TableViewCellStyle::Default) detailTextLabel_->hide();
  accessoryHolder_ = new QWidget(this);
  auto* accessory = new QHBoxLayout(accessoryHolder_);
  accessory->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(contentView_, 1);
  outer->addWidget(accessoryHolder_);
  // 44 is also what setRowHeight(0) restores.
  setMinimumHeight(44);
  setBackgroundColor(palette().color(QPalette::Base));
  // Both colours are the theme's: a change of theme gives them again (DarkTheme).
  setProperty(kThemeBackground, true);
  detailTextLabel_->setProperty(kThemeSecondaryText, true);
  // Strong focus matches selectable_ starting true.
  setFocusPolicy(Qt::StrongFocus);
}

void TableViewCell::setSelectable(bool selectable) {
  selectable_ = selectable;
  // Tab reaches only selectable cells; tapRowAtIndexPath also ignores a tap on an unselectable
  // one.
  setFocusPolicy(selectable ? Qt::StrongFocus : Qt::NoFocus);
}

void TableViewCell::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Auto-repeat is ignored so a held key taps once; without a table the key goes on to the base
  // class.
  if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && table_ && !event->isAutoRepeat()) {
    table_->cellTapped(this);
    return;
  }
  View::keyPressEvent(event);
}

void TableViewCell::focusInEvent(QFocusEvent* event) {
  View::focusInEvent(event);
  // Scrolls the focused cell into view with 8 pixels of vertical margin, so tabbing through rows
  // keeps the focused one visible.
  if (table_) table_->scroll_->ensureWidgetVisible(this, 0, 8);
}

void TableViewCell::setAccessoryType(TableViewCellAccessory accessory) {
  accessory_ = accessory;
  // Both old accessory widgets are deleted first, so each call replaces the accessory rather than
  // adding another.
  delete accessoryButton_;
  accessoryButton_ = nullptr;
  delete accessoryMark_;
  accessoryMark_ = nullptr;
  switch (accessory) {
    case TableViewCellAccessory::None: break;
    case TableViewCellAccessory::DisclosureIndicator:
      accessoryMark_ = new DisclosureMark(accessoryHolder_);
      break;
    case TableViewCellAccessory::Checkmark:
      accessoryMark_ = new Label(QStringLiteral("✓"), accessoryHolder_);
      break;
    case TableViewCellAccessory::DetailButton:
    // Both detail kinds get the same ringed button here.
    case TableViewCellAccessory::DetailDisclosureButton:
      accessoryButton_ = new DetailButton(accessoryHolder_);
      accessoryButton_->setObjectName(QStringLiteral("detailButton"));
      accessoryButton_->setFlat(true);
      accessoryButton_->setFixedSize(32, 32);
      // The click goes through table_, so a cell not shown in a table ignores it; the table then
      // finds the cell's index path.
      QObject::connect(accessoryButton_, &QPushButton::clicked, this, [this] {
        if (table_) table_->accessoryTapped(this);
      });
      break;
  }
  if (accessoryButton_) accessoryHolder_->layout()->addWidget(accessoryButton_);
  if (accessoryMark_) accessoryHolder_->layout()->addWidget(accessoryMark_);
}

void TableViewCell::setSelected(bool selected) {
  selected_ = selected;
  update();
}

void TableViewCell::setRowHeight(int height) {
  // A positive height is fixed; zero or negative undoes a fixed height by restoring the 44-pixel
  // minimum and an unbounded maximum.
  if (height > 0) {
    setFixedHeight(height);
  } else {
    setMinimumHeight(44);
    setMaximumHeight(QWIDGETSIZE_MAX);
  }
}

void TableViewCell::mouseReleaseEvent(QMouseEvent* event) {
  View::mouseReleaseEvent(event);
  // Tapping only when released inside the cell means a press dragged off the cell does nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && table_) {
    table_->cellTapped(this);
  }
}

void TableViewCell::paintEvent(QPaintEvent* event) {
  View::paintEvent(event);
  QPainter p(this);
  // The translucent grey is painted over the cell's own background, so the highlight shows on
  // either theme.
  if (selected_) p.fillRect(rect(), QColor(128, 128, 128, 70));
  if (table_) {
    const QColor separator = table_->separatorColor();
    // An invalid colour suppresses the line; otherwise it is 1 pixel along the bottom edge,
    // starting at x = 16 to line up with the content margin.
    if (separator.isValid()) {
      p.setPen(QPen(separator, 1));
      p.drawLine(16, height() - 1, width(), height() - 1);
    }
  }
}

TableViewHeaderFooterView::TableViewHeaderFooterView(const QString& text, bool footer) {
  auto* layout = new QVBoxLayout(this);
  // Headers get 18 pixels above and 6 below, footers 6 above and 14 below; only header text is
  // upper-cased.
  layout->setContentsMargins(16, footer ? 6 : 18, 16, footer ? 14 : 6);
  textLabel_ = new Label(footer ? text : text.toUpper(), this);
  textLabel_->setWordWrap(true);
  textLabel_->setTextColor(Colors::gray());
  QFont f = textLabel_->font();
  f.setPointSizeF(f.pointSizeF() - 1);
  textLabel_->setFont(f);
  layout->addWidget(textLabel_);
}

TableView::TableView(TableViewStyle style, QWidget* parent) : View(parent), style_(style) {
  // Hidden child that holds kept cells and the table footer between reloads; being a child, it
  // goes with the table.
  keptStore_ = new QWidget(this);
  keptStore_->setObjectName(QStringLiteral("keptCells"));
  keptStore_->hide();
  // The scroll area has no layout around it; resizeEvent sizes it to the whole table.
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  layout_ = new QVBoxLayout(content_);
  // Grouped tables get 8 pixels of top padding and the window colour; plain ones get none and the
  // base colour.
  layout_->setContentsMargins(0, style == TableViewStyle::Grouped ? 8 : 0, 0, 8);
  layout_->setSpacing(0);
  scroll_->setWidget(content_);
  content_->setAutoFillBackground(false);  // setWidget turned it on; the table's colour shows through
  separatorColor_ = defaultSeparatorColor();
  setBackgroundColor(style == TableViewStyle::Grouped ? palette().color(QPalette::Window) : palette().color(QPalette::Base));
}

// Clearing first parks kept cells and the footer and schedules every other row and header for
// deletion.
TableView::~TableView() { clearContent(); }

QColor TableView::defaultSeparatorColor() { return QColor::fromRgbF(0.78f, 0.78f, 0.8f); }

void TableView::resizeEvent(QResizeEvent* event) {
  View::resizeEvent(event);
  // The scroll area and background view are sized by hand to the full table; setBackgroundView
  // lowers the latter beneath the scroll area.
  scroll_->setGeometry(rect());
  if (backgroundView_) backgroundView_->setGeometry(rect());
}

void TableView::setBackgroundColor(const QColor& color) {
  // Computed before the colour changes, so a label still exactly this grey is taken as never set
  // by a screen.
  const QColor automatic = Colors::secondaryTextOn(backgroundColor());
  lumavex::setBackgroundColor(this, color);
  // The headers and footers in the grey made for the old backdrop take the new backdrop's; a
  // colour a screen chose for its own is kept.
  const QColor grey = Colors::secondaryTextOn(color);
  for (const auto* views : {&headers_, &footers_}) {
    for (const auto& view : *views) {
      if (view && view->textLabel()->textColor() == automatic) view->textLabel()->setTextColor(grey);
    }
  }
  // The scroll bar is drawn on the table's own backdrop, its handle in the grey of the headers, so
  // that it suits either theme (the desktop style's light bar stood out on a dark table).
  scroll_->verticalScrollBar()->setStyleSheet(
      QStringLiteral("QScrollBar:vertical { background: %1; width: 8px; margin: 0; }"
                     "QScrollBar::handle:vertical { background: %2; border-radius: 3px; min-height: 24px; margin: 1px; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
          .arg(color.name(), grey.name()));
}

void TableView::setSeparatorColor(const QColor& color) {
  // Cells read separatorColor() at paint time, so a repaint of each shown cell is enough.
  separatorColor_ = color;
  for (const auto& section : rows_) {
    for (const auto& cell : section) {
      if (cell) cell->update();
    }
  }
}

void TableView::setBackgroundView(QWidget* view) {
  // The old view is deleted later unless it is the one passed again; passing null only removes it.
  if (backgroundView_ && backgroundView_ != view) backgroundView_->deleteLater();
  backgroundView_ = view;
  if (view) {
    view->setParent(this);
    view->setGeometry(rect());
    view->lower();
    view->show();
  }
}

void TableView::setTableFooterView(QWidget* view) {
  if (tableFooterView_ && tableFooterView_ != view) tableFooterView_->deleteLater();
  tableFooterView_ = view;
  // The reload is what places the footer below the last section.
  reloadData();
}

// Takes every layout item, spacers and the stretch included, so the next reload starts from an
// empty layout.
void TableView::clearContent() {
  while (QLayoutItem* item = layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      if (w->property(kKeptCell).toBool() || w == tableFooterView_) {
        w->hide();
        w->setParent(keptStore_);
      } else {
        // Hidden at once: until it is deleted, an old row or header would still be drawn
        // over the new content at its old place.
        w->hide();
        w->deleteLater();
      }
    }
    delete item;
  }
  // The per-section lists must be cleared with the layout; otherwise index lookups would point at
  // widgets no longer shown.
  rows_.clear();
  headers_.clear();
  footers_.clear();
}

int TableView::numberOfRowsInSection(int section) const {
  // A section out of range counts as zero rows.
  return section >= 0 && section < numberOfSections() ? static_cast<int>(rows_[section].size()) : 0;
}

TableViewCell* TableView::cellForRowAtIndexPath(IndexPath indexPath) const {
  if (indexPath.section < 0 || indexPath.section >= numberOfSections()) return nullptr;
  const auto& section = rows_[indexPath.section];
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(section.size())) return nullptr;
  // A QPointer gives null here if the cell was deleted after the reload.
  return section[indexPath.row].data();
}

// Linear search over every row.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
  for (int s = 0; s < numberOfSections(); ++s) {
    for (int r = 0; r < static_cast<int>(rows_[s].size()); ++r) {
      if (rows_[s][r] == cell) return IndexPath{s, r};
    }
  }
  return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(QPoint point) const {
  for (int s = 0; s < numberOfSections(); ++s) {
    for (int r = 0; r < static_cast<int>(rows_[s].size()); ++r) {
      if (rectForRowAtIndexPath({s, r}).contains(point)) return IndexPath{s, r};
    }
  }
  return std::nullopt;
}

QRect TableView::rectForRowAtIndexPath(IndexPath indexPath) const {
  TableViewCell* cell = cellForRowAtIndexPath(indexPath);
  if (!cell) return {};
  // The origin is mapped through the scrolled content widget, so a row scrolled above the top gets
  // a negative y.
  return QRect(cell->mapTo(const_cast<TableView*>(this), QPoint(0, 0)), cell->size());
}

TableViewHeaderFooterView* TableView::footerViewForSection(int section) const {
  // Null both for a section out of range and for one without a footer, since empty titles leave a
  // null entry.
  return section >= 0 && section < static_cast<int>(footers_.size()) ? footers_[section].data() : nullptr;
}

TableViewHeaderFooterView* TableView::headerViewForSection(int section) const {
  return section >= 0 && section < static_cast<int>(headers_.size()) ? headers_[section].data() : nullptr;
}

void TableView::reloadData() {
  // The selection is saved, cleared while rebuilding, and restored only if that index path still
  // has a cell.
  const std::optional<IndexPath> selected = selected_;
  clearContent();
  selected_.reset();
  // Without a data source the table stays empty after clearing.
  if (!dataSource_) return;
  // Negative counts from the data source are clamped to zero, here and for rows.
  const int sections = std::max(0, dataSource_->numberOfSectionsInTableView(*this));
  rows_.resize(sections);
  headers_.resize(sections);
  footers_.resize(sections);
  for (int s = 0; s < sections; ++s) {
    const QString header = dataSource_->tableViewTitleForHeaderInSection(*this, s);
    if (!header.isEmpty()) {
      auto* view = new TableViewHeaderFooterView(header, false);
      view->textLabel()->setTextColor(Colors::secondaryTextOn(backgroundColor()));
      headers_[s] = view;
      layout_->addWidget(view);
      if (delegate_) delegate_->tableViewWillDisplayHeaderViewForSection(*this, *view, s);
    } else if (style_ == TableViewStyle::Grouped) {
      // Grouped sections without a header still get a gap: 12 pixels before the first, 24 before
      // each later one.
      layout_->addSpacing(s == 0 ? 12 : 24);
    }
    const int count = std::max(0, dataSource_->tableViewNumberOfRowsInSection(*this, s));
    for (int r = 0; r < count; ++r) {
      TableViewCell* cell = dataSource_->tableViewCellForRowAtIndexPath(*this, {s, r});
      // A null cell from the data source becomes a blank Default cell, so every counted row has a
      // widget.
      if (!cell) cell = new TableViewCell;
      // Setting table_ is what routes the cell's taps and paint-time separator back to this table.
      cell->table_ = this;
      cell->setSelected(false);
      if (delegate_) {
        const double height = delegate_->tableViewHeightForRowAtIndexPath(*this, {s, r});
        // A negative height keeps the cell's own; 43.6 rounds to 44, and 0 restores the natural
        // height.
        if (height >= 0) cell->setRowHeight(qRound(height));
      }
      cell->setParent(content_);
      layout_->addWidget(cell);
      cell->show();
      rows_[s].emplace_back(cell);
      if (delegate_) delegate_->tableViewWillDisplayCellForRowAtIndexPath(*this, *cell, {s, r});
    }
    const QString footer = dataSource_->tableViewTitleForFooterInSection(*this, s);
    if (!footer.isEmpty()) {
      auto* view = new TableViewHeaderFooterView(footer, true);
      view->textLabel()->setTextColor(Colors::secondaryTextOn(backgroundColor()));
      footers_[s] = view;
      layout_->addWidget(view);
      if (delegate_) delegate_->tableViewWillDisplayFooterViewForSection(*this, *view, s);
    }
  }
  if (tableFooterView_) {
    tableFooterView_->setParent(content_);
    layout_->addWidget(tableFooterView_);
    tableFooterView_->show();
  }
  // The stretch keeps rows at the top when they do not fill the view.
  layout_->addStretch(1);
  // If row 3 of section 1 was selected and section 1 now has 2 rows, the selection is dropped.
  if (selected && cellForRowAtIndexPath(*selected)) {
    selected_ = selected;
    cellForRowAtIndexPath(*selected)->setSelected(true);
  }
}

void TableView::deleteRowsAtIndexPathsWithRowAnimation(const std::vector<IndexPath>& indexPaths,
                                                       TableViewRowAnimation animation) {
  (void)animation;
  // The check only decides whether to log. If section 0 showed 5 rows and two paths name section
  // 0, the source must now report 3; duplicate paths count twice.
  bool consistent = dataSource_ && dataSource_->numberOfSectionsInTableView(*this) == numberOfSections();
  for (int s = 0; consistent && s < numberOfSections(); ++s) {
    int removed = 0;
    for (const IndexPath& ip : indexPaths) {
      if (ip.section == s) {
        if (ip.row < 0 || ip.row >= numberOfRowsInSection(s)) consistent = false;
        ++removed;
      }
    }
    if (dataSource_->tableViewNumberOfRowsInSection(*this, s) != numberOfRowsInSection(s) - removed) consistent = false;
  }
  if (!consistent) {
    kLog("rows deleted that the data source still counts (or never had); reloading the table");
  }
  // Whatever the check found, the table reloads in full.
  reloadData();
}

void TableView::selectRowAtIndexPath(IndexPath indexPath) {
  if (selected_) {
    // The old highlight goes first, so at most one cell is highlighted.
    if (TableViewCell* old = cellForRowAtIndexPath(*selected_)) old->setSelected(false);
  }
  TableViewCell* cell = cellForRowAtIndexPath(indexPath);
  if (!cell) return;
  selected_ = indexPath;
  cell->setSelected(true);
}

void TableView::deselectRowAtIndexPathAnimated(IndexPath indexPath, bool animated) {
  (void)animated;  // instant: the highlight goes at once
  // The stored selection is cleared only when it matches, but the cell's highlight is removed
  // either way.
  if (selected_ && *selected_ == indexPath) selected_.reset();
  if (TableViewCell* cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(false);
}

void TableView::tapRowAtIndexPath(IndexPath indexPath) {
  TableViewCell* cell = cellForRowAtIndexPath(indexPath);
  // A missing or unselectable row reaches neither the delegate nor afterRowTapped.
  if (!cell || !cell->selectable()) return;
  selectRowAtIndexPath(indexPath);
  // The delegate may destroy the table; the guarded pointer stops afterRowTapped from running on a
  // deleted table.
  QPointer<TableView> self(this);
  if (delegate_) delegate_->tableViewDidSelectRowAtIndexPath(*this, indexPath);
  if (self && afterRowTapped) afterRowTapped(indexPath);
}

void TableView::tapAccessoryButtonForRowWithIndexPath(IndexPath indexPath) {
  TableViewCell* cell = cellForRowAtIndexPath(indexPath);
  // Reaches the delegate only for a shown cell with a detail button.
  if (cell && cell->accessoryButton() && delegate_) {
    delegate_->tableViewAccessoryButtonTappedForRowWithIndexPath(*this, indexPath);
  }
}

void TableView::cellTapped(TableViewCell* cell) {
  // A cell not listed in rows_, such as a parked kept cell, is ignored.
  if (auto ip = indexPathForCell(cell)) tapRowAtIndexPath(*ip);
}

void TableView::accessoryTapped(TableViewCell* cell) {
  if (auto ip = indexPathForCell(cell)) tapAccessoryButtonForRowWithIndexPath(*ip);
}

QPointF TableView::contentOffset() const {
  // A pull above the top is reported as the stored negative value; otherwise the scroll bar's
  // position.
  return QPointF(0, overscrollY_ < 0 ? overscrollY_ : scroll_->verticalScrollBar()->value());
}

void TableView::setContentOffset(QPointF offset) {
  // An offset of -40 stores -40 and scrolls to 0; an offset of 120 clears the pull and scrolls to
  // 120, within the scroll bar's range.
  overscrollY_ = offset.y() < 0 ? offset.y() : 0;
  scroll_->verticalScrollBar()->setValue(qRound(std::max(0.0, offset.y())));
}

TableViewCell* TableView::dequeueReusableCellWithIdentifier(const QString& identifier) {
  // Nothing is recycled: the factory's cell is used when it gives one, otherwise a new Default
  // cell with the identifier.
  if (cellFactory) {
    if (TableViewCell* cell = cellFactory(identifier)) return cell;
  }
  return new TableViewCell(TableViewCellStyle::Default, identifier);
}

}  // namespace lumavex
