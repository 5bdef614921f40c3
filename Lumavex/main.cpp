// lumavex: the desktop application. A thin entry: the Qt application in Fusion style, the
// command line (--shortcut TYPE performs a quick action), then the launcher.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <string_view>

#include "ApplicationLauncher.h"
#include "Bundle.h"
#include "dnssd.h"

int main(int argc, char** argv) {
  dnssd_quiet_compatibility_warning();
  // Answered before any display is needed, so it works on a machine without one.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--resource-path") {
      std::printf("%s\n", lumavex::Bundle::mainBundle().resourcePath().c_str());
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setApplicationName(QStringLiteral("Lumavex"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.lumavex.Lumavex"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Records the screen by mirroring it into a built-in receiver."));
  parser.addHelpOption();
  const QCommandLineOption shortcut(QStringLiteral("shortcut"),
                                    QStringLiteral("Performs a quick action: recordingListAction, settingsAction, "
                                                   "showInfoAction or updateAction."),
                                    QStringLiteral("TYPE"));
  parser.addOption(shortcut);
  parser.addOption(QCommandLineOption(QStringLiteral("resource-path"),
                                      QStringLiteral("Prints the resource folder in use and ends.")));
  parser.process(app);
  return lumavex::launchApplication(app, parser.value(shortcut));
}
