// Storyboard: the declarative description of the application's screens (Resources/Main.storyboard.json)
// and the instantiation of scenes by identifier. Main thread only (it makes widgets).
//
// A scene names its identifier, kind (view controller, table view controller, navigation
// controller), class, title, navigation-bar buttons, toolbar, view elements with outlets and
// actions, and a table with static sections, rows, footers and cell prototypes. A scene's
// class is looked up in the class registry, which knows the kit's own classes
// (NavigationController, ViewController, TableViewController) and whatever the application
// registers; a scene without a class is the kit's class of its kind. A scene whose class is not
// registered, or whose class is not of the scene's kind, is refused: no instance, and an error
// naming the scene and the class, never a bare stand-in. Every instantiation makes a new instance.
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumavex {

class ViewController;

enum class SceneKind { ViewController, TableViewController, NavigationController };

// One view element: label, button, textField, textView, imageView, activityIndicator, spacer.
struct StoryboardElement {
  QString type;
  QJsonObject attributes;  // outlet, text, title, placeholder, action, image, font, ... (see Main.storyboard.json)
};

struct StoryboardRow {
  QJsonObject attributes;  // style, text, detail, image, accessory, selectionStyle, segue, height
  std::vector<StoryboardElement> elements;  // extra content of the cell (outlets inside cells)
};

struct StoryboardSection {
  QString header;
  QString footer;
  std::vector<StoryboardRow> rows;
};

struct StoryboardScene {
  QString identifier;
  SceneKind kind = SceneKind::ViewController;
  QString className;
  QString title;
  QString rootIdentifier;            // navigation controllers: the root scene
  QJsonObject navigationItem;        // {"left": [items], "right": [items]}
  std::vector<QJsonObject> toolbar;  // bar button items
  std::vector<StoryboardElement> elements;
  bool hasTable = false;
  QString tableStyle;  // "grouped" or "plain"
  std::vector<StoryboardSection> sections;
  std::map<QString, QJsonObject> prototypes;  // reuse identifier -> cell description
};

using ViewControllerFactory = std::function<std::shared_ptr<ViewController>()>;

// Classes of the application, by name. Registered before the first instantiation (any order).
namespace ViewControllerRegistry {
void registerClass(const QString& className, ViewControllerFactory factory);
bool hasClass(const QString& className);
}  // namespace ViewControllerRegistry

class Storyboard : public std::enable_shared_from_this<Storyboard> {
 public:
  // "Main" is <resources>/Main.storyboard.json of the main bundle. Null (with one diagnostic
  // line) when the file is missing or malformed. The result is loaded once and shared.
  static std::shared_ptr<Storyboard> storyboardWithName(const QString& name);
  // Parses a storyboard document; null with a diagnostic line in error (errorOut gets the text).
  static std::shared_ptr<Storyboard> fromJson(const QByteArray& json, QString* errorOut = nullptr);

  // A new instance of the scene, or null (with one diagnostic line, also put in errorOut) for an
  // unknown identifier or a scene that cannot be made (see above).
  std::shared_ptr<ViewController> instantiateViewControllerWithIdentifier(const QString& identifier,
                                                                          QString* errorOut = nullptr) const;
  // A new instance of the initial scene.
  std::shared_ptr<ViewController> instantiateInitialViewController() const;

  const StoryboardScene* scene(const QString& identifier) const;
  std::vector<QString> sceneIdentifiers() const;
  const QString& initialSceneIdentifier() const { return initial_; }

 private:
  Storyboard() = default;
  std::shared_ptr<ViewController> instantiate(const std::shared_ptr<const StoryboardScene>& scene,
                                              QString& error) const;

  QString initial_;
  std::map<QString, std::shared_ptr<const StoryboardScene>> scenes_;
  std::vector<QString> order_;
};

}  // namespace lumavex
