// What the wire may cost the receiver: control bodies whose binary property lists describe huge or
// broken trees, measured before anything is built and answered like bodies that do not parse; and
// a sender that floods the mirroring connection while the host does not pull, held to the queue's
// bounds, with decoding restarting cleanly at a key frame once the host pulls again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "air.h"
#include "airplay.h"
#include "bplist_bounds.h"
#include "receiver_client.h"
#include "receiver_media_clips.h"
#include "receiver_mirror_packets.h"
#include "receiver_plist.h"

using namespace receiver_test;
using namespace lumavex::test;

namespace {

// Under the sanitizers freed memory is held in quarantine and every byte has shadow bytes, so the
// process's resident size says nothing about what the receiver keeps; the bounds on it are checked
// in the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// A SETUP body {streams: [inner], timingPort: 7011} around the objects already in `list`.
std::string setup_around(RawBplist& list, size_t inner) {
  size_t streams = list.array({inner});
  size_t streams_key = list.ascii("streams");
  size_t timing_key = list.ascii("timingPort");
  size_t timing = list.integer(7011);
  return list.finish(list.dictionary({streams_key, timing_key}, {streams, timing}));
}

// `levels` arrays, each holding its predecessor `fan_out` times, over one short string.
std::string shared_levels(int levels, int fan_out) {
  RawBplist list;
  size_t below = list.ascii("lol");
  for (int level = 0; level < levels; ++level) below = list.array(std::vector<size_t>(fan_out, below));
  return setup_around(list, below);
}

std::string nested(int levels) {
  RawBplist list;
  size_t below = list.ascii("bottom");
  for (int level = 0; level < levels; ++level) below = list.array({below});
  return setup_around(list, below);
}

std::string wide_string(size_t length, int references) {
  RawBplist list;
  size_t text = list.ascii(std::string(length, 'x'));
  return setup_around(list, list.array(std::vector<size_t>(references, text)));
}

std::string claims(uint8_t type, uint64_t count) {
  RawBplist list;
  return setup_around(list, list.add(RawBplist::marker(type, count)));
}

std::string trailer_edit(int at, uint64_t value) {
  RawBplist list;
  size_t key = list.ascii("model");
  size_t model = list.ascii("iPad6,7");
  return list.finish(list.dictionary({key}, {model}), [&](uint8_t* trailer) {
    for (int i = 0; i < 8; ++i) trailer[at + i] = static_cast<uint8_t>(value >> (56 - 8 * i));
  });
}

struct BodyCase {
  const char* what;
  std::string body;
  bplist_verdict verdict;
};

// Hostile bodies, each a few hundred bytes to a few KiB on the wire.
std::vector<BodyCase> hostile_bodies() {
  RawBplist self;
  size_t loop = self.array({0, 0});
  RawBplist dangling;
  size_t key = dangling.ascii("model");
  size_t dict = dangling.dictionary({key}, {200});
  return {
      {"shared objects ten levels deep (8^10 nodes)", shared_levels(10, 8), bplist_verdict::over_limit},
      {"shared objects forty levels deep", shared_levels(40, 8), bplist_verdict::over_limit},
      {"one 4 KiB string referenced 1,000 times", wide_string(4096, 1000), bplist_verdict::over_limit},
      {"900 levels of nesting", nested(900), bplist_verdict::over_limit},
      {"an array claiming 2^60 elements", claims(0xA, uint64_t{1} << 60), bplist_verdict::malformed},
      {"a dictionary claiming 2^62 entries", claims(0xD, uint64_t{1} << 62), bplist_verdict::malformed},
      {"a string claiming 2^62 bytes", claims(0x5, uint64_t{1} << 62), bplist_verdict::malformed},
      {"a UTF-16 string claiming 2^63 units", claims(0x6, uint64_t{1} << 63), bplist_verdict::malformed},
      {"an object count of 2^60", trailer_edit(8, uint64_t{1} << 60), bplist_verdict::malformed},
      {"a top object past the last", trailer_edit(16, 1000), bplist_verdict::malformed},
      {"an offset table past the end", trailer_edit(24, uint64_t{1} << 33), bplist_verdict::malformed},
      {"a reference to object 200 of 2", dangling.finish(dict), bplist_verdict::malformed},
      {"an array that holds itself", self.finish(loop), bplist_verdict::malformed},
  };
}

TEST(BplistBounds, MeasuresTheExpansionBeforeAnythingIsBuilt) {
  std::vector<BodyCase> cases = hostile_bodies();
  // What real senders send, and the edges of each limit.
  cases.push_back({"an ordinary SETUP body", setup_body(7011, 110, "iPhone10,6"), bplist_verdict::fits});
  cases.push_back({"nesting at the limit", nested(14), bplist_verdict::fits});  // + streams + top = 16
  cases.push_back({"nesting one past the limit", nested(15), bplist_verdict::over_limit});
  // Top dictionary (1) + 2 keys + integer + streams array (1) + the array (1) + N shared strings.
  cases.push_back({"objects at the limit", wide_string(1, 1024 - 6), bplist_verdict::fits});
  cases.push_back({"objects one past the limit", wide_string(1, 1024 - 5), bplist_verdict::over_limit});
  cases.push_back({"not a property list", "bplist0x and then some bytes that are no trailer",
                   bplist_verdict::malformed});
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = reinterpret_cast<const uint8_t*>(c.body.data());
    bplist_measure measure = bplist_measure_bounds(bytes, c.body.size(), BPLIST_REQUEST_LIMITS);
    EXPECT_EQ(measure.verdict, c.verdict) << measure.reason;
  }
}

