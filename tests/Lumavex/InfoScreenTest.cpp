// The information and credits screens: the version, the rows that lead on, the accounts opened in
// whichever client the desktop has a handler for (the real xdg-mime on a desktop of the test's
// own; openings captured, nothing launched), the sibling product, previews and closing.
#include "BrowserViewController.h"
#include "Controls.h"
#include "HMTableViewController.h"
#include "ImpactFeedbackGenerator.h"
#include "InfoViewController.h"
#include "screen_links_fixture.h"

namespace lumavex::testing {
namespace {

// Tests of the information and credits screens drive the storyboard's own controllers on
// ScreenLinksTest's fixture: each test presents the information screen with presentInfo, or pushes
// the credits screen onto the root, then taps or previews rows and checks what the fixture
// captured: the URLs in urls_->opened, the analytics events and the scene on top of navigation_.
// registerSchemeHandlers sets which client schemes the desktop claims before a tap, so one row is
// checked against each choice of client. navigation_ is replaced by every presentInfo call, and
// TearDown dismisses whatever the root still presents and clears the force touch override that the
// preview tests set.
class InfoScreenTest : public ScreenLinksTest {
 protected:
  void SetUp() override {
    ScreenLinksTest::SetUp();
    // Any fetch of this path during a test gets this fixed 200 answer from the fixture's server.
    server_.answer("/LumavexUpdate.json", {200, "application/json", R"({"version":"1"})"});
  }
  void TearDown() override {
    // Cleared so that a test after a preview test starts from the platform's own capability.
    Application::setForceTouchCapabilityOverride(std::nullopt);
    // Dismissed without animation before the base TearDown, so no presented screen outlives the
    // fixture.
    root_->dismissViewControllerAnimatedCompletion(false);
    ScreenLinksTest::TearDown();
  }

  // The information screen inside a navigation controller of its own, presented from the root,
  // as the record screen and the quick action show it.
  std::shared_ptr<InfoViewController> presentInfo() {
    // A storyboard identifier that yields another class casts to null; the caller's ASSERT then
    // ends the test.
    auto info = std::dynamic_pointer_cast<InfoViewController>(AppDelegate::viewControllerWithIdentifier("infoVC"));
    EXPECT_TRUE(info) << "infoVC is an InfoViewController";
    if (!info) return nullptr;
    navigation_ = std::make_shared<NavigationController>(info);
    root_->presentViewControllerAnimatedCompletion(navigation_, true);
    // The animated presentation finishes on the main queue; draining it lets the caller tap rows
    // at once.
    drainMainQueue();
    return info;
  }
  // Only valid after presentInfo, since navigation_ is null until then.
  QString topScene() const { return sceneOf(navigation_->topViewController()); }
  // The row's centre in the table view's coordinates, used as the location a preview is asked for.
  QPoint centreOfRow(TableViewController& screen, IndexPath indexPath) {
    return screen.tableView()->rectForRowAtIndexPath(indexPath).center();
  }

