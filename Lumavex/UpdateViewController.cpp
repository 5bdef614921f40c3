/*
 * Drives the software update screen, from a status label and spinner in the table's background to
 * a table of the update's details. checkForUpdate starts a manifest request tagged with a
 * generation number. checkCompleted turns the answer into one of three results: an error alert, an
 * up-to-date message, or the update's sections, which it shows by storing updateDictionary and
 * calling refreshViewWithSoftwareUpdateInfo. The status label is refitted to its text and to the
 * background's width on every text change and background resize. The details row's height follows
 * the description's width through eventFilter.
 */
#include "UpdateViewController.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QImageReader>
#include <QTimer>

#include <cstdio>

#include "AlertController.h"
#include "Analytics.h"
#include "BrowserViewController.h"
#include "Bundle.h"
#include "Controls.h"
#include "DarkTheme.h"
#include "Formatters.h"
#include "HttpClient.h"
#include "Log.h"
#include "NavigationController.h"
#include "UpdateManifest.h"

// This log channel records icon download and decode failures.
constexpr lumavex::Log kLog{"UpdateViewController"};

namespace lumavex {

namespace {

// These are the section indexes of the table layout: the details row first, then the install row.
constexpr int kDetailsSection = 0;
constexpr int kInstallSection = 1;
constexpr int kLightBlurStyle = 0;
constexpr double kTransitionSeconds = 0.3;
constexpr double kSpinnerGap = 5;
// This much space stays clear on each side of the status label when it has to wrap.
constexpr int kStatusMargin = 24;
// The details row: the description's fitted height plus the icon and labels above it.
constexpr double kDetailsRowExtraHeight = 70 + 1;

// The translation of an English text of this screen (the text itself when there is none).
QString localized(const char* key) { return QCoreApplication::translate("Localizable", key); }

// "%@" placeholders filled in order; text inserted is never scanned again.
QString fillPlaceholders(const QString& format, const QStringList& arguments) {
  QString result;
  qsizetype next = 0;
  qsizetype from = 0;
  // Copies the text between placeholders and inserts the next argument at each one. Because only
  // the format is searched, an argument containing "%@" stays literal. Example: "%@ of %@" with
  // {"3","7"} gives "3 of 7", and with {"3"} gives "3 of ", since a placeholder without an
  // argument becomes empty.
  for (qsizetype at = format.indexOf(QLatin1String("%@")); at >= 0; at = format.indexOf(QLatin1String("%@"), from)) {
    result += QStringView(format).mid(from, at - from);
    if (next < arguments.size()) result += arguments[next++];
    from = at + 2;
  }
  result += QStringView(format).mid(from);
  return result;
}

// Reuses the widget's opacity effect if it has one; otherwise it installs a new one, and Qt
// deletes any other effect already set.
void setAlpha(QWidget* widget, double alpha) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
  }
  effect->setOpacity(alpha);
}

// item1.attribute1 = item2.attribute2 + constant.
LayoutConstraint equal(QWidget* item1, LayoutAttribute attribute1, QWidget* item2, LayoutAttribute attribute2,
                       double constant = 0) {
  // The multiplier is fixed at 1, so only the constant offsets the two attributes.
  return LayoutConstraint{item1, attribute1, item2, attribute2, 1.0, constant, true};
}

QString buildVersion() { return QString::fromStdString(Bundle::mainBundle().bundleVersion()); }

}  // namespace

UpdateViewController::UpdateViewController() = default;
UpdateViewController::~UpdateViewController() = default;

HttpClient& UpdateViewController::httpClient() {
  // Created on first use and owned by the screen, so the check and the icon share one client.
  if (!client_) client_ = std::make_unique<HttpClient>();
  return *client_;
}

LayoutConstraint* UpdateViewController::statusLabelHorizontalLayoutConstraint() {
  if (!statusBackground_) return nullptr;
  // Looks the constraint up by the index that addConstraint returned in viewDidLoad; returns null
  // before the view has loaded or once the background view is gone.
  return &statusBackground_->constraintAt(statusLabelHorizontalConstraint_);
}

