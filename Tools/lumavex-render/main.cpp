// lumavex-render: draws one scene of the storyboard "Main" to a PNG file, without a display.
//
//   lumavex-render SCENE [--theme dark_theme|light_theme] [--size WxH] [--contrast] out.png
//   lumavex-render --list
//
// --contrast prints each text and control of the picture with its contrast ratio against what is
// behind it, read from the picture's pixels, lowest first; the status is 3 when one is below 4.5:1.
//
// It runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise, and with its own
// temporary settings folder, so the user's settings are neither read nor changed: the theme
// is the one given here.
#include <QApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "AppDelegate.h"
#include "PropertyValue.h"
#include "RecordingEngine.h"
#include "SceneRenderer.h"
#include "SettingsKeys.h"
#include "Storyboard.h"
#include "Theme.h"
#include "UserDefaults.h"

namespace {

// The session screen arms the engine when it loads; a picture must not start a receiver, so it
// is drawn as it looks while its receiver is being started.
class StartingEngine : public lumavex::RecordingEngine {
 public:
  void startRecordingScreen() override {}
  void stopRecordingScreen() override {}
  void abandonRecordingScreen() override {}
  bool isMirroring() override { return false; }
  State state() override { return State::armed; }
  uint16_t receiverControlPort() override { return 0; }
  std::string lastFailure() override { return {}; }
  bool pauseRecording() override { return false; }
  bool resumeRecording() override { return false; }
  bool isPaused() override { return false; }
  double recordedSeconds() override { return 0; }
};

int usage() {
  std::fprintf(stderr,
               "usage: lumavex-render SCENE [--theme dark_theme|light_theme] [--size WxH] [--contrast] out.png\n"
               "       lumavex-render --list\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  if (!home.isValid()) {
    std::fprintf(stderr, "lumavex-render: cannot make a temporary folder\n");
    return 1;
  }
  qputenv("LUMAVEX_HOME", home.path().toUtf8());
  QApplication app(argc, argv);

  QString scene;
  QString output;
  QString theme;
  QSize size(480, 800);
  bool list = false;
  bool contrast = false;
  const QStringList args = app.arguments().mid(1);
  for (int i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (arg == QLatin1String("--list")) {
      list = true;
    } else if (arg == QLatin1String("--contrast")) {
      contrast = true;
    } else if (arg == QLatin1String("--theme") && i + 1 < args.size()) {
      theme = args[++i];
    } else if (arg == QLatin1String("--size") && i + 1 < args.size()) {
      const auto match = QRegularExpression(QStringLiteral("^(\\d{2,5})x(\\d{2,5})$")).match(args[++i]);
      if (!match.hasMatch()) return usage();
      size = QSize(match.captured(1).toInt(), match.captured(2).toInt());
    } else if (arg.startsWith(QLatin1String("--"))) {
      return usage();
    } else if (scene.isEmpty()) {
      scene = arg;
    } else if (output.isEmpty()) {
      output = arg;
    } else {
      return usage();
    }
  }

  // The app's own screen classes, so each scene is drawn as the app shows it.
  lumavex::registerShellViewControllers();
  lumavex::setSharedRecordingEngine(std::make_shared<StartingEngine>());
  std::shared_ptr<lumavex::Storyboard> storyboard = lumavex::Storyboard::storyboardWithName(QStringLiteral("Main"));
  if (!storyboard) return 1;
  if (list) {
    for (const QString& id : storyboard->sceneIdentifiers()) std::printf("%s\n", id.toUtf8().constData());
    return 0;
  }
  if (scene.isEmpty() || output.isEmpty()) return usage();

  if (!theme.isEmpty()) {
    lumavex::UserDefaults::standardUserDefaults().setObjectForKey(lumavex::PropertyValue(theme.toStdString()),
                                                                  lumavex::kThemeValueKey);
  }
  lumavex::applyApplicationTheme(theme);
  std::vector<lumavex::TextContrast> readings;
  const QImage image = lumavex::renderStoryboardSceneMeasuringContrast(QStringLiteral("Main"), scene, size, readings);
  if (image.isNull()) return 1;
  if (!image.save(output, "PNG")) {
    std::fprintf(stderr, "lumavex-render: cannot write %s\n", output.toUtf8().constData());
    return 1;
  }
  std::printf("%s: %dx%d\n", output.toUtf8().constData(), image.width(), image.height());
  if (!contrast) return 0;
  std::sort(readings.begin(), readings.end(), [](const auto& a, const auto& b) { return a.ratio < b.ratio; });
  bool readable = true;
  for (const auto& r : readings) {
    std::printf("%6.2f:1  #%06x on #%06x  %s\n", r.ratio, r.foreground & 0xffffffu, r.background & 0xffffffu,
                r.what.toUtf8().constData());
    readable = readable && r.ratio >= 4.5;
  }
  return readable ? 0 : 3;
}
