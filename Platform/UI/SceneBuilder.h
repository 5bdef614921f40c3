// SceneBuilder: turns a storyboard scene into widgets for its view controller: view elements
// with outlets and actions, navigation-bar buttons, toolbar items, static table cells and cells
// from prototypes. Internal to the kit; main thread only.
#pragma once

#include <QJsonObject>

#include "Storyboard.h"
#include "TableView.h"
#include "View.h"

namespace lumavex {

class ViewController;

// The root view of a plain scene (its elements laid out top to bottom), with the navigation
// item and toolbar filled in on the controller.
View* buildSceneView(ViewController& controller, const StoryboardScene& scene);
// The navigation item and toolbar of any scene.
void applySceneBars(ViewController& controller, const StoryboardScene& scene);
// A static cell of the scene's table.
TableViewCell* buildStaticCell(ViewController& controller, const StoryboardRow& row);
// A new cell from the scene's prototype with that reuse identifier (null when there is none).
TableViewCell* buildPrototypeCell(ViewController& controller, const StoryboardScene& scene, const QString& identifier);

}  // namespace lumavex
