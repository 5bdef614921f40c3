// The `air` record behind the host's opaque pointer. Internal to the receiver: only the receiver's
// own sources include it (the instance, the control thread, its handlers and the timing thread).
//
// Locks, in the one order they may be taken: `lock` (the instance lock), then the mirroring
// record's own lock (inside airplay_pull / airplay_stop), then the decoder queue's lock.
// `socket_lock` is a leaf: nothing else is taken while it is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "air.h"

struct airplay;
struct airtunes;
struct dnssd;

inline constexpr int32_t AIR_STATE_RUNNING = 1;
inline constexpr int32_t AIR_STATE_STOPPED = 2;

struct air {
  // 1 running, 2 stopped; never returns to 1. Written by the host (air_destroy) and the control
  // thread, read afresh by every loop of the control and timing threads.
  std::atomic<int32_t> state{0};
  struct dnssd* dnssd = nullptr;
  uint8_t hwaddr[6] = {};
  char name[AIR_NAME_MAX + 1] = {};
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  // Replaced or cleared only by the control thread and by air_destroy after the control thread
  // has ended.
  struct airtunes* airtunes = nullptr;
  // Guarded by `lock` whenever it is replaced or cleared, and for every host call that uses it.
  struct airplay* airplay = nullptr;
  std::thread serve_thread;
  uint16_t port = 0;  // control port; control thread only
  // Guarded by socket_lock: published and closed under it, so that a stop always finds the socket
  // it must shut down, and never one that was already closed and whose number was reused.
  int listen_fd = -1;
  int conn_fd = -1;
  uint32_t peer_addr = 0;  // network byte order
  std::thread timing_thread;
  std::atomic<uint16_t> timing_port{0};
  uint16_t peer_timing_port = 0;
  int timing_fd = -1;  // guarded by socket_lock
  std::optional<std::string> model;  // control thread only

  // The control port once the socket listens (0 before): what air_control_port reports.
  std::atomic<uint16_t> listening_port{0};
  // Set when the route callback was told that a mirroring stream started; control thread only.
  bool route_up = false;
  // The host's route callback and its context, fixed at creation.
  air_route_callback route = nullptr;
  void* route_context = nullptr;

  std::mutex lock;         // the instance lock: `airplay` against the host's pulls
  std::mutex socket_lock;  // socket publication against the stop's wake-up, and `wake`
  // Signalled under socket_lock when `state` leaves 1 and when `timing_port` is bound.
  std::condition_variable wake;
};

// Sets `state` to 2 and wakes every blocked call of the instance's threads: the accept, the
// control receive, the timing thread's datagram receive and pause, and the SETUP wait for the
// timing port. Shutting a socket down (rather than closing it) keeps its number reserved until
// its owner closes it, and a shut-down socket fails every later call too, so a thread that has
// not yet reached its blocking call cannot miss the stop.
void air_stop_and_wake(air* instance);

// Tells the host's route callback, if any. Control thread only, holding no receiver lock.
inline void air_route_changed(air* instance, air_route_event event) {
  if (instance->route) instance->route(event, instance->route_context);
}
