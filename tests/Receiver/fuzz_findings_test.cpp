// Inputs the fuzz targets (fuzz/) found to crash or misbehave, kept as fixtures
// (tests/fixtures/fuzz/) and replayed through the code that failed on them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace
