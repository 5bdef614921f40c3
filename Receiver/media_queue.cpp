#include "media_queue.h"

#include <cstdio>
#include <new>

#include "Log.h"

constexpr lumavex::Log kLog{"media_queue"};

namespace {

// What one queued packet costs besides its payload: the payload's zeroed padding, the buffer
// reference, the node and the allocator's overhead, rounded up. Counted so that a flood of tiny
// packets meets the byte bound as surely as a few large ones.
constexpr size_t kPacketOverhead = 384;

size_t accounted_bytes(const media_queue_node* node) {
  return static_cast<size_t>(node->packet.size) + kPacketOverhead;
}

bool is_key(const media_queue_node* node) { return (node->packet.flags & AV_PKT_FLAG_KEY) != 0; }

// Whether the queue passes a bound: its bytes, or the time from its oldest to its newest packet.
// Timestamps come from the wire and may be anything, so the difference is taken without overflow.
bool over_bounds(const media_queue* queue) {
  if (queue->bytes > queue->max_bytes) return true;
  if (!queue->head || queue->head == queue->tail) return false;
  int64_t span = 0;
  if (__builtin_sub_overflow(queue->tail->packet.pts, queue->head->packet.pts, &span)) {
    return queue->tail->packet.pts > queue->head->packet.pts;
  }
  return span > queue->max_span_us;
}

// Moves a node out of the queue's accounting onto the list of nodes to release.
void count_dropped(media_queue* queue, media_queue_node* node, media_queue_node** dropped) {
  queue->dropped_packets += 1;
  queue->dropped_bytes += static_cast<size_t>(node->packet.size);
  node->next = *dropped;
  *dropped = node;
}

media_queue_node* unlink_head(media_queue* queue) {
  media_queue_node* node = queue->head;
  queue->head = node->next;
  if (!queue->head) queue->tail = nullptr;
  queue->bytes -= accounted_bytes(node);
  return node;
}

// Appends `node`, or drops it while no key frame has been queued since the last drop; then drops
// the oldest packets up to the next key frame for as long as the queue passes a bound. True when
// `node` is still queued afterwards. The dropped nodes go onto *dropped, released by the caller
// outside the lock.
bool admit_locked(media_queue* queue, media_queue_node* node, media_queue_node** dropped) {
  if (queue->awaiting_key && !is_key(node)) {
    count_dropped(queue, node, dropped);
    return false;
  }
  queue->awaiting_key = false;
  if (queue->tail)
    queue->tail->next = node;
  else
    queue->head = node;
  queue->tail = node;
  queue->bytes += accounted_bytes(node);

  while (queue->head && over_bounds(queue)) {
    do {
      count_dropped(queue, unlink_head(queue), dropped);
    } while (queue->head && !is_key(queue->head));
  }
  // Dropping goes from the head, so the new node, the tail, goes last: only with everything.
  if (!queue->head) queue->awaiting_key = true;
  return queue->tail == node;
}

void release_nodes(media_queue_node* node) {
  while (node) {
    media_queue_node* next = node->next;
    av_packet_unref(&node->packet);
    delete node;
    node = next;
  }
}

// Ends the drop episode under way, if any: returns its counts (and zeroes them) for the caller
// to report outside the lock.
bool take_episode_locked(media_queue* queue, size_t* packets, size_t* bytes) {
  *packets = queue->dropped_packets;
  *bytes = queue->dropped_bytes;
  queue->dropped_packets = 0;
  queue->dropped_bytes = 0;
  return *packets > 0;
}

void report_episode(size_t packets, size_t bytes) {
  kLog("the host fell behind: dropped %zu packets (%zu bytes) up to the next key frame", packets, bytes);
}

}  // namespace

void media_queue_init(media_queue* queue) {
  std::lock_guard guard(queue->lock);
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->abort = false;
  queue->bytes = 0;
  queue->awaiting_key = false;
  queue->dropped_packets = 0;
  queue->dropped_bytes = 0;
}

int media_queue_push(media_queue* queue, AVPacket* packet) {
  // The node is allocated outside the lock: the lock covers only the link.
  auto* node = new (std::nothrow) media_queue_node{};
  if (!node) {
    av_packet_unref(packet);
    return 1;
  }
  av_packet_move_ref(&node->packet, packet);
  node->next = nullptr;

  media_queue_node* dropped = nullptr;
  bool queued;
  {
    std::lock_guard guard(queue->lock);
    queued = admit_locked(queue, node, &dropped);
    if (queued) queue->ready.notify_all();
  }
  release_nodes(dropped);
  return queued ? 0 : 1;
}

int media_queue_pop(media_queue* queue, AVPacket* packet) {
  return media_queue_pop_within(queue, packet, std::chrono::microseconds(0));
}

int media_queue_pop_within(media_queue* queue, AVPacket* packet, std::chrono::microseconds wait) {
  media_queue_node* node;
  size_t dropped_packets = 0, dropped_bytes = 0;
  bool episode_ended;
  {
    std::unique_lock guard(queue->lock);
    if (wait.count() > 0)
      queue->ready.wait_for(guard, wait, [queue] { return queue->abort || queue->head != nullptr; });
    if (queue->abort) return -1;
    if (!queue->head) return 1;
    node = unlink_head(queue);
    episode_ended = take_episode_locked(queue, &dropped_packets, &dropped_bytes);
  }
  if (episode_ended) report_episode(dropped_packets, dropped_bytes);
  av_packet_move_ref(packet, &node->packet);
  delete node;
  return 0;
}

void media_queue_clear(media_queue* queue) {
  media_queue_node* node;
  size_t dropped_packets = 0, dropped_bytes = 0;
  bool episode_ended;
  {
    std::lock_guard guard(queue->lock);
    node = queue->head;
    queue->head = nullptr;
    queue->tail = nullptr;
    queue->bytes = 0;
    episode_ended = take_episode_locked(queue, &dropped_packets, &dropped_bytes);
  }
  if (episode_ended) report_episode(dropped_packets, dropped_bytes);
  // The detached list is released outside the lock.
  release_nodes(node);
}

void media_queue_abort(media_queue* queue) {
  std::lock_guard guard(queue->lock);
  queue->abort = true;
  queue->ready.notify_all();
}

bool media_queue_aborted(media_queue* queue) {
  std::lock_guard guard(queue->lock);
  return queue->abort;
}

void media_queue_destroy(media_queue* queue) { media_queue_clear(queue); }
