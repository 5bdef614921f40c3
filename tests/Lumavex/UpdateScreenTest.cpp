// The software update screen driven by a server of the test's own on loopback: checking, up to
// date, failed, the update shown with its details and row height, the install confirmation, and
// the "Checked for Update" event on each appearance that checks.
#include <QBuffer>
#include <QImage>
#include <QTextDocument>
#include <QTranslator>

#include <cmath>

#include "AlertController.h"
#include "Controls.h"
#include "DarkTheme.h"
#include "SettingsKeys.h"
#include "TableView.h"
#include "UserDefaults.h"
#include "UpdateViewController.h"
#include "screen_links_fixture.h"

namespace lumavex::testing {
namespace {

// Builds a manifest body with every key the update screen shows except the icon; the tests vary
// only the version, url and description. "1" equals the build version the tests treat as current,
// and "10" compares newer.
QByteArray manifestWith(const QString& version, const QString& url = "https://files.lumavex.app/Lumavex.plist",
                        const QString& description = "Bug fixes.") {
  QJsonObject manifest{{"name", "Lumavex"},       {"version", version}, {"developer", "Lumavex Team"},
                       {"description", description}, {"url", url},        {"size", 52428800}};
  return QJsonDocument(manifest).toJson();
}

// Relies on server_, root_, urls_ and the event helpers from the ScreenLinksTest base.
class UpdateScreenTest : public ScreenLinksTest {
 protected:
  // Replaces the answer for the manifest path; later requests get the new body, which the
  // appearance test uses to serve a newer version between checks.
  void serveManifest(const QByteArray& body, int status = 200, const QByteArray& type = "application/json") {
    server_.answer("/LumavexUpdate.json", {status, type, body});
  }

