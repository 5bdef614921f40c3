/*
 * Opens and previews the credited accounts. A tap or a preview sets username; openTwitterAccount
 * tries the client probes in table order through the application's canOpenURL and hands the first
 * match to openPermittedLink with the client schemes allowed, else opens the web profile. Previews
 * build a browser controller on the row's web profile and record the row and handle for a later
 * open.
 */
#include "AccountTableViewController.h"

#include "Analytics.h"
#include "Application.h"
#include "BrowserViewController.h"
#include "DarkTheme.h"

namespace lumavex {

namespace {

const QString kWebProfileBase = QStringLiteral("https://twitter.com/");

// A client application: the address whose scheme tells whether it is installed, and its address
// of an account (the handle goes where %1 stands, percent-encoded but for "@").
struct AccountClient {
  const char* probe;
  const char* accountFormat;
};
// Order is preference: the first entry whose probe the desktop can open wins.
constexpr AccountClient kAccountClients[] = {
    {"twitter://", "twitter://user?screen_name=%1"},
    {"tweetbot://", "tweetbot:///user_profile/%1"},
    {"twitterrific://", "twitterrific:///profile?screen_name=%1"},
};
// Passed with client links so openPermittedLink lets these schemes through; the web fallback
// passes no list.
const QStringList kClientSchemes = {QStringLiteral("twitter"), QStringLiteral("tweetbot"),
                                    QStringLiteral("twitterrific")};

// Every character that needs it is percent-encoded except "@": "a b" becomes "a%20b" and "@me"
// stays "@me".
QString encodedHandle(const QString& handle) { return QString::fromLatin1(QUrl::toPercentEncoding(handle, "@")); }

}  // namespace

// An empty handle gives the bare base address.
QUrl webProfileURL(const QString& handle) { return QUrl(kWebProfileBase + encodedHandle(handle)); }

void AccountTableViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  registerForPreviewingWithDelegateSourceView(this, view());
  if (isDarkTheme()) invertSeparatorColor(*tableView());
}

void AccountTableViewController::tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell,
                                                                           IndexPath indexPath) {
  TableViewController::tableViewWillDisplayCellForRowAtIndexPath(tableView, cell, indexPath);
  applyDarkThemeCellStyling(tableView, cell);
}

void AccountTableViewController::openTwitterAccount() {
  Application& application = Application::sharedApplication();
  for (const AccountClient& client : kAccountClients) {
    if (!application.canOpenURL(QUrl(QString::fromLatin1(client.probe)))) continue;
    // The encoded handle replaces %1 in the client's format.
    openPermittedLink(QUrl(QString::fromLatin1(client.accountFormat).arg(encodedHandle(username))), kClientSchemes);
    return;
  }
  // No client: the web profile in the desktop's browser, which stands in for the in-app one.
  openPermittedLink(webProfileURL(username));
}

void AccountTableViewController::accountTapped(const std::optional<QString>& handle) {
  // With no handle, username keeps its previous value, so the last handle set is the one logged
  // and opened.
  if (handle) username = *handle;
  Analytics::shared().logEvent("Opened Twitter Account", {{"Account Name", username.toStdString()}});
  openTwitterAccount();
}

std::optional<IndexPath> AccountTableViewController::rowAtPreviewLocation(PreviewingContext& context, QPoint location) {
  (void)context;  // the source view is the table itself
  // Stored even when no row is hit, so indexPath then becomes empty.
  indexPath = tableView()->indexPathForRowAtPoint(location);
  return indexPath;
}

std::shared_ptr<ViewController> AccountTableViewController::accountPreview(PreviewingContext& context,
                                                                           IndexPath indexPath) {
  TableViewCell* cell = tableView()->cellForRowAtIndexPath(indexPath);
  // A row without a cell on screen gives no preview.
  if (!cell) return nullptr;
  const QString text = cell->textLabel()->text();
  auto browser = std::make_shared<BrowserViewController>(webProfileURL(text.mid(1)));
  browser->entersReaderIfAvailable = false;
  // The preview grows out of the row's frame in table coordinates.
  context.setSourceRect(tableView()->rectForRowAtIndexPath(indexPath));
  username = text;
  return browser;
}

}  // namespace lumavex
