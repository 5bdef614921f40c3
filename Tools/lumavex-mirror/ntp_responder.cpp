/*
 * Runs the sender's timing port. start binds a UDP socket and an eventfd, then starts a thread
 * whose run loop polls both. Each datagram goes with its receive time to ntp_server_reply, and any
 * reply is sent back to the datagram's source address. Only complete sends are counted in
 * answered_. stop writes to the eventfd so the poll returns, joins the thread, then closes both
 * descriptors; the destructor and a failing start both call it.
 */
#include "ntp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Log.h"
#include "ntp_time.h"

constexpr lumavex::Log kLog{"lumavex-mirror"};

namespace lumavex::mirror {

bool NtpResponder::start(const std::string& local_address, std::string& error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, local_address.c_str(), &addr.sin_addr) != 1) {
    error = "timing port: not an IPv4 address: " + local_address;
    return false;
  }
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  wake_ = eventfd(0, EFD_CLOEXEC);
  // addr{} leaves sin_port zero, so bind picks a free port; getsockname writes the chosen port
  // back into addr, and length goes in and comes back out.
  socklen_t length = sizeof addr;
  if (socket_ < 0 || wake_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    error = std::string("timing port: ") + std::strerror(errno);
    // The thread is not running yet, so stop only closes whichever descriptors were opened.
    stop();
    return false;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
  return true;
}

void NtpResponder::stop() {
  if (thread_.joinable()) {
    // Adding 1 to the eventfd counter makes it readable, so the poll in run wakes and the loop
    // returns.
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (socket_ >= 0) ::close(socket_);
  if (wake_ >= 0) ::close(wake_);
  socket_ = wake_ = -1;
}

void NtpResponder::run() {
  pthread_setname_np(pthread_self(), "mirror-ntp");
  for (;;) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      kLog("timing port: poll: %s", std::strerror(errno));
      return;
    }
    // The wake descriptor is checked first, so a datagram arriving together with a stop request is
    // not answered.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    uint8_t request[512];
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n = ::recvfrom(socket_, request, sizeof request, 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_length);
    // The receive time is read straight after recvfrom and the transmit time only when the reply
    // is built, so the two bracket the handling time.
    const uint64_t received = wall_clock_us();
    // Covers a receive error or an empty datagram; the loop simply waits for the next one.
    if (n <= 0) continue;
    auto reply = ntp_server_reply(std::span(request, std::size_t(n)), received, wall_clock_us());
    if (!reply) continue;  // not a client request: ignored
    if (::sendto(socket_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from),
                 from_length) == ssize_t(reply->size()))
      answered_.fetch_add(1);
  }
}

}  // namespace lumavex::mirror