  // Pushes a new update screen onto the root's stack and waits until its check has ended.
  std::shared_ptr<UpdateViewController> showUpdateScreen() {
    auto screen = std::dynamic_pointer_cast<UpdateViewController>(
        AppDelegate::viewControllerWithIdentifier(QStringLiteral("softwareUpdateVC")));
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value; callers ASSERT on the null result instead.
    EXPECT_TRUE(screen) << "softwareUpdateVC is an UpdateViewController";
    if (!screen) return nullptr;
    root_->pushViewControllerAnimated(screen, true);
    waitUntilChecked(*screen);
    return screen;
  }
  void waitUntilChecked(UpdateViewController& screen) {
    // The check counts as over when the spinner stops. The failure cases also wait this way, so
    // the spinner stops after an error as well.
    EXPECT_TRUE(waitFor([&] { return !screen.statusActivityIndicatorView()->isAnimating(); }));
    drainMainQueue();  // the status transition's completion
  }
  // Null when nothing is presented or when the presented controller is not an AlertController.
  std::shared_ptr<AlertController> presentedAlert() {
    return std::dynamic_pointer_cast<AlertController>(root_->presentedViewController());
  }
  // Reduces the actions to (title, style) pairs, so a whole alert's buttons compare in one EXPECT.
  static std::vector<std::pair<QString, AlertActionStyle>> actionsOf(const AlertController& alert) {
    std::vector<std::pair<QString, AlertActionStyle>> result;
    for (const auto& action : alert.actions()) result.emplace_back(action->title(), action->style());
    return result;
  }
};

// The server never answers, so the screen stays in its checking state. showUpdateScreen is not
// used here, since it would wait for the check to end.
TEST_F(UpdateScreenTest, CheckingShowsTheSpinnerAndNoRows) {
  server_.answer("/LumavexUpdate.json", {200, "application/json", {}, {}, true});  // never answers
  auto screen = std::dynamic_pointer_cast<UpdateViewController>(
      AppDelegate::viewControllerWithIdentifier(QStringLiteral("softwareUpdateVC")));
  ASSERT_TRUE(screen);
  root_->pushViewControllerAnimated(screen, true);
  EXPECT_EQ(screen->title(), "Software Update");
  EXPECT_TRUE(screen->statusActivityIndicatorView()->isAnimating());
  EXPECT_EQ(screen->statusLabel()->text(), "Checking for Update\u2026");
  // No sections while checking. The label's horizontal constant moves it left by half the spinner
  // width plus the 5 point gap; for example, a 20 wide spinner gives −12.5.
  EXPECT_EQ(screen->tableView()->numberOfSections(), 0);
  // Label, gap and spinner together are centred.
  EXPECT_EQ(screen->statusLabelHorizontalLayoutConstraint()->constant,
            -(screen->statusActivityIndicatorView()->sizeHint().width() + 5) / 2.0);
  EXPECT_TRUE(screen->tableView()->alwaysBounceVertical());

  // Leaving the screen ends its check: the screen goes, and its request with it.
  std::weak_ptr<UpdateViewController> left = screen;
  // The test drops its own reference before popping. The weak pointer's expiry then shows that
  // neither the stack nor the pending request keeps the screen alive.
  screen.reset();
  root_->popToRootViewControllerAnimated(false);
  drainMainQueue();
  EXPECT_TRUE(left.expired());
}

TEST_F(UpdateScreenTest, AnEqualVersionIsUpToDate) {
  serveManifest(manifestWith("1"));  // the build version of Info.plist
  auto screen = showUpdateScreen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->tableView()->numberOfSections(), 0);
  // The status is the name and the version, a newline, then the up-to-date sentence.
  EXPECT_EQ(screen->statusLabel()->text(), "Lumavex 1\nYour software is up to date.");
  // With the spinner hidden, the label is centred on its own, so the constant is 0.
  EXPECT_EQ(screen->statusLabelHorizontalLayoutConstraint()->constant, 0);
  EXPECT_FALSE(presentedAlert());
  // updateDictionary stays empty when no update is shown; the check is logged once, with no
  // properties.
  EXPECT_TRUE(screen->updateDictionary.isEmpty());
  EXPECT_EQ(events(), (std::vector<Event>{{"Checked for Update", {}}}));
}

TEST_F(UpdateScreenTest, ANewerVersionShowsItsDetailsAsPlainText) {
  // The icon is served by the same loopback server as an 8 × 8 red PNG, so a loaded image is
  // recognised by its centre pixel (4, 4).
  server_.answer("/icon.png", [] {
    QImage icon(8, 8, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    icon.save(&buffer, "PNG");
    return LoopbackHttpServer::Answer{200, "image/png", png};
  }());
  QJsonObject manifest = QJsonDocument::fromJson(manifestWith("10", "https://files.lumavex.app/Lumavex.plist",
                                                              "<b>Faster</b> recordings.")).object();
  // Markup is put in the name and in the description to show both are displayed as plain text.
  manifest["name"] = "<i>Lumavex</i>";
  manifest["icon"] = server_.url("/icon.png").toString();
  serveManifest(QJsonDocument(manifest).toJson());

  auto screen = showUpdateScreen();
  ASSERT_TRUE(screen);
  // The screen keeps the whole manifest, including the icon key added here.
  EXPECT_EQ(screen->updateDictionary, manifest);
  EXPECT_EQ(screen->tableView()->numberOfSections(), 2);
  EXPECT_EQ(screen->softwareUpdateNameLabel()->text(), "<i>Lumavex</i>");
  EXPECT_EQ(screen->softwareUpdateNameLabel()->textFormat(), Qt::PlainText) << "markup from the server is not rendered";
  EXPECT_EQ(screen->softwareUpdateDeveloperLabel()->text(), "Lumavex Team");
  // 52428800 bytes shown as 52.4 MB: decimal megabytes, 52428800 / 1000000 = 52.43, rounded to one
  // decimal.
  EXPECT_EQ(screen->softwareUpdateSizeLabel()->text(), "52.4 MB");
  EXPECT_EQ(screen->softwareUpdateDescriptionTextView()->toPlainText(), "<b>Faster</b> recordings.");
  EXPECT_EQ(screen->softwareUpdateDescriptionTextView()->toHtml().contains("<b>"), false);
  // The icon loads after the check has ended, so the test waits for it.
  EXPECT_TRUE(waitFor([&] { return !screen->iconImageView()->image().isNull(); }));
  EXPECT_EQ(screen->iconImageView()->image().pixelColor(4, 4), QColor(Qt::red));
  EXPECT_EQ(cornerRadius(screen->iconImageView()), 11);
  EXPECT_EQ(events(), (std::vector<Event>{{"Checked for Update", {}}}));
}

// Starts in the light theme, then switches the screen already shown to dark and back. The theme
// value and the application theme are reset at the end, so later tests start without one.
TEST_F(UpdateScreenTest, AChangeOfThemeRestylesTheShownUpdate) {
  serveManifest(manifestWith("10", "https://files.lumavex.app/Lumavex.plist", "Faster recordings."));
  UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(kLightTheme), kThemeValueKey);
  applyApplicationTheme(QString::fromLatin1(kLightTheme));
  auto screen = showUpdateScreen();
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->tableView()->numberOfSections(), 2);
  // The same text view pointer is kept across both switches, so the restyling must reach the
  // existing view.
  TextView* description = screen->softwareUpdateDescriptionTextView();
  ASSERT_NE(description, nullptr);
  for (const char* theme : {kDarkTheme, kLightTheme}) {
    SCOPED_TRACE(theme);
    const bool dark = std::string(theme) == kDarkTheme;
    switchThemeOfOpenScreens(*root_, theme);
    // In the light theme, the text colour must equal the application palette's Text colour for
    // that widget.
    EXPECT_EQ(description->textColor(), dark ? QColor(Qt::white) : QApplication::palette(description).color(QPalette::Text));
    EXPECT_EQ(screen->statusActivityIndicatorView()->color(), dark ? Colors::darkGray() : Colors::gray());
    if (dark) EXPECT_EQ(screen->tableView()->backgroundColor(), Colors::darkTableBackground());
  }
  UserDefaults::standardUserDefaults().removeObjectForKey(kThemeValueKey);
  applyApplicationTheme(QString());
}

