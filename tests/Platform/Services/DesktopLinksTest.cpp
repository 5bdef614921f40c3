// The desktop's URL-scheme handlers, asked through the real xdg-mime in a desktop of the test's
// own (temporary XDG folders holding .desktop files and a mimeapps.list), and which addresses
// the application hands to the desktop.
#include <gtest/gtest.h>

#include "DesktopLinks.h"
#include "temporary_desktop.h"

namespace lumavex::testing {
namespace {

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
