// The desktop's URL-scheme handlers, asked through the real xdg-mime in a desktop of the test's
// own (temporary XDG folders holding .desktop files and a mimeapps.list), and which addresses
// the application hands to the desktop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "DesktopLinks.h"

namespace lumavex::testing {
namespace {

// Points the XDG folders at an empty temporary desktop for the test's life, then restores them.
class TemporaryDesktop {
 public:
  TemporaryDesktop() {
    for (const char* name : kVariables) saved_.emplace_back(name, qgetenv(name));
    QDir(dir_.path()).mkpath("data/applications");
    QDir(dir_.path()).mkpath("config");
    QDir(dir_.path()).mkpath("system");
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
    qputenv("XDG_DATA_DIRS", (dir_.path() + "/system").toUtf8());
    qputenv("XDG_CONFIG_DIRS", (dir_.path() + "/system").toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");  // the generic lookup, whatever desktop runs the tests
  }
  ~TemporaryDesktop() {
    for (const auto& [name, value] : saved_) {
      if (value.isNull()) qunsetenv(name); else qputenv(name, value);
    }
  }

  // An installed application that declares the schemes it handles.
  void installApplication(const QString& desktopFile, const QStringList& schemes) {
    QStringList types;
    for (const QString& scheme : schemes) types << "x-scheme-handler/" + scheme;
    write("data/applications/" + desktopFile, "[Desktop Entry]\nType=Application\nName=Client\nExec=/bin/true %u\n"
                                              "MimeType=" + types.join(';') + ";\n");
  }
  // The user's choice of default application in mimeapps.list.
  void chooseDefault(const QString& scheme, const QString& desktopFile) {
    write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/" + scheme + "=" + desktopFile + "\n");
  }

 private:
  static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                                                "XDG_CURRENT_DESKTOP"};
  void write(const QString& relative, const QString& text) {
    QFile file(dir_.path() + "/" + relative);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
  }

  QTemporaryDir dir_;
  std::vector<std::pair<const char*, QByteArray>> saved_;
};

TEST(DesktopLinksTest, ASchemeHasAHandlerOnlyWhenTheDesktopNamesOne) {
  TemporaryDesktop desktop;
  EXPECT_FALSE(desktopHasSchemeHandler("twitter")) << "an empty desktop handles nothing";

  desktop.installApplication("org.example.Client.desktop", {"twitter", "kestrune"});
  desktop.installApplication("org.example.Other.desktop", {"other"});
  desktop.chooseDefault("tweetbot", "org.example.Other.desktop");
  struct Case {
    const char* scheme;
    bool handled;
  } cases[] = {
      {"twitter", true},       // declared by an installed application
      {"TWITTER", true},       // schemes are case-insensitive
      {"kestrune", true},
      {"tweetbot", true},      // chosen in mimeapps.list
      {"twitterrific", false},
      {"-twitter", false},     // never handed to xdg-mime as an option
      {"twitter/../x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(desktopHasSchemeHandler(c.scheme), c.handled) << c.scheme;
}

TEST(DesktopLinksTest, OnlyHttpsAndTheApplicationsOwnSchemesAreHandedToTheDesktop) {
  const QStringList own = {"kestrune"};
  struct Case {
    const char* url;
    bool permitted;
  } cases[] = {
      {"https://files.lumavex.app/kestrune/Kestrune.plist", true},
      {"HTTPS://twitter.com/lumavexapp", true},
      {"kestrune://", true},
      {"Kestrune://open", true},
      {"http://files.lumavex.app/Lumavex.plist", false},
      {"file:///usr/bin/xterm", false},
      {"itms-services://?action=download-manifest&url=https://files.lumavex.app/Lumavex.plist", false},
      {"twitter://user?screen_name=lumavexapp", false},  // not one of `own` here
      {"javascript:alert(1)", false},
      {"https://", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPermittedLinkToOpen(QUrl(QString::fromLatin1(c.url)), own), c.permitted) << c.url;
}

}  // namespace
}  // namespace lumavex::testing
