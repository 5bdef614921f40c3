/*
 * Builds view controllers from JSON storyboard documents. fromJson parses and validates the
 * document up front: every scene needs an identifier and a known kind, identifiers are unique,
 * navigation roots and the initial scene must name existing scenes, and the first error rejects
 * the whole document. Scenes are kept by identifier with their file order beside them.
 * Instantiation looks up the scene's class in a registry of factories, checks the made controller
 * against the scene's kind, attaches the scene, and for navigation scenes builds the root scene
 * recursively. storyboardWithName caches each successfully loaded storyboard by name.
 */
#include "Storyboard.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <mutex>

#include "Bundle.h"
#include "Log.h"
#include "NavigationController.h"
#include "TableViewController.h"

constexpr lumavex::Log kLog{"ui"};

namespace lumavex {

namespace {
// The kit's own classes are known from the start; the application adds its screens.
std::map<QString, ViewControllerFactory>& registry() {
  // A function-local static is built on first use, so registering a class works whatever order
  // other files run their setup in.
  static std::map<QString, ViewControllerFactory> classes = {
      {QStringLiteral("ViewController"), [] { return std::make_shared<ViewController>(); }},
      {QStringLiteral("TableViewController"), [] { return std::make_shared<TableViewController>(); }},
      {QStringLiteral("NavigationController"), [] { return std::make_shared<NavigationController>(); }},
  };
  return classes;
}

// The default class for a scene that names none.
QString kitClassOf(SceneKind kind) {
  switch (kind) {
    case SceneKind::ViewController: return QStringLiteral("ViewController");
    case SceneKind::TableViewController: return QStringLiteral("TableViewController");
    case SceneKind::NavigationController: return QStringLiteral("NavigationController");
  }
  return {};
}

// A plain view controller scene accepts only a controller that is neither a table nor a navigation
// controller.
bool isOfKind(const ViewController& controller, SceneKind kind) {
  switch (kind) {
    case SceneKind::ViewController: return dynamic_cast<const TableViewController*>(&controller) == nullptr &&
                                           dynamic_cast<const NavigationController*>(&controller) == nullptr;
    case SceneKind::TableViewController: return dynamic_cast<const TableViewController*>(&controller) != nullptr;
    case SceneKind::NavigationController: return dynamic_cast<const NavigationController*>(&controller) != nullptr;
  }
  return false;
}

// An entry that is not an object becomes an empty object with an empty type, not an error.
std::vector<StoryboardElement> parseElements(const QJsonArray& array) {
  std::vector<StoryboardElement> elements;
  for (const QJsonValue& v : array) {
    const QJsonObject o = v.toObject();
    elements.push_back({o.value(QLatin1String("type")).toString(), o});
  }
  return elements;
}

// Returns false with a message at the first problem; the scene may be partly filled by then.
bool parseScene(const QJsonObject& o, StoryboardScene& scene, QString& error) {
  scene.identifier = o.value(QLatin1String("identifier")).toString();
  if (scene.identifier.isEmpty()) {
    error = QStringLiteral("a scene has no identifier");
    return false;
  }
  const QString kind = o.value(QLatin1String("kind")).toString();
  if (kind == QLatin1String("viewController")) {
    scene.kind = SceneKind::ViewController;
  } else if (kind == QLatin1String("tableViewController")) {
    scene.kind = SceneKind::TableViewController;
  } else if (kind == QLatin1String("navigationController")) {
    scene.kind = SceneKind::NavigationController;
  } else {
    error = QStringLiteral("scene %1 has an unknown kind \"%2\"").arg(scene.identifier, kind);
    return false;
  }
  scene.className = o.value(QLatin1String("class")).toString();
  scene.title = o.value(QLatin1String("title")).toString();
  scene.rootIdentifier = o.value(QLatin1String("root")).toString();
  // Only navigation scenes need a root; other kinds may carry one, and it is not checked.
  if (scene.kind == SceneKind::NavigationController && scene.rootIdentifier.isEmpty()) {
    error = QStringLiteral("navigation scene %1 has no root").arg(scene.identifier);
    return false;
  }
  scene.navigationItem = o.value(QLatin1String("navigationItem")).toObject();
  for (const QJsonValue& v : o.value(QLatin1String("toolbar")).toArray()) scene.toolbar.push_back(v.toObject());
  scene.elements = parseElements(o.value(QLatin1String("elements")).toArray());
  if (o.contains(QLatin1String("table"))) {
    const QJsonObject table = o.value(QLatin1String("table")).toObject();
    scene.hasTable = true;
    // A table without "style" defaults to "grouped".
    scene.tableStyle = table.value(QLatin1String("style")).toString(QStringLiteral("grouped"));
    for (const QJsonValue& sv : table.value(QLatin1String("sections")).toArray()) {
      const QJsonObject so = sv.toObject();
      StoryboardSection section;
      section.header = so.value(QLatin1String("header")).toString();
      section.footer = so.value(QLatin1String("footer")).toString();
      for (const QJsonValue& rv : so.value(QLatin1String("rows")).toArray()) {
        const QJsonObject ro = rv.toObject();
        section.rows.push_back({ro, parseElements(ro.value(QLatin1String("elements")).toArray())});
      }
      scene.sections.push_back(std::move(section));
    }
    for (const QJsonValue& pv : table.value(QLatin1String("prototypes")).toArray()) {
      const QJsonObject po = pv.toObject();
      const QString id = po.value(QLatin1String("reuseIdentifier")).toString();
      // Prototypes need a reuse identifier; a repeated identifier overwrites the earlier
      // prototype.
      if (id.isEmpty()) {
        error = QStringLiteral("a cell prototype of scene %1 has no reuse identifier").arg(scene.identifier);
        return false;
      }
      scene.prototypes[id] = po;
    }
  }
  return true;
}
}  // namespace

namespace ViewControllerRegistry {
// Registering an existing name replaces its factory, the kit's own classes included.
void registerClass(const QString& className, ViewControllerFactory factory) { registry()[className] = std::move(factory); }
bool hasClass(const QString& className) { return registry().count(className) != 0; }
}  // namespace ViewControllerRegistry

std::shared_ptr<Storyboard> Storyboard::fromJson(const QByteArray& json, QString* errorOut) {
  // Every failure is logged and, when asked, also handed back through errorOut, with a null
  // result.
  auto fail = [errorOut](const QString& message) -> std::shared_ptr<Storyboard> {
    kLog("storyboard: %s", message.toUtf8().constData());
    if (errorOut) *errorOut = message;
    return nullptr;
  };
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
  if (parseError.error != QJsonParseError::NoError) return fail(parseError.errorString());
  if (!document.isObject()) return fail(QStringLiteral("the document is not an object"));
  const QJsonObject root = document.object();
  std::shared_ptr<Storyboard> storyboard(new Storyboard);
  for (const QJsonValue& v : root.value(QLatin1String("scenes")).toArray()) {
    auto scene = std::make_shared<StoryboardScene>();
    QString error;
    // One bad scene rejects the whole document.
    if (!parseScene(v.toObject(), *scene, error)) return fail(error);
    if (storyboard->scenes_.count(scene->identifier)) return fail(QStringLiteral("scene %1 appears twice").arg(scene->identifier));
    storyboard->order_.push_back(scene->identifier);
    storyboard->scenes_[scene->identifier] = std::move(scene);
  }
  // Roots are checked in a second pass, after all scenes are read, so a navigation scene may name
  // a root that appears later in the file.
  for (const auto& [id, scene] : storyboard->scenes_) {
    if (scene->kind == SceneKind::NavigationController && !storyboard->scenes_.count(scene->rootIdentifier)) {
      return fail(QStringLiteral("navigation scene %1 has an unknown root %2").arg(id, scene->rootIdentifier));
    }
  }
  // The initial scene is optional; when given it must exist.
  storyboard->initial_ = root.value(QLatin1String("initialScene")).toString();
  if (!storyboard->initial_.isEmpty() && !storyboard->scenes_.count(storyboard->initial_)) {
    return fail(QStringLiteral("the initial scene %1 does not exist").arg(storyboard->initial_));
  }
  return storyboard;
}

std::shared_ptr<Storyboard> Storyboard::storyboardWithName(const QString& name) {
  // Only successful loads are cached, so a failed name is looked up and read again on the next
  // call, and all callers share one storyboard per name.
  static std::map<QString, std::shared_ptr<Storyboard>> loaded;
  auto it = loaded.find(name);
  if (it != loaded.end()) return it->second;
  // The resource is looked up by name with the "storyboard.json" extension in the main bundle.
  const auto path = Bundle::mainBundle().pathForResource(name.toStdString(), "storyboard.json");
  if (!path) {
    kLog("storyboard: no storyboard named %s in %s", name.toUtf8().constData(),
         Bundle::mainBundle().resourcePath().c_str());
    return nullptr;
  }
  QFile file(QString::fromStdString(*path));
  if (!file.open(QIODevice::ReadOnly)) {
    kLog("storyboard: cannot read %s", path->c_str());
    return nullptr;
  }
  std::shared_ptr<Storyboard> storyboard = fromJson(file.readAll());
  if (storyboard) loaded[name] = storyboard;
  return storyboard;
}

const StoryboardScene* Storyboard::scene(const QString& identifier) const {
  auto it = scenes_.find(identifier);
  return it == scenes_.end() ? nullptr : it->second.get();
}

// Returns a copy of the identifiers in document order, which order_ keeps.
std::vector<QString> Storyboard::sceneIdentifiers() const { return order_; }

std::shared_ptr<ViewController> Storyboard::instantiateViewControllerWithIdentifier(const QString& identifier,
                                                                                    QString* errorOut) const {
  QString error;
  std::shared_ptr<ViewController> controller;
  auto it = scenes_.find(identifier);
  if (it == scenes_.end()) {
    error = QStringLiteral("no scene with identifier %1").arg(identifier);
  } else {
    controller = instantiate(it->second, error);
  }
  // Failures are logged here once; on success errorOut receives an empty string.
  if (!controller) kLog("storyboard: %s", error.toUtf8().constData());
  if (errorOut) *errorOut = error;
  return controller;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() const {
  // No initial scene named gives null without a log line.
  if (initial_.isEmpty()) return nullptr;
  return instantiateViewControllerWithIdentifier(initial_);
}

std::shared_ptr<ViewController> Storyboard::instantiate(const std::shared_ptr<const StoryboardScene>& scene,
                                                        QString& error) const {
  // A scene without a class uses the kit class of its kind, e.g. "TableViewController" for a table
  // scene.
  const QString className = scene->className.isEmpty() ? kitClassOf(scene->kind) : scene->className;
  auto factory = registry().find(className);
  if (factory == registry().end() || !factory->second) {
    error = QStringLiteral("scene %1 has the class %2, which is not registered").arg(scene->identifier, className);
    return nullptr;
  }
  std::shared_ptr<ViewController> controller = factory->second();
  // A factory that returns null, or a controller of the wrong kind, is refused.
  if (!controller || !isOfKind(*controller, scene->kind)) {
    error = QStringLiteral("scene %1: the class %2 does not make a controller of the scene's kind")
                .arg(scene->identifier, className);
    return nullptr;
  }
  // The scene is attached before any root is made, so the navigation controller already has its
  // scene when its root is set.
  controller->attachScene(shared_from_this(), scene);
  if (scene->kind == SceneKind::NavigationController) {
    auto* nav = static_cast<NavigationController*>(controller.get());
    // The root exists: the document was checked for that when it was read.
    std::shared_ptr<ViewController> root = instantiate(scenes_.at(scene->rootIdentifier), error);
    if (!root) {
      error = QStringLiteral("navigation scene %1: %2").arg(scene->identifier, error);
      return nullptr;
    }
    // The root becomes the only controller on the navigation stack.
    nav->setViewControllers({root});
  }
  return controller;
}

}  // namespace lumavex
