// media_queue: the FIFO of compressed packets between the mirroring reader (push) and the host's
// frame pull (pop). Push and pop may run on different threads; init/destroy belong to the decoder
// that owns the queue.
//
// The queue is bounded by bytes and by the time it spans (MEDIA_QUEUE_MAX_BYTES or
// MEDIA_QUEUE_MAX_SPAN_US of video, whichever comes first), since the sender decides how much
// arrives and a host that stops pulling must not let it take the machine's memory. When a push
// passes a bound, the oldest packets are dropped up to the next key frame (AV_PKT_FLAG_KEY), so
// that decoding restarts cleanly there; until a key frame is queued, further packets are dropped
// too. One line is written per drop episode, when it ends (the host pulls again) or the queue is
// cleared. A host that keeps up never sees any of it.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <mutex>

inline constexpr size_t MEDIA_QUEUE_MAX_BYTES = size_t{64} << 20;
inline constexpr int64_t MEDIA_QUEUE_MAX_SPAN_US = 2'000'000;

struct media_queue_node {
  AVPacket packet;  // owned; moved in by push, moved out by pop
  media_queue_node* next;
};

// Lock order of the receiver: instance lock, then airplay record lock, then this queue's lock.
// The lock is held only for the list operation itself.
struct media_queue {
  media_queue_node* head = nullptr;  // oldest packet, null when empty; guarded by lock
  media_queue_node* tail = nullptr;  // newest packet, null when empty; guarded by lock
  bool abort = false;                // once set, nothing more is handed out; guarded by lock
  // The bounds; tests may lower them before the first push.
  size_t max_bytes = MEDIA_QUEUE_MAX_BYTES;
  int64_t max_span_us = MEDIA_QUEUE_MAX_SPAN_US;
  size_t bytes = 0;             // queued payloads and their bookkeeping; guarded by lock
  bool awaiting_key = false;    // packets were dropped and no key frame has been queued since
  size_t dropped_packets = 0;   // in the current drop episode; guarded by lock
  size_t dropped_bytes = 0;     // in the current drop episode; guarded by lock
  std::mutex lock;
  std::condition_variable ready;  // signalled under lock when a packet is queued and at the abort
};

void media_queue_init(media_queue* queue);

// Moves *packet into a new node at the tail (packet is left blank). 0 when queued; 1 when it was
// not (no node could be allocated, or it was dropped to keep the queue within its bounds), in
// which case the packet is released. Queuing continues after an abort: the packets are released
// by clear/destroy.
int media_queue_push(media_queue* queue, AVPacket* packet);

// Never blocks. 0: the oldest packet was moved into *packet (the caller releases it); 1: the
// queue is empty; -1: the queue is aborted (queued packets stay until clear/destroy). A pop ends
// the current drop episode, if any, and writes its line.
int media_queue_pop(media_queue* queue, AVPacket* packet);

// As media_queue_pop, but an empty queue is waited on for up to `wait`: a packet queued (or the
// abort) meanwhile wakes the caller at once. 1 only when the wait passed with nothing queued.
int media_queue_pop_within(media_queue* queue, AVPacket* packet, std::chrono::microseconds wait);

// Releases every queued packet and empties the list; the abort flag is kept.
void media_queue_clear(media_queue* queue);

// Sets the abort flag for good.
void media_queue_abort(media_queue* queue);

// True once the abort flag is set (a look without taking anything).
bool media_queue_aborted(media_queue* queue);

// Clears the queue; the queue must not be used afterwards.
void media_queue_destroy(media_queue* queue);
