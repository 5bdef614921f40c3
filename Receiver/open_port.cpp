/*
 * Opens the receiver's IPv4 TCP or UDP sockets on a given or system-chosen port. Each socket is
 * bound to every address or to loopback only, depending on an environment setting read once or on
 * a process-wide flag set by receiver_allow_lan.
 */
#include "open_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log.h"

namespace {
std::atomic<bool> lanAllowed{false};
}  // namespace

bool receiver_listens_on_lan() {
  // The environment is read once; the setting changes only between receivers, as one is armed.
  static const bool lanFromEnvironment = [] {
    const char* value = std::getenv("LUMAVEX_RECEIVER_NETWORK");
    return value && std::strcmp(value, "lan") == 0;
  }();
  // The flag is loaded on every call, so receiver_allow_lan affects the next socket opened. The
  // environment value can turn the local network on but never off.
  return lanFromEnvironment || lanAllowed.load();
}

void receiver_allow_lan(bool allowed) { lanAllowed = allowed; }

int open_port(uint16_t* port, int udp) {
  int fd = udp ? socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(receiver_listens_on_lan() ? INADDR_ANY : INADDR_LOOPBACK);
  address.sin_port = htons(*port);
  int result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (result != 0) {
    lumavex::Log::verbatim("open port %d bind failed %d, %d", *port, result, errno);
    exit(1);
  }

  socklen_t length = sizeof address;
  // Reading the bound name back turns a requested port 0 into the port the system picked, and that
  // port is written to *port.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}
