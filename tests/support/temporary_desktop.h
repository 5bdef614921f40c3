// Test support: a desktop of the test's own. The XDG folders point at empty temporary folders for
// the object's life (then are restored), so the real xdg-mime answers only from the .desktop
// files and the mimeapps.list the test writes there.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace lumavex::testing {

class TemporaryDesktop {
 public:
  TemporaryDesktop() {
    for (const char* name : kVariables) saved_.emplace_back(name, qgetenv(name));
    QDir(dir_.path()).mkpath("data/applications");
    QDir(dir_.path()).mkpath("config");
    QDir(dir_.path()).mkpath("system");
    qputenv("XDG_DATA_HOME", (dir_.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir_.path() + "/config").toUtf8());
    qputenv("XDG_DATA_DIRS", (dir_.path() + "/system").toUtf8());
    qputenv("XDG_CONFIG_DIRS", (dir_.path() + "/system").toUtf8());
    qunsetenv("XDG_CURRENT_DESKTOP");  // the generic lookup, whatever desktop runs the tests
  }
  ~TemporaryDesktop() {
    for (const auto& [name, value] : saved_) {
      if (value.isNull()) qunsetenv(name); else qputenv(name, value);
    }
  }
  TemporaryDesktop(const TemporaryDesktop&) = delete;
  TemporaryDesktop& operator=(const TemporaryDesktop&) = delete;

  // An installed application that declares the schemes it handles; no schemes removes it.
  void installApplication(const QString& desktopFile, const QStringList& schemes) {
    const QString relative = "data/applications/" + desktopFile;
    QFile::remove(dir_.path() + "/" + relative);
    if (schemes.isEmpty()) return;
    QStringList types;
    for (const QString& scheme : schemes) types << "x-scheme-handler/" + scheme;
    write(relative, "[Desktop Entry]\nType=Application\nName=Client\nExec=/bin/true %u\nMimeType=" + types.join(';') +
                        ";\n");
  }
  // The user's choice of default application in mimeapps.list.
  void chooseDefault(const QString& scheme, const QString& desktopFile) {
    write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/" + scheme + "=" + desktopFile + "\n");
  }

 private:
  static constexpr const char* kVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                                                "XDG_CURRENT_DESKTOP"};
  void write(const QString& relative, const QString& text) {
    QFile file(dir_.path() + "/" + relative);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
  }

  QTemporaryDir dir_;
  std::vector<std::pair<const char*, QByteArray>> saved_;
};

}  // namespace lumavex::testing
