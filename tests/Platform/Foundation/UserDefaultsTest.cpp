#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Paths.h"
#include "PropertyList.h"
#include "TemporaryHome.h"

using namespace lumavex;

namespace {

class UserDefaultsTest : public TemporaryHome {
 protected:
  std::string file() const { return home() + "/config/defaults.plist"; }
};

}  // namespace

TEST_F(UserDefaultsTest, RegistrationNeverOverwritesAStoredValue) {
  UserDefaults defaults(file());
  defaults.setObjectForKey(PropertyValue(60), "fps_value");
  defaults.setBoolForKey(false, "audio_switch");
  defaults.registerDefaults({{"fps_value", PropertyValue(30)},
                             {"audio_switch", PropertyValue(true)},
                             {"samplerate_value", PropertyValue(44100)}});
  EXPECT_EQ(defaults.doubleForKey("fps_value"), 60);
  EXPECT_FALSE(defaults.boolForKey("audio_switch"));
  EXPECT_EQ(defaults.doubleForKey("samplerate_value"), 44100);
  // Registered values are not stored: a fresh instance sees only the stored ones.
  ASSERT_TRUE(defaults.synchronize());
  UserDefaults reread(file());
  EXPECT_EQ(reread.doubleForKey("fps_value"), 60);
  EXPECT_FALSE(reread.hasObjectForKey("samplerate_value"));
  // Removing the stored value uncovers the registered default.
  defaults.removeObjectForKey("fps_value");
  EXPECT_EQ(defaults.doubleForKey("fps_value"), 30);
}

TEST_F(UserDefaultsTest, NumericKeysReadNumbersAndNumericStringsAlike) {
  UserDefaults defaults(file());
  const struct {
    PropertyValue stored;
    double expected;
  } cases[] = {
      {PropertyValue(30), 30}, {PropertyValue("30"), 30}, {PropertyValue(29.97), 29.97},
      {PropertyValue("29.97"), 29.97}, {PropertyValue("fast"), 0}, {PropertyValue(), 0},
  };
  for (const auto& c : cases) {
    defaults.setObjectForKey(c.stored, "fps_value");
    ASSERT_TRUE(defaults.synchronize());
    UserDefaults reread(file());  // the value survives the trip through the file unchanged
    EXPECT_DOUBLE_EQ(reread.doubleForKey("fps_value"), c.expected) << c.stored.description();
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("fps_value"), c.expected) << c.stored.description();
  }
  EXPECT_FALSE(defaults.boolForKey("missing"));
  EXPECT_EQ(defaults.integerForKey("missing"), 0);
}

TEST_F(UserDefaultsTest, ResolutionKeyMatchesOnlyWhenStoredAsAString) {
  UserDefaults defaults(file());
  defaults.setObjectForKey(PropertyValue("1"), "resolution_key");
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_TRUE(UserDefaults(file()).objectForKey("resolution_key").isEqualToString("1"));

  defaults.setObjectForKey(PropertyValue(1), "resolution_key");
  ASSERT_TRUE(defaults.synchronize());
  const PropertyValue stored = UserDefaults(file()).objectForKey("resolution_key");
  EXPECT_TRUE(stored.isNumber());
  EXPECT_FALSE(stored.isEqualToString("1"));
  // stringForKey does turn the number into text; string comparisons must not use it.
  EXPECT_EQ(defaults.stringForKey("resolution_key"), "1");
}

TEST_F(UserDefaultsTest, ValuesPersistAcrossInstances) {
  {
    UserDefaults first(file());
    first.setObjectForKey(PropertyValue("Match"), "recordingName");
    first.setObjectForKey(PropertyValue(PropertyDate(std::chrono::seconds(1765617191))), "showedWelcomeScreen");
    // no synchronize: destruction writes pending changes
  }
  UserDefaults second(file());
  EXPECT_EQ(second.stringForKey("recordingName"), "Match");
  ASSERT_NE(second.objectForKey("showedWelcomeScreen").asDate(), nullptr);

  second.removeObjectForKey("recordingName");
  ASSERT_TRUE(second.synchronize());
  EXPECT_FALSE(UserDefaults(file()).hasObjectForKey("recordingName"));
}

TEST_F(UserDefaultsTest, TwoWritersOfDifferentKeysLoseNothing) {
  UserDefaults a(file());
  UserDefaults b(file());
  a.setObjectForKey(PropertyValue("dark_theme"), "theme_value");
  b.setObjectForKey(PropertyValue(2), "channels_value");
  ASSERT_TRUE(a.synchronize());
  ASSERT_TRUE(b.synchronize());
  EXPECT_TRUE(b.objectForKey("theme_value").isEqualToString("dark_theme"));  // b picked up a's write
  ASSERT_TRUE(a.synchronize());                                               // nothing pending: reload
  EXPECT_EQ(a.doubleForKey("channels_value"), 2);
  UserDefaults c(file());
  EXPECT_TRUE(c.objectForKey("theme_value").isEqualToString("dark_theme"));
  EXPECT_EQ(c.doubleForKey("channels_value"), 2);
}

TEST_F(UserDefaultsTest, CorruptFileIsSetAsideNotDestroyed) {
  makeDirectories(home() + "/config");
  const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>fps_value</key><integer>3";
  ASSERT_TRUE(writeFileAtomically(file(), garbage));
  UserDefaults defaults(file());
  EXPECT_FALSE(defaults.hasObjectForKey("fps_value"));
  defaults.setObjectForKey(PropertyValue(30), "fps_value");
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_EQ(readWholeFile(file() + ".corrupt"), garbage);
  EXPECT_EQ(UserDefaults(file()).doubleForKey("fps_value"), 30);

  // Damaged after loading: the next write keeps what this instance held.
  ASSERT_TRUE(writeFileAtomically(file(), "<?xml version=\"1.0\"?><plist><dict><key>fps"));
  defaults.setObjectForKey(PropertyValue("Match"), "recordingName");
  ASSERT_TRUE(defaults.synchronize());
  UserDefaults reread(file());
  EXPECT_EQ(reread.doubleForKey("fps_value"), 30);
  EXPECT_EQ(reread.stringForKey("recordingName"), "Match");
}

