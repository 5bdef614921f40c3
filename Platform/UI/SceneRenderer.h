// SceneRenderer: draws a storyboard scene into an image without a display (Qt's offscreen
// platform works), as the screen would look in the app's main window. Main thread; a
// QApplication must exist and the application's classes should be registered beforehand.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace lumavex {

// The scene inside its navigation controller (a navigation scene as it is), hosted in a window
// of the given size, after its appearance has completed. Null image (and one diagnostic line)
// for an unknown scene.
QImage renderStoryboardScene(const QString& storyboardName, const QString& identifier, QSize size = QSize(480, 800));

}  // namespace lumavex
