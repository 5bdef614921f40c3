// The packet queue between the mirroring reader and the host's pull.
#include "media_queue.h"

#include <gtest/gtest.h>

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
