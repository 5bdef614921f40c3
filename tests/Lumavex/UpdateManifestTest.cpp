// The numeric version comparison, and the update manifest requested from a server of the test's
// own on loopback (LUMAVEX_UPDATE_BASE_URL points at it).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "UpdateManifest.h"
#include "VersionComparison.h"
#include "QtApplication.h"
#include "loopback_http_server.h"

namespace lumavex::testing {
namespace {

// Its constructor calls testApplication(). A fixture that inherits it after ::testing::Test gets
// that call before its own members, such as the server and the client, are built, because base
// classes are constructed before members.
struct WithApplication {
  WithApplication() { testApplication(); }
};

// Runs of digits compare by value, at any length, and other characters by code. A string that is
// equal so far but shorter is the smaller. For example, "1.9" against "1.10" gives 1 = 1, '.' =
// '.', then 9 < 10, so less; and "1.02" against "1.2" is equal, since the run "02" has the value
// 2.
TEST(VersionComparisonTest, DigitRunsCompareByValueOtherCharactersByCode) {
  using std::strong_ordering;
  struct Case {
    const char* a;
    const char* b;
    strong_ordering order;
  } cases[] = {
      {"9", "10", strong_ordering::less},
      {"10", "9", strong_ordering::greater},
      {"1.9", "1.10", strong_ordering::less},
      {"1.10", "1.10", strong_ordering::equal},
      {"2", "2.0", strong_ordering::less},  // the shorter string, equal so far, is the smaller
      {"2.0", "2", strong_ordering::greater},
      {"1.2a", "1.2b", strong_ordering::less},
      {"1.2", "1.2a", strong_ordering::less},
      {"010", "10", strong_ordering::equal},  // by value: leading zeros do not count
      {"1.02", "1.2", strong_ordering::equal},
      {"1a", "1.", strong_ordering::greater},  // 'a' (97) against '.' (46)
      {"a", "1", strong_ordering::greater},    // a letter against a digit: by code
      {"", "", strong_ordering::equal},
      {"", "0", strong_ordering::less},
      // Runs far beyond 64 bits still compare by value.
      {"123456789012345678901234567890", "123456789012345678901234567891", strong_ordering::less},
      {"123456789012345678901234567890", "99999999999999999999", strong_ordering::greater},
      {"1.123456789012345678901234567890", "1.000123456789012345678901234567890", strong_ordering::equal},
  };
  // The message names both strings, so a failing case can be identified.
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersionsNumerically(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order)
        << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

// A manifest is newer only when it has a string version that compares larger than the build under
// those rules. "2.0" beats "2", while a missing key or a numeric version gives false.
TEST(UpdateManifestKeysTest, NewerOnlyWithAVersionThatComparesLarger) {
  struct Case {
    const char* build;
    QJsonObject manifest;
    bool newer;
  } cases[] = {
      {"9", {{"version", "10"}}, true},
      {"1.9", {{"version", "1.10"}}, true},
      {"1", {{"version", "1"}}, false},
      {"2", {{"version", "2.0"}}, true},
      {"2", {{"version", "1"}}, false},
      {"1", {}, false},
      {"1", {{"version", 2}}, false},  // a number is not a version string
  };
  // The failure message shows the build and the manifest as compact JSON.
  for (const auto& c : cases) {
    EXPECT_EQ(manifestDescribesNewerBuild(QString::fromLatin1(c.build), c.manifest), c.newer)
        << c.build << " " << QJsonDocument(c.manifest).toJson(QJsonDocument::Compact).toStdString();
  }
}

// A description of a few hundred thousand characters held up the window for minutes in text
// layout: the screen shows at most a few thousand, cut at a whole character.
TEST(UpdateManifestKeysTest, ALongDescriptionIsShownShortened) {
  const QString pair = QString::fromUtf8("\xF0\x9F\x8E\xA5");  // one character of two UTF-16 units
  // A description longer than kMaxShownDescriptionCharacters is cut to that many UTF-16 units and
  // followed by an ellipsis (U+2026). When the cut would fall inside a surrogate pair, as in the
  // last case with limit − 1 letters followed by a pair, the pair is dropped whole. That leaves
  // limit − 1 letters plus the ellipsis.
  const struct {
    const char* name;
    QString description;
    QString shown;
  } cases[] = {
      {"short", QStringLiteral("Faster recording."), QStringLiteral("Faster recording.")},
      {"at the limit", QString(kMaxShownDescriptionCharacters, QLatin1Char('a')),
       QString(kMaxShownDescriptionCharacters, QLatin1Char('a'))},
      {"300,000 characters", QString(300000, QLatin1Char('a')),
       QString(kMaxShownDescriptionCharacters, QLatin1Char('a')) + QChar(0x2026)},
      {"a pair across the cut", QString(kMaxShownDescriptionCharacters - 1, QLatin1Char('a')) + pair + pair,
       QString(kMaxShownDescriptionCharacters - 1, QLatin1Char('a')) + QChar(0x2026)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each manifest holds only the description key.
    QJsonObject manifest{{QStringLiteral("description"), c.description}};
    EXPECT_EQ(manifestDescriptionToShow(manifest), c.shown);
  }
}

// A number is truncated toward zero (1.9 gives 1). A string gives the integer at its start after
// leading spaces ("  1234 bytes" gives 1234). Text with no leading digits, booleans and a missing
// key give 0. Values past the 64-bit range, as a string or as a double, clamp to INT64_MAX.
TEST(UpdateManifestKeysTest, SizeIsANumberOrTheLeadingIntegerOfAString) {
  struct Case {
    QJsonValue size;
    int64_t bytes;
  } cases[] = {
      {QJsonValue(52428800), 52428800},
      {QJsonValue(1.9), 1},
      {QJsonValue("52428800"), 52428800},
      {QJsonValue("  1234 bytes"), 1234},
      {QJsonValue("-5"), -5},
      {QJsonValue("big"), 0},
      {QJsonValue("99999999999999999999999"), INT64_MAX},
      {QJsonValue(1e300), INT64_MAX},
      {QJsonValue(true), 0},
      {QJsonValue(), 0},
  };
  for (const auto& c : cases) {
    QJsonObject manifest;
    // A null QJsonValue marks the case with no size key, so the key is left out rather than stored
    // as null.
    if (!c.size.isNull()) manifest["size"] = c.size;
    EXPECT_EQ(manifestSize(manifest), c.bytes) << QJsonDocument(manifest).toJson(QJsonDocument::Compact).toStdString();
  }
}

// Points the update base URL at the loopback server for each test and restores the earlier
// environment value afterwards.
class UpdateManifestRequestTest : public ::testing::Test, private WithApplication {
 protected:
  void SetUp() override {
    // If the server is not listening, there is nothing to point the URL at.
    ASSERT_TRUE(server_.isListening());
    // qgetenv gives a null array when the variable is unset; TearDown uses that to choose between
    // unsetting and restoring.
    saved_ = qgetenv("LUMAVEX_UPDATE_BASE_URL");
    qputenv("LUMAVEX_UPDATE_BASE_URL", server_.baseURL().toEncoded());
  }
  void TearDown() override {
    if (saved_.isNull()) qunsetenv("LUMAVEX_UPDATE_BASE_URL"); else qputenv("LUMAVEX_UPDATE_BASE_URL", saved_);
  }

  // done tells the polling loop the callback has run; the other fields hold the callback's
  // arguments.
  struct Result {
    bool done = false;
    QJsonObject manifest;
    std::optional<HttpError> error;
  };
  // Starts the request, then pumps the Qt event loop in slices of up to 20 ms until the callback
  // sets done or 20 seconds pass. The callback captures result by reference.
  Result request() {
    Result result;
    requestUpdateManifest(client_, [&result](const QJsonObject& manifest, const std::optional<HttpError>& error) {
      result = {true, manifest, error};
    });
    QDeadlineTimer deadline(20000);
    while (!result.done && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(result.done);
    return result;
  }

  LoopbackHttpServer server_;
  HttpClient client_;
  QByteArray saved_;
};

// Each case installs one answer for the manifest path and requests it; both the error kind and the
// manifest must match, and a failure leaves the manifest empty. For the oversized case, the body
// is 1 << 20 = 1,048,576 letters plus 18 bytes of JSON around them, just over 1 MiB.
TEST_F(UpdateManifestRequestTest, TheAnswerDecidesBetweenAManifestAndAnError) {
  const QByteArray valid = R"({"name":"Lumavex","version":"2","developer":"Lumavex Team","description":"Faster.",
      "url":"https://files.lumavex.app/Lumavex.plist","size":52428800,"icon":"https://files.lumavex.app/icon.png"})";
  struct Case {
    const char* name;
    LoopbackHttpServer::Answer answer;
    bool silent;
    std::optional<HttpError::Kind> error;
    QJsonObject manifest;
  } cases[] = {
      {"valid", {200, "application/json", valid}, false, std::nullopt,
       QJsonDocument::fromJson(valid).object()},
      {"no version", {200, "application/json", R"({"name":"Lumavex"})"}, false, std::nullopt,
       QJsonObject{{"name", "Lumavex"}}},  // missing keys do not fail the request
      {"status 404", {404, "application/json", valid}, false, HttpError::Kind::BadStatus, {}},
      {"text/plain with valid JSON", {200, "text/plain", valid}, false, HttpError::Kind::BadContentType, {}},
      {"invalid JSON", {200, "application/json", "{\"version\": \"2\""}, false, HttpError::Kind::BadJSON, {}},
      {"top-level array", {200, "application/json", R"([{"version":"2"}])"}, false, HttpError::Kind::BadJSON, {}},
      {"larger than 1 MiB", {200, "application/json", "{\"description\":\"" + QByteArray(1 << 20, 'x') + "\"}"},
       false, HttpError::Kind::TooLarge, {}},
      {"never answers", {200, "application/json", valid, {}, true}, true, HttpError::Kind::TimedOut, {}},
  };
  // With a 500 ms timeout, the case that never answers ends as TimedOut well inside request()'s 20
  // second limit.
  client_.setTimeout(std::chrono::milliseconds(500));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("/LumavexUpdate.json", c.answer);
    const Result result = request();
    // Asserted so that a missing or unexpected error stops the case before result.error is
    // dereferenced.
    ASSERT_EQ(result.error.has_value(), c.error.has_value());
    if (c.error) {
      EXPECT_EQ(result.error->kind, *c.error) << result.error->localizedDescription.toStdString();
    }
    EXPECT_EQ(result.manifest, c.manifest);
  }
}

// With the variable unset, the default https folder is used. A set value is a base to which
// LumavexUpdate.json is appended, with or without a trailing slash. This plain TEST has no
// fixture, so it saves and restores the variable itself.
TEST(UpdateBaseURLTest, TheSettingOrTheMakersHttpsFolder) {
  const QByteArray saved = qgetenv("LUMAVEX_UPDATE_BASE_URL");
  struct Case {
    const char* setting;  // null: unset
    const char* manifest;
  } cases[] = {
      {nullptr, "https://updates.lumavex.app/LumavexUpdate.json"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/LumavexUpdate.json"},
      {"http://127.0.0.1:8080/updates", "http://127.0.0.1:8080/updates/LumavexUpdate.json"},
  };
  for (const auto& c : cases) {
    if (c.setting) qputenv("LUMAVEX_UPDATE_BASE_URL", c.setting); else qunsetenv("LUMAVEX_UPDATE_BASE_URL");
    EXPECT_EQ(updateManifestURL().toString().toStdString(), c.manifest);
  }
  if (saved.isNull()) qunsetenv("LUMAVEX_UPDATE_BASE_URL"); else qputenv("LUMAVEX_UPDATE_BASE_URL", saved);
}

}  // namespace
}  // namespace lumavex::testing
