// UpdateManifest: the request for the update manifest "LumavexUpdate.json" and the reading of
// its keys. Main thread (the request runs on an HttpClient, which is main-thread only).
//
// The manifest is one JSON object; its keys are all optional as far as the request goes:
// "name", "version", "developer", "description", "url", "icon" (strings) and "size" (a number,
// or a string holding one). A newer build is one whose "version" compares larger than the
// application's build version under the numeric version comparison.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

#include "HttpClient.h"

namespace lumavex {

// Larger answers are refused: a manifest is a few hundred bytes, an icon a few kilobytes.
constexpr qint64 kMaxManifestBytes = qint64{1} << 20;
constexpr qint64 kMaxIconBytes = qint64{4} << 20;

// The update base address: LUMAVEX_UPDATE_BASE_URL when set (a slash is added when it does not
// end in one), else the maker's https update folder. Read at every call.
QUrl updateBaseURL();
// The base address followed by "LumavexUpdate.json".
QUrl updateManifestURL();

// GETs the manifest (fresh, never from a cache) and completes on the main queue with the
// decoded object, or with the client's error. A JSON document whose top level is not an object
// is an error too: there is nothing in it to read.
using ManifestCompletion = std::function<void(const QJsonObject& manifest, const std::optional<HttpError>& error)>;
void requestUpdateManifest(HttpClient& client, ManifestCompletion completion);

// The manifest's "version" when it is a string, else nothing.
std::optional<QString> manifestVersion(const QJsonObject& manifest);
// Whether the manifest's version is newer than the build version; false without a version.
bool manifestDescribesNewerBuild(const QString& buildVersion, const QJsonObject& manifest);
// The "description" as the update screen shows it: at most kMaxShownDescriptionCharacters,
// a longer one cut there (at a whole character) and ended with an ellipsis, so that laying it out
// never holds up the window.
constexpr qsizetype kMaxShownDescriptionCharacters = 4000;
QString manifestDescriptionToShow(const QJsonObject& manifest);
// "size" as a 64-bit integer: a JSON number, or the leading integer of a string (as "12 MB"
// gives 12); 0 when absent or unreadable.
int64_t manifestSize(const QJsonObject& manifest);

}  // namespace lumavex
