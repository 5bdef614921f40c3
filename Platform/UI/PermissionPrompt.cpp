/*
 * A prompt controller that keeps an ordered list of permissions, builds its card from that list in
 * loadView and records "Allow" answers. allow updates the list and the matching button, and
 * dismisses the prompt once nothing is left unallowed. close dismisses only when a close button is
 * offered and the prompt is presented. Both need the prompt to be presented by another controller.
 */
#include "PermissionPrompt.h"

#include <QDir>
#include <QHBoxLayout>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "Controls.h"
#include "View.h"

namespace lumavex {

// A value outside the listed cases gives an empty title.
QString permissionTitle(PermissionType type) {
  switch (type) {
    case PermissionType::Microphone: return QStringLiteral("Microphone");
    case PermissionType::PhotoLibrary: return QStringLiteral("Photo Library");
  }
  return {};
}

PermissionPrompt::PermissionPrompt() : bodyFont_(QFont()) {}

// A repeated type is ignored, and its first message is kept.
void PermissionPrompt::addPermission(PermissionType type, const QString& message) {
  for (const auto& permission : permissions_) {
    if (permission.type == type) return;
  }
  permissions_.push_back({type, message, false});
}

// shared_from_this needs the prompt to be owned by a shared_ptr before it is shown.
void PermissionPrompt::show(ViewController& presenter) {
  presenter.presentViewControllerAnimatedCompletion(shared_from_this(), true);
}

// Loads the view so the buttons exist, then looks up the row's button by its type.
Button* PermissionPrompt::allowButton(PermissionType type) {
  loadViewIfNeeded();
  for (const auto& [listed, button] : allowButtons_) {
    if (listed == type) return button;
  }
  return nullptr;
}

// remaining becomes true if any listed permission is still unallowed after this one is marked.
// Listing both types and allowing only the microphone leaves the prompt open. Allowing a type
// twice returns true again and runs mkpath again.
bool PermissionPrompt::allow(PermissionType type) {
  bool remaining = false;
  bool found = false;
  for (auto& permission : permissions_) {
    if (permission.type == type) {
      found = true;
      permission.allowed = true;
      // The photo library is the user's Videos folder: make sure it is there to save into.
      if (type == PermissionType::PhotoLibrary) {
        const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        if (!videos.isEmpty()) QDir().mkpath(videos);
      }
    }
    remaining = remaining || !permission.allowed;
  }
  if (!found) return false;
  // The button is disabled so the same row cannot be answered again.
  if (Button* button = allowButton(type)) {
    button->setText(QStringLiteral("Allowed"));
    button->setEnabled(false);
  }
  // Only a presented prompt can dismiss itself.
  if (!remaining && presentingViewController()) dismissViewControllerAnimatedCompletion(true);
  return true;
}

bool PermissionPrompt::close() {
  if (!offersClose() || !presentingViewController()) return false;
  dismissViewControllerAnimatedCompletion(true);
  return true;
}

void PermissionPrompt::loadView() {
  auto* root = new View;
  root->setBackgroundColor(Qt::transparent);  // the overlay host dims what lies under it
  auto* outer = new QVBoxLayout(root);
  auto* card = new View;
  card->setBackgroundColor(Qt::white);
  setCornerRadius(card, 12, true);
  card->setMaximumWidth(360);
  outer->addStretch();
  outer->addWidget(card, 0, Qt::AlignHCenter);
  outer->addStretch();

  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(20, 16, 20, 20);
  auto* top = new QHBoxLayout;
  top->addStretch();
  auto* closeButton = new Button(QStringLiteral("✕"));
  closeButton->setObjectName(QStringLiteral("closeButton"));
  closeButton->setFixedSize(closeButtonSize_);
  // An empty close size hides the button, so a click can never reach close().
  closeButton->setVisible(offersClose());
  QObject::connect(closeButton, &QPushButton::clicked, this, [this] { close(); });
  top->addWidget(closeButton);
  layout->addLayout(top);

  auto* header = new Label(headerText_);
  header->setFontSize(22, true);
  header->setTextAlignmentCenter();
  header->setTextColor(Qt::black);
  layout->addWidget(header);
  auto* body = new Label(bodyText_);
  body->setFont(bodyFont_);
  body->setNumberOfLines(0);
  body->setTextAlignmentCenter();
  body->setTextColor(Qt::darkGray);
  layout->addWidget(body);

  // The button list is rebuilt on every load to match the rows. Rows for permissions already
  // allowed start as "Allowed" and disabled.
  allowButtons_.clear();
  for (const auto& permission : permissions_) {
    auto* row = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    auto* title = new Label(permissionTitle(permission.type));
    title->setFontSize(15, true);
    title->setTextColor(Qt::black);
    texts->addWidget(title);
    auto* message = new Label(permission.message);
    message->setTextColor(Qt::darkGray);
    texts->addWidget(message);
    row->addLayout(texts, 1);
    auto* allowButton = new Button(permission.allowed ? QStringLiteral("Allowed") : QStringLiteral("Allow"));
    allowButton->setEnabled(!permission.allowed);
    const PermissionType type = permission.type;
    QObject::connect(allowButton, &QPushButton::clicked, this, [this, type] { allow(type); });
    row->addWidget(allowButton);
    layout->addLayout(row);
    allowButtons_.emplace_back(type, allowButton);
  }
  setView(root);
}

}  // namespace lumavex
