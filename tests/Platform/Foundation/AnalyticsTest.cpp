/*
 * Checks that Analytics appends each logged event to data/analytics.jsonl under the temporary home
 * as one JSON object per line, carrying its name, a UTC time and every attribute unchanged. It
 * also checks that four threads logging at once still leave only whole lines. readEvents reads the
 * file back and parses it line by line, failing the test on any line that is not a JSON object.
 */
#include "Analytics.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>
#include <thread>

#include "PropertyList.h"
#include "TemporaryHome.h"

using namespace lumavex;

namespace {

// Splits on newlines, so an event whose text kept a raw newline would show up here as two broken
// lines. A missing file reads as empty and yields no events.
std::vector<QJsonObject> readEvents(const std::string& path) {
  std::vector<QJsonObject> events;
  std::istringstream lines(readWholeFile(path).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_TRUE(document.isObject()) << line;
    events.push_back(document.object());
  }
  return events;
}

using AnalyticsTest = TemporaryHome;

}  // namespace

TEST_F(AnalyticsTest, EachEventIsOneValidJsonLineWithItsAttributes) {
  Analytics analytics;
  const struct {
    std::string name;
    AnalyticsAttributes attributes;
  } cases[] = {
      {"Started Recording", {{"Screen Width", "187.500000"}, {"Screen Height", "333.500000"}}},
      {"App Launched for First Time", {}},
      {"Quote \"and\" backslash \\", {{"line\nbreak", "tab\there"}, {"unicode", "Ünïcødé 🎬"}, {"nul-free", "\x01\x1f"}}},
  };
  // The third case carries quotes, backslashes, newlines, tabs, control bytes and non-ASCII text.
  // All of these must be escaped so that the event stays on one line and reads back equal.
  for (const auto& c : cases) ASSERT_TRUE(analytics.logEvent(c.name, c.attributes));

  EXPECT_EQ(analytics.path(), home() + "/data/analytics.jsonl");
  const auto events = readEvents(analytics.path());
  ASSERT_EQ(events.size(), std::size(cases));
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].value("event").toString().toStdString(), cases[i].name);
    // Only the trailing Z is checked, which marks the time as written in UTC.
    EXPECT_TRUE(events[i].value("time").toString().endsWith('Z'));
    const QJsonObject attributes = events[i].value("attributes").toObject();
    EXPECT_EQ(static_cast<size_t>(attributes.size()), cases[i].attributes.size());
    for (const auto& [key, value] : cases[i].attributes) {
      EXPECT_EQ(attributes.value(QString::fromStdString(key)).toString().toStdString(), value) << key;
    }
  }
}

TEST_F(AnalyticsTest, ConcurrentWritersNeverInterleaveLines) {
  Analytics analytics;
  std::vector<std::thread> threads;
  const std::string longValue(3000, 'x');  // long lines are where torn writes would show
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) analytics.logEvent("Event", {{"thread", std::to_string(t)}, {"pad", longValue}});
    });
  }
  for (auto& thread : threads) thread.join();
  const auto events = readEvents(analytics.path());
  // Four threads of 25 events each make 100 lines. A torn write would merge or split lines and
  // break the count or the parse.
  ASSERT_EQ(events.size(), 100u);
  for (const auto& event : events) EXPECT_EQ(event.value("attributes").toObject().value("pad").toString().size(), 3000);
}