void UpdateViewController::viewDidLoad() {
  TableViewController::viewDidLoad();
  setTitle(QStringLiteral("Software Update"));

  statusLabel_ = new Label;
  // Plain text keeps a failure description from being read as markup; zero lines lets the label
  // wrap as far as fitStatusLabel allows.
  statusLabel_->setTextFormat(Qt::PlainText);
  statusLabel_->setNumberOfLines(0);
  statusLabel_->setTextAlignmentCenter();
  statusLabel_->setText(localized("Checking for Update\u2026"));
  statusLabel_->setTextColor(Colors::gray());
  statusLabel_->setFontSize(15);

  statusActivityIndicatorView_ = new ActivityIndicatorView(ActivityIndicatorStyle::Gray);
  statusActivityIndicatorView_->setHidesWhenStopped(true);

  statusBackground_ = new View;
  statusBackground_->addSubview(statusLabel_);
  statusBackground_->addSubview(statusActivityIndicatorView_);
  Label* label = statusLabel_;
  ActivityIndicatorView* spinner = statusActivityIndicatorView_;
  View* background = statusBackground_;
  // The index is kept so that checkForUpdate and checkCompleted can shift the label sideways to
  // make room for the spinner.
  statusLabelHorizontalConstraint_ =
      background->addConstraint(equal(label, LayoutAttribute::CenterX, background, LayoutAttribute::CenterX));
  background->addConstraint(equal(label, LayoutAttribute::CenterY, background, LayoutAttribute::CenterY));
  background->addConstraint(equal(spinner, LayoutAttribute::Left, label, LayoutAttribute::Right, kSpinnerGap));
  background->addConstraint(equal(spinner, LayoutAttribute::CenterY, background, LayoutAttribute::CenterY));
  tableView()->setBackgroundView(statusBackground_);
  // Any resize of the background refits the status label through eventFilter.
  statusBackground_->installEventFilter(this);
  fitStatusLabel();
  tableView()->setAlwaysBounceVertical(true);

  if (isDarkTheme()) tableView()->setBackgroundColor(Colors::darkTableBackground());

  // Without scroll bars the description is shown in full and the details row grows to its fitted
  // height; the event filter catches changes to its width.
  if (TextView* description = softwareUpdateDescriptionTextView()) {
    description->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    description->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    description->setAcceptRichText(false);
    description->installEventFilter(this);
  }
  for (Label* label : {softwareUpdateNameLabel(), softwareUpdateDeveloperLabel(), softwareUpdateSizeLabel()}) {
    if (label) label->setTextFormat(Qt::PlainText);
  }
}

void UpdateViewController::viewWillAppear(bool animated) {
  TableViewController::viewWillAppear(animated);
  // An update already on display is kept, so appearing again doesn't clear it or check again.
  if (!updateDictionary.isEmpty()) return;
  checkForUpdate();
  Analytics::shared().logEvent("Checked for Update");
}

void UpdateViewController::themeDidChange() {
  TableViewController::themeDidChange();
  if (isDarkTheme()) tableView()->setBackgroundColor(Colors::darkTableBackground());
  applyThemeColors();
}

// The colours the dark theme changes on this screen's own views, or their light ones back.
void UpdateViewController::applyThemeColors() {
  const bool dark = isDarkTheme();
  if (statusActivityIndicatorView_) statusActivityIndicatorView_->setColor(dark ? Colors::darkGray() : Colors::gray());
  if (TextView* description = softwareUpdateDescriptionTextView()) {
    description->setTextColor(dark ? QColor(Qt::white) : QApplication::palette(description).color(QPalette::Text));
  }
}

void UpdateViewController::checkForUpdate() {
  // The status views are created in viewDidLoad, so this call makes them exist even when the check
  // runs before the screen is shown.
  loadViewIfNeeded();
  // Example: a spinner 20 wide gives a constant of -(20 + 5) / 2 = -12.5, which moves the label
  // 12.5 to the left.
  if (LayoutConstraint* centring = statusLabelHorizontalLayoutConstraint()) {
    // Label, gap and spinner together are centred.
    centring->constant = -(statusActivityIndicatorView_->sizeHint().width() + kSpinnerGap) / 2;
  }
  setStatusText(localized("Checking for Update\u2026"));
  // Applies the new constant immediately, before the spinner starts, instead of at the next layout
  // pass.
  statusBackground_->setNeedsUpdateConstraints();
  statusBackground_->updateConstraintsIfNeeded();
  applyThemeColors();
  statusActivityIndicatorView_->startAnimating();

  // Each call takes a new number, and the completion drops any answer whose number is no longer
  // the latest.
  const uint64_t generation = ++checkGeneration_;
  // The client belongs to this screen: when the screen goes, the request and its completion go too.
  requestUpdateManifest(httpClient(), [this, generation](const QJsonObject& manifest, const std::optional<HttpError>& error) {
    if (generation != checkGeneration_) return;
    // An error is passed on as its localized description; an empty string tells checkCompleted
    // that the request succeeded.
    checkCompleted(manifest, error ? error->localizedDescription : QString());
  });
}