// The test computes the fitted height itself, with a QTextDocument of the same font, margin, text
// and width. A fitted height of 40.3, for example, rounds up to 41 and gives a 112 point row.
TEST_F(UpdateScreenTest, TheDetailsRowIsTheFittedDescriptionPlus71Points) {
  const QString shortText = "Bug fixes.";
  const QString longText = QString("A much longer description of what changed in this build. ").repeated(12);
  double heights[2] = {0, 0};
  int i = 0;
  for (const QString& text : {shortText, longText}) {
    SCOPED_TRACE(text.size());
    serveManifest(manifestWith("10", "https://files.lumavex.app/Lumavex.plist", text));
    auto screen = showUpdateScreen();
    ASSERT_TRUE(screen);
    TextView* description = screen->softwareUpdateDescriptionTextView();
    TableViewCell* details = screen->tableView()->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(details);
    // The height the text needs at the description's laid-out width (the window's, not a default).
    const auto expectedHeight = [&] {
      QTextDocument fitted;
      fitted.setDefaultFont(description->font());
      fitted.setDocumentMargin(description->document()->documentMargin());
      fitted.setPlainText(text);
      fitted.setTextWidth(description->width());
      return std::ceil(fitted.size().height()) + 71;
    };
    // Waits up to 5 seconds, because the row reaches its height only once the text view has its
    // final width.
    EXPECT_TRUE(waitFor([&] { return details->height() == expectedHeight(); }, 5000))
        << "row " << details->height() << ", expected " << expectedHeight() << " at width " << description->width();
    // Guards against measuring at a narrow default width: the view must be wider than half the
    // window.
    EXPECT_GT(description->width(), Application::sharedApplication().window().width() / 2);
    // The screen's height method is asked directly as well, and must agree with the laid-out cell.
    heights[i] = screen->tableViewHeightForRowAtIndexPath(*screen->tableView(), {0, 0});
    EXPECT_EQ(heights[i], expectedHeight());
    // Popped so the next pass pushes a fresh screen, which requests the next text served.
    root_->popToRootViewControllerAnimated(false);
    ++i;
  }
  EXPECT_GT(heights[1], heights[0]) << "the row grows with the text";
}

