// Several threads read, write and synchronise one store at once (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "TemporaryHome.h"
#include "UserDefaults.h"

using namespace lumavex;

using UserDefaultsThreadsTest = TemporaryHome;

// Four threads share one store, each writing its own key and a common key fifty times. Meanwhile
// they read a registered default and synchronise every tenth write. A fresh instance must then see
// each thread's final value, 49.
TEST_F(UserDefaultsThreadsTest, ConcurrentReadersAndWritersKeepEveryWrite) {
  const std::string file = home() + "/config/defaults.plist";
  constexpr int kThreads = 4;
  constexpr int kWrites = 50;
  {
    UserDefaults defaults(file);
    defaults.registerDefaults({{"fps_value", PropertyValue(30)}});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&defaults, t] {
        for (int i = 0; i < kWrites; ++i) {
          const std::string key = "thread" + std::to_string(t);
          defaults.setIntegerForKey(i, key);
          // Every thread's last write here is "49", so the final value is the same whichever
          // thread finishes last.
          defaults.setObjectForKey(PropertyValue(std::to_string(i)), "shared");
          EXPECT_EQ(defaults.doubleForKey("fps_value"), 30);
          EXPECT_EQ(defaults.integerForKey(key), i);  // a thread always sees its own last write
          if (i % 10 == 0) {
            EXPECT_TRUE(defaults.synchronize());
          }
          (void)defaults.dictionaryRepresentation();
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  UserDefaults reread(file);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(reread.integerForKey("thread" + std::to_string(t)), kWrites - 1);
  }
  EXPECT_EQ(reread.stringForKey("shared"), std::to_string(kWrites - 1));
}