void UpdateViewController::checkCompleted(const QJsonObject& manifest, const QString& failure) {
  statusActivityIndicatorView_->stopAnimating();
  // The spinner hides when stopped, so the label moves back to the true centre.
  if (LayoutConstraint* centring = statusLabelHorizontalLayoutConstraint()) centring->constant = 0;
  if (!failure.isEmpty()) return showCheckFailed(failure);
  // Without a version nothing can be compared: that is no answer, so neither "up to date" nor an update.
  if (!manifestVersion(manifest)) {
    return showCheckFailed(localized("The update information does not name a version."));
  }
  // A manifest version that is equal or older falls through to the up-to-date message below.
  if (bundleVersionIsOlderThanUpdate(manifest)) {
    // This must be stored before the refresh, which reads it, and before reloadData, whose section
    // count depends on it being non-empty.
    updateDictionary = manifest;
    refreshViewWithSoftwareUpdateInfo();
    return;
  }
  const QString upToDate =
      fillPlaceholders(localized("Lumavex %@\n%@"), {buildVersion(), localized("Your software is up to date.")});
  transitionWithViewDurationOptionsAnimationsCompletion(statusLabel_, kTransitionSeconds, TransitionCrossDissolve,
                                                        [this, upToDate] { setStatusText(upToDate); });
}

void UpdateViewController::showCheckFailed(const QString& description) {
  auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(localized("Error"), description,
                                                                              AlertControllerStyle::Alert);
  // The Cancel handler holds a weak reference and leaves a destroyed screen alone; otherwise it
  // returns to the navigation root.
  std::weak_ptr<ViewController> weakSelf = weak_from_this();
  alert->addAction(AlertAction::actionWithTitleStyleHandler(localized("Cancel"), AlertActionStyle::Cancel,
                                                            [weakSelf](AlertAction&) {
                                                              auto self = weakSelf.lock();
                                                              if (!self) return;
                                                              if (NavigationController* navigation = self->navigationController()) {
                                                                navigation->popToRootViewControllerAnimated(true);
                                                              }
                                                            }));
  alert->showAlertWithBlurOnViewWithStyle(this, kLightBlurStyle);
  // The status text is changed behind the alert, so the screen no longer says it is checking.
  transitionWithViewDurationOptionsAnimationsCompletion(statusLabel_, kTransitionSeconds, TransitionCrossDissolve,
                                                        [this] { setStatusText(localized("Failed to check for update.")); });
}

void UpdateViewController::setStatusText(const QString& text) {
  statusLabel_->setText(text);
  // The label's width depends on its text, so every text change refits it.
  fitStatusLabel();
}

void UpdateViewController::fitStatusLabel() {
  // As wide as its longest line, wrapped only where the screen is narrower than that.
  const QFontMetrics metrics(statusLabel_->font());
  int natural = 1;
  for (const QString& line : statusLabel_->text().split(QLatin1Char('\n'))) {
    // The natural width is the widest line's advance plus 2, and never less than 1.
    natural = std::max(natural, metrics.horizontalAdvance(line) + 2);
  }
  const int available = statusBackground_->width() - 2 * kStatusMargin;
  const int width = available > 0 ? std::min(natural, available) : natural;
  statusLabel_->resize(width, statusLabel_->heightForWidth(width));
  // Lays out immediately, so the constraints re-centre the resized label at once.
  statusBackground_->setNeedsLayout();
  statusBackground_->layoutIfNeeded();
}

bool UpdateViewController::bundleVersionIsOlderThanUpdate(const QJsonObject& update) const {
  return manifestDescribesNewerBuild(buildVersion(), update);
}

void UpdateViewController::refreshViewWithSoftwareUpdateInfo() {
  applyThemeColors();
  if (ImageView* icon = iconImageView()) {
    icon->setBorder(1, Colors::lightGray());
    setCornerRadius(icon, 11, true);
  }
  // An absent or non-string "icon" gives an empty URL, which loadIcon ignores. The icon arrives
  // later, independently of the other fields.
  loadIcon(QUrl(updateDictionary.value(QStringLiteral("icon")).toString()));
  // The manifest's texts are shown as they are: plain text, never markup.
  if (Label* name = softwareUpdateNameLabel()) name->setText(updateDictionary.value(QStringLiteral("name")).toString());
  if (Label* developer = softwareUpdateDeveloperLabel()) {
    developer->setText(updateDictionary.value(QStringLiteral("developer")).toString());
  }
  if (TextView* description = softwareUpdateDescriptionTextView()) {
    description->setPlainText(manifestDescriptionToShow(updateDictionary));
  }
  if (Label* size = softwareUpdateSizeLabel()) {
    // An absent or unreadable size reaches the formatter as 0.
    size->setText(QString::fromStdString(formatByteCountFile(manifestSize(updateDictionary))));
  }
  transitionWithViewDurationOptionsAnimationsCompletion(tableView(), kTransitionSeconds, TransitionCrossDissolve, [this] {
    // The status label is made fully transparent rather than removed. reloadData now sees a
    // non-empty updateDictionary and shows the sections.
    setAlpha(statusLabel_, 0);
    tableView()->reloadData();
  });
}

