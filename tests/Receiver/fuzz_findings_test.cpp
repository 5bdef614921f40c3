// Inputs the fuzz targets (fuzz/) found to crash or misbehave, kept as fixtures
// (tests/fixtures/fuzz/) and replayed through the code that failed on them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "air_instance.h"
#include "receiver_plist.h"
#include "replies.h"
#include "rtsp.h"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(LUMAVEX_FIXTURES_DIR) + "/fuzz/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RequestPtr {
  explicit RequestPtr(const std::string& bytes) {
    std::string buffer = bytes;
    buffer.push_back('\0');
    request = parse_plist(buffer.data(), bytes.size());
  }
  ~RequestPtr() { rtsp_release(&request); }
  rtsp* request = nullptr;
};

// A Content-Type header with nothing after its colon: the empty value was copied from a null
// pointer (undefined behaviour, caught by UBSan).
TEST(FuzzFindings, ContentTypeWithoutValue) {
  RequestPtr parsed(fixture("control-request-empty-content-type"));
  ASSERT_NE(parsed.request, nullptr);
  EXPECT_STREQ(parsed.request->method, "SETUP");
  EXPECT_STREQ(parsed.request->content_type, "");
  EXPECT_EQ(parsed.request->stream_type, 0u);
}

// A SETUP body whose model string holds NUL bytes: libplist's string reader asserted that the
// text's length equals strlen and aborted the whole process. The body is now refused before
// libplist sees it, and yields no keys at all.
TEST(FuzzFindings, ModelStringHoldingNulBytes) {
  RequestPtr parsed(fixture("control-request-model-with-nul"));
  ASSERT_NE(parsed.request, nullptr);
  EXPECT_STREQ(parsed.request->method, "SETUP");
  EXPECT_FALSE(parsed.request->model.has_value());
  EXPECT_EQ(parsed.request->timing_port, 0u);
}

// An instance named with bytes that are not UTF-8: libplist refused to write the GET /info list,
// and the reply went out without a body, so a sender could not learn the display. The input is
// the builder target's (a display choice, a 2-byte name length, the name, the model).
TEST(FuzzFindings, InstanceNameThatIsNotUtf8) {
  std::string input = fixture("reply-builders-name-not-utf8");
  ASSERT_GE(input.size(), 3u);
  air instance;
  std::string name = input.substr(3);
  std::memcpy(instance.name, name.data(), name.size());
  instance.width = 1920;
  instance.height = 1080;
  instance.fps = 60;
  char* bytes = nullptr;
  uint32_t length = 0;
  air_info_body(&instance, &bytes, &length);
  ASSERT_NE(bytes, nullptr);
  receiver_test::Plist info = receiver_test::from_binary(std::string(bytes, length));
  std::free(bytes);
  ASSERT_TRUE(info);
  // Each stray byte stands as U+FFFD; the rest of the name is kept.
  EXPECT_EQ(receiver_test::string_at(info.get(), "name"), "\xEF\xBF\xBDua\xEF\xBF\xBD vexiP/");
}

}  // namespace
