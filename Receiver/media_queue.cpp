#include "media_queue.h"

#include <new>

void media_queue_init(media_queue* queue) {
  std::lock_guard guard(queue->lock);
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->abort = false;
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

  std::lock_guard guard(queue->lock);
  if (queue->tail)
    queue->tail->next = node;
  else
    queue->head = node;
  queue->tail = node;
  return 0;
}

int media_queue_pop(media_queue* queue, AVPacket* packet) {
  media_queue_node* node;
  {
    std::lock_guard guard(queue->lock);
    if (queue->abort) return -1;
    node = queue->head;
    if (!node) return 1;
    queue->head = node->next;
    if (!queue->head) queue->tail = nullptr;
  }
  av_packet_move_ref(packet, &node->packet);
  delete node;
  return 0;
}

void media_queue_clear(media_queue* queue) {
  media_queue_node* node;
  {
    std::lock_guard guard(queue->lock);
    node = queue->head;
    queue->head = nullptr;
    queue->tail = nullptr;
  }
  // The detached list is released outside the lock.
  while (node) {
    media_queue_node* next = node->next;
    av_packet_unref(&node->packet);
    delete node;
    node = next;
  }
}

void media_queue_abort(media_queue* queue) {
  std::lock_guard guard(queue->lock);
  queue->abort = true;
}

bool media_queue_aborted(media_queue* queue) {
  std::lock_guard guard(queue->lock);
  return queue->abort;
}

void media_queue_destroy(media_queue* queue) { media_queue_clear(queue); }
