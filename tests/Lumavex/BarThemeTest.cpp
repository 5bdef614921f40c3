// The bars' theme at launch for each value of the theme setting.
#include "shell_fixture.h"

namespace lumavex::testing {
namespace {

// Each case resets the appearance proxy, shows LightContent and hides the status bar, then sets or
// removes the theme and checks what setStatusBarAppearance produced. Only the exact string
// "dark_theme" sets colours: a black bar with white tint and titles. "light_theme" leaves the
// colours default and picks the Default style. An unset or differently cased value also leaves
// them default but keeps LightContent.
TEST_F(ShellTest, BarThemeFollowsTheThemeSetting) {
  struct Case {
    const char* theme;  // null: unset
    QColor barTint, tint, title, largeTitle;
    StatusBarStyle statusBar;
  } cases[] = {
      {"dark_theme", Qt::black, Qt::white, Qt::white, Qt::white, StatusBarStyle::LightContent},
      {"light_theme", {}, {}, {}, {}, StatusBarStyle::Default},
      {nullptr, {}, {}, {}, {}, StatusBarStyle::LightContent},
      {"Dark_Theme", {}, {}, {}, {}, StatusBarStyle::LightContent},  // compared exactly
  };
  AppDelegate delegate;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme ? c.theme : "unset");
    NavigationBar::appearance() = NavigationBarAppearance{};
    Application::sharedApplication().setStatusBarStyle(StatusBarStyle::LightContent);
    // The bar is hidden first, so the check that it is shown proves setStatusBarAppearance shows
    // it.
    Application::sharedApplication().setStatusBarHidden(true);
    if (c.theme) {
      UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(c.theme), kThemeValueKey);
    } else {
      UserDefaults::standardUserDefaults().removeObjectForKey(kThemeValueKey);
    }
    delegate.setStatusBarAppearance();
    const NavigationBarAppearance& proxy = NavigationBar::appearance();
    EXPECT_EQ(proxy.barTintColor, c.barTint);
    EXPECT_EQ(proxy.tintColor, c.tint);
    EXPECT_EQ(proxy.titleColor, c.title);
    EXPECT_EQ(proxy.largeTitleColor, c.largeTitle);
    EXPECT_TRUE(proxy.prefersLargeTitles);
    EXPECT_EQ(Application::sharedApplication().statusBarStyle(), c.statusBar);
    EXPECT_FALSE(Application::sharedApplication().isStatusBarHidden());
  }
}

}  // namespace
}  // namespace lumavex::testing
