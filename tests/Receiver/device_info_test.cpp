// GET /info: the binary property list that describes the receiver and its display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "air.h"
#include "air_instance.h"
#include "receiver_client.h"
#include "receiver_plist.h"
#include "replies.h"

using namespace receiver_test;

namespace {

// Builds the GET /info body straight from an instance, without a connection. The heap buffer is
// copied, then freed here; a null buffer becomes an empty body.
Plist info_of(air* instance) {
  char* bytes = nullptr;
  uint32_t length = 0;
  air_info_body(instance, &bytes, &length);
  std::string body(bytes ? bytes : "", length);
  std::free(bytes);
  return from_binary(body);
}

// Lowercase hex in 8-4-4-4-12 groups; regex_match requires the whole string to fit.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

TEST(DeviceInfo, KeysTypesAndValuesInOrder) {
  Receiver receiver("Lumavex", 1920, 1080, 60);
  RtspClient client(receiver.wait_port());
  ASSERT_TRUE(client.send_request("GET", "/info", 11));
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  // Content-Length is taken from the received body, so this pins header order and values, while
  // the parse below checks that the body is complete.
  EXPECT_EQ(reply->header,
            "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nAudio-Jack-Status: connected\r\n"
            "Content-Type: application/x-apple-binary-plist\r\nContent-Length: " +
                std::to_string(reply->body.size()) + "\r\nCSeq: 11\r\n\r\n");
  ASSERT_TRUE(reply->body.starts_with("bplist00"));
  Plist info = from_binary(reply->body);
  ASSERT_TRUE(info);
  plist_t root = info.get();

  // The expected vector is ordered, so the order of the top-level keys is pinned, not just which
  // keys are present.
  EXPECT_EQ(keys_of(root), (std::vector<std::string>{"name", "vv", "statusFlags", "keepAliveLowPower",
                                                    "keepAliveSendStatsAsBody", "pi", "sourceVersion", "deviceID",
                                                    "macAddress", "model", "audioFormats", "audioLatencies",
                                                    "features", "displays", "pk"}));
  EXPECT_EQ(string_at(root, "name"), "Lumavex");
  EXPECT_EQ(uint_at(root, "vv"), 2u);
  EXPECT_EQ(uint_at(root, "statusFlags"), 68u);
  EXPECT_EQ(uint_at(root, "keepAliveLowPower"), 1u);
  EXPECT_EQ(uint_at(root, "keepAliveSendStatsAsBody"), 1u);
  // pi must be a UUID, and it must differ from the display's uuid checked at the end.
  EXPECT_TRUE(std::regex_match(string_at(root, "pi").value_or(""), kUuid));
  EXPECT_EQ(string_at(root, "sourceVersion"), "220.68");
  auto device_id = string_at(root, "deviceID").value_or("");
  EXPECT_TRUE(std::regex_match(device_id, std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}"))) << device_id;
  EXPECT_NE(device_id, "BC:92:6B:0A:29:57");  // not derived from the advertised identifier
  // macAddress repeats deviceID exactly.
  EXPECT_EQ(string_at(root, "macAddress"), device_id);
  EXPECT_EQ(string_at(root, "model"), "AppleTV3,1");
  EXPECT_EQ(uint_at(root, "features"), 130367356919u);
  // pk is a data value of 32 bytes.
  EXPECT_EQ(data_at(root, "pk").value_or("").size(), 32u);

  // Only the first entry of the formats, latencies and displays arrays is examined.
  plist_t format = first_of(root, "audioFormats");
  EXPECT_EQ(keys_of(format), (std::vector<std::string>{"audioInputFormats", "audioOutputFormats", "type"}));
  EXPECT_EQ(uint_at(format, "audioInputFormats"), 16777216u);
  EXPECT_EQ(uint_at(format, "audioOutputFormats"), 16777216u);
  EXPECT_EQ(uint_at(format, "type"), 96u);

  plist_t latency = first_of(root, "audioLatencies");
  EXPECT_EQ(keys_of(latency),
            (std::vector<std::string>{"type", "inputLatencyMicros", "audioType", "outputLatencyMicros"}));
  EXPECT_EQ(uint_at(latency, "type"), 96u);
  EXPECT_EQ(uint_at(latency, "inputLatencyMicros"), 3u);
  EXPECT_EQ(string_at(latency, "audioType"), "default");
  EXPECT_EQ(uint_at(latency, "outputLatencyMicros"), 79u);

  plist_t display = first_of(root, "displays");
  EXPECT_EQ(keys_of(display), (std::vector<std::string>{"height", "width", "rotation", "widthPhysical",
                                                       "heightPhysical", "widthPixels", "heightPixels",
                                                       "refreshRate", "maxFPS", "features", "overscanned", "uuid"}));
  EXPECT_EQ(uint_at(display, "height"), 1080u);
  EXPECT_EQ(uint_at(display, "width"), 1920u);
  EXPECT_EQ(bool_at(display, "rotation"), true);
  EXPECT_EQ(uint_at(display, "widthPhysical"), 0u);
  EXPECT_EQ(uint_at(display, "heightPhysical"), 0u);
  EXPECT_EQ(uint_at(display, "widthPixels"), 1920u);
  EXPECT_EQ(uint_at(display, "heightPixels"), 1080u);
  // The frame period in seconds, rounded to six places: fps 60 gives 1/60 = 0.0166666…, which
  // becomes 0.016667.
  EXPECT_DOUBLE_EQ(real_at(display, "refreshRate").value_or(0), 0.016667);
  EXPECT_EQ(uint_at(display, "maxFPS"), 60u);
  EXPECT_EQ(uint_at(display, "features"), 14u);
  EXPECT_EQ(bool_at(display, "overscanned"), false);
  auto uuid = string_at(display, "uuid").value_or("");
  EXPECT_TRUE(std::regex_match(uuid, kUuid));
  EXPECT_NE(uuid, string_at(root, "pi"));
}

TEST(DeviceInfo, NamesWithMarkupCharactersComeBackIntact) {
  // Ampersand, quote and angle brackets, a string that closes a CDATA section and opens a comment,
  // and multibyte UTF-8; each must come back byte for byte.
  const char* names[] = {"Tom & Jerry's <Mac>", "]]><!--", "\xc3\x89" "cran \xe2\x80\x94 salon"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Receiver receiver(name, 1280, 720, 30);
    RtspClient client(receiver.wait_port());
    ASSERT_TRUE(client.send_request("GET", "/info", 1));
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    Plist info = from_binary(reply->body);
    ASSERT_TRUE(info);
    EXPECT_EQ(string_at(info.get(), "name"), name);
    // maxFPS follows the fps given at creation, 30 here rather than 60.
    EXPECT_EQ(uint_at(first_of(info.get(), "displays"), "maxFPS"), 30u);
  }
}

// Sizes the info list must report for a model string and a configured size; a null model means the
// instance never received one.
struct SizeRule {
  const char* model;  // null: no SETUP brought one
  int32_t width, height;
  uint64_t reported_width, reported_height;
};

// The display-size rule works on the instance's own state; the record is made here without
// threads, exactly as the control thread holds it between requests.
TEST(DeviceInfo, DisplaySizeRuleForOlderTabletsAndItsPersistence) {
  // Only the first three model strings, at 854×480, report 960×640. A fourth character after the
  // comma still matches, but a bare prefix, another model, no model or a height of 720 keeps the
  // configured size.
  const SizeRule rules[] = {
      {"iPad6,8", 854, 480, 960, 640},  {"iPad6,7", 854, 480, 960, 640}, {"iPad6,71", 854, 480, 960, 640},
      {"iPad6,3", 854, 480, 854, 480},  {nullptr, 854, 480, 854, 480},   {"iPad6,7", 854, 720, 854, 720},
      {"iPad6", 854, 480, 854, 480},
  };
  for (const SizeRule& rule : rules) {
    SCOPED_TRACE(rule.model ? rule.model : "(no model)");
    // Fields are set directly on a plain instance, the way the control thread holds them between
    // requests.
    air instance;
    std::strcpy(instance.name, "Lumavex");
    instance.width = rule.width;
    instance.height = rule.height;
    instance.fps = 60;
    if (rule.model) instance.model = rule.model;
    // Two builds in a row must agree, so the first build changes nothing that the second depends
    // on.
    for (int request = 0; request < 2; ++request) {
      Plist info = info_of(&instance);
      plist_t display = first_of(info.get(), "displays");
      EXPECT_EQ(uint_at(display, "width"), rule.reported_width);
      EXPECT_EQ(uint_at(display, "widthPixels"), rule.reported_width);
      EXPECT_EQ(uint_at(display, "height"), rule.reported_height);
      EXPECT_EQ(uint_at(display, "heightPixels"), rule.reported_height);
    }
    // Kept even when a later SETUP brings another model.
    instance.model = "iPhone10,3";
    // The width reported after the model change equals the first answer, including for cases that
    // were never enlarged.
    EXPECT_EQ(uint_at(first_of(info_of(&instance).get(), "displays"), "width"), rule.reported_width);
  }
}

}  // namespace
