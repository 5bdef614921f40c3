// With a GUI application the primary screen decides, whatever LUMAVEX_DISPLAY_SIZE says.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>
#include <QScreen>
#include <future>
#include <thread>

#include "Device.h"

using namespace lumavex;

TEST(DeviceGuiTest, PrimaryScreenSizeInPixels) {
  setenv("LUMAVEX_DISPLAY_SIZE", "123x456", 1);
  static int argc = 1;
  static char name[] = "device-gui-test";
  static char* argv[] = {name, nullptr};
  QGuiApplication app(argc, argv);  // QT_QPA_PLATFORM=offscreen in the test environment
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const DisplaySize expected{std::round(screen->size().width() * screen->devicePixelRatio()),
                             std::round(screen->size().height() * screen->devicePixelRatio())};
  EXPECT_EQ(Device::currentDevice().screenResolution(), expected);
  EXPECT_NE(expected, (DisplaySize{123, 456}));
  // Another thread gets the size the GUI thread saw.
  auto fromWorker = std::async(std::launch::async, [] { return Device::currentDevice().screenResolution(); });
  EXPECT_EQ(fromWorker.get(), expected);
  unsetenv("LUMAVEX_DISPLAY_SIZE");
}
