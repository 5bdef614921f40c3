// The settings kit on a settings file of our own: the groups it reads (also rows before the
// first group, skipped kinds), each kind of row with its value, writes with the stored values
// the file names, and the kit's own privacy row and credits footer.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Controls.h"
#include "NavigationController.h"
#include "PermissionPrompt.h"
#include "SettingsTableViewController.h"
#include "UiTestSupport.h"
#include "UserDefaults.h"
#include "Window.h"

namespace lumavex {
namespace {

// The first toggle comes before any group, so it lands in an untitled leading group. The slider
// has no Title and the "No key" toggle has no Key; the reader leaves both out, giving three groups
// with 1, 2 and 2 rows.
const char kBundleFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>PreferenceSpecifiers</key><array>
  <dict><key>Type</key><string>PSToggleSwitchSpecifier</string><key>Title</key><string>Loose</string>
        <key>Key</key><string>loose</string><key>DefaultValue</key><true/></dict>
  <dict><key>Type</key><string>PSGroupSpecifier</string><key>Title</key><string>Account</string>
        <key>FooterText</key><string>Kept on this machine.</string></dict>
  <dict><key>Type</key><string>PSTextFieldSpecifier</string><key>Title</key><string>Nickname</string>
        <key>Key</key><string>nickname</string><key>DefaultValue</key><string>anon</string></dict>
  <dict><key>Type</key><string>PSToggleSwitchSpecifier</string><key>Title</key><string>Answer</string>
        <key>Key</key><string>answer</string><key>DefaultValue</key><string>NO</string>
        <key>TrueValue</key><string>YES</string><key>FalseValue</key><string>NO</string></dict>
  <dict><key>Type</key><string>PSSliderSpecifier</string><key>Key</key><string>volume</string>
        <key>DefaultValue</key><real>0.5</real></dict>
  <dict><key>Type</key><string>PSToggleSwitchSpecifier</string><key>Title</key><string>No key</string></dict>
  <dict><key>Type</key><string>PSGroupSpecifier</string><key>Title</key><string>Numbers</string></dict>
  <dict><key>Type</key><string>PSMultiValueSpecifier</string><key>Title</key><string>Rate</string>
        <key>Key</key><string>rate</string><key>DefaultValue</key><integer>24</integer>
        <key>Titles</key><array><string>Slow</string><string>Fast</string></array>
        <key>Values</key><array><integer>24</integer><integer>60</integer></array></dict>
  <dict><key>Type</key><string>PSTitleValueSpecifier</string><key>Title</key><string>Build</string>
        <key>Key</key><string>build</string><key>DefaultValue</key><string>42</string></dict>
</array></dict></plist>)";

class SettingsKitTest : public ::testing::Test {
 protected:
  // The fixture is rewritten into a fresh temporary directory for each test. The QFile closes when
  // SetUp returns, so the data is flushed before any test reads it. The ASSERT inside SetUp stops
  // the test if the file cannot be opened.
  void SetUp() override {
    uiTestApplication();
    path_ = dir_.filePath("Root.plist").toStdString();
    QFile file(QString::fromStdString(path_));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kBundleFile);
  }
  // Points the controller at the test's own UserDefaults, so writes land where the test reads
  // them. It then roots the controller in a navigation controller in the window and drains events
  // so the table is loaded.
  std::shared_ptr<SettingsTableViewController> screen() {
    auto controller = std::make_shared<SettingsTableViewController>(path_);
    controller->setUserDefaults(&defaults_);
    window_.setRootViewController(std::make_shared<NavigationController>(controller));
    drainEvents();
    return controller;
  }

  // Members are built in declaration order, so the application exists before the Window and is
  // destroyed after it.
  UiApplicationFirst app_;
  QTemporaryDir dir_;
  std::string path_;
  UserDefaults defaults_{QTemporaryDir().filePath("defaults.plist").toStdString()};
  Window window_;
};