// Each hostile body in a SETUP is answered as a body that does not parse (no stream named: a
// reply with no body), quickly and without the process growing, with one line when a limit was
// passed; and the connection goes on serving.
TEST(HostileControlBodies, AnsweredQuicklyWithinMemoryAndTheConnectionGoesOn) {
  Receiver receiver("Lumavex Bounds");
  RtspClient client(receiver.wait_port());
  ASSERT_GE(client.fd(), 0);
  long baseline_kib = status_kib("VmRSS");
  int32_t cseq = 100;
  for (const BodyCase& c : hostile_bodies()) {
    SCOPED_TRACE(c.what);
    ASSERT_LT(c.body.size(), 7000u);
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send_request("SETUP", "rtsp://127.0.0.1/1", ++cseq, c.body));
    auto reply = client.read_reply();
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->cseq(), cseq);
    EXPECT_EQ(reply->field("Content-Length"), "0");
    EXPECT_EQ(air_mirroring(receiver.get()), 0);
    // Generous for a shared machine; the unbounded reader took minutes and gigabytes here.
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    size_t refusals = 0;
    for (size_t at = lines.find("refused"); at != std::string::npos; at = lines.find("refused", at + 1)) ++refusals;
    EXPECT_EQ(refusals, c.verdict == bplist_verdict::over_limit ? 1u : 0u) << lines;
    if (kMemoryIsMeasurable) {
      EXPECT_LT(status_kib("VmHWM") - baseline_kib, 32 * 1024);
    }

    ASSERT_TRUE(client.send_request("OPTIONS", "*", ++cseq));
    auto next = client.read_reply();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->cseq(), cseq);
  }
  // An ordinary SETUP after them all still starts the mirroring side.
  ASSERT_TRUE(client.send_request("SETUP", "rtsp://127.0.0.1/1", ++cseq, setup_body(std::nullopt, 110)));
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->field("Content-Length"), "0");
  EXPECT_EQ(air_mirroring(receiver.get()), 1);
}

class MirrorFlood : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A key frame every ten pictures.
    clip_ = new Clip(load_clip(make_clip(temporary_folder(), "gop10", {.width = 96, .height = 64, .fps = 10, .frames = 60})));
  }
  static void TearDownTestSuite() {
    delete clip_;
    clip_ = nullptr;
  }
  static Clip* clip_;
};
Clip* MirrorFlood::clip_ = nullptr;

