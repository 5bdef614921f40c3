/*
 * Serves a storyboard scene as a table. loadView builds the table and makes this controller its
 * data source and delegate. It builds one static cell per scene row, stores each by section and
 * row, and routes prototype-cell creation and row taps back to the controller. The data-source
 * methods read sections, headers, footers and row heights straight from the scene, and hand out
 * the stored static cells first. A tapped row follows its "segue" attribute by presenting or
 * pushing the destination screen.
 */
#include "TableViewController.h"

#include <QApplication>

#include "DarkTheme.h"
#include "NavigationController.h"
#include "SceneBuilder.h"
#include "Storyboard.h"

namespace lumavex {

TableViewController::TableViewController(TableViewStyle style) : style_(style) {}

TableViewController::~TableViewController() {
  // The QPointer reads null for a cell that Qt has already destroyed, so such cells are skipped,
  // since deleting null does nothing.
  for (auto& [ip, cell] : staticCells_) delete cell.data();
}

TableView* TableViewController::tableView() {
  loadViewIfNeeded();
  return table_;
}

void TableViewController::loadView() {
  const StoryboardScene* scene = storyboardScene();
  TableViewStyle style = style_;
  // A scene with a table overrides the constructor's style: "plain" gives Plain, and any other
  // value gives Grouped.
  if (scene && scene->hasTable) style = scene->tableStyle == QLatin1String("plain") ? TableViewStyle::Plain : TableViewStyle::Grouped;
  table_ = new TableView(style);
  table_->setDataSource(this);
  table_->setDelegate(this);
  setView(table_);
  if (scene) {
    applySceneBars(*this, *scene);
    for (int s = 0; s < static_cast<int>(scene->sections.size()); ++s) {
      const auto& rows = scene->sections[s].rows;
      for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        // Every scene row gets its cell up front, keyed {section, row}; e.g. the third row of
        // section 1 is stored under {1, 2} and returned by staticCell for that path.
        TableViewCell* cell = buildStaticCell(*this, rows[r]);
        table_->keepCell(cell);
        staticCells_[{s, r}] = cell;
      }
    }
    // The callbacks hold a guarded pointer, so once the controller is destroyed the factory
    // returns null and taps do nothing.
    QPointer<TableViewController> self(this);
    table_->cellFactory = [self](const QString& identifier) -> TableViewCell* {
      if (!self || !self->storyboardScene()) return nullptr;
      return buildPrototypeCell(*self, *self->storyboardScene(), identifier);
    };
    table_->afterRowTapped = [self](IndexPath indexPath) {
      if (self) self->performRowSegue(indexPath);
    };
  }
}

void TableViewController::afterViewDidLoad() { table_->reloadData(); }

void TableViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (clearsSelectionOnViewWillAppear && table_) {
    if (auto selected = table_->indexPathForSelectedRow()) table_->deselectRowAtIndexPathAnimated(*selected, animated);
  }
}

int TableViewController::numberOfSectionsInTableView(TableView&) {
  const StoryboardScene* scene = storyboardScene();
  return scene ? static_cast<int>(scene->sections.size()) : 0;
}

int TableViewController::tableViewNumberOfRowsInSection(TableView&, int section) {
  const StoryboardScene* scene = storyboardScene();
  if (!scene || section < 0 || section >= static_cast<int>(scene->sections.size())) return 0;
  return static_cast<int>(scene->sections[section].rows.size());
}

TableViewCell* TableViewController::tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
  if (TableViewCell* cell = staticCell(indexPath)) return cell;
  const StoryboardScene* scene = storyboardScene();
  // Rows without a static cell are dequeued with the identifier of the first entry in the scene's
  // prototypes; with no prototypes, a blank cell is made.
  if (scene && !scene->prototypes.empty()) return tableView.dequeueReusableCellWithIdentifier(scene->prototypes.begin()->first);
  return new TableViewCell;
}

QString TableViewController::tableViewTitleForHeaderInSection(TableView&, int section) {
  const StoryboardScene* scene = storyboardScene();
  if (!scene || section < 0 || section >= static_cast<int>(scene->sections.size())) return {};
  return scene->sections[section].header;
}

QString TableViewController::tableViewTitleForFooterInSection(TableView&, int section) {
  const StoryboardScene* scene = storyboardScene();
  if (!scene || section < 0 || section >= static_cast<int>(scene->sections.size())) return {};
  return scene->sections[section].footer;
}

double TableViewController::tableViewHeightForRowAtIndexPath(TableView&, IndexPath indexPath) {
  const StoryboardScene* scene = storyboardScene();
  if (!scene || indexPath.section < 0 || indexPath.section >= static_cast<int>(scene->sections.size())) return -1;
  const auto& rows = scene->sections[indexPath.section].rows;
  if (indexPath.row < 0 || indexPath.row >= static_cast<int>(rows.size())) return -1;
  return rows[indexPath.row].attributes.value(QStringLiteral("height")).toDouble(-1);
}

TableViewCell* TableViewController::staticCell(IndexPath indexPath) const {
  auto it = staticCells_.find(indexPath);
  return it == staticCells_.end() ? nullptr : it->second.data();
}

QWidget* TableViewController::outletWidget(const std::string& name) {
  return ViewController::outletWidget(name);  // static cells live under the table, shown or kept
}

void TableViewController::performRowSegue(IndexPath indexPath) {
  const StoryboardScene* scene = storyboardScene();
  if (!scene || indexPath.section >= static_cast<int>(scene->sections.size())) return;
  const auto& rows = scene->sections[indexPath.section].rows;
  if (indexPath.row >= static_cast<int>(rows.size())) return;
  const QJsonObject segue = rows[indexPath.row].attributes.value(QStringLiteral("segue")).toObject();
  const QString destination = segue.value(QStringLiteral("destination")).toString();
  // Without a destination, a storyboard or an instantiated screen, nothing happens and the row
  // stays selected.
  if (destination.isEmpty() || !storyboard()) return;
  std::shared_ptr<ViewController> next = storyboard()->instantiateViewControllerWithIdentifier(destination);
  if (!next) return;
  // Kind "present" shows the screen modally; any other kind pushes it, which does nothing outside
  // a navigation controller.
  if (segue.value(QStringLiteral("kind")).toString() == QLatin1String("present")) {
    presentViewControllerAnimatedCompletion(next, true);
  } else if (NavigationController* nav = navigationController()) {
    nav->pushViewControllerAnimated(next, true);
  }
  if (table_) table_->deselectRowAtIndexPathAnimated(indexPath, true);
}

void TableViewController::themeDidChange() {
  ViewController::themeDidChange();
  TableView* table = tableView();
  if (!table) return;
  const QPalette palette = QApplication::palette(table);
  // Grouped tables take the palette's Window colour (the grey backdrop in the light theme), plain
  // ones its Base colour.
  table->setBackgroundColor(table->style() == TableViewStyle::Grouped ? palette.color(QPalette::Window)
                                                                      : palette.color(QPalette::Base));
  table->setSeparatorColor(TableView::defaultSeparatorColor());
  // Separators are reset to the default first, so in the dark theme they are inverted once from it
  // rather than again from an earlier inversion.
  if (isDarkTheme()) invertSeparatorColor(*table);
  table->reloadData();
}

}  // namespace lumavex
