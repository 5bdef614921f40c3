/*
 * Builds the update manifest address from an environment override or a built-in base, fetches it
 * as JSON through an HttpClient and reads its fields defensively. requestUpdateManifest narrows
 * the client's answer to either a JSON object or an error. The readers then turn that object into
 * a version string for comparison, a clamped 64-bit size and a length-limited description. Each
 * reader falls back to an empty or zero value when a key is absent or has the wrong type, rather
 * than failing.
 */
#include "UpdateManifest.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

#include "VersionComparison.h"

namespace lumavex {

namespace {
const char kDefaultUpdateBaseURL[] = "https://updates.lumavex.app/";
const QString kManifestFileName = QStringLiteral("LumavexUpdate.json");
}  // namespace

// Reads the environment variable on each call; an unset or empty value gives the built-in default.
QUrl updateBaseURL() {
  QString base = qEnvironmentVariable("LUMAVEX_UPDATE_BASE_URL");
  if (base.isEmpty()) base = QString::fromLatin1(kDefaultUpdateBaseURL);
  // The trailing slash matters to resolved(): relative resolution replaces the last path segment,
  // so a base ending in "x" instead of "x/" would lose "x" when the file name is appended.
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  return QUrl(base, QUrl::StrictMode);
}

QUrl updateManifestURL() { return updateBaseURL().resolved(QUrl(kManifestFileName)); }

void requestUpdateManifest(HttpClient& client, ManifestCompletion completion) {
  client.getJSON(updateManifestURL(), kMaxManifestBytes,
                 [completion = std::move(completion)](const QJsonDocument& document, const std::optional<HttpError>& error) {
                   // Client errors are passed on unchanged, together with an empty object.
                   if (error) return completion({}, error);
                   if (!document.isObject()) {
                     // A JSON array or scalar still counts as a failure, reported as BadJSON with
                     // code 0.
                     return completion({}, HttpError{HttpError::Kind::BadJSON, 0,
                                                     QStringLiteral("The update information is not in the expected "
                                                                    "format.")});
                   }
                   completion(document.object(), std::nullopt);
                 });
}

std::optional<QString> manifestVersion(const QJsonObject& manifest) {
  const QJsonValue version = manifest.value(QStringLiteral("version"));
  // A version given as a number, or as any other non-string value, counts as absent.
  if (!version.isString()) return std::nullopt;
  return version.toString();
}

bool manifestDescribesNewerBuild(const QString& buildVersion, const QJsonObject& manifest) {
  const std::optional<QString> version = manifestVersion(manifest);
  // Newer means compareVersionsNumerically(build, manifest) returns a negative value; an equal
  // version, an older version and a missing version all give false.
  return version && compareVersionsNumerically(buildVersion, *version) < 0;
}

int64_t manifestSize(const QJsonObject& manifest) {
  const QJsonValue size = manifest.value(QStringLiteral("size"));
  // JSON numbers arrive as doubles. NaN and infinities give 0. Values beyond about ±9.2e18 are
  // clamped to the int64 limits before the cast, which would be undefined past ±9.22e18. Fractions
  // truncate toward zero, so 12.9 gives 12.
  if (size.isDouble()) {
    const double value = size.toDouble();
    if (!std::isfinite(value)) return 0;
    if (value >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
  }
  if (size.isString()) {
    // Matches optional whitespace, an optional sign and digits, and ignores what follows: "  -5
    // kB" matches "  -5", which is trimmed to "-5".
    static const QRegularExpression leadingInteger(QStringLiteral("^\\s*[+-]?\\d+"));
    const QRegularExpressionMatch match = leadingInteger.match(size.toString());
    if (!match.hasMatch()) return 0;
    bool ok = false;
    const qlonglong value = match.captured().trimmed().toLongLong(&ok);
    if (ok) return value;
    // A run of digits too long for a qlonglong is clamped to the limit on the side of its sign.
    return match.captured().contains(QLatin1Char('-')) ? std::numeric_limits<int64_t>::min()
                                                       : std::numeric_limits<int64_t>::max();
  }
  return 0;
}

}  // namespace lumavex

namespace lumavex {

QString manifestDescriptionToShow(const QJsonObject& manifest) {
  QString text = manifest.value(QStringLiteral("description")).toString();
  if (text.size() <= kMaxShownDescriptionCharacters) return text;
  // Example: if a 5000-unit text has a high surrogate at index 3999, it keeps indexes 0 to 3998
  // plus the ellipsis. Otherwise it keeps 4000 units plus the ellipsis.
  qsizetype cut = kMaxShownDescriptionCharacters;
  if (text.at(cut - 1).isHighSurrogate()) --cut;  // never half a character
  text.truncate(cut);
  return text + QChar(0x2026);
}

}  // namespace lumavex
