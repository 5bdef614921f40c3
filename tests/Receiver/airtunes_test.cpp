// The audio side: its two UDP ports are drained by its thread, and a stop closes them.
#include "airtunes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes waiting in the receive queue of the UDP socket bound to 127.0.0.1:port, from the kernel's
// socket table; nothing when no such socket exists.
std::optional<long> udp_receive_queue(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    unsigned address = 0, local_port = 0;
    if (sscanf(local.c_str(), "%X:%X", &address, &local_port) != 2 || local_port != port) continue;
    return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

void send_datagrams(uint16_t port, size_t size, int count) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  std::vector<char> bytes(size, 'a');
  for (int i = 0; i < count; ++i)
    ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(size));
  close(fd);
}

// Waits (generously: the machine is shared) until the socket's queue is empty.
bool drained(uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (udp_receive_queue(port) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(AirtunesTest, TwoPortsThatAreDrained) {
  airtunes* audio = airtunes_start();
  ASSERT_NE(audio, nullptr);
  uint16_t data = airtunes_data_port(audio);
  uint16_t control = airtunes_control_port(audio);
  EXPECT_NE(data, 0);
  EXPECT_NE(control, 0);
  EXPECT_NE(data, control);
  ASSERT_TRUE(udp_receive_queue(data).has_value());
  ASSERT_TRUE(udp_receive_queue(control).has_value());

  // Ordinary datagrams, and ones longer than the reader's buffer, on both sockets at once.
  for (size_t size : {size_t{200}, size_t{60000}}) {
    SCOPED_TRACE(size);
    send_datagrams(data, size, 5);
    send_datagrams(control, size, 5);
    EXPECT_TRUE(drained(data));
    EXPECT_TRUE(drained(control));
  }

  airtunes_stop(&audio);
  EXPECT_EQ(audio, nullptr);
  EXPECT_FALSE(udp_receive_queue(data).has_value());
  EXPECT_FALSE(udp_receive_queue(control).has_value());
}

// A stop with nothing ever received returns (the thread notices the flag within one wait), and a
// new start gets a new pair of ports while the old pair is gone.
TEST(AirtunesTest, StopAndStartAgain) {
  airtunes* first = airtunes_start();
  ASSERT_NE(first, nullptr);
  uint16_t old_data = airtunes_data_port(first);
  uint16_t old_control = airtunes_control_port(first);
  airtunes_stop(&first);
  EXPECT_EQ(first, nullptr);
  airtunes* second = airtunes_start();
  EXPECT_FALSE(udp_receive_queue(old_data).has_value());
  EXPECT_FALSE(udp_receive_queue(old_control).has_value());
  EXPECT_TRUE(udp_receive_queue(airtunes_data_port(second)).has_value());
  airtunes_stop(&second);

  airtunes_stop(&second);  // already null
  airtunes_stop(nullptr);
}

}  // namespace
