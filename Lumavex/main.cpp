// lumavex: the desktop application. A thin entry: the Qt application in Fusion style, the
// command line (--shortcut TYPE performs a quick action), then the launcher.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <string_view>

#include "AppDelegate.h"
#include "ApplicationLauncher.h"
#include "Bundle.h"
#include "dnssd.h"

namespace {

// The command line; --help prints it on standard output and ends with status 0.
void describeCommandLine(QCommandLineParser& parser, const QCommandLineOption& shortcut) {
  parser.setApplicationDescription(QStringLiteral("Records the screen by mirroring it into a built-in receiver."));
  parser.addHelpOption();
  parser.addOption(shortcut);
  parser.addOption(QCommandLineOption(QStringLiteral("resource-path"),
                                      QStringLiteral("Prints the resource folder in use and ends.")));
}

}  // namespace

int main(int argc, char** argv) {
  dnssd_quiet_compatibility_warning();
  const QCommandLineOption shortcut(QStringLiteral("shortcut"),
                                    QStringLiteral("Performs a quick action: recordingListAction, settingsAction, "
                                                   "showInfoAction or updateAction."),
                                    QStringLiteral("TYPE"));
  // Answered before any display is needed, so they work on a machine without one.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--resource-path") {
      std::printf("%s\n", lumavex::Bundle::mainBundle().resourcePath().c_str());
      return 0;
    }
    if (arg == "--help" || arg == "-h" || arg == "--help-all" || arg == "-?") {
      QCoreApplication app(argc, argv);
      QCoreApplication::setApplicationName(QStringLiteral("lumavex"));
      QCommandLineParser parser;
      describeCommandLine(parser, shortcut);
      parser.process(app);  // prints the help and ends
      return 0;
    }
  }
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setApplicationName(QStringLiteral("Lumavex"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.lumavex.Lumavex"));

  QCommandLineParser parser;
  describeCommandLine(parser, shortcut);
  parser.process(app);
  const QString type = parser.value(shortcut);
  if (!type.isEmpty() && !lumavex::isQuickActionType(type)) {
    std::fprintf(stderr, "lumavex: unknown quick action \"%s\" (known: %s)\n", type.toUtf8().constData(),
                 lumavex::quickActionTypes().join(QStringLiteral(", ")).toUtf8().constData());
    return 2;
  }
  return lumavex::launchApplication(app, type);
}
