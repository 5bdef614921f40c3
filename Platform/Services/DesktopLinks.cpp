/*
 * Answers whether the desktop can open an address by asking xdg-mime for a default handler, and
 * decides which addresses may be handed out at all. Scheme names and MIME types are checked
 * against strict patterns before they reach xdg-mime's arguments. A probe that finds no xdg-mime,
 * times out or fails counts as no handler.
 */
#include "DesktopLinks.h"

#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace lumavex {

namespace {
constexpr int kProbeTimeoutMs = 5000;

bool isSchemeName(const QString& scheme) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
  return pattern.match(scheme).hasMatch();
}
}  // namespace

bool desktopHasSchemeHandler(const QString& scheme) {
  // The scheme becomes part of an argument; a plain name keeps it from being read as an option
  // or a path.
  if (!isSchemeName(scheme)) return false;
  return desktopHasHandlerForType(QStringLiteral("x-scheme-handler/") + scheme.toLower());
}

bool desktopHasHandlerForType(const QString& mimeType) {
  // For example, "inode/directory" passes, while "-x/y" or a type without a slash does not.
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9+.-]*/[A-Za-z0-9][A-Za-z0-9+._-]*$"));
  if (!pattern.match(mimeType).hasMatch()) return false;
  const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
  if (xdgMime.isEmpty()) return false;
  QProcess process;
  process.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
  // A process that does not finish in time is killed and then waited for, so it does not outlive
  // the call.
  if (!process.waitForFinished(kProbeTimeoutMs)) {
    process.kill();
    process.waitForFinished();
    return false;
  }
  // A handler exists only on a normal exit with code 0 and some non-blank output naming the
  // application.
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
         !process.readAllStandardOutput().trimmed().isEmpty();
}

bool desktopCanOpen(const QUrl& url) {
  if (!url.isValid()) return false;
  if (url.isLocalFile()) {
    const QString path = url.toLocalFile();
    // The type is looked up from the file itself, so a local file is judged by its type's handler,
    // never by the "file" scheme.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    return type.isValid() && desktopHasHandlerForType(type.name());
  }
  return desktopHasSchemeHandler(url.scheme());
}

bool isPermittedLinkToOpen(const QUrl& url, const QStringList& ownSchemes) {
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https")) return !url.host().isEmpty();
  return ownSchemes.contains(scheme, Qt::CaseInsensitive);
}

}  // namespace lumavex
