// Finds mirroring receivers: browses DNS-SD for _airplay._tcp through the Avahi daemon and
// resolves each service to its host, address and port. Blocking; call from one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace lumavex::mirror {

struct ReceiverEntry {
  std::string name;     // service instance name
  std::string host;     // host name the service gives
  std::string address;  // its resolved IPv4 address
  uint16_t port = 0;
};

// Browses for at most `timeout`. With `first_only` it returns as soon as one receiver is
// resolved; otherwise once the daemon has reported everything it knows (or at the time-out).
// An empty result with `error` set means the daemon could not be asked.
std::vector<ReceiverEntry> browse_receivers(std::chrono::milliseconds timeout, bool first_only,
                                            std::string& error);

}  // namespace lumavex::mirror
