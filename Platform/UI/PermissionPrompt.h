// PermissionPrompt: a card laid over the current screen that lists the permissions the
// application wants under a header and a body text, each with an "Allow" button. A desktop asks
// no one for the microphone or the Videos folder, so allowing only records the answer (and makes
// the Videos folder for the photo library); the card closes itself once every permission is
// allowed. Its close button can be sized to nothing, so that it offers none. Main thread only.
#pragma once

#include <QFont>
#include <QSize>
#include <QString>

#include <vector>

#include "ViewController.h"

namespace lumavex {

class Button;

enum class PermissionType { Microphone, PhotoLibrary };

QString permissionTitle(PermissionType type);

class PermissionPrompt : public ViewController {
 public:
  struct Permission {
    PermissionType type;
    QString message;
    bool allowed = false;
  };

  PermissionPrompt();

  void setHeaderText(const QString& text) { headerText_ = text; }
  const QString& headerText() const { return headerText_; }
  void setBodyText(const QString& text) { bodyText_ = text; }
  const QString& bodyText() const { return bodyText_; }
  void setBodyFont(const QFont& font) { bodyFont_ = font; }
  const QFont& bodyFont() const { return bodyFont_; }
  // Listed in the order added; a type added twice is listed once.
  void addPermission(PermissionType type, const QString& message);
  const std::vector<Permission>& permissions() const { return permissions_; }
  // An empty size leaves the prompt without a close button.
  void setCloseButtonSize(const QSize& size) { closeButtonSize_ = size; }
  QSize closeButtonSize() const { return closeButtonSize_; }
  bool offersClose() const { return !closeButtonSize_.isEmpty(); }

  // Presents the prompt over the presenter's screen, without completion or cancellation handlers.
  void show(ViewController& presenter);
  // The user's "Allow" for one permission. False when the prompt does not list it.
  bool allow(PermissionType type);
  // The close button (when it offers one): closes the prompt with what was answered so far.
  bool close();

  bool presentsAsOverlay() const override { return true; }
  // The row's "Allow" button (null before the view is loaded or for an unlisted type).
  Button* allowButton(PermissionType type);

 protected:
  void loadView() override;

 private:
  QString headerText_;
  QString bodyText_;
  QFont bodyFont_;
  std::vector<Permission> permissions_;
  QSize closeButtonSize_{28, 28};
  std::vector<std::pair<PermissionType, Button*>> allowButtons_;  // children of the view
};

}  // namespace lumavex