  std::shared_ptr<NavigationController> navigation_;
};

TEST_F(InfoScreenTest, TheVersionLabelIsVAndTheShortVersion) {
  auto info = presentInfo();
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->versionLabel());
  EXPECT_EQ(info->versionLabel()->text(), "v1.0.0");  // CFBundleShortVersionString of Info.plist
}

TEST_F(InfoScreenTest, TheUpdateAndCreditsRowsPushTheirScreens) {
  struct Case {
    IndexPath row;
    QString pushed;
  } cases[] = {{{1, 0}, "softwareUpdateVC"}, {{4, 0}, "creditsVC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pushed.toStdString());
    auto info = presentInfo();
    ASSERT_TRUE(info);
    info->tableView()->tapRowAtIndexPath(c.row);
    EXPECT_EQ(topScene(), c.pushed);
    // Exactly the information screen plus the one pushed screen.
    EXPECT_EQ(navigation_->viewControllers().size(), 2u);
    EXPECT_EQ(info->indexPath, c.row);
    // The tapped row is remembered in indexPath while its selection is cleared.
    EXPECT_FALSE(info->tableView()->indexPathForSelectedRow());
    // Dismissed each time, so the next presentInfo starts from a fresh stack.
    root_->dismissViewControllerAnimatedCompletion(false);
    drainMainQueue();
  }
  // Neither row opens a URL.
  EXPECT_TRUE(urls_->opened.empty());
}

// The cases go from the most preferred client down: with "twitter" declared, its scheme wins even
// though the other two are declared as well, and an empty list falls back to the web address.
TEST_F(InfoScreenTest, AnAccountOpensInTheFirstInstalledClientElseOnTheWeb) {
  struct Case {
    QStringList handled;  // the schemes the desktop's client application declares
    QString firstAccount;
    QString secondAccount;
  } cases[] = {
      {{"twitter", "tweetbot", "twitterrific"}, "twitter://user?screen_name=lumavexapp",
       "twitter://user?screen_name=lumavexdev"},
      {{"tweetbot", "twitterrific"}, "tweetbot:///user_profile/lumavexapp", "tweetbot:///user_profile/lumavexdev"},
      {{"twitterrific"}, "twitterrific:///profile?screen_name=lumavexapp",
       "twitterrific:///profile?screen_name=lumavexdev"},
      {{}, "https://twitter.com/lumavexapp", "https://twitter.com/lumavexdev"},
  };
  auto info = presentInfo();
  ASSERT_TRUE(info);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handled.join(",").toStdString());
    registerSchemeHandlers(c.handled);
    urls_->opened.clear();
    // The analytics log is removed so that events() holds only this case's two taps.
    QFile::remove(QString::fromStdString(dataDirectory() + "/analytics.jsonl"));
    // Section 3 holds the two accounts, row 0 then row 1.
    info->tableView()->tapRowAtIndexPath({3, 0});
    info->tableView()->tapRowAtIndexPath({3, 1});
    EXPECT_EQ(urls_->opened, (std::vector<QString>{c.firstAccount, c.secondAccount}));
    EXPECT_EQ(events(), (std::vector<Event>{{"Opened Twitter Account", {{"Account Name", "lumavexapp"}}},
                                            {"Opened Twitter Account", {{"Account Name", "lumavexdev"}}}}));
    EXPECT_EQ(topScene(), "infoVC") << "nothing is pushed or presented";
    EXPECT_FALSE(navigation_->presentedViewController());
  }
}

TEST_F(InfoScreenTest, TheCreditsAccountsOpenLikewise) {
  auto credits = std::dynamic_pointer_cast<HMTableViewController>(AppDelegate::viewControllerWithIdentifier("creditsVC"));
  ASSERT_TRUE(credits) << "creditsVC is an HMTableViewController";
  // Pushed onto the root itself rather than presented, so topScene is not used here.
  root_->pushViewControllerAnimated(credits, false);
  struct Case {
    QStringList handled;
    std::vector<QString> opened;
  } cases[] = {
      {{"twitter"},
       {"twitter://user?screen_name=mirrorwright", "twitter://user?screen_name=framekeeper",
        "twitter://user?screen_name=quietpixel"}},
      {{},
       {"https://twitter.com/mirrorwright", "https://twitter.com/framekeeper", "https://twitter.com/quietpixel"}},
  };
  for (const auto& c : cases) {
    registerSchemeHandlers(c.handled);
    urls_->opened.clear();
    // The three credited accounts are rows 0 to 2 of section 0.
    for (int row = 0; row < 3; ++row) credits->tableView()->tapRowAtIndexPath({0, row});
    EXPECT_EQ(urls_->opened, c.opened);
  }
  // Events accumulate over both cases: 3 taps times 2 cases is 6, and the last is row 2 of the
  // second case.
  EXPECT_EQ(eventsNamed("Opened Twitter Account").size(), 6u);
  EXPECT_EQ(eventsNamed("Opened Twitter Account").back(),
            (Event{"Opened Twitter Account", {{"Account Name", "quietpixel"}}}));
}

TEST_F(InfoScreenTest, TheSiblingRowOpensTheProductOrItsInstallLink) {
  struct Case {
    QStringList handled;
    QString opened;
  } cases[] = {
      {{"kestrune"}, "kestrune://"},
      {{}, "https://files.lumavex.app/kestrune/Kestrune.plist"},
  };
  auto info = presentInfo();
  ASSERT_TRUE(info);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened.toStdString());
    registerSchemeHandlers(c.handled);
    urls_->opened.clear();
    info->tableView()->tapRowAtIndexPath({2, 0});
    EXPECT_EQ(urls_->opened, std::vector<QString>{c.opened});
  }
  EXPECT_TRUE(eventsNamed("Opened Twitter Account").empty());
}

