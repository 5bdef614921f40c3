// The settings bundle's specifier file and the registration of its defaults.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

#include "Analytics.h"
#include "Bundle.h"
#include "PropertyList.h"
#include "SettingsKeys.h"
#include "SettingsRegistration.h"
#include "TemporaryHome.h"
#include "UserDefaults.h"

using namespace lumavex;

namespace {

// Loads the specifier file's PreferenceSpecifiers array. It uses EXPECT rather than ASSERT because
// gtest's ASSERT macros only work in functions returning void. A missing path, an unreadable file
// or a root that is not a dictionary records a failure and yields an empty array, so callers'
// loops simply run zero times.
PropertyArray specifiers() {
  const std::string path = settingsSpecifierPath();
  EXPECT_FALSE(path.empty());
  auto root = readPropertyListFile(path);
  EXPECT_TRUE(root && root->asDictionary());
  // The early return keeps the asDictionary dereference below from touching a null pointer once
  // the expectation above has already failed.
  if (!root || !root->asDictionary()) return {};
  const PropertyValue* list = findValue(*root->asDictionary(), "PreferenceSpecifiers");
  EXPECT_TRUE(list && list->asArray());
  return list && list->asArray() ? *list->asArray() : PropertyArray{};
}

// Gives the named field when it is a string, and an empty string when it is absent or of another
// type. The specifier must be a dictionary, since asDictionary is dereferenced directly.
std::string field(const PropertyValue& specifier, const char* name) {
  const PropertyValue* value = findValue(*specifier.asDictionary(), name);
  return value && value->isString() ? *value->asString() : std::string();
}

// Reads the analytics log as one JSON object per line and returns each event's Key and Object
// attributes in log order. A missing log reads as an empty string and so gives no events.
std::vector<std::pair<std::string, std::string>> registeredEvents(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> events;
  std::istringstream lines(readWholeFile(path).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    // A line that is not valid JSON gives an empty object, which fails the event-name check
    // instead of being skipped.
    const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    EXPECT_EQ(event.value("event").toString(), "Registered Defaults");
    const QJsonObject attributes = event.value("attributes").toObject();
    events.emplace_back(attributes.value("Key").toString().toStdString(),
                        attributes.value("Object").toString().toStdString());
  }
  return events;
}

using SettingsTest = TemporaryHome;

}  // namespace

// Each PSGroupSpecifier opens a new group, and every other specifier joins the latest one. The
// sizes 4, 3, 4 and 1 add up to 12, and the twelve-element sets below then show that no key
// repeats.
TEST(SettingsFileTest, TwelveKeysInFourGroupsWithProtectionFourthInTheFirst) {
  std::vector<std::vector<std::string>> groups;
  for (const PropertyValue& specifier : specifiers()) {
    ASSERT_NE(specifier.asDictionary(), nullptr);
    if (field(specifier, "Type") == "PSGroupSpecifier") {
      groups.emplace_back();
      continue;
    }
    // Without this, a setting ahead of every group would call back() on an empty vector.
    ASSERT_FALSE(groups.empty()) << "a setting before the first group";
    groups.back().push_back(field(specifier, "Key"));
  }
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].size(), 4u);
  EXPECT_EQ(groups[1].size(), 3u);
  EXPECT_EQ(groups[2].size(), 4u);
  EXPECT_EQ(groups[3], (std::vector<std::string>{"allow_other_computers"}));
  EXPECT_EQ(groups[0].at(3), "protect_switch");
  std::set<std::string> keys;
  for (const auto& group : groups) keys.insert(group.begin(), group.end());
  EXPECT_EQ(keys, (std::set<std::string>{"theme_value", "protect_switch", "blurredAlerts", "system_sound_switch",
                                         "audio_switch", "resolution_key", "fps_value", "channels_value",
                                         "samplerate_value", "video_orientation", "desktop_audio_switch",
                                         "allow_other_computers"}));
  // Keeps the file and kSettingsKeys in step: a key present in only one of them fails here.
  EXPECT_EQ(keys, (std::set<std::string>(kSettingsKeys.begin(), kSettingsKeys.end())));
}

