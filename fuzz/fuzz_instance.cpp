#include "fuzz_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "air_instance.h"
#include "air_serve.h"
#include "rtsp.h"

namespace fuzz {

namespace {

int g_sender_end = -1;  // the sender's end of the control connection

}  // namespace

air* control_instance(const char* name, int width, int height, int fps) {
  static air* instance = [&] {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
      std::perror("socketpair");
      std::exit(1);
    }
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    g_sender_end = pair[1];
    auto* created = new air{};
    created->state.store(AIR_STATE_RUNNING);
    std::snprintf(created->name, sizeof created->name, "%s", name);
    created->width = width;
    created->height = height;
    created->fps = fps;
    created->conn_fd = pair[0];
    // The media sides accept their connections only from the control connection's peer.
    created->peer_addr = htonl(INADDR_LOOPBACK);
    return created;
  }();
  return instance;
}

std::string take_replies(air*) {
  std::string replies;
  char buffer[16384];
  for (;;) {
    ssize_t got = recv(g_sender_end, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    replies.append(buffer, static_cast<size_t>(got));
  }
  return replies;
}

void serve_one_request(air* instance, const uint8_t* bytes, size_t length) {
  // As the control thread's receive: at most one request's bytes, followed by a zero byte.
  length = std::min(length, RTSP_REQUEST_MAX);
  std::vector<char> buffer(RTSP_REQUEST_MAX + 1, 0);
  std::memcpy(buffer.data(), bytes, length);
  if (length == 0) return;
  rtsp* request = parse_plist(buffer.data(), length);
  if (!request) return;
  air_dispatch(instance, request);
  rtsp_release(&request);
}

}  // namespace fuzz
