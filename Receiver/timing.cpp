#include "timing.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "air_instance.h"
#include "open_port.h"

namespace {

// Seconds from the NTP era (1900) to the Unix epoch.
constexpr uint64_t kNtpEpochOffset = 2208988800ULL;

void put_be32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace

void air_timing_fill_request(uint8_t packet[AIR_NTP_PACKET_SIZE], int64_t seconds, int64_t microseconds) {
  std::memset(packet, 0, AIR_NTP_PACKET_SIZE);
  packet[0] = 0x23;  // leap indicator 0, version 4, mode 3 (client)
  put_be32(packet + 40, static_cast<uint32_t>(static_cast<uint64_t>(seconds) + kNtpEpochOffset));
  put_be32(packet + 44, static_cast<uint32_t>(static_cast<double>(microseconds) * 4294967296.0 / 1000000.0));
}

void air_timing(air* instance) {
  pthread_setname_np(pthread_self(), "air_timing");
  {
    std::lock_guard guard(instance->socket_lock);
    uint16_t port = 0;
    instance->timing_fd = open_port(&port, 1);
    instance->timing_port.store(port);
    instance->wake.notify_all();  // the SETUP handler waits for the bound port
  }

  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr.s_addr = instance->peer_addr;
  destination.sin_port = htons(instance->peer_timing_port);

  uint8_t packet[AIR_NTP_PACKET_SIZE];
  while (instance->state.load() == AIR_STATE_RUNNING) {
    timeval now{};
    gettimeofday(&now, nullptr);
    air_timing_fill_request(packet, now.tv_sec, now.tv_usec);
    sendto(instance->timing_fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&destination),
           sizeof destination);
    // One reply, dropped. The stop shuts the socket down, which ends this wait.
    recv(instance->timing_fd, packet, sizeof packet, 0);
    if (instance->state.load() != AIR_STATE_RUNNING) break;
    // The pause between requests; a stop ends it at once.
    std::unique_lock lock(instance->socket_lock);
    instance->wake.wait_for(lock, std::chrono::seconds(3),
                            [&] { return instance->state.load() != AIR_STATE_RUNNING; });
  }

  std::lock_guard guard(instance->socket_lock);
  close(instance->timing_fd);
  instance->timing_fd = -1;
}
