// parse_plist: one request's bytes into an rtsp record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "receiver_plist.h"
#include "rtsp.h"

using namespace receiver_test;

namespace {

struct RtspDeleter {
  void operator()(rtsp* request) const { rtsp_release(&request); }
};

// Parses `bytes` the way the control thread does: from a buffer with a zero after them.
std::unique_ptr<rtsp, RtspDeleter> parse(const std::string& bytes) {
  // Copies the bytes and appends a zero, but passes only the original length, so parse_plist sees
  // exactly the request bytes while a terminator still follows them, as in the control thread's
  // buffer.
  std::string buffer = bytes;
  buffer.push_back('\0');
  return std::unique_ptr<rtsp, RtspDeleter>(parse_plist(buffer.data(), bytes.size()));
}

// Builds a request whose Content-Length is `claimed_length` rather than the body's real size, so
// cases can claim more or fewer bytes than actually follow the blank line.
std::string with_plist(const std::string& head, const std::string& body, size_t claimed_length) {
  return head + "Content-Type: application/x-apple-binary-plist\r\nContent-Length: " +
         std::to_string(claimed_length) + "\r\n\r\n" + body;
}

// One header case with the fields the parser is expected to fill; a null `uri` marks the
// overlong-URI row, which is checked separately below.
struct HeaderCase {
  const char* what;
  std::string request;
  const char* method;
  const char* uri;
  int32_t cseq;
  int32_t content_length;
  const char* content_type;
};

// Traced from the rows: a leading space gives an empty method and the next word as URI; a repeated
// header keeps its last value; bare line feeds also end lines; and an oversized Content-Length
// clamps to INT32_MAX instead of wrapping.
TEST(ParseRequest, RequestLineAndHeaders) {
  const HeaderCase cases[] = {
      {"plain", "SETUP rtsp://1.2.3.4/1 RTSP/1.0\r\nCSeq: 4\r\nContent-Length: 0\r\n\r\n", "SETUP",
       "rtsp://1.2.3.4/1", 4, 0, ""},
      {"lower-case names", "GET /info RTSP/1.0\r\ncseq: 9\r\ncontent-length: 12\r\ncontent-type: text/x\r\n\r\n",
       "GET", "/info", 9, 12, "text/x"},
      {"upper-case names", "GET /info RTSP/1.0\r\nCSEQ: 10\r\nCONTENT-TYPE:\t  text/y\r\n\r\n", "GET", "/info", 10,
       0, "text/y"},
      {"no CSeq", "OPTIONS * RTSP/1.0\r\n\r\n", "OPTIONS", "*", 0, 0, ""},
      {"repeated header keeps the last", "FLUSH * RTSP/1.0\r\nCSeq: 1\r\nCSeq: 2\r\n\r\n", "FLUSH", "*", 2, 0, ""},
      {"leading space: empty method", " OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n", "", "OPTIONS", 3, 0, ""},
      {"no spaces at all", "OPTIONS", "OPTIONS", "", 0, 0, ""},
      {"bare line feeds", "RECORD * RTSP/1.0\nCSeq: 5\n", "RECORD", "*", 5, 0, ""},
      {"huge Content-Length clamps", "SET_PARAMETER * RTSP/1.0\r\nContent-Length: 99999999999999\r\n\r\n",
       "SET_PARAMETER", "*", 0, INT32_MAX, ""},
      {"long method and URI are cut", std::string(40, 'M') + " /" + std::string(200, 'u') + " RTSP/1.0\r\n\r\n",
       "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", nullptr, 0, 0, ""},
      {"long content type is cut",
       "POST /feedback RTSP/1.0\r\nContent-Type: " + std::string(100, 't') + "\r\n\r\n", "POST", "/feedback", 0, 0,
       "ttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttt"},
  };
  for (const HeaderCase& row : cases) {
    SCOPED_TRACE(row.what);
    auto request = parse(row.request);
    ASSERT_TRUE(request);
    EXPECT_STREQ(request->method, row.method);
    // The overlong URI row sends "/" plus 200 'u's and expects it cut to "/" plus 126 'u's, 127
    // characters in all.
    if (row.uri) {
      EXPECT_STREQ(request->uri, row.uri);
    } else {
      EXPECT_EQ(std::string(request->uri), "/" + std::string(126, 'u'));
    }
    EXPECT_EQ(request->cseq, row.cseq);
    EXPECT_EQ(request->content_length, row.content_length);
    EXPECT_STREQ(request->content_type, row.content_type);
  }
}

// Expected fields taken from a SETUP body; zero means the parser left the field unset.
struct BodyCase {
  const char* what;
  std::string request;
  uint32_t timing_port;
  uint32_t stream_type;
  const char* model;  // null: none
};

TEST(ParseRequest, BinaryPropertyListBody) {
  const std::string head = "SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 2\r\n";
  // timingPort 0x12345 does not fit 16 bits on purpose, and the body also names stream type 110
  // and a model.
  const std::string full = setup_body(0x12345, 110, "iPad6,8");
  const std::string timing_only = setup_body(7010, std::nullopt);
  // Traced from the rows: a body cut in half but claiming full length yields nothing, while a
  // Content-Length larger than what arrived still parses what is present. A claimed length of 0, a
  // non-plist content type, a broken plist or a non-dictionary root all leave every field at zero
  // or null.
  const BodyCase cases[] = {
      {"all keys; timingPort keeps its low 16 bits", with_plist(head, full, full.size()), 0x2345, 110, "iPad6,8"},
      {"timing only", with_plist(head, timing_only, timing_only.size()), 7010, 0, nullptr},
      {"cut short: the list does not read", with_plist(head, full.substr(0, full.size() / 2), full.size()), 0, 0,
       nullptr},
      {"Content-Length larger than what arrived", with_plist(head, full, full.size() + 5000), 0x2345, 110,
       "iPad6,8"},
      {"Content-Length 0: not read", with_plist(head, full, 0), 0, 0, nullptr},
      {"not a property list", with_plist(head, "bplist00 but no more", 20), 0, 0, nullptr},
      {"another content type",
       head + "Content-Type: text/plain\r\nContent-Length: " + std::to_string(full.size()) + "\r\n\r\n" + full, 0, 0,
       nullptr},
      {"a list that is not a dictionary",
       with_plist(head, to_binary(Plist(plist_new_array()).get()), to_binary(Plist(plist_new_array()).get()).size()),
       0, 0, nullptr},
  };
  for (const BodyCase& row : cases) {
    SCOPED_TRACE(row.what);
    auto request = parse(row.request);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->timing_port, row.timing_port);
    EXPECT_EQ(request->stream_type, row.stream_type);
    if (row.model) {
      EXPECT_EQ(request->model, row.model);
    } else {
      EXPECT_FALSE(request->model);
    }
  }
}