// Settings files that libplist cannot read safely: shared objects that expand to a billion nodes,
// and text holding a NUL character (its string reader aborts the process), binary or, as the
// recovery note's fuzz target found, XML. Each is set aside like any damaged file, at once, and
// the store starts empty.
TEST_F(UserDefaultsTest, BinaryFilesBeyondReadingAreSetAside) {
  for (const char* fixture : {"settings-shared-objects.plist", "settings-nul-in-text.plist",
                              "fuzz/recovery-note-xml-string-with-nul.plist"}) {
    SCOPED_TRACE(fixture);
    auto bytes = readWholeFile(std::string(LUMAVEX_FIXTURES_DIR) + "/" + fixture);
    ASSERT_TRUE(bytes);
    makeDirectories(home() + "/config");
    ASSERT_TRUE(writeFileAtomically(file(), *bytes));
    UserDefaults defaults(file());
    EXPECT_FALSE(defaults.hasObjectForKey("fps_value"));
    EXPECT_EQ(readWholeFile(file() + ".corrupt"), bytes);
  }
}

// XML settings files that libplist would read at a cost beyond any settings file: containers
// nested far deeper than the stack allows libplist to free them (it crashed every start), and a
// dictionary of very many keys (its reading time grows with their square). Both are measured in
// one pass before libplist sees them, set aside and the store starts empty; a file as deep and as
// large as the limits allow is still read.
TEST_F(UserDefaultsTest, XmlFilesBeyondReadingAreSetAside) {
  auto nested = [](int depth) {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>fps_value</key><integer>60</integer>"
                       "<key>deep</key>";
    for (int i = 0; i < depth; ++i) text += "<array>";
    for (int i = 0; i < depth; ++i) text += "</array>";
    return text + "</dict></plist>";
  };
  auto manyKeys = [](int keys) {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>fps_value</key><integer>60</integer>";
    for (int i = 0; i < keys; ++i) text += "<key>k" + std::to_string(i) + "</key><true/>";
    return text + "</dict></plist>";
  };
  const struct {
    const char* name;
    std::string bytes;
    bool read;
  } cases[] = {
      {"nested 500,000 deep", nested(500000), false},
      {"200,000 keys", manyKeys(200000), false},
      {"nested 60 deep", nested(60), true},
      {"3,000 keys", manyKeys(3000), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeDirectories(home() + "/config");
    std::remove((file() + ".corrupt").c_str());
    ASSERT_TRUE(writeFileAtomically(file(), c.bytes));
    UserDefaults defaults(file());
    EXPECT_EQ(defaults.hasObjectForKey("fps_value"), c.read);
    EXPECT_EQ(readWholeFile(file() + ".corrupt").has_value(), !c.read);
  }
}

// Found by the settings-file fuzz target: 185 bytes of shared objects that expand to 65,000 nodes,
// within the first limits, took a second of CPU and 14 MB to read. Now refused and set aside.
TEST_F(UserDefaultsTest, FuzzFindingSharedObjectsWithinTheFirstLimit) {
  auto bytes =
      readWholeFile(std::string(LUMAVEX_FIXTURES_DIR) + "/fuzz/user-defaults-shared-objects-within-first-limit.plist");
  ASSERT_TRUE(bytes);
  makeDirectories(home() + "/config");
  ASSERT_TRUE(writeFileAtomically(file(), *bytes));
  UserDefaults defaults(file());
  EXPECT_TRUE(defaults.persistentDomain().empty());
  EXPECT_EQ(readWholeFile(file() + ".corrupt"), bytes);
}

TEST_F(UserDefaultsTest, WritesLeaveOnlyTheFinishedFile) {
  UserDefaults defaults(file());
  for (int i = 0; i < 5; ++i) {
    defaults.setIntegerForKey(i, "counter");
    ASSERT_TRUE(defaults.synchronize());
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(home() + "/config")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"defaults.plist"});
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

TEST_F(UserDefaultsTest, StandardDefaultsLiveInTheConfigFolder) {
  EXPECT_EQ(UserDefaults::standardUserDefaults().path(), configDirectory() + "/defaults.plist");
  EXPECT_EQ(configDirectory(), home() + "/config");
  EXPECT_EQ(documentsDirectory(), home() + "/data/Documents");
  EXPECT_TRUE(std::filesystem::is_directory(home() + "/data/Documents"));
}

TEST(PathsTest, XdgFoldersWithoutLumavexHome) {
  unsetenv("LUMAVEX_HOME");
  std::string root = (std::filesystem::temp_directory_path() / "lumavex-xdg-XXXXXX").string();
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  setenv("XDG_CONFIG_HOME", (root + "/cfg").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/share/").c_str(), 1);
  EXPECT_EQ(configDirectory(), root + "/cfg/lumavex");
  EXPECT_EQ(documentsDirectory(), root + "/share/lumavex/Documents");
  setenv("XDG_DATA_HOME", "relative/path", 1);  // ignored: XDG paths must be absolute
  setenv("HOME", root.c_str(), 1);
  EXPECT_EQ(dataDirectory(), root + "/.local/share/lumavex");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(root);
}