TEST_F(SettingsKitTest, ReadsGroupsRowsAndSkipsWhatItCannotShow) {
  // The result tests false when the file cannot be read, as the missing.plist check at the end
  // shows.
  const auto groups = readSettingsRowFile(path_);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ((*groups)[0].title, "");
  ASSERT_EQ((*groups)[0].rows.size(), 1u);
  EXPECT_EQ((*groups)[0].rows[0].key, "loose");
  EXPECT_EQ((*groups)[1].title, "Account");
  EXPECT_EQ((*groups)[1].footer, "Kept on this machine.");
  ASSERT_EQ((*groups)[1].rows.size(), 2u) << "the slider and the row without a key are left out";
  EXPECT_EQ((*groups)[1].rows[0].type, SettingsRowType::TextField);
  EXPECT_EQ((*groups)[1].rows[1].trueValue, PropertyValue("YES"));
  ASSERT_EQ((*groups)[2].rows.size(), 2u);
  // The Values array holds integers, but the double 60.0 still matches 60 and gives "Fast". The
  // string "60" matches nothing and gives an empty title.
  EXPECT_EQ((*groups)[2].rows[0].titleForValue(PropertyValue(60.0)), "Fast") << "a number matches whatever its type";
  EXPECT_EQ((*groups)[2].rows[0].titleForValue(PropertyValue("60")), "") << "a string is not a number";
  EXPECT_FALSE(readSettingsRowFile(dir_.filePath("missing.plist").toStdString()));
}

TEST_F(SettingsKitTest, RowsShowAndWriteTheirValues) {
  auto settings = screen();
  TableView* table = settings->tableView();
  // Section 0 is the untitled group, 1 is Account (nickname, answer), 2 is Numbers (rate, build)
  // and 3 is the kit's privacy row.
  ASSERT_EQ(table->numberOfSections(), 4) << "three groups and the kit's privacy row";
  // Text field: shows the default, writes a string when editing ends.
  auto* field = table->cellForRowAtIndexPath({1, 0})->contentView()->findChild<TextField*>();
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "anon");
  // setText alone stores nothing; the value is written only when editingFinished is emitted, so
  // the signal is raised by hand.
  field->setText("Kim");
  emit field->editingFinished();
  EXPECT_EQ(defaults_.objectForKey("nickname"), PropertyValue("Kim"));
  // Toggle with its own stored values.
  auto* answer = table->cellForRowAtIndexPath({1, 1})->contentView()->findChild<Switch*>();
  ASSERT_NE(answer, nullptr);
  // The default "NO" equals the FalseValue, so the switch starts off. Each click stores the row's
  // own strings, not booleans.
  EXPECT_FALSE(answer->isOn());
  answer->click();
  EXPECT_EQ(defaults_.objectForKey("answer"), PropertyValue("YES"));
  answer->click();
  EXPECT_EQ(defaults_.objectForKey("answer"), PropertyValue("NO"));
  // A title row shows its value and opens nothing.
  EXPECT_EQ(table->cellForRowAtIndexPath({2, 1})->detailTextLabel()->text(), "42");
  // The rate default 24 maps to its title "Slow" through the Titles and Values arrays.
  EXPECT_EQ(table->cellForRowAtIndexPath({2, 0})->detailTextLabel()->text(), "Slow");
  // The privacy row shows the permission prompt; the credits footer closes the table.
  EXPECT_EQ(table->footerViewForSection(3)->textLabel()->text(), SettingsTableViewController::creditsFooterText());
  // The tap presents asynchronously, so events are drained first. The prompt is found on the
  // navigation controller, because a screen inside a stack presents through it.
  table->tapRowAtIndexPath({3, 0});
  drainEvents();
  EXPECT_TRUE(std::dynamic_pointer_cast<PermissionPrompt>(settings->navigationController()->presentedViewController()));
}

// With the privacy row off, only the three file groups remain. With credits off, the last one
// (Numbers) gets no footer, since it has no FooterText of its own.
TEST_F(SettingsKitTest, PrivacyRowAndCreditsCanBeSwitchedOff) {
  auto settings = std::make_shared<SettingsTableViewController>(path_);
  settings->setUserDefaults(&defaults_);
  settings->setNeverShowPrivacySettings(true);
  settings->setShowCreditsFooter(false);
  window_.setRootViewController(std::make_shared<NavigationController>(settings));
  drainEvents();
  EXPECT_EQ(settings->tableView()->numberOfSections(), 3);
  EXPECT_EQ(settings->tableView()->footerViewForSection(2), nullptr);
}

}  // namespace
}  // namespace lumavex