TEST_F(InfoScreenTest, CloseDismissesTheScreenWithOneImpact) {
  auto info = presentInfo();
  ASSERT_TRUE(info);
  auto close = info->barButtonItemOutlet("closeButton");
  ASSERT_TRUE(close) << "the storyboard's Close button";
  // The count is cumulative across tests, so only its rise by one is checked.
  const uint64_t impacts = ImpactFeedbackGenerator::totalImpactCount();
  close->trigger();
  drainMainQueue();
  EXPECT_EQ(ImpactFeedbackGenerator::totalImpactCount(), impacts + 1);
  EXPECT_FALSE(root_->presentedViewController());
}

TEST_F(InfoScreenTest, PreviewsShowTheScreenOrTheProfileCardAndSendNoEvent) {
  Application::setForceTouchCapabilityOverride(ForceTouchCapability::Available);
  registerSchemeHandlers({"twitter"});
  auto info = presentInfo();
  ASSERT_TRUE(info);
  PreviewingContext* context = info->previewingContext().get();
  // The previewing context is registered only where force touch is available, which the override
  // forces on.
  ASSERT_TRUE(context) << "registered where force touch is available";

  EXPECT_FALSE(context->previewAtLocation(centreOfRow(*info, {0, 0}))) << "the version row has no preview";
  EXPECT_FALSE(context->previewAtLocation(centreOfRow(*info, {2, 0}))) << "nor has the sibling row";

  auto update = context->previewAtLocation(centreOfRow(*info, {1, 0}));
  EXPECT_EQ(sceneOf(update), "softwareUpdateVC");
  // The preview's source rectangle is the whole row.
  EXPECT_EQ(context->sourceRect(), info->tableView()->rectForRowAtIndexPath({1, 0}));
  context->commit();
  EXPECT_EQ(topScene(), "softwareUpdateVC");
  // Popped back so the information screen is on top before the next preview.
  navigation_->popToRootViewControllerAnimated(false);

  auto card = std::dynamic_pointer_cast<BrowserViewController>(context->previewAtLocation(centreOfRow(*info, {3, 1})));
  ASSERT_TRUE(card) << "an account's preview is the web profile card";
  EXPECT_EQ(card->url().toString(), "https://twitter.com/lumavexdev");
  EXPECT_EQ(card->addressLabel()->text(), "https://twitter.com/lumavexdev");
  // Previewing an account stores its name, with the @, in info->username.
  EXPECT_EQ(info->username, "@lumavexdev");
  // Asking for a preview opens nothing; only commit does.
  EXPECT_TRUE(urls_->opened.empty()) << "a preview opens nothing";
  context->commit();
  EXPECT_EQ(navigation_->topViewController(), card.get()) << "the card is pushed";
  // Committing the card both pushes it and opens the account in the client that handles "twitter".
  EXPECT_EQ(urls_->opened, std::vector<QString>{"twitter://user?screen_name=@lumavexdev"});
  urls_->opened.clear();
  // The card's own button opens the web address instead.
  card->openButton()->click();
  EXPECT_EQ(urls_->opened, std::vector<QString>{"https://twitter.com/lumavexdev"});
  navigation_->popToRootViewControllerAnimated(false);

  EXPECT_EQ(sceneOf(context->previewAtLocation(centreOfRow(*info, {4, 0}))), "creditsVC");
  // Neither previews nor commits send an analytics event.
  EXPECT_TRUE(eventsNamed("Opened Twitter Account").empty());
}

TEST_F(InfoScreenTest, ACreditsPreviewCommitOpensTheAccountWithoutShowingTheCard) {
  Application::setForceTouchCapabilityOverride(ForceTouchCapability::Available);
  // No schemes are handled, so the commit below opens the web address.
  registerSchemeHandlers({});
  auto credits = std::dynamic_pointer_cast<HMTableViewController>(AppDelegate::viewControllerWithIdentifier("creditsVC"));
  ASSERT_TRUE(credits);
  root_->pushViewControllerAnimated(credits, false);
  PreviewingContext* context = credits->previewingContext().get();
  ASSERT_TRUE(context);
  auto card = std::dynamic_pointer_cast<BrowserViewController>(context->previewAtLocation(centreOfRow(*credits, {0, 2})));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->url().toString(), "https://twitter.com/quietpixel");
  context->commit();
  // On the credits screen the commit opens the account without pushing the card.
  EXPECT_EQ(root_->topViewController(), credits.get());
  EXPECT_EQ(urls_->opened, std::vector<QString>{"https://twitter.com/@quietpixel"});
  EXPECT_TRUE(eventsNamed("Opened Twitter Account").empty());
}

}  // namespace
}  // namespace lumavex::testing