TEST(SettingsFileTest, DefaultsAndValueListsHaveTheTypesTheReadersNeed) {
  std::map<std::string, PropertyDictionary> byKey;
  for (const PropertyValue& specifier : specifiers()) {
    // Group specifiers carry no Key, so only the twelve settings enter byKey.
    if (!field(specifier, "Key").empty()) byKey[field(specifier, "Key")] = *specifier.asDictionary();
  }
  for (const auto& [key, entry] : byKey) EXPECT_NE(findValue(entry, "DefaultValue"), nullptr) << key;

  for (const char* toggle :
       {"protect_switch", "blurredAlerts", "system_sound_switch", "audio_switch", "desktop_audio_switch",
        "allow_other_computers"}) {
    // byKey[toggle] inserts an empty dictionary for a key the file lacks, so a missing toggle
    // fails here as a null DefaultValue rather than throwing.
    ASSERT_NE(findValue(byKey[toggle], "DefaultValue"), nullptr);
    EXPECT_EQ(findValue(byKey[toggle], "DefaultValue")->type(), PropertyValue::Type::Boolean) << toggle;
  }
  // resolution_key is compared with strings: the four fractions "0".."3" and "4", the whole display.
  const PropertyArray* resolutions = findValue(byKey["resolution_key"], "Values")->asArray();
  // Stops before the loop dereferences a null array when Values is not an array.
  ASSERT_NE(resolutions, nullptr);
  std::vector<std::string> resolutionValues;
  for (const auto& v : *resolutions) {
    ASSERT_TRUE(v.isString());
    resolutionValues.push_back(*v.asString());
  }
  // Compared as a vector, so the strings must also appear in this order.
  EXPECT_EQ(resolutionValues, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  // A desktop records at the display's own size unless asked otherwise.
  EXPECT_EQ(*findValue(byKey["resolution_key"], "DefaultValue"), PropertyValue("4"));
  // Other computers may mirror only when the user lets them.
  EXPECT_EQ(*findValue(byKey["allow_other_computers"], "DefaultValue"), PropertyValue(false));
  // theme_value: the two theme strings.
  std::set<std::string> themes;
  // Collected into a set: for the themes, neither order nor a repeated entry matters.
  for (const auto& v : *findValue(byKey["theme_value"], "Values")->asArray()) {
    ASSERT_TRUE(v.isString());
    themes.insert(*v.asString());
  }
  EXPECT_EQ(themes, (std::set<std::string>{"dark_theme", "light_theme"}));
  // Numbers, with defaults the engine and the microphone accept.
  const double fps = findValue(byKey["fps_value"], "DefaultValue")->doubleValue();
  EXPECT_GT(fps, 0);
  const double channels = findValue(byKey["channels_value"], "DefaultValue")->doubleValue();
  EXPECT_TRUE(channels == 1 || channels == 2);
  const double rate = findValue(byKey["samplerate_value"], "DefaultValue")->doubleValue();
  EXPECT_TRUE(rate == 22050 || rate == 44100 || rate == 48000);
  // These lists must hold real numbers, unlike resolution_key's numeric strings.
  for (const char* number : {"fps_value", "channels_value", "samplerate_value", "video_orientation"}) {
    for (const auto& v : *findValue(byKey[number], "Values")->asArray()) EXPECT_TRUE(v.isNumber()) << number;
  }
}

// Two of the twelve keys are stored first, and registration skips them. So 12 - 2 = 10 is both the
// count returned and the number of events logged.
TEST_F(SettingsTest, RegistrationSkipsStoredKeysAndLogsTheOthers) {
  UserDefaults defaults(home() + "/config/defaults.plist");
  Analytics analytics;
  defaults.setObjectForKey(PropertyValue(60), "fps_value");
  defaults.setObjectForKey(PropertyValue("dark_theme"), "theme_value");
  EXPECT_EQ(registerSettingsValues(defaults, settingsSpecifierPath(), analytics), 10);

  // Stored values win over the file's defaults.
  EXPECT_EQ(defaults.doubleForKey("fps_value"), 60);
  EXPECT_TRUE(defaults.objectForKey("theme_value").isEqualToString("dark_theme"));
  EXPECT_TRUE(defaults.objectForKey("resolution_key").isEqualToString("4"));
  EXPECT_EQ(defaults.doubleForKey("samplerate_value"), 44100);
  EXPECT_TRUE(defaults.boolForKey("audio_switch"));
  EXPECT_TRUE(defaults.boolForKey("desktop_audio_switch"));
  EXPECT_FALSE(defaults.boolForKey("protect_switch"));

  const auto events = registeredEvents(analytics.path());
  ASSERT_EQ(events.size(), 10u);
  // Events follow the file's order, and a true boolean is logged as "1" (false as "0", as
  // protect_switch shows below).
  EXPECT_EQ(events.front(), (std::pair<std::string, std::string>{"blurredAlerts", "1"}));  // file order
  // A missing key read with operator[] gives an empty string, so it fails by mismatch rather than
  // crashing.
  std::map<std::string, std::string> logged(events.begin(), events.end());
  EXPECT_EQ(logged.count("fps_value"), 0u);
  EXPECT_EQ(logged.count("theme_value"), 0u);
  EXPECT_EQ(logged["resolution_key"], "4");
  EXPECT_EQ(logged["samplerate_value"], "44100");
  EXPECT_EQ(logged["protect_switch"], "0");

  // Registered defaults are not stored: the next launch registers (and logs) them again.
  UserDefaults nextLaunch(home() + "/config/defaults.plist");
  // Registered values live only in memory, so a new instance on the same file lacks them and
  // registers the same ten again.
  EXPECT_FALSE(nextLaunch.hasObjectForKey("resolution_key"));
  EXPECT_EQ(registerSettingsValues(nextLaunch, settingsSpecifierPath(), analytics), 10);
}

TEST_F(SettingsTest, MissingOrBrokenSpecifierFileRegistersNothing) {
  UserDefaults defaults(home() + "/config/defaults.plist");
  Analytics analytics;
  const std::string broken = home() + "/Root.plist";
  // The text stops after the key, before any array or closing tags, so it cannot be parsed.
  ASSERT_TRUE(writeFileAtomically(broken, "<plist><dict><key>PreferenceSpecifiers</key>"));
  // An empty path, an absent file and the truncated file must each register nothing.
  for (const std::string& path : {std::string(), home() + "/absent.plist", broken}) {
    EXPECT_EQ(registerSettingsValues(defaults, path, analytics), 0) << path;
  }
  // fps_value was neither stored nor registered here, so it reads as 0.
  EXPECT_EQ(defaults.doubleForKey("fps_value"), 0);
  // Nothing was logged, so the analytics log file was never created.
  EXPECT_FALSE(readWholeFile(analytics.path()).has_value());
}

TEST(BundleTest, MainBundleCarriesVersionsAndResources) {
  const Bundle& bundle = Bundle::mainBundle();
  EXPECT_FALSE(bundle.bundleVersion().empty());
  EXPECT_FALSE(bundle.shortVersionString().empty());
  // A directory can be found as a resource, and a file inside it can be found through the
  // directory argument.
  EXPECT_TRUE(bundle.pathForResource("Settings", "bundle").has_value());
  EXPECT_TRUE(bundle.pathForResource("Root", "plist", "Settings.bundle").has_value());
  EXPECT_FALSE(bundle.pathForResource("NoSuchThing", "png").has_value());
  // A name or directory that climbs with ".." or starts at the root must find nothing, whether or
  // not the file it would reach exists.
  for (const auto& [name, directory] : std::vector<std::pair<std::string, std::string>>{
           {"../Resources/Info", ""}, {"Info", ".."}, {"/etc/passwd", ""}, {"Root", "Settings.bundle/../.."}}) {
    EXPECT_FALSE(bundle.pathForResource(name, "plist", directory).has_value()) << name << " in " << directory;
  }
}
