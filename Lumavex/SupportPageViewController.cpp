/*
 * Builds a screen with an explanation, the support address and a button in a vertical layout, and
 * opens that address in the desktop browser automatically on the first appearance inside a
 * navigation controller, and again whenever the button is pressed; opened_ records the first
 * opening so that later appearances do not reopen it.
 */
#include "SupportPageViewController.h"

#include <QVBoxLayout>

#include "Application.h"
#include "Controls.h"
#include "NavigationController.h"
#include "View.h"

namespace lumavex {

QUrl SupportPageViewController::supportURL() { return QUrl(QStringLiteral("https://lumavex.org/support")); }

SupportPageViewController::SupportPageViewController() {
  setTitle(QStringLiteral("Support Us"));
  defineAction("openInBrowser", [this] { openInBrowser(); });
}

void SupportPageViewController::loadView() {
  auto* root = new View;
  root->setBackgroundColor(root->palette().color(QPalette::Window));
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(16);
  auto* explanation = new Label(QStringLiteral("The support page opens in your web browser."), root);
  explanation->setNumberOfLines(0);
  auto* address = new Label(supportURL().toString(), root);
  address->setObjectName(QStringLiteral("addressLabel"));
  address->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* again = new Button(QStringLiteral("Open in Browser"), root);
  again->setObjectName(QStringLiteral("openButton"));
  // The connection is tied to root, so it ends when the view is destroyed.
  QObject::connect(again, &QPushButton::clicked, root, [this] { openInBrowser(); });
  layout->addWidget(explanation);
  layout->addWidget(address);
  layout->addWidget(again);
  layout->addStretch(1);
  setView(root);
}

void SupportPageViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // Pushed onto the record screen's stack, the page shares that screen's bar (the preferred bar
  // tint is its colour already); the control tint colours the page's own button.
  if (preferredControlTintColor_.isValid()) setTintColor(view(), preferredControlTintColor_);
  // Without a navigation controller (a preview) nothing opens; a button press before the first
  // appearance also sets opened_, which then prevents the automatic opening.
  if (navigationController() && !opened_) openInBrowser();
}

void SupportPageViewController::openInBrowser() {
  opened_ = true;
  Application::sharedApplication().openURL(supportURL());
}

}  // namespace lumavex
