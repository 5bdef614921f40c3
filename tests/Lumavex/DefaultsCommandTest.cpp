// `lumavex-cli defaults`: reading, typed writing and deleting the app's user defaults.
#include <gtest/gtest.h>

#include <filesystem>

#include "DefaultsCommand.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

using namespace lumavex;

// The fixture supplies home(), the directory where each test creates its defaults file.
class DefaultsCommandTest : public TemporaryHome {};

TEST_F(DefaultsCommandTest, WritesAreTypedAndReadBack) {
  const std::string file = home() + "/defaults.plist";
  const struct {
    std::vector<std::string> write;
    std::string key;
    PropertyValue stored;
    std::string printed;
  } cases[] = {
      {{"write", "resolution_key", "-string", "1"}, "resolution_key", "1", "1\n"},
      {{"write", "fps_value", "-int", "60"}, "fps_value", int64_t(60), "60\n"},
      {{"write", "video_orientation", "-float", "180.5"}, "video_orientation", 180.5, "180.5\n"},
      {{"write", "audio_switch", "-bool", "NO"}, "audio_switch", false, "0\n"},
      {{"write", "desktop_audio_switch", "-bool", "NO"}, "desktop_audio_switch", false, "0\n"},
      {{"write", "system_sound_switch", "-bool", "yes"}, "system_sound_switch", true, "1\n"},
      {{"write", "recordingName", "-string", "My \"clip\""}, "recordingName", "My \"clip\"", "\"My \\\"clip\\\"\"\n"},
  };
  // Each write runs in its own scope, so its UserDefaults is gone before the file is opened again,
  // and the reopened object shows only what was saved. A string holding quotes is printed quoted
  // with escapes, while "1" prints bare. -bool accepts NO and yes, and its values print as 0 or 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    {
      UserDefaults defaults(file);
      const CommandResult written = runDefaultsCommand(defaults, c.write);
      EXPECT_EQ(written.exitCode, 0) << written.err;
    }
    UserDefaults reopened(file);  // what another process (the app) sees
    const PropertyValue value = reopened.objectForKey(c.key);
    EXPECT_EQ(value, c.stored);
    // The kind follows the flag, not the text: "-string 1" must stay a string, and "-float 180.5"
    // a real.
    EXPECT_EQ(value.type(), c.stored.type());
    EXPECT_EQ(runDefaultsCommand(reopened, {"read", c.key}).out, c.printed);
  }
}

TEST_F(DefaultsCommandTest, RefusesWhatItCannotDo) {
  UserDefaults defaults(home() + "/defaults.plist");
  // The cases are no arguments, reading a missing key, -int values that are not whole numbers, a
  // non-finite -float, an unknown -bool word, an unknown type flag, a write without a flag,
  // deleting an unset key and an unknown verb.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"read", "missing_key"},
      {"write", "fps_value", "-int", "sixty"},
      {"write", "fps_value", "-int", "60.5"},
      {"write", "fps_value", "-float", "inf"},
      {"write", "audio_switch", "-bool", "maybe"},
      {"write", "fps_value", "-date", "1"},
      {"write", "fps_value", "60"},
      {"delete", "never_set"},
      {"remove", "fps_value"},
  };
  for (const auto& args : refused) {
    const CommandResult result = runDefaultsCommand(defaults, args);
    EXPECT_NE(result.exitCode, 0) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), std::string::npos);  // one line
  }
  // A refused command must store nothing, so the domain is still empty after all ten.
  EXPECT_TRUE(defaults.persistentDomain().empty());
}

TEST_F(DefaultsCommandTest, ReadAllShowsRegisteredAndStoredValuesAndDeleteFallsBack) {
  UserDefaults defaults(home() + "/defaults.plist");
  defaults.registerDefaults({{"fps_value", int64_t(30)}, {"theme_value", "dark_theme"}});
  ASSERT_EQ(runDefaultsCommand(defaults, {"write", "fps_value", "-int", "60"}).exitCode, 0);
  // With no key, read lists registered and stored values together, one indented "key = value;"
  // line each. The stored 60 shows in place of the registered 30.
  EXPECT_EQ(runDefaultsCommand(defaults, {"read"}).out, "{\n    fps_value = 60;\n    theme_value = dark_theme;\n}\n");
  ASSERT_EQ(runDefaultsCommand(defaults, {"delete", "fps_value"}).exitCode, 0);
  EXPECT_EQ(runDefaultsCommand(defaults, {"read", "fps_value"}).out, "30\n");  // the registered default again
}
