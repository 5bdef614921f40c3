/*
 * Tries three fixed places relative to the application directory, in order, and returns the
 * canonical path of the first executable file found, or an empty string when none is.
 */
#include "SenderProgram.h"

#include <QFileInfo>

namespace lumavex {

QString mirrorSenderProgram(const QString& applicationDirectory) {
  for (const QString& candidate : {applicationDirectory + QStringLiteral("/lumavex-mirror"),
                                   applicationDirectory + QStringLiteral("/../Tools/lumavex-mirror/lumavex-mirror"),
                                   applicationDirectory + QStringLiteral("/../lumavex-mirror/lumavex-mirror")}) {
    const QFileInfo info(candidate);
    if (info.isFile() && info.isExecutable()) return info.canonicalFilePath();
  }
  return {};
}

}  // namespace lumavex
