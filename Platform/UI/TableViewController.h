// TableViewController: a view controller whose root view is a table view, and which is the
// table's data source and delegate. Made from a storyboard scene it serves the scene's static
// sections, rows, footers and cell prototypes; subclasses override the data-source and
// delegate methods they need (calling the base for static rows). Main thread only.
//
// The table loads its rows once after viewDidLoad; reloadData asks again.
#pragma once

#include <map>
#include <memory>

#include "TableView.h"
#include "ViewController.h"

namespace lumavex {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  explicit TableViewController(TableViewStyle style = TableViewStyle::Grouped);
  ~TableViewController() override;

  TableView* tableView();

  // Data source: the storyboard's static content by default.
  int numberOfSectionsInTableView(TableView& tableView) override;
  int tableViewNumberOfRowsInSection(TableView& tableView, int section) override;
  TableViewCell* tableViewCellForRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;
  QString tableViewTitleForHeaderInSection(TableView& tableView, int section) override;
  QString tableViewTitleForFooterInSection(TableView& tableView, int section) override;
  // The static row's height from the storyboard, else the cell's own.
  double tableViewHeightForRowAtIndexPath(TableView& tableView, IndexPath indexPath) override;

  // The static cell of a row (null when the scene has none there).
  TableViewCell* staticCell(IndexPath indexPath) const;
  QWidget* outletWidget(const std::string& name) override;

  // Deselect the selected row each time the screen appears (the phone's default).
  bool clearsSelectionOnViewWillAppear = true;
  void viewWillAppear(bool animated) override;
  // The table's backdrop and separators as a new table of the theme has them, and every row
  // made again (so each cell is styled for the theme as it is shown).
  void themeDidChange() override;

 protected:
  void loadView() override;
  void afterViewDidLoad() override;

 private:
  void performRowSegue(IndexPath indexPath);

  TableViewStyle style_;
  QPointer<TableView> table_;
  std::map<IndexPath, QPointer<TableViewCell>> staticCells_;
};

}  // namespace lumavex
