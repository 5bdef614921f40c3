// The packet queue between the mirroring reader and the host's pull.
#include "media_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// A packet whose only content is its position, carried in pts.
AVPacket* numbered_packet(int64_t number) {
  AVPacket* packet = av_packet_alloc();
  av_new_packet(packet, 16);
  packet->pts = number;
  return packet;
}

void push_numbers(media_queue* queue, int64_t first, int64_t count) {
  for (int64_t n = first; n < first + count; ++n) {
    AVPacket* packet = numbered_packet(n);
    EXPECT_EQ(media_queue_push(queue, packet), 0);
    EXPECT_EQ(packet->data, nullptr);  // the contents moved into the queue
    av_packet_free(&packet);
  }
}

// Pops until the queue says something other than 0; returns the numbers and that last result.
std::pair<std::vector<int64_t>, int> pop_all(media_queue* queue) {
  std::vector<int64_t> numbers;
  AVPacket packet{};
  int result;
  while ((result = media_queue_pop(queue, &packet)) == 0) {
    numbers.push_back(packet.pts);
    av_packet_unref(&packet);
  }
  return {numbers, result};
}

TEST(MediaQueueTest, HandsOutOldestFirstAndSaysWhenEmpty) {
  media_queue queue;
  media_queue_init(&queue);
  EXPECT_EQ(pop_all(&queue).second, 1);
  push_numbers(&queue, 0, 3);
  EXPECT_EQ(pop_all(&queue), (std::pair<std::vector<int64_t>, int>{{0, 1, 2}, 1}));
  // The tail is reset with the last node: later pushes are found again.
  push_numbers(&queue, 3, 2);
  EXPECT_EQ(pop_all(&queue), (std::pair<std::vector<int64_t>, int>{{3, 4}, 1}));
  media_queue_destroy(&queue);
}

TEST(MediaQueueTest, AbortStopsHandingOutAndClearEmpties) {
  media_queue queue;
  media_queue_init(&queue);
  push_numbers(&queue, 0, 3);
  media_queue_abort(&queue);
  EXPECT_EQ(pop_all(&queue).second, -1);
  media_queue_clear(&queue);  // releases the three packets (checked by the leak sanitizer)
  EXPECT_EQ(queue.head, nullptr);
  EXPECT_EQ(queue.tail, nullptr);
  EXPECT_EQ(pop_all(&queue).second, -1);  // the flag outlives a clear
  media_queue_destroy(&queue);
}

// A host waiting on an empty queue is woken by what ends the wait, not by the wait running out:
// the waits here are far longer than the test may take.
TEST(MediaQueueTest, AWaitingPopIsWokenByAPushOrTheAbort) {
  const struct {
    const char* name;
    void (*wake)(media_queue*);
    int expected;
  } cases[] = {
      {"a packet", [](media_queue* queue) { push_numbers(queue, 7, 1); }, 0},
      {"the abort", [](media_queue* queue) { media_queue_abort(queue); }, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    media_queue queue;
    media_queue_init(&queue);
    std::thread waker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.wake(&queue);
    });
    AVPacket packet{};
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(media_queue_pop_within(&queue, &packet, std::chrono::minutes(10)), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::minutes(5));
    if (c.expected == 0) EXPECT_EQ(packet.pts, 7);
    av_packet_unref(&packet);
    waker.join();
    media_queue_destroy(&queue);
  }
}

// One pushing and one popping thread, as the reader and the host: nothing lost, order kept.
TEST(MediaQueueTest, ConcurrentPushAndPopKeepOrder) {
  media_queue queue;
  media_queue_init(&queue);
  constexpr int64_t kCount = 20000;
  std::thread pusher([&] { push_numbers(&queue, 0, kCount); });
  std::vector<int64_t> seen;
  AVPacket packet{};
  while (static_cast<int64_t>(seen.size()) < kCount) {
    if (media_queue_pop(&queue, &packet) == 0) {
      seen.push_back(packet.pts);
      av_packet_unref(&packet);
    } else {
      std::this_thread::yield();
    }
  }
  pusher.join();
  for (int64_t i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], i);
  media_queue_destroy(&queue);
}

}  // namespace

namespace {

// A packet of `size` bytes with time `us`, a key frame or not; its time also names it.
int push_timed(media_queue* queue, int64_t us, bool key, int size = 16) {
  AVPacket* packet = av_packet_alloc();
  av_new_packet(packet, size);
  packet->pts = us;
  if (key) packet->flags |= AV_PKT_FLAG_KEY;
  int result = media_queue_push(queue, packet);
  av_packet_free(&packet);
  return result;
}

}  // namespace

// Past a bound the oldest packets go, up to the next key frame, and until a key frame comes
// nothing else is queued; one line tells of each episode, when the host pulls again.
TEST(MediaQueueTest, BoundedByTimeAndBytesDroppingUpToTheNextKeyFrame) {
  struct Push {
    int64_t us;
    bool key;
    int expected;  // push result: 0 queued, 1 dropped
  };
  struct Case {
    const char* what;
    size_t max_bytes;
    int64_t max_span_us;
    std::vector<Push> pushes;
    std::vector<int64_t> left;  // what the host then pulls, by time
  };
  const Case cases[] = {
      {"within both bounds", 1 << 20, 100, {{0, true, 0}, {50, false, 0}, {100, false, 0}}, {0, 50, 100}},
      {"time: the first group goes when the span passes",
       1 << 20,
       100,
       {{0, true, 0}, {40, false, 0}, {80, true, 0}, {101, false, 0}},
       {80, 101}},
      {"time: a span without a later key frame empties the queue, and waits for one",
       1 << 20,
       100,
       {{0, true, 0}, {60, false, 0}, {120, false, 1}, {130, false, 1}, {140, true, 0}, {150, false, 0}},
       {140, 150}},
      // Each 16-byte packet is counted with its bookkeeping (a few hundred bytes): four fit.
      {"bytes: the oldest group goes when a fifth packet comes",
       4 * 400,
       1'000'000,
       {{0, true, 0}, {1, false, 0}, {2, true, 0}, {3, false, 0}, {4, false, 0}},
       {2, 3, 4}},
      {"timestamps that overflow a difference count as past the bound",
       1 << 20,
       100,
       {{INT64_MIN, true, 0}, {INT64_MAX, true, 0}},
       {INT64_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    media_queue queue;
    media_queue_init(&queue);
    queue.max_bytes = c.max_bytes;
    queue.max_span_us = c.max_span_us;
    for (const Push& push : c.pushes) EXPECT_EQ(push_timed(&queue, push.us, push.key), push.expected) << push.us;
    testing::internal::CaptureStderr();
    auto [left, result] = pop_all(&queue);
    std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(left, c.left);
    bool dropped = c.left.size() < c.pushes.size();
    EXPECT_EQ(lines.find("fell behind") != std::string::npos, dropped) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), dropped ? 1 : 0) << lines;
    media_queue_destroy(&queue);
  }
}

// A host that keeps up never meets the bounds, however long the stream.
TEST(MediaQueueTest, AHostThatKeepsUpLosesNothing) {
  media_queue queue;
  media_queue_init(&queue);
  queue.max_span_us = 100;
  testing::internal::CaptureStderr();
  for (int64_t us = 0; us < 10'000; us += 10) {
    ASSERT_EQ(push_timed(&queue, us, us % 1000 == 0), 0);
    AVPacket packet{};
    ASSERT_EQ(media_queue_pop(&queue, &packet), 0);
    EXPECT_EQ(packet.pts, us);
    av_packet_unref(&packet);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  media_queue_destroy(&queue);
}