void UpdateViewController::loadIcon(const QUrl& url) {
  if (url.isEmpty()) return;
  // The guarded pointer lets the completion detect that the image view was deleted in the
  // meantime; the completion doesn't capture this.
  QPointer<ImageView> icon = iconImageView();
  httpClient().getData(url, kMaxIconBytes, [icon, url](const QByteArray& data, const std::optional<HttpError>& error) {
    if (!icon) return;
    if (error) {
      kLog.line(QStringLiteral("the icon %1 could not be loaded: %2")
                    .arg(url.toString(), error->localizedDescription)
                    .toStdString());
      return;
    }
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);  // its allocation limit refuses pictures too large to decode
    const QImage image = reader.read();
    if (image.isNull()) {
      kLog.line(
          QStringLiteral("the icon %1 is not an image: %2").arg(url.toString(), reader.errorString()).toStdString());
      return;
    }
    // The image is kept to at most twice the view's size. Example: a 60 by 60 view bounds it to
    // 120 by 120. A 512 by 256 image is scaled to 120 by 60, while a 100 by 80 image is used as it
    // is.
    const QSize pixels = icon->size() * 2;
    icon->setImage(image.size().boundedTo(pixels) == image.size()
                       ? image
                       : image.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  });
}

int UpdateViewController::numberOfSectionsInTableView(TableView& tableView) {
  return updateDictionary.isEmpty() ? 0 : TableViewController::numberOfSectionsInTableView(tableView);
}

double UpdateViewController::detailsRowHeight() {
  TextView* description = softwareUpdateDescriptionTextView();
  if (!description) return -1;
  // The width is recorded so that eventFilter refits only when the width changes. The row is the
  // fitted height plus 71, so a description 200 tall gives a row of 271.
  describedWidth_ = description->width();
  return description->heightForWidth(describedWidth_) + kDetailsRowExtraHeight;
}

void UpdateViewController::refitDetailsRow() {
  // Only a row for which the table currently has a cell is refitted.
  if (TableViewCell* details = tableView()->cellForRowAtIndexPath({kDetailsSection, 0})) {
    details->setRowHeight(qRound(detailsRowHeight()));
  }
}

double UpdateViewController::tableViewHeightForRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
  if (indexPath.section == kDetailsSection) return detailsRowHeight();
  return TableViewController::tableViewHeightForRowAtIndexPath(tableView, indexPath);
}

bool UpdateViewController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched == statusBackground_) fitStatusLabel();
  // Only width changes after an update is shown count. The height change caused by a refit keeps
  // the same width, so it doesn't trigger another refit.
  if (event->type() == QEvent::Resize && watched == softwareUpdateDescriptionTextView() && !updateDictionary.isEmpty() &&
      softwareUpdateDescriptionTextView()->width() != describedWidth_) {
    // The table may be adding the row at this moment: its height is set once it has.
    QTimer::singleShot(0, this, [this] { refitDetailsRow(); });
  }
  // The event is always passed on; nothing is consumed here.
  return TableViewController::eventFilter(watched, event);
}

void UpdateViewController::tableViewWillDisplayCellForRowAtIndexPath(TableView& tableView, TableViewCell& cell,
                                                                      IndexPath indexPath) {
  TableViewController::tableViewWillDisplayCellForRowAtIndexPath(tableView, cell, indexPath);
  // Dark cell styling leaves the table background and the images alone; the table background is
  // set in viewDidLoad and themeDidChange.
  applyDarkThemeCellStyling(tableView, cell, DarkCellStyling{.tableBackground = false, .invertImages = false});
}

void UpdateViewController::tableViewDidSelectRowAtIndexPath(TableView& tableView, IndexPath indexPath) {
  // Only the install row asks for confirmation, but every selected row is deselected below.
  if (indexPath.section == kInstallSection) {
    auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(
        localized("Are you sure you want to update Lumavex?"),
        localized("Click install on the next prompt to update Lumavex. Please make syre you have a good internet "
                  "connection."),
        AlertControllerStyle::Alert);
    alert->addAction(AlertAction::actionWithTitleStyleHandler(localized("Cancel"), AlertActionStyle::Destructive));
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    alert->addAction(
        AlertAction::actionWithTitleStyleHandler(localized("Update"), AlertActionStyle::Default, [weakSelf](AlertAction&) {
          // The weak reference is to the ViewController base, so it is cast back to reach
          // installUpdate; nothing happens if the screen is gone.
          if (auto self = std::static_pointer_cast<UpdateViewController>(weakSelf.lock())) self->installUpdate();
        }));
    alert->showAlertWithBlurOnViewWithStyle(this, kLightBlurStyle);
  }
  tableView.deselectRowAtIndexPathAnimated(indexPath, true);
}

void UpdateViewController::installUpdate() {
  // The manifest's "url" is the complete install link, opened as it stands, and only when it is https.
  openPermittedLink(QUrl(updateDictionary.value(QStringLiteral("url")).toString()));
}

}  // namespace lumavex