// Every failing answer must give the failed status, no rows, and an alert with a single Cancel
// button whose message names the cause. Tapping Cancel must bring the stack back to its root.
TEST_F(UpdateScreenTest, AFailedCheckShowsTheErrorAlertWhoseCancelReturnsToTheRoot) {
  struct Case {
    const char* name;
    LoopbackHttpServer::Answer answer;
    QString message;
  } cases[] = {
      {"status 404", {404, "application/json", manifestWith("10")}, "Request failed: not found (404)"},
      {"text/plain", {200, "text/plain", manifestWith("10")}, "Request failed: unacceptable content-type: text/plain"},
      {"invalid JSON", {200, "application/json", "{\"version\":"},
       "The data couldn\u2019t be read because it isn\u2019t in the correct format."},
      // Nothing to compare: neither "up to date" nor an update.
      {"top-level array", {200, "application/json", "[{\"version\":\"10\"}]"},
       "The update information is not in the expected format."},
      {"no version", {200, "application/json", R"({"name":"Lumavex","url":"https://files.lumavex.app/x.plist"})"},
       "The update information does not name a version."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("/LumavexUpdate.json", c.answer);
    auto screen = showUpdateScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->statusLabel()->text(), "Failed to check for update.");
    EXPECT_EQ(screen->tableView()->numberOfSections(), 0);
    auto alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_EQ(alert->message(), c.message);
    EXPECT_EQ(actionsOf(*alert), (std::vector<std::pair<QString, AlertActionStyle>>{{"Cancel", AlertActionStyle::Cancel}}));
    ASSERT_TRUE(alert->tapActionWithTitle("Cancel"));
    // Waits until both the alert is gone and the stack holds only the root.
    EXPECT_TRUE(waitFor([&] { return root_->viewControllers().size() == 1 && !root_->presentedViewController(); }))
        << "back at the root of the navigation stack";
  }
}

// The update screen requests the manifest on each appearance until an update is shown. The second
// appearance sees version 10 and shows the update; later appearances neither request again nor
// change the rows.
TEST_F(UpdateScreenTest, EveryAppearanceChecksUntilAnUpdateIsShown) {
  serveManifest(manifestWith("1"));
  auto screen = showUpdateScreen();
  ASSERT_TRUE(screen);
  // A plain controller pushed over the screen, so popping it makes the update screen appear again.
  auto cover = std::make_shared<ViewController>();
  root_->pushViewControllerAnimated(cover, false);
  // The answer changes while the screen is covered, so the second check receives a newer version.
  serveManifest(manifestWith("10"));
  root_->popViewControllerAnimated(false);  // the update screen appears again
  waitUntilChecked(*screen);
  EXPECT_EQ(server_.requestCount("/LumavexUpdate.json"), 2);
  EXPECT_EQ(screen->tableView()->numberOfSections(), 2);

  // Once the update is shown, leaving and coming back keeps it and checks no more.
  root_->pushViewControllerAnimated(cover, false);
  root_->popViewControllerAnimated(false);
  drainMainQueue();
  // Still 2, with 2 logged checks: the third appearance made no request.
  EXPECT_EQ(server_.requestCount("/LumavexUpdate.json"), 2);
  EXPECT_EQ(screen->tableView()->numberOfSections(), 2);
  EXPECT_EQ(eventsNamed("Checked for Update").size(), 2u);
}

// Of the four install links, only the https one is opened after confirming; the http, file and
// custom scheme links open nothing.
TEST_F(UpdateScreenTest, UpdateOpensOnlyAnHttpsInstallLink) {
  struct Case {
    QString url;
    std::vector<QString> opened;
  } cases[] = {
      {"https://files.lumavex.app/Lumavex.plist", {"https://files.lumavex.app/Lumavex.plist"}},
      {"http://files.lumavex.app/Lumavex.plist", {}},
      {"file:///usr/bin/xterm", {}},
      {"itms-services://?action=download-manifest&url=https://files.lumavex.app/Lumavex.plist", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    // Cleared per case, so opened holds only the links this case produced.
    urls_->opened.clear();
    serveManifest(manifestWith("10", c.url));
    auto screen = showUpdateScreen();
    ASSERT_TRUE(screen);
    // Section 1, row 0 is the install row; tapping it presents the confirmation.
    screen->tableView()->tapRowAtIndexPath({1, 0});
    auto alert = presentedAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Are you sure you want to update Lumavex?");
    EXPECT_EQ(alert->message(),
              "Click install on the next prompt to update Lumavex. Please make syre you have a good internet connection.");
    // Here Cancel is destructive and Update is the default, unlike the error alert's single
    // Cancel-style button.
    EXPECT_EQ(actionsOf(*alert), (std::vector<std::pair<QString, AlertActionStyle>>{
                                     {"Cancel", AlertActionStyle::Destructive}, {"Update", AlertActionStyle::Default}}));
    EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow()) << "the row is deselected";
    ASSERT_TRUE(alert->tapActionWithTitle("Update"));
    drainMainQueue();
    EXPECT_EQ(urls_->opened, c.opened);
    // Popped so the next case pushes a fresh screen for its own link.
    root_->popToRootViewControllerAnimated(false);
  }
}

TEST_F(UpdateScreenTest, StatusTextsAreLookedUpAsTranslations) {
  // A translation that knows one of the screen's texts, with the English text as its key.
  class Translator : public QTranslator {
   public:
    // Only the up-to-date sentence in the Localizable context is translated. Any other text gets a
    // null string, so Qt falls back to the source text.
    QString translate(const char* context, const char* sourceText, const char*, int) const override {
      if (QByteArray(context) == "Localizable" && QByteArray(sourceText) == "Your software is up to date.") {
        return QStringLiteral("Ihre Software ist auf dem neuesten Stand.");
      }
      return {};
    }
    // Reports itself as not empty, since no translation file is loaded into it.
    bool isEmpty() const override { return false; }
  } translator;
  QCoreApplication::installTranslator(&translator);
  serveManifest(manifestWith("1"));
  auto screen = showUpdateScreen();
  // Removed once the check has ended; the label already holds the text looked up during the check.
  QCoreApplication::removeTranslator(&translator);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->statusLabel()->text(), "Lumavex 1\nIhre Software ist auf dem neuesten Stand.");
}

}  // namespace
}  // namespace lumavex::testing
