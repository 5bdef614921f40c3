/*
 * Creates and tears down a receiver instance and hands its decoded output to callers on other
 * threads. air_create checks its arguments and sets up the FFmpeg network layer once per process.
 * It then opens a DNS-SD handle and runs air_serve on its own thread. air_destroy stops and joins
 * that thread before it closes sockets and releases the audio and mirroring sides. socket_lock
 * covers the descriptors while they are shut down. lock covers the airplay pointer, so frame pulls
 * and airplay_stop never overlap.
 */
#include "air.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#include "air_instance.h"
#include "air_serve.h"
#include "airplay.h"
#include "airtunes.h"
#include "dnssd.h"
#include "Log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

constexpr lumavex::Log kLog{"air"};

namespace {

// Closes only a non-negative descriptor and always leaves -1, so a second call closes nothing.
void close_if_open(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

// The state is stored before any socket is shut down, so it already reads stopped when a blocked
// thread wakes. The sockets are only shut down, not closed, so their descriptors stay valid until
// air_destroy closes them after the join.
void air_stop_and_wake(air* instance) {
  std::lock_guard guard(instance->socket_lock);
  instance->state.store(AIR_STATE_STOPPED);
  if (instance->listen_fd >= 0) shutdown(instance->listen_fd, SHUT_RDWR);
  if (instance->conn_fd >= 0) shutdown(instance->conn_fd, SHUT_RDWR);
  // A datagram socket has no connection, but shutting it down still ends a blocked receive.
  if (instance->timing_fd >= 0) shutdown(instance->timing_fd, SHUT_RDWR);
  instance->wake.notify_all();
}

air* air_create(const uint8_t hwaddr[6], const char* name, int32_t width, int32_t height, int32_t fps,
                air_route_callback route, void* route_context) {
  // A null address or name, or a name longer than AIR_NAME_MAX, gives null before anything is
  // allocated.
  if (!hwaddr || !name || std::strlen(name) > static_cast<size_t>(AIR_NAME_MAX)) return nullptr;

  // FFmpeg 5 registers its codecs by itself; the network layer is set up once per process.
  static std::once_flag media_once;
  std::call_once(media_once, [] { avformat_network_init(); });
  // Unlike the network setup, the log level is set on every call.
  av_log_set_level(AV_LOG_ERROR);

  air* instance = new (std::nothrow) air{};
  if (!instance) return nullptr;
  // Set before the thread starts, so air_serve sees the running state from its first check.
  instance->state.store(AIR_STATE_RUNNING);
  instance->dnssd = dnssd_create();
  if (!instance->dnssd) {
    delete instance;
    return nullptr;
  }
  std::memcpy(instance->hwaddr, hwaddr, 6);
  std::strcpy(instance->name, name);
  instance->width = width;
  instance->height = height;
  instance->fps = fps;
  instance->route = route;
  instance->route_context = route_context;

  try {
    // If the thread cannot start, no thread exists to join: the DNS-SD handle and the instance are
    // released and null is returned.
    instance->serve_thread = std::thread(air_serve, instance);
  } catch (const std::system_error& error) {
    kLog("could not start the control thread: %s", error.what());
    dnssd_destroy(&instance->dnssd);
    delete instance;
    return nullptr;
  }
  return instance;
}

int air_running(air* instance) {
  // A null instance counts as not running.
  return instance && instance->state.load() == AIR_STATE_RUNNING ? 1 : 0;
}

int air_mirroring(air* instance) {
  if (!instance) return 0;
  std::lock_guard guard(instance->lock);
  return instance->airplay ? 1 : 0;
}

int air_next_frame(air* instance, AVFrame* frame) {
  if (!instance) return -1;
  // Held for the whole pull, so the mirroring side cannot be released under it.
  std::lock_guard guard(instance->lock);
  // Gives -1 whenever no mirroring session exists.
  if (!instance->airplay) return -1;
  return airplay_pull(instance->airplay, frame);
}

int air_next_picture(air* instance, AVFrame* frame) {
  if (!instance) return -1;
  std::lock_guard guard(instance->lock);  // as for air_next_frame
  if (!instance->airplay) return -1;
  return airplay_pull_reference(instance->airplay, frame);
}

int air_next_access_unit(air* instance, AVPacket* packet) {
  if (!instance) return -1;
  std::lock_guard guard(instance->lock);  // as for air_next_frame
  if (!instance->airplay) return -1;
  return airplay_pull_access_unit(instance->airplay, packet);
}

uint16_t air_control_port(air* instance) {
  return instance ? instance->listening_port.load() : 0;
}

// The order matters: stop and wake, join so the serve thread no longer touches the sockets, close
// them, then release the rest.
void air_destroy(air** pointer) {
  if (!pointer || !*pointer) return;
  air* instance = *pointer;
  air_stop_and_wake(instance);
  if (instance->serve_thread.joinable()) instance->serve_thread.join();
  close_if_open(&instance->conn_fd);
  close_if_open(&instance->listen_fd);
  dnssd_destroy(&instance->dnssd);
  airtunes_stop(&instance->airtunes);
  {
    // Taken under lock so no frame pull is inside the mirroring side while airplay_stop releases
    // it.
    std::lock_guard guard(instance->lock);
    airplay_stop(&instance->airplay);
  }
  delete instance;
  *pointer = nullptr;
}
