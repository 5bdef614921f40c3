// Table views driven by a small data source: reload asks again and announces every cell and
// footer shown; taps select and reach the delegate; detail buttons only where a cell has one;
// row deletion checks the source's counts; a pull beyond the top is a negative offset.
#include <gtest/gtest.h>

#include "TableView.h"
#include "UiTestSupport.h"

using namespace lumavex;

namespace {

// Serves both as data source and delegate, and records every announcement, selection and accessory
// tap so tests can check what the table reported. When detailButtons is set, row 0 of each section
// gets a detail button.
class ListSource : public TableViewDataSource, public TableViewDelegate {
 public:
  std::vector<std::vector<QString>> sections;
  std::vector<QString> footers;
  std::vector<IndexPath> displayed;
  std::vector<int> footersDisplayed;
  std::vector<IndexPath> selected;
  std::vector<IndexPath> accessoryTaps;
  bool detailButtons = false;

  int numberOfSectionsInTableView(TableView&) override { return static_cast<int>(sections.size()); }
  // sections[s] is not bounds-checked, so the table must only ask for sections below
  // numberOfSectionsInTableView.
  int tableViewNumberOfRowsInSection(TableView&, int s) override { return static_cast<int>(sections[s].size()); }
  TableViewCell* tableViewCellForRowAtIndexPath(TableView& table, IndexPath ip) override {
    // The returned cell is used without a null check, so the table must hand out a cell for "cell"
    // without one being registered first.
    TableViewCell* cell = table.dequeueReusableCellWithIdentifier("cell");
    cell->textLabel()->setText(sections[ip.section][ip.row]);
    if (detailButtons && ip.row == 0) cell->setAccessoryType(TableViewCellAccessory::DetailButton);
    return cell;
  }
  QString tableViewTitleForFooterInSection(TableView&, int s) override {
    // An empty title counts as no footer: section 0 gets no footer view and no willDisplay
    // announcement.
    return s < static_cast<int>(footers.size()) ? footers[s] : QString();
  }
  void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell& cell, IndexPath ip) override {
    // Checks that the cell is already configured by the time it is announced.
    EXPECT_EQ(cell.textLabel()->text(), sections[ip.section][ip.row]);
    displayed.push_back(ip);
  }
  void tableViewWillDisplayFooterViewForSection(TableView&, TableViewHeaderFooterView&, int s) override {
    footersDisplayed.push_back(s);
  }
  void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath ip) override { selected.push_back(ip); }
  void tableViewAccessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath ip) override {
    accessoryTaps.push_back(ip);
  }
};

class TableViewTest : public ::testing::Test {
 protected:
  // The table is shown and reloaded here, so every test starts with rows a, b, c in section 0 and
  // d in section 1, all already displayed.
  void SetUp() override {
    uiTestApplication();
    source_.sections = {{"a", "b", "c"}, {"d"}};
    source_.footers = {"", "Only the second section has a footer."};
    table_.setDataSource(&source_);
    table_.setDelegate(&source_);
    table_.resize(320, 480);
    table_.show();  // offscreen: sizes and layouts are applied as on a screen
    table_.reloadData();
  }
  // Declared before table_, so the application exists before the widget is built.
  UiApplicationFirst application_;
  ListSource source_;
  TableView table_;
};

TEST_F(TableViewTest, ReloadShowsAndAnnouncesEveryRowAndFooter) {
  EXPECT_EQ(table_.numberOfSections(), 2);
  EXPECT_EQ(table_.numberOfRowsInSection(0), 3);
  EXPECT_EQ(table_.numberOfRowsInSection(1), 1);
  // Cells are announced in section-then-row order, and footers only for section 1, the one with a
  // non-empty title.
  EXPECT_EQ(source_.displayed, (std::vector<IndexPath>{{0, 0}, {0, 1}, {0, 2}, {1, 0}}));
  EXPECT_EQ(source_.footersDisplayed, std::vector<int>{1});
  EXPECT_EQ(table_.footerViewForSection(0), nullptr);
  ASSERT_NE(table_.footerViewForSection(1), nullptr);
  EXPECT_EQ(table_.footerViewForSection(1)->textLabel()->text(), "Only the second section has a footer.");
  // Growing the source and reloading is enough for the new row to appear; the table asks the
  // source again.
  source_.sections[0].push_back("e");
  table_.reloadData();
  EXPECT_EQ(table_.numberOfRowsInSection(0), 4);
  EXPECT_EQ(table_.cellForRowAtIndexPath({0, 3})->textLabel()->text(), "e");
}

