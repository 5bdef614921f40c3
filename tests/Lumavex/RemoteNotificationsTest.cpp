// Remote notifications only reach the console log: the identifier first when the payload has
// one, then the payload; the fetch variant answers "new data".
#include "shell_fixture.h"

namespace lumavex::testing {
namespace {

TEST(RemoteNotificationsTest, PayloadsAreOnlyLogged) {
  application();
  struct Case {
    const char* name;
    PropertyDictionary payload;
    std::vector<std::string> lines;  // the identifier, then the payload
  } cases[] = {
      {"with identifier", {{"message_id", PropertyValue("0:1500")}, {"aps", PropertyValue("hello")}},
       {"AppDelegate: Message ID: 0:1500", "AppDelegate: {2 entries}"}},
      {"without identifier", {{"aps", PropertyValue("hello")}}, {"AppDelegate: {1 entries}"}},
  };
  AppDelegate delegate;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool withFetch : {false, true}) {
      ::testing::internal::CaptureStderr();
      int fetchResult = -1;
      if (withFetch) {
        delegate.applicationDidReceiveRemoteNotificationFetchCompletionHandler(
            Application::sharedApplication(), c.payload, [&](int result) { fetchResult = result; });
      } else {
        delegate.applicationDidReceiveRemoteNotification(Application::sharedApplication(), c.payload);
      }
      const std::string output = ::testing::internal::GetCapturedStderr();
      std::vector<std::string> lines;
      for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(output.substr(start, end - start));
      }
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(fetchResult, withFetch ? 0 : -1);
    }
  }
}

}  // namespace
}  // namespace lumavex::testing