// Each key carries a value of another type (a string port, a dictionary for "streams", a number
// for "model"); the parser ignores all three instead of converting them.
TEST(ParseRequest, KeysOfTheWrongTypeAreIgnored) {
  Plist root(plist_new_dict());
  plist_dict_set_item(root.get(), "timingPort", plist_new_string("7000"));
  plist_dict_set_item(root.get(), "streams", plist_new_dict());
  plist_dict_set_item(root.get(), "model", plist_new_uint(6));
  std::string body = to_binary(root.get());
  auto request = parse(with_plist("SETUP * RTSP/1.0\r\n", body, body.size()));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->timing_port, 0u);
  EXPECT_EQ(request->stream_type, 0u);
  EXPECT_FALSE(request->model);
}

TEST(ParseRequest, BodyIsWhatFollowsTheBlankLine) {
  // The body runs from the blank line to the end of the bytes, so text that looks like a second
  // request stays part of this body.
  auto request = parse("SET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\n\r\nvolume: 1\r\nOPTIONS * RTSP/1.0\r\n");
  ASSERT_TRUE(request);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->body), request->body_length),
            "volume: 1\r\nOPTIONS * RTSP/1.0\r\n");
}

TEST(ParseRequest, RequestOfTheFullSize) {
  std::string head = "SET_PARAMETER * RTSP/1.0\r\nCSeq: 6\r\n\r\n";
  // Fills the request to exactly RTSP_REQUEST_MAX bytes, so a buffer at its full size must still
  // parse and give the whole remainder as the body.
  std::string bytes = head + std::string(RTSP_REQUEST_MAX - head.size(), 'b');
  auto request = parse(bytes);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->cseq, 6);
  EXPECT_EQ(request->body_length, RTSP_REQUEST_MAX - head.size());
}

}  // namespace
