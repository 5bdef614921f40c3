// media_queue: the unbounded FIFO of compressed packets between the mirroring reader (push) and
// the host's frame pull (pop). Push and pop may run on different threads; init/destroy belong to
// the decoder that owns the queue.
#pragma once

extern "C" {
#include <libavcodec/packet.h>
}

#include <mutex>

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
  std::mutex lock;
};

void media_queue_init(media_queue* queue);

// Moves *packet into a new node at the tail (packet is left blank). 0 when queued; 1 when no node
// could be allocated, in which case the packet is released. Queuing continues after an abort: the
// packets are released by clear/destroy.
int media_queue_push(media_queue* queue, AVPacket* packet);

// Never blocks. 0: the oldest packet was moved into *packet (the caller releases it); 1: the
// queue is empty; -1: the queue is aborted (queued packets stay until clear/destroy).
int media_queue_pop(media_queue* queue, AVPacket* packet);

// Releases every queued packet and empties the list; the abort flag is kept.
void media_queue_clear(media_queue* queue);

// Sets the abort flag for good.
void media_queue_abort(media_queue* queue);

// True once the abort flag is set (a look without taking anything).
bool media_queue_aborted(media_queue* queue);

// Clears the queue; the queue must not be used afterwards.
void media_queue_destroy(media_queue* queue);
