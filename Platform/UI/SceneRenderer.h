// SceneRenderer: draws a storyboard scene into an image without a display (Qt's offscreen
// platform works), as the screen would look in the app's main window. Main thread; a
// QApplication must exist and the application's classes should be registered beforehand.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

class QWidget;

namespace lumavex {

// The scene inside its navigation controller (a navigation scene as it is), hosted in a window
// of the given size, after its appearance has completed. Null image (and one diagnostic line)
// for an unknown scene.
QImage renderStoryboardScene(const QString& storyboardName, const QString& identifier, QSize size = QSize(480, 800));

// The contrast of one text or control of a rendered picture: its colour against what is behind
// it, both read from the picture's pixels in the widget's rectangle (what is behind: the most
// frequent colour there; the text: the pixel that stands out most from it).
struct TextContrast {
  QString what;  // the widget's class and its text
  QRect area;    // in the picture
  QRgb background = 0;
  QRgb foreground = 0;
  double ratio = 0;  // 1 to 21, as the web content guidelines measure it
};

// The contrast ratio of two colours (relative luminance, 1 to 21).
double contrastRatio(QRgb a, QRgb b);

// Every visible, enabled text of the window that the picture shows (labels, buttons, text
// fields with their text or placeholder), measured on the picture (window.grab()).
std::vector<TextContrast> measureTextContrast(QWidget& window, const QImage& picture);

// As renderStoryboardScene, and the contrast of every text of the scene on that picture.
QImage renderStoryboardSceneMeasuringContrast(const QString& storyboardName, const QString& identifier, QSize size,
                                              std::vector<TextContrast>& contrasts);

}  // namespace lumavex
