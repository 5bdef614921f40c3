// Every text and control is readable in both themes, measured on the rendered pictures: each
// scene of the storyboard drawn in the light and the dark theme, and the live switch of the
// theme with the library and the settings open (the bars, the rows and the buttons all follow
// at once, and back again).
#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cstdio>

#include "ApplicationLauncher.h"
#include "NotificationCenter.h"
#include "SceneRenderer.h"
#include "Theme.h"
#include "fake_recording_engine.h"
#include "scenes_expected_missing.h"
#include "shell_fixture.h"

namespace lumavex::testing {
namespace {

constexpr double kLeastContrast = 4.5;

void setTheme(const char* theme) {
  UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(theme), kThemeValueKey);
}

// The readings below the least contrast, one line each (empty when every text passes).
std::vector<std::string> unreadable(const std::vector<TextContrast>& readings) {
  std::vector<std::string> lines;
  for (const TextContrast& r : readings) {
    if (r.ratio >= kLeastContrast) continue;
    char line[512];
    std::snprintf(line, sizeof line, "%s: %.2f:1 (#%06x on #%06x)", r.what.toUtf8().constData(), r.ratio,
                  r.foreground & 0xffffffu, r.background & 0xffffffu);
    lines.emplace_back(line);
  }
  return lines;
}

double lowest(const std::vector<TextContrast>& readings) {
  double least = 21;
  for (const auto& r : readings) least = std::min(least, r.ratio);
  return least;
}

class ThemeContrastTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    setSharedRecordingEngine(engine_);
    // A recording in the library, so its list shows a row rather than the empty placeholder.
    QFile movie(QString::fromStdString(documentsDirectory() + "/Match.mov"));
    ASSERT_TRUE(movie.open(QIODevice::WriteOnly));
    movie.write("not a movie, only a name in the list");
  }
  void TearDown() override {
    QFile::remove(QString::fromStdString(documentsDirectory() + "/Match.mov"));
    setTheme(kLightTheme);
    applyThemeNow(delegate_);
    ShellTest::TearDown();
    setSharedRecordingEngine(nullptr);
  }

  // The whole window as it is on screen now, and its texts' contrast.
  std::vector<TextContrast> measureWindow(QImage* picture = nullptr) {
    drainMainQueue();
    Window& window = Application::sharedApplication().window();
    const QImage image = window.grab().toImage();
    if (picture) *picture = image;
    return measureTextContrast(window, image);
  }

  AppDelegate delegate_;
  std::shared_ptr<FakeRecordingEngine> engine_ = std::make_shared<FakeRecordingEngine>();
};

TEST_F(ThemeContrastTest, EverySceneIsReadableInBothThemes) {
  const auto storyboard = Storyboard::storyboardWithName(QStringLiteral("Main"));
  for (const char* theme : {kLightTheme, kDarkTheme}) {
    setTheme(theme);
    applyThemeNow(delegate_);
    double least = 21;
    for (const QString& id : storyboard->sceneIdentifiers()) {
      if (sceneExpectedMissing(id)) continue;
      SCOPED_TRACE(std::string(theme) + " " + id.toStdString());
      std::vector<TextContrast> readings;
      const QImage image = renderStoryboardSceneMeasuringContrast("Main", id, QSize(480, 800), readings);
      ASSERT_FALSE(image.isNull());
      EXPECT_EQ(unreadable(readings), std::vector<std::string>{});
      least = std::min(least, lowest(readings));
    }
    std::printf("[ contrast ] %s: the lowest ratio of every scene's texts is %.2f:1\n", theme, least);
  }
}

TEST_F(ThemeContrastTest, ASwitchOfThemeReachesEveryOpenScreenAtOnce) {
  setTheme(kLightTheme);
  applyThemeNow(delegate_);
  followThemeSetting(delegate_);
  // The library pushed on the record screen, the settings presented over it.
  auto recordings = AppDelegate::viewControllerWithIdentifier(QStringLiteral("recordingsVC"));
  root_->pushViewControllerAnimated(recordings, false);
  ASSERT_TRUE(waitFor([&] { return recordings->isVisible(); }));
  auto settings = AppDelegate::viewControllerWithIdentifier(QStringLiteral("settingsVC"));
  root_->presentViewControllerAnimatedCompletion(std::make_shared<NavigationController>(settings), false);
  ASSERT_TRUE(waitFor([&] { return settings->isVisible(); }));

  for (const char* theme : {kDarkTheme, kLightTheme, kDarkTheme}) {
    SCOPED_TRACE(theme);
    // As the settings screen writes the theme: the value, then its announcement.
    setTheme(theme);
    NotificationCenter::defaultCenter().post(
        Notification{kSettingsDidChangeNotification, nullptr, PropertyDictionary{{"key", PropertyValue(kThemeValueKey)}}});
    const bool dark = std::string(theme) == kDarkTheme;
    QImage picture;
    const auto onSettings = measureWindow(&picture);
    EXPECT_EQ(unreadable(onSettings), std::vector<std::string>{});
    // The settings' bar and rows have the theme's colours: dark bars and cells, or light ones.
    const QRgb bar = picture.pixel(picture.width() - 2, 2);
    EXPECT_EQ(qGray(bar) < 64, dark) << std::hex << bar;

    // The library under the settings took the theme too: seen as soon as they are dismissed.
    root_->dismissViewControllerAnimatedCompletion(false);
    ASSERT_TRUE(waitFor([&] { return recordings->isVisible() && !root_->presentedViewController(); }));
    const auto onLibrary = measureWindow(&picture);
    EXPECT_EQ(unreadable(onLibrary), std::vector<std::string>{});
    EXPECT_EQ(qGray(picture.pixel(picture.width() - 2, 2)) < 64, dark);
    // The library's row (under the bar) is on the theme's cell colour.
    const QRgb row = picture.pixel(picture.width() / 2, picture.height() / 4);
    EXPECT_EQ(qGray(row) < 64, dark) << std::hex << row;
    std::printf("[ contrast ] %s after a live switch: the lowest ratio is %.2f:1 on the settings, %.2f:1 on the library\n",
                theme, lowest(onSettings), lowest(onLibrary));
    auto again = AppDelegate::viewControllerWithIdentifier(QStringLiteral("settingsVC"));
    root_->presentViewControllerAnimatedCompletion(std::make_shared<NavigationController>(again), false);
    ASSERT_TRUE(waitFor([&] { return again->isVisible(); }));
    settings = again;
  }
}

}  // namespace
}  // namespace lumavex::testing