// The access unit with a filler NAL unit of `padding` bytes after its pictures: decoded exactly
// as the unit alone, but as large as a sender may make it.
std::vector<uint8_t> padded(const std::vector<uint8_t>& unit, size_t padding) {
  std::vector<uint8_t> bytes = unit;
  if (padding < 2) return bytes;
  uint32_t length = static_cast<uint32_t>(padding);
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(length >> shift));
  bytes.push_back(0x0C);  // filler data
  bytes.insert(bytes.end(), padding - 2, 0xFF);
  bytes.push_back(0x80);
  return bytes;
}

// A sender floods the connection with valid video while nothing pulls. The queue stays within its
// bound (two seconds of video, or 64 MiB, whichever comes first) and says so once; when the host
// pulls again, the first picture is a key frame's, and every later one is the sender's own.
TEST_F(MirrorFlood, QueueStaysBoundedAndDecodingRestartsAtAKeyFrame) {
  struct Case {
    const char* what;
    size_t padding;    // bytes of filler per access unit
    uint64_t step_us;  // between timestamps
    size_t units;      // sent while nothing pulls
    size_t most_queued;  // pictures the bound leaves at most (a key frame's run included)
  };
  const Case cases[] = {
      {"eight seconds of small pictures", 0, 33'333, 240, 61},
      {"200 MiB of pictures a millisecond apart", 1 << 20, 1'000, 200, 64},
  };
  const Clip& clip = *clip_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    long baseline_kib = status_kib("VmRSS");
    airplay* record = airplay_start(htonl(INADDR_LOOPBACK));
    ASSERT_NE(record, nullptr);
    int fd = connect_data(airplay_data_port(record));
    ASSERT_GE(fd, 0);
    constexpr uint64_t kBaseUs = 993'612'000'000;
    ASSERT_TRUE(send_bytes(fd, mirror_packet(1, clip.configuration, ntp_from_us(kBaseUs))));
    for (size_t i = 0; i < c.units; ++i) {
      auto unit = padded(clip.packets[i % clip.packets.size()], c.padding);
      ASSERT_TRUE(send_bytes(fd, mirror_packet(0, unit, ntp_from_us(kBaseUs + i * c.step_us))));
    }
    ASSERT_TRUE(wait_read_by_receiver(fd));
    if (kMemoryIsMeasurable) {
      // 64 MiB of queue, a payload being read and the decoder; the stream itself is far larger.
      EXPECT_LT(status_kib("VmHWM") - baseline_kib, 100 * 1024);
    }

    testing::internal::CaptureStderr();
    Pulls pulls = pull_pictures(record, c.units, false, true);
    std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pulls.errors, 0);
    ASSERT_FALSE(pulls.md5.empty());
    EXPECT_LE(pulls.md5.size(), c.most_queued);
    // The first picture is a key frame's, and from there on they follow the sender's order.
    size_t first = static_cast<size_t>(pulls.pts[0] / static_cast<int64_t>(c.step_us));
    EXPECT_TRUE(clip.keyframes[first % clip.packets.size()]) << "first picture " << first;
    for (size_t k = 0; k < pulls.md5.size(); ++k) {
      size_t index = static_cast<size_t>(pulls.pts[k] / static_cast<int64_t>(c.step_us));
      EXPECT_EQ(index, first + k);
      EXPECT_EQ(pulls.md5[k], clip.md5[index % clip.packets.size()]) << "picture " << index;
    }
    size_t reports = 0;
    for (size_t at = lines.find("fell behind"); at != std::string::npos; at = lines.find("fell behind", at + 1))
      ++reports;
    EXPECT_EQ(reports, 1u) << lines;
    close(fd);
    airplay_stop(&record);
  }
}

}  // namespace
