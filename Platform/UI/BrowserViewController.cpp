/*
 * Builds the browser card's view and sends every open request through openPermittedLink, which
 * checks the address with isPermittedLinkToOpen before handing it to the application. The
 * "openInBrowser" action and the button's click both call openInBrowser. loadView also disables
 * the button when the check fails, so a refused address is blocked in the layout as well as when
 * opened.
 */
#include "BrowserViewController.h"

#include <QVBoxLayout>

#include <cstdio>

#include "Application.h"
#include "Controls.h"
#include "DesktopLinks.h"
#include "Log.h"

constexpr lumavex::Log kLog{"ui"};

namespace lumavex {

BrowserViewController::BrowserViewController(QUrl url) : url_(std::move(url)) {
  defineAction("openInBrowser", [this] { openInBrowser(); });
}

void BrowserViewController::loadView() {
  auto* root = new View;
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);

  auto* address = new Label(url_.toDisplayString(), root);
  address->setObjectName(QStringLiteral("addressLabel"));
  address->setTextFormat(Qt::PlainText);
  address->setNumberOfLines(0);
  address->setTextAlignmentCenter();
  address->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* open = new Button(QStringLiteral("Open"), root);
  open->setObjectName(QStringLiteral("openButton"));
  open->setMinimumHeight(44);
  open->setEnabled(isPermittedLinkToOpen(url_));
  QObject::connect(open, &QPushButton::clicked, open, [this] { openInBrowser(); });

  // Equal stretches above and below keep the address and the button centred vertically, whatever
  // the window's height.
  layout->addStretch(1);
  layout->addWidget(address);
  layout->addWidget(open);
  layout->addStretch(1);
  setView(root);
  setTitle(url_.host());
}

bool openPermittedLink(const QUrl& url, const QStringList& ownSchemes) {
  if (!isPermittedLinkToOpen(url, ownSchemes)) {
    kLog("refused to open %s: not an https address", url.toString().toUtf8().constData());
    return false;
  }
  Application::sharedApplication().openURL(url);
  return true;
}

bool BrowserViewController::openInBrowser() { return openPermittedLink(url_); }

}  // namespace lumavex
