// The audio side: two UDP sockets whose datagrams are read and dropped, so that a sender that
// streams audio beside the mirrored screen finds its ports open and never blocks on them.
#include "airtunes.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "Log.h"
#include "open_port.h"

constexpr lumavex::Log kLog{"airtunes"};

struct airtunes {
  std::atomic<int32_t> running{0};  // written by the stopping thread and the reader; read every pass
  std::thread thread;               // owned; started by airtunes_start, joined by airtunes_stop
  int data_socket = -1;
  int control_socket = -1;
  uint16_t data_port = 0;
  uint16_t control_port = 0;
};

namespace {

// The wait of one pass: it bounds how long a stop waits for the thread.
constexpr int kWaitMs = 5;
constexpr size_t kDatagramBuffer = 32768;

void airtunes_thread(airtunes* record) {
  pthread_setname_np(pthread_self(), "airtunes");
  auto buffer = std::make_unique<uint8_t[]>(kDatagramBuffer);
  while (record->running.load() == 1) {
    // poll rather than select: a descriptor above FD_SETSIZE cannot overrun a read set.
    pollfd sockets[2] = {{record->control_socket, POLLIN, 0}, {record->data_socket, POLLIN, 0}};
    int ready = poll(sockets, 2, kWaitMs);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      lumavex::Log::verbatim("select error %d", errno);
      break;
    }
    // One datagram per pass, the control socket first: with both readable the data socket is
    // served by the next pass, whose wait then returns at once.
    int socket = -1;
    if (sockets[0].revents & (POLLIN | POLLERR))
      socket = record->control_socket;
    else if (sockets[1].revents & (POLLIN | POLLERR))
      socket = record->data_socket;
    if (socket < 0) continue;
    sockaddr_storage sender{};
    socklen_t sender_length = sizeof sender;
    // A longer datagram is truncated to the buffer; it is dropped like any other. A failed
    // receive is ignored: the next pass waits again.
    recvfrom(socket, buffer.get(), kDatagramBuffer, 0, reinterpret_cast<sockaddr*>(&sender), &sender_length);
  }
  record->running.store(0);
}

}  // namespace

airtunes* airtunes_start() {
  auto* record = new (std::nothrow) airtunes;
  if (!record) return nullptr;
  record->running.store(1);
  record->data_socket = open_port(&record->data_port, 1);
  record->control_socket = open_port(&record->control_port, 1);
  try {
    record->thread = std::thread(airtunes_thread, record);
  } catch (const std::system_error& error) {
    kLog("cannot start the audio thread: %s", error.what());
    exit(1);
  }
  return record;
}

uint16_t airtunes_data_port(airtunes* record) { return record->data_port; }

uint16_t airtunes_control_port(airtunes* record) { return record->control_port; }

void airtunes_stop(airtunes** record) {
  if (!record || !*record) return;
  airtunes* audio = *record;
  audio->running.store(0);
  audio->thread.join();
  // Closed only after the join, so the thread never waits on a closed descriptor.
  close(audio->data_socket);
  close(audio->control_socket);
  delete audio;
  *record = nullptr;
}
