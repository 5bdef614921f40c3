#include "air_serve.h"

#include <netinet/in.h>
#include <pthread.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "air_instance.h"
#include "dnssd.h"
#include "Log.h"
#include "open_port.h"
#include "replies.h"
#include "rtsp.h"
#include "session.h"

constexpr lumavex::Log kLog{"air"};

namespace {

using Handler = void (*)(air*, rtsp*);

struct Route {
  const char* method;
  const char* uri;  // null: any URI
  Handler handler;
};

// Tried in order; the first row whose literals are prefixes of the method and URI handles the
// request. "GET" is a prefix of "GET_PARAMETER", so GET_PARAMETER /info... is answered as GET /info.
constexpr Route kRoutes[] = {
    {"SETUP", nullptr, air_handle_setup},
    {"GET", "/info", air_handle_info},
    {"GET_PARAMETER", nullptr, air_handle_get_parameter},
    {"RECORD", nullptr, air_handle_record},
    {"SET_PARAMETER", nullptr, air_handle_set_parameter},
    {"POST", "/feedback", air_handle_feedback},
    {"FLUSH", nullptr, air_handle_flush},
    {"TEARDOWN", nullptr, air_handle_teardown},
    {"OPTIONS", nullptr, air_handle_options},
};

bool has_prefix(const char* text, const char* literal) {
  return std::strncmp(text, literal, std::strlen(literal)) == 0;
}

// Binds, registers and listens; false when the instance was stopped before it could listen.
bool open_control_port(air* instance) {
  char device_id[18];
  char raop_name[1024];
  dnssd_format_device_id(instance->hwaddr, device_id);
  dnssd_format_raop_name(instance->hwaddr, instance->name, raop_name);

  {
    std::lock_guard guard(instance->socket_lock);
    if (instance->state.load() != AIR_STATE_RUNNING) return false;
    instance->listen_fd = open_port(&instance->port, 0);
  }

  int airplay_result = dnssd_register_airplay(instance->dnssd, device_id, instance->name, instance->port);
  int raop_result = dnssd_register_raop(instance->dnssd, raop_name, instance->port);
  if (airplay_result != 0 || raop_result != 0) {
    kLog("advertisement failed (DNS-SD result %d for _airplay._tcp, %d for _raop._tcp)", airplay_result, raop_result);
  }

  // Listening and the stop's shutdown are serialised: either the stop sees a listening socket and
  // shuts it down (the accept then fails at once), or listening sees the stop and gives up.
  std::lock_guard guard(instance->socket_lock);
  if (instance->state.load() != AIR_STATE_RUNNING) return false;
  int result = listen(instance->listen_fd, 1);
  if (result != 0) {
    lumavex::Log::verbatim("air_serve failed to listen %d, %d, %d", instance->port, result, errno);
    std::exit(1);
  }
  instance->listening_port.store(instance->port);
  return true;
}

// Accepts the one control connection; false when there is none to serve.
bool accept_connection(air* instance) {
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  int fd = accept(instance->listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_length);
  std::lock_guard guard(instance->socket_lock);
  instance->conn_fd = fd;
  instance->peer_addr = peer.sin_addr.s_addr;
  if (fd < 0 || instance->state.load() != AIR_STATE_RUNNING) return false;
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // A reply's header and body go out in two sends; without this the body waits for the
  // sender's delayed acknowledgement of the header (about 40 ms on Linux).
  int no_delay = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  return true;
}

void serve_requests(air* instance) {
  // One byte more than the largest request, so the bytes received are always followed by a zero.
  char buffer[RTSP_REQUEST_MAX + 1];
  while (instance->state.load() == AIR_STATE_RUNNING) {
    std::memset(buffer, 0, sizeof buffer);
    ssize_t received = recv(instance->conn_fd, buffer, RTSP_REQUEST_MAX, 0);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (received <= 0) return;
    rtsp* request = parse_plist(buffer, static_cast<size_t>(received));
    if (!request) continue;
    air_dispatch(instance, request);
    rtsp_release(&request);
  }
}

// The end of the control thread: the instance stops running, and the timing exchange with it.
// Sockets, registrations and media sides stay until air_destroy.
void end_connection(air* instance) {
  {
    std::lock_guard guard(instance->socket_lock);
    instance->state.store(AIR_STATE_STOPPED);
    if (instance->timing_fd >= 0) shutdown(instance->timing_fd, SHUT_RDWR);
    instance->wake.notify_all();
  }
  if (instance->timing_thread.joinable()) instance->timing_thread.join();
  if (instance->route_up) {
    instance->route_up = false;
    air_route_changed(instance, AIR_ROUTE_MIRRORING_ENDED);
  }
  air_route_changed(instance, AIR_ROUTE_CONNECTION_ENDED);
}

}  // namespace

void air_dispatch(air* instance, rtsp* request) {
  for (const Route& route : kRoutes) {
    if (has_prefix(request->method, route.method) && (!route.uri || has_prefix(request->uri, route.uri))) {
      route.handler(instance, request);
      return;
    }
  }
}

void air_serve(air* instance) {
  pthread_setname_np(pthread_self(), "air_serve");
  if (open_control_port(instance) && accept_connection(instance)) serve_requests(instance);
  end_connection(instance);
}