TEST_F(TableViewTest, TapSelectsAndDeselectionClears) {
  table_.tapRowAtIndexPath({0, 1});
  EXPECT_EQ(source_.selected, (std::vector<IndexPath>{{0, 1}}));
  ASSERT_TRUE(table_.indexPathForSelectedRow().has_value());
  EXPECT_EQ(*table_.indexPathForSelectedRow(), (IndexPath{0, 1}));
  EXPECT_TRUE(table_.cellForRowAtIndexPath({0, 1})->isSelected());
  table_.deselectRowAtIndexPathAnimated({0, 1}, true);
  EXPECT_FALSE(table_.indexPathForSelectedRow().has_value());
  EXPECT_FALSE(table_.cellForRowAtIndexPath({0, 1})->isSelected());
  // A tap on a path outside the table is ignored and reaches no delegate.
  table_.tapRowAtIndexPath({5, 0});  // no such row
  EXPECT_EQ(source_.selected.size(), 1u);
}

TEST_F(TableViewTest, DetailButtonsOnlyWhereCellsHaveThem) {
  // Only row 0 of each section gets a button. (0,1) has none, so tapping its accessory reports
  // nothing, while (1,0) is row 0 of section 1 and has one.
  source_.detailButtons = true;
  table_.reloadData();
  table_.tapAccessoryButtonForRowWithIndexPath({0, 1});
  EXPECT_TRUE(source_.accessoryTaps.empty());
  ASSERT_NE(table_.cellForRowAtIndexPath({1, 0})->accessoryButton(), nullptr);
  table_.cellForRowAtIndexPath({1, 0})->accessoryButton()->click();
  EXPECT_EQ(source_.accessoryTaps, (std::vector<IndexPath>{{1, 0}}));
  EXPECT_TRUE(source_.selected.empty()) << "the detail button does not select the row";
}

// Section 0 starts with three rows. "consistent" drops b and deletes (0,1). The second case
// deletes (0,1) while the source still has three rows. The third drops b but names row 7, which
// never existed. In all three the table must end up matching the source.
TEST_F(TableViewTest, RowDeletionFollowsTheSource) {
  struct Case {
    const char* name;
    int removeFromSource;  // rows the source drops from section 0 before the call
    std::vector<IndexPath> deleted;
  };
  const Case cases[] = {
      {"consistent", 1, {{0, 1}}},
      {"source did not drop the row", 0, {{0, 1}}},
      {"row that was never there", 1, {{0, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source_.sections = {{"a", "b", "c"}, {"d"}};
    table_.reloadData();
    // Erasing at begin() + 1 removes "b", the row at index 1.
    for (int i = 0; i < c.removeFromSource; ++i) source_.sections[0].erase(source_.sections[0].begin() + 1);
    table_.deleteRowsAtIndexPathsWithRowAnimation(c.deleted, TableViewRowAnimation::None);
    // Whatever the call said, the table ends up showing what the source has.
    ASSERT_EQ(table_.numberOfRowsInSection(0), static_cast<int>(source_.sections[0].size()));
    for (int r = 0; r < table_.numberOfRowsInSection(0); ++r) {
      EXPECT_EQ(table_.cellForRowAtIndexPath({0, r})->textLabel()->text(), source_.sections[0][r]);
    }
  }
}

// A negative offset is kept as given rather than clamped to zero.
TEST_F(TableViewTest, PullBeyondTheTopIsANegativeOffset) {
  table_.setContentOffset(QPointF(0, -40));
  EXPECT_EQ(table_.contentOffset(), QPointF(0, -40));
  table_.setContentOffset(QPointF(0, 0));
  EXPECT_EQ(table_.contentOffset(), QPointF(0, 0));
}

// After the resize to 300x400 the background is the table's child, covers its whole rect and is
// first among its subviews, so it is drawn below the rows. It survives a reload.
TEST_F(TableViewTest, BackgroundViewFillsTheTableBehindTheRows) {
  auto* background = new View;
  table_.setBackgroundView(background);
  table_.resize(300, 400);
  EXPECT_EQ(background->parentWidget(), &table_);
  EXPECT_EQ(background->geometry(), table_.rect());
  EXPECT_EQ(subviews(&table_).front(), background) << "lowest";
  table_.reloadData();
  EXPECT_EQ(table_.backgroundView(), background);
}

}  // namespace
